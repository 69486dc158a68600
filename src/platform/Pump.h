#pragma once
// "Pump once" is one pass of the Qt event loop on the GUI thread.

// Every pass first calls the registered pollers (the serial ports take in what
// their lines hold). Registering the same poller twice keeps one entry.
using TPoller = void (*)();
void RegisterPoller(TPoller poller);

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
