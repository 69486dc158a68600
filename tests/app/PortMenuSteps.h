#pragma once
// The port menus' probes and the showing of what they found, in one call on the
// test's thread; the program splits the two between the worker and the window.
#include "app/PortMenus.h"

inline void BuildPorts(PortMenuSet& menus, ScopePort& port, QString& portsText) {
  const PortsFound found = menus.ProbePorts(port);
  portsText = found.Text;
  menus.ShowPorts(found);
}

// Nothing happens before the menu was first built.
inline QList<int> RebuildPortItems(PortMenuSet& menus, ScopePort& port) {
  if (!menus.PortItemsBuilt()) return {};
  return menus.ShowComItems(menus.ProbePorts(port));
}

inline void RefreshPorts(PortMenuSet& menus, ScopePort& port) {
  menus.ShowPortStates(menus.ProbePortStates(port, menus.ListedComNumbers()));
}

inline void GetPossibleBauds(PortMenuSet& menus, ScopePort& port, int n) {
  menus.ShowBauds(port, menus.TakePortRates(port, n));
}
