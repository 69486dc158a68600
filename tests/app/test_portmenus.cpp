// Port discovery and the port and baud menus, on pseudo-terminals linked into
// the test's ports folder.
#include "TestSupport.h"

#include "PortMenuSteps.h"
#include "app/PortMenus.h"
#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/PtyPeer.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {
// Another program holding the device: its own descriptor with the lock taken.
struct Holder {
  int Fd;
  explicit Holder(const QString& path) : Fd(::open(path.toLocal8Bit().constData(), O_RDWR)) {
    flock(Fd, LOCK_EX | LOCK_NB);
  }
  ~Holder() { ::close(Fd); }
};

QStringList Captions(QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions())
    out << a->text();
  return out;
}

QList<int> Tags(QMenu& menu) {
  QList<int> out;
  for (QAction* a : menu.actions())
    out << ItemTag(a);
  return out;
}

QAction* ItemWithTag(QMenu& menu, int tag) {
  for (QAction* a : menu.actions())
    if (ItemTag(a) == tag && !a->isSeparator()) return a;
  return nullptr;
}

class PortMenusTest : public QuillmawTest {
protected:
  void SetUp() override {
    QuillmawTest::SetUp();
    Port = std::make_unique<ScopePort>();
    Port->SetTimings(Timings);
    Port->SetEvents(&LinkEvents);
    Menus.SetStatusPanel([this](const QString& t) { Status = t; });
  }
  void TearDown() override {
    Port.reset();
    qunsetenv("QUILLMAW_NO_DEVICE_ENUM");
    QuillmawTest::TearDown();
  }
  QString Build() {
    QString text;
    BuildPorts(Menus, *Port, text);
    return text;
  }

  QMenu PortMenuW, BaudMenuW;
  QList<int> PortClicks, BaudClicks;
  MenuHandler PortClick = [this](QAction* a) { PortClicks << ItemTag(a); };
  PortMenuSet Menus{&PortMenuW, &BaudMenuW, [this](QAction* a) { PortClick(a); },
                    [this](QAction* a) { BaudClicks << ItemTag(a); }};
  MenuLinkEvents LinkEvents{Menus}; // outlives Port
  std::unique_ptr<ScopePort> Port;
  QString Status;
};
} // namespace

