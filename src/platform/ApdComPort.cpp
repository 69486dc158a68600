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
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// VMIN at most: above the tty layer's read chunk of 64 bytes a read hands the
// bytes over 64 at a time, so that one read no longer empties the line.
constexpr int kMaxReadThreshold = 64;
// Characters a driver may hold complete before it hands them over (a UART's
// receive trigger level, an adapter's latency timer at high rates): a wait for
// the rest of a reply looks at the line again this much before the rest can be
// in, and does not leave it alone for less.
constexpr int kArrivalMarginChars = 8;

constexpr qint64 kMaxAvailCount = 0xFFFF; // the event's count is 16 bits
constexpr qint64 kCompactBytes = 1 << 16;
constexpr size_t kCompactQueueItems = 64;   // handed-out events kept before the queue moves up
constexpr size_t kMaxUnloggedEntries = 64;  // a line that sends unasked is logged as it goes
constexpr qint64 kMaxUnreadBytes = 4 << 20; // received and not yet read
constexpr int kReadChunkBytes = 4096;       // what n_tty holds at most
constexpr int kMaxReadTenths = 255;         // VTIME is one byte
// A wait that reads in the kernel looks at the watched descriptor this often.
constexpr std::chrono::milliseconds kWatchLookEvery{100};
constexpr std::chrono::milliseconds kReadTimerMargin{10};
// A command is a few bytes; a line that takes none of them for this long is stuck.
constexpr std::chrono::milliseconds kWriteBound{2000};

// What a probe on any thread needs to know of one of our ports.
struct LivePort {
  int Com = 0; // 0 while closed
  int Fd = -1;
  bool Gone = false;
};

// Ports are the process's: a probe of COMn on any thread must recognise our
// own descriptor, so the registry is global and guarded.
std::mutex g_LiveMutex;
std::map<const ApdComPort*, LivePort>& LivePorts() {
  static std::map<const ApdComPort*, LivePort> ports;
  return ports;
}

