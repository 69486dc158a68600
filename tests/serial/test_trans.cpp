// The three serial transactions through the real port against the handbox
// simulator (or a raw pty peer where the line must carry arbitrary bytes).
#include "ResidentMemory.h"
#include "SimStart.h"
#include "TestSupport.h"
#include "platform/ComPortMap.h"
#include "platform/PtyPeer.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <atomic>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kCom = 9;
constexpr int kWatchdogMs = 15000;

// Counts what the link reports; a test may add what a time-out does.
class CountingEvents : public LinkEventHandler {
public:
  void ReplyTimedOut(ScopePort& port) override {
    ++TimeOuts;
    if (OnTimeOut) OnTimeOut(port);
  }
  void PortLost(ScopePort& port) override {
    ++Lost;
    port.AwaitingReply = false;
  }
  void BaudChanged(ScopePort&) override { ++BaudChanges; }
  int TimeOuts = 0, Lost = 0, BaudChanges = 0;
  std::function<void(ScopePort&)> OnTimeOut;
};

class TransTest : public QuillmawTest {
protected:
  void SetUp() override {
    QuillmawTest::SetUp();
    Memo = std::make_unique<FilteredLog>();
  }
  void TearDown() override {
    Port.reset();
    if (Watchdog >= 0) close(Watchdog);
    Sim.reset();
    Peer.reset();
    EXPECT_FALSE(Hung) << "a transaction did not end by itself";
    QuillmawTest::TearDown();
  }
  void StartSim(SimConfig c = SimConfig()) {
    c.ComNumber = kCom;
    ASSERT_TRUE(StartHandbox(Sim, c, PortsDir()));
  }
  void OpenPort() {
    Port = std::make_unique<ScopePort>();
    Port->SetEvents(&Events);
    InitPort(*Port, "Harvix");
    Port->LogMemo = Memo.get();
    BindPortEvents(*Port);
    Port->SetComNumber(kCom);
    ASSERT_NO_THROW(Port->SetOpen(true));
    Port->SetLogging(TraceLogState::On);
    CreateTimerPair(*Port);
    StartWatchdog();
  }
  // A transaction that never ends fails the test instead of the suite: its
  // wait serves a timer descriptor that ends it.
  void StartWatchdog() {
    if (Watchdog >= 0) close(Watchdog);
    Watchdog = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    ASSERT_GE(Watchdog, 0);
    const itimerspec once{{0, 0}, {kWatchdogMs / 1000, 0}};
    timerfd_settime(Watchdog, 0, &once, nullptr);
    Port->WatchDuringWaits(Watchdog, [this] {
      uint64_t expirations = 0;
      (void)!read(Watchdog, &expirations, sizeof expirations);
      Hung = true;
      Port->AwaitingReply = false;
    });
  }
  // The filtered log with wrapped lines joined again.
  QString Log() {
    RefreshLog(*Port);
    QStringList lines;
    for (const QString& l : Memo->Lines()) {
      if (l.startsWith(QString(44, ' ')) && !lines.isEmpty())
        lines.last() += l.mid(44);
      else
        lines << l;
    }
    return lines.join('\n');
  }

  std::unique_ptr<HandboxSim> Sim;
  std::unique_ptr<PtyPeer> Peer;
  CountingEvents Events; // outlives Port
  std::unique_ptr<ScopePort> Port;
  std::unique_ptr<FilteredLog> Memo;
  int Watchdog = -1;
  bool Hung = false;
};

TEST(RoundedToGranularity, RoundsToNearestStep) {
  using std::chrono::milliseconds;
  struct Case {
    int WaitMs, GranularityMs, RoundedMs;
  };
  const Case cases[] = {{5000, 55, 5005}, {3000, 55, 3025}, {1000, 55, 990},    {500, 55, 495},
                        {100, 55, 110},   {27, 55, 0},      {28, 55, 55},       {0, 55, 0},
                        {-60, 55, 0},     {600, 1, 600},    {10000, 55, 10010}, {7, 0, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(RoundedToGranularity(milliseconds(c.WaitMs), milliseconds(c.GranularityMs)),
              milliseconds(c.RoundedMs))
        << c.WaitMs << " ms in steps of " << c.GranularityMs << " ms";
}

TEST_F(TransTest, TerminatedReplyInPiecesComesWithoutTerminator) {
  SimConfig c;
  c.SplitChunk = 2;
  c.SplitGapMs = 15;
  StartSim(c);
  OpenPort();
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 3000), "Autostar");
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 3000), "43Eg");
  DriveFor(*Port, 100);
  EXPECT_FALSE(Port->BytesReady());
  EXPECT_TRUE(Port->ReplyBuffer.isEmpty());
  EXPECT_FALSE(Port->AwaitingReply);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

