// The port properties report. Its blocks come from Linux (see platform/PortInfo.cpp
// for the field mapping):
//   Port ID             the device node the COM number maps to (links resolved)
//   Comm Config / DCB   the termios settings, read with TCGETS2
//   Comm Prop           what termios and the driver offer (TIOCMGET, TIOCGSERIAL)
//   Comm Timeout        VMIN and VTIME
//   More Stuff          the port's device properties from udev and sysfs
// The device is opened read-only and non-blocking, with no lock and no change to
// the line, so a port in use elsewhere is only looked at. A block whose ioctl
// fails shows its message; a field Linux has no equivalent for stays " ".
#include "serial/PortReport.h"

#include "platform/ComPortMap.h"
#include "serial/PortList.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// PortReportColumn skips this many rows when a block could not be read. Each count must equal the
// number of cells the matching function returns and the number of labels in that block, or all
// later values slide away from their labels.
constexpr int kConfigRows = 7;  // 3-9
constexpr int kPropRows = 69;   // 11-79
constexpr int kTimeoutRows = 5; // 81-85
constexpr int kDcbRows = 27;    // 87-113

const QString kStars = "**********";
const QString kDashes = "----------";
const QString kBlank = " ";

const QString kNoHandle = "Failed to get Handle to ";
const QString kNoConfig = "Failed to get Config for ";
const QString kNoProp = "Failed to get Prop for ";
const QString kNoTimeouts = "Failed to get Timeouts for ";

// Tests whether a value is present, not whether it is nonzero, so a known 0 prints as "0" and only
// an unknown one is blank.
QString Dec(const OptValue& v) {
  return v ? QString::number(*v) : kBlank;
}
QString Flag(uint32_t word, uint32_t bit) {
  return (word & bit) ? QStringLiteral("Y") : kBlank;
}
// The cast keeps just the low eight bits of the stored value.
QString CharCode(const OptValue& v) {
  return v ? "x" + ByteHex(uint8_t(*v), 2) : kBlank;
}
QString TextOrBlank(const QString& s) {
  return s.trimmed().isEmpty() ? kBlank : s.trimmed();
}
// Passes the value to decode only when it is present, so the name functions never have to deal
// with an unknown one.
template <typename F> QString Decoded(const OptValue& v, F decode) {
  return v ? decode(*v) : kBlank;
}

// Appends the flag cells of the given bits of word, in order.
void AddFlags(QStringList& cells, uint32_t word, std::initializer_list<int> bits) {
  // Adds one cell per listed bit, set or not, so the number of rows does not depend on the word: 5
  // with bits 0, 1 and 2 gives "Y", " ", "Y".
  for (int b : bits)
    cells << Flag(word, 1u << b);
}
} // namespace

// ---- Decode tables --------------------------------------------------------------------

namespace {
struct CodeName {
  unsigned Code;
  const char* Name;
};

const CodeName kProviderTypes[] = {{0, "UNSPECIFIED"},  {1, "RS232"},
                                   {2, "PARALLELPORT"}, {3, "RS422"},
                                   {4, "RS423"},        {5, "RS449"},
                                   {6, "MODEM"},        {0x21, "FAX"},
                                   {0x22, "SCANNER"},   {0x100, "NETWORK_BRIDGE"},
                                   {0x101, "LAT"},      {0x102, "TCPIP_TELNET"},
                                   {0x103, "X25"}};
const CodeName kDtrControls[] = {{0, "DISABLE"}, {1, "ENABLE"}, {2, "HANDSHAKE"}};
// The field has two bits, so every value has a name here.
const CodeName kRtsControls[] = {{0, "DISABLE"}, {1, "ENABLE"}, {2, "HANDSHAKE"}, {3, "TOGGLE"}};
const CodeName kParities[] = {{0, "None"}, {1, "Odd"}, {2, "Even"}, {3, "Mark"}, {4, "Space"}};
const CodeName kStopBits[] = {{0, "1"}, {1, "1.5"}, {2, "2"}};

// The array is taken by reference so that its length is deduced; a table can gain rows without a
// count to maintain. A value with no row gives the caller's fallback text.
template <size_t N>
QString NameOf(const CodeName (&table)[N], unsigned value, const char* unknown) {
  for (const CodeName& row : table)
    if (row.Code == value) return QString::fromLatin1(row.Name);
  return QString::fromLatin1(unknown);
}
} // namespace

