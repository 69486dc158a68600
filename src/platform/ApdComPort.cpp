#include "platform/ApdComPort.h"

#include "platform/ComPortMap.h"
#include "platform/Guard.h"
#include "platform/LineSpeed.h"
#include "platform/LowLatency.h"
#include "platform/Pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <linux/serial.h>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace {
constexpr int kMaxReadThreshold = 255; // VMIN is one byte

enum { kItemAvail, kItemData, kItemTimer };
constexpr qint64 kMaxAvailCount = 0xFFFF; // the event's count is 16 bits
constexpr qint64 kCompactBytes = 1 << 16;
constexpr qint64 kMaxUnreadBytes = 4 << 20; // received and not yet read

const int kItemEventType = QEvent::registerEventType();

std::set<TApdComPort*>& LivePorts() {
  static std::set<TApdComPort*> ports;
  return ports;
}

// Why an open failed, in words a user can act on.
QString OpenFailureText(int n, const QString& path, TProbeResult why) {
  switch (why) {
  case TProbeResult::InUse:
    return QStringLiteral("COM%1 (%2) is in use by another program").arg(n).arg(path);
  case TProbeResult::NoPermission:
    return QStringLiteral("Permission denied on COM%1 (%2): add the user to the dialout group")
        .arg(n)
        .arg(path);
  case TProbeResult::NotSerial:
    return QStringLiteral("COM%1 (%2) is not a serial port").arg(n).arg(path);
  case TProbeResult::Absent:
  case TProbeResult::Present:
    break;
  }
  return QStringLiteral("COM%1 is not available: the device is missing").arg(n);
}

QSerialPort::Parity QtParity(char p) {
  switch (p) {
  case 'O':
    return QSerialPort::OddParity;
  case 'E':
    return QSerialPort::EvenParity;
  case 'M':
    return QSerialPort::MarkParity;
  case 'S':
    return QSerialPort::SpaceParity;
  default:
    return QSerialPort::NoParity;
  }
}
} // namespace

class TApdComPort::TItemEvent : public QEvent {
public:
  explicit TItemEvent(const TItem& item) : QEvent(QEvent::Type(kItemEventType)), Item(item) {}
  TItem Item;
};

TApdComPort::TApdComPort(QObject* parent) : QObject(parent), FLog(200000) {
  FSerial = new QSerialPort(this);
  connect(FSerial, &QSerialPort::readyRead, this,
          [this] { RunGuarded([this] { ReadIncoming(); }); });
  connect(FSerial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
    RunGuarded([this, e] { DeviceError(int(e)); });
  });
  LivePorts().insert(this);
  RegisterPoller(&TApdComPort::PollAll);
}

TApdComPort::~TApdComPort() {
  // Qt drops the events still queued for us; they will never be delivered.
  for (; FPosted > 0; --FPosted)
    NotePortEventDelivered();
  LivePorts().erase(this);
  CloseDevice();
}

// ---------------------------------------------------------------- properties

void TApdComPort::SetComNumber(int n) {
  if (n == FComNumber) return;
  if (!FOpen) {
    FComNumber = n;
    return;
  }
  // Reopen on the new number; the event log and the triggers carry over.
  CloseDevice();
  FOpen = false;
  FComNumber = n;
  if (n == 0) {
    FLog.SetState(tlOff);
    return;
  }
  // A failed reopen leaves the port closed but keeps its log recording, so that
  // the failure and what follows it are logged; a search goes on to other ports.
  OpenDevice();
  FOpen = true;
  FClock.start();
}

void TApdComPort::SetOpen(bool open) {
  if (open == FOpen) return;
  if (open) {
    OpenDevice();
    FOpen = true;
    FClock.start();
    // A log that was recording when the port closed records again, so that a
    // port closed and chosen again does not go on unlogged.
    if (FResumeLogging) FLog.SetState(tlOn);
    FResumeLogging = false;
  } else {
    CloseDevice();
    FOpen = false;
    FResumeLogging = FLog.State() == tlOn;
    FLog.SetState(tlOff);
  }
}

