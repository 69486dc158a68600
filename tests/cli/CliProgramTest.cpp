// quillmaw-dump as a user runs it: the program against simulated handboxes on
// pseudo-terminals, with no display variables in its environment.
#include "../platform/PtyPeer.h"
#include "HandboxSim.h"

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

struct TRun {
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
    c.PortsDir = Ports.path();
    Sims.push_back(std::make_unique<HandboxSim>(c));
    QString error;
    EXPECT_TRUE(Sims.back()->Start(&error)) << error.toStdString();
    return *Sims.back();
  }
  QString File(const QString& name) const { return Work.filePath(name); }

  // Runs the program; during, when given, is called every few milliseconds
  // while it runs, with the process.
  TRun Run(const QStringList& args, const std::function<void(QProcess&)>& during = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    env.insert("QUILLMAW_PORTS_DIR", Ports.path());
    env.insert("QUILLMAW_NO_SYSTEM_PORTS", "1");
    if (QuickTimings) env.insert("QUILLMAW_QUICK_TIMINGS", "1");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(Work.path());
    p.start(Program(), args);
    EXPECT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(5) && t.elapsed() < kRunMs)
      if (during) during(p);
    TRun r;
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

std::string Trace(const TRun& r) {
  return ("exit " + QString::number(r.Code) + "\nstdout:\n" + r.Out + "\nstderr:\n" + r.Err)
      .toStdString();
}
} // namespace

