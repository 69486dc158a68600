// Closing with nobody there: the close checks answered by the safe answers, on
// a handbox whose owner keeps it at 38400 baud.
#include "ScopeSimFixture.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/UnattendedClose.h"
#include "util/Prompter.h"

namespace {
// Answers every question as a run without a user does, and keeps each one.
class UnattendedPrompter : public UserPrompter {
public:
  void Message(const QString&) override {}
  void Flash(const QString&) override {}
  void Plain(const QString&) override {}
  int Choice(const QString& text, const QString& b1, const QString& b2, int focus) override {
    const int answer = SafeAnswer(text, b1, b2, focus, Port && Port->State.HandboxBaudChanged);
    Asked << text + " -> " + (answer == 1 ? b1 : answer == 2 ? b2 : QString("(closed)"));
    return answer;
  }
  QStringList Asked;
  const ScopePort* Port = nullptr; // whose run may have set the rate
};
} // namespace

class UnattendedCloseTest : public ScopeOnSim {
protected:
  void SetUp() override {
    ScopeOnSim::SetUp();
    m_promptsBefore = &Prompter();
    SetPrompter(&Prompts);
  }
  void TearDown() override {
    SetPrompter(m_promptsBefore);
    ScopeOnSim::TearDown();
  }
  void StartAt(const QString& key, int model, int baud) {
    StartOpen(key, [baud](SimConfig& config) { config.Baud = baud; });
    Prompts.Port = Port.get();
    Port->State.Scope.ScopeModel = static_cast<uint8_t>(model);
    Port->State.MaxPortBaud = 115200;
  }
  UnattendedPrompter Prompts;

private:
  UserPrompter* m_promptsBefore = nullptr;
};

TEST_F(UnattendedCloseTest, TheOwnersRateStays) {
  StartAt("lx200gps", 7, 38400);
  OfferFasterBaud(*Port); // as a peek dump that keeps the rate
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_EQ(Prompts.Asked,
            (QStringList{"Current baud is set to 38400 ( which is slow ) -> Continue",
                         "Scope is currently set to 38400 baud -> Close Anyway"}));
  EXPECT_FALSE(SentAny(":SB"));
  EXPECT_EQ(Sim->CurrentBaud(), 38400);
}

// The run raised the rate itself (the faster-baud answer, or a rate the user
// chose in the program): closing sets it back.
TEST_F(UnattendedCloseTest, ARateThisRunSetIsSetBack) {
  StartAt("lx200gps", 7, 38400);
  ASSERT_TRUE(SetScopeBaud(*Port, 115200));
  NoteScopeBaud(*Port);
  ASSERT_EQ(Sim->CurrentBaud(), 115200);
  Sim->ClearCounters();
  EXPECT_TRUE(CanClosePort(*Port));
  EXPECT_EQ(Prompts.Asked,
            QStringList{"Scope is currently set to 115200 baud -> Reset to 9600 and close"});
  EXPECT_EQ(Sent().filter(":SB"), QStringList{":SB6#"});
  EXPECT_EQ(Sim->CurrentBaud(), 9600);
}

// A refused baud command changed nothing, and a 497 takes none: neither is set
// back, whatever the run tried.
TEST_F(UnattendedCloseTest, NothingTheHandboxRefusedIsSetBack) {
  struct {
    const char* Key;
    int Model;
    const char* Asked;
  } cases[] = {
      {"lx200gps", 7, "Scope is currently set to 38400 baud -> Close Anyway"},
      {"497", 3,
       "Scope is currently set to 38400 baud\rSet it back to 9600 baud in the handbox's own "
       "menu -> Close Anyway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    StartAt(c.Key, c.Model, 38400);
    Sim->Update([](SimConfig& s) { s.AcceptSB = false; });
    Prompts.Asked.clear();
    EXPECT_FALSE(SetScopeBaud(*Port, 115200));
    EXPECT_TRUE(CanClosePort(*Port));
    EXPECT_EQ(Prompts.Asked, QStringList{c.Asked});
    EXPECT_EQ(Sim->CurrentBaud(), 38400);
    Port.reset();
    Sim.reset();
  }
}
