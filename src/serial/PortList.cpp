#include "serial/PortList.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "serial/PortChoices.h"

#include <QFileInfo>
#include <QSet>
#include <iterator>
#include <stdexcept>

namespace {
constexpr int kMaxDescriptionChars = 600;

const QString kAvailable = "\t - ( Available )";

constexpr int kFirstBaudGroup[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
constexpr int kSecondBaudGroup[] = {75, 110, 150, 300, 600, 1800, 7200, 56000, 128000};

QString Blank(const QString& text) {
  QString t = text.trimmed();
  return t.isEmpty() ? QStringLiteral(" ") : t;
}

QString ComName(int n) {
  return "COM" + QString::number(n);
}

QString AllDevicesLine(const QString& portName, const DevRegProps& p) {
  return portName + "\t := " + " Mfg: " + p.Mfg + " : " + p.DeviceDesc;
}
} // namespace

// ---- Device properties --------------------------------------------------------
//
// The 29 fields from udev and sysfs (DeviceFacts):
//   0  DeviceDesc                product name (hardware database, ID_MODEL, sysfs
//                                product); "Pseudo-terminal <node>" for a pty;
//                                "Serial port <node>" for a port with no name
//   1  HardwareId                USB: "USB\VID_vvvv&PID_pppp&REV_rrrr"; else the
//                                MODALIAS of the hardware behind the port, or its
//                                PnP id (PNP0501)
//   2  CompatibleIds             USB: "USB\Class_cc&SubClass_ss&Prot_pp" of the interface
//   4  Service                   the kernel driver bound to the hardware
//   7  DeviceClass               "Ports" for a COM port, else the udev subsystem
//   9  Driver                    that driver's sysfs folder
//  11  Mfg                       vendor name
//  12  FriendlyName              DeviceDesc + " (COMn)" for a COM port
//  13  LocationInformation       ID_PATH
//  14  PhysicalDeviceObjectName  sysfs path of the device
//  21  BusNumber                 USB bus number
//  22  EnumeratorName            ID_BUS, else the subsystem of the driver's device
//  24  SecuritySds               owner, group and mode of the device node
//  28  Address                   USB device address on its bus
// All others (3, 5, 6, 8, 10, 15-20, 23, 25-27) have no Linux counterpart: " ".

QString& DevRegProps::Field(int code) {
  QString* fields[] = {&DeviceDesc,
                       &HardwareId,
                       &CompatibleIds,
                       &Reserved3,
                       &Service,
                       &Reserved5,
                       &Reserved6,
                       &DeviceClass,
                       &ClassGuid,
                       &Driver,
                       &ConfigFlags,
                       &Mfg,
                       &FriendlyName,
                       &LocationInformation,
                       &PhysicalDeviceObjectName,
                       &Capabilities,
                       &UiNumber,
                       &UpperFilters,
                       &LowerFilters,
                       &BusTypeGuid,
                       &LegacyBusType,
                       &BusNumber,
                       &EnumeratorName,
                       &Security,
                       &SecuritySds,
                       &DevType,
                       &Exclusive,
                       &Characteristics,
                       &Address};
  if (code < 0 || code >= int(std::size(fields)))
    throw std::out_of_range("device property code out of range");
  return *fields[code];
}

DevRegProps ReadDevRegProps(const DeviceFacts& device, int comNumber) {
  DevRegProps p;
  QString desc = device.Product;
  if (device.IsPty)
    desc = "Pseudo-terminal " + device.DevNode;
  else if (desc.isEmpty() && comNumber > 0)
    desc = "Serial port " + device.DevNode;
  p.DeviceDesc = desc;
  if (!device.VendorId.isEmpty()) {
    p.HardwareId = "USB\\VID_" + device.VendorId.toUpper() + "&PID_" + device.ProductId.toUpper();
    if (!device.Revision.isEmpty()) p.HardwareId += "&REV_" + device.Revision.toUpper();
  } else {
    p.HardwareId = device.HardwareIdent;
  }
  if (!device.UsbClass.isEmpty()) {
    QStringList c = device.UsbClass.split('/');
    while (c.size() < 3)
      c << QString();
    p.CompatibleIds =
        "USB\\Class_" + c[0].toUpper() + "&SubClass_" + c[1].toUpper() + "&Prot_" + c[2].toUpper();
  }
  p.Service = device.Driver;
  p.DeviceClass = comNumber > 0 ? QStringLiteral("Ports") : device.Subsystem;
  p.Driver = device.DriverPath;
  p.Mfg = device.Vendor;
  if (comNumber > 0) p.FriendlyName = desc + " (" + ComName(comNumber) + ")";
  p.LocationInformation = device.IdPath;
  p.PhysicalDeviceObjectName = device.SysPath;
  p.BusNumber = device.BusNumber;
  p.EnumeratorName = device.Bus;
  p.SecuritySds = device.Access;
  p.Address = device.DeviceNumber;
  for (int code = 0; code <= 28; ++code)
    p.Field(code) = Blank(p.Field(code));
  return p;
}

// ---- Device lists -----------------------------------------------------------------

void FreeListObjects(DeviceList& list) {
  list.clear();
}

void ListComPorts(DeviceList& list) {
  FreeListObjects(list);
  DeviceEnum devices;
  if (!devices.Valid()) return;
  for (int n : MappedComNumbers()) {
    const QString path = ComDevicePath(n);
    if (path.isEmpty()) continue; // gone since the map was read
    DevRegProps props = ReadDevRegProps(devices.FactsForNode(path), n);
    const QString availability = ProbeDevice(path) == ProbeResult::Present ? kAvailable : "";
    list.push_back({ComName(n) + "\t: " + props.FriendlyName + availability, nullptr});
  }
}

void ListAllDevices(DeviceList& list, bool comPortsOnly, bool includeAbsent) {
  FreeListObjects(list);
  DeviceEnum devices;
  if (!devices.Valid()) return;
  QSet<QString> ports; // sysfs paths already listed as a COM port
  for (int n : MappedComNumbers()) {
    const QString path = ComDevicePath(n);
    if (path.isEmpty()) continue;
    DeviceFacts facts = devices.FactsForNode(path);
    if (!facts.SysPath.isEmpty()) ports.insert(facts.SysPath);
    auto props = std::make_shared<DevRegProps>(ReadDevRegProps(facts, n));
    list.push_back({AllDevicesLine(ComName(n), *props), props});
  }
  if (includeAbsent) {
    // An absent port is a link of the ports folder whose device is gone.
    for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
      if (!IsLinkedPort(n) || !ComDevicePath(n).isEmpty()) continue;
      DeviceFacts facts;
      facts.DevNode = QFileInfo(PortsFolder() + "/" + ComName(n)).symLinkTarget();
      auto props = std::make_shared<DevRegProps>(ReadDevRegProps(facts, n));
      list.push_back({AllDevicesLine(ComName(n), *props), props});
    }
  }
  if (comPortsOnly) return;
  for (const DeviceFacts& facts : devices.AllDevices()) {
    if (ports.contains(facts.SysPath)) continue;
    auto props = std::make_shared<DevRegProps>(ReadDevRegProps(facts, 0));
    list.push_back({"    \t :=  Mfg: " + props->Mfg + " : " + props->DeviceDesc, props});
  }
}

// ---- Pure helpers -------------------------------------------------------------------

QString PortSortKey(const QString& line) {
  const int at = line.indexOf("COM");
  QString digits = at < 0 ? QString() : line.mid(at + 3, 3);
  const int tab = digits.indexOf('\t');
  if (tab >= 0) digits = digits.left(tab);
  return ("   " + digits.trimmed()).right(3);
}

QString PortDescription(const QString& line) {
  const int colon = line.indexOf(':');
  QString d = (colon < 0 ? line : line.mid(colon)).left(kMaxDescriptionChars);
  const int cut = d.indexOf("(CO");
  if (cut >= 0) d = d.left(cut);
  return d.trimmed();
}

QList<int> BaudMenuEntries(const QList<int>& settable) {
  QList<int> entries;
  for (int rate : kFirstBaudGroup)
    if (settable.contains(rate)) entries << rate;
  bool separated = false;
  for (int rate : kSecondBaudGroup) {
    if (!settable.contains(rate)) continue;
    if (!separated) entries << 0;
    separated = true;
    entries << rate;
  }
  return entries;
}
