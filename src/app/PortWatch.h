#pragma once
// Keeps the port menu in step with serial devices that come and go, and names
// the ports that are back.
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class PortMenuSet;
class ScopePort;
class PortMonitor;

using PortNotice = std::function<void(const QString& text)>;
// Called with the COM number of each port that is back.
using PortReturn = std::function<void(int comNumber)>;

// How often a rebuild that had to wait tries again.
constexpr int kPortWatchRetryMs = 500;
// How long the window shows the notice over a handbox's status.
constexpr int kPortNoticeMs = 8000;

// The port menu's view of the machine's serial devices. The window holds one
// while it lives; it watches from Start() on.
class PortWatch {
public:
  PortWatch(ScopePort& port, PortMenuSet& menus, PortNotice notice, PortReturn returned = {});
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  void Start();
  // True while a job on a worker has the port: the watch then leaves it and
  // the menus alone and looks again later.
  void SetPortTaken(std::function<bool()> taken) { m_portTaken = std::move(taken); }
  // The monitor while the watch runs; tests hand it their own events.
  PortMonitor* Monitor() const { return m_monitor.get(); }

  // The reaction to a change: the COM entries are rebuilt and every port that
  // was not listed before is announced: "COMn is back" when it was listed earlier
  // since the watch began, "COMn is new" when not. While a search or a
  // transaction runs the menu is theirs, so the rebuild waits until they end.
  // The devices are probed through the menus' runner: the rebuild may end later.
  void PortsChanged();

private:
  QSet<int> ListedPorts() const;
  // Names the ports listed now that were not before.
  void Announce(const QSet<int>& before, const QList<int>& listed);

  ScopePort& m_port;
  PortMenuSet& m_menus;
  PortNotice m_notice;
  PortReturn m_returned;
  std::function<bool()> m_portTaken;
  std::unique_ptr<PortMonitor> m_monitor;
  bool m_retryPending = false; // one waiting rebuild covers every change meanwhile
  QSet<int> m_seen;            // every port listed since the watch began
  std::shared_ptr<int> m_alive = std::make_shared<int>(0); // a rebuild ending later asks it
};
