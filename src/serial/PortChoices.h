#pragma once
// The ports a port menu or a search offers: which are listed, and which may be taken now.
#include <QString>
#include <vector>

class ScopePort;

struct PortChoice {
  int Number = 0;
  QString Caption; // "COMn" and the device's description
};

constexpr int kFirstComNumber = 1;
constexpr int kLastComNumber = 255;
inline bool IsComNumber(int n) {
  return n >= kFirstComNumber && n <= kLastComNumber;
}

// The COM ports in menu order; each one is also added to portsText as ",COMn".
std::vector<PortChoice> ListPortChoices(QString& portsText);
// A listed port can be taken when it is present and nobody holds it, or when it
// is the open port itself. Raises what the probe raises.
bool PortSelectable(const ScopePort& port, int n);
