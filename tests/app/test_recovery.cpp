#include "PortMenuSteps.h"
#include "app/PortMenus.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeSimFixture.h"
#include "serial/COMPorts.h"

#include <QAction>
#include <QMenu>

namespace {
constexpr int kShortReplyMs = 500;
const char* const kTimeoutShown = "Show: Timeout from scope, refer log for details";
} // namespace

// The real recovery behind the transactions, with an "AutoDetect" entry that
// only counts how often it is chosen.
class RecoveryTest : public ScopeOnSim {
protected:
  void SetUp() override {
    ScopeOnSim::SetUp();
    ScopePort unopened;
    QString portsText;
    BuildPorts(m_menus, unopened, portsText); // makes the "AutoDetect" entry
    LinkEvents = &m_menuEvents;
  }

  // An identified handbox.
  void Identified(const QString& model) {
    StartOpen(model);
    ValidateMount(*Port);
    ASSERT_NE(Port->State.Scope.ScopeModel, 0);
    Dialogs.clear();
  }
  void DropNextReply() {
    Sim->Update([n = Sim->CommandCount()](SimConfig& s) { s.DropReplyTo = n + 1; });
  }

  // The caller's next step: a search the transaction wished for runs now,
  // never inside the transaction itself.
  void NextStep() {
    EXPECT_EQ(AutoDetects, 0);
    RunWantedSearch(*Port);
  }

  int AutoDetects = 0;
  // Events over menus that were never built, and so have no "AutoDetect" entry.
  PortMenuSet m_bareMenus{nullptr, nullptr, {}, {}};
  MenuLinkEvents m_bareMenuEvents{m_bareMenus};

private:
  QMenu m_portMenu;
  PortMenuSet m_menus{&m_portMenu,
                      nullptr,
                      [this](QAction* item) {
                        if (item == m_menus.AutoDetectItem()) ++AutoDetects;
                      },
                      {}};
  MenuLinkEvents m_menuEvents{m_menus};
};

TEST_F(RecoveryTest, SilentHandboxIsReacquired) {
  StartOpen("497");
  Port->State.Scope.ScopeModel = 3;
  GetScopeMode(*Port);
  Sim->Update([](SimConfig& s) { s.SilentAfter = 1; });

  QByteArray reply = GetTerminated(*Port, ":GVN#", kShortReplyMs);
  EXPECT_TRUE(reply.isEmpty());
  EXPECT_EQ(Dialogs,
            (QStringList{kTimeoutShown, "Flash: Scope no longer responding, trying to reacquire"}));
  NextStep();
  EXPECT_EQ(AutoDetects, 1);
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 0);
  EXPECT_FALSE(Port->AwaitingReply);
  EXPECT_TRUE(Logged("Action Timed out "));
  EXPECT_TRUE(Logged("No response from scope "));
  // The probe: a lone "#" to end any half command, then ACK.
  QStringList sent = Sent();
  ASSERT_GE(sent.size(), 3);
  EXPECT_EQ(sent.mid(sent.size() - 2), (QStringList{"#", "\x06"}));
}

TEST_F(RecoveryTest, HandboxStillThere) {
  Identified("497");
  DropNextReply();

  EXPECT_TRUE(GetTerminated(*Port, ":GVD#", kShortReplyMs).isEmpty());
  EXPECT_EQ(Dialogs, QStringList{kTimeoutShown});
  EXPECT_TRUE(Logged(" Scope still there. Chk command syntax "));
  NextStep();
  EXPECT_EQ(AutoDetects, 0);
  EXPECT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
  EXPECT_EQ(Port->State.Scope.FirmwareVersion, "43Eg");
  EXPECT_FALSE(Port->AwaitingReply);

  // The line works again.
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", kShortReplyMs), "Autostar");
}

