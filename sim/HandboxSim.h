#pragma once
// A simulated Meade Autostar-family handbox behind a pseudo-terminal.
//
// The simulator opens a pty pair, registers the slave side as "COM<n>" (a symbolic
// link in the ports folder) and answers on a background thread what a handbox of
// the chosen model would answer. It is used in-process by the tests and by the
// program quillmaw-sim. It needs Qt Core only.
//
// Line. It answers only while the host's line speed (read from the pty's termios,
// which also carries non-standard rates such as 14400 and 28800) equals its own;
// bytes at any other speed are dropped, or answered with framing garbage when
// GarbageAtWrongBaud is set.
//
// Adapter hold. ReplyHoldMs makes the line behave like a USB serial adapter with a
// latency timer: the bytes of a reply that fill whole packets of kAdapterPacketBytes
// reach the host at once (at the line rate when pacing); the rest, all of a reply
// shorter than a packet, follows ReplyHoldMs later, at the line rate when pacing, so
// its last byte arrives when the adapter would let it go. SplitChunk takes precedence:
// a split reply is written in its pieces as before and not held.
//
// Memory image. A 24-bit address space. Unless ImageFile is given, every byte is
// ImageByte(address), a pure function (see there), so a test can check any byte of
// a dump. Pokes and SetMemory() overlay it; PecWord overlays 0x9E08/0x9E09.
//
// Model defaults (key; :GVP#; :GVN#; :GVD#; ACK letter; download "T"/"V";
// extended/standard peek; download speed commands):
//   494        Autostar  13Ea  Jan 15 2001  A  7/13Ea   -/-  none        (no :GVD#/:GVT#)
//   495        Autostar  30Eb  Sep 10 2003  A  10/30Eb  -/y  none
//   497        Autostar  43Eg  Apr 03 2007  A  15/43Eg  y/y  none
//   497ep      Autostar  5CE2  Dec 01 2009  A  31/5CE2  y/y  F4          little-endian words
//   audiostar  Autostar  A4S4  Apr 26 2019  A  31/A4S4  y/y  F4          little-endian words
//   lx200gps   LX2001    4.2g  Sep 27 2006  A  14/4.2g  y/y  G, F        Autostar II
//   rcx400     RCX400    2.2i  Apr 03 2007  A  13/2.0i  y/y  G, F        Autostar II
//   lx600      LX600     1.1i  Jul 18 2019  A  13/1.1i  y/y  G, F        Autostar II
//   lx850      LX850     1.1i  Jul 26 2019  A  13/1.1i  y/y  G, F        Autostar II
//   maxmount   MAXMOUNT  1.7j  Nov 05 2010  A  13/1.7j  y/y  G, F        Autostar II
//   etx-ls     ETX-LS    1.2c  Mar 25 2011  A  no download mode, no peek
//   1697cds    1697CDS   1.0a  -            G  no download mode, no peek (no :GVD#/:GVT#)
//   unknown    LX200     1.0a  Jan 01 2000  A  no download mode, no peek
// For 495/497 the extended peek and poke default to on only for firmware whose
// version starts with a number of 40 or more (older firmware: standard peek only).
// Only the Autostar II models take ":SB", ":uF#" and ":uR".
//
// Download mode: "R" + page, block, offset, count (binary) returns count bytes (0 = 256)
// from address page:block:offset; "I" returns to command mode at Baud. The models
// whose default is "F4" (497EP, Audiostar) read "F" as the first byte of "F4"; the
// others take "F" alone. A speed switch ("G", "F", "F4", ":SB") takes effect as the
// last byte of its reply is written.
//
// Commands counted by the faults are the entries of Commands(): every complete
// command received at the right speed, including a lone "#".
#include "SimModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct SimConfig {
  // Identity. Keys: 494, 495, 497, 497ep, audiostar, lx200gps, rcx400, lx600, lx850,
  // maxmount, etx-ls, 1697cds, unknown.
  QString Model = "497";
  std::vector<SimModel> Models; // the table Model is found in; empty: the models above
  int Baud = 9600;              // the handbox's own speed at start, and after leaving download mode
  int ComNumber = 1;            // registered as "COM<n>"
  QString PortsDir;             // empty: $QUILLMAW_PORTS_DIR, else <config>/Quillmaw/ports
  // Empty = the model's default. A ProductName of " " makes ":GVP#" answer a blank.
  QString FirmwareDate, VersionNumber, FirmwareTime, ProductName;
  QString DisplayText;     // ":ED#" reply; empty = model default ("...PARKED..." when parked)
  QString DownloadVersion; // "V" reply in download mode; empty = model default
  int DownloadType = -1;   // "T" reply in download mode; -1 = model default

  // Modes. ModeLetter 0 = the model's letter. Priority: download, factory, parked.
  char ModeLetter = 0;
  bool Parked = false; // ACK gets silence, ":ED#" a text containing "PARK"
  bool StartInDownloadMode = false;
  bool FactoryMode = false; // ACK answers 'B'

  // Capabilities: -1 = model/firmware default, 0/1 force. The pokes default to the
  // matching peek.
  int ExtPeek = -1, StdPeek = -1, ExtPoke = -1, StdPoke = -1;
  bool SignedStdPeek = false; // standard peek answers the word as signed 16-bit
  // Download-mode speed commands "G" (115200), "F" (57600), "F4" (38400): -1 = model
  // default. Models whose default is "F4" read "F" as the first byte of "F4".
  int AcceptG = -1, AcceptF = -1, AcceptF4 = -1;
  bool AcceptSB = true; // Autostar II ":SB<index>#"

  uint32_t UserDataFree = 0x68000;   // ":uF#"
  QByteArray URReply = "01C15D3C0C"; // ":uR..#": one byte, then an IEEE single (-13.82716)
  int PecWord = -1; // -1 = image; else the 16-bit word at 0x9E08 in the model's byte order

  QString ImageFile; // memory image from address 0; beyond its end bytes read 0xFF

  // Line behaviour.
  bool PaceAtLineRate = false; // 10 bits per byte at the current speed
  // While pacing, hand bytes to the line in groups of this many, as a UART's
  // receive FIFO or a USB adapter's packets deliver them (1 = byte by byte).
  int PaceFifoBytes = 1;
  int TurnaroundUs = 0; // before every reply
  int ReplyDelayMs = 0; // before every reply
  int SplitChunk = 0;   // write replies in pieces of this many bytes
  int SplitGapMs = 0;   // pause between the pieces
  // Hold each reply this long, as a USB adapter's latency timer does (see the top).
  int ReplyHoldMs = 0;
  bool GarbageAtWrongBaud = false;

  // Faults (switchable at run time through Update()).
  int DropReplyTo = 0;        // no reply to the k-th command (1-based); 0 = off
  int DropEvery = 0;          // no reply to every k-th command; 0 = off
  QByteArray DropCommand;     // no reply to any command that begins with these bytes
  bool AnswerShort = false;   // R blocks and extended peeks come back half as long
  bool AnswerGarbage = false; // every reply byte replaced by noise ("#" kept as the last)
  int LateMs = 0;             // extra delay before every reply, e.g. past a time-out
  int SilentAfter = 0;        // answer k commands, then nothing for good; 0 = off
  int VanishAfter = 0;        // answer k commands, vanish on the next one; 0 = off

  // Called on the serving thread with every command before it is answered, for a
  // test that changes the memory at a chosen moment (SetMemory may be used).
  std::function<void(const QByteArray& command)> BeforeReply;
};

