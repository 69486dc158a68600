// The port's bounded event log: its states and its text dump, column by column.
#include "PlatformTest.h"
#include "platform/EventLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {
LogEntry Entry(const char* type, const char* sub, uint32_t ms, uint32_t number,
               const QByteArray& data = {}) {
  LogEntry e;
  e.Type = type;
  e.SubType = sub;
  e.TimeMs = ms;
  e.Number = number;
  e.Data = data;
  return e;
}

const QString kBlank44(44, ' ');

TEST(EventLogFormat, EntryLines) {
  struct Case {
    LogEntry In;
    QStringList Out;
  };
  const QString thirtyTwo(32, 'x');
  const Case cases[] = {
      {Entry("Dispatch", "WriteCom", 1234, 5, ":GVP#"),
       {"0001.234  Dispatch  WriteCom      00000005  :GVP#"}},
      {Entry("User", "", 5, 0, "Flushed2 : a b"),
       {"0000.005  User                    00000000  Flushed2[20]:[20]a[20]b"}},
      {Entry("Trigger", "Avail", 0, 17), {"0000.000  Trigger   Avail         00000011  "}},
      {Entry("Trigger", "Data", 12345678, 0xBEEF),
       {"12345.678  Trigger   Data          0000BEEF  "}},
      // Bytes 33..126 as themselves, every other one in brackets.
      {Entry("Dispatch", "ReadCom", 9, 6, QByteArray("!~[\x7f\x00\xff", 6)),
       {"0000.009  Dispatch  ReadCom       00000006  !~[[7F][00][FF]"}},
      // 33 single characters fill a line to exactly 77; the 34th wraps.
      {Entry("User", "", 0, 0, QByteArray(34, 'x')),
       {"0000.000  User                    00000000  " + QString(33, 'x'), kBlank44 + "x"}},
      // A bracketed byte that would end at column 80 wraps; one ending at 77 would not.
      {Entry("User", "", 0, 0, thirtyTwo.toLatin1() + ' '),
       {"0000.000  User                    00000000  " + thirtyTwo, kBlank44 + "[20]"}},
      {Entry("User", "", 0, 0, QByteArray(29, 'x') + " y"),
       {"0000.000  User                    00000000  " + QString(29, 'x') + "[20]",
        kBlank44 + "y"}},
      {Entry("User", "", 0, 0, QByteArray(9, '\0')),
       {"0000.000  User                    00000000  " + QString("[00]").repeated(8),
        kBlank44 + "[00]"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatLogEntry(c.In), c.Out) << c.In.Data.toHex().data();
}

TEST(EventLogFormat, NoLineLongerThan77AndContinuationsIndented) {
  QByteArray data;
  for (int i = 0; i < 3000; ++i)
    data += char(QRandomGenerator::global()->bounded(256));
  const QStringList lines = FormatLogEntry(Entry("Dispatch", "ReadCom", 99999, 3000, data));
  ASSERT_GT(lines.size(), 40);
  QString joined;
  for (int i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 77) << i;
    if (i > 0) {
      EXPECT_TRUE(lines[i].startsWith(kBlank44) && lines[i][44] != ' ') << i;
    }
    joined += lines[i].mid(44);
  }
  QString expected;
  for (char c : data) {
    const auto b = uint8_t(c);
    expected +=
        (b >= 33 && b <= 126) ? QString(QChar(char16_t(b))) : QString::asprintf("[%02X]", b);
  }
  EXPECT_EQ(joined, expected);
}

TEST(EventLogFormat, DumpHasSevenHeaderLinesThenEntries) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/dump.LOG";
  std::deque<LogEntry> entries{Entry("User", "", 1, 0, "hi")};
  ASSERT_TRUE(WriteLogDump(path, "/dev/ttyUSB0", entries));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 8);
  QString firsts;
  for (int i = 0; i < 7; ++i)
    firsts += lines[i][0];
  EXPECT_EQ(firsts, "ACODDT-");
  EXPECT_EQ(lines[3], "Device: /dev/ttyUSB0");
  EXPECT_TRUE(QRegularExpression("^Date/time: \\d\\d/\\d\\d/\\d\\d, \\d\\d:\\d\\d:\\d\\d$")
                  .match(lines[4])
                  .hasMatch())
      << lines[4].toStdString();
  EXPECT_EQ(lines[5], "Time      Type      SubType       Data      OtherData");
  EXPECT_EQ(lines[6], "--------  --------  ------------  --------  ---------");
  EXPECT_EQ(lines[7], "0000.001  User                    00000000  hi");
}

