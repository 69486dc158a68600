// The three blocks of a serial port's configuration that the port report shows,
// filled from termios and the driver.
//
// Configuration block (COMMCONFIG) and its DCB, from the termios settings:
//   ProviderSubType        RS232 (1) for a UART or USB serial port, UNSPECIFIED (0) for a pty
//   BaudRate               the output speed (termios2 c_ospeed, which carries any rate)
//   fBinary                always set: a tty has no text mode that drops bytes
//   fParity                PARENB and INPCK: parity is generated and errors are flagged
//   fOutxCtsFlow           CRTSCTS
//   fDtrControl            DTR line from TIOCMGET: ENABLE when up, DISABLE when down
//   fOutX / fInX           IXON / IXOFF
//   fRtsControl            HANDSHAKE with CRTSCTS, else the RTS line from TIOCMGET
//   ByteSize               CSIZE (5..8)
//   Parity                 PARENB, PARODD and CMSPAR: None, Odd, Even, Mark, Space
//   StopBits               CSTOPB: 2, or 1.5 with 5 data bits (as a UART sends them)
//   XonChar / XoffChar     VSTART / VSTOP
//   EofChar                VEOF
//   everything else (sizes, offsets, DSR flow, DSR sensitivity, error and null
//   handling, XON/XOFF thresholds, error and event characters) has no Linux
//   counterpart and stays unset.
//
// Property block (COMMPROP), from what the driver and termios offer:
//   ServiceMask            1, serial communication
//   MaxTxQueue             TIOCGSERIAL xmit_fifo_size, when the driver tells it
//   MaxBaud                the settable-baud bit of the fastest settable rate
//   ProvSubType            as ProviderSubType above
//   ProvCapabilities       XONXOFF, SETXCHAR, SPECIALCHARS and both time-out kinds (VMIN/VTIME)
//                          for every tty; PARITY_CHECK for real hardware; RTSCTS and RLSD
//                          when the driver has modem lines (TIOCMGET works). No DTR/DSR
//                          handshake exists on Linux.
//   SettableParams         PARITY, BAUD, DATABITS, STOPBITS; PARITY_CHECK for hardware;
//                          HANDSHAKING and RLSD (CLOCAL) with modem lines
//   SettableBaud           the bits of the settable rates
//   SettableData           5, 6, 7 and 8 bits
//   SettableStopParity     1 and 2 stop bits; none, odd, even, mark and space parity
//   ProvSpec1              the latency the port really has: a USB adapter's latency
//                          timer in ms (sysfs latency_timer, ftdi_sio); unset where the
//                          driver keeps none
//   ProvSpec2              the driver's low-latency flag (ASYNC_LOW_LATENCY), 1 or 0,
//                          when the driver answers TIOCGSERIAL; unset otherwise (a pty)
//   queue sizes in use, packet fields and ProvChar: no counterpart, unset.
//
// Time-out block (COMMTIMEOUTS), from VMIN and VTIME (tenths of a second):
//   VMIN 0, VTIME 0        return at once: interval MAXDWORD, multiplier 0, constant 0
//   VMIN 0, VTIME t        a total time-out: constant t*100 ms
//   VMIN >0, VTIME t>0     a time-out between bytes: interval t*100 ms
//   VMIN >0, VTIME 0       wait for VMIN bytes: all 0, no time-outs
//   writes                 Linux has no write time-outs: multiplier and constant 0
//
// Only this file sees the kernel's termios2; <asm/termbits.h> clashes with <termios.h>.
#include "platform/PortInfo.h"

#include "platform/LineSpeed.h"
#include "platform/LowLatency.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cmath>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr uint32_t kMsPerVtime = 100;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// Rates with their settable-baud bit, in bit order.
struct BaudBitRow {
  int Rate;
  uint32_t Bit;
};
constexpr BaudBitRow kBaudBits[] = {
    {75, 1u << 0},     {110, 1u << 1},     {134, 1u << 2},     {150, 1u << 3},    {300, 1u << 4},
    {600, 1u << 5},    {1200, 1u << 6},    {1800, 1u << 7},    {2400, 1u << 8},   {4800, 1u << 9},
    {7200, 1u << 10},  {9600, 1u << 11},   {14400, 1u << 12},  {19200, 1u << 13}, {38400, 1u << 14},
    {56000, 1u << 15}, {128000, 1u << 16}, {115200, 1u << 17}, {57600, 1u << 18},
};

// The rate of a CBAUD code, for kernels that leave c_ospeed empty.
uint32_t RateOfCode(uint32_t code) {
  struct {
    uint32_t Code, Rate;
  } static const table[] = {
      {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
      {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
      {B500000, 500000}, {B921600, 921600},
  };
  for (const auto& row : table)
    if (row.Code == code) return row.Rate;
  return 0;
}
} // namespace

uint32_t BaudBit(int rate) {
  for (const auto& row : kBaudBits)
    if (row.Rate == rate) return row.Bit;
  return 0;
}

// The same rule as the port object's settable bauds (PortAcceptsRate).
QList<int> SettableRates(const TermiosInfo& t) {
  QList<int> rates;
  for (const auto& row : kBaudBits)
    if (PortAcceptsRate(t.BaudBase ? *t.BaudBase : 0, row.Rate)) rates << row.Rate;
  return rates;
}

bool ReadTermiosInfo(int fd, TermiosInfo& info) {
  info = TermiosInfo{};
#ifdef TCGETS2
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  info.OutSpeed = t.c_ospeed;
#else
  struct termios t {};
  if (ioctl(fd, TCGETS, &t) != 0) return false;
#endif
  info.IFlag = t.c_iflag;
  info.OFlag = t.c_oflag;
  info.CFlag = t.c_cflag;
  info.LFlag = t.c_lflag;
  if (info.OutSpeed == 0 && (t.c_cflag & CBAUD) != BOTHER)
    info.OutSpeed = RateOfCode(t.c_cflag & CBAUD);
  info.StartChar = t.c_cc[VSTART];
  info.StopChar = t.c_cc[VSTOP];
  info.EofChar = t.c_cc[VEOF];
  info.Vmin = t.c_cc[VMIN];
  info.Vtime = t.c_cc[VTIME];

  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) == 0) info.ModemLines = lines;
  struct serial_struct ss {};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    if (ss.xmit_fifo_size > 0) info.XmitFifoSize = ss.xmit_fifo_size;
    if (ss.baud_base > 0) info.BaudBase = ss.baud_base;
    info.LowLatency = (ss.flags & ASYNC_LOW_LATENCY) != 0;
  }
  info.LatencyTimerMs = TtyLatencyTimerMs(fd);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    unsigned maj = major(st.st_rdev);
    info.IsPty = maj >= kPtySlaveMajorFirst && maj <= kPtySlaveMajorLast;
  }
  return true;
}