// Why an open failed, in words a user can act on.
QString OpenFailureText(int n, const QString& path, ProbeResult why) {
  switch (why) {
  case ProbeResult::InUse:
    return QStringLiteral("COM%1 (%2) is in use by another program").arg(n).arg(path);
  case ProbeResult::NoPermission:
    return QStringLiteral("Permission denied on COM%1 (%2): add the user to the dialout group")
        .arg(n)
        .arg(path);
  case ProbeResult::NotSerial:
    return QStringLiteral("COM%1 (%2) is not a serial port").arg(n).arg(path);
  case ProbeResult::Absent:
  case ProbeResult::Present:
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

timespec Timeout(ApdComPort::TestClock::duration left) {
  const auto ns = std::max(left, ApdComPort::TestClock::duration::zero());
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(ns);
  return timespec{time_t(whole.count()),
                  long(std::chrono::duration_cast<std::chrono::nanoseconds>(ns - whole).count())};
}

bool HungUp(short revents) {
  return revents & (POLLHUP | POLLERR | POLLNVAL);
}
} // namespace

ApdComPort::ApdComPort() : m_log(200000) {
  Publish();
}

ApdComPort::~ApdComPort() {
  {
    const std::lock_guard<std::mutex> lock(g_LiveMutex);
    LivePorts().erase(this);
  }
  CloseDevice();
}

// The registry's copy of what a probe on another thread may read.
void ApdComPort::Publish() {
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  LivePort& entry = LivePorts()[this];
  entry.Com = m_open ? m_comNumber : 0;
  entry.Fd = m_fd;
  entry.Gone = m_open && m_deviceGone;
}

// Under the registry's lock, so that a probe never asks a descriptor number
// that has just been closed and given to another file.
void ApdComPort::CloseDescriptor() {
  if (m_fd < 0) return;
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  if (m_waitFd >= 0) ::close(m_waitFd);
  m_waitFd = -1;
  ::close(m_fd); // also drops the flock
  m_fd = -1;
  const auto it = LivePorts().find(this);
  if (it != LivePorts().end()) it->second.Fd = -1;
}

// ---------------------------------------------------------------- properties

void ApdComPort::SetComNumber(int n) {
  if (n == m_comNumber) return;
  if (!m_open) {
    m_comNumber = n;
    return;
  }
  // Reopen on the new number; the event log and the triggers carry over.
  CloseDevice();
  m_open = false;
  m_comNumber = n;
  Publish();
  if (n == 0) {
    Log().SetState(TraceLogState::Off);
    return;
  }
  // A failed reopen leaves the port closed but keeps its log recording, so that
  // the failure and what follows it are logged; a search goes on to other ports.
  OpenDevice();
  m_open = true;
  m_openedAt = TestClock::now();
  Publish();
}

void ApdComPort::SetOpen(bool open) {
  if (open == m_open) return;
  if (open) {
    OpenDevice();
    m_open = true;
    m_openedAt = TestClock::now();
    // A log that was recording when the port closed records again, so that a
    // port closed and chosen again does not go on unlogged.
    if (m_resumeLogging) Log().SetState(TraceLogState::On);
    m_resumeLogging = false;
  } else {
    CloseDevice();
    m_open = false;
    m_resumeLogging = m_log.State() == TraceLogState::On;
    Log().SetState(TraceLogState::Off);
  }
  Publish();
}

void ApdComPort::SetBaud(int baud) {
  m_baud = baud;
  if (!m_open || m_fd < 0) return;
  PutLineSpeed(m_fd);
}

// termios2 sets any rate exactly, also one without a Bxxx constant. Some
// drivers still round it, or keep the old rate without a word, so the rate is
// read back: a handbox never answers on a line that runs too far off.
void ApdComPort::PutLineSpeed(int fd) {
  if (GetLineSpeed(fd) != m_baud) SetLineSpeed(fd, m_baud);
  const int applied = AppliedLineSpeed(fd);
  if (applied <= 0) return; // no answer: no evidence either way
  if (RateWithinTolerance(applied, m_baud)) {
    m_refusedBauds.erase(m_baud);
    return;
  }
  m_refusedBauds.insert(m_baud);
  AddStringtoLog(
      QStringLiteral("*** Warning *** COM%1 (%2): asked for %3 Baud, the driver set %4 Baud")
          .arg(m_comNumber)
          .arg(m_devicePath)
          .arg(m_baud)
          .arg(applied));
}

int ApdComPort::AppliedLineSpeed(int fd) {
  return GetLineSpeed(fd);
}

bool ApdComPort::BaudHolds() const {
  return !m_open || m_fd < 0 || !RateRefused(m_baud);
}

void ApdComPort::SetLogging(TraceLogState state) {
  if (state == TraceLogState::Dump)
    Log().SetState(TraceLogState::Dump, LogName, DeviceName());
  else
    Log().SetState(state);
}

// Exact without joining the waiting entries, unless they would push the oldest out.
int ApdComPort::LogFree() {
  const int free = m_log.Free() - m_unloggedBytes;
  return free >= 0 ? free : Log().Free();
}

EventLog& ApdComPort::Log() {
  for (Unlogged& u : m_unlogged) {
    if (u.ReceivedFrom >= 0)
      u.Entry.Data = QByteArray(m_rx.constData() + (u.ReceivedFrom - m_rxBase), u.Entry.Number);
    m_log.Add(std::move(u.Entry));
  }
  m_unlogged.clear();
  m_unloggedBytes = 0;
  return m_log;
}

QString ApdComPort::DeviceName() const {
  if (m_open && !m_devicePath.isEmpty()) return m_devicePath;
  return ComDevicePath(m_comNumber);
}

int ApdComPort::Handle() const {
  return m_open ? m_fd : -1;
}

// ---------------------------------------------------------------- device

void ApdComPort::OpenDevice() {
  const int n = m_comNumber;
  if (n == 0) throw PortOpenError(QStringLiteral("No COM port selected"));
  const QString path = ComDevicePath(n);
  if (path.isEmpty()) throw PortOpenError(OpenFailureText(n, path, ProbeResult::Absent));
  // An open refuses "in use" and "permission denied" alike, so our own
  // exclusive probe tells them apart first.
  const ProbeResult probe = ProbeDevice(path);
  if (probe == ProbeResult::NoPermission) NotePermissionDenied();
  if (probe != ProbeResult::Present) throw PortOpenError(OpenFailureText(n, path, probe));

  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    const ProbeResult again = ProbeDevice(path);
    if (again == ProbeResult::NoPermission) NotePermissionDenied();
    if (again != ProbeResult::Present) throw PortOpenError(OpenFailureText(n, path, again));
    throw PortOpenError(QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(n).arg(path, reason));
  }
  // Held for as long as the port is open, so that other programs (and probes
  // by root, which TIOCEXCL does not stop) see the port as taken. Taken before
  // TIOCEXCL, which would otherwise stay on a tty that another holder has.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw PortOpenError(OpenFailureText(n, path, ProbeResult::InUse));
  }
  // The descriptor a wait reads on, blocking; opened before TIOCEXCL refuses a
  // second open, and without waiting for a carrier, which a handbox's cable lacks.
  int waitFd =
      ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (waitFd >= 0 && ::fcntl(waitFd, F_SETFL, ::fcntl(waitFd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(waitFd);
    waitFd = -1;
  }
  ::ioctl(fd, TIOCEXCL);
  auto saved = std::make_unique<termios>();
  const bool hasSaved = ::tcgetattr(fd, saved.get()) == 0;
  if (!ConfigureRawLine(fd, DataBits, Parity, StopBits, SWFlow)) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::ioctl(fd, TIOCNXCL);
    if (waitFd >= 0) ::close(waitFd);
    ::close(fd);
    throw PortOpenError(QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(n).arg(path, reason));
  }
  m_savedLine = hasSaved ? std::move(saved) : nullptr;
  m_fd = fd;
  m_waitFd = waitFd;
  m_lineTenths = 0;
  m_refusedBauds.clear();
  m_devicePath = path;
  PutLineSpeed(fd);
  m_savedSerialFlags = RequestLowLatency(fd);
  m_lineThreshold = m_wantedThreshold = 0;
  ForgetReply();
  m_deviceGone = false;
  ++m_deviceEpoch;
  ResetReceive();
}

