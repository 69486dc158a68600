#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"

#include "platform/ApdComPort.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <libudev.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

QStringList SystemLockFolders() {
  return {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
}
namespace {
// Lock files are the machine's agreement between programs, not one port's;
// a probe on any thread reads the folders.
std::mutex g_LockFoldersMutex;
QStringList g_LockFolders = SystemLockFolders();
} // namespace

QStringList LockFolders() {
  const std::lock_guard<std::mutex> lock(g_LockFoldersMutex);
  return g_LockFolders;
}

void SetLockFolders(const QStringList& folders) {
  const std::lock_guard<std::mutex> lock(g_LockFoldersMutex);
  g_LockFolders = folders;
}

namespace {
constexpr int kMaxComNumber = 255;

struct SystemRange {
  int FirstCom;
  const char* Prefix;
};
// Each range maps 32 device nodes onto consecutive COM numbers.
constexpr SystemRange kSystemRanges[] = {{1, "ttyS"}, {33, "ttyUSB"}, {65, "ttyACM"}};
constexpr int kRangeSize = 32;

bool SystemPortsDisabled() {
  return qEnvironmentVariable("QUILLMAW_NO_SYSTEM_PORTS") == "1";
}

udev* Udev() {
  static udev* context = udev_new();
  return context;
}

// udev knows a tty name as a real serial port: an 8250-style UART must report a
// port type (type 0 is a placeholder node without hardware); USB adapters need
// a device behind the node.
bool UdevRealSerial(const QString& name, bool isUart) {
  udev* u = Udev();
  if (!u) return false;
  udev_device* dev = udev_device_new_from_subsystem_sysname(u, "tty", name.toLatin1().constData());
  if (!dev) return false;
  bool real = false;
  if (isUart) {
    const char* type = udev_device_get_sysattr_value(dev, "type");
    if (type)
      real = QByteArray(type).trimmed() != "0";
    else
      real = udev_device_get_parent(dev) != nullptr;
  } else {
    real = udev_device_get_parent(dev) != nullptr;
  }
  udev_device_unref(dev);
  return real;
}

QString SystemDevicePath(int n) {
  for (const SystemRange& r : kSystemRanges) {
    if (n >= r.FirstCom && n < r.FirstCom + kRangeSize) {
      const QString name = QLatin1String(r.Prefix) + QString::number(n - r.FirstCom);
      const QString path = QStringLiteral("/dev/") + name;
      if (!QFileInfo::exists(path)) return {};
      if (!UdevRealSerial(name, r.FirstCom == 1)) return {};
      return path;
    }
  }
  return {};
}

QString LinkPath(int n) {
  return PortsFolder() + QStringLiteral("/COM") + QString::number(n);
}

// The first line of a lock file: a process number, in either of the text forms.
constexpr int kLockLineBytes = 64;

// A lock file of the UUCP kind ("LCK.." + device name) whose owner still runs.
// QSerialPort and most serial programs on Linux take one. The lock folders are
// open to every local user, so an entry there may be a FIFO or a link to one:
// it is never followed and read only when it is a regular file. Anything else
// counts as held, because QSerialPort's own lock would block on it.
bool ForeignLockFileHeld(const QString& devicePath) {
  QString name = devicePath;
  if (name.startsWith(QStringLiteral("/dev/"))) name = name.mid(5);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (const QString& dir : LockFolders()) {
    const QString path = dir + QStringLiteral("/LCK..") + name;
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) continue;
    if (!S_ISREG(entry.st_mode)) return true;
    // Unreadable, or swapped for something else since the lstat: no answer.
    const int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0) continue;
    char line[kLockLineBytes];
    const ssize_t got = ::read(fd, line, sizeof line);
    ::close(fd);
    if (got <= 0) continue;
    bool ok = false;
    const qint64 pid = QByteArray(line, int(got)).split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == getpid()) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) return true;
  }
  return false;
}

// A terminal answers the termios ioctls; a file, a FIFO or /dev/null does not.
bool IsTerminal(int fd) {
  struct stat st {};
  termios t{};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::tcgetattr(fd, &t) == 0;
}
} // namespace

QString PortsFolder() {
  const QString env = qEnvironmentVariable("QUILLMAW_PORTS_DIR");
  if (!env.isEmpty()) return env;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Quillmaw/ports");
}

bool IsLinkedPort(int n) {
  if (n < 1 || n > kMaxComNumber) return false;
  const QFileInfo link(LinkPath(n));
  return link.isSymLink() || link.exists();
}

QString ComDevicePath(int n) {
  if (n < 1 || n > kMaxComNumber) return {};
  const QFileInfo link(LinkPath(n));
  if (link.isSymLink() || link.exists()) {
    // A link overrides the system map; one whose target is gone is no port.
    return link.exists() ? link.canonicalFilePath() : QString();
  }
  if (SystemPortsDisabled()) return {};
  return SystemDevicePath(n);
}

QList<int> MappedComNumbers() {
  QList<int> result;
  for (int n = 1; n <= kMaxComNumber; ++n)
    if (!ComDevicePath(n).isEmpty()) result << n;
  return result;
}

ProbeResult ProbeDevice(const QString& devicePath) {
  if (devicePath.isEmpty()) return ProbeResult::Absent;
  // Opening a FIFO would wake whoever waits at its other end, so only a
  // character device is opened at all.
  struct stat st {};
  if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0) return ProbeResult::Absent;
  if (!S_ISCHR(st.st_mode)) return ProbeResult::NotSerial;
  const int fd =
      ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
    case EBUSY: // TIOCEXCL of another holder
      return ProbeResult::InUse;
    case EACCES:
    case EPERM:
      NotePermissionDeniedDevice(devicePath);
      return ProbeResult::NoPermission;
    default:
      return ProbeResult::Absent;
    }
  }
  // TIOCEXCL does not stop root, so the advisory locks decide. The probe never
  // touches TIOCEXCL itself: that flag belongs to the tty, not to this descriptor,
  // and clearing it would unprotect a holder.
  ProbeResult result = ProbeResult::Present;
  if (!IsTerminal(fd))
    result = ProbeResult::NotSerial;
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    result = (errno == EWOULDBLOCK) ? ProbeResult::InUse : ProbeResult::Absent;
  else if (ForeignLockFileHeld(devicePath))
    result = ProbeResult::InUse;
  ::close(fd); // also releases our probe lock
  return result;
}

bool ProbePort(int n, InUsePolicy inUse) {
  const bool inUsePresent = inUse == InUsePolicy::CountsAsPresent;
  if (n == 0) return false;
  // Our own port whose device hung up: the node may already belong to a new
  // device (pseudo-terminal numbers are reused), but the selected port is gone.
  // Every transaction probes the port it holds; opening the device again would
  // only meet our own lock, so that answer is known without the round trip. A
  // vanished device (an unplugged adapter, a closed pseudo-terminal) hangs up
  // our descriptor.
  const OwnDeviceState own = ApdComPort::OwnDevice(n);
  if (own == OwnDeviceState::Gone) return false;
  if (own == OwnDeviceState::Healthy) return inUsePresent;
  switch (ProbeDevice(ComDevicePath(n))) {
  case ProbeResult::Present:
    return true;
  case ProbeResult::InUse:
    return inUsePresent;
  case ProbeResult::NoPermission:
    NotePermissionDenied();
    return false;
  case ProbeResult::NotSerial:
  case ProbeResult::Absent:
    return false;
  }
  return false;
}
