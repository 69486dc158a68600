// What the program makes of a USB adapter: when it asks for low latency, where
// it reads the latency the port has, and how far a rate may be off.
#include "platform/LineSpeed.h"
#include "platform/LowLatency.h"
#include "platform/PtyPeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

TEST(LowLatencyDecision, RequestedOnlyWhereTheDriverHasATimerAndTheFlagIsClear) {
  constexpr int kSkipTest = ASYNC_SKIP_TEST; // another flag the driver keeps
  struct {
    const char* Driver;
    int ReadErrno, Flags;
    LatencyStep Step;
    int NewFlags;
  } cases[] = {
      {"ftdi_sio", 0, 0, LatencyStep::Request, ASYNC_LOW_LATENCY},
      {"ftdi_sio", 0, kSkipTest, LatencyStep::Request, kSkipTest | ASYNC_LOW_LATENCY},
      {"ftdi_sio", 0, ASYNC_LOW_LATENCY, LatencyStep::Leave, 0}, // already low: nothing to undo
      {"ftdi_sio", EIO, 0, LatencyStep::Leave, 0},               // unplugged while opening
      {"", ENOTTY, 0, LatencyStep::Leave, 0},                    // a pseudo-terminal
      {"ch341", 0, 0, LatencyStep::Leave, 0},
      {"pl2303", 0, 0, LatencyStep::Leave, 0},
      {"cp210x", 0, 0, LatencyStep::Leave, 0},
      {"cdc_acm", ENOTTY, 0, LatencyStep::Leave, 0},
      {"serial", 0, 0, LatencyStep::Leave, 0}, // a UART
      {"port", 0, 0, LatencyStep::Leave, 0},   // a UART on newer kernels
  };
  for (const auto& c : cases) {
    const LatencyDecision d = DecideLowLatency(c.Driver, c.ReadErrno, c.Flags);
    EXPECT_EQ(d.Step, c.Step) << c.Driver << " " << c.ReadErrno << " " << c.Flags;
    if (c.Step == LatencyStep::Request) {
      EXPECT_EQ(d.Flags, c.NewFlags) << c.Driver;
    }
  }
}

TEST(RateTolerance, TwoPercentEitherWay) {
  struct {
    double Actual;
    int Asked;
    bool Within;
  } cases[] = {
      {9600, 9600, true},      {9792, 9600, true},  {9793, 9600, false},
      {9408, 9600, true},      {9407, 9600, false}, {19200, 28800, false},
      {9600, 14400, false}, // the old rate kept
      {57000, 57600, true},    {0, 9600, false},    {9600, 0, false},
      {117647, 115200, false}, // 2.1% off
  };
  for (const auto& c : cases)
    EXPECT_EQ(RateWithinTolerance(c.Actual, c.Asked), c.Within) << c.Actual << " for " << c.Asked;
}

// A sysfs tree with the tty's character device in it, as an FTDI adapter has it.
class FakeSysfs {
public:
  explicit FakeSysfs(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    Device = QStringLiteral("%1/dev/char/%2:%3/device")
                 .arg(Root.path())
                 .arg(major(st.st_rdev))
                 .arg(minor(st.st_rdev));
    QDir().mkpath(Device);
    QDir().mkpath(Root.path() + "/bus/usb-serial/drivers/ftdi_sio");
  }
  void Driver(const QString& name) {
    QFile::link(Root.path() + "/bus/usb-serial/drivers/" + name, Device + "/driver");
  }
  void Attribute(const QString& name, const QByteArray& text) {
    QFile f(Device + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QString RootPath() const { return Root.path(); }

private:
  QTemporaryDir Root;
  QString Device;
};

TEST(TtySysfs, DriverAndLatencyTimerAreReadForTheDescriptorsDevice) {
  QTemporaryDir ports;
  PtyPeer peer(ports.path(), 1);
  ASSERT_TRUE(peer.Ok());
  const int fd = peer.OpenSlave();
  ASSERT_GE(fd, 0);
  // The system's own sysfs names no driver and no timer for a pseudo-terminal.
  EXPECT_EQ(TtyDriverName(fd), QString());
  EXPECT_FALSE(TtyLatencyTimerMs(fd));

  FakeSysfs sys(fd);
  EXPECT_EQ(TtyDriverName(fd, sys.RootPath()), QString());
  EXPECT_FALSE(TtyLatencyTimerMs(fd, sys.RootPath()));
  sys.Driver("ftdi_sio");
  sys.Attribute("latency_timer", "16\n");
  EXPECT_EQ(TtyDriverName(fd, sys.RootPath()), "ftdi_sio");
  EXPECT_EQ(TtyLatencyTimerMs(fd, sys.RootPath()), 16);
  sys.Attribute("latency_timer", "fast\n");
  EXPECT_FALSE(TtyLatencyTimerMs(fd, sys.RootPath()));
}

} // namespace
