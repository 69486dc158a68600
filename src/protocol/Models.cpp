#include "protocol/Models.h"

namespace {
using F = TModelFamily;
using B = TDownloadBaud;

constexpr TPageRange kNoRange{};
constexpr TPageRange k497Range{0, -1, 0x1F};
constexpr TPageRange kFullPageRange{0xE0, 0xFF, 0xFF};
constexpr TPageRange kAutostarIIRange{0, -1, 0x6F};
constexpr TPageRange kLongRange{0, -1, 0x7F};

// LX600 and LX850 in download mode (16, 17) are accepted by Run: a run leaves them
// in those codes, and refusing them would make every further Run click do nothing.
// Their dump words are the run's own. 12 to 14 keep their base model's word.
const TModelRow kUnknownRow = {-1, "", "???", -1, F::None, false, kNoRange, false, true, B::None};
const TModelRow kRows[] = {
    // code, word, status name, download code, family, full page, range, run, low RAM, baud
    {0, "", "???", 0, F::None, false, kNoRange, false, true, B::None},
    {1, "", "Unknown Meade", 1, F::None, false, kNoRange, false, true, B::None},
    {2, "", "Unknown type", 2, F::None, false, kNoRange, false, true, B::None},
    {3, "497", "Autostar 495/497", 12, F::Autostar497, false, k497Range, true, true, B::None},
    {4, "497EP", "Autostar 497EP", 13, F::Autostar497, true, kFullPageRange, true, false, B::None},
    {5, "Audiostar", "Audiostar", 14, F::Autostar497, true, kFullPageRange, true, false, B::None},
    {6, "", "ETX-LS", 6, F::None, false, kNoRange, false, true, B::None},
    {7, "GPS", "LX200GPS", 15, F::AutostarII, false, kAutostarIIRange, true, true, B::None},
    {8, "RCX", "RCX400", 15, F::AutostarII, false, kLongRange, true, true, B::None},
    {9, "LX600", "LX600", 16, F::AutostarII, false, kAutostarIIRange, true, true, B::None},
    {10, "LX850", "LX850", 17, F::AutostarII, false, kAutostarIIRange, true, true, B::None},
    {11, "", "1697-CDS", 11, F::None, false, kNoRange, false, true, B::None},
    {12, "497", "AS 497 Dnld", 12, F::None, false, k497Range, true, true, B::None},
    {13, "497EP", "A 497EP Dnld", 13, F::None, true, kFullPageRange, true, false, B::F4},
    {14, "Audiostar", "Audiostar Dnld", 14, F::None, true, kFullPageRange, true, false, B::F4},
    {15, "ASIIdnld", "AutostarII Dnld", 15, F::None, false, kAutostarIIRange, true, true,
     B::GThenF},
    {16, "LX600dnld", "LX600 Dnld", 16, F::None, false, kAutostarIIRange, true, true, B::None},
    {17, "LX850dnld", "LX850 Dnld", 17, F::None, false, kAutostarIIRange, true, true, B::GThenF},
    {24, "MAXMOUNT", "MAXMount", 15, F::AutostarII, false, kLongRange, true, true, B::None},
};
} // namespace

const TModelRow& ModelRow(int model) {
  for (const TModelRow& row : kRows)
    if (row.Code == model) return row;
  return kUnknownRow;
}

bool IsAutostar497Family(int model) {
  return ModelRow(model).Family == F::Autostar497;
}

bool IsAutostarIIFamily(int model) {
  return ModelRow(model).Family == F::AutostarII;
}

QString ModelStatusName(int model) {
  return QString::fromLatin1(ModelRow(model).StatusName);
}

int DownloadModelOf(int model) {
  const TModelRow& row = ModelRow(model);
  return row.Code < 0 ? model : row.DownloadCode;
}

bool IsAcceptedModel(int model) {
  return ModelRow(model).RunAccepts;
}

bool IsFullPageModel(int model) {
  return ModelRow(model).FullPage;
}

QString ModelWord(int model) {
  return QString::fromLatin1(ModelRow(model).Word);
}

bool IsLowRamUsable(int model) {
  return ModelRow(model).LowRamUsable;
}

TDownloadBaud DownloadBaudOf(int model) {
  return ModelRow(model).DownloadBaud;
}
