#include "platform/EventLog.h"

#include "platform/RegularFile.h"

#include <QDateTime>
#include <QDebug>
#include <QSysInfo>
#include <QtGlobal>
#include <cstdio>

namespace {
constexpr int kTypeWidth = 8;
constexpr int kSubTypeWidth = 12;
constexpr int kDataColumn = 45; // 1-based column where the data starts
constexpr int kWrapColumn = 78; // a rendering that would end here or later wraps
constexpr int kTimeDigits = 7;

// Cut or padded with blanks to the width.
void AppendPadded(QByteArray& line, const QByteArray& text, int width) {
  const QByteArray cut = text.left(width);
  line += cut;
  line.append(width - int(cut.size()), ' ');
}

// Seconds with three decimals, at least seven digits: "0012.345".
void AppendTimeColumn(QByteArray& line, uint32_t ms) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%0*u", kTimeDigits, unsigned(ms));
  line.append(digits, n - 3);
  line += '.';
  line.append(digits + n - 3, 3);
}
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

void EventLog::Add(const LogEntry& entry) {
  if (m_state != TraceLogState::On) return;
  const int room = LogSize - kLogEntryOverhead;
  if (room < 0) return;
  LogEntry e = entry;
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
QStringList FormatLogEntry(const LogEntry& entry) {
  static const char kHex[] = "0123456789ABCDEF";
  QByteArray line;
  line.reserve(kWrapColumn + 8);
  AppendTimeColumn(line, entry.TimeMs);
  line += "  ";
  AppendPadded(line, entry.Type, kTypeWidth);
  line += "  ";
  AppendPadded(line, entry.SubType, kSubTypeWidth);
  line += "  ";
  for (int shift = 28; shift >= 0; shift -= 4)
    line += kHex[(entry.Number >> shift) & 0xF];
  line += "  ";
  QStringList lines;
  const int indent = kDataColumn - 1;
  for (char c : entry.Data) {
    const auto b = static_cast<uint8_t>(c);
    const bool plain = b >= 33 && b <= 126;
    const int width = plain ? 1 : 4;
    // The rendering would occupy columns len+1 .. len+width.
    if (entry.Layout == LogLayout::Wrapped && line.size() + width >= kWrapColumn &&
        line.size() > indent) {
      lines << QString::fromLatin1(line);
      line = QByteArray(indent, ' ');
    }
    if (plain) {
      line += c;
    } else {
      const char shown[] = {'[', kHex[b >> 4], kHex[b & 0xF], ']'};
      line.append(shown, 4);
    }
  }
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
    for (const QString& l : FormatLogEntry(e))
      text += l.toLatin1() + '\n';
    if (text.size() > (1 << 16)) {
      if (!file.Write(text, error)) return false;
      text.clear();
    }
  }
  return file.Write(text, error) && file.Commit(error);
}
