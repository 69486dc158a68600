/*
 * Compares two dumps by address: each layout is brought into address order without repeats, the
 * two lists are intersected, and what the intersection leaves over on either side is reported as
 * held by that side alone. Bytes are then compared through the file offsets kept with each common
 * piece, and near differences are joined into ranges. The intersecting and subtracting walks need
 * sorted pieces that do not overlap, which AddressOrder provides.
 */
#include "engine/DumpCompare.h"

#include "util/StdFuncsMisc.h"

#include <algorithm>

namespace {
constexpr qint64 kPageBytes = 0x10000;
constexpr int kBytesPerRow = 8;

QString Printable(const QByteArray& bytes) {
  QString t;
  for (char c : bytes)
    t += (uchar(c) >= 0x20 && uchar(c) < 0x7F) ? QLatin1Char(c) : QLatin1Char('.');
  return t;
}

QString SpacedHex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// A stretch of addresses both sides hold, with where each side keeps it.
struct Common {
  qint64 Address;
  qint64 Bytes;
  qint64 OffsetA, OffsetB;
};

// What both hold: the address-ordered pieces of each, intersected.
QVector<Common> CommonPieces(const QVector<LayoutRange>& a, const QVector<LayoutRange>& b) {
  QVector<Common> common;
  int i = 0, j = 0;
  // One pass over both lists: A at 8000-FFFF and B at C000-FFFF give C000 with 4000h bytes, and
  // A's file offset moves on by 4000h.
  while (i < a.size() && j < b.size()) {
    const qint64 lo = std::max(a[i].Address(), b[j].Address());
    const qint64 hi = std::min(a[i].AddressEnd(), b[j].AddressEnd());
    if (lo < hi)
      common.append({lo, hi - lo, a[i].FileOffset + (lo - a[i].Address()),
                     b[j].FileOffset + (lo - b[j].Address())});
    // The piece that ends first cannot meet anything further on the other side, so its list moves
    // on.
    if (a[i].AddressEnd() < b[j].AddressEnd())
      ++i;
    else
      ++j;
  }
  return common;
}

// The addresses of pieces that others does not hold, joined where they touch and
// cut at page boundaries.
QVector<AddressRange> Without(const QVector<LayoutRange>& pieces, const QVector<Common>& others) {
  QVector<AddressRange> out;
  auto add = [&out](qint64 from, qint64 to) {
    while (from < to) {
      // From 18000h the page ends at 20000h; a range that starts a page is never joined to the one
      // before.
      const qint64 pageEnd = (from / kPageBytes + 1) * kPageBytes;
      const qint64 end = std::min(to, pageEnd);
      if (!out.isEmpty() && out.last().End() == from && from % kPageBytes != 0)
        out.last().Bytes += end - from;
      else
        out.append({from, end - from});
      from = end;
    }
  };
  int j = 0;
  for (const LayoutRange& p : pieces) {
    qint64 at = p.Address();
    // Pieces come in rising order, so common ones that end before this piece are of no use to
    // later pieces either.
    while (j < others.size() && others[j].Address + others[j].Bytes <= at)
      ++j;
    for (int k = j; k < others.size() && others[k].Address < p.AddressEnd(); ++k) {
      if (others[k].Address > at) add(at, others[k].Address);
      at = std::max(at, others[k].Address + others[k].Bytes);
    }
    if (at < p.AddressEnd()) add(at, p.AddressEnd());
  }
  return out;
}
} // namespace

DumpComparison CompareDumps(const DumpSide& a, const DumpSide& b, int mergeGap) {
  const QVector<LayoutRange> piecesA = AddressOrder(a.Layout);
  const QVector<LayoutRange> piecesB = AddressOrder(b.Layout);
  const QVector<Common> common = CommonPieces(piecesA, piecesB);
  DumpComparison result;
  result.OnlyA = Without(piecesA, common);
  result.OnlyB = Without(piecesB, common);

  // The range under way may grow while the addresses run on without a hole.
  bool open = false;
  qint64 lastCompared = -1;
  for (const Common& c : common) {
    result.CommonBytes += c.Bytes;
    if (c.Address != lastCompared) open = false;
    for (qint64 k = 0; k < c.Bytes; ++k) {
      const qint64 address = c.Address + k;
      if (address % kPageBytes == 0) open = false;
      const qint64 ia = c.OffsetA + k, ib = c.OffsetB + k;
      // A file shorter than its layout has no byte there to compare.
      if (ia >= a.Bytes.size() || ib >= b.Bytes.size()) {
        open = false;
        continue;
      }
      if (a.Bytes[ia] == b.Bytes[ib]) continue;
      ++result.DifferingBytes;
      Difference* last = result.Differences.isEmpty() ? nullptr : &result.Differences.last();
      // With a difference at 100h, End is 101h: one at 111h has 16 equal bytes between and joins
      // at the default gap, one at 112h starts a new range.
      if (open && last && address - last->Range.End() <= mergeGap) {
        last->Range.Bytes = address + 1 - last->Range.Address;
        ++last->Differing;
      } else {
        result.Differences.append({{address, 1}, 1});
        open = true;
      }
    }
    lastCompared = c.Address + c.Bytes;
  }
  return result;
}

QByteArray BytesAt(const DumpSide& side, const AddressRange& range) {
  QByteArray out;
  for (qint64 address = range.Address; address < range.End(); ++address) {
    // Looked up address by address, since neighbouring addresses may lie apart in the file.
    const std::optional<qint64> at = OffsetOfAddress(side.Layout, address);
    if (!at || *at >= side.Bytes.size()) break;
    out.append(side.Bytes[*at]);
  }
  return out;
}

QString BytesSideBySide(qint64 address, const QByteArray& a, const QByteArray& b) {
  QString t;
  const int n = int(std::max(a.size(), b.size()));
  for (int at = 0; at < n; at += kBytesPerRow) {
    const QByteArray ra = a.mid(at, kBytesPerRow), rb = b.mid(at, kBytesPerRow);
    // A full row of hex is 8 * 3 - 1 = 23 characters. One arg call fills all five places, so a
    // percent sign in the dump's text is not taken for a place marker.
    t += QString("    %1  A %2 %3  B %4 %5\n")
             .arg(HexText(address + at, 6), SpacedHex(ra).leftJustified(kBytesPerRow * 3 - 1),
                  Printable(ra).leftJustified(kBytesPerRow),
                  SpacedHex(rb).leftJustified(kBytesPerRow * 3 - 1), Printable(rb));
  }
  return t;
}
