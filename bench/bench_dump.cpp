// Dump benchmark: the program against a minimal client, side by side on the same
// simulated handbox, alternating, --runs times each (default 3).
//
//   bench_dump [s1] [s3] [s5] [s6] [--runs N] [--s5-count N] [--s6-peeks N] [--fifo N]
//              [--window]
//              (no figure named: S1 to S5; S6 runs only when named)
//
// The program runs as its dump engine on the port, or with --window through the
// main window and its Run button, as a user does (run that under xvfb-run to have
// a real X server paint it). The client (MinimalClient.h) sends the same requests
// and nothing else. Wall and CPU times cover the bulk phase: from the first page
// label to the last byte of the dump for the program, from the first request to
// the last reply for the client.
//
// S1  program wall / client wall: download-mode dump of 4 pages of a 497 at
//     115200 baud, the simulator pacing at line rate and handing its bytes over
//     in groups of --fifo (default 8, a 16550A's receive trigger level).
// S2  the program's CPU / wall over S1 (with --window, also the window thread's share).
// S3  unpaced standard-peek page, communication log on: program wall / client
//     wall, and program CPU / client CPU per transaction. Beside them a
//     client that waits in poll() (MinimalClient::WaitInPoll): its wall over
//     the client's is what that way of waiting costs by itself, and the
//     program's wall over its wall compares the program with it.
// S4  host gap (end of a reply on the line to the next request, as the simulator
//     sees it) in S1 and S3: median, 99th percentile, maximum.
// S5  peak resident memory after --s5-count (default 1,000,000) logged standard
//     peeks, with samples along the run, and the resident memory before it.
// S6  what a USB adapter's latency timer costs: standard peek at 9600 baud, paced at
//     line rate, the simulator holding each reply 16 ms (the usual default) and
//     1 ms (low latency). For each hold, program wall / client wall per
//     transaction under that hold; then the program's time per peek at 16 ms over
//     that at 1 ms, and the time a whole half page (16,384 peeks) would take at
//     each hold, projected from the slice. A half page at 16 ms takes minutes, so
//     both read only the first --s6-peeks (default 256) peeks of the page: the
//     program's run is cancelled from its observer once it has them, the client
//     stops there. S6 always runs through the dump engine.
//
// Each figure prints min / median / max over the runs. The simulators run in
// child processes, so the CPU and memory figures are the program's alone.
#include "HandboxSim.h"
#include "MinimalClient.h"
#include "app/MainWindow.h"
#include "engine/DumpPlan.h"
#include "engine/DumpRun.h"
#include "platform/ComPortMap.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeRead.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"
#include "widgets/Dialogs.h"
#include "widgets/HexSpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLineBaud = 115200;
constexpr int kTurnaroundUs = 200;
constexpr int kBitsPerByte = 10;
// The bench's options, set by main from its command line: gtest's cases take no arguments.
int g_FifoBytes = 8;
bool g_Window = false;
int g_Runs = 3;
int g_S6Peeks = 256;
constexpr int kPollMs = 10;
// While the window runs a dump its CPU is measured: the bench looks as seldom as
// the window does, so that its checks share the window's wake-ups (both are
// coarse timers of the same period) instead of adding ten of their own to each.
constexpr int kRunPollMs = 100;
constexpr int kHalfPage = 0x8000;
constexpr int kReadsPerHalfPage = 0x4000;
constexpr int kDownloadPages = 4;
constexpr int kPeekPage = 1;
constexpr int kSliceReads = 128; // S3's interleaved pass: the clients' share between the program's
constexpr int kAdapterHoldsMs[] = {16, 1}; // an adapter's default latency timer, and low latency
constexpr int kHoldCount = int(sizeof kAdapterHoldsMs / sizeof kAdapterHoldsMs[0]);

// ---- the simulator in a child process --------------------------------------------

struct ChildProcess {
  pid_t Pid = -1;
  int ToChild = -1;
  int FromChild = -1;
};

bool ReadAll(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// The child answers "S" with its statistics, clears them on "Z" and stops on "Q".
ChildProcess StartSimProcess(const SimConfig& config) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    HandboxSim sim(config);
    QString error;
    char ok = sim.Start(&error) ? 1 : 0;
    if (!ok) fprintf(stderr, "simulator: %s\n", qPrintable(error));
    if (write(up[1], &ok, 1) != 1) _exit(1);
    char cmd;
    while (ReadAll(down[0], &cmd, 1)) {
      if (cmd == 'S') {
        SimStats s = sim.Stats();
        if (write(up[1], &s, sizeof s) != ssize_t(sizeof s)) break;
      } else if (cmd == 'Z') {
        sim.ClearCounters();
        if (write(up[1], &cmd, 1) != 1) break;
      } else {
        break;
      }
    }
    sim.Stop();
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  ChildProcess child{pid, down[1], up[0]};
  char ok = 0;
  if (!ReadAll(child.FromChild, &ok, 1) || !ok) child.Pid = -1;
  return child;
}

SimStats ChildStats(const ChildProcess& child) {
  SimStats s;
  char cmd = 'S';
  if (write(child.ToChild, &cmd, 1) == 1) ReadAll(child.FromChild, &s, sizeof s);
  return s;
}

