#pragma once
// Proof that a finished dump is whole: its SHA-256 beside it, as sha256sum writes.
#include <QByteArray>
#include <QString>
#include <optional>

QString ChecksumName(const QString& name); // "<name>.sha256"
// "<hex>  <file name without folder>", the line sha256sum -c reads; a name with a
// backslash or a line break is escaped as sha256sum escapes it.
QString ChecksumLine(const QByteArray& hex, const QString& name);
// The lower-case hex SHA-256 of a file; empty with why when it cannot be read.
std::optional<QByteArray> FileSha256(const QString& name, QString& why);
// The hex that "<name>.sha256" holds for the dump (lower case); none with why when
// it is absent (why empty), cannot be read or holds no SHA-256.
std::optional<QByteArray> ReadChecksum(const QString& name, QString& why);
// Hashes the file and writes its checksum file; hex gets the hash.
bool WriteChecksum(const QString& name, QByteArray& hex, QString& why);
