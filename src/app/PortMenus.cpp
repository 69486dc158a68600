#include "app/PortMenus.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <algorithm>
#include <stdexcept>

QAction* AutoDetectItem = nullptr;
QAction* CheckForScopesItem = nullptr;

namespace {
QMenu* FPortMenu = nullptr;
QMenu* FBaudMenu = nullptr;
TMenuHandler FPortClick;
TMenuHandler FBaudClick;
std::function<void(const QString&)> FStatusPanel;
QActionGroup* FBaudGroup = nullptr;
int FMarkedBaud = 0; // the rate UpdateBaudMenu last marked

constexpr int kTagTempFree = 998;
constexpr int kTagNone = -1;
constexpr int kTagAutoDetect = 999;
constexpr int kTagSeparator = 0;
constexpr int kTagCheckForScopes = 997;
constexpr int kTagPortDetails = 500;
constexpr int kFirstComTag = 1;
constexpr int kLastComTag = 255;

const QString kBuildPortsFailed = "Error in BuildPorts for COM";
const QString kRefreshPortsFailed = "Error in RefreshPorts for COM";
const QString kPossibleBaudsFailed = "Failed to get Possible Bauds for COM";

// Turns the probe switch off for a walk and on again however it ends.
struct TInUseOff {
  TInUseOff() { InUseCountsAsPresent = false; }
  ~TInUseOff() { InUseCountsAsPresent = true; }
};

// Removes every entry now; the objects go later, since the entry whose handler
// is running may be among them (an AutoDetect rebuilds the menu it came from).
void RemoveAllItems(QMenu* menu) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    if (a->parent() == menu) a->deleteLater();
  }
}

// The handlers own the check marks (the toggle of "Check for Scopes", the
// baud mark after a refused rate), so Qt's own toggle on trigger is undone first.
void PortTriggered(QAction* item) {
  RunGuarded([item] {
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    if (FPortClick) FPortClick(item);
  });
}

void MarkBauds(int baud) {
  if (!FBaudMenu) return;
  for (QAction* a : FBaudMenu->actions())
    if (a->isCheckable()) a->setChecked(ItemTag(a) == baud);
}

void BaudTriggered(QAction* item) {
  RunGuarded([item] {
    MarkBauds(FMarkedBaud);
    if (FBaudClick) FBaudClick(item);
  });
}

QAction* AddPortItem(const QString& caption, int tag) {
  QAction* a = FPortMenu->addAction(caption);
  a->setData(tag);
  QObject::connect(a, &QAction::triggered, a, [a] { PortTriggered(a); });
  return a;
}

QAction* AddSeparator(QMenu* menu) {
  QAction* a = menu->addSeparator();
  a->setText("-");
  a->setData(kTagSeparator);
  return a;
}

QString ComName(int n) {
  return "COM" + QString::number(n);
}
} // namespace

int ItemTag(const QAction* item) {
  return item ? item->data().toInt() : 0;
}

// ---- Menus ------------------------------------------------------------------------

void SetPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick,
                  TMenuHandler baudClick) {
  FPortMenu = portMenu;
  FBaudMenu = baudMenu;
  FPortClick = std::move(portClick);
  FBaudClick = std::move(baudClick);
  FBaudGroup = nullptr;
  AutoDetectItem = nullptr;
  CheckForScopesItem = nullptr;
  if (FPortMenu) FPortMenu->menuAction()->setData(0);
  UpdateBaudMenuHook = [](TScopePort& port) { UpdateBaudMenu(port); };
  RouteAutoDetectToMenu();
}

void RouteAutoDetectToMenu() {
  AutoDetectHook = [] {
    if (AutoDetectItem) AutoDetectItem->trigger();
  };
}

void SetStatusPanel(std::function<void(const QString&)> setText) {
  FStatusPanel = std::move(setText);
}

QMenu* PortMenu() {
  return FPortMenu;
}
QMenu* BaudMenu() {
  return FBaudMenu;
}

