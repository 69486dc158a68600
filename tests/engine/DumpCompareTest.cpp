// Dump files read by handbox address: the layout of a plan, and two dumps
// compared where they overlap.
#include "engine/DumpCompare.h"
#include "engine/DumpResume.h"
#include "protocol/Models.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {
constexpr qint64 kHalf = 0x8000;
constexpr qint64 kPage = 0x10000;

DumpPlan Plan(DumpMethod method, int from, int to, bool low = false, bool only = false,
              int model = kModel497) {
  DumpPlan p;
  p.Method = method;
  p.From = from;
  p.To = to;
  p.LowRam = low || only;
  p.LowOnly = only;
  p.Model = model;
  return p;
}

// What a handbox at address holds in these tests: any fixed pattern does.
char Memory(qint64 address) {
  return char((address * 7 + (address >> 16) * 13) & 0xFF);
}

DumpSide Side(const DumpPlan& plan) {
  DumpSide side{QByteArray(), DumpLayout(plan)};
  for (const LayoutRange& r : side.Layout)
    for (qint64 i = 0; i < r.Bytes; ++i)
      side.Bytes.append(Memory(r.Address() + i));
  return side;
}

void Poke(DumpSide& side, qint64 address) {
  for (const LayoutRange& r : side.Layout)
    if (address >= r.Address() && address < r.AddressEnd())
      side.Bytes[r.FileOffset + address - r.Address()] ^= 0x5A;
}

std::vector<std::pair<qint64, qint64>> Ranges(const QVector<AddressRange>& ranges) {
  std::vector<std::pair<qint64, qint64>> out;
  for (const AddressRange& r : ranges)
    out.emplace_back(r.Address, r.Bytes);
  return out;
}

std::vector<std::pair<qint64, qint64>> Ranges(const QVector<Difference>& differences) {
  std::vector<std::pair<qint64, qint64>> out;
  for (const Difference& d : differences)
    out.emplace_back(d.Range.Address, d.Range.Bytes);
  return out;
}
} // namespace

