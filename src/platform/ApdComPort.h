#pragma once
// The program's serial port: a tty descriptor of its own, with terminator
// watches, tick timers and an event log. It has no thread of its own and none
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
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

constexpr int kTickMs = 55; // one timer tick, unless the port is given another

struct termios;

enum class TOwnDevice { None, Healthy, Gone };

class TApdComPort {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kNoLimit{-1};

  TApdComPort();
  virtual ~TApdComPort();
  TApdComPort(const TApdComPort&) = delete;
  TApdComPort& operator=(const TApdComPort&) = delete;

  // ---- properties
  int ComNumber() const { return FComNumber; }
  // While open, a new number closes the port and reopens it on the new number
  // with the same logging state. Raises EPortOpenError when the reopen fails.
  void SetComNumber(int n);
  bool Open() const { return FOpen; }
  // Raises EPortOpenError with a message that says why (absent, in use, permission).
  void SetOpen(bool open);
  int Baud() const { return FBaud; }
  // Takes effect at once while open. A rate the driver does not really set
  // (more than 2% off when read back) is logged with a warning and counts as
  // refused until the port opens again, or until it reads back right.
  void SetBaud(int baud);
  // False while the open line runs more than 2% off Baud(): nothing found on it
  // at this rate is to be believed.
  bool BaudHolds() const;
  bool RateRefused(int baud) const { return FRefusedBauds.count(baud) > 0; }
  int DataBits = 8;
  char Parity = 'N'; // 'N', 'O', 'E', 'M', 'S'
  int StopBits = 1;
  bool SWFlow = false;
  int InSize = 8192;
  int OutSize = 4096;

  TTraceLogState Logging() const { return FLog.State(); }
  void SetLogging(TTraceLogState state); // tlDump writes LogName
  // The lines tlDump would write to LogName, without the file; logging is then off.
  QStringList TakeLogDump() { return FLog.TakeDump(DeviceName()); }
  int LogSize() const { return FLog.LogSize; }
  void SetLogSize(int size) { FLog.LogSize = size; }
  int LogFree() const { return FLog.Free(); }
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
  void ArmTimer(uint16_t handle, int ticks, bool active);
  int TickMs() const { return FTickMs; }
  void SetTickMs(int ms) { FTickMs = ms > 0 ? ms : kTickMs; }
  void DropTrigger(uint16_t handle);
  void AddStringtoLog(const QString& text, TLogLayout layout = TLogLayout::Wrapped);
  // A user line of raw bytes (replies, residue), logged byte for byte.
  void AddBytesToLog(const QByteArray& bytes);
  // Removes and returns up to n received bytes, as n calls of ReadByte would.
  QByteArray ReadBytes(int n);
  // True while handle names a terminator watch or a timer of this port.
  bool HasTrigger(uint16_t handle) const;
  // Baud rates the open port accepts, from the standard list (1200..115200 and
  // 75..128000). Raises EPortOpenError when the port is not open.
  QList<int> SettableBauds();
  int Handle() const; // the open file descriptor, or -1
  // A reader that expects this many more bytes (0 = any): a wait then wakes
  // once for a whole block instead of once per byte. A timer that runs out
  // takes in whatever partial block is there before it reports.
  void SetReadThreshold(int bytes);
  // Received bytes held in memory, read or not; bounded, however long a line sends.
  qint64 HeldBytes() const { return FRx.size(); }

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
  // the watched descriptor turns readable or limit passes, then does what
  // DeliverReady does. A wait loop calls it until its condition holds.
  void WaitForEvent(std::chrono::milliseconds limit = kNoLimit);
  // Blocks for the whole of wait and hands out nothing; the watched descriptor
  // is still served and a hang-up of the line is still noticed.
  void Pause(std::chrono::milliseconds wait);
  // One more descriptor every wait and pause watches (fd < 0: none); when it
  // turns readable onReadable runs, inside the guard, and must drain it.
  void WatchDuringWaits(int fd, std::function<void()> onReadable);

