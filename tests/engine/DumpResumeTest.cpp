// The pure parts of resuming, checksums and the rate: the description of an
// incomplete dump, whether it fits, where a run goes on, and the texts shown.
#include "engine/DumpResume.h"
#include "engine/DumpChecksum.h"
#include "engine/DumpRate.h"
#include "protocol/Models.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// A part that fits its own plan, used as the base for the read-back, refusal and mismatch tests.
// Those tests change one thing at a time, so an unfit value here would make cases fail for the
// wrong reason.
ResumeInfo Sample() {
  ResumeInfo info;
  info.Ident = {kModel497, "43Eg", "Apr 03 2007"};
  info.Plan.Method = DumpMethod::ExtendedPeek;
  info.Plan.From = 2;
  info.Plan.To = 0x1F;
  info.Plan.LowRam = true;
  info.Plan.NoLog = true;
  // Differs from Ident.Model on purpose of the read-back: if the text stored one model for both,
  // the comparison of either field would fail.
  info.Plan.Model = kModel497Dnld;
  // Five whole extended-peek reads of 128 bytes, 640 in all, well inside the plan's size.
  info.BytesDone = 5 * 128;
  // 32 bytes become 64 hex digits, the length the parser asks for; 63 digits are refused below.
  info.Sha256 = QByteArray(32, '\x5a').toHex();
  return info;
}

TEST(ResumeTextTest, ReadsBackWhatItWrites) {
  const ResumeInfo info = Sample();
  QString why;
  const std::optional<ResumeInfo> back = ParseResumeText(ResumeText(info), why);
  // Must be an ASSERT: the lines below dereference back, which is undefined when the optional is
  // empty.
  ASSERT_TRUE(back) << why.toStdString();
  EXPECT_EQ(back->Ident.Model, info.Ident.Model);
  EXPECT_EQ(back->Ident.FirmwareVersion, info.Ident.FirmwareVersion);
  EXPECT_EQ(back->Ident.FirmwareDate, info.Ident.FirmwareDate);
  EXPECT_EQ(back->Plan.Method, info.Plan.Method);
  EXPECT_EQ(back->Plan.From, info.Plan.From);
  EXPECT_EQ(back->Plan.To, info.Plan.To);
  EXPECT_EQ(back->Plan.LowRam, info.Plan.LowRam);
  EXPECT_EQ(back->Plan.LowOnly, info.Plan.LowOnly);
  EXPECT_EQ(back->Plan.NoLog, info.Plan.NoLog);
  EXPECT_EQ(back->Plan.Model, info.Plan.Model);
  EXPECT_EQ(back->BytesDone, info.BytesDone);
  EXPECT_EQ(back->Sha256, info.Sha256);
}

