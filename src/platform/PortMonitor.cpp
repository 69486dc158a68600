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

bool ChangesPorts(const DeviceChange& event) {
  if (event.Subsystem != QLatin1String("tty") || event.DevNode.isEmpty()) return false;
  return event.Action == QLatin1String("add") || event.Action == QLatin1String("remove");
}

PortMonitor::PortMonitor(std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {
  m_settle.setSingleShot(true);
  m_settle.setInterval(kSettleMs);
  connect(&m_settle, &QTimer::timeout, this, [this] { RunGuarded([&] { Changed(); }); });

  // udev's own events come after its rules ran, so the node is ready to open.
  // Without a udev daemon (a container) libudev would hear nothing; the kernel's
  // events are all there is then, and its own device nodes all there are.
  m_udev = udev_new();
  const char* source = QFile::exists(kUdevControl) ? "udev" : "kernel";
  if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, source);
  if (m_monitor &&
      (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
       udev_monitor_enable_receiving(m_monitor) < 0)) {
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
  }
  if (m_monitor) {
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this,
            [this] { RunGuarded([&] { ReadUdev(); }); });
  }
  WatchFolder();
}

PortMonitor::~PortMonitor() {
  delete m_notifier; // before the socket it watches goes
  m_notifier = nullptr;
  if (m_monitor) udev_monitor_unref(m_monitor);
  if (m_udev) udev_unref(m_udev);
}

void PortMonitor::DeviceEvent(const DeviceChange& event) {
  if (ChangesPorts(event)) m_settle.start();
}

void PortMonitor::ReadUdev() {
  // The socket is non-blocking: read every event that is queued, then wait again.
  while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
    auto text = [](const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); };
    DeviceEvent({text(udev_device_get_action(dev)), text(udev_device_get_subsystem(dev)),
                 text(udev_device_get_devnode(dev))});
    udev_device_unref(dev);
  }
}

// A link added to or taken from the ports folder is a port that comes or goes
// as well. A folder that does not exist yet is not watched.
void PortMonitor::WatchFolder() {
  const QString folder = PortsFolder();
  if (!QDir(folder).exists()) return;
  m_folder = new QFileSystemWatcher(QStringList{folder}, this);
  connect(m_folder, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void PortMonitor::Changed() {
  if (m_changed) m_changed();
}
