/*
 * Plays a telescope handbox on a pseudo terminal, so that host software can talk to it as to a
 * serial port. Start() opens the pty, links a COM name to its slave side and starts a thread that
 * runs Serve(). Host bytes pass through OnBytes and the feeder for the current mode to Command,
 * Execute and Queue; WriteDue sends the queued pieces when their time comes. Settings, memory,
 * speed and counters are shared under Mu, while the receive buffers and the output queue belong to
 * the serving thread. Callers reach a waiting thread by setting state and then writing to an
 * eventfd.
 */
#include "HandboxSim.h"

#include "PtyTermios.h"
#include "SimModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr int kReadChunk = 4096;
constexpr int kMaxCommandLength = 64; // a longer ":..." without "#" is dropped
constexpr int kIdleBackoffMs = 10;    // after a poll error, so a broken fd cannot spin
constexpr int kInitialPtyBaud = 9600;
constexpr qint64 kUsPerSecond = 1000000;
constexpr char kAck = 0x06;
constexpr char kEot = 0x04;
constexpr uint32_t kAddressMask = 0xFFFFFF;
constexpr uint32_t kExtendedPeekFloor = 1u << 24; // smaller numbers are standard peeks
constexpr uint32_t kStdPokeBase = 0xB600;
constexpr uint64_t kStdPokeMax = 0x1FFFF; // (0xB7FF - 0xB600) * 256 + 0xFF
constexpr uint32_t kPecWordAddress = 0x9E08;
// The position is the number a host sends after "SB", so the order is part of the protocol: SB0
// picks 115200, SB6 picks 9600.
constexpr int kBaudTable[] = {115200, 57600, 38400, 28800, 19200, 14400, 9600, 4800, 2400, 1200};
constexpr int kBaudG = 115200;
constexpr int kBaudF = 57600;
constexpr int kBaudF4 = 38400;
// Noise for garbage replies: no mode letter, no "#", no ">" and no "Y" among them.
constexpr unsigned char kNoise[] = {0xF0, '?', 0x00, '~', 0x9C, '%', 0xFE, 0x1B};

// A steady clock, so that setting the system time cannot move the due times of queued replies.
qint64 NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Plain digits only; a sign, a blank or empty text fails. The limit of 12 digits rules out
// overflow of the 64-bit value, and callers still check for 32 bits themselves. After a failure
// the value may hold a partial number.
bool ParseDecimal(const QByteArray& text, uint64_t& value) {
  if (text.isEmpty() || text.size() > 12) return false;
  value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + uint64_t(ch - '0');
  }
  return true;
}

QByteArray HexBytes(const QByteArray& bytes) {
  return bytes.toHex().toUpper();
}

// A child process that inherited the master would keep the pty open after CloseLine.
void SetCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Empty counts as "not set", so a config cannot ask for an empty text this way.
QString Fallback(const QString& value, const char* def) {
  return value.isEmpty() ? QString::fromLatin1(def) : value;
}

// Extended peek of the 495/497 came with firmware 40 and later.
bool FirmwareHasExtendedPeek(const QString& version) {
  // Just the first two characters count: "43Eg" gives 43 and passes, "33El" gives 33 and fails.
  // Text that does not parse as a number there passes as well.
  bool ok = false;
  const int major = version.left(2).toInt(&ok);
  return !ok || major >= 40;
}
} // namespace

// Mu is not recursive. ReadMem, WriteMem and RemoveLink take it themselves and must be called
// without it; MemLocked is for callers that already hold it.
struct HandboxSim::Impl {
  // No data and no speed means the handbox stays silent; Queue then drops the reply.
  struct Reply {
    QByteArray Data;
    int SpeedAfter = 0; // switch the handbox's speed once the reply is out
  };
  // One piece of a reply. Pieces leave strictly in queue order, so a speed switch belongs on the
  // last piece of its reply.
  struct Outgoing {
    QByteArray Data;
    qint64 ReadyAt = 0; // 0: a later piece, ready GapUs after the previous one
    qint64 GapUs = 0;
    qint64 QueuedAt = 0; // for the statistics
    int SpeedAfter = 0;
    bool OnLine = false;   // its first byte has been given a place on the line
    qint64 InboundUs = 0;  // part of the wait that is the command's own line time
    bool HeldTail = false; // the held rest of a reply: its gap is the adapter's hold
  };
  // Set by Command just before Queue reads it. Twelve bytes at 9600 baud take 12 * 10 * 1000000 /
  // 9600 = 12500 us; without pacing it is 0.
  qint64 InboundUs = 0;  // line time of the command being answered
  // Used under Mu: WriteDue sets it, OnBytes turns it into a gap and zeroes it.
  qint64 ReplyEndAt = 0; // when the last reply left the line, until the host speaks again

  explicit Impl(SimConfig c) : Cfg(std::move(c)) { TakeModelWord(); }

  // --- shared state, under Mu ---
  mutable std::mutex Mu;
  SimConfig Cfg;
  QByteArray Image;
  bool HaveImage = false;
  // Pokes and SetMemory land here and hide whatever lies beneath. Start does not clear it, so
  // written bytes outlive a restart.
  QHash<uint32_t, uint8_t> Overlay;
  // The rate the handbox listens at. It can differ from Cfg.Baud after a speed command, and host
  // bytes sent at another rate are not understood.
  int Speed = 9600;
  bool Download = false;
  QByteArray ReceivedBytes;
  QList<QByteArray> CommandList;
  int CommandCounter = 0;
  SimStats Stats;
  // Stays set even when the counters are cleared; an Update that leaves SilentAfter at 0 releases
  // it.
  bool SilentLatched = false;
  QString Slave, Link;
  bool LinkOwned = false; // cleared once removed: the pty number may be reused later
  int Com = 0;

