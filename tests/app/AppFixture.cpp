/*
 * Drives a real main window against a simulated handbox and waits for results by pumping events
 * under a time limit. A test starts the simulator, opens the window and then clicks Run; the
 * dialogs met on the way are answered from the shared Replies list, and the results are compared
 * with the simulator's memory and command record. ReadPoint ties the run's worker to the window's
 * thread, so that a test can act at a chosen byte count.
 */
#include "AppFixture.h"

#include "app/PortMenus.h"
#include "protocol/ScopeState.h"
#include "widgets/HexSpinEdit.h"
#include "widgets/NamedChild.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
constexpr int kSelectionWaitMs = 60000;
constexpr int kRunWaitMs = 120000;
} // namespace

// This and the lookups below search by type and object name at each call and keep nothing, so a
// part renamed in the window shows up here only when a test runs, not when it is compiled.
QMenuBar* MainMenu(const MainWindow& w) {
  return NamedChild<QMenuBar>(w, "mainMenu");
}
QMenu* ScopeSourcesMenu(const MainWindow& w) {
  return NamedChild<QMenu>(w, "scopeSourcesMenu");
}
QMenu* UtilitiesMenu(const MainWindow& w) {
  return NamedChild<QMenu>(w, "utilitiesMenu");
}
QMenu* BaudRateMenu(const MainWindow& w) {
  return NamedChild<QMenu>(w, "baudRateMenu");
}
QAction* BaudCheckAction(const MainWindow& w) {
  return NamedChild<QAction>(w, "baudCheckAction");
}
QAction* UserDataOnlyAction(const MainWindow& w) {
  return NamedChild<QAction>(w, "userDataOnlyAction");
}
QAction* CompareDumpsAction(const MainWindow& w) {
  return NamedChild<QAction>(w, "compareDumpsAction");
}
QAction* AboutAction(const MainWindow& w) {
  return NamedChild<QAction>(w, "aboutAction");
}
QAction* ExitAction(const MainWindow& w) {
  return NamedChild<QAction>(w, "exitAction");
}
QTimer* AutoDetectTimer(const MainWindow& w) {
  return NamedChild<QTimer>(w, "autoDetectTimer");
}
QStatusBar* StatusLine(const MainWindow& w) {
  return NamedChild<QStatusBar>(w, "statusLine");
}
QLabel* ConnectionPanel(const MainWindow& w) {
  return NamedChild<QLabel>(w, "connectionPanel");
}
QLabel* RatePanel(const MainWindow& w) {
  return NamedChild<QLabel>(w, "ratePanel");
}
QLabel* FromLabel(const MainWindow& w) {
  return NamedChild<QLabel>(w, "fromLabel");
}
HexSpinEdit* FromPageBox(const MainWindow& w) {
  return NamedChild<HexSpinEdit>(w, "fromPageBox");
}
QLabel* ToLabel(const MainWindow& w) {
  return NamedChild<QLabel>(w, "toLabel");
}
HexSpinEdit* ToPageBox(const MainWindow& w) {
  return NamedChild<HexSpinEdit>(w, "toPageBox");
}
QCheckBox* LowRamCheck(const MainWindow& w) {
  return NamedChild<QCheckBox>(w, "lowRamCheck");
}
QCheckBox* LowOnlyCheck(const MainWindow& w) {
  return NamedChild<QCheckBox>(w, "lowOnlyCheck");
}
QCheckBox* NoLogCheck(const MainWindow& w) {
  return NamedChild<QCheckBox>(w, "noLogCheck");
}
QPushButton* RunButton(const MainWindow& w) {
  return NamedChild<QPushButton>(w, "runButton");
}
QLabel* PageLabel(const MainWindow& w) {
  return NamedChild<QLabel>(w, "pageLabel");
}
SpinnerLabel* Spinner(const MainWindow& w) {
  return NamedChild<SpinnerLabel>(w, "spinnerLabel");
}
QPlainTextEdit* LogMemo(const MainWindow& w) {
  return NamedChild<QPlainTextEdit>(w, "logMemo");
}
QProgressBar* ProgressBar(const MainWindow& w) {
  return NamedChild<QProgressBar>(w, "progressBar");
}
QFileDialog* SaveDialog(const MainWindow& w) {
  return NamedChild<QFileDialog>(w, "saveDialog");
}

void AppTest::SetUp() {
  QuillmawTest::SetUp();
  Answer = [this](const QString& kind, const QString& text) {
    // The first match wins, so an entry put at the front overrides an older one with the same
    // start.
    for (const auto& r : Replies)
      if (text.startsWith(r.first)) return r.second;
    return kind == "Ask" ? 2 : 0;
  };
}

void AppTest::TearDown() {
  // The window goes first, while the simulator it is connected to still exists.
  Window.reset();
  Sim.reset();
  QuillmawTest::TearDown();
}

HandboxSim& AppTest::StartSim(SimConfig config) {
  // Overrides whatever number the caller set; config is a copy, so the caller's own stays as it
  // was.
  config.ComNumber = 1;
  EXPECT_TRUE(StartHandbox(Sim, config, PortsDir()));
  return *Sim;
}

