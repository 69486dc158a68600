// Dump benchmark: the dump engine, or the real main window and its Run button,
// against the simulated handbox.
//
//   bench_dump [d1] [d3] [d4] [--d4-count N] [--fifo N] [--window]
//              (no figure named: all three)
//
// By default the engine runs on the port directly, without the window;
// --window runs every figure through the window as a user does.
//
// D1/D2  download-mode dump of 4 pages of a 497 at 115200 baud, the simulator
//        pacing at line rate and handing its bytes over in groups of --fifo
//        (default 8, the receive trigger level Linux programs into a 16550A UART;
//        1 = byte by byte, the worst case; 62 is a USB adapter's packet): line
//        efficiency (on-wire minimum / wall time) and the program's CPU share over the same
//        interval.
// D3     unpaced standard-peek dump, communication log on: transactions/second.
// D4     standard-peek dump of N (default 1,000,000) logged transactions: peak
//        resident memory, with samples along the way to show it stays flat.
//
// The simulator runs in a child process, so that the CPU and memory figures are
// the program's alone; it reports its line statistics back over a pipe.
#include "HandboxSim.h"
#include "app/Dump.h"
#include "app/DumpRun.h"
#include "protocol/ScopeIdent.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"
#include "util/widgets/Dialogs.h"
#include "util/widgets/HexSpinEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kLineBaud = 115200;
constexpr int kTurnaroundUs = 200;
constexpr int kBitsPerByte = 10;
int g_FifoBytes = 8;
bool g_Window = false;
constexpr int kPollMs = 10;
constexpr int kHalfPage = 0x8000;
constexpr int kReadsPerHalfPage = 0x4000;

// ---- the simulator in a child process --------------------------------------------

struct TChild {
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

// The child answers "S" with its statistics and "Q" by stopping.
TChild StartSimProcess(const SimConfig& config) {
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
      } else {
        break;
      }
    }
    sim.Stop();
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  TChild child{pid, down[1], up[0]};
  char ok = 0;
  if (!ReadAll(child.FromChild, &ok, 1) || !ok) child.Pid = -1;
  return child;
}

SimStats ChildStats(const TChild& child) {
  SimStats s;
  char cmd = 'S';
  if (write(child.ToChild, &cmd, 1) == 1) ReadAll(child.FromChild, &s, sizeof s);
  return s;
}

void StopSimProcess(TChild& child) {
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

// The bulk phase of a run: from the first page label to the moment the dump
// file holds all its bytes (so the fixed waits before and after are left out).
struct TBulk {
  double WallS = 0;
  double CpuS = 0;
  SimStats Before, After;
  QList<QPair<qint64, long>> RssSamples; // bytes written, RSS in KiB
};

// The engine's observer for a benchmark: answers as the window's user would and
// keeps the label, which marks the start of the bulk phase.
class TBenchObserver : public TDumpObserver {
public:
  bool Download = true;
  QString Label;
  bool CancelRequested() override { return false; }
  bool AskDownload() override { return Download; }
  void OfferFasterBaud(TScopePort&) override {} // keeps the speed, as "Continue" does
  void ShowMessage(const QString& text) override {
    fprintf(stderr, "message: %s\n", qPrintable(QString(text).replace('\r', ' ')));
  }
  void SetStatus(const QString&) override {}
  void SetLabel(const QString& text) override { Label = text; }
  void SetProgressMax(int) override {}
  void SetProgress(int) override {}
  void Spin(int) override {}
  void ReadingStarts() override {}
  void ReadingEnds() override {}
  void RestoreCursor() override {}
};

class TRunner {
public:
  TRunner(TChild& child, const QString& folder, const QString& portsDir)
      : Folder(folder), Child(child) {
    qputenv("QUILLMAW_PORTS_DIR", portsDir.toLocal8Bit());
  }
  ~TRunner() {
    Window.reset();
    if (Port) {
      Port->SetOpen(false);
      Port.reset();
      FreeFullLog();
    }
    StopSimProcess(Child);
  }
  bool Ok() const { return Child.Pid > 0; }
  TRunner(const TRunner&) = delete;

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
    Window = std::make_unique<TFHarvix>(Folder + "/quillmaw");
    Window->Timer1->setInterval(1);
    Window->show();
    QElapsedTimer t;
    t.start();
    while (Window->SelectionsDone() < 1 && t.elapsed() < 120000)
      QApplication::processEvents();
    return ScopeFound;
  }

  TBulk Run(int from, int to, int method, bool logging, qint64 expectBytes, const char* name,
            qint64 sampleEvery = 0) {
    TBulk bulk;
    ModeAnswer = method;
    const QString path = Folder + "/" + name;
    const QString part = path + ".part";
    QElapsedTimer wall;
    double cpu0 = 0;
    bool started = false, ended = false;
    qint64 nextSample = sampleEvery;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!started && Label().contains("PG:")) {
        started = true;
        bulk.Before = ChildStats(Child);
        cpu0 = CpuSeconds();
        wall.start();
      }
      if (started && !ended) {
        const qint64 size = QFileInfo(part).size();
        if (sampleEvery > 0 && size / 2 >= nextSample) {
          bulk.RssSamples << qMakePair(size / 2, CurrentRssKb());
          nextSample += sampleEvery;
        }
        if (size >= expectBytes) {
          ended = true;
          bulk.WallS = double(wall.nsecsElapsed()) / 1e9;
          bulk.CpuS = CpuSeconds() - cpu0;
          bulk.After = ChildStats(Child);
          poll.stop();
        }
      }
    });
    poll.start(kPollMs);
    if (g_Window)
      RunWindow(from, to, logging, path);
    else
      RunEngine(from, to, method, logging, path);
    if (QFileInfo(path).size() != expectBytes)
      fprintf(stderr, "warning: %s holds %lld bytes, expected %lld\n", name,
              (long long)QFileInfo(path).size(), (long long)expectBytes);
    return bulk;
  }

  std::unique_ptr<TFHarvix> Window;

