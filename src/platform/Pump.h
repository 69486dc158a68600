#pragma once
// "Pump once" is one pass of the Qt event loop on the GUI thread.

// Processes the events that are pending now and returns.
void PumpOnce();

// Blocks until at least one event arrives, then processes what is pending.
// Wait loops use this so that a waiting transaction costs no CPU.
void PumpWait();

// The serial events queued and delivered; the wait loops' conditions change
// only through them.
void NotePortEventPosted();
void NotePortEventDelivered();

// Sleeps on the GUI thread without processing events.
void SleepMs(int ms);
