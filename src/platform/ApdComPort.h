#pragma once
// The program's serial port: tty descriptors of its own, with terminator
// watches, one-shot timers and an event log. It has no thread of its own and none
// it belongs to: whoever drives it (one thread at a time) takes its events
// through DeliverReady or WaitForEvent, which hand them out in this order, the
// one the transactions rely on:
//   OnTriggerAvail(count) for received bytes; on a terminator match first Avail
//   for the bytes before it, then OnTriggerData(handle) with the terminator's
//   bytes next to read; nothing behind a matched terminator is announced until
//   its Data has been handled; a trailing part of a terminator is held back
//   until the next bytes show whether it completes.
//   OnTriggerTimer(handle) once per arming; a timer re-armed or stopped before
//   its event is handed out does not report that run, and a timer that runs
//   out first takes in a partial block that the read threshold held back.
//   Events raised before the device was closed or reopened are dropped.
#include "platform/EventLog.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct termios;

enum class OwnDeviceState { None, Healthy, Gone };

class ApdComPort {
public:
  using TestClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kNoLimit{-1};

  ApdComPort();
  virtual ~ApdComPort();
  ApdComPort(const ApdComPort&) = delete;
  ApdComPort& operator=(const ApdComPort&) = delete;

  // ---- properties
  int ComNumber() const { return m_comNumber; }
  // While open, a new number closes the port and reopens it on the new number
  // with the same logging state. Raises PortOpenError when the reopen fails.
  void SetComNumber(int n);
  bool Open() const { return m_open; }
  // Raises PortOpenError with a message that says why (absent, in use, permission).
  void SetOpen(bool open);
  int Baud() const { return m_baud; }
  // Takes effect at once while open. A rate the driver does not really set
  // (more than 2% off when read back) is logged with a warning and counts as
  // refused until the port opens again, or until it reads back right.
  void SetBaud(int baud);
  // False while the open line runs more than 2% off Baud(): nothing found on it
  // at this rate is to be believed.
  bool BaudHolds() const;
  bool RateRefused(int baud) const { return m_refusedBauds.count(baud) > 0; }
  int DataBits = 8;
  char Parity = 'N'; // 'N', 'O', 'E', 'M', 'S'
  int StopBits = 1;
  bool SWFlow = false;
  int InSize = 8192;
  int OutSize = 4096;

  TraceLogState Logging() const { return m_log.State(); }
  void SetLogging(TraceLogState state); // TraceLogState::Dump writes LogName
  // The lines TraceLogState::Dump would write to LogName, without the file; logging is then off.
  QStringList TakeLogDump() { return Log().TakeDump(DeviceName()); }
  // The trace's entries, taken out as they are; logging is then off.
  std::deque<LogEntry> TakeLogEntries() { return Log().TakeEntries(); }
  int LogSize() const { return m_log.LogSize; }
  void SetLogSize(int size) { Log().LogSize = size; }
  int LogFree();
  bool LogHoldsEntries() const { return !m_unlogged.empty() || m_log.Free() != m_log.LogSize; }
  QString LogName;
  // The device path of the open port (or of ComNumber), for the log header.
  QString DeviceName() const;

  // ---- operations
  bool WriteString(const QByteArray& bytes); // false when not open or the write fails
  bool BytesReady();
  std::optional<uint8_t> ReadByte(); // empty when nothing is ready
  void FlushInput();
  void FlushOutput();
  uint16_t AddTerminatorTrigger(const QByteArray& terminator);
  uint16_t AddTimer();
  // Active: the timer runs out once, `after` from now (a negative time counts as
  // none); inactive: it is stopped.
  void ArmTimer(uint16_t handle, std::chrono::milliseconds after, bool active);
  void DropTrigger(uint16_t handle);
  void AddStringtoLog(const QString& text, LogLayout layout = LogLayout::Wrapped);
  // A user line of raw bytes (replies, residue), logged byte for byte.
  void AddBytesToLog(const QByteArray& bytes);
  // Removes and returns up to n received bytes, as n calls of ReadByte would.
  QByteArray ReadBytes(int n);
  // True while handle names a terminator watch or a timer of this port.
  bool HasTrigger(uint16_t handle) const;
  // Baud rates the open port accepts, from the standard list (1200..115200 and
  // 75..128000). Raises PortOpenError when the port is not open.
  QList<int> SettableBauds();
  int Handle() const; // the open file descriptor, or -1
  // A reader that still lacks this many bytes of a reply (0 = any, a reply of
  // unknown length): a wait then wakes once for a whole block instead of once
  // per few bytes, and once some of the reply is in it leaves the line's data
  // alone until the rest can have come at the line's rate. A timer that runs
  // out takes in whatever partial block is there before it reports; timers,
  // the watched descriptor and a hang-up are served all along.
  void SetReadThreshold(int bytes);
  // Received bytes held in memory, read or not; bounded, however long a line sends.
  qint64 HeldBytes() const { return m_rx.size(); }

