#include "app/ScopeSearch.h"

#include "app/PortMenus.h"
#include "app/PortReportView.h"
#include "app/xPortLock.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "platform/Pump.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/PortReport.h"
#include "serial/SerialTrans.h"
#include "util/widgets/Dialogs.h"
#include "util/widgets/xMemoForm.h"
#include "util/widgets/xProcessing.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <memory>

TSelectPortFn OnSelectPortHook = nullptr;

namespace {

constexpr int kNoneTag = -1;
constexpr int kReportTag = 500;
constexpr int kCheckForScopesTag = 997;
constexpr int kTempFreeTag = 998;
constexpr int kAutoDetectTag = 999;
constexpr int kFirstPortTag = 1;
constexpr int kLastPortTag = 255;
constexpr int kProgressMax = 50;
constexpr int kCommandTimeoutMs = 5000;
constexpr int kClearLineMs = 100;
constexpr int kClearLineBytes = 1000; // more than ever comes back, so the window is waited out
constexpr int kDefaultBaud = 9600;
constexpr int kFirstAllBaud = 115200;

const QString kPresenceLetters = QStringLiteral("GALPDIB");

bool IsPortTag(int tag) {
  return tag >= kFirstPortTag && tag <= kLastPortTag;
}

QString ComName(const TScopePort& port) {
  return "COM" + QString::number(port.ComNumber());
}

void Log(TScopePort& port, const QString& text) {
  port.AddStringtoLog(text);
}

void LogAndRefresh(TScopePort& port, const QString& text) {
  port.AddStringtoLog(text);
  RefreshLog(port);
  PumpOnce();
}

bool ScopesChecked() {
  return CheckForScopesItem && CheckForScopesItem->isChecked();
}

// The menu an item sits in; the port menu when the item is in none.
QMenu* ParentMenu(QAction* item) {
  for (QObject* owner : item->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(owner)) return menu;
  return PortMenu();
}

// The menu's items as they are now. Nested commands may rebuild the menu while
// a walk is under way, so the walk holds guarded pointers and skips the dead.
QList<QPointer<QAction>> MenuItems(QMenu* menu) {
  QList<QPointer<QAction>> items;
  if (menu)
    for (QAction* a : menu->actions())
      items << QPointer<QAction>(a);
  return items;
}

// Takes the port with this number into use. One that cannot be opened (gone,
// taken meanwhile, not a serial device) gives its reason for the log instead,
// so that a search can go on with the other ports.
bool TakePort(TScopePort& port, int tag, QString& failure) {
  try {
    GetPossibleBauds(port, tag);
    return true;
  } catch (const EPortOpenError& e) {
    failure = "*** Error *** " + e.Message + ", port skipped";
    return false;
  }
}

// Enables Cancel, closes and destroys the processing box however the command ends.
struct TBoxCloser {
  QPointer<TFProcbox> Box;
  ~TBoxCloser() {
    if (!Box) return;
    Box->BCancel->setEnabled(true);
    Box->close();
    delete Box.data();
  }
};

void ShowPortReport() {
  QPointer<TMemoForm> form = new TMemoForm(MainForm());
  try {
    form->setWindowTitle("\"COM\" Port properties");
    form->ShowListView();
    form->SetViewColours();
    BuildPortReport(form->LVData);
  } catch (...) {
    delete form.data();
    throw;
  }
  form->ShowModal();
}

void TempFree(TScopePort& port, QString& selection) {
  selection = "LOCK";
  if (port.ComNumber() == 0 || port.ComNumber() > 256) return;

  const bool wasInDownloadMode = InDownloadMode;
  const bool wasParked = IsParked;
  QString savedIdentity;
  if (ScopeFound && !wasInDownloadMode && !wasParked) {
    Log(port, "Save Connected Scope Type");
    QByteArray product;
    GetTerminatedSerialResult(port, ":GVP#", "#", product, kCommandTimeoutMs);
    savedIdentity = QString::fromLatin1(product) + CurrentScope.FirmwareDate;
  }

  DropTimerPair(port);
  LogAndRefresh(port, "Temp Port Disconnect " + TimeStamp());
  port.SetOpen(false);
  DetectBusy = true;

  struct TRestoreProbe {
    ~TRestoreProbe() { InUseCountsAsPresent = true; }
  } restoreProbe;
  std::unique_ptr<TPortLock> dialog(new TPortLock(MainForm()));
  dialog->Port = &port;
  dialog->LockResult = "LOCK";
  dialog->SavedIdentity = savedIdentity;
  dialog->WasInDownloadMode = wasInDownloadMode;
  dialog->WasParked = wasParked;
  dialog->exec();
  selection = dialog->LockResult;
  dialog->Port = nullptr;
}

void CloseManually(TScopePort& port) {
  LogAndRefresh(port, "Manual Closing of Port " + TimeStamp());
  port.SetOpen(false);
  port.AwaitingReply = false;
  port.ReplyBuffer.clear();
  DetectBusy = false;
  PumpOnce();
  ScopeFound = false;
  ResetScopeVer(CurrentScope);
  InDownloadMode = false;
}

// Returns false when no free port was found (the command ends without close-out).
bool AutoDetect(TScopePort& port, TFProcbox* box, QMenu* list, QString& selection, bool search,
                bool& endedInDefault) {
  const int previous = port.ComNumber();
  box->Label1->setText("Build Port List");
  PumpOnce();
  QString portsText;
  BuildPorts(port, portsText);
  RefreshLog(port);
  PortValid = false;
  ScopeFound = false;

  int firstTag = 0;
  QString firstCaption;
  QStringList skipped; // logged once a port is open and its log started
  for (const QPointer<QAction>& item : MenuItems(list)) {
    if (!item || !item->isEnabled() || !IsPortTag(ItemTag(item))) continue;
    const int tag = ItemTag(item);
    const QString caption = item->text();
    QString failure;
    if (!TakePort(port, tag, failure)) {
      skipped << failure;
      continue;
    }
    try {
      if (previous == 0) ClearLog(port);
      firstTag = tag;
      firstCaption = caption;
      PortValid = true;
      Log(port, portsText);
      Log(port, "At least 1 valid Free com Port found");
      Log(port, search ? "---AutoDetect Starting--- " + TimeStamp()
                       : "---No AutoDetect--- " + TimeStamp());
      for (const QString& line : skipped)
        Log(port, line);
      box->Label2->setText("Found Ports");
      break;
    } catch (const std::exception&) {
      PlainMessage("Com selection died");
    }
  }

  if (firstTag == 0) {
    ScopeFound = false;
    InDownloadMode = false;
    IsParked = false;
    ShowMessageOver(MainForm(),
                    "No Free Com ports found on this machine\rNo logging will be carried out");
    return false;
  }

  if (search && ScopesChecked()) {
    box->Label2->setText("Check for free ports");
    for (int pass = 0; pass < 3 && !ScopeFound; ++pass) {
      const int current = port.ComNumber();
      for (const QPointer<QAction>& item : MenuItems(list)) {
        if (!item) continue;
        const int tag = ItemTag(item);
        if (pass == 0 ? tag != current : !item->isEnabled() || !IsPortTag(tag)) continue;
        selection = item->text();
        LogAndRefresh(port, "Try-:" + selection);
        QString failure;
        if (!TakePort(port, tag, failure)) {
          LogAndRefresh(port, failure);
          continue;
        }
        PumpOnce();
        CreateTimerPair(port);
        QChar letter;
        const int baud = TestBauds(port, box, letter, pass + 1);
        DropTimerPair(port);
        if (baud != -1) {
          ScopeFound = true;
          InDownloadMode = letter == 'D';
          IsParked = letter == 'I';
          break;
        }
      }
    }
  }

  if (!ScopeFound) {
    ResetScopeVer(CurrentScope);
    selection = firstCaption;
    if (ScopesChecked() && search) Log(port, "No Scope found");
    LogAndRefresh(port, "Port Default to-:" + selection);
    GetPossibleBauds(port, firstTag);
    PumpOnce();
    endedInDefault = true;
  }
  return true;
}

void ManualPortChange(TScopePort& port, TFProcbox* box, int n) {
  const int previous = port.ComNumber();
  RefreshPorts(port);
  LogAndRefresh(port, "Manual Port Change Starting " + TimeStamp());
  GetPossibleBauds(port, n);
  if (previous == 0) ClearLog(port);
  PumpOnce();
  if (ScopesChecked()) {
    CreateTimerPair(port);
    QChar letter;
    int baud = TestBauds(port, box, letter, 2);
    if (baud == -1) baud = TestBauds(port, box, letter, 3);
    DropTimerPair(port);
    PumpOnce();
    ScopeFound = baud != -1;
    InDownloadMode = letter == 'D';
    IsParked = letter == 'I';
  } else {
    ScopeFound = false;
    InDownloadMode = false;
    IsParked = false;
  }
}

void CloseOut(TScopePort& port, const QString& selection, bool endedInDefault) {
  if (port.Open()) CreateTimerPair(port);
  if (ScopeFound) {
    Log(port, selection + " selected. Scope found");
    ValidateMount(port);
    SkipNextValidate = true;
    if (InDownloadMode) {
      ShowMessageOver(MainForm(),
                      "Warning, " + CurrentScope.ProductName + " found but it is in download mode");
      Log(port, "Warning - " + CurrentScope.ProductName + " found but already in download mode");
    } else if (IsParked) {
      ShowMessageOver(MainForm(), "Warning, Parked Scope detected, model unknown");
      Log(port, "Warning - Parked Scope detected, model unknown");
    }
  } else if (port.Open() && !endedInDefault) {
    Log(port, selection + " selected." + (ScopesChecked() ? " No scope found on this port" : ""));
  }
  UpdateBaudMenu(port);
}

} // namespace

