#pragma once
// The program's serial port, built on QSerialPort, with terminator watches,
// tick timers and an event log. Events are delivered on the GUI thread, only
// while the event queue is pumped, and in this order, which the transactions
// rely on:
//   OnTriggerAvail(count) for received bytes; on a terminator match first Avail
//   for the bytes before it, then OnTriggerData(handle) with the terminator's
//   bytes next to read; OnTriggerTimer(handle) once per arming.
#include "platform/EventLog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

class QSerialPort;
class QTimer;

constexpr int kTickMs = 55; // one timer tick, unless the port is given another

class TApdComPort : public QObject {
  Q_OBJECT
public:
  explicit TApdComPort(QObject* parent = nullptr);
  ~TApdComPort() override;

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
  // A reader that expects this many more bytes (0 = any): the kernel then wakes
  // the event loop once for a whole block instead of once per byte. A timer
  // that runs out takes in whatever partial block is there before it reports.
  void SetReadThreshold(int bytes);
  // Received bytes held in memory, read or not; bounded, however long a line sends.
  qint64 HeldBytes() const { return FRx.size(); }

  // ---- events (set by the owner; each runs inside its own guard)
  std::function<void(uint16_t count)> OnTriggerAvail;
  std::function<void(uint16_t handle)> OnTriggerData;
  std::function<void(uint16_t handle)> OnTriggerTimer;

  // Pulls in what the open ports have received, as a reader thread would
  // have done meanwhile; every pump starts with it.
  static void PollAll();
  // True when COMn is held open by a port of this process whose device has
  // hung up (unplugged adapter, closed pseudo-terminal).
  static bool OwnDeviceGone(int comNumber);
  // True when one of our ports holds COMn open and its line has not hung up:
  // a probe of it would only find our own lock.
  static bool OwnHealthyDevice(int comNumber);

protected:
  void customEvent(QEvent* event) override;
  // The rate the driver reports for the line after a change.
  virtual int AppliedLineSpeed(int fd);

private:
  struct TItem {
    int Kind = 0;   // kItemAvail, kItemData, kItemTimer
    qint64 End = 0; // Avail: announced up to this stream offset
    qint64 Pos = 0; // Data: stream offset of the terminator
    int Len = 0;    // Data: terminator length
    uint16_t Handle = 0;
    uint32_t Gen = 0;   // Timer: arming it was raised for
    uint32_t Epoch = 0; // device open it was raised in
  };
  class TItemEvent;
  struct TTerminator {
    QByteArray Bytes;
    qint64 From = 0; // matches start at or after this stream offset
  };
  struct TTimerSlot {
    QTimer* Timer = nullptr;
    uint32_t Gen = 0;
  };

  void OpenDevice();
  void CloseDevice();
  void PutLineSpeed(int fd);
  void ResetReceive();
  void ReadIncoming();
  void DropUnreadPastBudget();
  void Poll();
  void TakeInPartialBlock();
  void DeviceError(int error);
  void Announce();
  void Post(const TItem& item);
  void Deliver(const TItem& item);
  void DeliverAvail(qint64 end);
  void DeliverData(const TItem& item);
  void Record(const char* type, const char* subType, uint32_t number, const QByteArray& data = {},
              TLogLayout layout = TLogLayout::Wrapped);
  uint16_t NewHandle();
  int FReadThreshold = 0; // VMIN in force on the open descriptor
  int FTickMs = kTickMs;
  bool FResumeLogging = false; // the log was on when the port was closed
  int FPosted = 0;             // our events queued and not yet delivered
  qint64 StreamEnd() const { return FRxBase + FRx.size(); }

  QSerialPort* FSerial = nullptr;
  int FComNumber = 0;
  bool FOpen = false;
  int FBaud = 9600;
  std::set<int> FRefusedBauds;          // rates the driver set more than 2% off, since open
  std::optional<int> FSavedSerialFlags; // to put back on close, after a low-latency request
  TEventLog FLog;
  QElapsedTimer FClock;
  QString FDevicePath;
  bool FDeviceGone = false;
  uint32_t FDeviceEpoch = 0; // counts device opens; stale deferred work checks it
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
};