  // ---- taking the events
  // Takes in what the line holds now, raises the timers that have run out and
  // hands out the events queued so far, without blocking. Events these raise
  // wait for the next call.
  void DeliverReady();
  // Takes in what the line holds now and hands nothing out; false when the
  // port holds no live line (closed, or its device hung up).
  bool TakeInLine();
  // Raises the timers that have run out and hands out events until none is
  // left queued, taking nothing more in: what came since the last transaction,
  // offered whole.
  void DeliverAllQueued();
  // Blocks in the kernel until bytes come, the earliest armed timer runs out,
  // the watched descriptor turns readable (seen within 100 ms) or limit passes,
  // then does what DeliverReady does. A wait loop calls it until its condition
  // holds.
  void WaitForEvent(std::chrono::milliseconds limit = kNoLimit);
  // Blocks for the whole of wait and hands out nothing; the watched descriptor
  // is still served and a hang-up of the line is still noticed.
  void Pause(std::chrono::milliseconds wait);
  // One more descriptor every wait and pause watches (fd < 0: none), a wait
  // within 100 ms; when it turns readable onReadable runs, inside the guard,
  // and must drain it.
  void WatchDuringWaits(int fd, std::function<void()> onReadable);

  // ---- events (set by the owner; each runs inside its own guard)
  std::function<void(uint16_t count)> OnTriggerAvail;
  std::function<void(uint16_t handle)> OnTriggerData;
  std::function<void(uint16_t handle)> OnTriggerTimer;

