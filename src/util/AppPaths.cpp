/*
 * Works out the program's folders at start and carries an older settings file over to its new
 * place. InitAppFolders collects facts from the disk and the environment, lets DecideAppFolders
 * turn them into paths without touching either, and stores the result in the globals.
 * SettingsFileName and PortTestFileName build their paths from those globals on each call, so they
 * give useful answers only after InitAppFolders has run. A failed move of the settings is logged
 * as a warning and does not stop the start.
 */
#include "util/AppPaths.h"

#include "platform/RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

// One program, one set of folders for its files, decided once at start.
QString AppFolder;
QString SettingsFolder;
QString IniFileName;

namespace {
constexpr char kOwnFolderName[] = "Quillmaw";
// The programs sit in the build folder itself, the tests and benchmarks one below.
constexpr int kBuildTreeLevels = 2;
constexpr qint64 kCacheMaxBytes = 8 << 20;
constexpr qint64 kSettingsMaxBytes = 1 << 20;
// Compared with a whole line of the cache, so a project whose name merely begins the same does not
// match.
constexpr char kProjectLine[] = "CMAKE_PROJECT_NAME:STATIC=Quillmaw";

// An XDG variable counts only when it holds an absolute path.
QString BaseFolder(const QString& xdgValue, const QString& home, const char* fallback) {
  // An empty value is not absolute either, so an unset variable takes the fallback: home
  // /home/user with ".config" gives /home/user/.config.
  if (QDir::isAbsolutePath(xdgValue)) return xdgValue;
  return home + QLatin1Char('/') + QLatin1String(fallback);
}

QString HomeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (QDir::isAbsolutePath(home)) return home;
  // Without a usable HOME the account's entry decides; getpwuid gives null for a user id that has
  // none, which leaves the root folder.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
    return QFile::decodeName(pw->pw_dir);
  return QDir::rootPath();
}

bool IsWritableFolder(const QString& folder) {
  // access also refuses a folder on a read-only mount, which its permission bits alone would not
  // show.
  return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}
} // namespace

AppFolders DecideAppFolders(const FolderFacts& facts) {
  AppFolders folders;
  // A marker or build tree in a folder that cannot be written is not enough: the user folders are
  // taken instead.
  if ((facts.InBuildTree || facts.HasPortableMarker) && facts.ProgramFolderWritable) {
    folders.Kind = FolderKind::ProgramFolder;
    folders.Data = folders.Settings = QDir::cleanPath(facts.ProgramFolder);
    return folders;
  }
  folders.Kind = FolderKind::UserFolders;
  folders.Settings = QDir::cleanPath(BaseFolder(facts.XdgConfigHome, facts.Home, ".config") +
                                     QLatin1Char('/') + QLatin1String(kOwnFolderName));
  folders.Data = QDir::cleanPath(BaseFolder(facts.XdgDataHome, facts.Home, ".local/share") +
                                 QLatin1Char('/') + QLatin1String(kOwnFolderName));
  // Earlier releases kept the settings beside the logs.
  folders.OldSettingsFile = folders.Data + QLatin1Char('/') + QLatin1String(kSettingsFileName);
  return folders;
}

bool IsInBuildTree(const QString& folder) {
  QDir dir(folder);
  // For a program in build/tests, level 0 looks in build/tests and level 1 in build; nothing
  // higher is read.
  for (int level = 0; level < kBuildTreeLevels; ++level) {
    const std::optional<QByteArray> cache =
        ReadRegularFile(dir.filePath(QStringLiteral("CMakeCache.txt")), kCacheMaxBytes);
    // Another project's build tree is not ours to write into.
    if (cache && cache->split('\n').contains(QByteArray(kProjectLine))) return true;
    if (!dir.cdUp()) break;
  }
  return false;
}

FolderFacts GatherFolderFacts(const QString& programPath) {
  FolderFacts facts;
  facts.ProgramFolder = QFileInfo(programPath).absolutePath();
  facts.InBuildTree = IsInBuildTree(facts.ProgramFolder);
  facts.HasPortableMarker =
      EntryExists(facts.ProgramFolder + QLatin1Char('/') + QLatin1String(kPortableMarkerName));
  facts.ProgramFolderWritable = IsWritableFolder(facts.ProgramFolder);
  facts.Home = HomeFolder();
  facts.XdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  facts.XdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
  return facts;
}

bool MoveOldSettings(const QString& oldPath, const QString& newPath, QString* error) {
  if (error) error->clear();
  // An existing file at newPath wins and the old one stays untouched; having nothing to move
  // counts as success.
  if (EntryExists(newPath) || !EntryExists(oldPath)) return true;
  const std::optional<QByteArray> text = ReadRegularFile(oldPath, kSettingsMaxBytes, error);
  if (!text) return false;
  const QString folder = QFileInfo(newPath).absolutePath();
  if (!QDir().mkpath(folder)) {
    // Taken at once, since later calls may overwrite errno before the message is built.
    const int err = errno;
    if (error)
      *error =
          QStringLiteral("Could not create the folder %1: %2").arg(folder, SystemErrorText(err));
    return false;
  }
  if (!WriteFileAtomically(newPath, *text, error)) return false;
  // Removed only after the new file is written, so a failure before this keeps the old settings.
  // If the removal itself fails, the next start finds newPath and moves nothing.
  QFile::remove(oldPath);
  return true;
}

// Decided with the folders above, once at start, for the whole process.
FolderKind AppFolderKind = FolderKind::UserFolders;

QString DumpStartFolder(FolderKind kind, const QString& lastFolder, const QString& documents,
                        const QString& data) {
  if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()) return lastFolder;
  // With FolderKind::ProgramFolder the documents are passed over and the dialog starts in the data
  // folder.
  if (kind == FolderKind::UserFolders && !documents.isEmpty() && QFileInfo(documents).isDir())
    return documents;
  return data;
}

void InitAppFolders(const QString& programPath) {
  const AppFolders folders = DecideAppFolders(GatherFolderFacts(programPath));
  AppFolderKind = folders.Kind;
  AppFolder = folders.Data;
  SettingsFolder = folders.Settings;
  QDir().mkpath(AppFolder);
  QString error;
  // SettingsFileName reads SettingsFolder, which must therefore be set by now. OldSettingsFile is
  // empty when everything stays beside the program, so nothing is moved then.
  if (!folders.OldSettingsFile.isEmpty() &&
      !MoveOldSettings(folders.OldSettingsFile, SettingsFileName(), &error))
    qWarning().noquote() << error;
}

QString SettingsFileName() {
  return SettingsFolder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}

QString PortTestFileName() {
  return AppFolder + QLatin1Char('/') + QLatin1String(kPortTestFileName);
}