QString TimeStamp() {
  return QTime::currentTime().toString("HH:mm:ss");
}

bool ChooseScopeSource(QAction* item, TScopePort& port, QString& selection) {
  selection.clear();
  ScreenCursorBusy();
  DetectBusy = true;

  // A rebuilt port menu destroys its old items; the repeat then uses the
  // item that carries the same command now.
  QPointer<QAction> guarded(item);
  const int tag = item ? ItemTag(item) : 0;
  try {
    ChangePort(item, port, selection, !SkipAutoDetect);
  } catch (...) {
    // Tried once more below; the first failure's text stays in the log.
    LogCaughtError(port, QStringLiteral("Scope Sources"));
    QAction* again = guarded.data();
    if (!again && PortMenu()) {
      for (QAction* a : PortMenu()->actions())
        if (ItemTag(a) == tag) {
          again = a;
          break;
        }
      if (!again && tag == 0) again = PortMenu()->menuAction();
    }
    try {
      ChangePort(again, port, selection, !SkipAutoDetect);
      if (PortValid && selection == "AutoDetect")
        ShowMessageOver(MainForm(), "Error grabbing Port");
    } catch (...) {
      // Reported once here, and the busy state is dropped so the window can close.
      ReportError(CurrentErrorMessage());
      DetectBusy = false;
      ScreenCursorDefault();
      return true;
    }
  }

  if (!selection.startsWith("LOCK")) return true;

  DetectBusy = false;
  ScreenCursorDefault();
  if (selection != "LOCK" && OnSelectPortHook) OnSelectPortHook(AutoDetectItem);
  return false;
}

