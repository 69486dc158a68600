#pragma once
// The "Scope Sources" / "Set Baud Rate" menus and the status line.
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
QMenu* PortMenu();
QMenu* BaudMenu();
extern QAction* AutoDetectItem;
extern QAction* CheckForScopesItem;
// A search the recovery starts chooses AutoDetectItem; SetPortMenus does this.
void RouteAutoDetectToMenu();

// Menu item tags live in QAction::data() as int.
int ItemTag(const QAction* item);

void BuildPorts(TScopePort& port, QString& portsText);
void RefreshPorts(TScopePort& port);
void GetPossibleBauds(TScopePort& port, int n);
// Only the allowed rates stay enabled; with none (no handbox) the entries stay
// as they are. The highest allowed rate in the menu raises MaxPortBaud.
void UpdateBaudMenu(TScopePort& port, const QList<int>& allowedRates);
// The same with the rates of the handbox found, if any.
void UpdateBaudMenu(TScopePort& port);
QString BuildStatusText(TScopePort& port, bool checked);
// The same for a given model code.
QString BuildStatusText(TScopePort& port, bool checked, int model);
