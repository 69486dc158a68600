// The reads a dump plan makes and the file layout that follows from them.
#include "engine/DumpPlan.h"
#include "protocol/Models.h"

#include <gtest/gtest.h>

namespace {

// A stretch of the file: its first address and its length in bytes.
struct Piece {
  uint32_t Address;
  int Bytes;
  bool operator==(const Piece& o) const { return Address == o.Address && Bytes == o.Bytes; }
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << std::hex << "{" << p.Address << ", " << p.Bytes << "}";
}

// Neighbouring spans that continue each other join, so the layout reads as memory.
std::vector<Piece> Layout(const DumpPlan& plan, std::vector<int>* readSizes = nullptr) {
  std::vector<Piece> out;
  for (const DumpSpan& s : DumpSpans(plan)) {
    const uint32_t address = uint32_t(s.Page) * 0x10000 + uint32_t(s.Offset);
    const int bytes = s.Reads * s.ReadBytes;
    if (readSizes) readSizes->push_back(s.ReadBytes);
    if (!out.empty() && out.back().Address + uint32_t(out.back().Bytes) == address)
      out.back().Bytes += bytes;
    else
      out.push_back({address, bytes});
  }
  return out;
}

constexpr int kHalf = 0x8000;
constexpr int kPage = 0x10000;
uint32_t Low(int page) {
  return uint32_t(page) << 16;
}
uint32_t High(int page) {
  return Low(page) + kHalf;
}

enum LowRamOption { kNone, kLowRam, kLowOnly };

struct LayoutCase {
  const char* Name;
  int Model;
  DumpMethod Method;
  LowRamOption Option;
  int From, To;
  std::vector<Piece> Expected;
  int ReadBytes; // of every read
};

DumpPlan PlanOf(const LayoutCase& c) {
  DumpPlan plan;
  plan.Method = c.Method;
  plan.Model = c.Model;
  plan.From = c.From;
  plan.To = c.To;
  plan.LowRam = c.Option != kNone;
  plan.LowOnly = c.Option == kLowOnly;
  return plan;
}

using M = DumpMethod;
const LayoutCase kLayouts[] = {
    // The 497: a page is its upper half; the low part is page From's, except by extended peek.
    {"497 download",
     kModel497,
     M::Download,
     kNone,
     2,
     3,
     {{High(2), kHalf}, {High(3), kHalf}},
     256},
    {"497 download low",
     kModel497,
     M::Download,
     kLowRam,
     2,
     3,
     {{Low(2), kPage}, {High(3), kHalf}},
     256},
    {"497 download only", kModel497, M::Download, kLowOnly, 2, 3, {{Low(2), kHalf}}, 256},
    {"497 ext", kModel497, M::ExtendedPeek, kNone, 2, 3, {{High(2), kHalf}, {High(3), kHalf}}, 128},
    {"497 ext low",
     kModel497,
     M::ExtendedPeek,
     kLowRam,
     2,
     3,
     {{0, kHalf}, {High(2), kHalf}, {High(3), kHalf}},
     128},
    {"497 ext only", kModel497, M::ExtendedPeek, kLowOnly, 2, 3, {{0, kHalf}}, 128},
    {"497 std", kModel497, M::StandardPeek, kNone, 2, 3, {{High(2), kHalf}, {High(3), kHalf}}, 2},
    {"497 std low",
     kModel497,
     M::StandardPeek,
     kLowRam,
     2,
     3,
     {{Low(2), kPage}, {High(3), kHalf}},
     2},
    {"497 std only", kModel497, M::StandardPeek, kLowOnly, 2, 3, {{Low(2), kHalf}}, 2},
    {"497 in download mode", kModel497Dnld, M::Download, kNone, 0, 0, {{High(0), kHalf}}, 256},
    // "Only" ignores the range check, and an empty range then reads nothing but
    // the extended peek's low pass, which is not tied to a page of the range.
    {"only, empty range, download", kModel497, M::Download, kLowOnly, 3, 2, {}, 256},
    {"only, empty range, std", kModel497, M::StandardPeek, kLowOnly, 3, 2, {}, 2},
    {"only, empty range, ext", kModel497, M::ExtendedPeek, kLowOnly, 3, 2, {{0, kHalf}}, 128},
    {"empty range", kModel497, M::Download, kNone, 3, 2, {}, 256},

    // The full-page group reads whole pages, except by standard peek.
    {"497EP download", kModel497EP, M::Download, kNone, 0xE0, 0xE1, {{Low(0xE0), 2 * kPage}}, 256},
    {"Audiostar dnld download",
     kModelAudiostarDnld,
     M::Download,
     kNone,
     0xFF,
     0xFF,
     {{Low(0xFF), kPage}},
     256},
    // After the low part every page is read from its upper half, full page or not.
    {"497EP download low",
     kModel497EP,
     M::Download,
     kLowRam,
     0xE0,
     0xE1,
     {{Low(0xE0), kPage}, {High(0xE1), kHalf}},
     256},
    {"497EP download only",
     kModel497EP,
     M::Download,
     kLowOnly,
     0xE0,
     0xE1,
     {{Low(0xE0), kHalf}},
     256},
    {"497EP ext",
     kModel497EPDnld,
     M::ExtendedPeek,
     kNone,
     0xE0,
     0xE1,
     {{Low(0xE0), 2 * kPage}},
     128},
    {"497EP ext low",
     kModel497EP,
     M::ExtendedPeek,
     kLowRam,
     0xE0,
     0xE0,
     {{0, 318 * 128}, {Low(0xE0), kPage}},
     128},
    {"497EP ext only", kModel497EP, M::ExtendedPeek, kLowOnly, 0xE0, 0xE0, {{0, 318 * 128}}, 128},
    {"497EP std",
     kModel497EP,
     M::StandardPeek,
     kNone,
     0xE0,
     0xE1,
     {{High(0xE0), kHalf}, {High(0xE1), kHalf}},
     2},
    {"497EP std low",
     kModel497EP,
     M::StandardPeek,
     kLowRam,
     0xE0,
     0xE1,
     {{Low(0xE0), kPage}, {High(0xE1), kHalf}},
     2},

    // The Autostar II reads like the 497.
    {"GPS download",
     kModelLX200GPS,
     M::Download,
     kNone,
     0,
     1,
     {{High(0), kHalf}, {High(1), kHalf}},
     256},
    {"AS II dnld download low",
     kModelAutostarIIDnld,
     M::Download,
     kLowRam,
     0x60,
     0x61,
     {{Low(0x60), kPage}, {High(0x61), kHalf}},
     256},
    {"GPS download only", kModelLX200GPS, M::Download, kLowOnly, 0, 0x6F, {{Low(0), kHalf}}, 256},
    {"RCX ext", kModelRCX400, M::ExtendedPeek, kNone, 0x7F, 0x7F, {{High(0x7F), kHalf}}, 128},
    {"LX600 ext low",
     kModelLX600,
     M::ExtendedPeek,
     kLowRam,
     5,
     5,
     {{0, kHalf}, {High(5), kHalf}},
     128},
    {"LX850 ext only", kModelLX850, M::ExtendedPeek, kLowOnly, 5, 5, {{0, kHalf}}, 128},
    {"GPS std", kModelLX200GPS, M::StandardPeek, kNone, 0x6F, 0x6F, {{High(0x6F), kHalf}}, 2},
    {"GPS std low",
     kModelLX200GPS,
     M::StandardPeek,
     kLowRam,
     1,
     2,
     {{Low(1), kPage}, {High(2), kHalf}},
     2},
    {"GPS std only", kModelLX200GPS, M::StandardPeek, kLowOnly, 1, 2, {{Low(1), kHalf}}, 2},
};

TEST(DumpPlanTest, LayoutOfEveryMethodAndOption) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.Name);
    const DumpPlan plan = PlanOf(c);
    std::vector<int> sizes;
    EXPECT_EQ(Layout(plan, &sizes), c.Expected);
    for (int size : sizes)
      EXPECT_EQ(size, c.ReadBytes);
    qint64 total = 0;
    for (const Piece& p : c.Expected)
      total += p.Bytes;
    EXPECT_EQ(DumpSize(plan), total);
  }
}