void ApdComPort::CloseDevice() {
  m_lineThreshold = m_wantedThreshold = 0;
  ForgetReply();
  if (Healthy()) {
    if (m_savedSerialFlags) RestoreSerialFlags(m_fd, *m_savedSerialFlags);
    if (m_savedLine) ::tcsetattr(m_fd, TCSANOW, m_savedLine.get());
    ::ioctl(m_fd, TIOCNXCL);
  }
  m_savedSerialFlags.reset();
  m_savedLine.reset();
  CloseDescriptor();
  m_deviceGone = false;
  ++m_deviceEpoch;
  ResetReceive();
}

void ApdComPort::ResetReceive() {
  Log();
  m_readPos = StreamEnd();
  m_rx.clear();
  m_rxBase = m_readPos;
  m_announced = m_readPos;
  m_hold = 0;
}

// The device hung up: its descriptor goes at once. The port stays "open" for
// the program, which finds the loss with its own check; the bytes received
// before stay readable.
void ApdComPort::DeviceHungUp() {
  if (m_deviceGone) return;
  m_deviceGone = true;
  m_lineThreshold = m_wantedThreshold = 0;
  ForgetReply();
  CloseDescriptor();
  Publish();
}

// A failed read or write alone is no proof; a hang-up is.
void ApdComPort::CheckHangUp() {
  if (!Healthy()) return;
  pollfd p{m_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && HungUp(p.revents)) DeviceHungUp();
}

// Asks the line discipline how much it holds before reading: a read of an
// empty raw tty answers 0 also once it has hung up; FIONREAD answers EIO then.
void ApdComPort::TakeIn() {
  if (!m_open || !Healthy()) return;
  int held = 0;
  if (::ioctl(m_fd, FIONREAD, &held) != 0) {
    if (errno == EIO) DeviceHungUp();
    return;
  }
  if (held > 0) ReadIncoming();
}

// A count below the last one means bytes of the reply came, and the time its
// rest needs is counted from them; a higher one, or none, is another reply. A
// reply long enough to be left alone wakes for any byte, first for its first
// bytes and then once its rest can be in, and keeps VMIN as it is meanwhile; a
// short one wakes once, for the whole of it.
void ApdComPort::SetReadThreshold(int bytes) {
  const int missing = std::max(bytes, 0);
  if (missing == 0 || missing > m_missingBytes) {
    m_restDueAt.reset();
    m_longReply = missing > 2 * kArrivalMarginChars;
    m_replyLength = missing;
    if (m_longReply) m_replyAskedAt = TestClock::now();
  } else if (missing < m_missingBytes) {
    m_restDueAt = RestArrival(missing);
  }
  m_missingBytes = missing;
  m_wantedThreshold = m_longReply ? 1 : std::min(missing, kMaxReadThreshold);
}

void ApdComPort::ForgetReply() {
  m_missingBytes = 0;
  m_longReply = false;
  m_restDueAt.reset();
}

// One character on the wire: start bit, data bits, parity and stop bits.
ApdComPort::TestClock::duration ApdComPort::CharacterTime() const {
  const int bits =
      1 + std::clamp(DataBits, 5, 8) + (Parity == 'N' ? 0 : 1) + (StopBits == 2 ? 2 : 1);
  return std::chrono::duration_cast<TestClock::duration>(
      std::chrono::nanoseconds(std::nano::den * qint64(bits) / m_baud));
}

