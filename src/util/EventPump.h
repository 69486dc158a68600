#pragma once
// One pass of the Qt event loop, for the window's code that still runs on the
// GUI thread and keeps it painted during long steps. The serial port needs
// none of it: it takes its own events (TApdComPort::WaitForEvent).

// Processes the events that are pending now and returns.
void PumpOnce();
