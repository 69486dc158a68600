#pragma once
// The files a dump run writes, named and checked before the handbox is asked
// for a byte of its memory: a run that could not keep what it reads, or would
// overwrite what the user already has, is refused before it begins.
#include "engine/DumpResume.h"

#include <QString>

struct DumpOutputs {
  QString Dump; // absolute; its part, description and checksum lie beside it
  QString Log;  // the filtered log; the full one is FullLogName(Log)
};

// The dump file's name without its last extension: "a.b.bin" gives "a.b".
QString DumpFileStem(const QString& dumpName);

// The logs are named after the dump file, "<stem>_log.txt" and "<stem>_log_full.txt",
// in logDir or, when that is empty, beside the dump.
DumpOutputs DumpOutputsFor(const QString& dumpName, const QString& logDir);

// Empty when the run may write every one of its files; else a sentence that names
// the file and the reason. An existing dump is replaced only when forced.
QString CheckDumpOutputs(const DumpOutputs& outputs, bool force);

// Why a run without --resume or --restart leaves the part alone, and how to go
// on: point is what a resumed run would find in it.
QString PartRefusal(const QString& partName, const ResumePoint& point);
