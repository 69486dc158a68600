#include "util/export/ZipWriter.h"

#include "platform/Guard.h"

#include <array>

namespace {
// A fixed DOS time stamp (1 Jan 2000, 00:00): the archive's contents, not its
// time stamps, are what readers care about, and fixed values keep output stable.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kFlagUtf8Names = 0x0800;
constexpr uint32_t kMaxClassicZip = 0xFFFFFFFFu;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void Put16(QByteArray& out, uint16_t v) {
  out.append(char(v & 0xFF));
  out.append(char(v >> 8));
}

void Put32(QByteArray& out, uint32_t v) {
  Put16(out, uint16_t(v & 0xFFFF));
  Put16(out, uint16_t(v >> 16));
}
} // namespace

// From "version needed" to the extra field's length, the local header and the
// central directory describe an entry alike.
void ZipWriter::PutEntryFields(QByteArray& out, const FileEntry& e) {
  const uint32_t size = uint32_t(e.Data.size());
  Put16(out, kVersionNeeded);
  Put16(out, kFlagUtf8Names);
  Put16(out, 0); // stored
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, e.Crc);
  Put32(out, size); // compressed
  Put32(out, size);
  Put16(out, uint16_t(e.Name.size()));
  Put16(out, 0); // extra
}

uint32_t Crc32(const QByteArray& data) {
  const auto& table = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data)
    c = table[(c ^ uint8_t(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void ZipWriter::AddFile(const QString& name, const QByteArray& data) {
  m_entries.push_back({name.toUtf8(), data, Crc32(data)});
}

QByteArray ZipWriter::Finish() const {
  QByteArray out;
  QByteArray central;
  for (const FileEntry& e : m_entries) {
    if (uint64_t(out.size()) + e.Data.size() + e.Name.size() + 30 >= kMaxClassicZip ||
        m_entries.size() >= 0xFFFF)
      throw QuillmawError("Document too large to export");
    const uint32_t offset = uint32_t(out.size());
    Put32(out, 0x04034b50);
    PutEntryFields(out, e);
    out.append(e.Name);
    out.append(e.Data);

    Put32(central, 0x02014b50);
    Put16(central, kVersionNeeded); // made by
    PutEntryFields(central, e);
    Put16(central, 0); // comment
    Put16(central, 0); // disk
    Put16(central, 0); // internal attributes
    Put32(central, 0); // external attributes
    Put32(central, offset);
    central.append(e.Name);
  }
  const uint32_t centralOffset = uint32_t(out.size());
  out.append(central);
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint16_t(m_entries.size()));
  Put16(out, uint16_t(m_entries.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}