// A phase starts from clean counts, so no gap from before it is counted in it.
SimStats ClearChildStats(const ChildProcess& child) {
  char cmd = 'Z';
  if (write(child.ToChild, &cmd, 1) == 1) ReadAll(child.FromChild, &cmd, 1);
  return SimStats();
}

void StopSimProcess(ChildProcess& child) {
  if (child.Pid <= 0) return;
  char cmd = 'Q';
  if (write(child.ToChild, &cmd, 1) != 1) kill(child.Pid, SIGTERM);
  waitpid(child.Pid, nullptr, 0);
  close(child.ToChild);
  close(child.FromChild);
  child.Pid = -1;
}

// ---- measuring -----------------------------------------------------------------------

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The window's own thread, whose share of the CPU --window also shows.
pthread_t g_WindowThread;

double WindowThreadCpuSeconds() {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(g_WindowThread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long CurrentRssKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long pages = 0, rss = 0;
  if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = -1;
  fclose(f);
  return rss < 0 ? -1 : rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// One bulk phase, of the program or of the client.
struct Bulk {
  double WallS = 0;
  double CpuS = 0;
  double WindowCpuS = 0; // of that, the window's thread (--window only)
  SimStats Before, After;
  QList<QPair<qint64, long>> RssSamples; // transactions done, RSS in KiB
  int Commands() const { return After.Commands - Before.Commands; }
};

// The host gaps of a phase, from the simulator's counts.
struct Gaps {
  double MedianUs = 0, P99Us = 0, MaxUs = 0;
};

Gaps GapsOf(const Bulk& b) {
  std::vector<long> counts(kGapBuckets);
  long total = 0;
  for (int i = 0; i < kGapBuckets; ++i)
    total += counts[size_t(i)] = b.After.GapCount[i] - b.Before.GapCount[i];
  Gaps g;
  if (total == 0) return g;
  auto quantile = [&](double q) {
    const long rank = std::max<long>(1, long(std::ceil(q * double(total))));
    long seen = 0;
    for (int i = 0; i < kGapBuckets; ++i)
      if ((seen += counts[size_t(i)]) >= rank) return (i + 0.5) * kGapBucketUs;
    return double(kGapBuckets * kGapBucketUs);
  };
  g.MedianUs = quantile(0.5);
  g.P99Us = quantile(0.99);
  for (int i = kGapBuckets - 1; i >= 0; --i)
    if (counts[size_t(i)] > 0) {
      // The last bucket holds every longer gap: then the longest seen so far.
      g.MaxUs = i == kGapBuckets - 1 ? double(b.After.MaxGapUs) : (i + 1.0) * kGapBucketUs;
      break;
    }
  return g;
}

// min / median / max of a figure over the runs.
struct Spread {
  std::vector<double> V;
  void Add(double v) { V.push_back(v); }
  QString Text(const char* format = "%.3f") const {
    if (V.empty()) return QStringLiteral("-");
    std::vector<double> s = V;
    std::sort(s.begin(), s.end());
    const double median =
        s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    const QByteArray pattern =
        QByteArray("min ") + format + "  median " + format + "  max " + format;
    return QString::asprintf(pattern.constData(), s.front(), median, s.back());
  }
};

// The engine's observer for a benchmark: answers as the window's user would and
// marks the bulk phase, from the first page label to the last byte of the file.
class BenchObserver : public DumpObserver {
public:
  bool Download = true;
  QString Label;
  const DumpFile* File = nullptr;
  qint64 ExpectBytes = 0;
  bool StopAtExpected = false; // cancel the run once ExpectBytes are in the file
  std::function<void()> BulkStarts, BulkEnds, EachRead;
  bool Started = false, Ended = false;

  bool CancelRequested() override { return StopAtExpected && Ended; }
  bool AskDownload() override { return Download; }
  void OfferFasterBaud(ScopePort&) override {} // keeps the speed, as "Continue" does
  void ShowMessage(const QString& text) override {
    if (StopAtExpected && Ended && text.startsWith("The dump was cancelled")) return;
    fprintf(stderr, "message: %s\n", qPrintable(QString(text).replace('\r', ' ')));
  }
  void SetStatus(const QString&) override {}
  void SetLabel(const QString& text) override {
    Label = text;
    if (!Started && text.contains("PG:")) {
      Started = true;
      if (BulkStarts) BulkStarts();
    }
  }
  void SetProgressMax(int) override {}
  void SetProgress(int) override {}
  void Spin(int) override {
    if (!Started || Ended) return;
    if (File && File->Written >= ExpectBytes) {
      Ended = true;
      if (BulkEnds) BulkEnds();
    } else if (EachRead) {
      EachRead();
    }
  }
  void ReadingStarts() override {}
  void ReadingEnds() override {}
  void RestoreCursor() override {}
};

// The program on one simulator: its engine on a port of its own, or its window.
class Runner {
public:
  Runner(ChildProcess& child, const QString& folder, const QString& portsDir)
      : Folder(folder), Child(child) {
    qputenv("QUILLMAW_PORTS_DIR", portsDir.toLocal8Bit());
  }
  ~Runner() {
    Window.reset();
    if (Port) {
      Port->SetOpen(false);
      Port.reset();
    }
    StopSimProcess(Child);
  }
  bool Ok() const { return Child.Pid > 0; }
  Runner(const Runner&) = delete;

  // Finds the handbox: the window's start-up AutoDetect, or the engine's own
  // opening and identification of COM1 at the simulator's speed.
  bool Connect(int baud) {
    SetDialogObserver([this](const DialogEvent& e) {
      if (e.Text.startsWith("Try to AutoDetect")) return 1;
      if (e.Text.startsWith("Data Mode required")) return ModeAnswer;
      if (e.Kind == "Ask") return 2;
      return 0;
    });
    if (!g_Window) return ConnectEngine(baud);
    Window = std::make_unique<MainWindow>(Folder + "/quillmaw");
    Window->findChild<QTimer*>("autoDetectTimer")->setInterval(1);
    Window->show();
    RunLoopUntil([this] { return Window->SelectionsDone() >= 1; }, 120000);
    return Window->ScopePortForTest().State.ScopeFound;
  }

  ScopePort& ThePort() { return Window ? Window->ScopePortForTest() : *Port; }

  // The engine's next runs stop after expectBytes, the first part of their plan.
  void StopAtExpected(bool stop) { StopEarly = stop; }

  // method: 1 download, 2 peek (the answers to "Data Mode required").
  // Each run writes a file of its own: the save dialog would ask before replacing one.
  Bulk Run(int from, int to, int method, bool logging, qint64 expectBytes, const char* name,
           qint64 sampleEvery = 0) {
    Bulk bulk;
    ModeAnswer = method;
    const QString path = Folder + "/" + name;
    QElapsedTimer wall;
    double cpu0 = 0, windowCpu0 = 0;
    auto starts = [&] {
      bulk.Before = ClearChildStats(Child);
      cpu0 = CpuSeconds();
      if (g_Window) windowCpu0 = WindowThreadCpuSeconds();
      wall.start();
    };
    auto ends = [&] {
      bulk.WallS = double(wall.nsecsElapsed()) / 1e9;
      bulk.CpuS = CpuSeconds() - cpu0;
      if (g_Window) bulk.WindowCpuS = WindowThreadCpuSeconds() - windowCpu0;
      bulk.After = ChildStats(Child);
    };
    if (g_Window) {
      // The phase runs from the first read of the run to the read that fills the
      // file, both seen on the worker as they end: the window's coalesced view of
      // them comes up to a look of the eye late, and may skip the last.
      std::atomic<bool> started{false}, ended{false};
      Window->SetReadHook([&](qint64 done, qint64) {
        if (!started) {
          starts();
          started = true;
        } else if (!ended && done >= expectBytes) {
          ends();
          ended = true;
        } else if (!ended && EachRead) {
          EachRead();
        }
      });
      qint64 nextSample = sampleEvery;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started || ended || sampleEvery <= 0) return;
        const qint64 size = QFileInfo(path + ".part").size();
        if (size / 2 >= nextSample) {
          bulk.RssSamples << qMakePair(size / 2, CurrentRssKb());
          nextSample += sampleEvery;
        }
      });
      if (sampleEvery > 0) poll.start(kPollMs * 10);
      RunWindow(from, to, logging, path);
      Window->SetReadHook({});
      if (!ended)
        fprintf(stderr, "window run: %s\n", started ? "not seen to end" : "not seen to start");
    } else {
      Observer = BenchObserver();
      Observer.ExpectBytes = expectBytes;
      Observer.StopAtExpected = StopEarly;
      Observer.BulkStarts = starts;
      Observer.BulkEnds = ends;
      Observer.EachRead = EachRead;
      SampleEvery = sampleEvery;
      NextSample = sampleEvery;
      Samples = &bulk.RssSamples;
      RunEngine(from, to, method, logging, path, expectBytes);
      Samples = nullptr;
    }
    // A run stopped early keeps its bytes in the part.
    const qint64 size = QFileInfo(StopEarly ? path + ".part" : path).size();
    if (size != expectBytes)
      fprintf(stderr, "warning: %s holds %lld bytes, expected %lld\n", name, (long long)size,
              (long long)expectBytes);
    return bulk;
  }

  std::unique_ptr<MainWindow> Window;
  // Called after each read of a run's bulk phase but its first and last, on
  // the thread that reads, between two of its transactions.
  std::function<void()> EachRead;

