// Ports that come back: the port menu is rebuilt and the port is named.
#include "AppFixture.h"
#include "TestSupport.h"

#include "../platform/PtyPeer.h"
#include "PortMenuSteps.h"
#include "app/PortMenus.h"
#include "app/PortWatch.h"
#include "platform/ComPortMap.h"
#include "platform/PortMonitor.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {
QList<int> Tags(QMenu& menu) {
  QList<int> out;
  for (QAction* a : menu.actions())
    out << ItemTag(a);
  return out;
}

class PortWatchTest : public QuillmawTest {
protected:
  void SetUp() override {
    QuillmawTest::SetUp();
    Port = std::make_unique<ScopePort>();
    Port->SetTimings(Timings);
    Watch = std::make_unique<PortWatch>(*Port, Menus, [this](const QString& t) { Notices << t; });
  }
  void TearDown() override {
    Watch.reset();
    Port.reset();
    QuillmawTest::TearDown();
  }
  void Build() {
    QString text;
    BuildPorts(Menus, *Port, text);
  }
  void Changed() { Watch->PortsChanged(); }

  QMenu PortMenuW, BaudMenuW;
  PortMenuSet Menus{&PortMenuW, &BaudMenuW, {}, {}};
  std::unique_ptr<ScopePort> Port;
  std::unique_ptr<PortWatch> Watch;
  QStringList Notices;
};
} // namespace

TEST_F(PortWatchTest, APortThatComesBackIsListedAgainAndNamed) {
  PtyPeer com1(PortsDir(), 1);
  Changed();
  EXPECT_TRUE(PortMenuW.actions().isEmpty()) << "nothing before the menu is first built";
  EXPECT_TRUE(Notices.isEmpty());

  Build();
  Menus.CheckForScopesItem()->setChecked(false); // the user's choice survives a rebuild
  QAction* baudEntry = BaudMenuW.addAction("9600");
  {
    PtyPeer com5(PortsDir(), 5);
    Changed();
    EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 1, 5, 999, 0, 997, 500}));
    EXPECT_EQ(Notices, QStringList{"COM5 is new"}); // not listed before in this run
    EXPECT_FALSE(Menus.CheckForScopesItem()->isChecked());
    EXPECT_EQ(BaudMenuW.actions(), QList<QAction*>{baudEntry});
    EXPECT_TRUE(PortMenuW.actions()[3]->isEnabled());
    QFile::remove(com5.LinkPath);
  }
  // A port that goes is taken out without a word.
  Changed();
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 1, 999, 0, 997, 500}));
  EXPECT_EQ(Notices.size(), 1);

  // Two at once are named together, in port order; the one seen before is back.
  PtyPeer com5(PortsDir(), 5), com3(PortsDir(), 3);
  Changed();
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 1, 3, 5, 999, 0, 997, 500}));
  EXPECT_EQ(Notices.value(1), "COM3 is new, COM5 is back");
}

// A search walks the port menu and a transaction may run one, so a change that
// comes meanwhile is rebuilt once they are over.
TEST_F(PortWatchTest, ARebuildWaitsForASearchToEnd) {
  Build();
  Watch->Start();
  ASSERT_TRUE(Watch->Monitor());
  Port->State.DetectBusy = true;
  PtyPeer com4(PortsDir(), 4);
  Changed();
  PumpFor(2 * kPortWatchRetryMs);
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 999, 0, 997, 500}));
  Port->State.DetectBusy = false;
  EXPECT_TRUE(PumpUntil([&] { return !Notices.isEmpty(); }, 5000));
  EXPECT_EQ(Notices.value(0), "COM4 is new");
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 4, 999, 0, 997, 500}));
}

// The whole way: the watch sees the ports folder change and rebuilds by itself.
TEST_F(PortWatchTest, TheWatchRebuildsWhenAPortAppears) {
  Build();
  Watch->Start();
  PtyPeer com9(PortsDir(), 9);
  EXPECT_TRUE(PumpUntil([&] { return !Notices.isEmpty(); }, 5000));
  EXPECT_EQ(Notices, QStringList{"COM9 is new"});
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 9, 999, 0, 997, 500}));
}

