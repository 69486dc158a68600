#pragma once
#include "util/StdFuncsMisc.h"
#include "platform/Guard.h"
