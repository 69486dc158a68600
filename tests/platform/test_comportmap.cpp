// COM numbers on Linux: the ports folder of links over the system map.
#include "TestSupport.h"
#include "platform/ComPortMap.h"
#include "platform/PtyPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
class ComPortMapTest : public QuillmawTest {};

TEST_F(ComPortMapTest, LinksMapComNumbersAndDanglingOnesAreAbsent) {
  EXPECT_EQ(PortsFolder(), PortsDir());
  TPtyPeer peer(PortsDir(), 5);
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

  peer.Close(); // the device node goes with the master
  EXPECT_EQ(ComDevicePath(5), "");
  EXPECT_FALSE(ProbePort(5));
  EXPECT_TRUE(MappedComNumbers().isEmpty());
}

// A link overrides the system's own device for that number, present or not.
TEST_F(ComPortMapTest, LinkOverridesSystemMap) {
  qunsetenv("QUILLMAW_NO_SYSTEM_PORTS");
  TPtyPeer peer(PortsDir(), 1);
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
} // namespace
