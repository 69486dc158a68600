// The main window: layout, start-up, page bounds, the small commands, closing.
#include "AppFixture.h"

#include "app/PortMenus.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "protocol/ScopeState.h"
#include "widgets/HexSpinEdit.h"
#include "widgets/ProgressBox.h"
#include "widgets/WidgetParts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

// Every text must be readable at the default font: hint inside the control's box.
void ExpectFits(QWidget* w, const QString& what) {
  const QSize hint = w->sizeHint();
  EXPECT_LE(hint.width(), w->width()) << what.toStdString();
  EXPECT_LE(hint.height(), w->height()) << what.toStdString();
}

} // namespace

TEST_F(AppTest, LayoutShowsEveryTextInFullAndKeepsTheDesignOrder) {
  Window = std::make_unique<MainWindow>(ProgramPath());
  MainWindow& w = *Window;
  w.show();
  AutoDetectTimer(w)->stop();
  EXPECT_EQ(w.windowTitle(), "Quillmaw");

  for (QLabel* l : {FromLabel(w), ToLabel(w)})
    ExpectFits(l, l->text());
  for (const char* t : {"Doing LowRam", "Doing Flash", "Doing PG:FF", "PG:1F"}) {
    PageLabel(w)->setText(t);
    ExpectFits(PageLabel(w), t);
  }
  for (const char* t : {"|", "/", "-", "\\"}) {
    Spinner(w)->setText(t);
    ExpectFits(Spinner(w), t);
  }
  for (QCheckBox* c : {LowRamCheck(w), LowOnlyCheck(w), NoLogCheck(w)})
    ExpectFits(c, c->text());
  RunButton(w)->setText("Cancel");
  ExpectFits(RunButton(w), "Cancel");
  RunButton(w)->setText("Run");
  for (QWidget* s : {static_cast<QWidget*>(FromPageBox(w)), static_cast<QWidget*>(ToPageBox(w))})
    EXPECT_GE(s->width(), s->minimumSizeHint().width());

  // Left-to-right order of the first row and no overlap of the option boxes.
  EXPECT_LT(FromLabel(w)->geometry().right(), FromPageBox(w)->x());
  EXPECT_LT(FromPageBox(w)->geometry().right(), ToLabel(w)->x());
  EXPECT_LT(ToLabel(w)->geometry().right(), ToPageBox(w)->x());
  EXPECT_LE(LowRamCheck(w)->x() + LowRamCheck(w)->sizeHint().width(), LowOnlyCheck(w)->x());
  EXPECT_LT(LowRamCheck(w)->geometry().bottom(), NoLogCheck(w)->geometry().bottom());
  EXPECT_LT(RunButton(w)->geometry().right(), PageLabel(w)->x());
  EXPECT_LT(PageLabel(w)->geometry().right(), Spinner(w)->x() + 1);
  EXPECT_TRUE(LogMemo(w)->isHidden());

  // Menu titles on one row, each wholly inside the bar.
  const QRect bar = MainMenu(w)->rect();
  int row = -1;
  for (QAction* a : MainMenu(w)->actions()) {
    const QRect g = MainMenu(w)->actionGeometry(a);
    EXPECT_TRUE(bar.contains(g)) << a->text().toStdString();
    if (row < 0) row = g.top();
    EXPECT_EQ(g.top(), row) << a->text().toStdString();
    EXPECT_GE(g.width(),
              MainMenu(w)->fontMetrics().horizontalAdvance(QString(a->text()).remove('&')));
  }

  // The longest status texts fit; a longer one widens the window.
  for (const char* t : {"AutostarII Dnld on COM255 at 115200 baud",
                        "COM255 at 115200 baud. No checks done yet", "No valid COM ports found"}) {
    ConnectionPanel(w)->setText(t);
    PumpFor(5);
    EXPECT_LE(ConnectionPanel(w)->sizeHint().width(), ConnectionPanel(w)->width()) << t;
  }
  const QString longText = QString("Unknown Meade on COM255 at 115200 baud ").repeated(2);
  w.SetStatus(longText);
  PumpFor(5);
  EXPECT_LE(ConnectionPanel(w)->sizeHint().width(), ConnectionPanel(w)->width());
  // The progress bar spans the window right above the status bar.
  EXPECT_EQ(ProgressBar(w)->width(), w.centralWidget()->width());
  EXPECT_EQ(ProgressBar(w)->mapTo(&w, QPoint(0, ProgressBar(w)->height())).y(), StatusLine(w)->y());
}

