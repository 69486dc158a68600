/*
 * Lists the serial ports with their state for the command line, and maps a port argument back to
 * its COM number.
 */
#include "cli/CliPorts.h"

#include "platform/ComPortMap.h"
#include "serial/PortChoices.h"

#include <QFileInfo>

namespace {
QString StateText(ProbeResult r) {
  switch (r) {
  case ProbeResult::Present:
    return "free";
  case ProbeResult::InUse:
    return "in use";
  case ProbeResult::NoPermission:
    return "no access";
  default:
    return QString();
  }
}

// The caption's description without "COMn", its ":" and the availability note,
// which the state says.
QString Described(const PortChoice& choice) {
  // For COM12 the first 3 + 2 characters go. The cut at the tab must come before trimming, which
  // would strip a leading tab and leave the note as the description.
  QString d = choice.Caption.mid(3 + QString::number(choice.Number).size());
  const int tab = d.indexOf('\t');
  if (tab >= 0) d.truncate(tab);
  d = d.trimmed();
  if (d.startsWith(':')) d = d.mid(1).trimmed();
  return d;
}
} // namespace

QList<CliPort> ListCliPorts() {
  QString portsText;
  QList<CliPort> ports;
  for (const PortChoice& choice : ListPortChoices(portsText)) {
    const QString device = ComDevicePath(choice.Number);
    const QString state = device.isEmpty() ? QString() : StateText(ProbeDevice(device));
    if (state.isEmpty()) continue; // gone, or no terminal
    ports.append({choice.Number, device, Described(choice), state});
  }
  return ports;
}

int ComNumberOfPortArg(const QString& arg) {
  if (arg.startsWith("COM")) return arg.mid(3).toInt();
  const QString wanted = QFileInfo(arg).canonicalFilePath();
  // A path that does not exist resolves to an empty string, and so does a mapped device that is
  // absent; without this return the two would match.
  if (wanted.isEmpty()) return 0;
  for (int n : MappedComNumbers())
    if (QFileInfo(ComDevicePath(n)).canonicalFilePath() == wanted) return n;
  return 0;
}
