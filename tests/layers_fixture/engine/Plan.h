#pragma once
#include "serial/SerialTrans.h"
