/*
 * Turns a plan's reads into ranges that tie file offsets to addresses and looks up either from the
 * other; lookups walk the ranges in the order given, so with a layout in file order the first copy
 * of a repeated address wins, as it does in AddressOrder.
 */
#include "engine/DumpLayout.h"

#include <algorithm>

QVector<LayoutRange> DumpLayout(const DumpPlan& plan) {
  QVector<LayoutRange> layout;
  qint64 at = 0;
  for (const DumpSpan& s : DumpSpans(plan)) {
    const qint64 bytes = qint64(s.Reads) * s.ReadBytes;
    if (!layout.isEmpty()) {
      LayoutRange& last = layout.last();
      // A low part of page 02 that ends at 8000h and its upper half become one range of 10000h
      // bytes, which keeps the first part's Low.
      if (last.Page == s.Page && last.Offset + last.Bytes == s.Offset) {
        last.Bytes += bytes;
        at += bytes;
        continue;
      }
    }
    layout.append({at, bytes, s.Page, s.Offset, s.Low});
    at += bytes;
  }
  return layout;
}

std::optional<qint64> AddressAtOffset(const QVector<LayoutRange>& layout, qint64 fileOffset) {
  for (const LayoutRange& r : layout)
    if (fileOffset >= r.FileOffset && fileOffset < r.FileOffset + r.Bytes)
      return r.Address() + (fileOffset - r.FileOffset);
  return std::nullopt;
}

QVector<LayoutRange> AddressOrder(const QVector<LayoutRange>& layout) {
  // Each range less what an earlier one holds already.
  QVector<LayoutRange> pieces;
  for (const LayoutRange& r : layout) {
    QVector<LayoutRange> left{r};
    for (const LayoutRange& seen : pieces) {
      QVector<LayoutRange> next;
      for (const LayoutRange& p : left) {
        const qint64 lo = std::max(p.Address(), seen.Address());
        const qint64 hi = std::min(p.AddressEnd(), seen.AddressEnd());
        if (lo >= hi) {
          next.append(p);
          continue;
        }
        if (p.Address() < lo)
          next.append({p.FileOffset, lo - p.Address(), p.Page, p.Offset, p.Low});
        // If 0000-9EFF was read first, a later full page 00 at file offset 9F00h keeps only
        // 9F00-FFFF, at file offset 13E00h with 6100h bytes.
        if (hi < p.AddressEnd()) {
          const qint64 skip = hi - p.Address();
          next.append(
              {p.FileOffset + skip, p.AddressEnd() - hi, p.Page, int(p.Offset + skip), p.Low});
        }
      }
      left = next;
    }
    pieces += left;
  }
  // Sorted only now, as the loop above needs file order to let the first read win.
  std::sort(pieces.begin(), pieces.end(),
            [](const LayoutRange& a, const LayoutRange& b) { return a.Address() < b.Address(); });
  return pieces;
}

std::optional<qint64> OffsetOfAddress(const QVector<LayoutRange>& layout, qint64 address) {
  for (const LayoutRange& r : layout)
    if (address >= r.Address() && address < r.AddressEnd())
      return r.FileOffset + (address - r.Address());
  return std::nullopt;
}
