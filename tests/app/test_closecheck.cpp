/*
 * Exercises CanClosePort and ClosePort against a simulated handbox: when closing raises a
 * question, which buttons it offers, and how the reply decides between closing and staying open.
 * The question tests open the port, set the model number themselves and call Record after
 * StartOpen. From then on each question lands in Asked and is answered with Reply, and both may
 * change between calls within one test.
 */
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeSimFixture.h"
#include "serial/COMPorts.h"
#include "widgets/Dialogs.h"

#include <QFile>

class CloseCheckTest : public ScopeOnSim {
protected:
  // Every question asked, with its buttons; each is answered with Reply.
  void Record() {
    SetDialogObserver([this](const DialogEvent& e) {
      Asked << e.Kind + ": " + e.Text + " [" + e.Buttons.join("|") + "]";
      // Replies count buttons from 1, so with [Abort close|Close anyway] a 2 closes.
      return e.Kind == "Ask" ? Reply : 0;
    });
  }
  QStringList Asked;
  int Reply = 2;
};

TEST_F(CloseCheckTest, NothingIdentifiedAsksNothing) {
  StartOpen("lx200gps", 9600);
  Record();
  // A raised rate alone asks nothing: with model 0 the check passes without sending even the
  // probe.
  Port->State.PortBaud = 19200;
  Port->State.Scope.ScopeModel = 0;
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_TRUE(Asked.isEmpty());
  EXPECT_EQ(Sim->CommandCount(), 0);
}

TEST_F(CloseCheckTest, StillInDownloadMode) {
  StartOpen("lx200gps", [](SimConfig& config) { config.StartInDownloadMode = true; });
  Port->State.Scope.ScopeModel = 15;
  Record();
  // -1 is no button and counts as a refusal here: the port closes on 2 alone.
  for (int reply : {1, -1, 2}) {
    SCOPED_TRACE(reply);
    Reply = reply;
    Asked.clear();
    EXPECT_EQ(CanClosePort(*Port), reply == 2);
    EXPECT_EQ(Asked,
              QStringList{"Ask: Scope is still in download mode [Abort close|Close anyway]"});
  }
}

TEST_F(CloseCheckTest, RaisedBaudRate) {
  StartOpen("lx200gps", [](SimConfig& config) { config.Baud = 19200; });
  Port->State.Scope.ScopeModel = 7;
  Record();
  const QString question =
      "Ask: Scope is currently set to 19200 baud [Reset to 9600 and close|Close Anyway]";

  Reply = 2;
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_EQ(Asked, QStringList{question});
  EXPECT_FALSE(SentAny(":SB"));

  // The steps share one port: the reset refused here leaves the rate at 19200, so the last call
  // meets the same situation again.
  Sim->Update([](SimConfig& s) { s.AcceptSB = false; });
  Reply = 1;
  EXPECT_FALSE(CanClosePort(*Port)); // the handbox would not go back: stay open
  EXPECT_EQ(Port->Baud(), 19200);

  Sim->Update([](SimConfig& s) { s.AcceptSB = true; });
  Sim->ClearCounters();
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_EQ(Sent(), (QStringList{"\x06", "\x06", ":SB6#"})); // probe, mode query, reset
  EXPECT_EQ(Port->Baud(), 9600);
  EXPECT_EQ(Sim->CurrentBaud(), 9600);
}

// A 497 takes no baud command: the question offers no reset that cannot happen,
// and says where the rate is set back.
TEST_F(CloseCheckTest, RaisedBaudRateOfA497AsksOnlyWhatCanBeDone) {
  StartOpen("497", [](SimConfig& config) { config.Baud = 19200; });
  Port->State.Scope.ScopeModel = 3;
  Record();
  const QString question = "Ask: Scope is currently set to 19200 baud\rSet it back to 9600 baud in "
                           "the handbox's own menu [Close Anyway|Abort close]";
  // The buttons are the other way round here: 2 aborts, while 1 and the buttonless 0 both close.
  for (int reply : {1, 0, 2}) {
    SCOPED_TRACE(reply);
    Reply = reply;
    Asked.clear();
    EXPECT_EQ(CanClosePort(*Port), reply != 2);
    EXPECT_EQ(Asked, QStringList{question});
  }
  EXPECT_EQ(Port->Baud(), 19200);
}

TEST_F(CloseCheckTest, SilentHandboxAtNormalRate) {
  StartOpen("497", [](SimConfig& config) { config.DropCommand = "\x06"; });
  Port->State.Scope.ScopeModel = 3;
  Record();
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_TRUE(Asked.isEmpty());
  EXPECT_EQ(Sent(), QStringList{"\x06"});
}

TEST_F(CloseCheckTest, ClosePortLetsGoOfEverything) {
  StartOpen("497");
  ASSERT_FALSE(Port->LogName.isEmpty());
  {
    // An empty file is enough: what counts is that ClosePort deletes it.
    QFile log(Port->LogName);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  }
  Log(); // the full log exists now
  ClosePort(*Port);
  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(QFile::exists(Port->LogName));
  EXPECT_EQ(Port->FullLog, nullptr);
}
