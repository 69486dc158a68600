// A model that is only a row of a test's model table and a row of the
// simulator's: the search finds it, identification and the port selection take
// everything from its row, and the window dumps it.
#include "MadeUpModel.h"
#include "AppFixture.h"

#include "platform/ComPortMap.h"
#include "widgets/HexSpinEdit.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace {
const QByteArray kEotCommand(1, 0x04);
const QByteArray kAckCommand(1, 0x06);
} // namespace

TEST_F(AppTest, AModelOfOneRowIsFoundIdentifiedAndDumped) {
  StartSim(MadeUpSimConfig());
  MainWindow& w = OpenWindow(
      true, [](MainWindow& w) { w.ScopePortForTest().State.Models = &ModelsWithMadeUp(); });

  const ScopeVer& s = w.ScopePortForTest().State.Scope;
  EXPECT_EQ(s.ScopeModel, kMadeUpCode);
  EXPECT_EQ(s.ProductName, "ZX 9000");
  EXPECT_EQ(s.FirmwareDate, "Mar 14 2021");
  EXPECT_EQ(s.FirmwareTime, "09:26:53");
  EXPECT_TRUE(s.ExtPeekOk); // its probe word, at its address
  EXPECT_TRUE(s.ExtPokeOk);
  EXPECT_TRUE(w.ScopePortForTest().State.LittleEndian);
  EXPECT_EQ(s.MountParam, kMadeUpMountParam);
  EXPECT_EQ(CommandsStartingWith(":uR01,9,1#"), 1); // an Autostar II
  // No catalogue row: the firmware is guessed, as for any build not catalogued.
  EXPECT_EQ(DialogsOf("Plain"), QStringList{"This Mounts List Data has not been defined yet\r"
                                            "Using Guessed defaults for PEC and List1 formats"});

  // The port selection: its status name, its range, no low RAM.
  EXPECT_EQ(ConnectionPanel(w)->text(), "ZX-9000 on COM1 (" + ComDevicePath(1) + ") at 9600 baud");
  EXPECT_TRUE(RunButton(w)->isEnabled());
  EXPECT_EQ(FromPageBox(w)->Value(), kMadeUpRange.FromMin);
  EXPECT_EQ(ToPageBox(w)->Value(), kMadeUpRange.ToMax);
  EXPECT_FALSE(LowRamCheck(w)->isEnabled());

  // "User Data Only" from its page; the simulator's free count 68000h adds one page.
  UserDataOnlyAction(w)->trigger();
  // ":uF#" is asked on the worker.
  ASSERT_TRUE(PumpUntil([&] { return !w.PortJobRunning(); }, 10000));
  EXPECT_EQ(FromPageBox(w)->Value(), kMadeUpUserDataPage);
  EXPECT_EQ(ToPageBox(w)->Value(), kMadeUpUserDataPage + 1);

  // One whole page by download, under the name its word gives.
  ToPageBox(w)->SetValue(kMadeUpUserDataPage);
  Sim->ClearCounters();
  ClickRun("*");
  const QString name = AppDir() + "/ZXDump x28tox28.bin";
  const QByteArray dump = ReadFile(name);
  EXPECT_EQ(dump.size(), 0x10000);
  EXPECT_TRUE(dump == Image({{uint32_t(kMadeUpUserDataPage) << 16, 0x10000}}));

  // Entered by EOT alone (its prompt comes after CR LF), then raised by "F4".
  const QList<QByteArray> sent = Sim->Commands();
  const int eot = sent.indexOf(kEotCommand);
  ASSERT_GE(eot, 0);
  EXPECT_EQ(sent.mid(eot, 4), (QList<QByteArray>{kEotCommand, kAckCommand, "F4", kAckCommand}));
  EXPECT_EQ(sent.value(sent.size() - 1), QByteArray("I"));
  EXPECT_TRUE(DialogsOf("Flash").contains("Baud set to 38.4k"));
}
