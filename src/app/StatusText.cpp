/*
 * Words the one-line connection status from the port's state, where the first test that applies
 * decides the text.
 */
#include "app/StatusText.h"

#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

QString BuildStatusText(TScopePort& port, bool checked) {
  return BuildStatusText(port, checked, port.State.Scope.ScopeModel);
}

QString BuildStatusText(TScopePort& port, bool checked, int model) {
  QString portName = "COM" + QString::number(port.ComNumber());
  QString baud = QString::number(port.Baud());
  if (!port.State.PortValid) return "No valid COM ports found";
  if (!port.Open()) return "No COM port selected";
  // The caller's model only matters here; checked matters only once no scope is found, to tell a
  // failed search from none.
  if (port.State.ScopeFound)
    return ModelStatusName(model) + " on " + portName + " at " + baud + " baud";
  if (checked) return portName + " at " + baud + " baud. No scope detected";
  return portName + " at " + baud + " baud. No checks done yet";
}
