#pragma once
// Keeps the port menu in step with serial devices that come and go, and names
// the ports that are back.
#include <QString>
#include <functional>

class TScopePort;
class TPortMonitor;

using TPortNotice = std::function<void(const QString& text)>;
// Called with the COM number of each port that is back.
using TPortReturn = std::function<void(int comNumber)>;

// One watch for the program; a second start replaces the first.
void StartPortWatch(TScopePort& port, TPortNotice notice, TPortReturn returned = {});
void StopPortWatch();
// The watch's monitor while one runs; tests hand it their own events.
TPortMonitor* PortWatchMonitor();

// The reaction to a change: the COM entries are rebuilt and every port that
// was not listed before is announced: "COMn is back" when it was listed earlier
// since the watch started, "COMn is new" when not. While a search or a
// transaction runs the menu is theirs, so the rebuild waits until they end.
void PortsChanged(TScopePort& port, const TPortNotice& notice);

// How often a rebuild that had to wait tries again.
constexpr int kPortWatchRetryMs = 500;
// How long the window shows the notice over a handbox's status.
constexpr int kPortNoticeMs = 8000;
