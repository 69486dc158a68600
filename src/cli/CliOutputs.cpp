/*
 * Works out the absolute paths of a run's dump and log, checks them before the run, and words the
 * refusal when an unfinished part is in the way. The checks return a message, empty when nothing
 * is wrong.
 */
#include "cli/CliOutputs.h"

#include "engine/DumpTargets.h"
#include "platform/RegularFile.h"
#include "serial/CommLog.h"

#include <QDir>
#include <QFileInfo>

QString DumpFileStem(const QString& dumpName) {
  const QFileInfo info(dumpName);
  const QString stem = info.completeBaseName();
  // ".bin" has no stem of its own: the whole name stands for it.
  return stem.isEmpty() ? info.fileName() : stem;
}

DumpOutputs DumpOutputsFor(const QString& dumpName, const QString& logDir) {
  DumpOutputs o;
  o.Dump = QFileInfo(dumpName).absoluteFilePath();
  // With no logDir, "/d/a.b.bin" gets the log "/d/a.b_log.txt". A relative logDir is resolved
  // against the current folder.
  const QString folder =
      logDir.isEmpty() ? QFileInfo(o.Dump).absolutePath() : QFileInfo(logDir).absoluteFilePath();
  o.Log = QDir(folder).filePath(DumpFileStem(o.Dump) + "_log.txt");
  return o;
}

// The first problem found is the one returned. force lifts only the refusal of an existing dump;
// the target and log checks still run.
QString CheckDumpOutputs(const DumpOutputs& outputs, bool force) {
  const QString dump = CheckDumpTargets(outputs.Dump);
  if (!dump.isEmpty()) return dump;
  if (!force && EntryExists(outputs.Dump))
    return QString("%1 exists already: add --force to replace it").arg(outputs.Dump);
  return CheckTargetFiles({outputs.Log, FullLogName(outputs.Log)});
}

QString PartRefusal(const QString& partName, const ResumePoint& point) {
  if (point.Offset)
    return QString("%1 holds an unfinished dump: add --resume to continue it from byte %2, or "
                   "--restart to remove it and start again")
        .arg(partName)
        .arg(*point.Offset);
  return QString("%1 holds an unfinished dump that this run cannot continue. %2 Add --restart "
                 "to remove it and start again")
      .arg(partName, point.Reason);
}
