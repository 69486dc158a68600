#pragma once
#include "util/widgets/Dialogs.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
