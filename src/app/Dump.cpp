/*
 * Runs the main window that reads a connected handbox's memory over the serial port into a file.
 * OnSelectPort sets the page limits for the model found and enables Run; SBLoadClick then starts
 * RunDump, which reads by download mode, extended peeks or two-byte peeks. The run stays on the
 * window's own thread and pumps events between reads, so a click on Cancel or a close request can
 * arrive during it and sets flags that the loops test. TPortUse counts the handlers that hold the
 * port, and a close that has to wait for them goes on when the count is back at zero.
 */
#include "app/Dump.h"
#include "app/PortWatch.h"

#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "platform/HexSpinEdit.h"
#include "platform/Pump.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopePeek.h"
#include "protocol/ScopeSearch.h"
#include "protocol/ScopeState.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "serial/PortMenus.h"
#include "util/StdFuncsMisc.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

// Set by the constructor and cleared by the destructor, so that SelectPortTrampoline, a plain
// function without an object, can find the window or see that it is gone.
TFHarvix* FHarvix = nullptr;
int DumpReadTimeoutMs = kDumpReadTimeoutMs;
// When set, RunDump calls it with the save dialog from within the dialog's own event loop, so that
// code can answer a dialog which otherwise blocks until the user does.
std::function<void(QFileDialog* dialog)> SaveDialogHook;

namespace {

// ---- texts of this window ----------------------------------------------------
const QString kCaption = "Quillmaw";
const QString kRun = "Run";
const QString kCancel = "Cancel";
const QString kRangeMessage = "From page must be lest than or equal to To page";
const QString kNoDownloadMessage = "Couldnt go into download mode";
const QString kCreateFailed = "Could not create output file";
const QString kSaveFilter = "StdBinaryDumpFile ( *.bin )";
const QString kPartSuffix = ".part";

QString IncompleteNote(const QString& partName, qint64 bytes) {
  return QString("The dump is incomplete: %1 holds %2 bytes.").arg(partName).arg(bytes);
}
QString ShortBlockText(int page, int block, int half, int got, int wanted) {
  return QString("Dump stopped: page %1h block %2h (offset %3h) gave %4 of %5 bytes in %6 tries.")
      .arg(HexText(page, 2), HexText(block, 2), HexText(block * 256 + half, 4))
      .arg(got)
      .arg(wanted)
      .arg(kDumpReadTries);
}
QString ShortPeekText(int64_t address, int got, int wanted) {
  return QString("Dump stopped: the peek at address %1h gave %2 of %3 bytes in %4 tries.")
      .arg(HexText(address, 6))
      .arg(got)
      .arg(wanted)
      .arg(kDumpReadTries);
}
QString WriteFailedText(const QString& name, const QString& why) {
  return QString("Could not write to output file %1\r(%2)").arg(name, why);
}
QString PermissionText() {
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = "$USER";
  return "A serial port was found that this user may not open.\r"
         "On Linux the serial devices belong to the group \"dialout\".\r"
         "To get access, run:\r    sudo usermod -aG dialout " +
         user + "\rthen log out and log in again.";
}

// ---- model groups of the run ---------------------------------------------------
// LX600 and LX850 in download mode (16, 17) are taken too: a run leaves them in
// those codes, and refusing them would make every further Run click do nothing.
bool IsAcceptedModel(int m) {
  switch (m) {
  case 3:
  case 4:
  case 5:
  case 7:
  case 8:
  case 9:
  case 10:
  case 12:
  case 13:
  case 14:
  case 15:
  case 16:
  case 17:
  case 24:
    return true;
  default:
    return false;
  }
}
bool IsFullPageModel(int m) {
  // Download mode and extended peeks read the pages of these models whole, 64 KB from offset 0;
  // for other models they start at 8000h unless low RAM is asked for. OnSelectPort tests the same
  // four codes to disable the low-RAM boxes, so both places must change together.
  return m == 4 || m == 5 || m == 13 || m == 14;
}
// The word becomes part of the proposed dump name and of the log name. Each code that
// IsAcceptedModel lets through has one; a code added there but not here would give names without a
// model.
QString ModelWord(int m) {
  switch (m) {
  case 3:
  case 12:
    return "497";
  case 4:
  case 13:
    return "497EP";
  case 5:
  case 14:
    return "Audiostar";
  case 7:
    return "GPS";
  case 8:
    return "RCX";
  case 9:
    return "LX600";
  case 10:
    return "LX850";
  case 15:
    return "ASIIdnld";
  case 16:
    return "LX600dnld";
  case 17:
    return "LX850dnld";
  case 24:
    return "MAXMOUNT";
  default:
    return QString();
  }
}

void SelectPortTrampoline(QAction* item) {
  if (FHarvix) FHarvix->OnSelectPort(item);
}

// A run that must stop early for a reason the user is told about afterwards.
class EDumpFault : public EHarvix {
public:
  using EHarvix::EHarvix;
};

// The dump file: written under "<name>.part" and renamed to the user's name only
// when the run ends as the user meant it to, so a cut-off dump never looks whole.
class TDumpFile {
public:
  explicit TDumpFile(const QString& name) : Name(name), PartName(name + kPartSuffix) {}
  ~TDumpFile() {
    // The part file is removed unless Keep or LeaveIncomplete has settled its fate. A run that
    // ends before either, for instance by an exception while the mode is being chosen, leaves no
    // stray file behind.
    if (FFile.isOpen()) FFile.close();
    if (!FSettled) QFile::remove(PartName);
  }
  bool Create() {
    FFile.setFileName(PartName);
    // Unbuffered hands each block straight to the system, so a full disk shows up at the write
    // that hits it, and Written counts bytes that have really been passed on.
    return FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
  }
  // The user's file is replaced from the moment the reading starts.
  void ReplaceOld() { QFile::remove(Name); }
  void Write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    qint64 n = FFile.write(bytes);
    // A partial write is counted before the throw, so the note about the incomplete file gives the
    // bytes it does hold.
    if (n > 0) Written += n;
    if (n != bytes.size()) throw EDumpFault(WriteFailedText(Name, FFile.errorString()));
  }
  void Close() {
    if (FFile.isOpen()) FFile.close();
  }
  // Complete (or deliberately cut short): the file takes the user's name.
  bool Keep(QString& why) {
    // Settled even when the rename fails: the destructor must then leave the part file, which is
    // the one copy of the data. ReplaceOld has to come first, as QFile::rename does not overwrite
    // an existing file.
    FSettled = true;
    if (QFile::rename(PartName, Name)) return true;
    why = QFile(PartName).errorString();
    return false;
  }
  void LeaveIncomplete() { FSettled = true; }