  // --- run control ---
  int Master = -1;
  int SlaveFd = -1;
  int Wake = -1;
  std::thread Thread;
  std::atomic<bool> StopRequest{false};
  std::atomic<bool> VanishRequest{false};
  std::atomic<bool> IsRunning{false};
  std::atomic<bool> IsVanished{false};

  // --- owned by the serving thread ---
  QByteArray CmdBuf; // command mode: ":..." being received
  QByteArray DlBuf;  // download mode: bytes of an incomplete command
  std::deque<Outgoing> Out;
  // How much of the front piece is already written; back to 0 whenever that piece is removed.
  int OutPos = 0;
  qint64 LineFreeAt = 0; // pacing: when the line can take the next byte
  qint64 LastDone = 0;
  qint64 FirstWriteAt = 0;
  // Runs on from one reply to the next, so the noise varies and yet repeats exactly from run to
  // run.
  size_t NoiseIndex = 0;

  // Models in the config replace the built-in list rather than extend it. The result can refer
  // into the config, which must therefore outlive it.
  static const std::vector<SimModel>& Table(const SimConfig& c) {
    return c.Models.empty() ? SimModels() : c.Models;
  }
  // The fallback matters because the constructor and Update look up the model without Start's
  // check of the name. The lookup of "497" must succeed, as its result is dereferenced.
  const SimModel& Model(const SimConfig& c) const {
    const SimModel* m = FindSimModel(c.Model, Table(c));
    return m ? *m : *FindSimModel("497");
  }
  // The model's own word, looked up once for the memory reads.
  int WordAddress = -1;
  uint16_t Word = 0;
  // Must run again after a change of Cfg, or memory reads go on using the previous model's word.
  void TakeModelWord() {
    WordAddress = Model(Cfg).WordAddress;
    Word = Model(Cfg).Word;
  }

  // --- memory (Mu held) ---
  uint8_t MemLocked(uint32_t addr) const {
    addr &= kAddressMask;
    // The first match wins: written bytes, then the configured PEC word, the model's own word, the
    // image file and last the computed pattern.
    auto it = Overlay.constFind(addr);
    if (it != Overlay.constEnd()) return it.value();
    if (Cfg.PecWord >= 0 && (addr == kPecWordAddress || addr == kPecWordAddress + 1)) {
      const bool little = Model(Cfg).LittleEndian;
      // The PEC word follows the model's byte order. With 0x0140 a little-endian model shows 0x40
      // at the first address and 0x01 at the second; a big-endian one shows them the other way
      // round.
      const bool low = (addr == kPecWordAddress) == little;
      return uint8_t(low ? Cfg.PecWord & 0xFF : (Cfg.PecWord >> 8) & 0xFF);
    }
    // This word is stored high byte first, whatever the model's byte order.
    if (WordAddress >= 0 && (addr == uint32_t(WordAddress) || addr == uint32_t(WordAddress) + 1))
      return uint8_t(addr == uint32_t(WordAddress) ? Word >> 8 : Word & 0xFF);
    // Addresses past the end of the file read as 0xFF. An empty image file still counts as an
    // image, so the pattern is not used then.
    if (HaveImage) return addr < uint32_t(Image.size()) ? uint8_t(Image[int(addr)]) : 0xFF;
    return ImageByte(addr);
  }
  QByteArray ReadMem(uint32_t addr, int count) const {
    // One lock for the whole block, so a write from another thread cannot fall between two of its
    // bytes. A block that runs past 0xFFFFFF goes on at 0.
    std::lock_guard<std::mutex> lock(Mu);
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
      bytes[i] = char(MemLocked(addr + uint32_t(i)));
    return bytes;
  }
  void WriteMem(uint32_t addr, uint8_t value) {
    std::lock_guard<std::mutex> lock(Mu);
    Overlay.insert(addr & kAddressMask, value);
  }

  // --- capabilities ---
  QString Version(const SimConfig& c) const { return Fallback(c.VersionNumber, Model(c).Version); }
  bool ExtPeek(const SimConfig& c) const {
    // A negative setting leaves the choice to the model, and -2 in the model leaves it to the
    // firmware version. A changed VersionNumber can thus switch the extended peek on or off.
    if (c.ExtPeek >= 0) return c.ExtPeek != 0;
    const int m = Model(c).ExtPeek;
    return m == -2 ? FirmwareHasExtendedPeek(Version(c)) : m != 0;
  }
  bool StdPeek(const SimConfig& c) const {
    return c.StdPeek >= 0 ? c.StdPeek != 0 : Model(c).StdPeek != 0;
  }
  // Unless forced, poking follows what the handbox can peek.
  bool ExtPoke(const SimConfig& c) const { return c.ExtPoke >= 0 ? c.ExtPoke != 0 : ExtPeek(c); }
  bool StdPoke(const SimConfig& c) const { return c.StdPoke >= 0 ? c.StdPoke != 0 : StdPeek(c); }
  static bool Accept(int forced, bool def) { return forced >= 0 ? forced != 0 : def; }

  // --- the serving thread ---
  void Serve();
  void OnBytes(const char* data, int n);
  void FeedCommandMode(const SimConfig& c, char b);
  void FeedDownloadMode(const SimConfig& c);
  void Command(const SimConfig& c, const QByteArray& cmd);
  Reply Execute(const SimConfig& c, const QByteArray& cmd);
  Reply ExecuteColon(const SimConfig& c, const QByteArray& text);
  Reply ExecuteDownload(const SimConfig& c, const QByteArray& cmd);
  Reply Peek(const SimConfig& c, const QByteArray& arg);
  Reply Poke(const SimConfig& c, const QByteArray& arg);
  void Queue(const SimConfig& c, Reply reply);
  QByteArray Noise(int n, bool keepTerminator, const QByteArray& like);
  qint64 WriteDue(qint64 now, bool& wantWrite);
  void CloseLine();
  void RemoveLink();
  // The link goes first, so a host that sees the hang-up finds the port gone too.
  void Unplug() {
    RemoveLink();
    CloseLine();
  }
  void WakeThread() {
    // There is no eventfd before the first Start. The result of the write can be ignored: it would
    // be refused over a full counter, and then the descriptor is readable anyway.
    if (Wake >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t r = ::write(Wake, &one, sizeof one);
    }
  }
};

