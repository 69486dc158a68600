#include "app/MainWindow.h"
#include "app/CompareView.h"
#include "app/DesktopNotice.h"
#include "app/PortWatch.h"

#include "engine/DumpRate.h"
#include "engine/DumpRun.h"
#include "engine/DumpTargets.h"

#include "app/PortMenus.h"
#include "app/ScopeSearch.h"
#include "engine/PortWorker.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "platform/Guard.h"
#include "platform/RegularFile.h"
#include "protocol/Models.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopePeek.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeState.h"
#include "protocol/UnattendedClose.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "util/AppPaths.h"
#include "util/GuiThread.h"
#include "util/SettingsFile.h"
#include "util/StdFuncsMisc.h"
#include "util/VersionText.h"
#include "widgets/Dialogs.h"
#include "widgets/DumpProgressBar.h"
#include "widgets/HexSpinEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// ---- texts of this window ----------------------------------------------------
const QString kCaption = "Quillmaw";
// Alt+R and Alt+C press the button whichever caption it shows.
const QString kRun = "&Run";
const QString kCancel = "&Cancel";
// Ctrl+R does what the button does, from anywhere in the window.
const QKeySequence kRunShortcut(Qt::CTRL | Qt::Key_R);
const QString kRangeMessage = "From page must be lest than or equal to To page";
const QString kCreateFailed = "Could not create output file";
const QString kReopenFailed = "Could not resume the incomplete dump";
const QString kResume = "Resume";
const QString kResumeOwn = "Resume with its settings";
const QString kStartAgain = "Start again";
const QString kSaveFilter = "StdBinaryDumpFile ( *.bin )";
const QString kDumpSection = "Dump";
const QString kLastFolderKey = "LastFolder";
const QString kWaitingForHandbox = "waiting for the handbox";
// Reads come many times a second; this long without one, the rate says nothing true.
constexpr int kRateStalledMs = 2000;

QString LastDumpFolder() {
  const std::optional<QByteArray> text = ReadSettingsFile(SettingsFileName());
  return text ? IniValue(*text, kDumpSection, kLastFolderKey) : QString();
}

void RememberDumpFolder(const QString& folder) {
  const std::optional<QByteArray> text = ReadSettingsFile(SettingsFileName());
  if (!text || IniValue(*text, kDumpSection, kLastFolderKey) == folder) return;
  WriteSettingsFile(SettingsFileName(), WithIniValue(*text, kDumpSection, kLastFolderKey, folder));
}

QString PermissionText() {
  // The advice that fits the device that refused us, when it can still be looked at.
  const QString device = PermissionDenial().Device;
  if (!device.isEmpty())
    if (const std::optional<DeviceAccess> access = GatherDeviceAccess(device))
      return AccessAdvice(*access);
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = "$USER";
  return "A serial port was found that this user may not open.\r"
         "On Linux the serial devices belong to the group \"dialout\".\r"
         "To get access, run:\r    sudo usermod -aG dialout " +
         user + "\rthen log out and log in again.";
}

// A dialog of the window while nobody is there: its text goes to the prompter
// and a question gets the safe answer.
int AnswerUnattended(const DialogEvent& e, bool rateSetThisRun) {
  if (e.Kind != "Ask") {
    (e.Kind == "Flash" ? PromptFlash : PromptMessage)(e.Text);
    return 0;
  }
  // The window's own questions of more than two answers: closing them is their safe answer.
  if (e.Buttons.size() != 2) {
    PromptMessage(e.Text + " [" + e.Buttons.join(" / ") + "] -> (closed)");
    return -1;
  }
  const QString b1 = e.Buttons.value(0), b2 = e.Buttons.value(1);
  const int answer = SafeAnswer(e.Text, b1, b2, -1, rateSetThisRun);
  const QString chosen = answer == 1 ? b1 : answer == 2 ? b2 : QString("(closed)");
  PromptMessage(e.Text + " [" + b1 + " / " + b2 + "] -> " + chosen);
  return answer;
}

// The same handbox as before: the same model, or its download-mode code, and
// the same firmware.
bool SameHandbox(const DumpIdent& a, const DumpIdent& b) {
  const bool sameModel = a.Model == b.Model || DownloadModelOf(a.Model) == b.Model ||
                         DownloadModelOf(b.Model) == a.Model;
  return sameModel && a.FirmwareVersion == b.FirmwareVersion && a.FirmwareDate == b.FirmwareDate;
}

// The description beside an incomplete dump, when it is one this program wrote;
// else why not.
std::optional<ResumeInfo> ReadPartDescription(const QString& name, QString& why) {
  const std::optional<QByteArray> text =
      ReadRegularFile(ResumeDescriptionName(name), 1 << 20, &why);
  if (!text) {
    if (why.isEmpty()) why = "it is missing";
    return std::nullopt;
  }
  return ParseResumeText(*text, why);
}

// Screen readers skip what is invisible, and a spinner has no name to read.
class SpinnerAccessibility : public QAccessibleWidget {
public:
  explicit SpinnerAccessibility(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
  QString text(QAccessible::Text) const override { return QString(); }
};

// Asked for every class of the object in turn: the type itself answers, so a
// rename of the class cannot leave the factory matching a stale name.
QAccessibleInterface* SpinnerAccessible(const QString&, QObject* object) {
  if (auto* spinner = qobject_cast<SpinnerLabel*>(object)) return new SpinnerAccessibility(spinner);
  return nullptr;
}

} // namespace

// Handlers that talk over the port count themselves here, so that a close
// request that arrives meanwhile waits until the port is free again.
// The window may go while the handler waits for the user.
class PortUse {
public:
  explicit PortUse(MainWindow* form) : F(form) { ++F->m_portUsers; }
  ~PortUse() {
    if (!F) return;
    // A search the command's transactions wished for is its next step.
    if (F->m_portUsers == 1) RunGuarded([this] { RunWantedSearch(F->m_scopePort); });
    if (--F->m_portUsers == 0 && F->m_closeWanted) F->FinishDeferredClose();
  }

private:
  QPointer<MainWindow> F;
};

// A run while its questions are up, each answered later from the loop. Until it
// is handed to the worker it is the run and uses the port, so that a second Run
// is ignored and a close request waits; it ends with the last step that holds it.
struct MainWindow::RunSetup {
  explicit RunSetup(MainWindow* form) : Window(form), Use(form) { form->m_running = true; }
  ~RunSetup() {
    if (!Started && Window) Window->m_running = false;
  }
  QPointer<MainWindow> Window;
  PortUse Use;
  DumpPlan Plan;
  QString Name;
  bool Started = false;
};

