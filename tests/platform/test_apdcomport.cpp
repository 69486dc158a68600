// The serial port component over a pseudo-terminal: event delivery, timers,
// opening and locking, baud rates, reopening and a vanishing device.
#include "LogEntries.h"
#include "PlatformTest.h"
#include "platform/ApdComPort.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "platform/Guard.h"
#include "platform/LineSpeed.h"
#include "platform/PortInfo.h"
#include "platform/PtyPeer.h"
#include "platform/RoundingDriverPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kCom = 7;

class ComPortTest : public PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
    ASSERT_TRUE(Peer->Ok());
    Port = std::make_unique<ApdComPort>();
    Port->SetComNumber(kCom);
    // Records the events as the program would see them and reads what they offer.
    Port->OnTriggerAvail = [this](uint16_t n) {
      Events << "Avail " + QString::number(n);
      Got += Port->ReadBytes(n);
    };
    Port->OnTriggerData = [this](uint16_t h) {
      Events << "Data " + QString::number(h);
      QByteArray t;
      for (int i = 0; i < TermLen; ++i)
        if (const auto b = Port->ReadByte()) t += char(*b);
      Events << "term " + QString::fromLatin1(t.toPercentEncoding());
      if (DropOnData) Port->DropTrigger(h);
    };
    Port->OnTriggerTimer = [this](uint16_t h) {
      Events << "Timer " + QString::number(h);
      Fired << Clock.elapsed();
    };
  }
  void TearDown() override {
    Port.reset();
    Peer.reset();
    PlatformTest::TearDown();
  }
  void Open() { ASSERT_NO_THROW(Port->SetOpen(true)); }

  std::unique_ptr<PtyPeer> Peer;
  std::unique_ptr<ApdComPort> Port;
  QStringList Events;
  QByteArray Got;
  int TermLen = 1;
  bool DropOnData = true;
  QElapsedTimer Clock;
  QList<qint64> Fired;
};

TEST_F(ComPortTest, AvailBeforeDataThenTerminatorNextToRead) {
  Open();
  const uint16_t h = Port->AddTerminatorTrigger("#");
  Peer->Write("abc#def");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got.size() == 6; }, 2000))
      << Events.join(", ").toStdString();
  EXPECT_EQ(Events, QStringList({"Avail 3", "Data " + QString::number(h), "term %23", "Avail 3"}));
  EXPECT_EQ(Got, "abcdef");
  EXPECT_FALSE(Port->BytesReady());
}

// A matched terminator's bytes are the next ones read, also when they came in
// two reads: for a two-byte terminator split between writes,
// and for a false start of one that never completes.
TEST_F(ComPortTest, TerminatorSplitAcrossReads) {
  Open();
  TermLen = 2;
  const uint16_t h = Port->AddTerminatorTrigger("\r\n");
  Peer->Write("ab\r");
  DriveFor(*Port, 150);
  Peer->Write("\ncd");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got.size() == 4; }, 2000))
      << Events.join(", ").toStdString();
  EXPECT_EQ(Events,
            QStringList({"Avail 2", "Data " + QString::number(h), "term %0D%0A", "Avail 2"}));

  Events.clear();
  Got.clear();
  const uint16_t h2 = Port->AddTerminatorTrigger("\r\n");
  Peer->Write("x\r");
  DriveFor(*Port, 150);
  Peer->Write("y");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got.size() == 3; }, 2000))
      << Events.join(", ").toStdString();
  EXPECT_EQ(Got, "x\ry");
  EXPECT_FALSE(Events.join(",").contains("Data")) << h2;
}

// Nothing behind a matched terminator reaches the program before the terminator
// event has been handled, even when it comes in the same read.
// A NUL from the line is a byte like any other, not "nothing there".
TEST_F(ComPortTest, ReadByteTellsANulByteFromNothing) {
  Open();
  EXPECT_EQ(Port->ReadByte(), std::nullopt);
  Peer->Write(QByteArray("\0\xFF", 2));
  QElapsedTimer t;
  t.start();
  while (!Port->BytesReady() && t.elapsed() < 2000)
    QThread::msleep(5);
  EXPECT_EQ(Port->ReadByte(), std::optional<uint8_t>(0x00));
  EXPECT_EQ(Port->ReadByte(), std::optional<uint8_t>(0xFF));
  EXPECT_EQ(Port->ReadByte(), std::nullopt);
}

