#pragma once
// Every wait of the conversation with a handbox, in one table. A port takes a
// profile: the handbox's own timings, or a quick one for runs in which no wait
// is under test (the simulator answers at once, so only silences cost time).
#include <chrono>

struct LinkTimings {
  using ms = std::chrono::milliseconds;

  // A reply time-out runs for a whole number of steps of this length, the
  // nearest to the time asked for (see RoundedToGranularity).
  ms TimerGranularity;

  // Replies.
  ms QueryReply;     // an LX200 query: identification, the search, the port lock
  ms MountReply;     // ":uR", which an Autostar II answers slowly
  ms LoaderReply;    // the download-mode loader's "T" and "V"
  ms DumpReadReply;  // one read of a dump
  ms PeekReply;      // a peek outside the capability test
  ms PokeReply;      // a poke; silence means "no"
  ms ProbeReply497;  // the capability test's peeks on an Autostar 497
  ms ProbeReplyII;   // ... and on an Autostar II
  ms ModeWindow;     // ACK: the whole window is collected
  ms DisplayReply;   // ":ED#" to a handbox that may be parked
  ms EntryReply;     // the answer to EOT or to ACK after it
  ms BaudReply;      // ":SB", "G", "F", "F4" and the ACK after them
  ms UserDataReply;  // ":uF#"
  ms LineClearReply; // the search's "#" that clears a half-sent command
  ms UnaskedListen;  // the search listens whether a line that answered sends unasked

  // Pauses in which the handbox changes state and says nothing.
  ms EntryPause; // after EOT, before the download-mode loader answers
  ms LeavePause; // after "I", while the handbox restarts

  // Time-out recovery and the close check.
  ms RecoverySyncPause;  // after the "#" that ends a half-read command
  ms RecoveryDrainStep;  // one step of waiting for the line to fall silent
  ms RecoveryProbeReply; // the ACK that shows whether a handbox is still there
  ms CloseProbeReply;    // the ACK before closing
  ms CloseModeReply;     // the mode query that follows an answer to it

  // The communication log's restart after the port was reopened.
  ms LogReopenPause;
};

// The handbox's timings: what a real line needs.
inline constexpr LinkTimings kHandboxTimings{
    /*TimerGranularity*/ LinkTimings::ms(55),
    /*QueryReply*/ LinkTimings::ms(5000),
    /*MountReply*/ LinkTimings::ms(10000),
    /*LoaderReply*/ LinkTimings::ms(5000),
    /*DumpReadReply*/ LinkTimings::ms(10000),
    /*PeekReply*/ LinkTimings::ms(5000),
    /*PokeReply*/ LinkTimings::ms(1000),
    /*ProbeReply497*/ LinkTimings::ms(500),
    /*ProbeReplyII*/ LinkTimings::ms(1000),
    /*ModeWindow*/ LinkTimings::ms(500),
    /*DisplayReply*/ LinkTimings::ms(100),
    /*EntryReply*/ LinkTimings::ms(1000),
    /*BaudReply*/ LinkTimings::ms(5000),
    /*UserDataReply*/ LinkTimings::ms(5000),
    /*LineClearReply*/ LinkTimings::ms(100),
    /*UnaskedListen*/ LinkTimings::ms(100),
    /*EntryPause*/ LinkTimings::ms(1000),
    /*LeavePause*/ LinkTimings::ms(2000),
    /*RecoverySyncPause*/ LinkTimings::ms(200),
    /*RecoveryDrainStep*/ LinkTimings::ms(100),
    /*RecoveryProbeReply*/ LinkTimings::ms(2000),
    /*CloseProbeReply*/ LinkTimings::ms(500),
    /*CloseModeReply*/ LinkTimings::ms(3000),
    /*LogReopenPause*/ LinkTimings::ms(500),
};

// For a simulated handbox on a pseudo-terminal, which answers within
// milliseconds: every reply still has room on a loaded machine, and a
// silence or a pause costs a fraction of the real one.
inline constexpr LinkTimings kQuickTimings{
    /*TimerGranularity*/ LinkTimings::ms(1),
    /*QueryReply*/ LinkTimings::ms(600),
    /*MountReply*/ LinkTimings::ms(600),
    /*LoaderReply*/ LinkTimings::ms(600),
    /*DumpReadReply*/ LinkTimings::ms(600),
    /*PeekReply*/ LinkTimings::ms(600),
    /*PokeReply*/ LinkTimings::ms(300),
    /*ProbeReply497*/ LinkTimings::ms(300),
    /*ProbeReplyII*/ LinkTimings::ms(300),
    /*ModeWindow*/ LinkTimings::ms(150),
    /*DisplayReply*/ LinkTimings::ms(100),
    /*EntryReply*/ LinkTimings::ms(300),
    /*BaudReply*/ LinkTimings::ms(600),
    /*UserDataReply*/ LinkTimings::ms(600),
    /*LineClearReply*/ LinkTimings::ms(50),
    /*UnaskedListen*/ LinkTimings::ms(50),
    /*EntryPause*/ LinkTimings::ms(20),
    /*LeavePause*/ LinkTimings::ms(20),
    /*RecoverySyncPause*/ LinkTimings::ms(20),
    /*RecoveryDrainStep*/ LinkTimings::ms(20),
    /*RecoveryProbeReply*/ LinkTimings::ms(300),
    /*CloseProbeReply*/ LinkTimings::ms(150),
    /*CloseModeReply*/ LinkTimings::ms(600),
    /*LogReopenPause*/ LinkTimings::ms(20),
};

// The nearest whole number of granularity steps to wait, halves rounded up
// (5000 ms -> 91 x 55 ms = 5005 ms, 100 ms -> 110 ms, 27 ms -> 0); a negative
// wait is none, and a granularity of zero or less leaves the wait as it is.
constexpr std::chrono::milliseconds RoundedToGranularity(std::chrono::milliseconds wait,
                                                         std::chrono::milliseconds granularity) {
  if (wait <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
  if (granularity <= std::chrono::milliseconds::zero()) return wait;
  return (2 * wait + granularity) / (2 * granularity) * granularity;
}

// Whole milliseconds, for the calls that take an int.
inline int Ms(LinkTimings::ms wait) {
  return int(wait.count());
}
