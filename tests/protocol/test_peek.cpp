/*
 * Checks how handbox memory is read with :EP and written with :EN commands: first the encoding and
 * reply parsing on their own, then whole exchanges with a simulated handbox. TestPeekPoke probes
 * the handbox and leaves its findings in four flags in Port->State.Scope. The peek and poke calls
 * go by those flags to use the extended form, the standard form or no command at all, so a test
 * either runs the probe or sets the flags by hand before it peeks. Results are judged by the exact
 * commands sent, the simulator's memory, the log and the dialogs.
 */
#include "TestSupport.h"
#include "platform/Guard.h"
#include "protocol/ScopePeek.h"

#include <optional>

// The count goes in the top byte and the address in the low 24 bits: 128 bytes at 8000h give
// 80008000h, which is 2147516416. Address bits above 24 are dropped, so 12345678h becomes 345678h.
// A count over 255 is sent as 0 and does not wrap: 300 would wrap to 2Ch, but the top byte must be
// 00.
TEST(ScopePeek, ExtPeekNumber) {
  struct {
    int64_t Address;
    int Count;
    uint32_t Number;
  } cases[] = {{0x8000, 128, 2147516416u}, {0x6804, 2, 33581060u},     {0x0040, 2, 33554496u},
               {0x0060, 2, 33554528u},     {0x1F8000, 1, 18841600u},   {0x12345678, 2, 0x02345678u},
               {0x8000, 256, 0x00008000u}, {0x8000, 300, 0x00008000u}, {0, 255, 0xFF000000u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    EXPECT_EQ(ExtPeekNumber(c.Address, c.Count), c.Number);
  }
}

// A reply is a decimal number, with blanks around it at most; nothing else passes.
TEST(ScopePeek, StandardPeekWordReadsTheDecimalReply) {
  // The number may exceed 16 bits, as 65536 does, but 4294967296 is refused. The reply with a zero
  // byte inside must fail as a whole and not be read as 15 up to that byte.
  const struct {
    QByteArray Reply;
    std::optional<int> Word;
  } cases[] = {
      {"54226", 54226},   {"0", 0},
      {"-2", -2},         {"+7", 7},
      {" 42\t", 42},      {"65536", 65536},
      {"", {}},           {"12a", {}},
      {"1 2", {}},        {"0x10", {}},
      {"4294967296", {}}, {QByteArray("15") + '\0' + "9", {}},
      {"\xB5", {}},       {QByteArray("\xA0") + "42", {}}, // a Latin-1 no-break space is no blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reply.toHex().toStdString());
    if (c.Word)
      EXPECT_EQ(StandardPeekWord(c.Reply), *c.Word);
    else
      EXPECT_THROW(StandardPeekWord(c.Reply), ConvertError);
  }
}

// ---- Against the simulator ------------------------------------------------------
#include "ScopeSimFixture.h"
#include "platform/Guard.h"
#include "util/StdFuncsMisc.h"

#include <atomic>

namespace {
// The expected text for untouched memory, two digits a byte in address order. It asks for the
// image by address alone, so it does not suit bytes a test has changed with SetMemory.
QString ImageHex(uint32_t address, int count) {
  QString hex;
  for (int i = 0; i < count; ++i)
    hex += HexText(HandboxSim::ImageByte(address + i), 2);
  return hex;
}
} // namespace

class ScopePeekTest : public ScopeOnSim {
protected:
  // The key picks the simulated handbox, while the model code is written straight into the port's
  // state. The two must be chosen to match, because nothing here derives one from the other.
  void StartWith(const QString& key, int model, std::function<void(SimConfig&)> set = {}) {
    StartOpen(key, set);
    Port->State.Scope.ScopeModel = model;
  }
  // Stands in for a TestPeekPoke run, so that a test can force one form of command without any
  // probes in Sent().
  void Flags(bool peek, bool poke, bool extPeek, bool extPoke) {
    Port->State.Scope.PeekOk = peek;
    Port->State.Scope.PokeOk = poke;
    Port->State.Scope.ExtPeekOk = extPeek;
    Port->State.Scope.ExtPokeOk = extPoke;
  }
};

// When the extended probe succeeds, it is the only command sent and all four flags are set from
// it. The probe reads two bytes at an address that depends on the model: 33554496 is 02000040h, so
// 40h; 33581060 is 6804h and 33554528 is 60h.
TEST_F(ScopePeekTest, TestPeekPokeByModel) {
  struct {
    const char* Key;
    int Model;
    bool Peek, Poke, Ext;
    QStringList FirstProbes;
  } cases[] = {
      {"497", 3, true, true, true, {":EP33554496#"}},
      {"497ep", 4, true, true, true, {":EP33581060#"}},
      {"audiostar", 5, true, true, true, {":EP33581060#"}},
      {"lx200gps", 7, true, true, true, {":EP33554528#"}},
      {"lx850", 10, true, true, true, {":EP33554528#"}},
      {"maxmount", 24, false, false, false, {}},
      {"etx-ls", 6, false, false, false, {}},
      {"1697cds", 11, false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    StartWith(c.Key, c.Model);
    // All flags start true, so the false results of the last three models show that TestPeekPoke
    // clears old findings even where it sends nothing.
    Flags(true, true, true, true);
    TestPeekPoke(*Port);
    EXPECT_EQ(Port->State.Scope.PeekOk, c.Peek);
    EXPECT_EQ(Port->State.Scope.PokeOk, c.Poke);
    EXPECT_EQ(Port->State.Scope.ExtPeekOk, c.Ext);
    EXPECT_EQ(Port->State.Scope.ExtPokeOk, c.Ext);
    EXPECT_EQ(Sent(), c.FirstProbes);
    EXPECT_EQ(Logged("Extended Peek Tested and Working"), c.Ext);
    EXPECT_EQ(Logged("Extended Poke Tested and Working"), c.Ext);
    Port.reset();
    Sim.reset();
  }
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The test value is the byte plus one, kept to eight bits, so FFh checks the wrap to 00h. The
// seven commands are the extended probe, the standard probe at 40h, the first read, the test
// write, the read-back, the restore and the final check.
TEST_F(ScopePeekTest, StandardPokeSelfTestRestoresTheByte) {
  StartWith("495", 3);
  Sim->SetMemory(0xB611, 0xFF);
  TestPeekPoke(*Port);
  EXPECT_TRUE(Port->State.Scope.PeekOk);
  EXPECT_TRUE(Port->State.Scope.PokeOk);
  EXPECT_FALSE(Port->State.Scope.ExtPeekOk);
  EXPECT_FALSE(Port->State.Scope.ExtPokeOk);
  EXPECT_EQ(Sim->Memory(0xB611), 0xFF);
  // 0xB611 takes 00 (window offset 0x1100), is read back, and gets FF again.
  EXPECT_EQ(Sent(), (QStringList{":EP33554496#", ":EP64#", ":EP46609#", ":EN4352#", ":EP46609#",
                                 ":EN4607#", ":EP46609#"}));
  EXPECT_TRUE(Logged("Peek Tested and Working"));
  EXPECT_TRUE(Logged("Poke Tested and Working"));
  EXPECT_TRUE(Dialogs.isEmpty());
}

// A reply lost anywhere in the poke test leaves the byte as the user had it, and
// a test run again afterwards starts from that value.
TEST_F(ScopePeekTest, PokeSelfTestPutsTheByteBackWhateverReplyIsLost) {
  constexpr int kUsers = 0x13;
  const QString poke = ":EN4372#", restore = ":EN4371#"; // 14h and 13h into B611
  // A lost first read raises before anything was written, so no restore may follow. From the test
  // write on, nothing is raised and the restore is always sent. A lost "#" does not fail the test,
  // but a lost final check leaves PokeOk false although the byte is in fact back.
  struct {
    int Dropped; // the command whose reply is lost, counted from the extended probe
    const char* What;
    bool Raises, PokeOk;
  } cases[] = {
      {3, "the first read", true, false}, {4, "the test write's #", false, true},
      {5, "the read-back", false, true},  {6, "the restore's #", false, true},
      {7, "the check", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    StartWith("495", 3, [&](SimConfig& s) { s.DropReplyTo = c.Dropped; });
    Sim->SetMemory(0xB611, kUsers);
    Dialogs.clear();
    bool raised = false;
    try {
      TestPeekPoke(*Port);
    } catch (const ConvertError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(Port->State.Scope.PokeOk, c.PokeOk);
    EXPECT_EQ(Sim->Memory(0xB611), kUsers);
    EXPECT_EQ(SentAny(restore), !c.Raises);
    // Only a check that never came back is worth telling the user.
    const bool told = c.Dropped == 7;
    EXPECT_EQ(
        Dialogs.filter("could not confirm that the handbox's byte at B611h is back at 13h").size(),
        told ? 1 : 0)
        << Dialogs.join("|").toStdString();
    EXPECT_EQ(Logged("is not confirmed back at 13h, it could not be read back"), told);

    // With no reply dropped and the counters cleared, Sent() shows the retry alone. It must hold
    // just one test write and one restore, also after the lost check: the byte already reads 13h
    // then, so no extra write is due.
    Sim->Update([](SimConfig& s) { s.DropReplyTo = 0; });
    Sim->ClearCounters();
    TestPeekPoke(*Port); // the retry
    EXPECT_TRUE(Port->State.Scope.PokeOk);
    EXPECT_EQ(Sent().filter(":EN"), (QStringList{poke, restore}));
    EXPECT_EQ(Sim->Memory(0xB611), kUsers);
    Port.reset();
    Sim.reset();
  }
}

// A handbox that keeps the test value through the restore: the user is told, and
// the next test puts the value back before it probes, never from the test value.
TEST_F(ScopePeekTest, ByteLeftChangedIsPutBackBeforeTheNextTest) {
  std::atomic<int> writes{0};
  std::atomic<bool> keepChange{true};
  // The callback needs the simulator before StartWith has returned it. The pointer may stay null
  // until then, because it is used only after two :EN commands, and those come from TestPeekPoke
  // further down.
  HandboxSim* sim = nullptr;
  StartWith("495", 3, [&](SimConfig& s) {
    s.BeforeReply = [&](const QByteArray& command) {
      // The second write is the restore, so the change is made just before the final check is
      // answered, and that check reads 14h.
      if (command.startsWith(":EN")) ++writes;
      // The restore is answered "#" but the byte stays at the test value.
      else if (keepChange && writes == 2 && command == ":EP46609#")
        sim->SetMemory(0xB611, 0x14);
    };
  });
  sim = Sim.get();
  Sim->SetMemory(0xB611, 0x13);
  TestPeekPoke(*Port);
  EXPECT_FALSE(Port->State.Scope.PokeOk);
  EXPECT_TRUE(Port->State.Scope.PeekOk);
  EXPECT_EQ(Sim->Memory(0xB611), 0x14);
  EXPECT_EQ(Dialogs, QStringList{"Show: The poke test could not confirm that the handbox's byte "
                                 "at B611h is back at 13h:\rit reads 14h"});
  EXPECT_TRUE(Logged("*** Error *** Poke test: the byte at B611h is not confirmed back at 13h, it "
                     "reads 14h"));

  // The 13h from the first run has to outlive it. A test that started from the 14h it finds would
  // write 15h and then "restore" 14h, and the user's value would be lost for good.
  keepChange = false;
  Sim->ClearCounters();
  TestPeekPoke(*Port);
  EXPECT_TRUE(Port->State.Scope.PokeOk);
  EXPECT_EQ(Sim->Memory(0xB611), 0x13);
  // Back to 13h and checked, then the test itself from 13h.
  EXPECT_EQ(Sent(), (QStringList{":EP33554496#", ":EP64#", ":EP46609#", ":EN4371#", ":EP46609#",
                                 ":EP46609#", ":EN4372#", ":EP46609#", ":EN4371#", ":EP46609#"}));
}

// With StdPoke at 0 the peeks still work, but the byte keeps its image value, so the poke test
// must fail without harming the peek result.
TEST_F(ScopePeekTest, StandardPeekWithoutPoke) {
  StartWith("495", 3, [](SimConfig& c) { c.StdPoke = 0; });
  TestPeekPoke(*Port);
  EXPECT_TRUE(Port->State.Scope.PeekOk);
  EXPECT_FALSE(Port->State.Scope.PokeOk);
  EXPECT_EQ(Sim->Memory(0xB611), HandboxSim::ImageByte(0xB611));
  EXPECT_FALSE(Logged("Poke Tested and Working"));
}

// After the extended probe fails, the standard one reads the same address, 60h, which is 96.
TEST_F(ScopePeekTest, AutostarIIStandardPeekOnly) {
  StartWith("lx600", 9, [](SimConfig& c) { c.ExtPeek = 0; });
  TestPeekPoke(*Port);
  EXPECT_TRUE(Port->State.Scope.PeekOk);
  EXPECT_FALSE(Port->State.Scope.PokeOk); // only the Autostar 497 gets a poke test
  EXPECT_EQ(Sent(), (QStringList{":EP33554528#", ":EP96#"}));
}

// A port still waiting for a reply must not get another command, since the two replies could not
// be told apart. The test gives up with a flash and leaves the peek flag false.
TEST_F(ScopePeekTest, BusyPortGetsNoProbes) {
  StartWith("497", 3);
  Port->AwaitingReply = true;
  TestPeekPoke(*Port);
  Port->AwaitingReply = false;
  EXPECT_FALSE(Port->State.Scope.PeekOk);
  EXPECT_EQ(Sim->CommandCount(), 0);
  EXPECT_EQ(Dialogs, QStringList{"Flash: Still awaiting response from scope"});
}

// A standard peek brings two bytes, so three bytes at 1F8001h take two commands, the second at
// 1F8003h, and the fourth byte is discarded. The extended form fetches 128 bytes with one command.
TEST_F(ScopePeekTest, PeekHexStandardAndExtended) {
  StartWith("497", 3);
  Flags(true, true, false, false);
  EXPECT_EQ(PeekHex(*Port, 0x1F8001, 3), ImageHex(0x1F8001, 3));
  EXPECT_EQ(Sent(), (QStringList{":EP2064385#", ":EP2064387#"}));
  // The bytes a dump takes are those of the hex text, also for an odd count.
  EXPECT_EQ(PeekBytes(*Port, 0x1F8001, 3), HexToBytes(ImageHex(0x1F8001, 3).toLatin1()));
  EXPECT_EQ(PeekByte(*Port, 0xB611), HandboxSim::ImageByte(0xB611));

  Sim->ClearCounters();
  Flags(true, true, true, true);
  EXPECT_EQ(PeekHex(*Port, 0x8000, 128), ImageHex(0x8000, 128));
  EXPECT_EQ(Sent(), QStringList{":EP2147516416#"});
  EXPECT_EQ(PeekBytes(*Port, 0x8000, 128), HexToBytes(ImageHex(0x8000, 128).toLatin1()));

  // Without a peek flag the calls return empty or 0 and send nothing. A caller cannot tell that 0
  // from a real zero byte and has to look at the flags.
  Flags(false, false, false, false);
  Sim->ClearCounters();
  EXPECT_EQ(PeekHex(*Port, 0x8000, 2), "");
  EXPECT_EQ(PeekBytes(*Port, 0x8000, 2), QByteArray());
  EXPECT_EQ(PeekByte(*Port, 0x8000), 0);
  EXPECT_EQ(PeekWord(*Port, 0x8000), 0);
  EXPECT_EQ(Sim->CommandCount(), 0);
}

// The bytes FFh, FEh make FFFEh, or -2, with the high byte first, and FEFFh, or -257, with the low
// byte first. The word is signed, and both forms of peek must agree.
TEST_F(ScopePeekTest, PeekWordByteOrder) {
  StartWith("audiostar", 5);
  Sim->SetMemory(0x9000, 0xFF);
  Sim->SetMemory(0x9001, 0xFE);
  for (bool ext : {true, false}) {
    SCOPED_TRACE(ext);
    Flags(true, true, ext, ext);
    Port->State.LittleEndian = false;
    EXPECT_EQ(PeekWord(*Port, 0x9000), -2);
    Port->State.LittleEndian = true;
    EXPECT_EQ(PeekWord(*Port, 0x9000), -257);
  }
}

// The handbox may answer the word FFFEh as "-2". Only its low 16 bits may reach the text, or a
// two-byte peek would yield more than four digits.
TEST_F(ScopePeekTest, NegativeStandardWordKeepsItsLow16Bits) {
  StartWith("495", 3, [](SimConfig& c) { c.SignedStdPeek = true; });
  Sim->SetMemory(0x9000, 0xFF);
  Sim->SetMemory(0x9001, 0xFE);
  Flags(true, false, false, false);
  EXPECT_EQ(PeekHex(*Port, 0x9000, 2), "FFFE");
  EXPECT_EQ(PeekBytes(*Port, 0x9000, 2), QByteArray("\xFF\xFE"));
}

TEST_F(ScopePeekTest, StandardPeekGarbageRaises) {
  StartWith("495", 3, [](SimConfig& c) { c.AnswerGarbage = true; });
  Flags(true, false, false, false);
  EXPECT_THROW(PeekHex(*Port, 0x8000, 2), ConvertError);
  EXPECT_THROW(PeekBytes(*Port, 0x8000, 2), ConvertError);
  // The error must not leave the port marked as waiting, or later commands would be refused as on
  // a busy port.
  EXPECT_FALSE(Port->AwaitingReply);
}

// A poke number is the address followed by the value's two hex digits. The standard form reaches
// B600h to B7FFh only and sends the offset from B600h: B7FF17h becomes 1FF17h, which is 130839.
// The last outside case has address 1B611h, whose low 16 bits would fit the window, so the upper
// bits must count too.
TEST_F(ScopePeekTest, StandardPokeWindow) {
  StartWith("495", 3);
  Flags(true, true, false, false);
  for (int64_t outside : {0xB5FF42LL, 0xB80000LL, 0x0LL, 0x1B61142LL}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(PokeByte(*Port, outside));
  }
  EXPECT_EQ(Sim->CommandCount(), 0);

  EXPECT_TRUE(PokeByte(*Port, 0xB60042));
  EXPECT_TRUE(PokeHex(*Port, "$B7FF17"));
  EXPECT_EQ(Sent(), (QStringList{":EN66#", ":EN130839#"}));
  EXPECT_EQ(Sim->Memory(0xB600), 0x42);
  EXPECT_EQ(Sim->Memory(0xB7FF), 0x17);
}

// The extended form has no window and subtracts nothing: 12345678h is sent whole, for address
// 123456h and value 78h.
TEST_F(ScopePeekTest, ExtendedPokeAnywhere) {
  StartWith("497", 3);
  Flags(true, true, true, true);
  EXPECT_TRUE(PokeHex(*Port, "12345678"));
  EXPECT_EQ(Sent(), QStringList{":EN305419896#"});
  EXPECT_EQ(Sim->Memory(0x123456), 0x78);
}

// One leading "$" is allowed but needs digits after it. The last call has good text and fails for
// the missing flags alone.
TEST_F(ScopePeekTest, PokeHexRefusesBadText) {
  StartWith("497", 3);
  Flags(true, true, true, true);
  for (const char* bad : {"", "$", "B6G142", "$$B61142"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PokeHex(*Port, bad));
  }
  Flags(false, false, false, false);
  EXPECT_FALSE(PokeHex(*Port, "B61142"));
  EXPECT_EQ(Sim->CommandCount(), 0);
}

// A missing "#" is reported by the return value only, and TimeoutExpected must be down again
// afterwards.
TEST_F(ScopePeekTest, UnansweredPokeIsFalseAndQuiet) {
  StartWith("495", 3, [](SimConfig& c) { c.DropCommand = ":EN"; });
  Flags(true, true, false, false);
  EXPECT_FALSE(PokeByte(*Port, 0xB61142));
  EXPECT_TRUE(Dialogs.isEmpty());
  EXPECT_FALSE(Port->TimeoutExpected);
}
