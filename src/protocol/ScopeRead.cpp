#include "protocol/ScopeRead.h"

#include "protocol/ScopePeek.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"
#include "util/StdFuncsMisc.h"

namespace {
QString TriesText(int tries) {
  return tries == 1 ? QStringLiteral("1 try") : QString::number(tries) + " tries";
}

QString ShortBlockText(int page, int block, int half, int got, int wanted, int tries) {
  return QString("Dump stopped: page %1h block %2h (offset %3h) gave %4 of %5 bytes in %6.")
      .arg(HexText(page, 2), HexText(block, 2), HexText(block * 256 + half, 4))
      .arg(got)
      .arg(wanted)
      .arg(TriesText(tries));
}

QString ShortPeekText(int64_t address, int got, int wanted, int tries) {
  return QString("Dump stopped: the peek at address %1h gave %2 of %3 bytes in %4.")
      .arg(HexText(address, 6))
      .arg(got)
      .arg(wanted)
      .arg(TriesText(tries));
}

QString RetryText(int got) {
  return QString("Short reply (%1 bytes), retrying").arg(got);
}

// A lost port may have sent the search to another line meanwhile; whatever
// answers there is not the handbox this read began with, so it gets no retry.
bool MovedOff(const ScopePort& port, int comNumber) {
  return port.ComNumber() != 0 && port.ComNumber() != comNumber;
}

// Reads until the reply has `wanted` bytes, kDumpReadTries times at most. Before
// a retry the remark on the failed reply goes to the log and the line is flushed.
// Returns the tries made; the reply is the last one.
template <class Read, class Remark>
int ReadWithRetries(ScopePort& port, int wanted, QByteArray& reply, Read read, Remark remark) {
  const int com = port.ComNumber();
  for (int t = 1; t <= kDumpReadTries; ++t) {
    if (t > 1) {
      if (MovedOff(port, com)) return t - 1;
      LogDumpRemark(port, remark(reply));
      FlushPort(port);
    }
    reply = read(t > 1);
    if (reply.size() == wanted) return t;
  }
  return kDumpReadTries;
}

// One download-mode request; the reply is always 128 bytes.
QByteArray ReadDownloadHalf(ScopePort& port, int page, int block, int half) {
  const QByteArray cmd = ExpandHexBrackets(
      QString("R[%1][%2][%3][80]").arg(HexText(page), HexText(block), HexText(half)).toLatin1());
  QByteArray reply;
  const int tries = ReadWithRetries(
      port, kDownloadHalfBytes, reply,
      [&](bool) {
        QByteArray r;
        GetRawSerialDataString(port, cmd, kDownloadHalfBytes, r, false,
                               Ms(port.Timings().DumpReadReply));
        return r;
      },
      [](const QByteArray& r) { return RetryText(r.size()); });
  if (reply.size() == kDownloadHalfBytes) return reply;
  throw DumpFaultError(ShortBlockText(page, block, half, reply.size(), kDownloadHalfBytes, tries));
}
} // namespace

void LogDumpRemark(ScopePort& port, const QString& text) {
  const TraceLogState state = port.Logging();
  if (state != TraceLogState::On) port.SetLogging(TraceLogState::On);
  port.AddStringtoLog(text);
  // A lost port records nothing until it is open again; the remark goes to the log now.
  if (state == TraceLogState::Off) RefreshLog(port);
  if (state != TraceLogState::On) port.SetLogging(state);
}

QByteArray ReadDownloadBlock(ScopePort& port, int page, int block) {
  QByteArray bytes = ReadDownloadHalf(port, page, block, 0x00);
  port.DeliverReady();
  bytes += ReadDownloadHalf(port, page, block, 0x80);
  return bytes;
}

QByteArray ReadPeekBlock(ScopePort& port, int64_t address, bool noLog) {
  QByteArray bytes;
  const int tries = ReadWithRetries(
      port, kPeekBlockBytes, bytes,
      [&](bool retry) {
        if (retry && noLog) port.SetLogging(TraceLogState::Pause);
        QString hex = PeekHex(port, address, kPeekBlockBytes);
        if (port.Logging() == TraceLogState::Pause) port.SetLogging(TraceLogState::On);
        port.DeliverReady();
        return HexToBytes(hex.toLatin1());
      },
      [](const QByteArray& r) { return RetryText(r.size()); });
  if (bytes.size() == kPeekBlockBytes) return bytes;
  throw DumpFaultError(ShortPeekText(address, bytes.size(), kPeekBlockBytes, tries));
}

QByteArray ReadPeekWord(ScopePort& port, int64_t address) {
  QByteArray word;
  QString why; // a reply that is not a number says so in the log
  const int tries = ReadWithRetries(
      port, kPeekWordBytes, word,
      [&](bool) {
        why.clear();
        try {
          return PeekBytes(port, address, kPeekWordBytes);
        } catch (const ConvertError& e) {
          why = e.Message;
          return QByteArray();
        }
      },
      [&](const QByteArray& r) {
        return why.isEmpty() ? RetryText(r.size()) : why + ", retrying";
      });
  if (word.size() == kPeekWordBytes) return word;
  if (!why.isEmpty()) LogDumpRemark(port, why);
  throw DumpFaultError(ShortPeekText(address, word.size(), kPeekWordBytes, tries));
}
