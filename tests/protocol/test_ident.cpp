/*
 * Checks how a handbox is identified, first through the functions that turn one reply into a mount
 * value or a model code, then through ValidateMount run over a serial port against the simulator.
 * A test opens the port with StartOpen, calls ValidateMount and looks at the record in
 * Port->State, the commands in Sent, the log and Dialogs. Sim->Update changes the simulator's
 * answers while the port stays open, so one test can identify several times. Loops that need
 * another handbox drop Port, then Sim, before the next StartOpen.
 */
#include "TestSupport.h"
#include "platform/Guard.h"
#include "protocol/ScopeIdent.h"

// The eight hex digits after the leading "01" are a single-precision number, highest byte first:
// C15CCCCD is -13.8. For models 7 to 9 both -13.8 and 13.85 give 350, so either sign will do,
// while 13.9 and 0 give 180. Model 10 gives 225 for both values tried.
TEST(ScopeIdent, MountParamFromReply) {
  struct {
    int Model;
    const char* Reply;
    int Param;
  } cases[] = {
      {7, "01C15D3C0C", 350}, // -13.82716
      {7, "01C15CCCCD", 350}, // -13.8
      {8, "01415D999A", 350}, // 13.85
      {9, "01415E6666", 180}, // 13.9
      {7, "01C15D3C", 180},   // too short to hold the value
      {7, "", 180},
      {7, "017FC00000", 180}, // a NaN counts as 0
      {10, "01C15D3C0C", 225},
      {10, "0100000000", 225},
      {24, "01C15D3C0C", 652},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reply);
    EXPECT_EQ(MountParamFromReply(c.Model, c.Reply), c.Param);
  }
  // Model 10 gave the same result for two different values above, yet its reply is still
  // converted: digits that are not hex raise here too.
  EXPECT_THROW(MountParamFromReply(10, "01C15DZZ0C"), ConvertError);
}

// An empty product gives 2 and an unknown one 1. "Autostar" is placed by its version: 43Eg gives
// 3, 5CE2 gives 4, A4S4 gives 5, and one that fits nowhere gives the third argument, 0 by default.
// Names match with case and blanks, so "lx850" and "LX2001 " count as unknown; callers have to
// trim first.
TEST(ScopeIdent, ModelFromProduct) {
  struct {
    const char* Product;
    const char* Version;
    int Model;
  } cases[] = {
      {"", "43Eg", 2},          {"Autostar", "43Eg", 3}, {"Autostar", "26Ec", 3},
      {"Autostar", "30Eb", 3},  {"Autostar", "5CE2", 4}, {"Autostar", "A4S4", 5},
      {"Audiostar", "A1F3", 5}, {"Autostar", "", 0},     {"Autostar", "1.0", 0},
      {"LX2001", "", 7},        {"RCX400", "", 8},       {"MAXMOUNT", "", 24},
      {"LX600", "", 9},         {"LX600-16", "", 9},     {"LX800", "", 10},
      {"LX850", "", 10},        {"ETX-LS", "", 6},       {"LS", "", 6},
      {"LX200", "", 1},         {"lx850", "", 1},        {"LX2001 ", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Product) + "/" + c.Version);
    EXPECT_EQ(ModelFromProduct(c.Product, c.Version), c.Model);
  }
  EXPECT_EQ(ModelFromProduct("Autostar", "9", 5), 5); // an unplaced version keeps the model
}

// ---- Identification against the simulator ------------------------------------
#include "ScopeSimFixture.h"
#include "protocol/Catalogue.h"

