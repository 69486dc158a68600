#pragma once
// The three serial transactions and the checks around them.
#include "platform/Guard.h"
#include "serial/ScopePort.h"

#include <QByteArray>
#include <QString>
#include <memory>

class LostPortError : public QuillmawError {
public:
  LostPortError() : QuillmawError("Port appears to have been Lost") {}
};
class CanSendError : public QuillmawError {
public:
  CanSendError() : QuillmawError("Port still busy") {}
};

constexpr int kLogLowWaterBytes = 25000;

void SendSerialString(ScopePort& port, const QByteArray& text, int delayMs);
void GetTerminatedSerialResult(ScopePort& port, const QByteArray& command,
                               const QByteArray& terminator, QByteArray& reply, int timeoutMs);
void GetRawSerialDataString(ScopePort& port, const QByteArray& command, int expectedLength,
                            QByteArray& reply, bool waitFull, int timeoutMs);
// Convenience forms returning the reply.
QByteArray GetTerminated(ScopePort& port, const QByteArray& command, int timeoutMs);
QByteArray GetRaw(ScopePort& port, const QByteArray& command, int expectedLength, bool waitFull,
                  int timeoutMs);

void OnBytesAvailable(ScopePort& port, uint16_t count);
void OnTerminatorSeen(ScopePort& port, uint16_t handle);
void OnTimerExpired(ScopePort& port, uint16_t handle);

bool CheckPortLost(ScopePort& port);
// The selected port is gone (unplugged, hung up); nothing is changed.
bool PortGone(ScopePort& port);
bool CheckCanSend(ScopePort& port);
void FlushPort(ScopePort& port);

// Binds the three component events of the port to the handlers above.
void BindPortEvents(ScopePort& port);
