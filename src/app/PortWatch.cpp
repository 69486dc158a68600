#include "app/PortWatch.h"

#include "app/PortMenus.h"
#include "platform/Guard.h"
#include "platform/PortMonitor.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

TPortWatch::TPortWatch(TScopePort& port, TPortMenus& menus, TPortNotice notice,
                       TPortReturn returned)
    : FPort(port), FMenus(menus), FNotice(std::move(notice)), FReturned(std::move(returned)) {}

TPortWatch::~TPortWatch() = default;

void TPortWatch::Start() {
  FMonitor = std::make_unique<TPortMonitor>([this] { PortsChanged(); });
}

QSet<int> TPortWatch::ListedPorts() const {
  QSet<int> listed;
  if (!FMenus.PortMenu()) return listed;
  for (QAction* a : FMenus.PortMenu()->actions()) {
    const int tag = ItemTag(a);
    if (!a->isSeparator() && tag >= 1 && tag <= 255) listed.insert(tag);
  }
  return listed;
}

void TPortWatch::PortsChanged() {
  // While a job has the port, nothing of it is read from here: the job's own
  // state is asked first. Every transaction runs in a job.
  const bool taken = FPortTaken && FPortTaken();
  if (taken || FPort.State.DetectBusy) {
    if (FMonitor && !FRetryPending) {
      FRetryPending = true;
      QTimer::singleShot(kPortWatchRetryMs, FMonitor.get(), [this] {
        FRetryPending = false;
        RunGuarded([this] { PortsChanged(); });
      });
    }
    return;
  }
  const QSet<int> before = ListedPorts();
  FSeen.unite(before);
  QStringList told;
  QList<int> returned;
  for (int n : FMenus.RebuildPortItems(FPort)) {
    if (before.contains(n)) continue;
    const bool back = FSeen.contains(n);
    told << "COM" + QString::number(n) + (back ? " is back" : " is new");
    if (back) returned << n;
    FSeen.insert(n);
  }
  if (!told.isEmpty() && FNotice) FNotice(told.join(", "));
  if (FReturned)
    for (int n : returned)
      FReturned(n);
}