namespace {
const char* const kNotDefinedDialog = "Plain: This Mounts List Data has not been defined yet\r"
                                      "Using Guessed defaults for PEC and List1 formats";
// Just the start of the log line; Logged looks for it anywhere in an entry.
const char* const kRegistered = "This version is registered for PEC ";
const char* const kNotRegistered =
    "*** Warning *** This version is not registered for PEC or List 1 data size";
// Put into the record before ValidateMount. No reply in these tests leads to 77, so finding it
// afterwards means the mount value was left alone.
constexpr int32_t kCarriedMountParam = 77;

// Key chooses the simulated handbox, the other fields are what the record must hold afterwards.
// Name need not equal Key: the 495 is reported as "497" and is told apart by its version, 30Eb.
struct IdentCase {
  const char* Key;
  int Model;
  const char* Name;
  const char* Version; // catalogue version; empty when not catalogued
  int Pec, List1;
  bool Peek, ExtPeek, Poke;
  int MountParam;
};
// Found by googletest through the argument's namespace; without it a failure would print the bytes
// of the struct.
void PrintTo(const IdentCase& c, std::ostream* os) {
  *os << c.Key;
}
} // namespace

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one ScopeOnSim already has.
class ValidateMountByProduct : public ScopeOnSim,
                               public ::testing::WithParamInterface<IdentCase> {};

TEST_P(ValidateMountByProduct, FillsTheRecord) {
  const IdentCase& c = GetParam();
  StartOpen(c.Key);
  Port->State.Scope.MountParam = kCarriedMountParam;
  ValidateMount(*Port);

  const ScopeVer& s = Port->State.Scope;
  const SimConfig sim = Sim->Config();
  EXPECT_EQ(s.ScopeModel, c.Model);
  EXPECT_EQ(s.ProductName, c.Name);
  EXPECT_EQ(s.FirmwareVersion, c.Version);
  EXPECT_EQ(s.PecFormat, c.Pec);
  EXPECT_EQ(s.List1Format, c.List1);
  EXPECT_FALSE(s.VersionNumber.isEmpty());
  EXPECT_FALSE(s.FirmwareTime.isEmpty());
  EXPECT_FALSE(s.FirmwareDate.isEmpty());
  EXPECT_EQ(s.FirmwareDateValue, ParseFirmwareDate(s.FirmwareDate));
  EXPECT_EQ(s.PeekOk, c.Peek);
  EXPECT_EQ(s.ExtPeekOk, c.ExtPeek);
  EXPECT_EQ(s.PokeOk, c.Poke);
  // There is no column for the extended poke: in all these cases it works exactly where the
  // extended peek does.
  EXPECT_EQ(s.ExtPokeOk, c.ExtPeek);
  EXPECT_EQ(s.MountParam, c.MountParam);
  EXPECT_EQ(Port->State.LittleEndian, c.Model == 4 || c.Model == 5);
  EXPECT_EQ(Sim->Memory(0xB611), HandboxSim::ImageByte(0xB611)); // the poke test restores it

  // An empty version stands for firmware without a catalogue row. The two log texts exclude each
  // other, and the dialog comes with the second.
  bool catalogued = *c.Version != 0;
  EXPECT_EQ(Logged(kRegistered), catalogued);
  EXPECT_EQ(Logged(kNotRegistered), !catalogued);
  EXPECT_EQ(Dialogs, catalogued ? QStringList() : QStringList{kNotDefinedDialog});
  EXPECT_EQ(SentAny(":uR01,9,1#"), IsAutostarIIFamily(c.Model));
  // Models 24, 6 and 1 are the cases with all three peek and poke columns false: there the flags
  // are false because nothing was asked, not because the handbox refused.
  EXPECT_EQ(SentAny(":EP"), c.Model != 24 && c.Model != 6 && c.Model != 1);
}