// ---------------------------------------------------------------------------

uint8_t HandboxSim::ImageByte(uint32_t addr) {
  addr &= kAddressMask;
  switch (addr) {
  case 0x0040:
    return 0x3C;
  case 0x0041:
    return 0x37;
  case 0x0060:
    return 0x37;
  case 0x0061:
    return 0x30;
  case 0x6804:
    return 0x06;
  case 0x6805:
    return 0x07;
  default:
    break;
  }
  // Within a block of 256 addresses the formula gives a different value for each low byte, so a
  // read at the wrong offset shows. For 0x012345: 7 * 0x23 + 29 * 1 + 0x5A = 0x16C, and 0x45 ^
  // 0x16C cut to a byte is 0x29.
  const uint32_t lo = addr & 0xFF, mid = (addr >> 8) & 0xFF, hi = (addr >> 16) & 0xFF;
  return uint8_t((lo ^ (7 * mid + 29 * hi + 0x5A)) & 0xFF);
}

QStringList HandboxSim::ModelKeys() {
  return SimModelKeys();
}
bool HandboxSim::KnownModel(const QString& key) {
  return FindSimModel(key) != nullptr;
}

QString HandboxSim::DefaultPortsDir() {
  const QString env = qEnvironmentVariable("QUILLMAW_PORTS_DIR");
  if (!env.isEmpty()) return env;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/Quillmaw/ports";
}

// Opens nothing and checks nothing; a bad config shows up as an error from Start.
HandboxSim::HandboxSim(SimConfig config) : d(std::make_unique<Impl>(std::move(config))) {}

// The thread uses the Impl and must be joined before that goes; destroying a joinable std::thread
// would end the program.
HandboxSim::~HandboxSim() {
  Stop();
}

bool HandboxSim::Start(QString* error) {
  // Undoes the pty and the eventfd but not the link, so a step that fails after the link is made
  // has to remove it itself.
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    d->CloseLine();
    if (d->Wake >= 0) ::close(d->Wake);
    d->Wake = -1;
    return false;
  };
  if (d->IsRunning) return true;
  // A thread that ended by itself, as after a vanish, still has to be joined before a new one can
  // be assigned.
  if (d->Thread.joinable()) d->Thread.join();

  SimConfig c = Config();
  if (!FindSimModel(c.Model, Impl::Table(c)))
    return fail("Unknown model \"" + c.Model +
                "\"; known: " + SimModelKeys(Impl::Table(c)).join(", "));
  if (c.Baud <= 0) return fail("Invalid baud rate " + QString::number(c.Baud));
  if (c.ComNumber < 1 || c.ComNumber > 255)
    return fail("COM number must lie between 1 and 255, not " + QString::number(c.ComNumber));

  QByteArray image;
  if (!c.ImageFile.isEmpty()) {
    QFile f(c.ImageFile);
    if (!f.open(QIODevice::ReadOnly)) return fail("Cannot read image " + c.ImageFile);
    image = f.readAll();
  }

  // Non-blocking matters because WriteDue writes while it holds Mu: a full pty would otherwise
  // stall the serving thread and each getter waiting for the lock.
  d->Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (d->Master < 0) return fail(QString("posix_openpt: ") + strerror(errno));
  SetCloseOnExec(d->Master);
  char name[128] = {};
  if (grantpt(d->Master) != 0 || unlockpt(d->Master) != 0 ||
      ptsname_r(d->Master, name, sizeof name) != 0)
    return fail(QString("pty setup: ") + strerror(errno));
  const QString slave = QString::fromLocal8Bit(name);
  // Our own slave descriptor keeps the pty alive while the host closes and reopens it.
  d->SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d->SlaveFd < 0) return fail("open " + slave + ": " + strerror(errno));
  termios t{};
  if (tcgetattr(d->SlaveFd, &t) == 0) {
    // Without raw mode the line discipline would echo replies back to us as host input, hold them
    // until a newline and act on control bytes such as 0x04.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(d->SlaveFd, TCSANOW, &t);
  }
  // OnBytes compares the pty's speed with the handbox's, so a host that sets no speed of its own
  // counts as talking at 9600.
  SetPtyLineSpeed(d->SlaveFd, kInitialPtyBaud);

  const QString dir = c.PortsDir.isEmpty() ? DefaultPortsDir() : c.PortsDir;
  if (!QDir().mkpath(dir)) return fail("Cannot create the ports folder " + dir);
  const QString link = dir + "/COM" + QString::number(c.ComNumber);
  const QByteArray linkName = QFile::encodeName(link);
  struct stat st {};
  // lstat looks at the link itself and stat follows it. A link that resolves belongs to a device
  // still there and is refused; a dangling one is removed; a real file or folder stays untouched.
  if (lstat(linkName.constData(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return fail(link + " exists and is not a link");
    struct stat target {};
    if (stat(linkName.constData(), &target) == 0)
      return fail(link + " is already registered for " + QFile::symLinkTarget(link));
    ::unlink(linkName.constData()); // stale: its device is gone
  }
  // symlink does not replace an existing name, so one that appeared since the check makes Start
  // fail.
  if (symlink(name, linkName.constData()) != 0)
    return fail("Cannot register " + link + ": " + strerror(errno));

  d->Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->Wake < 0) {
    ::unlink(linkName.constData());
    return fail(QString("eventfd: ") + strerror(errno));
  }

  {
    // Speed and mode start afresh from the config. Counters, written memory and a latched silence
    // are left alone and carry over from the previous run.
    std::lock_guard<std::mutex> lock(d->Mu);
    d->Image = image;
    d->HaveImage = !c.ImageFile.isEmpty();
    d->Speed = c.Baud;
    d->Download = c.StartInDownloadMode;
    d->Slave = slave;
    d->Link = link;
    d->LinkOwned = true;
    d->Com = c.ComNumber;
  }
  // These need no lock, since the serving thread does not exist yet.
  d->CmdBuf.clear();
  d->DlBuf.clear();
  d->Out.clear();
  d->OutPos = 0;
  d->StopRequest = false;
  d->VanishRequest = false;
  d->IsVanished = false;
  // Set before the thread starts: Serve clears it on its way out, and setting it later could
  // overwrite that.
  d->IsRunning = true;
  d->Thread = std::thread([this] { d->Serve(); });
  return true;
}

