/*
 * Builds the port menu from the device list, or by probing each COM number when that list is
 * empty, and tells whether a port can be taken now.
 */
#include "serial/PortChoices.h"

#include "platform/ComPortMap.h"
#include "serial/PortList.h"
#include "serial/SerialTrans.h"
#include "util/Prompter.h"

#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace {
const QString kBuildPortsFailed = "Error in BuildPorts for COM";

QString ComName(int n) {
  return "COM" + QString::number(n);
}
} // namespace

std::vector<PortChoice> ListPortChoices(QString& portsText) {
  std::vector<PortChoice> choices;
  DeviceList lines;
  ListComPorts(lines);
  if (lines.empty()) {
    for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
      try {
        if (ProbePort(n)) {
          choices.push_back({n, ComName(n)});
          portsText += "," + ComName(n);
        }
      } catch (const std::exception&) {
        // A probe that throws costs only its own number; the scan goes on.
        PromptPlain(kBuildPortsFailed + QString::number(n));
      }
    }
  } else {
    // Keys are padded to three columns, so "  2" sorts before " 12"; the loop below splits number
    // and line again at column three.
    QStringList keyed;
    for (const DeviceLine& line : lines)
      keyed << PortSortKey(line.Text) + line.Text;
    std::sort(keyed.begin(), keyed.end(), [](const QString& a, const QString& b) {
      return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& k : keyed) {
      const int n = k.left(3).trimmed().toInt();
      choices.push_back({n, ComName(n) + PortDescription(k.mid(3))});
      portsText += "," + ComName(n);
    }
  }
  FreeListObjects(lines);
  return choices;
}

bool PortSelectable(const ScopePort& port, int n) {
  // The probe runs even for the open port's own number, so its exceptions reach the caller then
  // too.
  const bool present = ProbePort(n, InUsePolicy::CountsAsAbsent);
  return port.Open() ? present || n == port.ComNumber() : present;
}
