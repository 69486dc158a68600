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
class PortUse {
public:
  explicit PortUse(MainWindow* form) : F(form) { ++F->m_portUsers; }
  ~PortUse() {
    // A search the command's transactions wished for is its next step.
    if (F->m_portUsers == 1) RunGuarded([this] { RunWantedSearch(F->scopePort); });
    if (--F->m_portUsers == 0 && F->m_closeWanted) F->FinishDeferredClose();
  }

private:
  MainWindow* F;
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
      if (F->ratePanel->isVisible()) F->ratePanel->setText(kWaitingForHandbox);
    });
  }
  bool CancelRequested() override { return F->CancelRequested; }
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
      F->progressBar->setMinimum(0);
      ScreenCursorBusy();
      F->runButton->setText(kCancel);
    });
  }
  void ReadingEnds() override {
    m_paced = false;
    Ordered([this] {
      m_showTimer.stop();
      m_applyLater.stop();
      m_stalled.stop();
      F->spinnerLabel->clear(); // at rest the spinner shows nothing
      F->runButton->setText(kRun);
      F->ReleaseRunButton();
      F->progressBar->setValue(0);
      F->ratePanel->clear();
      F->ratePanel->setMinimumWidth(0);
      F->ratePanel->setVisible(false);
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
    if (shown.Label) F->pageLabel->setText(*shown.Label);
    if (shown.Spin) F->spinnerLabel->setText(kSpinner[*shown.Spin % 4]);
    if (shown.Done) ShowRate(*shown.Done, *shown.Total);
    // Last: the bar paints at once when it moves by a pixel, and takes what the
    // others marked along into the same flush to the screen.
    if (shown.Max) F->progressBar->setMaximum(*shown.Max);
    if (shown.Progress) F->progressBar->setValue(*shown.Progress);
  }
  void ShowRate(qint64 done, qint64 total) {
    m_stalled.start();
    const std::optional<QString> text = Rate.Update(done, total);
    if (!text || text->isEmpty()) return;
    F->ratePanel->setText(*text);
    // The panel only widens during a run, so panel 0 does not jump each second;
    // the window is fitted again only when it does.
    const int width = std::max(F->ratePanel->minimumWidth(), F->ratePanel->sizeHint().width());
    if (F->ratePanel->isVisible() && width == F->ratePanel->minimumWidth()) return;
    F->ratePanel->setMinimumWidth(width);
    F->ratePanel->setVisible(true);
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
    if (scopePort.Open()) ClosePort(scopePort);
  });
  scopePort.SetEvents(nullptr);
  m_portWatch.reset();
  if (m_quietPrompter && &Prompter() == m_quietPrompter.get()) {
    SetPrompter(m_promptsBefore);
    SetDialogObserver(m_dialogsBefore);
  }
  if (MainForm() == this) SetMainForm(nullptr);
  if (scopePort.LogMemo == &m_memoLines) scopePort.LogMemo = nullptr;
}