private:
  bool ConnectEngine(int baud) {
    InitAppFolders(Folder + "/quillmaw");
    Port = std::make_unique<ScopePort>();
    Port->LogMemo = &Memo;
    InitPort(*Port, "Harvix");
    BindPortEvents(*Port);
    Port->SetComNumber(1);
    Port->SetBaud(baud);
    Port->SetOpen(true);
    ClearLog(*Port); // also makes the port's timer pair
    Port->State.ScopeFound = true;
    Port->State.PortBaud = baud;
    ValidateMount(*Port);
    return Port->State.Scope.ScopeModel != kModelNone;
  }

  // The window's event loop, as the program runs it, until done() holds.
  static void RunLoopUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = kPollMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(pollMs);
    if (!done()) loop.exec();
  }

  void RunWindow(int from, int to, bool logging, const QString& path) {
    Window->findChild<HexSpinEdit*>("fromPageBox")->SetValue(from);
    Window->findChild<HexSpinEdit*>("toPageBox")->SetValue(to);
    Window->findChild<QCheckBox*>("noLogCheck")->setChecked(!logging);
    Window->SetSaveDialogHook([path](QFileDialog* d) {
      d->selectFile(path);
      static_cast<QDialog*>(d)->accept();
    });
    Window->findChild<QPushButton*>("runButton")->click(); // the run goes to the window's worker
    RunLoopUntil([this] { return !Window->RunActive(); }, 600000, kRunPollMs);
    Window->SetSaveDialogHook({});
  }

  void RunEngine(int from, int to, int method, bool logging, const QString& path,
                 qint64 expectBytes) {
    DumpPlan plan;
    plan.From = from;
    plan.To = to;
    plan.NoLog = !logging;
    plan.Model = Port->State.Scope.ScopeModel;
    Observer.Download = method == 1;
    LogDumpHeader(*Port, plan.Model);
    DumpFile file(path);
    if (QString why; !file.Create(why)) {
      fprintf(stderr, "%s\n", qPrintable(why));
      return;
    }
    Observer.File = &file;
    // Memory samples along a long run, taken where the engine reports progress.
    QTimer sampler;
    if (SampleEvery > 0) {
      QObject::connect(&sampler, &QTimer::timeout, [&] {
        while (file.Written / 2 >= NextSample && file.Written < expectBytes) {
          *Samples << qMakePair(file.Written / 2, CurrentRssKb());
          NextSample += SampleEvery;
        }
      });
      sampler.start(kPollMs * 10);
    }
    try {
      RunDump(*Port, plan, file, AppFolder + DumpStem(plan) + "_log.txt", Observer);
    } catch (const std::exception& e) {
      fprintf(stderr, "run failed: %s\n", e.what());
    }
    Observer.File = nullptr;
  }

  QString Folder;
  ChildProcess& Child;
  int ModeAnswer = 1;
  bool StopEarly = false;
  FilteredLog Memo;
  std::unique_ptr<ScopePort> Port;
  BenchObserver Observer;
  qint64 SampleEvery = 0, NextSample = 0;
  QList<QPair<qint64, long>>* Samples = nullptr;
};