  QString Name;
  QString PartName;
  qint64 Written = 0;

private:
  QFile FFile;
  bool FSettled = false;
};

} // namespace

// Handlers that talk over the port count themselves here, so that a close
// request that arrives meanwhile waits until the port is free again.
class TPortUse {
public:
  // Handlers can nest, as when BaudCheck1Click calls OnSelectPort, so this is a count and not a
  // flag. Only the outermost handler brings it to zero and lets a waiting close go on.
  explicit TPortUse(TFHarvix* form) : F(form) { ++F->FPortUsers; }
  ~TPortUse() {
    if (--F->FPortUsers == 0 && F->FCloseWanted) F->FinishDeferredClose();
  }

private:
  TFHarvix* F;
};

// ---- construction and layout ---------------------------------------------------

TFHarvix::TFHarvix(const QString& programPath) : QMainWindow(nullptr) {
  FHarvix = this;
  BuildControls();
  FormCreate(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath);
  ApplyLayout();
}

TFHarvix::~TFHarvix() {
  // An exception must not leave a destructor, so the port is closed under RunGuarded. The steps
  // after it take back the pointers and callbacks into this window. The main form, the log list
  // and FHarvix are cleared only while they still point here, so another window that has taken
  // them over is not cut off.
  RunGuarded([&] {
    if (ApdCom.Open()) ClosePort(ApdCom);
  });
  StopPortWatch();
  SetPortMenus(nullptr, nullptr, {}, {});
  SetStatusPanel({});
  AutoDetectItem = nullptr;
  CheckForScopesItem = nullptr;
  if (OnSelectPortHook == &SelectPortTrampoline) OnSelectPortHook = nullptr;
  if (MainForm() == this) SetMainForm(nullptr);
  if (ApdCom.LogMemo == &FMemoLines) ApdCom.LogMemo = nullptr;
  if (FHarvix == this) FHarvix = nullptr;
}

