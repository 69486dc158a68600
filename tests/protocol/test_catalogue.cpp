/*
 * Checks the firmware table and the lookups made on it: its rows must have dates that parse and
 * format codes that exist, and a model with a firmware date must lead to the right row.
 * LookupFirmware takes ScopeModel and FirmwareDate from the record and writes the row's columns
 * back into it. Without a matching row it returns false, guesses formats from the model's last row
 * if there is one, and shows a dialog, which the tests find in Dialogs.
 */
#include "TestSupport.h"
#include "platform/Guard.h"
#include "protocol/Catalogue.h"

#include <QDate>
#include <set>

namespace {
// Counts days from 30 December 1899, the day zero of the date values, so 1 January 1900 is 2.
// Computed through QDate to have a result independent of the parser.
double DayNumber(int y, int m, int d) {
  return QDate(1899, 12, 30).daysTo(QDate(y, m, d));
}
const char* const kNotDefined = "Plain: This Mounts List Data has not been defined yet\r"
                                "Using Guessed defaults for PEC and List1 formats";
} // namespace

TEST(Catalogue, EveryRowIsUsable) {
  const auto& rows = FirmwareCatalogue();
  // The sizes and the first and last versions pin the table, so a row added or removed has to be
  // reflected here.
  ASSERT_EQ(rows.size(), 86u);
  EXPECT_STREQ(rows.front().FirmwareVersion, "26Ec");
  EXPECT_STREQ(rows.back().FirmwareVersion, "1.1i");
  EXPECT_EQ(ListFormatTable().size(), 21u);
  // The first number of a format row is its code. The catalogue may name one of these codes or 0,
  // which needs no row.
  std::set<int> formatCodes;
  for (const auto& f : ListFormatTable())
    formatCodes.insert(f[0]);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FirmwareDate);
    // A mistyped date would make its row unreachable and its lookup raise.
    EXPECT_GT(ParseFirmwareDate(row.FirmwareDate), 0);
    EXPECT_TRUE(row.PecFormat == 0 || formatCodes.count(row.PecFormat));
    EXPECT_TRUE(row.List1Format == 0 || formatCodes.count(row.List1Format));
  }
}

TEST(Catalogue, ListFormatByCode) {
  EXPECT_EQ(GetListFormat(5)[10], 148);
  EXPECT_EQ(GetListFormat(5)[2], -2);
  EXPECT_EQ(GetListFormat(9)[1], 1214);
  EXPECT_EQ(GetListFormat(21)[11], 137);
  // Codes without a row of their own do not raise: they get the row with code 1.
  for (int unknown : {0, 22, -1}) {
    ListFormat row = GetListFormat(unknown);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[11], -1);
  }
}

TEST(Catalogue, ParseFirmwareDate) {
  struct {
    const char* Text;
    int Y, M, D;
  } cases[] = {{"Sep 06 2002", 2002, 9, 6},
               {"Jan 30 2007", 2007, 1, 30},
               {"Dec 31 2019", 2019, 12, 31},
               {"feb 04 2003", 2003, 2, 4},
               {"Xyz 05 2010", 2010, 1, 5}}; // an unknown month reads as January
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseFirmwareDate(c.Text), DayNumber(c.Y, c.M, c.D));
  }
  // "%2" in the day must not be taken for a place in the date pattern.
  for (const char* bad : {"", "Feb 30 2003", "Sep xx 2002", "Sep 06", "Sep %2 2002"}) {
    // These texts must raise instead of giving some number: no text, a day February lacks, a day
    // that is no number, a missing year.
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseFirmwareDate(bad), ConvertError);
  }
}

class LookupFirmwareTest : public QuillmawTest {};

TEST_F(LookupFirmwareTest, FoundRowsTakeTheirColumns) {
  struct {
    int Model;
    const char* Date;
    const char* Version;
    int Pec, List1, Param;
  } cases[] = {
      {3, "Apr 03 2007", "43Eg", 6, 0, 0},
      {3, "Oct 27 2005", "40Ee", 6, 0, 0}, // the first of two rows with this date
      {5, "Jul 16 2010", "A2S6", 6, 0, 0}, // out of date order in its model
      {7, "Sep 27 2006", "4.2g", 9, 8, 73},
      {9, "Apr 26 2019", "1.1i", 15, 14, 87}, // after two later-dated rows
      {24, "Sep 21 2006", "1.0af", 11, 10, 77},
      {10, "Jul 26 2019", "1.1i", 21, 19, 87},
  };
  // The record is new for each case, so a column LookupFirmware failed to set could not pass with
  // the value of the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Date);
    ScopeVer r;
    r.ScopeModel = c.Model;
    r.FirmwareDate = c.Date;
    EXPECT_TRUE(LookupFirmware(r));
    EXPECT_EQ(r.FirmwareVersion, c.Version);
    EXPECT_EQ(r.PecFormat, c.Pec);
    EXPECT_EQ(r.List1Format, c.List1);
    EXPECT_EQ(r.FirmwareParam, c.Param);
    EXPECT_EQ(r.FirmwareDateValue, ParseFirmwareDate(c.Date));
  }
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The stale version and date value are there to be cleared: a failed lookup must not leave another
// firmware's identity beside the guessed formats. The date text stays as the caller gave it.
TEST_F(LookupFirmwareTest, UnknownDateGuessesFromTheModelsLastRow) {
  ScopeVer r;
  r.ScopeModel = 7;
  r.FirmwareDate = "Jan 01 2030";
  r.FirmwareVersion = "stale";
  r.FirmwareDateValue = 12345;
  EXPECT_FALSE(LookupFirmware(r));
  EXPECT_EQ(r.FirmwareVersion, "");
  EXPECT_EQ(r.FirmwareDateValue, 0);
  EXPECT_EQ(r.FirmwareDate, "Jan 01 2030");
  EXPECT_EQ(r.PecFormat, 9); // row 64, the last LX200GPS row
  EXPECT_EQ(r.List1Format, 8);
  EXPECT_EQ(r.FirmwareParam, 73);
  EXPECT_EQ(Dialogs, QStringList{kNotDefined});
}

// A date alone is not enough, since the row must also be of the same model. With no last row to
// guess from, the PecFormat of 4 set beforehand survives.
TEST_F(LookupFirmwareTest, ModelWithoutRowsKeepsItsFormats) {
  ScopeVer r;
  r.ScopeModel = 1;
  r.FirmwareDate = "Sep 06 2002"; // a date of another model's row
  r.PecFormat = 4;
  EXPECT_FALSE(LookupFirmware(r));
  EXPECT_EQ(r.PecFormat, 4);
  EXPECT_EQ(r.FirmwareVersion, "");
  EXPECT_EQ(Dialogs, QStringList{kNotDefined});
}