QString ProviderTypeName(unsigned value) {
  return NameOf(kProviderTypes, value, "DUNNO");
}

// Only an exact match gets the name. Any other value is shown as the bits of its low 16, so higher
// bits are not visible in the report.
QString ServiceMaskText(unsigned value) {
  if (value == kSpSerialComm) return "Serial Comm";
  return IntToBits(int32_t(value & 0xFFFF), 2);
}

QString DtrControlName(unsigned value) {
  return NameOf(kDtrControls, value, "Dunno");
}

QString RtsControlName(unsigned value) {
  return NameOf(kRtsControls, value, "Dunno");
}

QString ParityName(unsigned value) {
  return NameOf(kParities, value, "Dunno");
}

QString StopBitsName(unsigned value) {
  return NameOf(kStopBits, value, "Dunno");
}

// ---- Rows -------------------------------------------------------------------------------

const QStringList& PortReportLabels() {
  // The number of labels sets the length of every column, and a label's position is the row its
  // value must reach. Adding or moving one means changing the matching cell function, and the row
  // count of its block if it has one.
  static const QStringList labels = {
      "Port ID",
      "***** Comm Config *****",
      "Size",
      "Version",
      "Reserved",
      "ProviderSubType",
      "ProviderOffset",
      "ProviderSize",
      "ProviderData",
      "***** Comm Prop *****",
      "PacketLength",
      "PacketVersion",
      "ServiceMask",
      "Reserved1",
      "MaxTxQueue",
      "MaxRxQueue",
      "MaxBaud",
      "ProvSubType",
      "Provider Capabilities",
      "   DTRDSR",
      "   RTSCTS",
      "   RLSD",
      "   PARITY_CHECK",
      "   XONXOFF",
      "   SETXCHAR",
      "   TOTALTIMEOUTS",
      "   INTTIMEOUTS",
      "   SPECIALCHARS",
      "   16BITMODE",
      "Settable Params",
      "   PARITY",
      "   BAUD",
      "   DATABITS",
      "   STOPBITS",
      "   HANDSHAKING",
      "   PARITY_CHECK",
      "   RLSD",
      "Settable Bauds",
      "   75",
      "   110",
      "   134.5",
      "   150",
      "   300",
      "   600",
      "   1200",
      "   1800",
      "   2400",
      "   4800",
      "   7200",
      "   9600",
      "   14400",
      "   19200",
      "   38400",
      "   56000",
      "   128000",
      "   115200",
      "   57600",
      "   User Definable",
      "Settable Data Len",
      "   5 bits",
      "   6 bits",
      "   7 bits",
      "   8 bits",
      "   16 bits",
      "   Special via HW",
      "Settable Stop/Parity",
      "   1 stop",
      "   1.5 stop",
      "   2 stop",
      "   NONE",
      "   ODD",
      "   EVEN",
      "   MARK",
      "   SPACE",
      "CurrentTxQueue",
      "CurrentRxQueue",
      "ProvSpec1",
      "ProvSpec2",
      "ProvChar",
      "***** Comm Timeout *****",
      "ReadIntervalTimeout",
      "ReadTotalTimeoutMultiplier",
      "ReadTotalTimeoutConstant",
      "WriteTotalTimeoutMultiplier",
      "WriteTotalTimeoutConstant",
      "**** CommConfig DCB ****",
      "Baud Rate",
      "Binary Mode",
      "Parity Enabled",
      "Cts out Flow Control",
      "Dsr out Flow Control",
      "Dtr Flow Type",
      "Dsr Sensitivity",
      "TX Continues On Xoff",
      "XON/XOFF out flow control",
      "XON/XOFF in flow control",
      "Enable Error Replacement",
      "Enable Null Stripping",
      "Rts Flow Control",
      "Abort On Error",
      "Reserved",
      "Reserved",
      "Xmit XON  Threshold",
      "Xmit XOFF Threshold",
      "Bits per Byte",
      "Parity",
      "StopBits",
      "Tx/Rx XON Char",
      "Tx/Rx XOFF Char",
      "Error Replace Char",
      "Eof Char",
      "Event Char",
      "Reserved",
      "***** More Stuff *****",
      "Enum",
      "Class",
      "Device",
      "Manufacturer",
      "Device Desc",
      "Friendly Name",
      "Location",
      "Service",
      "Hardware ID",
  };
  return labels;
}

