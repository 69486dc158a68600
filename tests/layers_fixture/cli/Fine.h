#pragma once
#include "engine/Engine.h"
#include "cli/WindowUser.h"
