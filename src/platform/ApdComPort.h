#pragma once
// Our stand-in for the serial port component the program was designed around,
// built on QSerialPort. Events are delivered on the GUI thread, only while the
// event queue is pumped, in the order the delivery contract gives:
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

class QSerialPort;
class QTimer;

constexpr int kTickMs = 55;  // one timer tick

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
  void SetBaud(int baud);  // takes effect at once while open
  int DataBits = 8;
  char Parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
  int StopBits = 1;
  bool SWFlow = false;
  int InSize = 8192;
  int OutSize = 4096;

  TTraceLogState Logging() const { return FLog.State(); }
  void SetLogging(TTraceLogState state);  // tlDump writes LogName
  int LogSize() const { return FLog.LogSize; }
  void SetLogSize(int size) { FLog.LogSize = size; }
  int LogFree() const { return FLog.Free(); }
  QString LogName;
  // The device path of the open port (or of ComNumber), for the log header.
  QString DeviceName() const;

  // ---- operations
  bool WriteString(const QByteArray& bytes);  // false when not open or the write fails
  bool BytesReady();
  uint8_t ReadByte();  // 0 when nothing is ready
  void FlushInput();
  void FlushOutput();
  uint16_t AddTerminatorTrigger(const QByteArray& terminator);
  uint16_t AddTimer();
  void ArmTimer(uint16_t handle, int ticks, bool active);
  void DropTrigger(uint16_t handle);
  void AddStringtoLog(const QString& text);
  // Baud rates the open port accepts, from the standard list (1200..115200 and
  // 75..128000). Raises EPortOpenError when the port is not open.
  QList<int> SettableBauds();
  int Handle() const;  // the open file descriptor, or -1

  // ---- events (set by the owner; each runs inside its own guard)
  std::function<void(uint16_t count)> OnTriggerAvail;
  std::function<void(uint16_t handle)> OnTriggerData;
  std::function<void(uint16_t handle)> OnTriggerTimer;

protected:
  void customEvent(QEvent* event) override;

private:
  void OpenDevice();
  void CloseDevice();
  void ReadIncoming();
  void ScanTerminators();
  void PostTrigger(int kind, uint16_t arg);
  void Record(const char* type, const char* subType, uint32_t number, const QByteArray& data = {});
  uint16_t NewHandle();

  QSerialPort* FSerial = nullptr;
  int FComNumber = 0;
  bool FOpen = false;
  int FBaud = 9600;
  TEventLog FLog;
  QElapsedTimer FClock;
  QByteArray FRx;        // received, not yet read
  int FUnannounced = 0;  // bytes at the end of FRx not yet announced by Avail
  int FScanFrom = 0;     // where the terminator search resumes in FRx
  struct TTerminator {
    QByteArray Bytes;
  };
  std::map<uint16_t, TTerminator> FTerminators;
  std::map<uint16_t, QTimer*> FTimers;
  uint16_t FNextHandle = 1;
};
