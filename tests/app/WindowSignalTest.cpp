// A signal to the window program is a close request that no one answers.
#include "AppFixture.h"

#include "app/PortLock.h"
#include "app/PortMenus.h"
#include "widgets/MemoForm.h"

#include "platform/SignalWatch.h"
#include "protocol/ScopeState.h"
#include "widgets/HexSpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <csignal>

// SIGTERM during a download-mode run at a raised rate: the run is cancelled, its
// closing steps put the handbox out of download mode and back to 9600 and save
// the log, and the window closes without a dialog.
TEST_F(AppTest, SignalDuringARunRunsTheClosingStepsAndClosesWithoutQuestions) {
  SimConfig gps;
  gps.Model = "lx200gps";
  StartSim(gps);
  MainWindow& w = OpenWindow(true);
  SignalWatch watch([&w](int, int) { w.CloseBySignal(); });
  FromPageBox(w)->SetValue(0);
  ToPageBox(w)->SetValue(3);
  const QString path = DumpPath("signal.bin");
  int dialogsBefore = -1;
  // A few blocks into the first page; the run goes on once the signal is taken.
  ReadPoint term(
      w, 6 * 256,
      [&] {
        dialogsBefore = Dialogs.size();
        raise(SIGTERM);
      },
      [&] { return watch.First() == SIGTERM; });
  ClickRun(path);
  ASSERT_GE(dialogsBefore, 0) << "the run never got going";
  EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 20000));
  EXPECT_EQ(watch.First(), SIGTERM);
  EXPECT_TRUE(Sim->Commands().contains("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_EQ(Sim->CurrentBaud(), 9600);
  EXPECT_TRUE(QFile::exists(AppDir() + "/GPSDump x00tox03_log.txt"));
  EXPECT_FALSE(QFile::exists(path)) << "an incomplete dump keeps its part name";
  EXPECT_EQ(ReadFile(path + ".part").size() % 256, 0);
  EXPECT_EQ(Dialogs.mid(dialogsBefore), QStringList()) << "no dialog after the signal";
  EXPECT_FALSE(w.ScopePortForTest().Open());
}

// A signal during the start-up search waits for the search, answers what it
// asks, and still takes the handbox out of download mode before the window closes.
TEST_F(AppTest, SignalDuringTheSearchClosesAfterItAndLeavesDownloadMode) {
  SimConfig config;
  config.StartInDownloadMode = true;
  StartSim(config);
  std::unique_ptr<SignalWatch> watch;
  bool raised = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (raised || !Window->ScopePortForTest().State.DetectBusy) return;
    raised = true;
    raise(SIGHUP);
  });
  OpenWindow(true, [&](MainWindow& w) {
    watch = std::make_unique<SignalWatch>([&w](int, int) { w.CloseBySignal(); });
    poll.start(1);
  });
  ASSERT_TRUE(raised);
  EXPECT_TRUE(PumpUntil([&] { return !Window->isVisible(); }, 20000));
  EXPECT_EQ(watch->First(), SIGHUP);
  EXPECT_TRUE(Sim->Commands().contains("I"));
  EXPECT_FALSE(Sim->InDownloadMode());
  EXPECT_FALSE(Window->ScopePortForTest().Open());
}

// A signal while the "COMn is now free" dialog or the port report waits for
// the user closes it, as it closes the other dialogs, and then the window.
// Should the signal be lost, the test closes the window itself after a while,
// so that it fails rather than hangs.
class SignalDialogTest : public AppTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDialogTest, SignalClosesTheDialogAndTheWindow) {
  StartSim(SimConfig());
  const int tag = GetParam();
  MainWindow& w = OpenWindow(true);
  ASSERT_TRUE(Window->ScopePortForTest().State.ScopeFound);
  SignalWatch watch([&w](int, int) { w.CloseBySignal(); });
  QAction* item = nullptr;
  for (QAction* a : ScopeSourcesMenu(w)->actions())
    if (ItemTag(a) == tag) item = a;
  ASSERT_NE(item, nullptr);
  QElapsedTimer sinceSignal;
  int dialogsBefore = 0;
  bool rescued = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!qobject_cast<PortLock*>(modal) && !qobject_cast<MemoForm*>(modal)) return;
    if (!sinceSignal.isValid()) {
      sinceSignal.start();
      dialogsBefore = Dialogs.size();
      raise(SIGTERM);
    } else if (sinceSignal.elapsed() > 5000) {
      rescued = true;
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
      else
        modal->close();
    }
  });
  poll.start(10);
  item->trigger();
  // The command runs on the worker: its end is waited for.
  EXPECT_TRUE(PumpUntil([&] { return !w.PortJobRunning(); }, 20000));
  poll.stop();
  ASSERT_TRUE(sinceSignal.isValid()) << "the window never showed";
  EXPECT_FALSE(rescued) << "still open 5 s after the signal";
  EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 10000));
  EXPECT_LT(sinceSignal.elapsed(), 10000);
  EXPECT_EQ(watch.First(), SIGTERM);
  EXPECT_EQ(Dialogs.mid(dialogsBefore), QStringList()) << "no dialog after the signal";
}

INSTANTIATE_TEST_SUITE_P(PortCommands, SignalDialogTest, ::testing::Values(998, 500),
                         [](const auto& info) {
                           return std::string(info.param == 998 ? "PortLock" : "PortReport");
                         });
