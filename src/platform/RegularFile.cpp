/*
 * Reads and replaces files only where the name holds a regular file. Writing goes through
 * ReplacingFile: Open checks the target and makes a temporary beside it, Write may be called
 * repeatedly, and Commit syncs, closes and renames. While m_fd is 0 or more, m_temp names a
 * temporary that the object still has to close and remove. Reading goes through OpenRegular, which
 * checks the entry both before and after opening it.
 */
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

QString KindOfMode(mode_t mode) {
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISREG(mode)) return QString();
  return QStringLiteral("not a regular file");
}

void SetError(QString* error, const QString& text) {
  if (error) *error = text;
}

} // namespace

QString SystemErrorText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// lstat looks at the entry itself and stat at what a link leads to, so a link to a FIFO gives "a
// symbolic link to a FIFO". Any failure of lstat gives an empty string, not only a missing entry,
// and the later open or rename then reports the error.
QString NonRegularKind(const QString& path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return QString();
  if (!S_ISLNK(st.st_mode)) return KindOfMode(st.st_mode);
  struct stat target {};
  if (::stat(Native(path).constData(), &target) != 0) return QString();
  const QString kind = KindOfMode(target.st_mode);
  return kind.isEmpty() ? QString() : QStringLiteral("a symbolic link to ") + kind;
}

QString CheckWritableTarget(const QString& path) {
  const QString kind = NonRegularKind(path);
  if (kind.isEmpty()) return QString();
  return QStringLiteral("%1 is %2, not a regular file").arg(path, kind);
}

bool EntryExists(const QString& path) {
  struct stat st {};
  return ::lstat(Native(path).constData(), &st) == 0;
}

// The temporary stands in the target's own folder because rename(2) works only within one file
// system.
int CreateTempBeside(const QString& target, QString* tempName, QString* error) {
  QByteArray name = Native(target) + ".XXXXXX";
  // mkstemp opens with O_CREAT | O_EXCL, so it never reuses a name it did not make.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetError(
        error,
        QStringLiteral("Could not create a file beside %1: %2").arg(target, SystemErrorText(err)));
    return -1;
  }
  // mkstemp makes 0600; a dump is as readable as any file the user makes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  // mkostemp has replaced the six X's in name's own bytes, so this is the name actually made.
  if (tempName) *tempName = QFile::decodeName(name);
  return fd;
}

bool RenameIntoPlace(const QString& from, const QString& to, QString* error) {
  const QString refused = CheckWritableTarget(to);
  if (!refused.isEmpty()) {
    SetError(error, refused);
    return false;
  }
  if (::rename(Native(from).constData(), Native(to).constData()) != 0) {
    const int err = errno;
    SetError(error, QStringLiteral("Could not write %1: %2").arg(to, SystemErrorText(err)));
    return false;
  }
  return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  ReplacingFile file(path);
  return file.Open(error) && file.Write(data, error) && file.Commit(error);
}

ReplacingFile::ReplacingFile(const QString& target) : m_target(target) {}

ReplacingFile::~ReplacingFile() {
  Discard();
}

void ReplacingFile::Discard() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
  ::unlink(Native(m_temp).constData());
}

bool ReplacingFile::Open(QString* error) {
  // A second Open drops the temporary of the first, whose descriptor and file would otherwise be
  // left behind.
  Discard();
  const QString refused = CheckWritableTarget(m_target);
  if (!refused.isEmpty()) {
    SetError(error, refused);
    return false;
  }
  m_fd = CreateTempBeside(m_target, &m_temp, error);
  return m_fd >= 0;
}

bool WriteAll(int fd, const char* data, qint64 size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // After a short write the rest goes next: of 10 bytes with 4 taken, data moves on by 4 and
    // size becomes 6.
    data += n;
    size -= n;
  }
  return true;
}

bool ReplacingFile::Write(const char* data, qint64 size, QString* error) {
  if (m_fd < 0) {
    SetError(error, QStringLiteral("Could not write %1: %2").arg(m_target, SystemErrorText(EBADF)));
    return false;
  }
  int err = 0;
  if (WriteAll(m_fd, data, size, err)) return true;
  // A failed write ends the whole replacement: m_fd becomes -1, so a later Write or Commit fails
  // with EBADF instead of putting a partial file in place.
  Discard();
  SetError(error, QStringLiteral("Could not write %1: %2").arg(m_target, SystemErrorText(err)));
  return false;
}

bool ReplacingFile::Commit(QString* error) {
  if (m_fd < 0) {
    SetError(error, QStringLiteral("Could not write %1: %2").arg(m_target, SystemErrorText(EBADF)));
    return false;
  }
  // A full disk may show only here, when the data reaches it.
  int err = ::fsync(m_fd) != 0 ? errno : 0;
  if (::close(m_fd) != 0 && err == 0) err = errno;
  // Cleared so that the destructor does not close the number again; from here Commit itself
  // removes the temporary if the rename is not reached or fails.
  m_fd = -1;
  if (err == 0 && RenameIntoPlace(m_temp, m_target, error)) return true;
  ::unlink(Native(m_temp).constData());
  // With err at 0 the rename failed, and RenameIntoPlace has already put its reason in error.
  if (err != 0)
    SetError(error, QStringLiteral("Could not write %1: %2").arg(m_target, SystemErrorText(err)));
  return false;
}

int OpenRegular(const QString& path, int flags, QString* error) {
  // Refused before open(): opening a device node can already act on the device.
  struct stat before {};
  if (::lstat(Native(path).constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
    SetError(
        error,
        S_ISLNK(before.st_mode)
            ? QStringLiteral("%1 is a symbolic link, not a regular file").arg(path)
            : QStringLiteral("%1 is %2, not a regular file").arg(path, KindOfMode(before.st_mode)));
    return -1;
  }
  // The entry may change between lstat and open, so O_NOFOLLOW makes a final link fail with ELOOP,
  // O_NONBLOCK keeps a FIFO from blocking, and the fstat below judges the very file that was
  // opened.
  const int fd =
      ::open(Native(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP)
      SetError(error, QStringLiteral("%1 is a symbolic link, not a regular file").arg(path));
    else
      SetError(error, QStringLiteral("Could not open %1: %2").arg(path, SystemErrorText(err)));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error,
             QStringLiteral("%1 is %2, not a regular file").arg(path, KindOfMode(st.st_mode)));
    return -1;
  }
  // Regular files never block; clear the flag so later reads behave plainly.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes, QString* error) {
  // An old text left in error would make an absent file look like a failed read.
  SetError(error, QString());
  if (!EntryExists(path)) return std::nullopt;
  const int fd = OpenRegular(path, O_RDONLY, error);
  if (fd < 0) return std::nullopt;
  QByteArray data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      SetError(error, QStringLiteral("Could not read %1: %2").arg(path, SystemErrorText(err)));
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before appending, so data never exceeds maxBytes: with a limit of 100000, reads of
    // 65536 and 34464 bytes pass, and one byte more is refused.
    if (data.size() + n > maxBytes) {
      ::close(fd);
      SetError(error, QStringLiteral("%1 is larger than expected").arg(path));
      return std::nullopt;
    }
    data.append(buffer, static_cast<int>(n));
  }
  ::close(fd);
  return data;
}
