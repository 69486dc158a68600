// The communication log: filtering, the line store, and the log of real
// exchanges with the simulator saved as filtered and full files.
#include "LogEntries.h"
#include "SimStart.h"
#include "TestSupport.h"
#include "platform/RegularFile.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// The simulator and the port under test are both given this number, so it is what makes the port
// open the simulator's line.
constexpr int kCom = 11;

// A file that cannot be opened comes back as one marker line, so a missing log can never pass for
// an empty one. Empty lines are skipped, which also drops the piece after the last newline.
QStringList ReadLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {"<missing " + path + ">"};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(CommLogFilter, KeepsDataAndUserLinesOnly) {
  // The time, type, subtype and data columns take 10 + 10 + 14 + 10 = 44 characters. A line that
  // starts with this many blanks continues the text of the entry above it.
  const QString blank44(44, ' ');
  const std::pair<QString, bool> cases[] = {
      {"0000.012  Dispatch  WriteCom      00000005  :GVP#", true},
      {"0000.030  Dispatch  ReadCom       00000009  Autostar#", true},
      {"0000.000  User                    00000000  Time[20]:=", true},
      {blank44 + "[00][01]", true},
      {"0000.031  Trigger   Avail         00000008  ", false},
      {"0000.031  Trigger   Timer         00000002  ", false},
      {"0000.031  Trigger   Data          00000003  ", false},
      {"0000.001  TrigAllc  Timer         00000001  ", false},
      {"0000.001  TrigDisp  Data          00000003  ", false},
      {"0000.001  TrgHdAlc                00000000  ", false},
      {"0000.001  TrDatChg                00000000  ", false},
      {"0000.001  Status    Line          00000000  ", true}, // other kinds pass
      // After 10000 s the time column is wider and the rest moves right.
      {"10000.031  Trigger   Avail         00000008  ", false},
      {"123456.789  Trigger   Data          00000003  ", false},
      {"10000.012  Dispatch  WriteCom      00000005  :GVP#", true},
      {"Activity trace", false},
      {"Compiled with", false},
      {"OS: Linux", false},
      {"Device: /dev/pts/3", false},
      {"Date/time: 01/02/24, 10:00:00", false},
      {"Time      Type      SubType       Data      OtherData", false},
      {"--------  --------  ------------  --------  ---------", false},
  };
  for (const auto& [line, keep] : cases)
    EXPECT_EQ(KeepLogLine(line), keep) << line.toStdString();

  // Only the code for a blank is turned back into its character: the three [20] become one blank
  // and then two, while [0D] stays spelled out.
  const QStringList out = FilterLogLines(
      {"Time      Type", "0000.000  User                    00000000  a[20]b[20][20]c[0D]",
       "0000.001  Trigger   Avail         00000001  "});
  EXPECT_EQ(out, QStringList({"0000.000  User                    00000000  a b  c[0D]"}));
}

