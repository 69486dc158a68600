#include "serial/SerialTrans.h"

#include "platform/ComPortMap.h"
#include "serial/CommLog.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <algorithm>

namespace {
constexpr int kMaxExtraLogged = 1000; // bytes of a surplus raw reply worth logging

// Texts of this unit.
const char* const kMsgPortGone = "Currently selected Port is no longer Available";
const char* const kMsgStillAwaiting = "Still awaiting response from scope";
const char* const kMsgTimedOut = "Action Timed out, refer log for details";
const char* const kMsgSendFailed = "Error occured in rs232 \"Send\" only";
const char* const kLogLostPort = "*** Error *** Aborted with LostPort when sending ";
const char* const kLogCanSend = "*** Error *** Aborted on CanSend when sending ";
const char* const kLogSendFailed = "*** Exception *** SendSerialString failed sending";
const char* const kLogTermFailed = "*** Exception *** GetTerminatedSerialResult failed sending";
const char* const kLogRawFailed = "*** Exception *** GetRawSerialDataString failed sending";
const char* const kLogTimedOut = "Action Timed out ";
const char* const kLogFlushed = "Port Flushed";
const char* const kLogResidual = " : residual ";
const char* const kLogExtra = "Extra : ";
const char* const kLogErrorText = "    because : ";
const char* const kLogDropped =
    "*** Warning *** %1 received bytes dropped: more than a reply holds";
const char* const kLogNoLostPortHandler = "Port lost; no recovery installed";
const char* const kLogNoRecovery = "Time-out with scope connected; no recovery installed";

// A write that did not reach the driver inside a transaction.
class WriteFailedError : public QuillmawError {
public:
  WriteFailedError() : QuillmawError(QStringLiteral("Write to the port failed")) {}
};

void LogBytes(ScopePort& port, const char* prefix, const QByteArray& bytes) {
  port.AddBytesToLog(QByteArray(prefix) + bytes);
}

// Nothing is sent on a port that is gone or still waiting for an answer.
void CheckLostAndBusy(ScopePort& port, const QByteArray& text) {
  if (CheckPortLost(port)) {
    LogBytes(port, kLogLostPort, text);
    throw LostPortError();
  }
  if (!CheckCanSend(port)) {
    LogBytes(port, kLogCanSend, text);
    throw CanSendError();
  }
}

// Empties the event log into the visible one before it can overflow; the
// writing goes on while the next request is on its way.
void KeepLogRoom(ScopePort& port) {
  if (port.LogFree() < kLogLowWaterBytes) RefreshLogInBackground(port);
}

// The bytes the budget kept out of ReplyBuffer are in the trace as they came;
// the log says how many there were.
void LogDropped(ScopePort& port) {
  if (port.DroppedBytes == 0) return;
  port.AddStringtoLog(QString::fromLatin1(kLogDropped).arg(port.DroppedBytes));
  port.DroppedBytes = 0;
}

// Bytes that came outside any transaction are logged, never taken as a reply.
// The lost-port check just before took in what the line brought since the
// last one; all of it is handed out first.
void DropResidue(ScopePort& port, const char* marker) {
  port.DeliverAllQueued();
  if (!port.ReplyBuffer.isEmpty()) LogBytes(port, marker, port.ReplyBuffer);
  LogDropped(port);
  port.ReplyBuffer.clear();
}

// How long a reply time-out of the link runs when timeoutMs is asked for.
std::chrono::milliseconds ReplyTimeout(const ScopePort& port, int timeoutMs) {
  return RoundedToGranularity(std::chrono::milliseconds(timeoutMs),
                              port.Timings().TimerGranularity);
}

constexpr std::chrono::milliseconds kStopped{0}; // the time of a timer armed inactive

// A wait must always end: if the timer a transaction needs does not exist
// (never made, or dropped by a failed log restart), make it now.
uint16_t EnsureTimer(ScopePort& port, uint16_t& handle) {
  if (handle == 0 || !port.HasTrigger(handle)) handle = port.AddTimer();
  return handle;
}

// A watch left behind by an earlier transaction (one that failed, or timed out
// while RawWaitFull was still set) would match a "#" in the next reply and stop
// that transaction's time-out, so that a short reply could wait for ever.
void DropLeftoverWatch(ScopePort& port) {
  if (port.TerminatorTrigger == 0) return;
  port.DropTrigger(port.TerminatorTrigger);
  port.TerminatorTrigger = 0;
}

// Closing a port drops what its trace holds; what the lost port recorded belongs in the log.
void KeepLogOfLostPort(ScopePort& port) {
  const TraceLogState state = port.Logging();
  if (state == TraceLogState::Off) return;
  if (state == TraceLogState::Pause) port.SetLogging(TraceLogState::On);
  RefreshLog(port);
  if (state == TraceLogState::Pause) port.SetLogging(TraceLogState::Pause);
}

// The port went away: say so, keep what its log holds, close it and start what
// the program does about a lost port.
void LosePort(ScopePort& port) {
  PromptPlain(QString::fromLatin1(kMsgPortGone));
  KeepLogOfLostPort(port);
  port.SetOpen(false);
  port.SetComNumber(0);
  port.Events().BaudChanged(port);
}

void ContinueAfterLostPort(ScopePort& port) {
  try {
    port.Events().PortLost(port);
  } catch (...) {
    // The port is closed: nothing else would end the wait.
    port.AwaitingReply = false;
    throw;
  }
}

void ContinueAfterTimeOut(ScopePort& port) {
  try {
    if (!port.State.ScopeFound) {
      PromptMessage(QString::fromLatin1(kMsgTimedOut));
    } else {
      port.Events().ReplyTimedOut(port);
    }
  } catch (...) {
    // The transaction ends all the same; only the text is kept.
    LogCaughtError(port, QStringLiteral("OnTimerExpired"));
  }
}

// What a time-out or a lost port asks for runs once the wait has ended, so that
// the recovery, its messages and a search it may start never run inside the
// wait of the transaction that timed out. Its errors are reported as those of
// any event handler.
void ActOnWaitEnd(ScopePort& port) {
  const WaitOutcome end = port.Trans.WaitEnd;
  port.Trans.WaitEnd = WaitOutcome::Reply;
  if (end == WaitOutcome::TimedOut) RunGuarded([&] { ContinueAfterTimeOut(port); });
  if (end == WaitOutcome::PortLost && CheckPortLost(port))
    RunGuarded([&] { ContinueAfterLostPort(port); });
}

// Marks the wait loop of a transaction, and acts on how the wait ended when it is over.
class WaitScope {
public:
  explicit WaitScope(ScopePort& port) : m_port(port) {
    m_port.Trans.Waiting = true;
    m_port.Trans.WaitEnd = WaitOutcome::Reply;
  }
  ~WaitScope() { m_port.Trans.Waiting = false; }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
  void Over() {
    m_port.Trans.Waiting = false;
    ActOnWaitEnd(m_port);
  }

private:
  ScopePort& m_port;
};

class BusyCursor {
public:
  BusyCursor() { Prompter().BusyBegin(); }
  ~BusyCursor() { Prompter().BusyEnd(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};
} // namespace

void SendSerialString(ScopePort& port, const QByteArray& text, int delayMs) {
  CheckLostAndBusy(port, text);
  KeepLogRoom(port);
  DropResidue(port, "Flushed1 : ");
  const bool written = port.WriteString(text);
  port.Pause(std::chrono::milliseconds(delayMs));
  port.DeliverReady();
  if (!written) {
    LogBytes(port, kLogSendFailed, text);
    PromptPlain(QString::fromLatin1(kMsgSendFailed));
  }
}

void GetTerminatedSerialResult(ScopePort& port, const QByteArray& command,
                               const QByteArray& terminator, QByteArray& reply, int timeoutMs) {
  reply.clear();
  const std::chrono::milliseconds timeout = ReplyTimeout(port, timeoutMs);
  CheckLostAndBusy(port, command);
  KeepLogRoom(port);
  DropResidue(port, "Flushed2 : ");

  bool failed = false;
  QString error;
  {
    BusyCursor cursor;
    port.AwaitingReply = true;
    try {
      port.TerminatorLength = int(terminator.size());
      DropLeftoverWatch(port);
      port.TerminatorTrigger = port.AddTerminatorTrigger(terminator);
      port.ArmTimer(EnsureTimer(port, port.TimeoutTrigger), timeout, true);
      if (!port.WriteString(command)) throw WriteFailedError();
      WaitScope wait(port);
      while (port.AwaitingReply)
        port.WaitForEvent();
      wait.Over();
      reply = port.ReplyBuffer;
    } catch (...) {
      failed = true;
      error = CurrentErrorMessage();
      // A failed write leaves the time-out armed; it must not fire into the next step.
      port.ArmTimer(port.TimeoutTrigger, kStopped, false);
    }
    port.AwaitingReply = false;
    port.TimeoutExpected = false;
    port.ReplyBuffer.clear();
    LogDropped(port);
  }
  if (failed) {
    LogBytes(port, kLogTermFailed, command);
    port.AddStringtoLog(QString::fromLatin1(kLogErrorText) + error);
    DropLeftoverWatch(port);
    FlushPort(port);
  }
}

void GetRawSerialDataString(ScopePort& port, const QByteArray& command, int expectedLength,
                            QByteArray& reply, bool waitFull, int timeoutMs) {
  reply.clear();
  const std::chrono::milliseconds timeout = ReplyTimeout(port, timeoutMs);
  CheckLostAndBusy(port, command);

  bool failed = false;
  QString error;
  {
    BusyCursor cursor;
    port.AwaitingReply = true;
    try {
      KeepLogRoom(port);
      DropResidue(port, "Flushed3 : ");
      DropLeftoverWatch(port);
      port.RawWaitFull = waitFull;
      const bool timeoutArmed = expectedLength > 0 && !waitFull;
      if (waitFull)
        port.ArmTimer(EnsureTimer(port, port.FullWaitTrigger), timeout, true);
      else if (port.FullWaitTrigger)
        port.ArmTimer(port.FullWaitTrigger, timeout, false);
      if (timeoutArmed)
        port.ArmTimer(EnsureTimer(port, port.TimeoutTrigger), timeout, true);
      else if (port.TimeoutTrigger)
        port.ArmTimer(port.TimeoutTrigger, timeout, false);
      // The port wakes for the whole of what is still missing, not for every few bytes.
      auto threshold = [&] { return expectedLength - int(port.ReplyBuffer.size()); };
      if (timeoutArmed) port.SetReadThreshold(threshold());
      if (!port.WriteString(command)) throw WriteFailedError();
      WaitScope wait(port);
      // Asked for no length, the reply is whatever is there at once.
      if (expectedLength <= 0 && !waitFull) port.DeliverReady();
      while (port.AwaitingReply && (port.RawWaitFull || port.ReplyBuffer.size() < expectedLength)) {
        if (timeoutArmed) port.SetReadThreshold(threshold());
        port.WaitForEvent();
      }
      wait.Over();
      port.SetReadThreshold(0);
      port.ArmTimer(port.TimeoutTrigger, kStopped, false);
      port.ArmTimer(port.FullWaitTrigger, kStopped, false);
      reply = port.ReplyBuffer;
    } catch (...) {
      failed = true;
      error = CurrentErrorMessage();
      // Nothing is awaited any more: a timer left armed would fire into the next step.
      port.ArmTimer(port.TimeoutTrigger, kStopped, false);
      port.ArmTimer(port.FullWaitTrigger, kStopped, false);
    }
    port.SetReadThreshold(0);
    port.AwaitingReply = false;
    // The probe that expected silence is over, answered or not.
    port.TimeoutExpected = false;
    port.ReplyBuffer.clear();
    LogDropped(port);
    if (expectedLength != 0 && reply.size() > expectedLength) {
      LogBytes(port, kLogExtra, reply.mid(expectedLength, kMaxExtraLogged));
      reply.truncate(expectedLength);
    }
  }
  if (failed) {
    LogBytes(port, kLogRawFailed, command);
    port.AddStringtoLog(QString::fromLatin1(kLogErrorText) + error);
    port.AwaitingReply = false;
    FlushPort(port);
  }
}

QByteArray GetTerminated(ScopePort& port, const QByteArray& command, int timeoutMs) {
  QByteArray reply;
  GetTerminatedSerialResult(port, command, QByteArrayLiteral("#"), reply, timeoutMs);
  return reply;
}

QByteArray GetRaw(ScopePort& port, const QByteArray& command, int expectedLength, bool waitFull,
                  int timeoutMs) {
  QByteArray reply;
  GetRawSerialDataString(port, command, expectedLength, reply, waitFull, timeoutMs);
  return reply;
}

void OnBytesAvailable(ScopePort& port, uint16_t count) {
  // Taken from the port all the same, so that nothing piles up below either.
  const QByteArray bytes = port.ReadBytes(count);
  const int budget = port.AwaitingReply ? kReplyBudgetBytes : kResidueBudgetBytes;
  const qsizetype room = std::max<qsizetype>(0, budget - port.ReplyBuffer.size());
  const qsizetype kept = std::min(room, bytes.size());
  port.ReplyBuffer += bytes.left(kept);
  port.DroppedBytes += bytes.size() - kept;
}

void OnTerminatorSeen(ScopePort& port, uint16_t handle) {
  try {
    port.ArmTimer(port.TimeoutTrigger, kStopped, false);
    if (handle != port.TerminatorTrigger) return;
    port.DropTrigger(handle);
    port.TerminatorTrigger = 0;
    port.TimeoutExpected = false;
    for (int i = 0; i < port.TerminatorLength; ++i)
      port.ReadByte();
    port.AwaitingReply = false;
  } catch (...) {
    port.AwaitingReply = false;
    throw;
  }
}

void OnTimerExpired(ScopePort& port, uint16_t handle) {
  // Whatever runs from here (the recovery probe above all) must see single bytes.
  port.SetReadThreshold(0);
  if (PortGone(port)) {
    if (port.Trans.Waiting) {
      port.Trans.WaitEnd = WaitOutcome::PortLost;
      port.AwaitingReply = false;
    } else if (CheckPortLost(port)) {
      ContinueAfterLostPort(port);
    }
    return;
  }
  if (!port.RawWaitFull && port.TerminatorTrigger != 0) {
    try {
      port.DropTrigger(port.TerminatorTrigger);
      port.TerminatorTrigger = 0;
    } catch (...) {
      LogCaughtError(port, QStringLiteral("OnTimerExpired"));
      port.AwaitingReply = false;
    }
  }
  try {
    if (handle == port.TimeoutTrigger) {
      port.ArmTimer(port.TimeoutTrigger, kStopped, false);
      if (port.TimeoutExpected) {
        port.TimeoutExpected = false;
      } else {
        port.AddStringtoLog(QString::fromLatin1(kLogTimedOut));
        if (port.Trans.Waiting)
          port.Trans.WaitEnd = WaitOutcome::TimedOut;
        else
          ContinueAfterTimeOut(port);
      }
    } else if (handle == port.FullWaitTrigger) {
      port.RawWaitFull = false;
      port.ArmTimer(port.FullWaitTrigger, kStopped, false);
    }
  } catch (...) {
    // The wait ends below all the same; only the text is kept.
    LogCaughtError(port, QStringLiteral("OnTimerExpired"));
  }
  port.AwaitingReply = false;
}

bool PortGone(ScopePort& port) {
  if (port.ComNumber() == 0) return false;
  // Our own live line answers for itself, and brings in what came meanwhile;
  // a probe of its device would only meet our own lock.
  if (port.TakeInLine()) return false;
  return !ProbePort(port.ComNumber(), InUsePolicy::CountsAsPresent);
}

bool CheckPortLost(ScopePort& port) {
  if (!PortGone(port)) return false;
  LosePort(port);
  return true;
}

bool CheckCanSend(ScopePort& port) {
  if (!port.AwaitingReply) return true;
  PromptFlash(QString::fromLatin1(kMsgStillAwaiting));
  return false;
}

void FlushPort(ScopePort& port) {
  QByteArray residue = port.ReplyBuffer;
  // A residue's worth is logged; the input flush below drops the rest. Reading on
  // until the port is empty would never end on a line that keeps sending.
  while (residue.size() < kResidueBudgetBytes && port.BytesReady())
    residue += port.ReadBytes(kResidueBudgetBytes - int(residue.size()));
  if (residue.isEmpty())
    port.AddStringtoLog(QString::fromLatin1(kLogFlushed));
  else
    LogBytes(port, (QByteArray(kLogFlushed) + kLogResidual).constData(), residue);
  LogDropped(port);
  port.FlushOutput();
  port.FlushInput();
  port.ReplyBuffer.clear();
  port.DeliverReady();
}

void LinkEventHandler::SearchWanted(ScopePort& port) {
  port.Recovery.SearchWanted = true;
}

void RunWantedSearch(ScopePort& port) {
  if (!port.Recovery.SearchWanted) return;
  port.Recovery.SearchWanted = false;
  port.Events().Search(port);
}

void LinkEventHandler::ReplyTimedOut(ScopePort& port) {
  port.AddStringtoLog(QString::fromLatin1(kLogNoRecovery));
}

void LinkEventHandler::PortLost(ScopePort& port) {
  port.AddStringtoLog(QString::fromLatin1(kLogNoLostPortHandler));
  port.ReplyBuffer.clear();
  port.AwaitingReply = false;
}

void BindPortEvents(ScopePort& port) {
  port.OnTriggerAvail = [&port](uint16_t count) { OnBytesAvailable(port, count); };
  port.OnTriggerData = [&port](uint16_t handle) { OnTerminatorSeen(port, handle); };
  port.OnTriggerTimer = [&port](uint16_t handle) { OnTimerExpired(port, handle); };
}