TEST_F(ComPortTest, BytesBehindTerminatorWaitForItsEvent) {
  Open();
  Port->AddTerminatorTrigger("#");
  bool sawAfter = false;
  Port->OnTriggerData = [&](uint16_t h) {
    Port->DropTrigger(h);
    Port->DeliverReady(); // a handler that takes events itself
    Port->DeliverReady();
    sawAfter = Got.contains('x');
    Port->ReadByte();
  };
  Peer->Write("ab#xyz");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got == "abxyz"; }, 2000))
      << Got.toStdString();
  EXPECT_FALSE(sawAfter);
}

// A watch that nobody reads for (left behind) still lets every byte through.
TEST_F(ComPortTest, UnreadTerminatorIsOfferedAsData) {
  Open();
  Port->AddTerminatorTrigger("#");
  Port->OnTriggerData = [](uint16_t) {};
  Peer->Write("a#b#c");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got.size() == 5; }, 2000))
      << Got.toStdString();
  EXPECT_EQ(Got, "a#b#c");
}

TEST_F(ComPortTest, TimersFireOncePerArmingAndCanBeStopped) {
  constexpr std::chrono::milliseconds kTimerRun{110};
  Open();
  const uint16_t t = Port->AddTimer();
  const uint16_t u = Port->AddTimer();
  EXPECT_NE(t, 0);
  EXPECT_NE(t, u);
  Clock.start();
  Port->ArmTimer(t, kTimerRun, true);
  Port->ArmTimer(u, kTimerRun / 2, true);
  Port->ArmTimer(u, kTimerRun / 2, false); // stopped before it runs out
  DriveFor(*Port, 400);
  ASSERT_EQ(Events, QStringList({"Timer " + QString::number(t)}));
  EXPECT_GE(Fired[0], kTimerRun.count() - 5);
  EXPECT_LT(Fired[0], kTimerRun.count() + 150);

  // Timers survive closing and reopening the port, so no wait is left hanging.
  Events.clear();
  Port->ArmTimer(t, kTimerRun / 2, true);
  Port->SetOpen(false);
  DriveFor(*Port, 150);
  EXPECT_EQ(Events, QStringList({"Timer " + QString::number(t)}));
  Open();
  Port->DropTrigger(t);
  EXPECT_FALSE(Port->HasTrigger(t));
  EXPECT_TRUE(Port->HasTrigger(u));
}

// A timer that ran out while its event waited in the queue, and was stopped
// before the event came through (by the handler of bytes that came first),
// reports nothing.
TEST_F(ComPortTest, TimerStoppedAfterRunningOutDoesNotReport) {
  Open();
  const uint16_t t = Port->AddTimer();
  Port->OnTriggerAvail = [&](uint16_t n) {
    Events << "Avail " + QString::number(n);
    Got += Port->ReadBytes(n);
    Port->ArmTimer(t, std::chrono::milliseconds(0), false);
  };
  Port->ArmTimer(t, std::chrono::milliseconds(0), true);
  Peer->Write("ab");
  QThread::msleep(20); // the timer runs out, the bytes are in
  Port->DeliverReady();
  DriveFor(*Port, 100);
  EXPECT_EQ(Events, QStringList({"Avail 2"}));
}

TEST_F(ComPortTest, OpenFailuresSayWhy) {
  // Device missing: no link, and a link whose target is gone.
  ASSERT_TRUE(
      QFile::link(PortsDir() + "/no-such-device", PortsDir() + "/COM" + QString::number(kCom + 2)));
  for (int n : {kCom + 1, kCom + 2}) {
    Port->SetComNumber(n);
    try {
      Port->SetOpen(true);
      FAIL() << "opened a missing port COM" << n;
    } catch (const PortOpenError& e) {
      EXPECT_TRUE(e.Message.contains("missing")) << e.Message.toStdString();
    }
    EXPECT_FALSE(Port->Open()) << n;
  }

  // Held by another port object (another open file description holds the lock).
  Port->SetComNumber(kCom);
  Open();
  ApdComPort other;
  other.SetComNumber(kCom);
  try {
    other.SetOpen(true);
    FAIL() << "opened a port that is held";
  } catch (const PortOpenError& e) {
    EXPECT_TRUE(e.Message.contains("in use by another program")) << e.Message.toStdString();
  }
  EXPECT_FALSE(other.Open());
}

