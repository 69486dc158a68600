#pragma once
// The files a dump will write, checked before the first byte is read from the
// handbox, so that a run never reads for an hour and then finds it cannot keep
// what it read.
#include <QString>
#include <QStringList>

// The dump itself, "<name>.part", "<name>.part.json", "<name>.sha256" and "<name>.json".
QStringList DumpTargetNames(const QString& name);

// Empty when every file of the dump can be written: its folder exists and may be
// written, each name fits the file system and is a regular file or absent.
// Otherwise a sentence that names the file and the reason.
QString CheckDumpTargets(const QString& name);

// The same checks for any set of files written into one folder (the folder of
// the first name, which the sentence names).
QString CheckTargetFiles(const QStringList& names);
