#pragma once
// Keeps the port menu in step with serial devices that come and go, and names
// the ports that are back.
#include <QString>
#include <functional>

class TScopePort;
class TPortMonitor;

using TPortNotice = std::function<void(const QString& text)>;

// One watch for the program; a second start replaces the first.
void StartPortWatch(TScopePort& port, TPortNotice notice);
void StopPortWatch();
// The watch's monitor while one runs; tests hand it their own events.
TPortMonitor* PortWatchMonitor();

// The reaction to a change: the COM entries are rebuilt and every port that
// was not listed before is announced as "COMn is back". While a search or a
// transaction runs the menu is theirs, so the rebuild waits until they end.
void PortsChanged(TScopePort& port, const TPortNotice& notice);

// How often a rebuild that had to wait tries again.
constexpr int kPortWatchRetryMs = 500;
// How long the window shows the notice over a handbox's status.
constexpr int kPortNoticeMs = 8000;