TEST(CommLogFilter, FullLogName) {
  // Blanks around the name go and "_full" lands before the last four characters, the extension. A
  // name shorter than that, such as "abc", gets it in front.
  const std::pair<QString, QString> cases[] = {
      {"page05.txt", "page05_full.txt"},
      {"  /tmp/x/dump_log.txt ", "/tmp/x/dump_log_full.txt"},
      {"abc", "_fullabc"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(FullLogName(in), out);
}

TEST(LogLines, SpillsAndReadsBackEverything) {
  QTemporaryDir dir;
  FilteredLog lines;
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_TRUE(lines.SaveTo(dir.path() + "/empty.txt"));
  EXPECT_EQ(QFile(dir.path() + "/empty.txt").size(), 0);
  QStringList batch;
  for (int i = 0; i < 1000; ++i)
    batch << QString("line %1 [0D] end").arg(i);
  for (int k = 0; k < 50; ++k)
    lines.Append(batch);
  EXPECT_EQ(lines.Count(), 50000);
  EXPECT_EQ(lines.Tail(2), QStringList({"line 998 [0D] end", "line 999 [0D] end"}));
  // Five batches' worth, so the tail has to reach back across several appends.
  EXPECT_EQ(lines.Tail(5000).size(), 5000);
  const QString path = dir.path() + "/out.txt";
  ASSERT_TRUE(lines.SaveTo(path));
  const QStringList back = ReadLines(path);
  ASSERT_EQ(back.size(), 50000);
  EXPECT_EQ(back[1234], "line 234 [0D] end");
  // The lines read back from the store must equal those of the saved file. None of them is empty,
  // so ReadLines loses nothing here.
  EXPECT_EQ(lines.Lines(), back);
  lines.Clear();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_TRUE(lines.Lines().isEmpty());
  // A cleared store must take new lines, and none of the 50000 old ones may show up before them.
  lines.Append({"again"});
  EXPECT_EQ(lines.Lines(), QStringList({"again"}));
}

// The spill file has no name while it is in use, so nothing can be left behind
// when the process is killed.
TEST(LogLines, LeaveNothingInTheTempFolder) {
  QTemporaryDir tmp;
  // A null array means the variable was not set at all, which differs from set but empty; the end
  // of the test restores whichever it was.
  const QByteArray saved = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  {
    // The inner scope destroys the log while TMPDIR still names the test's folder.
    FilteredLog lines;
    lines.Append({"one", "two"});
    // Hidden entries are listed too, so a spill file with a leading dot would also be caught.
    EXPECT_TRUE(QDir(tmp.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(lines.Lines(), QStringList({"one", "two"}));
  }
  if (saved.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", saved);
}

// Only the files of instances that no longer run go; others are left alone.
TEST(LogLines, StaleEventLogFilesOfDeadInstancesAreRemoved) {
  QTemporaryDir dir;
  // The child exits at once and is then waited for. Without the wait it would remain as a zombie,
  // and its process number would still count as in use.
  const pid_t dead = fork();
  // With _exit the child skips the exit handlers and does not flush output buffers copied from the
  // test process, which could otherwise print twice.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  // The number in a log's name is the process number times 1000 plus a small count. For process
  // 4321 and count 2 the name is Harvix4321002.LOG, and dividing by 1000 gives the process back.
  const qint64 own = qint64(getpid()) * 1000;
  const QString gone = QString("Harvix%1.LOG").arg(qint64(dead) * 1000 + 2);
  // Each name fails one condition for removal: its process still runs, it has no number, its
  // number is too small to hold a process (12 / 1000 is 0), it has letters for digits, another
  // prefix, or a further extension.
  const QStringList kept = {QString("Harvix%1.LOG").arg(own + 1),
                            "Harvix.LOG",
                            "Harvix12.LOG",
                            "HarvixAB.LOG",
                            QString("Other%1.LOG").arg(qint64(dead) * 1000),
                            QString("Harvix%1.LOG.txt").arg(qint64(dead) * 1000)};
  for (const QString& name : kept + QStringList{gone}) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  RemoveStaleLogDumps(dir.path(), "Harvix");
  EXPECT_FALSE(QFile::exists(dir.path() + "/" + gone));
  for (const QString& name : kept)
    EXPECT_TRUE(QFile::exists(dir.path() + "/" + name)) << name.toStdString();
}

class CommLogTest : public QuillmawTest {
protected:
  // The simulator has to be up before the port opens its line, and the memo must be attached
  // before anything is logged. The closing ClearLog drops what opening the port recorded, so each
  // test starts from a fresh log.
  void SetUp() override {
    QuillmawTest::SetUp();
    SimConfig c;
    c.ComNumber = kCom;
    ASSERT_TRUE(StartHandbox(Sim, c, PortsDir()));
    Port = std::make_unique<ScopePort>();
    Port->SetTimings(Timings);
    InitPort(*Port, "Harvix");
    Port->LogMemo = &Memo;
    BindPortEvents(*Port);
    Port->SetComNumber(kCom);
    ASSERT_NO_THROW(Port->SetOpen(true));
    ClearLog(*Port);
  }
  // The port goes first, so it does not see its line disappear when the simulator stops.
  void TearDown() override {
    Port.reset();
    Sim.reset();
    QuillmawTest::TearDown();
  }
  std::unique_ptr<HandboxSim> Sim;
  std::unique_ptr<ScopePort> Port;
  // Port keeps this object's address. As the later member it is destroyed before Port would be, so
  // TearDown must already have destroyed the port.
  FilteredLog Memo;
};

TEST_F(CommLogTest, InitPortNamesAUniqueLogFile) {
  // The folder is escaped because its path may contain characters that mean something in a
  // pattern.
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(AppDir()) + "/Harvix\\d+\\.LOG$")
                  .match(Port->LogName)
                  .hasMatch())
      << Port->LogName.toStdString();
  // Both ports live in one process, so the process number alone cannot tell their files apart; the
  // count behind it must differ.
  ScopePort other;
  InitPort(other, "Harvix");
  EXPECT_NE(other.LogName, Port->LogName);
  EXPECT_EQ(other.Baud(), 9600);
  EXPECT_EQ(other.InSize, 8192);
  EXPECT_EQ(other.OutSize, 4096);
}

TEST_F(CommLogTest, RealExchangeInFilteredAndFullFiles) {
  EXPECT_NE(Port->TimeoutTrigger, 0);
  EXPECT_NE(Port->FullWaitTrigger, 0);
  EXPECT_EQ(Port->Logging(), TraceLogState::On);
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 2000), "Autostar");
  const QString path = AppDir() + "/log.txt";
  SaveLog(path, *Port);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();

  const QStringList filtered = LogEntries(ReadLines(path));
  ASSERT_GE(filtered.size(), 4) << filtered.join('\n').toStdString();
  EXPECT_TRUE(filtered[0].contains("User") && filtered[0].contains("  Ver: "))
      << filtered[0].toStdString();
  // The {20} repeats the blank before it: the word User is followed by twenty blanks up to the
  // data column.
  EXPECT_TRUE(QRegularExpression("User {20}00000000  Time := \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$")
                  .match(filtered[1])
                  .hasMatch())
      << filtered[1].toStdString();
  const QString rest = filtered.mid(2).join('\n');
  // The data column holds the number of bytes written, 5 for ":GVP#".
  EXPECT_TRUE(QRegularExpression("^\\d{4}\\.\\d{3}  Dispatch  WriteCom      00000005  :GVP#$",
                                 QRegularExpression::MultilineOption)
                  .match(rest)
                  .hasMatch())
      << rest.toStdString();
  QString readBytes;
  // The reply may come in several reads, each with its own ReadCom line, so the texts from column
  // 44 on are joined before comparing. The terminator is in the log although GetTerminated strips
  // it from its result.
  for (const QString& l : filtered)
    if (l.mid(10, 18) == "Dispatch  ReadCom ") readBytes += l.mid(44);
  EXPECT_EQ(readBytes, "Autostar#");
  for (const QString& l : filtered)
    EXPECT_FALSE(l.contains("Trig")) << l.toStdString();

  const QStringList full = ReadLines(FullLogName(path));
  ASSERT_GT(full.size(), filtered.size());
  QString firsts;
  // The initials of the seven header lines, in order: Activity, Compiled, OS, Device, Date/time,
  // the Time column heading and the row of dashes.
  for (int i = 0; i < 7; ++i)
    firsts += full[i][0];
  EXPECT_EQ(firsts, "ACODDT-");
  const QString fullText = full.join('\n');
  EXPECT_TRUE(fullText.contains("Trigger   Data")) << fullText.toStdString();
  EXPECT_TRUE(fullText.contains("Trigger   Avail"));
  EXPECT_TRUE(fullText.contains("TrigAllc"));
  // The full file keeps blanks in their coded form; only the filtered one turns them back.
  EXPECT_TRUE(fullText.contains("Time[20]:=[20]"));

  // A second save holds the first exchange and the next one.
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 2000), "43Eg");
  SaveLog(path, *Port);
  const QString again = ReadLines(path).join('\n');
  EXPECT_TRUE(again.contains(":GVP#") && again.contains(":GVN#") && again.contains("43Eg#"));
}