void TApdComPort::SetBaud(int baud) {
  FBaud = baud;
  if (!FOpen || !FSerial->isOpen()) return;
  FSerial->setBaudRate(baud);
  // QSerialPort writes its own copy of the settings: VMIN is back to its value.
  FReadThreshold = 0;
  PutLineSpeed(int(FSerial->handle()));
}

// QSerialPort may round a rate without a Bxxx constant; termios2 sets it exactly.
// Some drivers still round it, or keep the old rate without a word, so the rate
// is read back: a handbox never answers on a line that runs too far off.
void TApdComPort::PutLineSpeed(int fd) {
  if (GetLineSpeed(fd) != FBaud) SetLineSpeed(fd, FBaud);
  const int applied = AppliedLineSpeed(fd);
  if (applied <= 0) return; // no answer: no evidence either way
  if (RateWithinTolerance(applied, FBaud)) {
    FRefusedBauds.erase(FBaud);
    return;
  }
  FRefusedBauds.insert(FBaud);
  AddStringtoLog(
      QStringLiteral("*** Warning *** COM%1 (%2): asked for %3 Baud, the driver set %4 Baud")
          .arg(FComNumber)
          .arg(FDevicePath)
          .arg(FBaud)
          .arg(applied));
}

int TApdComPort::AppliedLineSpeed(int fd) {
  return GetLineSpeed(fd);
}

bool TApdComPort::BaudHolds() const {
  return !FOpen || !FSerial->isOpen() || !RateRefused(FBaud);
}

void TApdComPort::SetLogging(TTraceLogState state) {
  if (state == tlDump)
    FLog.SetState(tlDump, LogName, DeviceName());
  else
    FLog.SetState(state);
}

QString TApdComPort::DeviceName() const {
  if (FOpen && !FDevicePath.isEmpty()) return FDevicePath;
  return ComDevicePath(FComNumber);
}

int TApdComPort::Handle() const {
  return (FOpen && FSerial->isOpen()) ? int(FSerial->handle()) : -1;
}

// ---------------------------------------------------------------- device

void TApdComPort::OpenDevice() {
  const int n = FComNumber;
  if (n == 0) throw EPortOpenError(QStringLiteral("No COM port selected"));
  const QString path = ComDevicePath(n);
  if (path.isEmpty()) throw EPortOpenError(OpenFailureText(n, path, TProbeResult::Absent));
  // QSerialPort reports "in use" and "permission denied" alike, so our own
  // exclusive probe tells them apart first.
  const TProbeResult probe = ProbeDevice(path);
  if (probe == TProbeResult::NoPermission) PermissionDeniedSeen = true;
  if (probe != TProbeResult::Present) throw EPortOpenError(OpenFailureText(n, path, probe));

  FSerial->setPortName(path);
  FSerial->setBaudRate(FBaud);
  FSerial->setDataBits(QSerialPort::DataBits(std::clamp(DataBits, 5, 8)));
  FSerial->setParity(QtParity(Parity));
  FSerial->setStopBits(StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
  FSerial->setFlowControl(SWFlow ? QSerialPort::SoftwareControl : QSerialPort::NoFlowControl);
  if (!FSerial->open(QIODevice::ReadWrite)) {
    const QString qtReason = FSerial->errorString();
    const TProbeResult again = ProbeDevice(path);
    if (again == TProbeResult::NoPermission) PermissionDeniedSeen = true;
    if (again != TProbeResult::Present) throw EPortOpenError(OpenFailureText(n, path, again));
    throw EPortOpenError(
        QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(n).arg(path, qtReason));
  }
  const int fd = int(FSerial->handle());
  // Held for as long as the port is open, so that other programs (and probes
  // by root, which TIOCEXCL does not stop) see the port as taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FSerial->close();
    throw EPortOpenError(OpenFailureText(n, path, TProbeResult::InUse));
  }
  FRefusedBauds.clear();
  FDevicePath = path;
  PutLineSpeed(fd);
  FSavedSerialFlags = RequestLowLatency(fd);
  FReadThreshold = 0;
  FDeviceGone = false;
  ++FDeviceEpoch;
  ResetReceive();
}

