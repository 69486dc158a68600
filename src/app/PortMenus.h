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
class ScopePort;

using MenuHandler = std::function<void(QAction* item)>;
using StatusPanel = std::function<void(const QString& text)>;

// Menu item tags live in QAction::data() as int.
int ItemTag(const QAction* item);

// The two menus of one window, the entries they hold and where their clicks go.
// The window owns one; the menus themselves stay the window's widgets.
class PortMenuSet {
public:
  PortMenuSet(QMenu* portMenu, QMenu* baudMenu, MenuHandler portClick, MenuHandler baudClick);
  PortMenuSet(const PortMenuSet&) = delete;
  PortMenuSet& operator=(const PortMenuSet&) = delete;

  void SetStatusPanel(StatusPanel setText) { m_statusPanel = std::move(setText); }
  // Puts text into the status panel, if one was given.
  void ShowStatus(const QString& text) const;
  // The selection itself, called directly (not through a click) when the port
  // lock dialog hands the port back for a search.
  void SetSelectPort(MenuHandler selectPort) { m_selectPort = std::move(selectPort); }
  void SelectPort(QAction* item) const;

  QMenu* PortMenu() const { return m_portMenu; }
  QMenu* BaudMenu() const { return m_baudMenu; }
  // Null until the port menu is first built.
  QAction* AutoDetectItem() const { return m_autoDetectItem; }
  QAction* CheckForScopesItem() const { return m_checkForScopesItem; }

  void BuildPorts(ScopePort& port, QString& portsText);
  // Replaces the COM entries of a built port menu by the ports present now; the
  // other entries keep their state, the baud menu is left alone. Returns the COM
  // numbers listed; nothing happens before the menu was first built.
  QList<int> RebuildPortItems(ScopePort& port);
  void RefreshPorts(ScopePort& port);
  void GetPossibleBauds(ScopePort& port, int n);
  // Only the allowed rates stay enabled; with none (no handbox) the entries stay
  // as they are. The highest allowed rate in the menu raises MaxPortBaud.
  void UpdateBaudMenu(ScopePort& port, const QList<int>& allowedRates);
  // The same with the rates of the handbox found, if any.
  void UpdateBaudMenu(ScopePort& port);

private:
  QAction* AddPortItem(const QString& caption, int tag, QAction* before = nullptr);
  void AddComItems(QString& portsText, QAction* before);
  void ClearBaudMenu();
  void PortTriggered(QAction* item);
  void BaudTriggered(QAction* item);
  void MarkBauds(int baud);

  QMenu* m_portMenu;
  QMenu* m_baudMenu;
  MenuHandler m_portClick;
  MenuHandler m_baudClick;
  MenuHandler m_selectPort;
  StatusPanel m_statusPanel;
  QActionGroup* m_baudGroup = nullptr;
  QAction* m_autoDetectItem = nullptr;
  QAction* m_checkForScopesItem = nullptr;
  int m_markedBaud = 0; // the rate UpdateBaudMenu last marked
};

// The link's events for a port behind these menus: a rate change updates the
// baud menu, and a search the recovery asks for chooses the AutoDetect entry.
// A window gives its own search, which runs on the thread that asks.
class MenuLinkEvents : public RecoveryEvents {
public:
  using SearchRunner = std::function<void(ScopePort& port)>;
  explicit MenuLinkEvents(PortMenuSet& menus, SearchRunner search = {},
                          std::function<bool()> stopRequested = {})
      : m_menus(menus), m_search(std::move(search)), m_stopRequested(std::move(stopRequested)) {}
  void BaudChanged(ScopePort& port) override;
  void Search(ScopePort& port) override;
  bool StopRequested(ScopePort&) override { return m_stopRequested && m_stopRequested(); }

private:
  PortMenuSet& m_menus;
  SearchRunner m_search;
  std::function<bool()> m_stopRequested;
};
