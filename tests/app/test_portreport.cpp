// The port properties report: its rows, its columns and what Linux fills in.
#include "TestSupport.h"

#include "app/PortMenus.h"
#include "app/PortReportView.h"
#include "platform/PortInfo.h"
#include "platform/PtyPeer.h"
#include "serial/PortReport.h"

#include <QFile>
#include <QHeaderView>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {
QStringList Headers(QTreeWidget& lv) {
  QStringList out;
  for (int c = 0; c < lv.columnCount(); ++c)
    out << lv.headerItem()->text(c);
  return out;
}

// The text of a row (1-based) in a list view column.
QString Cell(QTreeWidget& lv, int row, int column) {
  // Rows count from 1 here so that they match the numbers in the "No" column. topLevelItem gives
  // null for a row that does not exist, so a test must be sure of its row count before it asks for
  // a cell.
  return lv.topLevelItem(row - 1)->text(column);
}

// Both ends are included: Column(lv, 2, 105, 107) gives three cells.
QStringList Column(QTreeWidget& lv, int column, int from, int to) {
  QStringList out;
  for (int r = from; r <= to; ++r)
    out << Cell(lv, r, column);
  return out;
}

class PortReportTest : public QuillmawTest {
protected:
  // GoogleTest makes a new fixture for each test, so the columns one report adds are gone before
  // the next one is built.
  QTreeWidget LV;
};
} // namespace