// ---- the minimal client --------------------------------------------------------------

// The client shares the line with the program, which holds it open meanwhile
// but does not read it: the event loop does not run while the client does.
class ShareLine {
public:
  explicit ShareLine(ScopePort& port) : Fd(port.Handle()) {
    if (Fd >= 0) ::ioctl(Fd, TIOCNXCL);
  }
  ~ShareLine() {
    if (Fd >= 0) ::ioctl(Fd, TIOCEXCL);
  }

private:
  int Fd;
};

// Times the client's requests: wall and CPU, and the simulator's statistics
// around them. A request that fails leaves the figures unset.
template <class Requests> Bulk MeasureClient(ChildProcess& child, Requests requests) {
  Bulk bulk;
  bulk.Before = ClearChildStats(child);
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  if (!requests()) return bulk;
  bulk.WallS = double(wall.nsecsElapsed()) / 1e9;
  bulk.CpuS = CpuSeconds() - cpu0;
  bulk.After = ChildStats(child);
  return bulk;
}

// Opens the client on the simulator's line, or says why not.
bool OpenClient(MinimalClient& c, speed_t speed) {
  if (c.Open(ComDevicePath(1), speed)) return true;
  fprintf(stderr, "client: cannot open the line: %s\n", strerror(errno));
  return false;
}

// The download run's requests: for every block of the plan its two halves.
Bulk ClientDownload(ChildProcess& child, ScopePort& port, const DumpPlan& plan) {
  Bulk bulk;
  ShareLine share(port);
  MinimalClient c;
  if (!OpenClient(c, B115200)) return bulk;
  char reply[kDownloadHalfBytes];
  if (!c.Send(QByteArray(1, '\x04')) || c.ReadExactly(reply, 1) != 1 || reply[0] != '>') {
    fprintf(stderr, "client: no download mode\n");
    return bulk;
  }
  c.SetMin(kDownloadHalfBytes);
  bulk = MeasureClient(child, [&] {
    for (const DumpSpan& span : DumpSpans(plan)) {
      const int first = span.Offset / kDownloadBlockBytes;
      for (int i = 0; i < span.Reads; ++i)
        for (int half : {0x00, 0x80}) {
          const char request[] = {'R', char(span.Page), char(first + i), char(half), '\x80'};
          if (!c.Send(QByteArray(request, sizeof request)) ||
              c.ReadExactly(reply, kDownloadHalfBytes) != kDownloadHalfBytes) {
            fprintf(stderr, "client: short download reply\n");
            return false;
          }
        }
    }
    return true;
  });
  c.Send("I");
  usleep(useconds_t(kHandboxTimings.LeavePause.count()) * 1000 / 10);
  return bulk;
}