// The 495 is the case where the extended peek fails and the standard one works. Models 7 to 10 and
// 24 replace the mount value; the others keep the one carried in.
INSTANTIATE_TEST_SUITE_P(
    Models, ValidateMountByProduct,
    ::testing::Values(
        IdentCase{"497", 3, "497", "43Eg", 6, 0, true, true, true, kCarriedMountParam},
        IdentCase{"495", 3, "497", "30Eb", 0, 0, true, false, true, kCarriedMountParam},
        IdentCase{"497ep", 4, "497EP", "5CE2", 6, 0, true, true, true, kCarriedMountParam},
        IdentCase{"audiostar", 5, "Audiostar", "A4S4", 5, 0, true, true, true, kCarriedMountParam},
        IdentCase{"lx200gps", 7, "LX2001", "4.2g", 9, 8, true, true, true, 350},
        IdentCase{"rcx400", 8, "RCX400", "2.2i", 9, 8, true, true, true, 350},
        IdentCase{"lx600", 9, "LX600", "1.1i", 16, 14, true, true, true, 350},
        IdentCase{"lx850", 10, "LX850", "1.1i", 21, 19, true, true, true, 225},
        IdentCase{"maxmount", 24, "MAXMOUNT", "1.7j", 11, 10, false, false, false, 652},
        IdentCase{"etx-ls", 6, "ETX-LS", "", 0, 0, false, false, false, kCarriedMountParam},
        IdentCase{"unknown", 1, "LX200", "", 0, 0, false, false, false, kCarriedMountParam}),
    [](const auto& info) {
      // Test names may hold letters, digits and underscores, so "etx-ls" becomes "etxls".
      QString name = info.param.Key;
      return name.remove('-').toStdString();
    });

class ValidateMountTest : public ScopeOnSim {};

TEST_F(ValidateMountTest, SkippedOnceAfterASearch) {
  StartOpen("497");
  Port->State.SkipNextValidate = true;
  // The simulator is a 497, which would be identified as 3; a 7 that survives proves that the
  // record was not touched.
  Port->State.Scope.ScopeModel = 7;
  ValidateMount(*Port);
  EXPECT_FALSE(Port->State.SkipNextValidate);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 7);
  EXPECT_EQ(Sim->CommandCount(), 0);
  Port->State.ScopeFound = false; // nothing found: the record is reset and nothing asked
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 0);
  EXPECT_EQ(Sim->CommandCount(), 0);
}