// The window's side of a run. The run calls it on the worker: what it shows
// travels to the window as queued calls, while reading the progress waits for
// the window's next look at a steady pace, and a question waits there until the
// window's dialog is closed.
class WindowDumpObserver : public DumpObserver {
public:
  explicit WindowDumpObserver(MainWindow* form) : F(form) {
    m_applyLater.setSingleShot(true);
    QObject::connect(&m_applyLater, &QTimer::timeout, &m_context,
                     [this] { RunGuarded([this] { Apply(); }); });
    m_sinceShown.start();
    m_showTimer.setInterval(kShowEveryMs);
    QObject::connect(&m_showTimer, &QTimer::timeout, &m_context,
                     [this] { RunGuarded([this] { Apply(); }); });
    m_stalled.setSingleShot(true);
    m_stalled.setInterval(kRateStalledMs);
    QObject::connect(&m_stalled, &QTimer::timeout, &m_context, [this] {
      if (F->m_ratePanel->isVisible()) ShowRateText(kWaitingForHandbox);
    });
  }
  bool CancelRequested() override { return F->m_cancelRequested; }
  bool AskDownload() override {
    if (F->m_quietClose) return true;
    return Ask(1, [this](std::function<void(int)> answer) {
             OpenChoiceOver(F, "Data Mode required", "Download", "Peek", 1, answer);
           }) == 1;
  }
  void OfferFasterBaud(ScopePort& port) override { ::OfferFasterBaud(port); }
  void ShowMessage(const QString& text) override {
    if (F->m_quietClose) {
      PromptMessage(text);
      return;
    }
    Ask(0, [this, text](std::function<void(int)> answer) {
      OpenMessageOver(F, text, [answer] { answer(0); });
    });
  }
  void SetStatus(const QString& text) override {
    Ordered([this, text] { F->SetStatus(text); });
  }
  void SetLabel(const QString& text) override {
    Change([&](Shown& s) { s.Label = text; });
  }
  void SetProgressMax(int max) override {
    Change([&](Shown& s) { s.Max = max; });
  }
  void SetProgress(int position) override {
    Change([&](Shown& s) { s.Progress = position; });
  }
  void Spin(int position) override {
    Change([&](Shown& s) { s.Spin = position; });
  }
  void ReadingStarts() override {
    m_paced = true;
    Ordered([this] {
      m_showTimer.start();
      F->m_progressBar->setMinimum(0);
      ScreenCursorBusy();
      F->m_runButton->setText(kCancel);
    });
  }
  void ReadingEnds() override {
    m_paced = false;
    Ordered([this] {
      m_showTimer.stop();
      m_applyLater.stop();
      m_stalled.stop();
      F->m_spinnerLabel->clear(); // at rest the spinner shows nothing
      F->m_runButton->setText(kRun);
      F->ReleaseRunButton();
      F->m_progressBar->setValue(0);
      F->m_ratePanel->clear();
      F->m_ratePanel->setMinimumSize(0, 0);
      F->m_ratePanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      F->m_ratePanel->setVisible(false);
      F->FitStatusBar();
    });
  }
  void RestoreCursor() override {
    Ordered([] { ScreenCursorDefault(); });
  }
  void BytesDone(qint64 done, qint64 total) override {
    if (F->m_readHook) F->m_readHook(done, total);
    Change([&](Shown& s) {
      s.Done = done;
      s.Total = total;
    });
  }
  void Completed(const DumpSummary& summary) override {
    const QString text = CompletionText(summary);
    // The message waits in the window; a desktop notice reaches a user looking elsewhere.
    Ordered([this, text] {
      if (!F->m_quietClose && !F->isActiveWindow())
        NotifyDesktop("Dump complete", QString(text).replace('\r', '\n'));
    });
    ShowMessage(text);
  }

private:
  // Ten looks a second keep the bar and the spinner moving for the eye; each
  // look paints for about a millisecond, so more would cost more than the reads.
  static constexpr int kShowEveryMs = 100;

  // What the run has shown since the window last looked; unset: no change.
  struct Shown {
    std::optional<QString> Label;
    std::optional<int> Max, Progress, Spin;
    std::optional<qint64> Done, Total;
  };

  // On the worker: the change waits in m_shown. While reading, the window's
  // steady look finds it, so a read costs the worker no post and the window no
  // wake-up; otherwise the window is told once.
  template <typename Edit> void Change(Edit edit) {
    {
      QMutexLocker lock(&m_lock);
      edit(m_shown);
    }
    if (m_paced) return;
    if (!m_toldWindow.exchange(true)) PostTo(&m_context, [this] { ApplySoon(); });
  }
  // After the changes before it, in the order the run made the calls.
  void Ordered(std::function<void()> fn) {
    PostTo(&m_context, [this, fn = std::move(fn)] {
      Apply();
      fn();
    });
  }
  // A question from the worker, which waits for the answer. A question that
  // comes once a signal closes the window gets the answer Esc gives it.
  int Ask(int quietAnswer, std::function<void(std::function<void(int)>)> open) {
    return AwaitGuiAnswer<int>([this, quietAnswer, open](std::function<void(int)> answer) {
      Apply();
      if (F->m_quietClose) {
        answer(quietAnswer);
        return;
      }
      open(answer);
    });
  }

  void ApplySoon() {
    const qint64 since = m_sinceShown.elapsed();
    if (since >= kShowEveryMs)
      Apply();
    else if (!m_applyLater.isActive())
      m_applyLater.start(int(kShowEveryMs - since));
  }
  // On the window's thread: shows the latest of each change.
  void Apply() {
    static const char* const kSpinner[] = {"|", "/", "-", "\\"};
    m_applyLater.stop();
    m_toldWindow = false;
    Shown shown;
    {
      QMutexLocker lock(&m_lock);
      std::swap(shown, m_shown);
    }
    m_sinceShown.start();
    if (shown.Label) F->m_pageLabel->setText(*shown.Label);
    if (shown.Spin) F->m_spinnerLabel->setText(kSpinner[*shown.Spin % 4]);
    if (shown.Done) ShowRate(*shown.Done, *shown.Total);
    // All of a look reaches the screen in the window's next flush.
    if (shown.Max) F->m_progressBar->setMaximum(*shown.Max);
    if (shown.Progress) F->m_progressBar->MoveTo(*shown.Progress);
  }
  void ShowRate(qint64 done, qint64 total) {
    m_stalled.start();
    const std::optional<QString> text = Rate.Update(done, total);
    if (!text || text->isEmpty()) return;
    ShowRateText(*text);
  }
  // The panel only widens during a run, so panel 0 does not jump each second.
  // Its size is fixed both ways in between: a new text that fits then repaints
  // the panel alone, and the status bar and the window are laid out and fitted
  // again only when it widens.
  void ShowRateText(const QString& text) {
    QLabel* panel = F->m_ratePanel;
    panel->setText(text);
    const QSize needed = panel->sizeHint();
    if (panel->isVisible() && needed.width() <= panel->minimumWidth()) return;
    panel->setFixedSize(std::max(panel->minimumWidth(), needed.width()), needed.height());
    panel->setVisible(true);
    F->FitStatusBar();
  }

