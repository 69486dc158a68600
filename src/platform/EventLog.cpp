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

void TEventLog::SetState(TTraceLogState state, const QString& dumpPath, const QString& deviceName) {
  switch (state) {
  case tlOn:
    if (FState == tlOn) return;
    if (FState != tlPause) { // a fresh buffer unless we resume
      FEntries.clear();
      FUsed = 0;
    }
    FState = tlOn;
    break;
  case tlPause:
    FState = tlPause;
    break;
  case tlDump:
    if (!dumpPath.isEmpty()) {
      QString error;
      if (!WriteLogDump(dumpPath, deviceName, FEntries, &error)) qWarning().noquote() << error;
    }
    FEntries.clear();
    FUsed = 0;
    FState = tlOff;
    break;
  case tlClear:
    // Discards only; whether recording goes on is unchanged.
    FEntries.clear();
    FUsed = 0;
    break;
  case tlOff:
    FEntries.clear();
    FUsed = 0;
    FState = tlOff;
    break;
  }
}

void TEventLog::Add(const TLogEntry& entry) {
  if (FState != tlOn) return;
  const int room = LogSize - kLogEntryOverhead;
  if (room < 0) return;
  TLogEntry e = entry;
  // One entry larger than the whole log keeps its first bytes rather than
  // vanishing: the start of a burst says more than nothing.
  if (e.Data.size() > room) e.Data.truncate(room);
  const int size = kLogEntryOverhead + int(e.Data.size());
  while (!FEntries.empty() && FUsed + size > LogSize) {
    FUsed -= kLogEntryOverhead + int(FEntries.front().Data.size());
    FEntries.pop_front();
  }
  FUsed += size;
  FEntries.push_back(std::move(e));
}

QStringList TEventLog::TakeDump(const QString& deviceName) {
  QStringList lines;
  // The file holds the header in UTF-8 and is read back as Latin-1.
  for (const QString& l : LogDumpHeader(deviceName))
    lines << QString::fromLatin1(l.toUtf8());
  for (const TLogEntry& e : FEntries)
    lines << FormatLogEntry(e);
  SetState(tlOff);
  return lines;
}

QStringList LogDumpHeader(const QString& deviceName) {
  return {
      QStringLiteral("Activity trace of the Quillmaw serial port, format 1.0"),
      QStringLiteral("Compiled with Qt %1").arg(QLatin1String(QT_VERSION_STR)),
      QStringLiteral("OS: %1").arg(QSysInfo::prettyProductName()),
      QStringLiteral("Device: ") + deviceName,
      QStringLiteral("Date/time: ") +
          QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy, hh:mm:ss")),
      QStringLiteral("Time      Type      SubType       Data      OtherData"),
      QStringLiteral("--------  --------  ------------  --------  ---------"),
  };
}

// Built in Latin-1 bytes: the log formats every byte of the line, and a QString
// operation for each would cost more than the transaction that carried it.
QStringList FormatLogEntry(const TLogEntry& entry) {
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
    if (entry.Layout == TLogLayout::Wrapped && line.size() + width >= kWrapColumn &&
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
                  const std::deque<TLogEntry>& entries, QString* error) {
  TReplacingFile file(path);
  if (!file.Open(error)) return false;
  QByteArray text;
  for (const QString& l : LogDumpHeader(deviceName))
    text += l.toUtf8() + '\n';
  for (const TLogEntry& e : entries) {
    for (const QString& l : FormatLogEntry(e))
      text += l.toLatin1() + '\n';
    if (text.size() > (1 << 16)) {
      if (!file.Write(text, error)) return false;
      text.clear();
    }
  }
  return file.Write(text, error) && file.Commit(error);
}
