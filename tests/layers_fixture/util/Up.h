#pragma once
#include "util/export/ExportFormats.h"