  MainWindow* F;
  QObject m_context; // on the window's thread: its queued calls go with the observer
  QMutex m_lock;
  Shown m_shown;
  std::atomic<bool> m_toldWindow{false};
  std::atomic<bool> m_paced{false}; // reading: the window looks every kShowEveryMs
  RateMeter Rate;
  QTimer m_applyLater;
  QTimer m_showTimer; // the steady look while reading
  QTimer m_stalled;   // no read for a while: the rate shown is stale
  QElapsedTimer m_sinceShown;
};

// A run on the worker: what it writes into and what it shows through.
struct MainWindow::DumpJob {
  std::unique_ptr<DumpFile> File;
  std::unique_ptr<WindowDumpObserver> Observer;
};

// ---- construction and layout ---------------------------------------------------

SpinnerLabel::SpinnerLabel(QWidget* parent) : QLabel(parent) {
  static const bool installed = (QAccessible::installFactory(SpinnerAccessible), true);
  (void)installed;
}

MainWindow::MainWindow(const QString& programPath) : QMainWindow(nullptr) {
  BuildControls();
  Initialise(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath);
  adjustSize();
  move(45, 127);
}

MainWindow::~MainWindow() {
  RunGuarded([&] {
    if (m_scopePort.Open()) ClosePort(m_scopePort);
  });
  m_scopePort.SetEvents(nullptr);
  m_portWatch.reset();
  if (m_quietPrompter && &Prompter() == m_quietPrompter.get()) {
    SetPrompter(m_promptsBefore);
    SetDialogObserver(m_dialogsBefore);
  }
  if (MainForm() == this) SetMainForm(nullptr);
  if (m_scopePort.LogMemo == &m_memoLines) m_scopePort.LogMemo = nullptr;
}

void MainWindow::BuildControls() {
  setWindowTitle(kCaption);
  // Every part the window holds carries its role as object name, so that tests
  // find it as tools that walk the window would.

  m_mainMenu = menuBar();
  m_mainMenu->setObjectName("mainMenu");
  m_scopeSourcesMenu = m_mainMenu->addMenu("&Scope Sources");
  m_scopeSourcesMenu->setObjectName("scopeSourcesMenu");
  m_utilitiesMenu = m_mainMenu->addMenu("Scope &Utilities");
  m_utilitiesMenu->setObjectName("utilitiesMenu");
  m_baudRateMenu = m_utilitiesMenu->addMenu("Set &Baud Rate");
  m_baudRateMenu->setObjectName("baudRateMenu");
  m_baudCheckAction = m_utilitiesMenu->addAction("Baud &Check");
  m_baudCheckAction->setObjectName("baudCheckAction");
  m_utilitiesSeparator = m_utilitiesMenu->addSeparator();
  m_utilitiesSeparator->setObjectName("utilitiesSeparator");
  m_userDataOnlyAction = m_utilitiesMenu->addAction("User &Data Only");
  m_userDataOnlyAction->setObjectName("userDataOnlyAction");
  m_utilitiesMenu->addSeparator();
  m_compareDumpsAction = m_utilitiesMenu->addAction("Co&mpare Dumps…");
  m_compareDumpsAction->setObjectName("compareDumpsAction");
  m_aboutAction = m_mainMenu->addAction("&About");
  m_aboutAction->setObjectName("aboutAction");
  m_exitAction = m_mainMenu->addAction("E&xit");
  m_exitAction->setObjectName("exitAction");

  m_autoDetectTimer = new QTimer(this);
  m_autoDetectTimer->setObjectName("autoDetectTimer");
  m_autoDetectTimer->setSingleShot(true);
  m_autoDetectTimer->setInterval(kStartupPromptMs);

  BuildPanel();
  ConnectHandlers();
}

namespace {
// The design's sizes are for an 8-point font: a larger font in use wins.
void Sized(QWidget* w, double pt, bool bold) {
  QFont f = w->font();
  f.setPointSizeF(std::max(pt, f.pointSizeF()));
  f.setBold(bold);
  w->setFont(f);
}
} // namespace

