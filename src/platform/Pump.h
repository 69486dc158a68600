#pragma once
// "Pump once" is one pass of the Qt event loop on the GUI thread.

// Processes the events that are pending now and returns.
void PumpOnce();

// Blocks until at least one event arrives, then processes what is pending.
// Wait loops use this so that a waiting transaction costs no CPU.
void PumpWait();

// Sleeps on the GUI thread without processing events.
void SleepMs(int ms);
