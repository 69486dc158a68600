#pragma once
// The serial component's bounded event log and its text dump.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

enum class TraceLogState { Off, On, Dump, Pause, Clear };

// A line someone copies whole (a checksum, say) is never wrapped.
enum class LogLayout { Wrapped, OneLine };

struct LogEntry {
  // The names are literals, which outlive every entry: an entry costs no copy of them.
  const char* Type = "";    // "Dispatch", "User", "Trigger", "TrigAllc", ...
  const char* SubType = ""; // "WriteCom", "ReadCom", "Avail", "Timer", "Data", or empty
  uint32_t TimeMs = 0;
  uint32_t Number = 0;
  QByteArray Data;
  LogLayout Layout = LogLayout::Wrapped;
};

constexpr int kLogEntryOverhead = 16; // bytes each entry costs beside its data

class EventLog {
public:
  explicit EventLog(int logSize = 200000) : LogSize(logSize) {}
  int LogSize;

  TraceLogState State() const { return m_state; }
  // TraceLogState::Dump writes to dumpPath (see Dump) and leaves logging off.
  void SetState(TraceLogState state, const QString& dumpPath = {}, const QString& deviceName = {});
  bool Recording() const { return m_state == TraceLogState::On; }
  void Add(LogEntry&& entry); // dropped unless recording; oldest dropped to fit
  // What TraceLogState::Dump would write, as the lines that a read of that file gives back;
  // logging is then off, as after TraceLogState::Dump.
  QStringList TakeDump(const QString& deviceName);
  // The entries as they are, taken out; logging is then off, as after TakeDump.
  std::deque<LogEntry> TakeEntries();
  int Free() const { return LogSize - m_used; }
  const std::deque<LogEntry>& Entries() const { return m_entries; }

private:
  TraceLogState m_state = TraceLogState::Off;
  std::deque<LogEntry> m_entries;
  int m_used = 0;
};

// The seven header lines of a dump made at the time given.
QStringList LogDumpHeader(const QString& deviceName,
                          const QDateTime& at = QDateTime::currentDateTime());
// What a dump made at that time writes, as the lines a read of its file gives back.
QStringList LogDumpLines(const QString& deviceName, const QDateTime& at,
                         const std::deque<LogEntry>& entries);
// One entry as dump lines: fixed columns, wrapped before column 78 onto
// continuation lines that start with 44 blanks.
QStringList FormatLogEntry(const LogEntry& entry);
// The same lines appended to text, each ended by '\n'; they are all ASCII, so
// their bytes are the same in Latin-1 and in UTF-8.
void AppendLogEntryText(QByteArray& text, const LogEntry& entry);
// Writes header and entries into a new file renamed over path once whole; false
// when path is no regular file or cannot be written, error naming it and why.
bool WriteLogDump(const QString& path, const QString& deviceName,
                  const std::deque<LogEntry>& entries, QString* error = nullptr);