// Bytes that come while nothing waits are logged by the next transaction,
// behind the marker of its kind, and never become part of its reply.
TEST_F(TransTest, ResidueIsLoggedAndKeptOutOfTheNextReply) {
  StartSim();
  OpenPort();
  struct Case {
    const char* Marker;
    std::function<QByteArray()> Run;
  };
  const Case cases[] = {
      {"Flushed1 : Autostar#",
       [&] {
         SendSerialString(*Port, ":GVD#", 0);
         return QByteArray();
       }},
      {"Flushed2 : Autostar#", [&] { return GetTerminated(*Port, ":GVN#", 2000); }},
      {"Flushed3 : Autostar#", [&] { return GetRaw(*Port, ":GVN#", 5, false, 2000); }},
  };
  for (const Case& c : cases) {
    SendSerialString(*Port, ":GVP#", 0);
    ASSERT_TRUE(DriveUntil(
        *Port, [&] { return Port->ReplyBuffer.endsWith('#'); }, 2000))
        << c.Marker;
    const QByteArray reply = c.Run();
    EXPECT_FALSE(reply.contains("Autostar")) << c.Marker;
    EXPECT_TRUE(Log().contains(c.Marker)) << c.Marker;
    DriveFor(*Port, 100);
    Port->ReplyBuffer.clear();
  }
  EXPECT_EQ(GetTerminated(*Port, ":GVT#", 2000), "10:21:04");
}

// Residue that nobody took in before the next transaction (no loop ran
// between them) is still logged as residue, not taken for that transaction's reply.
TEST_F(TransTest, ResidueNotTakenInBeforehandStaysOutOfTheReply) {
  StartSim();
  OpenPort();
  SendSerialString(*Port, ":GVP#", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // its reply comes meanwhile
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 2000), "43Eg");
  EXPECT_TRUE(Log().contains("Flushed2 : Autostar#")) << Log().toStdString();
}

TEST_F(TransTest, RawReads) {
  StartSim();
  OpenPort();
  QElapsedTimer t;

  // waitFull collects the whole window, keeps the first byte, logs the rest.
  t.start();
  EXPECT_EQ(GetRaw(*Port, ":GVP#", 1, true, 600), "A");
  EXPECT_GE(t.elapsed(), 550);
  EXPECT_TRUE(Log().contains("Extra : utostar#"));

  // A length without waitFull returns as soon as that many bytes are in.
  t.restart();
  EXPECT_EQ(GetRaw(*Port, QByteArray(1, '\x06'), 1, false, 3000), "A");
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_EQ(GetRaw(*Port, ":GVP#", 4, false, 3000), "Auto");
  EXPECT_LT(t.elapsed(), 2000);
  DriveFor(*Port, 100);

  // Length 0 without waitFull waits for nothing.
  Port->ReplyBuffer.clear();
  t.restart();
  GetRaw(*Port, ":GVN#", 0, false, 3000);
  EXPECT_LT(t.elapsed(), 500);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

TEST_F(TransTest, ExpectedTimeoutIsSilent) {
  SimConfig c;
  c.DropCommand = ":GVP#";
  StartSim(c);
  OpenPort();
  Port->TimeoutExpected = true;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 300), "");
  EXPECT_GE(t.elapsed(), 250);
  EXPECT_FALSE(Port->TimeoutExpected);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
  EXPECT_FALSE(Log().contains("Action Timed out"));

  // A raw probe that expected silence but got its answer leaves no flag behind.
  Port->TimeoutExpected = true;
  EXPECT_EQ(GetRaw(*Port, QByteArray(1, '\x06'), 1, false, 1000), "A");
  EXPECT_FALSE(Port->TimeoutExpected);
}

TEST_F(TransTest, TimeoutWithoutHandboxTellsOnceAndReturnsWhatCame) {
  StartSim();
  OpenPort();
  Port->State.ScopeFound = false;
  QByteArray reply;
  // The answer comes, but not the terminator this caller waits for.
  GetTerminatedSerialResult(*Port, ":GVP#", "X", reply, 400);
  EXPECT_EQ(reply, "Autostar#");
  EXPECT_EQ(Dialogs, QStringList({"Show: Action Timed out, refer log for details"}));
  EXPECT_TRUE(Log().contains("Action Timed out "));
  EXPECT_FALSE(Port->AwaitingReply);
  // The next transaction is unharmed by the stale watch.
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 2000), "43Eg");
  EXPECT_EQ(Dialogs.size(), 1);
}