// The pages and the options, one row each.
void MainWindow::BuildOptionRows(QWidget* client, QVBoxLayout* rows) {
  m_fromLabel = new QLabel("&Page", client);
  m_fromLabel->setObjectName("fromLabel");
  Sized(m_fromLabel, 10, true);
  m_fromPageBox = new HexSpinEdit(client);
  m_fromPageBox->setObjectName("fromPageBox");
  m_fromPageBox->SetValue(2);
  m_fromPageBox->setAccessibleName("From page");
  m_fromLabel->setBuddy(m_fromPageBox);
  m_toLabel = new QLabel("&to", client);
  m_toLabel->setObjectName("toLabel");
  Sized(m_toLabel, 10, true);
  m_toPageBox = new HexSpinEdit(client);
  m_toPageBox->setObjectName("toPageBox");
  m_toPageBox->SetValue(2);
  m_toPageBox->setAccessibleName("To page");
  m_toLabel->setBuddy(m_toPageBox);
  auto* pages = new QHBoxLayout;
  pages->addWidget(m_fromLabel);
  pages->addWidget(m_fromPageBox);
  pages->addSpacing(client->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  pages->addWidget(m_toLabel);
  pages->addWidget(m_toPageBox);
  pages->addStretch(1);
  rows->addLayout(pages);

  m_lowRamCheck = new QCheckBox("&Include 0000-7FFF", client);
  m_lowRamCheck->setObjectName("lowRamCheck");
  m_lowOnlyCheck = new QCheckBox("&Only", client);
  m_lowOnlyCheck->setObjectName("lowOnlyCheck");
  m_lowOnlyCheck->setAccessibleName("Only 0000-7FFF");
  auto* lowRam = new QHBoxLayout;
  lowRam->addWidget(m_lowRamCheck);
  lowRam->addWidget(m_lowOnlyCheck);
  lowRam->addStretch(1);
  rows->addLayout(lowRam);
  m_noLogCheck = new QCheckBox("&No Logging", client);
  m_noLogCheck->setObjectName("noLogCheck");
  m_noLogCheck->setChecked(true);
  rows->addWidget(m_noLogCheck, 0, Qt::AlignLeft);
}

// Run, the page being read and the spinner.
void MainWindow::BuildRunRow(QWidget* client, QVBoxLayout* rows) {
  m_runButton = new QPushButton(kRun, client);
  m_runButton->setObjectName("runButton");
  m_runButton->setEnabled(false);
  m_runButton->setDefault(true); // Enter in the window presses it (keyPressEvent)
  m_pageLabel = new QLabel(client);
  m_pageLabel->setObjectName("pageLabel");
  Sized(m_pageLabel, 12, false);
  m_pageLabel->setAccessibleName("Reading");
  // Room for the longest caption, so that the row keeps still during a run.
  int label4Width = 0;
  for (const char* t : {"Doing LowRam", "Doing Flash", "Doing PG:FF"})
    label4Width = std::max(label4Width, m_pageLabel->fontMetrics().horizontalAdvance(t));
  m_pageLabel->setMinimumWidth(label4Width);
  m_spinnerLabel = new SpinnerLabel(client);
  m_spinnerLabel->setObjectName("spinnerLabel");
  Sized(m_spinnerLabel, 10, false);
  m_spinnerLabel->setAlignment(Qt::AlignCenter);
  // Fixed both ways, to the room its widest character needs: a new character
  // then repaints the spinner alone, without laying the window out again.
  int spinWidth = 0;
  int spinHeight = 0;
  for (const char* t : {"|", "/", "-", "\\"}) {
    spinWidth = std::max(spinWidth, m_spinnerLabel->fontMetrics().horizontalAdvance(t));
    m_spinnerLabel->setText(t);
    spinHeight = std::max(spinHeight, m_spinnerLabel->sizeHint().height());
  }
  m_spinnerLabel->clear();
  m_spinnerLabel->setFixedSize(spinWidth + m_spinnerLabel->fontMetrics().averageCharWidth(),
                               spinHeight);
  auto* run = new QHBoxLayout;
  run->addWidget(m_runButton);
  run->addWidget(m_pageLabel, 1);
  run->addWidget(m_spinnerLabel, 0, Qt::AlignVCenter);
  rows->addLayout(run);
}

void MainWindow::BuildStatusLine() {
  m_statusLine = statusBar();
  m_statusLine->setObjectName("statusLine");
  m_statusLine->setSizeGripEnabled(false);
  // Labels take the width their text needs, so the window widens rather than cut it.
  const int inset = m_statusLine->fontMetrics().averageCharWidth();
  m_connectionPanel = new QLabel(m_statusLine);
  m_connectionPanel->setObjectName("connectionPanel");
  m_connectionPanel->setAccessibleName("Connection");
  m_connectionPanel->setContentsMargins(inset / 2, 0, inset, 0);
  m_statusLine->addWidget(m_connectionPanel, 1);
  // Shown only during a run, so that the idle status bar is panel 0 alone.
  m_ratePanel = new QLabel(m_statusLine);
  m_ratePanel->setObjectName("ratePanel");
  m_ratePanel->setAccessibleName("Rate");
  m_ratePanel->setContentsMargins(inset / 2, 0, inset, 0);
  m_ratePanel->setVisible(false);
  m_statusLine->addWidget(m_ratePanel);

  // Room for the longest status texts foreseen, so the window keeps its width.
  for (const QString& t : {QString("AutostarII Dnld on COM255 at 115200 baud"),
                           QString("COM255 at 115200 baud. No checks done yet"),
                           QString("COM255 at 115200 baud. No scope detected")}) {
    m_connectionPanel->setText(t);
    m_statusRoom = std::max(m_statusRoom, m_connectionPanel->sizeHint().width());
  }
  m_connectionPanel->clear();
  m_connectionPanel->setMinimumWidth(m_statusRoom);
  FitStatusBar();
}

void MainWindow::BuildPanel() {
  // Rows in the order of the design; the style decides the sizes, so the window
  // holds under any style and font, and room gained by resizing goes to the
  // page label and below the controls.
  auto* frame = new QWidget(this);
  setCentralWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* client = new QWidget(frame);
  column->addWidget(client, 1);
  auto* rows = new QVBoxLayout(client);
  BuildOptionRows(client, rows);
  BuildRunRow(client, rows);
  rows->addStretch(1);

  m_logMemo = new QPlainTextEdit(client);
  m_logMemo->setObjectName("logMemo");
  m_logMemo->setVisible(false);
  m_progressBar = new DumpProgressBar(frame);
  m_progressBar->setObjectName("progressBar");
  m_progressBar->setRange(0, 100);
  m_progressBar->setTextVisible(false);
  m_progressBar->setAccessibleName("Progress");
  column->addWidget(m_progressBar);
  BuildStatusLine();

  setTabOrder(m_fromPageBox, m_toPageBox);
  setTabOrder(m_toPageBox, m_lowRamCheck);
  setTabOrder(m_lowRamCheck, m_lowOnlyCheck);
  setTabOrder(m_lowOnlyCheck, m_noLogCheck);
  setTabOrder(m_noLogCheck, m_runButton);

  auto* runKey = new QAction(this);
  runKey->setShortcut(kRunShortcut);
  addAction(runKey);
  connect(runKey, &QAction::triggered, this, [this] {
    if (m_runButton->isEnabled()) m_runButton->animateClick();
  });
}

// Built for each question and deleted after it: a file dialog that stays
// watches its folder, and every write of a log there would make the window's
// thread read the folder again.
QFileDialog* MainWindow::NewSaveDialog() {
  auto* dialog = new QFileDialog(this);
  dialog->setObjectName("saveDialog");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix("bin");
  dialog->setNameFilter(kSaveFilter);
  dialog->setSizeGripEnabled(true);
  return dialog;
}

void MainWindow::ConnectHandlers() {
  auto guarded = [](std::function<void()> f) { return [f] { RunGuarded(f); }; };
  connect(m_scopeSourcesMenu, &QMenu::aboutToShow, this, guarded([this] { RefreshPortMenu(); }));
  connect(m_baudCheckAction, &QAction::triggered, this, guarded([this] { CheckBauds(); }));
  connect(m_userDataOnlyAction, &QAction::triggered, this, guarded([this] { SetUserDataRange(); }));
  connect(m_compareDumpsAction, &QAction::triggered, this,
          guarded([this] { CompareDumpsClick(this, m_pickDumpsHook); }));
  connect(m_aboutAction, &QAction::triggered, this, guarded([this] { ShowAbout(); }));
  connect(m_exitAction, &QAction::triggered, this, guarded([this] { CloseWindow(); }));
  connect(m_autoDetectTimer, &QTimer::timeout, this, guarded([this] { AskAutoDetect(); }));
  connect(m_runButton, &QPushButton::clicked, this, guarded([this] { RunOrCancel(); }));
  // These run on every change of the checked state, also when the program itself
  // makes it: the low-RAM rules must hold whoever ticks the box.
  connect(m_lowRamCheck, &QCheckBox::toggled, this, guarded([this] { ApplyLowRamRule(); }));
  connect(m_lowOnlyCheck, &QCheckBox::toggled, this, guarded([this] { ApplyLowOnlyRule(); }));
  connect(m_noLogCheck, &QCheckBox::clicked, this, guarded([this] { NoLogClicked(); }));
}

QString MainWindow::WithListedDevices(const QString& text) const {
  return m_portMenus ? WithDevicePaths(text, m_portMenus->ListedDevices()) : text;
}

void MainWindow::SetStatus(const QString& text) {
  m_connectionPanel->setText(WithListedDevices(text));
  m_connectionPanel->setMinimumWidth(std::max(m_statusRoom, m_connectionPanel->sizeHint().width()));
  FitStatusBar();
}

void MainWindow::FitStatusBar() {
  // The window's layout leaves out what the status bar needs: the panels'
  // room is asked of the controls' area, which also holds every menu title on one row.
  m_statusLine->layout()->activate();
  centralWidget()->setMinimumWidth(
      std::max(m_mainMenu->sizeHint().width() + m_mainMenu->fontMetrics().averageCharWidth(),
               m_statusLine->minimumSizeHint().width()));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Run is the window's default button: Enter that no control took presses it.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && m_runButton->isEnabled()) {
    m_runButton->animateClick();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- window events ---------------------------------------------------------------

void MainWindow::Initialise(const QString& programPath) {
  m_scopePort.SetBaud(115200);
  m_scopePort.InSize = 32768;
  m_scopePort.OutSize = 8192;
  m_scopePort.SetLogSize(200000);
  m_scopePort.LogMemo = &m_memoLines;

  InitAppFolders(programPath);
  m_portMenus = std::make_unique<PortMenuSet>(
      m_scopeSourcesMenu, m_baudRateMenu,
      [this](QAction* a) { RunGuarded([&] { OnSelectPort(a); }); },
      [this](QAction* a) { RunGuarded([&] { OnSelectBaud(a); }); });
  m_portMenus->SetStatusPanel([this](const QString& t) { SetStatus(t); });
  m_portMenus->SetSelectPort([this](QAction* a) { OnSelectPort(a); });
  // Opening a device may take its time: the probes are jobs, the menus follow.
  m_portMenus->SetProbeRunner([this](std::function<void()> probe, std::function<void()> show) {
    m_worker->Start(std::move(probe), [show](const QString& failure) {
      if (failure.isEmpty())
        show();
      else
        ReportError(failure);
    });
  });
  // With a handbox connected its status stays; the notice shows for a while.
  m_portWatch = std::make_unique<PortWatch>(
      m_scopePort, *m_portMenus,
      [this](const QString& t) {
        if (m_scopePort.State.ScopeFound)
          m_statusLine->showMessage(WithListedDevices(t), kPortNoticeMs);
        else
          SetStatus(t);
      },
      [this](int n) {
        // Asked once the watch's own work is done, never inside it.
        QTimer::singleShot(0, this, [this, n] { RunGuarded([&] { OfferSearchOn(n); }); });
      });
  m_portWatch->SetPortTaken([this] { return m_worker && m_worker->Busy(); });
  m_portWatch->Start();
  InitPort(m_scopePort, "Harvix");
  IniFileName = SettingsFileName();
  m_pageLabel->setText(QString());
  BindPortEvents(m_scopePort);
  // A search wished for during a job runs there, as the job's next step; one
  // wished for by the window's own commands becomes a job of its own.
  m_linkEvents = std::make_unique<MenuLinkEvents>(
      *m_portMenus,
      [this](ScopePort&) {
        QAction* autoDetect = nullptr;
        RunOnGui([&] { autoDetect = m_portMenus->AutoDetectItem(); });
        if (OnGuiThread())
          OnSelectPort(autoDetect);
        else
          SelectPortHere(autoDetect);
      },
      // The search box's Cancel, or a close request, ends an identification too.
      [this] { return m_searchCancel || m_quietClose; });
  m_worker = std::make_unique<PortWorker>();
  m_scopePort.SetEvents(m_linkEvents.get());
  SetMainForm(this);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) RunGuarded([&] { StartAutoDetectTimer(); });
}

void MainWindow::StartAutoDetectTimer() {
  m_autoDetectTimer->start();
}

void MainWindow::AskAutoDetect() {
  m_autoDetectTimer->stop();
  QPointer<MainWindow> self(this);
  OpenChoiceOver(this, "Try to AutoDetect a connected scope", "YES", "NO", 2, [self](int answer) {
    if (!self) return;
    self->m_scopePort.State.SkipAutoDetect = answer != 1;
    self->OnSelectPort(self->m_scopeSourcesMenu->menuAction());
  });
}

bool MainWindow::MayClose() {
  bool canClose = !m_scopePort.State.DetectBusy;
  if (canClose && m_scopePort.State.PortValid) canClose = CanClosePort(m_scopePort);
  return canClose;
}

void MainWindow::ShutDownPort() {
  m_scopePort.State.ScopeFound = false;
  ClosePort(m_scopePort);
}

// A close request during a dump run cancels the run and waits: the window closes,
// through the usual close query, once the run has finished its closing steps, so
// the port is never released under a run. A baud command is waited for likewise.
void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunGuarded([&] {
    if (m_running) {
      m_closeWanted = true;
      m_cancelRequested = true;
      return;
    }
    // A close request during a port search is its box's Esc: the search stops
    // and the window stays. A signal's close stops it too, and closes after it;
    // a short command is waited for.
    if (m_searches > 0 && !m_quietClose) {
      m_searchCancel = true;
      return;
    }
    // The port is the job's while it runs: nothing of it is read here meanwhile.
    // A selection inside a command (Baud Check's search) refuses the close.
    if (m_portUsers > 0) {
      if (m_selecting && !m_quietClose) {
        m_closeWanted = false;
        return;
      }
      m_closeWanted = true;
      m_searchCancel = true;
      return;
    }
    // The closing job below has let the port go: now the window goes.
    if (m_portClosed) {
      m_portClosed = false;
      event->accept();
      return;
    }
    m_closeWanted = false;
    // No job runs: the port's state is this thread's to read.
    if (!m_quietClose && m_scopePort.State.DetectBusy) return;
    // The checks talk to the handbox and may ask: on the worker, like every wait for it.
    const bool quiet = m_quietClose;
    auto closed = std::make_shared<bool>(false);
    StartPortJob(
        false,
        [this, quiet, closed] {
          if (quiet) {
            // The handbox is left out of download mode and at 9600 whatever the checks say.
            if (m_scopePort.State.PortValid && m_scopePort.Open()) LeaveDownloadMode(m_scopePort);
            if (!m_scopePort.State.DetectBusy && m_scopePort.State.PortValid)
              CanClosePort(m_scopePort);
          } else if (!MayClose()) {
            return;
          }
          ShutDownPort();
          *closed = true;
        },
        [this, closed] {
          m_closeWanted = false;
          if (!*closed) return;
          m_portClosed = true;
          close();
        });
  });
}

