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
QSet<int> FSeen;            // every port listed since the watch started
TPortReturn FReturned;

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
  FSeen.unite(before);
  QStringList told;
  QList<int> returned;
  for (int n : RebuildPortItems(port)) {
    if (before.contains(n)) continue;
    const bool back = FSeen.contains(n);
    told << "COM" + QString::number(n) + (back ? " is back" : " is new");
    if (back) returned << n;
    FSeen.insert(n);
  }
  if (!told.isEmpty() && notice) notice(told.join(", "));
  if (FReturned)
    for (int n : returned)
      FReturned(n);
}

void StartPortWatch(TScopePort& port, TPortNotice notice, TPortReturn returned) {
  StopPortWatch();
  FReturned = std::move(returned);
  FMonitor = std::make_unique<TPortMonitor>([&port, notice] { PortsChanged(port, notice); });
}

void StopPortWatch() {
  FMonitor.reset();
  FRetryPending = false;
  FSeen.clear();
  FReturned = nullptr;
}

TPortMonitor* PortWatchMonitor() {
  return FMonitor.get();
}