// The earliest the missing bytes can all have come, counted from the last read
// (which emptied the kernel's buffer), less the margin. None when the line's
// rate is not to be believed, when the line brought more since the request than
// its rate allows (a pseudo-terminal hands a reply over at once), or when the
// rest is too short to be worth leaving.
std::optional<ApdComPort::TestClock::time_point> ApdComPort::RestArrival(int missing) const {
  if (!m_longReply || !Healthy() || m_baud <= 0 || RateRefused(m_baud)) return std::nullopt;
  // Bytes read but not yet handed to the reader are in already.
  const qint64 onTheLine = missing - (StreamEnd() - m_readPos);
  const qint64 blindChars = onTheLine - kArrivalMarginChars;
  if (blindChars < kArrivalMarginChars) return std::nullopt;
  const TestClock::duration character = CharacterTime();
  const qint64 came = m_replyLength - onTheLine;
  if (m_lastTakeIn - m_replyAskedAt < character * (came - kArrivalMarginChars)) return std::nullopt;
  return m_lastTakeIn + character * blindChars;
}

// VMIN matters only to a wait for bytes, so it reaches the line just before
// one: readers that ask for the same block again and again cost no ioctl.
void ApdComPort::ApplyReadThreshold() {
  if (!Healthy()) return;
  // With no VMIN a poll wakes for any byte whatever VTIME is: a wait's timer stays.
  PutReadLimits(m_wantedThreshold, m_wantedThreshold == 0 ? std::max(m_lineTenths, 0) : 0);
}

// VMIN and VTIME reach the line only when they change.
bool ApdComPort::PutReadLimits(int minimum, int tenths) {
  if (minimum == m_lineThreshold && tenths == m_lineTenths) return true;
  if (!SetReadLimits(m_fd, minimum, tenths)) return false;
  m_lineThreshold = minimum;
  m_lineTenths = tenths;
  return true;
}

// Reads ignore VMIN, so what a wait left in the kernel is taken in at once.
void ApdComPort::TakeInPartialBlock() {
  if (m_lineThreshold > 0 || m_missingBytes > 0) TakeIn();
}

// A line that hung up answers FIONREAD with EIO (a hung-up tty, or a
// pseudo-terminal whose other end closed); a healthy one with its count. Not
// poll(): on an idle tty that first waits for the driver's receive work.
OwnDeviceState ApdComPort::OwnDevice(int comNumber) {
  const std::lock_guard<std::mutex> lock(g_LiveMutex);
  for (const auto& [port, live] : LivePorts()) {
    if (live.Com != comNumber) continue;
    if (live.Gone) return OwnDeviceState::Gone;
    if (live.Fd < 0) continue;
    int held = 0;
    if (::ioctl(live.Fd, FIONREAD, &held) == 0) return OwnDeviceState::Healthy;
    return errno == EIO ? OwnDeviceState::Gone : OwnDeviceState::None;
  }
  return OwnDeviceState::None;
}

// ---------------------------------------------------------------- receiving

// Reads straight onto the end of m_rx, so that the bytes are copied once.
void ApdComPort::ReadIncoming() {
  if (!Healthy()) return;
  CompactReceived();
  const qint64 before = StreamEnd();
  ReadAvailable();
  if (StreamEnd() != before) Received();
}

// What was read is let go of once most of m_rx is.
void ApdComPort::CompactReceived() {
  const qint64 consumed = m_readPos - m_rxBase;
  if (consumed > kCompactBytes && consumed * 2 > m_rx.size()) {
    Log(); // the reads it holds keep their bytes
    m_rx.remove(0, consumed);
    m_rxBase = m_readPos;
  }
}

void ApdComPort::ReadAvailable() {
  for (;;) {
    int error = 0;
    const qint64 got = ReadOnce(m_fd, error);
    if (got == kReadChunkBytes) continue;
    if (got < 0 && error == EIO) CheckHangUp();
    break;
  }
}

// One read from fd onto the end of m_rx; what it brings is taken in. The error
// is errno's when it fails.
qint64 ApdComPort::ReadOnce(int fd, int& error) {
  const qsizetype at = m_rx.size();
  m_rx.resize(at + kReadChunkBytes);
  const ssize_t got = ::read(fd, m_rx.data() + at, kReadChunkBytes);
  error = errno;
  m_rx.resize(at + std::max<ssize_t>(got, 0));
  if (got > 0) TookIn(at, got);
  return got;
}

void ApdComPort::Received() {
  DropUnreadPastBudget();
  Announce(m_lastTakeIn);
}