TEST(PortMenuText, SortKeyAndDescription) {
  struct {
    const char* Line;
    const char* Key;
    const char* Description;
  } cases[] = {
      {"COM5\t: USB Serial Port (COM5)\t - ( Available )", "  5", ": USB Serial Port"},
      {"COM12\t: Communications Port (COM12)", " 12", ": Communications Port"},
      {"COM123\t: X (COM123)", "123", ": X"},
      {"COM1234\t: X", "123", ": X"}, // only three digits fit the key
      // no "(CO": the availability note stays, behind its tab
      {"COM7\t: Pseudo-terminal /dev/pts/3\t - ( Available )", "  7",
       ": Pseudo-terminal /dev/pts/3\t - ( Available )"},
      {"COM9\t:   spaced  (COM9)", "  9", ":   spaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(PortSortKey(c.Line), c.Key);
    EXPECT_EQ(PortDescription(c.Line), c.Description);
  }
  EXPECT_EQ("COM5" + PortDescription("COM5\t: USB Serial Port (COM5)"), "COM5: USB Serial Port");
}

TEST(PortMenuText, BaudEntriesKeepOrderAndSeparator) {
  struct {
    QList<int> Settable;
    QList<int> Entries;
  } cases[] = {
      {{115200, 9600}, {9600, 115200}},
      {{110, 115200, 9600}, {9600, 115200, 0, 110}},
      {{}, {}},
      {{75}, {0, 75}},
      {{134, 230400, 9600}, {9600}}, // 134.5 and rates beyond the list are not offered
      {{128000, 75, 57600, 1200, 300, 14400}, {1200, 14400, 57600, 0, 75, 300, 128000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BaudMenuEntries(c.Settable), c.Entries);
}

TEST(DevRegProps, UsbAdapterAndPtyMapping) {
  DeviceFacts usb;
  usb.DevNode = "/dev/ttyUSB0";
  usb.SysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0";
  usb.Subsystem = "tty";
  usb.Product = "FT232R USB UART";
  usb.Vendor = "Future Technology Devices International, Ltd";
  usb.VendorId = "0403";
  usb.ProductId = "6001";
  usb.Revision = "0600";
  usb.UsbClass = "ff/ff/ff";
  usb.Driver = "ftdi_sio";
  usb.DriverPath = "/sys/bus/usb-serial/drivers/ftdi_sio";
  usb.Bus = "usb";
  usb.IdPath = "pci-0000:00:14.0-usb-0:2:1.0";
  usb.BusNumber = "1";
  usb.DeviceNumber = "7";
  usb.Access = "root:dialout 0660";

  DevRegProps p = ReadDevRegProps(usb, 33);
  EXPECT_EQ(p.DeviceDesc, "FT232R USB UART");
  EXPECT_EQ(p.FriendlyName, "FT232R USB UART (COM33)");
  EXPECT_EQ(p.HardwareId, "USB\\VID_0403&PID_6001&REV_0600");
  EXPECT_EQ(p.CompatibleIds, "USB\\Class_FF&SubClass_FF&Prot_FF");
  EXPECT_EQ(p.Service, "ftdi_sio");
  EXPECT_EQ(p.Driver, "/sys/bus/usb-serial/drivers/ftdi_sio");
  EXPECT_EQ(p.DeviceClass, "Ports");
  EXPECT_EQ(p.Mfg, usb.Vendor);
  EXPECT_EQ(p.LocationInformation, usb.IdPath);
  EXPECT_EQ(p.PhysicalDeviceObjectName, usb.SysPath);
  EXPECT_EQ(p.EnumeratorName, "usb");
  EXPECT_EQ(p.BusNumber, "1");
  EXPECT_EQ(p.Address, "7");
  EXPECT_EQ(p.SecuritySds, "root:dialout 0660");
  for (int code : {3, 5, 6, 8, 10, 15, 16, 17, 18, 19, 20, 23, 25, 26, 27})
    EXPECT_EQ(p.Field(code), " ") << code;

  DeviceFacts pty;
  pty.DevNode = "/dev/pts/3";
  pty.IsPty = true;
  DevRegProps q = ReadDevRegProps(pty, 5);
  EXPECT_EQ(q.FriendlyName, "Pseudo-terminal /dev/pts/3 (COM5)");
  EXPECT_EQ(q.Mfg, " ");
  EXPECT_EQ(q.HardwareId, " ");

  // A UART with no product name still gets a description; a device that is no
  // port gets no friendly name.
  DeviceFacts uart;
  uart.DevNode = "/dev/ttyS0";
  uart.HardwareIdent = "PNP0501";
  EXPECT_EQ(ReadDevRegProps(uart, 1).FriendlyName, "Serial port /dev/ttyS0 (COM1)");
  EXPECT_EQ(ReadDevRegProps(uart, 1).HardwareId, "PNP0501");
  EXPECT_EQ(ReadDevRegProps(uart, 0).FriendlyName, " ");
  EXPECT_EQ(ReadDevRegProps(uart, 0).DeviceDesc, " ");
  EXPECT_THROW(p.Field(29), std::out_of_range);
}

TEST_F(PortMenusTest, ListsPortsWithAvailability) {
  PtyPeer free(PortsDir(), 5), held(PortsDir(), 6);
  Holder holder(held.SlavePath);
  DeviceList lines;
  ListComPorts(lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text,
            "COM5\t: Pseudo-terminal " + free.SlavePath + " (COM5)\t - ( Available )");
  EXPECT_EQ(lines[1].Text, "COM6\t: Pseudo-terminal " + held.SlavePath + " (COM6)");

  ListAllDevices(lines, true, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "COM5\t :=  Mfg:   : Pseudo-terminal " + free.SlavePath);
  ASSERT_TRUE(lines[0].Props);
  EXPECT_EQ(lines[0].Props->DeviceClass, "Ports");

  // A dangling link is an absent port: listed only when absent devices are wanted.
  QFile::link("/dev/quillmaw-no-such-device", PortsDir() + "/COM9");
  ListAllDevices(lines, true, false);
  EXPECT_EQ(lines.size(), 2u);
  ListAllDevices(lines, true, true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].Text.startsWith("COM9\t := "));

  // All devices: every line that is no COM port has the blank port name.
  ListAllDevices(lines, false, false);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].Text.startsWith("    \t :=  Mfg: ")) << lines[i].Text.toStdString();
}