TEST_F(AppTest, StartupYesFindsTheHandboxAndPresetsItsWholeRange) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  EXPECT_EQ(DialogsOf("Ask").value(0), "Try to AutoDetect a connected scope");
  EXPECT_TRUE(Window->ScopePortForTest().State.ScopeFound);
  // The device beside the port, for a user who lends it to another program.
  EXPECT_EQ(ConnectionPanel(w)->text(),
            "Autostar 495/497 on COM1 (" + ComDevicePath(1) + ") at 9600 baud");
  EXPECT_TRUE(RunButton(w)->isEnabled());
  EXPECT_EQ(FromPageBox(w)->Value(), 0);
  EXPECT_EQ(ToPageBox(w)->Value(), 0x1F);
  ToPageBox(w)->SetValue(0x40);
  EXPECT_EQ(ToPageBox(w)->Value(), 0x1F); // bounded by the model
  EXPECT_TRUE(LowRamCheck(w)->isEnabled());
  EXPECT_TRUE(LowOnlyCheck(w)->isEnabled());
  EXPECT_FALSE(Window->ScopePortForTest().State.SkipAutoDetect);
  EXPECT_FALSE(Window->ScopePortForTest().State.DetectBusy);
}

TEST_F(AppTest, StartupNoSendsNothingAndSaysNoChecksDone) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(false);
  EXPECT_EQ(Sim->BytesReceivedTotal(), 0);
  EXPECT_FALSE(Window->ScopePortForTest().State.ScopeFound);
  EXPECT_TRUE(ConnectionPanel(w)->text().endsWith(" baud. No checks done yet"))
      << ConnectionPanel(w)->text().toStdString();
  EXPECT_FALSE(RunButton(w)->isEnabled());
  EXPECT_FALSE(Window->ScopePortForTest().State.SkipAutoDetect); // cleared after the selection
  EXPECT_TRUE(QFile::exists(AppDir() + "/HarvixTest.txt"));
}

// The page bounds and options each model gets from a port selection.
TEST_F(AppTest, PageBoundsFollowTheFoundModel) {
  struct TableCase {
    const char* Model;
    bool Run;
    int FromMin, From, ToMin, ToMax, To;
    bool LowRam;
  };
  const TableCase cases[] = {
      {"497", true, 0, 0, 0, 0x1F, 0x1F, true},
      {"audiostar", true, 0xE0, 0xE0, 0xE0, 0xFF, 0xFF, false},
      {"497ep", true, 0xE0, 0xE0, 0xE0, 0xFF, 0xFF, false},
      {"lx850", true, 0, 0, 0, 0x6F, 0x6F, true},
      {"rcx400", true, 0, 0, 0, 0x7F, 0x7F, true},
      {"maxmount", true, 0, 0, 0, 0x7F, 0x7F, true},
      {"etx-ls", false, -1, -1, -1, -1, -1, true},
      {"1697cds", false, -1, -1, -1, -1, -1, true},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.Model);
    Window.reset();
    Sim.reset();
    QFile::remove(AppDir() + "/HarvixTest.txt");
    SimConfig config;
    config.Model = c.Model;
    StartSim(config);
    // The boxes were checked before; a model without low RAM access clears them.
    MainWindow& w = OpenWindow(true, [](MainWindow& f) { LowOnlyCheck(f)->setChecked(true); });
    ASSERT_TRUE(Window->ScopePortForTest().State.ScopeFound);
    EXPECT_EQ(RunButton(w)->isEnabled(), c.Run);
    EXPECT_EQ(LowRamCheck(w)->isEnabled(), c.LowRam);
    EXPECT_EQ(LowOnlyCheck(w)->isEnabled(), c.LowRam);
    if (!c.LowRam) {
      EXPECT_FALSE(LowRamCheck(w)->isChecked());
      EXPECT_FALSE(LowOnlyCheck(w)->isChecked());
    }
    EXPECT_EQ(QFile::exists(AppDir() + "/HarvixTest.txt"), !c.Run);
    if (!c.Run) continue;
    EXPECT_EQ(FromPageBox(w)->MinValue(), c.FromMin);
    EXPECT_EQ(FromPageBox(w)->Value(), c.From);
    EXPECT_EQ(ToPageBox(w)->MinValue(), c.ToMin);
    EXPECT_EQ(ToPageBox(w)->MaxValue(), c.ToMax);
    EXPECT_EQ(ToPageBox(w)->Value(), c.To);
    FromPageBox(w)->SetValue(0);
    EXPECT_EQ(FromPageBox(w)->Value(), c.FromMin);
  }
}

