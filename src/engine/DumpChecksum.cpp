/*
 * Hashes a file in one pass and stores the digest in a one-line companion file, which the reading
 * side reduces to its bare digits again; failures come back as a text in why.
 */
#include "engine/DumpChecksum.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QString ChecksumName(const QString& name) {
  return name + ".sha256";
}

QString ChecksumLine(const QByteArray& hex, const QString& name) {
  // Only the file name: the checksum file lies beside the dump and is checked there.
  QString file = QFileInfo(name).fileName();
  if (!file.contains('\\') && !file.contains('\n')) return QString::fromLatin1(hex) + "  " + file;
  // Backslashes go first, or the one put in for a line break would be doubled; a\b becomes a\\b
  // and the line starts with a backslash.
  file.replace("\\", "\\\\").replace("\n", "\\n");
  return "\\" + QString::fromLatin1(hex) + "  " + file;
}

std::optional<QByteArray> FileSha256(const QString& name, QString& why) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) {
    why = f.errorString();
    return std::nullopt;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) {
    why = f.errorString();
    return std::nullopt;
  }
  return hash.result().toHex();
}

bool WriteChecksum(const QString& name, QByteArray& hex, QString& why) {
  const std::optional<QByteArray> sum = FileSha256(name, why);
  if (!sum) return false;
  // Set before the write, so hex holds the hash even when the checksum file cannot be written.
  hex = *sum;
  return WriteFileAtomically(ChecksumName(name), ChecksumLine(hex, name).toUtf8() + '\n', &why);
}

std::optional<QByteArray> ReadChecksum(const QString& name, QString& why) {
  // An absent file must leave why empty, so no older text may stay in it.
  why.clear();
  // A checksum file is one line; never opened through a link or as a FIFO.
  const std::optional<QByteArray> text = ReadRegularFile(ChecksumName(name), 64 * 1024, &why);
  if (!text) return std::nullopt;
  // The first field is the digest; an empty file gives an empty one, which the length test
  // refuses.
  QByteArray hex = text->trimmed().split(' ').value(0).toLower();
  if (hex.startsWith('\\')) hex.remove(0, 1); // an escaped name's marker
  bool hexOnly = hex.size() == 64;
  for (char c : hex)
    hexOnly = hexOnly && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hexOnly) {
    why = QString("%1 holds no SHA-256").arg(ChecksumName(name));
    return std::nullopt;
  }
  return hex;
}