// Each file offset names the address the plan read into it, for every method and
// option, including the extended peek's low pass at page 00.
TEST(DumpLayoutTest, FileOffsetsNameTheAddressesThePlanRead) {
  const struct {
    const char* What;
    DumpPlan Plan;
    std::vector<std::pair<qint64, qint64>> OffsetToAddress;
    qint64 Size;
  } cases[] = {
      {"download",
       Plan(DumpMethod::Download, 2, 3),
       {{0, 0x028000}, {kHalf - 1, 0x02FFFF}, {kHalf, 0x038000}},
       2 * kHalf},
      {"download with the low part",
       Plan(DumpMethod::Download, 2, 3, true),
       {{0, 0x020000}, {kHalf, 0x028000}, {kPage, 0x038000}},
       3 * kHalf},
      {"download of a full-page model",
       Plan(DumpMethod::Download, 1, 2, false, false, kModel497EP),
       {{0, 0x010000}, {kPage, 0x020000}},
       2 * kPage},
      {"extended peek with the low part",
       Plan(DumpMethod::ExtendedPeek, 5, 5, true),
       {{0, 0x000000}, {kHalf, 0x058000}},
       2 * kHalf},
      {"standard peek, low part only",
       Plan(DumpMethod::StandardPeek, 7, 9, false, true),
       {{0, 0x070000}, {kHalf - 1, 0x077FFF}},
       kHalf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QVector<LayoutRange> layout = DumpLayout(c.Plan);
    qint64 bytes = 0;
    for (const LayoutRange& r : layout) {
      EXPECT_EQ(r.FileOffset, bytes) << "the ranges follow each other in the file";
      bytes += r.Bytes;
    }
    EXPECT_EQ(bytes, c.Size);
    EXPECT_EQ(bytes, DumpSize(c.Plan));
    for (const auto& [offset, address] : c.OffsetToAddress) {
      EXPECT_EQ(AddressAtOffset(layout, offset), address) << std::hex << offset;
      EXPECT_EQ(OffsetOfAddress(layout, address), offset) << std::hex << address;
    }
    EXPECT_FALSE(AddressAtOffset(layout, c.Size));
  }
}

// A full-page model's extended-peek low pass (000000-009EFF) and its page 00 hold
// the same addresses: the address order keeps each once, at its first read.
TEST(DumpLayoutTest, AnAddressReadTwiceCountsAtItsFirstRead) {
  const DumpPlan plan = Plan(DumpMethod::ExtendedPeek, 0, 1, true, false, kModel497EP);
  const QVector<LayoutRange> order = AddressOrder(DumpLayout(plan));
  ASSERT_EQ(order.size(), 3);
  EXPECT_EQ(order[0], (LayoutRange{0, 0x9F00, 0, 0, true}));
  EXPECT_EQ(order[1], (LayoutRange{0x9F00 + 0x9F00, kPage - 0x9F00, 0, 0x9F00, false}));
  EXPECT_EQ(order[2].Address(), 0x010000);
  EXPECT_EQ(OffsetOfAddress(DumpLayout(plan), 0x9E00), 0x9E00);
}

// Differing bytes with at most 16 equal bytes between them are one range; a page
// boundary always ends a range.
TEST(DumpCompareTest, NearbyDifferencesMergeWithinSixteenBytes) {
  const DumpPlan plan = Plan(DumpMethod::Download, 2, 3, false, false, kModel497EP);
  const struct {
    const char* What;
    std::vector<qint64> Pokes;
    std::vector<std::pair<qint64, qint64>> Ranges;
    std::vector<qint64> Differing;
  } cases[] = {
      {"one byte", {0x028123}, {{0x028123, 1}}, {1}},
      {"16 equal bytes between", {0x028100, 0x028111}, {{0x028100, 0x12}}, {2}},
      {"17 equal bytes between", {0x028100, 0x028112}, {{0x028100, 1}, {0x028112, 1}}, {1, 1}},
      {"across a page boundary", {0x02FFFF, 0x030000}, {{0x02FFFF, 1}, {0x030000, 1}}, {1, 1}},
      {"the first and last byte", {0x020000, 0x03FFFF}, {{0x020000, 1}, {0x03FFFF, 1}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const DumpSide a = Side(plan);
    DumpSide b = Side(plan);
    for (qint64 address : c.Pokes)
      Poke(b, address);
    const DumpComparison result = CompareDumps(a, b);
    EXPECT_EQ(Ranges(result.Differences), c.Ranges);
    std::vector<qint64> differing;
    for (const Difference& d : result.Differences)
      differing.push_back(d.Differing);
    EXPECT_EQ(differing, c.Differing);
    EXPECT_EQ(result.DifferingBytes, qint64(c.Pokes.size()));
    EXPECT_EQ(result.CommonBytes, 2 * kPage);
    EXPECT_TRUE(result.OnlyA.isEmpty() && result.OnlyB.isEmpty());
  }
  EXPECT_TRUE(CompareDumps(Side(plan), Side(plan)).Differences.isEmpty());
}

// Dumps of other pages, options or methods are compared where both hold the same
// address, whatever the file offsets; the rest is what only one holds.
TEST(DumpCompareTest, DifferentLayoutsAreComparedWhereTheyOverlap) {
  const struct {
    const char* What;
    DumpPlan A, B;
    qint64 Poke; // in B, at an address both hold
    std::vector<std::pair<qint64, qint64>> OnlyA, OnlyB;
  } cases[] = {
      {"other pages",
       Plan(DumpMethod::Download, 2, 4),
       Plan(DumpMethod::Download, 3, 5),
       0x048010,
       {{0x028000, kHalf}},
       {{0x058000, kHalf}}},
      {"with the low part",
       Plan(DumpMethod::Download, 2, 3),
       Plan(DumpMethod::Download, 2, 3, true),
       0x038000,
       {},
       {{0x020000, kHalf}}},
      {"extended peek's low part lies at page 00",
       Plan(DumpMethod::Download, 2, 2, true),
       Plan(DumpMethod::ExtendedPeek, 2, 2, true),
       0x02ABCD,
       {{0x020000, kHalf}},
       {{0x000000, kHalf}}},
      {"standard peek of a full-page model reads upper halves",
       Plan(DumpMethod::Download, 1, 1, false, false, kModelAudiostar),
       Plan(DumpMethod::StandardPeek, 1, 1, false, false, kModelAudiostar),
       0x01FFFF,
       {{0x010000, kHalf}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const DumpSide a = Side(c.A);
    DumpSide b = Side(c.B);
    Poke(b, c.Poke);
    const DumpComparison result = CompareDumps(a, b);
    EXPECT_EQ(Ranges(result.Differences), (std::vector<std::pair<qint64, qint64>>{{c.Poke, 1}}));
    EXPECT_EQ(Ranges(result.OnlyA), c.OnlyA);
    EXPECT_EQ(Ranges(result.OnlyB), c.OnlyB);
    // Swapped, the same ranges, and the sides' own parts change places.
    const DumpComparison swapped = CompareDumps(b, a);
    EXPECT_EQ(Ranges(swapped.Differences), Ranges(result.Differences));
    EXPECT_EQ(Ranges(swapped.OnlyA), c.OnlyB);
    EXPECT_EQ(BytesAt(a, result.Differences[0].Range), QByteArray(1, Memory(c.Poke)));
    EXPECT_EQ(BytesAt(b, result.Differences[0].Range), QByteArray(1, char(Memory(c.Poke) ^ 0x5A)));
  }
}

// No common address, or no byte of a file behind its layout, is nothing compared:
// never reported as sameness, and never merged into a range.
TEST(DumpCompareTest, WhatIsNotThereIsNotCompared) {
  const DumpComparison apart =
      CompareDumps(Side(Plan(DumpMethod::Download, 2, 2)), Side(Plan(DumpMethod::Download, 3, 3)));
  EXPECT_EQ(apart.CommonBytes, 0);
  EXPECT_TRUE(apart.Differences.isEmpty());
  EXPECT_EQ(Ranges(apart.OnlyA), (std::vector<std::pair<qint64, qint64>>{{0x028000, kHalf}}));

  // A hole of addresses only B holds lies between two differences 8 bytes apart.
  DumpSide a = Side(Plan(DumpMethod::Download, 2, 2, true));
  a.Layout = {{0, 0x10, 2, 0x8000, false}, {0x10, 0x10, 2, 0x8018, false}};
  a.Bytes = a.Bytes.left(0x20);
  DumpSide b = Side(Plan(DumpMethod::Download, 2, 2));
  for (int i = 0; i < 0x10; ++i) {
    a.Bytes[i] = b.Bytes[i];
    a.Bytes[0x10 + i] = b.Bytes[0x18 + i];
  }
  Poke(b, 0x02800F);
  Poke(b, 0x028018);
  const DumpComparison holed = CompareDumps(a, b);
  EXPECT_EQ(Ranges(holed.Differences),
            (std::vector<std::pair<qint64, qint64>>{{0x02800F, 1}, {0x028018, 1}}));
}

// A complete dump's description says what its bytes are and reads back as such;
// a part's description, or one that counts fewer bytes, is no such description.
TEST(DumpDescriptionTest, ReadsBackAndRefusesWhatIsNotOne) {
  DumpDescription d;
  d.Info.Ident = {kModel497, "43Eg", "Apr 03 2007"};
  d.Info.Plan = Plan(DumpMethod::ExtendedPeek, 2, 5, true);
  d.Info.BytesDone = DumpSize(d.Info.Plan);
  d.Info.Sha256 = QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
  d.Dumped = QDateTime::fromString("2026-12-25T07:30:00+01:00", Qt::ISODate);
  QString why;
  const std::optional<DumpDescription> back = ParseDumpDescription(DumpDescriptionText(d), why);
  ASSERT_TRUE(back) << why.toStdString();
  EXPECT_EQ(back->Info.Plan.Method, DumpMethod::ExtendedPeek);
  EXPECT_EQ(back->Info.Plan.From, 2);
  EXPECT_EQ(back->Info.Plan.To, 5);
  EXPECT_TRUE(back->Info.Plan.LowRam);
  EXPECT_EQ(back->Info.Ident.FirmwareVersion, "43Eg");
  EXPECT_EQ(back->Info.Sha256, d.Info.Sha256);
  EXPECT_EQ(back->Dumped, d.Dumped);

  DumpDescription part = d;
  part.Info.BytesDone -= 128;
  DumpDescription beyond = d;
  beyond.Info.Plan.To = 0x1FF;
  const struct {
    const char* What;
    QByteArray Text;
    const char* Why;
  } refused[] = {
      {"a part's description", ResumeText(d.Info), "not a description of a dump"},
      {"fewer bytes than the layout", DumpDescriptionText(part), "counts"},
      {"pages beyond FF", DumpDescriptionText(beyond), "00-FF"},
      {"not JSON", "{", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(ParseDumpDescription(c.Text, why));
    EXPECT_TRUE(why.contains(c.Why)) << why.toStdString();
  }
}