void MainWindow::CloseBySignal() {
  if (!m_quietClose) {
    m_quietClose = true;
    m_quietPrompter = std::make_unique<ConsolePrompter>(
        [this](const QString& text, const QString& b1, const QString& b2, int focus) {
          return SafeAnswer(text, b1, b2, focus, m_scopePort.State.HandboxBaudChanged);
        });
    m_promptsBefore = &Prompter();
    SetPrompter(m_quietPrompter.get());
    // The window's own dialogs still come up, but are answered at once so.
    m_dialogsBefore = CurrentDialogObserver();
    SetDialogObserver([this, before = m_dialogsBefore](const DialogEvent& e) {
      if (before) before(e);
      return AnswerUnattended(e, m_scopePort.State.HandboxBaudChanged);
    });
    m_autoDetectTimer->stop();
  }
  // A dialog that is up would wait for an answer that never comes. Some end
  // only by their own buttons (the port lock dialog), and the port report is
  // a window of its own; a signal ends them all the same.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || !w->isModal()) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w))
      dialog->done(QDialog::Rejected);
    else
      w->close();
  }
  close();
}

void MainWindow::FinishDeferredClose() {
  QTimer::singleShot(0, this, [this] {
    if (m_closeWanted && m_portUsers == 0) close();
  });
}