DcbInfo DcbFromTermios(const TermiosInfo& t) {
  DcbInfo d;
  d.BaudRate = t.OutSpeed;
  d.Flags = kDcbBinary;
  if ((t.CFlag & PARENB) && (t.IFlag & INPCK)) d.Flags |= kDcbParity;
  if (t.CFlag & CRTSCTS) d.Flags |= kDcbOutxCtsFlow;
  if (t.IFlag & IXON) d.Flags |= kDcbOutX;
  if (t.IFlag & IXOFF) d.Flags |= kDcbInX;
  if (t.ModemLines) {
    d.DtrKnown = true;
    d.Flags |= ((*t.ModemLines & TIOCM_DTR) ? kControlEnable : kControlDisable) << kDcbDtrShift;
  }
  if (t.CFlag & CRTSCTS) {
    d.RtsKnown = true;
    d.Flags |= kControlHandshake << kDcbRtsShift;
  } else if (t.ModemLines) {
    d.RtsKnown = true;
    d.Flags |= ((*t.ModemLines & TIOCM_RTS) ? kControlEnable : kControlDisable) << kDcbRtsShift;
  }
  uint32_t size = t.CFlag & CSIZE;
  d.ByteSize = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  if (!(t.CFlag & PARENB))
    d.Parity = 0;
  else if (t.CFlag & CMSPAR)
    d.Parity = (t.CFlag & PARODD) ? 3 : 4;
  else
    d.Parity = (t.CFlag & PARODD) ? 1 : 2;
  if (!(t.CFlag & CSTOPB))
    d.StopBits = 0;
  else
    d.StopBits = size == CS5 ? 1 : 2;
  d.XonChar = t.StartChar;
  d.XoffChar = t.StopChar;
  d.EofChar = t.EofChar;
  return d;
}

CommConfigInfo CommConfigFromTermios(const TermiosInfo& t) {
  CommConfigInfo c;
  c.ProviderSubType = t.IsPty ? kPstUnspecified : kPstRs232;
  c.Dcb = DcbFromTermios(t);
  return c;
}

CommPropInfo CommPropFromTermios(const TermiosInfo& t, const QList<int>& settableBauds) {
  CommPropInfo p;
  p.ServiceMask = kSpSerialComm;
  if (t.XmitFifoSize) p.MaxTxQueue = uint32_t(*t.XmitFifoSize);
  p.ProvSubType = t.IsPty ? kPstUnspecified : kPstRs232;

  p.ProvCapabilities =
      kPcfXonXoff | kPcfSetXChar | kPcfSpecialChars | kPcfTotalTimeouts | kPcfIntTimeouts;
  p.SettableParams = kSpParity | kSpBaud | kSpDataBits | kSpStopBits;
  if (!t.IsPty) {
    p.ProvCapabilities |= kPcfParityCheck;
    p.SettableParams |= kSpParityCheck;
  }
  if (t.ModemLines) {
    p.ProvCapabilities |= kPcfRtsCts | kPcfRlsd;
    p.SettableParams |= kSpHandshaking | kSpRlsd;
  }

  int fastest = 0;
  for (int rate : settableBauds) {
    uint32_t bit = BaudBit(rate);
    if (!bit) continue;
    p.SettableBaud |= bit;
    if (rate > fastest) fastest = rate;
  }
  if (fastest) p.MaxBaud = BaudBit(fastest);
  if (t.LatencyTimerMs) p.ProvSpec1 = uint32_t(*t.LatencyTimerMs);
  if (t.LowLatency) p.ProvSpec2 = *t.LowLatency ? 1 : 0;

  p.SettableData = 0x000F; // 5, 6, 7 and 8 bits
  p.SettableStopParity = kStopBits10 | kStopBits20 | kParityNone | kParityOdd | kParityEven |
                         kParityMark | kParitySpace;
  return p;
}

CommTimeoutsInfo CommTimeoutsFromTermios(const TermiosInfo& t) {
  CommTimeoutsInfo o;
  uint32_t vtimeMs = uint32_t(t.Vtime) * kMsPerVtime;
  o.ReadIntervalTimeout = 0;
  o.ReadTotalTimeoutMultiplier = 0;
  o.ReadTotalTimeoutConstant = 0;
  if (t.Vmin == 0 && t.Vtime == 0)
    o.ReadIntervalTimeout = kMaxDword;
  else if (t.Vmin == 0)
    o.ReadTotalTimeoutConstant = vtimeMs;
  else if (t.Vtime > 0)
    o.ReadIntervalTimeout = vtimeMs;
  o.WriteTotalTimeoutMultiplier = 0;
  o.WriteTotalTimeoutConstant = 0;
  return o;
}
