#pragma once
// Port discovery and the "Scope Sources" / "Set Baud Rate" menus.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class TScopePort;
struct TDeviceFacts;

// 29 device properties, in their SetupAPI code order; a missing one is " ".
struct TDevRegProps {
  QString DeviceDesc, HardwareId, CompatibleIds, Reserved3, Service, Reserved5, Reserved6,
      DeviceClass, ClassGuid, Driver, ConfigFlags, Mfg, FriendlyName, LocationInformation,
      PhysicalDeviceObjectName, Capabilities, UiNumber, UpperFilters, LowerFilters, BusTypeGuid,
      LegacyBusType, BusNumber, EnumeratorName, Security, SecuritySds, DevType, Exclusive,
      Characteristics, Address;
  QString& Field(int code); // 0..28
};

// The properties of one enumerated device; comNumber is the COM number that
// names it, 0 for a device that is no COM port.
TDevRegProps ReadDevRegProps(const TDeviceFacts& device, int comNumber);

// A device list: the text lines with the properties attached to each.
struct TDeviceLine {
  QString Text;
  std::shared_ptr<TDevRegProps> Props;
};
using TDeviceList = std::vector<TDeviceLine>;

using TMenuHandler = std::function<void(QAction* item)>;

void SetPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick, TMenuHandler baudClick);
void SetStatusPanel(std::function<void(const QString&)> setText);
QMenu* PortMenu();
QMenu* BaudMenu();
extern QAction* AutoDetectItem;
extern QAction* CheckForScopesItem;

// Menu item tags live in QAction::data() as int.
int ItemTag(const QAction* item);

void BuildPorts(TScopePort& port, QString& portsText);
// Replaces the COM entries of a built port menu by the ports present now; the
// other entries keep their state, the baud menu is left alone. Returns the COM
// numbers listed; nothing happens before the menu was first built.
QList<int> RebuildPortItems(TScopePort& port);
void RefreshPorts(TScopePort& port);
void GetPossibleBauds(TScopePort& port, int n);
void UpdateBaudMenu(TScopePort& port);
// Orders "COM12\t..." lines numerically by their three-column key.
QString PortSortKey(const QString& line);
// The menu caption description of a ListComPorts line: from ":" on, cut before "(CO", trimmed.
QString PortDescription(const QString& line);
// The baud entries for a settable set, in menu order; 0 stands for the separator.
QList<int> BaudMenuEntries(const QList<int>& settable);

void ListComPorts(TDeviceList& list);
void ListAllDevices(TDeviceList& list, bool comPortsOnly, bool includeAbsent);
void FreeListObjects(TDeviceList& list);
