#include "platform/LowLatency.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
// Drivers that turn the low-latency flag into a shorter wait for short replies.
// Others take the flag (or refuse it) and change nothing on the line: ch341,
// pl2303 and cp210x have no latency timer, cdc_acm and UARTs ("serial", or
// "port" on newer kernels) deliver at once.
const char* const kLatencyTimerDrivers[] = {"ftdi_sio"};

// The sysfs folder of the device behind a tty descriptor.
QString TtyDeviceDir(int fd, const QString& sysRoot) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  return QStringLiteral("%1/dev/char/%2:%3/device")
      .arg(sysRoot)
      .arg(major(st.st_rdev))
      .arg(minor(st.st_rdev));
}
} // namespace

LatencyDecision DecideLowLatency(const QString& driver, int readErrno, int flags) {
  if (readErrno != 0 || (flags & ASYNC_LOW_LATENCY)) return {};
  for (const char* name : kLatencyTimerDrivers)
    if (driver == QLatin1String(name))
      return {LatencyStep::Request, int(unsigned(flags) | ASYNC_LOW_LATENCY)};
  return {};
}

QString TtyDriverName(int fd, const QString& sysRoot) {
  const QString dir = TtyDeviceDir(fd, sysRoot);
  if (dir.isEmpty()) return {};
  const QString target = QFileInfo(dir + "/driver").symLinkTarget();
  return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

std::optional<int> TtyLatencyTimerMs(int fd, const QString& sysRoot) {
  const QString dir = TtyDeviceDir(fd, sysRoot);
  if (dir.isEmpty()) return std::nullopt;
  QFile file(dir + "/latency_timer");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const int ms = file.readAll().trimmed().toInt(&ok);
  return ok && ms >= 0 ? std::optional<int>(ms) : std::nullopt;
}

std::optional<int> RequestLowLatency(int fd) {
  serial_struct ss{};
  const int readErrno = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? 0 : errno;
  const LatencyDecision d = DecideLowLatency(TtyDriverName(fd), readErrno, ss.flags);
  if (d.Step != LatencyStep::Request) return std::nullopt;
  const int before = ss.flags;
  ss.flags = d.Flags;
  if (::ioctl(fd, TIOCSSERIAL, &ss) != 0) return std::nullopt;
  return before;
}

void RestoreSerialFlags(int fd, int flags) {
  serial_struct ss{};
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  ss.flags = (ss.flags & ~ASYNC_LOW_LATENCY) | (flags & ASYNC_LOW_LATENCY);
  ::ioctl(fd, TIOCSSERIAL, &ss);
}
