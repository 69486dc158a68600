#pragma once
// The serial component's bounded event log and its text dump.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

enum TTraceLogState { tlOff, tlOn, tlDump, tlPause, tlClear };

// A line someone copies whole (a checksum, say) is never wrapped.
enum class TLogLayout { Wrapped, OneLine };

struct TLogEntry {
  QByteArray Type;    // "Dispatch", "User", "Trigger", "TrigAllc", ...
  QByteArray SubType; // "WriteCom", "ReadCom", "Avail", "Timer", "Data", or empty
  uint32_t TimeMs = 0;
  uint32_t Number = 0;
  QByteArray Data;
  TLogLayout Layout = TLogLayout::Wrapped;
};

constexpr int kLogEntryOverhead = 16; // bytes each entry costs beside its data

class TEventLog {
public:
  explicit TEventLog(int logSize = 200000) : LogSize(logSize) {}
  int LogSize;

  TTraceLogState State() const { return FState; }
  // tlDump writes to dumpPath (see Dump) and leaves logging off.
  void SetState(TTraceLogState state, const QString& dumpPath = {}, const QString& deviceName = {});
  bool Recording() const { return FState == tlOn; }
  void Add(const TLogEntry& entry); // dropped unless recording; oldest dropped to fit
  // What tlDump would write, as the lines that a read of that file gives back;
  // logging is then off, as after tlDump.
  QStringList TakeDump(const QString& deviceName);
  int Free() const { return LogSize - FUsed; }
  const std::deque<TLogEntry>& Entries() const { return FEntries; }

private:
  TTraceLogState FState = tlOff;
  std::deque<TLogEntry> FEntries;
  int FUsed = 0;
};

// The seven header lines of a dump.
QStringList LogDumpHeader(const QString& deviceName);
// One entry as dump lines: fixed columns, wrapped before column 78 onto
// continuation lines that start with 44 blanks.
QStringList FormatLogEntry(const TLogEntry& entry);
// Writes header and entries into a new file renamed over path once whole; false
// when path is no regular file or cannot be written, error naming it and why.
bool WriteLogDump(const QString& path, const QString& deviceName,
                  const std::deque<TLogEntry>& entries, QString* error = nullptr);