// The descriptors are closed after the join, because the thread polls and writes them until it
// ends. A call before Start or a second call finds nothing left to close.
void HandboxSim::Stop() {
  d->StopRequest = true;
  d->WakeThread();
  if (d->Thread.joinable()) d->Thread.join();
  d->IsRunning = false;
  d->CloseLine();
  d->RemoveLink();
  if (d->Wake >= 0) ::close(d->Wake);
  d->Wake = -1;
}

// Works like pulling the plug. The thread closes the line itself, and by the time this returns
// both the pty and the link have been dealt with.
void HandboxSim::Vanish() {
  if (!d->IsRunning) return;
  d->VanishRequest = true;
  d->WakeThread();
  if (d->Thread.joinable()) d->Thread.join();
}

bool HandboxSim::Running() const {
  return d->IsRunning;
}
bool HandboxSim::Vanished() const {
  return d->IsVanished;
}

QString HandboxSim::SlavePath() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->Slave;
}
QString HandboxSim::LinkPath() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->Link;
}
int HandboxSim::ComNumber() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  // Before the first Start this is the configured number; afterwards it is the one last
  // registered, even if Update changes the config.
  return d->Com ? d->Com : d->Cfg.ComNumber;
}
int HandboxSim::CurrentBaud() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->Speed;
}
bool HandboxSim::InDownloadMode() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->Download;
}
SimConfig HandboxSim::Config() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->Cfg;
}

void HandboxSim::Update(const std::function<void(SimConfig&)>& change) {
  {
    std::lock_guard<std::mutex> lock(d->Mu);
    const SimConfig old = d->Cfg;
    // The callback runs under Mu, so calling a method of the simulator that locks it would
    // deadlock.
    change(d->Cfg);
    d->TakeModelWord();
    // Follows only a real change of the setting, so an unrelated update does not undo a speed the
    // host has switched to. The mode below is treated the same way.
    if (d->Cfg.Baud != old.Baud) d->Speed = d->Cfg.Baud;
    if (d->Cfg.StartInDownloadMode != old.StartInDownloadMode)
      d->Download = d->Cfg.StartInDownloadMode;
    if (d->Cfg.SilentAfter == 0) d->SilentLatched = false;
  }
  // WriteDue reads the pacing settings afresh, so a waiting thread has to work out its next due
  // time again.
  d->WakeThread();
}

QByteArray HandboxSim::Received() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  // Holds just the bytes that came at the right speed; the BytesIn statistic counts the others
  // too.
  return d->ReceivedBytes;
}
QList<QByteArray> HandboxSim::Commands() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->CommandList;
}
int HandboxSim::CommandCount() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->CommandCounter;
}
int HandboxSim::BytesReceivedTotal() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return int(d->Stats.BytesIn);
}
void HandboxSim::ClearCounters() {
  std::lock_guard<std::mutex> lock(d->Mu);
  d->ReceivedBytes.clear();
  d->CommandList.clear();
  // Settings that go by command number, such as DropReplyTo, count from 1 again after this.
  d->CommandCounter = 0;
  d->Stats = SimStats();
  d->ReplyEndAt = 0; // the next request's gap would straddle the clearing
}
SimStats HandboxSim::Stats() const {
  std::lock_guard<std::mutex> lock(d->Mu);
  SimStats s = d->Stats;
  s.Commands = d->CommandCounter;
  return s;
}

uint8_t HandboxSim::Memory(uint32_t addr) const {
  std::lock_guard<std::mutex> lock(d->Mu);
  return d->MemLocked(addr);
}
// Goes to the overlay; the image itself stays as loaded.
void HandboxSim::SetMemory(uint32_t addr, uint8_t value) {
  d->WriteMem(addr, value);
}

// ---------------------------------------------------------------------------
// Serving thread

void HandboxSim::Impl::Serve() {
  char buf[kReadChunk];
  while (!StopRequest) {
    if (VanishRequest) {
      Unplug();
      break;
    }
    bool wantWrite = false;
    // The time of the next due write becomes the poll timeout. With -1 the thread sleeps until
    // input, room to write or a wake-up.
    const qint64 wakeAt = WriteDue(NowUs(), wantWrite);
    if (Master < 0) break; // vanished while answering

    // POLLOUT is asked for only after a refused or partial write; a pty with room is writable at
    // once, and the loop would spin.
    pollfd fds[2] = {{Master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {Wake, POLLIN, 0}};
    timespec ts{};
    timespec* timeout = nullptr;
    if (wakeAt >= 0) {
      // ppoll is used for its fine timeout, as a byte at 115200 baud lasts only about 87 us. A
      // wait of 1500000 us becomes 1 s and 500000000 ns.
      const qint64 us = std::max<qint64>(0, wakeAt - NowUs());
      ts.tv_sec = time_t(us / kUsPerSecond);
      ts.tv_nsec = long((us % kUsPerSecond) * 1000);
      timeout = &ts;
    }
    const int r = ppoll(fds, 2, timeout, nullptr);
    if (r < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBackoffMs));
      continue;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      // Reading resets the counter; left unread, it would make each following poll return at once.
      [[maybe_unused]] ssize_t n = ::read(Wake, &v, sizeof v);
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(Master, buf, sizeof buf);
      if (n > 0) OnBytes(buf, int(n));
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Cannot happen while we hold the slave; never spin on it if it does.
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBackoffMs));
    }
  }
  IsRunning = false;
}