void TApdComPort::CloseDevice() {
  FReadThreshold = 0;
  if (FSavedSerialFlags && FSerial->isOpen() && !FDeviceGone)
    RestoreSerialFlags(int(FSerial->handle()), *FSavedSerialFlags);
  FSavedSerialFlags.reset();
  if (FSerial->isOpen()) FSerial->close(); // closing the descriptor drops the flock
  FDeviceGone = false;
  ++FDeviceEpoch;
  ResetReceive();
}

void TApdComPort::ResetReceive() {
  FReadPos = StreamEnd();
  FRx.clear();
  FRxBase = FReadPos;
  FAnnounced = FReadPos;
  FHold = 0;
}

void TApdComPort::DeviceError(int error) {
  if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError) return;
  if (!FSerial->isOpen()) return;
  if (error == QSerialPort::ReadError) {
    // A failed read alone is no proof; a hang-up is.
    pollfd p{int(FSerial->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
  }
  // The device hung up. Closing QSerialPort from inside its own signal is not
  // safe, so that waits for the event loop; until then the port stays "open"
  // for the program, which finds the loss with its own check.
  FDeviceGone = true;
  const uint32_t epoch = FDeviceEpoch;
  QMetaObject::invokeMethod(
      this,
      [this, epoch] {
        if (epoch == FDeviceEpoch && FDeviceGone && FSerial->isOpen()) FSerial->close();
      },
      Qt::QueuedConnection);
}

// Asks the line discipline how much it holds rather than polling: a poll of a
// tty with nothing to read first flushes the driver's receive work, which is
// costly and runs on every pump. A hung-up tty answers EIO.
void TApdComPort::Poll() {
  if (!FOpen || FDeviceGone || !FSerial->isOpen()) return;
  int held = 0;
  if (::ioctl(int(FSerial->handle()), FIONREAD, &held) != 0) {
    if (errno == EIO) DeviceError(QSerialPort::ReadError);
    return;
  }
  if (held > 0) FSerial->waitForReadyRead(0);
}

void TApdComPort::SetReadThreshold(int bytes) {
  const int vmin = std::clamp(bytes, 0, kMaxReadThreshold);
  if (vmin == FReadThreshold || !FOpen || FDeviceGone || !FSerial->isOpen()) return;
  if (SetReadMinimum(int(FSerial->handle()), vmin)) FReadThreshold = vmin;
}

void TApdComPort::TakeInPartialBlock() {
  if (FReadThreshold == 0) return;
  SetReadThreshold(0);
  Poll();
}

void TApdComPort::PollAll() {
  // Copy: a readyRead may, in principle, destroy a port.
  const std::set<TApdComPort*> ports = LivePorts();
  // A port on another thread is that thread's to poll.
  for (TApdComPort* port : ports)
    if (LivePorts().count(port) && port->thread() == QThread::currentThread()) port->Poll();
}

bool TApdComPort::OwnHealthyDevice(int comNumber) {
  for (TApdComPort* port : LivePorts()) {
    if (!port->FOpen || port->FComNumber != comNumber || port->FDeviceGone) continue;
    if (!port->FSerial->isOpen()) continue;
    int held = 0;
    return ::ioctl(int(port->FSerial->handle()), FIONREAD, &held) == 0; // EIO once hung up
  }
  return false;
}

bool TApdComPort::OwnDeviceGone(int comNumber) {
  for (TApdComPort* port : LivePorts())
    if (port->FOpen && port->FComNumber == comNumber && port->FDeviceGone) return true;
  return false;
}

// ---------------------------------------------------------------- receiving

// Reads straight onto the end of FRx: readAll would hand back a buffer of the
// serial port's whole chunk size for every few bytes, and the event log would
// keep each one alive.
void TApdComPort::ReadIncoming() {
  const qint64 available = FSerial->bytesAvailable();
  if (available <= 0) return;
  const qint64 consumed = FReadPos - FRxBase;
  if (consumed > kCompactBytes && consumed * 2 > FRx.size()) {
    FRx.remove(0, consumed);
    FRxBase = FReadPos;
  }
  const qsizetype at = FRx.size();
  FRx.resize(at + available);
  const qint64 got = std::max<qint64>(0, FSerial->read(FRx.data() + at, available));
  FRx.resize(at + got);
  if (got == 0) return;
  if (FLog.Recording())
    Record("Dispatch", "ReadCom", uint32_t(got), QByteArray(FRx.constData() + at, got));
  DropUnreadPastBudget();
  Announce();
}

// A line may send for ever with no one reading; past the budget its oldest
// unread bytes go (the trace has them), so memory stays flat.
void TApdComPort::DropUnreadPastBudget() {
  if (StreamEnd() - FReadPos <= kMaxUnreadBytes) return;
  FReadPos = StreamEnd() - kMaxUnreadBytes;
  FAnnounced = std::max(FAnnounced, FReadPos);
  FRx.remove(0, FReadPos - FRxBase);
  FRxBase = FReadPos;
}

// Raises the events for the received bytes not yet announced: Avail for the
// bytes before a terminator, then Data for the terminator. Nothing behind a
// matched terminator is announced until its Data event has been handled, so
// the bytes after a reply never slip into it. A trailing part of a terminator
// is held back until the next bytes show whether the terminator completes.
void TApdComPort::Announce() {
  if (FHold > 0) return;
  FAnnounced = std::max(FAnnounced, FReadPos);
  const qint64 end = StreamEnd();
  if (FAnnounced >= end) return;
  qint64 best = -1;
  qint64 holdFrom = end;
  for (const auto& [handle, watch] : FTerminators) {
    const QByteArray& t = watch.Bytes;
    if (t.isEmpty()) continue;
    const qint64 start = std::max(FAnnounced, watch.From);
    if (start >= end) continue;
    const qint64 idx = FRx.indexOf(t, start - FRxBase);
    if (idx >= 0) {
      if (best < 0 || FRxBase + idx < best) best = FRxBase + idx;
      continue;
    }
    for (qint64 k = std::min<qint64>(t.size() - 1, end - start); k > 0; --k) {
      if (FRx.mid(FRx.size() - k) == t.left(k)) {
        holdFrom = std::min(holdFrom, end - k);
        break;
      }
    }
  }
  const qint64 limit = best >= 0 ? best : holdFrom;
  if (limit > FAnnounced) {
    Record("Trigger", "Avail", uint32_t(limit - FAnnounced));
    TItem avail;
    avail.Kind = kItemAvail;
    avail.End = limit;
    Post(avail);
    FAnnounced = limit;
  }
  if (best < 0) return;
  // Every watch that matches here reports, oldest first, as each would on its own.
  qint64 covered = best;
  for (const auto& [handle, watch] : FTerminators) {
    const QByteArray& t = watch.Bytes;
    if (t.isEmpty() || watch.From > best || FRx.mid(best - FRxBase, t.size()) != t) continue;
    Record("Trigger", "Data", handle);
    TItem data;
    data.Kind = kItemData;
    data.Handle = handle;
    data.Pos = best;
    data.Len = int(t.size());
    Post(data);
    ++FHold;
    covered = std::max(covered, best + t.size());
  }
  FAnnounced = covered;
}

void TApdComPort::Post(const TItem& item) {
  TItem stamped = item;
  stamped.Epoch = FDeviceEpoch;
  ++FPosted;
  NotePortEventPosted();
  QCoreApplication::postEvent(this, new TItemEvent(stamped));
}

void TApdComPort::customEvent(QEvent* event) {
  if (event->type() != QEvent::Type(kItemEventType)) return;
  const TItem item = static_cast<TItemEvent*>(event)->Item;
  --FPosted;
  NotePortEventDelivered();
  RunGuarded([&] { Deliver(item); });
}

void TApdComPort::Deliver(const TItem& item) {
  switch (item.Kind) {
  case kItemAvail:
    DeliverAvail(item.End);
    break;
  case kItemData:
    DeliverData(item);
    break;
  case kItemTimer: {
    auto it = FTimers.find(item.Handle);
    // A timer stopped or re-armed after it ran out does not report that run.
    if (it == FTimers.end() || it->second.Gen != item.Gen) return;
    if (OnTriggerTimer) OnTriggerTimer(item.Handle);
    break;
  }
  }
}

// The count is taken at delivery: bytes a flush or a drain took meanwhile are
// not offered again, and bytes offered earlier but left unread are included.
void TApdComPort::DeliverAvail(qint64 end) {
  while (OnTriggerAvail) {
    const qint64 upTo = std::min(end, StreamEnd());
    if (FReadPos >= upTo) return;
    const qint64 before = FReadPos;
    OnTriggerAvail(uint16_t(std::min(upTo - FReadPos, kMaxAvailCount)));
    if (FReadPos == before) return;
  }
}

void TApdComPort::DeliverData(const TItem& item) {
  // Raised before the device was closed: its bytes are gone and its hold with them.
  if (item.Epoch != FDeviceEpoch) return;
  struct TRelease {
    TApdComPort* Port;
    const TItem& Item;
    ~TRelease() {
      if (Item.Epoch != Port->FDeviceEpoch) return; // closed meanwhile
      if (--Port->FHold > 0) return;
      Port->FHold = 0;
      if (Port->FReadPos < Item.Pos + Item.Len) {
        // The terminator was left unread (a watch nobody waits for any more):
        // offer its bytes like any others.
        TItem rest;
        rest.Kind = kItemAvail;
        rest.End = Item.Pos + Item.Len;
        Port->Post(rest);
      }
      Port->Announce();
    }
  } release{this, item};

  if (!FTerminators.count(item.Handle) || FReadPos > item.Pos) {
    DeliverAvail(item.Pos + item.Len);
    return;
  }
  if (FReadPos < item.Pos) DeliverAvail(item.Pos);
  if (OnTriggerData) OnTriggerData(item.Handle);
}

// ---------------------------------------------------------------- operations

bool TApdComPort::WriteString(const QByteArray& bytes) {
  if (!FOpen || FDeviceGone || !FSerial->isOpen()) return false;
  if (bytes.isEmpty()) return true;
  FSerial->clearError();
  if (FSerial->write(bytes) != bytes.size()) return false;
  Record("Dispatch", "WriteCom", uint32_t(bytes.size()), bytes);
  // Hand the bytes to the driver now rather than at the next pass of the event loop.
  FSerial->flush();
  const auto err = FSerial->error();
  return err != QSerialPort::WriteError && err != QSerialPort::ResourceError;
}

bool TApdComPort::BytesReady() {
  if (FReadPos < StreamEnd()) return true;
  Poll();
  return FReadPos < StreamEnd();
}

std::optional<uint8_t> TApdComPort::ReadByte() {
  if (!BytesReady()) return std::nullopt;
  return uint8_t(FRx.at(FReadPos++ - FRxBase));
}

QByteArray TApdComPort::ReadBytes(int n) {
  if (n <= 0 || !BytesReady()) return {};
  const qint64 take = std::min<qint64>(n, StreamEnd() - FReadPos);
  QByteArray out = FRx.mid(FReadPos - FRxBase, take);
  FReadPos += take;
  return out;
}

void TApdComPort::FlushInput() {
  if (FSerial->isOpen() && !FDeviceGone) FSerial->clear(QSerialPort::Input);
  FReadPos = StreamEnd();
  FRx.clear();
  FRxBase = FReadPos;
  FAnnounced = std::max(FAnnounced, FReadPos);
}

void TApdComPort::FlushOutput() {
  if (FSerial->isOpen() && !FDeviceGone) FSerial->clear(QSerialPort::Output);
}

uint16_t TApdComPort::NewHandle() {
  for (;;) {
    const uint16_t h = FNextHandle++;
    if (FNextHandle == 0) FNextHandle = 1;
    if (h != 0 && !FTerminators.count(h) && !FTimers.count(h)) return h;
  }
}

bool TApdComPort::HasTrigger(uint16_t handle) const {
  return FTerminators.count(handle) || FTimers.count(handle);
}

uint16_t TApdComPort::AddTerminatorTrigger(const QByteArray& terminator) {
  const uint16_t h = NewHandle();
  FTerminators[h] = TTerminator{terminator, StreamEnd()};
  Record("TrigAllc", "Data", h);
  return h;
}

uint16_t TApdComPort::AddTimer() {
  const uint16_t h = NewHandle();
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [this, h] {
    auto it = FTimers.find(h);
    if (it == FTimers.end()) return;
    // Bytes held back by the read threshold come before the time-out.
    TakeInPartialBlock();
    Record("Trigger", "Timer", h);
    TItem item;
    item.Kind = kItemTimer;
    item.Handle = h;
    item.Gen = it->second.Gen;
    Post(item);
  });
  FTimers[h] = TTimerSlot{timer, 0};
  Record("TrigAllc", "Timer", h);
  return h;
}

