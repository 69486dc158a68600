#pragma once
// A terminal with nothing behind it, registered as COMn in a ports folder: a
// free line on which no handbox ever answers.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

class TSilentLine {
public:
  TSilentLine(const QString& portsDir, int n) {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
    FLink = portsDir + "/COM" + QString::number(n);
    QFile::link(QString::fromLocal8Bit(::ptsname(FMaster)), FLink);
  }
  // The link goes with the line: another program may take the freed terminal number.
  ~TSilentLine() {
    Unplug();
    if (FMaster >= 0) ::close(FMaster);
  }
  // The port is gone from the ports folder; the line itself stays.
  void Unplug() {
    if (!FLink.isEmpty()) QFile::remove(FLink);
  }
  // What was sent to the line since the last call.
  QByteArray Received() {
    QByteArray all;
    char buf[4096];
    ssize_t n;
    while (FMaster >= 0 && (n = ::read(FMaster, buf, sizeof buf)) > 0)
      all.append(buf, int(n));
    return all;
  }
  TSilentLine(const TSilentLine&) = delete;
  TSilentLine& operator=(const TSilentLine&) = delete;

private:
  int FMaster = -1;
  QString FLink;
};
