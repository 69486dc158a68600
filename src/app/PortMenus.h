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
class QMenu;
class TScopePort;

using TMenuHandler = std::function<void(QAction* item)>;

void SetPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick, TMenuHandler baudClick);
void SetStatusPanel(std::function<void(const QString&)> setText);
// Puts text into the status panel given to SetStatusPanel.
void ShowStatus(const QString& text);
QMenu* PortMenu();
QMenu* BaudMenu();
extern QAction* AutoDetectItem;
extern QAction* CheckForScopesItem;

// The link's events for a port behind these menus: a rate change updates the
// baud menu, and a search the recovery asks for chooses AutoDetectItem.
class TMenuLinkEvents : public TRecoveryEvents {
public:
  void BaudChanged(TScopePort& port) override;
  void SearchWanted(TScopePort& port) override;
};

// Menu item tags live in QAction::data() as int.
int ItemTag(const QAction* item);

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
