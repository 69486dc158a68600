#include "serial/COMPorts.h"

#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QFile>

void HandleLostPort(ScopePort& port) {
  port.ReplyBuffer.clear();
  port.Events().HandboxLost(port);
  port.State.ScopeFound = false;
  port.AwaitingReply = false;
  port.Events().SearchWanted(port);
}

void ClosePort(ScopePort& port) {
  try {
    port.SetOpen(false);
  } catch (const std::exception&) {
    // Closing cannot fail in a way that matters here: the device is let go.
  }
  port.DeliverReady();
  if (!port.LogName.isEmpty() && QFile::exists(port.LogName)) QFile::remove(port.LogName);
  FreeFullLog(port);
}
