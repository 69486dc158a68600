#pragma once
#include "util/StdFuncsMisc.h"
