// The simulator's line: registration, speed check, pacing, split, delayed and
// held replies, and unplugging.
#include "SimHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

TEST_F(SimTest, RegistersItsLinkReplacingAStaleOneAndRemovesItOnStop) {
  const QString link = PortsDir() + "/COM7";
  // A link counts as stale when its target is gone, as with this device that does not exist. Start
  // may then take the name over.
  ASSERT_EQ(0, symlink("/dev/pts/no-such-pty", QFile::encodeName(link).constData()));
  SimConfig c;
  c.ComNumber = 7;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ(link, sim.LinkPath());
  EXPECT_EQ(sim.SlavePath(), QFile::symLinkTarget(link));
  EXPECT_EQ(7, sim.ComNumber());

  // A live link belongs to someone else and is left alone.
  SimConfig second = c;
  second.PortsDir = PortsDir();
  HandboxSim other(second);
  QString error;
  // The second handbox wants the same COM7, but its target is alive, so Start has to fail and
  // leave the link pointing at the first one.
  EXPECT_FALSE(other.Start(&error));
  EXPECT_TRUE(error.contains("already registered")) << error.toStdString();
  EXPECT_EQ(sim.SlavePath(), QFile::symLinkTarget(link));

  sim.Stop();
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  // Stop also removes the link but is an orderly end, so it must not be reported as vanishing.
  EXPECT_FALSE(sim.Vanished());
}

TEST_F(SimTest, AnswersOnlyWhenTheHostRunsAtItsOwnSpeed) {
  struct Case {
    int SimBaud, HostBaud;
    QByteArray Reply;
  };
  // 14400 and 28800 are no termios constants: they only travel through termios2.
  const Case cases[] = {{9600, 9600, "A"},     {9600, 19200, ""},  {9600, 4800, ""},
                        {14400, 14400, "A"},   {14400, 9600, ""},  {28800, 28800, "A"},
                        {115200, 115200, "A"}, {115200, 57600, ""}};
  for (const Case& k : cases) {
    SimConfig c;
    c.Baud = k.SimBaud;
    HandboxSim& sim = StartSim(c);
    // Asserted, because a speed that could not be set would look just like the silence some rows
    // expect.
    ASSERT_TRUE(Host().SetBaud(k.HostBaud));
    const QByteArray got = k.Reply.isEmpty() ? Host().AskSilence(QByteArray(1, kAck))
                                             : Host().Ask(QByteArray(1, kAck), 1);
    EXPECT_EQ(k.Reply, got) << k.SimBaud << " vs host " << k.HostBaud;
    // A byte sent at the wrong speed still counts in BytesReceivedTotal but never reaches
    // Received. That separates a deaf handbox from a line on which nothing was sent.
    EXPECT_EQ(k.Reply.isEmpty() ? QByteArray() : QByteArray(1, kAck), sim.Received());
    EXPECT_EQ(1, sim.BytesReceivedTotal());
  }
}

TEST_F(SimTest, GarbageAtAWrongSpeedNeverReadsAsAnAnswer) {
  SimConfig c;
  c.GarbageAtWrongBaud = true;
  HandboxSim& sim = StartSim(c);
  Host().SetBaud(19200);
  // Seven bytes go out, one ACK, five for :GVP# and one EOT, and seven bytes of noise come back.
  // None may be a mode letter or one of '#', '>' and 'Y', which a host could take for an answer.
  Host().Send(QByteArray(1, kAck) + ":GVP#" + QByteArray(1, kEot));
  const QByteArray noise = Host().Read(7);
  EXPECT_EQ(7, noise.size());
  for (char ch : noise)
    EXPECT_FALSE(QByteArray("GALPDIB#>Y").contains(ch)) << int(ch);
  EXPECT_TRUE(sim.Commands().isEmpty());
  EXPECT_FALSE(sim.InDownloadMode());
}

TEST_F(SimTest, KeepsThePortWhileTheHostClosesAndReopensIt) {
  HandboxSim& sim = StartSim();
  EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));
  // Closing the host's end hangs up the pty as the simulator sees it. It has to outlast that and
  // serve the next host that opens the same link.
  m_host.reset();
  SimHost again(sim.LinkPath());
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ("Autostar#", again.AskText(":GVP#"));
}

TEST_F(SimTest, PacesAtTheLineRate) {
  SimConfig c;
  c.Baud = 2400;
  c.StartInDownloadMode = true;
  c.PaceAtLineRate = true;
  HandboxSim& sim = StartSim(c);
  QElapsedTimer t;
  t.start();
  const QByteArray block = Host().Ask(BlockRequest(0x028000, 0x80), 128, 5000);
  const qint64 ms = t.elapsed();
  EXPECT_EQ(128, block.size());
  // A byte takes ten bits on the line, with its start and stop bit: 128 * 10 * 1000 / 2400 = 533
  // ms, less 30 ms of tolerance. The upper end is not checked, since a busy machine may take
  // longer.
  EXPECT_GE(ms, 128 * 10 * 1000 / 2400 - 30); // 533 ms of line time
  const SimStats s = sim.Stats();
  EXPECT_EQ(128, s.BytesOut);
  EXPECT_GE(s.PacingUs, 400000);
}