// The plain name tables answer a value they do not hold with "DUNNO" or "Dunno", the spelling
// depending on the table. ServiceMaskText instead falls back to the low 16 bits in binary: 0x12345
// loses its top digit and 0x2345 shows as 0010 0011 0100 0101.
TEST(PortReportDecode, Tables) {
  struct {
    QString (*Decode)(unsigned);
    unsigned Value;
    const char* Text;
  } cases[] = {
      {ProviderTypeName, 0, "UNSPECIFIED"},
      {ProviderTypeName, 1, "RS232"},
      {ProviderTypeName, 6, "MODEM"},
      {ProviderTypeName, 7, "DUNNO"},
      {ProviderTypeName, 0x21, "FAX"},
      {ProviderTypeName, 0x22, "SCANNER"},
      {ProviderTypeName, 0x100, "NETWORK_BRIDGE"},
      {ProviderTypeName, 0x103, "X25"},
      {ProviderTypeName, 0x104, "DUNNO"},
      {ServiceMaskText, 1, "Serial Comm"},
      {ServiceMaskText, 2, "0000000000000010"},
      {ServiceMaskText, 0x12345, "0010001101000101"},
      {DtrControlName, 2, "HANDSHAKE"},
      {DtrControlName, 3, "Dunno"},
      {RtsControlName, 0, "DISABLE"},
      {RtsControlName, 3, "TOGGLE"},
      {ParityName, 4, "Space"},
      {ParityName, 5, "Dunno"},
      {StopBitsName, 0, "1"},
      {StopBitsName, 1, "1.5"},
      {StopBitsName, 2, "2"},
      {StopBitsName, 7, "Dunno"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Decode(c.Value), c.Text) << c.Value;
}

TEST(PortReportRows, LabelsAndFixedColumns) {
  const QStringList& labels = PortReportLabels();
  // An assertion, not an expectation, because the lines below index up to labels[122]. The labels
  // count from 0 and the rows from 1, so labels[57] belongs to row 58.
  ASSERT_EQ(labels.size(), 123);
  EXPECT_EQ(labels[0], "Port ID");
  EXPECT_EQ(labels[19], "   DTRDSR");
  EXPECT_EQ(labels[57], "   User Definable");
  EXPECT_EQ(labels[102], "Xmit XON  Threshold");
  EXPECT_EQ(labels[122], "Hardware ID");
  // Some labels occur more than once, so a label alone does not identify a row. The tests
  // therefore address rows by number.
  EXPECT_EQ(labels.count("   PARITY_CHECK"), 2);
  EXPECT_EQ(labels.count("Reserved"), 4);

  QTreeWidget lv;
  PreparePortReportRows(&lv);
  PreparePortReportRows(&lv); // again: rows replaced, columns not doubled
  EXPECT_EQ(Headers(lv), (QStringList{"No", "Desc"}));
  EXPECT_EQ(lv.columnWidth(0), 30);
  EXPECT_EQ(lv.columnWidth(1), 150);
  ASSERT_EQ(lv.topLevelItemCount(), 123);
  for (int r = 1; r <= 123; ++r) {
    EXPECT_EQ(Cell(lv, r, 0), QString::number(r));
    EXPECT_EQ(Cell(lv, r, 1), labels[r - 1]);
  }
}

TEST(PortReportRows, EntriesInPortOrder) {
  // Each entry gets its own properties object with a distinct description, which shows later
  // whether a port kept its own properties through the sorting.
  auto props = [](const char* desc) {
    auto p = std::make_shared<DevRegProps>();
    p->DeviceDesc = desc;
    return p;
  };
  // The port name is the part before the tab. The printer port and the entry with a blank name
  // must drop out, which leaves three of the five.
  DeviceList listing = {{"COM10\t := x", props("ten")},
                        {"LPT1\t := x", props("printer")},
                        {"COM2\t := x", props("two")},
                        {"    \t :=  Mfg:   : hub", props("hub")},
                        {"COM1234\t := x", props("long")}};
  std::vector<PortReportEntry> entries = PortReportEntries(listing);
  ASSERT_EQ(entries.size(), 3u);
  // The order is by number: sorted as text, COM10 would come before COM2.
  EXPECT_EQ(entries[0].PortName, "COM2");
  EXPECT_EQ(entries[0].Props->DeviceDesc, "two");
  EXPECT_EQ(entries[1].PortName, "COM10");
  EXPECT_EQ(entries[2].PortName, "COM123"); // cut to three digits
}

TEST(PortReportBlocks, DcbFromTermios) {
  struct {
    const char* Name;
    uint32_t CFlag, IFlag;
    // Empty means that the modem lines could not be read. The DTR and RTS cells then stay blank,
    // while a value with the line's bit missing reads DISABLE.
    std::optional<int> Lines;
    // ParityOn follows INPCK and Parity follows PARENB, PARODD and CMSPAR, so "even, unchecked"
    // shows Even with a blank ParityOn. CSTOPB means 2 stop bits, except with CS5, where it means
    // 1.5. CRTSCTS makes Rts HANDSHAKE whatever the state of the line.
    QString Bits, Parity, Stop, ParityOn, Cts, Dtr, Rts, OutX, InX;
  } cases[] = {
      {"8N1", CS8 | CREAD, 0, {}, "8", "None", "1", " ", " ", " ", " ", " ", " "},
      {"7E2 checked",
       CS7 | PARENB | CSTOPB,
       INPCK,
       {},
       "7",
       "Even",
       "2",
       "Y",
       " ",
       " ",
       " ",
       " ",
       " "},
      {"even, unchecked", CS8 | PARENB, 0, {}, "8", "Even", "1", " ", " ", " ", " ", " ", " "},
      {"odd", CS8 | PARENB | PARODD, INPCK, {}, "8", "Odd", "1", "Y", " ", " ", " ", " ", " "},
      {"mark",
       CS8 | PARENB | PARODD | CMSPAR,
       0,
       {},
       "8",
       "Mark",
       "1",
       " ",
       " ",
       " ",
       " ",
       " ",
       " "},
      {"space", CS8 | PARENB | CMSPAR, 0, {}, "8", "Space", "1", " ", " ", " ", " ", " ", " "},
      {"5 bits two stops", CS5 | CSTOPB, 0, {}, "5", "None", "1.5", " ", " ", " ", " ", " ", " "},
      {"6 bits", CS6, IXON | IXOFF, {}, "6", "None", "1", " ", " ", " ", " ", "Y", "Y"},
      {"modem lines", CS8, 0, TIOCM_DTR, "8", "None", "1", " ", " ", "ENABLE", "DISABLE", " ", " "},
      {"rts/cts", CS8 | CRTSCTS, 0, TIOCM_RTS, "8", "None", "1", " ", "Y", "DISABLE", "HANDSHAKE",
       " ", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TermiosInfo t;
    t.CFlag = c.CFlag;
    t.IFlag = c.IFlag;
    t.ModemLines = c.Lines;
    t.OutSpeed = 19200;
    QStringList cells = DcbCells(DcbFromTermios(t));
    // These 27 cells fill rows 87 to 113 of the report, so cell i stands in row 87 + i: the data
    // bits in cells[18] are row 105.
    ASSERT_EQ(cells.size(), 27);
    EXPECT_EQ(cells[0], "19200");
    EXPECT_EQ(cells[1], "Y"); // binary
    EXPECT_EQ(cells[2], c.ParityOn);
    EXPECT_EQ(cells[3], c.Cts);
    EXPECT_EQ(cells[5], c.Dtr);
    EXPECT_EQ(cells[8], c.OutX);
    EXPECT_EQ(cells[9], c.InX);
    EXPECT_EQ(cells[12], c.Rts);
    // Seventeen digits, one for each of the flag bits 15 to 31.
    EXPECT_EQ(cells[14], "00000000000000000");
    EXPECT_EQ(cells[18], c.Bits);
    EXPECT_EQ(cells[19], c.Parity);
    EXPECT_EQ(cells[20], c.Stop);
  }
}

TEST(PortReportBlocks, DcbFieldsAndFormats) {
  DcbInfo d;
  // The largest 32-bit value shows that the rate is printed unsigned; as a signed number it would
  // read -1.
  d.BaudRate = 4294967295u;
  // The DTR control sits in bits 4 and 5 and the RTS control in bits 12 and 13. Both get 3, which
  // has a name only for RTS. Bits 15 and 31 are the two ends of the reserved field, so its text
  // must begin and end with a 1.
  d.Flags = (3u << 4) | (3u << 12) | (1u << 15) | (1u << 31);
  d.DtrKnown = d.RtsKnown = true;
  d.StopBits = 7;
  d.Parity = 9;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.EofChar = 0x1A;
  QStringList cells = DcbCells(d);
  EXPECT_EQ(cells[0], "4294967295");
  EXPECT_EQ(cells[5], "Dunno");   // fDtrControl 3
  EXPECT_EQ(cells[12], "TOGGLE"); // fRtsControl 3
  EXPECT_EQ(cells[14], "10000000000000001");
  EXPECT_EQ(cells[19], "Dunno");
  EXPECT_EQ(cells[20], "Dunno");
  // A character shows as x and two hex digits. The two that were not set stay blank instead of
  // reading x00.
  EXPECT_EQ(cells.mid(21, 5), (QStringList{"x11", "x13", " ", "x1A", " "}));
  d.StopBits = 1;
  EXPECT_EQ(DcbCells(d)[20], "1.5");
}

TEST(PortReportBlocks, PropertiesAndTimeouts) {
  TermiosInfo uart;
  // Zero is not the same as empty: the lines can be read and none is raised, so the modem
  // capabilities below still show Y.
  uart.ModemLines = 0;
  uart.XmitFifoSize = 16;
  uart.BaudBase = 115200;
  const QList<int> rates = SettableRates(uart);
  // These are the base rate divided by whole numbers: 115200 / 1, 115200 / 8 = 14400 and 115200 /
  // 1536 = 75.
  EXPECT_TRUE(rates.contains(115200) && rates.contains(14400) && rates.contains(75));
  EXPECT_FALSE(rates.contains(56000));  // 57600 is the nearest a divisor gives
  EXPECT_FALSE(rates.contains(128000)); // above the UART's base
  // The fastest rate stands in the middle of the list, so cell 6 is right only if the maximum is
  // found by value and not by position. The block's 69 cells fill rows 11 to 79 of the report,
  // cell i in row 11 + i.
  QStringList u = CommPropCells(CommPropFromTermios(uart, {9600, 115200, 110}));
  ASSERT_EQ(u.size(), 69);
  EXPECT_EQ(u[2], "Serial Comm");
  EXPECT_EQ(u[4], "16");
  EXPECT_EQ(u[6], "00020000"); // BAUD_115200
  EXPECT_EQ(u[7], "RS232");
  EXPECT_EQ(u.mid(9, 10), (QStringList{" ", "Y", "Y", "Y", "Y", "Y", "Y", "Y", "Y", " "}));
  EXPECT_EQ(u.mid(20, 7), (QStringList{"Y", "Y", "Y", "Y", "Y", "Y", "Y"}));
  EXPECT_EQ(u[29], "Y"); // 110
  EXPECT_EQ(u[39], "Y"); // 9600
  EXPECT_EQ(u[45], "Y"); // 115200
  EXPECT_EQ(u[40], " "); // 14400 not in the given set
  EXPECT_EQ(u[47], " "); // user definable
  EXPECT_EQ(u.mid(49, 6), (QStringList{"Y", "Y", "Y", "Y", " ", " "}));
  EXPECT_EQ(u.mid(56, 8), (QStringList{"Y", " ", "Y", "Y", "Y", "Y", "Y", "Y"}));
  EXPECT_EQ(u.mid(64, 5), (QStringList{" ", " ", " ", " ", " "}));
  // Lines that divide the groups inside the block. They belong to the cells and are counted in the
  // 69.
  for (int i : {8, 19, 27, 48, 55})
    EXPECT_EQ(u[i], "----------") << i;

  // The latency the port has: an FTDI adapter's timer and the low-latency flag.
  TermiosInfo ftdi;
  ftdi.LatencyTimerMs = 16;
  // A known false shows as "0", while a setting that was never read stays blank, as in the last
  // cells of the UART above.
  ftdi.LowLatency = false;
  EXPECT_EQ(CommPropCells(CommPropFromTermios(ftdi, {})).mid(66, 2), (QStringList{"16", "0"}));
  ftdi.LatencyTimerMs = 1;
  ftdi.LowLatency = true;
  EXPECT_EQ(CommPropCells(CommPropFromTermios(ftdi, {})).mid(66, 2), (QStringList{"1", "1"}));

  TermiosInfo pty;
  pty.IsPty = true;
  // With no UART base to limit it, a pty is offered 128000 too, which the UART above had to
  // refuse.
  QStringList p = CommPropCells(CommPropFromTermios(pty, SettableRates(pty)));
  EXPECT_EQ(p[4], " ");        // no queue size told
  EXPECT_EQ(p[6], "00010000"); // BAUD_128K, the fastest
  EXPECT_EQ(p[7], "UNSPECIFIED");
  EXPECT_EQ(p.mid(66, 2), (QStringList{" ", " "}));          // no timer, no serial settings
  EXPECT_EQ(p.mid(9, 4), (QStringList{" ", " ", " ", " "})); // no modem lines, no parity check

  // VTIME counts tenths of a second and the cells milliseconds. With VMIN 0 it limits the whole
  // read, so 25 gives 2500 in the third cell. With VMIN 1 it limits the gap between bytes, so 3
  // gives 300 in the first. 0/0 returns at once, which Windows writes as the largest interval with
  // zero totals, and 1/0 waits without limit, all zeros.
  struct {
    uint8_t Vmin, Vtime;
    QStringList Cells;
  } timeouts[] = {
      {0, 0, {"4294967295", "0", "0", "0", "0"}},
      {0, 25, {"0", "0", "2500", "0", "0"}},
      {1, 3, {"300", "0", "0", "0", "0"}},
      {1, 0, {"0", "0", "0", "0", "0"}},
  };
  for (const auto& c : timeouts) {
    TermiosInfo t;
    t.Vmin = c.Vmin;
    t.Vtime = c.Vtime;
    // The casts matter: a uint8_t would be printed as a character.
    EXPECT_EQ(CommTimeoutCells(CommTimeoutsFromTermios(t)), c.Cells)
        << int(c.Vmin) << "/" << int(c.Vtime);
  }
}

TEST_F(PortReportTest, ColumnPerPortInNumericOrder) {
  // Made in the order 10, 1, 3, so neither the order of creation nor a text sort (1, 10, 3) gives
  // the expected columns.
  PtyPeer c10(PortsDir(), 10), c1(PortsDir(), 1), c3(PortsDir(), 3);
  BuildPortReport(&LV);
  EXPECT_EQ(Headers(LV), (QStringList{"No", "Desc", "COM1", "COM3", "COM10"}));
  for (int c = 2; c < 5; ++c)
    EXPECT_EQ(LV.columnWidth(c), 90);
  ASSERT_EQ(LV.topLevelItemCount(), 123);
  EXPECT_EQ(Cell(LV, 1, 2), c1.SlavePath);
  EXPECT_EQ(Cell(LV, 1, 4), c10.SlavePath);
  // These rows separate the blocks of the report and hold asterisks in place of a value.
  for (int r : {2, 10, 80, 86, 114})
    EXPECT_EQ(Cell(LV, r, 3), "**********") << r;
  EXPECT_EQ(Cell(LV, 13, 3), "Serial Comm");
  EXPECT_EQ(Cell(LV, 18, 3), "UNSPECIFIED");
  EXPECT_EQ(Column(LV, 4, 116, 117), (QStringList{"Ports", " "}));
  EXPECT_EQ(Cell(LV, 119, 4), "Pseudo-terminal " + c10.SlavePath);
  EXPECT_EQ(Cell(LV, 120, 4), "Pseudo-terminal " + c10.SlavePath + " (COM10)");
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join("\n").toStdString();
}

TEST_F(PortReportTest, PtyRowsShowItsTermios) {
  PtyPeer pty(PortsDir(), 2);
  const int slave = pty.OpenSlave();
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  // This has to come before the flags below, because it clears IXON along with the other input
  // processing. It also selects 8 bits without parity.
  cfmakeraw(&t);
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  t.c_cflag |= CSTOPB | CRTSCTS;
  t.c_iflag |= IXON | IXOFF;
  // The control characters differ from the usual ones, so the cells can only match if they were
  // read from this line.
  t.c_cc[VSTART] = 0x01;
  t.c_cc[VSTOP] = 0x02;
  t.c_cc[VEOF] = 0x1A;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

  BuildPortReport(&LV);
  ASSERT_EQ(LV.columnCount(), 3);
  EXPECT_EQ(Cell(LV, 87, 2), "19200");
  EXPECT_EQ(Cell(LV, 88, 2), "Y");
  EXPECT_EQ(Cell(LV, 90, 2), "Y"); // CTS flow
  EXPECT_EQ(Cell(LV, 92, 2), " "); // a pty has no DTR line
  EXPECT_EQ(Column(LV, 2, 95, 96), (QStringList{"Y", "Y"}));
  EXPECT_EQ(Cell(LV, 99, 2), "HANDSHAKE");
  // A pty keeps the stop bits but always works with 8 bits and no parity.
  EXPECT_EQ(Column(LV, 2, 105, 107), (QStringList{"8", "None", "2"}));
  EXPECT_EQ(Column(LV, 2, 108, 112), (QStringList{"x01", "x02", " ", "x1A", " "}));
  // VMIN 0 with VTIME 5 is a limit of 500 ms on the whole read.
  EXPECT_EQ(Column(LV, 2, 81, 85), (QStringList{"0", "0", "500", "0", "0"}));
  EXPECT_EQ(Cell(LV, 6, 2), "UNSPECIFIED");
  EXPECT_EQ(Cell(LV, 3, 2), " ");
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join("\n").toStdString();

  // The report only looks: the line keeps its settings.
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(cfgetospeed(&after), speed_t(B19200));
  // The flags can be compared as a whole because cfmakeraw had already asked for the 8 bits and no
  // parity that a pty insists on.
  EXPECT_EQ(after.c_cflag, t.c_cflag);
}

TEST_F(PortReportTest, PortThatCannotBeOpened) {
  // A socket exists as a file but open() refuses it.
  const QString sockPath = AppDir() + "/line.sock";
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  qstrncpy(addr.sun_path, sockPath.toLocal8Bit().constData(), sizeof addr.sun_path);
  // bind is what creates the file that COM4 links to.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  QFile::link(sockPath, PortsDir() + "/COM4");
  PtyPeer good(PortsDir(), 2);

  BuildPortReport(&LV);
  ::close(s);
  EXPECT_EQ(Dialogs, QStringList{"Plain: Failed to get Handle to COM4"});
  EXPECT_EQ(Headers(LV), (QStringList{"No", "Desc", "COM2", "COM4"}));
  EXPECT_EQ(Cell(LV, 1, 3), sockPath);
  // Even the separator rows stay blank: when the port does not open, nothing after its path is
  // filled in.
  for (int r = 2; r <= 123; ++r)
    ASSERT_EQ(Cell(LV, r, 3), " ") << r;
  // The failure of COM4 does not keep the port beside it from being read.
  EXPECT_EQ(Cell(LV, 13, 2), "Serial Comm");
}

TEST_F(PortReportTest, BlocksThatCannotBeRead) {
  // A plain file opens, but no serial ioctl works on it.
  const QString file = AppDir() + "/not-a-tty";
  QFile f(file);
  // Opening for writing creates the file; it stays empty.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QFile::link(file, PortsDir() + "/COM6");

  BuildPortReport(&LV);
  // Each block is read on its own, so the first failure does not stop the other two and each
  // reports itself once.
  EXPECT_EQ(Dialogs, (QStringList{"Plain: Failed to get Config for COM6",
                                  "Plain: Failed to get Prop for COM6",
                                  "Plain: Failed to get Timeouts for COM6"}));
  ASSERT_EQ(LV.columnCount(), 3);
  EXPECT_EQ(Cell(LV, 1, 2), file);
  for (int r = 2; r <= 114; ++r) {
    // Unlike a port that fails to open, this one gets its separators, and only the values between
    // them are blank.
    const bool separator = r == 2 || r == 10 || r == 80 || r == 86 || r == 114;
    ASSERT_EQ(Cell(LV, r, 2), separator ? "**********" : " ") << r;
  }
  // The device rows need no serial ioctl, so they are filled although all three blocks failed.
  EXPECT_EQ(Cell(LV, 116, 2), "Ports");
  EXPECT_EQ(Cell(LV, 120, 2), "Serial port " + file + " (COM6)");
}

TEST_F(PortReportTest, NoPortsLeavesTheLabelledRows) {
  BuildPortReport(&LV);
  EXPECT_EQ(Headers(LV), (QStringList{"No", "Desc"}));
  EXPECT_EQ(LV.topLevelItemCount(), 123);
}
