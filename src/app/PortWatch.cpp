#include "app/PortWatch.h"

#include "app/PortMenus.h"
#include "platform/Guard.h"
#include "platform/PortMonitor.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <memory>

namespace {
// The machine's serial devices come and go for the whole process: one watch.
std::unique_ptr<TPortMonitor> FMonitor;
bool FRetryPending = false; // one waiting rebuild covers every change meanwhile

QSet<int> ListedPorts() {
  QSet<int> listed;
  if (!PortMenu()) return listed;
  for (QAction* a : PortMenu()->actions()) {
    const int tag = ItemTag(a);
    if (!a->isSeparator() && tag >= 1 && tag <= 255) listed.insert(tag);
  }
  return listed;
}
} // namespace

void PortsChanged(TScopePort& port, const TPortNotice& notice) {
  if (port.State.DetectBusy || port.AwaitingReply) {
    if (FMonitor && !FRetryPending) {
      FRetryPending = true;
      QTimer::singleShot(kPortWatchRetryMs, FMonitor.get(), [&port, notice] {
        FRetryPending = false;
        RunGuarded([&] { PortsChanged(port, notice); });
      });
    }
    return;
  }
  const QSet<int> before = ListedPorts();
  QStringList back;
  for (int n : RebuildPortItems(port))
    if (!before.contains(n)) back << "COM" + QString::number(n) + " is back";
  if (!back.isEmpty() && notice) notice(back.join(", "));
}

void StartPortWatch(TScopePort& port, TPortNotice notice) {
  StopPortWatch();
  FMonitor = std::make_unique<TPortMonitor>([&port, notice] { PortsChanged(port, notice); });
}

void StopPortWatch() {
  FMonitor.reset();
  FRetryPending = false;
}

TPortMonitor* PortWatchMonitor() {
  return FMonitor.get();
}
