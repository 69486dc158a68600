#pragma once
#include "widgets/Dialogs.h"
