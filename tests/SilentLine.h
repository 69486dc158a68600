#pragma once
// A terminal with nothing behind it, registered as COMn in a ports folder: a
// free line on which no handbox ever answers.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

class SilentLine {
public:
  SilentLine(const QString& portsDir, int n) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
    m_link = portsDir + "/COM" + QString::number(n);
    QFile::link(QString::fromLocal8Bit(::ptsname(m_master)), m_link);
  }
  // The link goes with the line: another program may take the freed terminal number.
  ~SilentLine() {
    Unplug();
    if (m_master >= 0) ::close(m_master);
  }
  // The port is gone from the ports folder; the line itself stays.
  void Unplug() {
    if (!m_link.isEmpty()) QFile::remove(m_link);
  }
  // What was sent to the line since the last call.
  QByteArray Received() {
    QByteArray all;
    char buf[4096];
    ssize_t n;
    while (m_master >= 0 && (n = ::read(m_master, buf, sizeof buf)) > 0)
      all.append(buf, int(n));
    return all;
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;

private:
  int m_master = -1;
  QString m_link;
};
