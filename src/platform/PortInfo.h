#pragma once
// What Linux tells about a serial device, in the shape of the configuration,
// property and time-out blocks that the port report shows. A value the system
// has no honest equivalent for stays unset (the report shows it blank).
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

using OptValue = std::optional<uint32_t>;

// A tty's termios settings and the driver facts next to them, as read.
struct TermiosInfo {
  uint32_t IFlag = 0, OFlag = 0, CFlag = 0, LFlag = 0; // the kernel's flag words
  uint32_t OutSpeed = 0;                               // bits per second; 0 = unknown
  uint8_t StartChar = 0x11, StopChar = 0x13, EofChar = 0x04;
  uint8_t Vmin = 1, Vtime = 0; // VTIME in tenths of a second
  // TIOCMGET's modem lines, when the driver has modem control.
  std::optional<int> ModemLines;
  // TIOCGSERIAL, when the driver answers it.
  std::optional<int> XmitFifoSize;
  std::optional<int> BaudBase;
  std::optional<bool> LowLatency; // the ASYNC_LOW_LATENCY flag, with TIOCGSERIAL
  // The adapter's latency timer (sysfs latency_timer, ftdi_sio), in ms.
  std::optional<int> LatencyTimerMs;
  bool IsPty = false;
};

// The single-bit fields of the DCB flags word.
enum DcbFlag : uint32_t {
  kDcbBinary = 1u << 0,
  kDcbParity = 1u << 1,
  kDcbOutxCtsFlow = 1u << 2,
  kDcbOutxDsrFlow = 1u << 3,
  kDcbDsrSensitivity = 1u << 6,
  kDcbTxContinueOnXoff = 1u << 7,
  kDcbOutX = 1u << 8,
  kDcbInX = 1u << 9,
  kDcbErrorChar = 1u << 10,
  kDcbNull = 1u << 11,
  kDcbAbortOnError = 1u << 14,
};
// The two-bit DTR and RTS control fields.
constexpr int kDcbDtrShift = 4, kDcbRtsShift = 12;
constexpr uint32_t kControlDisable = 0, kControlEnable = 1, kControlHandshake = 2;

struct DcbInfo {
  OptValue BaudRate;
  uint32_t Flags = 0;
  // Whether the two-bit DTR and RTS fields hold a value at all.
  bool DtrKnown = false, RtsKnown = false;
  OptValue Reserved, XonLim, XoffLim, ByteSize, Parity, StopBits;
  OptValue XonChar, XoffChar, ErrorChar, EofChar, EvtChar, Reserved1;
};

struct CommConfigInfo {
  OptValue Size, Version, Reserved, ProviderSubType, ProviderOffset, ProviderSize;
  QString ProviderData;
  DcbInfo Dcb;
};

// Capability and settable bits use the serial interface's bit layout.
constexpr uint32_t kPcfDtrDsr = 0x0001, kPcfRtsCts = 0x0002, kPcfRlsd = 0x0004,
                   kPcfParityCheck = 0x0008, kPcfXonXoff = 0x0010, kPcfSetXChar = 0x0020,
                   kPcfTotalTimeouts = 0x0040, kPcfIntTimeouts = 0x0080, kPcfSpecialChars = 0x0100;
constexpr uint32_t kSpParity = 0x0001, kSpBaud = 0x0002, kSpDataBits = 0x0004, kSpStopBits = 0x0008,
                   kSpHandshaking = 0x0010, kSpParityCheck = 0x0020, kSpRlsd = 0x0040;
constexpr uint32_t kSpSerialComm = 1;
constexpr uint32_t kPstUnspecified = 0, kPstRs232 = 1;
constexpr uint32_t kBaudUser = 0x10000000;
constexpr uint16_t kStopBits10 = 0x0001, kStopBits20 = 0x0004, kParityNone = 0x0100,
                   kParityOdd = 0x0200, kParityEven = 0x0400, kParityMark = 0x0800,
                   kParitySpace = 0x1000;

struct CommPropInfo {
  OptValue PacketLength, PacketVersion, ServiceMask, Reserved1, MaxTxQueue, MaxRxQueue, MaxBaud,
      ProvSubType;
  uint32_t ProvCapabilities = 0, SettableParams = 0, SettableBaud = 0;
  uint16_t SettableData = 0, SettableStopParity = 0;
  OptValue CurrentTxQueue, CurrentRxQueue, ProvSpec1, ProvSpec2;
  QString ProvChar;
};

struct CommTimeoutsInfo {
  OptValue ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
      WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant;
};

// The settable-baud bit of a rate (BAUD_075 at bit 0 .. BAUD_57600 at bit 18), 0 if none.
uint32_t BaudBit(int rate);

// The rates of the settable-baud rows (75 .. 128000, 134 for 134.5) the driver takes.
QList<int> SettableRates(const TermiosInfo& t);

// Reads the termios settings and the driver facts; false when the device is no tty.
bool ReadTermiosInfo(int fd, TermiosInfo& info);

// The conversions, pure.
DcbInfo DcbFromTermios(const TermiosInfo& t);
CommConfigInfo CommConfigFromTermios(const TermiosInfo& t);
CommPropInfo CommPropFromTermios(const TermiosInfo& t, const QList<int>& settableBauds);
CommTimeoutsInfo CommTimeoutsFromTermios(const TermiosInfo& t);
