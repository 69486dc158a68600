// Command mode: identity per model, mode letters, the command buffer, peek and poke,
// and the Autostar II commands.
#include "SimHost.h"

namespace {
// Packs the byte count into bits 24 and up and the address into the low 24 bits, all sent as one
// decimal number. The address must stay below 0x1000000, or the addition carries into the count.
// Ext(2, 0x0040) gives 2 * 16777216 + 64, so ":EP33554496#". The quint64 cast is needed because a
// count of 128 shifted by 24 no longer fits an int.
QByteArray Ext(int count, uint32_t addr) {
  return ":EP" + QByteArray::number((quint64(count) << 24) + addr) + "#";
}
// The caller packs the number: the low byte is the value to write, the rest says where. In the
// standard form that rest is an offset from B600, so 0x11 means B611; in the extended form it is
// the address itself.
QByteArray Poke(quint64 number) {
  return ":EN" + QByteArray::number(number) + "#";
}
} // namespace

// An empty Date stands for silence to both date and time, so one field decides which branch a
// model takes. Each row gets a handbox of its own.
TEST_F(SimTest, EachModelIdentifiesItselfAndOnlyTheDatedOnesAnswerDateAndTime) {
  struct Case {
    const char* Model;
    QByteArray Product, Version, Date; // Date "" = no answer to :GVD# nor :GVT#
  };
  const Case cases[] = {
      {"494", "Autostar#", "13Ea#", ""},
      {"495", "Autostar#", "30Eb#", "Sep 10 2003#"},
      {"497", "Autostar#", "43Eg#", "Apr 03 2007#"},
      {"497ep", "Autostar#", "5CE2#", "Dec 01 2009#"},
      {"audiostar", "Autostar#", "A4S4#", "Apr 26 2019#"},
      {"lx200gps", "LX2001#", "4.2g#", "Sep 27 2006#"},
      {"rcx400", "RCX400#", "2.2i#", "Apr 03 2007#"},
      {"lx600", "LX600#", "1.1i#", "Jul 18 2019#"},
      {"lx850", "LX850#", "1.1i#", "Jul 26 2019#"},
      {"maxmount", "MAXMOUNT#", "1.7j#", "Nov 05 2010#"},
      {"etx-ls", "ETX-LS#", "1.2c#", "Mar 25 2011#"},
      {"1697cds", "1697CDS#", "1.0a#", ""},
      {"unknown", "LX200#", "1.0a#", "Jan 01 2000#"},
  };
  for (const Case& k : cases) {
    StartSim(Model(k.Model));
    SCOPED_TRACE(k.Model);
    EXPECT_EQ(k.Product, Host().AskText(":GVP#"));
    EXPECT_EQ(k.Version, Host().AskText(":GVN#"));
    if (k.Date.isEmpty()) {
      EXPECT_EQ("", Host().AskSilence(":GVD#"));
      EXPECT_EQ("", Host().AskSilence(":GVT#"));
    } else {
      EXPECT_EQ(k.Date, Host().AskText(":GVD#"));
      const QByteArray time = Host().AskText(":GVT#");
      // The time differs from model to model and has no column in the table, so only its shape is
      // checked: a colon must remain once the closing '#' is cut off.
      EXPECT_TRUE(QByteArray(time).chopped(1).contains(':')) << time.constData();
    }
  }
}

TEST_F(SimTest, AnyFirmwareCanBeChosen) {
  SimConfig c;
  c.FirmwareDate = "Oct 27 2005";
  c.VersionNumber = "40Ee";
  c.FirmwareTime = "01:02:03";
  c.ProductName = " "; // a blank product name, which the host trims to nothing
  StartSim(c);
  // The handbox sends the blank as it is configured, so the reply is two bytes, a space and the
  // '#'.
  EXPECT_EQ(" #", Host().AskText(":GVP#"));
  EXPECT_EQ("40Ee#", Host().AskText(":GVN#"));
  EXPECT_EQ("Oct 27 2005#", Host().AskText(":GVD#"));
  EXPECT_EQ("01:02:03#", Host().AskText(":GVT#"));
}

