#pragma once
// The connection to a handbox: the port and everything the program keeps of
// the link, without the transactions that run on it.
#include "platform/ApdComPort.h"
#include "serial/ConnectionState.h"
#include "serial/LinkEvents.h"
#include "serial/LinkTimings.h"
#include "util/WriterThread.h"

#include <QByteArray>
#include <QStringList>
#include <memory>

class FilteredLog;
// Frees a log list where its type is known, so that a port can own one.
struct LogLinesDeleter {
  void operator()(FilteredLog* lines) const;
};

// How the wait of a transaction ended, when it did not end with the reply. The
// transaction acts on it once the wait is over, never inside it.
enum class WaitOutcome { Reply, TimedOut, PortLost };

// What a transaction shares with the port's event handlers while it waits.
// Transactions run one at a time, so one of these per port is all there is.
struct TransactionState {
  uint16_t TerminatorTrigger = 0; // watch of the running terminated transaction; 0 = none
  uint16_t TimeoutTrigger = 0;    // ends a transaction with a time-out
  uint16_t FullWaitTrigger = 0;   // ends a raw transaction's full window
  int TerminatorLength = 0;
  bool TimeoutExpected = false; // the next time-out is a probe's silence, not a fault
  bool AwaitingReply = false;
  bool RawWaitFull = false;
  bool Waiting = false; // a transaction is in its wait loop
  WaitOutcome WaitEnd = WaitOutcome::Reply;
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
struct RecoveryState {
  int Runs = 0;              // begun so far: a query during which one ran is asked again
  int Depth = 0;             // above 0 while a recovery runs
  int Identifications = 0;   // above 0 while an identification runs
  bool SearchWanted = false; // a search is to follow the step under way
};

// Counts a step as under way for as long as it lives; nested steps count up.
class UnderWay {
public:
  explicit UnderWay(int& counter) : m_counter(counter) { ++m_counter; }
  ~UnderWay() { --m_counter; }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

private:
  int& m_counter;
};

// The connection to a handbox: the port component plus the program's own
// members, which hold what is known of the handbox, the transaction under way,
// the recovery's counters, the logs, the timings and whom the link reports to.
// Nothing of a connection lives outside it, so a fresh one starts afresh.
class ScopePort : public ApdComPort {
public:
  FilteredLog* LogMemo = nullptr; // the filtered communication log
  // The unfiltered one: made on first use, freed when the port closes.
  std::unique_ptr<FilteredLog, LogLinesDeleter> FullLog;
  // Files what a refresh took from the trace while the transactions go on (CommLog),
  // keeping the text of each batch it could not file. The logs above and these
  // faults are read only once it has been waited for.
  WriterThread LogWriter;
  QStringList LogWriterFaults;
  ConnectionState State; // the handbox on this port and the connection's flags
  TransactionState Trans;
  RecoveryState Recovery;
  uint16_t& TerminatorTrigger = Trans.TerminatorTrigger;
  uint16_t& TimeoutTrigger = Trans.TimeoutTrigger;
  uint16_t& FullWaitTrigger = Trans.FullWaitTrigger;
  int& TerminatorLength = Trans.TerminatorLength;
  bool& TimeoutExpected = Trans.TimeoutExpected;
  bool& AwaitingReply = Trans.AwaitingReply;
  bool& RawWaitFull = Trans.RawWaitFull;
  QByteArray& ReplyBuffer = Trans.ReplyBuffer;
  qint64& DroppedBytes = Trans.DroppedBytes;

  // The waits of this link, and the granularity its reply time-outs are rounded to.
  const LinkTimings& Timings() const { return m_timings; }
  void SetTimings(const LinkTimings& timings);

  // Who hears of time-outs, a lost port, rate changes and wanted searches; the
  // owner keeps it alive while it is set. Null: nobody, the events are only logged.
  LinkEventHandler& Events() { return m_events ? *m_events : m_noEvents; }
  void SetEvents(LinkEventHandler* events) { m_events = events; }

private:
  LinkTimings m_timings = kHandboxTimings;
  LinkEventHandler* m_events = nullptr;
  LinkEventHandler m_noEvents;
};

// Makes the port's time-out and full-window timers. Timers made before stay
// alive, so a wait that armed one still ends by it.
void CreateTimerPair(ScopePort& port);
// Removes both timers; a transaction makes them again when it needs them.
void DropTimerPair(ScopePort& port);