TEST_F(CommLogTest, WrappedLinesAndBlanksInUserText) {
  // This files whatever is still pending, so that the count taken next is the index of the first
  // line this text adds.
  RefreshLog(*Port);
  const qint64 before = Memo.Count();
  // 14 + 6 * 17 = 116 characters, enough to need at least three lines.
  const QString text = "Doing Page 05 " + QString("0123456789ABCDEF ").repeated(6);
  Port->AddStringtoLog(text);
  RefreshLog(*Port);
  const QStringList added = Memo.Lines().mid(before);
  ASSERT_GE(added.size(), 3) << added.join('\n').toStdString();
  // Every piece starts at column 44, so joining them must give the text exactly, including blanks
  // at the breaks and at the very end.
  QString joined = added[0].mid(44);
  for (int i = 1; i < added.size(); ++i) {
    EXPECT_TRUE(added[i].startsWith(QString(44, ' '))) << added[i].toStdString();
    joined += added[i].mid(44);
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(added.join('\n').contains("[20]"));
}

TEST_F(CommLogTest, PausedOrEmptyLogIsLeftAlone) {
  RefreshLog(*Port);
  const QStringList memo = Memo.Lines();
  const qint64 full = Port->FullLog->Count();
  // With the file removed, its return would betray a refresh that wrote one when it had nothing to
  // file.
  QFile::remove(Port->LogName);

  RefreshLog(*Port); // nothing recorded since the last refresh
  EXPECT_FALSE(QFile::exists(Port->LogName));
  Port->SetLogging(TraceLogState::Pause);
  // Text added during a pause is discarded, not held back: the trace stays wholly free below, and
  // the text is still absent after logging resumes.
  Port->AddStringtoLog("while paused");
  RefreshLog(*Port);
  EXPECT_FALSE(QFile::exists(Port->LogName));
  EXPECT_EQ(Memo.Lines(), memo);
  EXPECT_EQ(Port->FullLog->Count(), full);
  EXPECT_EQ(Port->LogFree(), Port->LogSize());

  Port->SetLogging(TraceLogState::On);
  Port->AddStringtoLog("after");
  RefreshLog(*Port);
  EXPECT_TRUE(Memo.Lines().last().endsWith("  after"));
  EXPECT_FALSE(Memo.Lines().join('\n').contains("while"));
}

TEST_F(CommLogTest, ClearLogStartsAfresh) {
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 2000), "Autostar");
  RefreshLog(*Port);
  ASSERT_GT(Memo.Count(), 0);
  // Clearing closes and reopens the port, which makes new timer triggers; the old handle is kept
  // to check that no stray timer survives.
  const uint16_t oldTimeout = Port->TimeoutTrigger;
  ClearLog(*Port);
  EXPECT_EQ(Memo.Count(), 0);
  EXPECT_EQ(Port->FullLog->Count(), 0);
  EXPECT_TRUE(Port->HasTrigger(Port->TimeoutTrigger));
  EXPECT_TRUE(Port->HasTrigger(Port->FullWaitTrigger));
  // A new timer may be given the old handle again, so the handle counts as left over only if it
  // exists and belongs to neither of the two current timers.
  EXPECT_FALSE(Port->HasTrigger(oldTimeout) && oldTimeout != Port->TimeoutTrigger &&
               oldTimeout != Port->FullWaitTrigger);
  RefreshLog(*Port);
  const QStringList lines = LogEntries(Memo.Lines());
  // A fresh log holds just the version entry and the time entry.
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("0000.")) << "the time restarts with the port";
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 2000), "43Eg");
}