// Bytes a read put at the end of m_rx, from offset at on.
void ApdComPort::TookIn(qsizetype at, qsizetype got) {
  m_lastTakeIn = TestClock::now();
  // The entry takes its copy of the bytes once the next request is out.
  if (Unlogged* read = RecordAt(m_lastTakeIn, "Dispatch", "ReadCom", uint32_t(got))) {
    read->ReceivedFrom = m_rxBase + at;
    m_unloggedBytes += int(got);
  }
}

// A line may send for ever with no one reading; past the budget its oldest
// unread bytes go (the trace has them), so memory stays flat.
void ApdComPort::DropUnreadPastBudget() {
  if (StreamEnd() - m_readPos <= kMaxUnreadBytes) return;
  m_readPos = StreamEnd() - kMaxUnreadBytes;
  m_announced = std::max(m_announced, m_readPos);
  Log();
  m_rx.remove(0, m_readPos - m_rxBase);
  m_rxBase = m_readPos;
}

// Raises the events for the received bytes not yet announced: Avail for the
// bytes before a terminator, then Data for the terminator. Nothing behind a
// matched terminator is announced until its Data event has been handled, so
// the bytes after a reply never slip into it. A trailing part of a terminator
// is held back until the next bytes show whether the terminator completes.
void ApdComPort::Announce(std::optional<TestClock::time_point> at) {
  if (m_hold > 0) return;
  m_announced = std::max(m_announced, m_readPos);
  const qint64 end = StreamEnd();
  if (m_announced >= end) return;
  qint64 best = -1;
  qint64 holdFrom = end;
  for (const auto& [handle, watch] : m_terminators) {
    const QByteArray& t = watch.Bytes;
    if (t.isEmpty()) continue;
    const qint64 start = std::max(m_announced, watch.From);
    if (start >= end) continue;
    const qint64 idx = m_rx.indexOf(t, start - m_rxBase);
    if (idx >= 0) {
      if (best < 0 || m_rxBase + idx < best) best = m_rxBase + idx;
      continue;
    }
    const QByteArrayView received(m_rx);
    for (qint64 k = std::min<qint64>(t.size() - 1, end - start); k > 0; --k) {
      if (received.last(k) == QByteArrayView(t).first(k)) {
        holdFrom = std::min(holdFrom, end - k);
        break;
      }
    }
  }
  const qint64 limit = best >= 0 ? best : holdFrom;
  if (limit > m_announced) {
    RecordAt(at, "Trigger", "Avail", uint32_t(limit - m_announced));
    QueueItem avail;
    avail.Kind = ItemKind::Avail;
    avail.End = limit;
    Post(avail);
    m_announced = limit;
  }
  if (best < 0) return;
  // Every watch that matches here reports, oldest first, as each would on its own.
  qint64 covered = best;
  for (const auto& [handle, watch] : m_terminators) {
    const QByteArray& t = watch.Bytes;
    if (t.isEmpty() || watch.From > best ||
        !QByteArrayView(m_rx).sliced(best - m_rxBase).startsWith(t))
      continue;
    RecordAt(at, "Trigger", "Data", handle);
    QueueItem data;
    data.Kind = ItemKind::Data;
    data.Handle = handle;
    data.Pos = best;
    data.Len = int(t.size());
    Post(data);
    ++m_hold;
    covered = std::max(covered, best + t.size());
  }
  m_announced = covered;
}

void ApdComPort::Post(const QueueItem& item) {
  if (QueueEmpty()) {
    m_queue.clear();
    m_queueHead = 0;
  } else if (m_queueHead > kCompactQueueItems && m_queueHead * 2 > m_queue.size()) {
    m_queue.erase(m_queue.begin(), m_queue.begin() + qsizetype(m_queueHead));
    m_queueHead = 0;
  }
  QueueItem& stamped = m_queue.emplace_back(item);
  stamped.Epoch = m_deviceEpoch;
  stamped.Serial = m_nextSerial++;
}

// One pass: the events raised before it, in order. Those its handlers raise
// wait for the next pass, so that a wait loop looks at its condition between
// a reply's terminator and the bytes behind it.
void ApdComPort::DeliverQueued() {
  const uint64_t boundary = m_nextSerial;
  while (!QueueEmpty() && m_queue[m_queueHead].Serial < boundary) {
    const QueueItem item = m_queue[m_queueHead++];
    RunGuarded([&] { Deliver(item); });
  }
}