  // What a port of this process holds of COMn: nothing, a healthy line (a
  // probe of it would only find our own lock), or a device that has hung up
  // (unplugged adapter, closed pseudo-terminal). Any thread may ask.
  static OwnDeviceState OwnDevice(int comNumber);

protected:
  // The rate the driver reports for the line after a change.
  virtual int AppliedLineSpeed(int fd);

private:
  enum class ItemKind { Avail, Data, Timer };
  struct QueueItem {
    ItemKind Kind = ItemKind::Avail;
    qint64 End = 0; // Avail: announced up to this stream offset
    qint64 Pos = 0; // Data: stream offset of the terminator
    int Len = 0;    // Data: terminator length
    uint16_t Handle = 0;
    uint32_t Gen = 0;    // Timer: arming it was raised for
    uint32_t Epoch = 0;  // device open it was raised in
    uint64_t Serial = 0; // order of raising; a pass hands out those raised before it
  };
  struct Terminator {
    QByteArray Bytes;
    qint64 From = 0; // matches start at or after this stream offset
  };
  struct TimerSlot {
    std::optional<TestClock::time_point> Due; // empty while stopped
    uint32_t Gen = 0;
  };
  // A port has a few watches and timers at a time, made and dropped with every
  // transaction: a vector kept in handle order costs no allocation for that,
  // and is walked in the order a map's would be.
  template <class Slot> class HandleTable {
  public:
    using Entry = std::pair<uint16_t, Slot>;
    Slot* Find(uint16_t handle) {
      const auto it = Locate(m_entries, handle);
      return it == m_entries.end() ? nullptr : &it->second;
    }
    bool Has(uint16_t handle) const { return Locate(m_entries, handle) != m_entries.end(); }
    // The handle is a new one (NewHandle).
    void Insert(uint16_t handle, Slot slot) {
      const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), handle,
                                       [](const Entry& e, uint16_t h) { return e.first < h; });
      m_entries.insert(at, Entry{handle, std::move(slot)});
    }
    bool Erase(uint16_t handle) {
      const auto it = Locate(m_entries, handle);
      if (it == m_entries.end()) return false;
      m_entries.erase(it);
      return true;
    }
    typename std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    typename std::vector<Entry>::const_iterator end() const { return m_entries.end(); }
    typename std::vector<Entry>::iterator begin() { return m_entries.begin(); }
    typename std::vector<Entry>::iterator end() { return m_entries.end(); }

  private:
    // A look through a few entries costs less than a binary search.
    template <class Entries> static auto Locate(Entries& entries, uint16_t handle) {
      return std::find_if(entries.begin(), entries.end(),
                          [handle](const Entry& e) { return e.first == handle; });
    }
    std::vector<Entry> m_entries;
  };

  void OpenDevice();
  void CloseDevice();
  void CloseDescriptor();
  void Publish();
  void PutLineSpeed(int fd);
  void ResetReceive();
  void TakeIn();
  void ReadIncoming();
  void CompactReceived();
  void ReadAvailable();
  qint64 ReadOnce(int fd, int& error);
  void Received();
  void TookIn(qsizetype at, qsizetype got);
  bool WaitInRead(TestClock::time_point until);
  void DropUnreadPastBudget();
  void TakeInPartialBlock();
  void ApplyReadThreshold();
  bool PutReadLimits(int minimum, int tenths);
  void DeviceHungUp();
  void CheckHangUp();
  void RaiseDueTimers();
  std::optional<TestClock::time_point> NextDue() const;
  void BlockUntil(std::optional<TestClock::time_point> until, bool forInput);
  std::optional<TestClock::time_point> RestArrival(int missing) const;
  TestClock::duration CharacterTime() const;
  void ForgetReply();
  void DeliverQueued();
  void Announce(std::optional<TestClock::time_point> at = std::nullopt);
  void Post(const QueueItem& item);
  void Deliver(const QueueItem& item);
  void DeliverAvail(qint64 end);
  void DeliverData(const QueueItem& item);
  void Record(const char* type, const char* subType, uint32_t number, const QByteArray& data = {},
              LogLayout layout = LogLayout::Wrapped);
  struct Unlogged {
    LogEntry Entry;
    qint64 ReceivedFrom = -1; // a read's entry: its bytes, still in m_rx from this offset
  };
  Unlogged* RecordAt(std::optional<TestClock::time_point> at, const char* type, const char* subType,
                     uint32_t number, const QByteArray& data = {},
                     LogLayout layout = LogLayout::Wrapped);
  uint16_t NewHandle();
  bool Healthy() const { return m_fd >= 0 && !m_deviceGone; }
  int m_lineThreshold = 0;   // VMIN in force on the open descriptor
  int m_lineTenths = 0;      // VTIME in force on it; -1: not known
  int m_wantedThreshold = 0; // what the reader asked for, put on the line before a wait
  int m_missingBytes = 0;    // what the reader still lacks of a reply of known length
  bool m_longReply = false;  // that reply is long enough to be left alone while it comes
  int m_replyLength = 0;     // what that reply lacked when it was asked for
  TestClock::time_point m_replyAskedAt;
  std::optional<TestClock::time_point> m_restDueAt; // its rest cannot all be in before this
  TestClock::time_point m_lastTakeIn;               // when bytes were last read off the line
  bool m_resumeLogging = false;                     // the log was on when the port was closed
  qint64 StreamEnd() const { return m_rxBase + m_rx.size(); }

  int m_fd = -1;     // the open tty; -1 while closed or once the device hung up
  int m_waitFd = -1; // the same line, blocking: the descriptor a wait reads on
  int m_comNumber = 0;
  bool m_open = false;
  int m_baud = 9600;
  std::set<int> m_refusedBauds;          // rates the driver set more than 2% off, since open
  std::optional<int> m_savedSerialFlags; // to put back on close, after a low-latency request
  std::unique_ptr<termios> m_savedLine;  // the line settings found on open, put back on close
  // The trace. Entries raised between two requests wait in m_unlogged, in
  // order and with their times, and join it once the next request is written,
  // or before anything reads or changes the log: the keeping then runs while
  // the handbox answers, not between its reply and the next request.
  EventLog m_log;
  std::vector<Unlogged> m_unlogged;
  int m_unloggedBytes = 0;
  EventLog& Log();                  // the trace with every entry in it
  TestClock::time_point m_openedAt; // the trace's times count from here
  QString m_devicePath;
  bool m_deviceGone = false;
  uint32_t m_deviceEpoch = 0; // counts device opens; stale queued events check it
  // Received bytes live in m_rx from stream offset m_rxBase on; offsets count
  // every byte since the object was made, so queued events stay meaningful
  // across flushes and reopens.
  QByteArray m_rx;
  qint64 m_rxBase = 0;
  qint64 m_readPos = 0;   // next byte ReadByte returns
  qint64 m_announced = 0; // events have been raised up to here
  int m_hold = 0;         // terminator events on their way; nothing behind them is announced
  HandleTable<Terminator> m_terminators;
  HandleTable<TimerSlot> m_timers;
  uint16_t m_nextHandle = 1;
  // Raised, not yet handed out: from m_queueHead on. Emptied, it keeps its room.
  std::vector<QueueItem> m_queue;
  size_t m_queueHead = 0;
  bool QueueEmpty() const { return m_queueHead == m_queue.size(); }
  uint64_t m_nextSerial = 0;
  int m_watchFd = -1;
  TestClock::time_point m_watchLookedAt; // when a poll last looked at it
  std::function<void()> m_onWatchReadable;
};
