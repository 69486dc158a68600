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
    if (const std::optional<TDeviceAccess> access = GatherDeviceAccess(device))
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
bool SameHandbox(const TDumpIdent& a, const TDumpIdent& b) {
  const bool sameModel = a.Model == b.Model || DownloadModelOf(a.Model) == b.Model ||
                         DownloadModelOf(b.Model) == a.Model;
  return sameModel && a.FirmwareVersion == b.FirmwareVersion && a.FirmwareDate == b.FirmwareDate;
}

// The description beside an incomplete dump, when it is one this program wrote;
// else why not.
std::optional<TResumeInfo> ReadPartDescription(const QString& name, QString& why) {
  const std::optional<QByteArray> text =
      ReadRegularFile(ResumeDescriptionName(name), 1 << 20, &why);
  if (!text) {
    if (why.isEmpty()) why = "it is missing";
    return std::nullopt;
  }
  return ParseResumeText(*text, why);
}

// Screen readers skip what is invisible, and a spinner has no name to read.
class TSpinnerAccessible : public QAccessibleWidget {
public:
  explicit TSpinnerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
  QString text(QAccessible::Text) const override { return QString(); }
};

QAccessibleInterface* SpinnerAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("TSpinnerLabel") && object && object->isWidgetType())
    return new TSpinnerAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

} // namespace

// Handlers that talk over the port count themselves here, so that a close
// request that arrives meanwhile waits until the port is free again.
class TPortUse {
public:
  explicit TPortUse(TFHarvix* form) : F(form) { ++F->FPortUsers; }
  ~TPortUse() {
    // A search the command's transactions wished for is its next step.
    if (F->FPortUsers == 1) RunGuarded([this] { RunWantedSearch(F->ApdCom); });
    if (--F->FPortUsers == 0 && F->FCloseWanted) F->FinishDeferredClose();
  }

private:
  TFHarvix* F;
};

