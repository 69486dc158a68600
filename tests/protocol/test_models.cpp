// The model table: every column as the program has always used it.
#include "protocol/Models.h"

#include <gtest/gtest.h>

namespace {

using F = TModelFamily;
using B = TDownloadBaud;

struct TExpected {
  int Code;
  const char* Word;
  const char* Status;
  int Download;
  F Family;
  bool FullPage;
  int FromMin, FromMax, ToMax; // the port selection's range; ToMax 0: Run stays disabled
  bool Run;
  bool LowRam;
  B Baud;
};

// Deliberate differences: 12 to 17 are dumped although no port selection would
// give them a family, and 16 and 17 have words and a range only for the run.
const TExpected kExpected[] = {
    {0, "", "???", 0, F::None, false, 0, -1, 0, false, true, B::None},
    {1, "", "Unknown Meade", 1, F::None, false, 0, -1, 0, false, true, B::None},
    {2, "", "Unknown type", 2, F::None, false, 0, -1, 0, false, true, B::None},
    {3, "497", "Autostar 495/497", 12, F::Autostar497, false, 0, -1, 0x1F, true, true, B::None},
    {4, "497EP", "Autostar 497EP", 13, F::Autostar497, true, 0xE0, 0xFF, 0xFF, true, false,
     B::None},
    {5, "Audiostar", "Audiostar", 14, F::Autostar497, true, 0xE0, 0xFF, 0xFF, true, false, B::None},
    {6, "", "ETX-LS", 6, F::None, false, 0, -1, 0, false, true, B::None},
    {7, "GPS", "LX200GPS", 15, F::AutostarII, false, 0, -1, 0x6F, true, true, B::None},
    {8, "RCX", "RCX400", 15, F::AutostarII, false, 0, -1, 0x7F, true, true, B::None},
    {9, "LX600", "LX600", 16, F::AutostarII, false, 0, -1, 0x6F, true, true, B::None},
    {10, "LX850", "LX850", 17, F::AutostarII, false, 0, -1, 0x6F, true, true, B::None},
    {11, "", "1697-CDS", 11, F::None, false, 0, -1, 0, false, true, B::None},
    {12, "497", "AS 497 Dnld", 12, F::None, false, 0, -1, 0x1F, true, true, B::None},
    {13, "497EP", "A 497EP Dnld", 13, F::None, true, 0xE0, 0xFF, 0xFF, true, false, B::F4},
    {14, "Audiostar", "Audiostar Dnld", 14, F::None, true, 0xE0, 0xFF, 0xFF, true, false, B::F4},
    {15, "ASIIdnld", "AutostarII Dnld", 15, F::None, false, 0, -1, 0x6F, true, true, B::GThenF},
    {16, "LX600dnld", "LX600 Dnld", 16, F::None, false, 0, -1, 0x6F, true, true, B::None},
    {17, "LX850dnld", "LX850 Dnld", 17, F::None, false, 0, -1, 0x6F, true, true, B::GThenF},
    {18, "", "???", 18, F::None, false, 0, -1, 0, false, true, B::None},
    {23, "", "???", 23, F::None, false, 0, -1, 0, false, true, B::None},
    {24, "MAXMOUNT", "MAXMount", 15, F::AutostarII, false, 0, -1, 0x7F, true, true, B::None},
    {25, "", "???", 25, F::None, false, 0, -1, 0, false, true, B::None},
    {255, "", "???", 255, F::None, false, 0, -1, 0, false, true, B::None},
};

TEST(ModelTableTest, EveryColumnOfEveryCode) {
  for (const TExpected& e : kExpected) {
    SCOPED_TRACE(e.Code);
    const TModelRow& row = ModelRow(e.Code);
    EXPECT_EQ(ModelWord(e.Code).toStdString(), e.Word);
    EXPECT_EQ(ModelStatusName(e.Code).toStdString(), e.Status);
    EXPECT_EQ(DownloadModelOf(e.Code), e.Download);
    EXPECT_EQ(IsAutostar497Family(e.Code), e.Family == F::Autostar497);
    EXPECT_EQ(IsAutostarIIFamily(e.Code), e.Family == F::AutostarII);
    EXPECT_EQ(IsFullPageModel(e.Code), e.FullPage);
    EXPECT_EQ(row.Range.FromMin, e.FromMin);
    EXPECT_EQ(row.Range.FromMax, e.FromMax);
    EXPECT_EQ(row.Range.ToMax, e.ToMax);
    EXPECT_EQ(IsAcceptedModel(e.Code), e.Run);
    EXPECT_EQ(IsLowRamUsable(e.Code), e.LowRam);
    EXPECT_EQ(DownloadBaudOf(e.Code), e.Baud);
  }
}

// Entering download mode and coming back to a dumpable code: every code that the
// entry produces must itself be dumpable and stay put on a second entry.
TEST(ModelTableTest, DownloadCodesAreFixedPointsThatRunAccepts) {
  for (int code = 0; code < 256; ++code) {
    if (!IsAcceptedModel(code)) continue;
    SCOPED_TRACE(code);
    const int download = DownloadModelOf(code);
    EXPECT_TRUE(IsAcceptedModel(download));
    EXPECT_EQ(DownloadModelOf(download), download);
    EXPECT_EQ(IsFullPageModel(download), IsFullPageModel(code));
  }
}

} // namespace