void TFHarvix::BuildControls() {
  setWindowTitle(kCaption);
  setBackgroundRole(QPalette::Button);

  MainMenu1 = menuBar();
  ScopeSources = MainMenu1->addMenu("Scope Sources");
  Utilities1 = MainMenu1->addMenu("Scope Utilities");
  SetBaudRate1 = Utilities1->addMenu("Set Baud Rate");
  BaudCheck1 = Utilities1->addAction("Baud Check");
  N1 = Utilities1->addSeparator();
  UserDataOnly1 = Utilities1->addAction("User Data Only");
  About1 = MainMenu1->addAction("About");
  Exit1 = MainMenu1->addAction("Exit");

  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartupPromptMs);

  // The controls sit at fixed places; the progress bar runs along the bottom.
  auto* frame = new QWidget(this);
  setCentralWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* client = new QWidget(frame);
  column->addWidget(client, 1);

  auto sized = [](QWidget* w, double pt, bool bold) {
    QFont f = w->font();
    f.setPointSizeF(pt);
    f.setBold(bold);
    w->setFont(f);
  };
  Label1 = new QLabel("Page", client);
  sized(Label1, 10, true);
  RxFrom = new THexSpinEdit(client);
  RxFrom->SetValue(2);
  Label3 = new QLabel("to", client);
  sized(Label3, 10, true);
  RxTo = new THexSpinEdit(client);
  RxTo->SetValue(2);
  CBLowRam = new QCheckBox("Include 0000-7FFF", client);
  CBLowOnly = new QCheckBox("Only", client);
  CBNoLog = new QCheckBox("No Logging", client);
  CBNoLog->setChecked(true);
  SBLoad = new QPushButton(kRun, client);
  SBLoad->setFocusPolicy(Qt::NoFocus); // a speed button takes no focus
  SBLoad->setEnabled(false);
  Label4 = new QLabel(client);
  sized(Label4, 12, false);
  Label2 = new QLabel("|", client);
  sized(Label2, 10, false);
  Label2->setAlignment(Qt::AlignCenter);
  Memo1 = new QPlainTextEdit(client);
  Memo1->setVisible(false);
  PB1 = new QProgressBar(frame);
  PB1->setRange(0, 100);
  PB1->setTextVisible(false);
  column->addWidget(PB1);

  SBar = statusBar();
  SBar->setSizeGripEnabled(false);
  SBarPanel0 = new QLabel(SBar);
  SBar->addWidget(SBarPanel0, 1);

  SD1 = new QFileDialog(this);
  SD1->setOption(QFileDialog::DontUseNativeDialog, true);
  SD1->setAcceptMode(QFileDialog::AcceptSave);
  SD1->setFileMode(QFileDialog::AnyFile);
  SD1->setDefaultSuffix("bin");
  SD1->setNameFilter(kSaveFilter);
  SD1->setSizeGripEnabled(true);

  auto guarded = [](std::function<void()> f) { return [f] { RunGuarded(f); }; };
  connect(ScopeSources, &QMenu::aboutToShow, this, guarded([this] { ScopeSourcesClick(); }));
  connect(BaudCheck1, &QAction::triggered, this, guarded([this] { BaudCheck1Click(); }));
  connect(UserDataOnly1, &QAction::triggered, this, guarded([this] { UserDataOnly1Click(); }));
  connect(About1, &QAction::triggered, this, guarded([this] { About1Click(); }));
  connect(Exit1, &QAction::triggered, this, guarded([this] { Exit1Click(); }));
  connect(Timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
  connect(SBLoad, &QPushButton::clicked, this, guarded([this] { SBLoadClick(); }));
  // Like the boxes the window was designed with, these run on every change of the
  // checked state, also when the program itself makes it.
  connect(CBLowRam, &QCheckBox::toggled, this, guarded([this] { CBLowRamClick(); }));
  connect(CBLowOnly, &QCheckBox::toggled, this, guarded([this] { CBLowOnlyClick(); }));
  connect(CBNoLog, &QCheckBox::clicked, this, guarded([this] { CBNoLogClick(); }));
}

// The places were made for an 8-point Windows font; with larger fonts every
// place and size grows by one factor, so the window keeps its look and no text
// is clipped.
void TFHarvix::ApplyLayout() {
  // Room caps the width used for scaling where a place overlaps its neighbour: CBLowRam runs from
  // 8 to 121, but CBLowOnly starts at 120, so its text may use 112.
  struct TPlace {
    QWidget* W;
    QRect R;
    QStringList Texts; // the captions the control must show in full
    int Room = 0;      // width its text may take when the box reaches into a neighbour
  };
  // Labels without a size in the design take the room up to their neighbour.
  const QList<TPlace> places = {
      {Label1, {2, 5, 42, 16}, {}},
      {RxFrom, {46, 2, 43, 21}, {}},
      {Label3, {98, 5, 23, 16}, {}},
      {RxTo, {123, 2, 46, 21}, {}},
      {CBLowRam, {8, 32, 113, 17}, {}, 112},
      {CBLowOnly, {120, 32, 45, 17}, {}},
      {CBNoLog, {8, 48, 97, 17}, {}},
      {SBLoad, {9, 69, 69, 22}, {kRun, kCancel}},
      {Label4, {91, 70, 134, 20}, {"Doing LowRam", "Doing Flash", "Doing PG:FF"}},
      {Label2, {227, 71, 20, 20}, {"|", "/", "-", "\\"}},
      {Memo1, {200, 32, 41, 25}, {}},
  };
  // A control may later show a longer caption than now, so each listed text is tried on, the
  // largest hint is kept, and the present text is put back. A spin box goes by its minimum hint
  // instead.
  auto hintFor = [](const TPlace& p) {
    QSize hint = p.W->sizeHint();
    if (auto* label = qobject_cast<QLabel*>(p.W)) {
      QString keep = label->text();
      for (const QString& t : p.Texts) {
        label->setText(t);
        hint = hint.expandedTo(label->sizeHint());
      }
      label->setText(keep);
    } else if (auto* button = qobject_cast<QPushButton*>(p.W)) {
      QString keep = button->text();
      for (const QString& t : p.Texts) {
        button->setText(t);
        hint = hint.expandedTo(button->sizeHint());
      }
      button->setText(keep);
    } else if (qobject_cast<QSpinBox*>(p.W)) {
      hint = p.W->minimumSizeHint();
    }
    return hint;
  };
  // One factor serves all places. It is set by the control that is tightest in width or height and
  // is never below 1. If a hint is 33 high where the place gives 22, s becomes 1.5, and Label1 at
  // 2,5 with size 42 by 16 moves to 3,8 and grows to 63 by 24. Sizes are rounded up, so that
  // rounding does not clip a text.
  double s = 1.0;
  for (const TPlace& p : places) {
    if (p.W == Memo1) continue;
    QSize hint = hintFor(p);
    const int room = p.Room > 0 ? p.Room : p.R.width();
    s = std::max({s, double(hint.width()) / room, double(hint.height()) / p.R.height()});
  }
  FScale = s;
  auto scaled = [s](const QRect& r) {
    return QRect(int(std::lround(r.x() * s)), int(std::lround(r.y() * s)),
                 int(std::ceil(r.width() * s)), int(std::ceil(r.height() * s)));
  };
  for (const TPlace& p : places)
    p.W->setGeometry(scaled(p.R));
  // Index 9 is Label2's entry in places; a row added before it shifts the number.
  Label2->setFixedSize(scaled(places[9].R).size());

  // Progress bar along the bottom of the client area, status bar below it.
  const int clientW = int(std::ceil(256 * s));
  const int controlsH = int(std::ceil(118 * s));
  const int barH = std::max(int(std::ceil(16 * s)), PB1->minimumSizeHint().height());
  PB1->setFixedHeight(barH);
  Label1->parentWidget()->setMinimumSize(clientW, controlsH);
  SBarPanel0->setMinimumHeight(
      std::max(int(std::ceil(20 * s)) - 4, SBarPanel0->sizeHint().height()));

  // Wide enough for every menu title on one row and for the longest status text.
  QFontMetrics fm(SBarPanel0->font());
  int statusW = 0;
  for (const QString& t : {QString("AutostarII Dnld on COM255 at 115200 baud"),
                           QString("COM255 at 115200 baud. No checks done yet"),
                           QString("COM255 at 115200 baud. No scope detected")})
    statusW = std::max(statusW, fm.horizontalAdvance(t));
  int menuW = 0;
  for (QAction* a : MainMenu1->actions())
    menuW += MainMenu1->actionGeometry(a).width();
  menuW = std::max(menuW, MainMenu1->sizeHint().width());
  const int w = std::max({clientW, statusW + 3 * fm.averageCharWidth() + 8, menuW + 8});
  Label1->parentWidget()->setMinimumWidth(w);
  adjustSize();
  setMinimumSize(size());
  move(45, 127);
}

