#pragma once
// Where the program keeps its files: logs, reports and the settings file.
#include <QString>

extern QString AppFolder;
extern QString IniFileName;

// The program folder when we may write there, else our folder in the user's data.
QString ChooseAppFolder(const QString& programPath);
