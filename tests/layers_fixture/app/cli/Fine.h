#pragma once
#include "app/Engine.h"
#include "app/cli/WindowUser.h"