void BuildPorts(TScopePort& port, QString& portsText) {
  RemoveAllItems(FPortMenu);
  RemoveAllItems(FBaudMenu);
  if (FBaudGroup) FBaudGroup->deleteLater();
  FBaudGroup = nullptr;
  portsText = "Ports Found ";
  if (!FPortMenu) return;
  AddPortItem("Temp Free", kTagTempFree);
  AddPortItem("None", kTagNone);

  TDeviceList lines;
  ListComPorts(lines);
  if (lines.empty()) {
    InUseCountsAsPresent = true;
    for (int n = kFirstComTag; n <= kLastComTag; ++n) {
      try {
        if (ProbePort(n)) {
          AddPortItem(ComName(n), n);
          portsText += "," + ComName(n);
        }
      } catch (const std::exception&) {
        PromptPlain(kBuildPortsFailed + QString::number(n));
      }
    }
  } else {
    QStringList keyed;
    for (const TDeviceLine& line : lines)
      keyed << PortSortKey(line.Text) + line.Text;
    std::sort(keyed.begin(), keyed.end(), [](const QString& a, const QString& b) {
      return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& k : keyed) {
      const int n = k.left(3).trimmed().toInt();
      AddPortItem(ComName(n) + PortDescription(k.mid(3)), n);
      portsText += "," + ComName(n);
    }
  }
  FreeListObjects(lines);

  AutoDetectItem = AddPortItem("AutoDetect", kTagAutoDetect);
  AddSeparator(FPortMenu);
  CheckForScopesItem = AddPortItem("Check for Scopes", kTagCheckForScopes);
  CheckForScopesItem->setCheckable(true);
  CheckForScopesItem->setChecked(true);
  AddPortItem("Get COM ports Details", kTagPortDetails);
  RefreshPorts(port);
}

void RefreshPorts(TScopePort& port) {
  if (!FPortMenu) return;
  TInUseOff off;
  int tag = 0;
  try {
    for (QAction* a : FPortMenu->actions()) {
      tag = ItemTag(a);
      if (tag < kFirstComTag || tag > kLastComTag) continue;
      const bool present = ProbePort(tag);
      a->setEnabled(port.Open() ? present || tag == port.ComNumber() : present);
    }
  } catch (const std::exception&) {
    PromptPlain(kRefreshPortsFailed + QString::number(tag));
  }
}

void GetPossibleBauds(TScopePort& port, int n) {
  port.SetComNumber(n);
  if (!port.Open()) port.SetOpen(true);
  RemoveAllItems(FBaudMenu);
  if (FBaudGroup) FBaudGroup->deleteLater();
  FBaudGroup = nullptr;
  if (FBaudMenu) {
    QList<int> settable;
    bool read = false;
    try {
      settable = port.SettableBauds();
      read = true;
    } catch (const std::exception&) {
      PromptPlain(kPossibleBaudsFailed + QString::number(n));
    }
    if (read) {
      FBaudGroup = new QActionGroup(FBaudMenu);
      FBaudGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
      for (int rate : BaudMenuEntries(settable)) {
        if (rate == 0) {
          AddSeparator(FBaudMenu);
          continue;
        }
        QAction* a = FBaudMenu->addAction(QString::number(rate));
        a->setData(rate);
        a->setCheckable(true);
        FBaudGroup->addAction(a);
        QObject::connect(a, &QAction::triggered, a, [a] { BaudTriggered(a); });
      }
    }
  }
  UpdateBaudMenu(port);
}

void UpdateBaudMenu(TScopePort& port) {
  UpdateBaudMenu(port, ScopeFound ? HandboxBauds(CurrentScope.ScopeModel) : QList<int>());
}

void UpdateBaudMenu(TScopePort& port, const QList<int>& allowedRates) {
  PortBaud = port.Baud();
  if (FBaudMenu && !allowedRates.isEmpty()) {
    for (QAction* a : FBaudMenu->actions()) {
      if (a->isSeparator()) {
        a->setEnabled(false);
        continue;
      }
      const int tag = ItemTag(a);
      const bool allowed = allowedRates.contains(tag);
      a->setEnabled(allowed);
      if (allowed && tag > MaxPortBaud) MaxPortBaud = tag;
    }
  }
  FMarkedBaud = port.Baud();
  MarkBauds(FMarkedBaud);
  if (FStatusPanel) FStatusPanel(BuildStatusText(port, true));
}

QString BuildStatusText(TScopePort& port, bool checked) {
  return BuildStatusText(port, checked, CurrentScope.ScopeModel);
}

QString BuildStatusText(TScopePort& port, bool checked, int model) {
  QString portName = "COM" + QString::number(port.ComNumber());
  QString baud = QString::number(port.Baud());
  if (!PortValid) return "No valid COM ports found";
  if (!port.Open()) return "No COM port selected";
  if (ScopeFound) return ModelStatusName(model) + " on " + portName + " at " + baud + " baud";
  if (checked) return portName + " at " + baud + " baud. No scope detected";
  return portName + " at " + baud + " baud. No checks done yet";
}
