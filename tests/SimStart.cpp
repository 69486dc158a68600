/*
 * Starts a simulated handbox for a test; portsDir replaces any folder config names, and a handbox
 * already in sim is destroyed before the new one starts.
 */
#include "SimStart.h"

::testing::AssertionResult StartHandbox(std::unique_ptr<HandboxSim>& sim, SimConfig config,
                                        const QString& portsDir) {
  config.PortsDir = portsDir;
  sim = std::make_unique<HandboxSim>(config);
  QString error;
  if (sim->Start(&error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the simulator did not start: " << error.toStdString();
}
