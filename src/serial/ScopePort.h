#pragma once
// The connection to a handbox: the port and everything the program keeps of
// the link, without the transactions that run on it.
#include "platform/ApdComPort.h"
#include "serial/ConnectionState.h"
#include "serial/LinkEvents.h"
#include "serial/LinkTimings.h"

#include <QByteArray>
#include <memory>

class TLogLines;
// Frees a log list where its type is known, so that a port can own one.
struct TLogLinesDeleter {
  void operator()(TLogLines* lines) const;
};

// How the wait of a transaction ended, when it did not end with the reply. The
// transaction acts on it once the wait is over, never inside it.
enum class TWaitEnd { Reply, TimedOut, PortLost };

// What a transaction shares with the port's event handlers while it waits.
// Transactions run one at a time, so one of these per port is all there is.
struct TTransactionState {
  uint16_t TerminatorTrigger = 0; // watch of the running terminated transaction; 0 = none
  uint16_t TimeoutTrigger = 0;    // ends a transaction with a time-out
  uint16_t FullWaitTrigger = 0;   // ends a raw transaction's full window
  int TerminatorLength = 0;
  bool TimeoutExpected = false; // the next time-out is a probe's silence, not a fault
  bool AwaitingReply = false;
  bool RawWaitFull = false;
  bool Waiting = false; // a transaction is in its wait loop
  TWaitEnd WaitEnd = TWaitEnd::Reply;
  QByteArray ReplyBuffer;  // every received byte lands here, up to a budget (below)
  qint64 DroppedBytes = 0; // received past the budget since the log last said so
};

// What ReplyBuffer holds at most, so that a line that sends without end cannot
// take the memory: while a reply is awaited, far more than any reply the
// handbox gives; between transactions, what is worth logging as residue. The
// rest is dropped, and the log says how much.
constexpr int kReplyBudgetBytes = 4 << 20;
constexpr int kResidueBudgetBytes = 64 << 10;

// What the recovery of a link keeps between its runs.
struct TRecoveryState {
  int Runs = 0;              // begun so far: a query during which one ran is asked again
  int Depth = 0;             // above 0 while a recovery runs
  int Identifications = 0;   // above 0 while an identification runs
  bool SearchWanted = false; // a search is to follow the step under way
};

// Counts a step as under way for as long as it lives; nested steps count up.
class TUnderWay {
public:
  explicit TUnderWay(int& counter) : FCounter(counter) { ++FCounter; }
  ~TUnderWay() { --FCounter; }
  TUnderWay(const TUnderWay&) = delete;
  TUnderWay& operator=(const TUnderWay&) = delete;

private:
  int& FCounter;
};

// The connection to a handbox: the port component plus the program's own
// members, which hold what is known of the handbox, the transaction under way,
// the recovery's counters, the logs, the timings and whom the link reports to.
// Nothing of a connection lives outside it, so a fresh one starts afresh.
class TScopePort : public TApdComPort {
public:
  TLogLines* LogMemo = nullptr; // the filtered communication log
  // The unfiltered one: made on first use, freed when the port closes.
  std::unique_ptr<TLogLines, TLogLinesDeleter> FullLog;
  TConnectionState State; // the handbox on this port and the connection's flags
  TTransactionState Trans;
  TRecoveryState Recovery;
  uint16_t& TerminatorTrigger = Trans.TerminatorTrigger;
  uint16_t& TimeoutTrigger = Trans.TimeoutTrigger;
  uint16_t& FullWaitTrigger = Trans.FullWaitTrigger;
  int& TerminatorLength = Trans.TerminatorLength;
  bool& TimeoutExpected = Trans.TimeoutExpected;
  bool& AwaitingReply = Trans.AwaitingReply;
  bool& RawWaitFull = Trans.RawWaitFull;
  QByteArray& ReplyBuffer = Trans.ReplyBuffer;
  qint64& DroppedBytes = Trans.DroppedBytes;

  // The waits of this link. A new profile also sets the tick of the port's timers.
  const TLinkTimings& Timings() const { return FTimings; }
  void SetTimings(const TLinkTimings& timings);

  // Who hears of time-outs, a lost port, rate changes and wanted searches; the
  // owner keeps it alive while it is set. Null: nobody, the events are only logged.
  TLinkEvents& Events() { return FEvents ? *FEvents : FNoEvents; }
  void SetEvents(TLinkEvents* events) { FEvents = events; }

private:
  TLinkTimings FTimings = kHandboxTimings;
  TLinkEvents* FEvents = nullptr;
  TLinkEvents FNoEvents;
};

// Makes the port's time-out and full-window timers. Timers made before stay
// alive, so a wait that armed one still ends by it.
void CreateTimerPair(TScopePort& port);
// Removes both timers; a transaction makes them again when it needs them.
void DropTimerPair(TScopePort& port);
