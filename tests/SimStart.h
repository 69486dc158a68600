#pragma once
// How every test starts a simulated handbox.
#include "HandboxSim.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

// Puts into sim a handbox on a pseudo-terminal, linked in portsDir as
// COM<config.ComNumber>, and starts it; the result carries the simulator's
// reason when it cannot start. sim holds the handbox either way, so that a test
// can look at it, or drop it to make the port vanish.
::testing::AssertionResult StartHandbox(std::unique_ptr<HandboxSim>& sim, SimConfig config,
                                        const QString& portsDir);
