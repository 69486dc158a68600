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
struct TDeviceEvent {
  QString Action;    // "add", "remove", "change", "bind", ...
  QString Subsystem; // "tty", ...
  QString DevNode;   // "/dev/ttyUSB0"; empty for a device without a node
};

// True for the events that can change which COM ports exist.
bool ChangesPorts(const TDeviceEvent& event);

class TPortMonitor : public QObject {
  Q_OBJECT
public:
  // changed runs once for a burst of events (a hub brings several adapters at
  // once), after the burst has been quiet for kSettleMs.
  explicit TPortMonitor(std::function<void()> changed, QObject* parent = nullptr);
  ~TPortMonitor() override;

  // False where udev cannot be watched (no udev, no netlink in a container);
  // the ports folder is watched all the same.
  bool WatchingUdev() const { return FMonitor != nullptr; }
  // One event as the udev monitor hands it over; tests feed their own.
  void DeviceEvent(const TDeviceEvent& event);

  static constexpr int kSettleMs = 250;

private:
  void ReadUdev();
  void WatchFolder();
  void Changed();

  std::function<void()> FChanged;
  struct udev* FUdev = nullptr;
  struct udev_monitor* FMonitor = nullptr;
  QSocketNotifier* FNotifier = nullptr;
  QFileSystemWatcher* FFolder = nullptr;
  QTimer FSettle;
};
