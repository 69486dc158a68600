#include "platform/ApdComPort.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceAccess.h"
#include "platform/Guard.h"
#include "platform/LineSpeed.h"
#include "platform/LowLatency.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int kMaxReadThreshold = 255; // VMIN is one byte

constexpr qint64 kMaxAvailCount = 0xFFFF; // the event's count is 16 bits
constexpr qint64 kCompactBytes = 1 << 16;
constexpr qint64 kMaxUnreadBytes = 4 << 20; // received and not yet read
constexpr int kReadChunkBytes = 4096;       // what n_tty holds at most
// A command is a few bytes; a line that takes none of them for this long is stuck.
constexpr std::chrono::milliseconds kWriteBound{2000};

// What a probe on any thread needs to know of one of our ports.
struct TLivePort {
  int Com = 0; // 0 while closed
  int Fd = -1;
  bool Gone = false;
};

// Ports are the process's: a probe of COMn on any thread must recognise our
// own descriptor, so the registry is global and guarded.
std::mutex g_LiveMutex;
std::map<const TApdComPort*, TLivePort>& LivePorts() {
  static std::map<const TApdComPort*, TLivePort> ports;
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

tcflag_t CharacterSize(int dataBits) {
  switch (std::clamp(dataBits, 5, 8)) {
  case 5:
    return CS5;
  case 6:
    return CS6;
  case 7:
    return CS7;
  default:
    return CS8;
  }
}

tcflag_t ParityFlags(char parity) {
  switch (parity) {
  case 'O':
    return PARENB | PARODD;
  case 'E':
    return PARENB;
  case 'M':
    return PARENB | CMSPAR | PARODD;
  case 'S':
    return PARENB | CMSPAR;
  default:
    return 0;
  }
}

// Raw bytes, no modem control, reads that return what is there (VMIN 0).
bool ConfigureRawLine(int fd, int dataBits, char parity, int stopBits, bool swFlow) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | CharacterSize(dataBits) | ParityFlags(parity);
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
  if (parity != 'N') t.c_iflag |= INPCK;
  if (swFlow) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

timespec Timeout(TApdComPort::TClock::duration left) {
  const auto ns = std::max(left, TApdComPort::TClock::duration::zero());
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(ns);
  return timespec{time_t(whole.count()),
                  long(std::chrono::duration_cast<std::chrono::nanoseconds>(ns - whole).count())};
}

bool HungUp(short revents) {
  return revents & (POLLHUP | POLLERR | POLLNVAL);
}
} // namespace

TApdComPort::TApdComPort() : FLog(200000) {
  Publish();
}

TApdComPort::~TApdComPort() {
  {
    const std::lock_guard<std::mutex> lock(g_LiveMutex);
    LivePorts().erase(this);
  }
  CloseDevice();
}

// The registry's copy of what a probe on another thread may read.
void TApdComPort::Publish() {
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  TLivePort& entry = LivePorts()[this];
  entry.Com = FOpen ? FComNumber : 0;
  entry.Fd = FFd;
  entry.Gone = FOpen && FDeviceGone;
}

// Under the registry's lock, so that a probe never asks a descriptor number
// that has just been closed and given to another file.
void TApdComPort::CloseDescriptor() {
  if (FFd < 0) return;
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  ::close(FFd); // also drops the flock
  FFd = -1;
  const auto it = LivePorts().find(this);
  if (it != LivePorts().end()) it->second.Fd = -1;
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
  Publish();
  if (n == 0) {
    FLog.SetState(tlOff);
    return;
  }
  // A failed reopen leaves the port closed but keeps its log recording, so that
  // the failure and what follows it are logged; a search goes on to other ports.
  OpenDevice();
  FOpen = true;
  FClock.start();
  Publish();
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
  Publish();
}

void TApdComPort::SetBaud(int baud) {
  FBaud = baud;
  if (!FOpen || FFd < 0) return;
  PutLineSpeed(FFd);
}

// termios2 sets any rate exactly, also one without a Bxxx constant. Some
// drivers still round it, or keep the old rate without a word, so the rate is
// read back: a handbox never answers on a line that runs too far off.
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
  return !FOpen || FFd < 0 || !RateRefused(FBaud);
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
  return FOpen ? FFd : -1;
}

// ---------------------------------------------------------------- device