void ApdComPort::Deliver(const QueueItem& item) {
  switch (item.Kind) {
  case ItemKind::Avail:
    DeliverAvail(item.End);
    break;
  case ItemKind::Data:
    DeliverData(item);
    break;
  case ItemKind::Timer: {
    const TimerSlot* slot = m_timers.Find(item.Handle);
    // A timer stopped or re-armed after it ran out does not report that run.
    if (!slot || slot->Gen != item.Gen) return;
    if (OnTriggerTimer) OnTriggerTimer(item.Handle);
    break;
  }
  }
}

// The count is taken at delivery: bytes a flush or a drain took meanwhile are
// not offered again, and bytes offered earlier but left unread are included.
void ApdComPort::DeliverAvail(qint64 end) {
  while (OnTriggerAvail) {
    const qint64 upTo = std::min(end, StreamEnd());
    if (m_readPos >= upTo) return;
    const qint64 before = m_readPos;
    OnTriggerAvail(uint16_t(std::min(upTo - m_readPos, kMaxAvailCount)));
    if (m_readPos == before) return;
  }
}

void ApdComPort::DeliverData(const QueueItem& item) {
  // Raised before the device was closed: its bytes are gone and its hold with them.
  if (item.Epoch != m_deviceEpoch) return;
  struct Release {
    ApdComPort* Port;
    const QueueItem& Item;
    ~Release() {
      if (Item.Epoch != Port->m_deviceEpoch) return; // closed meanwhile
      if (--Port->m_hold > 0) return;
      Port->m_hold = 0;
      if (Port->m_readPos < Item.Pos + Item.Len) {
        // The terminator was left unread (a watch nobody waits for any more):
        // offer its bytes like any others.
        QueueItem rest;
        rest.Kind = ItemKind::Avail;
        rest.End = Item.Pos + Item.Len;
        Port->Post(rest);
      }
      Port->Announce();
    }
  } release{this, item};

  if (!m_terminators.Has(item.Handle) || m_readPos > item.Pos) {
    DeliverAvail(item.Pos + item.Len);
    return;
  }
  if (m_readPos < item.Pos) DeliverAvail(item.Pos);
  if (OnTriggerData) OnTriggerData(item.Handle);
}

// ---------------------------------------------------------------- waiting

void ApdComPort::DeliverReady() {
  TakeIn();
  RaiseDueTimers();
  DeliverQueued();
}

bool ApdComPort::TakeInLine() {
  TakeIn();
  return m_open && Healthy();
}

void ApdComPort::DeliverAllQueued() {
  RaiseDueTimers();
  while (!QueueEmpty())
    DeliverQueued();
}

// No read before the wait: bytes below the read threshold stay in the kernel
// until the block is whole or a timer takes them in.
void ApdComPort::WaitForEvent(std::chrono::milliseconds limit) {
  RaiseDueTimers();
  if (QueueEmpty()) {
    std::optional<TestClock::time_point> until = NextDue();
    if (limit >= std::chrono::milliseconds::zero()) {
      const TestClock::time_point bound = TestClock::now() + limit;
      until = until ? std::min(*until, bound) : bound;
    }
    BlockUntil(until, true);
    RaiseDueTimers();
  }
  DeliverQueued();
}

void ApdComPort::Pause(std::chrono::milliseconds wait) {
  const TestClock::time_point until = TestClock::now() + wait;
  while (TestClock::now() < until)
    BlockUntil(until, false);
}

void ApdComPort::WatchDuringWaits(int fd, std::function<void()> onReadable) {
  m_watchFd = fd;
  m_onWatchReadable = fd >= 0 ? std::move(onReadable) : nullptr;
}

// One poll(): on the line (its bytes when forInput, else only a hang-up) and on
// the watched descriptor, until `until` (none: no limit).
void ApdComPort::BlockUntil(std::optional<TestClock::time_point> until, bool forInput) {
  // Until the rest of a reply can be in, its bytes would only wake the wait in vain.
  if (forInput && m_restDueAt) {
    if (TestClock::now() < *m_restDueAt) {
      until = until ? std::min(*until, *m_restDueAt) : *m_restDueAt;
      forInput = false;
    } else {
      m_restDueAt.reset();
    }
  }
  if (forInput && until && m_open && Healthy() && WaitInRead(*until)) return;
  pollfd fds[2];
  nfds_t count = 0;
  int line = -1, watched = -1;
  if (m_watchFd >= 0) m_watchLookedAt = TestClock::now();
  if (m_open && Healthy()) {
    if (forInput) ApplyReadThreshold();
    fds[count] = pollfd{m_fd, short(forInput ? POLLIN : 0), 0};
    line = int(count++);
  }
  if (m_watchFd >= 0) {
    fds[count] = pollfd{m_watchFd, POLLIN, 0};
    watched = int(count++);
  }
  timespec timeout{};
  if (until) timeout = Timeout(*until - TestClock::now());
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
      m_watchFd = -1; // its writer is gone: nothing more will come
      return;
    }
    const std::function<void()> handler = m_onWatchReadable;
    if (handler) RunGuarded(handler);
  }
}