// In the window: the port is offered again in "Scope Sources"; the notice takes
// the status panel when no handbox is connected, and otherwise shows over the
// handbox's status for a while.
TEST_F(AppTest, APortThatComesBackIsOfferedAgainInTheWindow) {
  for (bool found : {false, true}) {
    SCOPED_TRACE(found ? "handbox found" : "no handbox");
    StartSim(SimConfig{});
    MainWindow& w = OpenWindow(found);
    ASSERT_EQ(w.ScopePortForTest().State.ScopeFound, found);
    const QString status = ConnectionPanel(w)->text();
    {
      PtyPeer com6(PortsDir(), 6);
      ASSERT_TRUE(PumpUntil([&] { return Tags(*ScopeSourcesMenu(w)).contains(6); }, 5000));
      const QString told = "COM6 (" + ComDevicePath(6) + ") is new";
      if (found) {
        EXPECT_EQ(StatusLine(w)->currentMessage(), told);
        EXPECT_EQ(ConnectionPanel(w)->text(), status);
      } else {
        EXPECT_EQ(ConnectionPanel(w)->text(), told);
      }
      QFile::remove(com6.LinkPath);
    }
    EXPECT_TRUE(PumpUntil([&] { return !Tags(*ScopeSourcesMenu(w)).contains(6); }, 5000));
    Window.reset();
    Sim.reset();
    Replies.clear();
  }
}

// The handbox's own port that comes back is offered for a search, and YES finds
// the handbox there again, so that Run can be pressed; the menu marks our port.
TEST_F(AppTest, TheHandboxsPortThatComesBackIsOfferedForASearch) {
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  ASSERT_TRUE(w.ScopePortForTest().State.ScopeFound);
  Sim->Vanish();
  // The next transaction finds the port gone, as Baud Check would.
  BaudCheckAction(w)->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !Tags(*ScopeSourcesMenu(w)).contains(1); }, 5000))
      << Dialogs.join("|").toStdString();
  Replies.prepend(qMakePair(QString("COM1 ("), 1));
  Dialogs.clear();
  const int before = w.SelectionsDone();
  StartSim(SimConfig{});
  ASSERT_TRUE(PumpUntil([&] { return w.SelectionsDone() > before; }, 30000))
      << Dialogs.join("|").toStdString();
  EXPECT_EQ(DialogsOf("Ask").filter("is back. Look for the handbox on it?").size(), 1)
      << Dialogs.join("|").toStdString();
  EXPECT_TRUE(w.ScopePortForTest().State.ScopeFound);
  EXPECT_TRUE(RunButton(w)->isEnabled());
  RefreshPorts(w.PortMenus(), w.ScopePortForTest());
  for (QAction* a : ScopeSourcesMenu(w)->actions())
    if (ItemTag(a) >= 1 && ItemTag(a) <= 255) {
      EXPECT_EQ(a->isChecked(), ItemTag(a) == 1);
    }
}

// Opening a device can take its time (a USB adapter that is slow to set up, a
// driver that drains its output on close): the probes behind the port menus
// run off the window's thread, which keeps running its timers meanwhile, when
// the menu opens, when a port appears and during a search.
TEST_F(AppTest, TheWindowStaysLiveWhileThePortMenusProbeSlowDevices) {
  // A probe on the window's thread would stop it for the whole probe; the
  // window's own work in a search is held to its 100 ms elsewhere.
  constexpr auto kProbe = std::chrono::milliseconds(400);
  StartSim(SimConfig{});
  MainWindow& w = OpenWindow(true);
  std::atomic<int> probes{0};
  w.PortMenus().SetBeforeProbe([&] {
    std::this_thread::sleep_for(kProbe);
    ++probes;
  });
  LoopGapWatch gaps;

  emit ScopeSourcesMenu(w)->aboutToShow();
  EXPECT_TRUE(PumpUntil([&] { return probes >= 1; }, 5000)) << "opening the menu probed nothing";
  {
    PtyPeer com6(PortsDir(), 6);
    ASSERT_TRUE(PumpUntil([&] { return Tags(*ScopeSourcesMenu(w)).contains(6); }, 10000));
    QFile::remove(com6.LinkPath);
  }
  ASSERT_TRUE(PumpUntil([&] { return !Tags(*ScopeSourcesMenu(w)).contains(6); }, 10000));
  const int beforeSearch = probes;
  AutoDetectAgain();
  gaps.Stop();
  EXPECT_GT(probes, beforeSearch);
  EXPECT_LT(gaps.LongestMs(), kProbe.count() / 2);
  EXPECT_TRUE(w.ScopePortForTest().State.ScopeFound);
  EXPECT_TRUE(Tags(*ScopeSourcesMenu(w)).contains(1));
}
