#pragma once
// The settings file (Harvix.ini): read only when it is a regular file, written
// whole beside it and renamed into place, so a link to a device or a FIFO at its
// name is never followed and a failed write leaves the old settings as they were.
// Settings that cannot be read or written safely are left alone, and the user is
// told once in a run.
#include <QByteArray>
#include <QString>
#include <optional>

// The value of key in [section] of an INI text, without the quotes that keep a
// value with commas whole; a null QString when the key is absent.
QString IniValue(const QByteArray& text, const QString& section, const QString& key);

// The text with key set to value in [section]; the section or the key is added
// when missing, and every other line stays as it was.
QByteArray WithIniValue(const QByteArray& text, const QString& section, const QString& key,
                        const QString& value);

// The settings file's text: empty when it is absent (or a link, which is never
// followed), nothing when it is there but may not be read.
std::optional<QByteArray> ReadSettingsFile(const QString& path);

// Replaces the settings file with text, creating its folder when needed. False
// when that cannot be done safely; the file then stays as it was.
bool WriteSettingsFile(const QString& path, const QByteArray& text);

// The next problem with the settings file is reported again, as in a new run.
void ForgetSettingsProblem();
