#include "app/PortWatch.h"

#include "app/PortMenus.h"
#include "platform/Guard.h"
#include "platform/PortMonitor.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

PortWatch::PortWatch(ScopePort& port, PortMenuSet& menus, PortNotice notice, PortReturn returned)
    : m_port(port), m_menus(menus), m_notice(std::move(notice)), m_returned(std::move(returned)) {}

PortWatch::~PortWatch() = default;

void PortWatch::Start() {
  m_monitor = std::make_unique<PortMonitor>([this] { PortsChanged(); });
}

QSet<int> PortWatch::ListedPorts() const {
  const QList<int> listed = m_menus.ListedComNumbers();
  return QSet<int>(listed.begin(), listed.end());
}

void PortWatch::PortsChanged() {
  // While a job has the port, nothing of it is read from here: the job's own
  // state is asked first. Every transaction runs in a job.
  const bool taken = m_portTaken && m_portTaken();
  if (taken || m_port.State.DetectBusy) {
    if (m_monitor && !m_retryPending) {
      m_retryPending = true;
      QTimer::singleShot(kPortWatchRetryMs, m_monitor.get(), [this] {
        m_retryPending = false;
        RunGuarded([this] { PortsChanged(); });
      });
    }
    return;
  }
  // The devices are probed off the window's thread; the menu is rebuilt and
  // the ports named once that is done.
  const QSet<int> before = ListedPorts();
  std::weak_ptr<int> alive = m_alive;
  m_menus.RebuildPortItemsLater(m_port, [this, alive, before](const QList<int>& listed) {
    if (!alive.expired()) Announce(before, listed);
  });
}

void PortWatch::Announce(const QSet<int>& before, const QList<int>& listed) {
  m_seen.unite(before);
  QStringList told;
  QList<int> returned;
  for (int n : listed) {
    if (before.contains(n)) continue;
    const bool back = m_seen.contains(n);
    told << "COM" + QString::number(n) + (back ? " is back" : " is new");
    if (back) returned << n;
    m_seen.insert(n);
  }
  if (!told.isEmpty() && m_notice) m_notice(told.join(", "));
  if (m_returned)
    for (int n : returned)
      m_returned(n);
}
