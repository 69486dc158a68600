// The core below the window under a QCoreApplication, without a display and
// without the widget libraries: its transactions run against the simulator and
// everything it has to say goes through a display-less prompter.
#include "RecordingPrompter.h"
#include "SimStart.h"
#include "platform/DeviceAccess.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/AppPaths.h"
#include "util/Prompter.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
constexpr int kCom = 11;
constexpr int kReplyMs = 3000;
constexpr int kSilentMs = 300;

class HeadlessCore : public ::testing::Test {
protected:
  void SetUp() override {
    qputenv("QUILLMAW_PORTS_DIR", Ports.path().toLocal8Bit());
    AppFolder = App.path();
    Prompts.Answer = 1;
    SetPrompter(&Prompts);
    ForgetPermissionDenial();
  }
  void TearDown() override {
    Port.reset();
    Sim.reset();
    SetPrompter(nullptr);
  }
  void Start(SimConfig c = SimConfig()) {
    c.ComNumber = kCom;
    ASSERT_TRUE(StartHandbox(Sim, c, Ports.path()));
    Port = std::make_unique<ScopePort>();
    Port->SetTimings(kQuickTimings);
    InitPort(*Port, "Headless");
    BindPortEvents(*Port);
    Port->SetComNumber(kCom);
    ASSERT_NO_THROW(Port->SetOpen(true));
    CreateTimerPair(*Port);
  }

  QTemporaryDir Ports, App;
  RecordingPrompter Prompts;
  std::unique_ptr<HandboxSim> Sim;
  std::unique_ptr<ScopePort> Port;
};
} // namespace

TEST_F(HeadlessCore, TransactionsRunWithoutADisplay) {
  Start();
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", kReplyMs), "Autostar");
  EXPECT_EQ(GetTerminated(*Port, ":GVN#", kReplyMs), "43Eg");
  EXPECT_TRUE(Prompts.Seen.isEmpty()) << Prompts.Seen.join('|').toStdString();
  EXPECT_EQ(Prompts.Busy, 0) << "every busy indication ends with its transaction";
}

// Without a handbox a time-out is only reported, and the report reaches the
// installed prompter rather than a dialog.
TEST_F(HeadlessCore, ATimeoutIsReportedThroughThePrompter) {
  SimConfig c;
  c.SilentAfter = 1;
  Start(c);
  EXPECT_EQ(GetTerminated(*Port, ":GVP#", kReplyMs), "Autostar");
  EXPECT_TRUE(GetTerminated(*Port, ":GVP#", kSilentMs).isEmpty());
  EXPECT_EQ(Prompts.Seen, QStringList{"Message: Action Timed out, refer log for details"});
}

TEST(ConsolePrompter, AnswersByItsPolicy) {
  struct TableCase {
    const char* Name;
    ChoicePolicy Policy;
    int Focus;
    int Expected;
  };
  const TableCase cases[] = {
      {"default takes the focused first button", nullptr, 1, 1},
      {"default takes the focused second button", nullptr, 2, 2},
      {"a policy overrides the focus", [](auto&&...) { return 2; }, 1, 2},
      {"a policy may close the question", [](auto&&...) { return -1; }, 1, -1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ConsolePrompter prompter(c.Policy);
    EXPECT_EQ(
        prompter.Choice("Scope is still in download mode", "Abort close", "Close anyway", c.Focus),
        c.Expected);
  }
}

// Without an installed reporter the guard still keeps the error text (on
// standard error) and goes on.
TEST(HeadlessGuard, AnErrorWithoutReporterDoesNotEscape) {
  SetErrorReporter({});
  testing::internal::CaptureStderr();
  RunGuarded([] { throw QuillmawError("Port appears to have been Lost"); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Port appears to have been Lost"),
            std::string::npos);
}