void TApdComPort::OpenDevice() {
  const int n = FComNumber;
  if (n == 0) throw EPortOpenError(QStringLiteral("No COM port selected"));
  const QString path = ComDevicePath(n);
  if (path.isEmpty()) throw EPortOpenError(OpenFailureText(n, path, TProbeResult::Absent));
  // An open refuses "in use" and "permission denied" alike, so our own
  // exclusive probe tells them apart first.
  const TProbeResult probe = ProbeDevice(path);
  if (probe == TProbeResult::NoPermission) NotePermissionDenied();
  if (probe != TProbeResult::Present) throw EPortOpenError(OpenFailureText(n, path, probe));

  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    const TProbeResult again = ProbeDevice(path);
    if (again == TProbeResult::NoPermission) NotePermissionDenied();
    if (again != TProbeResult::Present) throw EPortOpenError(OpenFailureText(n, path, again));
    throw EPortOpenError(
        QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(n).arg(path, reason));
  }
  // Held for as long as the port is open, so that other programs (and probes
  // by root, which TIOCEXCL does not stop) see the port as taken. Taken before
  // TIOCEXCL, which would otherwise stay on a tty that another holder has.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw EPortOpenError(OpenFailureText(n, path, TProbeResult::InUse));
  }
  ::ioctl(fd, TIOCEXCL);
  auto saved = std::make_unique<termios>();
  const bool hasSaved = ::tcgetattr(fd, saved.get()) == 0;
  if (!ConfigureRawLine(fd, DataBits, Parity, StopBits, SWFlow)) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    throw EPortOpenError(
        QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(n).arg(path, reason));
  }
  FSavedLine = hasSaved ? std::move(saved) : nullptr;
  FFd = fd;
  FRefusedBauds.clear();
  FDevicePath = path;
  PutLineSpeed(fd);
  FSavedSerialFlags = RequestLowLatency(fd);
  FLineThreshold = FWantedThreshold = 0;
  FDeviceGone = false;
  ++FDeviceEpoch;
  ResetReceive();
}

