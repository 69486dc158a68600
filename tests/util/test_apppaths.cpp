// Where the programs keep their files: beside themselves only in their build
// tree or when asked to be portable, else in the user's own folders.
#include "util/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray Contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(AppFolders, DecidedFromWhereTheProgramRunsAndTheEnvironment) {
  struct TableCase {
    const char* What;
    FolderFacts Facts;
    FolderKind Kind;
    const char* Data;
    const char* Settings;
  };
  const auto facts = [](const char* folder, bool build, bool marker, bool writable,
                        const char* home, const char* config = "", const char* data = "") {
    FolderFacts f;
    f.ProgramFolder = folder;
    f.InBuildTree = build;
    f.HasPortableMarker = marker;
    f.ProgramFolderWritable = writable;
    f.Home = home;
    f.XdgConfigHome = config;
    f.XdgDataHome = data;
    return f;
  };
  const TableCase cases[] = {
      {"the build tree", facts("/src/q/build", true, false, true, "/home/ann"),
       FolderKind::ProgramFolder, "/src/q/build", "/src/q/build"},
      {"a portable copy", facts("/media/stick/q/", false, true, true, "/home/ann"),
       FolderKind::ProgramFolder, "/media/stick/q", "/media/stick/q"},
      // Root may write into /usr/bin; the program must not.
      {"installed, run as root", facts("/usr/bin", false, false, true, "/root"),
       FolderKind::UserFolders, "/root/.local/share/Quillmaw", "/root/.config/Quillmaw"},
      {"installed for one user", facts("/home/ann/.local/bin", false, false, true, "/home/ann"),
       FolderKind::UserFolders, "/home/ann/.local/share/Quillmaw", "/home/ann/.config/Quillmaw"},
      {"a build tree this user may not write",
       facts("/src/q/build", true, false, false, "/home/bob"), FolderKind::UserFolders,
       "/home/bob/.local/share/Quillmaw", "/home/bob/.config/Quillmaw"},
      {"a portable copy on a read-only medium", facts("/media/cd", false, true, false, "/home/bob"),
       FolderKind::UserFolders, "/home/bob/.local/share/Quillmaw", "/home/bob/.config/Quillmaw"},
      {"XDG folders", facts("/usr/bin", false, false, false, "/home/ann", "/cfg", "/data/"),
       FolderKind::UserFolders, "/data/Quillmaw", "/cfg/Quillmaw"},
      // A relative XDG value is to be ignored.
      {"relative XDG folders", facts("/usr/bin", false, false, false, "/home/ann", "cfg", "./d"),
       FolderKind::UserFolders, "/home/ann/.local/share/Quillmaw", "/home/ann/.config/Quillmaw"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    const AppFolders f = DecideAppFolders(c.Facts);
    EXPECT_EQ(f.Kind, c.Kind);
    EXPECT_EQ(f.Data, QString::fromLatin1(c.Data));
    EXPECT_EQ(f.Settings, QString::fromLatin1(c.Settings));
    // Earlier releases kept Harvix.ini beside the logs; only there is it looked for.
    EXPECT_EQ(f.OldSettingsFile,
              c.Kind == FolderKind::UserFolders ? f.Data + "/Harvix.ini" : QString());
  }
}

TEST(AppFolders, OnlyThisProjectsBuildCacheInTheFolderOrJustAboveMakesABuildTree) {
  QTemporaryDir root;
  const QString ours = root.filePath("build");
  const QString theirs = root.filePath("other");
  ASSERT_TRUE(QDir().mkpath(ours + "/tests/deeper"));
  ASSERT_TRUE(QDir().mkpath(theirs));
  ASSERT_TRUE(WriteFile(ours + "/CMakeCache.txt",
                        "# This is the CMakeCache file.\nCMAKE_PROJECT_NAME:STATIC=Quillmaw\n"));
  ASSERT_TRUE(WriteFile(theirs + "/CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=Other\n"));
  EXPECT_TRUE(IsInBuildTree(ours));
  EXPECT_TRUE(IsInBuildTree(ours + "/tests"));
  // An install prefix inside the build folder is no build tree.
  EXPECT_FALSE(IsInBuildTree(ours + "/tests/deeper"));
  EXPECT_FALSE(IsInBuildTree(theirs));
  EXPECT_FALSE(IsInBuildTree(root.path()));
  // A FIFO in the cache's place is not opened: that would hang the start.
  const QString fifoFolder = root.filePath("fifo");
  ASSERT_TRUE(QDir().mkpath(fifoFolder));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifoFolder + "/CMakeCache.txt").constData(), 0600), 0);
  EXPECT_FALSE(IsInBuildTree(fifoFolder));
}