// The same handbox found again keeps the pages and options set for it, also
// after a search that found nothing; another handbox gets its model's range.
TEST_F(AppTest, TheHandboxFoundAgainKeepsThePagesSetForIt) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  struct TableCase {
    const char* What;
    std::function<void(SimConfig&)> Handbox;
    bool GoneFirst; // a search while it is unplugged comes before
    int From, To;
    bool LowRam, Only;
  };
  const auto same = [](SimConfig&) {};
  const QList<TableCase> cases = {
      {"same handbox", same, false, 2, 5, true, true},
      {"same handbox after a search without it", same, true, 2, 5, true, true},
      {"other firmware", [](SimConfig& c) { c.VersionNumber = "42Ea"; }, false, 0, 0x1F, true,
       true},
      {"other model", [](SimConfig& c) { c.Model = "audiostar"; }, false, 0xE0, 0xFF, false, false},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.What);
    LowRamCheck(w)->setChecked(true);
    LowOnlyCheck(w)->setChecked(true);
    FromPageBox(w)->SetValue(2);
    ToPageBox(w)->SetValue(5);
    Sim.reset();
    if (c.GoneFirst) {
      AutoDetectAgain();
      ASSERT_FALSE(Window->ScopePortForTest().State.ScopeFound);
    }
    SimConfig config;
    c.Handbox(config);
    StartSim(config);
    AutoDetectAgain();
    ASSERT_TRUE(Window->ScopePortForTest().State.ScopeFound);
    EXPECT_EQ(FromPageBox(w)->Value(), c.From);
    EXPECT_EQ(ToPageBox(w)->Value(), c.To);
    EXPECT_EQ(LowRamCheck(w)->isChecked(), c.LowRam);
    EXPECT_EQ(LowOnlyCheck(w)->isChecked(), c.Only);
    // Back to the first handbox for the next case.
    Sim.reset();
    StartSim(SimConfig{});
    AutoDetectAgain();
  }
}

TEST_F(AppTest, LowRamBoxesKeepOnlyWithInclude) {
  Window = std::make_unique<MainWindow>(ProgramPath());
  MainWindow& w = *Window;
  LowOnlyCheck(w)->click();
  EXPECT_TRUE(LowOnlyCheck(w)->isChecked());
  EXPECT_TRUE(LowRamCheck(w)->isChecked());
  LowRamCheck(w)->click();
  EXPECT_FALSE(LowRamCheck(w)->isChecked());
  EXPECT_FALSE(LowOnlyCheck(w)->isChecked());
  LowRamCheck(w)->click();
  EXPECT_TRUE(LowRamCheck(w)->isChecked());
  EXPECT_FALSE(LowOnlyCheck(w)->isChecked()); // Include alone stays alone
}

TEST_F(AppTest, UserDataOnlySetsTheUserDataRangeOfAnAutostarII) {
  SimConfig config;
  config.Model = "lx200gps";
  StartSim(config);
  MainWindow& w = OpenWindow(true);
  struct TableCase {
    uint32_t Free;
    int To;
  };
  for (const TableCase& c : {TableCase{0x70000, 0x60}, TableCase{0x68000, 0x61}, TableCase{0, 0x6E},
                             TableCase{0x78000, 0x5F}}) {
    SCOPED_TRACE(c.Free);
    Sim->Update([&](SimConfig& s) { s.UserDataFree = c.Free; });
    UserDataOnlyAction(w)->trigger();
    // ":uF#" is asked on the worker.
    ASSERT_TRUE(PumpUntil([&] { return !w.PortJobRunning(); }, 10000));
    EXPECT_EQ(FromPageBox(w)->Value(), 0x60);
    EXPECT_EQ(ToPageBox(w)->Value(), c.To);
  }
  // The last range is upside down: Run refuses it.
  Dialogs.clear();
  ClickRun(DumpPath("user.bin"));
  EXPECT_EQ(DialogsOf("Show"), QStringList{"From page must be lest than or equal to To page"});
  EXPECT_EQ(SaveDialogShown, 0);
}

