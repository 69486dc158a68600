/*
 * Fills a port menu and a baud rate menu with actions and keeps their enabled states and check
 * marks in step with the hardware, with helpers that list devices and their properties. An integer
 * tag in each action ties the two halves together: tags 1 to 255 are COM numbers in the port menu,
 * and a baud entry carries its rate. SetPortMenus has to come first, then BuildPorts;
 * GetPossibleBauds later fills the baud menu for one chosen port and ends in UpdateBaudMenu.
 * Clicks pass through PortTriggered or BaudTriggered, which restore the check mark before calling
 * the installed handler. The menus, handlers and marked rate are file-wide state shared by these
 * functions.
 */
#include "serial/PortMenus.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <algorithm>
#include <stdexcept>

QAction* AutoDetectItem = nullptr;
QAction* CheckForScopesItem = nullptr;

namespace {
QMenu* FPortMenu = nullptr;
QMenu* FBaudMenu = nullptr;
TMenuHandler FPortClick;
TMenuHandler FBaudClick;
std::function<void(const QString&)> FStatusPanel;
// A child of FBaudMenu, recreated by GetPossibleBauds for each new set of rates and null while no
// rates are listed.
QActionGroup* FBaudGroup = nullptr;
int FMarkedBaud = 0; // the rate UpdateBaudMenu last marked

// The tags of the fixed entries must stay outside 1 to 255, because IsComItem and RefreshPorts
// recognise a COM entry by that range alone.
constexpr int kTagTempFree = 998;
constexpr int kTagNone = -1;
constexpr int kTagAutoDetect = 999;
constexpr int kTagSeparator = 0;
constexpr int kTagCheckForScopes = 997;
constexpr int kTagPortDetails = 500;
constexpr int kFirstComTag = 1;
constexpr int kLastComTag = 255;
constexpr int kMaxDescriptionChars = 600;

const QString kAvailable = "\t - ( Available )";
const QString kBuildPortsFailed = "Error in BuildPorts for COM";
const QString kRefreshPortsFailed = "Error in RefreshPorts for COM";
const QString kPossibleBaudsFailed = "Failed to get Possible Bauds for COM";

// The handbox takes 9600 always; an Autostar II also these.
constexpr int kAutostarIIBauds[] = {1200, 2400, 4800, 14400, 19200, 38400, 57600, 115200};
constexpr int kHandboxBaud = 9600;

constexpr int kFirstBaudGroup[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
constexpr int kSecondBaudGroup[] = {75, 110, 150, 300, 600, 1800, 7200, 56000, 128000};

// Turns the probe switch off for a walk and on again however it ends.
struct TInUseOff {
  // The destructor sets true rather than the earlier value, so an inner instance would switch the
  // probe back on while an outer one is still alive.
  TInUseOff() { InUseCountsAsPresent = false; }
  ~TInUseOff() { InUseCountsAsPresent = true; }
};

QString Blank(const QString& text) {
  QString t = text.trimmed();
  return t.isEmpty() ? QStringLiteral(" ") : t;
}

// Removes every entry now; the objects go later, since the entry whose handler
// is running may be among them (an AutoDetect rebuilds the menu it came from).
void RemoveAllItems(QMenu* menu) {
  if (!menu) return;
  // actions() returns the list by value, so removing entries does not disturb the loop.
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    // removeAction only detaches an action; one owned by another parent is left to that parent.
    if (a->parent() == menu) a->deleteLater();
  }
}

// The handlers own the check marks (the toggle of "Check for Scopes", the
// baud mark after a refused rate), so Qt's own toggle on trigger is undone first.
void PortTriggered(QAction* item) {
  RunGuarded([item] {
    // Qt has already flipped a checkable action when triggered arrives. If "Check for Scopes" was
    // checked, the click clears it, this line sets it again, and the handler sees the state from
    // before the click. setChecked does not emit triggered, so this cannot recurse.
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    if (FPortClick) FPortClick(item);
  });
}

void MarkBauds(int baud) {
  if (!FBaudMenu) return;
  for (QAction* a : FBaudMenu->actions())
    if (a->isCheckable()) a->setChecked(ItemTag(a) == baud);
}

void BaudTriggered(QAction* item) {
  RunGuarded([item] {
    // With 9600 marked and 19200 clicked, Qt has moved the mark to 19200; this puts it back on
    // 9600. The mark moves only when UpdateBaudMenu reads a new rate from the port.
    MarkBauds(FMarkedBaud);
    if (FBaudClick) FBaudClick(item);
  });
}

QAction* AddPortItem(const QString& caption, int tag, QAction* before = nullptr) {
  QAction* a = new QAction(caption, FPortMenu);
  // With a null before, insertAction appends the entry at the end.
  FPortMenu->insertAction(before, a);
  a->setData(tag);
  // The action is also the context object, so the connection ends with the action and the captured
  // pointer cannot outlive it.
  QObject::connect(a, &QAction::triggered, a, [a] { PortTriggered(a); });
  return a;
}

QAction* AddSeparator(QMenu* menu) {
  // No text: a style may draw a separator's text beside its line.
  QAction* a = menu->addSeparator();
  a->setData(kTagSeparator);
  return a;
}

bool AutostarIIBaud(int tag) {
  return std::find(std::begin(kAutostarIIBauds), std::end(kAutostarIIBauds), tag) !=
         std::end(kAutostarIIBauds);
}

QString ComName(int n) {
  return "COM" + QString::number(n);
}

QString AllDevicesLine(const QString& portName, const TDevRegProps& p) {
  return portName + "\t := " + " Mfg: " + p.Mfg + " : " + p.DeviceDesc;
}
// One entry per COM port present, in port order, placed before the given entry
// (at the end for none); their names go to portsText.
void AddComItems(QString& portsText, QAction* before) {
  TDeviceList lines;
  ListComPorts(lines);
  // An empty list also results when device enumeration is not valid, so the numbers 1 to 255 are
  // then probed one by one and the captions carry no description.
  if (lines.empty()) {
    InUseCountsAsPresent = true;
    for (int n = kFirstComTag; n <= kLastComTag; ++n) {
      // The try sits inside the loop, so a failing port is reported and the walk goes on with the
      // next number.
      try {
        if (ProbePort(n)) {
          AddPortItem(ComName(n), n, before);
          portsText += "," + ComName(n);
        }
      } catch (const std::exception&) {
        PlainMessage(kBuildPortsFailed + QString::number(n));
      }
    }
  } else {
    // Each string is a three-character key followed by the line, so one sort orders the ports by
    // number and the number can be read back from the front. "COM12\t: Adapter (COM12)" becomes "
    // 12COM12...", sorts after "  3COM3...", and yields the caption "COM12: Adapter".
    QStringList keyed;
    for (const TDeviceLine& line : lines)
      keyed << PortSortKey(line.Text) + line.Text;
    std::sort(keyed.begin(), keyed.end(), [](const QString& a, const QString& b) {
      return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& k : keyed) {
      const int n = k.left(3).trimmed().toInt();
      AddPortItem(ComName(n) + PortDescription(k.mid(3)), n, before);
      portsText += "," + ComName(n);
    }
  }
  FreeListObjects(lines);
}

bool IsComItem(const QAction* a) {
  const int tag = ItemTag(a);
  return !a->isSeparator() && tag >= kFirstComTag && tag <= kLastComTag;
}
} // namespace

// ---- Device properties --------------------------------------------------------
//
// The 29 fields from udev and sysfs (TDeviceFacts):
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

QString& TDevRegProps::Field(int code) {
  // The position in this array is the property code, so the order must match the code table above.
  // The result is a reference, which lets ReadDevRegProps rewrite fields through it.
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

// Copies the facts into the named fields first and normalises all 29 at the end, so the code in
// between may leave fields empty. A comNumber of 0 leaves FriendlyName blank and keeps the udev
// subsystem as the class.
TDevRegProps ReadDevRegProps(const TDeviceFacts& device, int comNumber) {
  TDevRegProps p;
  QString desc = device.Product;
  // A pseudo-terminal gets this text even if it reports a product name.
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
    // Pads to three parts so that c[1] and c[2] exist: "ff/01" gives
    // "USB\Class_FF&SubClass_01&Prot_".
    while (c.size() < 3)
      c << QString();
    p.CompatibleIds =
        "USB\\Class_" + c[0].toUpper() + "&SubClass_" + c[1].toUpper() + "&Prot_" + c[2].toUpper();
  }
  p.Service = device.Driver;
  p.DeviceClass = comNumber > 0 ? QStringLiteral("Ports") : device.Subsystem;
  p.Driver = device.DriverPath;
  p.Mfg = device.Vendor;
  // PortDescription cuts the menu caption at this "(COM", so the number is not shown twice.
  if (comNumber > 0) p.FriendlyName = desc + " (" + ComName(comNumber) + ")";
  p.LocationInformation = device.IdPath;
  p.PhysicalDeviceObjectName = device.SysPath;
  p.BusNumber = device.BusNumber;
  p.EnumeratorName = device.Bus;
  p.SecuritySds = device.Access;
  p.Address = device.DeviceNumber;
  // Trims every field and turns the empty ones, including those never assigned above, into " ".
  for (int code = 0; code <= 28; ++code)
    p.Field(code) = Blank(p.Field(code));
  return p;
}

// ---- Device lists -----------------------------------------------------------------

void FreeListObjects(TDeviceList& list) {
  // Drops the list's share of each property set; a set also held elsewhere lives on.
  list.clear();
}

void ListComPorts(TDeviceList& list) {
  FreeListObjects(list);
  TDeviceEnum devices;
  // Leaves the list empty, which makes AddComItems fall back to probing.
  if (!devices.Valid()) return;
  for (int n : MappedComNumbers()) {
    const QString path = ComDevicePath(n);
    if (path.isEmpty()) continue; // gone since the map was read
    TDevRegProps props = ReadDevRegProps(devices.FactsForNode(path), n);
    const QString availability = ProbeDevice(path) == TProbeResult::Present ? kAvailable : "";
    // The menu needs only the text, so Props stays null here; ListAllDevices attaches the
    // properties.
    list.push_back({ComName(n) + "\t: " + props.FriendlyName + availability, nullptr});
  }
}

void ListAllDevices(TDeviceList& list, bool comPortsOnly, bool includeAbsent) {
  FreeListObjects(list);
  TDeviceEnum devices;
  if (!devices.Valid()) return;
  QSet<QString> ports; // sysfs paths already listed as a COM port
  for (int n : MappedComNumbers()) {
    const QString path = ComDevicePath(n);
    if (path.isEmpty()) continue;
    TDeviceFacts facts = devices.FactsForNode(path);
    // An empty path is not stored, since it would make the last loop skip every device that has no
    // sysfs path.
    if (!facts.SysPath.isEmpty()) ports.insert(facts.SysPath);
    auto props = std::make_shared<TDevRegProps>(ReadDevRegProps(facts, n));
    list.push_back({AllDevicesLine(ComName(n), *props), props});
  }
  if (includeAbsent) {
    // An absent port is a link of the ports folder whose device is gone.
    for (int n = kFirstComTag; n <= kLastComTag; ++n) {
      if (!IsLinkedPort(n) || !ComDevicePath(n).isEmpty()) continue;
      // With the device gone only the link target is known, so the description becomes "Serial
      // port " plus that target.
      TDeviceFacts facts;
      facts.DevNode = QFileInfo(PortsFolder() + "/" + ComName(n)).symLinkTarget();
      auto props = std::make_shared<TDevRegProps>(ReadDevRegProps(facts, n));
      list.push_back({AllDevicesLine(ComName(n), *props), props});
    }
  }
  if (comPortsOnly) return;
  for (const TDeviceFacts& facts : devices.AllDevices()) {
    // This device was already listed under its COM name.
    if (ports.contains(facts.SysPath)) continue;
    auto props = std::make_shared<TDevRegProps>(ReadDevRegProps(facts, 0));
    list.push_back({"    \t :=  Mfg: " + props->Mfg + " : " + props->DeviceDesc, props});
  }
}

// ---- Pure helpers -------------------------------------------------------------------

QString PortSortKey(const QString& line) {
  // "COM7\t: x" gives the digits "7" after the cut at the tab and the key "  7"; "COM12\t" gives "
  // 12". A blank sorts before a digit, so text order equals number order. A line without "COM"
  // gets three blanks and sorts first.
  const int at = line.indexOf("COM");
  QString digits = at < 0 ? QString() : line.mid(at + 3, 3);
  const int tab = digits.indexOf('\t');
  if (tab >= 0) digits = digits.left(tab);
  return ("   " + digits.trimmed()).right(3);
}

// ": Adapter (COM3)\t - ( Available )" becomes ": Adapter". The colon stays because the caption is
// built as the COM name followed directly by this text. Without a colon the whole line is used,
// and the length limit counts from where the text starts.
QString PortDescription(const QString& line) {
  const int colon = line.indexOf(':');
  QString d = (colon < 0 ? line : line.mid(colon)).left(kMaxDescriptionChars);
  const int cut = d.indexOf("(CO");
  if (cut >= 0) d = d.left(cut);
  return d.trimmed();
}

// Settable rates 300, 1200 and 9600 give 1200, 9600, 0, 300. The order comes from the two tables,
// not from the input, and a rate in neither table is dropped. The 0 is added just before the first
// rate of the second group, so it is absent when that group is empty.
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

// An action without data also yields 0, the separator tag, and so never passes for a COM port.
int ItemTag(const QAction* item) {
  return item ? item->data().toInt() : 0;
}

// ---- Menus ------------------------------------------------------------------------

void SetPortMenus(QMenu* portMenu, QMenu* baudMenu, TMenuHandler portClick,
                  TMenuHandler baudClick) {
  FPortMenu = portMenu;
  FBaudMenu = baudMenu;
  FPortClick = std::move(portClick);
  FBaudClick = std::move(baudClick);
  // The old group is only forgotten here; as a child of the old baud menu it is destroyed with
  // that menu.
  FBaudGroup = nullptr;
  AutoDetectItem = nullptr;
  CheckForScopesItem = nullptr;
  if (FPortMenu) FPortMenu->menuAction()->setData(0);
  UpdateBaudMenuHook = &UpdateBaudMenu;
}

void SetStatusPanel(std::function<void(const QString&)> setText) {
  FStatusPanel = std::move(setText);
}

QMenu* PortMenu() {
  return FPortMenu;
}
QMenu* BaudMenu() {
  return FBaudMenu;
}

// Empties both menus but refills only the port menu; the baud menu stays empty until
// GetPossibleBauds runs. Each port adds a comma and its name, so COM1 and COM3 give "Ports Found
// ,COM1,COM3".
void BuildPorts(TScopePort& port, QString& portsText) {
  RemoveAllItems(FPortMenu);
  RemoveAllItems(FBaudMenu);
  if (FBaudGroup) FBaudGroup->deleteLater();
  FBaudGroup = nullptr;
  portsText = "Ports Found ";
  if (!FPortMenu) return;
  AddPortItem("Temp Free", kTagTempFree);
  AddPortItem("None", kTagNone);

  AddComItems(portsText, nullptr);

  // RebuildPortItems inserts new COM entries before this one, so it has to follow the COM block
  // directly.
  AutoDetectItem = AddPortItem("AutoDetect", kTagAutoDetect);
  AddSeparator(FPortMenu);
  CheckForScopesItem = AddPortItem("Check for Scopes", kTagCheckForScopes);
  CheckForScopesItem->setCheckable(true);
  CheckForScopesItem->setChecked(true);
  AddPortItem("Get COM ports Details", kTagPortDetails);
  RefreshPorts(port);
}

QList<int> RebuildPortItems(TScopePort& port) {
  QList<int> listed;
  // The pointer is only compared with the menu's entries, not dereferenced, so this also holds
  // when the menu was emptied in the meantime.
  if (!FPortMenu || !AutoDetectItem || !FPortMenu->actions().contains(AutoDetectItem))
    return listed;
  for (QAction* a : FPortMenu->actions())
    if (IsComItem(a)) {
      FPortMenu->removeAction(a);
      a->deleteLater();
    }
  QString portsText;
  AddComItems(portsText, AutoDetectItem);
  RefreshPorts(port);
  // Read back from the menu, so the numbers come in menu order and include ports that RefreshPorts
  // disabled.
  for (QAction* a : FPortMenu->actions())
    if (IsComItem(a)) listed << ItemTag(a);
  return listed;
}

void RefreshPorts(TScopePort& port) {
  if (!FPortMenu) return;
  TInUseOff off;
  int tag = 0;
  // Here the try encloses the whole loop: a failure ends the walk, tag names the port for the
  // message, and the remaining entries keep their enabled state.
  try {
    for (QAction* a : FPortMenu->actions()) {
      tag = ItemTag(a);
      if (tag < kFirstComTag || tag > kLastComTag) continue;
      const bool present = ProbePort(tag);
      // While this program has a port open, that port's own entry stays enabled whatever the probe
      // says: with COM3 open and probed as not present, COM3 can still be chosen.
      a->setEnabled(port.Open() ? present || tag == port.ComNumber() : present);
    }
  } catch (const std::exception&) {
    PlainMessage(kRefreshPortsFailed + QString::number(tag));
  }
}

void GetPossibleBauds(TScopePort& port, int n) {
  // The number is set before opening so that a closed port opens as COMn; a port already open is
  // not opened again here.
  port.SetComNumber(n);
  if (!port.Open()) port.SetOpen(true);
  RemoveAllItems(FBaudMenu);
  if (FBaudGroup) FBaudGroup->deleteLater();
  FBaudGroup = nullptr;
  if (FBaudMenu) {
    QList<int> settable;
    // Tells a failed query from an empty set of rates. After a failure the baud menu stays empty,
    // yet UpdateBaudMenu still runs.
    bool read = false;
    try {
      settable = port.SettableBauds();
      read = true;
    } catch (const std::exception&) {
      PlainMessage(kPossibleBaudsFailed + QString::number(n));
    }
    if (read) {
      FBaudGroup = new QActionGroup(FBaudMenu);
      // ExclusiveOptional allows no check mark at all, which is needed when the port's rate has no
      // entry in the menu.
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
        QObject::connect(a, &QAction::triggered, a, [a] { BaudTriggered(a); });
      }
    }
  }
  UpdateBaudMenu(port);
}

void UpdateBaudMenu(TScopePort& port) {
  PortBaud = port.Baud();
  // Until a scope is found, the entries keep their enabled state and MaxPortBaud is untouched.
  if (FBaudMenu && ScopeFound) {
    const bool autostarII = IsAutostarIIFamily(CurrentScope.ScopeModel);
    for (QAction* a : FBaudMenu->actions()) {
      if (a->isSeparator()) {
        a->setEnabled(false);
        continue;
      }
      const int tag = ItemTag(a);
      // For an Autostar II both 9600 and 57600 are enabled; for other models only 9600. A rate
      // such as 300 is in neither set and is disabled for every model.
      const bool allowed = tag == kHandboxBaud || (autostarII && AutostarIIBaud(tag));
      a->setEnabled(allowed);
      // The maximum only rises here: starting at 9600, an allowed 57600 entry lifts it to 57600,
      // and a later walk with fewer allowed rates does not lower it.
      if (allowed && tag > MaxPortBaud) MaxPortBaud = tag;
    }
  }
  // Remembered for BaudTriggered, which returns to this mark after a click.
  FMarkedBaud = port.Baud();
  MarkBauds(FMarkedBaud);
  if (FStatusPanel) FStatusPanel(BuildStatusText(port, true));
}