// The standard-peek run's requests: one ":EP<address>#" per word, the first
// `limit` of them when limit >= 0.
Bulk ClientPeek(ChildProcess& child, ScopePort& port, const DumpPlan& plan, int limit = -1,
                bool waitInPoll = false) {
  Bulk bulk;
  ShareLine share(port);
  MinimalClient c;
  c.WaitInPoll = waitInPoll;
  if (!OpenClient(c, B9600)) return bulk;
  return MeasureClient(child, [&] {
    int sent = 0;
    for (const DumpSpan& span : DumpSpans(plan)) {
      qint64 address = qint64(span.Page) * 0x10000 + span.Offset;
      for (int i = 0; i < span.Reads; ++i, address += kPeekWordBytes) {
        if (limit >= 0 && sent++ == limit) return true;
        if (!c.Send(":EP" + QByteArray::number(address) + "#") || !c.ReadUntil('#')) {
          fprintf(stderr, "client: no peek reply\n");
          return false;
        }
      }
    }
    return true;
  });
}

// The page the peek figures read, as the clients read it.
DumpPlan PeekPagePlan(const ScopePort& port) {
  DumpPlan plan;
  plan.Method = DumpMethod::StandardPeek;
  plan.From = plan.To = kPeekPage;
  plan.Model = port.State.Scope.ScopeModel;
  return plan;
}

// Each figure has its own simulator, registered as COM1 in a ports folder of its own.
QString PortsDirOf(const QString& folder, const char* figure) {
  return folder + "/ports-" + figure;
}

QByteArray HoldFigure(int hold) {
  return "s6-" + QByteArray::number(kAdapterHoldsMs[hold]) + "ms";
}

SimConfig ConfigOf(const QString& folder, const char* figure) {
  SimConfig c;
  c.Model = "497";
  c.ComNumber = 1;
  c.PortsDir = PortsDirOf(folder, figure);
  QDir().mkpath(c.PortsDir);
  if (!strcmp(figure, "s1")) {
    c.Baud = kLineBaud;
    c.PaceAtLineRate = true;
    c.PaceFifoBytes = g_FifoBytes;
    c.TurnaroundUs = kTurnaroundUs;
  } else {
    c.ExtPeek = 0; // standard peek only
    // A long run needs more pages than a 497 has: an LX200GPS reaches 6Fh.
    if (!strcmp(figure, "s5")) c.Model = "lx200gps";
  }
  for (int hold = 0; hold < kHoldCount; ++hold)
    if (HoldFigure(hold) == figure) {
      c.PaceAtLineRate = true; // at the handbox's own 9600 baud
      c.ReplyHoldMs = kAdapterHoldsMs[hold];
    }
  return c;
}

const char* Through() {
  return g_Window ? "the main window" : "the dump engine";
}

void PrintGaps(const char* figure, const char* who, const std::vector<Gaps>& gaps) {
  Spread median, p99, max;
  for (const Gaps& g : gaps) {
    median.Add(g.MedianUs / 1000);
    p99.Add(g.P99Us / 1000);
    max.Add(g.MaxUs / 1000);
  }
  printf("S4 host gap in %s, %s (ms):\n", figure, who);
  printf("   median  %s\n   99th    %s\n   maximum %s\n", qPrintable(median.Text("%.3f")),
         qPrintable(p99.Text("%.3f")), qPrintable(max.Text("%.3f")));
}

void S1S2(const QString& folder, ChildProcess& child) {
  Runner r(child, folder, PortsDirOf(folder, "s1"));
  if (!r.Ok() || !r.Connect(kLineBaud)) {
    printf("S1/S2: no handbox found\n");
    return;
  }
  Spread wallRatio, cpuShare, clientCpuShare, windowCpuShare, progWall, clientWall;
  std::vector<Gaps> progGaps, clientGaps;
  for (int run = 0; run < g_Runs; ++run) {
    // A run ends with the port back at 9600; this handbox stays at the line's speed.
    r.ThePort().SetBaud(kLineBaud);
    r.ThePort().State.PortBaud = kLineBaud;
    const Bulk p = r.Run(0, kDownloadPages - 1, 1, false, qint64(kDownloadPages) * kHalfPage,
                         qPrintable(QString("s1-%1.bin").arg(run)));
    DumpPlan plan;
    plan.Method = DumpMethod::Download;
    plan.From = 0;
    plan.To = kDownloadPages - 1;
    plan.Model = r.ThePort().State.Scope.ScopeModel;
    const Bulk c = ClientDownload(child, r.ThePort(), plan);
    if (p.WallS <= 0 || c.WallS <= 0 || p.Commands() <= 0 || c.Commands() <= 0) {
      fprintf(stderr, "S1 run %d: program %d requests in %.3f s, client %d in %.3f s\n", run,
              p.Commands(), p.WallS, c.Commands(), c.WallS);
      continue;
    }
    // Per request: the window's phase starts at its first read, one request in.
    wallRatio.Add((p.WallS / p.Commands()) / (c.WallS / c.Commands()));
    cpuShare.Add(p.CpuS / p.WallS);
    clientCpuShare.Add(c.CpuS / c.WallS);
    windowCpuShare.Add(p.WindowCpuS / p.WallS);
    progWall.Add(p.WallS);
    clientWall.Add(c.WallS);
    progGaps.push_back(GapsOf(p));
    clientGaps.push_back(GapsOf(c));
  }
  printf("S1 download, %d pages at %d baud, line in groups of %d bytes, through %s, %d runs\n",
         kDownloadPages, kLineBaud, g_FifoBytes, Through(), int(wallRatio.V.size()));
  printf("S1 program wall / client wall: %s\n", qPrintable(wallRatio.Text("%.4f")));
  printf("   program wall (s): %s\n   client wall (s):  %s\n", qPrintable(progWall.Text()),
         qPrintable(clientWall.Text()));
  printf("S2 program CPU / wall:         %s\n", qPrintable(cpuShare.Text("%.4f")));
  printf("   client CPU / wall:          %s\n", qPrintable(clientCpuShare.Text("%.4f")));
  if (g_Window)
    printf("   of the program's, the window thread's: %s\n",
           qPrintable(windowCpuShare.Text("%.4f")));
  PrintGaps("S1", "program", progGaps);
  PrintGaps("S1", "client", clientGaps);
}

