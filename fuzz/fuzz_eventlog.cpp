// Fuzzes the serial event log: recording with eviction, the text dump and the
// filter that makes the communication log.
//
// The input is a log size and a run of entries. Checked: the byte accounting,
// the dump's line shape (at most 77 characters, continuation lines indented by
// 44 blanks, every data byte shown whole and in order), the file written, and that the
// filter keeps exactly the lines its rules keep.
#include "FuzzSupport.h"
#include "platform/EventLog.h"
#include "serial/CommLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
QTemporaryDir* g_Dir = nullptr;

void Check(bool ok, const char* what) {
  FuzzCheck("fuzz_eventlog", ok, what);
}

struct Kind {
  const char* Type;
  const char* SubType;
};
const Kind kKinds[] = {
    {"Dispatch", "WriteCom"}, {"Dispatch", "ReadCom"}, {"User", ""},          {"Trigger", "Avail"},
    {"Trigger", "Timer"},     {"Trigger", "Data"},     {"TrigAllc", "Timer"}, {"TrigDisp", "Avail"},
    {"TrgHdAlc", ""},         {"TrDatChg", "Data"},    {"Status", "Line"},
};

// Cursor over the input.
struct Input {
  const uint8_t* P;
  size_t N;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = (v << 8) | (N ? *P : 0);
      if (N) ++P, --N;
    }
    return v;
  }
};

// True when the lines show exactly these data bytes, each whole on one line:
// bytes 33..126 as themselves, every other byte as [XX].
bool ShowsData(const QStringList& lines, int dataColumn, const QByteArray& data) {
  int line = 0;
  int pos = dataColumn;
  for (char c : data) {
    const auto b = uint8_t(c);
    const QString shown = b >= 33 && b <= 126 ? QString(QChar(b))
                                              : QString("[%1]").arg(b, 2, 16, QChar('0')).toUpper();
    if (lines[line].mid(pos, shown.size()) != shown) {
      if (pos != lines[line].size() || ++line >= lines.size()) return false; // wrapped early
      pos = 44;
      if (lines[line].mid(pos, shown.size()) != shown) return false;
    }
    pos += shown.size();
  }
  return line == lines.size() - 1 && pos == lines[line].size();
}

// The filter's rules, as the communication log states them. An entry line is
// the time, two blanks, the type (8 wide), two blanks and the subtype; the time
// is at least 8 wide and grows past 9999.999 s, moving the rest right.
bool Filtered(const QString& line) {
  if (!line.isEmpty() && QString("-ACDOT").contains(line[0])) return true;
  int typeAt = 10;
  if (!line.isEmpty() && line[0].isDigit()) {
    int timeEnd = 0;
    while (timeEnd < line.size() && (line[timeEnd].isDigit() || line[timeEnd] == '.'))
      ++timeEnd;
    typeAt = std::max(8, timeEnd) + 2;
  }
  const QString trig = line.mid(typeAt, 15);
  if (trig == "Trigger   Avail" || trig == "Trigger   Timer") return true;
  const QString type = line.mid(typeAt, 8);
  if (type == "TrDatChg" || type == "TrgHdAlc" || type == "TrigAllc" || type == "TrigDisp")
    return true;
  return line.mid(typeAt + 10, 4) == "Data";
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  g_Dir = new QTemporaryDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  EventLog log(int(in.Take(2) % 4096));
  log.SetState(TraceLogState::On);
  std::deque<LogEntry> added;
  while (in.N > 0) {
    const uint8_t head = uint8_t(in.Take(1));
    LogEntry e;
    const Kind& kind = kKinds[head % (sizeof kKinds / sizeof kKinds[0])];
    e.Type = kind.Type;
    e.SubType = kind.SubType;
    // Mostly times below 10000 s; sometimes any 32-bit value.
    e.TimeMs = head & 0x80 ? in.Take(4) : in.Take(3) % 10000000;
    e.Number = in.Take(head & 0x40 ? 4 : 1);
    const size_t len = std::min<size_t>(in.Take(1) * ((head & 0x20) ? 8 : 1), in.N);
    e.Data = QByteArray(reinterpret_cast<const char*>(in.P), int(len));
    in.P += len;
    in.N -= len;
    log.Add(std::move(e));
  }

  // Byte accounting.
  int used = 0;
  for (const LogEntry& e : log.Entries())
    used += kLogEntryOverhead + int(e.Data.size());
  Check(log.Free() == log.LogSize - used && log.Free() >= 0, "LogFree accounting");

  // Line shape of every entry.
  QStringList expectedLines;
  for (const LogEntry& e : log.Entries()) {
    const QStringList lines = FormatLogEntry(e);
    Check(!lines.isEmpty(), "an entry gives a line");
    Check(!QString("-ACDOT ").contains(lines[0][0]), "entry line start");
    const int timeWidth = std::max(8, int(QString::number(e.TimeMs).size()) + 1);
    for (int i = 0; i < lines.size(); ++i) {
      Check(lines[i].size() <= 77, "line longer than 77");
      if (i > 0) {
        Check(lines[i].startsWith(QString(44, ' ')), "continuation indent");
        Check(lines[i].size() > 44, "empty continuation line");
      }
    }
    const int dataColumn = timeWidth + 36;
    const int shift = timeWidth - 8;
    if (e.TimeMs < 10000000) Check(dataColumn == 44, "data column");
    Check(lines[0].mid(10 + shift, 8) == QString(e.Type).leftJustified(8), "type column");
    Check(lines[0].mid(20 + shift, 12) == QString(e.SubType).leftJustified(12), "subtype column");
    Check(lines[0].mid(34 + shift, 8) == QString("%1").arg(e.Number, 8, 16, QChar('0')).toUpper(),
          "number column");
    Check(ShowsData(lines, dataColumn, e.Data), "data bytes shown");
    expectedLines += lines;
  }

  // The dump file: seven header lines, then the entries.
  const QString path = g_Dir->filePath("fuzz.LOG");
  Check(WriteLogDump(path, "COM3", log.Entries()), "dump written");
  QFile f(path);
  Check(f.open(QIODevice::ReadOnly), "dump readable");
  QStringList dumped;
  while (!f.atEnd())
    dumped << QString::fromLatin1(f.readLine()).chopped(1);
  Check(dumped.size() == 7 + expectedLines.size(), "dump line count");
  const char heads[] = "ACODDT-";
  for (int i = 0; i < 7; ++i)
    Check(dumped[i].startsWith(QChar(heads[i])), "header line start");
  Check(dumped.mid(7) == expectedLines, "dump lines");

  // The filter keeps exactly the lines its rules keep, with [20] read as a blank.
  QStringList kept;
  for (const QString& l : dumped)
    if (!Filtered(l)) kept << QString(l).replace("[20]", " ");
  Check(FilterLogLines(dumped) == kept, "filtered lines");

  // Dumping through the state machine empties the log and stops recording.
  log.SetState(TraceLogState::Dump, path, "COM3");
  Check(log.Entries().empty() && log.Free() == log.LogSize && !log.Recording(), "after dump");
  return 0;
}
