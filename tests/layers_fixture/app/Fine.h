#pragma once
#include "widgets/Dialogs.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