// Here the first answers settle what the handbox is. No command starting with :GV or :EP may
// follow, and the date value is a fixed day instead of the firmware's.
TEST_F(ValidateMountTest, ModesThatNeedNoVersionQueries) {
  struct {
    const char* Key;
    std::function<void(SimConfig&)> Set;
    int Model;
    const char* Name;
    double DateValue;
    bool Little;
  } cases[] = {
      {"audiostar", [](SimConfig& c) { c.FactoryMode = true; }, 2, "EP/AU Factory mode",
       StrToDate("01/01/1950"), true},
      {"1697cds", [](SimConfig&) {}, 11, "1697CDS", StrToDate("01/01/1950"), false},
      {"lx200gps", [](SimConfig& c) { c.Parked = true; }, 2, "PARKED", StrToDate("01/01/1900"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartOpen(c.Key, c.Set);
    // Cleared so that a true afterwards can come from nothing but this identification.
    Port->State.LittleEndian = false;
    ValidateMount(*Port);
    EXPECT_EQ(Port->State.Scope.ScopeModel, c.Model);
    EXPECT_EQ(Port->State.Scope.ProductName, c.Name);
    EXPECT_EQ(Port->State.Scope.FirmwareDateValue, c.DateValue);
    EXPECT_EQ(Port->State.LittleEndian, c.Little);
    EXPECT_FALSE(SentAny(":GV"));
    EXPECT_FALSE(SentAny(":EP"));
    // The port goes first, as in TearDown, so that it closes while the simulator's end of the line
    // still exists.
    Port.reset();
    Sim.reset();
  }
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The type code leads, and the version decides where several handboxes share a code: type 13 is an
// RCX400 with 2.0i but the LX600 group with 1.1i. Type 31 is little-endian even when its version
// is unknown and the model falls back to 2; the unknown type 99 gives model 0.
TEST_F(ValidateMountTest, DownloadModeByTypeCode) {
  StartOpen("lx850", [](SimConfig& config) { config.StartInDownloadMode = true; });
  struct {
    int Type;
    const char* Version;
    int Model;
    const char* Name;
    bool Little;
  } cases[] = {
      {7, "13Ea", 2, "Autostar 494", false},   {10, "30Eb", 12, "Autostar 495", false},
      {15, "43Eg", 12, "Autostar 497", false}, {14, "4.2g", 15, "LX2001", false},
      {13, "2.0i", 15, "RCX400", false},       {13, "1.1i", 15, "LX600/LX850/MAXMOUNT", false},
      {31, "A4S4", 14, "Audiostar", true},     {31, "5CE2", 13, "Autostar 497EP", true},
      {31, "43Eg", 2, "Unknown Vantok", true}, {99, "1.0a", 0, "Unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Sim->Update([&](SimConfig& s) {
      s.DownloadType = c.Type;
      s.DownloadVersion = c.Version;
    });
    // The list of commands is compared whole below, so those of the case before must be gone.
    Sim->ClearCounters();
    Port->State.LittleEndian = false;
    // In download mode the mount value is reset to 0, unlike in command mode, where some models
    // keep it. The 77 makes the reset visible.
    Port->State.Scope.MountParam = kCarriedMountParam;
    ValidateMount(*Port);
    EXPECT_EQ(Port->State.Scope.ScopeModel, c.Model);
    EXPECT_EQ(Port->State.Scope.ProductName, c.Name);
    EXPECT_EQ(Port->State.LittleEndian, c.Little);
    EXPECT_TRUE(Port->State.InDownloadMode);
    EXPECT_EQ(Port->State.Scope.FirmwareDateValue, 0);
    EXPECT_EQ(Port->State.Scope.MountParam, 0);
    // The exact list, in order: no version query, peek or mount query may be sent to a handbox in
    // download mode.
    EXPECT_EQ(Sent(), (QStringList{"\x06", "T", "V"}));
  }
  EXPECT_TRUE(Logged("Faked V"));
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The reported date picks the row, not the reported version: the handbox says 40Ef, the row of its
// date says 40Ee, and the record keeps both in separate fields.
TEST_F(ValidateMountTest, CatalogueByReportedDate) {
  StartOpen("497", [](SimConfig& config) {
    config.FirmwareDate = "Oct 27 2005";
    config.VersionNumber = "40Ef";
  });
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.FirmwareVersion, "40Ee"); // the first row of that date
  EXPECT_EQ(Port->State.Scope.VersionNumber, "40Ef");
  EXPECT_TRUE(Dialogs.isEmpty());

  Sim->Update([](SimConfig& s) { s.FirmwareDate = "Mar 03 2033"; });
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
  EXPECT_EQ(Port->State.Scope.FirmwareVersion, "");
  EXPECT_EQ(Port->State.Scope.FirmwareDate, "Mar 03 2033");
  // LookupFirmware leaves 0 here for a date without a row, so ValidateMount has to set the value
  // from the text itself.
  EXPECT_EQ(Port->State.Scope.FirmwareDateValue, ParseFirmwareDate("Mar 03 2033"));
  EXPECT_EQ(Port->State.Scope.PecFormat, 6); // the last Autostar 497 row
  EXPECT_EQ(Port->State.Scope.FirmwareParam, 0);
  EXPECT_TRUE(Logged(kNotRegistered));
  EXPECT_EQ(Dialogs, QStringList{kNotDefinedDialog});
}

// The catalogue row gives a first PecFormat, which the word then replaces. The last case, 64 * 256
// = 16384, is 64 with its two bytes swapped: read in the wrong byte order it would pass for 64 and
// give 3 instead of 5.
TEST_F(ValidateMountTest, PecFormatRefinedByTheWordAt40456) {
  StartOpen("audiostar");
  struct {
    int Word;
    int Pec;
  } cases[] = {{64, 3}, {72, 4}, {73, 5}, {64 * 256, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Word);
    Sim->Update([&](SimConfig& s) { s.PecWord = c.Word; });
    ValidateMount(*Port);
    EXPECT_EQ(Port->State.Scope.PecFormat, c.Pec);
  }
  // Without a working peek the word cannot be read: the format stays.
  Sim->Update([](SimConfig& s) {
    // A word of 64 would give format 3, so the 5 found below shows that it was not used.
    s.PecWord = 64;
    s.ExtPeek = s.StdPeek = 0;
  });
  ValidateMount(*Port);
  EXPECT_FALSE(Port->State.Scope.PeekOk);
  EXPECT_EQ(Port->State.Scope.PecFormat, 5);
}

// The mount value is asked for again at every identification, so the second reply overrides the
// first result of 180.
TEST_F(ValidateMountTest, MountValueFromTheHandbox) {
  StartOpen("lx200gps");
  Sim->Update([](SimConfig& s) { s.URReply = "01415E6666"; }); // 13.9
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.MountParam, 180);
  Sim->Update([](SimConfig& s) { s.URReply = "01C15CCCCD"; }); // -13.8
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.MountParam, 350);
  // G is no hex digit. The error leaves ValidateMount for its caller, although a reply this short
  // would give 180 if its digits were valid.
  Sim->Update([](SimConfig& s) { s.URReply = "01C1G5"; });
  EXPECT_THROW(ValidateMount(*Port), ConvertError);
}