// A wait for whatever bytes come, with no read threshold, blocks in one read on
// the blocking descriptor, bounded by the line's own timer (VTIME), where a
// poll() and then a read would take two calls. False when it cannot: a wait
// shorter than a tenth of a second, a threshold, or a watched descriptor due a
// look; the caller polls then.
bool ApdComPort::WaitInRead(TestClock::time_point until) {
  if (m_waitFd < 0 || m_wantedThreshold != 0) return false;
  const TestClock::time_point now = TestClock::now();
  // The line's timer counts in the kernel's ticks: it is given a margin for them.
  int tenths = int(std::min<TestClock::rep>(
      (until - now - kReadTimerMargin) / std::chrono::milliseconds(100), kMaxReadTenths));
  if (m_watchFd >= 0) {
    // SA_RESTART lets a signal's read go on: the watch is looked at in between.
    if (now - m_watchLookedAt >= kWatchLookEvery) return false;
    tenths = std::min(tenths, 1);
  }
  if (tenths < 1) return false;
  if (!PutReadLimits(0, tenths)) return false;
  CompactReceived();
  int error = 0;
  const qint64 got = ReadOnce(m_waitFd, error);
  if (got > 0) {
    if (got == kReadChunkBytes) ReadAvailable();
    Received();
    return true;
  }
  if (got < 0 && error == EINTR) return true;
  // Nothing came in time, or the line has hung up: a hung-up tty reads as empty
  // at once. A read that ended well before its timer finds the line's settings
  // changed under it; they are put again before the next wait.
  if (TestClock::now() - now < tenths * std::chrono::milliseconds(50)) m_lineTenths = -1;
  CheckHangUp();
  return true;
}

std::optional<ApdComPort::TestClock::time_point> ApdComPort::NextDue() const {
  std::optional<TestClock::time_point> next;
  for (const auto& [handle, slot] : m_timers)
    if (slot.Due && (!next || *slot.Due < *next)) next = slot.Due;
  return next;
}

// Timers that ran out report in the order they ran out.
void ApdComPort::RaiseDueTimers() {
  if (!NextDue()) return; // none is armed: the clock need not be asked
  const TestClock::time_point now = TestClock::now();
  for (;;) {
    auto due = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
      if (it->second.Due && *it->second.Due <= now &&
          (due == m_timers.end() || *it->second.Due < *due->second.Due))
        due = it;
    if (due == m_timers.end()) return;
    due->second.Due.reset();
    const uint16_t handle = due->first;
    const uint32_t gen = due->second.Gen;
    // Bytes held back by the read threshold come before the time-out.
    TakeInPartialBlock();
    Record("Trigger", "Timer", handle);
    QueueItem item;
    item.Kind = ItemKind::Timer;
    item.Handle = handle;
    item.Gen = gen;
    Post(item);
  }
}

// ---------------------------------------------------------------- operations

// A full output buffer is waited out up to a bound; what reached the driver is logged.
bool ApdComPort::WriteString(const QByteArray& bytes) {
  if (!m_open || !Healthy()) return false;
  if (bytes.isEmpty()) return true;
  std::optional<TestClock::time_point> bound; // taken once the driver first holds back
  qsizetype done = 0;
  while (done < bytes.size() && Healthy()) {
    const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      CheckHangUp();
      break;
    }
    const TestClock::time_point now = TestClock::now();
    if (!bound) bound = now + kWriteBound;
    if (now >= *bound) break;
    pollfd p{m_fd, POLLOUT, 0};
    const timespec timeout = Timeout(*bound - now);
    if (::ppoll(&p, 1, &timeout, nullptr) > 0 && HungUp(p.revents)) DeviceHungUp();
  }
  // A copy of its own: the caller's buffer is then freed where it was made.
  if (done > 0) Record("Dispatch", "WriteCom", uint32_t(done), QByteArray(bytes.constData(), done));
  // The request is out: while the handbox answers, the entries join the log.
  Log();
  return done == bytes.size();
}

bool ApdComPort::BytesReady() {
  if (m_readPos < StreamEnd()) return true;
  TakeIn();
  return m_readPos < StreamEnd();
}

std::optional<uint8_t> ApdComPort::ReadByte() {
  if (!BytesReady()) return std::nullopt;
  return uint8_t(m_rx.at(m_readPos++ - m_rxBase));
}