TEST_F(ComPortTest, ProbeOfOwnOpenPortAndOfAnotherProcess) {
  EXPECT_EQ(ProbeDevice(Peer->SlavePath), ProbeResult::Present);
  EXPECT_TRUE(ProbePort(kCom));
  Open();
  EXPECT_EQ(ProbeDevice(Peer->SlavePath), ProbeResult::InUse);
  EXPECT_TRUE(ProbePort(kCom));
  EXPECT_FALSE(ProbePort(kCom, InUsePolicy::CountsAsAbsent));
  EXPECT_FALSE(ProbePort(0));
  Port->SetOpen(false);
  EXPECT_EQ(ProbeDevice(Peer->SlavePath), ProbeResult::Present);

  // Another process holding the port (as root, which TIOCEXCL lets through).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    ApdComPort holder;
    holder.SetComNumber(kCom);
    try {
      holder.SetOpen(true);
    } catch (...) {
      _exit(2);
    }
    char c = 1;
    (void)!write(ready[1], &c, 1);
    ::sleep(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(ProbeDevice(Peer->SlavePath), ProbeResult::InUse);
  try {
    Port->SetOpen(true);
    ADD_FAILURE() << "opened a port another process holds";
  } catch (const PortOpenError& e) {
    EXPECT_TRUE(e.Message.contains("in use by another program")) << e.Message.toStdString();
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// A user outside the dialout group: the device exists but refuses us.
TEST_F(ComPortTest, PermissionDeniedIsNotAbsentNorInUse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  ASSERT_EQ(chmod(Peer->SlavePath.toLocal8Bit().constData(), 0600), 0);
  ASSERT_EQ(chmod(PortsDir().toLocal8Bit().constData(), 0755), 0); // the link stays readable
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ForgetPermissionDenial();
    const bool probed = ProbePort(kCom);
    ApdComPort port;
    port.SetComNumber(kCom);
    QString message;
    try {
      port.SetOpen(true);
    } catch (const PortOpenError& e) {
      message = e.Message;
    }
    if (ProbeDevice(Peer->SlavePath) != ProbeResult::NoPermission) _exit(4);
    if (probed || !PermissionDenial().Seen) _exit(5);
    _exit(message.contains("dialout") ? 0 : 6);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ComPortTest, BaudReachesTheLineIncludingOddRates) {
  Open();
  EXPECT_EQ(GetLineSpeed(Peer->Master), 9600);
  for (int baud : {14400, 28800, 115200, 1200}) {
    Port->SetBaud(baud);
    EXPECT_EQ(GetLineSpeed(Peer->Master), baud);
    EXPECT_EQ(Port->Baud(), baud);
  }
  // Set while closed, it applies at the next open.
  Port->SetOpen(false);
  Port->SetBaud(14400);
  Open();
  EXPECT_EQ(GetLineSpeed(Peer->Master), 14400);
}

// The texts the port logged (the raw log shows a blank as [20]).
QStringList LoggedTexts(ApdComPort& port) {
  return UserTexts(port.TakeLogDump()).replaceInStrings("[20]", " ");
}

// A pty has no serial settings: the low-latency request fails without a word,
// and every rate reads back as it was set.
TEST_F(ComPortTest, OnAPseudoTerminalEveryRateHoldsAndNothingIsSaid) {
  Port->SetLogging(TraceLogState::On);
  Open();
  for (int baud : {14400, 28800, 115200, 75}) {
    Port->SetBaud(baud);
    EXPECT_TRUE(Port->BaudHolds()) << baud;
    EXPECT_FALSE(Port->RateRefused(baud)) << baud;
  }
  TermiosInfo info;
  ASSERT_TRUE(ReadTermiosInfo(Port->Handle(), info));
  EXPECT_FALSE(info.LowLatency);
  EXPECT_FALSE(info.LatencyTimerMs);
  Port->SetOpen(false);
  Open();
  EXPECT_TRUE(LoggedTexts(*Port).isEmpty());
}

TEST_F(ComPortTest, RateTheDriverDoesNotSetIsLoggedAndRefusedUntilReopened) {
  using DriverPort = RoundingDriverPort<ApdComPort>;
  auto* port = new DriverPort;
  Port.reset(port);
  port->Substitutes = {{38400, 19200}, {14400, DriverPort::kKeepsOldRate}, {57600, 57000}};
  port->SetComNumber(kCom);
  port->SetLogging(TraceLogState::On);
  Open();
  struct {
    int Asked, OnLine;
    bool Holds;
  } cases[] = {
      {38400, 19200, false}, {57600, 57000, true}, {14400, 57000, false}, {9600, 9600, true}};
  for (const auto& c : cases) {
    port->SetBaud(c.Asked);
    EXPECT_EQ(GetLineSpeed(Peer->Master), c.OnLine) << c.Asked;
    EXPECT_EQ(port->BaudHolds(), c.Holds) << c.Asked;
    EXPECT_EQ(port->RateRefused(c.Asked), !c.Holds) << c.Asked;
  }
  const QList<int> settable = port->SettableBauds();
  EXPECT_FALSE(settable.contains(38400) || settable.contains(14400));
  EXPECT_TRUE(settable.contains(57600) && settable.contains(9600));
  const QString device = port->DeviceName();
  EXPECT_EQ(LoggedTexts(*port),
            (QStringList{"*** Warning *** COM7 (" + device +
                             "): asked for 38400 Baud, the driver set 19200 Baud",
                         "*** Warning *** COM7 (" + device +
                             "): asked for 14400 Baud, the driver set 57000 Baud"}));

  // Another open may be another adapter behind the same name.
  port->SetOpen(false);
  Open();
  EXPECT_TRUE(port->SettableBauds().contains(38400));
}

TEST_F(ComPortTest, SettableBaudsOfAPseudoTerminalAreTheWholeList) {
  EXPECT_THROW(Port->SettableBauds(), PortOpenError);
  Open();
  EXPECT_EQ(Port->SettableBauds(),
            QList<int>({1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 75, 110, 150,
                        300, 600, 1800, 7200, 56000, 128000}));
}

TEST_F(ComPortTest, ClosingEndsTheLogAndReopeningRecordsAgain) {
  Open();
  Port->SetLogging(TraceLogState::On);
  Port->AddStringtoLog("before");
  Port->SetOpen(false);
  EXPECT_EQ(Port->Logging(), TraceLogState::Off);
  EXPECT_EQ(Port->LogFree(), Port->LogSize()); // what was not dumped is gone
  Port->SetOpen(true);
  EXPECT_EQ(Port->Logging(), TraceLogState::On);
  Port->AddStringtoLog("after");
  EXPECT_LT(Port->LogFree(), Port->LogSize());

  // A log that was off stays off.
  Port->SetLogging(TraceLogState::Off);
  Port->SetOpen(false);
  Port->SetOpen(true);
  EXPECT_EQ(Port->Logging(), TraceLogState::Off);
}

TEST_F(ComPortTest, NewComNumberWhileOpenReopensWithTheSameLog) {
  PtyPeer second(PortsDir(), kCom + 2);
  ASSERT_TRUE(second.Ok());
  Open();
  Port->SetLogging(TraceLogState::On);
  Port->AddStringtoLog("before");
  Port->SetComNumber(kCom + 2);
  EXPECT_TRUE(Port->Open());
  EXPECT_EQ(Port->Logging(), TraceLogState::On);
  Port->AddStringtoLog("after");
  EXPECT_TRUE(Port->WriteString("hello"));
  EXPECT_EQ(second.Read(1000), "hello");
  EXPECT_EQ(Peer->Read(50), "");
  EXPECT_EQ(ProbeDevice(Peer->SlavePath), ProbeResult::Present); // the old one is released

  Port->LogName = AppDir() + "/reopen.LOG";
  Port->SetLogging(TraceLogState::Dump);
  QFile dump(Port->LogName);
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  const QByteArray text = dump.readAll();
  EXPECT_TRUE(text.contains("before"));
  EXPECT_TRUE(text.contains("after"));
  EXPECT_TRUE(text.contains("WriteCom      00000005  hello"));
}

// A port search moves on after a port that fails to open; what it logs
// meanwhile, and what was logged before, stays in the log.
TEST_F(ComPortTest, FailedReopenOnAnotherNumberKeepsTheLogRecording) {
  Open();
  Port->SetLogging(TraceLogState::On);
  Port->AddStringtoLog("before");
  EXPECT_THROW(Port->SetComNumber(kCom + 1), PortOpenError); // nothing behind COM8
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Port->Logging(), TraceLogState::On);
  Port->AddStringtoLog("skipped");
  Port->SetComNumber(kCom);
  Open();
  Port->AddStringtoLog("after");

  Port->LogName = AppDir() + "/failed.LOG";
  Port->SetLogging(TraceLogState::Dump);
  QFile dump(Port->LogName);
  ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
  const QByteArray text = dump.readAll();
  for (const char* line : {"before", "skipped", "after"})
    EXPECT_TRUE(text.contains(line)) << line;
}

TEST_F(ComPortTest, VanishedDeviceIsGoneWithoutSpinning) {
  Open();
  Peer->Close();
  QElapsedTimer t;
  t.start();
  std::clock_t cpu0 = std::clock();
  DriveFor(*Port, 300);
  const double cpuMs = double(std::clock() - cpu0) * 1000 / CLOCKS_PER_SEC;
  EXPECT_LT(cpuMs, 200) << "pumping a hung-up port should not busy-loop";
  EXPECT_TRUE(Port->Open()); // the program notices through its own check
  EXPECT_FALSE(ProbePort(kCom));
  EXPECT_FALSE(Port->WriteString("x"));
  EXPECT_FALSE(Port->BytesReady());
  Port->SetOpen(false);
  EXPECT_FALSE(Port->Open());
}

// A wait for bytes ends when they come, when its timer runs out (not before,
// and not after the line's own timer has run on), and when the line hangs up.
TEST_F(ComPortTest, AWaitForBytesEndsWhenTheyComeAtItsTimerOrAtAHangUp) {
  enum class Then { Bytes, Nothing, HangUp };
  const struct {
    Then What;
    int TimerMs;
    int EndsAfterMs; // at the earliest
    int EndsBeforeMs;
  } cases[] = {
      // A busy machine may add 150 ms, as for the timers above; bytes and a
      // hang-up end the wait long before its 2 s timer.
      {Then::Bytes, 2000, 150, 650},
      {Then::Nothing, 350, 350, 500},
      {Then::Nothing, 1230, 1230, 1380},
      {Then::HangUp, 2000, 150, 650},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.TimerMs);
    Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
    ASSERT_TRUE(Peer->Ok());
    Port->SetOpen(false);
    Open();
    Fired.clear();
    Got.clear();
    const uint16_t timer = Port->AddTimer();
    Clock.start();
    Port->ArmTimer(timer, std::chrono::milliseconds(c.TimerMs), true);
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (c.What == Then::Bytes) Peer->Write("15#");
      if (c.What == Then::HangUp) Peer->Close();
    });
    while (Got.isEmpty() && Fired.isEmpty() && ApdComPort::OwnDevice(kCom) != OwnDeviceState::Gone)
      Port->WaitForEvent();
    const qint64 ended = Clock.elapsed();
    peer.join();
    EXPECT_GE(ended, c.EndsAfterMs);
    EXPECT_LT(ended, c.EndsBeforeMs);
    EXPECT_EQ(!Got.isEmpty(), c.What == Then::Bytes);
    EXPECT_EQ(!Fired.isEmpty(), c.What == Then::Nothing);
    Port->DropTrigger(timer);
  }
}