QStringList CommConfigCells(const CommConfigInfo& c) {
  return {Dec(c.Size),
          Dec(c.Version),
          Dec(c.Reserved),
          Decoded(c.ProviderSubType, ProviderTypeName),
          Dec(c.ProviderOffset),
          Dec(c.ProviderSize),
          TextOrBlank(c.ProviderData)};
}

// Returns 69 cells: 8 values, five groups that each begin with a dash cell (10, 7, 20, 6 and 8
// flags), and 5 closing values. That total has to agree with kPropRows.
QStringList CommPropCells(const CommPropInfo& p) {
  QStringList cells{Dec(p.PacketLength),
                    Dec(p.PacketVersion),
                    Decoded(p.ServiceMask, ServiceMaskText),
                    Dec(p.Reserved1),
                    Dec(p.MaxTxQueue),
                    Dec(p.MaxRxQueue),
                    p.MaxBaud ? HexText(*p.MaxBaud, 8) : kBlank,
                    Decoded(p.ProvSubType, ProviderTypeName)};
  // Fills the row of the group's own label, here "Provider Capabilities", which has no value of
  // its own.
  cells << kDashes;
  AddFlags(cells, p.ProvCapabilities, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  cells << kDashes;
  AddFlags(cells, p.SettableParams, {0, 1, 2, 3, 4, 5, 6});
  cells << kDashes;
  // The bits follow the label order, which is not ascending by rate near the end: bits 16, 17 and
  // 18 stand beside 128000, 115200 and 57600. Bit 28 is the user definable entry, and the bits
  // between 18 and 28 are not shown.
  AddFlags(cells, p.SettableBaud,
           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 28});
  cells << kDashes;
  AddFlags(cells, p.SettableData, {0, 1, 2, 3, 4, 5});
  cells << kDashes;
  // Bits 0 to 2 are the stop bit choices and bits 8 to 12 the parities; the gap between them gets
  // no rows.
  AddFlags(cells, p.SettableStopParity, {0, 1, 2, 8, 9, 10, 11, 12});
  cells << Dec(p.CurrentTxQueue) << Dec(p.CurrentRxQueue) << Dec(p.ProvSpec1) << Dec(p.ProvSpec2)
        << TextOrBlank(p.ProvChar);
  return cells;
}

QStringList CommTimeoutCells(const CommTimeoutsInfo& t) {
  return {Dec(t.ReadIntervalTimeout), Dec(t.ReadTotalTimeoutMultiplier),
          Dec(t.ReadTotalTimeoutConstant), Dec(t.WriteTotalTimeoutMultiplier),
          Dec(t.WriteTotalTimeoutConstant)};
}

