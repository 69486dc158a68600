#include "platform/EventLog.h"

#include "platform/RegularFile.h"

#include <QDateTime>
#include <QDebug>
#include <QSysInfo>
#include <QtGlobal>
#include <algorithm>
#include <cstring>

namespace {
constexpr int kTypeWidth = 8;
constexpr int kSubTypeWidth = 12;
constexpr int kDataColumn = 45; // 1-based column where the data starts
constexpr int kWrapColumn = 78; // a rendering that would end here or later wraps
constexpr int kTimeDigits = 7;

// Most bytes an entry's text can take: its columns before the data, then for
// each byte of data its rendering (4 at most) and its share of the wraps (a
// continuation line of 45 bytes holds 8 renderings or more).
qsizetype MaxEntryText(const LogEntry& entry) {
  constexpr qsizetype kHeadBytes = 100;
  constexpr qsizetype kBytesPerDataByte = 4 + (kDataColumn + 7) / 8;
  return kHeadBytes + kBytesPerDataByte * entry.Data.size();
}

// Writes through a pointer into room reserved beforehand: a QByteArray call for
// every byte would cost more than the rendering.
class TextCursor {
public:
  explicit TextCursor(char* at) : m_at(at) {}
  char* At() const { return m_at; }
  void Put(char c) { *m_at++ = c; }
  void Put(const char* bytes, qsizetype n) {
    std::memcpy(m_at, bytes, size_t(n));
    m_at += n;
  }
  void Blanks(qsizetype n) {
    std::memset(m_at, ' ', size_t(n));
    m_at += n;
  }
  // Cut or padded with blanks to the width.
  void Padded(QByteArrayView text, int width) {
    const qsizetype shown = std::min<qsizetype>(text.size(), width);
    Put(text.constData(), shown);
    Blanks(width - shown);
  }
  // Seconds with three decimals, at least seven digits: "0012.345".
  void TimeColumn(uint32_t ms) {
    char reversed[16];
    int n = 0;
    do {
      reversed[n++] = char('0' + ms % 10);
      ms /= 10;
    } while (ms > 0);
    while (n < kTimeDigits)
      reversed[n++] = '0';
    for (int i = n - 1; i >= 0; --i) {
      if (i == 2) Put('.');
      Put(reversed[i]);
    }
  }

private:
  char* m_at;
};
} // namespace

void EventLog::SetState(TraceLogState state, const QString& dumpPath, const QString& deviceName) {
  switch (state) {
  case TraceLogState::On:
    if (m_state == TraceLogState::On) return;
    if (m_state != TraceLogState::Pause) { // a fresh buffer unless we resume
      m_entries.clear();
      m_used = 0;
    }
    m_state = TraceLogState::On;
    break;
  case TraceLogState::Pause:
    m_state = TraceLogState::Pause;
    break;
  case TraceLogState::Dump:
    if (!dumpPath.isEmpty()) {
      QString error;
      if (!WriteLogDump(dumpPath, deviceName, m_entries, &error)) qWarning().noquote() << error;
    }
    m_entries.clear();
    m_used = 0;
    m_state = TraceLogState::Off;
    break;
  case TraceLogState::Clear:
    // Discards only; whether recording goes on is unchanged.
    m_entries.clear();
    m_used = 0;
    break;
  case TraceLogState::Off:
    m_entries.clear();
    m_used = 0;
    m_state = TraceLogState::Off;
    break;
  }
}

void EventLog::Add(LogEntry&& e) {
  if (m_state != TraceLogState::On) return;
  const int room = LogSize - kLogEntryOverhead;
  if (room < 0) return;
  // One entry larger than the whole log keeps its first bytes rather than
  // vanishing: the start of a burst says more than nothing.
  if (e.Data.size() > room) e.Data.truncate(room);
  const int size = kLogEntryOverhead + int(e.Data.size());
  while (!m_entries.empty() && m_used + size > LogSize) {
    m_used -= kLogEntryOverhead + int(m_entries.front().Data.size());
    m_entries.pop_front();
  }
  m_used += size;
  m_entries.push_back(std::move(e));
}

