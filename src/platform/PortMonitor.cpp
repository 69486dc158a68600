#include "platform/PortMonitor.h"

#include "platform/ComPortMap.h"
#include "platform/Guard.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <libudev.h>

namespace {
// Exists while the udev daemon runs.
const char* const kUdevControl = "/run/udev/control";
} // namespace

bool ChangesPorts(const TDeviceEvent& event) {
  if (event.Subsystem != QLatin1String("tty") || event.DevNode.isEmpty()) return false;
  return event.Action == QLatin1String("add") || event.Action == QLatin1String("remove");
}

TPortMonitor::TPortMonitor(std::function<void()> changed, QObject* parent)
    : QObject(parent), FChanged(std::move(changed)) {
  FSettle.setSingleShot(true);
  FSettle.setInterval(kSettleMs);
  connect(&FSettle, &QTimer::timeout, this, [this] { RunGuarded([&] { Changed(); }); });

  // udev's own events come after its rules ran, so the node is ready to open.
  // Without a udev daemon (a container) libudev would hear nothing; the kernel's
  // events are all there is then, and its own device nodes all there are.
  FUdev = udev_new();
  const char* source = QFile::exists(kUdevControl) ? "udev" : "kernel";
  if (FUdev) FMonitor = udev_monitor_new_from_netlink(FUdev, source);
  if (FMonitor && (udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) < 0 ||
                   udev_monitor_enable_receiving(FMonitor) < 0)) {
    udev_monitor_unref(FMonitor);
    FMonitor = nullptr;
  }
  if (FMonitor) {
    FNotifier = new QSocketNotifier(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this,
            [this] { RunGuarded([&] { ReadUdev(); }); });
  }
  WatchFolder();
}

TPortMonitor::~TPortMonitor() {
  delete FNotifier; // before the socket it watches goes
  FNotifier = nullptr;
  if (FMonitor) udev_monitor_unref(FMonitor);
  if (FUdev) udev_unref(FUdev);
}

void TPortMonitor::DeviceEvent(const TDeviceEvent& event) {
  if (ChangesPorts(event)) FSettle.start();
}

void TPortMonitor::ReadUdev() {
  // The socket is non-blocking: read every event that is queued, then wait again.
  while (udev_device* dev = udev_monitor_receive_device(FMonitor)) {
    auto text = [](const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); };
    DeviceEvent({text(udev_device_get_action(dev)), text(udev_device_get_subsystem(dev)),
                 text(udev_device_get_devnode(dev))});
    udev_device_unref(dev);
  }
}

// A link added to or taken from the ports folder is a port that comes or goes
// as well. A folder that does not exist yet is not watched.
void TPortMonitor::WatchFolder() {
  const QString folder = PortsFolder();
  if (!QDir(folder).exists()) return;
  FFolder = new QFileSystemWatcher(QStringList{folder}, this);
  connect(FFolder, &QFileSystemWatcher::directoryChanged, this, [this] { FSettle.start(); });
}

void TPortMonitor::Changed() {
  if (FChanged) FChanged();
}