TEST(ResumeTextTest, RefusesTextsItDidNotWrite) {
  const QJsonObject good = QJsonDocument::fromJson(ResumeText(Sample())).object();
  // Copies the good description and changes a single key, so a refusal can only come from that
  // key. An undefined value stands for a missing key and removes it.
  auto with = [&](const char* key, const QJsonValue& value) {
    QJsonObject o = good;
    if (value.isUndefined())
      o.remove(key);
    else
      o[key] = value;
    return QJsonDocument(o).toJson();
  };
  // Why is a part of the expected reason, quoted key names included. For the byte count, pages
  // 02-1F are 30 halves of 0x8000 and the low pass is one more, 31 * 0x8000 = 1015808 bytes; the
  // last case claims 1048577.
  const struct {
    const char* What;
    QByteArray Text;
    const char* Why;
  } cases[] = {
      {"not JSON", "{ \"model\": ", ""},
      {"another format", with("format", "something else"), "not a description"},
      {"a later version", with("version", 3), "not a description"},
      {"an earlier version, without the part's checksum", with("version", 1), "cannot be checked"},
      {"no checksum", with("sha256", QJsonValue::Undefined), "\"sha256\""},
      {"a checksum too short", with("sha256", QString(63, 'a')), "\"sha256\""},
      {"a checksum not in hex", with("sha256", QString(64, 'g')), "\"sha256\""},
      {"no model", with("model", QJsonValue::Undefined), "\"model\""},
      {"pages as text", with("from", "02"), "\"from\""},
      {"options as numbers", with("lowRam", 1), "\"lowRam\""},
      {"unknown method", with("method", "telepathy"), "unknown method"},
      {"negative bytes", with("bytesDone", -1), "do not fit"},
      {"more bytes than the dump", with("bytesDone", 31 * 0x8000 + 0x8000 + 1), "do not fit"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a reason left by the case before cannot satisfy the checks.
    QString why;
    EXPECT_FALSE(ParseResumeText(c.Text, why)) << c.What;
    // The "not JSON" case expects no particular wording, and contains("") is true for any text, so
    // this check is what demands a reason there.
    EXPECT_FALSE(why.isEmpty()) << c.What;
    EXPECT_TRUE(why.contains(c.Why)) << c.What << ": " << why.toStdString();
  }
}

// An empty result means the part may be continued; otherwise the text starts with what differs:
// handbox, firmware, plan or method.
TEST(ResumeMismatchTest, NamesWhatDiffers) {
  const ResumeInfo info = Sample();
  const DumpIdent same = info.Ident;
  DumpPlan plan = info.Plan;
  plan.Method = DumpMethod::Download; // the plan's own method is not compared
  plan.NoLog = false;                 // nor whether the bulk is logged
  auto ident = [&](int model, const char* version, const char* date) {
    return DumpIdent{model, version, date};
  };
  // Each change starts from the plan that fits, so a single field is responsible for the mismatch.
  // For example, To = 0x1E against the part's 0x1F is already another plan.
  auto planWith = [&](auto change) {
    DumpPlan p = plan;
    change(p);
    return p;
  };
  const struct {
    const char* What;
    DumpPlan Plan;
    DumpIdent Ident;
    // The method asked for, compared with the part's extended peek. With nullopt none is asked
    // for, and the part's own method raises no mismatch.
    std::optional<DumpMethod> Method;
    const char* Reason; // empty: it fits
  } cases[] = {
      {"the same", plan, same, std::nullopt, ""},
      {"the same by its method", plan, same, DumpMethod::ExtendedPeek, ""},
      {"after download mode renamed it", plan, ident(kModel497Dnld, "43Eg", "Apr 03 2007"),
       std::nullopt, ""},
      {"another model", plan, ident(kModelAudiostar, "43Eg", "Apr 03 2007"), std::nullopt,
       "The handbox differs"},
      {"another firmware version", plan, ident(kModel497, "43Ea", "Apr 03 2007"), std::nullopt,
       "The firmware differs"},
      {"another firmware date", plan, ident(kModel497, "43Eg", "Apr 04 2007"), std::nullopt,
       "The firmware differs"},
      {"other pages", planWith([](DumpPlan& p) { p.To = 0x1E; }), same, std::nullopt,
       "The plan differs"},
      {"without the low part", planWith([](DumpPlan& p) { p.LowRam = false; }), same, std::nullopt,
       "The plan differs"},
      {"only the low part", planWith([](DumpPlan& p) { p.LowOnly = true; }), same, std::nullopt,
       "The plan differs"},
      {"another method", plan, same, DumpMethod::StandardPeek, "The method differs"},
  };
  for (const auto& c : cases) {
    const QString reason = ResumeMismatch(info, c.Plan, c.Ident, c.Method);
    // The fitting cases need their own branch: startsWith("") holds for any text and would let a
    // wrong mismatch pass.
    if (QString(c.Reason).isEmpty())
      EXPECT_TRUE(reason.isEmpty()) << c.What << ": " << reason.toStdString();
    else
      EXPECT_TRUE(reason.startsWith(c.Reason)) << c.What << ": " << reason.toStdString();
  }
  // Two models that share a download code are still two handboxes.
  ResumeInfo gps = info;
  // Only the identified model changes; info.Plan and plan still carry the same Plan.Model, so the
  // results below depend on the idents alone.
  gps.Ident.Model = kModelLX200GPS;
  EXPECT_FALSE(ResumeMismatch(gps, plan, ident(kModelRCX400, "43Eg", "Apr 03 2007"), {}).isEmpty());
  // In download mode the handbox reports the shared code, which cannot contradict the GPS model,
  // so the part still fits.
  EXPECT_TRUE(
      ResumeMismatch(gps, plan, ident(kModelAutostarIIDnld, "43Eg", "Apr 03 2007"), {}).isEmpty());
}

TEST(WholeReadsOffsetTest, EndsOnTheLastWholeReadOfTheLayout) {
  DumpPlan download; // 497, pages 0-1: two spans of 128 blocks of 256 bytes
  download.Model = kModel497;
  download.To = 1;
  DumpPlan word = download; // standard peek with the low part: spans of 2-byte words
  word.Method = DumpMethod::StandardPeek;
  word.LowRam = true;
  // Bytes is the length of the part, Offset where the run goes on. 0x8000 + 300 is the full first
  // span plus one block of 256, and the 44 bytes left over are read again. Counts past the layout
  // end at its size, 0x10000.
  const struct {
    const char* What;
    const DumpPlan& Plan;
    qint64 Bytes, Offset;
  } cases[] = {
      {"nothing", download, 0, 0},
      {"inside the first block", download, 255, 0},
      {"one block", download, 256, 256},
      {"a block and a half", download, 384, 256},
      {"across the span's end", download, 0x8000 + 300, 0x8000 + 256},
      {"all of it", download, 0x10000, 0x10000},
      {"more than all", download, 0x10001, 0x10000},
      {"an odd byte of a word", word, 0x8000 + 0x4001, 0x8000 + 0x4000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WholeReadsOffset(c.Plan, c.Bytes), c.Offset) << c.What;
}

TEST(ResumeProgressTextTest, SaysThePagesAndHowMuchIsDone) {
  DumpPlan pages; // 497 by download: 32768 bytes a page
  pages.Model = kModel497;
  pages.To = 0x1F;
  DumpPlan one = pages;
  one.From = one.To = 5;
  // The low part adds 0x8000 bytes to the page's 32768, so the total becomes 65536 and the same
  // 16384 bytes drop from 50% to 25%.
  DumpPlan low = one;
  low.LowRam = true;
  DumpPlan lowOnly = low;
  lowOnly.LowOnly = true;
  const struct {
    const DumpPlan& Plan;
    qint64 Done;
    const char* Text;
  } cases[] = {
      {pages, 0, "pages 00-1F: 0 of 1048576 bytes done (0%)"},
      {pages, 524288, "pages 00-1F: 524288 of 1048576 bytes done (50%)"},
      // Rounded down: a part that lacks a block is not "100%".
      {pages, 1048576 - 256, "pages 00-1F: 1048320 of 1048576 bytes done (99%)"},
      {one, 16384, "page 05: 16384 of 32768 bytes done (50%)"},
      {low, 16384, "page 05 with 0000-7FFF: 16384 of 65536 bytes done (25%)"},
      {lowOnly, 8192, "0000-7FFF of page 05: 8192 of 32768 bytes done (25%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResumeProgressText(c.Plan, c.Done), c.Text);
}

TEST(RateTextTest, ShowsBytesPerSecondAndTimeLeft) {
  // Bytes were read in Ms milliseconds and Remaining are still to come. 3000 bytes in 1500 ms make
  // 2000 B/s, and 118000 remaining bytes then take 59 seconds. One byte in 2 seconds shows as 0
  // B/s and gets no time.
  const struct {
    qint64 Bytes, Ms, Remaining;
    const char* Text;
  } cases[] = {
      {0, 1000, 1000, ""}, // nothing read yet
      {1000, 0, 1000, ""}, // no time passed
      {2764, 1000, 2764 * 333, "2764 B/s, 0:05:33 left"},
      {11520, 1000, 11520LL * 3600 * 3 + 1, "11520 B/s, 3:00:01 left"}, // a part second is a second
      {960, 1000, 0, "960 B/s, 0:00:00 left"},
      {1, 2000, 10, "0 B/s"}, // too slow to say when
      {3000, 1500, 59 * 2000, "2000 B/s, 0:00:59 left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RateText(c.Bytes, c.Ms, c.Remaining), c.Text) << c.Bytes << " in " << c.Ms;
}

TEST(ChecksumLineTest, IsTheLineSha256sumReads) {
  const QByteArray hex(64, 'a');
  // The directory is dropped, so the line can be checked from the folder that holds the dump. A
  // backslash or newline in the name is escaped, and a leading backslash on the line tells
  // sha256sum to undo that.
  const struct {
    const char* Name;
    QString Line;
  } cases[] = {
      {"/tmp/x/497Dump x00tox1F.bin", hex + "  497Dump x00tox1F.bin"},
      {"dump.bin", hex + "  dump.bin"},
      {"/tmp/a\\b.bin", "\\" + hex + "  a\\\\b.bin"},
      {"/tmp/two\nlines.bin", "\\" + hex + "  two\\nlines.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChecksumLine(hex, c.Name), c.Line) << c.Name;
}

} // namespace