TEST_F(PortMenusTest, BuildsMenuInNumericOrder) {
  PtyPeer c12(PortsDir(), 12), c1(PortsDir(), 1), c3(PortsDir(), 3);
  EXPECT_EQ(Build(), "Ports Found ,COM1,COM3,COM12");
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 1, 3, 12, 999, 0, 997, 500}));
  QStringList captions = Captions(PortMenuW);
  EXPECT_EQ(captions[0], "Temp Free");
  EXPECT_EQ(captions[1], "None");
  // The friendly name ends in "(COMn)", so the caption stops before it.
  EXPECT_EQ(captions[2], "COM1: Pseudo-terminal " + c1.SlavePath);
  EXPECT_EQ(captions[4], "COM12: Pseudo-terminal " + c12.SlavePath);
  EXPECT_EQ(captions.mid(5),
            (QStringList{"AutoDetect", "", "Check for Scopes", "Get COM ports Details"}));
  EXPECT_TRUE(PortMenuW.actions()[6]->isSeparator());
  ASSERT_TRUE(Menus.AutoDetectItem() && Menus.CheckForScopesItem());
  EXPECT_EQ(ItemTag(Menus.AutoDetectItem()), 999);
  EXPECT_TRUE(Menus.CheckForScopesItem()->isCheckable());
  EXPECT_TRUE(Menus.CheckForScopesItem()->isChecked());
  EXPECT_EQ(ItemTag(PortMenuW.menuAction()), 0);
  EXPECT_TRUE(BaudMenuW.actions().isEmpty());

  // A rebuild starts from scratch.
  Build();
  EXPECT_EQ(PortMenuW.actions().size(), 9);
}

// The status line names each port's device as the port list found it: an
// update of the line reads no disk, and follows the links from the next list on.
TEST_F(PortMenusTest, TheStatusNamesTheDevicesThePortListFound) {
  PtyPeer c1(PortsDir(), 1), c3(PortsDir(), 3);
  Build();
  const QString dev1 = ComDevicePath(1), dev3 = ComDevicePath(3);
  EXPECT_EQ(Menus.ListedDevices(), (DevicePaths{{1, dev1}, {3, dev3}}));
  EXPECT_EQ(
      WithDevicePaths("COM1 at 9600 baud. COM3 is new, COM4 (x) too, COM5", Menus.ListedDevices()),
      "COM1 (" + dev1 + ") at 9600 baud. COM3 (" + dev3 + ") is new, COM4 (x) too, COM5");
  // Only what was found counts, not what the disk says now.
  EXPECT_EQ(WithDevicePaths("COM7 at 9600 baud", {{7, "/dev/pts/quillmaw"}}),
            "COM7 (/dev/pts/quillmaw) at 9600 baud");
  QFile::remove(c3.LinkPath);
  EXPECT_EQ(WithDevicePaths("COM3", Menus.ListedDevices()), "COM3 (" + dev3 + ")");
  RebuildPortItems(Menus, *Port);
  EXPECT_EQ(WithDevicePaths("COM3 is gone", Menus.ListedDevices()), "COM3 is gone");
}