// S3's run-to-run comparison meets the machine's drift over seconds. This pass
// cancels it: every kSliceReads reads of the program's run, between two of its
// transactions, the client and then the polling client read as many. Each
// figure is per transaction: the program's wall leaves the clients' slices out.
struct Interleaved {
  Spread WallRatio, PollRatio, OverPoll;
};

Interleaved S3Interleaved(Runner& r, ChildProcess& child, const DumpPlan& plan) {
  Interleaved out;
  for (int run = 0; run < g_Runs; ++run) {
    double slicesS = 0, clientS = 0, pollS = 0;
    int reads = 0, slices = 0;
    bool failed = false;
    r.EachRead = [&] {
      if (++reads % kSliceReads != 0 || failed) return;
      QElapsedTimer slice;
      slice.start();
      const Bulk c = ClientPeek(child, r.ThePort(), plan, kSliceReads);
      const Bulk q = ClientPeek(child, r.ThePort(), plan, kSliceReads, true);
      slicesS += double(slice.nsecsElapsed()) / 1e9;
      failed = c.WallS <= 0 || q.WallS <= 0;
      clientS += c.WallS;
      pollS += q.WallS;
      ++slices;
    };
    const Bulk p =
        r.Run(kPeekPage, kPeekPage, 2, true, kHalfPage, qPrintable(QString("s3i-%1.bin").arg(run)));
    r.EachRead = nullptr;
    if (failed || slices == 0 || p.WallS <= slicesS) {
      fprintf(stderr, "S3 interleaved run %d: no figure\n", run);
      continue;
    }
    // The phase holds every read of the run but the first.
    const double programWall = (p.WallS - slicesS) / (reads + 1);
    const double clientWall = clientS / (slices * kSliceReads);
    const double pollWall = pollS / (slices * kSliceReads);
    out.WallRatio.Add(programWall / clientWall);
    out.PollRatio.Add(pollWall / clientWall);
    out.OverPoll.Add(programWall / pollWall);
  }
  return out;
}

