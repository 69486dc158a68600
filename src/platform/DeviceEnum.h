#pragma once
// The device enumeration: what udev and sysfs know about the devices present,
// as plain facts. Turning them into device properties is the caller's business.
#include <QString>
#include <memory>
#include <vector>

struct udev;

// udev's *_ENC values escape unsafe bytes as \xNN (spaces among them); this
// undoes that and trims. Null gives an empty text.
QString DecodeUdevEscapes(const char* s);

// Facts about one device. Every text is trimmed; empty when unknown.
struct DeviceFacts {
  QString DevNode;       // the device node looked at, e.g. /dev/ttyUSB0 or /dev/pts/3
  QString SysPath;       // /sys/devices/...; empty for a node udev does not know
  QString Subsystem;     // of the device itself: "tty", "usb", ...
  QString Product;       // model name: hardware database, then the device's own text
  QString Vendor;        // vendor name, likewise
  QString VendorId;      // USB idVendor, 4 hex digits, lower case as the kernel gives it
  QString ProductId;     // USB idProduct
  QString Revision;      // USB bcdDevice
  QString UsbClass;      // the USB interface's class, subclass and protocol, "ff/ff/ff"
  QString HardwareIdent; // MODALIAS of the nearest device with one, or a PnP id (PNP0501)
  QString Driver;        // the kernel driver bound to the nearest parent that has one
  QString DriverPath;    // that driver's sysfs folder
  QString Bus;           // ID_BUS, else the subsystem of the driver's device
  QString IdPath;        // ID_PATH (persistent location), when udev's database has it
  QString BusNumber;     // USB busnum
  QString DeviceNumber;  // USB devnum: the device's address on its bus
  QString Access;        // "owner:group mode" of the node, e.g. "root:dialout 0660"
  bool IsPty = false;    // a pseudo-terminal: no hardware behind it
};

// One enumeration session: a udev context for as long as it lives.
class DeviceEnum {
public:
  DeviceEnum();
  ~DeviceEnum();
  DeviceEnum(const DeviceEnum&) = delete;
  DeviceEnum& operator=(const DeviceEnum&) = delete;

  // False when udev could not be opened, or QUILLMAW_NO_DEVICE_ENUM=1 stands
  // for a system without it.
  bool Valid() const { return m_udev != nullptr; }
  // Facts about the device behind a node (links already resolved by the caller).
  DeviceFacts FactsForNode(const QString& devicePath) const;
  // Every device udev knows, in udev's order.
  std::vector<DeviceFacts> AllDevices() const;

private:
  struct udev* m_udev = nullptr;
};