QByteArray ApdComPort::ReadBytes(int n) {
  if (n <= 0 || !BytesReady()) return {};
  const qint64 take = std::min<qint64>(n, StreamEnd() - m_readPos);
  QByteArray out = m_rx.mid(m_readPos - m_rxBase, take);
  m_readPos += take;
  return out;
}

void ApdComPort::FlushInput() {
  if (Healthy()) ::tcflush(m_fd, TCIFLUSH);
  Log();
  m_readPos = StreamEnd();
  m_rx.clear();
  m_rxBase = m_readPos;
  m_announced = std::max(m_announced, m_readPos);
}

void ApdComPort::FlushOutput() {
  if (Healthy()) ::tcflush(m_fd, TCOFLUSH);
}

uint16_t ApdComPort::NewHandle() {
  for (;;) {
    const uint16_t h = m_nextHandle++;
    if (m_nextHandle == 0) m_nextHandle = 1;
    if (h != 0 && !HasTrigger(h)) return h;
  }
}

bool ApdComPort::HasTrigger(uint16_t handle) const {
  return m_terminators.Has(handle) || m_timers.Has(handle);
}

uint16_t ApdComPort::AddTerminatorTrigger(const QByteArray& terminator) {
  const uint16_t h = NewHandle();
  m_terminators.Insert(h, Terminator{terminator, StreamEnd()});
  Record("TrigAllc", "Data", h);
  return h;
}

uint16_t ApdComPort::AddTimer() {
  const uint16_t h = NewHandle();
  m_timers.Insert(h, TimerSlot{});
  Record("TrigAllc", "Timer", h);
  return h;
}

void ApdComPort::ArmTimer(uint16_t handle, std::chrono::milliseconds after, bool active) {
  TimerSlot* slot = m_timers.Find(handle);
  if (!slot) return;
  ++slot->Gen;
  slot->Due.reset();
  if (active) slot->Due = TestClock::now() + std::max(after, std::chrono::milliseconds::zero());
}

void ApdComPort::DropTrigger(uint16_t handle) {
  if (!m_open) return;
  if (m_terminators.Erase(handle)) {
    Record("TrigDisp", "Data", handle);
    Announce(); // a held part of that terminator is ordinary data now
    return;
  }
  if (!m_timers.Erase(handle)) return;
  Record("TrigDisp", "Timer", handle);
}

void ApdComPort::Record(const char* type, const char* subType, uint32_t number,
                        const QByteArray& data, LogLayout layout) {
  RecordAt(std::nullopt, type, subType, number, data, layout);
}

// Entries raised together (a read's bytes and the events they raise) share
// the time taken for them.
ApdComPort::Unlogged* ApdComPort::RecordAt(std::optional<TestClock::time_point> at,
                                           const char* type, const char* subType, uint32_t number,
                                           const QByteArray& data, LogLayout layout) {
  if (!m_log.Recording()) return nullptr;
  if (m_unlogged.size() >= kMaxUnloggedEntries) Log();
  Unlogged& u = m_unlogged.emplace_back();
  LogEntry& e = u.Entry;
  e.Type = type;
  e.SubType = subType;
  if (m_open) {
    const TestClock::duration since = (at ? *at : TestClock::now()) - m_openedAt;
    e.TimeMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  e.Number = number;
  if (!data.isEmpty()) e.Data = data;
  e.Layout = layout;
  m_unloggedBytes += kLogEntryOverhead + int(data.size());
  return &u;
}

void ApdComPort::AddStringtoLog(const QString& text, LogLayout layout) {
  // Texts built from line bytes (one char per byte) keep their bytes exactly.
  const bool latin1 =
      std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
  Record("User", "", 0, latin1 ? text.toLatin1() : text.toUtf8(), layout);
}

void ApdComPort::AddBytesToLog(const QByteArray& bytes) {
  Record("User", "", 0, bytes);
}

// ---------------------------------------------------------------- baud rates

// The rates of the list that the port accepts (PortAcceptsRate), less those its
// driver has been seen not to set.
QList<int> ApdComPort::SettableBauds() {
  if (!m_open || m_fd < 0) throw PortOpenError(QStringLiteral("Port not open"));
  static const int kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200,
                               75,   110,  150,  300,  600,   1800,  7200,  56000, 128000};
  QList<int> result;
  serial_struct ss{};
  const bool uart = ::ioctl(m_fd, TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0;
  for (int rate : kRates)
    if (PortAcceptsRate(uart ? ss.baud_base : 0, rate) && !RateRefused(rate)) result << rate;
  return result;
}
