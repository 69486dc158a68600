// quillmaw-dump as a user runs it: the program against simulated handboxes on
// pseudo-terminals, with no display variables in its environment.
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
// logs as the window does.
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
  const TRun r = Run({"dump", "--port", "COM2", "--pages", "01-01", "--method", "peek", "-o",
                      File("std.bin"), "--log-dir", File("logs"), "--json"});
  ASSERT_EQ(r.Code, 0) << Trace(r);
  EXPECT_TRUE(Read(File("std.bin")) == Image(0x18000, kHalf));
  EXPECT_TRUE(QFile::exists(File("logs/497Dump x01tox01_log.txt")));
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
  EXPECT_TRUE(QFile::exists(File("GPSDump x00tox03_log.txt")));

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
  EXPECT_TRUE(QFile::exists(File("GPSDump x00tox00_log.txt")));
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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
