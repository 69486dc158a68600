/*
 * Lists the mapped COM ports with their probed state, and turns a port argument back into a COM
 * number, 0 meaning none.
 */
#include "app/cli/CliPorts.h"

#include "platform/ComPortMap.h"
#include "serial/PortList.h"

#include <QFileInfo>

namespace {
QString StateText(TProbeResult r) {
  switch (r) {
  case TProbeResult::Present:
    return "free";
  case TProbeResult::InUse:
    return "in use";
  case TProbeResult::NoPermission:
    return "no access";
  default:
    return QString();
  }
}

// The menu's description without the availability note, which State says.
QString Described(const QString& line) {
  QString d = PortDescription(line);
  const int tab = d.indexOf('\t');
  if (tab >= 0) d.truncate(tab);
  d = d.trimmed();
  if (d.startsWith(':')) d = d.mid(1).trimmed();
  return d;
}
} // namespace

QList<TCliPort> ListCliPorts() {
  TDeviceList lines;
  ListComPorts(lines);
  QList<TCliPort> ports;
  for (const TDeviceLine& line : lines) {
    // A text starting "COM7" and a tab gives 7; one without a number there gives 0.
    const int n = line.Text.section('\t', 0, 0).mid(3).toInt();
    const QString device = ComDevicePath(n);
    const QString state = StateText(ProbeDevice(device));
    // Probe results other than the three worded ones have no text, so those ports are left out.
    if (device.isEmpty() || state.isEmpty()) continue;
    ports.append({n, device, Described(line.Text), state});
  }
  FreeListObjects(lines);
  return ports;
}

int ComNumberOfPortArg(const QString& arg) {
  if (arg.startsWith("COM")) return arg.mid(3).toInt();
  const QString wanted = QFileInfo(arg).canonicalFilePath();
  // A path that does not exist resolves to an empty string, which would otherwise equal that of a
  // mapped device that is gone.
  if (wanted.isEmpty()) return 0;
  for (int n : MappedComNumbers())
    if (QFileInfo(ComDevicePath(n)).canonicalFilePath() == wanted) return n;
  return 0;
}