TEST_F(RecoveryTest, ChangedModeOrType) {
  struct {
    const char* Name;
    bool SimInDownload;
    bool WasInDownload;
    int WasModel; // 0: as identified
    QString Shown;
    bool Searched;
    bool DownloadAfter;
  } cases[] = {
      {"changed type", false, false, 7, "Flash: Scope reacquired but it has changed type???????",
       true, false},
      {"now in download mode", true, false, 0,
       "Show: Scope reacquired but it is now in download mode?", true, true},
      {"download mode gone", false, true, 0,
       "Show: Scope was in download mode but cannot now be found?", true, false},
      {"unknown model re-identified", false, false, 2, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Identified("497");
    if (c.SimInDownload) {
      ASSERT_TRUE(EnterDownloadMode(*Port));
    }
    Port->State.InDownloadMode = c.WasInDownload;
    if (c.WasModel) Port->State.Scope.ScopeModel = c.WasModel;
    DropNextReply();
    AutoDetects = 0;

    GetRaw(*Port, "V", 4, false, kShortReplyMs);
    QStringList expected{kTimeoutShown};
    if (!c.Shown.isEmpty()) expected << c.Shown;
    EXPECT_EQ(Dialogs, expected);
    NextStep();
    EXPECT_EQ(AutoDetects, c.Searched ? 1 : 0);
    EXPECT_EQ(Port->State.InDownloadMode, c.DownloadAfter);
    EXPECT_EQ(Logged(" Scope still there. Chk command syntax "), !c.Searched);
    if (c.WasModel == 7) {
      EXPECT_TRUE(Logged("Scope reacquired but it has changed type???????"));
    }
    EXPECT_FALSE(Port->AwaitingReply);
    Port.reset();
    Sim.reset();
  }
}

TEST_F(RecoveryTest, VanishedPortResetsTheConnection) {
  StartOpen("497");
  ValidateMount(*Port);
  ASSERT_EQ(Port->State.Scope.ScopeModel, 3);
  Dialogs.clear();
  Sim->Update([n = Sim->CommandCount()](SimConfig& s) { s.VanishAfter = n; });

  EXPECT_TRUE(GetTerminated(*Port, ":GVP#", kShortReplyMs).isEmpty());
  EXPECT_TRUE(Sim->Vanished());
  EXPECT_EQ(Dialogs, QStringList{"Plain: Currently selected Port is no longer Available"});
  NextStep();
  EXPECT_EQ(AutoDetects, 1);
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 0);
  EXPECT_EQ(Port->State.Scope.ProductName, "");
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Port->ComNumber(), 0);
  EXPECT_FALSE(Port->AwaitingReply);
  EXPECT_TRUE(Port->ReplyBuffer.isEmpty());
}

// A handbox that answers ACK but no longer the identification commands: their
// time-outs inside the recovery do not start recoveries of their own.
TEST_F(RecoveryTest, TimeoutsInsideTheRecoveryDoNotRecurse) {
  StartOpen("497");
  ValidateMount(*Port);
  Sim->Update([](SimConfig& s) { s.DropCommand = ":GV"; });
  Dialogs.clear();

  qint64 ms = Timed([&] { GetTerminated(*Port, ":GVP#", kShortReplyMs); });
  EXPECT_LT(ms, 30000);
  EXPECT_EQ(Dialogs.count(kTimeoutShown), 1);
  EXPECT_TRUE(Dialogs.contains("Flash: Scope reacquired but it has changed type???????"));
  NextStep();
  EXPECT_EQ(AutoDetects, 1);
  EXPECT_FALSE(Port->AwaitingReply);
}

TEST_F(RecoveryTest, NoAutoDetectEntryIsHarmless) {
  StartOpen("497");
  Port->State.Scope.ScopeModel = 3;
  GetScopeMode(*Port);
  Sim->Update([](SimConfig& s) { s.SilentAfter = 1; });
  Port->SetEvents(&m_bareMenuEvents);
  GetTerminated(*Port, ":GVN#", kShortReplyMs);
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_FALSE(Port->AwaitingReply);
}

// A line that loses every fifth reply: each recovery inside the identification
// finds the handbox still there, and the query it interrupted is asked again,
// so the handbox is identified as it is, with no search and no warning.
TEST_F(RecoveryTest, ALostReplyDuringIdentificationIsAskedAgain) {
  struct {
    const char* Key;
    int Model;
    const char *Version, *Date;
    int MountParam;
  } cases[] = {
      {"497", 3, "43Eg", "Apr 03 2007", 77},
      {"lx200gps", 7, "4.2g", "Sep 27 2006", 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    Port.reset();
    Sim.reset();
    Dialogs.clear();
    StartOpen(c.Key, [](SimConfig& config) { config.DropEvery = 5; });
    Port->State.Scope.MountParam = 77; // carried over for a model that has none
    ValidateMount(*Port);
    EXPECT_GT(Sim->CommandCount(), 5);
    EXPECT_EQ(Port->State.Scope.ScopeModel, c.Model);
    EXPECT_EQ(Port->State.Scope.VersionNumber, c.Version);
    EXPECT_EQ(Port->State.Scope.FirmwareDate, c.Date);
    EXPECT_EQ(Port->State.Scope.MountParam, c.MountParam);
    EXPECT_TRUE(Port->State.Scope.PeekOk);
    EXPECT_TRUE(Port->State.ScopeFound);
    EXPECT_EQ(AutoDetects, 0);
    EXPECT_TRUE(Dialogs.filter("This Mounts List Data").isEmpty())
        << Dialogs.join("|").toStdString();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
    EXPECT_TRUE(Logged(" Scope still there. Chk command syntax "));
  }
}
