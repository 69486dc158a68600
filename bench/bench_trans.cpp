// Host overhead of the serial transactions: standard-peek transactions per
// second against the unpaced simulator, with the communication log on.
//
//   bench_trans [--count N] [--seconds S] [--idle-wait MS]
//
// Prints transactions per second, CPU time per transaction, the log sizes and
// the peak resident memory. --idle-wait first runs one transaction that waits
// MS milliseconds for an answer that never comes, and prints its CPU share.
#include "HandboxSim.h"
#include "protocol/ScopeState.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {
constexpr int kCom = 42;
constexpr int kPeekTimeoutMs = 5000;
constexpr uint32_t kFirstAddress = 0x8000;
constexpr qint64 kSimClearEvery = 10000;
} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
  // The command line's prompter, as quillmaw-dump runs transactions on its main
  // thread: the window's would change the screen's cursor for every one.
  QApplication app(argc, argv);
  qint64 count = 20000;
  double seconds = 0;
  int idleWaitMs = 0;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--count") count = args[i + 1].toLongLong();
    if (args[i] == "--seconds") seconds = args[i + 1].toDouble();
    if (args[i] == "--idle-wait") idleWaitMs = args[i + 1].toInt();
  }

  QTemporaryDir ports, appDir;
  qputenv("QUILLMAW_PORTS_DIR", ports.path().toLocal8Bit());
  // The program keeps its logs in this scratch folder, not in the user's.
  QFile(appDir.filePath(kPortableMarkerName)).open(QIODevice::WriteOnly);
  InitAppFolders(appDir.path() + "/quillmaw");

  SimConfig c;
  c.ComNumber = kCom;
  c.PortsDir = ports.path();
  c.DropCommand = ":GVD#"; // the silent command of --idle-wait
  HandboxSim sim(c);
  QString error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
    return 1;
  }
  ScopePort port;
  FilteredLog memo;
  InitPort(port, "Harvix");
  port.LogMemo = &memo;
  BindPortEvents(port);
  port.SetComNumber(kCom);
  port.SetOpen(true);
  ClearLog(port);

  if (idleWaitMs > 0) {
    QElapsedTimer idle;
    idle.start();
    const std::clock_t idleCpu = std::clock();
    port.TimeoutExpected = true;
    QByteArray reply;
    GetTerminatedSerialResult(port, ":GVD#", "#", reply, idleWaitMs);
    const double cpuMs = double(std::clock() - idleCpu) * 1000 / CLOCKS_PER_SEC;
    std::printf("idle wait         %lld ms wall, %.1f ms cpu (%.4f)\n", (long long)idle.elapsed(),
                cpuMs, cpuMs / double(idle.elapsed()));
  }

  QElapsedTimer wall;
  wall.start();
  const std::clock_t cpu0 = std::clock();
  qint64 done = 0, bad = 0;
  uint32_t address = kFirstAddress;
  for (;;) {
    if (seconds > 0 ? wall.elapsed() >= seconds * 1000 : done >= count) break;
    QByteArray reply;
    GetTerminatedSerialResult(port, ":EP" + QByteArray::number(address) + "#", "#", reply,
                              kPeekTimeoutMs);
    bool ok = false;
    reply.toInt(&ok);
    if (!ok) ++bad;
    address = (address + 2) & 0xFFFFFF;
    ++done;
    // The simulator records every command; that is its memory, not ours.
    if (done % kSimClearEvery == 0) sim.ClearCounters();
  }
  RefreshLog(port);
  const double wallS = wall.elapsed() / 1000.0;
  const double cpuS = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("transactions      %lld (%lld bad replies)\n", (long long)done, (long long)bad);
  std::printf("wall              %.2f s\n", wallS);
  std::printf("per second        %.0f\n", done / wallS);
  std::printf("cpu / wall        %.2f\n", cpuS / wallS);
  std::printf("filtered log      %lld lines\n", (long long)memo.Count());
  std::printf("full log          %lld lines\n",
              port.FullLog ? (long long)port.FullLog->Count() : 0LL);
  std::printf("peak RSS          %.1f MB\n", ru.ru_maxrss / 1024.0);
  port.SetOpen(false);
  return bad == 0 ? 0 : 2;
}
