#pragma once
// The three serial transactions and the checks around them.
#include "platform/Guard.h"
#include "serial/ScopePort.h"

#include <QByteArray>
#include <QString>
#include <memory>

class ELostPort : public EHarvix {
public:
  ELostPort() : EHarvix("Port appears to have been Lost") {}
};
class ECanSend : public EHarvix {
public:
  ECanSend() : EHarvix("Port still busy") {}
};

constexpr int kLogLowWaterBytes = 25000;

// Milliseconds to ticks, rounded to nearest (5000 -> 91, 100 -> 2 of 55 ms).
int MsToTicks(int ms, int tickMs = kTickMs);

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
// The selected port is gone (unplugged, hung up); nothing is changed.
bool PortGone(TScopePort& port);
bool CheckCanSend(TScopePort& port);
void FlushPort(TScopePort& port);

// Binds the three component events of the port to the handlers above.
void BindPortEvents(TScopePort& port);