TEST_F(CommLogTest, FailuresAreReportedNotPassedOn) {
  const QString missing = AppDir() + "/no/such/dir/log.txt";
  SaveLog(missing, *Port);
  ASSERT_EQ(Dialogs.size(), 1);
  EXPECT_TRUE(Dialogs[0].startsWith("Plain: SaveLog died\r")) << Dialogs[0].toStdString();
  EXPECT_TRUE(Dialogs[0].contains(missing + ": " + SystemErrorText(ENOENT)))
      << Dialogs[0].toStdString();

  Dialogs.clear();
  Sim->Vanish();
  // Qt takes a plain function pointer as handler, so the lambda cannot capture anything; a static
  // list is reachable without a capture. It outlives the test body, hence the clear.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.startsWith("*** Exception *** ")) warnings << m;
      });
  ClearLog(*Port); // the port cannot be reopened
  qInstallMessageHandler(previous);
  EXPECT_EQ(Dialogs, QStringList({"Plain: Log Off/Clear/On Blew Up"}));
  EXPECT_FALSE(Port->Open());
  // With the port closed its log records nothing: the cause goes to stderr.
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].startsWith("*** Exception *** ClearLog : ")) << warnings[0].toStdString();
  EXPECT_TRUE(warnings[0].contains("missing")) << warnings[0].toStdString();
}

// The port's clock, the wall clock and the timers' handles, which differ from
// one run to the next.
QStringList WithoutClocks(QStringList lines) {
  // The time is written with blanks in a filtered log and with [20] in a full one, so both forms
  // are matched. The lookbehind leaves the columns before a timer's handle in place and replaces
  // only its eight digits.
  static const QRegularExpression clocks(
      "^\\d{4,}\\.\\d{3}|^Date/time: .*|Time := [0-9:]+$|Time\\[20\\]:=\\[20\\][0-9:]+$|"
      "(?<=TrigAllc  Timer         )[0-9A-F]{8}");
  for (QString& l : lines)
    l.replace(clocks, "<clock>");
  return lines;
}

