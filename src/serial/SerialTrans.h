#pragma once
// The three serial transactions and the checks around them.
#include "platform/ApdComPort.h"
#include "platform/Guard.h"

#include <QByteArray>
#include <QString>

class TLogLines;

// The program's one port object: the component plus the program's own members.
class TScopePort : public TApdComPort {
  Q_OBJECT
public:
  using TApdComPort::TApdComPort;
  TLogLines* LogMemo = nullptr; // the filtered communication log
  bool AwaitingReply = false;
  bool RawWaitFull = false;
  QByteArray ReplyBuffer;
};

class ELostPort : public EHarvix {
public:
  ELostPort() : EHarvix("Port appears to have been Lost") {}
};
class ECanSend : public EHarvix {
public:
  ECanSend() : EHarvix("Port still busy") {}
};

extern uint16_t TerminatorTrigger;
extern uint16_t TimeoutTrigger;
extern uint16_t FullWaitTrigger;
extern int TerminatorLength;
extern bool TimeoutExpected;

constexpr int kLogLowWaterBytes = 25000;

// Milliseconds to 55 ms ticks, rounded to nearest (5000 -> 91, 100 -> 2).
int MsToTicks(int ms);

void SendSerialString(TScopePort& port, const QByteArray& text, int delayMs);
void GetTerminatedSerialResult(TScopePort& port, const QByteArray& command,
                               const QByteArray& terminator, QByteArray& reply, int timeoutMs);
void GetRawSerialDataString(TScopePort& port, const QByteArray& command, int expectedLength,
                            QByteArray& reply, bool waitFull, int timeoutMs);
// Convenience forms returning the reply.
QByteArray GetTerminated(TScopePort& port, const QByteArray& command, int timeoutMs);
QByteArray GetRaw(TScopePort& port, const QByteArray& command, int expectedLength, bool waitFull,
                  int timeoutMs);

void OnBytesAvailable(TScopePort& port, uint16_t count);
void OnTerminatorSeen(TScopePort& port, uint16_t handle);
void OnTimerExpired(TScopePort& port, uint16_t handle);

bool CheckPortLost(TScopePort& port);
bool CheckCanSend(TScopePort& port);
void FlushPort(TScopePort& port);

// Binds the three component events of the port to the handlers above.
void BindPortEvents(TScopePort& port);

// Continuations of OnTimerExpired that live with the time-out recovery; the
// recovery unit installs them. Until then a lost port and a recovery only log.
using TPortContinuation = void (*)(TScopePort& port);
extern TPortContinuation HandleLostPortHook;
extern TPortContinuation RecoverScopeHook;
// The UpdateBaudMenu of the port menus, called by CheckPortLost; may be null.
extern TPortContinuation UpdateBaudMenuHook;
// Forgets the identified handbox after a lost port; installed with the recovery.
extern TPortContinuation HandboxLostHook;
// Starts a new search for a handbox (the port menu's AutoDetect); may be null.
extern void (*AutoDetectHook)();

// Whether a handbox answers on the port; a time-out without one is only
// reported, not recovered. Identification keeps it (its name there: ScopeFound).
extern bool HandboxFound;