void S3(const QString& folder, ChildProcess& child) {
  Runner r(child, folder, PortsDirOf(folder, "s3"));
  if (!r.Ok() || !r.Connect(kNormalBaud)) {
    printf("S3: no handbox found\n");
    return;
  }
  Spread wallRatio, cpuRatio, progCpuUs, clientCpuUs, windowCpuUs, rate, pollRatio, overPoll;
  std::vector<Gaps> progGaps, clientGaps;
  const DumpPlan plan = PeekPagePlan(r.ThePort());
  for (int run = 0; run < g_Runs; ++run) {
    const Bulk p =
        r.Run(kPeekPage, kPeekPage, 2, true, kHalfPage, qPrintable(QString("s3-%1.bin").arg(run)));
    const Bulk c = ClientPeek(child, r.ThePort(), plan);
    const Bulk polling = ClientPeek(child, r.ThePort(), plan, -1, true);
    if (p.WallS <= 0 || c.WallS <= 0 || polling.WallS <= 0 || p.Commands() <= 0 ||
        c.Commands() <= 0 || polling.Commands() <= 0) {
      fprintf(stderr,
              "S3 run %d: program %d peeks in %.3f s, client %d in %.3f s, %d in %.3f s polling\n",
              run, p.Commands(), p.WallS, c.Commands(), c.WallS, polling.Commands(), polling.WallS);
      continue;
    }
    const double pPer = p.CpuS / p.Commands(), cPer = c.CpuS / c.Commands();
    const double pWall = p.WallS / p.Commands(), cWall = c.WallS / c.Commands(),
                 pollWall = polling.WallS / polling.Commands();
    pollRatio.Add(pollWall / cWall);
    overPoll.Add(pWall / pollWall);
    wallRatio.Add(pWall / cWall);
    cpuRatio.Add(pPer / cPer);
    progCpuUs.Add(pPer * 1e6);
    clientCpuUs.Add(cPer * 1e6);
    windowCpuUs.Add(p.WindowCpuS / p.Commands() * 1e6);
    rate.Add(p.Commands() / p.WallS);
    progGaps.push_back(GapsOf(p));
    clientGaps.push_back(GapsOf(c));
  }
  const Interleaved mixed = S3Interleaved(r, child, plan);
  printf("S3 standard peek, one half page (%d peeks), log on, through %s, %d runs\n",
         kReadsPerHalfPage, Through(), int(wallRatio.V.size()));
  printf("S3 program wall / client wall: %s\n", qPrintable(wallRatio.Text()));
  printf("   polling client wall / client wall:  %s\n", qPrintable(pollRatio.Text()));
  printf("   program wall / polling client wall: %s\n", qPrintable(overPoll.Text()));
  printf("S3 program CPU / client CPU per transaction: %s\n", qPrintable(cpuRatio.Text()));
  printf("   program CPU per peek (us): %s\n   client CPU per peek (us):  %s\n",
         qPrintable(progCpuUs.Text("%.1f")), qPrintable(clientCpuUs.Text("%.1f")));
  if (g_Window)
    printf("   of the program's, the window thread's (us): %s\n",
           qPrintable(windowCpuUs.Text("%.1f")));
  printf("   program peeks/s: %s\n", qPrintable(rate.Text("%.0f")));
  printf("S3 interleaved, the clients reading %d peeks after every %d of the program's, %d runs:\n",
         kSliceReads, kSliceReads, int(mixed.WallRatio.V.size()));
  printf("   program wall / client wall:         %s\n", qPrintable(mixed.WallRatio.Text()));
  printf("   polling client wall / client wall:  %s\n", qPrintable(mixed.PollRatio.Text()));
  printf("   program wall / polling client wall: %s\n", qPrintable(mixed.OverPoll.Text()));
  PrintGaps("S3", "program", progGaps);
  PrintGaps("S3", "client", clientGaps);
}

void S5(const QString& folder, ChildProcess& child, qint64 count) {
  Runner r(child, folder, PortsDirOf(folder, "s5"));
  if (!r.Ok() || !r.Connect(kNormalBaud)) {
    printf("S5: no handbox found\n");
    return;
  }
  const int pages = int((count + kReadsPerHalfPage - 1) / kReadsPerHalfPage);
  const long before = CurrentRssKb();
  Bulk b = r.Run(0, pages - 1, 2, true, qint64(pages) * kHalfPage, "s5.bin", count / 10);
  const long peak = PeakRssKb();
  const struct mallinfo2 heap = mallinfo2();
  printf("   heap in use %.1f MB, free in the heap %.1f MB, mapped %.1f MB\n",
         heap.uordblks / 1048576.0, heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0);
  printf("S5 memory, through %s: peak RSS %.1f MB after %lld logged standard peeks in %.1f s "
         "(RSS before the run %.1f MB)\n",
         Through(), peak / 1024.0, (long long)pages * kReadsPerHalfPage, b.WallS, before / 1024.0);
  printf("   RSS along the run:");
  for (const auto& s : b.RssSamples)
    printf(" %lldk:%.1fMB", (long long)s.first / 1000, s.second / 1024.0);
  printf("\n");
  const QString stem = folder + "/GPSDump x00tox" + HexText(pages - 1);
  printf("   log files: %s %.1f MB, its _full companion %.1f MB\n",
         qPrintable(QFileInfo(stem + "_log.txt").fileName()),
         QFileInfo(stem + "_log.txt").size() / 1e6, QFileInfo(stem + "_log_full.txt").size() / 1e6);
}

