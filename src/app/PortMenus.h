#pragma once
// The "Scope Sources" / "Set Baud Rate" menus and the status line.
#include "engine/StatusText.h"
#include "protocol/ScopeRecovery.h"
#include "serial/PortList.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class TScopePort;

using TMenuHandler = std::function<void(QAction* item)>;
using TStatusPanel = std::function<void(const QString& text)>;

// Menu item tags live in QAction::data() as int.
int ItemTag(const QAction* item);

// The two menus of one window, the entries they hold and where their clicks go.
// The window owns one; the menus themselves stay the window's widgets.
class TPortMenus {
public:
  TPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick, TMenuHandler baudClick);
  TPortMenus(const TPortMenus&) = delete;
  TPortMenus& operator=(const TPortMenus&) = delete;

  void SetStatusPanel(TStatusPanel setText) { FStatusPanel = std::move(setText); }
  // Puts text into the status panel, if one was given.
  void ShowStatus(const QString& text) const;
  // The selection itself, called directly (not through a click) when the port
  // lock dialog hands the port back for a search.
  void SetSelectPort(TMenuHandler selectPort) { FSelectPort = std::move(selectPort); }
  void SelectPort(QAction* item) const;

  QMenu* PortMenu() const { return FPortMenu; }
  QMenu* BaudMenu() const { return FBaudMenu; }
  // Null until the port menu is first built.
  QAction* AutoDetectItem() const { return FAutoDetectItem; }
  QAction* CheckForScopesItem() const { return FCheckForScopesItem; }

  void BuildPorts(TScopePort& port, QString& portsText);
  // Replaces the COM entries of a built port menu by the ports present now; the
  // other entries keep their state, the baud menu is left alone. Returns the COM
  // numbers listed; nothing happens before the menu was first built.
  QList<int> RebuildPortItems(TScopePort& port);
  void RefreshPorts(TScopePort& port);
  void GetPossibleBauds(TScopePort& port, int n);
  // Only the allowed rates stay enabled; with none (no handbox) the entries stay
  // as they are. The highest allowed rate in the menu raises MaxPortBaud.
  void UpdateBaudMenu(TScopePort& port, const QList<int>& allowedRates);
  // The same with the rates of the handbox found, if any.
  void UpdateBaudMenu(TScopePort& port);

private:
  QAction* AddPortItem(const QString& caption, int tag, QAction* before = nullptr);
  void AddComItems(QString& portsText, QAction* before);
  void ClearBaudMenu();
  void PortTriggered(QAction* item);
  void BaudTriggered(QAction* item);
  void MarkBauds(int baud);

  QMenu* FPortMenu;
  QMenu* FBaudMenu;
  TMenuHandler FPortClick;
  TMenuHandler FBaudClick;
  TMenuHandler FSelectPort;
  TStatusPanel FStatusPanel;
  QActionGroup* FBaudGroup = nullptr;
  QAction* FAutoDetectItem = nullptr;
  QAction* FCheckForScopesItem = nullptr;
  int FMarkedBaud = 0; // the rate UpdateBaudMenu last marked
};

// The link's events for a port behind these menus: a rate change updates the
// baud menu, and a search the recovery asks for chooses the AutoDetect entry.
// A window gives its own search, which runs on the thread that asks.
class TMenuLinkEvents : public TRecoveryEvents {
public:
  using TSearch = std::function<void(TScopePort& port)>;
  explicit TMenuLinkEvents(TPortMenus& menus, TSearch search = {},
                           std::function<bool()> stopRequested = {})
      : FMenus(menus), FSearch(std::move(search)), FStopRequested(std::move(stopRequested)) {}
  void BaudChanged(TScopePort& port) override;
  void Search(TScopePort& port) override;
  bool StopRequested(TScopePort&) override { return FStopRequested && FStopRequested(); }

private:
  TPortMenus& FMenus;
  TSearch FSearch;
  std::function<bool()> FStopRequested;
};
