#pragma once
// The main window against a simulated handbox on a pty, driven as a user would.
#include "TestSupport.h"

#include "SimStart.h"
#include "app/MainWindow.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class HexSpinEdit;

// The window's parts by their object names: RunButton(w) is the window's
// "runButton", and so on; a part that is missing fails the test.
QMenuBar* MainMenu(const MainWindow& w);
QMenu* ScopeSourcesMenu(const MainWindow& w);
QMenu* UtilitiesMenu(const MainWindow& w);
QMenu* BaudRateMenu(const MainWindow& w);
QAction* BaudCheckAction(const MainWindow& w);
QAction* UserDataOnlyAction(const MainWindow& w);
QAction* CompareDumpsAction(const MainWindow& w);
QAction* AboutAction(const MainWindow& w);
QAction* ExitAction(const MainWindow& w);
QTimer* AutoDetectTimer(const MainWindow& w);
QStatusBar* StatusLine(const MainWindow& w);
QLabel* ConnectionPanel(const MainWindow& w);
QLabel* RatePanel(const MainWindow& w);
QLabel* FromLabel(const MainWindow& w);
HexSpinEdit* FromPageBox(const MainWindow& w);
QLabel* ToLabel(const MainWindow& w);
HexSpinEdit* ToPageBox(const MainWindow& w);
QCheckBox* LowRamCheck(const MainWindow& w);
QCheckBox* LowOnlyCheck(const MainWindow& w);
QCheckBox* NoLogCheck(const MainWindow& w);
QPushButton* RunButton(const MainWindow& w);
QLabel* PageLabel(const MainWindow& w);
SpinnerLabel* Spinner(const MainWindow& w);
QPlainTextEdit* LogMemo(const MainWindow& w);
QProgressBar* ProgressBar(const MainWindow& w);
QFileDialog* SaveDialog(const MainWindow& w);

class AppTest : public QuillmawTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator as COM1 in this test's ports folder.
  HandboxSim& StartSim(SimConfig config);
  // Creates and shows the window; the start-up question comes at once and is
  // answered YES (search) or NO. Returns when that first selection is done.
  MainWindow& OpenWindow(bool autodetect, const std::function<void(MainWindow&)>& beforeShow = {});
  // Another selection through the "AutoDetect" entry of the port menu.
  void AutoDetectAgain();

  // Clicks Run; the save dialog is answered with path (empty: cancel the dialog;
  // "*": take the name the dialog proposes),
  // the mode question with modeAnswer (1 Download, 2 Peek). Returns when the run is over.
  void ClickRun(const QString& path, int modeAnswer = 1);
  QString DumpPath(const QString& name) const { return AppDir() + "/" + name; }
  static QByteArray ReadFile(const QString& path);
  // The simulator's memory for a list of (address, length) pieces, in order.
  QByteArray Image(const QList<QPair<uint32_t, int>>& pieces) const;
  // Dialog texts seen so far of one kind ("Show", "Ask", ...).
  QStringList DialogsOf(const QString& kind) const;
  // Commands the simulator got that start with the given bytes.
  int CommandsStartingWith(const QByteArray& start) const;

  // Replies by the start of the dialog text; others: OK, and the second button.
  QList<QPair<QString, int>> Replies;
  int SaveDialogShown = 0;

  std::unique_ptr<HandboxSim> Sim;
  std::unique_ptr<MainWindow> Window;
};

// Holds a run on the worker at the first read whose bytes done reach `at`, does
// `action` on the window's thread there, and lets the run go on once `settled`
// holds (at once without it). A test that acts mid-run then acts at that point
// however fast the run goes, not at whatever the window's display last showed.
class ReadPoint {
public:
  ReadPoint(MainWindow& w, qint64 at, std::function<void()> action,
            std::function<bool()> settled = {});
  ~ReadPoint();
  bool Done = false; // the action ran

private:
  struct Gate;
  MainWindow& m_window;
  std::shared_ptr<Gate> m_gate;
  std::function<void()> m_action;
  std::function<bool()> m_settled;
  QTimer m_timer;
};

// The longest the window's thread went without running its timers, counted only
// while `counts` holds (always without it): what a user would see as a frozen window.
class LoopGapWatch {
public:
  explicit LoopGapWatch(std::function<bool()> counts = {}) : m_counts(std::move(counts)) {
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
      if (!m_counts || m_counts()) m_longestMs = std::max(m_longestMs, m_sinceTick.elapsed());
      m_sinceTick.start();
    });
    m_sinceTick.start();
    m_ticker.start(5);
  }
  qint64 LongestMs() const { return m_longestMs; }
  void Stop() { m_ticker.stop(); } // the figure stays as it is from here on

private:
  std::function<bool()> m_counts;
  QElapsedTimer m_sinceTick;
  QTimer m_ticker;
  qint64 m_longestMs = 0;
};