void ChangePort(QAction* item, TScopePort& port, QString& selection, bool search) {
  SkipNextValidate = false;
  if (!item) return;

  const int tag = ItemTag(item);
  QMenu* list = nullptr;
  int command = tag;
  if (tag == 0) {
    list = item->menu() ? item->menu() : PortMenu();
    command = kAutoDetectTag;
    selection = "AutoDetect";
  } else if (tag == kCheckForScopesTag) {
    item->setChecked(!item->isChecked());
    command = port.ComNumber();
    list = ParentMenu(item);
    selection = "COM-????";
    for (const QPointer<QAction>& sibling : MenuItems(list))
      if (sibling && ItemTag(sibling) == command) {
        selection = sibling->text();
        break;
      }
  } else {
    list = ParentMenu(item);
    selection = item->text();
  }
  PumpOnce();

  if (command == kReportTag) {
    ShowPortReport();
    return;
  }
  if (command == kTempFreeTag) {
    TempFree(port, selection);
    return;
  }

  InDownloadMode = false;
  IsParked = false;
  ScopeFound = false;
  ResetScopeVer(CurrentScope);
  TBoxCloser closer{new TFProcbox(MainForm())};
  TFProcbox* box = closer.Box;
  box->setWindowTitle("Com Select");
  box->Label1->setText("Starting port check");
  box->Label2->clear();
  box->PBProcess->setRange(0, kProgressMax);
  box->PBProcess->setValue(0);
  box->show();
  PumpOnce();

  bool endedInDefault = false;
  if (command == kNoneTag) {
    CloseManually(port);
  } else if (command == kAutoDetectTag) {
    if (!AutoDetect(port, box, list, selection, search, endedInDefault)) return;
  } else if (IsPortTag(command)) {
    ManualPortChange(port, box, command);
  }
  CloseOut(port, selection, endedInDefault);
}

