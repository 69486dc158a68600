// The model table: every column as the program has always used it.
#include "protocol/Models.h"

#include <gtest/gtest.h>

namespace {

using F = ModelFamily;
using B = BaudRaise;

struct Expected {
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
const Expected kExpected[] = {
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
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.Code);
    const ModelRecord& row = ModelRow(e.Code);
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

// ---- Lookups in a table of the caller's -----------------------------------------
#include "MadeUpModel.h"

#include <QSet>

namespace {

TEST(ModelLookupTest, AModelOfAnotherTableIsFoundByItsOwnRow) {
  const ModelRecordTable& models = ModelsWithMadeUp();
  EXPECT_EQ(ModelFromProduct("ZX9000", "Z1.0", 0, models), kMadeUpCode);
  EXPECT_EQ(ModelFromProduct("ZX9000", "Z1.0"), kModelUnknownMeade); // not a built-in model
  EXPECT_EQ(ModelStatusName(kMadeUpCode, models), "ZX-9000");
  EXPECT_EQ(ModelStatusName(kMadeUpCode), "???");

  struct {
    const char* Type;
    const char* Version;
    const char* Name;
    int Model;
    bool Little;
  } loaders[] = {
      {"\x42", "ZX01", "ZX9000 loader", kMadeUpCode, true},
      {"\x42", "AB01", "Unknown", -1, false}, // its name needs the version's lead
      {"\x0E", "4.2g", "LX2001", kModelAutostarIIDnld, false},
  };
  for (const auto& l : loaders) {
    SCOPED_TRACE(l.Version);
    const DownloadIdent ident = IdentFromDownloadReplies(l.Type, l.Version, models);
    EXPECT_EQ(ident.ProductName, l.Name);
    EXPECT_EQ(ident.ScopeModel, l.Model);
    EXPECT_EQ(ident.LittleEndian, l.Little);
  }
}

// Which name wins does not hang on the order of the rows: a family's product
// name before an exact one, and a loader name with a version lead before one
// without.
TEST(ModelLookupTest, PrecedenceDoesNotDependOnRowOrder) {
  ModelRecord any = ModelRow(kModelLX200GPS);
  any.Code = 40;
  any.Products = {{"QX-1"}, {"QXA"}};
  any.LoaderNames = {{50, "", "any QX", false}};
  ModelRecord family = ModelRow(kModelLX200GPS);
  family.Code = 41;
  family.Products = {{"QX", "12"}};
  family.LoaderNames = {{50, "Q", "lead QX", true}};
  for (const ModelRecordTable& models :
       {ModelRecordTable{{any, family}}, ModelRecordTable{{family, any}}}) {
    SCOPED_TRACE(models.Rows.front().Code);
    EXPECT_EQ(ModelFromProduct("QXA", "1.0", 0, models), 41);
    EXPECT_EQ(ModelFromProduct("QXA", "9.0", 7, models), 7); // the family's, but no model of it
    EXPECT_EQ(ModelFromProduct("QX-1", "", 0, models), 0);   // begins like the family too
    EXPECT_EQ(ModelFromProduct("RX", "1.0", 0, models), kModelUnknownMeade);
    EXPECT_EQ(IdentFromDownloadReplies("\x32", "Q1.0", models).ProductName, "lead QX");
    EXPECT_EQ(IdentFromDownloadReplies("\x32", "R1.0", models).ProductName, "any QX");
  }
}

// A name two rows claim, or a row whose command the handbox would not take, is
// a mistake in the table that no single model's test would show.
TEST(ModelLookupTest, BuiltInRowsClaimEachNameOnceAndAskOnlyWhatTheirFamilyTakes) {
  QSet<QString> products, loaders;
  for (const ModelRecord& row : BuiltInModels().Rows) {
    SCOPED_TRACE(row.Code);
    for (const ProductReply& p : row.Products) {
      const QString key = QString(p.Product) + "/" + (p.VersionLeads ? p.VersionLeads : "=");
      EXPECT_FALSE(products.contains(key)) << key.toStdString();
      products << key;
    }
    for (const LoaderName& l : row.LoaderNames) {
      const QString key = QString::number(l.Type) + "/" + l.VersionLead;
      EXPECT_FALSE(loaders.contains(key)) << key.toStdString();
      loaders << key;
    }
    // ":uF#" and ":uR" go to an Autostar II only.
    if (row.UserDataPage >= 0 || row.FixedMountParam != 0) {
      EXPECT_EQ(row.Family, ModelFamily::AutostarII);
    }
    // The probe's wait is chosen by the family.
    if (row.Probe.ExtReply) {
      EXPECT_NE(row.Family, ModelFamily::None);
    }
  }
}

} // namespace
