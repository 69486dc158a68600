#pragma once
#include "widgets/Dialogs.h"
#include "app/Window.h"
#include "engine/Plan.h"
#include "protocol/ScopeState.h"
