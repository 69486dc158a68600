// COM numbers on Linux: the ports folder of links over the system map.
#include "PlatformTest.h"
#include "platform/ComPortMap.h"
#include "platform/PtyPeer.h"

#include "platform/ApdComPort.h"
#include "platform/Guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
class ComPortMapTest : public PlatformTest {};

constexpr int kGoneTries = 250;
constexpr int kGonePauseMs = 20;

TEST_F(ComPortMapTest, LinksMapComNumbersAndDanglingOnesAreAbsent) {
  EXPECT_EQ(PortsFolder(), PortsDir());
  PtyPeer peer(PortsDir(), 5);
  ASSERT_TRUE(peer.Ok());
  const QString slave = QFileInfo(peer.SlavePath).canonicalFilePath();
  EXPECT_EQ(ComDevicePath(5), slave);
  EXPECT_TRUE(IsLinkedPort(5));
  EXPECT_FALSE(IsLinkedPort(4));

  // A link to a link (a by-id style name) resolves to the device node.
  ASSERT_TRUE(QFile::link(PortsDir() + "/COM5", PortsDir() + "/byid"));
  ASSERT_TRUE(QFile::link(PortsDir() + "/byid", PortsDir() + "/COM200"));
  EXPECT_EQ(ComDevicePath(200), slave);

  ASSERT_TRUE(QFile::link(PortsDir() + "/gone", PortsDir() + "/COM6"));
  EXPECT_EQ(ComDevicePath(6), "");
  EXPECT_TRUE(IsLinkedPort(6));
  EXPECT_FALSE(ProbePort(6));

  EXPECT_EQ(MappedComNumbers(), QList<int>({5, 200}));
  for (int n : {0, -1, 256})
    EXPECT_EQ(ComDevicePath(n), "") << n;

  // The device node goes with the master. The slave is held open meanwhile, so
  // that its terminal number is not freed: another program would take it at
  // once and hold it for seconds.
  ASSERT_GE(peer.OpenSlave(), 0);
  peer.Close();
  bool gone = false;
  for (int i = 0; i < kGoneTries && !gone; ++i) {
    gone = ComDevicePath(5).isEmpty() && !ProbePort(5) && MappedComNumbers().isEmpty();
    if (!gone) QThread::msleep(kGonePauseMs);
  }
  EXPECT_TRUE(gone) << "COM5 still maps to " << ComDevicePath(5).toStdString();
}

// A link overrides the system's own device for that number, present or not.
TEST_F(ComPortMapTest, LinkOverridesSystemMap) {
  qunsetenv("QUILLMAW_NO_SYSTEM_PORTS");
  PtyPeer peer(PortsDir(), 1);
  ASSERT_TRUE(peer.Ok());
  EXPECT_EQ(ComDevicePath(1), QFileInfo(peer.SlavePath).canonicalFilePath());
  ASSERT_TRUE(QFile::link(PortsDir() + "/none", PortsDir() + "/COM33"));
  EXPECT_EQ(ComDevicePath(33), "");
  // Without hardware knowledge here, only the shape of the system map is checked.
  for (int n : MappedComNumbers()) {
    const QString path = ComDevicePath(n);
    if (n == 1) continue;
    if (n <= 32)
      EXPECT_EQ(path, "/dev/ttyS" + QString::number(n - 1));
    else if (n <= 64)
      EXPECT_EQ(path, "/dev/ttyUSB" + QString::number(n - 33));
    else
      EXPECT_EQ(path, "/dev/ttyACM" + QString::number(n - 65));
  }
  qputenv("QUILLMAW_NO_SYSTEM_PORTS", "1");
}

// Only a terminal is a port: a link to a file, a FIFO or /dev/null is none,
// and opening it says so instead of failing deep in the terminal setup.
TEST_F(ComPortMapTest, NonSerialTargetsProbeAsAbsent) {
  const QString file = AppDir() + "/plain";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString fifo = AppDir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString targets[] = {file, fifo, "/dev/null"};
  int n = 1;
  for (const QString& target : targets) {
    SCOPED_TRACE(target.toStdString());
    ASSERT_TRUE(QFile::link(target, PortsDir() + "/COM" + QString::number(n)));
    EXPECT_EQ(ProbeDevice(target), ProbeResult::NotSerial);
    EXPECT_FALSE(ProbePort(n));
    ApdComPort port;
    port.SetComNumber(n);
    try {
      port.SetOpen(true);
      ADD_FAILURE() << "opened a port that is no terminal";
    } catch (const PortOpenError& e) {
      EXPECT_TRUE(e.Message.contains("is not a serial port")) << e.Message.toStdString();
    }
    ++n;
  }
  PtyPeer peer(PortsDir(), n);
  ASSERT_TRUE(peer.Ok());
  EXPECT_TRUE(ProbePort(n));
}

