#include "app/PortMenus.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/PortChoices.h"
#include "serial/SerialTrans.h"
#include "util/GuiThread.h"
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

namespace {
constexpr int kTagTempFree = 998;
constexpr int kTagNone = -1;
constexpr int kTagAutoDetect = 999;
constexpr int kTagSeparator = 0;
constexpr int kTagCheckForScopes = 997;
constexpr int kTagPortDetails = 500;

const QString kRefreshPortsFailed = "Error in RefreshPorts for COM";
const QString kPossibleBaudsFailed = "Failed to get Possible Bauds for COM";

// Removes every entry now; the objects go later, since the entry whose handler
// is running may be among them (an AutoDetect rebuilds the menu it came from).
void RemoveAllItems(QMenu* menu) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    if (a->parent() == menu) a->deleteLater();
  }
}

QAction* AddSeparator(QMenu* menu) {
  // No text: a style may draw a separator's text beside its line.
  QAction* a = menu->addSeparator();
  a->setData(kTagSeparator);
  return a;
}

bool IsComItem(const QAction* a) {
  const int tag = ItemTag(a);
  return !a->isSeparator() && IsComNumber(tag);
}
} // namespace

int ItemTag(const QAction* item) {
  return item ? item->data().toInt() : 0;
}

// ---- Menus ------------------------------------------------------------------------

TPortMenus::TPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick,
                       TMenuHandler baudClick)
    : FPortMenu(portMenu), FBaudMenu(baudMenu), FPortClick(std::move(portClick)),
      FBaudClick(std::move(baudClick)) {
  if (FPortMenu) FPortMenu->menuAction()->setData(0);
}

void TPortMenus::ShowStatus(const QString& text) const {
  if (FStatusPanel) FStatusPanel(text);
}

void TPortMenus::SelectPort(QAction* item) const {
  if (FSelectPort) FSelectPort(item);
}

// The handlers own the check marks (the toggle of "Check for Scopes", the
// baud mark after a refused rate), so Qt's own toggle on trigger is undone first.
void TPortMenus::PortTriggered(QAction* item) {
  RunGuarded([this, item] {
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    if (FPortClick) FPortClick(item);
  });
}

void TPortMenus::MarkBauds(int baud) {
  if (!FBaudMenu) return;
  for (QAction* a : FBaudMenu->actions())
    if (a->isCheckable()) a->setChecked(ItemTag(a) == baud);
}

void TPortMenus::BaudTriggered(QAction* item) {
  RunGuarded([this, item] {
    MarkBauds(FMarkedBaud);
    if (FBaudClick) FBaudClick(item);
  });
}

QAction* TPortMenus::AddPortItem(const QString& caption, int tag, QAction* before) {
  QAction* a = new QAction(caption, FPortMenu);
  FPortMenu->insertAction(before, a);
  a->setData(tag);
  QObject::connect(a, &QAction::triggered, a, [this, a] { PortTriggered(a); });
  return a;
}

// One entry per COM port present, in port order, placed before the given entry
// (at the end for none); their names go to portsText.
void TPortMenus::AddComItems(QString& portsText, QAction* before) {
  for (const TPortChoice& choice : ListPortChoices(portsText))
    AddPortItem(choice.Caption, choice.Number, before);
}

void TPortMenus::ClearBaudMenu() {
  RemoveAllItems(FBaudMenu);
  if (FBaudGroup) FBaudGroup->deleteLater();
  FBaudGroup = nullptr;
}

void TMenuLinkEvents::BaudChanged(TScopePort& port) {
  RunOnGui([&] { FMenus.UpdateBaudMenu(port); });
}

void TMenuLinkEvents::Search(TScopePort& port) {
  if (FSearch) {
    FSearch(port);
    return;
  }
  RunOnGui([&] {
    if (QAction* autoDetect = FMenus.AutoDetectItem()) autoDetect->trigger();
    port.Recovery.SearchWanted = false;
  });
}

void TPortMenus::BuildPorts(TScopePort& port, QString& portsText) {
  RemoveAllItems(FPortMenu);
  ClearBaudMenu();
  portsText = "Ports Found ";
  if (!FPortMenu) return;
  AddPortItem("Temp Free", kTagTempFree);
  AddPortItem("None", kTagNone);

  AddComItems(portsText, nullptr);

  FAutoDetectItem = AddPortItem("AutoDetect", kTagAutoDetect);
  AddSeparator(FPortMenu);
  FCheckForScopesItem = AddPortItem("Check for Scopes", kTagCheckForScopes);
  FCheckForScopesItem->setCheckable(true);
  FCheckForScopesItem->setChecked(true);
  AddPortItem("Get COM ports Details", kTagPortDetails);
  RefreshPorts(port);
}

QList<int> TPortMenus::RebuildPortItems(TScopePort& port) {
  QList<int> listed;
  if (!FPortMenu || !FAutoDetectItem || !FPortMenu->actions().contains(FAutoDetectItem))
    return listed;
  for (QAction* a : FPortMenu->actions())
    if (IsComItem(a)) {
      FPortMenu->removeAction(a);
      a->deleteLater();
    }
  QString portsText;
  AddComItems(portsText, FAutoDetectItem);
  RefreshPorts(port);
  for (QAction* a : FPortMenu->actions())
    if (IsComItem(a)) listed << ItemTag(a);
  return listed;
}

void TPortMenus::RefreshPorts(TScopePort& port) {
  if (!FPortMenu) return;
  int tag = 0;
  try {
    for (QAction* a : FPortMenu->actions()) {
      tag = ItemTag(a);
      if (!IsComNumber(tag)) continue;
      a->setEnabled(PortSelectable(port, tag));
      // The port this program holds carries the mark.
      const bool ours = port.Open() && tag == port.ComNumber();
      a->setCheckable(ours);
      a->setChecked(ours);
    }
  } catch (const std::exception&) {
    PromptPlain(kRefreshPortsFailed + QString::number(tag));
  }
}

void TPortMenus::GetPossibleBauds(TScopePort& port, int n) {
  port.SetComNumber(n);
  if (!port.Open()) port.SetOpen(true);
  ClearBaudMenu();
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
        QObject::connect(a, &QAction::triggered, a, [this, a] { BaudTriggered(a); });
      }
    }
  }
  UpdateBaudMenu(port);
}

void TPortMenus::UpdateBaudMenu(TScopePort& port) {
  UpdateBaudMenu(port, port.State.ScopeFound
                           ? HandboxBauds(port.State.Scope.ScopeModel, ModelsOf(port))
                           : QList<int>());
}

void TPortMenus::UpdateBaudMenu(TScopePort& port, const QList<int>& allowedRates) {
  port.State.PortBaud = port.Baud();
  if (FBaudMenu) {
    for (QAction* a : FBaudMenu->actions()) {
      const int tag = ItemTag(a);
      // A rate the driver did not really set is not settable.
      const bool refused = !a->isSeparator() && port.RateRefused(tag);
      if (allowedRates.isEmpty()) {
        if (refused) a->setEnabled(false);
        continue;
      }
      const bool allowed = !a->isSeparator() && allowedRates.contains(tag) && !refused;
      a->setEnabled(allowed);
      if (allowed && tag > port.State.MaxPortBaud) port.State.MaxPortBaud = tag;
    }
  }
  FMarkedBaud = port.Baud();
  MarkBauds(FMarkedBaud);
  ShowStatus(BuildStatusText(port, true));
}
