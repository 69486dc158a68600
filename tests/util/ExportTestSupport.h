#pragma once
// Helpers of the export tests: a ZIP reader (stored and deflated entries), the
// sample table with the awkward cells.
#include "util/export/ExportFormats.h"

#include <QByteArray>
#include <QMap>
#include <gtest/gtest.h>
#include <zlib.h>

struct ZipEntry {
  QByteArray Data;
  uint32_t Crc = 0;
  uint16_t Method = 0;
};

inline uint32_t ZipGet(const QByteArray& b, qsizetype at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | uint8_t(b.at(at + i));
  return v;
}

// Reads the archive through its central directory; an entry whose data does not
// inflate or whose size disagrees ends up missing, which the tests notice.
inline QMap<QString, ZipEntry> ReadZip(const QByteArray& zip) {
  QMap<QString, ZipEntry> out;
  const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end < 0 || end + 22 > zip.size()) return out;
  const int count = int(ZipGet(zip, end + 10, 2));
  qsizetype at = ZipGet(zip, end + 16, 4);
  for (int i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || ZipGet(zip, at, 4) != 0x02014b50) return {};
    ZipEntry e;
    e.Method = uint16_t(ZipGet(zip, at + 10, 2));
    e.Crc = ZipGet(zip, at + 16, 4);
    const uint32_t packed = ZipGet(zip, at + 20, 4);
    const uint32_t size = ZipGet(zip, at + 24, 4);
    const int nameLen = int(ZipGet(zip, at + 28, 2));
    const int extra = int(ZipGet(zip, at + 30, 2));
    const int comment = int(ZipGet(zip, at + 32, 2));
    const qsizetype local = ZipGet(zip, at + 42, 4);
    const QString name = QString::fromUtf8(zip.mid(at + 46, nameLen));
    at += 46 + nameLen + extra + comment;
    if (local + 30 > zip.size() || ZipGet(zip, local, 4) != 0x04034b50) continue;
    const qsizetype data = local + 30 + ZipGet(zip, local + 26, 2) + ZipGet(zip, local + 28, 2);
    const QByteArray raw = zip.mid(data, packed);
    if (e.Method == 0) {
      e.Data = raw;
    } else if (e.Method == 8) {
      QByteArray buf(qsizetype(size), '\0');
      z_stream z{};
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) continue;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
      z.avail_in = uInt(raw.size());
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (rc != Z_STREAM_END) continue;
      e.Data = buf;
    }
    if (uint32_t(e.Data.size()) != size) continue;
    out.insert(name, e);
  }
  return out;
}

inline uint32_t ZlibCrc(const QByteArray& d) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())));
}

// The cell that needs escaping in every format.
inline QString TrickyCell() {
  return "<b>\"x\";y</b>";
}

// A small report-shaped table: captions, indented labels, blank cells, text that
// looks like numbers, and the characters each format treats specially.
inline ExportTable SampleTable() {
  ExportTable t;
  t.Title = "COM Port Details";
  t.Created = QDateTime(QDate(2024, 3, 9), QTime(14, 5));
  t.Headers = QStringList{"No", ">Desc", "COM3", "COM10"};
  t.Aligns = {CellAlign::Right, CellAlign::Left, CellAlign::Left, CellAlign::Left};
  t.Rows = QVector<QStringList>{
      {"1", "Port ID", "/dev/ttyS3", "/dev/ttyUSB0"},
      {"2", TrickyCell(), "a,b", QString::fromUtf8("Größe µ 温度 𝄞")},
      {"3", "   DTRDSR", "Y", " "},
      {"4", "Reserved", "00000000000000000", "10000000"},
      {"5", "back\\slash {brace}", "say \"hi\"", "\""},
      {"6", "=1+1", ";start", "a;;b"},
      {"7", "", "x13", "'quote"},
  };
  return t;
}
