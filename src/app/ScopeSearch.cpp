#include "app/ScopeSearch.h"

#include "app/PortMenus.h"
#include "app/PortReportView.h"
#include "app/xPortLock.h"
#include "engine/PortSearch.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/PortChoices.h"
#include "serial/PortReport.h"
#include "serial/SerialTrans.h"
#include "util/EventPump.h"
#include "widgets/Dialogs.h"
#include "widgets/xMemoForm.h"
#include "widgets/xProcessing.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>

namespace {

constexpr int kNoneTag = -1;
constexpr int kReportTag = 500;
constexpr int kCheckForScopesTag = 997;
constexpr int kTempFreeTag = 998;
constexpr int kAutoDetectTag = 999;
constexpr int kProgressMax = 50;

// The menu an item sits in; the port menu when the item is in none.
QMenu* ParentMenu(QAction* item, const TPortMenus& menus) {
  for (QObject* owner : item->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(owner)) return menu;
  return menus.PortMenu();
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

// The search as the window shows it: its port menu, the processing box's two
// lines and the dialogs over the main window.
class TWindowSearch : public TSearchObserver {
public:
  TWindowSearch(TPortMenus& menus, QMenu* list, TFProcbox* box)
      : FMenus(menus), FList(list), FBox(box) {}
  void BuildPorts(TScopePort& port, QString& portsText) override {
    FMenus.BuildPorts(port, portsText);
  }
  void RefreshPorts(TScopePort& port) override { FMenus.RefreshPorts(port); }
  std::vector<TPortItem> PortItems() override {
    std::vector<TPortItem> items;
    for (const QPointer<QAction>& item : MenuItems(FList))
      items.push_back({ItemTag(item), item ? item->text() : QString(),
                       [item] { return !item.isNull(); },
                       [item] { return item && item->isEnabled(); }});
    return items;
  }
  void TakePort(TScopePort& port, int n) override { FMenus.GetPossibleBauds(port, n); }
  void BaudsChanged(TScopePort& port) override { FMenus.UpdateBaudMenu(port); }
  bool CheckForScopes() override {
    return FMenus.CheckForScopesItem() && FMenus.CheckForScopesItem()->isChecked();
  }
  void SetLabel1(const QString& text) override {
    if (FBox) FBox->Label1->setText(text);
  }
  void SetLabel2(const QString& text) override {
    if (FBox) FBox->Label2->setText(text);
  }
  void Message(const QString& text) override { ShowMessageOver(MainForm(), text); }
  void Flash(const QString& text) override { FlashMessageOver(MainForm(), text); }
  void Plain(const QString& text) override { PlainMessage(text); }

private:
  TPortMenus& FMenus;
  QMenu* FList;
  QPointer<TFProcbox> FBox;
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

void TempFree(TScopePort& port, const TPortMenus& menus, QString& selection) {
  selection = "LOCK";
  if (port.ComNumber() == 0 || port.ComNumber() > 256) return;

  const bool wasInDownloadMode = port.State.InDownloadMode;
  const bool wasParked = port.State.IsParked;
  QString savedIdentity;
  if (port.State.ScopeFound && !wasInDownloadMode && !wasParked) {
    port.AddStringtoLog("Save Connected Scope Type");
    QByteArray product;
    GetTerminatedSerialResult(port, ":GVP#", "#", product, Ms(port.Timings().QueryReply));
    savedIdentity = QString::fromLatin1(product) + port.State.Scope.FirmwareDate;
  }

  DropTimerPair(port);
  LogAndRefresh(port, "Temp Port Disconnect " + TimeStamp());
  port.SetOpen(false);
  port.State.DetectBusy = true;
  // The handbox is out of reach while another program has the port.
  menus.ShowStatus(QString("COM%1 is free for another program").arg(port.ComNumber()));

  std::unique_ptr<TPortLock> dialog(new TPortLock(MainForm()));
  dialog->Port = &port;
  dialog->LockResult = "LOCK";
  dialog->SavedIdentity = savedIdentity;
  dialog->WasInDownloadMode = wasInDownloadMode;
  dialog->WasParked = wasParked;
  dialog->exec();
  selection = dialog->LockResult;
  dialog->Port = nullptr;
  if (selection == "LOCK") menus.ShowStatus(BuildStatusText(port, true));
}

} // namespace

bool ChooseScopeSource(QAction* item, TScopePort& port, TPortMenus& menus, QString& selection) {
  selection.clear();
  ScreenCursorBusy();
  port.State.DetectBusy = true;

  // A rebuilt port menu destroys its old items; the repeat then uses the
  // item that carries the same command now.
  QPointer<QAction> guarded(item);
  const int tag = item ? ItemTag(item) : 0;
  try {
    ChangePort(item, port, menus, selection, !port.State.SkipAutoDetect);
  } catch (...) {
    // Tried once more below; the first failure's text stays in the log.
    LogCaughtError(port, QStringLiteral("Scope Sources"));
    QAction* again = guarded.data();
    if (!again && menus.PortMenu()) {
      for (QAction* a : menus.PortMenu()->actions())
        if (ItemTag(a) == tag) {
          again = a;
          break;
        }
      if (!again && tag == 0) again = menus.PortMenu()->menuAction();
    }
    try {
      ChangePort(again, port, menus, selection, !port.State.SkipAutoDetect);
      if (port.State.PortValid && selection == "AutoDetect")
        ShowMessageOver(MainForm(), "Error grabbing Port");
    } catch (...) {
      // Reported once here, and the busy state is dropped so the window can close.
      ReportError(CurrentErrorMessage());
      port.State.DetectBusy = false;
      ScreenCursorDefault();
      return true;
    }
  }

  if (!selection.startsWith("LOCK")) return true;

  port.State.DetectBusy = false;
  ScreenCursorDefault();
  if (selection != "LOCK") menus.SelectPort(menus.AutoDetectItem());
  return false;
}

void ChangePort(QAction* item, TScopePort& port, TPortMenus& menus, QString& selection,
                bool search) {
  port.State.SkipNextValidate = false;
  if (!item) return;

  const int tag = ItemTag(item);
  QMenu* list = nullptr;
  int command = tag;
  if (tag == 0) {
    list = item->menu() ? item->menu() : menus.PortMenu();
    command = kAutoDetectTag;
    selection = "AutoDetect";
  } else if (tag == kCheckForScopesTag) {
    item->setChecked(!item->isChecked());
    command = port.ComNumber();
    list = ParentMenu(item, menus);
    selection = "COM-????";
    for (const QPointer<QAction>& sibling : MenuItems(list))
      if (sibling && ItemTag(sibling) == command) {
        selection = sibling->text();
        break;
      }
  } else {
    list = ParentMenu(item, menus);
    selection = item->text();
  }
  PumpOnce();

  if (command == kReportTag) {
    ShowPortReport();
    return;
  }
  if (command == kTempFreeTag) {
    TempFree(port, menus, selection);
    return;
  }

  port.State.InDownloadMode = false;
  port.State.IsParked = false;
  port.State.ScopeFound = false;
  ResetScopeVer(port.State.Scope);
  TBoxCloser closer{new TFProcbox(MainForm())};
  TFProcbox* box = closer.Box;
  box->setWindowTitle("Com Select");
  box->Label1->setText("Starting port check");
  box->Label2->clear();
  box->PBProcess->setRange(0, kProgressMax);
  box->PBProcess->setValue(0);
  box->show();
  PumpOnce();

  TWindowSearch window(menus, list, box);
  bool endedInDefault = false;
  if (command == kNoneTag) {
    CloseManually(port);
  } else if (command == kAutoDetectTag) {
    if (!AutoDetect(port, window, selection, search, endedInDefault)) return;
  } else if (IsComNumber(command)) {
    ManualPortChange(port, window, command);
  }
  CloseOut(port, window, selection, endedInDefault);
}

int TestBauds(TScopePort& port, TPortMenus& menus, TFProcbox* box, QChar& letter, int type) {
  TWindowSearch window(menus, menus.PortMenu(), box);
  return TestBauds(port, window, letter, type, box != nullptr);
}
