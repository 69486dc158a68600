#include "serial/CommLog.h"

#include "platform/Guard.h"
#include "platform/RegularFile.h"
#include "serial/ScopePort.h"
#include "util/AppPaths.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"
#include "util/VersionText.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {
constexpr int kTimeColumnWidth = 8;    // "0012.345"
constexpr int kTypicalEntryBytes = 64; // a dumped entry's line, to size a batch's text

constexpr int kInSize = 8192;
constexpr int kOutSize = 4096;
constexpr int kDefaultBaud = 9600;
constexpr int kTailLines = 2000;            // lines kept in memory for Tail()
constexpr int kLogNumbersPerProcess = 1000; // a log file's number is pid * this + a count
const char* const kSpillTemplate = "Memory Harvix.XXXXXX";

const char* const kMsgLogBlewUp = "Log Off/Clear/On Blew Up";
const char* const kMsgDecodeTime = "DecodeTime Blew Up";
const char* const kMsgAddStringBlewUp = "AddStringtoLog Blew Up on ComNum";
const char* const kMsgClearLogDied = "ClearLog died";
const char* const kMsgRefreshFailed = "Untrapped Exception in RefreshLog";
const char* const kMsgSaveLogDied = "SaveLog died";

class LogFileError : public QuillmawError {
public:
  using QuillmawError::QuillmawError;
};

bool RemoveIfExists(const QString& path) {
  return !QFile::exists(path) || QFile::remove(path);
}

// Lines as the spill file holds them: UTF-8, each ended by '\n'.
QByteArray LinesText(const QStringList& lines) {
  QByteArray text;
  for (const QString& l : lines) {
    text += l.toUtf8();
    text += '\n';
  }
  return text;
}

// Where the line after the one at line starts (end for the last).
const char* NextLine(const char* line, const char* end) {
  const void* newline = std::memchr(line, '\n', size_t(end - line));
  return newline ? static_cast<const char*>(newline) + 1 : end;
}

qsizetype FirstBlank(QStringView line) {
  return line.indexOf(QLatin1Char(' '));
}

qsizetype FirstBlank(QLatin1String line) {
  const void* blank = std::memchr(line.data(), ' ', size_t(line.size()));
  return blank ? static_cast<const char*>(blank) - line.data() : -1;
}

// The first characters of a dump's header lines ("Activity trace", "Time ...").
bool StartsAHeaderLine(QChar first) {
  const char16_t c = first.unicode();
  return c == '-' || c == 'A' || c == 'C' || c == 'D' || c == 'O' || c == 'T';
}

// The filter on the characters of a line, whether text or the log's own ASCII bytes.
template <typename LineView> bool KeepLine(LineView line) {
  if (!line.isEmpty() && StartsAHeaderLine(QChar(line.at(0)))) return false;
  // The time column is eight wide until the port has been open 10000 s; after
  // that it grows and every later column moves right with it.
  const int shift = (!line.isEmpty() && QChar(line.at(0)).isDigit())
                        ? std::max<int>(0, int(FirstBlank(line)) - kTimeColumnWidth)
                        : 0;
  const LineView triggerKind = line.mid(10 + shift, 15);
  if (triggerKind == QLatin1String("Trigger   Avail") ||
      triggerKind == QLatin1String("Trigger   Timer"))
    return false;
  const LineView type = line.mid(10 + shift, 8);
  if (type == QLatin1String("TrDatChg") || type == QLatin1String("TrgHdAlc") ||
      type == QLatin1String("TrigAllc") || type == QLatin1String("TrigDisp"))
    return false;
  return line.mid(20 + shift, 4) != QLatin1String("Data");
}

// The kept lines of text (whole ASCII lines) appended to kept, "[20]" shown as a
// blank, as FilterLogLines does with them as text.
void AppendKeptLines(QByteArray& kept, const QByteArray& text, qsizetype from) {
  const char* const end = text.constData() + text.size();
  for (const char *line = text.constData() + from, *next; line < end; line = next) {
    next = NextLine(line, end);
    const char* const lineEnd = next[-1] == '\n' ? next - 1 : next;
    if (!KeepLine(QLatin1String(line, lineEnd))) continue;
    const char* rest = line;
    for (const char* open; (open = static_cast<const char*>(
                                std::memchr(rest, '[', size_t(lineEnd - rest)))) != nullptr &&
                           lineEnd - open >= 4;) {
      const bool blank = std::memcmp(open, "[20]", 4) == 0;
      kept.append(rest, open - rest + (blank ? 0 : 1));
      if (blank) kept += ' ';
      rest = open + (blank ? 4 : 1);
    }
    kept.append(rest, lineEnd - rest);
    kept += '\n';
  }
}

} // namespace