void TFHarvix::SetStatus(const QString& text) {
  SBarPanel0->setText(text);
  // A status text longer than any foreseen widens the window rather than being cut.
  int need = SBarPanel0->sizeHint().width() + 16;
  if (need > SBarPanel0->width() && need > width() - 8) {
    setMinimumWidth(std::max(minimumWidth(), need + 8));
    resize(std::max(width(), need + 8), height());
  }
}

// ---- window events ---------------------------------------------------------------

void TFHarvix::FormCreate(const QString& programPath) {
  ApdCom.SetBaud(115200);
  ApdCom.InSize = 32768;
  ApdCom.OutSize = 8192;
  ApdCom.SetLogSize(200000);
  ApdCom.LogMemo = &FMemoLines;

  InitConnectionState(programPath);
  SetPortMenus(
      ScopeSources, SetBaudRate1, [this](QAction* a) { RunGuarded([&] { OnSelectPort(a); }); },
      [this](QAction* a) { RunGuarded([&] { OnSelectBaud(a); }); });
  SetStatusPanel([this](const QString& t) { SetStatus(t); });
  // With a handbox connected its status stays; the notice shows for a while.
  StartPortWatch(ApdCom, [this](const QString& t) {
    if (ScopeFound)
      SBar->showMessage(t, kPortNoticeMs);
    else
      SetStatus(t);
  });
  SetFormatSettings();
  InitPort(ApdCom, "Harvix");
  IniFileName = AppFolder + "/Harvix.ini";
  Label4->setText(QString());
  BindPortEvents(ApdCom);
  InstallRecovery();
  SetMainForm(this);
  OnSelectPortHook = &SelectPortTrampoline;
}

void TFHarvix::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous show comes from the window system, for instance on restoring a minimised window,
  // and must not bring up the start-up question again.
  if (!event->spontaneous()) RunGuarded([&] { FormShow(); });
}

void TFHarvix::FormShow() {
  Timer1->start();
}

void TFHarvix::Timer1Timer() {
  Timer1->stop();
  // Both answers lead to OnSelectPort; they differ in SkipAutoDetect alone, which is cleared again
  // once a source has been chosen.
  SkipAutoDetect = AskChoiceOver(this, "Try to AutoDetect a connected scope", "YES", "NO", 2) != 1;
  OnSelectPort(ScopeSources->menuAction());
}

bool TFHarvix::FormCloseQuery() {
  bool canClose = !DetectBusy;
  if (canClose && PortValid) canClose = CanClosePort(ApdCom);
  return canClose;
}

void TFHarvix::FormClose() {
  ScopeFound = false;
  ClosePort(ApdCom);
  PumpOnce();
}