QStringList EventLog::TakeDump(const QString& deviceName) {
  const QStringList lines = LogDumpLines(deviceName, QDateTime::currentDateTime(), m_entries);
  SetState(TraceLogState::Off);
  return lines;
}

std::deque<LogEntry> EventLog::TakeEntries() {
  std::deque<LogEntry> taken;
  taken.swap(m_entries);
  SetState(TraceLogState::Off);
  return taken;
}

QStringList LogDumpLines(const QString& deviceName, const QDateTime& at,
                         const std::deque<LogEntry>& entries) {
  QStringList lines;
  // The file holds the header in UTF-8 and is read back as Latin-1.
  for (const QString& l : LogDumpHeader(deviceName, at))
    lines << QString::fromLatin1(l.toUtf8());
  for (const LogEntry& e : entries)
    lines << FormatLogEntry(e);
  return lines;
}

QStringList LogDumpHeader(const QString& deviceName, const QDateTime& at) {
  return {
      QStringLiteral("Activity trace of the Quillmaw serial port, format 1.0"),
      QStringLiteral("Compiled with Qt %1").arg(QLatin1String(QT_VERSION_STR)),
      QStringLiteral("OS: %1").arg(QSysInfo::prettyProductName()),
      QStringLiteral("Device: ") + deviceName,
      QStringLiteral("Date/time: ") + at.toString(QStringLiteral("dd/MM/yy, hh:mm:ss")),
      QStringLiteral("Time      Type      SubType       Data      OtherData"),
      QStringLiteral("--------  --------  ------------  --------  ---------"),
  };
}

// Built in Latin-1 bytes: the log formats every byte of the line, and a QString
// operation for each would cost more than the transaction that carried it.
void AppendLogEntryText(QByteArray& text, const LogEntry& entry) {
  static const char kHex[] = "0123456789ABCDEF";
  const qsizetype start = text.size();
  text.resize(start + MaxEntryText(entry));
  TextCursor out(text.data() + start);
  const char* lineStart = out.At();
  out.TimeColumn(entry.TimeMs);
  out.Blanks(2);
  out.Padded(entry.Type, kTypeWidth);
  out.Blanks(2);
  out.Padded(entry.SubType, kSubTypeWidth);
  out.Blanks(2);
  for (int shift = 28; shift >= 0; shift -= 4)
    out.Put(kHex[(entry.Number >> shift) & 0xF]);
  out.Blanks(2);
  const int indent = kDataColumn - 1;
  for (char c : entry.Data) {
    const auto b = static_cast<uint8_t>(c);
    const bool plain = b >= 33 && b <= 126;
    const int width = plain ? 1 : 4;
    // The rendering would occupy columns column+1 .. column+width.
    const qsizetype column = out.At() - lineStart;
    if (entry.Layout == LogLayout::Wrapped && column + width >= kWrapColumn && column > indent) {
      out.Put('\n');
      lineStart = out.At();
      out.Blanks(indent);
    }
    if (plain) {
      out.Put(c);
    } else {
      const char shown[] = {'[', kHex[b >> 4], kHex[b & 0xF], ']'};
      out.Put(shown, 4);
    }
  }
  out.Put('\n');
  text.truncate(out.At() - text.constData());
}

QStringList FormatLogEntry(const LogEntry& entry) {
  QByteArray text;
  AppendLogEntryText(text, entry);
  text.chop(1);
  QStringList lines;
  for (const QByteArray& line : text.split('\n'))
    lines << QString::fromLatin1(line);
  return lines;
}

bool WriteLogDump(const QString& path, const QString& deviceName,
                  const std::deque<LogEntry>& entries, QString* error) {
  ReplacingFile file(path);
  if (!file.Open(error)) return false;
  QByteArray text;
  for (const QString& l : LogDumpHeader(deviceName))
    text += l.toUtf8() + '\n';
  for (const LogEntry& e : entries) {
    AppendLogEntryText(text, e);
    if (text.size() > (1 << 16)) {
      if (!file.Write(text, error)) return false;
      text.clear();
    }
  }
  return file.Write(text, error) && file.Commit(error);
}