// The start of an installed program in a fresh home: the folders are made, and
// the settings an earlier release kept beside the logs move to their new place.
class AppFoldersInHome : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      Saved.emplace_back(name, qgetenv(name));
      qunsetenv(name);
    }
    qputenv("HOME", QFile::encodeName(Home.path()));
    ASSERT_TRUE(QDir().mkpath(Bin.path()));
    SavedApp = AppFolder;
    SavedSettings = SettingsFolder;
  }
  void TearDown() override {
    for (const auto& [name, value] : Saved) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
    AppFolder = SavedApp;
    SettingsFolder = SavedSettings;
  }
  QString OldIni() const { return Home.path() + "/.local/share/Quillmaw/Harvix.ini"; }
  QString NewIni() const { return Home.path() + "/.config/Quillmaw/Harvix.ini"; }

  QTemporaryDir Home, Bin;
  std::vector<std::pair<const char*, QByteArray>> Saved;
  QString SavedApp, SavedSettings;
};

TEST_F(AppFoldersInHome, AnInstalledProgramUsesTheUsersFoldersAndMovesItsOldSettings) {
  ASSERT_TRUE(QDir().mkpath(Home.path() + "/.local/share/Quillmaw"));
  ASSERT_TRUE(WriteFile(OldIni(), "[TMemoForm]\nShowCmd=3\n"));
  InitAppFolders(Bin.filePath("quillmaw"));
  EXPECT_EQ(AppFolder, Home.path() + "/.local/share/Quillmaw");
  EXPECT_EQ(SettingsFolder, Home.path() + "/.config/Quillmaw");
  EXPECT_EQ(SettingsFileName(), NewIni());
  EXPECT_EQ(PortTestFileName(), AppFolder + "/HarvixTest.txt");
  EXPECT_TRUE(QFileInfo(AppFolder).isDir());
  EXPECT_EQ(Contents(NewIni()), "[TMemoForm]\nShowCmd=3\n");
  EXPECT_FALSE(QFile::exists(OldIni()));
  EXPECT_TRUE(QDir(Bin.path()).isEmpty());

  // Once moved, a file an older release writes again is left alone.
  ASSERT_TRUE(WriteFile(OldIni(), "older"));
  InitAppFolders(Bin.filePath("quillmaw"));
  EXPECT_EQ(Contents(NewIni()), "[TMemoForm]\nShowCmd=3\n");
  EXPECT_EQ(Contents(OldIni()), "older");
}

TEST_F(AppFoldersInHome, OldSettingsThatAreNoRegularFileStayWhereTheyAre) {
  ASSERT_TRUE(QDir().mkpath(Home.path() + "/.local/share/Quillmaw"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(OldIni()).constData(), 0600), 0);
  InitAppFolders(Bin.filePath("quillmaw"));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(OldIni()).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(QFile::exists(NewIni()));
}

TEST_F(AppFoldersInHome, AMarkerBesideTheProgramKeepsEverythingThere) {
  ASSERT_TRUE(WriteFile(Bin.filePath("quillmaw.portable"), ""));
  InitAppFolders(Bin.filePath("quillmaw"));
  EXPECT_EQ(AppFolder, Bin.path());
  EXPECT_EQ(SettingsFileName(), Bin.path() + "/Harvix.ini");
  EXPECT_FALSE(QFile::exists(Home.path() + "/.local"));
  EXPECT_FALSE(QFile::exists(Home.path() + "/.config"));
}
} // namespace

// A dump's save dialog starts where the last dump went while that folder is there;
// an installed program else starts in the documents, never in its hidden data folder.
TEST(AppFolders, TheDumpDialogStartsWhereTheLastDumpWent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString last = dir.filePath("last"), docs = dir.filePath("Documents"),
                data = dir.filePath("data"), gone = dir.filePath("gone");
  ASSERT_TRUE(QDir().mkpath(last) && QDir().mkpath(docs) && QDir().mkpath(data));
  const struct {
    FolderKind Kind;
    QString Last, Documents, Expected;
  } cases[] = {
      {FolderKind::UserFolders, last, docs, last},
      {FolderKind::UserFolders, gone, docs, docs},
      {FolderKind::UserFolders, QString(), docs, docs},
      {FolderKind::UserFolders, QString(), gone, data},
      {FolderKind::ProgramFolder, last, docs, last},
      {FolderKind::ProgramFolder, QString(), docs, data}, // a portable copy keeps to itself
  };
  for (const auto& c : cases)
    EXPECT_EQ(DumpStartFolder(c.Kind, c.Last, c.Documents, data), c.Expected)
        << c.Last.toStdString() << " / " << c.Documents.toStdString();
}