void S6(const QString& folder, ChildProcess* children) {
  // The slice is cut by the engine's observer; the window has no such stop.
  const bool window = g_Window;
  g_Window = false;
  const int peeks = g_S6Peeks;
  Spread wallRatio[kHoldCount], progMs[kHoldCount], clientMs[kHoldCount], projected[kHoldCount];
  std::vector<double> perPeek[kHoldCount];
  for (int hold = 0; hold < kHoldCount; ++hold) {
    const QByteArray figure = HoldFigure(hold);
    Runner r(children[hold], folder, PortsDirOf(folder, figure.constData()));
    if (!r.Ok() || !r.Connect(kNormalBaud)) {
      printf("S6: no handbox found at a hold of %d ms\n", kAdapterHoldsMs[hold]);
      continue;
    }
    r.StopAtExpected(true);
    for (int run = 0; run < g_Runs; ++run) {
      const Bulk p = r.Run(kPeekPage, kPeekPage, 2, true, qint64(peeks) * kPeekWordBytes,
                           qPrintable(figure + "-" + QByteArray::number(run) + ".bin"));
      const Bulk c = ClientPeek(children[hold], r.ThePort(), PeekPagePlan(r.ThePort()), peeks);
      if (p.WallS <= 0 || c.WallS <= 0 || p.Commands() != peeks || c.Commands() != peeks) {
        fprintf(stderr, "S6 %d ms run %d: program %d peeks in %.3f s, client %d in %.3f s\n",
                kAdapterHoldsMs[hold], run, p.Commands(), p.WallS, c.Commands(), c.WallS);
        continue;
      }
      const double pPer = p.WallS / peeks, cPer = c.WallS / peeks;
      wallRatio[hold].Add(pPer / cPer);
      progMs[hold].Add(pPer * 1e3);
      clientMs[hold].Add(cPer * 1e3);
      projected[hold].Add(pPer * kReadsPerHalfPage);
      perPeek[hold].push_back(pPer);
    }
  }
  g_Window = window;
  printf("S6 standard peek at %d baud paced at line rate, the first %d peeks of a half page, "
         "through the dump engine, %d runs\n",
         kNormalBaud, peeks, g_Runs);
  for (int hold = 0; hold < kHoldCount; ++hold) {
    printf("S6 hold %2d ms: program wall / client wall: %s  (%d runs)\n", kAdapterHoldsMs[hold],
           qPrintable(wallRatio[hold].Text("%.4f")), int(wallRatio[hold].V.size()));
    printf("   program per peek (ms): %s\n   client per peek (ms):  %s\n",
           qPrintable(progMs[hold].Text("%.2f")), qPrintable(clientMs[hold].Text("%.2f")));
  }
  // Runs are paired in their order: the n-th at the long hold over the n-th at the short.
  Spread cost;
  for (size_t i = 0; i < std::min(perPeek[0].size(), perPeek[1].size()); ++i)
    cost.Add(perPeek[0][i] / perPeek[1][i]);
  printf("S6 latency cost: program time per peek at %d ms / at %d ms: %s\n", kAdapterHoldsMs[0],
         kAdapterHoldsMs[1], qPrintable(cost.Text()));
  for (int hold = 0; hold < kHoldCount; ++hold)
    printf("   projected half page (%d peeks) at %2d ms (s): %s\n", kReadsPerHalfPage,
           kAdapterHoldsMs[hold], qPrintable(projected[hold].Text("%.1f")));
}

} // namespace

int main(int argc, char** argv) {
  g_WindowThread = pthread_self();
  bool s1 = false, s3 = false, s5 = false, s6 = false;
  qint64 s5Count = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "s1") || !strcmp(argv[i], "s2"))
      s1 = true;
    else if (!strcmp(argv[i], "s3"))
      s3 = true;
    else if (!strcmp(argv[i], "s5"))
      s5 = true;
    else if (!strcmp(argv[i], "s6"))
      s6 = true;
    else if (!strcmp(argv[i], "--s6-peeks") && i + 1 < argc)
      g_S6Peeks = std::clamp(atoi(argv[++i]), 1, kReadsPerHalfPage);
    else if (!strcmp(argv[i], "--s5-count") && i + 1 < argc)
      s5Count = atoll(argv[++i]);
    else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
      g_Runs = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--fifo") && i + 1 < argc)
      g_FifoBytes = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--window"))
      g_Window = true;
    else {
      fprintf(stderr,
              "usage: %s [s1] [s3] [s5] [s6] [--runs N] [--s5-count N] [--s6-peeks N] [--fifo N] "
              "[--window]\n"
              "  no figure named: s1 s3 s5; s6 (an adapter's latency, slow) only when named\n",
              argv[0]);
      return 2;
    }
  }
  if (!s1 && !s3 && !s5 && !s6) s1 = s3 = s5 = true;

  QTemporaryDir folder;
  // The program keeps its logs in this scratch folder, not in the user's.
  QFile(folder.filePath(kPortableMarkerName)).open(QIODevice::WriteOnly);
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  // The window paints on the X server it is given (xvfb-run); without one, offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      !(g_Window && !qEnvironmentVariableIsEmpty("DISPLAY")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  FlashMessageMs = 20;

  // The simulators are forked before Qt starts any thread of its own.
  ChildProcess c1, c3, c5;
  if (s1) c1 = StartSimProcess(ConfigOf(folder.path(), "s1"));
  if (s3) c3 = StartSimProcess(ConfigOf(folder.path(), "s3"));
  if (s5) c5 = StartSimProcess(ConfigOf(folder.path(), "s5"));
  ChildProcess c6[kHoldCount];
  for (int hold = 0; s6 && hold < kHoldCount; ++hold)
    c6[hold] = StartSimProcess(ConfigOf(folder.path(), HoldFigure(hold).constData()));

  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  int qargc = 1;
  QApplication app(qargc, argv);
  // The engine runs as the command line runs it, whose prompter keeps no cursor;
  // the window's would change the screen's for every transaction on this thread.
  if (g_Window) InstallWindowPrompting();
  printf("Platform: %s\n", qPrintable(QGuiApplication::platformName()));
  if (s1) S1S2(folder.path(), c1);
  if (s3) S3(folder.path(), c3);
  if (s5) S5(folder.path(), c5, s5Count);
  if (s6) S6(folder.path(), c6);
  SetDialogObserver({});
  return 0;
}
