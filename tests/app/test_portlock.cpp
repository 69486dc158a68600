// "Temp Free": the port is lent out through the reconnect dialog and taken back.
#include "app/test_search_fixture.h"

#include "app/PortLock.h"
#include "engine/DumpRun.h"
#include "platform/ComPortMap.h"
#include "widgets/NamedChild.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <sys/file.h>
#include <utility>

namespace {
// The dialog's parts by their object names.
QPushButton* MinimiseButton(const PortLock& d) {
  return NamedChild<QPushButton>(d, "minimiseButton");
}
QPushButton* ReconnectButton(const PortLock& d) {
  return NamedChild<QPushButton>(d, "reconnectButton");
}
QPushButton* CancelButton(const PortLock& d) {
  return NamedChild<QPushButton>(d, "cancelButton");
}
QLabel* DeviceLabel(const PortLock& d) {
  return NamedChild<QLabel>(d, "Device");
}

// Runs act on the reconnect dialog once it is up; the dialog is modal, so this
// has to come from the event loop it runs.
class WhenLockShown {
public:
  explicit WhenLockShown(std::function<void(PortLock&)> act) : m_act(std::move(act)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<PortLock*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      m_poll.stop();
      Seen = true;
      m_act(*dialog);
    });
    m_poll.start(10);
  }
  bool Seen = false;

private:
  std::function<void(PortLock&)> m_act;
  QTimer m_poll;
};

// Another program holding the port: its own descriptor with the advisory lock.
class Holder {
public:
  explicit Holder(const QString& path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX | LOCK_NB);
  }
  ~Holder() { Release(); }
  void Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
};

class PortLockTest : public SearchFixture {};

TEST_F(PortLockTest, DialogLayoutAndCaption) {
  AddSim(3);
  StartUp(false);
  PortLock dialog(nullptr, 3, Menus.ListedDevices().value(3));

  EXPECT_EQ(dialog.windowTitle(), "PortLock");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "COM3 is now free");
  // The title is cut in a dialog this narrow: the device to open is shown in it.
  EXPECT_EQ(DeviceLabel(dialog)->text(), ComDevicePath(3));
  EXPECT_EQ(dialog.size(), QSize(191, 112));
  EXPECT_EQ(MinimiseButton(dialog)->geometry(), QRect(39, 21, 113, 22));
  EXPECT_EQ(ReconnectButton(dialog)->geometry(), QRect(39, 45, 113, 22));
  EXPECT_EQ(CancelButton(dialog)->geometry(), QRect(39, 69, 113, 22));
  EXPECT_EQ(MinimiseButton(dialog)->text(), "Minimise");
  EXPECT_EQ(ReconnectButton(dialog)->text(), "Reconnect");
  EXPECT_EQ(CancelButton(dialog)->text(), "Cancel");
  const Qt::WindowFlags flags = dialog.windowFlags();
  EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint));

  // Minimise and a close request never end it; only Reconnect and Cancel (or Esc) do.
  MinimiseButton(dialog)->click();
  static_cast<QDialog&>(dialog).reject();
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Result(), LockOutcome::Reconnected);
}

// The selection text of each outcome, as the port choice has always reported it.
TEST(LockSelectionTest, EachOutcomeHasItsText) {
  EXPECT_EQ(LockSelection(LockOutcome::Reconnected), "LOCK");
  EXPECT_EQ(LockSelection(LockOutcome::Cancelled), "LOCKCancel");
  EXPECT_EQ(LockSelection(LockOutcome::LostPort), "LOCKLostPort");
  EXPECT_EQ(LockSelection(LockOutcome::LostScope), "LOCKLostScope");
  EXPECT_EQ(LockSelection(LockOutcome::LostDownload), "LOCKLostDnld");
  EXPECT_EQ(LockSelection(LockOutcome::LostType), "LOCKLostType");
}

// One Temp Free, from the handbox found to the result and what follows it.
struct LendCase {
  const char* Name;
  std::function<void(SimConfig&)> Setup; // the handbox when the port is freed
  // What happens while the port is lent; the returned action runs once the press's result is shown.
  std::function<std::function<void()>(PortLockTest&, HandboxSim&)> Meanwhile;
  bool Cancel;
  QString Result;
  QString Dialog;
  QString LogLine; // empty: none expected
  // By keyboard: Esc, or Enter on the button (Cancel or Reconnect) given the focus.
  Qt::Key Key = Qt::Key_unknown;
};
void PrintTo(const LendCase& c, std::ostream* os) {
  *os << c.Name;
}

class LendTest : public PortLockTest, public ::testing::WithParamInterface<LendCase> {};