void MainWindow::PortJobBegins() {
  ++m_portUsers;
  for (QAction* a : {m_scopeSourcesMenu->menuAction(), m_baudRateMenu->menuAction(),
                     m_baudCheckAction, m_userDataOnlyAction})
    a->setEnabled(false);
}

void MainWindow::PortJobEnds() {
  for (QAction* a : {m_scopeSourcesMenu->menuAction(), m_baudRateMenu->menuAction(),
                     m_baudCheckAction, m_userDataOnlyAction})
    a->setEnabled(true);
  if (--m_portUsers == 0 && m_closeWanted) FinishDeferredClose();
}

// ---- menu commands -----------------------------------------------------------------

void MainWindow::OnSelectPort(QAction* item) {
  // Counted once the job is over and the menus are back, for those who wait on it.
  StartPortJob(
      true, [this, item] { SelectPortHere(item, false); }, [this] { ++m_selectionsDone; });
}

void MainWindow::StartPortJob(bool search, std::function<void()> job, std::function<void()> after) {
  m_searchCancel = false;
  if (search) ++m_searches;
  PortJobBegins();
  m_worker->Start(
      [this, job] {
        job();
        // A search the job's own transactions wished for is its next step.
        RunWantedSearch(m_scopePort);
      },
      [this, search, after](const QString& failure) {
        if (search) --m_searches;
        PortJobEnds();
        if (!failure.isEmpty()) ReportError(failure);
        if (after) after();
      });
}

// On whichever thread drives the port now: the worker for a job, the window's
// thread for its own commands. What the window shows is set on its thread.
void MainWindow::SelectPortHere(QAction* item, bool counted) {
  m_selecting = true;
  struct Count {
    MainWindow* F;
    bool Counted;
    ~Count() {
      F->m_selecting = false;
      if (!Counted) return;
      try {
        RunOnGui([this] { ++F->m_selectionsDone; });
      } catch (...) {
        // Only those who wait on a selection miss it.
      }
    }
  } count{this, counted};
  QString selection;
  if (!ChooseScopeSource(item, m_scopePort, *m_portMenus, selection, &m_searchCancel)) return;
  QString logName;
  RunOnGui([this, &logName] { logName = ShowSelection(); });
  // The log goes to the disk from the thread that drives the port: a sync on the
  // window's thread would hold it up.
  if (!logName.isEmpty()) SaveLog(logName, m_scopePort);
  RefreshLog(m_scopePort);
}

QString MainWindow::ShowSelection() {
  QString logName;
  m_scopePort.State.DetectBusy = false;
  m_runButton->setEnabled(false);
  const ModelRecord& row = ScopeRow(m_scopePort);
  m_lowRamCheck->setEnabled(row.LowRamUsable);
  m_lowOnlyCheck->setEnabled(m_lowRamCheck->isEnabled());
  if (m_scopePort.State.ScopeFound) {
    // The handbox found again (after a pulled cable, say) keeps the range and
    // options the user set, so that a part read with them can still be resumed.
    const DumpIdent found = CurrentDumpIdent(m_scopePort.State.Scope);
    const bool again = m_lastHandbox && SameHandbox(*m_lastHandbox, found);
    m_lastHandbox = found;
    m_handboxPort = m_scopePort.ComNumber();
    const PagesShown shown = ShownPages();
    m_portMenus->UpdateBaudMenu(m_scopePort);
    m_fromPageBox->SetMinValue(0);
    m_fromPageBox->SetValue(0);
    m_toPageBox->SetMinValue(0);
    m_toPageBox->SetMaxValue(1);
    m_runButton->setEnabled(true);
    const PageRange& range = row.Range;
    const bool known = range.ToMax > 0;
    if (range.FromMax >= 0) {
      m_fromPageBox->SetMinValue(range.FromMin);
      m_fromPageBox->SetMaxValue(range.FromMax);
      m_fromPageBox->SetValue(range.FromMin);
      m_toPageBox->SetMinValue(range.FromMin);
    }
    if (known) {
      m_toPageBox->SetMaxValue(range.ToMax);
      m_toPageBox->SetValue(range.ToMax);
    }
    if (!row.LowRamUsable) {
      m_lowRamCheck->setChecked(false);
      m_lowOnlyCheck->setChecked(false);
    }
    if (again) ShowPages(shown);
    if (!known) {
      m_runButton->setEnabled(false);
      logName = PortTestFileName();
    }
    SetStatus(BuildStatusText(m_scopePort, !m_scopePort.State.SkipAutoDetect));
  } else {
    SetStatus(BuildStatusText(m_scopePort, !m_scopePort.State.SkipAutoDetect));
    logName = PortTestFileName();
  }
  m_scopePort.State.SkipAutoDetect = false;
  // The selection has just looked: a search its own transactions wished for is answered.
  m_scopePort.Recovery.SearchWanted = false;
  ScreenCursorDefault();
  // After the selection's end, so that a search on the worker does not wait for the user.
  QTimer::singleShot(0, this, [this] { RunGuarded([this] { TellPermissionOnce(); }); });
  return logName;
}

