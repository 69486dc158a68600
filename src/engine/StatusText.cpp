/*
 * Builds the status line from the port's state and, in a separate step, puts device paths beside
 * the COM names in a text.
 */
#include "engine/StatusText.h"

#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "serial/SerialTrans.h"

#include <QRegularExpression>

QString BuildStatusText(ScopePort& port, bool checked) {
  return BuildStatusText(port, checked, port.State.Scope.ScopeModel);
}

QString BuildStatusText(ScopePort& port, bool checked, int model) {
  QString portName = "COM" + QString::number(port.ComNumber());
  QString baud = QString::number(port.Baud());
  if (!port.State.PortValid) return "No valid COM ports found";
  if (!port.Open()) return "No COM port selected";
  if (port.State.ScopeFound)
    return ModelStatusName(model, ModelsOf(port)) + " on " + portName + " at " + baud + " baud";
  if (checked) return portName + " at " + baud + " baud. No scope detected";
  return portName + " at " + baud + " baud. No checks done yet";
}

QString WithDevicePaths(const QString& text, const DevicePaths& devices) {
  // A name already followed by its device is left as it is.
  static const QRegularExpression kComName(R"(\bCOM(\d{1,3})\b(?! \())");
  QString out;
  qsizetype from = 0;
  for (const QRegularExpressionMatch& m : kComName.globalMatch(text)) {
    // A number without a known device gives an empty string, and its name then stays bare.
    const QString device = devices.value(m.captured(1).toInt());
    // Copies from the last match's end through this name. With 3 mapped to /dev/ttyUSB0, "COM3 at
    // 9600" gives "COM3", then " (/dev/ttyUSB0)", and the return adds " at 9600".
    out += text.mid(from, m.capturedEnd() - from);
    if (!device.isEmpty()) out += " (" + device + ")";
    from = m.capturedEnd();
  }
  return out + text.mid(from);
}