int TestBauds(TScopePort& port, TFProcbox* box, QChar& letter, int type) {
  int result = -1;
  const int original = port.Baud();
  letter = ' ';
  FlushPort(port);
  FlushPort(port);
  PumpOnce();

  const QString com = ComName(port);
  if (type == 1) {
    Log(port, "---Test Current Baud--- on " + com);
  } else if (type == 2) {
    Log(port, "---Test 9600 Baud--- on " + com);
    port.SetBaud(kDefaultBaud);
  } else {
    Log(port, "---Test All Bauds--- on " + com);
    port.SetBaud(kFirstAllBaud);
  }
  if (box) box->Label1->setText("Try " + com);

  const int tries = type == 3 ? static_cast<int>(BaudTable.size()) : 1;
  for (int i = 0; i < tries; ++i) {
    if (type == 3) {
      if (BaudTable[i] == kDefaultBaud) continue; // type 2 has tried it
      port.SetBaud(BaudTable[i]);
      Log(port, "Test Baud : " + QString::number(BaudTable[i]));
    }
    const QString rate = QString::number(port.Baud());
    if (box) box->Label2->setText("at " + rate + " Baud ");

    // A lone "#" ends any command the handbox may have half received.
    port.TimeoutExpected = true;
    QByteArray discard;
    GetRawSerialDataString(port, "#", kClearLineBytes, discard, false, kClearLineMs);
    FlushPort(port);
    PumpOnce();

    port.TimeoutExpected = true;
    const QString mode = GetScopeMode(port);
    PumpOnce();
    letter = mode.isEmpty() ? QChar(' ') : mode[0];
    if (mode.size() > 1 && mode[0] == '?') letter = mode[1];
    if (IsParked) letter = 'I';
    port.TimeoutExpected = false;

    if (letter != ' ' && kPresenceLetters.contains(letter)) {
      if (box)
        box->Label2->setText("Scope found at " + rate + " Baud ");
      else
        FlashMessageOver(MainForm(), "Scope found on " + com + " at " + rate + " Baud ");
      result = port.Baud();
      break;
    }
    if (type != 3) break;
    FlushPort(port);
  }

  if (type == 3 && result == -1) {
    FlashMessageOver(MainForm(), "All requested Bauds tried on " + com + ", no scope found");
    if (box) box->Label2->setText("All requested Bauds tried");
    FlushPort(port);
    port.SetBaud(original);
    FlushPort(port);
  }
  UpdateBaudMenu(port);
  return result;
}
