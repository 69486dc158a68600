// quillmaw-dump as a user runs it: the program against simulated handboxes on
// pseudo-terminals, with no display variables in its environment.
#include "../ResidentMemory.h"
#include "../platform/PtyPeer.h"
#include "SimStart.h"
#include "serial/LinkTimings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kRunMs = 120000;
constexpr int kPage = 0x10000;
constexpr int kHalf = 0x8000;

QString Program() {
  return QCoreApplication::applicationDirPath() + "/../quillmaw-dump";
}

struct ProgramRun {
  int Code = -1;
  QString Out, Err;
  QList<QJsonObject> Json; // the stdout lines that are JSON objects
  QList<QJsonObject> Events(const QString& event) const {
    QList<QJsonObject> list;
    for (const QJsonObject& o : Json)
      if (o["event"].toString() == event) list << o;
    return list;
  }
};

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(Program()).isExecutable()) << Program().toStdString();
  }
  HandboxSim& AddSim(SimConfig c, int com) {
    c.ComNumber = com;
    Sims.emplace_back();
    EXPECT_TRUE(StartHandbox(Sims.back(), c, Ports.path()));
    return *Sims.back();
  }
  QString File(const QString& name) const { return Work.filePath(name); }
  // A dump of pages 02-03 from a handbox on COM2 that vanishes part-way, which
  // leaves name's part behind.
  ProgramRun CutDump(const QString& name, const QStringList& extra = {}) {
    SimConfig config;
    config.VanishAfter = 200;
    AddSim(config, 2);
    return Run(QStringList{"dump", "--port", "COM2", "--pages", "02-03", "-o", name} + extra);
  }

  // Runs the program; during, when given, is called every few milliseconds
  // while it runs, with the process.
  ProgramRun Run(const QStringList& args, const std::function<void(QProcess&)>& during = {},
                 const QString& program = Program()) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    env.insert("QUILLMAW_PORTS_DIR", Ports.path());
    env.insert("QUILLMAW_NO_SYSTEM_PORTS", "1");
    if (QuickTimings) env.insert("QUILLMAW_QUICK_TIMINGS", "1");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(Work.path());
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(5) && t.elapsed() < kRunMs)
      if (during) during(p);
    ProgramRun r;
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "quillmaw-dump did not finish: " << args.join(' ').toStdString();
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.Err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QString& line : r.Out.split('\n', Qt::SkipEmptyParts)) {
      const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8());
      if (d.isObject()) r.Json << d.object();
    }
    return r;
  }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QByteArray Image(uint32_t address, int length) {
    QByteArray b(length, 0);
    for (int i = 0; i < length; ++i)
      b[i] = char(HandboxSim::ImageByte(address + uint32_t(i)));
    return b;
  }

  // The program's waits are short unless the test is about one.
  bool QuickTimings = true;
  QTemporaryDir Ports, Work;
  std::vector<std::unique_ptr<HandboxSim>> Sims;
};

bool PollUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    QThread::msleep(5);
  return done();
}

std::string Trace(const ProgramRun& r) {
  return ("exit " + QString::number(r.Code) + "\nstdout:\n" + r.Out + "\nstderr:\n" + r.Err)
      .toStdString();
}
} // namespace