  // ---- events (set by the owner; each runs inside its own guard)
  std::function<void(uint16_t count)> OnTriggerAvail;
  std::function<void(uint16_t handle)> OnTriggerData;
  std::function<void(uint16_t handle)> OnTriggerTimer;

  // What a port of this process holds of COMn: nothing, a healthy line (a
  // probe of it would only find our own lock), or a device that has hung up
  // (unplugged adapter, closed pseudo-terminal). Any thread may ask.
  static TOwnDevice OwnDevice(int comNumber);

protected:
  // The rate the driver reports for the line after a change.
  virtual int AppliedLineSpeed(int fd);

private:
  enum class TItemKind { Avail, Data, Timer };
  struct TItem {
    TItemKind Kind = TItemKind::Avail;
    qint64 End = 0; // Avail: announced up to this stream offset
    qint64 Pos = 0; // Data: stream offset of the terminator
    int Len = 0;    // Data: terminator length
    uint16_t Handle = 0;
    uint32_t Gen = 0;    // Timer: arming it was raised for
    uint32_t Epoch = 0;  // device open it was raised in
    uint64_t Serial = 0; // order of raising; a pass hands out those raised before it
  };
  struct TTerminator {
    QByteArray Bytes;
    qint64 From = 0; // matches start at or after this stream offset
  };
  struct TTimerSlot {
    std::optional<TClock::time_point> Due; // empty while stopped
    uint32_t Gen = 0;
  };

  void OpenDevice();
  void CloseDevice();
  void CloseDescriptor();
  void Publish();
  void PutLineSpeed(int fd);
  void ResetReceive();
  void TakeIn();
  void ReadIncoming();
  void DropUnreadPastBudget();
  void TakeInPartialBlock();
  void ApplyReadThreshold();
  void DeviceHungUp();
  void CheckHangUp();
  void RaiseDueTimers();
  std::optional<TClock::time_point> NextDue() const;
  void BlockUntil(std::optional<TClock::time_point> until, bool forInput);
  void DeliverQueued();
  void Announce();
  void Post(const TItem& item);
  void Deliver(const TItem& item);
  void DeliverAvail(qint64 end);
  void DeliverData(const TItem& item);
  void Record(const char* type, const char* subType, uint32_t number, const QByteArray& data = {},
              TLogLayout layout = TLogLayout::Wrapped);
  uint16_t NewHandle();
  bool Healthy() const { return FFd >= 0 && !FDeviceGone; }
  int FLineThreshold = 0;   // VMIN in force on the open descriptor
  int FWantedThreshold = 0; // what the reader asked for, put on the line before a wait
  int FTickMs = kTickMs;
  bool FResumeLogging = false; // the log was on when the port was closed
  qint64 StreamEnd() const { return FRxBase + FRx.size(); }

  int FFd = -1; // the open tty; -1 while closed or once the device hung up
  int FComNumber = 0;
  bool FOpen = false;
  int FBaud = 9600;
  std::set<int> FRefusedBauds;          // rates the driver set more than 2% off, since open
  std::optional<int> FSavedSerialFlags; // to put back on close, after a low-latency request
  std::unique_ptr<termios> FSavedLine;  // the line settings found on open, put back on close
  TEventLog FLog;
  QElapsedTimer FClock;
  QString FDevicePath;
  bool FDeviceGone = false;
  uint32_t FDeviceEpoch = 0; // counts device opens; stale queued events check it
  // Received bytes live in FRx from stream offset FRxBase on; offsets count
  // every byte since the object was made, so queued events stay meaningful
  // across flushes and reopens.
  QByteArray FRx;
  qint64 FRxBase = 0;
  qint64 FReadPos = 0;   // next byte ReadByte returns
  qint64 FAnnounced = 0; // events have been raised up to here
  int FHold = 0;         // terminator events on their way; nothing behind them is announced
  std::map<uint16_t, TTerminator> FTerminators;
  std::map<uint16_t, TTimerSlot> FTimers;
  uint16_t FNextHandle = 1;
  std::deque<TItem> FQueue; // raised, not yet handed out
  uint64_t FNextSerial = 0;
  int FWatchFd = -1;
  std::function<void()> FOnWatchReadable;
};