// A UUCP lock file blocks a port only in the system's lock folders and only
// while the process it names runs; anyone can write one into /tmp.
TEST_F(ComPortMapTest, LockFilesCountOnlyInLockFoldersWhileTheirOwnerRuns) {
  EXPECT_EQ(SystemLockFolders(), QStringList({"/run/lock", "/var/lock"}));

  PtyPeer peer(PortsDir(), 3);
  ASSERT_TRUE(peer.Ok());
  const QString name = "LCK.." + peer.SlavePath.mid(5).replace('/', '_');
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const QByteArray alive = QByteArray::number(getppid());
  const QString elsewhere = AppDir(); // an open folder such as /tmp
  struct {
    QString Folder;
    QByteArray Content;
    ProbeResult Expected;
  } cases[] = {
      {LockDir(), alive.rightJustified(10) + "\n", ProbeResult::InUse}, // UUCP text form
      {LockDir(), alive + "\nminicom\nhost\n", ProbeResult::InUse},     // QLockFile form
      {LockDir(), QByteArray::number(dead).rightJustified(10) + "\n", ProbeResult::Present},
      {LockDir(), QByteArray::number(getpid()) + "\n", ProbeResult::Present}, // our own
      {LockDir(), "garbage\n", ProbeResult::Present},
      {elsewhere, alive.rightJustified(10) + "\n", ProbeResult::Present},
  };
  for (const auto& c : cases) {
    QFile lock(c.Folder + "/" + name);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write(c.Content);
    lock.close();
    EXPECT_EQ(ProbeDevice(peer.SlavePath), c.Expected)
        << c.Content.toStdString() << " in " << c.Folder.toStdString();
    EXPECT_EQ(ProbePort(3, InUsePolicy::CountsAsAbsent), c.Expected == ProbeResult::Present)
        << c.Content.toStdString();
    lock.remove();
  }
}

// Anyone may put a FIFO or a link into the lock folder. Reading one would block
// the probe for good (a FIFO without a writer) or reach beyond the folder, so
// such an entry is never opened and holds the port. A helper writes to the FIFO
// if the probe is still inside open() after a while, so that the old fault
// fails here rather than hanging the suite.
TEST_F(ComPortMapTest, LockEntriesThatAreNoRegularFileHoldThePortWithoutBlocking) {
  PtyPeer peer(PortsDir(), 3);
  ASSERT_TRUE(peer.Ok());
  const QString lockPath = LockDir() + "/LCK.." + peer.SlavePath.mid(5).replace('/', '_');
  const QString fifo = AppDir() + "/lockfifo";
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString regular = AppDir() + "/lockfile"; // names a process that runs
  {
    QFile f(regular);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(getppid()).rightJustified(10) + "\n");
  }
  enum class FileEntry { Fifo, LinkToFifo, LinkToRegular };
  for (const FileEntry kind : {FileEntry::Fifo, FileEntry::LinkToFifo, FileEntry::LinkToRegular}) {
    SCOPED_TRACE(int(kind));
    if (kind == FileEntry::Fifo)
      ASSERT_EQ(mkfifo(lockPath.toLocal8Bit().constData(), 0600), 0);
    else
      ASSERT_TRUE(QFile::link(kind == FileEntry::LinkToFifo ? fifo : regular, lockPath));
    std::atomic<bool> probed{false};
    std::atomic<bool> unblocked{false};
    std::thread rescue([&] {
      for (int i = 0; i < 100 && !probed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (probed) return;
      const int fd = ::open(lockPath.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        unblocked = true;
        ::close(fd);
      }
    });
    const ProbeResult result = ProbeDevice(peer.SlavePath);
    probed = true;
    rescue.join();
    EXPECT_FALSE(unblocked) << "the probe waited in open() on the lock entry";
    EXPECT_EQ(result, ProbeResult::InUse);
    ASSERT_TRUE(QFile::remove(lockPath));
  }
  EXPECT_EQ(ProbeDevice(peer.SlavePath), ProbeResult::Present);
}
} // namespace
