#pragma once
// The firmware catalogue and the list format table: data, in the order given.
// Lookup takes the first row whose model and date match; extend by adding rows.
#include "protocol/ScopeState.h"

#include <array>
#include <vector>

struct CatalogueRow {
  uint8_t ScopeModel;
  const char* FirmwareDate;
  const char* FirmwareVersion;
  uint8_t PecFormat;
  uint8_t List1Format;
  int32_t FirmwareParam;
};
const std::vector<CatalogueRow>& FirmwareCatalogue(); // 86 rows

using ListFormat = std::array<int32_t, 12>;       // [0] = format code, [1..11] = values
const std::vector<ListFormat>& ListFormatTable(); // 21 rows
ListFormat GetListFormat(int code);

// "Sep 06 2002" -> date value; ConvertError when it does not form a date.
double ParseFirmwareDate(const QString& text);
// Completes the record from the catalogue; shows the not-defined message when
// the date is not catalogued. Returns whether the firmware was found.
bool LookupFirmware(ScopeVer& record);