TEST_P(LendTest, ReconnectResult) {
  const LendCase& c = GetParam();
  SimConfig config;
  if (c.Setup) c.Setup(config);
  HandboxSim& sim = AddSim(1, config);
  StartUp(true);
  ASSERT_TRUE(Port->State.ScopeFound);
  Dialogs.clear();
  QString status;
  Menus.SetStatusPanel([&status](const QString& t) { status = t; });
  struct PanelBack {
    PortMenuSet& Menus;
    ~PanelBack() { Menus.SetStatusPanel({}); }
  } panelBack{Menus};

  // What happens after the press runs once its result is shown: the reconnect
  // runs on the worker, which waits for that message meanwhile.
  std::function<void()> after;
  Answer = [&](const QString& kind, const QString& text) {
    if (after && kind + ": " + text == c.Dialog) std::exchange(after, nullptr)();
    return kind == "Ask" ? 2 : 0;
  };
  WhenLockShown when([&](PortLock& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "COM1 is now free");
    // The handbox is out of reach while the port is lent.
    EXPECT_EQ(status, "COM1 is free for another program");
    EXPECT_FALSE(Port->Open());
    EXPECT_TRUE(Port->State.DetectBusy);
    if (c.Meanwhile) after = c.Meanwhile(*this, sim);
    QPushButton* button = c.Cancel ? CancelButton(dialog) : ReconnectButton(dialog);
    if (c.Key == Qt::Key_unknown) {
      button->click();
    } else {
      QWidget* target = &dialog;
      if (c.Key != Qt::Key_Escape) {
        button->setFocus();
        target = button;
      }
      QKeyEvent press(QEvent::KeyPress, c.Key, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
      // A dialog that ignores the key would wait for ever.
      QTimer::singleShot(3000, [d = QPointer<PortLock>(&dialog)] {
        if (!d || !d->isVisible()) return;
        ADD_FAILURE() << "the key left the dialog up";
        CancelButton(*d)->click();
      });
    }
  });
  QString selection;
  const bool went = ChooseOnWorker(Item(998), selection);

  EXPECT_TRUE(when.Seen);
  EXPECT_FALSE(went);
  EXPECT_EQ(selection, c.Result);
  EXPECT_TRUE(Dialogs.contains(c.Dialog)) << Dialogs.join("|").toStdString();
  EXPECT_FALSE(Port->State.DetectBusy);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
  EXPECT_EQ(LogWith("Temp Port Disconnect ").size(), 1);
  // Lines of a press while the port is still closed have no log to go to.
  if (!c.LogLine.isEmpty()) {
    EXPECT_EQ(LogWith(c.LogLine).size(), 1) << c.LogLine.toStdString();
  }
  if (c.Result == "LOCK") {
    EXPECT_TRUE(HookCalls.isEmpty());
    EXPECT_TRUE(Port->Open());
    EXPECT_TRUE(Port->State.ScopeFound);
  } else {
    // A fresh AutoDetect, which finds the handbox where it still answers.
    EXPECT_EQ(HookCalls, QStringList{"AutoDetect"});
    EXPECT_TRUE(Port->Open());
    EXPECT_EQ(Port->State.ScopeFound, c.Result != "LOCKLostScope");
  }
}

std::function<void()> Nothing() {
  return {};
}

// While the port is lent, the handbox changes as `change` says.
std::function<std::function<void()>(PortLockTest&, HandboxSim&)>
HandboxChanges(std::function<void(SimConfig&)> change) {
  return [change](PortLockTest&, HandboxSim& sim) {
    sim.Update(change);
    return Nothing();
  };
}

INSTANTIATE_TEST_SUITE_P(
    Results, LendTest,
    ::testing::Values(
        LendCase{"SameHandbox", nullptr, nullptr, false, "LOCK", "Flash: Reconnected OK",
                 "Scope on port revalidated OK"},
        LendCase{"StillInDownloadMode", [](SimConfig& s) { s.StartInDownloadMode = true; }, nullptr,
                 false, "LOCK", "Show: Scope on port is in download mode",
                 "Scope on port is in download mode"},
        LendCase{"StillParked", [](SimConfig& s) { s.Parked = true; }, nullptr, false, "LOCK",
                 "Show: Scope on port is Still Parked", "Scope on port is Still Parked"},
        LendCase{"NowInDownloadMode", nullptr,
                 HandboxChanges([](SimConfig& s) { s.StartInDownloadMode = true; }), false,
                 "LOCKLostDnld", "Show: Scope on port has changed to dnld mode",
                 "Scope on port has changed to Download mode"},
        LendCase{"OtherFirmwareDate", nullptr,
                 HandboxChanges([](SimConfig& s) { s.FirmwareDate = "Jan 30 2007"; }), false,
                 "LOCKLostType", "Show: Scope on port has changed", "Scope on port has changed"},
        LendCase{"OtherProduct", nullptr,
                 HandboxChanges([](SimConfig& s) { s.ProductName = "AutoStar"; }), false,
                 "LOCKLostType", "Show: Scope on port has changed", "Scope on port has changed"},
        LendCase{"HandboxGone", nullptr,
                 [](PortLockTest&, HandboxSim& sim) {
                   const int answered = sim.CommandCount();
                   sim.Update([answered](SimConfig& s) { s.SilentAfter = answered; });
                   return Nothing();
                 },
                 false, "LOCKLostScope", "Show: Scope no longer on port",
                 "Scope no longer connected to port"},
        LendCase{"HeldByAnotherProgram", nullptr,
                 [](PortLockTest&, HandboxSim& sim) {
                   auto holder = std::make_shared<Holder>(sim.SlavePath());
                   return std::function<void()>([holder] { holder->Release(); });
                 },
                 false, "LOCKLostPort", "Show: Original Port is Locked\rCant reconnect", ""},
        LendCase{"Cancel", nullptr, nullptr, true, "LOCKCancel",
                 "Flash: Autodetect will be run to reset app", ""},
        LendCase{"EscCancels", nullptr, nullptr, true, "LOCKCancel",
                 "Flash: Autodetect will be run to reset app", "", Qt::Key_Escape},
        LendCase{"EnterOnCancel", nullptr, nullptr, true, "LOCKCancel",
                 "Flash: Autodetect will be run to reset app", "", Qt::Key_Return},
        LendCase{"EnterOnReconnect", nullptr, nullptr, false, "LOCK", "Flash: Reconnected OK",
                 "Scope on port revalidated OK", Qt::Key_Return}),
    [](const auto& info) { return std::string(info.param.Name); });

