// The program quillmaw-sim: options, registration, and the clean stop on SIGTERM.
#include "SimHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

namespace {
constexpr int kStartMs = 10000;
// Goes to --hold-ms and also gives the least time the first answer must take.
constexpr int kHoldMs = 200;

// Built beside the test programs' folder; absent when only the tests were built.
QString SimProgram() {
  const QString path = QCoreApplication::applicationDirPath() + "/../quillmaw-sim";
  return QFileInfo(path).isExecutable() ? path : QString();
}
} // namespace

// Runs the real program as a process of its own, so that option parsing, the link in the ports
// folder and the signal handling are tested together.
TEST_F(SimTest, ProgramRegistersAnswersAndUnregistersOnSigterm) {
  const QString program = SimProgram();
  if (program.isEmpty()) GTEST_SKIP() << "quillmaw-sim not built";
  QProcess sim;
  sim.start(program, {"--model", "lx200gps", "--com", "9", "--ports-dir", PortsDir(), "--free",
                      "0x70000", "--no-accept-g", "--hold-ms", QString::number(kHoldMs)});
  ASSERT_TRUE(sim.waitForStarted(kStartMs));
  // The banner is the sign that the link exists; opening the port without waiting for it would
  // race with the program's start.
  ASSERT_TRUE(sim.waitForReadyRead(kStartMs));
  const QString banner = QString::fromLocal8Bit(sim.readAllStandardOutput());
  const QString link = PortsDir() + "/COM9";
  EXPECT_TRUE(banner.startsWith("Registered COM9 -> /dev/pts/")) << banner.toStdString();
  EXPECT_TRUE(banner.contains(link));

  {
    // The inner block closes the host before the program is told to stop.
    SimHost host(link);
    ASSERT_TRUE(host.IsOpen());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ("LX2001#", host.AskText(":GVP#"));
    // 30 ms of slack for the clocks: a reply after 170 ms still passes.
    EXPECT_GE(t.elapsed(), kHoldMs - 30);
    // The value given to --free comes back in decimal: 0x70000 is 7 * 65536 = 458752.
    EXPECT_EQ("458752#", host.AskText(":uF#"));
    // The bytes 0x04 and 0x06 are answered with D; after that G must get no reply, because of
    // --no-accept-g.
    host.Send(QByteArray(1, 0x04) + QByteArray(1, 0x06));
    EXPECT_EQ("D", host.Read(1));
    EXPECT_EQ("", host.AskSilence("G"));
  }

  sim.terminate(); // SIGTERM
  ASSERT_TRUE(sim.waitForFinished(kStartMs));
  // Qt reports a process killed outright by SIGTERM as CrashExit, so a normal exit proves that the
  // program caught the signal and left by itself.
  EXPECT_EQ(QProcess::NormalExit, sim.exitStatus());
  EXPECT_EQ(0, sim.exitCode());
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(SimTest, ProgramRefusesBadOptionsAndDocumentsEveryOption) {
  const QString program = SimProgram();
  if (program.isEmpty()) GTEST_SKIP() << "quillmaw-sim not built";
  // An unknown model, two values that are not numbers, a contradictory pair and an unknown option:
  // each must give exit code 2 and a message on standard error.
  for (const QStringList& args :
       {QStringList{"--model", "lx900"}, QStringList{"--drop", "x"}, QStringList{"--hold-ms", "x"},
        QStringList{"--ext-peek", "--no-ext-peek"}, QStringList{"--bogus"}}) {
    QProcess sim;
    sim.start(program, args + QStringList{"--ports-dir", PortsDir()});
    ASSERT_TRUE(sim.waitForFinished(kStartMs));
    EXPECT_EQ(2, sim.exitCode()) << args.join(' ').toStdString();
    EXPECT_FALSE(sim.readAllStandardError().isEmpty());
  }
  // QDir::System is needed to see a leftover link, since one that leads to a pty, or nowhere, is
  // not a regular file.
  EXPECT_TRUE(QDir(PortsDir()).entryList(QDir::System | QDir::Files).isEmpty());

  QProcess help;
  help.start(program, {"--help"});
  ASSERT_TRUE(help.waitForFinished(kStartMs));
  EXPECT_EQ(0, help.exitCode());
  const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
  for (const char* option : {"--model",        "--com",
                             "--baud",         "--firmware-date",
                             "--version",      "--mode",
                             "--parked",       "--download",
                             "--factory",      "--ext-peek",
                             "--no-ext-peek",  "--image",
                             "--free",         "--ur",
                             "--pace",         "--turnaround-us",
                             "--delay-ms",     "--split",
                             "--garbage",      "--drop",
                             "--short",        "--garbage-replies",
                             "--late",         "--silent-after",
                             "--vanish-after", "--hold-ms"})
    EXPECT_TRUE(text.contains(option)) << option;
  for (const QString& key : HandboxSim::ModelKeys())
    EXPECT_TRUE(text.contains(key));
}