// A close request during a dump run cancels the run and waits: the window closes,
// through the usual close query, once the run has finished its closing steps, so
// the port is never released under a run. A baud command is waited for likewise.
void TFHarvix::closeEvent(QCloseEvent* event) {
  // Ignored first, so that an early return or an exception leaves the window open; only the last
  // step accepts.
  event->ignore();
  RunGuarded([&] {
    if (FRunning) {
      FCloseWanted = true;
      CancelRequested = true;
      return;
    }
    // A port search refuses the close (below); a short command is waited for.
    if (FPortUsers > 0 && !DetectBusy) {
      FCloseWanted = true;
      return;
    }
    // Reached with the port free or a search in progress. FormCloseQuery refuses while DetectBusy
    // is set, and clearing the wish here means a refused close is not repeated when the search
    // ends.
    FCloseWanted = false;
    if (!FormCloseQuery()) return;
    FormClose();
    event->accept();
  });
}

void TFHarvix::FinishDeferredClose() {
  // The close is posted, not called, because this runs from a TPortUse destructor while the
  // handler is still unwinding. By the time it fires a new handler may hold the port, so both
  // conditions are tested again.
  QTimer::singleShot(0, this, [this] {
    if (FCloseWanted && FPortUsers == 0) close();
  });
}

// ---- menu commands -----------------------------------------------------------------

void TFHarvix::OnSelectPort(QAction* item) {
  TPortUse use(this);
  struct TCount {
    int& N;
    ~TCount() { ++N; }
  } count{FSelectionsDone};
  QString selection;
  if (!ChooseScopeSource(item, ApdCom, selection)) return;
  const QString testFile = AppFolder + "/HarvixTest.txt";
  DetectBusy = false;
  SBLoad->setEnabled(false);
  const int model = CurrentScope.ScopeModel;
  const bool lowRamUsable = !(model == 4 || model == 5 || model == 13 || model == 14);
  CBLowRam->setEnabled(lowRamUsable);
  CBLowOnly->setEnabled(CBLowRam->isEnabled());
  if (ScopeFound) {
    UpdateBaudMenu(ApdCom);
    bool known = true;
    // The lower limits go back to 0 first, since a full-page model chosen before may have left
    // them at E0h. In each case below, limits are set before values, so that a value is not held
    // against the limits of the last model.
    RxFrom->SetMinValue(0);
    RxFrom->SetValue(0);
    RxTo->SetMinValue(0);
    RxTo->SetMaxValue(1);
    SBLoad->setEnabled(true);
    switch (model) {
    case 3:
    case 12:
      RxTo->SetMaxValue(0x1F);
      RxTo->SetValue(0x1F);
      break;
    case 4:
    case 13:
    case 5:
    case 14:
      RxFrom->SetMinValue(0xE0);
      RxFrom->SetMaxValue(0xFF);
      RxFrom->SetValue(0xE0);
      RxTo->SetMinValue(0xE0);
      RxTo->SetMaxValue(0xFF);
      RxTo->SetValue(0xFF);
      // The low-RAM boxes are disabled for these models, so a tick left from another model could
      // not be taken off by hand and would still steer RunDump.
      CBLowRam->setChecked(false);
      CBLowOnly->setChecked(false);
      break;
    case 7:
    case 9:
    case 10:
    case 15:
    case 16:
    case 17:
      RxTo->SetMaxValue(0x6F);
      RxTo->SetValue(0x6F);
      break;
    case 8:
    case 24:
      RxTo->SetMaxValue(0x7F);
      RxTo->SetValue(0x7F);
      break;
    default:
      known = false;
      break;
    }
    if (!known) {
      SBLoad->setEnabled(false);
      SaveLog(testFile, ApdCom);
    }
    SetStatus(BuildStatusText(ApdCom, !SkipAutoDetect));
  } else {
    SetStatus(BuildStatusText(ApdCom, !SkipAutoDetect));
    SaveLog(testFile, ApdCom);
  }
  SkipAutoDetect = false;
  RefreshLog(ApdCom);
  ScreenCursorDefault();
  TellPermissionOnce();
}

void TFHarvix::TellPermissionOnce() {
  if (!PermissionDeniedSeen || FPermissionTold) return;
  FPermissionTold = true;
  ShowMessageOver(this, PermissionText());
}

void TFHarvix::ScopeSourcesClick() {
  RefreshPorts(ApdCom);
}

void TFHarvix::OnSelectBaud(QAction* item) {
  TPortUse use(this);
  PumpOnce();
  if (PortValid && SetScopeBaud(ApdCom, ItemTag(item))) UpdateBaudMenu(ApdCom);
}

void TFHarvix::BaudCheck1Click() {
  TPortUse use(this);
  QChar letter;
  if (TestBauds(ApdCom, nullptr, letter, 1) == -1) OnSelectPort(AutoDetectItem);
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
  // Keeps the rule that Only implies Include 0000-7FFF: clearing the wider box clears Only, and
  // CBLowOnlyClick ticks the wider box when Only is ticked. Setting a box from code runs its
  // handler again, but by then the rule holds and the chain stops.
  if (CBLowOnly->isChecked() && !CBLowRam->isChecked()) CBLowOnly->setChecked(false);
}

