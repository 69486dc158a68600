#pragma once
#include "util/widgets/Dialogs.h"
