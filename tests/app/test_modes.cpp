/*
 * Checks how the handbox's mode is read and how its download mode and baud rates are changed. Two
 * plain mappings come first, reply byte to text and model number to download model; the rest runs
 * the protocol calls against a simulated handbox. The simulator's model key and the port's
 * ScopeModel are set separately, so a test has to pair them itself. Results are compared on both
 * sides, port state and simulator state, and with the recorded commands and dialogs. Loops over
 * cases drop the port first, then the simulator, and start both afresh.
 */
#include "TestSupport.h"
#include "protocol/ScopeModes.h"

TEST(ScopeModes, ModeText) {
  struct {
    QByteArray Reply;
    const char* Text;
  } cases[] = {{"A", "Alt/AZ"},
               {"L", "Land/Terrestrial"},
               {"P", "Polar"},
               {"G", "GEM 1697-CDC"},
               {"D", "Download Mode"},
               {"B", "B\"Interactive\" 497EP/Audiostar"},
               {"", " "},
               {QByteArray(1, kAck), " "},
               {"Dxyz", "Download Mode"}, // only the first byte counts
               {"I", "I"},
               {"?", "?"}};
  for (const auto& c : cases) {
    // Traced in hex, since the replies include an empty one and an unprintable ACK.
    SCOPED_TRACE(c.Reply.toHex().constData());
    EXPECT_EQ(ModeText(c.Reply), c.Text);
  }
  // A byte above 0x7F has to come back as the one Latin-1 character U+00E9. Read as UTF-8, a lone
  // E9 would be an incomplete sequence.
  EXPECT_EQ(ModeText(QByteArray(1, '\xE9')), QString(QChar(0xE9)));
}

TEST(ScopeModes, DownloadModelOf) {
  // Several models share a download number: 7, 8 and 24 all give 15. Numbers that already are
  // download numbers map to themselves, so 3 gives 12 and 12 stays 12; 0, 2, 6 and 11 pass through
  // unchanged too.
  const int cases[][2] = {{3, 12},  {4, 13}, {5, 14}, {7, 15}, {8, 15},  {24, 15}, {9, 16},
                          {10, 17}, {0, 0},  {2, 2},  {6, 6},  {11, 11}, {12, 12}, {15, 15}};
  for (const auto& c : cases)
    EXPECT_EQ(DownloadModelOf(c[0]), c[1]) << c[0];
}

// ---- Against the simulator ------------------------------------------------------
#include "app/PortMenus.h"
#include "platform/RoundingDriverPort.h"
#include "protocol/ScopeSimFixture.h"
#include "widgets/Dialogs.h"

class ScopeModesTest : public ScopeOnSim {};

