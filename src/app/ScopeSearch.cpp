#include "app/ScopeSearch.h"

#include "app/PortLock.h"
#include "app/PortMenus.h"
#include "app/PortReportView.h"
#include "engine/PortSearch.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/PortChoices.h"
#include "serial/PortReport.h"
#include "serial/SerialTrans.h"
#include "util/GuiThread.h"
#include "widgets/Dialogs.h"
#include "widgets/MemoForm.h"
#include "widgets/ProgressBox.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <memory>

namespace {

constexpr int kProgressMax = 50;

// The menu an item sits in; the port menu when the item is in none.
QMenu* ParentMenu(QAction* item, const PortMenuSet& menus) {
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

// Closes and destroys the processing box however the command ends, on the
// window's thread.
struct BoxCloser {
  QPointer<ProgressBox> Box;
  ~BoxCloser() {
    try {
      RunOnGui([this] {
        if (!Box) return;
        // Its own close at the end is no cancel.
        QObject::disconnect(Box, &QDialog::finished, nullptr, nullptr);
        Box->AllowCancel();
        Box->close();
        delete Box.data();
      });
    } catch (...) {
      // The box goes with the window then.
    }
  }
};

// A message from the search, on whichever thread runs it: a worker waits until
// it is closed, while the window's thread stays free; there the search goes on.
void SearchMessage(const QString& text) {
  if (OnGuiThread()) {
    OpenMessageOver(MainForm(), text, {});
    return;
  }
  AwaitGuiAnswer<int>([text](std::function<void(int)> answer) {
    OpenMessageOver(MainForm(), text, [answer] { answer(0); });
  });
}

// The search as the window shows it: its port menu, the processing box's two
// lines and the dialogs over the main window.
class WindowSearch : public SearchObserver {
public:
  WindowSearch(PortMenuSet& menus, QMenu* list, ProgressBox* box,
               const std::atomic<bool>* cancel = nullptr)
      : m_menus(menus), m_list(list), m_box(box), m_cancel(cancel) {}
  // The devices are probed here, on the search's thread; the menus are built
  // from what was found on the window's.
  void BuildPorts(ScopePort& port, QString& portsText) override {
    const PortsFound found = m_menus.ProbePorts(port);
    portsText = found.Text;
    RunOnGui([&] { m_menus.ShowPorts(found); });
  }
  void RefreshPorts(ScopePort& port) override {
    QList<int> listed;
    RunOnGui([&] { listed = m_menus.ListedComNumbers(); });
    const std::vector<PortState> states = m_menus.ProbePortStates(port, listed);
    RunOnGui([&] { m_menus.ShowPortStates(states); });
  }
  std::vector<PortItem> PortItems() override {
    std::vector<PortItem> items;
    RunOnGui([&] {
      for (const QPointer<QAction>& item : MenuItems(m_list))
        items.push_back({ItemTag(item), item ? item->text() : QString(),
                         [item] {
                           bool listed = false;
                           RunOnGui([&] { listed = !item.isNull(); });
                           return listed;
                         },
                         [item] {
                           bool enabled = false;
                           RunOnGui([&] { enabled = item && item->isEnabled(); });
                           return enabled;
                         }});
    });
    return items;
  }
  void TakePort(ScopePort& port, int n) override {
    const std::optional<QList<int>> settable = m_menus.TakePortRates(port, n);
    RunOnGui([&] { m_menus.ShowBauds(port, settable); });
  }
  void BaudsChanged(ScopePort& port) override {
    RunOnGui([&] { m_menus.UpdateBaudMenu(port); });
  }
  bool CheckForScopes() override {
    bool check = false;
    RunOnGui(
        [&] { check = m_menus.CheckForScopesItem() && m_menus.CheckForScopesItem()->isChecked(); });
    return check;
  }
  void SetTaskText(const QString& text) override {
    ShowInBox([text](ProgressBox& box) { box.SetTaskText(text); });
  }
  void SetDetailText(const QString& text) override {
    ShowInBox([text](ProgressBox& box) { box.SetDetailText(text); });
  }
  void Message(const QString& text) override { SearchMessage(text); }
  void Flash(const QString& text) override {
    RunOnGui([&] { FlashMessageOver(MainForm(), text); });
  }
  void Plain(const QString& text) override {
    PostTo(QCoreApplication::instance(), [text] { OpenPlainMessage(text, {}); });
  }
  bool Cancelled() override { return m_cancel && *m_cancel; }

private:
  // The box's lines follow the search without holding it up.
  void ShowInBox(std::function<void(ProgressBox&)> show) {
    QPointer<ProgressBox> box = m_box;
    if (!box) return;
    PostTo(box, [box, show] {
      if (box) show(*box);
    });
  }

  PortMenuSet& m_menus;
  QMenu* m_list;
  QPointer<ProgressBox> m_box;
  const std::atomic<bool>* m_cancel;
};

// On the worker: the devices are read here, and the report waits until its
// window, modal over the main window, is closed.
void ShowPortReport() {
  const std::vector<PortReportCells> columns = ReadPortReportColumns();
  QPointer<MemoForm> form;
  RunOnGui([&] {
    auto* built = new MemoForm(MainForm());
    try {
      built->setWindowTitle("\"COM\" Port properties");
      built->ShowListView();
      built->SetViewColours();
      FillPortReport(built->DataList(), columns);
    } catch (...) {
      delete built;
      throw;
    }
    form = built;
  });
  AwaitGuiAnswer<int>([form](std::function<void(int)> answer) {
    if (!form) return answer(0);
    // Closing deletes it.
    QObject::connect(form, &QObject::destroyed, [answer] { answer(0); });
    form->OpenModal();
  });
}

void TempFree(ScopePort& port, const PortMenuSet& menus, QString& selection) {
  selection = LockSelection(LockOutcome::Reconnected);
  if (port.ComNumber() == 0 || port.ComNumber() > 256) return;

  LentPort lent;
  lent.WasInDownloadMode = port.State.InDownloadMode;
  lent.WasParked = port.State.IsParked;
  if (port.State.ScopeFound && !lent.WasInDownloadMode && !lent.WasParked) {
    port.AddStringtoLog("Save Connected Scope Type");
    QByteArray product;
    GetTerminatedSerialResult(port, ":GVP#", "#", product, Ms(port.Timings().QueryReply));
    lent.SavedIdentity = QString::fromLatin1(product) + port.State.Scope.FirmwareDate;
  }

  DropTimerPair(port);
  LogAndRefresh(port, "Temp Port Disconnect " + TimeStamp());
  port.SetOpen(false);
  port.State.DetectBusy = true;
  // The handbox is out of reach while another program has the port.
  const QString freed = QString("COM%1 is free for another program").arg(port.ComNumber());
  RunOnGui([&] {
    menus.ShowStatus(freed);
    lent.Device = menus.ListedDevices().value(port.ComNumber());
  });

  const LockOutcome outcome = LendPort(port, lent);
  selection = LockSelection(outcome);
  if (outcome != LockOutcome::Reconnected) return;
  const QString status = BuildStatusText(port, true);
  RunOnGui([&] { menus.ShowStatus(status); });
}

} // namespace

bool ChooseScopeSource(QAction* item, ScopePort& port, PortMenuSet& menus, QString& selection,
                       std::atomic<bool>* cancel) {
  selection.clear();
  RunOnGui([] { ScreenCursorBusy(); });
  port.State.DetectBusy = true;

  // A rebuilt port menu destroys its old items; the repeat then uses the
  // item that carries the same command now.
  QPointer<QAction> guarded;
  int tag = 0;
  RunOnGui([&] {
    guarded = item;
    tag = item ? ItemTag(item) : 0;
  });
  try {
    ChangePort(item, port, menus, selection, !port.State.SkipAutoDetect, cancel);
  } catch (...) {
    // Tried once more below; the first failure's text stays in the log.
    LogCaughtError(port, QStringLiteral("Scope Sources"));
    QAction* again = nullptr;
    RunOnGui([&] {
      again = guarded.data();
      if (!again && menus.PortMenu()) {
        for (QAction* a : menus.PortMenu()->actions())
          if (ItemTag(a) == tag) {
            again = a;
            break;
          }
        if (!again && tag == 0) again = menus.PortMenu()->menuAction();
      }
    });
    try {
      ChangePort(again, port, menus, selection, !port.State.SkipAutoDetect, cancel);
      if (port.State.PortValid && selection == "AutoDetect") SearchMessage("Error grabbing Port");
    } catch (...) {
      // Reported once here, and the busy state is dropped so the window can close.
      const QString failure = CurrentErrorMessage();
      if (OnGuiThread())
        ReportError(failure);
      else
        PostTo(QCoreApplication::instance(), [failure] { ReportError(failure); });
      port.State.DetectBusy = false;
      RunOnGui([] { ScreenCursorDefault(); });
      return true;
    }
  }

  // Every outcome's text begins with the text of a reconnect.
  const QString reconnected = LockSelection(LockOutcome::Reconnected);
  if (!selection.startsWith(reconnected)) return true;

  port.State.DetectBusy = false;
  RunOnGui([&] {
    ScreenCursorDefault();
    if (selection != reconnected) menus.SelectPort(menus.AutoDetectItem());
  });
  return false;
}

void ChangePort(QAction* item, ScopePort& port, PortMenuSet& menus, QString& selection, bool search,
                std::atomic<bool>* cancel) {
  port.State.SkipNextValidate = false;
  if (!item) return;

  // What the item asks for, read where the menus live.
  QMenu* list = nullptr;
  int command = 0;
  RunOnGui([&] {
    const int tag = ItemTag(item);
    command = tag;
    if (tag == 0) {
      list = item->menu() ? item->menu() : menus.PortMenu();
      command = kTagAutoDetect;
      selection = "AutoDetect";
    } else if (tag == kTagCheckForScopes) {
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
  });

  // These two wait for a window of their own.
  if (command == kTagPortDetails) {
    ShowPortReport();
    return;
  }
  if (command == kTagTempFree) {
    TempFree(port, menus, selection);
    return;
  }

  port.State.InDownloadMode = false;
  port.State.IsParked = false;
  port.State.ScopeFound = false;
  ResetScopeVer(port.State.Scope);
  BoxCloser closer;
  RunOnGui([&] {
    auto* box = new ProgressBox(MainForm());
    closer.Box = box;
    box->setWindowTitle("Com Select");
    box->SetTaskText("Starting port check");
    box->SetDetailText(QString());
    box->StartProgress(kProgressMax);
    // Off the window's thread the search can stop between its steps.
    if (cancel) {
      box->AllowCancel();
      QObject::connect(box, &QDialog::finished, box, [cancel] { *cancel = true; });
    }
    box->show();
  });

  WindowSearch window(menus, list, closer.Box, cancel);
  bool endedInDefault = false;
  if (command == kTagNone) {
    CloseManually(port);
  } else if (command == kTagAutoDetect) {
    if (!AutoDetect(port, window, selection, search, endedInDefault)) return;
  } else if (IsComNumber(command)) {
    ManualPortChange(port, window, command);
  }
  CloseOut(port, window, selection, endedInDefault);
}

int TestBauds(ScopePort& port, PortMenuSet& menus, ProgressBox* box, QChar& letter, int type) {
  WindowSearch window(menus, menus.PortMenu(), box);
  return TestBauds(port, window, letter, type, box != nullptr);
}