// Refreshes handed to the log writer leave, batch for batch and header included,
// the logs that refreshes on the spot leave; saving waits for the writer, even
// one held up behind other work.
TEST_F(CommLogTest, BackgroundRefreshesLeaveTheLogsOfRefreshesOnTheSpot) {
  auto record = [&](bool background, const QString& path) {
    ClearLog(*Port);
    std::promise<void> release;
    std::thread releaser;
    if (background) {
      // This task blocks the writer, so all three batches are still queued behind it when SaveLog
      // is called. The shared future can be copied along with the lambda; a plain one could only
      // be moved.
      Port->LogWriter.Post([held = release.get_future().share()] { held.wait(); });
      // The release must come from another thread, because this one is by then waiting inside
      // SaveLog.
      releaser = std::thread([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
      });
    }
    for (int batch = 0; batch < 3; ++batch) {
      // The texts grow from no "ab " to 33 of them, 99 characters, so the batches hold both short
      // entries and wrapped ones.
      for (int i = 0; i < 12; ++i)
        Port->AddStringtoLog(QString("entry %1.%2 ").arg(batch).arg(i) +
                             QString("ab ").repeated(i * 3));
      // The literal has nine characters; the length of 10 adds its closing NUL as one more odd
      // byte.
      Port->AddBytesToLog(QByteArray("reply \x01\x7f#", 10));
      background ? RefreshLogInBackground(*Port) : RefreshLog(*Port);
    }
    SaveLog(path, *Port);
    // The thread uses the local promise by reference and must have ended before the promise goes.
    // The run on the spot never started one.
    if (releaser.joinable()) releaser.join();
  };
  record(false, AppDir() + "/spot.txt");
  record(true, AppDir() + "/background.txt");
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
  for (const QString& log : {QString("spot.txt"), QString("spot_full.txt")}) {
    const QStringList spot = ReadLines(AppDir() + "/" + log);
    const QStringList background =
        ReadLines(AppDir() + "/" + QString(log).replace("spot", "background"));
    EXPECT_EQ(WithoutClocks(background).join('\n').toStdString(),
              WithoutClocks(spot).join('\n').toStdString())
        << log.toStdString();
  }
  const QStringList full = ReadLines(AppDir() + "/background_full.txt");
  // One header for each of the three refreshes: the save finds nothing new and adds none. The
  // entries number 3 * 12 = 36.
  EXPECT_EQ(full.filter(QRegularExpression("^Activity trace")).size(), 3);
  EXPECT_EQ(full.filter(QRegularExpression("  entry\\[20\\]\\d")).size(), 36);
}

// The logs hold the trace's entries as the trace's own dump renders them (odd
// bytes, wrapped and unwrapped lines, text beyond Latin-1), and the filtered log
// keeps of them what the filter keeps of those lines.
TEST_F(CommLogTest, FiledLogsHoldTheEntriesAsTheTraceDumpsThem) {
  // The same entries are recorded twice, once for the trace's own dump and once for filing, so
  // only clocks and handles may differ between the two.
  auto record = [&] {
    ClearLog(*Port);
    Port->AddStringtoLog(QString::fromLatin1("blanks, a literal [20] and \xe9"));
    // The length is given because the first byte is a NUL, which would otherwise end the string at
    // once: 3 odd bytes and 7 characters make 10.
    Port->AddBytesToLog(QByteArray("\x00\x80\xff reply#", 10) + QByteArray(40, '\x1b'));
    Port->AddStringtoLog(QString("long ").repeated(30), LogLayout::OneLine);
    Port->AddStringtoLog(QString::fromUtf8("beyond Latin-1: \u2713"));
  };
  record();
  const QStringList dumped = Port->TakeLogDump();
  record();
  RefreshLog(*Port);
  const QStringList full = Port->FullLog->Lines();
  ASSERT_GT(full.size(), 12) << full.join('\n').toStdString();
  EXPECT_EQ(WithoutClocks(full).join('\n').toStdString(),
            WithoutClocks(dumped).join('\n').toStdString());
  EXPECT_EQ(Memo.Lines(), FilterLogLines(full));
  EXPECT_EQ(Memo.Tail(3), FilterLogLines(full).mid(FilterLogLines(full).size() - 3));
}