void HandboxSim::Impl::OnBytes(const char* data, int n) {
  // Read once, so the whole chunk is judged by the speed set when it is picked up.
  const int host = PtyLineSpeed(Master);
  SimConfig c;
  bool right;
  {
    std::lock_guard<std::mutex> lock(Mu);
    Stats.BytesIn += n;
    if (ReplyEndAt > 0) {
      // On a paced line the reply's end can still lie ahead when the host speaks; that counts as
      // no gap. Gaps too long for the table go into its last bucket.
      const qint64 gap = std::max<qint64>(0, NowUs() - ReplyEndAt);
      Stats.HostGapUs += gap;
      ++Stats.GapCount[std::min<qint64>(gap / kGapBucketUs, kGapBuckets - 1)];
      Stats.MaxGapUs = std::max(Stats.MaxGapUs, gap);
      ReplyEndAt = 0;
    }
    right = host == Speed;
    if (right) ReceivedBytes.append(data, n);
    // The chunk is handled with this copy, so an Update takes effect on commands from the next
    // chunk on, and the code below can run without the lock.
    c = Cfg;
  }
  if (!right) {
    if (c.GarbageAtWrongBaud) {
      Outgoing o;
      o.Data = Noise(n, false, QByteArray());
      o.ReadyAt = o.QueuedAt = NowUs();
      Out.push_back(o);
    }
    return;
  }
  // A command in the chunk can unplug the line, and the bytes after it are then dropped.
  for (int i = 0; i < n && Master >= 0; ++i) {
    bool download;
    {
      std::lock_guard<std::mutex> lock(Mu);
      // Asked anew for each byte, because a command earlier in the same chunk may have switched
      // the mode.
      download = Download;
    }
    if (download) {
      DlBuf.append(data[i]);
      FeedDownloadMode(c);
    } else {
      FeedCommandMode(c, data[i]);
    }
  }
}

void HandboxSim::Impl::FeedCommandMode(const SimConfig& c, char b) {
  if (CmdBuf.isEmpty()) {
    // Single-byte commands count only outside a ":" command; inside one they are
    // swallowed, which is why hosts send "#" first.
    if (b == kAck || b == kEot || b == '#')
      Command(c, QByteArray(1, b));
    else if (b == ':')
      CmdBuf = ":";
    return;
  }
  CmdBuf.append(b);
  if (b == '#') {
    const QByteArray cmd = CmdBuf;
    CmdBuf.clear();
    Command(c, cmd);
  } else if (CmdBuf.size() > kMaxCommandLength) {
    // What follows is read as outside a command: a later ":" opens a new one, and the late "#"
    // counts as a lone "#".
    CmdBuf.clear();
  }
}

void HandboxSim::Impl::FeedDownloadMode(const SimConfig& c) {
  // "F" opens the two-byte "F4" on the models that know "F4".
  const bool twoByteF = Model(c).AcceptF4;
  while (!DlBuf.isEmpty() && Master >= 0) {
    bool download;
    {
      std::lock_guard<std::mutex> lock(Mu);
      download = Download;
    }
    if (!download) { // "I" left download mode: the rest is command-mode input
      const QByteArray rest = DlBuf;
      DlBuf.clear();
      for (char ch : rest)
        FeedCommandMode(c, ch);
      return;
    }
    const char b = DlBuf[0];
    int len = 1;
    switch (b) {
    case 'R':
      // The letter, three address bytes and a count. These are raw values, so the length decides
      // where the command ends, not its content.
      len = 5;
      break;
    case 'F':
      if (twoByteF) {
        // A lone "F" gets no answer here until another byte arrives. "F" followed by "R" then runs
        // as a plain "F", with "R" left for the next round.
        if (DlBuf.size() < 2) return;
        len = DlBuf[1] == '4' ? 2 : 1;
      }
      break;
    case kAck:
    case kEot:
    case 'T':
    case 'V':
    case 'G':
    case 'I':
      break;
    default:
      DlBuf.remove(0, 1);
      continue; // not a loader command
    }
    // An incomplete command stays in the buffer until more bytes come.
    if (DlBuf.size() < len) return;
    const QByteArray cmd = DlBuf.left(len);
    DlBuf.remove(0, len);
    Command(c, cmd);
  }
}

void HandboxSim::Impl::Command(const SimConfig& c, const QByteArray& cmd) {
  bool drop = false, vanish = false, dead = false;
  {
    std::lock_guard<std::mutex> lock(Mu);
    CommandList.append(cmd);
    // Numbers start at 1 and include commands that get no reply. VanishAfter = 3 answers three
    // commands and unplugs on the fourth; DropEvery = 3 loses the replies to 3, 6, 9 and so on.
    const int index = ++CommandCounter;
    if (c.VanishAfter > 0 && index > c.VanishAfter) vanish = true;
    if (c.SilentAfter > 0 && index > c.SilentAfter) SilentLatched = true;
    dead = SilentLatched;
    drop = c.DropReplyTo == index || (c.DropEvery > 0 && index % c.DropEvery == 0) ||
           (!c.DropCommand.isEmpty() && cmd.startsWith(c.DropCommand));
  }
  if (vanish) {
    Unplug();
    return;
  }
  if (dead) return; // a handbox gone silent does nothing at all
  // Runs on the serving thread without Mu, so it may call the getters or Update. Stop and Vanish
  // would make the thread join itself.
  if (c.BeforeReply) c.BeforeReply(cmd);
  Reply reply = Execute(c, cmd);
  // Only the text is lost: memory, mode and a speed switch still take effect, as when a reply is
  // garbled on the way.
  if (drop) reply.Data.clear();
  // Keeps the length and a closing "#", so a host that waits for either gets a complete reply with
  // wrong content.
  if (c.AnswerGarbage && !reply.Data.isEmpty())
    reply.Data = Noise(reply.Data.size(), reply.Data.endsWith('#'), reply.Data);
  // A paced line also takes its time to bring the command in: the pty hands the
  // host's bytes over at once, a real line at 10 bits a byte.
  InboundUs = (c.PaceAtLineRate && Speed > 0)
                  ? qint64(double(kBitsPerByte) * kUsPerSecond / Speed * double(cmd.size()))
                  : 0;
  Queue(c, reply);
}