void MainWindow::OfferSearchOn(int n) {
  // Only the port the handbox was found on and that we no longer hold, and only
  // while nothing else is going on.
  // A job's port is not read from here: the job state is asked first.
  if (m_running || m_quietClose || m_portUsers > 0 || (m_worker && m_worker->Busy())) return;
  if (n != m_handboxPort || (m_scopePort.Open() && m_scopePort.ComNumber() == n)) return;
  if (m_scopePort.State.DetectBusy) return;
  if (QApplication::activeModalWidget()) return;
  const QString question = QString("COM%1 is back. Look for the handbox on it?").arg(n);
  QPointer<MainWindow> self(this);
  OpenChoiceOver(this, WithListedDevices(question), "YES", "NO", 1, [self, n](int answer) {
    if (!self || answer != 1) return;
    for (QAction* item : self->m_scopeSourcesMenu->actions())
      if (ItemTag(item) == n) {
        self->OnSelectPort(item);
        return;
      }
  });
}

void MainWindow::TellPermissionOnce() {
  if (!PermissionDenial().Seen || m_permissionTold) return;
  m_permissionTold = true;
  OpenMessageOver(this, PermissionText(), {});
}

void MainWindow::RefreshPortMenu() {
  m_portMenus->RefreshPortsLater(m_scopePort);
}

void MainWindow::OnSelectBaud(QAction* item) {
  const int rate = ItemTag(item);
  StartPortJob(false, [this, rate] {
    // A rate the driver refused is taken off the menu too.
    if (m_scopePort.State.PortValid &&
        (SetScopeBaud(m_scopePort, rate) || m_scopePort.RateRefused(rate)))
      RunOnGui([this] { m_portMenus->UpdateBaudMenu(m_scopePort); });
  });
}

void MainWindow::CheckBauds() {
  StartPortJob(false, [this] {
    QChar letter;
    if (TestBauds(m_scopePort, *m_portMenus, nullptr, letter, 1) != -1) return;
    QAction* autoDetect = nullptr;
    RunOnGui([&] { autoDetect = m_portMenus->AutoDetectItem(); });
    SelectPortHere(autoDetect);
  });
}

void MainWindow::ShowAbout() {
  OpenMessageOver(this, GetVersionInfo(), {});
}

void MainWindow::CloseWindow() {
  close();
}

void MainWindow::NoLogClicked() {}

// ---- low-RAM options and the user-data range ---------------------------------------

void MainWindow::ApplyLowRamRule() {
  if (m_lowOnlyCheck->isChecked() && !m_lowRamCheck->isChecked()) m_lowOnlyCheck->setChecked(false);
}

void MainWindow::ApplyLowOnlyRule() {
  if (m_lowOnlyCheck->isChecked() && !m_lowRamCheck->isChecked()) m_lowRamCheck->setChecked(true);
}

void MainWindow::SetUserDataRange() {
  const int firstPage = ScopeRow(m_scopePort).UserDataPage;
  if (firstPage < 0) return;
  // ":uF#" waits for the handbox, so it is asked on the worker; the range is set here.
  auto free = std::make_shared<std::optional<int64_t>>();
  StartPortJob(
      false, [this, free] { *free = GetUserDataFree(m_scopePort); },
      [this, firstPage, free] {
        if (!*free) return;
        constexpr int64_t kUserDataTop = 0x70000;
        constexpr int64_t kHalfPage = 0x8000;
        const int64_t pages = (kUserDataTop - **free) / kHalfPage; // truncates toward zero
        m_fromPageBox->SetValue(firstPage);
        const int64_t to = m_fromPageBox->Value() + pages;
        m_toPageBox->SetValue(int(std::clamp<int64_t>(to, INT_MIN, INT_MAX)));
      });
}

// ---- the dump run ---------------------------------------------------------------------

void MainWindow::RunOrCancel() {
  // A run that was cancelled is still finishing; a click now must neither undo
  // the cancel nor start a second run on top of it.
  if (m_running && m_runButton->text() != kCancel) return;
  m_cancelRequested = m_runButton->text() == kCancel;
  if (m_cancelRequested) {
    m_runButton->setText(kRun);
    // Greyed out until the closing steps are done: "Run" is not on offer before then.
    m_runButton->setEnabled(false);
    m_runHeldByCancel = true;
    ScreenCursorDefault();
    return;
  }
  StartDump();
}

void MainWindow::StartDump() {
  // The options are read once, so that a box clicked during the run cannot
  // leave logging paused or change the layout half way.
  DumpPlan plan;
  plan.LowOnly = m_lowOnlyCheck->isChecked();
  plan.LowRam = m_lowRamCheck->isChecked();
  plan.NoLog = m_noLogCheck->isChecked();
  plan.From = m_fromPageBox->Value();
  plan.To = m_toPageBox->Value();
  if (!plan.LowOnly && plan.To < plan.From) {
    OpenMessageOver(this, kRangeMessage, {});
    return;
  }
  plan.Model = m_scopePort.State.Scope.ScopeModel;
  plan.Models = &ModelsOf(m_scopePort);
  if (!IsAcceptedModel(plan.Model, *plan.Models)) return;

  auto run = std::make_shared<RunSetup>(this);
  run->Plan = plan;
  LogDumpHeader(m_scopePort, plan.Model);
  AskDumpFile(AppFolder + DumpStem(plan) + ".bin", [run](const QString& name) {
    if (run->Window) run->Window->CheckDumpFile(run, name);
  });
}

void MainWindow::CheckDumpFile(const std::shared_ptr<RunSetup>& run, const QString& name) {
  if (m_quietClose) return;
  run->Name = name;
  // Before anything is asked of the handbox: files we could never write end the run here.
  const QString refusal = CheckDumpTargets(name);
  if (!refusal.isEmpty()) {
    OpenMessageOver(this, refusal, {});
    return;
  }
  DecidePart(run->Plan, name, [run](const PartDecision& part) {
    if (run->Window) run->Window->BeginRun(run, part);
  });
}

