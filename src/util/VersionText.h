#pragma once
// The version line of the program file.
#include <QString>

// ---- Version -------------------------------------------------------------------
QString GetVersionInfo();
// Its parts: the line for a given program file and version string, and the
// version text (an empty string falls back to the four-part fixed version).
QString GetVersionInfoFor(const QString& programPath, const QString& fileVersion);
QString FileVersionText(const QString& fileVersion);