void MainWindow::BuildControls() {
  setWindowTitle(kCaption);

  mainMenu = menuBar();
  scopeSourcesMenu = mainMenu->addMenu("&Scope Sources");
  utilitiesMenu = mainMenu->addMenu("Scope &Utilities");
  baudRateMenu = utilitiesMenu->addMenu("Set &Baud Rate");
  baudCheckAction = utilitiesMenu->addAction("Baud &Check");
  utilitiesSeparator = utilitiesMenu->addSeparator();
  userDataOnlyAction = utilitiesMenu->addAction("User &Data Only");
  utilitiesMenu->addSeparator();
  compareDumpsAction = utilitiesMenu->addAction("Co&mpare Dumps…");
  aboutAction = mainMenu->addAction("&About");
  exitAction = mainMenu->addAction("E&xit");

  autoDetectTimer = new QTimer(this);
  autoDetectTimer->setSingleShot(true);
  autoDetectTimer->setInterval(kStartupPromptMs);

  BuildPanel();
  BuildSaveDialog();
  ConnectHandlers();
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

  // The design's sizes are for an 8-point font: a larger font in use wins.
  auto sized = [](QWidget* w, double pt, bool bold) {
    QFont f = w->font();
    f.setPointSizeF(std::max(pt, f.pointSizeF()));
    f.setBold(bold);
    w->setFont(f);
  };
  fromLabel = new QLabel("&Page", client);
  sized(fromLabel, 10, true);
  fromPageBox = new HexSpinEdit(client);
  fromPageBox->SetValue(2);
  fromPageBox->setAccessibleName("From page");
  fromLabel->setBuddy(fromPageBox);
  toLabel = new QLabel("&to", client);
  sized(toLabel, 10, true);
  toPageBox = new HexSpinEdit(client);
  toPageBox->SetValue(2);
  toPageBox->setAccessibleName("To page");
  toLabel->setBuddy(toPageBox);
  auto* pages = new QHBoxLayout;
  pages->addWidget(fromLabel);
  pages->addWidget(fromPageBox);
  pages->addSpacing(client->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  pages->addWidget(toLabel);
  pages->addWidget(toPageBox);
  pages->addStretch(1);
  rows->addLayout(pages);

  lowRamCheck = new QCheckBox("&Include 0000-7FFF", client);
  lowOnlyCheck = new QCheckBox("&Only", client);
  lowOnlyCheck->setAccessibleName("Only 0000-7FFF");
  auto* lowRam = new QHBoxLayout;
  lowRam->addWidget(lowRamCheck);
  lowRam->addWidget(lowOnlyCheck);
  lowRam->addStretch(1);
  rows->addLayout(lowRam);
  noLogCheck = new QCheckBox("&No Logging", client);
  noLogCheck->setChecked(true);
  rows->addWidget(noLogCheck, 0, Qt::AlignLeft);

  runButton = new QPushButton(kRun, client);
  runButton->setEnabled(false);
  runButton->setDefault(true); // Enter in the window presses it (keyPressEvent)
  pageLabel = new QLabel(client);
  sized(pageLabel, 12, false);
  pageLabel->setAccessibleName("Reading");
  // Room for the longest caption, so that the row keeps still during a run.
  int label4Width = 0;
  for (const char* t : {"Doing LowRam", "Doing Flash", "Doing PG:FF"})
    label4Width = std::max(label4Width, pageLabel->fontMetrics().horizontalAdvance(t));
  pageLabel->setMinimumWidth(label4Width);
  spinnerLabel = new SpinnerLabel(client);
  sized(spinnerLabel, 10, false);
  spinnerLabel->setAlignment(Qt::AlignCenter);
  // Fixed both ways, to the room its widest character needs: a new character
  // then repaints the spinner alone, without laying the window out again.
  int spinWidth = 0;
  int spinHeight = 0;
  for (const char* t : {"|", "/", "-", "\\"}) {
    spinWidth = std::max(spinWidth, spinnerLabel->fontMetrics().horizontalAdvance(t));
    spinnerLabel->setText(t);
    spinHeight = std::max(spinHeight, spinnerLabel->sizeHint().height());
  }
  spinnerLabel->clear();
  spinnerLabel->setFixedSize(spinWidth + spinnerLabel->fontMetrics().averageCharWidth(),
                             spinHeight);
  auto* run = new QHBoxLayout;
  run->addWidget(runButton);
  run->addWidget(pageLabel, 1);
  run->addWidget(spinnerLabel, 0, Qt::AlignVCenter);
  rows->addLayout(run);
  rows->addStretch(1);

  logMemo = new QPlainTextEdit(client);
  logMemo->setVisible(false);
  progressBar = new QProgressBar(frame);
  progressBar->setRange(0, 100);
  progressBar->setTextVisible(false);
  progressBar->setAccessibleName("Progress");
  column->addWidget(progressBar);

  statusLine = statusBar();
  statusLine->setSizeGripEnabled(false);
  // Labels take the width their text needs, so the window widens rather than cut it.
  const int inset = statusLine->fontMetrics().averageCharWidth();
  connectionPanel = new QLabel(statusLine);
  connectionPanel->setAccessibleName("Connection");
  connectionPanel->setContentsMargins(inset / 2, 0, inset, 0);
  statusLine->addWidget(connectionPanel, 1);
  // Shown only during a run, so that the idle status bar is panel 0 alone.
  ratePanel = new QLabel(statusLine);
  ratePanel->setAccessibleName("Rate");
  ratePanel->setContentsMargins(inset / 2, 0, inset, 0);
  ratePanel->setVisible(false);
  statusLine->addWidget(ratePanel);

  // Room for the longest status texts foreseen, so the window keeps its width.
  for (const QString& t : {QString("AutostarII Dnld on COM255 at 115200 baud"),
                           QString("COM255 at 115200 baud. No checks done yet"),
                           QString("COM255 at 115200 baud. No scope detected")}) {
    connectionPanel->setText(t);
    m_statusRoom = std::max(m_statusRoom, connectionPanel->sizeHint().width());
  }
  connectionPanel->clear();
  connectionPanel->setMinimumWidth(m_statusRoom);
  FitStatusBar();

  setTabOrder(fromPageBox, toPageBox);
  setTabOrder(toPageBox, lowRamCheck);
  setTabOrder(lowRamCheck, lowOnlyCheck);
  setTabOrder(lowOnlyCheck, noLogCheck);
  setTabOrder(noLogCheck, runButton);

  auto* runKey = new QAction(this);
  runKey->setShortcut(kRunShortcut);
  addAction(runKey);
  connect(runKey, &QAction::triggered, this, [this] {
    if (runButton->isEnabled()) runButton->animateClick();
  });
}

void MainWindow::BuildSaveDialog() {
  saveDialog = new QFileDialog(this);
  saveDialog->setAcceptMode(QFileDialog::AcceptSave);
  saveDialog->setFileMode(QFileDialog::AnyFile);
  saveDialog->setDefaultSuffix("bin");
  saveDialog->setNameFilter(kSaveFilter);
  saveDialog->setSizeGripEnabled(true);
}

void MainWindow::ConnectHandlers() {
  auto guarded = [](std::function<void()> f) { return [f] { RunGuarded(f); }; };
  connect(scopeSourcesMenu, &QMenu::aboutToShow, this, guarded([this] { RefreshPortMenu(); }));
  connect(baudCheckAction, &QAction::triggered, this, guarded([this] { CheckBauds(); }));
  connect(userDataOnlyAction, &QAction::triggered, this, guarded([this] { SetUserDataRange(); }));
  connect(compareDumpsAction, &QAction::triggered, this,
          guarded([this] { CompareDumpsClick(this, m_pickDumpsHook); }));
  connect(aboutAction, &QAction::triggered, this, guarded([this] { ShowAbout(); }));
  connect(exitAction, &QAction::triggered, this, guarded([this] { CloseWindow(); }));
  connect(autoDetectTimer, &QTimer::timeout, this, guarded([this] { AskAutoDetect(); }));
  connect(runButton, &QPushButton::clicked, this, guarded([this] { RunOrCancel(); }));
  // These run on every change of the checked state, also when the program itself
  // makes it: the low-RAM rules must hold whoever ticks the box.
  connect(lowRamCheck, &QCheckBox::toggled, this, guarded([this] { ApplyLowRamRule(); }));
  connect(lowOnlyCheck, &QCheckBox::toggled, this, guarded([this] { ApplyLowOnlyRule(); }));
  connect(noLogCheck, &QCheckBox::clicked, this, guarded([this] { NoLogClicked(); }));
}

void MainWindow::SetStatus(const QString& text) {
  connectionPanel->setText(WithDevicePaths(text));
  connectionPanel->setMinimumWidth(std::max(m_statusRoom, connectionPanel->sizeHint().width()));
  FitStatusBar();
}

void MainWindow::FitStatusBar() {
  // The window's layout leaves out what the status bar needs: the panels'
  // room is asked of the controls' area, which also holds every menu title on one row.
  statusLine->layout()->activate();
  centralWidget()->setMinimumWidth(
      std::max(mainMenu->sizeHint().width() + mainMenu->fontMetrics().averageCharWidth(),
               statusLine->minimumSizeHint().width()));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Run is the window's default button: Enter that no control took presses it.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && runButton->isEnabled()) {
    runButton->animateClick();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- window events ---------------------------------------------------------------

void MainWindow::Initialise(const QString& programPath) {
  scopePort.SetBaud(115200);
  scopePort.InSize = 32768;
  scopePort.OutSize = 8192;
  scopePort.SetLogSize(200000);
  scopePort.LogMemo = &m_memoLines;

  InitAppFolders(programPath);
  m_portMenus = std::make_unique<PortMenuSet>(
      scopeSourcesMenu, baudRateMenu, [this](QAction* a) { RunGuarded([&] { OnSelectPort(a); }); },
      [this](QAction* a) { RunGuarded([&] { OnSelectBaud(a); }); });
  m_portMenus->SetStatusPanel([this](const QString& t) { SetStatus(t); });
  m_portMenus->SetSelectPort([this](QAction* a) { OnSelectPort(a); });
  // With a handbox connected its status stays; the notice shows for a while.
  m_portWatch = std::make_unique<PortWatch>(
      scopePort, *m_portMenus,
      [this](const QString& t) {
        if (scopePort.State.ScopeFound)
          statusLine->showMessage(WithDevicePaths(t), kPortNoticeMs);
        else
          SetStatus(t);
      },
      [this](int n) {
        // Asked once the watch's own work is done, never inside it.
        QTimer::singleShot(0, this, [this, n] { RunGuarded([&] { OfferSearchOn(n); }); });
      });
  m_portWatch->SetPortTaken([this] { return m_worker && m_worker->Busy(); });
  m_portWatch->Start();
  InitPort(scopePort, "Harvix");
  IniFileName = SettingsFileName();
  pageLabel->setText(QString());
  BindPortEvents(scopePort);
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
  scopePort.SetEvents(m_linkEvents.get());
  SetMainForm(this);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) RunGuarded([&] { StartAutoDetectTimer(); });
}

void MainWindow::StartAutoDetectTimer() {
  autoDetectTimer->start();
}

void MainWindow::AskAutoDetect() {
  autoDetectTimer->stop();
  scopePort.State.SkipAutoDetect =
      AskChoiceOver(this, "Try to AutoDetect a connected scope", "YES", "NO", 2) != 1;
  OnSelectPort(scopeSourcesMenu->menuAction());
}

bool MainWindow::MayClose() {
  bool canClose = !scopePort.State.DetectBusy;
  if (canClose && scopePort.State.PortValid) canClose = CanClosePort(scopePort);
  return canClose;
}

void MainWindow::ShutDownPort() {
  scopePort.State.ScopeFound = false;
  ClosePort(scopePort);
}

// A close request during a dump run cancels the run and waits: the window closes,
// through the usual close query, once the run has finished its closing steps, so
// the port is never released under a run. A baud command is waited for likewise.
void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunGuarded([&] {
    if (m_running) {
      m_closeWanted = true;
      CancelRequested = true;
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
    if (!m_quietClose && scopePort.State.DetectBusy) return;
    // The checks talk to the handbox and may ask: on the worker, like every wait for it.
    const bool quiet = m_quietClose;
    auto closed = std::make_shared<bool>(false);
    StartPortJob(
        false,
        [this, quiet, closed] {
          if (quiet) {
            // The handbox is left out of download mode and at 9600 whatever the checks say.
            if (scopePort.State.PortValid && scopePort.Open()) LeaveDownloadMode(scopePort);
            if (!scopePort.State.DetectBusy && scopePort.State.PortValid) CanClosePort(scopePort);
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
          return SafeAnswer(text, b1, b2, focus, scopePort.State.HandboxBaudChanged);
        });
    m_promptsBefore = &Prompter();
    SetPrompter(m_quietPrompter.get());
    // The window's own dialogs still come up, but are answered at once so.
    m_dialogsBefore = CurrentDialogObserver();
    SetDialogObserver([this, before = m_dialogsBefore](const DialogEvent& e) {
      if (before) before(e);
      return AnswerUnattended(e, scopePort.State.HandboxBaudChanged);
    });
    autoDetectTimer->stop();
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
  for (QAction* a : {scopeSourcesMenu->menuAction(), baudRateMenu->menuAction(), baudCheckAction,
                     userDataOnlyAction})
    a->setEnabled(false);
}

void MainWindow::PortJobEnds() {
  for (QAction* a : {scopeSourcesMenu->menuAction(), baudRateMenu->menuAction(), baudCheckAction,
                     userDataOnlyAction})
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
        RunWantedSearch(scopePort);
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
  if (!ChooseScopeSource(item, scopePort, *m_portMenus, selection, &m_searchCancel)) return;
  RunOnGui([this] { ShowSelection(); });
}

void MainWindow::ShowSelection() {
  const QString testFile = PortTestFileName();
  scopePort.State.DetectBusy = false;
  runButton->setEnabled(false);
  const ModelRecord& row = ScopeRow(scopePort);
  lowRamCheck->setEnabled(row.LowRamUsable);
  lowOnlyCheck->setEnabled(lowRamCheck->isEnabled());
  if (scopePort.State.ScopeFound) {
    // The handbox found again (after a pulled cable, say) keeps the range and
    // options the user set, so that a part read with them can still be resumed.
    const DumpIdent found = CurrentDumpIdent(scopePort.State.Scope);
    const bool again = m_lastHandbox && SameHandbox(*m_lastHandbox, found);
    m_lastHandbox = found;
    m_handboxPort = scopePort.ComNumber();
    const PagesShown shown = ShownPages();
    m_portMenus->UpdateBaudMenu(scopePort);
    fromPageBox->SetMinValue(0);
    fromPageBox->SetValue(0);
    toPageBox->SetMinValue(0);
    toPageBox->SetMaxValue(1);
    runButton->setEnabled(true);
    const PageRange& range = row.Range;
    const bool known = range.ToMax > 0;
    if (range.FromMax >= 0) {
      fromPageBox->SetMinValue(range.FromMin);
      fromPageBox->SetMaxValue(range.FromMax);
      fromPageBox->SetValue(range.FromMin);
      toPageBox->SetMinValue(range.FromMin);
    }
    if (known) {
      toPageBox->SetMaxValue(range.ToMax);
      toPageBox->SetValue(range.ToMax);
    }
    if (!row.LowRamUsable) {
      lowRamCheck->setChecked(false);
      lowOnlyCheck->setChecked(false);
    }
    if (again) ShowPages(shown);
    if (!known) {
      runButton->setEnabled(false);
      SaveLog(testFile, scopePort);
    }
    SetStatus(BuildStatusText(scopePort, !scopePort.State.SkipAutoDetect));
  } else {
    SetStatus(BuildStatusText(scopePort, !scopePort.State.SkipAutoDetect));
    SaveLog(testFile, scopePort);
  }
  scopePort.State.SkipAutoDetect = false;
  // The selection has just looked: a search its own transactions wished for is answered.
  scopePort.Recovery.SearchWanted = false;
  RefreshLog(scopePort);
  ScreenCursorDefault();
  // After the selection's end, so that a search on the worker does not wait for the user.
  QTimer::singleShot(0, this, [this] { RunGuarded([this] { TellPermissionOnce(); }); });
}

void MainWindow::OfferSearchOn(int n) {
  // Only the port the handbox was found on and that we no longer hold, and only
  // while nothing else is going on.
  // A job's port is not read from here: the job state is asked first.
  if (m_running || m_quietClose || m_portUsers > 0 || (m_worker && m_worker->Busy())) return;
  if (n != m_handboxPort || (scopePort.Open() && scopePort.ComNumber() == n)) return;
  if (scopePort.State.DetectBusy) return;
  if (QApplication::activeModalWidget()) return;
  const QString question = QString("COM%1 is back. Look for the handbox on it?").arg(n);
  if (AskChoiceOver(this, WithDevicePaths(question), "YES", "NO", 1) != 1) return;
  for (QAction* item : scopeSourcesMenu->actions())
    if (ItemTag(item) == n) {
      OnSelectPort(item);
      return;
    }
}

void MainWindow::TellPermissionOnce() {
  if (!PermissionDenial().Seen || m_permissionTold) return;
  m_permissionTold = true;
  ShowMessageOver(this, PermissionText());
}

void MainWindow::RefreshPortMenu() {
  m_portMenus->RefreshPorts(scopePort);
}

void MainWindow::OnSelectBaud(QAction* item) {
  const int rate = ItemTag(item);
  StartPortJob(false, [this, rate] {
    // A rate the driver refused is taken off the menu too.
    if (scopePort.State.PortValid && (SetScopeBaud(scopePort, rate) || scopePort.RateRefused(rate)))
      RunOnGui([this] { m_portMenus->UpdateBaudMenu(scopePort); });
  });
}

void MainWindow::CheckBauds() {
  StartPortJob(false, [this] {
    QChar letter;
    if (TestBauds(scopePort, *m_portMenus, nullptr, letter, 1) != -1) return;
    QAction* autoDetect = nullptr;
    RunOnGui([&] { autoDetect = m_portMenus->AutoDetectItem(); });
    SelectPortHere(autoDetect);
  });
}

void MainWindow::ShowAbout() {
  ShowMessageOver(this, GetVersionInfo());
}

void MainWindow::CloseWindow() {
  close();
}

void MainWindow::NoLogClicked() {}

// ---- low-RAM options and the user-data range ---------------------------------------

void MainWindow::ApplyLowRamRule() {
  if (lowOnlyCheck->isChecked() && !lowRamCheck->isChecked()) lowOnlyCheck->setChecked(false);
}

void MainWindow::ApplyLowOnlyRule() {
  if (lowOnlyCheck->isChecked() && !lowRamCheck->isChecked()) lowRamCheck->setChecked(true);
}

void MainWindow::SetUserDataRange() {
  const int firstPage = ScopeRow(scopePort).UserDataPage;
  if (firstPage < 0) return;
  // ":uF#" waits for the handbox, so it is asked on the worker; the range is set here.
  auto free = std::make_shared<std::optional<int64_t>>();
  StartPortJob(
      false, [this, free] { *free = GetUserDataFree(scopePort); },
      [this, firstPage, free] {
        if (!*free) return;
        constexpr int64_t kUserDataTop = 0x70000;
        constexpr int64_t kHalfPage = 0x8000;
        const int64_t pages = (kUserDataTop - **free) / kHalfPage; // truncates toward zero
        fromPageBox->SetValue(firstPage);
        const int64_t to = fromPageBox->Value() + pages;
        toPageBox->SetValue(int(std::clamp<int64_t>(to, INT_MIN, INT_MAX)));
      });
}

// ---- the dump run ---------------------------------------------------------------------

void MainWindow::RunOrCancel() {
  // A run that was cancelled is still finishing; a click now must neither undo
  // the cancel nor start a second run on top of it.
  if (m_running && runButton->text() != kCancel) return;
  CancelRequested = runButton->text() == kCancel;
  if (CancelRequested) {
    runButton->setText(kRun);
    // Greyed out until the closing steps are done: "Run" is not on offer before then.
    runButton->setEnabled(false);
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
  plan.LowOnly = lowOnlyCheck->isChecked();
  plan.LowRam = lowRamCheck->isChecked();
  plan.NoLog = noLogCheck->isChecked();
  plan.From = fromPageBox->Value();
  plan.To = toPageBox->Value();
  if (!plan.LowOnly && plan.To < plan.From) {
    ShowMessageOver(this, kRangeMessage);
    return;
  }
  plan.Model = scopePort.State.Scope.ScopeModel;
  plan.Models = &ModelsOf(scopePort);
  if (!IsAcceptedModel(plan.Model, *plan.Models)) return;

  PortUse use(this);
  m_running = true;
  // Until the run is handed to the worker, any way out of here ends it.
  struct RunningFlag {
    bool& Flag;
    bool Kept = false;
    ~RunningFlag() {
      if (!Kept) Flag = false;
    }
  } runningFlag{m_running};

  LogDumpHeader(scopePort, plan.Model);
  QString name;
  if (!AskDumpFile(AppFolder + DumpStem(plan) + ".bin", name) || m_quietClose) return;
  // Before anything is asked of the handbox: files we could never write end the run here.
  const QString refusal = CheckDumpTargets(name);
  if (!refusal.isEmpty()) {
    ShowMessageOver(this, refusal);
    return;
  }
  const PartDecision part = DecidePart(plan, name);
  // A part the question was about stays as it is, also when a signal closed the question.
  if (part.Answer == PartAnswer::Cancel || m_quietClose) return;
  std::optional<DumpResume> resume;
  if (part.Answer == PartAnswer::Resume) resume = part.Resume;

  auto job = std::make_unique<DumpJob>();
  job->File = std::make_unique<DumpFile>(name);
  DumpFile& file = *job->File;
  QString why;
  if (resume && !file.Reopen(resume->Offset, why)) {
    ShowMessageOver(this, kReopenFailed + "\r" + file.PartName + "\r(" + why + ")");
    return;
  }
  // Before anything is asked of the handbox: a file we cannot write ends the run here.
  if (!resume && !file.Create(why, DumpFile::Targets::Checked)) {
    ShowMessageOver(this, kCreateFailed + "\r" + file.Name + "\r(" + why + ")");
    return;
  }
  job->Observer = std::make_unique<WindowDumpObserver>(this);
  m_dumpJob = std::move(job);
  runningFlag.Kept = true;
  // The log is named after the pages read, which resuming may have set back.
  const QString logName = AppFolder + DumpStem(plan) + "_log.txt";
  DumpObserver& observer = *m_dumpJob->Observer;
  PortJobBegins();
  m_worker->Start([this, plan, &file, logName, &observer,
                   resume] { RunDump(scopePort, plan, file, logName, observer, resume); },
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
  runButton->setEnabled(true);
}

MainWindow::PartDecision MainWindow::DecidePart(DumpPlan& plan, const QString& name) {
  const QString part = ResumePartName(name);
  if (!EntryExists(part)) return {PartAnswer::Fresh, {}};
  DumpIdent ident = CurrentDumpIdent(scopePort.State.Scope);
  ident.Model = plan.Model;
  // The method is the one the part was read with; the mode question is not asked again.
  const ResumePoint point = FindResumablePart(name, plan, ident);
  if (point.Offset) {
    DumpPlan read = plan;
    read.Method = point.Method;
    const QString question = QString("Resume the incomplete dump %1?\r%2.")
                                 .arg(part, ResumeProgressText(read, *point.Offset));
    switch (AskButtonsOver(this, question, {kResume, kStartAgain, kCancel}, 1, 3)) {
    case 1:
      return {PartAnswer::Resume, point.Resume()};
    case 2:
      return {PartAnswer::StartAgain, {}};
    default:
      return {PartAnswer::Cancel, {}};
    }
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
      switch (AskButtonsOver(this, question, {kResumeOwn, kStartAgain, kCancel}, 1, 3)) {
      case 1:
        plan = own;
        ShowPages({own.From, own.To, own.LowRam, own.LowOnly});
        return {PartAnswer::Resume, ownPoint.Resume()};
      case 2:
        return {PartAnswer::StartAgain, {}};
      default:
        return {PartAnswer::Cancel, {}};
      }
    }
  }

  // Another handbox or firmware, or a description we cannot read: only starting again reads it.
  const QString reason =
      info ? QString("The incomplete dump %1 cannot be resumed.\r%2").arg(part, point.Reason)
           : QString("The incomplete dump %1 cannot be resumed: its description %2 cannot be "
                     "used (%3).")
                 .arg(part, ResumeDescriptionName(name), unusable);
  const QString question = reason + "\rStart again and throw it away?";
  if (AskButtonsOver(this, question, {kStartAgain, kCancel}, 2, 2) == 1)
    return {PartAnswer::StartAgain, {}};
  return {PartAnswer::Cancel, {}};
}

MainWindow::PagesShown MainWindow::ShownPages() const {
  return {fromPageBox->Value(), toPageBox->Value(), lowRamCheck->isChecked(),
          lowOnlyCheck->isChecked()};
}

void MainWindow::ShowPages(const PagesShown& pages) {
  // "Include" first: the boxes' rules would clear "Only" without it.
  lowRamCheck->setChecked(pages.LowRam);
  lowOnlyCheck->setChecked(pages.LowOnly);
  fromPageBox->SetValue(pages.From);
  toPageBox->SetValue(pages.To);
}

bool MainWindow::AskDumpFile(const QString& proposed, QString& chosen) {
  const QString folder = DumpStartFolder(
      AppFolderKind, LastDumpFolder(),
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), AppFolder);
  saveDialog->setDirectory(folder);
  saveDialog->selectFile(folder + "/" + QFileInfo(proposed).fileName());
  // Over the window, as the other dialogs are; the size the user gave it stays.
  if (!saveDialog->testAttribute(Qt::WA_Resized)) saveDialog->resize(saveDialog->sizeHint());
  PlaceOverForm(this, saveDialog);
  if (m_saveDialogHook) {
    auto hook = m_saveDialogHook;
    QTimer::singleShot(0, saveDialog, [this, hook] { RunGuarded([&] { hook(saveDialog); }); });
  }
  if (saveDialog->exec() != QDialog::Accepted || saveDialog->selectedFiles().isEmpty())
    return false;
  chosen = saveDialog->selectedFiles().first();
  RememberDumpFolder(QFileInfo(chosen).absolutePath());
  return true;
}
