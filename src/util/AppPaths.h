#pragma once
// Where the program keeps its files: logs, reports and the settings file.
//
// A program started from its build tree, or one that a marker file beside it
// asks to be portable, keeps everything in its own folder. An installed one
// never writes beside itself (that is /usr/bin, or the user's ~/.local/bin):
// its settings go into the user's configuration folder and everything else
// into the user's data folder, as the XDG base directories name them.
#include <QString>

extern QString AppFolder;      // logs, the port test file, dumps by default
extern QString SettingsFolder; // Harvix.ini
extern QString IniFileName;

// Beside the program, asks for everything to be kept in the program's folder.
inline constexpr char kPortableMarkerName[] = "quillmaw.portable";
inline constexpr char kSettingsFileName[] = "Harvix.ini";
inline constexpr char kPortTestFileName[] = "HarvixTest.txt";

// What decides the folders, as found on the machine and in the environment.
struct FolderFacts {
  QString ProgramFolder;
  bool InBuildTree = false;           // the build's cache lies in the folder or just above it
  bool HasPortableMarker = false;     // kPortableMarkerName beside the program
  bool ProgramFolderWritable = false; // the program folder is a folder this user may write
  QString Home;
  QString XdgConfigHome; // as set; empty or relative values do not count
  QString XdgDataHome;
};

enum class FolderKind {
  ProgramFolder, // everything beside the program
  UserFolders,   // settings in the configuration folder, the rest in the data folder
};

struct AppFolders {
  FolderKind Kind = FolderKind::UserFolders;
  QString Data;
  QString Settings;
  // Where an earlier release kept Harvix.ini; empty when there is nothing to move.
  QString OldSettingsFile;
};

// The decision alone, from the facts: no disk and no environment.
AppFolders DecideAppFolders(const FolderFacts& facts);

// The facts for the program at programPath, from the disk and the environment.
FolderFacts GatherFolderFacts(const QString& programPath);

// Whether folder or its parent holds the cache of this project's build.
bool IsInBuildTree(const QString& folder);

// Decides the folders for programPath and sets AppFolder and SettingsFolder.
// Creates the data folder, and moves an earlier release's Harvix.ini into the
// settings folder when none is there yet.
void InitAppFolders(const QString& programPath);

// How the folders were decided by InitAppFolders.
extern FolderKind AppFolderKind;

// Where a save dialog for a dump starts: the folder of the last dump while it is
// there, else the user's documents for an installed program (the data folder is
// hidden), else the data folder.
QString DumpStartFolder(FolderKind kind, const QString& lastFolder, const QString& documents,
                        const QString& data);

// SettingsFolder + "/Harvix.ini".
QString SettingsFileName();
// AppFolder + "/HarvixTest.txt".
QString PortTestFileName();

// Moves a settings file from oldPath to newPath when newPath does not exist:
// read only when it is a regular file, written whole beside newPath and renamed,
// then removed. False and a sentence when it was there but could not be moved.
bool MoveOldSettings(const QString& oldPath, const QString& newPath, QString* error = nullptr);