HandboxSim::Impl::Reply HandboxSim::Impl::Execute(const SimConfig& c, const QByteArray& cmd) {
  bool download;
  {
    std::lock_guard<std::mutex> lock(Mu);
    download = Download;
  }
  if (download) return ExecuteDownload(c, cmd);

  const SimModel& m = Model(c);
  Reply r;
  if (cmd.size() == 1 && cmd[0] == kAck) {
    if (c.FactoryMode)
      r.Data = "B";
    else if (!c.Parked)
      r.Data = QByteArray(1, c.ModeLetter ? c.ModeLetter : m.Mode);
    return r;
  }
  if (cmd.size() == 1 && cmd[0] == kEot) {
    // Such a model gives no reply and stays in command mode.
    if (m.Eot == SimEot::Ignored) return r;
    {
      std::lock_guard<std::mutex> lock(Mu);
      // The mode changes before the prompt is written, so bytes right behind the 0x04 are already
      // taken as loader commands.
      Download = true;
    }
    if (m.Eot == SimEot::Prompt)
      r.Data = ">";
    else if (m.Eot == SimEot::CrLfPrompt)
      r.Data = "\r\n>";
    return r;
  }
  // Strips the frame, so ":GVP#" is passed on as "GVP".
  if (cmd.size() >= 2 && cmd.startsWith(':') && cmd.endsWith('#'))
    return ExecuteColon(c, cmd.mid(1, cmd.size() - 2));
  return r; // a lone "#": the command buffer is empty again
}

HandboxSim::Impl::Reply HandboxSim::Impl::ExecuteColon(const SimConfig& c, const QByteArray& text) {
  const SimModel& m = Model(c);
  Reply r;
  // Adds the closing "#" that ends a text reply. The "1" and "0" of the speed command go out
  // without it.
  auto answer = [&](const QString& s) { r.Data = s.toLatin1() + "#"; };
  if (text == "GVP")
    answer(Fallback(c.ProductName, m.Product));
  else if (text == "GVN")
    answer(Version(c));
  else if (text == "GVD" && m.AnswersDateTime)
    answer(Fallback(c.FirmwareDate, m.Date));
  else if (text == "GVT" && m.AnswersDateTime)
    answer(Fallback(c.FirmwareTime, m.Time));
  else if (text == "ED") {
    QString shown = c.DisplayText;
    if (shown.isEmpty()) shown = c.Parked ? "Scope PARKED. Turn off" : "Select Item: Object";
    answer(shown);
  } else if (text.startsWith("EP"))
    return Peek(c, text.mid(2));
  else if (text.startsWith("EN"))
    return Poke(c, text.mid(2));
  else if (m.AutostarII) {
    if (text.startsWith("SB")) {
      uint64_t index = 0;
      const int count = int(sizeof kBaudTable / sizeof kBaudTable[0]);
      if (c.AcceptSB && ParseDecimal(text.mid(2), index) && index < uint64_t(count)) {
        r.Data = "1";
        // The "1" still leaves at the old speed, as WriteDue switches once the reply is written.
        r.SpeedAfter = kBaudTable[index];
      } else {
        r.Data = "0";
      }
    } else if (text == "uF") {
      answer(QString::number(c.UserDataFree));
    } else if (text.startsWith("uR")) {
      r.Data = c.URReply + "#";
    }
  }
  return r;
}

HandboxSim::Impl::Reply HandboxSim::Impl::Peek(const SimConfig& c, const QByteArray& arg) {
  Reply r;
  uint64_t n = 0;
  if (!ParseDecimal(arg, n) || n > 0xFFFFFFFFull) return r;
  if (n >= kExtendedPeekFloor) {
    if (!ExtPeek(c)) return r;
    // The top byte is the count and the rest the address. 50331712 is 3 * 16777216 + 64, so three
    // bytes from 0x40; the built-in pattern answers "x3C3718#".
    int count = int(n >> 24);
    if (c.AnswerShort) count /= 2;
    r.Data = "x" + HexBytes(ReadMem(uint32_t(n) & kAddressMask, count)) + "#";
    return r;
  }
  if (!StdPeek(c)) return r;
  const QByteArray w = ReadMem(uint32_t(n), 2);
  // Two bytes, the first one high: "EP64" on the built-in pattern gives 0x3C37, shown as 15415.
  const int word = (uint8_t(w[0]) << 8) | uint8_t(w[1]);
  // With the signed setting 0xFFFE is sent as -2 instead of 65534.
  r.Data = QByteArray::number(c.SignedStdPeek ? int(int16_t(word)) : word) + "#";
  return r;
}