TEST_F(CliTest, RunsWithoutDisplayAndLinksNoGuiLibraries) {
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Code, 0);
  for (const char* text : {"ports", "identify", "dump", "130", "143", "--verify", "--resume"})
    EXPECT_TRUE(help.Out.contains(text)) << text;
  const TRun bad = Run({"dump", "--pages", "05-03"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_TRUE(bad.Err.contains("From page must be lest than or equal to To page"));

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

  const TRun text = Run({"ports"});
  EXPECT_EQ(text.Code, 0) << Trace(text);
  const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << Trace(text);
  EXPECT_TRUE(lines[0].startsWith("COM5 ") && lines[0].contains(free.SlavePath()) &&
              lines[0].endsWith(" free"))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("COM6 ") && lines[1].endsWith(" in use"))
      << lines[1].toStdString();

  const TRun json = Run({"ports", "--json"});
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
  struct TCase {
    const char* Model;
    int Com;
    int Code;
    const char* Name;
    const char* Version;
    const char* Date;
  };
  const TCase cases[] = {
      {"497", 3, 3, "Autostar 495/497", "43Eg", "Apr 03 2007"},
      {"lx200gps", 4, 7, "LX200GPS", "4.2g", "Sep 27 2006"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Model);
    SimConfig config;
    config.Model = c.Model;
    AddSim(config, c.Com);
    const TRun r = Run({"identify", "--port", QString("COM%1").arg(c.Com), "--json"});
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
  TFloodLine flood(Ports.path(), 1, 'A');
  ASSERT_TRUE(flood.Ok());
  AddSim(SimConfig{}, 2);
  qint64 peakKb = 0;
  QElapsedTimer clock;
  clock.start();
  const TRun r = Run({"identify", "--json"}, [&](QProcess& p) {
    QFile status(QString("/proc/%1/status").arg(p.processId()));
    if (!status.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:"))
        peakKb = std::max(peakKb, line.mid(6).trimmed().split(' ').value(0).toLongLong());
  });
  EXPECT_LT(clock.elapsed(), 15000);
  ASSERT_EQ(r.Code, 0) << Trace(r);
  ASSERT_EQ(r.Events("identify").size(), 1) << Trace(r);
  EXPECT_EQ(r.Events("identify").first()["port"].toString(), "COM2");
  EXPECT_LT(peakKb, 200 * 1024) << "peak resident memory in KiB";
}

TEST_F(CliTest, NoHandboxIsExitCodeTwo) {
  const TRun none = Run({"identify", "--port", "COM9"});
  EXPECT_EQ(none.Code, 2) << Trace(none);
  SimConfig etx;
  etx.Model = "etx-ls";
  AddSim(etx, 8);
  const TRun refused = Run({"dump", "--port", "COM8"});
  EXPECT_EQ(refused.Code, 2) << Trace(refused);
  EXPECT_TRUE(refused.Err.contains("cannot be dumped")) << Trace(refused);
}

// Both files equal the simulator's memory; the defaults name the file and the
// logs as the window does, and a named file gives the logs its name.
TEST_F(CliTest, DownloadAndStandardPeekDumpsEqualTheMemory) {
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  const TRun download = Run({"dump", "--port", "COM2", "--pages", "02-03"});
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
  const TRun r = Run({"dump", "--port", "COM2", "--pages", "01-01", "--method", "peek", "-o",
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
    const TRun r = Run(c.Args);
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
  const TRun r = Run({"dump", "--port", "COM4", "--pages", "00-03", "-o", name}, [&](QProcess& p) {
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

  // A handbox with other firmware is refused; the same one continues the part.
  Sims.clear();
  SimConfig other = gps;
  other.VersionNumber = "4.2h";
  AddSim(other, 4);
  const TRun refused = Run({"dump", "--port", "COM4", "--pages", "00-03", "--resume", "-o", name});
  EXPECT_EQ(refused.Code, 2) << Trace(refused);
  EXPECT_TRUE(Read(name + ".part") == part);
  Sims.clear();
  AddSim(gps, 4);
  const TRun resumed = Run({"dump", "--port", "COM4", "--pages", "00-03", "--resume", "-o", name});
  ASSERT_EQ(resumed.Code, 0) << Trace(resumed);
  EXPECT_TRUE(Read(name) == whole);
  EXPECT_FALSE(QFile::exists(name + ".part"));
}

// A pulled cable costs only the blocks still to come.
TEST_F(CliTest, VanishedHandboxLeavesAPartThatResumesToTheSameFile) {
  SimConfig config;
  config.VanishAfter = 200;
  AddSim(config, 2);
  const QString name = File("cut.bin");
  const TRun cut = Run({"dump", "--port", "COM2", "--pages", "02-03", "-o", name, "--json"});
  EXPECT_EQ(cut.Code, 3) << Trace(cut);
  EXPECT_EQ(cut.Json.last()["status"].toString(), "incomplete");
  EXPECT_EQ(cut.Json.last()["part"].toString(), name + ".part");
  const QByteArray part = Read(name + ".part");
  EXPECT_GT(part.size(), 0);
  EXPECT_EQ(part.size() % 256, 0);
  EXPECT_TRUE(cut.Err.contains("--resume -o")) << Trace(cut);

  Sims.clear();
  AddSim(SimConfig{}, 2);
  const TRun resumed = Run({"dump", "--port", "COM2", "--pages", "02-03", "--resume", "-o", name});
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
  gps.ReplyDelayMs = 300; // every half block keeps the run waiting
  QuickTimings = false;   // ... longer than some of the quick reply windows
  HandboxSim& sim = AddSim(gps, 4);
  const QString name = File("twice.bin");
  bool sent = false;
  const TRun r = Run({"dump", "--port", "COM4", "--pages", "00-00", "-o", name}, [&](QProcess& p) {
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

// A handbox that gives other bytes than the part holds at the seam cannot complete
// it, however often it is asked: refused like a part that does not fit, without
// the advice to resume again, and the part stays.
TEST_F(CliTest, AResumeTheHandboxCannotCompleteIsRefusedWithoutAdvice) {
  SimConfig config;
  config.VanishAfter = 200;
  AddSim(config, 2);
  const QString name = File("seam.bin");
  const TRun cut = Run({"dump", "--port", "COM2", "--pages", "02-03", "-o", name});
  ASSERT_EQ(cut.Code, 3) << Trace(cut);
  const QByteArray part = Read(name + ".part");
  ASSERT_GT(part.size(), 0);

  Sims.clear();
  HandboxSim& other = AddSim(SimConfig{}, 2);
  const int held = int(part.size());
  const uint32_t last = held <= kHalf ? 0x28000 + held - 1 : 0x38000 + (held - kHalf) - 1;
  other.SetMemory(last, uint8_t(other.Memory(last) ^ 0xFF));
  const TRun refused =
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
  const TRun r =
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
  const TRun r = Run(
      {"dump", "--port", "COM2", "--pages", "02-02", "--verify", "--json", "-o", File("v.bin")});
  EXPECT_EQ(r.Code, 4) << Trace(r);
  const QList<QJsonObject> diffs = r.Events("difference");
  ASSERT_EQ(diffs.size(), 1) << Trace(r);
  EXPECT_EQ(diffs[0]["address"].toString(), "028500");
  EXPECT_EQ(r.Json.last()["status"].toString(), "differences");
  EXPECT_TRUE(Read(File("v.bin")) == Image(0x28000, kHalf)) << "the first read is kept";

  const TRun same =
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

  struct TCase {
    QStringList Args;
    QString Says;
  };
  QList<TCase> cases = {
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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun r = Run(QStringList{"dump", "--port", "COM2", "--json"} + c.Args);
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
  const TRun identify = Run({"identify", "--port", "COM2"});
  ASSERT_EQ(identify.Code, 0) << Trace(identify);
  const QList<QByteArray> identification = sim.Commands();
  sim.ClearCounters();
  ASSERT_TRUE(mkfifo("497Dump x02tox03.bin"));
  const TRun byDefault = Run({"dump", "--port", "COM2", "--pages", "02-03"});
  EXPECT_EQ(byDefault.Code, 1) << Trace(byDefault);
  EXPECT_TRUE(byDefault.Err.contains(File("497Dump x02tox03.bin") + " is a FIFO"))
      << Trace(byDefault);
  EXPECT_EQ(sim.Commands(), identification);
  EXPECT_TRUE(isFifo("497Dump x02tox03.bin"));

  const TRun forced =
      Run({"dump", "--port", "COM2", "--pages", "02-02", "--force", "-o", File("have.bin")});
  ASSERT_EQ(forced.Code, 0) << Trace(forced);
  EXPECT_TRUE(Read(File("have.bin")) == Image(0x28000, kHalf));
}

// A part is the user's until told otherwise: a run without --resume says how to
// continue it or, when it does not fit, why not; --restart alone removes it.
TEST_F(CliTest, APartIsLeftAloneWithoutResumeOrRestart) {
  SimConfig config;
  config.VanishAfter = 200;
  AddSim(config, 2);
  const QString name = File("cut.bin");
  const TRun cut = Run({"dump", "--port", "COM2", "--pages", "02-03", "-o", name});
  ASSERT_EQ(cut.Code, 3) << Trace(cut);
  const QByteArray part = Read(name + ".part");
  const QByteArray description = Read(name + ".part.json");
  ASSERT_GT(part.size(), 0);
  ASSERT_FALSE(description.isEmpty());

  Sims.clear();
  HandboxSim& sim = AddSim(SimConfig{}, 2);
  struct TCase {
    const char* Pages;
    QStringList Says;
  };
  const TCase cases[] = {
      {"02-03",
       {name + ".part holds an unfinished dump: add --resume to continue it from byte",
        "--restart to remove it"}},
      {"02-02",
       {name + ".part holds an unfinished dump that this run cannot continue",
        "The plan differs: the incomplete dump holds pages 02h-03h, this run reads pages 02h-02h.",
        "Add --restart"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pages);
    const TRun r = Run({"dump", "--port", "COM2", "--pages", c.Pages, "-o", name});
    EXPECT_EQ(r.Code, 1) << Trace(r);
    for (const QString& text : c.Says)
      EXPECT_TRUE(r.Err.contains(text)) << text.toStdString() << "\n" << Trace(r);
    EXPECT_TRUE(Read(name + ".part") == part);
    EXPECT_TRUE(Read(name + ".part.json") == description);
    EXPECT_FALSE(sim.InDownloadMode());
  }

  const TRun restarted =
      Run({"dump", "--port", "COM2", "--pages", "02-03", "--restart", "-o", name});
  ASSERT_EQ(restarted.Code, 0) << Trace(restarted);
  EXPECT_TRUE(Read(name) == Image(0x28000, kHalf) + Image(0x38000, kHalf));
  EXPECT_FALSE(QFile::exists(name + ".part") || QFile::exists(name + ".part.json"));
}

// Each dump keeps its own log, named after it, with its own checksum line.
TEST_F(CliTest, TwoDumpsOfTheSamePagesKeepTwoLogs) {
  AddSim(SimConfig{}, 2);
  for (const char* stem : {"first", "second"}) {
    const TRun r = Run({"dump", "--port", "COM2", "--pages", "02-02", "--json", "-o",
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