void TApdComPort::ArmTimer(uint16_t handle, int ticks, bool active) {
  auto it = FTimers.find(handle);
  if (it == FTimers.end()) return;
  ++it->second.Gen;
  it->second.Timer->stop();
  if (active) it->second.Timer->start(std::max(ticks, 0) * FTickMs);
}

void TApdComPort::DropTrigger(uint16_t handle) {
  if (!FOpen) return;
  if (FTerminators.erase(handle)) {
    Record("TrigDisp", "Data", handle);
    Announce(); // a held part of that terminator is ordinary data now
    return;
  }
  auto it = FTimers.find(handle);
  if (it == FTimers.end()) return;
  delete it->second.Timer;
  FTimers.erase(it);
  Record("TrigDisp", "Timer", handle);
}

void TApdComPort::Record(const char* type, const char* subType, uint32_t number,
                         const QByteArray& data, TLogLayout layout) {
  if (!FLog.Recording()) return;
  TLogEntry e;
  e.Type = type;
  e.SubType = subType;
  e.TimeMs = FOpen ? uint32_t(FClock.elapsed()) : 0;
  e.Number = number;
  e.Data = data;
  e.Layout = layout;
  FLog.Add(e);
}

void TApdComPort::AddStringtoLog(const QString& text, TLogLayout layout) {
  // Texts built from line bytes (one char per byte) keep their bytes exactly.
  const bool latin1 =
      std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
  Record("User", "", 0, latin1 ? text.toLatin1() : text.toUtf8(), layout);
}

void TApdComPort::AddBytesToLog(const QByteArray& bytes) {
  Record("User", "", 0, bytes);
}

// ---------------------------------------------------------------- baud rates

// The rates of the list that the port accepts (PortAcceptsRate), less those its
// driver has been seen not to set.
QList<int> TApdComPort::SettableBauds() {
  if (!FOpen || !FSerial->isOpen()) throw EPortOpenError(QStringLiteral("Port not open"));
  static const int kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200,
                               75,   110,  150,  300,  600,   1800,  7200,  56000, 128000};
  QList<int> result;
  serial_struct ss{};
  const bool uart = ::ioctl(int(FSerial->handle()), TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0;
  for (int rate : kRates)
    if (PortAcceptsRate(uart ? ss.baud_base : 0, rate) && !RateRefused(rate)) result << rate;
  return result;
}
