/*
 * Fills in what a firmware build implies from constant tables. LookupFirmware takes the model and
 * date text already in a ScopeVer, walks FirmwareCatalogue and writes what it finds back into the
 * same record, with ParseFirmwareDate turning the date into a value. GetListFormat is a separate
 * lookup, from a format code to its row of numbers. Both tables are built on first use and kept
 * for the run, so references to them stay valid.
 */
#include "protocol/Catalogue.h"

#include "platform/Guard.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

// The date and not the version is the key, since one version can stand for several builds: model 9
// has "1.1i" three times, with PecFormat 16, 16 and 15. Rows of different models may be mixed (24
// stands between 8 and 9); only the order within a model counts.
const std::vector<CatalogueRow>& FirmwareCatalogue() {
  // Order matters: the first row of a model and date wins, and the last row of
  // a model supplies the guessed formats of an unknown build.
  static const std::vector<CatalogueRow> rows = {
      {3, "Sep 06 2002", "26Ec", 0, 0, 0},     {3, "Feb 04 2003", "26Ed", 0, 0, 0},
      {3, "Sep 10 2003", "30Eb", 0, 0, 0},     {3, "Dec 01 2003", "31Ee", 0, 0, 0},
      {3, "Jun 29 2004", "32Ea", 6, 0, 0},     {3, "Aug 16 2004", "32Eh", 6, 0, 0},
      {3, "Aug 27 2004", "32Ei", 6, 0, 0},     {3, "Nov 30 2004", "33Ef", 6, 0, 0},
      {3, "Apr 07 2005", "33El", 6, 0, 0},     {3, "Jun 06 2005", "34Ec", 6, 0, 0},
      {3, "Sep 23 2005", "40Eb", 6, 0, 0},     {3, "Oct 27 2005", "40Ee", 6, 0, 0},
      {3, "Oct 27 2005", "40Ef", 6, 0, 0},     {3, "Jan 11 2006", "41Ec", 6, 0, 0},
      {3, "Apr 21 2006", "42Ed", 6, 0, 0},     {3, "May 09 2006", "42Eg", 6, 0, 0},
      {3, "May 31 2006", "42Ek", 6, 0, 0},     {3, "Jun 02 2006", "43Ea", 6, 0, 0},
      {3, "Nov 27 2006", "43Ec", 6, 0, 0},     {3, "Dec 11 2006", "43Ed", 6, 0, 0},
      {3, "Jan 30 2007", "43Ee", 6, 0, 0},     {3, "Apr 03 2007", "43Eg", 6, 0, 0},
      {3, "Aug 25 2008", "44Ea", 6, 0, 0},     {3, "Dec 12 2011", "45Ed", 6, 0, 0},
      {4, "Oct 27 2008", "59Ef", 6, 0, 0},     {4, "Jun 12 2009", "5AEz", 6, 0, 0},
      {4, "Jul 24 2009", "5BE3", 6, 0, 0},     {4, "Aug 27 2009", "5BE4", 6, 0, 0},
      {4, "Sep 15 2009", "5CE1", 6, 0, 0},     {4, "Dec 01 2009", "5CE2", 6, 0, 0},
      {5, "Apr 30 2010", "A1F3", 6, 0, 0},     {5, "Jul 22 2010", "A1F7", 6, 0, 0},
      {5, "Jul 16 2010", "A2S6", 6, 0, 0},     {5, "Mar 12 2012", "A3S1", 6, 0, 0},
      {5, "Jul 18 2012", "A3S2", 6, 0, 0},     {5, "Oct 05 2012", "A3S4", 2, 0, 0},
      {5, "Aug 14 2014", "A3S5", 2, 0, 0},     {5, "Jul 29 2016", "A4S1", 5, 0, 0},
      {5, "Apr 26 2019", "A4S4", 5, 0, 0},     {7, "Dec 02 2002", "1.4g", 7, 7, 66},
      {7, "Apr 09 2003", "1.6b", 7, 7, 66},    {7, "Oct 08 2003", "1.7i", 7, 7, 66},
      {7, "Oct 14 2003", "1.7k", 7, 7, 66},    {7, "Nov 17 2003", "2.0i", 7, 7, 66},
      {7, "Oct 01 2004", "3.0d", 8, 8, 66},    {7, "Oct 27 2004", "3.0i", 8, 8, 66},
      {7, "Sep 19 2005", "4.0a", 9, 8, 69},    {7, "Oct 06 2005", "4.0g", 9, 8, 69},
      {7, "Oct 07 2005", "4.0h", 9, 8, 69},    {7, "Oct 18 2005", "4.0l", 9, 8, 69},
      {7, "May 10 2006", "4.1b", 9, 8, 73},    {7, "Jun 02 2006", "4.1e", 9, 8, 73},
      {7, "Jun 09 2006", "4.1f", 9, 8, 73},    {7, "Jun 28 2006", "4.1g", 9, 8, 73},
      {7, "Jul 05 2006", "4.1h", 9, 8, 73},    {7, "Jul 06 2006", "4.1i", 9, 8, 73},
      {7, "Aug 29 2006", "4.2a", 9, 8, 73},    {7, "Sep 14 2006", "4.2c", 9, 8, 73},
      {7, "Sep 20 2006", "4.2d", 9, 8, 73},    {7, "Sep 22 2006", "4.2e", 9, 8, 73},
      {7, "Sep 26 2006", "4.2f", 9, 8, 73},    {7, "Sep 27 2006", "4.2g", 9, 8, 73},
      {7, "Apr 25 2019", "4.2k", 9, 8, 73},    {7, "Jul 10 2019", "4.2l", 9, 8, 73},
      {8, "Oct 04 2005", "2.0c", 9, 8, 69},    {8, "Oct 18 2005", "2.0e", 9, 8, 69},
      {8, "May 10 2006", "2.1b", 9, 8, 73},    {8, "Jul 05 2006", "2.1h", 9, 8, 73},
      {8, "Aug 29 2006", "2.2a", 9, 8, 73},    {8, "Sep 26 2006", "2.2g", 9, 8, 73},
      {8, "Apr 03 2007", "2.2i", 9, 8, 73},    {24, "Sep 21 2006", "1.0af", 11, 10, 77},
      {24, "Nov 05 2010", "1.7j", 11, 10, 77}, {9, "Dec 14 2012", "1.1b", 13, 12, 87},
      {9, "Apr 10 2013", "1.1g", 16, 14, 87},  {9, "Jun 24 2013", "1.1h", 15, 14, 87},
      {9, "Jul 18 2019", "1.1i", 16, 14, 87},  {9, "Jul 23 2019", "1.1i", 16, 14, 87},
      {9, "Apr 26 2019", "1.1i", 15, 14, 87},  {10, "Mar 15 2012", "1.0b", 20, 17, 85},
      {10, "Jul 03 2012", "1.0k", 20, 17, 85}, {10, "Jan 12 2013", "1.0z", 18, 17, 87},
      {10, "Jan 21 2013", "1.1a", 18, 17, 87}, {10, "Jan 31 2013", "1.1b", 18, 17, 87},
      {10, "Apr 10 2013", "1.1g", 21, 19, 87}, {10, "Jul 26 2019", "1.1i", 21, 19, 87},
  };
  return rows;
}

