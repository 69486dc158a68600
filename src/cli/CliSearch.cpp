/*
 * Gets the port to a handbox either by a search over the free ports or on one named port, where a
 * rate given by the user is tried before the general search of that port. Both ways leave their
 * result in port.State, from which the outcome is read, and both ask one observer whether to stop.
 * An error from opening a named port ends as text in why.
 */
#include "cli/CliSearch.h"

#include "cli/CliPorts.h"
#include "engine/PortSearch.h"
#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

namespace {
class CliSearchObserver : public PlainSearchObserver {
public:
  explicit CliSearchObserver(const std::function<bool()>& cancelled) : m_cancelled(cancelled) {}
  // An empty function counts as not cancelled.
  bool Cancelled() override { return m_cancelled && m_cancelled(); }

private:
  // Held by reference, so the caller's function must outlive the observer, which is a local of
  // FindHandbox.
  const std::function<bool()>& m_cancelled;
};

// FindHandbox returns State.ScopeFound, so a true left by an earlier search could pass for an
// answer.
void Forget(ScopePort& port) {
  port.State.SkipNextValidate = false;
  port.State.InDownloadMode = false;
  port.State.IsParked = false;
  port.State.ScopeFound = false;
  ResetScopeVer(port.State.Scope);
}

// The rate the user named first, as the search's first pass tries the current one.
bool FoundAtGivenRate(ScopePort& port, SearchObserver& observer, int n, int baud) {
  observer.TakePort(port, n);
  ClearLog(port);
  port.SetBaud(baud);
  port.TimeoutTrigger = port.AddTimer();
  port.FullWaitTrigger = port.AddTimer();
  QChar letter;
  // -1 means that no rate got an answer; letter tells download mode (D) from parked (I).
  const bool found = TestBauds(port, observer, letter, 1, true) != -1;
  port.DropTrigger(port.TimeoutTrigger);
  port.DropTrigger(port.FullWaitTrigger);
  port.State.ScopeFound = found;
  port.State.InDownloadMode = letter == 'D';
  port.State.IsParked = letter == 'I';
  return found;
}
} // namespace

bool FindHandbox(ScopePort& port, const QString& portArg, int baud, QString& why,
                 const std::function<bool()>& cancelled) {
  CliSearchObserver observer(cancelled);
  if (portArg == "auto") {
    // The first pass tries each free port at the port's current rate.
    if (baud) port.SetBaud(baud);
    QString selection;
    if (FindScope(port, observer, selection)) return true;
    why = port.State.PortValid ? "No handbox answered on the free ports"
                               : "No free serial port was found";
    return false;
  }

  const int n = ComNumberOfPortArg(portArg);
  if (n == 0 || ComDevicePath(n).isEmpty()) {
    why = portArg + ": no such serial port";
    return false;
  }
  // The prefix test below adds a space, so COM1 does not match a text about COM12.
  const QString caption = "COM" + QString::number(n);
  Forget(port);
  try {
    // With baud 0 the first call is skipped; ManualPortChange runs unless that call found the
    // handbox or the run was cancelled.
    if (!(baud && FoundAtGivenRate(port, observer, n, baud)) && !observer.Cancelled())
      ManualPortChange(port, observer, n);
    port.State.PortValid = port.Open();
    CloseOut(port, observer, caption, false);
  } catch (const PortOpenError& e) {
    // The port's own text mostly names it already.
    why = e.Message.startsWith(caption + " ") ? e.Message : caption + ": " + e.Message;
    return false;
  }
  if (!port.State.ScopeFound) why = "No handbox answered on " + caption;
  return port.State.ScopeFound;
}