// Through real exchanges, refreshes come from the transactions themselves when
// the trace runs low; the saved logs hold every exchange once, in order.
TEST_F(CommLogTest, RefreshesOfTheTransactionsKeepEveryExchangeInOrder) {
  // This leaves about 1500 bytes of entries before the free space reaches the low-water mark.
  Port->SetLogSize(kLogLowWaterBytes + 1500); // a refresh every few transactions
  constexpr int kExchanges = 120;
  for (int i = 0; i < kExchanges; ++i) {
    Port->AddStringtoLog(QString("exchange %1").arg(i));
    ASSERT_EQ(GetTerminated(*Port, ":GVP#", 2000), "Autostar");
  }
  const QString path = AppDir() + "/log.txt";
  SaveLog(path, *Port);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
  const QStringList filtered = ReadLines(path);
  const QStringList full = ReadLines(FullLogName(path));
  // The test itself asks for a refresh only through SaveLog, so further headers can only come from
  // refreshes made by the transactions.
  EXPECT_GT(full.filter(QRegularExpression("^Activity trace")).size(), 10);
  EXPECT_EQ(filtered, FilterLogLines(full));
  const QStringList exchanges = filtered.filter(QRegularExpression("  exchange \\d+$"));
  ASSERT_EQ(exchanges.size(), kExchanges);
  // The number of entries and the number at each position together rule out one lost, doubled or
  // swapped where two batches meet.
  for (int i = 0; i < kExchanges; ++i)
    EXPECT_TRUE(exchanges[i].endsWith(QString("  exchange %1").arg(i)))
        << exchanges[i].toStdString();
  EXPECT_EQ(filtered.filter(QRegularExpression("WriteCom +\\S+  :GVP#$")).size(), kExchanges);
}

// A batch the writer cannot file is told at the next refresh as one that fails on
// the spot is, with its reason, and the trace records nothing more.
TEST_F(CommLogTest, ABatchThatCannotBeFiledIsToldAsOnTheSpot) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "in the background" : "on the spot");
    Port->FullLog.reset(new FilteredLog); // its spill file is made at the first lines
    Dialogs.clear();
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
          if (m.startsWith("*** Exception *** ")) warnings << m;
        });
    const QByteArray tmp = qgetenv("TMPDIR");
    // No folder can be made in a file.
    const QString notAFolder = AppDir() + "/not-a-folder";
    WriteFileAtomically(notAFolder, "x");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    // The first pass ends with logging off, as checked at the end of the loop, so the second has
    // to switch it on again.
    Port->SetLogging(TraceLogState::On);
    Port->AddStringtoLog("lost");
    background ? RefreshLogInBackground(*Port) : RefreshLog(*Port);
    if (background) {
      // The background refresh only hands the batch over and shows nothing itself; the next
      // refresh reports the failure.
      EXPECT_TRUE(Dialogs.isEmpty());
      RefreshLog(*Port);
    }
    qputenv("TMPDIR", tmp);
    qInstallMessageHandler(previous);
    EXPECT_EQ(Dialogs, QStringList({"Plain: Untrapped Exception in RefreshLog"}));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(
        warnings[0].startsWith("*** Exception *** RefreshLog : Cannot create the log spill file"))
        << warnings[0].toStdString();
    EXPECT_EQ(Port->Logging(), TraceLogState::Off);
  }
}

// Saving logs that are already in memory: no port traffic is needed.
class SavedLogTest : public QuillmawTest {
protected:
  void SetUp() override {
    QuillmawTest::SetUp();
    Port.LogMemo = &Memo;
    Memo.Append({"0000.012  Dispatch  WriteCom      00000005  :GVP#"});
    Port.FullLog.reset(new FilteredLog);
    // The full log has one line more than the memo, so the two saved files can be told apart by
    // content.
    Port.FullLog->Append(
        {"Device: /dev/pts/3", "0000.012  Dispatch  WriteCom      00000005  :GVP#"});
  }
  QString At(const QString& name) const { return AppDir() + "/" + name; }
  // lstat looks at the name itself, so a link is reported as a link and not as its target. A
  // missing name gives 0, which is neither a regular file nor a FIFO.
  static mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
  }
  ScopePort Port;
  FilteredLog Memo;
};