MainWindow& AppTest::OpenWindow(bool autodetect,
                                const std::function<void(MainWindow&)>& beforeShow) {
  // Appended, so an entry already in the list that matches this question decides instead.
  Replies << qMakePair(QString("Try to AutoDetect a connected scope"), autodetect ? 1 : 2);
  Window = std::make_unique<MainWindow>(ProgramPath());
  // The timings, the timer's interval and the caller's hook are in place before show(), so the
  // first selection already runs with them.
  Window->ScopePortForTest().SetTimings(Timings);
  AutoDetectTimer(*Window)->setInterval(1);
  if (beforeShow) beforeShow(*Window);
  Window->show();
  EXPECT_TRUE(PumpUntil([this] { return Window->SelectionsDone() >= 1; }, kSelectionWaitMs));
  return *Window;
}

void AppTest::AutoDetectAgain() {
  // Taken before the trigger: the count is already 1 or more after OpenWindow, so only a rise
  // above it tells that this selection is done.
  const int before = Window->SelectionsDone();
  ASSERT_NE(Window->PortMenus().AutoDetectItem(), nullptr);
  Window->PortMenus().AutoDetectItem()->trigger();
  EXPECT_TRUE(PumpUntil([&] { return Window->SelectionsDone() > before; }, kSelectionWaitMs));
}

void AppTest::ClickRun(const QString& path, int modeAnswer) {
  // Put at the front, so this call's answer beats the ones left by earlier runs.
  Replies.prepend(qMakePair(QString("Data Mode required"), modeAnswer));
  Window->SetSaveDialogHook([this, path](QFileDialog* dialog) {
    ++SaveDialogShown;
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    if (path != "*") dialog->selectFile(path);
    // QFileDialog's accept() is protected; called through QDialog it is public and, being virtual,
    // still reaches the file dialog's version.
    static_cast<QDialog*>(dialog)->accept(); // the dialog's own checks run
  });
  RunButton(*Window)->click();
  // The run goes on on its worker; the window stays free meanwhile.
  EXPECT_TRUE(PumpUntil([this] { return !Window->RunActive(); }, kRunWaitMs));
}

// A missing file gives the same empty result as an empty one; where that matters, the test checks
// for the file itself.
QByteArray AppTest::ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Reads the memory as it is now, so compare before changing it. Pieces {0x8000, 2} and {0x18000,
// 1} give the bytes at 8000h, 8001h and 18000h.
QByteArray AppTest::Image(const QList<QPair<uint32_t, int>>& pieces) const {
  QByteArray out;
  for (const auto& piece : pieces)
    for (int i = 0; i < piece.second; ++i)
      out.append(char(Sim->Memory(piece.first + i)));
  return out;
}

QStringList AppTest::DialogsOf(const QString& kind) const {
  QStringList out;
  for (const QString& d : Dialogs)
    if (d.startsWith(kind + ": ")) out << d.mid(kind.size() + 2);
  return out;
}

// A command sent again counts again, and an empty start matches every command.
int AppTest::CommandsStartingWith(const QByteArray& start) const {
  int n = 0;
  for (const QByteArray& c : Sim->Commands())
    if (c.startsWith(start)) ++n;
  return n;
}

// Shared by the worker's hook and the window's timer, both flags under Lock. Each goes from false
// to true once and never back.
struct ReadPoint::Gate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Reached = false;
  bool Released = false;
};

ReadPoint::ReadPoint(MainWindow& w, qint64 at, std::function<void()> action,
                     std::function<bool()> settled)
    : m_window(w), m_gate(std::make_shared<Gate>()), m_action(std::move(action)),
      m_settled(std::move(settled)) {
  // The hook holds its own share of the gate and nothing of the ReadPoint, so the gate outlives
  // the ReadPoint if the worker is still in it.
  w.SetReadHook([gate = m_gate, at](qint64 done, qint64) {
    std::unique_lock<std::mutex> lock(gate->Lock);
    // Holds the run once only. With at = 1024, a read reported at 768 passes, the first at 1024 or
    // more waits, and later ones pass.
    if (gate->Reached || done < at) return;
    gate->Reached = true;
    gate->Changed.notify_all();
    // Bounded, so that a window thread that never acts fails the test, not hangs it.
    gate->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->Released; });
  });
  QObject::connect(&m_timer, &QTimer::timeout, [this] {
    {
      // Locked just for the look: an action that pumps events can bring a nested tick, which would
      // block on a mutex its own thread holds.
      std::lock_guard<std::mutex> lock(m_gate->Lock);
      if (!m_gate->Reached) return;
    }
    if (!Done) {
      // Set before the action, so that a nested tick does not run it twice.
      Done = true;
      m_action();
    }
    // The timer keeps running, so this is asked again at the next tick while the worker stays
    // held.
    if (m_settled && !m_settled()) return;
    m_timer.stop();
    std::lock_guard<std::mutex> lock(m_gate->Lock);
    m_gate->Released = true;
    m_gate->Changed.notify_all();
  });
  m_timer.start(1);
}

ReadPoint::~ReadPoint() {
  {
    // Frees a worker still held, which would otherwise sit out the rest of its ten seconds. The
    // window must outlive this object, as its hook is cleared last.
    std::lock_guard<std::mutex> lock(m_gate->Lock);
    m_gate->Released = true;
    m_gate->Changed.notify_all();
  }
  m_window.SetReadHook({});
}