void TApdComPort::CloseDevice() {
  FLineThreshold = FWantedThreshold = 0;
  if (Healthy()) {
    if (FSavedSerialFlags) RestoreSerialFlags(FFd, *FSavedSerialFlags);
    if (FSavedLine) ::tcsetattr(FFd, TCSANOW, FSavedLine.get());
    ::ioctl(FFd, TIOCNXCL);
  }
  FSavedSerialFlags.reset();
  FSavedLine.reset();
  CloseDescriptor();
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

// The device hung up: its descriptor goes at once. The port stays "open" for
// the program, which finds the loss with its own check; the bytes received
// before stay readable.
void TApdComPort::DeviceHungUp() {
  if (FDeviceGone) return;
  FDeviceGone = true;
  FLineThreshold = FWantedThreshold = 0;
  CloseDescriptor();
  Publish();
}

// A failed read or write alone is no proof; a hang-up is.
void TApdComPort::CheckHangUp() {
  if (!Healthy()) return;
  pollfd p{FFd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && HungUp(p.revents)) DeviceHungUp();
}

// Asks the line discipline how much it holds before reading: a read of an
// empty raw tty answers 0 also once it has hung up; FIONREAD answers EIO then.
void TApdComPort::TakeIn() {
  if (!FOpen || !Healthy()) return;
  int held = 0;
  if (::ioctl(FFd, FIONREAD, &held) != 0) {
    if (errno == EIO) DeviceHungUp();
    return;
  }
  if (held > 0) ReadIncoming();
}

void TApdComPort::SetReadThreshold(int bytes) {
  FWantedThreshold = std::clamp(bytes, 0, kMaxReadThreshold);
}

// VMIN matters only to a wait for bytes, so it reaches the line just before
// one: readers that ask for the same block again and again cost no ioctl.
void TApdComPort::ApplyReadThreshold() {
  if (FWantedThreshold == FLineThreshold || !Healthy()) return;
  if (SetReadMinimum(FFd, FWantedThreshold)) FLineThreshold = FWantedThreshold;
}

// Reads ignore VMIN, so what a wait left in the kernel is taken in at once.
void TApdComPort::TakeInPartialBlock() {
  if (FLineThreshold > 0) TakeIn();
}

// A line that hung up answers FIONREAD with EIO (a hung-up tty, or a
// pseudo-terminal whose other end closed); a healthy one with its count. Not
// poll(): on an idle tty that first waits for the driver's receive work.
TOwnDevice TApdComPort::OwnDevice(int comNumber) {
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  for (const auto& [port, live] : LivePorts()) {
    if (live.Com != comNumber) continue;
    if (live.Gone) return TOwnDevice::Gone;
    if (live.Fd < 0) continue;
    int held = 0;
    if (::ioctl(live.Fd, FIONREAD, &held) == 0) return TOwnDevice::Healthy;
    return errno == EIO ? TOwnDevice::Gone : TOwnDevice::None;
  }
  return TOwnDevice::None;
}

// ---------------------------------------------------------------- receiving

// Reads straight onto the end of FRx, so that the bytes are copied once.
void TApdComPort::ReadIncoming() {
  if (!Healthy()) return;
  const qint64 consumed = FReadPos - FRxBase;
  if (consumed > kCompactBytes && consumed * 2 > FRx.size()) {
    FRx.remove(0, consumed);
    FRxBase = FReadPos;
  }
  const qint64 before = StreamEnd();
  for (;;) {
    const qsizetype at = FRx.size();
    FRx.resize(at + kReadChunkBytes);
    const ssize_t got = ::read(FFd, FRx.data() + at, kReadChunkBytes);
    const int error = errno;
    FRx.resize(at + std::max<ssize_t>(got, 0));
    if (got > 0) {
      if (FLog.Recording())
        Record("Dispatch", "ReadCom", uint32_t(got), QByteArray(FRx.constData() + at, got));
      if (got == kReadChunkBytes) continue;
    } else if (got < 0 && error == EIO) {
      CheckHangUp();
    }
    break;
  }
  if (StreamEnd() == before) return;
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
    avail.Kind = TItemKind::Avail;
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
    data.Kind = TItemKind::Data;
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
  stamped.Serial = FNextSerial++;
  FQueue.push_back(stamped);
}

// One pass: the events raised before it, in order. Those its handlers raise
// wait for the next pass, so that a wait loop looks at its condition between
// a reply's terminator and the bytes behind it.
void TApdComPort::DeliverQueued() {
  const uint64_t boundary = FNextSerial;
  while (!FQueue.empty() && FQueue.front().Serial < boundary) {
    const TItem item = FQueue.front();
    FQueue.pop_front();
    RunGuarded([&] { Deliver(item); });
  }
}

void TApdComPort::Deliver(const TItem& item) {
  switch (item.Kind) {
  case TItemKind::Avail:
    DeliverAvail(item.End);
    break;
  case TItemKind::Data:
    DeliverData(item);
    break;
  case TItemKind::Timer: {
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
        rest.Kind = TItemKind::Avail;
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

// ---------------------------------------------------------------- waiting

void TApdComPort::DeliverReady() {
  TakeIn();
  RaiseDueTimers();
  DeliverQueued();
}

bool TApdComPort::TakeInLine() {
  TakeIn();
  return FOpen && Healthy();
}

void TApdComPort::DeliverAllQueued() {
  RaiseDueTimers();
  while (!FQueue.empty())
    DeliverQueued();
}

// No read before the wait: bytes below the read threshold stay in the kernel
// until the block is whole or a timer takes them in.
void TApdComPort::WaitForEvent(std::chrono::milliseconds limit) {
  RaiseDueTimers();
  if (FQueue.empty()) {
    std::optional<TClock::time_point> until = NextDue();
    if (limit >= std::chrono::milliseconds::zero()) {
      const TClock::time_point bound = TClock::now() + limit;
      until = until ? std::min(*until, bound) : bound;
    }
    BlockUntil(until, true);
    RaiseDueTimers();
  }
  DeliverQueued();
}

void TApdComPort::Pause(std::chrono::milliseconds wait) {
  const TClock::time_point until = TClock::now() + wait;
  while (TClock::now() < until)
    BlockUntil(until, false);
}

void TApdComPort::WatchDuringWaits(int fd, std::function<void()> onReadable) {
  FWatchFd = fd;
  FOnWatchReadable = fd >= 0 ? std::move(onReadable) : nullptr;
}

// One poll(): on the line (its bytes when forInput, else only a hang-up) and on
// the watched descriptor, until `until` (none: no limit).
void TApdComPort::BlockUntil(std::optional<TClock::time_point> until, bool forInput) {
  pollfd fds[2];
  nfds_t count = 0;
  int line = -1, watched = -1;
  if (FOpen && Healthy()) {
    if (forInput) ApplyReadThreshold();
    fds[count] = pollfd{FFd, short(forInput ? POLLIN : 0), 0};
    line = int(count++);
  }
  if (FWatchFd >= 0) {
    fds[count] = pollfd{FWatchFd, POLLIN, 0};
    watched = int(count++);
  }
  timespec timeout{};
  if (until) timeout = Timeout(*until - TClock::now());
  if (::ppoll(fds, count, until ? &timeout : nullptr, nullptr) <= 0) return;
  if (line >= 0 && fds[line].revents) {
    if (fds[line].revents & POLLIN) ReadIncoming();
    if (HungUp(fds[line].revents)) {
      ReadIncoming(); // what came before the hang-up
      DeviceHungUp();
    }
  }
  if (watched >= 0 && fds[watched].revents) {
    if (!(fds[watched].revents & POLLIN)) {
      FWatchFd = -1; // its writer is gone: nothing more will come
      return;
    }
    const std::function<void()> handler = FOnWatchReadable;
    if (handler) RunGuarded(handler);
  }
}

std::optional<TApdComPort::TClock::time_point> TApdComPort::NextDue() const {
  std::optional<TClock::time_point> next;
  for (const auto& [handle, slot] : FTimers)
    if (slot.Due && (!next || *slot.Due < *next)) next = slot.Due;
  return next;
}

// Timers that ran out report in the order they ran out.
void TApdComPort::RaiseDueTimers() {
  const TClock::time_point now = TClock::now();
  for (;;) {
    auto due = FTimers.end();
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
      if (it->second.Due && *it->second.Due <= now &&
          (due == FTimers.end() || *it->second.Due < *due->second.Due))
        due = it;
    if (due == FTimers.end()) return;
    due->second.Due.reset();
    const uint16_t handle = due->first;
    const uint32_t gen = due->second.Gen;
    // Bytes held back by the read threshold come before the time-out.
    TakeInPartialBlock();
    Record("Trigger", "Timer", handle);
    TItem item;
    item.Kind = TItemKind::Timer;
    item.Handle = handle;
    item.Gen = gen;
    Post(item);
  }
}

// ---------------------------------------------------------------- operations

// A full output buffer is waited out up to a bound; what reached the driver is logged.
bool TApdComPort::WriteString(const QByteArray& bytes) {
  if (!FOpen || !Healthy()) return false;
  if (bytes.isEmpty()) return true;
  const TClock::time_point bound = TClock::now() + kWriteBound;
  qsizetype done = 0;
  while (done < bytes.size() && Healthy()) {
    const ssize_t n = ::write(FFd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      CheckHangUp();
      break;
    }
    const TClock::time_point now = TClock::now();
    if (now >= bound) break;
    pollfd p{FFd, POLLOUT, 0};
    const timespec timeout = Timeout(bound - now);
    if (::ppoll(&p, 1, &timeout, nullptr) > 0 && HungUp(p.revents)) DeviceHungUp();
  }
  if (done > 0)
    Record("Dispatch", "WriteCom", uint32_t(done), done == bytes.size() ? bytes : bytes.left(done));
  return done == bytes.size();
}

bool TApdComPort::BytesReady() {
  if (FReadPos < StreamEnd()) return true;
  TakeIn();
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
  if (Healthy()) ::tcflush(FFd, TCIFLUSH);
  FReadPos = StreamEnd();
  FRx.clear();
  FRxBase = FReadPos;
  FAnnounced = std::max(FAnnounced, FReadPos);
}

void TApdComPort::FlushOutput() {
  if (Healthy()) ::tcflush(FFd, TCOFLUSH);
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
  FTimers[h] = TTimerSlot{};
  Record("TrigAllc", "Timer", h);
  return h;
}

void TApdComPort::ArmTimer(uint16_t handle, int ticks, bool active) {
  auto it = FTimers.find(handle);
  if (it == FTimers.end()) return;
  ++it->second.Gen;
  it->second.Due.reset();
  if (active)
    it->second.Due = TClock::now() + std::chrono::milliseconds(std::max(ticks, 0) * FTickMs);
}

void TApdComPort::DropTrigger(uint16_t handle) {
  if (!FOpen) return;
  if (FTerminators.erase(handle)) {
    Record("TrigDisp", "Data", handle);
    Announce(); // a held part of that terminator is ordinary data now
    return;
  }
  if (!FTimers.erase(handle)) return;
  Record("TrigDisp", "Timer", handle);
}

void TApdComPort::Record(const char* type, const char* subType, uint32_t number,
                         const QByteArray& data, TLogLayout layout) {
  if (!FLog.Recording()) return;
  TLogEntry e;
  // The names are literals: no copy of them for every entry.
  e.Type = QByteArray::fromRawData(type, qstrlen(type));
  e.SubType = QByteArray::fromRawData(subType, qstrlen(subType));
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
  if (!FOpen || FFd < 0) throw EPortOpenError(QStringLiteral("Port not open"));
  static const int kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200,
                               75,   110,  150,  300,  600,   1800,  7200,  56000, 128000};
  QList<int> result;
  serial_struct ss{};
  const bool uart = ::ioctl(FFd, TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0;
  for (int rate : kRates)
    if (PortAcceptsRate(uart ? ss.baud_base : 0, rate) && !RateRefused(rate)) result << rate;
  return result;
}