void TFHarvix::CBLowOnlyClick() {
  if (CBLowOnly->isChecked() && !CBLowRam->isChecked()) CBLowRam->setChecked(true);
}

void TFHarvix::UserDataOnly1Click() {
  const int model = CurrentScope.ScopeModel;
  if (model < 7 || model > 10) return;
  TPortUse use(this);
  constexpr int64_t kUserDataTop = 0x70000;
  constexpr int64_t kHalfPage = 0x8000;
  // The span between free and 70000h is counted in steps of 8000h, one for each page added to
  // From. With free at 68000h that is 1, so a model other than 8 gets From 60h and To 61h. The sum
  // is done in 64 bits and clamped, since an odd free value could otherwise overflow the int.
  const int64_t free = GetUserDataFree(ApdCom);
  const int64_t pages = (kUserDataTop - free) / kHalfPage; // truncates toward zero
  RxFrom->SetValue(model == 8 ? 0x70 : 0x60);
  const int64_t to = RxFrom->Value() + pages;
  RxTo->SetValue(int(std::clamp<int64_t>(to, INT_MIN, INT_MAX)));
}

// ---- the dump run ---------------------------------------------------------------------

void TFHarvix::SBLoadClick() {
  // A run that was cancelled is still finishing; a click now must neither undo
  // the cancel nor start a second run on top of it.
  if (FRunning && SBLoad->text() != kCancel) return;
  // The caption tells the state: Run on an idle window starts a run and clears an old cancel,
  // Cancel sets the flag the loops test. The caption goes back to Run at once, which is how the
  // check above knows a cancelled run that is still finishing.
  CancelRequested = SBLoad->text() == kCancel;
  if (CancelRequested) {
    SBLoad->setText(kRun);
    ScreenCursorDefault();
    return;
  }
  RunDump();
}

