#pragma once
// Tells when serial devices may have come or gone: udev's tty events and the
// changes of the ports folder of links, both delivered on the event loop.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// One device event as udev reports it.
struct DeviceChange {
  QString Action;    // "add", "remove", "change", "bind", ...
  QString Subsystem; // "tty", ...
  QString DevNode;   // "/dev/ttyUSB0"; empty for a device without a node
};

// True for the events that can change which COM ports exist.
bool ChangesPorts(const DeviceChange& event);

class PortMonitor : public QObject {
  Q_OBJECT
public:
  // changed runs once for a burst of events (a hub brings several adapters at
  // once), after the burst has been quiet for kSettleMs.
  explicit PortMonitor(std::function<void()> changed, QObject* parent = nullptr);
  ~PortMonitor() override;

  // False where udev cannot be watched (no udev, no netlink in a container);
  // the ports folder is watched all the same.
  bool WatchingUdev() const { return m_monitor != nullptr; }
  // One event as the udev monitor hands it over; tests feed their own.
  void DeviceEvent(const DeviceChange& event);

  static constexpr int kSettleMs = 250;

private:
  void ReadUdev();
  void WatchFolder();
  void Changed();

  std::function<void()> m_changed;
  struct udev* m_udev = nullptr;
  struct udev_monitor* m_monitor = nullptr;
  QSocketNotifier* m_notifier = nullptr;
  QFileSystemWatcher* m_folder = nullptr;
  QTimer m_settle;
};