TEST_F(PortMenusTest, FallbackProbesWhenEnumerationFails) {
  PtyPeer c2(PortsDir(), 2), c7(PortsDir(), 7);
  qputenv("QUILLMAW_NO_DEVICE_ENUM", "1");
  DeviceList lines;
  ListComPorts(lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(Build(), "Ports Found ,COM2,COM7");
  EXPECT_EQ(Captions(PortMenuW).mid(2, 2), (QStringList{"COM2", "COM7"}));
}

TEST_F(PortMenusTest, RefreshDisablesPortsHeldElsewhere) {
  PtyPeer mine(PortsDir(), 1), other(PortsDir(), 2), spare(PortsDir(), 3);
  Build();
  Port->SetComNumber(1);
  Port->SetOpen(true);
  Holder holder(other.SlavePath);
  ItemWithTag(PortMenuW, 999)->setEnabled(false); // not a port entry: left alone

  RefreshPorts(Menus, *Port);
  EXPECT_TRUE(ItemWithTag(PortMenuW, 1)->isEnabled()); // ours, held by us
  EXPECT_FALSE(ItemWithTag(PortMenuW, 2)->isEnabled());
  EXPECT_TRUE(ItemWithTag(PortMenuW, 3)->isEnabled());
  EXPECT_FALSE(ItemWithTag(PortMenuW, 999)->isEnabled());

  // Once we let go, our port is judged like any other; a vanished one goes grey.
  Port->SetOpen(false);
  QFile::remove(PortsDir() + "/COM3");
  RefreshPorts(Menus, *Port);
  EXPECT_TRUE(ItemWithTag(PortMenuW, 1)->isEnabled());
  EXPECT_FALSE(ItemWithTag(PortMenuW, 3)->isEnabled());
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join("\n").toStdString();
}

TEST_F(PortMenusTest, BaudMenuListsRatesAndMarksCurrent) {
  PtyPeer pty(PortsDir(), 4);
  Build();
  GetPossibleBauds(Menus, *Port, 4);
  EXPECT_TRUE(Port->Open());
  EXPECT_EQ(Port->ComNumber(), 4);
  EXPECT_EQ(Tags(BaudMenuW), BaudMenuEntries(Port->SettableBauds()));
  EXPECT_EQ(Captions(BaudMenuW).first(), "1200");
  QStringList marked;
  for (QAction* a : BaudMenuW.actions()) {
    if (a->isSeparator()) continue;
    EXPECT_TRUE(a->isCheckable() && a->isEnabled());
    if (a->isChecked()) marked << a->text();
  }
  EXPECT_EQ(marked, QStringList{"9600"});
  EXPECT_EQ(Port->State.PortBaud, 9600);
  EXPECT_EQ(Status, BuildStatusText(*Port, true));
}

// A separator with a text shows that text beside its line in some styles.
TEST_F(PortMenusTest, SeparatorsAreDrawnWithoutText) {
  PtyPeer pty(PortsDir(), 4);
  Build();
  GetPossibleBauds(Menus, *Port, 4);
  ASSERT_TRUE(Port->SettableBauds().contains(110)) << "the baud menu needs its second group";
  for (QMenu* menu : {&PortMenuW, &BaudMenuW}) {
    int separators = 0;
    for (QAction* a : menu->actions()) {
      EXPECT_NE(a->text(), "-");
      if (a->isSeparator()) {
        ++separators;
        EXPECT_TRUE(a->text().isEmpty());
      }
    }
    EXPECT_EQ(separators, 1);
  }
}

TEST_F(PortMenusTest, BaudEnablingFollowsModel) {
  PtyPeer pty(PortsDir(), 4);
  Build();
  GetPossibleBauds(Menus, *Port, 4);
  auto enabled = [this] {
    QList<int> on;
    for (QAction* a : BaudMenuW.actions())
      if (a->isEnabled()) on << ItemTag(a);
    return on;
  };
  const QList<int> all = enabled();
  ASSERT_TRUE(all.contains(110) && all.contains(115200));

  struct {
    int Model;
    QList<int> Enabled;
    int MaxBaud;
  } cases[] = {
      {3, {9600}, 9600},
      {12, {9600}, 9600},
      {7, {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}, 115200},
      {24, {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}, 115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    Port->State.ScopeFound = true;
    Port->State.Scope.ScopeModel = c.Model;
    Port->State.MaxPortBaud = 0;
    Menus.UpdateBaudMenu(*Port);
    EXPECT_EQ(enabled(), c.Enabled);
    EXPECT_EQ(Port->State.MaxPortBaud, c.MaxBaud);
    EXPECT_EQ(Status, BuildStatusText(*Port, true));
  }
  // Without a handbox the entries keep the state they had.
  Port->State.ScopeFound = false;
  Menus.UpdateBaudMenu(*Port);
  EXPECT_EQ(enabled(), cases[3].Enabled);
}

TEST_F(PortMenusTest, HandlersOwnTheCheckMarks) {
  PtyPeer pty(PortsDir(), 4);
  Build();
  GetPossibleBauds(Menus, *Port, 4);

  // Clicking "Check for Scopes" reaches the handler with the mark unchanged:
  // toggling it is the handler's decision.
  Menus.CheckForScopesItem()->trigger();
  EXPECT_EQ(PortClicks, QList<int>{997});
  EXPECT_TRUE(Menus.CheckForScopesItem()->isChecked());

  // A rate the handler does not take leaves the mark on the port's rate.
  QAction* fast = ItemWithTag(BaudMenuW, 115200);
  fast->trigger();
  EXPECT_EQ(BaudClicks, QList<int>{115200});
  EXPECT_FALSE(fast->isChecked());
  EXPECT_TRUE(ItemWithTag(BaudMenuW, 9600)->isChecked());

  // A failing handler becomes an error report, not an escape through Qt.
  PortClick = [](QAction*) { throw LostPortError(); };
  ItemWithTag(PortMenuW, 4)->trigger();
  EXPECT_EQ(Errors.size(), 1);
}

TEST_F(PortMenusTest, MenuRebuiltFromItsOwnHandler) {
  // An AutoDetect click rebuilds the menu that holds the clicked entry.
  PtyPeer pty(PortsDir(), 2);
  Build();
  int rebuilds = 0;
  PortClick = [&](QAction* a) {
    QString text;
    BuildPorts(Menus, *Port, text);
    ++rebuilds;
    EXPECT_EQ(ItemTag(a), 999); // still there while its handler runs
  };
  Build();
  QPointer<QAction> first = Menus.AutoDetectItem();
  first->trigger();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_NE(Menus.AutoDetectItem(), first.data());
  EXPECT_EQ(Tags(PortMenuW), (QList<int>{998, -1, 2, 999, 0, 997, 500}));
  Menus.AutoDetectItem()->trigger();
  EXPECT_EQ(rebuilds, 2);
  // The old entries go once the event loop gets to them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(Errors.isEmpty());
}