// Model and name follow what the handbox reports, not the simulator's key: a 497 that reports
// version 5CE2 is model 4. The blanks around "LX600-16" must be trimmed before the name is matched
// and stored.
TEST_F(ValidateMountTest, ProductVariants) {
  struct {
    const char* Key;
    const char* Product;
    const char* Version;
    int Model;
    const char* Name;
  } cases[] = {{"497", "Autostar", "5CE2", 4, "497EP"},
               {"497", "Autostar", "A4S4", 5, "Audiostar"},
               {"lx600", "  LX600-16 ", "1.1i", 9, "LX600-16"},
               {"lx850", "LX800", "1.1i", 10, "LX800"},
               {"etx-ls", "LS", "1.2c", 6, "LS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Product);
    StartOpen(c.Key, [&](SimConfig& config) {
      config.ProductName = c.Product;
      config.VersionNumber = c.Version;
    });
    ValidateMount(*Port);
    EXPECT_EQ(Port->State.Scope.ScopeModel, c.Model);
    EXPECT_EQ(Port->State.Scope.ProductName, c.Name);
    Port.reset();
    Sim.reset();
  }
}

// The blank name trims to nothing, which counts as model 2. The date is then never asked for, so
// the lookup finds no row and shows its dialog, and an empty date text cannot be converted.
TEST_F(ValidateMountTest, NoProductNameEndsInOneConversionError) {
  StartOpen("497", [](SimConfig& config) { config.ProductName = " "; });
  try {
    ValidateMount(*Port);
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_FALSE(e.Message.isEmpty());
  }
  EXPECT_EQ(Port->State.Scope.ScopeModel, 2);
  EXPECT_FALSE(SentAny(":GVD#"));
  EXPECT_EQ(Dialogs, QStringList{kNotDefinedDialog});
  // A reply still marked as awaited would carry over into the next identification on this port.
  EXPECT_FALSE(Port->AwaitingReply);

  // With no name set the simulator reports its model's own again, hence model 3.
  Sim->Update([](SimConfig& s) { s.ProductName.clear(); });
  ValidateMount(*Port); // the next identification works
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
}

// Noise or short answers at any step end the identification, with a complete
// record or one conversion error, and leave the line usable.
struct BadAnswerCase {
  const char* Key;
  // Starts the handbox in download mode, so that the bad answers hit the type and version queries
  // there.
  bool Download;
  bool Short; // else garbage
};
void PrintTo(const BadAnswerCase& c, std::ostream* os) {
  *os << c.Key << (c.Download ? " download" : "") << (c.Short ? " short" : " garbage");
}

class BadAnswers : public ScopeOnSim, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswers, NeverHangIdentification) {
  const BadAnswerCase& c = GetParam();
  StartOpen(c.Key, [&](SimConfig& config) {
    // The conditional below chooses between the two flags themselves, so the assignment sets
    // exactly one of them.
    config.StartInDownloadMode = c.Download;
    (c.Short ? config.AnswerShort : config.AnswerGarbage) = true;
  });
  qint64 ms = Timed([&] {
    try {
      ValidateMount(*Port);
    } catch (const QuillmawError& e) {
      // A QuillmawError with a text is an accepted end. An exception of another type is not caught
      // here and fails the test.
      EXPECT_FALSE(e.Message.isEmpty());
    }
  });
  EXPECT_LT(ms, 60000);
  EXPECT_FALSE(Port->AwaitingReply);

