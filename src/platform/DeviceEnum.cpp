/*
 * Turns what udev, sysfs and stat say about devices into DeviceFacts. FactsForNode starts from one
 * node and AllDevices from a full udev scan, and both hand each udev device to FactsOf, which
 * climbs from it through its parents. Fields filled on the way up mostly keep the first value
 * found, so the nearest device wins. Without a udev context, AllDevices returns nothing, while
 * FactsForNode still reports the node's access and whether it is a pseudo-terminal.
 */
#include "platform/DeviceEnum.h"

#include <QFileInfo>
#include <cctype>
#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Whether udev can be asked is a fact of the machine, the same for every port.

QString DecodeUdevEscapes(const char* s) {
  if (!s) return {};
  QByteArray in(s), out;
  // Exactly two hex digits: a number reader would also take a sign or a
  // blank, and "\x+1" would turn into a control byte.
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (int i = 0; i < in.size(); ++i) {
    // The bound keeps all four characters of an escape inside the text; a cut-off "\x2" at the end
    // is copied as it stands.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x' && isHex(in[i + 2]) &&
        isHex(in[i + 3])) {
      out.append(char(in.mid(i + 2, 2).toInt(nullptr, 16)));
      // Together with the loop's own step this passes the four characters, so "A\x20B" becomes "A
      // B".
      i += 3;
      continue;
    }
    out.append(in[i]);
  }
  // UTF-8 is decoded only once all bytes are together, since one character may span several
  // escapes: "\xc3\xa9" is a single letter.
  return QString::fromUtf8(out).trimmed();
}

namespace {
// Majors of the Unix98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// libudev returns null for a missing value and keeps ownership of the others, so the text is
// copied while the device is still referenced.
QString Text(const char* s) {
  return s ? QString::fromUtf8(s).trimmed() : QString();
}

QString Property(udev_device* dev, const char* name) {
  return Text(udev_device_get_property_value(dev, name));
}

QString Attr(udev_device* dev, const char* name) {
  return Text(udev_device_get_sysattr_value(dev, name));
}

// The best name udev offers: hardware database, then the device's own text,
// then udev's underscored form.
QString BestName(udev_device* dev, const char* fromDb, const char* enc, const char* plain) {
  QString v = Property(dev, fromDb);
  // The encoded form comes before the plain one because it keeps the spaces that udev turns into
  // underscores there.
  if (v.isEmpty()) v = DecodeUdevEscapes(udev_device_get_property_value(dev, enc));
  if (v.isEmpty()) v = Property(dev, plain);
  return v;
}

QString AccessText(const struct stat& st) {
  const passwd* pw = getpwuid(st.st_uid);
  const group* gr = getgrgid(st.st_gid);
  QString owner = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
  QString grp = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid);
  // Padding keeps four digits: mode 0660 prints as "660" and becomes "0660".
  return owner + ":" + grp + " " + QString::number(st.st_mode & 07777, 8).rightJustified(4, '0');
}

// A null devtype matches any type; a device without a subsystem never matches.
bool Is(udev_device* dev, const char* subsystem, const char* devtype) {
  const char* s = udev_device_get_subsystem(dev);
  const char* t = udev_device_get_devtype(dev);
  return s && qstrcmp(s, subsystem) == 0 && (!devtype || (t && qstrcmp(t, devtype) == 0));
}