// Everything the line can carry arrives unchanged and in order: every byte
// value, NULs, and a burst of megabytes, with a terminator watch active.
TEST_F(ComPortTest, AnyBytesArriveExactly) {
  Open();
  Port->SetLogging(TraceLogState::On);
  DropOnData = false; // every "#" is a terminator event and is read by it
  Port->AddTerminatorTrigger("#");
  QByteArray burst;
  for (int i = 0; i < 4 * 4096; ++i)
    burst += char(i % 256);
  burst += QByteArray(64 * 1024, '\0');
  burst = burst.repeated(16); // > 1 MB
  Peer->WriteInBackground(burst, 997, 0);
  QByteArray expected = burst;
  expected.replace("#", "");
  ASSERT_TRUE(DriveUntil(
      *Port, [&] { return Got.size() >= expected.size(); }, 30000))
      << Got.size();
  EXPECT_TRUE(Got == expected);
  EXPECT_EQ(Events.count("term %23"), burst.count('#'));
  EXPECT_GE(Port->LogFree(), 0);
}

// Bytes no one reads do not pile up without end: past its budget the port
// keeps the newest, and what is read afterwards is the line's latest bytes.
TEST_F(ComPortTest, UnreadBytesStayWithinABudget) {
  Open();
  Port->OnTriggerAvail = nullptr; // nobody reads
  constexpr int kFloodBytes = 24 << 20;
  Peer->WriteInBackground(QByteArray(kFloodBytes, 'A') + "end", 64 << 10);
  std::atomic<bool> written{false};
  std::thread waiter([&] {
    Peer->Join();
    written = true;
  });
  qint64 peak = 0;
  while (!written) {
    DriveFor(*Port, 20);
    peak = std::max(peak, Port->HeldBytes());
  }
  waiter.join();
  DriveFor(*Port, 200);
  peak = std::max(peak, Port->HeldBytes());
  EXPECT_TRUE(Port->ReadBytes(kFloodBytes).endsWith("end"));
  EXPECT_LE(peak, 8 << 20);
}
} // namespace