// The dump file is replaced as a whole: a link at its name goes, what it points
// at stays, and a FIFO there is refused, not opened.
TEST(EventLogFormat, DumpReplacesALinkAndRefusesAFifo) {
  QTemporaryDir dir;
  const QString victim = dir.filePath("victim"), link = dir.filePath("Harvix1.LOG");
  const QString fifo = dir.filePath("Harvix2.LOG");
  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("precious");
  f.close();
  ASSERT_TRUE(QFile::link(victim, link));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const std::deque<LogEntry> entries{Entry("User", "", 1, 0, "hi")};
  ASSERT_TRUE(WriteLogDump(link, "dev", entries));
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  const auto contents = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_TRUE(contents(link).contains("User")) << contents(link).toStdString();
  EXPECT_EQ(contents(victim), "precious");
  QString error;
  EXPECT_FALSE(WriteLogDump(fifo, "dev", entries, &error));
  EXPECT_EQ(error, fifo + " is a FIFO, not a regular file");
}

// The communication log takes the dump without its file: the lines must be
// those the file gives back, header and wrapped entries alike, and the log ends
// off and empty as after a dump to the file.
TEST(EventLog, DumpTakenInMemoryReadsAsTheFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/dump.LOG";
  const QString device = QString::fromUtf8("/dev/ttyUSB0 \xc3\xa9"); // not Latin-1 in the file
  QByteArray every;
  for (int b = 0; b < 256; ++b)
    every += char(b);
  auto fill = [&](EventLog& log) {
    log.SetState(TraceLogState::On);
    log.Add(Entry("User", "", 1, 0, "hi there"));
    log.Add(Entry("Dispatch", "ReadCom", 20, 256, every)); // wraps onto many lines
    log.Add(Entry("Trigger", "Data", 12345678, 3));
  };
  EventLog written, taken;
  fill(written);
  fill(taken);
  written.SetState(TraceLogState::Dump, path, device);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList fromFile = QString::fromLatin1(f.readAll()).split('\n');
  ASSERT_EQ(fromFile.takeLast(), QString());

  const QStringList lines = taken.TakeDump(device);
  // The date line may have turned over a second between the two.
  ASSERT_EQ(lines.size(), fromFile.size());
  for (int i = 0; i < lines.size(); ++i) {
    if (i == 4) continue;
    EXPECT_EQ(lines[i], fromFile[i]) << "line " << i;
  }
  EXPECT_GT(lines.size(), 7 + 3);
  EXPECT_EQ(taken.State(), TraceLogState::Off);
  EXPECT_TRUE(taken.Entries().empty());
  EXPECT_EQ(taken.Free(), taken.LogSize);
}

TEST(EventLog, BoundedOldestDroppedFirst) {
  EventLog log(100);
  EXPECT_EQ(log.Free(), 100);
  log.SetState(TraceLogState::On);
  log.Add(Entry("User", "", 0, 1, QByteArray(20, 'a'))); // 36 bytes
  log.Add(Entry("User", "", 0, 2, QByteArray(20, 'b')));
  EXPECT_EQ(log.Free(), 28);
  log.Add(Entry("User", "", 0, 3, QByteArray(20, 'c')));
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries().front().Number, 2u);
  EXPECT_EQ(log.Free(), 28);
  // An entry bigger than the whole log keeps what fits.
  log.Add(Entry("Dispatch", "ReadCom", 0, 4, QByteArray(500, 'd')));
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries().front().Data.size(), 84);
  EXPECT_EQ(log.Free(), 0);
}

TEST(EventLog, States) {
  QTemporaryDir dir;
  EventLog log(1000);
  const auto add = [&](uint32_t n) { log.Add(Entry("User", "", 0, n, "x")); };
  add(1); // off: not recorded
  EXPECT_EQ(log.Free(), 1000);
  log.SetState(TraceLogState::On);
  add(2);
  log.SetState(TraceLogState::On); // already on: nothing changes
  EXPECT_EQ(log.Entries().size(), 1u);
  log.SetState(TraceLogState::Pause);
  add(3);
  EXPECT_EQ(log.Entries().size(), 1u);
  log.SetState(TraceLogState::On); // resumes, keeps the entries
  add(4);
  EXPECT_EQ(log.Entries().size(), 2u);
  log.SetState(TraceLogState::Clear);
  EXPECT_EQ(log.State(), TraceLogState::On);
  EXPECT_TRUE(log.Entries().empty());
  add(5);
  EXPECT_EQ(log.Entries().size(), 1u);

  const QString path = dir.path() + "/d.LOG";
  log.SetState(TraceLogState::Dump, path, "dev");
  EXPECT_EQ(log.State(), TraceLogState::Off);
  EXPECT_EQ(log.Free(), 1000);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("00000005  x"));

  log.SetState(TraceLogState::On);
  add(6);
  log.SetState(TraceLogState::Off);
  EXPECT_TRUE(log.Entries().empty());
  log.SetState(TraceLogState::Pause);
  log.SetState(TraceLogState::On);
  EXPECT_TRUE(log.Entries().empty());
}
} // namespace