// The last two rows fix the precedence: Parked alone silences ACK, but with FactoryMode set as
// well the handbox still answers "B".
TEST_F(SimTest, AckAnswersTheModeLetterAndAParkedHandboxOnlyShowsPark) {
  struct Case {
    SimConfig Config;
    QByteArray Letter; // "" = silence
  };
  SimConfig polar, land, factory, download, parked, parkedFactory;
  polar.ModeLetter = 'P';
  land.ModeLetter = 'L';
  factory.FactoryMode = true;
  download.StartInDownloadMode = true;
  parked.Parked = true;
  parkedFactory.Parked = parkedFactory.FactoryMode = true;
  const Case cases[] = {{SimConfig(), "A"}, {polar, "P"},    {land, "L"},  {Model("1697cds"), "G"},
                        {factory, "B"},     {download, "D"}, {parked, ""}, {parkedFactory, "B"}};
  for (const Case& k : cases) {
    StartSim(k.Config);
    // The mode letter comes without a closing '#', so it is read by count, one byte, and not up to
    // a terminator.
    const QByteArray got = k.Letter.isEmpty() ? Host().AskSilence(QByteArray(1, kAck))
                                              : Host().Ask(QByteArray(1, kAck), 1);
    EXPECT_EQ(k.Letter, got) << "expected " << k.Letter.constData();
  }
  // The loop ended on the handbox that is both parked and in factory mode, so a merely parked one
  // has to be started again before its display is read.
  StartSim(parked);
  EXPECT_TRUE(Host().AskText(":ED#").toUpper().contains("PARK"));
  StartSim();
  const QByteArray shown = Host().AskText(":ED#");
  EXPECT_TRUE(shown.endsWith('#'));
  // Without this counter-check, a display that showed PARK in every state would pass.
  EXPECT_FALSE(shown.toUpper().contains("PARK"));
}

// Once ':' has opened a command, an ACK is one more byte of it and gets no mode letter. The '#'
// closes the buffer even if the result is nonsense, and the next ACK is answered again. A host can
// therefore send '#' first to bring the handbox to a known state.
TEST_F(SimTest, AHalfReceivedCommandSwallowsAckUntilHashEmptiesIt) {
  HandboxSim& sim = StartSim();
  EXPECT_EQ("", Host().AskSilence(":GV" + QByteArray(1, kAck)));
  EXPECT_EQ("", Host().AskSilence("#")); // ends ":GV\x06#", which means nothing
  EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));
  EXPECT_EQ("", Host().AskSilence("#"));
  EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));
  // The log keeps a command that means nothing, and a '#' with no command pending counts as an
  // entry of its own. Tests that count commands have to reckon with both.
  EXPECT_EQ((QList<QByteArray>{":GV\x06#", "\x06", "#", "\x06"}), sim.Commands());
}

TEST_F(SimTest, PeekProbesReadAsTheModelsCapabilitiesSay) {
  struct Case {
    const char* Model;
    QByteArray Cmd, Reply; // Reply "" = silence
  };
  // Both forms read the same word and differ in how they write it: the extended reply is 'x' and
  // hex digits, the standard one a decimal number. On the 497, address 64 gives x3C37 or 15415,
  // and 0x3C37 is 15415. The 495 answers the standard form only, the etx-ls neither.
  const Case cases[] = {
      {"497", Ext(2, 0x0040), "x3C37#"},
      {"497", ":EP64#", "15415#"},
      {"495", Ext(2, 0x0040), ""},
      {"495", ":EP64#", "15415#"}, // firmware 30Eb
      {"497ep", Ext(2, 0x6804), "x0607#"},
      {"audiostar", Ext(2, 0x6804), "x0607#"},
      {"lx200gps", Ext(2, 0x0060), "x3730#"},
      {"lx850", ":EP96#", "14128#"},
      {"etx-ls", Ext(2, 0x0040), ""},
      {"etx-ls", ":EP64#", ""},
      {"497", ":EPabc#", ""},
  };
  for (const Case& k : cases) {
    StartSim(Model(k.Model));
    const QByteArray got = k.Reply.isEmpty() ? Host().AskSilence(k.Cmd) : Host().AskText(k.Cmd);
    EXPECT_EQ(k.Reply, got) << k.Model << " " << k.Cmd.constData();
  }
}

TEST_F(SimTest, ExtendedPeekReturnsTheImageAndStandardPeekItsWords) {
  SimConfig c;
  c.SignedStdPeek = true;
  HandboxSim& sim = StartSim(c);
  const QByteArray reply = Host().AskText(Ext(128, 0x8000)); // ":EP2147516416#"
  // One 'x', two hex digits for each of the 128 bytes, and the '#'.
  ASSERT_EQ(1 + 256 + 1, reply.size());
  QByteArray expected;
  for (uint32_t a = 0x8000; a < 0x8080; ++a)
    expected.append(char(HandboxSim::ImageByte(a)));
  EXPECT_EQ("x" + expected.toHex().toUpper() + "#", reply);

  // A standard peek joins two bytes with the lower address as the high byte: FF and 38 make
  // 0xFF38. That is 65336 unsigned, and 65336 - 65536 = -200 when SignedStdPeek is set. Address
  // 4660 is 0x1234.
  sim.SetMemory(0x1234, 0xFF);
  sim.SetMemory(0x1235, 0x38);
  EXPECT_EQ("-200#", Host().AskText(":EP4660#")); // 0xFF38 signed
  sim.Update([](SimConfig& k) { k.SignedStdPeek = false; });
  EXPECT_EQ("65336#", Host().AskText(":EP4660#"));
}

