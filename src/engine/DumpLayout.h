#pragma once
// Where each byte of a dump file lies in the handbox: file offsets and the
// handbox addresses they hold, from the plan that wrote the file.
#include "engine/DumpPlan.h"

#include <QVector>
#include <optional>

// One stretch of a dump file that holds consecutive handbox addresses.
struct LayoutRange {
  qint64 FileOffset = 0;
  qint64 Bytes = 0;
  int Page = 0;
  int Offset = 0; // of the first byte, within the page
  bool Low = false;
  qint64 Address() const { return qint64(Page) * 0x10000 + Offset; }
  qint64 AddressEnd() const { return Address() + Bytes; } // one past the last
  bool operator==(const LayoutRange& o) const {
    return FileOffset == o.FileOffset && Bytes == o.Bytes && Page == o.Page && Offset == o.Offset &&
           Low == o.Low;
  }
};

// The file in order, one range per page part; the low part and the upper half of
// a page read one after the other come out as one range.
QVector<LayoutRange> DumpLayout(const DumpPlan& plan);

// The handbox address of a file offset; none past the file's end.
std::optional<qint64> AddressAtOffset(const QVector<LayoutRange>& layout, qint64 fileOffset);

// Every address the file holds once, sorted by address, each with the file
// offset of its first copy (an extended-peek low pass of a full-page model and
// its page 00 hold some addresses twice; the first read counts).
QVector<LayoutRange> AddressOrder(const QVector<LayoutRange>& layout);

// The file offset of a handbox address; none when the file does not hold it.
std::optional<qint64> OffsetOfAddress(const QVector<LayoutRange>& layout, qint64 address);