void TFHarvix::RunDump() {
  // The options are read once, so that a box clicked during the run cannot
  // leave logging paused or change the layout half way.
  const bool lowOnly = CBLowOnly->isChecked();
  const bool lowRamBox = CBLowRam->isChecked();
  const bool noLog = CBNoLog->isChecked();
  const int from = RxFrom->Value();
  const int to = RxTo->Value();
  if (!lowOnly && to < from) {
    ShowMessageOver(this, kRangeMessage);
    return;
  }
  const int model = CurrentScope.ScopeModel;
  if (!IsAcceptedModel(model)) return;

  // Declared before runningFlag so that it is destroyed after it: FRunning is already false when
  // the count drops and a waiting close is let go.
  TPortUse use(this);
  FRunning = true;
  struct TRunningFlag {
    bool& Flag;
    ~TRunningFlag() { Flag = false; }
  } runningFlag{FRunning};

  // Names and log header.
  QString stem = "/" + ModelWord(model) + "Dump ";
  // The log line keeps its backslash; only file names use this system's separator.
  ApdCom.AddStringtoLog("   Found: \\" + ModelWord(model) + "Dump ");
  ApdCom.AddStringtoLog(" Version: " + CurrentScope.FirmwareVersion);
  ApdCom.AddStringtoLog("    Date: " + CurrentScope.FirmwareDate);
  ApdCom.AddStringtoLog(QString("Peek Std: ") + (CurrentScope.PeekOk ? "Yes" : "No"));
  ApdCom.AddStringtoLog(QString("Peek Ext: ") + (CurrentScope.ExtPeekOk ? "Yes" : "No"));
  if (lowOnly) {
    stem += "LowRAMOnly";
  } else {
    if (lowRamBox) stem += "LowRamand";
    stem += "x" + HexText(from) + "tox" + HexText(to);
  }
  const QString logName = AppFolder + stem + "_log.txt";

  // Save dialog.
  SD1->setDirectory(AppFolder);
  SD1->selectFile(AppFolder + stem + ".bin");
  if (SaveDialogHook) {
    auto hook = SaveDialogHook;
    QTimer::singleShot(0, SD1, [this, hook] { RunGuarded([&] { hook(SD1); }); });
  }
  if (SD1->exec() != QDialog::Accepted || SD1->selectedFiles().isEmpty()) return;
  TDumpFile file(SD1->selectedFiles().first());
  // Before anything is asked of the handbox: a file we cannot write ends the run here.
  if (!file.Create()) {
    ShowMessageOver(this, kCreateFailed + "\r" + file.Name);
    return;
  }

  // Mode and method.
  bool download = true;
  RefreshLog(ApdCom);
  GetScopeMode(ApdCom);
  // The question is put only when there is a choice: a handbox already in download mode, or one
  // without standard peek, is read by download.
  if (!InDownloadMode && CurrentScope.PeekOk) {
    download = AskChoiceOver(this, "Data Mode required", "Download", "Peek", 1) == 1;
    if (!download) OfferFasterBaud(ApdCom);
  }
  const bool extended = CurrentScope.ExtPeekOk;
  const bool fullPage = IsFullPageModel(CurrentScope.ScopeModel);

  // Reading.
  PB1->setMinimum(0);
  // The old file goes only now, after the questions about the method; an exception up to here
  // leaves it untouched.
  file.ReplaceOld();
  ScreenCursorBusy();
  SBLoad->setText(kCancel);

  auto spin = [this](int position) {
    static const char* const kSpinner[] = {"|", "/", "-", "\\"};
    Label2->setText(kSpinner[position % 4]);
  };
  // Shared by the normal end and the exception path. Logging is switched back on before the log is
  // saved, and the dump is closed here because Keep renames it afterwards.
  auto closingSteps = [&] {
    if (noLog) ApdCom.SetLogging(tlOn);
    Label4->setText(QString());
    RefreshLog(ApdCom);
    file.Close();
    SaveLog(logName, ApdCom);
    SBLoad->setText(kRun);
    PB1->setValue(0);
    PumpOnce();
    ScreenCursorDefault();
  };

  // A remark about the run belongs in the log even while the bulk data is kept out.
  auto logRemark = [&](const QString& text) {
    const bool paused = ApdCom.Logging() == tlPause;
    if (paused) ApdCom.SetLogging(tlOn);
    ApdCom.AddStringtoLog(text);
    if (paused) ApdCom.SetLogging(tlPause);
  };
  // Download-mode block request with its retries; the reply is always 128 bytes.
  auto readHalf = [&](int p, int b, int half) {
    const QByteArray cmd = ExpandHexBrackets(
        QString("R[%1][%2][%3][80]").arg(HexText(p), HexText(b), HexText(half)).toLatin1());
    QByteArray reply;
    // Ends with exactly 128 bytes or a throw. Flushing before a retry keeps late bytes of the
    // short reply from being counted in the next one.
    for (int t = 1; t <= kDumpReadTries; ++t) {
      if (t > 1) {
        logRemark(QString("Short reply (%1 bytes), retrying").arg(reply.size()));
        FlushPort(ApdCom);
      }
      GetRawSerialDataString(ApdCom, cmd, 128, reply, false, DumpReadTimeoutMs);
      if (reply.size() == 128) return reply;
    }
    throw EDumpFault(ShortBlockText(p, b, half, reply.size(), 128));
  };
  // Extended peek of 128 bytes with its retries.
  auto peekBlock = [&](int64_t address) {
    QByteArray bytes;
    // With noLog set, PeekHex runs while logging is paused, and logging comes back on after each
    // try so that the caller can log the next address. A retry therefore has to pause it again.
    for (int t = 1; t <= kDumpReadTries; ++t) {
      if (t > 1) {
        logRemark(QString("Short reply (%1 bytes), retrying").arg(bytes.size()));
        FlushPort(ApdCom);
        if (noLog) ApdCom.SetLogging(tlPause);
      }
      QString hex = PeekHex(ApdCom, address, 128);
      if (ApdCom.Logging() == tlPause) ApdCom.SetLogging(tlOn);
      PumpOnce();
      bytes = HexToBytes(hex.toLatin1());
      if (bytes.size() == 128) return bytes;
    }
    throw EDumpFault(ShortPeekText(address, bytes.size(), 128));
  };

  QString fault;
  bool downloadFailed = false;
  // Exceptions are caught at two levels. A dump fault is kept in fault, so that the handbox can
  // still be taken out of download mode and the user told at the end. Any other exception goes to
  // the outer catch, which runs the closing steps and throws on with a note about the part file.
  try {
    try {
      if (download) {
        // Blocks are 256 bytes, so 0 to 127 cover 0000-7FFF and 128 to 255 cover 8000-FFFF. Low
        // RAM is read once, on the first page: with From 2 and To 3 the order is page 2 low, page
        // 2 high, page 3 high. With Only, the run ends after the first part.
        bool lowSwitch = lowRamBox;
        int first = lowSwitch ? 0 : (fullPage ? 0 : 128);
        int last = lowSwitch ? 127 : 255;
        PB1->setMaximum(last - first);
        if (!InDownloadMode && !EnterDownloadMode(ApdCom)) {
          ShowMessageOver(this, kNoDownloadMessage);
          downloadFailed = true;
        } else {
          RaiseDownloadBaud(ApdCom);
          SetStatus(BuildStatusText(ApdCom, true));
          for (int p = from; p <= to && !CancelRequested; ++p) {
            const QString P = HexText(p);
            PB1->setValue(0);
            if (ApdCom.Logging() == tlPause) ApdCom.SetLogging(tlOn);
            ApdCom.AddStringtoLog("Doing Page x" + P);
            if (noLog) ApdCom.SetLogging(tlPause);
            while (!CancelRequested) {
              Label4->setText(lowSwitch ? "Doing LowRam" : "PG:" + P);
              PumpOnce();
              for (int b = first; b <= last; ++b) {
                if (CancelRequested) break;
                // Both halves are read before anything is written, so a failed second half leaves
                // no odd 128 bytes in the file.
                QByteArray block = readHalf(p, b, 0x00);
                PumpOnce();
                block += readHalf(p, b, 0x80);
                file.Write(block);
                RefreshLog(ApdCom);
                PumpOnce();
                PB1->setValue(b - first);
                spin(PB1->value());
              }
              RefreshLog(ApdCom);
              if (lowSwitch && !lowOnly) {
                lowSwitch = false;
                first = 128;
                last = 255;
                continue;
              }
              break;
            }
            if (lowOnly) break;
          }
        }
      } else if (extended) {
        // Reads blocks of 128 bytes from base upwards in each page. Page 2 with base 8000h and i =
        // 3 gives 20000h + 8000h + 180h = 28180h.
        auto pass = [&](int pageFrom, int pageTo, int64_t base, int blocks, const QString& what) {
          Label4->setText(what);
          PB1->setValue(0);
          PB1->setMaximum(blocks - 1);
          ApdCom.AddStringtoLog(Label4->text());
          PumpOnce();
          for (int p = pageFrom; p <= pageTo && !CancelRequested; ++p) {
            Label4->setText("Doing PG:" + HexText(p));
            PB1->setValue(0);
            for (int i = 0; i < blocks; ++i) {
              if (CancelRequested) break;
              const int64_t address = int64_t(p) * 0x10000 + base + int64_t(i) * 128;
              // One line with the address stands in the log for the bulk data. peekBlock turns
              // logging back on afterwards, so the line for the next block is not lost.
              if (noLog) {
                ApdCom.AddStringtoLog("Peek : x" + HexText(address, 6));
                ApdCom.SetLogging(tlPause);
                PumpOnce();
              }
              file.Write(peekBlock(address));
              RefreshLog(ApdCom);
              PumpOnce();
              PB1->setValue(i);
              spin(PB1->value());
              PumpOnce();
            }
            RefreshLog(ApdCom);
          }
        };
        bool stop = false;
        if (lowRamBox) {
          // Low RAM is taken from page 0 here, whatever From says: 256 blocks make 8000h bytes,
          // and 318 blocks make 9F00h for the full-page models. For the flash, 512 blocks make a
          // whole page and 256 the half from 8000h up.
          pass(0, 0, 0, fullPage ? 318 : 256, "Doing LowRam");
          stop = lowOnly;
        }
        if (!stop) pass(from, to, fullPage ? 0 : 0x8000, fullPage ? 512 : 256, "Doing Flash");
      } else {
        bool lowSwitch = lowRamBox;
        PB1->setMaximum(0x3FFF);
        for (int p = from; p <= to && !CancelRequested; ++p) {
          while (true) {
            int64_t address = int64_t(p) * 0x10000 + (lowSwitch ? 0 : 0x8000);
            PB1->setValue(0);
            Label4->setText(lowSwitch ? "Doing LowRam" : "PG:" + HexText(p, 2));
            PumpOnce();
            for (int i = 0; i <= 0x3FFF; ++i) {
              if (CancelRequested) break;
              const QByteArray word = HexToBytes(PeekHex(ApdCom, address, 2).toLatin1());
              if (word.size() != 2) throw EDumpFault(ShortPeekText(address, word.size(), 2));
              file.Write(word);
              PB1->setValue(i);
              address += 2;
              PumpOnce();
              spin(PB1->value());
            }
            RefreshLog(ApdCom);
            if (lowSwitch) {
              // Clearing the switch makes the second turn read from 8000h up on the same page, and
              // later pages skip low RAM. Only or a cancel leaves after the first turn.
              lowSwitch = false;
              if (!lowOnly && !CancelRequested) continue;
            }
            break;
          }
          if (lowOnly) break;
        }
      }
    } catch (const EDumpFault& e) {
      fault = e.Message;
      logRemark("*** Error *** " + QString(fault).replace('\r', ' '));
    }
    if (download) {
      // Logging resumes first, so that the exchange which ends download mode is in the log.
      if (noLog) ApdCom.SetLogging(tlOn);
      // A run that ended early leaves the handbox as the normal end would.
      if (!downloadFailed && GetScopeMode(ApdCom).startsWith("D")) {
        SendSerialString(ApdCom, "I", kLeaveDownloadPauseMs);
        ApdCom.SetBaud(kNormalBaud);
      }
    }
  } catch (const std::exception& e) {
    const QString message = ErrorMessage(e);
    closingSteps();
    // Settled before the throw, or the destructor would delete the part file the note speaks of.
    file.LeaveIncomplete();
    throw EHarvix(message + "\r" + IncompleteNote(file.PartName, file.Written));
  }

  closingSteps();
  QString why;
  // A cancel leaves fault empty, so a dump the user cut short still gets the chosen name. A dump
  // fault, or a rename that fails, leaves the data under the part name.
  if (fault.isEmpty() && !file.Keep(why)) fault = WriteFailedText(file.Name, why);
  if (!fault.isEmpty()) {
    file.LeaveIncomplete();
    ShowMessageOver(this, fault + "\r" + IncompleteNote(file.PartName, file.Written));
  }
}
