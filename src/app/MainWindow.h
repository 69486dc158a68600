#pragma once
// The main window: port choice, page range, options, the dump run and its progress.
#include "engine/DumpRun.h"
#include "protocol/ScopeRead.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class TPrompter;
struct DialogEvent;
class QCheckBox;
class QFileDialog;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class THexSpinEdit;
class TPortMenus;
class TPortWatch;
class TPortWorker;

constexpr int kStartupPromptMs = 1000; // the autodetect question comes this long after show
// Called with the save dialog once it is up, in place of the user; it may pick
// a file and accept, or reject.
using TSaveDialogHook = std::function<void(QFileDialog* dialog)>;

// The spinner beside Run: a picture of activity, hidden from screen readers,
// which would otherwise read out every turn.
class TSpinnerLabel : public QLabel {
  Q_OBJECT
public:
  explicit TSpinnerLabel(QWidget* parent = nullptr);
};

class TFHarvix : public QMainWindow {
  Q_OBJECT
public:
  // programPath locates the program's folder (tests pass their own).
  explicit TFHarvix(const QString& programPath = QString());
  ~TFHarvix() override;

  TScopePort ApdCom;
  QMenuBar* MainMenu1;
  QMenu* ScopeSources;
  QMenu* Utilities1;
  QMenu* SetBaudRate1;
  QAction* BaudCheck1;
  QAction* About1;
  QAction* Exit1;
  QTimer* Timer1;
  QStatusBar* SBar;
  QLabel* SBarPanel0; // panel 0: the connection status
  QLabel* SBarPanel1; // panel 1: the rate of a running dump
  QLabel* Label1;
  THexSpinEdit* RxFrom;
  QProgressBar* PB1;
  QPushButton* SBLoad;
  TSpinnerLabel* Label2;
  QLabel* Label3;
  THexSpinEdit* RxTo;
  QLabel* Label4;
  QCheckBox* CBLowRam;
  QFileDialog* SD1;
  QCheckBox* CBLowOnly;
  QPlainTextEdit* Memo1;
  QCheckBox* CBNoLog;
  QAction* N1;
  QAction* UserDataOnly1;
  QAction* CompareDumps1;

  // Handlers, each run inside RunGuarded by its connection.
  void FormCreate(const QString& programPath);
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  void Timer1Timer();
  void OnSelectPort(QAction* item);
  void ScopeSourcesClick();
  void OnSelectBaud(QAction* item);
  void BaudCheck1Click();
  void About1Click();
  void Exit1Click();
  void CBNoLogClick();
  void SBLoadClick();
  void CBLowRamClick();
  void CBLowOnlyClick();
  void UserDataOnly1Click();

  // A signal's close request: no one answers, so a run is cancelled and finishes
  // its closing steps, messages go to standard error, questions get the safe
  // answer, and the window closes without asking.
  void CloseBySignal();

  // Panel 0 of the status bar; the window widens rather than cut the text.
  void SetStatus(const QString& text);
  // The window's width follows what both status panels need.
  void FitStatusBar();

  bool RunActive() const { return FRunning; }
  // Port selections that have run to their end, for those who wait on one.
  int SelectionsDone() const { return FSelectionsDone; }
  // A command that talks to the handbox runs on the worker.
  bool PortJobRunning() const { return FPortUsers > 0; }
  // For tests: the menus behind "Scope Sources" and "Set Baud Rate", and hooks
  // that stand in for the user at the save dialog and the pick of two dumps to
  // compare (none in the program).
  TPortMenus& PortMenus() { return *FPortMenus; }
  void SetSaveDialogHook(TSaveDialogHook hook) { FSaveDialogHook = std::move(hook); }
  void SetPickDumpsHook(std::function<QStringList(QWidget* owner)> hook) {
    FPickDumpsHook = std::move(hook);
  }
  // For measurements: called on the worker after each read of a run, with the
  // bytes the file holds and the run's total, before the window hears of it.
  void SetReadHook(std::function<void(qint64 done, qint64 total)> hook) {
    FReadHook = std::move(hook);
  }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void BuildControls();
  void BuildPanel();
  void BuildSaveDialog();
  void ConnectHandlers();
  void TellPermissionOnce();
  // The port the handbox was lost on is back: asks whether to look for it there.
  void OfferSearchOn(int n);
  void StartDump();
  bool AskDumpFile(const QString& proposed, QString& chosen);

  // What becomes of an incomplete dump under the chosen name.
  enum class TPartAnswer { Fresh, Resume, StartAgain, Cancel };
  struct TPartDecision {
    TPartAnswer Answer = TPartAnswer::Fresh;
    TDumpResume Resume; // for TPartAnswer::Resume
  };
  // Asks about a part of that name, saying why it does not fit when it does not;
  // resuming with the part's own pages and options sets plan and the window to them.
  TPartDecision DecidePart(TDumpPlan& plan, const QString& name);

  // The page range and the low-RAM options as the window shows them.
  struct TPagesShown {
    int From = 0;
    int To = 0;
    bool LowRam = false;
    bool LowOnly = false;
  };
  TPagesShown ShownPages() const;
  void ShowPages(const TPagesShown& pages);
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
  void ShowSelection();

  // Both asked by the run on the worker.
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> FQuietClose{false}; // closing for a signal: nothing is asked any more
  bool FRunning = false;
  std::atomic<bool> FSearchCancel{false}; // the search box's Cancel, read by the search
  std::atomic<bool> FSelecting{false};    // a port selection runs: the window may not close
  int FSearches = 0;                      // search jobs started, not yet done
  int FPortUsers = 0;                     // handlers in progress that talk over the port
  bool FCloseWanted = false;
  bool FPortClosed = false; // the closing checks passed and the port is let go
  std::unique_ptr<TPrompter> FQuietPrompter;
  TPrompter* FPromptsBefore = nullptr; // given back when the window goes
  std::function<int(const DialogEvent&)> FDialogsBefore;
  bool FPermissionTold = false;
  std::optional<TDumpIdent> FLastHandbox; // the last handbox a selection found
  int FHandboxPort = 0;                   // the COM number it was found on
  int FSelectionsDone = 0;
  TLogLines FMemoLines; // the filtered log that Memo1 stands for
  int FStatusRoom = 0;  // panel 0's width for the longest status texts foreseen
  std::unique_ptr<TPortMenus> FPortMenus;
  std::unique_ptr<TPortWatch> FPortWatch;
  std::unique_ptr<TLinkEvents> FLinkEvents; // what ApdCom reports: the recovery and the menus
  std::unique_ptr<TPortWorker> FWorker;     // runs what waits for the handbox
  struct TDumpJob;
  std::unique_ptr<TDumpJob> FDumpJob; // the run under way: its file and what it shows
  TSaveDialogHook FSaveDialogHook;
  std::function<QStringList(QWidget* owner)> FPickDumpsHook;
  std::function<void(qint64 done, qint64 total)> FReadHook; // set only between runs

  friend class TPortUse;
  friend class TWindowDumpObserver;
};