DeviceFacts FactsOf(udev_device* dev) {
  DeviceFacts f;
  f.SysPath = Text(udev_device_get_syspath(dev));
  f.Subsystem = Text(udev_device_get_subsystem(dev));
  f.DevNode = Text(udev_device_get_devnode(dev));
  f.Product = BestName(dev, "ID_MODEL_FROM_DATABASE", "ID_MODEL_ENC", "ID_MODEL");
  f.Vendor = BestName(dev, "ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ENC", "ID_VENDOR");
  f.Bus = Property(dev, "ID_BUS");
  f.IdPath = Property(dev, "ID_PATH");

  bool usbSeen = false;
  // The walk starts at the device itself, so its own values go first. Parents belong to the
  // child's reference and must not be released here.
  for (udev_device* p = dev; p; p = udev_device_get_parent(p)) {
    // Since Linux 6.5 a UART's tty hangs below "serial-base" port and controller
    // devices; they name the kernel's plumbing, not the hardware.
    if (p != dev && Is(p, "serial-base", nullptr)) continue;
    // The hardware database may have named the hardware rather than the tty (PCI cards).
    if (f.Product.isEmpty()) f.Product = Property(p, "ID_MODEL_FROM_DATABASE");
    if (f.Vendor.isEmpty()) f.Vendor = Property(p, "ID_VENDOR_FROM_DATABASE");
    if (f.Driver.isEmpty() && udev_device_get_driver(p)) {
      f.Driver = Text(udev_device_get_driver(p));
      // The "driver" entry in sysfs is a symbolic link; resolving it gives the driver's own
      // folder.
      f.DriverPath = QFileInfo(Text(udev_device_get_syspath(p)) + "/driver").canonicalFilePath();
      // Bus follows the same device that supplied the driver, and only when ID_BUS was missing.
      if (f.Bus.isEmpty()) f.Bus = Text(udev_device_get_subsystem(p));
    }
    if (f.HardwareIdent.isEmpty()) f.HardwareIdent = Property(p, "MODALIAS");
    // A PnP device may list several ids, one to a line; the first is taken, and only if no
    // MODALIAS was found up to this point.
    if (f.HardwareIdent.isEmpty() && Is(p, "pnp", nullptr))
      f.HardwareIdent = Attr(p, "id").section('\n', 0, 0).trimmed();
    // The interface lies below the usb_device, so the climb meets the one this tty hangs from
    // before the loop ends.
    if (f.UsbClass.isEmpty() && Is(p, "usb", "usb_interface")) {
      QString c = Attr(p, "bInterfaceClass"), s = Attr(p, "bInterfaceSubClass"),
              pr = Attr(p, "bInterfaceProtocol");
      if (!c.isEmpty()) f.UsbClass = c + "/" + s + "/" + pr;
    }
    if (Is(p, "usb", "usb_device")) {
      usbSeen = true;
      f.VendorId = Attr(p, "idVendor");
      f.ProductId = Attr(p, "idProduct");
      f.Revision = Attr(p, "bcdDevice");
      f.BusNumber = Attr(p, "busnum");
      f.DeviceNumber = Attr(p, "devnum");
      if (f.Product.isEmpty()) f.Product = Attr(p, "product");
      if (f.Vendor.isEmpty()) f.Vendor = Attr(p, "manufacturer");
      break; // the hubs above it are other devices
    }
  }
  // Reached with an empty Bus when neither ID_BUS nor a bound driver supplied one.
  if (usbSeen && f.Bus.isEmpty()) f.Bus = "usb";
  struct stat st {};
  if (!f.DevNode.isEmpty() && stat(f.DevNode.toLocal8Bit().constData(), &st) == 0)
    f.Access = AccessText(st);
  return f;
}
} // namespace

DeviceEnum::DeviceEnum() {
  // m_udev stays null when the variable is "1", which the other methods treat like a failed
  // udev_new.
  if (qEnvironmentVariable("QUILLMAW_NO_DEVICE_ENUM") != "1") m_udev = udev_new();
}

DeviceEnum::~DeviceEnum() {
  if (m_udev) udev_unref(m_udev);
}

DeviceFacts DeviceEnum::FactsForNode(const QString& devicePath) const {
  DeviceFacts f;
  struct stat st {};
  // A node that can't be examined yields its path and nothing else.
  if (devicePath.isEmpty() || stat(devicePath.toLocal8Bit().constData(), &st) != 0) {
    f.DevNode = devicePath;
    return f;
  }
  if (S_ISCHR(st.st_mode)) {
    unsigned maj = major(st.st_rdev);
    // Pseudo-terminals are settled before udev is asked, so they get no hardware facts even when a
    // context exists.
    if ((maj >= kPtySlaveMajorFirst && maj <= kPtySlaveMajorLast) ||
        devicePath.startsWith("/dev/pts/")) {
      f.IsPty = true;
    } else if (m_udev) {
      if (udev_device* dev = udev_device_new_from_devnum(m_udev, 'c', st.st_rdev)) {
        // This replaces the whole struct, so DevNode and Access are set after it: the caller's
        // path stays, even where udev names the node differently.
        f = FactsOf(dev);
        udev_device_unref(dev);
      }
    }
  }
  f.DevNode = devicePath;
  f.Access = AccessText(st);
  return f;
}

std::vector<DeviceFacts> DeviceEnum::AllDevices() const {
  std::vector<DeviceFacts> all;
  if (!m_udev) return all;
  udev_enumerate* e = udev_enumerate_new(m_udev);
  if (!e) return all;
  if (udev_enumerate_scan_devices(e) == 0) {
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
      // A device may vanish between the scan and this lookup; it is skipped and the rest still
      // count.
      if (!dev) continue;
      all.push_back(FactsOf(dev));
      udev_device_unref(dev);
    }
  }
  // The list entries belong to the enumerator, so it is released only after the loop.
  udev_enumerate_unref(e);
  return all;
}