HandboxSim::Impl::Reply HandboxSim::Impl::Poke(const SimConfig& c, const QByteArray& arg) {
  Reply r;
  uint64_t n = 0;
  if (!ParseDecimal(arg, n) || n > 0xFFFFFFFFull) return r;
  // The low byte is the value and the rest the address. As an extended poke, 19088743 (0x01234567)
  // puts 0x67 at 0x012345.
  const uint8_t value = uint8_t(n & 0xFF);
  // The extended form wins when both are available. For a standard poke the upper part is an
  // offset from 0xB600: 511 (0x1FF) puts 0xFF at 0xB601.
  if (ExtPoke(c)) {
    WriteMem(uint32_t(n >> 8) & kAddressMask, value);
  } else if (StdPoke(c) && n <= kStdPokeMax) {
    WriteMem(kStdPokeBase + uint32_t(n >> 8), value);
  } else {
    // An unsupported or out-of-range poke gets silence, not an error reply.
    return r;
  }
  r.Data = "#";
  return r;
}

HandboxSim::Impl::Reply HandboxSim::Impl::ExecuteDownload(const SimConfig& c,
                                                          const QByteArray& cmd) {
  const SimModel& m = Model(c);
  Reply r;
  switch (cmd[0]) {
  case kAck:
    r.Data = "D";
    break;
  case kEot:
    if (m.Eot == SimEot::Prompt)
      r.Data = ">";
    else if (m.Eot == SimEot::CrLfPrompt)
      r.Data = "\r\n>";
    break;
  case 'T': {
    const int type = c.DownloadType >= 0 ? c.DownloadType : m.DownloadType;
    r.Data = QByteArray(1, char(type & 0xFF));
    break;
  }
  case 'V': {
    QString v = c.DownloadVersion;
    if (v.isEmpty()) v = m.DownloadVersion ? QString::fromLatin1(m.DownloadVersion) : Version(c);
    // Four characters go out without a terminator, so a longer version is cut and a shorter one
    // filled with blanks: "4.2" becomes "4.2 ".
    QByteArray bytes = v.toLatin1().left(4);
    while (bytes.size() < 4)
      bytes.append(' ');
    r.Data = bytes;
    break;
  }
  case 'G':
    // "Y" is sent at the old speed and the switch follows. A refused speed command gets no reply,
    // and the speed stays.
    if (Accept(c.AcceptG, m.AcceptG)) r = {"Y", kBaudG};
    break;
  case 'F':
    if (cmd.size() == 2) {
      if (Accept(c.AcceptF4, m.AcceptF4)) r = {"Y", kBaudF4};
    } else if (Accept(c.AcceptF, m.AcceptF)) {
      r = {"Y", kBaudF};
    }
    break;
  case 'I': {
    std::lock_guard<std::mutex> lock(Mu);
    Download = false;
    // Returns to the configured speed. There is no text, so Queue passes on a bare switch.
    r.SpeedAfter = Cfg.Baud;
    break;
  }
  case 'R': {
    // The high byte comes first. Where char is signed, a byte such as 0x9E would spill its sign
    // into the higher bits without the cast to uint8_t.
    const uint32_t addr =
        (uint32_t(uint8_t(cmd[1])) << 16) | (uint32_t(uint8_t(cmd[2])) << 8) | uint8_t(cmd[3]);
    int count = uint8_t(cmd[4]);
    // One byte cannot hold 256, so 0 stands for it.
    if (count == 0) count = 256;
    if (c.AnswerShort) count /= 2;
    r.Data = ReadMem(addr, count);
    break;
  }
  default:
    break;
  }
  return r;
}

void HandboxSim::Impl::Queue(const SimConfig& c, Reply reply) {
  if (reply.Data.isEmpty() && !reply.SpeedAfter) return;
  const qint64 now = NowUs();
  // A bare speed switch ("I") takes no reply delay.
  const qint64 delay = !reply.Data.isEmpty() ? InboundUs + qint64(c.TurnaroundUs) +
                                                   (qint64(c.ReplyDelayMs) + c.LateMs) * 1000
                                             : 0;
  // Splitting a reply into chunks switches the adapter's hold off; the two are not combined.
  const qint64 holdUs = c.SplitChunk > 0 ? 0 : qint64(std::max(0, c.ReplyHoldMs)) * 1000;
  const int held = holdUs > 0 ? AdapterHeldBytes(reply.Data.size()) : 0;
  if (held > 0) {
    // The whole packets go at once; the rest waits for the adapter's timer.
    const int packets = reply.Data.size() - held;
    Outgoing tail;
    tail.Data = reply.Data.right(held);
    tail.QueuedAt = now;
    // The switch goes with the tail, or the last bytes would be sent after the speed had changed.
    tail.SpeedAfter = reply.SpeedAfter;
    if (packets > 0) {
      Outgoing o;
      o.Data = reply.Data.left(packets);
      o.QueuedAt = now;
      o.ReadyAt = now + delay;
      o.InboundUs = InboundUs;
      Out.push_back(o);
      // ReadyAt stays 0, so the hold starts when the packets are out and not when the command came
      // in.
      tail.GapUs = holdUs;
      tail.HeldTail = true;
    } else {
      // With no full packet ahead of it, the whole reply waits for its own delay plus the hold.
      tail.ReadyAt = now + delay + holdUs;
      tail.InboundUs = InboundUs;
    }
    Out.push_back(tail);
    return;
  }
  // At least 1, so that the loop moves on even for a bare speed switch without data.
  const int chunk = c.SplitChunk > 0 ? c.SplitChunk : std::max<int>(1, reply.Data.size());
  int pos = 0;
  // The body runs once even without data, which is how a bare speed switch gets its piece. Ten
  // bytes with a chunk of 4 make pieces of 4, 4 and 2, and the last one carries the switch.
  do {
    Outgoing o;
    o.Data = reply.Data.mid(pos, chunk);
    o.QueuedAt = now;
    o.ReadyAt = pos == 0 ? now + delay : 0;
    if (pos == 0 && !reply.Data.isEmpty()) o.InboundUs = InboundUs;
    o.GapUs = qint64(c.SplitGapMs) * 1000;
    pos += chunk;
    if (pos >= reply.Data.size()) o.SpeedAfter = reply.SpeedAfter;
    Out.push_back(o);
  } while (pos < reply.Data.size());
}