// The window's side of a run. The run calls it on the worker: what it shows
// travels to the window as queued calls, the progress folded into one call per
// look of the eye, and a question waits there until the window's dialog is closed.
class TWindowDumpObserver : public TDumpObserver {
public:
  explicit TWindowDumpObserver(TFHarvix* form) : F(form) {
    FApplyLater.setSingleShot(true);
    QObject::connect(&FApplyLater, &QTimer::timeout, &FContext,
                     [this] { RunGuarded([this] { Apply(); }); });
    FSinceShown.start();
    FStalled.setSingleShot(true);
    FStalled.setInterval(kRateStalledMs);
    QObject::connect(&FStalled, &QTimer::timeout, &FContext, [this] {
      if (F->SBarPanel1->isVisible()) F->SBarPanel1->setText(kWaitingForHandbox);
    });
  }
  bool CancelRequested() override { return F->CancelRequested; }
  bool AskDownload() override {
    if (F->FQuietClose) return true;
    return Ask(1, [this](std::function<void(int)> answer) {
             OpenChoiceOver(F, "Data Mode required", "Download", "Peek", 1, answer);
           }) == 1;
  }
  void OfferFasterBaud(TScopePort& port) override { ::OfferFasterBaud(port); }
  void ShowMessage(const QString& text) override {
    if (F->FQuietClose) {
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
    Change([&](TShown& s) { s.Label = text; });
  }
  void SetProgressMax(int max) override {
    Change([&](TShown& s) { s.Max = max; });
  }
  void SetProgress(int position) override {
    Change([&](TShown& s) { s.Progress = position; });
  }
  void Spin(int position) override {
    Change([&](TShown& s) { s.Spin = position; });
  }
  void ReadingStarts() override {
    Ordered([this] {
      F->PB1->setMinimum(0);
      ScreenCursorBusy();
      F->SBLoad->setText(kCancel);
    });
  }
  void ReadingEnds() override {
    Ordered([this] {
      FApplyLater.stop();
      FStalled.stop();
      F->Label2->clear(); // at rest the spinner shows nothing
      F->SBLoad->setText(kRun);
      F->PB1->setValue(0);
      F->SBarPanel1->clear();
      F->SBarPanel1->setMinimumWidth(0);
      F->SBarPanel1->setVisible(false);
      F->FitStatusBar();
    });
  }
  void RestoreCursor() override {
    Ordered([] { ScreenCursorDefault(); });
  }
  void BytesDone(qint64 done, qint64 total) override {
    if (F->FReadHook) F->FReadHook(done, total);
    Change([&](TShown& s) {
      s.Done = done;
      s.Total = total;
    });
  }
  void Completed(const TDumpSummary& summary) override {
    const QString text = CompletionText(summary);
    // The message waits in the window; a desktop notice reaches a user looking elsewhere.
    Ordered([this, text] {
      if (!F->FQuietClose && !F->isActiveWindow())
        NotifyDesktop("Dump complete", QString(text).replace('\r', '\n'));
    });
    ShowMessage(text);
  }

private:
  // The eye needs a change at most this often; each read makes one, and
  // painting each would cost more than the read.
  static constexpr int kShowEveryMs = 33;

  // What the run has shown since the window last looked; unset: no change.
  struct TShown {
    std::optional<QString> Label;
    std::optional<int> Max, Progress, Spin;
    std::optional<qint64> Done, Total;
  };

  // On the worker: the change waits in FShown, and the window is told once.
  template <typename Edit> void Change(Edit edit) {
    {
      QMutexLocker lock(&FLock);
      edit(FShown);
    }
    if (!FToldWindow.exchange(true)) PostTo(&FContext, [this] { ApplySoon(); });
  }
  // After the changes before it, in the order the run made the calls.
  void Ordered(std::function<void()> fn) {
    PostTo(&FContext, [this, fn = std::move(fn)] {
      Apply();
      fn();
    });
  }
  // A question from the worker, which waits for the answer. A question that
  // comes once a signal closes the window gets the answer Esc gives it.
  int Ask(int quietAnswer, std::function<void(std::function<void(int)>)> open) {
    return AwaitGuiAnswer<int>([this, quietAnswer, open](std::function<void(int)> answer) {
      Apply();
      if (F->FQuietClose) {
        answer(quietAnswer);
        return;
      }
      open(answer);
    });
  }

  void ApplySoon() {
    const qint64 since = FSinceShown.elapsed();
    if (since >= kShowEveryMs)
      Apply();
    else if (!FApplyLater.isActive())
      FApplyLater.start(int(kShowEveryMs - since));
  }
  // On the window's thread: shows the latest of each change.
  void Apply() {
    static const char* const kSpinner[] = {"|", "/", "-", "\\"};
    FApplyLater.stop();
    FToldWindow = false;
    TShown shown;
    {
      QMutexLocker lock(&FLock);
      std::swap(shown, FShown);
    }
    FSinceShown.start();
    if (shown.Label) F->Label4->setText(*shown.Label);
    if (shown.Max) F->PB1->setMaximum(*shown.Max);
    // The bar repaints only when it moves by a pixel.
    if (shown.Progress) F->PB1->setValue(*shown.Progress);
    if (shown.Spin) F->Label2->setText(kSpinner[*shown.Spin % 4]);
    if (shown.Done) ShowRate(*shown.Done, *shown.Total);
  }
  void ShowRate(qint64 done, qint64 total) {
    FStalled.start();
    const std::optional<QString> text = Rate.Update(done, total);
    if (!text || text->isEmpty()) return;
    F->SBarPanel1->setText(*text);
    // The panel only widens during a run, so panel 0 does not jump each second.
    F->SBarPanel1->setMinimumWidth(
        std::max(F->SBarPanel1->minimumWidth(), F->SBarPanel1->sizeHint().width()));
    F->SBarPanel1->setVisible(true);
    F->FitStatusBar();
  }

  TFHarvix* F;
  QObject FContext; // on the window's thread: its queued calls go with the observer
  QMutex FLock;
  TShown FShown;
  std::atomic<bool> FToldWindow{false};
  TRateMeter Rate;
  QTimer FApplyLater;
  QTimer FStalled; // no read for a while: the rate shown is stale
  QElapsedTimer FSinceShown;
};

// A run on the worker: what it writes into and what it shows through.
struct TFHarvix::TDumpJob {
  std::unique_ptr<TDumpFile> File;
  std::unique_ptr<TWindowDumpObserver> Observer;
};

// ---- construction and layout ---------------------------------------------------

TSpinnerLabel::TSpinnerLabel(QWidget* parent) : QLabel(parent) {
  static const bool installed = (QAccessible::installFactory(SpinnerAccessible), true);
  (void)installed;
}

TFHarvix::TFHarvix(const QString& programPath) : QMainWindow(nullptr) {
  BuildControls();
  FormCreate(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath);
  adjustSize();
  move(45, 127);
}

TFHarvix::~TFHarvix() {
  RunGuarded([&] {
    if (ApdCom.Open()) ClosePort(ApdCom);
  });
  ApdCom.SetEvents(nullptr);
  FPortWatch.reset();
  if (FQuietPrompter && &Prompter() == FQuietPrompter.get()) {
    SetPrompter(FPromptsBefore);
    SetDialogObserver(FDialogsBefore);
  }
  if (MainForm() == this) SetMainForm(nullptr);
  if (ApdCom.LogMemo == &FMemoLines) ApdCom.LogMemo = nullptr;
}

void TFHarvix::BuildControls() {
  setWindowTitle(kCaption);

  MainMenu1 = menuBar();
  ScopeSources = MainMenu1->addMenu("&Scope Sources");
  Utilities1 = MainMenu1->addMenu("Scope &Utilities");
  SetBaudRate1 = Utilities1->addMenu("Set &Baud Rate");
  BaudCheck1 = Utilities1->addAction("Baud &Check");
  N1 = Utilities1->addSeparator();
  UserDataOnly1 = Utilities1->addAction("User &Data Only");
  Utilities1->addSeparator();
  CompareDumps1 = Utilities1->addAction("Co&mpare Dumps…");
  About1 = MainMenu1->addAction("&About");
  Exit1 = MainMenu1->addAction("E&xit");

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartupPromptMs);

