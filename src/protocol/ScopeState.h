#pragma once
// The picture of the connected handbox (kept by its port) and the helpers around it.
#include "protocol/Models.h"
#include "serial/ConnectionState.h"
#include "util/AppPaths.h"

#include <QString>
#include <cstdint>

void ResetScopeVer(ScopeVer& record);

// Day/month/year text ("06/09/2002") to a date value; ConvertError when invalid.
double StrToDate(const QString& text);