// The recovery starts once the wait that timed out is over: the port is free for
// the recovery's own commands, and nothing of the late transaction is awaited.
TEST_F(TransTest, TimeoutWithHandboxRunsTheRecovery) {
  SimConfig c;
  c.DropCommand = ":GVN#";
  StartSim(c);
  OpenPort();
  Port->State.ScopeFound = true;
  QByteArray askedDuringRecovery;
  Events.OnTimeOut = [&](ScopePort& port) {
    askedDuringRecovery = GetTerminated(port, ":GVP#", 2000);
  };
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 300), "");
  EXPECT_EQ(Events.TimeOuts, 1);
  EXPECT_EQ(askedDuringRecovery, "Autostar");
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

TEST_F(TransTest, SecondTransactionWhileOneWaitsIsRefused) {
  SimConfig c;
  c.ReplyDelayMs = 400;
  StartSim(c);
  OpenPort();
  bool refused = false;
  QStringList dialogsAtRefusal;
  // Something the wait serves (a signal, say) asks for a transaction of its own.
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  Port->WatchDuringWaits(wake[0], [&] {
    char byte;
    (void)!read(wake[0], &byte, 1);
    try {
      GetTerminated(*Port, ":GVN#", 2000);
    } catch (const CanSendError& e) {
      refused = true;
      dialogsAtRefusal = Dialogs;
      EXPECT_EQ(e.Message, "Port still busy");
    }
  });
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!write(wake[1], "x", 1);
  });
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 3000), "Autostar");
  waker.join();
  Port->WatchDuringWaits(-1, nullptr);
  close(wake[0]);
  close(wake[1]);
  EXPECT_TRUE(refused);
  EXPECT_EQ(dialogsAtRefusal, QStringList({"Flash: Still awaiting response from scope"}));
  EXPECT_TRUE(Log().contains("*** Error *** Aborted on CanSend when sending :GVN#"));
  EXPECT_EQ(Sim->Commands(), QList<QByteArray>({":GVP#"}));
}

// The port belongs to no thread: made and opened on this one, its transactions
// run on another (one at a time), while this one probes the port as a menu does.
TEST_F(TransTest, TransactionsRunOnAnotherThreadThanThePortWasMadeOn) {
  StartSim();
  OpenPort();
  QByteArray product, number;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    product = GetTerminated(*Port, ":GVP#", 2000);
    number = GetTerminated(*Port, ":GVN#", 2000);
    done = true;
  });
  int probes = 0;
  while (!done) {
    EXPECT_TRUE(ProbePort(kCom)) << "our own healthy line";
    ++probes;
  }
  worker.join();
  EXPECT_EQ(product, "Autostar");
  EXPECT_EQ(number, "43Eg");
  EXPECT_GT(probes, 0);
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

TEST_F(TransTest, VanishedPortRaisesLostPort) {
  StartSim();
  OpenPort();
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 2000), "Autostar");
  Sim->Vanish();
  EXPECT_THROW(GetTerminated(*Port, ":GVN#", 2000), LostPortError);
  EXPECT_EQ(Dialogs, QStringList({"Plain: Currently selected Port is no longer Available"}));
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Port->ComNumber(), 0);
  EXPECT_EQ(Events.BaudChanges, 1);
  // With no port selected nothing is lost any more; the write fails instead.
  Dialogs.clear();
  EXPECT_NO_THROW(SendSerialString(*Port, "#", 0));
  EXPECT_EQ(Dialogs, QStringList({"Plain: Error occured in rs232 \"Send\" only"}));
}

TEST_F(TransTest, PortVanishingDuringTheWaitEndsItThroughTheLostPortPath) {
  SimConfig c;
  c.VanishAfter = 1;
  StartSim(c);
  OpenPort();
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 2000), "Autostar");
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", 500), "");
  EXPECT_EQ(Events.Lost, 1);
  EXPECT_EQ(Dialogs, QStringList({"Plain: Currently selected Port is no longer Available"}));
  EXPECT_EQ(Port->ComNumber(), 0);
}

