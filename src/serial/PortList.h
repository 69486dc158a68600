#pragma once
// Finding the serial ports and the devices behind them.
#include <QList>
#include <QString>
#include <memory>
#include <vector>

struct DeviceFacts;

// 29 device properties in the order of their codes (Field numbers them 0..28);
// a missing one is " ".
struct DevRegProps {
  QString DeviceDesc, HardwareId, CompatibleIds, Reserved3, Service, Reserved5, Reserved6,
      DeviceClass, ClassGuid, Driver, ConfigFlags, Mfg, FriendlyName, LocationInformation,
      PhysicalDeviceObjectName, Capabilities, UiNumber, UpperFilters, LowerFilters, BusTypeGuid,
      LegacyBusType, BusNumber, EnumeratorName, Security, SecuritySds, DevType, Exclusive,
      Characteristics, Address;
  QString& Field(int code); // 0..28
};

// The properties of one enumerated device; comNumber is the COM number that
// names it, 0 for a device that is no COM port.
DevRegProps ReadDevRegProps(const DeviceFacts& device, int comNumber);

// A device list: the text lines with the properties attached to each.
struct DeviceLine {
  QString Text;
  std::shared_ptr<DevRegProps> Props;
};
using DeviceList = std::vector<DeviceLine>;

// Orders "COM12\t..." lines numerically by their three-column key.
QString PortSortKey(const QString& line);
// The menu caption description of a ListComPorts line: from ":" on, cut before "(CO", trimmed.
QString PortDescription(const QString& line);
// The baud entries for a settable set, in menu order; 0 stands for the separator.
QList<int> BaudMenuEntries(const QList<int>& settable);

void ListComPorts(DeviceList& list);
void ListAllDevices(DeviceList& list, bool comPortsOnly, bool includeAbsent);
void FreeListObjects(DeviceList& list);