TEST_F(ScopeModesTest, GetScopeMode) {
  struct {
    std::function<void(SimConfig&)> Set;
    const char* Text;
    bool Download, Parked;
  } cases[] = {
      {[](SimConfig& c) { c.ModeLetter = 'P'; }, "Polar", false, false},
      {[](SimConfig& c) { c.ModeLetter = 'L'; }, "Land/Terrestrial", false, false},
      {[](SimConfig& c) { c.StartInDownloadMode = true; }, "Download Mode", true, false},
      {[](SimConfig& c) { c.Parked = true; }, "Is Parked", false, true},
      {[](SimConfig& c) {
         // The display text has a gap inside the word, and the handbox must still be taken as
         // parked.
         c.Parked = true;
         c.DisplayText = "Telescope park ed";
       },
       "Is Parked", false, true},
      {[](SimConfig& c) {
         // With the display query dropped as well, nothing tells that the handbox is parked: the
         // text is a single blank and IsParked is cleared.
         c.Parked = true;
         c.DropCommand = ":ED";
       },
       " ", false, false},
      // Silent to ACK and not parked: the display text itself is the answer.
      {[](SimConfig& c) {
         c.DropCommand = "\x06";
         c.DisplayText = "Select Item";
       },
       "Select Item", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    StartOpen("497", c.Set);
    // Both flags start as the opposite of what is expected, so a case passes only if GetScopeMode
    // writes them, false as well as true.
    Port->State.InDownloadMode = !c.Download;
    Port->State.IsParked = !c.Parked;
    EXPECT_EQ(GetScopeMode(*Port), c.Text);
    EXPECT_EQ(Port->State.InDownloadMode, c.Download);
    EXPECT_EQ(Port->State.IsParked, c.Parked);
    Port.reset();
    Sim.reset();
  }
  EXPECT_TRUE(Dialogs.isEmpty()); // the silent probes are expected
}

// A handbox that says nothing costs the mode window and the display query of
// the port's own profile: no wait of the query is fixed elsewhere.
TEST_F(ScopeModesTest, ASilentHandboxWaitsTheProfilesWindows) {
  for (const LinkTimings& profile : {kHandboxTimings, kQuickTimings}) {
    SCOPED_TRACE(Ms(profile.ModeWindow));
    Timings = profile;
    StartOpen("497", [](SimConfig& config) { config.SilentAfter = 1; });
    // SilentAfter = 1 leaves the handbox one reply, and this query uses it up. Without it the mode
    // query would be answered and no full wait could be measured.
    GetTerminated(*Port, ":GVP#", Ms(profile.QueryReply)); // the one answer
    const auto both = profile.ModeWindow + profile.DisplayReply;
    const qint64 ms = Timed([&] { EXPECT_EQ(GetScopeMode(*Port), " "); });
    // The lower bound shows that both windows are waited out, less 5 ms of slack; the upper one
    // that no further wait of 200 ms or more is added.
    EXPECT_GE(ms, Ms(both) - 5);
    EXPECT_LT(ms, Ms(both) + 200);
    Port.reset();
    Sim.reset();
  }
}

class EnterDownloadModeTest : public ScopeOnSim,
                              public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(EnterDownloadModeTest, EntersForEachFamily) {
  auto [key, model] = GetParam();
  StartOpen(key);
  Port->State.Scope.ScopeModel = model;
  EXPECT_TRUE(EnterDownloadMode(*Port));
  // Entering also moves the model to its download number, for example 3 to 12 for the 497.
  EXPECT_EQ(Port->State.Scope.ScopeModel, DownloadModelOf(model));
  EXPECT_TRUE(Port->State.InDownloadMode);
  EXPECT_TRUE(Sim->InDownloadMode());
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The simulator key becomes the test's name suffix. GoogleTest takes just letters, digits and
// underscores there, so a key with a hyphen would need converting.
INSTANTIATE_TEST_SUITE_P(Families, EnterDownloadModeTest,
                         ::testing::Values(std::pair{"497", 3}, std::pair{"497ep", 4},
                                           std::pair{"audiostar", 5}, std::pair{"lx200gps", 7},
                                           std::pair{"rcx400", 8}, std::pair{"lx600", 9},
                                           std::pair{"lx850", 10}, std::pair{"maxmount", 24}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST_F(ScopeModesTest, AudiostarPromptAfterLineEnds) {
  // The prompt trickles in after CR and LF, each piece in its own write.
  StartOpen("audiostar", [](SimConfig& config) {
    // One byte per write, 30 ms apart: a read that took the first piece for the whole answer would
    // see a line end and miss the prompt.
    config.SplitChunk = 1;
    config.SplitGapMs = 30;
  });
  Port->State.Scope.ScopeModel = 5;
  EXPECT_TRUE(EnterDownloadMode(*Port));
  EXPECT_EQ(Port->State.Scope.ScopeModel, 14);
}

TEST_F(ScopeModesTest, HandboxInDownloadModeAlreadyAnswersD) {
  StartOpen("497", [](SimConfig& config) { config.StartInDownloadMode = true; });
  // 12 is a download number already, so the call must leave it as it is.
  Port->State.Scope.ScopeModel = 12;
  EXPECT_TRUE(EnterDownloadMode(*Port));
  EXPECT_EQ(Port->State.Scope.ScopeModel, 12);
}

TEST_F(ScopeModesTest, SilentEntryFails) {
  StartOpen("497", [](SimConfig& config) { config.DropCommand = "\x04"; });
  Port->State.ScopeFound = false; // a time-out without a handbox is only reported
  Port->State.Scope.ScopeModel = 3;
  EXPECT_FALSE(EnterDownloadMode(*Port));
  // The model number has moved to 12 although the entry failed. The return value and
  // InDownloadMode tell the outcome, not the model.
  EXPECT_EQ(Port->State.Scope.ScopeModel, 12);
  EXPECT_FALSE(Port->State.InDownloadMode);
  EXPECT_EQ(Dialogs, QStringList{"Show: Action Timed out, refer log for details"});
}

class RaiseDownloadBaudTest : public ScopeOnSim {
protected:
  // Puts both sides into download mode by their state, without EnterDownloadMode, so that Sent
  // holds nothing of an entry. The caller's changes are applied first and cannot undo
  // StartInDownloadMode.
  void EnterDownload(const QString& key, int model, const SimChanges& changes = {}) {
    StartOpen(key, [&](SimConfig& config) {
      if (changes) changes(config);
      config.StartInDownloadMode = true;
    });
    Port->State.Scope.ScopeModel = model;
    Port->State.InDownloadMode = true;
  }
};

TEST_F(RaiseDownloadBaudTest, RefusedGThenF) {
  EnterDownload("lx200gps", 15, [](SimConfig& config) { config.AcceptG = 0; });
  RaiseDownloadBaud(*Port);
  EXPECT_EQ(Port->Baud(), 57600);
  EXPECT_EQ(Sim->CurrentBaud(), 57600);
  EXPECT_EQ(Dialogs, QStringList{"Flash: Baud set to 57.6k"});
  // The first ACK asks whether the loader is there, G is refused, F is taken, and the last ACK
  // confirms the line at the new rate.
  EXPECT_EQ(Sent(), (QStringList{"\x06", "G", "F", "\x06"}));
}

TEST_F(RaiseDownloadBaudTest, RatesByModel) {
  struct {
    const char* Key;
    int Model;
    int AcceptF4;
    int Baud;
    QStringList Dialogs;
  } cases[] = {
      {"lx850", 17, -1, 115200, {"Flash: Baud set to 115k"}},
      {"audiostar", 14, -1, 38400, {"Flash: Baud set to 38.4k"}},
      {"497ep", 13, 0, 9600, {}}, // refused: the rate stays, nothing shown
      {"497", 12, -1, 9600, {}},  // this loader has no faster rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    EnterDownload(c.Key, c.Model, [&](SimConfig& config) { config.AcceptF4 = c.AcceptF4; });
    // Keeps the flash of the case before out of this one's comparison.
    Dialogs.clear();
    RaiseDownloadBaud(*Port);
    EXPECT_EQ(Port->Baud(), c.Baud);
    EXPECT_EQ(Sim->CurrentBaud(), c.Baud);
    EXPECT_EQ(Dialogs, c.Dialogs);
    Port.reset();
    Sim.reset();
  }
}

// The loader is only asked for a rate the line really runs at.
TEST_F(RaiseDownloadBaudTest, RatesTheDriverDoesNotSetAreNotAskedFor) {
  using DriverPort = RoundingDriverPort<ScopePort>;
  // Substitutes maps a requested rate to the one the driver really sets. With 115200 turned into
  // 57600, G is left out and F goes straight away; with 57600 not set either, nothing follows the
  // first ACK and the port stays at 9600.
  struct {
    std::map<int, int> Substitutes;
    int Baud;
    QStringList Sent;
  } cases[] = {
      {{{115200, 57600}}, 57600, {"\x06", "F", "\x06"}},
      {{{115200, 57600}, {57600, DriverPort::kKeepsOldRate}}, 9600, {"\x06"}},
  };
  for (const auto& c : cases) {
    SimConfig config;
    config.Model = "lx200gps";
    config.StartInDownloadMode = true;
    StartSim(config);
    auto port = std::make_unique<DriverPort>();
    // Filled in before the move below, after which this pointer is empty and the port is reached
    // through Port.
    port->Substitutes = c.Substitutes;
    OpenPort(9600, std::move(port));
    Port->State.Scope.ScopeModel = 15;
    Port->State.InDownloadMode = true;
    RaiseDownloadBaud(*Port);
    EXPECT_EQ(Port->Baud(), c.Baud);
    EXPECT_EQ(Sim->CurrentBaud(), c.Baud);
    EXPECT_EQ(Sent(), c.Sent);
    Port.reset();
    Sim.reset();
  }
}

TEST_F(RaiseDownloadBaudTest, UnconfirmedRateFallsBackTo9600) {
  EnterDownload("lx200gps", 15);
  // Counted from the first ACK: reply 1 answers that, reply 2 answers G, and reply 3 would confirm
  // the new rate.
  Sim->Update([](SimConfig& s) { s.DropReplyTo = 3; }); // the confirming ACK
  RaiseDownloadBaud(*Port);
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_TRUE(Dialogs.isEmpty());
}

TEST_F(RaiseDownloadBaudTest, NothingWhenNotInDownloadMode) {
  StartOpen("lx200gps");
  // A download model number does not start the raise by itself: the handbox does not answer the
  // ACK with D, so neither G nor F follows.
  Port->State.Scope.ScopeModel = 15;
  RaiseDownloadBaud(*Port);
  EXPECT_EQ(Sent(), QStringList{"\x06"});
  EXPECT_EQ(Port->Baud(), 9600);
}

TEST_F(ScopeModesTest, SetScopeBaudOnAnAutostarII) {
  StartOpen("lx850");
  Port->State.Scope.ScopeModel = 10;
  // The rate travels as a single digit: 28800 goes out as 3, 115200 as 0.
  EXPECT_TRUE(SetScopeBaud(*Port, 28800));
  EXPECT_EQ(Sent(), QStringList{":SB3#"});
  EXPECT_EQ(Port->Baud(), 28800);
  EXPECT_EQ(Sim->CurrentBaud(), 28800);
  EXPECT_EQ(Dialogs, QStringList{"Flash: New Baud Accepted by Scope"});

  Sim->ClearCounters();
  Dialogs.clear();
  // A rate without such a digit is turned down with a dialog before anything is sent.
  EXPECT_FALSE(SetScopeBaud(*Port, 250000));
  EXPECT_EQ(Dialogs, QStringList{"Show: Baud :250000 not valid for scope"});
  EXPECT_EQ(Sim->CommandCount(), 0);

  // A refusal by the handbox is silent: the caller gets false, and the port keeps the 28800 of the
  // first step.
  Sim->Update([](SimConfig& s) { s.AcceptSB = false; });
  Dialogs.clear();
  EXPECT_FALSE(SetScopeBaud(*Port, 115200));
  EXPECT_EQ(Sent(), QStringList{":SB0#"});
  EXPECT_EQ(Port->Baud(), 28800);
  EXPECT_TRUE(Dialogs.isEmpty());
}

TEST_F(ScopeModesTest, SetScopeBaudOnOtherModels) {
  StartOpen("497");
  Port->State.Scope.ScopeModel = 3;
  EXPECT_FALSE(SetScopeBaud(*Port, 19200)); // a found handbox that cannot be told
  EXPECT_EQ(Port->Baud(), 9600);
  // With no handbox found there is none to fall out of step with, so the port changes its own rate
  // without sending a command.
  Port->State.ScopeFound = false;
  EXPECT_TRUE(SetScopeBaud(*Port, 19200));
  EXPECT_EQ(Port->Baud(), 19200);
  EXPECT_EQ(Sim->CommandCount(), 0);
  EXPECT_EQ(Dialogs, QStringList{"Flash: New Baud Accepted"});
}

// Neither the handbox nor the port is moved to a rate the line would not run at.
TEST_F(ScopeModesTest, SetScopeBaudToARateTheDriverDoesNotSet) {
  StartSim("lx850");
  auto port = std::make_unique<RoundingDriverPort<ScopePort>>();
  port->Substitutes = {{38400, 19200}};
  OpenPort(9600, std::move(port));
  const QString refused =
      "Show: COM1 does not really run at 38400 Baud: its driver sets another rate (see the log)";
  Port->State.Scope.ScopeModel = 10;
  EXPECT_FALSE(SetScopeBaud(*Port, 38400));
  // The line is tried before :SB is sent. The other way round, the handbox would already be at
  // 38400 and the port could not follow.
  EXPECT_EQ(Sim->CommandCount(), 0);
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_EQ(Sim->CurrentBaud(), 9600);
  EXPECT_TRUE(Port->RateRefused(38400));
  EXPECT_EQ(Dialogs, QStringList{refused});

  Dialogs.clear();
  // The path without a handbox sends no command, yet it must refuse the same rate with the same
  // message.
  Port->State.Scope.ScopeModel = 3;
  Port->State.ScopeFound = false;
  EXPECT_FALSE(SetScopeBaud(*Port, 38400));
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_EQ(Dialogs, QStringList{refused});
}

TEST_F(ScopeModesTest, OfferFasterBaud) {
  StartOpen("lx200gps");
  Port->State.Scope.ScopeModel = 7;
  // Already at the port's highest rate, so there is nothing to offer.
  Port->State.PortBaud = Port->State.MaxPortBaud = 115200;
  OfferFasterBaud(*Port);
  EXPECT_TRUE(Dialogs.isEmpty());

  Port->State.PortBaud = 9600;
  QStringList asked;
  int answer = 2;
  // The lambda holds answer by reference, so changing it later changes the reply to the next
  // question.
  SetDialogObserver([&](const DialogEvent& e) {
    asked << e.Kind + ": " + e.Text + " [" + e.Buttons.join("|") + "]";
    return e.Kind == "Ask" ? answer : 0;
  });
  OfferFasterBaud(*Port);
  EXPECT_EQ(asked, QStringList{"Ask: Current baud is set to 9600 ( which is slow ) "
                               "[Set to 115200|Continue]"});
  EXPECT_EQ(Sim->CommandCount(), 0);

  // Button 1 is the one that sets the rate; Continue, tried above, sent nothing.
  answer = 1;
  OfferFasterBaud(*Port);
  EXPECT_EQ(Sent(), QStringList{":SB0#"});
  EXPECT_EQ(Port->Baud(), 115200);
}

TEST_F(ScopeModesTest, GetUserDataFree) {
  StartOpen("rcx400");
  Port->State.Scope.ScopeModel = 8;
  EXPECT_EQ(GetUserDataFree(*Port), 0x68000);
  Sim->Update([](SimConfig& s) { s.UserDataFree = 12345; });
  EXPECT_EQ(GetUserDataFree(*Port), 12345);
  Sim->ClearCounters();
  // The simulator is still an rcx400: ScopeModel alone decides that nothing is asked and 0 comes
  // back.
  Port->State.Scope.ScopeModel = 3;
  EXPECT_EQ(GetUserDataFree(*Port), 0);
  EXPECT_EQ(Sim->CommandCount(), 0);
}
