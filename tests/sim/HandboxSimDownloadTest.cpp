// Download mode: entry per family, type and version, block reads, speed commands
// and the way back.
#include "SimHost.h"

// The reply and the entry are checked apart because silence proves nothing: the lx200gps enters
// without a word, while the etx-ls is just as silent and stays in command mode.
TEST_F(SimTest, EotEntersDownloadModeAsEachFamilyDoes) {
  struct Case {
    const char* Model;
    QByteArray EotReply;
    bool Enters;
  };
  const Case cases[] = {{"497", ">", true},     {"494", ">", true},
                        {"497ep", ">", true},   {"audiostar", "\r\n>", true},
                        {"lx200gps", "", true}, {"maxmount", "", true},
                        {"etx-ls", "", false},  {"unknown", "", false}};
  for (const Case& k : cases) {
    HandboxSim& sim = StartSim(Model(k.Model));
    const QByteArray eot(1, kEot);
    const QByteArray got =
        k.EotReply.isEmpty() ? Host().AskSilence(eot) : Host().Ask(eot, k.EotReply.size());
    EXPECT_EQ(k.EotReply, got) << k.Model;
    EXPECT_EQ(k.Enters, sim.InDownloadMode()) << k.Model;
    // The same ACK tells the modes apart over the line: "D" in download mode, "A" in command mode.
    // This confirms from the host's side what InDownloadMode() reports.
    EXPECT_EQ(k.Enters ? "D" : "A", Host().Ask(QByteArray(1, kAck), 1)) << k.Model;
  }
}

// The type is one raw byte, not digits, and several models share a code: 13 stands for four rows,
// 31 for two. The version is needed to separate them. It is also set apart from the command mode
// version: the rcx400 gives 2.0i here but 2.2i to :GVN#.
TEST_F(SimTest, TypeCodeAndVersionTellTheModel) {
  struct Case {
    const char* Model;
    int Type;
    QByteArray Version;
  };
  const Case cases[] = {{"494", 7, "13Ea"},       {"495", 10, "30Eb"},      {"497", 15, "43Eg"},
                        {"lx200gps", 14, "4.2g"}, {"rcx400", 13, "2.0i"},   {"lx600", 13, "1.1i"},
                        {"lx850", 13, "1.1i"},    {"maxmount", 13, "1.7j"}, {"497ep", 31, "5CE2"},
                        {"audiostar", 31, "A4S4"}};
  for (const Case& k : cases) {
    StartSim(Model(k.Model, true));
    EXPECT_EQ(QByteArray(1, char(k.Type)), Host().Ask("T", 1)) << k.Model;
    EXPECT_EQ(k.Version, Host().Ask("V", 4)) << k.Model;
  }
  // The version reply has a fixed length of four bytes, so "9" is padded with three spaces; a host
  // reading four bytes would otherwise wait for the rest.
  SimConfig odd = Model("lx850", true);
  odd.DownloadVersion = "9";
  odd.DownloadType = 99;
  StartSim(odd);
  EXPECT_EQ(QByteArray(1, char(99)), Host().Ask("T", 1));
  EXPECT_EQ("9   ", Host().Ask("V", 4));
}

TEST_F(SimTest, BlockReadsReturnTheImageInOrder) {
  HandboxSim& sim = StartSim(Model("497", true));
  sim.SetMemory(0x05C380, 0xEE); // a poke shows in the dump too
  const uint32_t page = 0x05;
  QByteArray dump, expected;
  // Each 256-byte block is fetched as two halves of 128 bytes. Blocks 0x80 to 0xFF make 128 * 256
  // = 32768 bytes, the addresses 0x058000 to 0x05FFFF without a gap.
  for (uint32_t block = 0x80; block <= 0xFF; ++block) {
    dump += Host().Ask(BlockRequest((page << 16) | (block << 8) | 0x00, 0x80), 128);
    dump += Host().Ask(BlockRequest((page << 16) | (block << 8) | 0x80, 0x80), 128);
  }
  for (uint32_t a = 0x058000; a <= 0x05FFFF; ++a)
    expected.append(char(sim.Memory(a)));
  ASSERT_EQ(32768, dump.size());
  EXPECT_EQ(expected, dump);
  // The poked address 0x05C380 lies 0x4380 bytes after the start of the dump at 0x058000. The next
  // byte must still be the image's own, so the poke touched one byte only.
  EXPECT_EQ(char(0xEE), dump[0x4380]);
  EXPECT_EQ(char(HandboxSim::ImageByte(0x05C381)), dump[0x4381]);
  // Count 0 means 256.
  EXPECT_EQ(expected.mid(0, 256), Host().Ask(BlockRequest(0x058000, 0), 256));
}