TEST_F(SavedLogTest, ANameThatHoldsNoRegularFileIsRefusedAndLeftAsItWas) {
  // An ordinary open of a FIFO for writing waits for a reader, so a save that opened one of these
  // would hang instead of failing.
  ASSERT_EQ(::mkfifo(QFile::encodeName(At("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(At("fifo"), At("to-fifo_log.txt")));
  ASSERT_TRUE(QDir(AppDir()).mkdir("folder_log.txt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(At("fifo_log.txt")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(At("partner_log_full.txt")).constData(), 0600), 0);
  const struct {
    const char* Refused;
    const char* Kind;
    const char* Saved; // the other file of the pair, written all the same
  } cases[] = {
      {"fifo_log.txt", "a FIFO", "fifo_log_full.txt"},
      {"to-fifo_log.txt", "a symbolic link to a FIFO", "to-fifo_log_full.txt"},
      {"folder_log.txt", "a folder", "folder_log_full.txt"},
      {"partner_log_full.txt", "a FIFO", "partner_log.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Refused);
    Dialogs.clear();
    const mode_t before = ModeOf(At(c.Refused));
    // SaveLog takes the filtered file's name and derives the other. For "partner_log_full.txt" the
    // call is made with "partner_log.txt"; the other names pass unchanged.
    SaveLog(At(QString(c.Refused).replace("_log_full.txt", "_log.txt")), Port);
    ASSERT_EQ(Dialogs.size(), 1);
    EXPECT_EQ(Dialogs[0],
              "Plain: SaveLog died\r" + At(c.Refused) + " is " + c.Kind + ", not a regular file");
    // The same mode means the same kind of entry: still a FIFO, a link or a folder.
    EXPECT_EQ(ModeOf(At(c.Refused)), before);
    EXPECT_TRUE(S_ISREG(ModeOf(At(c.Saved))));
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(At("fifo"))));
}

// Replaced as a whole, so the link goes and what it pointed at stays.
TEST_F(SavedLogTest, ALinkAtTheLogsNameIsReplacedNotWrittenThrough) {
  QFile victim(At("victim.txt"));
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("precious");
  victim.close();
  ASSERT_TRUE(QFile::link(At("victim.txt"), At("dump_log.txt")));
  SaveLog(At("dump_log.txt"), Port);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
  EXPECT_EQ(ReadLines(At("victim.txt")), QStringList({"precious"}));
  // ModeOf does not follow links, so this shows that the name is now a file of its own.
  EXPECT_TRUE(S_ISREG(ModeOf(At("dump_log.txt"))));
  EXPECT_EQ(ReadLines(At("dump_log.txt")), Memo.Lines());
}

// A full disk once left an empty log in place of the last good one.
TEST_F(SavedLogTest, AFailedWriteKeepsTheOldLogsAndNamesTheReason) {
  const QString path = At("dump_log.txt");
  SaveLog(path, Port);
  ASSERT_TRUE(Dialogs.isEmpty());
  const QStringList oldLog = ReadLines(path), oldFull = ReadLines(FullLogName(path));
  QStringList more;
  // Each line is 45 characters and a newline, so 200 of them take 9200 bytes, far above the 1024
  // allowed below.
  for (int i = 0; i < 200; ++i)
    more << QString("0000.%1  Dispatch  ReadCom       00000001  x").arg(i, 3, 10, QChar('0'));
  Memo.Append(more);
  Port.FullLog->Append(more);
  {
    // The limit makes writing fail with EFBIG partway through, in place of a disk that is really
    // full. It holds only within this block.
    FileSizeLimit full(1024);
    SaveLog(path, Port);
  }
  EXPECT_EQ(ReadLines(path), oldLog);
  EXPECT_EQ(ReadLines(FullLogName(path)), oldFull);
  ASSERT_EQ(Dialogs.size(), 1);
  // Both files are tried and both reasons share one dialog, so the first failure does not hide the
  // second.
  EXPECT_EQ(Dialogs[0], "Plain: SaveLog died\rCould not write " + path + ": " +
                            SystemErrorText(EFBIG) + "\rCould not write " + FullLogName(path) +
                            ": " + SystemErrorText(EFBIG));
  // A partly written temporary file left behind would make this count four or more.
  EXPECT_EQ(QDir(AppDir()).entryList(QDir::Files).size(), 3); // the marker and the two logs
}
} // namespace
