#pragma once
// The main window: port choice, page range, options, the dump run and its progress.
#include "engine/DumpRun.h"
#include "protocol/ScopeRead.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QLabel>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class UserPrompter;
struct DialogEvent;
class QCheckBox;
class QFileDialog;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;
class DumpProgressBar;
class HexSpinEdit;
class PortMenuSet;
class PortWatch;
class PortWorker;

constexpr int kStartupPromptMs = 1000; // the autodetect question comes this long after show
// Called with the save dialog once it is up, in place of the user; it may pick
// a file and accept, or reject.
using SaveDialogHook = std::function<void(QFileDialog* dialog)>;

// The spinner beside Run: a picture of activity, hidden from screen readers,
// which would otherwise read out every turn.
class SpinnerLabel : public QLabel {
  Q_OBJECT
public:
  explicit SpinnerLabel(QWidget* parent = nullptr);
};

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  // programPath locates the program's folder (tests pass their own).
  explicit MainWindow(const QString& programPath = QString());
  ~MainWindow() override;

  // Handlers, each run inside RunGuarded by its connection.
  void Initialise(const QString& programPath);
  void StartAutoDetectTimer();
  bool MayClose();
  void ShutDownPort();
  void AskAutoDetect();
  void OnSelectPort(QAction* item);
  void RefreshPortMenu();
  void OnSelectBaud(QAction* item);
  void CheckBauds();
  void ShowAbout();
  void CloseWindow();
  void NoLogClicked();
  void RunOrCancel();
  void ApplyLowRamRule();
  void ApplyLowOnlyRule();
  void SetUserDataRange();

  // A signal's close request: no one answers, so a run is cancelled and finishes
  // its closing steps, messages go to standard error, questions get the safe
  // answer, and the window closes without asking.
  void CloseBySignal();

  // Panel 0 of the status bar; the window widens rather than cut the text.
  void SetStatus(const QString& text);
  // The window's width follows what both status panels need.
  void FitStatusBar();

  bool RunActive() const { return m_running; }
  // Port selections that have run to their end, for those who wait on one.
  int SelectionsDone() const { return m_selectionsDone; }
  // A command that talks to the handbox runs on the worker.
  bool PortJobRunning() const { return m_portUsers > 0; }
  // For tests: the connection, the menus behind "Scope Sources" and "Set Baud
  // Rate", and hooks that stand in for the user at the save dialog and the pick
  // of two dumps to compare (none in the program). Widgets are found by their
  // object names.
  ScopePort& ScopePortForTest() { return m_scopePort; }
  PortMenuSet& PortMenus() { return *m_portMenus; }
  void SetSaveDialogHook(SaveDialogHook hook) { m_saveDialogHook = std::move(hook); }
  void SetPickDumpsHook(std::function<QStringList(QWidget* owner)> hook) {
    m_pickDumpsHook = std::move(hook);
  }
  // For measurements: called on the worker after each read of a run, with the
  // bytes the file holds and the run's total, before the window hears of it.
  void SetReadHook(std::function<void(qint64 done, qint64 total)> hook) {
    m_readHook = std::move(hook);
  }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  ScopePort m_scopePort;
  QMenuBar* m_mainMenu;
  QMenu* m_scopeSourcesMenu;
  QMenu* m_utilitiesMenu;
  QMenu* m_baudRateMenu;
  QAction* m_baudCheckAction;
  QAction* m_aboutAction;
  QAction* m_exitAction;
  QTimer* m_autoDetectTimer;
  QStatusBar* m_statusLine;
  QLabel* m_connectionPanel; // panel 0: the connection status
  QLabel* m_ratePanel;       // panel 1: the rate of a running dump
  QLabel* m_fromLabel;
  HexSpinEdit* m_fromPageBox;
  DumpProgressBar* m_progressBar;
  QPushButton* m_runButton;
  SpinnerLabel* m_spinnerLabel;
  QLabel* m_toLabel;
  HexSpinEdit* m_toPageBox;
  QLabel* m_pageLabel;
  QCheckBox* m_lowRamCheck;
  QSize m_saveDialogSize; // as the user left it
  QCheckBox* m_lowOnlyCheck;
  QPlainTextEdit* m_logMemo;
  QCheckBox* m_noLogCheck;
  QAction* m_utilitiesSeparator;
  QAction* m_userDataOnlyAction;
  QAction* m_compareDumpsAction;

  void BuildControls();
  void BuildPanel();
  void BuildOptionRows(QWidget* client, QVBoxLayout* rows);
  void BuildRunRow(QWidget* client, QVBoxLayout* rows);
  void BuildStatusLine();
  QFileDialog* NewSaveDialog();
  // The status texts name the devices the last port list found, so that an
  // update reads no disk.
  QString WithListedDevices(const QString& text) const;
  void ConnectHandlers();
  void TellPermissionOnce();
  // The port the handbox was lost on is back: asks whether to look for it there.
  void OfferSearchOn(int n);
  // Run's steps, one after another as the user answers each question: the
  // range and the save dialog, the refusal of the chosen file, the question
  // about a part under its name, then the job.
  struct RunSetup;
  void StartDump();
  void CheckDumpFile(const std::shared_ptr<RunSetup>& run, const QString& name);
  // Gives Run back once a cancelled run has finished its closing steps.
  void ReleaseRunButton();
  // The save dialog; chosen gets the file once the user has confirmed one.
  void AskDumpFile(const QString& proposed, std::function<void(const QString&)> chosen);

  // What becomes of an incomplete dump under the chosen name.
  enum class PartAnswer { Fresh, Resume, StartAgain, Cancel };
  struct PartDecision {
    PartAnswer Answer = PartAnswer::Fresh;
    DumpResume Resume;               // for PartAnswer::Resume
    std::optional<DumpPlan> OwnPlan; // resuming with the part's own pages and options
  };
  using PartDecided = std::function<void(const PartDecision&)>;
  // Asks about a part of that name, saying why it does not fit when it does not;
  // decided gets the answer (at once when there is no part).
  void DecidePart(const DumpPlan& plan, const QString& name, PartDecided decided);
  // Sets the window to a part's own pages and options where the answer says
  // so, creates or reopens the file and hands the run to the worker.
  void BeginRun(const std::shared_ptr<RunSetup>& run, const PartDecision& part);

  // The page range and the low-RAM options as the window shows them.
  struct PagesShown {
    int From = 0;
    int To = 0;
    bool LowRam = false;
    bool LowOnly = false;
  };
  PagesShown ShownPages() const;
  void ShowPages(const PagesShown& pages);
  void FinishDeferredClose();
  // A job on the worker has the port: the commands that would talk over it wait.
  void PortJobBegins();
  void PortJobEnds();
  // Runs job on the worker, then after on this thread; search: it is a port
  // search, whose box a close request cancels as Esc does.
  void StartPortJob(bool search, std::function<void()> job, std::function<void()> after = {});
  // The port selection itself, on the thread that drives the port now.
  // counted: it counts itself as done; else its caller counts it.
  void SelectPortHere(QAction* item, bool counted = true);
  // What a finished selection sets in the window, on its thread.
  // Shows what a port selection found; returns the name its log is to be saved
  // under, if any.
  QString ShowSelection();

  // Both asked by the run on the worker.
  std::atomic<bool> m_cancelRequested{false};
  std::atomic<bool> m_quietClose{false}; // closing for a signal: nothing is asked any more
  bool m_running = false;
  bool m_runHeldByCancel = false; // Cancel greyed Run out until the run's closing steps end
  std::atomic<bool> m_searchCancel{false}; // the search box's Cancel, read by the search
  std::atomic<bool> m_selecting{false};    // a port selection runs: the window may not close
  int m_searches = 0;                      // search jobs started, not yet done
  int m_portUsers = 0;                     // handlers in progress that talk over the port
  bool m_closeWanted = false;
  bool m_portClosed = false; // the closing checks passed and the port is let go
  std::unique_ptr<UserPrompter> m_quietPrompter;
  UserPrompter* m_promptsBefore = nullptr; // given back when the window goes
  std::function<int(const DialogEvent&)> m_dialogsBefore;
  bool m_permissionTold = false;
  std::optional<DumpIdent> m_lastHandbox; // the last handbox a selection found
  int m_handboxPort = 0;                  // the COM number it was found on
  int m_selectionsDone = 0;
  FilteredLog m_memoLines; // the filtered log that m_logMemo stands for
  int m_statusRoom = 0;    // panel 0's width for the longest status texts foreseen
  std::unique_ptr<PortMenuSet> m_portMenus;
  std::unique_ptr<PortWatch> m_portWatch;
  std::unique_ptr<LinkEventHandler>
      m_linkEvents;                     // what m_scopePort reports: the recovery and the menus
  std::unique_ptr<PortWorker> m_worker; // runs what waits for the handbox
  struct DumpJob;
  std::unique_ptr<DumpJob> m_dumpJob; // the run under way: its file and what it shows
  SaveDialogHook m_saveDialogHook;
  std::function<QStringList(QWidget* owner)> m_pickDumpsHook;
  std::function<void(qint64 done, qint64 total)> m_readHook; // set only between runs

  friend class PortUse;
  friend class WindowDumpObserver;
};
