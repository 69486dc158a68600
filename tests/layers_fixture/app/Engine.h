#pragma once
#include "util/widgets/Dialogs.h"
#include "app/Window.h"
#include "app/Plan.h"
#include "protocol/ScopeState.h"