private:
  QString Label() const { return Window ? Window->Label4->text() : Observer.Label; }

  bool ConnectEngine(int baud) {
    InitConnectionState(Folder + "/quillmaw");
    Port = std::make_unique<TScopePort>();
    Port->LogMemo = &Memo;
    InitPort(*Port, "Harvix");
    BindPortEvents(*Port);
    Port->SetComNumber(1);
    Port->SetBaud(baud);
    Port->SetOpen(true);
    ClearLog(*Port); // also makes the port's timer pair
    ScopeFound = true;
    PortBaud = baud;
    ValidateMount(*Port);
    return CurrentScope.ScopeModel != kModelNone;
  }

  void RunWindow(int from, int to, bool logging, const QString& path) {
    Window->RxFrom->SetValue(from);
    Window->RxTo->SetValue(to);
    Window->CBNoLog->setChecked(!logging);
    SaveDialogHook = [path](QFileDialog* d) {
      d->selectFile(path);
      static_cast<QDialog*>(d)->accept();
    };
    Window->SBLoad->click(); // returns when the run is over
    SaveDialogHook = {};
  }

  void RunEngine(int from, int to, int method, bool logging, const QString& path) {
    TDumpPlan plan;
    plan.From = from;
    plan.To = to;
    plan.NoLog = !logging;
    plan.Model = CurrentScope.ScopeModel;
    Observer.Download = method == 1;
    LogDumpHeader(*Port, plan.Model);
    TDumpFile file(path);
    if (!file.Create()) {
      fprintf(stderr, "cannot create %s\n", qPrintable(path));
      return;
    }
    try {
      RunDump(*Port, plan, file, AppFolder + DumpStem(plan) + "_log.txt", Observer);
    } catch (const std::exception& e) {
      fprintf(stderr, "run failed: %s\n", e.what());
    }
  }

  QString Folder;
  TChild& Child;
  int ModeAnswer = 1;
  TLogLines Memo;
  std::unique_ptr<TScopePort> Port;
  TBenchObserver Observer;
};

// Each figure has its own simulator, registered as COM1 in a ports folder of its own.
QString PortsDirOf(const QString& folder, const char* figure) {
  return folder + "/ports-" + figure;
}

SimConfig ConfigOf(const QString& folder, const char* figure) {
  SimConfig c;
  c.Model = "497";
  c.ComNumber = 1;
  c.PortsDir = PortsDirOf(folder, figure);
  QDir().mkpath(c.PortsDir);
  if (!strcmp(figure, "d1")) {
    c.Baud = kLineBaud;
    c.PaceAtLineRate = true;
    c.PaceFifoBytes = g_FifoBytes;
    c.TurnaroundUs = kTurnaroundUs;
  } else {
    c.ExtPeek = 0; // standard peek only
    // A long run needs more pages than a 497 has: an LX200GPS reaches 6Fh.
    if (!strcmp(figure, "d4")) c.Model = "lx200gps";
  }
  return c;
}

