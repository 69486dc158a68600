// Faults switched on from a test, and a memory image loaded from a file.
#include "SimHost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {
const QByteArray kAckCmd(1, kAck);
} // namespace

// DropReplyTo counts commands from 1 and hits that single one: the first and third ACK are
// answered, the second is not. Zero switches it off.
TEST_F(SimTest, DropsTheReplyToTheKthCommandOrToMatchingCommands) {
  SimConfig c;
  c.DropReplyTo = 2;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ("A", Host().Ask(kAckCmd, 1));
  EXPECT_EQ("", Host().AskSilence(kAckCmd));
  EXPECT_EQ("A", Host().Ask(kAckCmd, 1));

  sim.Update([](SimConfig& k) {
    k.DropReplyTo = 0;
    // The pattern is given without the '#' and still catches ":GVD#", while ":GVT#" goes through.
    k.DropCommand = ":GVD";
  });
  EXPECT_EQ("", Host().AskSilence(":GVD#"));
  EXPECT_EQ("10:21:04#", Host().AskText(":GVT#"));
  // A dropped reply still does its work: the poke lands.
  sim.Update([](SimConfig& k) { k.DropCommand = ":EN"; });
  EXPECT_EQ("", Host().AskSilence(":EN" + QByteArray::number(0x1234 * 256 + 0x5A) + "#"));
  EXPECT_EQ(0x5A, sim.Memory(0x1234));
}

// The cut is made in data bytes, not in the framing. A peek of 128 bytes brings 64, written as 128
// hex digits, still between 'x' and '#', so only the length gives it away. A block of 128 likewise
// ends after 64.
TEST_F(SimTest, ShortAnswersCarryHalfTheBytes) {
  SimConfig c;
  c.AnswerShort = true;
  HandboxSim& sim = StartSim(c);
  const QByteArray peek = Host().AskText(":EP" + QByteArray::number((128ull << 24) + 0x8000) + "#");
  EXPECT_EQ(1 + 128 + 1, peek.size());
  // The mode is switched on a running handbox, which answers the block request that follows
  // without being started again.
  sim.Update([](SimConfig& k) { k.StartInDownloadMode = true; });
  EXPECT_EQ(64, Host().Ask(BlockRequest(0x028000, 0x80), 128, 600).size());
  EXPECT_EQ("43Eg", Host().Ask("V", 4)); // identification is not cut short
}

// Garbage keeps the form of a real reply, so the host reads it to the end and must reject it by
// content. "Autostar#" becomes nine bytes with the '#' last and none before it, and the mode
// letter becomes a byte that is no mode letter.
TEST_F(SimTest, GarbageRepliesKeepTheirLengthButMeanNothing) {
  SimConfig c;
  c.AnswerGarbage = true;
  StartSim(c);
  const QByteArray letter = Host().Ask(kAckCmd, 1);
  ASSERT_EQ(1, letter.size());
  EXPECT_FALSE(QByteArray("GALPDIB").contains(letter[0]));
  const QByteArray product = Host().AskText(":GVP#");
  EXPECT_EQ(9, product.size());
  EXPECT_TRUE(product.endsWith('#'));
  EXPECT_NE("Autostar#", product);
  EXPECT_EQ(-1, product.chopped(1).indexOf('#'));
}

TEST_F(SimTest, LateAnswersComeAfterTheDelay) {
  SimConfig c;
  c.LateMs = 700;
  HandboxSim& sim = StartSim(c);
  QElapsedTimer t;
  t.start();
  Host().Send(kAckCmd);
  // 400 ms is well inside the delay of 700, so nothing may have come yet. The bounds of 650 ms
  // below leave 50 ms for timer tolerance.
  EXPECT_EQ("", Host().Collect(400));
  EXPECT_EQ("A", Host().Read(1));
  EXPECT_GE(t.elapsed(), 650);
  EXPECT_GE(sim.Stats().TurnaroundUs, 650000);
}

// SilentAfter = 2 lets two commands through and then neither answers nor acts: the 0x04 sent here
// is EOT, which would otherwise enter download mode. Clearing the counters does not end the
// silence; setting SilentAfter to 0 does.
TEST_F(SimTest, SilentForGoodAfterKCommandsUntilSwitchedOff) {
  SimConfig c;
  c.SilentAfter = 2;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ("A", Host().Ask(kAckCmd, 1));
  EXPECT_EQ("Autostar#", Host().AskText(":GVP#"));
  EXPECT_EQ("", Host().AskSilence(kAckCmd));
  EXPECT_EQ("", Host().AskSilence(QByteArray(1, 0x04)));
  EXPECT_FALSE(sim.InDownloadMode()); // a silent handbox does nothing
  sim.ClearCounters();
  EXPECT_EQ("", Host().AskSilence(kAckCmd)); // still silent: "for good"
  sim.Update([](SimConfig& k) { k.SilentAfter = 0; });
  EXPECT_EQ("A", Host().Ask(kAckCmd, 1));
}

// With VanishAfter = 1 the first command is answered and the second unplugs the handbox instead of
// getting a reply.
TEST_F(SimTest, VanishesOnTheCommandAfterK) {
  SimConfig c;
  c.VanishAfter = 1;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ("A", Host().Ask(kAckCmd, 1));
  EXPECT_TRUE(QFileInfo(sim.LinkPath()).isSymLink());
  EXPECT_EQ("", Host().AskSilence(":GVP#"));
  EXPECT_TRUE(sim.Vanished());
  // isSymLink is asked because exists() follows the link and would also be false for a leftover
  // link with a dead target.
  EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(sim.SlavePath()));
}

TEST_F(SimTest, LoadsTheImageFromAFile) {
  const QString file = PortsDir() + "/image.bin";
  QByteArray bytes;
  // 0x10100 bytes end 256 bytes into page 1, so the file's end can be crossed by a single block
  // read.
  for (int i = 0; i < 0x10100; ++i)
    bytes.append(char((i * 13 + 1) & 0xFF));
  {
    // The inner scope closes the file, which flushes the bytes to disk before the handbox loads
    // them.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  SimConfig c;
  c.ImageFile = file;
  c.StartInDownloadMode = true;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ(bytes.mid(0x10080, 128), Host().Ask(BlockRequest(0x010080, 0x80), 128));
  // Beyond the file's end the memory reads as erased flash.
  const QByteArray tail = Host().Ask(BlockRequest(0x0100C0, 0x80), 128);
  // The read covers 0x0100C0 to 0x01013F and the file ends at 0x0100FF, so 64 bytes come from the
  // file and 64 are FF.
  EXPECT_EQ(bytes.mid(0x100C0, 64) + QByteArray(64, char(0xFF)), tail);
  EXPECT_EQ(0xFF, sim.Memory(0x200000));

  SimConfig missing;
  missing.ImageFile = PortsDir() + "/nothing.bin";
  missing.PortsDir = PortsDir();
  missing.ComNumber = 2;
  // Built by hand, as the test needs Start's own result and error text. A failed start must name
  // the file and leave no COM2 link behind.
  HandboxSim none(missing);
  QString error;
  EXPECT_FALSE(none.Start(&error));
  EXPECT_TRUE(error.contains("nothing.bin"));
  EXPECT_FALSE(QFileInfo::exists(PortsDir() + "/COM2"));
}
