#include "app/StatusText.h"

#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

QString BuildStatusText(TScopePort& port, bool checked) {
  return BuildStatusText(port, checked, CurrentScope.ScopeModel);
}

QString BuildStatusText(TScopePort& port, bool checked, int model) {
  QString portName = "COM" + QString::number(port.ComNumber());
  QString baud = QString::number(port.Baud());
  if (!PortValid) return "No valid COM ports found";
  if (!port.Open()) return "No COM port selected";
  if (ScopeFound) return ModelStatusName(model) + " on " + portName + " at " + baud + " baud";
  if (checked) return portName + " at " + baud + " baud. No scope detected";
  return portName + " at " + baud + " baud. No checks done yet";
}
