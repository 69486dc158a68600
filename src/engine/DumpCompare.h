#pragma once
// Two dumps compared by handbox address, whatever their layouts: only what both
// hold is compared, and what only one holds is said.
#include "engine/DumpLayout.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct DumpSide {
  QByteArray Bytes;
  QVector<LayoutRange> Layout; // DumpLayout of the plan that wrote the bytes
};

// Addresses [Address, Address + Bytes), all in one page.
struct AddressRange {
  qint64 Address = 0;
  qint64 Bytes = 0;
  int Page() const { return int(Address >> 16); }
  int Offset() const { return int(Address & 0xFFFF); }
  qint64 End() const { return Address + Bytes; }
  bool operator==(const AddressRange& o) const { return Address == o.Address && Bytes == o.Bytes; }
};

struct Difference {
  AddressRange Range;   // from the first differing byte to the last
  qint64 Differing = 0; // bytes in it that differ
};

struct DumpComparison {
  QVector<Difference> Differences;
  QVector<AddressRange> OnlyA, OnlyB;
  qint64 CommonBytes = 0; // addresses both hold
  qint64 DifferingBytes = 0;
};

// Differing bytes with at most mergeGap equal bytes between them make one range;
// a range never spans addresses that only one side holds, nor two pages.
constexpr int kMergeGapBytes = 16;
DumpComparison CompareDumps(const DumpSide& a, const DumpSide& b, int mergeGap = kMergeGapBytes);

// The bytes a side holds at range (as far as it holds them), in address order.
QByteArray BytesAt(const DumpSide& side, const AddressRange& range);

// Rows of up to 8 bytes: the address, then each side in hex and as text.
QString BytesSideBySide(qint64 address, const QByteArray& a, const QByteArray& b);
