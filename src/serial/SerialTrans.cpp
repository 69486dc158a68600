#include "serial/SerialTrans.h"

#include "platform/ComPortMap.h"
#include "platform/Pump.h"
#include "serial/CommLog.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <algorithm>
#include <cmath>

uint16_t TerminatorTrigger = 0;
uint16_t TimeoutTrigger = 0;
uint16_t FullWaitTrigger = 0;
int TerminatorLength = 0;
bool TimeoutExpected = false;

TPortContinuation HandleLostPortHook = nullptr;
TPortContinuation RecoverScopeHook = nullptr;
TPortContinuation UpdateBaudMenuHook = nullptr;
TPortContinuation HandboxLostHook = nullptr;
void (*AutoDetectHook)() = nullptr;
bool HandboxFound = false;

namespace {
// A pseudo-terminal and most drivers hand received bytes over in chunks of this size.
constexpr int kReadChunkBytes = 64;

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
const char* const kLogNoLostPortHandler = "Port lost; no recovery installed";
const char* const kLogNoRecovery = "Time-out with scope connected; no recovery installed";

// A write that did not reach the driver inside a transaction.
class EWriteFailed : public EHarvix {
public:
  EWriteFailed() : EHarvix(QStringLiteral("Write to the port failed")) {}
};

void LogBytes(TScopePort& port, const char* prefix, const QByteArray& bytes) {
  port.AddBytesToLog(QByteArray(prefix) + bytes);
}

// Prologue steps 1 and 2.
void CheckLostAndBusy(TScopePort& port, const QByteArray& text) {
  if (CheckPortLost(port)) {
    LogBytes(port, kLogLostPort, text);
    throw ELostPort();
  }
  if (!CheckCanSend(port)) {
    LogBytes(port, kLogCanSend, text);
    throw ECanSend();
  }
}

// Prologue step 3.
void KeepLogRoom(TScopePort& port) {
  if (port.LogFree() < kLogLowWaterBytes) {
    RefreshLog(port);
    PumpOnce();
  }
}

// Prologue step 4.
void DropResidue(TScopePort& port, const char* marker) {
  if (port.ReplyBuffer.isEmpty()) return;
  LogBytes(port, marker, port.ReplyBuffer);
  port.ReplyBuffer.clear();
}

// A wait must always end: if the timer a transaction needs does not exist
// (never made, or dropped by a failed log restart), make it now.
uint16_t EnsureTimer(TScopePort& port, uint16_t& handle) {
  if (handle == 0 || !port.HasTrigger(handle)) handle = port.AddTimer();
  return handle;
}

// A watch left behind by an earlier transaction (one that failed, or timed out
// while RawWaitFull was still set) would match a "#" in the next reply and stop
// that transaction's time-out, so that a short reply could wait for ever.
void DropLeftoverWatch(TScopePort& port) {
  if (TerminatorTrigger == 0) return;
  port.DropTrigger(TerminatorTrigger);
  TerminatorTrigger = 0;
}

// Closing a port drops what its trace holds; what the lost port recorded belongs in the log.
void KeepLogOfLostPort(TScopePort& port) {
  const TTraceLogState state = port.Logging();
  if (state == tlOff) return;
  if (state == tlPause) port.SetLogging(tlOn);
  RefreshLog(port);
  if (state == tlPause) port.SetLogging(tlPause);
}

class TBusyCursor {
public:
  TBusyCursor() { Prompter().BusyBegin(); }
  ~TBusyCursor() { Prompter().BusyEnd(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};
} // namespace

int MsToTicks(int ms) {
  return int(std::lround(double(ms) / kTickMs));
}

void SendSerialString(TScopePort& port, const QByteArray& text, int delayMs) {
  CheckLostAndBusy(port, text);
  KeepLogRoom(port);
  DropResidue(port, "Flushed1 : ");
  const bool written = port.WriteString(text);
  if (delayMs > 0) SleepMs(delayMs);
  PumpOnce();
  if (!written) {
    LogBytes(port, kLogSendFailed, text);
    PromptPlain(QString::fromLatin1(kMsgSendFailed));
  }
}

void GetTerminatedSerialResult(TScopePort& port, const QByteArray& command,
                               const QByteArray& terminator, QByteArray& reply, int timeoutMs) {
  reply.clear();
  const int ticks = MsToTicks(timeoutMs);
  CheckLostAndBusy(port, command);
  KeepLogRoom(port);
  DropResidue(port, "Flushed2 : ");

  bool failed = false;
  {
    TBusyCursor cursor;
    port.AwaitingReply = true;
    try {
      TerminatorLength = int(terminator.size());
      DropLeftoverWatch(port);
      TerminatorTrigger = port.AddTerminatorTrigger(terminator);
      PumpOnce();
      port.ArmTimer(EnsureTimer(port, TimeoutTrigger), ticks, true);
      if (!port.WriteString(command)) throw EWriteFailed();
      while (port.AwaitingReply)
        PumpWait();
      reply = port.ReplyBuffer;
    } catch (...) {
      failed = true;
      // A failed write leaves the time-out armed; it must not fire into the next step.
      port.ArmTimer(TimeoutTrigger, 0, false);
    }
    port.AwaitingReply = false;
    TimeoutExpected = false;
    port.ReplyBuffer.clear();
  }
  if (failed) {
    LogBytes(port, kLogTermFailed, command);
    DropLeftoverWatch(port);
    FlushPort(port);
  }
}

void GetRawSerialDataString(TScopePort& port, const QByteArray& command, int expectedLength,
                            QByteArray& reply, bool waitFull, int timeoutMs) {
  reply.clear();
  const int ticks = MsToTicks(timeoutMs);
  CheckLostAndBusy(port, command);

  bool failed = false;
  {
    TBusyCursor cursor;
    port.AwaitingReply = true;
    try {
      KeepLogRoom(port);
      DropResidue(port, "Flushed3 : ");
      DropLeftoverWatch(port);
      port.RawWaitFull = waitFull;
      PumpOnce();
      const bool timeoutArmed = expectedLength > 0 && !waitFull;
      if (waitFull)
        port.ArmTimer(EnsureTimer(port, FullWaitTrigger), ticks, true);
      else if (FullWaitTrigger)
        port.ArmTimer(FullWaitTrigger, ticks, false);
      if (timeoutArmed)
        port.ArmTimer(EnsureTimer(port, TimeoutTrigger), ticks, true);
      else if (TimeoutTrigger)
        port.ArmTimer(TimeoutTrigger, ticks, false);
      // Wake once per read chunk of the driver rather than once per byte.
      auto threshold = [&] {
        const int remaining = expectedLength - int(port.ReplyBuffer.size());
        return std::min(remaining, kReadChunkBytes);
      };
      if (timeoutArmed) port.SetReadThreshold(threshold());
      if (!port.WriteString(command)) throw EWriteFailed();
      PumpOnce();
      while (port.AwaitingReply && (port.RawWaitFull || port.ReplyBuffer.size() < expectedLength)) {
        if (timeoutArmed) port.SetReadThreshold(threshold());
        PumpWait();
      }
      port.SetReadThreshold(0);
      port.ArmTimer(TimeoutTrigger, 0, false);
      port.ArmTimer(FullWaitTrigger, 0, false);
      reply = port.ReplyBuffer;
    } catch (...) {
      failed = true;
      // Nothing is awaited any more: a timer left armed would fire into the next step.
      port.ArmTimer(TimeoutTrigger, 0, false);
      port.ArmTimer(FullWaitTrigger, 0, false);
    }
    port.SetReadThreshold(0);
    port.AwaitingReply = false;
    // The probe that expected silence is over, answered or not.
    TimeoutExpected = false;
    port.ReplyBuffer.clear();
    if (expectedLength != 0 && reply.size() > expectedLength) {
      LogBytes(port, kLogExtra, reply.mid(expectedLength, kMaxExtraLogged));
      reply.truncate(expectedLength);
    }
  }
  if (failed) {
    LogBytes(port, kLogRawFailed, command);
    port.AwaitingReply = false;
    FlushPort(port);
  }
}

QByteArray GetTerminated(TScopePort& port, const QByteArray& command, int timeoutMs) {
  QByteArray reply;
  GetTerminatedSerialResult(port, command, QByteArrayLiteral("#"), reply, timeoutMs);
  return reply;
}

QByteArray GetRaw(TScopePort& port, const QByteArray& command, int expectedLength, bool waitFull,
                  int timeoutMs) {
  QByteArray reply;
  GetRawSerialDataString(port, command, expectedLength, reply, waitFull, timeoutMs);
  return reply;
}

void OnBytesAvailable(TScopePort& port, uint16_t count) {
  port.ReplyBuffer += port.ReadBytes(count);
}

void OnTerminatorSeen(TScopePort& port, uint16_t handle) {
  try {
    port.ArmTimer(TimeoutTrigger, 0, false);
    if (handle != TerminatorTrigger) return;
    port.DropTrigger(handle);
    PumpOnce();
    TerminatorTrigger = 0;
    TimeoutExpected = false;
    for (int i = 0; i < TerminatorLength; ++i)
      port.ReadByte();
    port.AwaitingReply = false;
  } catch (...) {
    port.AwaitingReply = false;
    throw;
  }
}

void OnTimerExpired(TScopePort& port, uint16_t handle) {
  // Whatever runs from here (the recovery probe above all) must see single bytes.
  port.SetReadThreshold(0);
  if (CheckPortLost(port)) {
    try {
      if (HandleLostPortHook) {
        HandleLostPortHook(port);
      } else {
        port.AddStringtoLog(QString::fromLatin1(kLogNoLostPortHandler));
        port.ReplyBuffer.clear();
        port.AwaitingReply = false;
      }
    } catch (...) {
      // The port is closed: nothing else would end the wait.
      port.AwaitingReply = false;
      throw;
    }
    return;
  }
  if (!port.RawWaitFull && TerminatorTrigger != 0) {
    try {
      port.DropTrigger(TerminatorTrigger);
      PumpOnce();
      TerminatorTrigger = 0;
    } catch (...) {
      port.AwaitingReply = false;
    }
  }
  try {
    if (handle == TimeoutTrigger) {
      port.ArmTimer(TimeoutTrigger, 0, false);
      if (TimeoutExpected) {
        TimeoutExpected = false;
      } else {
        port.AddStringtoLog(QString::fromLatin1(kLogTimedOut));
        if (!HandboxFound) {
          PromptMessage(QString::fromLatin1(kMsgTimedOut));
        } else if (RecoverScopeHook) {
          RecoverScopeHook(port);
        } else {
          port.AddStringtoLog(QString::fromLatin1(kLogNoRecovery));
        }
      }
    } else if (handle == FullWaitTrigger) {
      port.RawWaitFull = false;
      port.ArmTimer(FullWaitTrigger, 0, false);
    }
  } catch (...) {
    // Swallowed: the wait ends below all the same.
  }
  port.AwaitingReply = false;
}

bool CheckPortLost(TScopePort& port) {
  if (port.ComNumber() == 0) return false;
  const bool saved = InUseCountsAsPresent;
  InUseCountsAsPresent = true; // the port we hold open must pass
  const bool present = ProbePort(port.ComNumber());
  InUseCountsAsPresent = saved;
  if (present) return false;
  PromptPlain(QString::fromLatin1(kMsgPortGone));
  KeepLogOfLostPort(port);
  port.SetOpen(false);
  port.SetComNumber(0);
  if (UpdateBaudMenuHook) UpdateBaudMenuHook(port);
  return true;
}

bool CheckCanSend(TScopePort& port) {
  if (!port.AwaitingReply) return true;
  PromptFlash(QString::fromLatin1(kMsgStillAwaiting));
  return false;
}

void FlushPort(TScopePort& port) {
  QByteArray residue = port.ReplyBuffer;
  while (port.BytesReady())
    residue += char(port.ReadByte());
  if (residue.isEmpty())
    port.AddStringtoLog(QString::fromLatin1(kLogFlushed));
  else
    LogBytes(port, (QByteArray(kLogFlushed) + kLogResidual).constData(), residue);
  port.FlushOutput();
  port.FlushInput();
  port.ReplyBuffer.clear();
  PumpOnce();
}

void BindPortEvents(TScopePort& port) {
  port.OnTriggerAvail = [&port](uint16_t count) { OnBytesAvailable(port, count); };
  port.OnTriggerData = [&port](uint16_t handle) { OnTerminatorSeen(port, handle); };
  port.OnTriggerTimer = [&port](uint16_t handle) { OnTimerExpired(port, handle); };
}