void D1D2(const QString& folder, TChild& child) {
  TRunner r(child, folder, PortsDirOf(folder, "d1"));
  if (!r.Ok() || !r.Connect(kLineBaud)) {
    printf("D1/D2: no handbox found\n");
    return;
  }
  const int pages = 4;
  TBulk b = r.Run(0, pages - 1, 1, false, qint64(pages) * kHalfPage, "d1.bin");
  const qint64 bytes =
      (b.After.BytesIn - b.Before.BytesIn) + (b.After.BytesOut - b.Before.BytesOut);
  const double turnaround = double(b.After.TurnaroundUs - b.Before.TurnaroundUs) / 1e6;
  const double minimum = double(bytes) * kBitsPerByte / kLineBaud + turnaround;
  printf("Through: %s\n", g_Window ? "the main window" : "the dump engine");
  printf("Line delivery: groups of %d bytes\n", g_FifoBytes);
  printf("D1 line efficiency: %.3f  (on-wire minimum %.3f s = %lld bytes x %d / %d + %.3f s "
         "turnaround; wall %.3f s; %d commands)\n",
         minimum / b.WallS, minimum, (long long)bytes, kBitsPerByte, kLineBaud, turnaround, b.WallS,
         b.After.Commands - b.Before.Commands);
  printf("   host gap (end of a reply to the next request): %.0f us per command\n",
         double(b.After.HostGapUs - b.Before.HostGapUs) /
             std::max(1, b.After.Commands - b.Before.Commands));
  printf("D2 CPU share:       %.4f  (CPU %.3f s over wall %.3f s)\n", b.CpuS / b.WallS, b.CpuS,
         b.WallS);
}

void D3(const QString& folder, TChild& child) {
  TRunner r(child, folder, PortsDirOf(folder, "d3"));
  if (!r.Ok() || !r.Connect(kNormalBaud)) {
    printf("D3: no handbox found\n");
    return;
  }
  TBulk b = r.Run(1, 1, 2, true, kHalfPage, "d3.bin");
  const int commands = b.After.Commands - b.Before.Commands;
  printf("D3 host overhead:   %.0f transactions/s  (%d standard peeks, log on, in %.3f s; CPU "
         "%.3f s)\n",
         commands / b.WallS, commands, b.WallS, b.CpuS);
}

void D4(const QString& folder, TChild& child, qint64 count) {
  TRunner r(child, folder, PortsDirOf(folder, "d4"));
  if (!r.Ok() || !r.Connect(kNormalBaud)) {
    printf("D4: no handbox found\n");
    return;
  }
  const int pages = int((count + kReadsPerHalfPage - 1) / kReadsPerHalfPage);
  const long before = CurrentRssKb();
  TBulk b = r.Run(0, pages - 1, 2, true, qint64(pages) * kHalfPage, "d4.bin", count / 10);
  const long peak = PeakRssKb();
  printf("D4 memory:          peak RSS %.1f MB after %lld logged standard peeks in %.1f s "
         "(RSS before the run %.1f MB)\n",
         peak / 1024.0, (long long)pages * kReadsPerHalfPage, b.WallS, before / 1024.0);
  printf("   RSS along the run:");
  for (const auto& s : b.RssSamples)
    printf(" %lldk:%.1fMB", (long long)s.first / 1000, s.second / 1024.0);
  printf("\n");
  const QString stem = folder + "/GPSDump x00tox" + HexText(pages - 1);
  printf("   log files: %s %.1f MB, its _full companion %.1f MB\n",
         qPrintable(QFileInfo(stem + "_log.txt").fileName()),
         QFileInfo(stem + "_log.txt").size() / 1e6, QFileInfo(stem + "_log_full.txt").size() / 1e6);
}

} // namespace

int main(int argc, char** argv) {
  bool d1 = false, d3 = false, d4 = false;
  qint64 d4Count = 1000000;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "d1") || !strcmp(argv[i], "d2"))
      d1 = true;
    else if (!strcmp(argv[i], "d3"))
      d3 = true;
    else if (!strcmp(argv[i], "d4"))
      d4 = true;
    else if (!strcmp(argv[i], "--d4-count") && i + 1 < argc)
      d4Count = atoll(argv[++i]);
    else if (!strcmp(argv[i], "--fifo") && i + 1 < argc)
      g_FifoBytes = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--window"))
      g_Window = true;
    else {
      fprintf(stderr, "usage: %s [d1] [d3] [d4] [--d4-count N] [--fifo N] [--window]\n", argv[0]);
      return 2;
    }
  }
  if (!d1 && !d3 && !d4) d1 = d3 = d4 = true;

  QTemporaryDir folder;
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  FlashMessageMs = 20;

  // The simulators are forked before Qt starts any thread of its own.
  TChild c1, c3, c4;
  if (d1) c1 = StartSimProcess(ConfigOf(folder.path(), "d1"));
  if (d3) c3 = StartSimProcess(ConfigOf(folder.path(), "d3"));
  if (d4) c4 = StartSimProcess(ConfigOf(folder.path(), "d4"));

  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  int qargc = 1;
  QApplication app(qargc, argv);
  InstallWindowPrompting();
  if (d1) D1D2(folder.path(), c1);
  if (d3) D3(folder.path(), c3);
  if (d4) D4(folder.path(), c4, d4Count);
  SetDialogObserver({});
  return 0;
}