// A USB adapter's 64-byte packet carries this many bytes of the line's data after
// its two status bytes.
constexpr int kAdapterPacketBytes = 62;
// The bytes at the end of a reply of this size that fill no whole packet: the
// bytes an adapter holds for its latency timer.
constexpr int AdapterHeldBytes(int replyBytes) {
  return replyBytes > 0 ? replyBytes % kAdapterPacketBytes : 0;
}

// Host gaps are counted in buckets of this width, the last bucket holding every longer one.
constexpr int kGapBucketUs = 10;
constexpr int kGapBuckets = 5000;

struct SimStats {
  qint64 BytesIn = 0;      // all bytes read from the line, at any speed
  qint64 BytesOut = 0;     // all bytes written to the line
  qint64 PacingUs = 0;     // time spent waiting for the line rate
  qint64 TurnaroundUs = 0; // time spent in turnaround, reply delays, holds and late answers
  qint64 HostGapUs = 0;    // from the end of a reply on the line to the host's next bytes
  int Commands = 0;
  int GapCount[kGapBuckets] = {}; // host gaps by length, kGapBucketUs wide
  qint64 MaxGapUs = 0;
};

class HandboxSim {
public:
  explicit HandboxSim(SimConfig config = SimConfig());
  ~HandboxSim(); // Stop()
  HandboxSim(const HandboxSim&) = delete;
  HandboxSim& operator=(const HandboxSim&) = delete;

  bool Start(QString* error = nullptr);
  // Joins the thread, closes the pty and removes the link (if it is still ours).
  void Stop();
  // Unplugs the adapter: closes both ends of the pty and removes the link.
  void Vanish();
  bool Running() const;
  bool Vanished() const;

  QString SlavePath() const;
  QString LinkPath() const;
  int ComNumber() const;
  int CurrentBaud() const;
  bool InDownloadMode() const;
  SimConfig Config() const;
  // Thread-safe change of the configuration while running. A changed Baud also
  // becomes the current speed.
  void Update(const std::function<void(SimConfig&)>& change);

  QByteArray Received() const; // every byte accepted at the right speed
  QList<QByteArray> Commands() const;
  int CommandCount() const;
  int BytesReceivedTotal() const; // including bytes at a wrong speed
  void ClearCounters();           // received bytes, commands, statistics, a gap under way
  SimStats Stats() const;

  uint8_t Memory(uint32_t addr) const;
  void SetMemory(uint32_t addr, uint8_t value);

  // The image: b = (lo ^ (7*mid + 29*hi + 0x5A)) & 0xFF for addr = hi:mid:lo, except
  // the probe bytes 0x0040/41 = 3C 37, 0x0060/61 = 37 30 and 0x6804/05 = 06 07.
  // Within each 256-byte block all bytes differ.
  static uint8_t ImageByte(uint32_t addr);
  static QStringList ModelKeys();
  static bool KnownModel(const QString& key);
  static QString DefaultPortsDir();

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
