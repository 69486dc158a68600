#pragma once
#include "protocol/ScopeState.h"