// ---------------------------------------------------------------- FilteredLog

struct FilteredLog::Impl {
  // The port's log writer appends while its owner may read (a verbose console, say).
  mutable std::mutex Mutex;
  int Fd = -1;
  qint64 Size = 0;
  qint64 Count = 0;
  std::deque<QByteArray> Tail; // the last lines, in UTF-8; turned into text only when asked for

  ~Impl() {
    if (Fd >= 0) ::close(Fd);
  }
  // The spill file has no name, or loses it at once, so it goes with the process
  // however the process ends.
  void Open() {
    if (Fd >= 0) return;
    const QByteArray dir = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
    Fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (Fd < 0) {
      QByteArray name = dir + "/" + QFile::encodeName(kSpillTemplate);
      Fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (Fd >= 0) ::unlink(name.constData());
    }
    if (Fd < 0)
      throw LogFileError(QStringLiteral("Cannot create the log spill file (%1)")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
  }
  bool WriteAll(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(Fd, bytes.constData() + done, size_t(bytes.size() - done), Size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
      Size += n;
    }
    return true;
  }
  // Up to max bytes from offset; empty at the end or on an error.
  QByteArray ReadAt(qint64 offset, qint64 max) const {
    QByteArray chunk(int(std::min(max, Size - offset)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < chunk.size()) {
      const ssize_t n =
          ::pread(Fd, chunk.data() + done, size_t(chunk.size() - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    chunk.truncate(int(done));
    return chunk;
  }
  QByteArray All() const {
    return Fd < 0 ? QByteArray() : ReadAt(0, Size);
  }
  QStringList Lines() const {
    QStringList lines = QString::fromUtf8(All()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
};

FilteredLog::FilteredLog() : D(std::make_unique<Impl>()) {}
FilteredLog::~FilteredLog() = default;

void LogLinesDeleter::operator()(FilteredLog* lines) const {
  delete lines;
}

void FilteredLog::Append(const QStringList& lines) {
  AppendText(LinesText(lines));
}

void FilteredLog::AppendText(const QByteArray& text) {
  if (text.isEmpty()) return;
  const std::lock_guard<std::mutex> lock(D->Mutex);
  D->Open();
  if (!D->WriteAll(text))
    throw LogFileError(QStringLiteral("Cannot write the log spill file (%1)")
                           .arg(QString::fromLocal8Bit(strerror(errno))));
  const char* const end = text.constData() + text.size();
  qsizetype lines = 0;
  for (const char* line = text.constData(); line < end; line = NextLine(line, end))
    ++lines;
  D->Count += lines;
  // Only the lines the tail keeps are copied: a batch holds thousands.
  const char* line = text.constData();
  for (qsizetype skipped = 0; skipped < lines - kTailLines; ++skipped)
    line = NextLine(line, end);
  for (const char* next; line < end; line = next) {
    next = NextLine(line, end);
    D->Tail.emplace_back(line, next - line - (next[-1] == '\n' ? 1 : 0));
    if (int(D->Tail.size()) > kTailLines) D->Tail.pop_front();
  }
}

void FilteredLog::Clear() {
  const std::lock_guard<std::mutex> lock(D->Mutex);
  if (D->Fd >= 0 && ::ftruncate(D->Fd, 0) == 0) D->Size = 0;
  D->Count = 0;
  D->Tail.clear();
}

qint64 FilteredLog::Count() const {
  const std::lock_guard<std::mutex> lock(D->Mutex);
  return D->Count;
}

QStringList FilteredLog::Lines() const {
  const std::lock_guard<std::mutex> lock(D->Mutex);
  return D->Lines();
}

QStringList FilteredLog::Tail(int n) const {
  if (n <= 0) return {};
  const std::lock_guard<std::mutex> lock(D->Mutex);
  if (n > int(D->Tail.size()) && D->Count > qint64(D->Tail.size())) {
    const QStringList all = D->Lines();
    return all.mid(std::max<qsizetype>(0, all.size() - n));
  }
  QStringList out;
  const int from = std::max(0, int(D->Tail.size()) - n);
  for (int i = from; i < int(D->Tail.size()); ++i)
    out << QString::fromUtf8(D->Tail[size_t(i)]);
  return out;
}

bool FilteredLog::SaveTo(const QString& path, QString* error) const {
  const std::lock_guard<std::mutex> lock(D->Mutex);
  ReplacingFile out(path);
  if (!out.Open(error)) return false;
  constexpr qint64 kChunk = 1 << 20;
  for (qint64 at = 0; D->Fd >= 0 && at < D->Size;) {
    const QByteArray chunk = D->ReadAt(at, kChunk);
    if (chunk.isEmpty()) {
      if (error)
        *error = QStringLiteral("Could not write %1: the log spill file could not be read (%2)")
                     .arg(path, SystemErrorText(errno));
      return false;
    }
    if (!out.Write(chunk, error)) return false;
    at += chunk.size();
  }
  return out.Commit(error);
}

// ---------------------------------------------------------------- the log

void RemoveStaleLogDumps(const QString& folder, const QString& baseName) {
  const QRegularExpression name("^" + QRegularExpression::escape(baseName) +
                                "([0-9]{4,18})\\.LOG$");
  for (const QString& file : QDir(folder).entryList({baseName + "*.LOG"}, QDir::Files)) {
    const QRegularExpressionMatch m = name.match(file);
    if (!m.hasMatch()) continue;
    const qint64 pid = m.captured(1).toLongLong() / kLogNumbersPerProcess;
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
    // EPERM: the process runs under another user, and its file stays.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    QFile::remove(folder + QStringLiteral("/") + file);
  }
}

void InitPort(ScopePort& port, const QString& baseName) {
  // Log names are unique within the process, whichever thread makes a port.
  static std::atomic<int> instanceCounter{0};
  // Files of instances that were killed before they could remove theirs.
  const int instance = instanceCounter++;
  if (instance == 0) RemoveStaleLogDumps(AppFolder, baseName);
  port.InSize = kInSize;
  port.OutSize = kOutSize;
  port.AwaitingReply = false;
  port.RawWaitFull = false;
  port.SetBaud(kDefaultBaud);
  port.DataBits = 8;
  port.Parity = 'N';
  port.StopBits = 1;
  port.SWFlow = false;
  // Unique to this process and to this port object within it.
  const qint64 unique =
      qint64(getpid()) * kLogNumbersPerProcess + (instance % kLogNumbersPerProcess);
  port.LogName =
      AppFolder + QStringLiteral("/") + baseName + QString::number(unique) + QStringLiteral(".LOG");
}

namespace {
// What a refresh takes from the port's trace: its entries and what the header of
// their dump says, fixed when they were taken.
struct LogBatch {
  QString Device;
  QDateTime Taken;
  std::deque<LogEntry> Entries;
};

bool HasLogToTake(const ScopePort& port) {
  return port.Logging() == TraceLogState::On && port.LogMemo && port.LogHoldsEntries();
}

// Logging goes on afresh, as after the trace's dump.
LogBatch TakeLogBatch(ScopePort& port) {
  if (!port.FullLog) port.FullLog.reset(new FilteredLog);
  LogBatch batch{port.DeviceName(), QDateTime::currentDateTime(), port.TakeLogEntries()};
  port.SetLogging(TraceLogState::On);
  port.SetLogging(TraceLogState::Clear);
  return batch;
}

// The batch's lines as the trace's dump file would give them back, without the
// disk. The entries go from their bytes to the logs' bytes with no text between:
// a batch holds thousands of them.
void FileLogBatch(const LogBatch& batch, FilteredLog& full, FilteredLog& memo) {
  const QStringList header = LogDumpLines(batch.Device, batch.Taken, {});
  QByteArray fullText = LinesText(header);
  QByteArray memoText = LinesText(FilterLogLines(header));
  const qsizetype entriesFrom = fullText.size();
  fullText.reserve(entriesFrom + qsizetype(batch.Entries.size()) * kTypicalEntryBytes);
  for (const LogEntry& e : batch.Entries)
    AppendLogEntryText(fullText, e);
  AppendKeptLines(memoText, fullText, entriesFrom);
  full.AppendText(fullText);
  memo.AppendText(memoText);
}

// A refresh that failed leaves the trace off; its text goes where an error's text goes then.
void ReportRefreshFault(ScopePort& port, const QString& message) {
  port.SetLogging(TraceLogState::Off);
  LogErrorText(port, QStringLiteral("RefreshLog"), message);
  PromptPlain(QString::fromLatin1(kMsgRefreshFailed));
}

// Waits for what the writer still files; a batch it could not file is told now,
// as a refresh that fails on the spot is.
void SettleLog(ScopePort& port) {
  port.LogWriter.Wait();
  const QStringList faults = std::exchange(port.LogWriterFaults, {});
  for (const QString& fault : faults)
    ReportRefreshFault(port, fault);
}
} // namespace

void ClearLog(ScopePort& port) {
  SettleLog(port);
  if (!port.LogMemo || !port.Open()) return;
  try {
    try {
      // They are gone; a transaction must not arm them before they are made again.
      DropTimerPair(port);
      port.SetOpen(false);
      RemoveIfExists(port.LogName);
      if (!port.FullLog) port.FullLog.reset(new FilteredLog);
      port.FullLog->Clear();
      port.DeliverReady();
      port.Pause(port.Timings().LogReopenPause);
      port.SetOpen(true);
      port.SetLogging(TraceLogState::On);
    } catch (...) {
      LogCaughtError(port, QStringLiteral("ClearLog"));
      PromptPlain(QString::fromLatin1(kMsgLogBlewUp));
      return;
    }
    port.DeliverReady();
    if (port.Open()) CreateTimerPair(port);
    QTime now = QTime::currentTime();
    if (!now.isValid()) {
      now = QTime(0, 0);
      PromptPlain(QString::fromLatin1(kMsgDecodeTime));
    }
    if (port.ComNumber() != 0) {
      try {
        port.AddStringtoLog(GetVersionInfo());
        port.AddStringtoLog(QString::asprintf("Time := %2.2d:%2.2d:%2.2d:%3.3d", now.hour(),
                                              now.minute(), now.second(), now.msec()));
      } catch (...) {
        LogCaughtError(port, QStringLiteral("ClearLog header"));
        PromptPlain(QString::fromLatin1(kMsgAddStringBlewUp) + QString::number(port.ComNumber()));
      }
    }
    port.LogMemo->Clear();
  } catch (...) {
    LogCaughtError(port, QStringLiteral("ClearLog"));
    PromptPlain(QString::fromLatin1(kMsgClearLogDied));
  }
}

void RefreshLog(ScopePort& port) {
  SettleLog(port);
  if (!HasLogToTake(port)) return;
  try {
    const LogBatch batch = TakeLogBatch(port);
    FileLogBatch(batch, *port.FullLog, *port.LogMemo);
  } catch (...) {
    ReportRefreshFault(port, CurrentErrorMessage());
  }
}

void RefreshLogInBackground(ScopePort& port) {
  if (!HasLogToTake(port)) return;
  std::shared_ptr<const LogBatch> batch;
  try {
    // Copied into each copy of the job; whichever is freed last frees the entries,
    // on the writer's thread.
    batch = std::make_shared<const LogBatch>(TakeLogBatch(port));
  } catch (...) {
    ReportRefreshFault(port, CurrentErrorMessage());
    return;
  }
  port.LogWriter.Post(
      [batch, full = port.FullLog.get(), memo = port.LogMemo, faults = &port.LogWriterFaults] {
        try {
          FileLogBatch(*batch, *full, *memo);
        } catch (...) {
          faults->append(CurrentErrorMessage());
        }
      });
}

void SaveLog(const QString& fileName, ScopePort& port) {
  try {
    RefreshLog(port);
    // The full log is written even when the filtered one fails: it may hold
    // what the user needs.
    QStringList failures;
    QString error;
    if (!(port.LogMemo ? port.LogMemo->SaveTo(fileName, &error)
                       : FilteredLog().SaveTo(fileName, &error)))
      failures << error;
    if (port.FullLog && !port.FullLog->SaveTo(FullLogName(fileName), &error)) failures << error;
    if (!failures.isEmpty())
      PromptPlain(QString::fromLatin1(kMsgSaveLogDied) + QLatin1Char('\r') +
                  failures.join(QLatin1Char('\r')));
  } catch (...) {
    LogCaughtError(port, QStringLiteral("SaveLog"));
    PromptPlain(QString::fromLatin1(kMsgSaveLogDied));
  }
}

QString FullLogName(const QString& fileName) {
  QString name = fileName.trimmed();
  name.insert(std::max<qsizetype>(0, name.size() - 4), QStringLiteral("_full"));
  return name;
}

bool KeepLogLine(const QString& text) {
  return KeepLine(QStringView(text));
}

// One pass that copies the kept lines: removing the others one by one from a
// dump of thousands of lines would move the rest each time.
QStringList FilterLogLines(const QStringList& dumped) {
  QStringList lines;
  lines.reserve(dumped.size());
  for (const QString& line : dumped) {
    if (!KeepLogLine(line)) continue;
    lines << line;
    lines.last().replace(QLatin1String("[20]"), QLatin1String(" "));
  }
  return lines;
}

void FreeFullLog(ScopePort& port) {
  SettleLog(port);
  port.FullLog.reset();
}

void LogCaughtError(ScopePort& port, const QString& where) {
  LogErrorText(port, where, CurrentErrorMessage());
}

void LogErrorText(ScopePort& port, const QString& where, const QString& message) {
  const QString line =
      QStringLiteral("*** Exception *** ") + where + QStringLiteral(" : ") + message;
  if (port.Open() && port.Logging() != TraceLogState::Off)
    port.AddStringtoLog(line);
  else
    qWarning().noquote() << line;
}