TEST_F(AppTest, UserDataOnlyStartsAt70OnAnRcx400AndIgnoresOtherModels) {
  struct TableCase {
    const char* Model;
    int From, To;
  };
  for (const TableCase& c : {TableCase{"rcx400", 0x70, 0x71}, TableCase{"497", 0, 0x1F},
                             TableCase{"maxmount", 0, 0x7F}}) {
    SCOPED_TRACE(c.Model);
    Window.reset();
    Sim.reset();
    SimConfig config;
    config.Model = c.Model;
    StartSim(config);
    MainWindow& w = OpenWindow(true);
    Sim->ClearCounters();
    UserDataOnlyAction(w)->trigger();
    // ":uF#" is asked on the worker.
    ASSERT_TRUE(PumpUntil([&] { return !w.PortJobRunning(); }, 10000));
    EXPECT_EQ(FromPageBox(w)->Value(), c.From);
    EXPECT_EQ(ToPageBox(w)->Value(), c.To);
    EXPECT_EQ(Sim->CommandCount(), QString(c.Model) == "rcx400" ? 1 : 0);
  }
}

// ":uF#" waits for the handbox on the worker: the command returns at once, the
// window stays live and the port's commands are greyed out until the range is set.
TEST_F(AppTest, UserDataOnlyAsksOnTheWorkerWhileTheWindowStaysLive) {
  constexpr qint64 kActsWithinMs = 100;
  constexpr int kReplyDelayMs = 300;
  SimConfig config;
  config.Model = "lx200gps";
  StartSim(config);
  MainWindow& w = OpenWindow(true);
  Sim->Update([](SimConfig& s) {
    s.UserDataFree = 0x68000;
    s.ReplyDelayMs = kReplyDelayMs;
  });
  LoopGapWatch gaps;
  QElapsedTimer asking;
  asking.start();
  UserDataOnlyAction(w)->trigger();
  EXPECT_LT(asking.elapsed(), kActsWithinMs);
  EXPECT_FALSE(UserDataOnlyAction(w)->isEnabled());
  EXPECT_FALSE(BaudCheckAction(w)->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !w.PortJobRunning(); }, 10000));
  gaps.Stop();
  EXPECT_GE(asking.elapsed(), kReplyDelayMs);
  EXPECT_LT(gaps.LongestMs(), kActsWithinMs);
  EXPECT_EQ(FromPageBox(w)->Value(), 0x60);
  EXPECT_EQ(ToPageBox(w)->Value(), 0x61);
  EXPECT_TRUE(UserDataOnlyAction(w)->isEnabled());
}

// A close during a run cancels it; the port stays open until the run's closing
// steps are done, and the window closes after them.
TEST_F(AppTest, ClosingDuringARunCancelsItFirst) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  const QString path = DumpPath("closing.bin");
  bool portOpenAfterRequest = false;
  bool stillRunning = false;
  ReadPoint closing(w, 6 * 256, [&] { // a few blocks into the first page
    ExitAction(w)->trigger();
    portOpenAfterRequest = w.ScopePortForTest().Open();
    stillRunning = w.RunActive();
  });
  ClickRun(path);
  EXPECT_TRUE(portOpenAfterRequest);
  EXPECT_TRUE(stillRunning);
  EXPECT_TRUE(Sim->Commands().contains("I"));
  const QByteArray dump = ReadFile(path + ".part");
  EXPECT_GT(dump.size(), 0);
  EXPECT_LT(dump.size(), 32 * 32768);
  EXPECT_TRUE(QFile::exists(AppDir() + "/497Dump x00tox1F_log.txt"));
  EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 10000));
  EXPECT_FALSE(w.ScopePortForTest().Open());
}