// Unpacks the flags word in ascending bit order, so the cells line up with the labels from "Binary
// Mode" to the first "Reserved". It returns 27 cells, the value of kDcbRows.
QStringList DcbCells(const DcbInfo& d) {
  const uint32_t f = d.Flags;
  // A two-bit field is the higher bit times 2 plus the lower bit.
  auto field = [f](int low) { return ((f >> (low + 1)) & 1u) * 2 + ((f >> low) & 1u); };
  QStringList cells{Dec(d.BaudRate)};
  AddFlags(cells, f, {0, 1, 2, 3});
  // Bits 4 and 5 hold the control mode: bit 5 set and bit 4 clear gives 2, "HANDSHAKE". Zero
  // already means "DISABLE", so a separate DtrKnown is needed to show an unknown mode as blank.
  cells << (d.DtrKnown ? DtrControlName(field(4)) : kBlank);
  AddFlags(cells, f, {6, 7, 8, 9, 10, 11});
  // Bits 12 and 13, read the same way; both set gives 3, "TOGGLE".
  cells << (d.RtsKnown ? RtsControlName(field(12)) : kBlank);
  AddFlags(cells, f, {14});
  cells << IntToBits(int32_t(f), 4).left(17); // bits 31 down to 15
  cells << Dec(d.Reserved) << Dec(d.XonLim) << Dec(d.XoffLim) << Dec(d.ByteSize)
        << Decoded(d.Parity, ParityName) << Decoded(d.StopBits, StopBitsName) << CharCode(d.XonChar)
        << CharCode(d.XoffChar) << CharCode(d.ErrorChar) << CharCode(d.EofChar)
        << CharCode(d.EvtChar) << Dec(d.Reserved1);
  return cells;
}

// These nine fields are in the order of the last nine labels, not in property code order.
QStringList DevicePropCells(const DevRegProps& p) {
  return {p.EnumeratorName, p.DeviceClass,  p.PhysicalDeviceObjectName, p.Mfg,
          p.DeviceDesc,     p.FriendlyName, p.LocationInformation,      p.Service,
          p.HardwareId};
}

// ---- One column ---------------------------------------------------------------------

namespace {
// Sets the cell of a row (1-based) and moves to the next row.
void PutCell(QStringList& column, int& row, const QString& text) {
  // A row outside the column is ignored, but the counter still advances, so surplus cells cannot
  // write past the end.
  if (row >= 1 && row <= column.size()) column[row - 1] = text;
  ++row;
}

void PutCells(QStringList& column, int& row, const QStringList& cells) {
  for (const QString& text : cells)
    PutCell(column, row, text);
}

// Reads one block's termios; its message when that fails.
bool ReadBlock(int fd, TermiosInfo& info, const QString& message) {
  // A failed read is reported at once and costs only its own block, since the caller carries on
  // with the next one.
  if (ReadTermiosInfo(fd, info)) return true;
  PromptPlain(message);
  return false;
}
} // namespace