QByteArray HandboxSim::Impl::Noise(int n, bool keepTerminator, const QByteArray& like) {
  QByteArray bytes;
  // With a terminator to keep, n must be at least 1; Command passes replies that are not empty.
  const int body = keepTerminator ? n - 1 : n;
  for (int i = 0; i < body; ++i) {
    char ch = char(kNoise[NoiseIndex++ % sizeof kNoise]);
    // Neighbours in the noise table differ, so one step further is enough to avoid sending the
    // true byte.
    if (i < like.size() && ch == like[i]) ch = char(kNoise[NoiseIndex++ % sizeof kNoise]);
    bytes.append(ch);
  }
  if (keepTerminator) bytes.append('#');
  return bytes;
}

// Writes whatever is due; returns the time of the next due write, or -1 for none.
// The write and its bookkeeping (speed switch, statistics) happen under Mu, so a test
// that has read a reply already sees its effects.
qint64 HandboxSim::Impl::WriteDue(qint64 now, bool& wantWrite) {
  wantWrite = false;
  while (!Out.empty() && Master >= 0) {
    Outgoing& o = Out.front();
    // A later piece gets its time on reaching the front, once it is known when the piece before it
    // was done.
    if (o.ReadyAt == 0) o.ReadyAt = LastDone + o.GapUs;
    if (now < o.ReadyAt) return o.ReadyAt;
    if (OutPos == 0) FirstWriteAt = now;

    std::lock_guard<std::mutex> lock(Mu);
    const bool pace = Cfg.PaceAtLineRate && Speed > 0;
    const double byteUs = pace ? double(kBitsPerByte) * kUsPerSecond / Speed : 0;
    if (OutPos < o.Data.size()) {
      qint64 n = o.Data.size() - OutPos;
      if (pace) {
        if (!o.OnLine) {
          o.OnLine = true;
          // An idle line starts from now; otherwise the idle time would count as credit and let a
          // burst through. If the previous piece still occupies the line, this one queues behind
          // it.
          if (LineFreeAt < now) LineFreeAt = now;
        }
        if (LineFreeAt > now) return LineFreeAt;
        // One byte, plus one for each full byte time that has passed since the line was free. At
        // 9600 baud a byte takes about 1042 us, so 2500 us late allows 3 bytes.
        n = std::min<qint64>(n, 1 + qint64(double(now - LineFreeAt) / byteUs));
        const qint64 group =
            std::min<qint64>(std::max(1, Cfg.PaceFifoBytes), o.Data.size() - OutPos);
        // Waits until a whole FIFO load would be due, or the rest if that is less. With 16 bytes
        // at 9600 baud the wait is 15 byte times, or 15625 us.
        if (n < group) return LineFreeAt + qint64(byteUs * double(group - 1));
      }
      const ssize_t w = ::write(Master, o.Data.constData() + OutPos, size_t(n));
      if (w < 0) {
        // The pty is full or the call was interrupted: the piece stays at the front, and Serve
        // tries again when there is room.
        if (errno == EAGAIN || errno == EINTR) {
          wantWrite = true;
          return -1;
        }
        // The line is broken: nothing more can be said on it.
        Out.clear();
        OutPos = 0;
        return -1;
      }
      Stats.BytesOut += w;
      OutPos += int(w);
      // Moves on by the line time of the bytes written, not to the present, so a late wake-up is
      // caught up by the next write.
      if (pace) LineFreeAt += qint64(byteUs * double(w));
      if (OutPos < o.Data.size()) {
        if (!pace) {
          wantWrite = true;
          return -1;
        }
        return LineFreeAt;
      }
    }
    // Done with this piece.
    if (o.SpeedAfter) Speed = o.SpeedAfter;
    // A held tail waits only its hold; the packets before it were counted already.
    Stats.TurnaroundUs +=
        o.HeldTail ? o.GapUs : std::max<qint64>(0, o.ReadyAt - o.QueuedAt - o.InboundUs);
    if (pace) Stats.PacingUs += std::max<qint64>(0, LineFreeAt - FirstWriteAt);
    // On a paced line the last byte ends its travel after the write, so this can lie in the
    // future. Gaps before later pieces count from here.
    LastDone = pace ? std::max(now, LineFreeAt) : now;
    // Set after the last queued piece, so pauses inside a split reply do not count towards the
    // host's gap.
    if (Out.size() == 1) ReplyEndAt = LastDone;
    Out.pop_front();
    OutPos = 0;
  }
  return -1;
}

void HandboxSim::Impl::CloseLine() {
  // A close counts as vanished only while serving and without a stop request. With nothing open
  // the flag is left alone, so a Stop after a Vanish keeps it set.
  if (Master >= 0 || SlaveFd >= 0) IsVanished = IsRunning && !StopRequest;
  if (Master >= 0) ::close(Master);
  if (SlaveFd >= 0) ::close(SlaveFd);
  Master = SlaveFd = -1;
  Out.clear();
  OutPos = 0;
}

void HandboxSim::Impl::RemoveLink() {
  QString link, slave;
  {
    std::lock_guard<std::mutex> lock(Mu);
    // Makes a second call do nothing, for example when Stop follows a vanish.
    if (!LinkOwned) return;
    LinkOwned = false;
    link = Link;
    slave = Slave;
  }
  // Only our own link: someone may have registered the number anew meanwhile.
  const QByteArray name = QFile::encodeName(link);
  char target[256] = {};
  // readlink adds no terminator, so its length is used. A target too long for the buffer is cut,
  // does not match and leaves the link in place.
  const ssize_t n = readlink(name.constData(), target, sizeof target - 1);
  if (n > 0 && QFile::decodeName(QByteArray(target, int(n))) == slave) ::unlink(name.constData());
}