// A write that fails inside each transaction: logged, reported where the
// operation says so, and the wait never starts.
TEST_F(TransTest, WriteFailuresEndTheTransaction) {
  StartSim();
  OpenPort();
  Port->SetOpen(false); // still selected and present, but the write cannot go out
  Port->SetLogging(TraceLogState::On);
  SendSerialString(*Port, ":GVP#", 0);
  EXPECT_EQ(Dialogs, QStringList({"Plain: Error occured in rs232 \"Send\" only"}));
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", 2000), "");
  EXPECT_EQ(GetRaw(*Port, ":GVP#", 4, false, 2000), "");
  EXPECT_FALSE(Port->AwaitingReply);
  const QString log = Log();
  EXPECT_TRUE(log.contains("*** Exception *** SendSerialString failed sending:GVP#"));
  EXPECT_TRUE(log.contains("*** Exception *** GetTerminatedSerialResult failed sending:GVP#"));
  EXPECT_TRUE(log.contains("*** Exception *** GetRawSerialDataString failed sending:GVP#"));
  EXPECT_EQ(log.count("because : Write to the port failed"), 2) << "the cause is kept";
  EXPECT_TRUE(log.contains("Port Flushed"));
  EXPECT_EQ(Dialogs.size(), 1);
}

// The timers a transaction needs are made when missing, and a terminator
// watch left behind cannot stop a later raw read's time-out.
TEST_F(TransTest, WaitsEndEvenWithoutTheirTimersOrWithALeftoverWatch) {
  SimConfig c;
  c.DropCommand = ":GVD#";
  StartSim(c);
  OpenPort();
  Port->DropTrigger(Port->TimeoutTrigger);
  Port->TimeoutTrigger = 0;
  Port->FullWaitTrigger = 0;
  Port->TimeoutExpected = true;
  EXPECT_EQ(GetTerminated(*Port, ":GVD#", 200), "");
  EXPECT_EQ(GetRaw(*Port, ":GVP#", 1, true, 200), "A");
  EXPECT_NE(Port->TimeoutTrigger, 0);
  EXPECT_NE(Port->FullWaitTrigger, 0);

  DriveFor(*Port, 50);
  Port->TerminatorTrigger = Port->AddTerminatorTrigger("#"); // as a failed transaction leaves it
  Port->TimeoutExpected = true;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(GetRaw(*Port, ":GVP#", 20, false, 300), "Autostar#");
  EXPECT_LT(t.elapsed(), 2000);
}

TEST_F(TransTest, FlushPortLogsTheResidue) {
  Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
  ASSERT_TRUE(Peer->Ok());
  OpenPort();
  FlushPort(*Port);
  Port->ReplyBuffer = "ab";
  Port->OnTriggerAvail = nullptr; // leave the bytes in the port's input
  Peer->Write("c d");
  DriveFor(*Port, 100);
  FlushPort(*Port);
  EXPECT_TRUE(Port->ReplyBuffer.isEmpty());
  EXPECT_FALSE(Port->BytesReady());
  const QString log = Log();
  EXPECT_TRUE(log.contains(QRegularExpression("  Port Flushed\n"))) << log.toStdString();
  EXPECT_TRUE(log.endsWith("  Port Flushed : residual abc d")) << log.toStdString();
}

