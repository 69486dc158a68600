#pragma once
// Resident memory of a process as the kernel counts it, for the tests that show
// a flood of bytes cannot swell the program. Header-only: test_cli links no
// test support library.
#include <QByteArray>
#include <QFile>
#include <QString>

// VmRSS of the process in bytes (pid 0: this process), -1 when it cannot be read.
inline qint64 ResidentBytes(qint64 pid = 0) {
  QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                        : QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  return -1;
}