  Sim->Update([](SimConfig& s) { s.AnswerGarbage = s.AnswerShort = false; });
  // Noise still in the buffers would be read as the answer to the first command of the next
  // identification.
  FlushPort(*Port);
  // The failed run may have cleared this, and without it ValidateMount would ask nothing and leave
  // model 0.
  Port->State.ScopeFound = true;
  ValidateMount(*Port);
  EXPECT_NE(Port->State.Scope.ScopeModel, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadAnswers,
    ::testing::Values(
        BadAnswerCase{"497", false, false}, BadAnswerCase{"497", false, true},
        BadAnswerCase{"495", false, false}, BadAnswerCase{"495", false, true},
        BadAnswerCase{"audiostar", false, false}, BadAnswerCase{"audiostar", false, true},
        BadAnswerCase{"lx200gps", false, false}, BadAnswerCase{"lx200gps", false, true},
        BadAnswerCase{"1697cds", false, false}, BadAnswerCase{"audiostar", true, false},
        BadAnswerCase{"audiostar", true, true}),
    [](const auto& info) {
      // Both flags go into the name because a key occurs several times and test names must be
      // unique. The keys used here have no hyphen to remove.
      return std::string(info.param.Key) + (info.param.Download ? "Download" : "") +
             (info.param.Short ? "Short" : "Garbage");
    });

// ---- A model of a test's own table ------------------------------------------------
#include "MadeUpModel.h"

// Shows that identification follows the model table the port points to: a model added there is
// found by its download type and, back in command mode, by its product, without code of its own in
// ValidateMount.
TEST_F(ValidateMountTest, AModelOfATestTableByItsLoaderAndItsStandardProbe) {
  SimConfig config = MadeUpSimConfig();
  config.StartInDownloadMode = true;
  StartSim(config);
  OpenPort();
  // Has to come after OpenPort, which creates the port and its state. The state holds a pointer,
  // so the table must outlive its use by the port.
  Port->State.Models = &ModelsWithMadeUp();
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.ScopeModel, kMadeUpCode);
  EXPECT_EQ(Port->State.Scope.ProductName, "ZX9000 loader");
  EXPECT_TRUE(Port->State.LittleEndian);

  // Back in command mode, with the extended peek refused: the standard peek of
  // its probe word, then the poke test its row asks for.
  Sim->Update([](SimConfig& s) {
    s.StartInDownloadMode = false;
    // With 0 the extended peek goes unanswered or refused, which leaves the standard peek as the
    // way to set PeekOk.
    s.ExtPeek = 0;
  });
  // Cleared so that the :EP command looked for below belongs to this second identification.
  Sim->ClearCounters();
  ValidateMount(*Port);
  EXPECT_EQ(Port->State.Scope.ScopeModel, kMadeUpCode);
  EXPECT_FALSE(Port->State.Scope.ExtPeekOk);
  EXPECT_TRUE(Port->State.Scope.PeekOk);
  // The poke test must not depend on the extended peek: it runs once the standard one has worked.
  EXPECT_TRUE(Port->State.Scope.PokeOk);
  EXPECT_TRUE(SentAny(":EP" + QString::number(kMadeUpProbeAddress) + "#"));
  // The poke test writes to the handbox's memory and has to put the old byte back.
  EXPECT_EQ(Sim->Memory(0xB611), HandboxSim::ImageByte(0xB611));
}
