#pragma once
// A store-only ZIP archive builder, enough for Office Open XML packages.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

uint32_t Crc32(const QByteArray& data);

class ZipWriter {
public:
  // Names are stored as UTF-8 with forward slashes; entries keep their order.
  void AddFile(const QString& name, const QByteArray& data);
  // The complete archive: local entries, central directory, end record.
  QByteArray Finish() const;

private:
  struct FileEntry {
    QByteArray Name;
    QByteArray Data;
    uint32_t Crc;
  };
  static void PutEntryFields(QByteArray& out, const FileEntry& entry);
  std::vector<FileEntry> m_entries;
};
