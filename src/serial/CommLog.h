#pragma once
// The communication log: the port's event log dumped, filtered and kept.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class ScopePort;

// A list of log lines that can grow without bound: lines are spilled to a
// temporary file, so memory stays flat however long a run logs.
class FilteredLog {
public:
  FilteredLog();
  ~FilteredLog();
  void Append(const QStringList& lines);
  // Whole lines in UTF-8, each ended by '\n'.
  void AppendText(const QByteArray& text);
  void Clear();
  qint64 Count() const;
  QStringList Lines() const; // reads everything back (tests, small logs)
  QStringList Tail(int n) const;
  // One line per text line, written aside and renamed over path (never through
  // it); on failure path keeps its old contents and error names it and the reason.
  bool SaveTo(const QString& path, QString* error = nullptr) const;

private:
  struct Impl;
  std::unique_ptr<Impl> D;
};

// Removes the event-log files in folder of instances whose process no longer runs.
void RemoveStaleLogDumps(const QString& folder, const QString& baseName);
// The first call of a process also removes the stale event-log files in AppFolder.
void InitPort(ScopePort& port, const QString& baseName);
void ClearLog(ScopePort& port);
// Moves what the port's trace holds into the filtered and the full log. It first
// waits for what RefreshLogInBackground handed over, so that the logs are whole
// when it returns.
void RefreshLog(ScopePort& port);
// Takes what the trace holds as RefreshLog does, and leaves the formatting and the
// writing to the port's log writer, so that a transaction never waits for them.
// RefreshLog, SaveLog, ClearLog and FreeFullLog wait for it.
void RefreshLogInBackground(ScopePort& port);
// Writes the filtered log to fileName and the full log beside it (FullLogName).
// Each replaces its file only when whole; a name that holds no regular file is
// refused. A failure is reported with the file and the reason, not passed on.
void SaveLog(const QString& fileName, ScopePort& port);
// "page05.txt" -> "page05_full.txt" (blanks trimmed, "_full" before the last four).
QString FullLogName(const QString& fileName);
// The filter of RefreshLog: true when a dumped line stays in the filtered log.
bool KeepLogLine(const QString& line);
// Filters a dump and turns "[20]" back into blanks.
QStringList FilterLogLines(const QStringList& dumped);
// Destroys the port's full log (ClosePort).
void FreeFullLog(ScopePort& port);
// Keeps the text of the error being handled, behind where it happened: in the
// port's log while that records, else on standard error. Only inside a catch.
void LogCaughtError(ScopePort& port, const QString& where);
// The same with the text of an error caught earlier.
void LogErrorText(ScopePort& port, const QString& where, const QString& message);
