// The pure parts of quillmaw-dump: its command line, its progress texts, the
// answers nobody gives, and signals as events.
#include "cli/CliOptions.h"
#include "cli/CliOutputs.h"
#include "cli/CliReport.h"
#include "platform/Guard.h"
#include "platform/SignalWatch.h"
#include "protocol/UnattendedClose.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {
QStringList Args(const char* line) {
  return QString(line).split(' ', Qt::SkipEmptyParts);
}
} // namespace

TEST(CliOptions, GoodCommandLines) {
  QString error;
  CliOptions o =
      ParseCliArgs(Args("dump --port /dev/ttyUSB0 --pages 02-1f --low --method peek "
                        "--faster-baud --log-bulk --log-dir logs --verify --json -o a.bin"),
                   error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(o.Command, CliCommand::Dump);
  EXPECT_EQ(o.Port, "/dev/ttyUSB0");
  EXPECT_EQ(o.From, 2);
  EXPECT_EQ(o.To, 0x1F);
  EXPECT_TRUE(o.Low && !o.Only && o.Peek && o.MethodGiven && o.FasterBaud && o.LogBulk);
  EXPECT_TRUE(o.Verify && o.Json && !o.Resume && !o.Restart && !o.Force);
  EXPECT_EQ(o.LogDir, "logs");
  EXPECT_EQ(o.Output, "a.bin");

  // The defaults follow the window: auto, the model's pages, download, no raise,
  // the bulk kept out of the log.
  o = ParseCliArgs(Args("dump"), error);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(o.Port, "auto");
  EXPECT_FALSE(o.From || o.To || o.Peek || o.MethodGiven || o.FasterBaud || o.LogBulk || o.Low);

  o = ParseCliArgs(Args("identify --port com3 --baud=19200"), error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(o.Port, "COM3");
  EXPECT_EQ(o.Baud, 19200);
  // "Only" reads the low RAM of one page; its To may lie below From.
  o = ParseCliArgs(Args("dump --only --pages 05-03"), error);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_TRUE(o.Only && o.Low);
  o = ParseCliArgs(Args("dump --restart --force"), error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_TRUE(o.Restart && o.Force);
  EXPECT_EQ(ParseCliArgs(Args("ports"), error).Command, CliCommand::Ports);
  EXPECT_EQ(ParseCliArgs(Args("dump --pages 1 --help"), error).Command, CliCommand::Help);
  EXPECT_EQ(ParseCliArgs(Args("--version"), error).Command, CliCommand::Version);
  EXPECT_EQ(ParseCliArgs(Args("dump -o a.bin -V"), error).Command, CliCommand::Version);

  // The short forms take the same values as the long ones.
  o = ParseCliArgs(Args("dump -p com4 -b 19200 -q -o x.bin"), error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(o.Port, "COM4");
  EXPECT_EQ(o.Baud, 19200);
  EXPECT_TRUE(o.Quiet && !o.Verbose);
  o = ParseCliArgs(Args("identify --all -v"), error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_TRUE(o.All && o.Verbose);
}

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
  struct TableCase {
    const char* Line;
    const char* Says;
  };
  const TableCase cases[] = {
      {"", "a command is missing"},
      {"erase", "unknown command"},
      {"dump --bogus", "unknown option \"--bogus\""},
      {"dump --port", "--port needs a value"},
      {"dump --port COM256", "--port takes COMn"},
      {"dump --port ttyUSB0", "--port takes COMn"},
      {"dump --baud 12345", "--baud takes a handbox rate"},
      {"dump --pages 05-03", "From page must be less than or equal to To page"},
      {"dump --pages 100-101", "--pages takes FROM-TO"},
      {"dump --pages x-1", "--pages takes FROM-TO"},
      {"dump --pages -1", "--pages takes FROM-TO"},
      {"dump --method fast", "--method takes download or peek"},
      {"dump --method peek --method download", "--method is given twice"},
      {"dump --faster-baud --no-faster-baud", "exclude each other"},
      {"dump --resume", "--resume needs -o FILE"},
      {"dump --resume --restart -o a.bin", "--resume and --restart exclude each other"},
      {"identify --force", "--force does not go with identify"},
      {"dump -o", "-o needs a value"},
      {"dump --log-dir=", "--log-dir needs a value"},
      {"identify --pages 00-01", "--pages does not go with identify"},
      {"ports --port COM1", "--port does not go with ports"},
      {"ports -p COM1", "--port does not go with ports"},
      {"dump -b 1234", "--baud takes a handbox rate"},
      {"dump --all", "--all does not go with dump"},
      {"identify --all -p COM2", "--all searches every port"},
      {"dump -q -v", "--quiet and --verbose exclude each other"},
      {"ports -v", "-v does not go with ports"}, // named as typed, but for -p and -b
      {"dump -b", "--baud needs a value"},
      {"dump --verify --no-such=1", "unknown option \"--no-such=1\""},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Line);
    QString error;
    ParseCliArgs(Args(c.Line), error);
    EXPECT_TRUE(error.contains(c.Says)) << error.toStdString();
  }
}

// The logs take the dump file's name, so two dumps of the same pages keep two.
TEST(CliOutputs, LogsAreNamedAfterTheDumpFile) {
  struct TableCase {
    const char* Dump;
    const char* LogDir;
    const char* Log;
  };
  const TableCase cases[] = {
      {"/w/a.bin", "", "/w/a_log.txt"},
      {"/w/a.b.bin", "/logs", "/logs/a.b_log.txt"},
      {"/w/noext", "", "/w/noext_log.txt"},
      {"/w/.bin", "", "/w/.bin_log.txt"},
  };
  for (const TableCase& c : cases)
    EXPECT_EQ(DumpOutputsFor(c.Dump, c.LogDir).Log, c.Log) << c.Dump;
}

TEST(CliReport, ProgressTexts) {
  struct TableCase {
    ProgressReport P;
    const char* Text;
  };
  const TableCase cases[] = {
      {{"05", 12288, 32768, 1024}, "page 05  37.5%  12288/32768 bytes  1024 B/s  0:00:20 left"},
      {{"low", 0, 32768, 0}, "page low  0.0%  0/32768 bytes  - B/s  -:--:-- left"},
      {{"", 0, 0, 0}, "page --  0.0%  0/0 bytes  - B/s  -:--:-- left"},
      // A standard-peek dump of a 497 at 9600 baud runs for hours.
      {{"1F", 0, 1048576, 95.6}, "page 1F  0.0%  0/1048576 bytes  96 B/s  3:02:48 left"},
      {{"1F", 1048576, 1048576, 500},
       "page 1F  100.0%  1048576/1048576 bytes  500 B/s  0:00:00 left"},
  };
  for (const TableCase& c : cases)
    EXPECT_EQ(ProgressText(c.P), c.Text);
  EXPECT_EQ(DurationText(59.5), "0:01:00");
  EXPECT_EQ(DurationText(-1), "-:--:--");
}

TEST(CliReport, PagesOfTheRunLabelsAndAddresses) {
  EXPECT_EQ(PageOfLabel("PG:05"), "05");
  EXPECT_EQ(PageOfLabel("Doing PG:E0"), "E0");
  EXPECT_EQ(PageOfLabel("Doing LowRam"), "low");
  EXPECT_EQ(PageOfLabel("Doing Flash"), "");
  EXPECT_EQ(PageOfLabel(""), "");
  EXPECT_EQ(AddressText(0x28500), "028500");
  EXPECT_EQ(AddressText(0xFFFF80), "FFFF80");
}

// The answers that leave the handbox out of download mode and at its owner's
// rate, whatever button has the focus.
TEST(UnattendedClose, SafeAnswers) {
  struct TableCase {
    const char* Text;
    const char* B1;
    const char* B2;
    int Focus;
    int Answer;
  };
  const TableCase cases[] = {
      {"Scope is still in download mode", "Abort close", "Close anyway", 1, 2},
      // A rate this run did not set stays.
      {"Scope is currently set to 115200 baud", "Reset to 9600 and close", "Close Anyway", 1, 2},
      {"Scope is currently set to 38400 baud\rSet it back to 9600 baud in the handbox's own menu",
       "Close Anyway", "Abort close", 2, 1},
      {"Current baud is set to 9600 ( which is slow )", "Set to 115200", "Continue", 1, 2},
      {"Data Mode required", "Download", "Peek", 2, 1},
      {"Something else", "One", "Two", 2, 2},
      {"Something else", "One", "Two", 1, 1},
      {"Something else", "One", "Two", -1, -1},
  };
  for (const TableCase& c : cases)
    EXPECT_EQ(SafeAnswer(c.Text, c.B1, c.B2, c.Focus, false), c.Answer) << c.Text;
}

// A signal reaches the handler through the loop, a second SIGINT is counted as
// such, and the dispositions come back when the watch goes.
TEST(SignalWatch, SignalsArriveAsEventsAndAreCounted) {
  QList<QPair<int, int>> seen;
  for (int signo : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signo, SIG_DFL); // whatever the test runner left
  {
    SignalWatch watch([&](int signo, int sigints) { seen.append({signo, sigints}); });
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGINT);
    raise(SIGHUP);
    QElapsedTimer t;
    t.start();
    while (seen.size() < 4 && t.elapsed() < 5000) {
      QCoreApplication::processEvents();
      QThread::msleep(1);
    }
    EXPECT_EQ(watch.First(), SIGTERM);
    EXPECT_THROW(SignalWatch([](int, int) {}), QuillmawError) << "one watch at a time";
  }
  const QList<QPair<int, int>> expected = {{SIGTERM, 0}, {SIGINT, 1}, {SIGINT, 2}, {SIGHUP, 2}};
  EXPECT_EQ(seen, expected);
  struct sigaction now = {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // A signal ignored from the start stays ignored.
  std::signal(SIGHUP, SIG_IGN);
  {
    SignalWatch watch([&](int signo, int) { seen.append({signo, -1}); });
    raise(SIGHUP);
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.First(), 0);
  }
  EXPECT_EQ(seen, expected);
  std::signal(SIGHUP, SIG_DFL);
  EXPECT_EQ(SignalWatch::ExitCodeFor(SIGINT), 130);
  EXPECT_EQ(SignalWatch::ExitCodeFor(SIGTERM), 143);
  EXPECT_EQ(SignalWatch::ExitCodeFor(SIGHUP), 143);
}