// The spans are what the run walks through: their page, the low flag and the block
// numbers that follow from the offsets must be the ones the run requests.
TEST(DumpPlanTest, DownloadSpansNameTheBlocksRequested) {
  DumpPlan plan;
  plan.Model = kModel497EP;
  plan.From = 0xE0;
  plan.To = 0xE1;
  plan.LowRam = true;
  const QVector<DumpSpan> expected = {{0xE0, 0x0000, 128, 256, true},
                                      {0xE0, 0x8000, 128, 256, false},
                                      {0xE1, 0x8000, 128, 256, false}};
  EXPECT_EQ(DumpSpans(plan), expected);
  // The progress bar spans the first range only; the later ranges are no longer.
  EXPECT_EQ(DownloadFirstRangeBlocks(plan), 128);
  plan.LowRam = false;
  EXPECT_EQ(DownloadFirstRangeBlocks(plan), 256);
  plan.Model = kModel497;
  EXPECT_EQ(DownloadFirstRangeBlocks(plan), 128);
}

TEST(DumpPlanTest, StemNamesModelOptionsAndRange) {
  struct {
    int Model;
    LowRamOption Option;
    int From, To;
    const char* Stem;
  } const cases[] = {
      {kModel497, kNone, 0x02, 0x1F, "/497Dump x02tox1F"},
      {kModelLX200GPS, kLowRam, 0x00, 0x6F, "/GPSDump LowRamandx00tox6F"},
      {kModel497, kLowOnly, 0x02, 0x1F, "/497Dump LowRAMOnly"},
      {kModelAudiostarDnld, kNone, 0xE0, 0xFF, "/AudiostarDump xE0toxFF"},
      {kModelLX850Dnld, kNone, 0x100, 0x0, "/LX850dnldDump x0100tox00"},
  };
  for (const auto& c : cases) {
    DumpPlan plan;
    plan.Model = c.Model;
    plan.From = c.From;
    plan.To = c.To;
    plan.LowRam = c.Option != kNone;
    plan.LowOnly = c.Option == kLowOnly;
    EXPECT_EQ(DumpStem(plan).toStdString(), c.Stem);
  }
}

} // namespace