// The standard window runs from B600 to B7FF, offsets 0 to 0x1FF. A poke that lands is
// acknowledged with a bare '#'; one past the window gets silence and must leave memory as it was.
// The test therefore checks the memory as well as the reply each time.
TEST_F(SimTest, PokeWritesMemoryInsideTheStandardWindowOrAnywhereWhenExtended) {
  SimConfig std497;
  std497.ExtPeek = 0; // the pokes follow the peeks by default
  HandboxSim& sim = StartSim(std497);
  EXPECT_EQ("#", Host().Ask(Poke(0x11 * 256 + 0xAB), 1)); // B611 := AB
  EXPECT_EQ(0xAB, sim.Memory(0xB611));
  EXPECT_EQ(QByteArray::number((0xAB << 8) | sim.Memory(0xB612)) + "#",
            Host().AskText(":EP46609#"));
  EXPECT_EQ("#", Host().Ask(Poke(0x1FF * 256 + 0x01), 1)); // B7FF, the window's last byte
  EXPECT_EQ(0x01, sim.Memory(0xB7FF));
  EXPECT_EQ("", Host().AskSilence(Poke(0x200 * 256 + 0x01))); // would be B800
  EXPECT_EQ(HandboxSim::ImageByte(0xB800), sim.Memory(0xB800));

  // With extended pokes the upper part is an absolute address, so 0x123456 is reached directly,
  // far outside the window.
  HandboxSim& ext = StartSim();
  EXPECT_EQ("#", Host().Ask(Poke(0x123456ull * 256 + 0x42), 1));
  EXPECT_EQ(0x42, ext.Memory(0x123456));
  EXPECT_EQ("x42#", Host().AskText(Ext(1, 0x123456)));

  // A model without pokes ignores even an offset that is valid on the 497, and B611 keeps its
  // image byte.
  HandboxSim& none = StartSim(Model("etx-ls"));
  EXPECT_EQ("", Host().AskSilence(Poke(0x11 * 256 + 0xAB)));
  EXPECT_EQ(HandboxSim::ImageByte(0xB611), none.Memory(0xB611));
}

// The same two bytes are laid out differently per model. 72 is 0x0048 and reads x4800 on the
// audiostar, low byte first; 64 is 0x0040 and reads x0040 on the lx200gps, high byte first.
TEST_F(SimTest, PecWordSitsAt9E08InTheModelsByteOrder) {
  SimConfig audio = Model("audiostar");
  audio.PecWord = 72;
  StartSim(audio);
  EXPECT_EQ("x4800#", Host().AskText(Ext(2, 0x9E08)));
  SimConfig gps = Model("lx200gps");
  gps.PecWord = 64;
  StartSim(gps);
  EXPECT_EQ("x0040#", Host().AskText(Ext(2, 0x9E08)));
}

TEST_F(SimTest, AutostarIIChangesSpeedAndReportsUserDataAndMountValue) {
  SimConfig c = Model("lx200gps");
  c.UserDataFree = 0x70000;
  HandboxSim& sim = StartSim(c);
  EXPECT_EQ("458752#", Host().AskText(":uF#"));
  EXPECT_EQ("01C15D3C0C#", Host().AskText(":uR01,9,1#"));
  EXPECT_EQ("0", Host().Ask(":SB10#", 1)); // no such index
  EXPECT_EQ("1", Host().Ask(":SB3#", 1));  // 28800
  EXPECT_EQ(28800, sim.CurrentBaud());
  // The "1" still arrived at the old speed, as the host had not changed yet. From then on the
  // handbox listens at 28800, so this ACK is lost until the host follows with SetBaud.
  EXPECT_EQ("", Host().AskSilence(QByteArray(1, kAck)));
  Host().SetBaud(28800);
  EXPECT_EQ("A", Host().Ask(QByteArray(1, kAck), 1));

  // A refusal is answered with "0" and leaves the speed alone, so the host must not change its own
  // rate on that reply.
  sim.Update([](SimConfig& k) { k.AcceptSB = false; });
  EXPECT_EQ("0", Host().Ask(":SB6#", 1));
  EXPECT_EQ(28800, sim.CurrentBaud());

  StartSim(); // a 497 knows none of them
  for (const QByteArray cmd : {":uF#", ":uR01,9,1#", ":SB6#"})
    EXPECT_EQ("", Host().AskSilence(cmd)) << cmd.constData();
}