TEST_F(CliTest, RunsWithoutDisplayAndLinksNoGuiLibraries) {
  const ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.Code, 0);
  for (const char* text :
       {"ports", "identify", "dump", "130", "143", "--verify", "--resume", "compare", "--bytes"})
    EXPECT_TRUE(help.Out.contains(text)) << text;
  // A usage error is one line and a pointer to --help, and a script gets its result.
  const ProgramRun bad = Run({"dump", "--pages", "05-03", "--json"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_EQ(bad.Err, "quillmaw-dump: From page must be less than or equal to To page\n"
                     "Try 'quillmaw-dump --help'.\n");
  ASSERT_EQ(bad.Json.size(), 1) << Trace(bad);
  EXPECT_EQ(bad.Json[0]["event"].toString(), "result");
  EXPECT_EQ(bad.Json[0]["status"].toString(), "usage");
  EXPECT_EQ(bad.Json[0]["exit_code"].toInt(), 1);

  // The version of each program, and the window program's help, with no display.
  const QString folder = QFileInfo(Program()).absolutePath();
  for (const char* name : {"quillmaw-dump", "quillmaw", "quillmaw-sim"}) {
    SCOPED_TRACE(name);
    const ProgramRun version = Run({"--version"}, {}, folder + "/" + name);
    EXPECT_EQ(version.Code, 0) << Trace(version);
    EXPECT_TRUE(version.Out.startsWith(QString(name) + " 2.")) << Trace(version);
  }
  const ProgramRun windowHelp = Run({"--help"}, {}, folder + "/quillmaw");
  EXPECT_EQ(windowHelp.Code, 0) << Trace(windowHelp);
  EXPECT_TRUE(windowHelp.Out.contains("--version")) << Trace(windowHelp);

  QProcess ldd;
  ldd.start("ldd", {Program()});
  ASSERT_TRUE(ldd.waitForFinished());
  const QString libs = QString::fromLocal8Bit(ldd.readAllStandardOutput());
  EXPECT_TRUE(libs.contains("libQt6Core")) << libs.toStdString();
  EXPECT_FALSE(libs.contains("libQt6Gui")) << libs.toStdString();
  EXPECT_FALSE(libs.contains("libQt6Widgets")) << libs.toStdString();
}

TEST_F(CliTest, PortsListsFreeAndInUseAndLeavesOutTheMissing) {
  HandboxSim& free = AddSim(SimConfig{}, 5);
  HandboxSim& taken = AddSim(SimConfig{}, 6);
  ASSERT_TRUE(QFile::link("/dev/pts/no-such-terminal", Ports.filePath("COM7")));
  // Another program holds COM6 as this program does: an exclusive lock.
  const int fd = ::open(taken.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  const ProgramRun text = Run({"ports"});
  EXPECT_EQ(text.Code, 0) << Trace(text);
  const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << Trace(text);
  EXPECT_TRUE(lines[0].startsWith("COM5 ") && lines[0].contains(free.SlavePath()) &&
              lines[0].endsWith(" free"))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("COM6 ") && lines[1].endsWith(" in use"))
      << lines[1].toStdString();

  const ProgramRun json = Run({"ports", "--json"});
  const QList<QJsonObject> ports = json.Events("port");
  ASSERT_EQ(ports.size(), 2) << Trace(json);
  EXPECT_EQ(ports[0]["port"].toString(), "COM5");
  EXPECT_EQ(ports[0]["number"].toInt(), 5);
  EXPECT_EQ(ports[0]["device"].toString(), free.SlavePath());
  EXPECT_EQ(ports[0]["state"].toString(), "free");
  EXPECT_EQ(ports[1]["state"].toString(), "in use");
  ASSERT_EQ(json.Events("result").size(), 1);
  EXPECT_EQ(json.Json.last()["event"].toString(), "result");
  ::close(fd);
}

TEST_F(CliTest, IdentifyJsonNamesModelFirmwareMethodsPortAndBaud) {
  struct TableCase {
    const char* Model;
    int Com;
    int Code;
    const char* Name;
    const char* Version;
    const char* Date;
  };
  const TableCase cases[] = {
      {"497", 3, 3, "Autostar 495/497", "43Eg", "Apr 03 2007"},
      {"lx200gps", 4, 7, "LX200GPS", "4.2g", "Sep 27 2006"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Model);
    SimConfig config;
    config.Model = c.Model;
    AddSim(config, c.Com);
    const ProgramRun r = Run({"identify", "--port", QString("COM%1").arg(c.Com), "--json"});
    ASSERT_EQ(r.Code, 0) << Trace(r);
    ASSERT_EQ(r.Events("identify").size(), 1) << Trace(r);
    const QJsonObject id = r.Events("identify").first();
    EXPECT_EQ(id["model"].toInt(), c.Code);
    EXPECT_EQ(id["model_name"].toString(), c.Name);
    EXPECT_EQ(id["firmware_version"].toString(), c.Version);
    EXPECT_TRUE(id["firmware_date"].toString().contains(QString(c.Date).right(4)))
        << id["firmware_date"].toString().toStdString();
    EXPECT_EQ(id["port"].toString(), QString("COM%1").arg(c.Com));
    EXPECT_EQ(id["baud"].toInt(), 9600);
    EXPECT_EQ(id["methods"].toArray(), (QJsonArray{"download", "extended_peek", "standard_peek"}));
    EXPECT_EQ(r.Json.last()["event"].toString(), "result");
    EXPECT_EQ(r.Json.last()["exit_code"].toInt(), 0);
    Sims.clear();
  }
}

// A port that floods a mode letter before the handbox's port: identify
// passes over it in seconds, finds the handbox, and its memory stays small.
TEST_F(CliTest, IdentifyPassesOverAPortThatFloodsAModeLetter) {
  FloodLine flood(Ports.path(), 1, 'A');
  ASSERT_TRUE(flood.Ok());
  AddSim(SimConfig{}, 2);
  qint64 peakKb = 0;
  QElapsedTimer clock;
  clock.start();
  const ProgramRun r = Run({"identify", "--json"}, [&](QProcess& p) {
    peakKb = std::max(peakKb, ResidentBytes(p.processId()) / 1024);
  });
  EXPECT_LT(clock.elapsed(), 15000);
  ASSERT_EQ(r.Code, 0) << Trace(r);
  ASSERT_EQ(r.Events("identify").size(), 1) << Trace(r);
  EXPECT_EQ(r.Events("identify").first()["port"].toString(), "COM2");
  EXPECT_LT(peakKb, 200 * 1024) << "peak resident memory in KiB";
}

// Exit 2 is the handbox's fault, 3 only a part left: a missing port, a port in
// use, an identification that fails, a model that cannot be dumped.
TEST_F(CliTest, NoHandboxIsExitCodeTwo) {
  const ProgramRun none = Run({"identify", "--port", "COM9"});
  EXPECT_EQ(none.Code, 2) << Trace(none);

  HandboxSim& taken = AddSim(SimConfig{}, 6);
  const int fd = ::open(taken.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProgramRun inUse = Run({"identify", "-p", "COM6"});
  EXPECT_EQ(inUse.Code, 2) << Trace(inUse);
  EXPECT_EQ(inUse.Err.count("COM6"), 1) << Trace(inUse);
  ::close(fd);

  // A reply the identification cannot read ends the command before any part.
  SimConfig mute;
  mute.DropCommand = ":GVP#";
  AddSim(mute, 7);
  const ProgramRun failed = Run({"dump", "--port", "COM7", "--json", "-o", File("mute.bin")});
  EXPECT_EQ(failed.Code, 2) << Trace(failed);
  ASSERT_FALSE(failed.Json.isEmpty()) << Trace(failed);
  EXPECT_EQ(failed.Json.last()["status"].toString(), "failed");
  EXPECT_FALSE(QFile::exists(File("mute.bin.part")));
  // The same message for each lost reply is shown once.
  EXPECT_EQ(failed.Err.count("refer log for details"), 1) << Trace(failed);

  SimConfig etx;
  etx.Model = "etx-ls";
  AddSim(etx, 8);
  const ProgramRun refused = Run({"dump", "--port", "COM8", "--json"});
  EXPECT_EQ(refused.Code, 2) << Trace(refused);
  EXPECT_TRUE(refused.Err.contains("The ETX-LS (model 6) cannot be dumped")) << Trace(refused);
  ASSERT_FALSE(refused.Json.isEmpty()) << Trace(refused);
  EXPECT_EQ(refused.Json.last()["status"].toString(), "not_dumpable");
  // identify finds it, says so plainly, and has done what it was asked.
  const ProgramRun identified = Run({"identify", "--port", "COM8"});
  EXPECT_EQ(identified.Code, 0) << Trace(identified);
  EXPECT_TRUE(identified.Out.contains("Methods:   none: The ETX-LS (model 6) cannot be dumped"))
      << Trace(identified);
}

// The result is the last line of every run, after what the closing steps say.
TEST_F(CliTest, TheResultIsTheLastLine) {
  SimConfig gps;
  gps.Model = "lx200gps";
  gps.Baud = 38400;
  AddSim(gps, 5);
  const ProgramRun raised = Run({"dump", "--port", "COM5", "--pages", "00-00", "--method", "peek",
                                 "--faster-baud", "--json", "-o", File("raised.bin")});
  ASSERT_EQ(raised.Code, 0) << Trace(raised);
  ASSERT_FALSE(raised.Json.isEmpty());
  EXPECT_EQ(raised.Json.last()["event"].toString(), "result") << Trace(raised);
  EXPECT_EQ(raised.Events("result").size(), 1);
}

// A model that can only download is not read by peek behind the user's back.
TEST_F(CliTest, PeekOnAModelThatOnlyDownloadsIsRefused) {
  SimConfig max;
  max.Model = "maxmount";
  HandboxSim& sim = AddSim(max, 3);
  const ProgramRun r =
      Run({"dump", "--port", "COM3", "--method", "peek", "--json", "-o", File("m.bin")});
  EXPECT_EQ(r.Code, 1) << Trace(r);
  EXPECT_TRUE(r.Err.contains("The MAXMount (model 24) can only be read in download mode"))
      << Trace(r);
  ASSERT_FALSE(r.Json.isEmpty());
  EXPECT_EQ(r.Json.last()["status"].toString(), "usage");
  EXPECT_FALSE(sim.Commands().contains(QByteArray(1, 0x04))) << "download mode was entered";
  EXPECT_FALSE(QFile::exists(File("m.bin.part")));
}

// SIGINT, SIGTERM and SIGHUP end a search or an identification within a second,
// and nothing starts after them: no identity printed, no download mode, no part.
TEST_F(CliTest, SignalsEndASearchOrAnIdentificationWithinASecond) {
  QuickTimings = false; // about real waits: the signal must land inside them
  std::vector<std::unique_ptr<PtyPeer>> silent;
  for (int com = 1; com <= 5; ++com)
    silent.push_back(std::make_unique<PtyPeer>(Ports.path(), com));
  SimConfig fast;
  fast.Baud = 19200; // found only in the last pass
  HandboxSim& sim = AddSim(fast, 6);
  SimConfig slow;
  slow.ReplyDelayMs = 400; // the identification takes seconds
  HandboxSim& slowSim = AddSim(slow, 7);
  struct TableCase {
    QStringList Args;
    int Signal;
    int Code;
    std::function<bool()> When;
  };
  QElapsedTimer clock;
  const TableCase cases[] = {
      {{"identify", "--json"}, SIGINT, 130, [&] { return clock.elapsed() > 1500; }},
      {{"identify", "-p", "COM6"}, SIGTERM, 143, [&] { return clock.elapsed() > 1200; }},
      {{"dump", "-p", "COM6", "-o", File("s.bin")},
       SIGHUP,
       143,
       [&] { return clock.elapsed() > 1200; }},
      {{"dump", "-p", "COM7", "-o", File("t.bin")},
       SIGINT,
       130,
       [&] { return slowSim.Commands().contains(":GVP#"); }},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    sim.ClearCounters();
    slowSim.ClearCounters();
    qint64 sentAt = -1;
    clock.start();
    const ProgramRun r = Run(c.Args, [&](QProcess& p) {
      if (sentAt >= 0 || !c.When()) return;
      ::kill(pid_t(p.processId()), c.Signal);
      sentAt = clock.elapsed();
    });
    ASSERT_GE(sentAt, 0) << Trace(r);
    EXPECT_LT(clock.elapsed() - sentAt, 1500) << Trace(r); // a second, and room for a busy machine
    EXPECT_EQ(r.Code, c.Code) << Trace(r);
    EXPECT_FALSE(r.Out.contains("Model:")) << Trace(r);
    EXPECT_FALSE(r.Err.contains("download mode")) << Trace(r);
    if (!r.Json.isEmpty()) {
      EXPECT_EQ(r.Json.last()["status"].toString(), "cancelled");
    }
    for (HandboxSim* h : {&sim, &slowSim}) {
      EXPECT_FALSE(h->InDownloadMode());
      for (const QByteArray& command : h->Commands())
        EXPECT_FALSE(command.startsWith(":EP") || command.startsWith('R')) << command.toStdString();
    }
    EXPECT_FALSE(QFile::exists(File("s.bin.part")) || QFile::exists(File("t.bin.part")));
  }
}

// Both files equal the simulator's memory; the defaults name the file and the
// logs as the window does, and a named file gives the logs its name.
TEST_F(CliTest, DownloadAndStandardPeekDumpsEqualTheMemory) {
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  const ProgramRun download = Run({"dump", "--port", "COM2", "--pages", "02-03"});
  ASSERT_EQ(download.Code, 0) << Trace(download);
  const QString name = File("497Dump x02tox03.bin");
  EXPECT_TRUE(Read(name) == Image(0x28000, kHalf) + Image(0x38000, kHalf));
  EXPECT_TRUE(QFile::exists(File("497Dump x02tox03_log.txt")));
  EXPECT_TRUE(QFile::exists(File("497Dump x02tox03_log_full.txt")));
  EXPECT_TRUE(sim.Commands().contains("I"));
  EXPECT_FALSE(sim.InDownloadMode());
  EXPECT_FALSE(download.Err.contains("Question: Data Mode required [Download / Peek] -> Peek"));

  Sims.clear();
  SimConfig std;
  std.ExtPeek = 0;
  HandboxSim& peek = AddSim(std, 2);
  ASSERT_TRUE(QDir(Work.path()).mkdir("logs"));
  const ProgramRun r = Run({"dump", "--port", "COM2", "--pages", "01-01", "--method", "peek", "-o",
                            File("std.bin"), "--log-dir", File("logs"), "--json"});
  ASSERT_EQ(r.Code, 0) << Trace(r);
  EXPECT_TRUE(Read(File("std.bin")) == Image(0x18000, kHalf));
  EXPECT_TRUE(QFile::exists(File("logs/std_log.txt")));
  EXPECT_TRUE(QFile::exists(File("logs/std_log_full.txt")));
  int peeks = 0;
  for (const QByteArray& c : peek.Commands())
    peeks += c.startsWith(":EP");
  EXPECT_GE(peeks, 0x4000); // two bytes a read, and the identification's few
  EXPECT_LT(peeks, 0x4000 + 16);
  const QJsonObject result = r.Json.last();
  EXPECT_EQ(result["event"].toString(), "result");
  EXPECT_EQ(result["status"].toString(), "complete");
  EXPECT_EQ(result["method"].toString(), "standard_peek");
  EXPECT_EQ(result["bytes"].toDouble(), kHalf);
  EXPECT_EQ(result["sha256"].toString().size(), 64);
  ASSERT_FALSE(r.Events("start").isEmpty());
  EXPECT_EQ(r.Events("start").first()["bytes_total"].toDouble(), kHalf);
  ASSERT_EQ(r.Events("page").size(), 1);
  EXPECT_EQ(r.Events("page").first()["page"].toString(), "01");
  // Without a terminal the progress comes one line a page.
  EXPECT_TRUE(r.Err.contains("dump: page 01")) << Trace(r);
}

// Piped, a page that takes longer than ten seconds still shows it is alive; a
// complete run ends with its summary, and -q keeps everything but errors away.
TEST_F(CliTest, ProgressLinesAndTheClosingSummary) {
  SimConfig slow;
  slow.ReplyDelayMs = 45; // two replies to each of a page's 128 reads: over eleven seconds
  AddSim(slow, 2);
  const QString name = File("slow.bin");
  const ProgramRun r = Run({"dump", "-p", "COM2", "--pages", "02-02", "-o", name});
  ASSERT_EQ(r.Code, 0) << Trace(r);
  QStringList lines;
  for (const QString& line : r.Err.split('\n'))
    if (line.startsWith("dump: page 02")) lines << line;
  ASSERT_GE(lines.size(), 3) << Trace(r); // the page, one every ten seconds, the end
  EXPECT_TRUE(lines.last().contains("100.0%  32768/32768 bytes")) << Trace(r);
  EXPECT_EQ(lines.filter("100.0%").size(), 1) << "the last line comes once";
  const QByteArray sha = QCryptographicHash::hash(Read(name), QCryptographicHash::Sha256).toHex();
  EXPECT_TRUE(r.Err.contains("Complete: " + name + "  32768 bytes  SHA-256 " + sha + "  0:00:"))
      << Trace(r);

  Sims.clear();
  AddSim(SimConfig{}, 2);
  const ProgramRun quiet =
      Run({"dump", "-q", "-p", "COM2", "--pages", "02-02", "-o", File("q.bin")});
  ASSERT_EQ(quiet.Code, 0) << Trace(quiet);
  EXPECT_EQ(quiet.Err, "") << Trace(quiet);
  const ProgramRun quietFail = Run({"identify", "-q", "-p", "COM9"});
  EXPECT_EQ(quietFail.Code, 2);
  EXPECT_TRUE(quietFail.Err.startsWith("Error: ")) << Trace(quietFail);
  // -v: the communication log as it is written.
  const ProgramRun verbose = Run({"identify", "-v", "-p", "COM2"});
  ASSERT_EQ(verbose.Code, 0) << Trace(verbose);
  EXPECT_TRUE(verbose.Err.contains("Validate mount")) << Trace(verbose);
  EXPECT_TRUE(verbose.Err.contains(":GVP#")) << Trace(verbose);
}

// identify --all names every handbox on every free port, each at its own rate.
TEST_F(CliTest, IdentifyAllListsEveryHandbox) {
  AddSim(SimConfig{}, 2);
  SimConfig gps;
  gps.Model = "lx200gps";
  gps.Baud = 19200;
  AddSim(gps, 4);
  PtyPeer silent(Ports.path(), 3);
  const ProgramRun r = Run({"identify", "--all", "--json"});
  ASSERT_EQ(r.Code, 0) << Trace(r);
  const QList<QJsonObject> found = r.Events("identify");
  ASSERT_EQ(found.size(), 2) << Trace(r);
  EXPECT_EQ(found[0]["port"].toString(), "COM2");
  EXPECT_EQ(found[0]["model"].toInt(), 3);
  EXPECT_EQ(found[1]["port"].toString(), "COM4");
  EXPECT_EQ(found[1]["model"].toInt(), 7);
  EXPECT_EQ(found[1]["baud"].toInt(), 19200);
  EXPECT_EQ(r.Json.last()["handboxes"].toInt(), 2);

  Sims.clear();
  const ProgramRun none = Run({"identify", "--all"});
  EXPECT_EQ(none.Code, 2) << Trace(none);
}

// A handbox its owner keeps at 38400 is left there by a run that did not change
// its rate, and set back only from a rate the run raised.
TEST_F(CliTest, OnlyARateTheRunRaisedIsSetBack) {
  SimConfig gps;
  gps.Model = "lx200gps";
  gps.Baud = 38400;
  HandboxSim& sim = AddSim(gps, 5);
  const QStringList peek = {"dump", "--port", "COM5", "--pages", "00-00", "--method", "peek"};
  struct {
    QStringList Args;
    int Baud;
  } cases[] = {
      {{"identify", "--port", "COM5"}, 38400},
      {peek + QStringList{"--no-faster-baud", "-o", File("kept.bin")}, 38400},
      {peek + QStringList{"--faster-baud", "-o", File("raised.bin")}, 9600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    sim.Update([](SimConfig& s) { s.Baud = 38400; });
    sim.ClearCounters();
    const ProgramRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << Trace(r);
    EXPECT_EQ(sim.CurrentBaud(), c.Baud) << Trace(r);
    EXPECT_EQ(sim.Commands().contains(":SB6#"), c.Baud == 9600) << Trace(r);
  }
}

// Ctrl-C: the block under way is finished, the handbox leaves download mode and
// goes back to 9600, the logs are saved, and the part holds whole blocks, from
// which a resumed run gives the complete file.
TEST_F(CliTest, InterruptLeavesTheHandboxSafeAndAResumablePart) {
  SimConfig gps;
  gps.Model = "lx200gps";
  HandboxSim& sim = AddSim(gps, 4);
  const QString name = File("gps.bin");
  auto reads = [&] {
    int n = 0;
    for (const QByteArray& c : sim.Commands())
      n += c.size() == 5 && c[0] == 'R';
    return n;
  };
  bool sent = false;
  const ProgramRun r =
      Run({"dump", "--port", "COM4", "--pages", "00-03", "-o", name}, [&](QProcess& p) {
        if (!sent && reads() >= 41) {
          ::kill(pid_t(p.processId()), SIGINT);
          sent = true;
        }
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.Code, 130) << Trace(r);
  const QList<QByteArray> commands = sim.Commands();
  ASSERT_TRUE(commands.contains("I")) << Trace(r);
  EXPECT_FALSE(sim.InDownloadMode());
  EXPECT_EQ(sim.CurrentBaud(), 9600);
  // Nothing after "I" asks for memory again.
  for (int i = commands.lastIndexOf("I"); i < commands.size(); ++i)
    EXPECT_NE(commands[i].left(1), "R");
  const QByteArray part = Read(name + ".part");
  EXPECT_GT(part.size(), 0);
  EXPECT_EQ(part.size() % 256, 0);
  EXPECT_LT(part.size(), 4 * kHalf);
  QByteArray whole;
  for (uint32_t page = 0; page < 4; ++page)
    whole += Image(page * kPage + kHalf, kHalf);
  EXPECT_TRUE(part == whole.left(part.size()));
  EXPECT_FALSE(QFile::exists(name));
  EXPECT_TRUE(QFile::exists(File("gps_log.txt")));
  const QStringList progress = r.Err.split('\n').filter("dump: page ");
  ASSERT_FALSE(progress.isEmpty()) << Trace(r);
  EXPECT_FALSE(progress.last().contains(" left")) << "a cancelled run has no time left";

  // A handbox with other firmware is refused; the same one continues the part.
  Sims.clear();
  SimConfig other = gps;
  other.VersionNumber = "4.2h";
  AddSim(other, 4);
  const ProgramRun refused =
      Run({"dump", "--port", "COM4", "--pages", "00-03", "--resume", "-o", name});
  EXPECT_EQ(refused.Code, 2) << Trace(refused);
  EXPECT_TRUE(Read(name + ".part") == part);
  Sims.clear();
  AddSim(gps, 4);
  const ProgramRun resumed =
      Run({"dump", "--port", "COM4", "--pages", "00-03", "--resume", "-o", name});
  ASSERT_EQ(resumed.Code, 0) << Trace(resumed);
  EXPECT_TRUE(Read(name) == whole);
  EXPECT_FALSE(QFile::exists(name + ".part"));
}

// A pulled cable costs only the blocks still to come.
TEST_F(CliTest, VanishedHandboxLeavesAPartThatResumesToTheSameFile) {
  const QString name = File("cut.bin");
  const ProgramRun cut = CutDump(name, {"--json"});
  EXPECT_EQ(cut.Code, 3) << Trace(cut);
  EXPECT_EQ(cut.Json.last()["status"].toString(), "incomplete");
  EXPECT_EQ(cut.Json.last()["part"].toString(), name + ".part");
  const QByteArray part = Read(name + ".part");
  EXPECT_GT(part.size(), 0);
  EXPECT_EQ(part.size() % 256, 0);
  EXPECT_TRUE(cut.Err.contains("--resume -o")) << Trace(cut);

  Sims.clear();
  AddSim(SimConfig{}, 2);
  const ProgramRun resumed =
      Run({"dump", "--port", "COM2", "--pages", "02-03", "--resume", "-o", name});
  ASSERT_EQ(resumed.Code, 0) << Trace(resumed);
  EXPECT_TRUE(Read(name) == Image(0x28000, kHalf) + Image(0x38000, kHalf));
  EXPECT_TRUE(
      Read(name + ".sha256")
          .startsWith(QCryptographicHash::hash(Read(name), QCryptographicHash::Sha256).toHex()));
}

// A second Ctrl-C does not wait for the block under way, but the handbox still
// gets its "I" and the part its description.
TEST_F(CliTest, SecondInterruptDropsTheBlockButStillSendsI) {
  SimConfig gps;
  gps.Model = "lx200gps";
  // From the first read on, every half block keeps the run waiting, longer than
  // some of the quick reply windows; the identification before it goes at once.
  HandboxSim* simPtr = nullptr;
  std::atomic<bool> reading{false};
  gps.BeforeReply = [&](const QByteArray& command) {
    if (command.startsWith('R') && !reading.exchange(true))
      simPtr->Update([](SimConfig& c) { c.ReplyDelayMs = 300; });
  };
  QuickTimings = false; // and the pause after "I" lets the handbox settle at its rate
  HandboxSim& sim = AddSim(gps, 4);
  simPtr = &sim;
  const QString name = File("twice.bin");
  bool sent = false;
  const ProgramRun r =
      Run({"dump", "--port", "COM4", "--pages", "00-00", "-o", name}, [&](QProcess& p) {
        if (sent || !QFile::exists(name + ".part") || sim.CommandCount() < 20) return;
        ::kill(pid_t(p.processId()), SIGINT);
        QThread::msleep(50);
        ::kill(pid_t(p.processId()), SIGINT);
        sent = true;
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.Code, 130) << Trace(r);
  EXPECT_TRUE(r.Err.contains("Second interrupt")) << Trace(r);
  EXPECT_TRUE(sim.Commands().contains("I"));
  EXPECT_TRUE(PollUntil([&] { return !sim.InDownloadMode(); }));
  EXPECT_EQ(sim.CurrentBaud(), 9600);
  EXPECT_EQ(Read(name + ".part").size() % 256, 0);
  EXPECT_TRUE(QFile::exists(name + ".part.json"));
  EXPECT_TRUE(QFile::exists(File("twice_log.txt")));
}

// The port's waits hand signals over themselves: a second Ctrl-C while a read
// waits for a handbox that has fallen silent ends the run at once, not after the
// read's time-out and the recovery's probes.
TEST_F(CliTest, SecondInterruptEndsALongWaitAtOnce) {
  SimConfig silent;
  silent.SilentAfter = 40; // in the middle of the dump
  QuickTimings = false;    // the read waits the handbox's 10 s for its block
  HandboxSim& sim = AddSim(silent, 4);
  const QString name = File("stuck.bin");
  QElapsedTimer clock;
  clock.start();
  qint64 sentAt = -1;
  const ProgramRun r =
      Run({"dump", "--port", "COM4", "--pages", "00-00", "-o", name}, [&](QProcess& p) {
        if (sentAt >= 0 || sim.CommandCount() <= silent.SilentAfter) return;
        QThread::msleep(200); // well inside the wait for the unanswered command
        ::kill(pid_t(p.processId()), SIGINT);
        QThread::msleep(50);
        ::kill(pid_t(p.processId()), SIGINT);
        sentAt = clock.elapsed();
      });
  ASSERT_GE(sentAt, 0) << Trace(r);
  // The stop's own pause after "I", and room for a busy machine.
  EXPECT_LT(clock.elapsed() - sentAt, Ms(kHandboxTimings.LeavePause) + 1500) << Trace(r);
  EXPECT_EQ(r.Code, 130) << Trace(r);
  EXPECT_TRUE(r.Err.contains("Second interrupt")) << Trace(r);
}

// A handbox that gives other bytes than the part holds at the seam cannot complete
// it, however often it is asked: refused like a part that does not fit, without
// the advice to resume again, and the part stays.
TEST_F(CliTest, AResumeTheHandboxCannotCompleteIsRefusedWithoutAdvice) {
  const QString name = File("seam.bin");
  const ProgramRun cut = CutDump(name);
  ASSERT_EQ(cut.Code, 3) << Trace(cut);
  const QByteArray part = Read(name + ".part");
  ASSERT_GT(part.size(), 0);

  Sims.clear();
  HandboxSim& other = AddSim(SimConfig{}, 2);
  const int held = int(part.size());
  const uint32_t last = held <= kHalf ? 0x28000 + held - 1 : 0x38000 + (held - kHalf) - 1;
  other.SetMemory(last, uint8_t(other.Memory(last) ^ 0xFF));
  const ProgramRun refused =
      Run({"dump", "--port", "COM2", "--pages", "02-03", "--resume", "--json", "-o", name});
  EXPECT_EQ(refused.Code, 2) << Trace(refused);
  ASSERT_FALSE(refused.Json.isEmpty()) << Trace(refused);
  EXPECT_EQ(refused.Json.last()["status"].toString(), "refused");
  EXPECT_TRUE(refused.Err.contains("does not give the bytes")) << Trace(refused);
  EXPECT_FALSE(refused.Err.contains("--resume")) << Trace(refused);
  EXPECT_FALSE(refused.Err.contains("Run it again")) << Trace(refused);
  EXPECT_TRUE(Read(name + ".part") == part);
  EXPECT_FALSE(QFile::exists(name));
}

// The second read of --verify lives in memory only: a run killed during it leaves
// nothing in the temporary folder.
TEST_F(CliTest, AVerifyKilledMidwayLeavesNoTemporaryFiles) {
  QTemporaryDir temp;
  const QByteArray savedTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  SimConfig config;
  config.ReplyDelayMs = 3; // the second read lasts long enough to be caught
  HandboxSim& sim = AddSim(config, 2);
  const QString name = File("killed.bin");
  int firstRead = -1;
  bool killed = false;
  const ProgramRun r =
      Run({"dump", "--port", "COM2", "--pages", "02-02", "--verify", "-o", name}, [&](QProcess& p) {
        if (killed || !QFile::exists(name)) return;
        if (firstRead < 0) firstRead = sim.CommandCount();
        if (sim.CommandCount() < firstRead + 40) return;
        ::kill(pid_t(p.processId()), SIGKILL);
        killed = true;
      });
  if (savedTemp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", savedTemp);
  ASSERT_TRUE(killed) << Trace(r);
  EXPECT_EQ(r.Code, -1) << Trace(r);
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
  EXPECT_TRUE(Read(name) == Image(0x28000, kHalf)) << "the first read is whole";
}

// A poke between the two reads shows as the block it changed, and only that one.
TEST_F(CliTest, VerifyReportsABlockThatChangedBetweenTheReads) {
  HandboxSim* simPtr = nullptr;
  SimConfig config;
  int seen = 0;
  const QByteArray block = QByteArray("R\x02\x85", 3) + QByteArray(1, 0) + QByteArray("\x80", 1);
  config.BeforeReply = [&](const QByteArray& cmd) {
    if (cmd == block && ++seen == 2) simPtr->SetMemory(0x028510, 0x00);
  };
  HandboxSim& sim = AddSim(config, 2);
  simPtr = &sim;
  const ProgramRun r = Run(
      {"dump", "--port", "COM2", "--pages", "02-02", "--verify", "--json", "-o", File("v.bin")});
  EXPECT_EQ(r.Code, 4) << Trace(r);
  const QList<QJsonObject> diffs = r.Events("difference");
  ASSERT_EQ(diffs.size(), 1) << Trace(r);
  EXPECT_EQ(diffs[0]["address"].toString(), "028500");
  EXPECT_EQ(r.Json.last()["status"].toString(), "differences");
  EXPECT_TRUE(Read(File("v.bin")) == Image(0x28000, kHalf)) << "the first read is kept";

  const ProgramRun same =
      Run({"dump", "--port", "COM2", "--pages", "02-02", "--verify", "-o", File("w.bin")});
  EXPECT_EQ(same.Code, 0) << Trace(same);
  EXPECT_FALSE(same.Out.contains("Differs"));
}

// A file the run could not keep, or one the user has, is refused before the
// handbox is asked for anything: with -o before the search, with the default
// name right after the identification.
TEST_F(CliTest, RefusesItsFilesBeforeReadingAByte) {
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  const auto mkfifo = [&](const QString& name) {
    return ::mkfifo(QFile::encodeName(File(name)).constData(), 0600) == 0;
  };
  const auto isFifo = [&](const QString& name) {
    struct stat st {};
    return ::lstat(QFile::encodeName(File(name)).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  QFile have(File("have.bin"));
  ASSERT_TRUE(have.open(QIODevice::WriteOnly) && have.write("the user's") > 0);
  have.close();
  ASSERT_TRUE(mkfifo("fifo.bin"));
  ASSERT_TRUE(QFile::link("/dev/null", File("mynull")));
  ASSERT_TRUE(QDir(Work.path()).mkdir("adir"));
  ASSERT_TRUE(mkfifo("x_log_full.txt"));
  QFile plain(File("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ASSERT_TRUE(QDir(Work.path()).mkdir("locked"));
  QFile::setPermissions(File("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

  struct TableCase {
    QStringList Args;
    QString Says;
  };
  QList<TableCase> cases = {
      {{"-o", File("have.bin")}, File("have.bin") + " exists already: add --force"},
      {{"-o", File("fifo.bin")}, File("fifo.bin") + " is a FIFO"},
      {{"-o", File("mynull")}, File("mynull") + " is a symbolic link to a character device"},
      {{"-o", File("adir")}, File("adir") + " is a folder"},
      {{"-o", File("gone/x.bin")}, "the folder " + File("gone") + " cannot be used: No such file"},
      {{"-o", File(QString(250, 'a'))}, "File name too long"},
      {{"-o", File("x.bin"), "--log-dir", File("nologs")},
       "the folder " + File("nologs") + " cannot be used: No such file"},
      {{"-o", File("x.bin"), "--log-dir", File("plain")}, File("plain") + " is not a folder"},
      {{"-o", File("x.bin")}, File("x_log_full.txt") + " is a FIFO"},
      // Where not even root may make a file.
      {{"-o", File("x.bin"), "--log-dir", "/proc"}, "the folder /proc cannot be written"},
  };
  // The owner of a folder without write permission is refused, unless root.
  if (::geteuid() != 0)
    cases.append({{"-o", File("x.bin"), "--log-dir", File("locked")},
                  "the folder " + File("locked") + " cannot be written: Permission denied"});
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const ProgramRun r = Run(QStringList{"dump", "--port", "COM2", "--json"} + c.Args);
    EXPECT_EQ(r.Code, 1) << Trace(r);
    EXPECT_TRUE(r.Err.contains(c.Says)) << Trace(r);
    ASSERT_FALSE(r.Json.isEmpty()) << Trace(r);
    EXPECT_EQ(r.Json.last()["status"].toString(), "refused");
    EXPECT_TRUE(sim.Received().isEmpty()) << "the handbox was asked";
  }
  EXPECT_TRUE(isFifo("fifo.bin"));
  EXPECT_EQ(QFileInfo(File("mynull")).symLinkTarget(), "/dev/null");
  EXPECT_TRUE(isFifo("x_log_full.txt"));
  EXPECT_FALSE(QFile::exists(File("x.bin")) || QFile::exists(File("x.bin.part")));
  EXPECT_EQ(Read(File("have.bin")), "the user's");
  QFile::setPermissions(File("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // The default name is known once the model is: after the identification,
  // before the handbox is asked for its mode or its memory.
  const ProgramRun identify = Run({"identify", "--port", "COM2"});
  ASSERT_EQ(identify.Code, 0) << Trace(identify);
  const QList<QByteArray> identification = sim.Commands();
  sim.ClearCounters();
  ASSERT_TRUE(mkfifo("497Dump x02tox03.bin"));
  const ProgramRun byDefault = Run({"dump", "--port", "COM2", "--pages", "02-03"});
  EXPECT_EQ(byDefault.Code, 1) << Trace(byDefault);
  EXPECT_TRUE(byDefault.Err.contains(File("497Dump x02tox03.bin") + " is a FIFO"))
      << Trace(byDefault);
  EXPECT_EQ(sim.Commands(), identification);
  EXPECT_TRUE(isFifo("497Dump x02tox03.bin"));

  const ProgramRun forced =
      Run({"dump", "--port", "COM2", "--pages", "02-02", "--force", "-o", File("have.bin")});
  ASSERT_EQ(forced.Code, 0) << Trace(forced);
  EXPECT_TRUE(Read(File("have.bin")) == Image(0x28000, kHalf));
}

// A part is the user's until told otherwise: a run without --resume says how to
// continue it or, when it does not fit, why not; --restart alone removes it.
TEST_F(CliTest, APartIsLeftAloneWithoutResumeOrRestart) {
  const QString name = File("cut.bin");
  const ProgramRun cut = CutDump(name);
  ASSERT_EQ(cut.Code, 3) << Trace(cut);
  const QByteArray part = Read(name + ".part");
  const QByteArray description = Read(name + ".part.json");
  ASSERT_GT(part.size(), 0);
  ASSERT_FALSE(description.isEmpty());

  Sims.clear();
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  struct TableCase {
    const char* Pages;
    QStringList Says;
  };
  const TableCase cases[] = {
      {"02-03",
       {name + ".part holds an unfinished dump: add --resume to continue it from byte",
        "--restart to remove it"}},
      {"02-02",
       {name + ".part holds an unfinished dump that this run cannot continue",
        "The plan differs: the incomplete dump holds pages 02h-03h, this run reads pages 02h-02h.",
        "Add --restart"}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Pages);
    const ProgramRun r = Run({"dump", "--port", "COM2", "--pages", c.Pages, "-o", name});
    EXPECT_EQ(r.Code, 1) << Trace(r);
    for (const QString& text : c.Says)
      EXPECT_TRUE(r.Err.contains(text)) << text.toStdString() << "\n" << Trace(r);
    EXPECT_TRUE(Read(name + ".part") == part);
    EXPECT_TRUE(Read(name + ".part.json") == description);
    EXPECT_FALSE(sim.InDownloadMode());
  }

  const ProgramRun restarted =
      Run({"dump", "--port", "COM2", "--pages", "02-03", "--restart", "-o", name});
  ASSERT_EQ(restarted.Code, 0) << Trace(restarted);
  EXPECT_TRUE(Read(name) == Image(0x28000, kHalf) + Image(0x38000, kHalf));
  EXPECT_FALSE(QFile::exists(name + ".part") || QFile::exists(name + ".part.json"));
}

// Each dump keeps its own log, named after it, with its own checksum line.
TEST_F(CliTest, TwoDumpsOfTheSamePagesKeepTwoLogs) {
  AddSim(SimConfig{}, 2);
  for (const char* stem : {"first", "second"}) {
    const ProgramRun r = Run({"dump", "--port", "COM2", "--pages", "02-02", "--json", "-o",
                              File(QString(stem) + ".bin")});
    ASSERT_EQ(r.Code, 0) << Trace(r);
    EXPECT_EQ(r.Json.last()["log"].toString(), File(QString(stem) + "_log.txt"));
  }
  for (const char* stem : {"first", "second"}) {
    SCOPED_TRACE(stem);
    const QByteArray log = Read(File(QString(stem) + "_log.txt"));
    EXPECT_TRUE(log.contains("  " + QByteArray(stem) + ".bin")) << "its checksum line";
    EXPECT_TRUE(QFile::exists(File(QString(stem) + "_log_full.txt")));
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// ---- info and compare --------------------------------------------------------------------

// Dump, change two nearby bytes and one far off in the handbox, dump again:
// compare names exactly those addresses, by page and address, whatever the file
// offsets of the two layouts.
TEST_F(CliTest, CompareNamesThePokedAddresses) {
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  const ProgramRun first = Run({"dump", "--port", "COM2", "--pages", "02-03", "-o", File("a.bin")});
  ASSERT_EQ(first.Code, 0) << Trace(first);
  EXPECT_TRUE(QFile::exists(File("a.bin.json")));
  EXPECT_FALSE(QFile::exists(File("a.bin.part.json")));
  sim.SetMemory(0x028123, uint8_t(sim.Memory(0x028123) ^ 0xFF));
  sim.SetMemory(0x028130, uint8_t(sim.Memory(0x028130) ^ 0x01));
  sim.SetMemory(0x038200, 'Q');
  // The second with the low part too: its page 02 starts at file offset 0.
  const ProgramRun second =
      Run({"dump", "--port", "COM2", "--pages", "02-03", "--low", "-o", File("b.bin")});
  ASSERT_EQ(second.Code, 0) << Trace(second);

  const ProgramRun json = Run({"compare", File("a.bin"), File("b.bin"), "--json", "--bytes"});
  EXPECT_EQ(json.Code, 4) << Trace(json);
  const QList<QJsonObject> ranges = json.Events("range");
  ASSERT_EQ(ranges.size(), 2) << Trace(json);
  EXPECT_EQ(ranges[0]["address"].toString(), "028123");
  EXPECT_EQ(ranges[0]["page"].toString(), "02");
  EXPECT_EQ(ranges[0]["from"].toString(), "8123");
  EXPECT_EQ(ranges[0]["to"].toString(), "8130");
  EXPECT_EQ(ranges[0]["bytes"].toDouble(), 14);
  EXPECT_EQ(ranges[0]["differing"].toDouble(), 2);
  EXPECT_EQ(ranges[0]["offset_a"].toString(), "000123");
  EXPECT_EQ(ranges[0]["offset_b"].toString(), "008123");
  EXPECT_EQ(ranges[0]["b"].toString(),
            QString::fromLatin1(Read(File("b.bin")).mid(0x8123, 14).toHex()));
  EXPECT_EQ(ranges[1]["address"].toString(), "038200");
  EXPECT_EQ(ranges[1]["b"].toString(), "51");
  const QList<QJsonObject> only = json.Events("only");
  ASSERT_EQ(only.size(), 1);
  EXPECT_EQ(only[0]["side"].toString(), "B");
  EXPECT_EQ(only[0]["address"].toString(), "020000");
  EXPECT_EQ(only[0]["bytes"].toDouble(), kHalf);
  const QJsonObject result = json.Json.last();
  EXPECT_EQ(result["event"].toString(), "result");
  EXPECT_EQ(result["status"].toString(), "differences");
  EXPECT_EQ(result["exit_code"].toInt(), 4);
  EXPECT_EQ(result["differing_bytes"].toDouble(), 3);
  EXPECT_EQ(result["compared_bytes"].toDouble(), 2 * kHalf);

  const ProgramRun text = Run({"compare", File("a.bin"), File("b.bin"), "--bytes"});
  EXPECT_EQ(text.Code, 4);
  EXPECT_TRUE(text.Out.contains("Differs: page 02h  8123h-8130h  14 bytes, 2 differ"))
      << Trace(text);
  EXPECT_TRUE(text.Out.contains("Differs: page 03h  8200h-8200h  1 byte, 1 differs"))
      << Trace(text);
  EXPECT_TRUE(text.Out.contains(" B 51 ") && text.Out.contains(" Q")) << Trace(text);
  EXPECT_TRUE(text.Out.contains("Only in B: page 02h  0000h-7FFFh  32768 bytes"));

  const ProgramRun same = Run({"compare", File("a.bin"), File("a.bin"), "--json"});
  EXPECT_EQ(same.Code, 0) << Trace(same);
  EXPECT_EQ(same.Json.last()["status"].toString(), "same");
}

// Dumps by extended peek and by download of other pages: compared at the same
// page and address, and what only one holds is listed.
TEST_F(CliTest, CompareMatchesOtherPagesAndMethodsByAddress) {
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  ASSERT_EQ(Run({"dump", "--port", "COM2", "--pages", "03-04", "-o", File("d.bin")}).Code, 0);
  sim.SetMemory(0x048765, uint8_t(sim.Memory(0x048765) ^ 0x10));
  const ProgramRun peek = Run({"dump", "--port", "COM2", "--pages", "04-05", "--low", "--method",
                               "peek", "-o", File("p.bin"), "--json"});
  ASSERT_EQ(peek.Code, 0) << Trace(peek);
  ASSERT_EQ(peek.Json.last()["method"].toString(), "extended_peek");

  const ProgramRun r = Run({"compare", File("d.bin"), File("p.bin"), "--json"});
  EXPECT_EQ(r.Code, 4) << Trace(r);
  const QList<QJsonObject> ranges = r.Events("range");
  ASSERT_EQ(ranges.size(), 1) << Trace(r);
  EXPECT_EQ(ranges[0]["address"].toString(), "048765");
  EXPECT_EQ(ranges[0]["bytes"].toDouble(), 1);
  QStringList only;
  for (const QJsonObject& o : r.Events("only"))
    only << o["side"].toString() + " " + o["address"].toString() + " " +
                QString::number(o["bytes"].toInt());
  EXPECT_EQ(only, QStringList({"A 038000 32768", "B 000000 32768", "B 058000 32768"}));
  EXPECT_EQ(r.Json.last()["compared_bytes"].toDouble(), kHalf);

  const ProgramRun info = Run({"info", File("p.bin"), "--json"});
  EXPECT_EQ(info.Code, 0) << Trace(info);
  const QJsonObject o = info.Events("info").value(0);
  EXPECT_EQ(o["method"].toString(), "extended_peek");
  EXPECT_TRUE(o["low_ram"].toBool());
  EXPECT_EQ(o["checksum"].toString(), "matches");
  EXPECT_EQ(o["description_sha256"].toString(), "matches");
  EXPECT_EQ(o["firmware_version"].toString(), "43Eg");
  const QJsonArray layout = o["layout"].toArray();
  ASSERT_EQ(layout.size(), 3);
  // The extended peek's low part is page 00's, first in the file.
  EXPECT_EQ(layout[0].toObject()["page"].toString(), "00");
  EXPECT_EQ(layout[1].toObject()["offset"].toString(), "008000");
  EXPECT_EQ(layout[1].toObject()["page"].toString(), "04");
  EXPECT_EQ(layout[1].toObject()["from"].toString(), "8000");
  EXPECT_EQ(layout[1].toObject()["to"].toString(), "FFFF");
}

// A dump made before descriptions were kept has its layout given on the command
// line; without one, or with one that does not fit the file, it cannot be read.
TEST_F(CliTest, ADumpWithoutDescriptionIsReadByItsGivenLayout) {
  AddSim(SimConfig{}, 2);
  ASSERT_EQ(Run({"dump", "--port", "COM2", "--pages", "02-03", "-o", File("old.bin")}).Code, 0);
  ASSERT_TRUE(QFile::remove(File("old.bin.json")));

  const ProgramRun unknown = Run({"info", File("old.bin")});
  EXPECT_EQ(unknown.Code, 2) << Trace(unknown);
  EXPECT_TRUE(unknown.Err.contains("has no description") && unknown.Err.contains("--model"))
      << Trace(unknown);
  EXPECT_EQ(Run({"compare", File("old.bin"), File("old.bin")}).Code, 2);

  const ProgramRun given = Run({"info", File("old.bin"), "--model", "3", "--pages", "02-03"});
  EXPECT_EQ(given.Code, 0) << Trace(given);
  EXPECT_TRUE(given.Out.contains("000000h-007FFFh   02h   8000h-FFFFh")) << Trace(given);
  EXPECT_TRUE(given.Out.contains("008000h-00FFFFh   03h   8000h-FFFFh")) << Trace(given);
  EXPECT_TRUE(given.Out.contains("matches old.bin.sha256")) << Trace(given);

  const ProgramRun misfit = Run({"info", File("old.bin"), "--model", "497", "--pages", "02-04"});
  EXPECT_EQ(misfit.Code, 2) << Trace(misfit);
  EXPECT_TRUE(misfit.Err.contains("holds 65536 bytes, but its layout")) << Trace(misfit);

  const struct {
    QStringList Args;
    const char* Told;
  } usage[] = {
      {{"compare", File("old.bin")}, "two dump files"},
      {{"info"}, "one or more"},
      {{"info", File("old.bin"), "--pages", "02-03"}, "need --model"},
      {{"info", File("old.bin"), "--model", "3", "--method", "peek"}, "extended-peek"},
      {{"info", File("old.bin"), "--model", "99"}, "--model takes"},
      {{"info", File("old.bin"), "--bytes"}, "unknown option"},
  };
  for (const auto& c : usage) {
    const ProgramRun r = Run(c.Args);
    EXPECT_EQ(r.Code, 1) << c.Args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.contains(c.Told)) << Trace(r);
  }
}

// One changed byte in a dump fails its .sha256 and its description's SHA-256:
// info says so with exit 4; compare still shows where, with a warning. A file that
// cannot be read is exit 2.
TEST_F(CliTest, ADamagedDumpFailsItsChecksum) {
  AddSim(SimConfig{}, 2);
  ASSERT_EQ(Run({"dump", "--port", "COM2", "--pages", "02-02", "-o", File("ok.bin")}).Code, 0);
  ASSERT_TRUE(QFile::copy(File("ok.bin"), File("bad.bin")));
  for (const char* suffix : {".sha256", ".json"}) {
    QByteArray text = Read(File("ok.bin") + suffix);
    QFile f(File("bad.bin") + suffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.replace("ok.bin", "bad.bin"));
  }
  EXPECT_EQ(Run({"info", File("bad.bin")}).Code, 0) << "a copy is whole";
  {
    QFile f(File("bad.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(0x100);
    f.write("!");
  }
  const ProgramRun info = Run({"info", File("ok.bin"), File("bad.bin"), "--json"});
  EXPECT_EQ(info.Code, 4) << Trace(info);
  const QList<QJsonObject> files = info.Events("info");
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0]["checksum"].toString(), "matches");
  EXPECT_EQ(files[1]["checksum"].toString(), "differs");
  EXPECT_EQ(files[1]["description_sha256"].toString(), "differs");
  EXPECT_EQ(info.Json.last()["status"].toString(), "damaged");
  const ProgramRun text = Run({"info", File("bad.bin")});
  EXPECT_TRUE(text.Out.contains("DOES NOT MATCH bad.bin.sha256")) << Trace(text);

  const ProgramRun compare = Run({"compare", File("ok.bin"), File("bad.bin"), "--json"});
  EXPECT_EQ(compare.Code, 4) << Trace(compare);
  EXPECT_TRUE(compare.Err.contains("bad.bin does not match its SHA-256")) << Trace(compare);
  ASSERT_EQ(compare.Events("range").size(), 1);
  EXPECT_EQ(compare.Events("range")[0]["address"].toString(), "028100");

  const ProgramRun missing = Run({"compare", File("ok.bin"), File("gone.bin"), "--json"});
  EXPECT_EQ(missing.Code, 2) << Trace(missing);
  EXPECT_EQ(missing.Json.last()["status"].toString(), "unreadable");
  ASSERT_EQ(::mkfifo(QFile::encodeName(File("fifo.bin")).constData(), 0600), 0);
  const ProgramRun fifo = Run({"info", File("fifo.bin")});
  EXPECT_EQ(fifo.Code, 2) << Trace(fifo);
  EXPECT_TRUE(fifo.Err.contains("FIFO")) << Trace(fifo);
}