// An accepted command is answered "Y" at the old speed, and only then does the handbox move. A
// refused one gets silence, and the handbox stays at 9600 in download mode, so the host can go on
// to try another command.
TEST_F(SimTest, SpeedCommandsAnswerYAndMoveTheHandboxToTheNewRate) {
  struct Case {
    SimConfig Config;
    QByteArray Cmd;
    int NewBaud; // 0 = refused, stays at 9600
  };
  SimConfig gpsNoG = Model("lx200gps", true);
  gpsNoG.AcceptG = 0;
  SimConfig epF4Refused = Model("497ep", true);
  epF4Refused.AcceptF4 = 0;
  // Whether a command works depends on the model and on its switch: with AcceptG = 0 the lx200gps
  // refuses "G" yet still takes "F" to 57600.
  const Case cases[] = {
      {Model("lx200gps", true), "G", 115200},
      {gpsNoG, "G", 0},
      {gpsNoG, "F", 57600},
      {Model("rcx400", true), "F", 57600},
      {Model("497ep", true), "F4", 38400},
      {Model("audiostar", true), "F4", 38400},
      {Model("497ep", true), "G", 0},
      {epF4Refused, "F4", 0},
      {Model("497", true), "G", 0},
      {Model("497", true), "F", 0},
  };
  for (const Case& k : cases) {
    HandboxSim& sim = StartSim(k.Config);
    SCOPED_TRACE(k.Config.Model.toStdString() + " " + k.Cmd.toStdString());
    if (!k.NewBaud) {
      EXPECT_EQ("", Host().AskSilence(k.Cmd));
      EXPECT_EQ(9600, sim.CurrentBaud());
      EXPECT_EQ("D", Host().Ask(QByteArray(1, kAck), 1));
      continue;
    }
    EXPECT_EQ("Y", Host().Ask(k.Cmd, 1));
    EXPECT_EQ(k.NewBaud, sim.CurrentBaud());
    EXPECT_EQ("", Host().AskSilence(QByteArray(1, kAck)));
    Host().SetBaud(k.NewBaud);
    EXPECT_EQ("D", Host().Ask(QByteArray(1, kAck), 1));
    // "I" leaves download mode and returns to the configured speed.
    Host().Send("I");
    // No answer to "I" is expected, so this short wait gives the handbox time to act before its
    // state is read.
    Host().Collect(100);
    EXPECT_FALSE(sim.InDownloadMode());
    EXPECT_EQ(9600, sim.CurrentBaud());
    Host().SetBaud(9600);
    EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));
  }
}

// The lx200gps sends nothing for EOT, so "D" is the first byte to come back. Both writes check
// that the bytes after a mode change are handled in the new mode and not thrown away with the old
// one.
TEST_F(SimTest, AutostarIIAnswersTheAckAfterEotAndLeavesWithI) {
  HandboxSim& sim = StartSim(Model("lx200gps"));
  // EOT and the ACK may arrive in one write; "I" and a command in another.
  Host().Send(QByteArray(1, kEot) + QByteArray(1, kAck));
  EXPECT_EQ("D", Host().Read(1));
  Host().Send("I:GVP#");
  EXPECT_EQ("LX2001#", Host().ReadUntil('#'));
  EXPECT_FALSE(sim.InDownloadMode());
}
