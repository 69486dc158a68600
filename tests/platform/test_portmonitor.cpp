// The watch for serial devices that come and go: which udev events count, how a
// burst becomes one call, and the ports folder of links as a source of its own.
#include "PlatformTest.h"

#include "PtyPeer.h"
#include "platform/PortMonitor.h"

#include <QDir>

TEST(PortMonitorEvents, OnlyTtyNodesThatComeOrGoCount) {
  const struct {
    DeviceChange Event;
    bool Counts;
  } cases[] = {
      {{"add", "tty", "/dev/ttyUSB0"}, true},
      {{"remove", "tty", "/dev/ttyACM3"}, true},
      {{"change", "tty", "/dev/ttyUSB0"}, false},
      {{"bind", "tty", "/dev/ttyUSB0"}, false},
      {{"add", "usb", "/dev/bus/usb/001/004"}, false},
      {{"add", "tty", ""}, false}, // a tty class device without a node
      {{"", "", ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChangesPorts(c.Event), c.Counts)
        << c.Event.Action.toStdString() << " " << c.Event.Subsystem.toStdString() << " "
        << c.Event.DevNode.toStdString();
}

class PortMonitorTest : public PlatformTest {};

// A USB adapter brings several tty events at once; the port list is rebuilt
// once they are over, and events that change no port rebuild nothing.
TEST_F(PortMonitorTest, ABurstOfEventsGivesOneCall) {
  int calls = 0;
  PortMonitor monitor([&] { ++calls; });
  monitor.DeviceEvent({"add", "usb", "/dev/bus/usb/001/004"});
  monitor.DeviceEvent({"change", "tty", "/dev/ttyUSB0"});
  PumpFor(3 * PortMonitor::kSettleMs);
  EXPECT_EQ(calls, 0);

  monitor.DeviceEvent({"add", "tty", "/dev/ttyUSB0"});
  monitor.DeviceEvent({"add", "tty", "/dev/ttyUSB1"});
  EXPECT_EQ(calls, 0) << "the call waits for the burst to settle";
  EXPECT_TRUE(PumpUntil([&] { return calls > 0; }, 5000));
  PumpFor(3 * PortMonitor::kSettleMs);
  EXPECT_EQ(calls, 1);
}

TEST_F(PortMonitorTest, ALinkAddedToOrTakenFromThePortsFolderCounts) {
  ASSERT_TRUE(QDir(PortsDir()).exists());
  int calls = 0;
  PortMonitor monitor([&] { ++calls; });
  {
    PtyPeer peer(PortsDir(), 7);
    ASSERT_TRUE(peer.Ok());
    EXPECT_TRUE(PumpUntil([&] { return calls == 1; }, 5000));
    QFile::remove(peer.LinkPath);
  }
  EXPECT_TRUE(PumpUntil([&] { return calls == 2; }, 5000));
}
