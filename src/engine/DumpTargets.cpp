/*
 * Lists the files a dump will write and tests beforehand that each can be written. The folder,
 * taken from the first name alone, is tested with stat, access and a file made in it; after that
 * each name is tested for its kind and length. The first test that fails ends the check with its
 * sentence, and an empty string means that none failed.
 */
#include "engine/DumpTargets.h"

#include "engine/DumpChecksum.h"
#include "engine/DumpResume.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QStringList DumpTargetNames(const QString& name) {
  return {name, ResumePartName(name), ResumeDescriptionName(name), ChecksumName(name),
          DumpDescriptionName(name)};
}

QString CheckDumpTargets(const QString& name) {
  return CheckTargetFiles(DumpTargetNames(name));
}

QString CheckTargetFiles(const QStringList& names) {
  if (names.isEmpty()) return QString();
  const QString& name = names.first();
  const QString folder = QFileInfo(name).absolutePath();
  const QByteArray nativeFolder = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(nativeFolder.constData(), &st) != 0)
    return QStringLiteral("Cannot write %1: the folder %2 cannot be used: %3")
        .arg(name, folder, SystemErrorText(errno));
  if (!S_ISDIR(st.st_mode))
    return QStringLiteral("Cannot write %1: %2 is not a folder").arg(name, folder);
  if (::access(nativeFolder.constData(), W_OK | X_OK) != 0)
    return QStringLiteral("Cannot write %1: the folder %2 cannot be written: %3")
        .arg(name, folder, SystemErrorText(errno));
  // access() lets root through where it cannot write either (a read-only mount,
  // /proc): only a file made there, and removed at once, proves the folder.
  QByteArray probe = nativeFolder + "/.quillmaw-XXXXXX";
  // mkostemp fills in the X letters inside probe itself, so the unlink below removes the file
  // really made.
  const int probeFd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (probeFd < 0)
    return QStringLiteral("Cannot write %1: the folder %2 cannot be written: %3")
        .arg(name, folder, SystemErrorText(errno));
  ::close(probeFd);
  ::unlink(probe.constData());
  // The longest name this folder takes, less what a temporary beside it adds.
  const long nameMax = ::pathconf(nativeFolder.constData(), _PC_NAME_MAX);
  const int tempSuffix = 7; // ".XXXXXX"
  for (const QString& target : names) {
    const QString kind = CheckWritableTarget(target);
    if (!kind.isEmpty()) return QStringLiteral("Cannot write %1: %2").arg(name, kind);
    const int length = QFile::encodeName(QFileInfo(target).fileName()).size() + tempSuffix;
    // Lengths count encoded bytes, not characters: with a limit of 255, a name of 248 bytes plus 7
    // just passes and one of 249 fails. pathconf gives -1 where it has no limit to tell, and then
    // the length goes unchecked.
    if (nameMax > 0 && length > nameMax)
      return QStringLiteral("Cannot write %1: %2").arg(target, SystemErrorText(ENAMETOOLONG));
  }
  return QString();
}