// Builds one column of the report for a port named "COM" plus a number. The result has as many
// cells as there are labels on every path, because it starts out all blank and is then filled from
// the top by a running row counter. Failures show as messages and blank rows, not as a shorter
// column.
QStringList PortReportColumn(const QString& portName, const DevRegProps& props) {
  bool numbered = false;
  // "COM12" gives 12. If the rest is not a number, the path stays empty and the port is treated
  // like one that cannot be opened.
  const int n = portName.mid(3).toInt(&numbered);
  const QString devicePath = numbered ? ComDevicePath(n).trimmed() : QString();

  QStringList column;
  for (int i = 0; i < PortReportLabels().size(); ++i)
    column << kBlank;
  int row = 1;
  PutCell(column, row, devicePath);

  // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming the controlling terminal of this process, and O_CLOEXEC keeps the descriptor out of
  // programs it starts.
  const int fd = devicePath.isEmpty() ? -1
                                      : ::open(QFile::encodeName(devicePath).constData(),
                                               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Only the first row has been written by now; the device properties are left out as well,
  // although they need no open port.
  if (fd < 0) {
    PromptPlain(kNoHandle + portName);
    return column;
  }
  // Each block has its own read, so one can fail while the others succeed. The config read serves
  // two blocks, Comm Config and the DCB.
  TermiosInfo config, properties, timeouts;
  const bool configOk = ReadBlock(fd, config, kNoConfig + portName);
  const bool propOk = ReadBlock(fd, properties, kNoProp + portName);
  const bool timeoutsOk = ReadBlock(fd, timeouts, kNoTimeouts + portName);
  ::close(fd);

  // Also runs after a failed read, but the result is used only where configOk holds.
  const CommConfigInfo commConfig = CommConfigFromTermios(config);
  PutCell(column, row, kStars);
  if (configOk)
    PutCells(column, row, CommConfigCells(commConfig));
  else
    row += kConfigRows;
  // The row counter is 10 here whether the config cells were written or skipped, since both
  // advance it by 7 from row 3. The other blocks keep the same balance, so the headings land on
  // rows 80, 86 and 114.
  PutCell(column, row, kStars);
  if (propOk)
    PutCells(column, row,
             CommPropCells(CommPropFromTermios(properties, SettableRates(properties))));
  else
    row += kPropRows;
  PutCell(column, row, kStars);
  if (timeoutsOk)
    PutCells(column, row, CommTimeoutCells(CommTimeoutsFromTermios(timeouts)));
  else
    row += kTimeoutRows;
  PutCell(column, row, kStars);
  // The DCB comes from the first read, so a failed config read blanks both blocks but gives a
  // single message.
  if (configOk)
    PutCells(column, row, DcbCells(commConfig.Dcb));
  else
    row += kDcbRows;
  PutCell(column, row, kStars);
  // Reached even when all three termios reads failed, because these values come from the caller;
  // they fill rows 115 to 123.
  PutCells(column, row, DevicePropCells(props));
  return column;
}

// Picks the COM ports out of a device listing and returns them in port order, each under a name
// rebuilt from its number.
std::vector<PortReportEntry> PortReportEntries(const DeviceList& listing) {
  struct Keyed {
    QString Key;
    PortReportEntry Entry;
  };
  std::vector<Keyed> keyed;
  for (const DeviceLine& line : listing) {
    // Tests the start of the line, so a device that merely mentions COM in its description is not
    // taken for a port.
    if (!line.Text.startsWith("COM")) continue;
    // The key serves twice: in front of the text it makes the sort numeric, COM3 before COM12, and
    // trimmed it supplies the number for the entry's name.
    const QString prefix = PortSortKey(line.Text);
    keyed.push_back({prefix + line.Text, {"COM" + prefix.trimmed(), line.Props}});
  }
  // A stable sort keeps lines that compare equal in the order of the listing.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return QString::compare(a.Key, b.Key, Qt::CaseInsensitive) < 0;
  });
  std::vector<PortReportEntry> entries;
  // The keys were needed only for the sort; the entries are moved out and the keys dropped.
  for (Keyed& k : keyed)
    entries.push_back(std::move(k.Entry));
  return entries;
}

// Lists the devices once, reduces the listing to port entries, then reads the ports one after
// another in that order. A port that cannot be opened still gets its column.
std::vector<PortReportCells> ReadPortReportColumns() {
  DeviceList listing;
  ListAllDevices(listing, false, false);
  std::vector<PortReportEntry> entries;
  // Frees the listing on the failure path too, then passes the exception on to the caller.
  try {
    entries = PortReportEntries(listing);
  } catch (...) {
    FreeListObjects(listing);
    throw;
  }
  // The entries' properties are still read in the loop below, so an entry must hold its own share
  // of them and not rely on the listing.
  FreeListObjects(listing);
  std::vector<PortReportCells> columns;
  // An entry without properties gets a default-constructed set, so PortReportColumn can take a
  // plain reference.
  for (const PortReportEntry& e : entries)
    columns.push_back(
        {e.PortName, PortReportColumn(e.PortName, e.Props ? *e.Props : DevRegProps{})});
  return columns;
}