// Whatever comes down the line (every byte value, NULs, megabytes, long runs
// without a terminator) arrives exactly, through both kinds of reading.
TEST_F(TransTest, AnyBytesFromTheLineArriveExactly) {
  Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
  ASSERT_TRUE(Peer->Ok());
  OpenPort();
  QByteArray all;
  for (int i = 0; i < 256; ++i)
    all += char(i);
  const QByteArray raw = all.repeated(8 * 1024) + QByteArray(4096, '\0'); // 2 MiB + NULs

  Peer->AnswerInBackground(raw, 3001);
  EXPECT_TRUE(GetRaw(*Port, "R", int(raw.size()), false, 20000) == raw);
  Peer->Join();
  EXPECT_EQ(Peer->Command, "R");

  QByteArray text = raw;
  text.replace('#', 'x');
  Peer->AnswerInBackground(text + "#", 4093);
  EXPECT_TRUE(GetTerminated(*Port, ":GVP#", 20000) == text);
  Peer->Join();
  DriveFor(*Port, 50);
  EXPECT_FALSE(Port->BytesReady());

  // No terminator at all: the time-out returns everything that came.
  Peer->AnswerInBackground(text, 1000);
  Port->TimeoutExpected = true;
  EXPECT_TRUE(GetTerminated(*Port, ":GVN#", 3000) == text);
  Peer->Join();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

// A line that sends without end, while nothing waits and while a reply is
// awaited: what is held stays within the budgets (tens of megabytes go
// through), the log says how much was dropped, and the next reply is sound.
TEST_F(TransTest, AFloodOfUnaskedBytesKeepsTheMemoryFlat) {
  Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
  ASSERT_TRUE(Peer->Ok());
  OpenPort();
  constexpr qint64 kFloodBytes = 48 << 20;
  const QByteArray chunk(64 << 10, 'A');
  const qint64 before = ResidentBytes();
  qint64 peak = 0;
  Peer->WriteInBackground(chunk.repeated(int(kFloodBytes / chunk.size())), int(chunk.size()));
  std::atomic<bool> written{false};
  std::thread waiter([&] {
    Peer->Join();
    written = true;
  });
  while (!written) {
    DriveFor(*Port, 20);
    peak = std::max(peak, Port->HeldBytes() + Port->ReplyBuffer.capacity());
  }
  waiter.join();
  DriveFor(*Port, 100);
  EXPECT_LE(Port->ReplyBuffer.size(), kResidueBudgetBytes);
  EXPECT_LE(peak, 16 << 20) << "bytes held while idle";
  EXPECT_LT(ResidentBytes() - before, 32 << 20) << "resident memory grew";
  EXPECT_GT(Port->DroppedBytes, kFloodBytes / 2) << "the flood did not get through";

  // The next transaction logs a residue's worth and the count, not the flood.
  Port->TimeoutExpected = true;
  EXPECT_EQ(GetRaw(*Port, QByteArray(1, '\x06'), 1, false, 200), "");
  const QStringList lines = Log().split('\n');
  const auto residue = std::find_if(lines.begin(), lines.end(),
                                    [](const QString& l) { return l.contains("Flushed3 : A"); });
  ASSERT_NE(residue, lines.end());
  EXPECT_LE(residue->size(), kResidueBudgetBytes + 100);
  ASSERT_NE(residue + 1, lines.end());
  EXPECT_TRUE(
      (residue + 1)
          ->contains(QRegularExpression("\\d{7,} received bytes dropped: more than a reply holds")))
      << (residue + 1)->toStdString();

  // While a reply is awaited, a reply's budget is kept, and the wait ends as usual.
  Peer->WriteInBackground(QByteArray(kReplyBudgetBytes * 2, 'B'), 64 << 10);
  Port->TimeoutExpected = true;
  const QByteArray reply = GetTerminated(*Port, ":GVP#", 4000);
  Peer->Join();
  EXPECT_GT(reply.size(), 0);
  EXPECT_LE(reply.size(), kReplyBudgetBytes);
  EXPECT_LT(ResidentBytes() - before, 48 << 20) << "resident memory grew";
}
} // namespace

namespace {
// Sends `reply` once a command came, in groups of `group` bytes, each when its
// last byte has crossed the line at `baud` (10 bits a byte), as a UART's
// receive FIFO hands them over; the schedule is absolute, so a late group does
// not delay the rest.
std::thread PacedAnswer(PtyPeer& peer, const QByteArray& reply, int baud, int group) {
  return std::thread([&peer, reply, baud, group] {
    peer.Read(2000);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds character{10 * 1000000000LL / baud};
    for (qsizetype at = 0; at < reply.size(); at += group) {
      const qsizetype end = std::min<qsizetype>(at + group, reply.size());
      std::this_thread::sleep_until(start + character * end);
      peer.Write(reply.mid(at, end - at));
    }
  });
}

long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}
} // namespace

// A long reply on a line that runs at its rate does not wake the wait for every
// few bytes the line hands over: after the first ones the wait leaves the line
// alone until the rest can be in. A reply that stops halfway still times out
// at its time.
TEST_F(TransTest, LongPacedReplyWakesTheWaitSeldom) {
  Peer = std::make_unique<PtyPeer>(PortsDir(), kCom);
  ASSERT_TRUE(Peer->Ok());
  OpenPort();
  constexpr int kGroup = 8, kLength = 128;
  QByteArray reply;
  for (int i = 0; i < kLength; ++i)
    reply += char(i);

  std::thread answer = PacedAnswer(*Peer, reply, Port->Baud(), kGroup);
  const long before = VoluntarySwitches();
  const QByteArray got = GetRaw(*Port, "R", kLength, false, 2000);
  const long woken = VoluntarySwitches() - before;
  answer.join();
  EXPECT_TRUE(got == reply) << got.toHex().toStdString();
  EXPECT_EQ(Events.TimeOuts, 0);
  EXPECT_LT(woken, kLength / kGroup / 2)
      << "woken " << woken << " times for " << kLength / kGroup << " groups";

  const std::chrono::milliseconds timeout =
      RoundedToGranularity(std::chrono::milliseconds(300), Port->Timings().TimerGranularity);
  answer = PacedAnswer(*Peer, reply.left(kLength / 2), Port->Baud(), kGroup);
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(GetRaw(*Port, "R", kLength, false, int(timeout.count())) == reply.left(kLength / 2));
  const qint64 tookMs = t.elapsed();
  answer.join();
  EXPECT_GE(tookMs, timeout.count());
  EXPECT_LT(tookMs, timeout.count() + 700);
}