TEST_F(SimTest, DelaysAndSplitsReplies) {
  SimConfig c;
  c.ReplyDelayMs = 400;
  HandboxSim& sim = StartSim(c);
  Host().Send(QByteArray(1, kAck));
  EXPECT_EQ("", Host().Collect(200));
  EXPECT_EQ("A", Host().Read(1));

  sim.Update([](SimConfig& k) {
    k.ReplyDelayMs = 0;
    k.SplitChunk = 3;
    k.SplitGapMs = 150;
  });
  QElapsedTimer t;
  t.start();
  Host().Send(":GVP#");
  // Read(1) may bring the whole first piece, so up to three bytes are allowed, and they are kept
  // to be joined with the rest. "Autostar#" is nine bytes and goes out as "Aut", "ost" and "ar#".
  const QByteArray first = Host().Read(1);
  EXPECT_LE(first.size(), 3);
  EXPECT_EQ("Autostar#", first + Host().ReadUntil('#'));
  EXPECT_GE(t.elapsed(), 2 * 150 - 30); // three pieces, two gaps
}

TEST_F(SimTest, VanishUnplugsThePortAndAStartPlugsItInAgain) {
  HandboxSim& sim = StartSim();
  EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));
  // Saved before the unplugging, so that the open below tries the device that went away.
  const QString slave = sim.SlavePath();
  sim.Vanish();
  EXPECT_TRUE(sim.Vanished());
  EXPECT_FALSE(sim.Running());
  EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
  // The host's open port is dead, and the device cannot be opened again.
  QElapsedTimer t;
  t.start();
  EXPECT_EQ("", Host().AskSilence(QByteArray(1, kAck)));
  EXPECT_LT(t.elapsed(), kQuietMs); // hang-up, not a wait for a reply
  EXPECT_LT(::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY), 0);

  // The same object can be started again after vanishing. The old host port stays hung up, so a
  // new SimHost has to open the link.
  ASSERT_TRUE(sim.Start());
  EXPECT_FALSE(sim.Vanished());
  SimHost again(sim.LinkPath());
  EXPECT_EQ("A", again.Ask(QByteArray(1, kAck), 1));
}

TEST_F(SimTest, AVanishedHandboxLeavesTheLinkOfItsSuccessorAlone) {
  HandboxSim& first = StartSim();
  first.Vanish();
  m_host.reset(); // frees the pty number, which the successor then very likely gets
  SimConfig c;
  c.PortsDir = PortsDir();
  HandboxSim second(c);
  ASSERT_TRUE(second.Start());
  // Destroying the first handbox must not remove the link, which has the same name and now belongs
  // to the second. As both may have had the same pty number, the link's target alone does not show
  // whose it is.
  m_sim.reset();
  EXPECT_EQ(second.SlavePath(), QFile::symLinkTarget(second.LinkPath()));
  SimHost host(second.LinkPath());
  EXPECT_EQ("A", host.Ask(QByteArray(1, kAck), 1));
}

// A packet carries 62 reply bytes, and what is held is the remainder: 128 - 2 * 62 = 4 and 256 - 4
// * 62 = 8. A reply that fills its packets exactly, such as 62 or 124, holds nothing.
TEST(AdapterHold, HoldsTheBytesThatFillNoWholePacket) {
  struct Case {
    int Reply, Held;
  };
  const Case cases[] = {{0, 0},  {1, 1},   {6, 6},   {61, 61}, {62, 0},
                        {63, 1}, {124, 0}, {128, 4}, {256, 8}};
  for (const Case& k : cases)
    EXPECT_EQ(k.Held, AdapterHeldBytes(k.Reply)) << k.Reply;
}

// The one-byte mode letter fills no packet, so all of it waits out the hold. Of the 256-byte
// block, 248 bytes leave at once and the last 8 wait.
TEST_F(SimTest, HoldsAShortReplyWholeAndABlockOnlyPastItsLastPacket) {
  constexpr int kHoldMs = 500;
  SimConfig c;
  c.StartInDownloadMode = true;
  c.ReplyHoldMs = kHoldMs;
  HandboxSim& sim = StartSim(c);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ("D", Host().Ask(QByteArray(1, kAck), 1));
  EXPECT_GE(t.elapsed(), kHoldMs - 30);

  // The whole packets are there long before the held rest.
  const int packets = 256 - AdapterHeldBytes(256);
  t.restart();
  Host().Send(BlockRequest(0x028000, 0));
  // Reading just the whole packets first keeps the held rest apart, so the second Read is the one
  // that waits for the hold to end.
  QByteArray block = Host().Read(packets);
  EXPECT_EQ(packets, block.size());
  block += Host().Read(256 - packets);
  EXPECT_GE(t.elapsed(), kHoldMs - 30);
  ASSERT_EQ(256, block.size());
  // Compares byte by byte with the image, so a held rest that was lost, repeated or put in the
  // wrong place is reported with its position.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(HandboxSim::ImageByte(0x028000 + uint32_t(i)), uint8_t(block[i])) << i;
  // Each hold counted once, as a reply delay is.
  EXPECT_EQ(2 * kHoldMs * 1000, sim.Stats().TurnaroundUs);
}