const std::vector<ListFormat>& ListFormatTable() {
  // The first row is the default for codes that are not listed.
  static const std::vector<ListFormat> rows = {{
      {1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {2, 150, 50, 1, 1, 0, -1, -1, -1, -1, -1, -1},
      {3, 150, 64, 1, 2, 0, -1, -1, -1, -1, 148, -1},
      {4, 150, 72, 1, 2, 0, -1, -1, -1, -1, 148, -1},
      {6, 150, 150, 1, 1, 0, -1, -1, -1, -1, -1, -1},
      {5, 150, -2, 1, 2, 0, -1, -1, -1, -1, 148, -1},
      {7, 201, 200, 1, 1, 0, -1, -1, -1, -1, -1, 200},
      {8, 202, 200, 1, 1, 0, -1, -1, 200, -1, -1, 201},
      {9, 1214, 200, 3, 1, 0, 600, 1200, 1212, -1, -1, 1213},
      {10, 66, 64, 1, 1, 0, -1, -1, 64, -1, -1, 65},
      {11, 142, 64, 1, 1, 0, 64, 128, 140, -1, -1, 141},
      {12, 52, 50, 1, 1, 0, -1, -1, 50, -1, -1, 51},
      {13, 102, 50, 1, 1, 0, 50, -1, 100, -1, -1, 101},
      {14, 106, 50, 1, 2, 0, -1, -1, 100, 101, -1, 105},
      {15, 118, 50, 1, 2, 0, -1, 100, 112, 113, -1, 117},
      {16, 318, 50, 3, 2, 0, -1, 300, 312, 313, -1, 317},
      {17, 62, 60, 1, 1, 0, -1, -1, 60, -1, -1, 61},
      {18, 122, 60, 1, 1, 0, 60, -1, 120, -1, -1, 121},
      {19, 126, 60, 1, 2, 0, -1, -1, 120, 121, -1, 125},
      {20, 134, 60, 1, 1, 0, 60, 120, 132, -1, -1, 133},
      {21, 138, 60, 1, 2, 0, -1, 120, 132, 133, -1, 137},
  }};
  return rows;
}

// Returns a copy. For an unlisted code, such as the 0 that many catalogue rows hold in
// List1Format, it is the row of code 1, so its [0] differs from the code asked for.
ListFormat GetListFormat(int code) {
  const auto& rows = ListFormatTable();
  for (const auto& row : rows)
    if (row[0] == code) return row;
  return rows.front();
}

// The text is cut at fixed columns: month at 0, day at 4, year at 7. "Sep 06 2002" finds SEP at
// index 24, so position is 25, month is 25 / 3 + 1 = 9, and StrToDate gets "06/09/2002", day
// first.
double ParseFirmwareDate(const QString& text) {
  static const QString kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  // 1-based position div 3 + 1; a month that is not found (position 0) gives 1.
  int position = kMonths.indexOf(text.left(3).toUpper()) + 1;
  int month = position / 3 + 1;
  QString day = text.mid(4, 2);
  QString year = text.mid(7, 4);
  // One pass over the pattern: chained arg() calls would read a "%2" inside the
  // reply as a place for the next argument.
  return StrToDate(
      QString("%1/%2/%3").arg(day, QString::number(month).rightJustified(2, '0'), year));
}

// Needs ScopeModel and FirmwareDate set, and changes the record even when it returns false. A
// model with no row at all keeps the formats and parameter that the record came with.
bool LookupFirmware(ScopeVer& record) {
  for (const auto& row : FirmwareCatalogue()) {
    if (row.ScopeModel != record.ScopeModel) continue;
    // Copied before the date is compared, so that a search without a match ends with the values of
    // the model's last row: an unknown date for model 9 leaves 15, 14 and 87. Moved below the
    // comparison, these lines would lose the guess.
    record.FirmwareVersion = row.FirmwareVersion;
    record.PecFormat = row.PecFormat;
    record.List1Format = row.List1Format;
    record.FirmwareParam = row.FirmwareParam;
    // The text must match exactly, case included. Model 3 has "Oct 27 2005" twice, and returning
    // at the first match gives 40Ee, not 40Ef.
    if (record.FirmwareDate == QLatin1String(row.FirmwareDate)) {
      // Only a text equal to a catalogue date is parsed, so a malformed reply does not reach
      // StrToDate from here.
      record.FirmwareDateValue = ParseFirmwareDate(record.FirmwareDate);
      return true;
    }
  }
  // The formats stay as the model's last row left them: the best guess we have.
  record.FirmwareDateValue = 0;
  // The version left by the last row names a different build, so it is cleared, while the guessed
  // FirmwareParam stays with the formats.
  record.FirmwareVersion.clear();
  PromptPlain("This Mounts List Data has not been defined yet\r"
              "Using Guessed defaults for PEC and List1 formats");
  return false;
}