void MainWindow::BeginRun(const std::shared_ptr<RunSetup>& run, const PartDecision& part) {
  // A part the question was about stays as it is, also when a signal closed the question.
  if (part.Answer == PartAnswer::Cancel || m_quietClose) return;
  DumpPlan& plan = run->Plan;
  if (part.OwnPlan) {
    plan = *part.OwnPlan;
    ShowPages({plan.From, plan.To, plan.LowRam, plan.LowOnly});
  }
  std::optional<DumpResume> resume;
  if (part.Answer == PartAnswer::Resume) resume = part.Resume;

  auto job = std::make_unique<DumpJob>();
  job->File = std::make_unique<DumpFile>(run->Name);
  DumpFile& file = *job->File;
  QString why;
  if (resume && !file.Reopen(resume->Offset, why)) {
    OpenMessageOver(this, kReopenFailed + "\r" + file.PartName + "\r(" + why + ")", {});
    return;
  }
  // Before anything is asked of the handbox: a file we cannot write ends the run here.
  if (!resume && !file.Create(why, DumpFile::Targets::Checked)) {
    OpenMessageOver(this, kCreateFailed + "\r" + file.Name + "\r(" + why + ")", {});
    return;
  }
  job->Observer = std::make_unique<WindowDumpObserver>(this);
  m_dumpJob = std::move(job);
  run->Started = true;
  // The log is named after the pages read, which resuming may have set back.
  const QString logName = AppFolder + DumpStem(plan) + "_log.txt";
  DumpObserver& observer = *m_dumpJob->Observer;
  PortJobBegins();
  m_worker->Start([this, plan, &file, logName, &observer,
                   resume] { RunDump(m_scopePort, plan, file, logName, observer, resume); },
                  [this](const QString& failure) {
                    m_dumpJob.reset();
                    m_running = false;
                    ReleaseRunButton(); // also when the closing steps did not get to it
                    PortJobEnds();
                    if (!failure.isEmpty()) ReportError(failure);
                  });
}

void MainWindow::ReleaseRunButton() {
  if (!m_runHeldByCancel) return;
  m_runHeldByCancel = false;
  m_runButton->setEnabled(true);
}

void MainWindow::DecidePart(const DumpPlan& plan, const QString& name, PartDecided decided) {
  const QString part = ResumePartName(name);
  if (!EntryExists(part)) {
    decided({PartAnswer::Fresh, {}, {}});
    return;
  }
  // The first of three buttons resumes, the one before the last starts again,
  // anything else (Cancel, Esc, closing the question) leaves the part.
  auto answerOf = [](int answer, int buttons, const DumpResume& resume) -> PartDecision {
    if (buttons == 3 && answer == 1) return {PartAnswer::Resume, resume, {}};
    if (answer == buttons - 1) return {PartAnswer::StartAgain, {}, {}};
    return {PartAnswer::Cancel, {}, {}};
  };
  DumpIdent ident = CurrentDumpIdent(m_scopePort.State.Scope);
  ident.Model = plan.Model;
  // The method is the one the part was read with; the mode question is not asked again.
  const ResumePoint point = FindResumablePart(name, plan, ident);
  if (point.Offset) {
    DumpPlan read = plan;
    read.Method = point.Method;
    const QString question = QString("Resume the incomplete dump %1?\r%2.")
                                 .arg(part, ResumeProgressText(read, *point.Offset));
    OpenButtonsOver(this, question, {kResume, kStartAgain, kCancel}, 1, 3,
                    [decided, answerOf, resume = point.Resume()](int answer) {
                      decided(answerOf(answer, 3, resume));
                    });
    return;
  }

  // It does not fit the window's pages and options; it may fit its own.
  QString unusable;
  const std::optional<ResumeInfo> info = ReadPartDescription(name, unusable);
  if (info) {
    DumpPlan own = plan;
    own.From = info->Plan.From;
    own.To = info->Plan.To;
    own.LowRam = info->Plan.LowRam;
    own.LowOnly = info->Plan.LowOnly;
    const ResumePoint ownPoint = FindResumablePart(name, own, ident);
    if (ownPoint.Offset) {
      DumpPlan read = own;
      read.Method = ownPoint.Method;
      const QString question =
          QString("The incomplete dump %1 does not fit this run.\r%2\r"
                  "It holds %3.\rResume it with its own pages, options and method, or start "
                  "again and throw it away?")
              .arg(part, point.Reason, ResumeProgressText(read, *ownPoint.Offset));
      OpenButtonsOver(this, question, {kResumeOwn, kStartAgain, kCancel}, 1, 3,
                      [decided, answerOf, own, resume = ownPoint.Resume()](int answer) {
                        PartDecision d = answerOf(answer, 3, resume);
                        if (d.Answer == PartAnswer::Resume) d.OwnPlan = own;
                        decided(d);
                      });
      return;
    }
  }

  // Another handbox or firmware, or a description we cannot read: only starting again reads it.
  const QString reason =
      info ? QString("The incomplete dump %1 cannot be resumed.\r%2").arg(part, point.Reason)
           : QString("The incomplete dump %1 cannot be resumed: its description %2 cannot be "
                     "used (%3).")
                 .arg(part, ResumeDescriptionName(name), unusable);
  const QString question = reason + "\rStart again and throw it away?";
  OpenButtonsOver(this, question, {kStartAgain, kCancel}, 2, 2,
                  [decided, answerOf](int answer) { decided(answerOf(answer, 2, {})); });
}

MainWindow::PagesShown MainWindow::ShownPages() const {
  return {m_fromPageBox->Value(), m_toPageBox->Value(), m_lowRamCheck->isChecked(),
          m_lowOnlyCheck->isChecked()};
}

void MainWindow::ShowPages(const PagesShown& pages) {
  // "Include" first: the boxes' rules would clear "Only" without it.
  m_lowRamCheck->setChecked(pages.LowRam);
  m_lowOnlyCheck->setChecked(pages.LowOnly);
  m_fromPageBox->SetValue(pages.From);
  m_toPageBox->SetValue(pages.To);
}

void MainWindow::AskDumpFile(const QString& proposed, std::function<void(const QString&)> chosen) {
  const QString folder = DumpStartFolder(
      AppFolderKind, LastDumpFolder(),
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), AppFolder);
  QFileDialog* dialog = NewSaveDialog();
  dialog->setDirectory(folder);
  dialog->selectFile(folder + "/" + QFileInfo(proposed).fileName());
  // Over the window, as the other dialogs are; the size the user gave it stays.
  dialog->resize(m_saveDialogSize.isValid() ? m_saveDialogSize : dialog->sizeHint());
  PlaceOverForm(this, dialog);
  if (m_saveDialogHook) {
    auto hook = m_saveDialogHook;
    QTimer::singleShot(0, dialog, [dialog, hook] { RunGuarded([&] { hook(dialog); }); });
  }
  OpenDialog(dialog, [this, dialog, chosen = std::move(chosen)](int result) mutable {
    // Once only: the run's steps are let go now, not when the dialog goes.
    const auto next = std::exchange(chosen, nullptr);
    m_saveDialogSize = dialog->size();
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || !next) return;
    RememberDumpFolder(QFileInfo(files.first()).absolutePath());
    next(files.first());
  });
}