TEST_F(AppTest, CloseIsRefusedDuringAPortSearch) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(false);
  Window->ScopePortForTest().State.DetectBusy = true;
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  Window->ScopePortForTest().State.DetectBusy = false;
  // The close checks run on the worker: the window goes once they are done.
  w.close();
  EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 10000));
  EXPECT_FALSE(w.ScopePortForTest().Open());
}

// The checks before closing ask the handbox; they wait on the worker, so the
// close request returns at once and the window paints until they are done.
TEST_F(AppTest, TheCloseChecksRunOnTheWorkerWhileTheWindowStaysLive) {
  constexpr qint64 kActsWithinMs = 100;
  Timings = kHandboxTimings; // the checks' waits as the handbox needs them
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ASSERT_TRUE(w.ScopePortForTest().State.ScopeFound);
  Sim->Update([](SimConfig& c) { c.SilentAfter = 1; }); // the checks wait out their time-outs
  // While the checks run on the worker; the window's own closing after them is not theirs.
  LoopGapWatch gaps([&] { return w.PortJobRunning(); });
  QElapsedTimer closing;
  closing.start();
  w.close();
  EXPECT_LT(closing.elapsed(), kActsWithinMs);
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }, 30000));
  gaps.Stop();
  EXPECT_GT(closing.elapsed(), kActsWithinMs); // the checks did wait for the handbox
  EXPECT_LT(gaps.LongestMs(), kActsWithinMs);
  EXPECT_FALSE(w.ScopePortForTest().Open());
}

TEST_F(AppTest, PermissionProblemIsExplainedOnce) {
  StartSim(SimConfig{});
  NotePermissionDenied();
  OpenWindow(false);
  AutoDetectAgain();
  ForgetPermissionDenial();
  const QStringList told = DialogsOf("Show").filter("dialout");
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("usermod -aG dialout"));
}

// A device that refused us is named in the advice, with what decides it.
TEST_F(AppTest, ThePermissionAdviceNamesTheDeviceThatRefused) {
  StartSim(SimConfig{});
  NotePermissionDenied();
  NotePermissionDeniedDevice(ComDevicePath(1));
  OpenWindow(false);
  ForgetPermissionDenial();
  const QStringList told = DialogsOf("Show").filter("may not open " + ComDevicePath(1));
  ASSERT_EQ(told.size(), 1) << Dialogs.join("|").toStdString();
  EXPECT_TRUE(told[0].contains("It belongs to ")) << told[0].toStdString();
}

// The search runs on the worker: meanwhile the window keeps running its
// timers, the search box's Cancel and a close request (its Esc) act at once,
// and the search stops at its next step, without a handbox, the window open.
TEST_F(AppTest, TheSearchStopsOnItsBoxCancelOrACloseRequestWhileTheWindowStaysLive) {
  constexpr qint64 kActsWithinMs = 100;
  SimConfig config;
  config.Baud = 1200; // found only at the end of the last pass
  StartSim(config);
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close request" : "Cancel");
    MainWindow& w = OpenWindow(false);
    const int before = w.SelectionsDone();

    bool searching = false;
    LoopGapWatch gaps([&] { return searching; });

    w.PortMenus().AutoDetectItem()->trigger();
    searching = true;
    // Into the last pass: a few rates tried, many to go.
    ProgressBox* box = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
          box = w.findChild<ProgressBox*>();
          return box && DetailLabel(*box)->text() == "at 38400 Baud ";
        },
        20000));
    ASSERT_TRUE(CancelButton(*box)->isEnabled());
    QElapsedTimer acted;
    acted.start();
    if (byClose)
      w.close();
    else
      CancelButton(*box)->click();
    EXPECT_LT(acted.elapsed(), kActsWithinMs);
    ASSERT_TRUE(PumpUntil([&] { return w.SelectionsDone() > before; }, 5000));
    searching = false;
    EXPECT_LT(gaps.LongestMs(), kActsWithinMs);
    EXPECT_TRUE(w.isVisible());
    // Stopped early: the handbox's own rate, the last one, was not reached.
    EXPECT_FALSE(w.ScopePortForTest().State.ScopeFound);
    Window.reset();
  }
}