// A download-mode dump leaves the handbox in its normal mode; lent out and taken
// back, it is the same handbox.
TEST_F(PortLockTest, AfterADownloadDumpReconnectFindsTheSameHandbox) {
  AddSim(1);
  StartUp(true);
  ASSERT_TRUE(Port->State.ScopeFound);
  class Quiet : public DumpObserver {
    bool CancelRequested() override { return false; }
    bool AskDownload() override { return true; }
    void OfferFasterBaud(ScopePort&) override {}
    void ShowMessage(const QString& text) override { ADD_FAILURE() << text.toStdString(); }
    void SetStatus(const QString&) override {}
    void SetLabel(const QString&) override {}
    void SetProgressMax(int) override {}
    void SetProgress(int) override {}
    void Spin(int) override {}
    void ReadingStarts() override {}
    void ReadingEnds() override {}
    void RestoreCursor() override {}
  } observer;
  DumpPlan plan;
  plan.Model = Port->State.Scope.ScopeModel;
  {
    DumpFile file(AppDir() + "/dump.bin");
    QString why;
    ASSERT_TRUE(file.Create(why)) << why.toStdString();
    RunDump(*Port, plan, file, AppDir() + "/dump_log.txt", observer);
  }
  Dialogs.clear();
  WhenLockShown when([](PortLock& dialog) { ReconnectButton(dialog)->click(); });
  QString selection;
  ChooseOnWorker(Item(998), selection);
  EXPECT_TRUE(when.Seen);
  EXPECT_EQ(selection, "LOCK");
  EXPECT_TRUE(Dialogs.contains("Flash: Reconnected OK")) << Dialogs.join("|").toStdString();
}

TEST_F(PortLockTest, WithoutHandboxReconnectSendsNothing) {
  HandboxSim& sim = AddSim(1);
  StartUp(false);
  ASSERT_FALSE(Port->State.ScopeFound);
  sim.ClearCounters();

  WhenLockShown when([](PortLock& dialog) { ReconnectButton(dialog)->click(); });
  QString selection;
  EXPECT_FALSE(ChooseOnWorker(Item(998), selection));

  EXPECT_EQ(selection, "LOCK");
  EXPECT_TRUE(Port->Open());
  EXPECT_TRUE(sim.Received().isEmpty()) << sim.Received().toHex().toStdString();
  EXPECT_TRUE(HookCalls.isEmpty());
  EXPECT_EQ(LogWith("Port Reconnected ").size(), 1);
}

TEST_F(PortLockTest, WithNoPortSelectedNothingHappens) {
  QAction tempFree("Temp Free");
  tempFree.setData(998);
  WhenLockShown when([](PortLock& dialog) { CancelButton(dialog)->click(); });

  QString selection;
  EXPECT_FALSE(ChooseOnWorker(&tempFree, selection));
  PumpFor(50);

  EXPECT_EQ(selection, "LOCK");
  EXPECT_FALSE(when.Seen);
  EXPECT_TRUE(HookCalls.isEmpty());
  EXPECT_FALSE(Port->State.DetectBusy);
}

TEST_F(PortLockTest, FailureInsideReconnectIsReportedAndEndsDialog) {
  AddSim(1);
  StartUp(true);
  ASSERT_TRUE(Port->State.ScopeFound);

  // A reply still awaited makes the first transaction of the reconnect refuse;
  // the reconnect runs on the worker after the press, so it stays awaited until the end.
  WhenLockShown when([&](PortLock& dialog) {
    Port->AwaitingReply = true;
    ReconnectButton(dialog)->click();
  });
  QString selection;
  EXPECT_FALSE(ChooseOnWorker(Item(998), selection));
  Port->AwaitingReply = false;

  EXPECT_TRUE(when.Seen);
  EXPECT_EQ(selection, "LOCK");
  EXPECT_EQ(Errors, QStringList{"Port still busy"});
  EXPECT_TRUE(Port->Open());
}

} // namespace