  BuildPanel();
  BuildSaveDialog();
  ConnectHandlers();
}

void TFHarvix::BuildPanel() {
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
  Label1 = new QLabel("&Page", client);
  sized(Label1, 10, true);
  RxFrom = new THexSpinEdit(client);
  RxFrom->SetValue(2);
  RxFrom->setAccessibleName("From page");
  Label1->setBuddy(RxFrom);
  Label3 = new QLabel("&to", client);
  sized(Label3, 10, true);
  RxTo = new THexSpinEdit(client);
  RxTo->SetValue(2);
  RxTo->setAccessibleName("To page");
  Label3->setBuddy(RxTo);
  auto* pages = new QHBoxLayout;
  pages->addWidget(Label1);
  pages->addWidget(RxFrom);
  pages->addSpacing(client->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  pages->addWidget(Label3);
  pages->addWidget(RxTo);
  pages->addStretch(1);
  rows->addLayout(pages);

  CBLowRam = new QCheckBox("&Include 0000-7FFF", client);
  CBLowOnly = new QCheckBox("&Only", client);
  CBLowOnly->setAccessibleName("Only 0000-7FFF");
  auto* lowRam = new QHBoxLayout;
  lowRam->addWidget(CBLowRam);
  lowRam->addWidget(CBLowOnly);
  lowRam->addStretch(1);
  rows->addLayout(lowRam);
  CBNoLog = new QCheckBox("&No Logging", client);
  CBNoLog->setChecked(true);
  rows->addWidget(CBNoLog, 0, Qt::AlignLeft);

  SBLoad = new QPushButton(kRun, client);
  SBLoad->setEnabled(false);
  SBLoad->setDefault(true); // Enter in the window presses it (keyPressEvent)
  Label4 = new QLabel(client);
  sized(Label4, 12, false);
  Label4->setAccessibleName("Reading");
  // Room for the longest caption, so that the row keeps still during a run.
  int label4Width = 0;
  for (const char* t : {"Doing LowRam", "Doing Flash", "Doing PG:FF"})
    label4Width = std::max(label4Width, Label4->fontMetrics().horizontalAdvance(t));
  Label4->setMinimumWidth(label4Width);
  Label2 = new TSpinnerLabel(client);
  sized(Label2, 10, false);
  Label2->setAlignment(Qt::AlignCenter);
  int spinWidth = 0;
  for (const char* t : {"|", "/", "-", "\\"})
    spinWidth = std::max(spinWidth, Label2->fontMetrics().horizontalAdvance(t));
  Label2->setFixedWidth(spinWidth + Label2->fontMetrics().averageCharWidth());
  Label2->setMinimumHeight(Label2->fontMetrics().height());
  auto* run = new QHBoxLayout;
  run->addWidget(SBLoad);
  run->addWidget(Label4, 1);
  run->addWidget(Label2);
  rows->addLayout(run);
  rows->addStretch(1);

  Memo1 = new QPlainTextEdit(client);
  Memo1->setVisible(false);
  PB1 = new QProgressBar(frame);
  PB1->setRange(0, 100);
  PB1->setTextVisible(false);
  PB1->setAccessibleName("Progress");
  column->addWidget(PB1);

  SBar = statusBar();
  SBar->setSizeGripEnabled(false);
  // Labels take the width their text needs, so the window widens rather than cut it.
  const int inset = SBar->fontMetrics().averageCharWidth();
  SBarPanel0 = new QLabel(SBar);
  SBarPanel0->setAccessibleName("Connection");
  SBarPanel0->setContentsMargins(inset / 2, 0, inset, 0);
  SBar->addWidget(SBarPanel0, 1);
  // Shown only during a run, so that the idle status bar is panel 0 alone.
  SBarPanel1 = new QLabel(SBar);
  SBarPanel1->setAccessibleName("Rate");
  SBarPanel1->setContentsMargins(inset / 2, 0, inset, 0);
  SBarPanel1->setVisible(false);
  SBar->addWidget(SBarPanel1);

  // Room for the longest status texts foreseen, so the window keeps its width.
  for (const QString& t : {QString("AutostarII Dnld on COM255 at 115200 baud"),
                           QString("COM255 at 115200 baud. No checks done yet"),
                           QString("COM255 at 115200 baud. No scope detected")}) {
    SBarPanel0->setText(t);
    FStatusRoom = std::max(FStatusRoom, SBarPanel0->sizeHint().width());
  }
  SBarPanel0->clear();
  SBarPanel0->setMinimumWidth(FStatusRoom);
  FitStatusBar();

  setTabOrder(RxFrom, RxTo);
  setTabOrder(RxTo, CBLowRam);
  setTabOrder(CBLowRam, CBLowOnly);
  setTabOrder(CBLowOnly, CBNoLog);
  setTabOrder(CBNoLog, SBLoad);

  auto* runKey = new QAction(this);
  runKey->setShortcut(kRunShortcut);
  addAction(runKey);
  connect(runKey, &QAction::triggered, this, [this] {
    if (SBLoad->isEnabled()) SBLoad->animateClick();
  });
}

void TFHarvix::BuildSaveDialog() {
  SD1 = new QFileDialog(this);
  SD1->setAcceptMode(QFileDialog::AcceptSave);
  SD1->setFileMode(QFileDialog::AnyFile);
  SD1->setDefaultSuffix("bin");
  SD1->setNameFilter(kSaveFilter);
  SD1->setSizeGripEnabled(true);
}

void TFHarvix::ConnectHandlers() {
  auto guarded = [](std::function<void()> f) { return [f] { RunGuarded(f); }; };
  connect(ScopeSources, &QMenu::aboutToShow, this, guarded([this] { ScopeSourcesClick(); }));
  connect(BaudCheck1, &QAction::triggered, this, guarded([this] { BaudCheck1Click(); }));
  connect(UserDataOnly1, &QAction::triggered, this, guarded([this] { UserDataOnly1Click(); }));
  connect(CompareDumps1, &QAction::triggered, this,
          guarded([this] { CompareDumpsClick(this, FPickDumpsHook); }));
  connect(About1, &QAction::triggered, this, guarded([this] { About1Click(); }));
  connect(Exit1, &QAction::triggered, this, guarded([this] { Exit1Click(); }));
  connect(Timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
  connect(SBLoad, &QPushButton::clicked, this, guarded([this] { SBLoadClick(); }));
  // These run on every change of the checked state, also when the program itself
  // makes it: the low-RAM rules must hold whoever ticks the box.
  connect(CBLowRam, &QCheckBox::toggled, this, guarded([this] { CBLowRamClick(); }));
  connect(CBLowOnly, &QCheckBox::toggled, this, guarded([this] { CBLowOnlyClick(); }));
  connect(CBNoLog, &QCheckBox::clicked, this, guarded([this] { CBNoLogClick(); }));
}

void TFHarvix::SetStatus(const QString& text) {
  SBarPanel0->setText(WithDevicePaths(text));
  SBarPanel0->setMinimumWidth(std::max(FStatusRoom, SBarPanel0->sizeHint().width()));
  FitStatusBar();
}

void TFHarvix::FitStatusBar() {
  // The window's layout leaves out what the status bar needs: the panels'
  // room is asked of the controls' area, which also holds every menu title on one row.
  SBar->layout()->activate();
  centralWidget()->setMinimumWidth(
      std::max(MainMenu1->sizeHint().width() + MainMenu1->fontMetrics().averageCharWidth(),
               SBar->minimumSizeHint().width()));
}

void TFHarvix::keyPressEvent(QKeyEvent* event) {
  // Run is the window's default button: Enter that no control took presses it.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && SBLoad->isEnabled()) {
    SBLoad->animateClick();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- window events ---------------------------------------------------------------

void TFHarvix::FormCreate(const QString& programPath) {
  ApdCom.SetBaud(115200);
  ApdCom.InSize = 32768;
  ApdCom.OutSize = 8192;
  ApdCom.SetLogSize(200000);
  ApdCom.LogMemo = &FMemoLines;

  InitAppFolders(programPath);
  FPortMenus = std::make_unique<TPortMenus>(
      ScopeSources, SetBaudRate1, [this](QAction* a) { RunGuarded([&] { OnSelectPort(a); }); },
      [this](QAction* a) { RunGuarded([&] { OnSelectBaud(a); }); });
  FPortMenus->SetStatusPanel([this](const QString& t) { SetStatus(t); });
  FPortMenus->SetSelectPort([this](QAction* a) { OnSelectPort(a); });
  // With a handbox connected its status stays; the notice shows for a while.
  FPortWatch = std::make_unique<TPortWatch>(
      ApdCom, *FPortMenus,
      [this](const QString& t) {
        if (ApdCom.State.ScopeFound)
          SBar->showMessage(WithDevicePaths(t), kPortNoticeMs);
        else
          SetStatus(t);
      },
      [this](int n) {
        // Asked once the watch's own work is done, never inside it.
        QTimer::singleShot(0, this, [this, n] { RunGuarded([&] { OfferSearchOn(n); }); });
      });
  FPortWatch->SetPortTaken([this] { return FWorker && FWorker->Busy(); });
  FPortWatch->Start();
  InitPort(ApdCom, "Harvix");
  IniFileName = SettingsFileName();
  Label4->setText(QString());
  BindPortEvents(ApdCom);
  // A search wished for during a job runs there, as the job's next step; one
  // wished for by the window's own commands becomes a job of its own.
  FLinkEvents = std::make_unique<TMenuLinkEvents>(
      *FPortMenus,
      [this](TScopePort&) {
        QAction* autoDetect = nullptr;
        RunOnGui([&] { autoDetect = FPortMenus->AutoDetectItem(); });
        if (OnGuiThread())
          OnSelectPort(autoDetect);
        else
          SelectPortHere(autoDetect);
      },
      // The search box's Cancel, or a close request, ends an identification too.
      [this] { return FSearchCancel || FQuietClose; });
  FWorker = std::make_unique<TPortWorker>();
  ApdCom.SetEvents(FLinkEvents.get());
  SetMainForm(this);
}

void TFHarvix::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) RunGuarded([&] { FormShow(); });
}

void TFHarvix::FormShow() {
  Timer1->start();
}

void TFHarvix::Timer1Timer() {
  Timer1->stop();
  ApdCom.State.SkipAutoDetect =
      AskChoiceOver(this, "Try to AutoDetect a connected scope", "YES", "NO", 2) != 1;
  OnSelectPort(ScopeSources->menuAction());
}

bool TFHarvix::FormCloseQuery() {
  bool canClose = !ApdCom.State.DetectBusy;
  if (canClose && ApdCom.State.PortValid) canClose = CanClosePort(ApdCom);
  return canClose;
}

void TFHarvix::FormClose() {
  ApdCom.State.ScopeFound = false;
  ClosePort(ApdCom);
}

// A close request during a dump run cancels the run and waits: the window closes,
// through the usual close query, once the run has finished its closing steps, so
// the port is never released under a run. A baud command is waited for likewise.
void TFHarvix::closeEvent(QCloseEvent* event) {
  event->ignore();
  RunGuarded([&] {
    if (FRunning) {
      FCloseWanted = true;
      CancelRequested = true;
      return;
    }
    // A close request during a port search is its box's Esc: the search stops
    // and the window stays. A signal's close stops it too, and closes after it;
    // a short command is waited for.
    if (FSearches > 0 && !FQuietClose) {
      FSearchCancel = true;
      return;
    }
    // The port is the job's while it runs: nothing of it is read here meanwhile.
    // A selection inside a command (Baud Check's search) refuses the close.
    if (FPortUsers > 0) {
      if (FSelecting && !FQuietClose) {
        FCloseWanted = false;
        return;
      }
      FCloseWanted = true;
      FSearchCancel = true;
      return;
    }
    // The closing job below has let the port go: now the window goes.
    if (FPortClosed) {
      FPortClosed = false;
      event->accept();
      return;
    }
    FCloseWanted = false;
    // No job runs: the port's state is this thread's to read.
    if (!FQuietClose && ApdCom.State.DetectBusy) return;
    // The checks talk to the handbox and may ask: on the worker, like every wait for it.
    const bool quiet = FQuietClose;
    auto closed = std::make_shared<bool>(false);
    StartPortJob(
        false,
        [this, quiet, closed] {
          if (quiet) {
            // The handbox is left out of download mode and at 9600 whatever the checks say.
            if (ApdCom.State.PortValid && ApdCom.Open()) LeaveDownloadMode(ApdCom);
            if (!ApdCom.State.DetectBusy && ApdCom.State.PortValid) CanClosePort(ApdCom);
          } else if (!FormCloseQuery()) {
            return;
          }
          FormClose();
          *closed = true;
        },
        [this, closed] {
          FCloseWanted = false;
          if (!*closed) return;
          FPortClosed = true;
          close();
        });
  });
}

void TFHarvix::CloseBySignal() {
  if (!FQuietClose) {
    FQuietClose = true;
    FQuietPrompter = std::make_unique<TConsolePrompter>(
        [this](const QString& text, const QString& b1, const QString& b2, int focus) {
          return SafeAnswer(text, b1, b2, focus, ApdCom.State.HandboxBaudChanged);
        });
    FPromptsBefore = &Prompter();
    SetPrompter(FQuietPrompter.get());
    // The window's own dialogs still come up, but are answered at once so.
    FDialogsBefore = CurrentDialogObserver();
    SetDialogObserver([this, before = FDialogsBefore](const DialogEvent& e) {
      if (before) before(e);
      return AnswerUnattended(e, ApdCom.State.HandboxBaudChanged);
    });
    Timer1->stop();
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

void TFHarvix::FinishDeferredClose() {
  QTimer::singleShot(0, this, [this] {
    if (FCloseWanted && FPortUsers == 0) close();
  });
}

void TFHarvix::PortJobBegins() {
  ++FPortUsers;
  for (QAction* a :
       {ScopeSources->menuAction(), SetBaudRate1->menuAction(), BaudCheck1, UserDataOnly1})
    a->setEnabled(false);
}

void TFHarvix::PortJobEnds() {
  for (QAction* a :
       {ScopeSources->menuAction(), SetBaudRate1->menuAction(), BaudCheck1, UserDataOnly1})
    a->setEnabled(true);
  if (--FPortUsers == 0 && FCloseWanted) FinishDeferredClose();
}

// ---- menu commands -----------------------------------------------------------------

void TFHarvix::OnSelectPort(QAction* item) {
  // Counted once the job is over and the menus are back, for those who wait on it.
  StartPortJob(
      true, [this, item] { SelectPortHere(item, false); }, [this] { ++FSelectionsDone; });
}

void TFHarvix::StartPortJob(bool search, std::function<void()> job, std::function<void()> after) {
  FSearchCancel = false;
  if (search) ++FSearches;
  PortJobBegins();
  FWorker->Start(
      [this, job] {
        job();
        // A search the job's own transactions wished for is its next step.
        RunWantedSearch(ApdCom);
      },
      [this, search, after](const QString& failure) {
        if (search) --FSearches;
        PortJobEnds();
        if (!failure.isEmpty()) ReportError(failure);
        if (after) after();
      });
}

// On whichever thread drives the port now: the worker for a job, the window's
// thread for its own commands. What the window shows is set on its thread.
void TFHarvix::SelectPortHere(QAction* item, bool counted) {
  FSelecting = true;
  struct TCount {
    TFHarvix* F;
    bool Counted;
    ~TCount() {
      F->FSelecting = false;
      if (!Counted) return;
      try {
        RunOnGui([this] { ++F->FSelectionsDone; });
      } catch (...) {
        // Only those who wait on a selection miss it.
      }
    }
  } count{this, counted};
  QString selection;
  if (!ChooseScopeSource(item, ApdCom, *FPortMenus, selection, &FSearchCancel)) return;
  RunOnGui([this] { ShowSelection(); });
}

void TFHarvix::ShowSelection() {
  const QString testFile = PortTestFileName();
  ApdCom.State.DetectBusy = false;
  SBLoad->setEnabled(false);
  const TModelRow& row = ScopeRow(ApdCom);
  CBLowRam->setEnabled(row.LowRamUsable);
  CBLowOnly->setEnabled(CBLowRam->isEnabled());
  if (ApdCom.State.ScopeFound) {
    // The handbox found again (after a pulled cable, say) keeps the range and
    // options the user set, so that a part read with them can still be resumed.
    const TDumpIdent found = CurrentDumpIdent(ApdCom.State.Scope);
    const bool again = FLastHandbox && SameHandbox(*FLastHandbox, found);
    FLastHandbox = found;
    FHandboxPort = ApdCom.ComNumber();
    const TPagesShown shown = ShownPages();
    FPortMenus->UpdateBaudMenu(ApdCom);
    RxFrom->SetMinValue(0);
    RxFrom->SetValue(0);
    RxTo->SetMinValue(0);
    RxTo->SetMaxValue(1);
    SBLoad->setEnabled(true);
    const TPageRange& range = row.Range;
    const bool known = range.ToMax > 0;
    if (range.FromMax >= 0) {
      RxFrom->SetMinValue(range.FromMin);
      RxFrom->SetMaxValue(range.FromMax);
      RxFrom->SetValue(range.FromMin);
      RxTo->SetMinValue(range.FromMin);
    }
    if (known) {
      RxTo->SetMaxValue(range.ToMax);
      RxTo->SetValue(range.ToMax);
    }
    if (!row.LowRamUsable) {
      CBLowRam->setChecked(false);
      CBLowOnly->setChecked(false);
    }
    if (again) ShowPages(shown);
    if (!known) {
      SBLoad->setEnabled(false);
      SaveLog(testFile, ApdCom);
    }
    SetStatus(BuildStatusText(ApdCom, !ApdCom.State.SkipAutoDetect));
  } else {
    SetStatus(BuildStatusText(ApdCom, !ApdCom.State.SkipAutoDetect));
    SaveLog(testFile, ApdCom);
  }
  ApdCom.State.SkipAutoDetect = false;
  // The selection has just looked: a search its own transactions wished for is answered.
  ApdCom.Recovery.SearchWanted = false;
  RefreshLog(ApdCom);
  ScreenCursorDefault();
  // After the selection's end, so that a search on the worker does not wait for the user.
  QTimer::singleShot(0, this, [this] { RunGuarded([this] { TellPermissionOnce(); }); });
}

void TFHarvix::OfferSearchOn(int n) {
  // Only the port the handbox was found on and that we no longer hold, and only
  // while nothing else is going on.
  // A job's port is not read from here: the job state is asked first.
  if (FRunning || FQuietClose || FPortUsers > 0 || (FWorker && FWorker->Busy())) return;
  if (n != FHandboxPort || (ApdCom.Open() && ApdCom.ComNumber() == n)) return;
  if (ApdCom.State.DetectBusy) return;
  if (QApplication::activeModalWidget()) return;
  const QString question = QString("COM%1 is back. Look for the handbox on it?").arg(n);
  if (AskChoiceOver(this, WithDevicePaths(question), "YES", "NO", 1) != 1) return;
  for (QAction* item : ScopeSources->actions())
    if (ItemTag(item) == n) {
      OnSelectPort(item);
      return;
    }
}

void TFHarvix::TellPermissionOnce() {
  if (!PermissionDenial().Seen || FPermissionTold) return;
  FPermissionTold = true;
  ShowMessageOver(this, PermissionText());
}

void TFHarvix::ScopeSourcesClick() {
  FPortMenus->RefreshPorts(ApdCom);
}

void TFHarvix::OnSelectBaud(QAction* item) {
  const int rate = ItemTag(item);
  StartPortJob(false, [this, rate] {
    // A rate the driver refused is taken off the menu too.
    if (ApdCom.State.PortValid && (SetScopeBaud(ApdCom, rate) || ApdCom.RateRefused(rate)))
      RunOnGui([this] { FPortMenus->UpdateBaudMenu(ApdCom); });
  });
}

void TFHarvix::BaudCheck1Click() {
  StartPortJob(false, [this] {
    QChar letter;
    if (TestBauds(ApdCom, *FPortMenus, nullptr, letter, 1) != -1) return;
    QAction* autoDetect = nullptr;
    RunOnGui([&] { autoDetect = FPortMenus->AutoDetectItem(); });
    SelectPortHere(autoDetect);
  });
}

void TFHarvix::About1Click() {
  ShowMessageOver(this, GetVersionInfo());
}

void TFHarvix::Exit1Click() {
  close();
}

void TFHarvix::CBNoLogClick() {}

// ---- low-RAM options and the user-data range ---------------------------------------

void TFHarvix::CBLowRamClick() {
  if (CBLowOnly->isChecked() && !CBLowRam->isChecked()) CBLowOnly->setChecked(false);
}

void TFHarvix::CBLowOnlyClick() {
  if (CBLowOnly->isChecked() && !CBLowRam->isChecked()) CBLowRam->setChecked(true);
}

void TFHarvix::UserDataOnly1Click() {
  const int firstPage = ScopeRow(ApdCom).UserDataPage;
  if (firstPage < 0) return;
  // ":uF#" waits for the handbox, so it is asked on the worker; the range is set here.
  auto free = std::make_shared<std::optional<int64_t>>();
  StartPortJob(
      false, [this, free] { *free = GetUserDataFree(ApdCom); },
      [this, firstPage, free] {
        if (!*free) return;
        constexpr int64_t kUserDataTop = 0x70000;
        constexpr int64_t kHalfPage = 0x8000;
        const int64_t pages = (kUserDataTop - **free) / kHalfPage; // truncates toward zero
        RxFrom->SetValue(firstPage);
        const int64_t to = RxFrom->Value() + pages;
        RxTo->SetValue(int(std::clamp<int64_t>(to, INT_MIN, INT_MAX)));
      });
}

// ---- the dump run ---------------------------------------------------------------------

void TFHarvix::SBLoadClick() {
  // A run that was cancelled is still finishing; a click now must neither undo
  // the cancel nor start a second run on top of it.
  if (FRunning && SBLoad->text() != kCancel) return;
  CancelRequested = SBLoad->text() == kCancel;
  if (CancelRequested) {
    SBLoad->setText(kRun);
    ScreenCursorDefault();
    return;
  }
  StartDump();
}

void TFHarvix::StartDump() {
  // The options are read once, so that a box clicked during the run cannot
  // leave logging paused or change the layout half way.
  TDumpPlan plan;
  plan.LowOnly = CBLowOnly->isChecked();
  plan.LowRam = CBLowRam->isChecked();
  plan.NoLog = CBNoLog->isChecked();
  plan.From = RxFrom->Value();
  plan.To = RxTo->Value();
  if (!plan.LowOnly && plan.To < plan.From) {
    ShowMessageOver(this, kRangeMessage);
    return;
  }
  plan.Model = ApdCom.State.Scope.ScopeModel;
  plan.Models = &ModelsOf(ApdCom);
  if (!IsAcceptedModel(plan.Model, *plan.Models)) return;

  TPortUse use(this);
  FRunning = true;
  // Until the run is handed to the worker, any way out of here ends it.
  struct TRunningFlag {
    bool& Flag;
    bool Kept = false;
    ~TRunningFlag() {
      if (!Kept) Flag = false;
    }
  } runningFlag{FRunning};

  LogDumpHeader(ApdCom, plan.Model);
  QString name;
  if (!AskDumpFile(AppFolder + DumpStem(plan) + ".bin", name) || FQuietClose) return;
  // Before anything is asked of the handbox: files we could never write end the run here.
  const QString refusal = CheckDumpTargets(name);
  if (!refusal.isEmpty()) {
    ShowMessageOver(this, refusal);
    return;
  }
  const TPartDecision part = DecidePart(plan, name);
  // A part the question was about stays as it is, also when a signal closed the question.
  if (part.Answer == TPartAnswer::Cancel || FQuietClose) return;
  std::optional<TDumpResume> resume;
  if (part.Answer == TPartAnswer::Resume) resume = part.Resume;

  auto job = std::make_unique<TDumpJob>();
  job->File = std::make_unique<TDumpFile>(name);
  TDumpFile& file = *job->File;
  QString why;
  if (resume && !file.Reopen(resume->Offset, why)) {
    ShowMessageOver(this, kReopenFailed + "\r" + file.PartName + "\r(" + why + ")");
    return;
  }
  // Before anything is asked of the handbox: a file we cannot write ends the run here.
  if (!resume && !file.Create(why, TDumpFile::TTargets::Checked)) {
    ShowMessageOver(this, kCreateFailed + "\r" + file.Name + "\r(" + why + ")");
    return;
  }
  job->Observer = std::make_unique<TWindowDumpObserver>(this);
  FDumpJob = std::move(job);
  runningFlag.Kept = true;
  // The log is named after the pages read, which resuming may have set back.
  const QString logName = AppFolder + DumpStem(plan) + "_log.txt";
  TDumpObserver& observer = *FDumpJob->Observer;
  PortJobBegins();
  FWorker->Start([this, plan, &file, logName, &observer,
                  resume] { RunDump(ApdCom, plan, file, logName, observer, resume); },
                 [this](const QString& failure) {
                   FDumpJob.reset();
                   FRunning = false;
                   PortJobEnds();
                   if (!failure.isEmpty()) ReportError(failure);
                 });
}

TFHarvix::TPartDecision TFHarvix::DecidePart(TDumpPlan& plan, const QString& name) {
  const QString part = ResumePartName(name);
  if (!EntryExists(part)) return {TPartAnswer::Fresh, {}};
  TDumpIdent ident = CurrentDumpIdent(ApdCom.State.Scope);
  ident.Model = plan.Model;
  // The method is the one the part was read with; the mode question is not asked again.
  const TResumePoint point = FindResumablePart(name, plan, ident);
  if (point.Offset) {
    TDumpPlan read = plan;
    read.Method = point.Method;
    const QString question = QString("Resume the incomplete dump %1?\r%2.")
                                 .arg(part, ResumeProgressText(read, *point.Offset));
    switch (AskButtonsOver(this, question, {kResume, kStartAgain, kCancel}, 1, 3)) {
    case 1:
      return {TPartAnswer::Resume, point.Resume()};
    case 2:
      return {TPartAnswer::StartAgain, {}};
    default:
      return {TPartAnswer::Cancel, {}};
    }
  }

  // It does not fit the window's pages and options; it may fit its own.
  QString unusable;
  const std::optional<TResumeInfo> info = ReadPartDescription(name, unusable);
  if (info) {
    TDumpPlan own = plan;
    own.From = info->Plan.From;
    own.To = info->Plan.To;
    own.LowRam = info->Plan.LowRam;
    own.LowOnly = info->Plan.LowOnly;
    const TResumePoint ownPoint = FindResumablePart(name, own, ident);
    if (ownPoint.Offset) {
      TDumpPlan read = own;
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
        return {TPartAnswer::Resume, ownPoint.Resume()};
      case 2:
        return {TPartAnswer::StartAgain, {}};
      default:
        return {TPartAnswer::Cancel, {}};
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
    return {TPartAnswer::StartAgain, {}};
  return {TPartAnswer::Cancel, {}};
}

TFHarvix::TPagesShown TFHarvix::ShownPages() const {
  return {RxFrom->Value(), RxTo->Value(), CBLowRam->isChecked(), CBLowOnly->isChecked()};
}

void TFHarvix::ShowPages(const TPagesShown& pages) {
  // "Include" first: the boxes' rules would clear "Only" without it.
  CBLowRam->setChecked(pages.LowRam);
  CBLowOnly->setChecked(pages.LowOnly);
  RxFrom->SetValue(pages.From);
  RxTo->SetValue(pages.To);
}

bool TFHarvix::AskDumpFile(const QString& proposed, QString& chosen) {
  const QString folder = DumpStartFolder(
      AppFolderKind, LastDumpFolder(),
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), AppFolder);
  SD1->setDirectory(folder);
  SD1->selectFile(folder + "/" + QFileInfo(proposed).fileName());
  // Over the window, as the other dialogs are; the size the user gave it stays.
  if (!SD1->testAttribute(Qt::WA_Resized)) SD1->resize(SD1->sizeHint());
  PlaceOverForm(this, SD1);
  if (FSaveDialogHook) {
    auto hook = FSaveDialogHook;
    QTimer::singleShot(0, SD1, [this, hook] { RunGuarded([&] { hook(SD1); }); });
  }
  if (SD1->exec() != QDialog::Accepted || SD1->selectedFiles().isEmpty()) return false;
  chosen = SD1->selectedFiles().first();
  RememberDumpFolder(QFileInfo(chosen).absolutePath());
  return true;
}
