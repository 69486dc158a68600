#pragma once
// What quillmaw-dump prints: JSON lines on stdout, progress and remarks on stderr.
// The texts are pure functions of plain values.
#include <QJsonObject>
#include <QString>

// One JSON object on one line of stdout; "event" first names its kind.
void PrintJson(const QString& event, QJsonObject fields);
// One line on stderr (texts with CR as line break come out with LF).
void PrintRemark(const QString& text);

// A run's progress at one moment.
struct ProgressReport {
  QString Page;     // "05", or "low" for the low RAM
  qint64 Done = 0;  // bytes in the file
  qint64 Total = 0; // bytes of the complete file
  double Rate = 0;  // bytes a second over the recent reads, 0 while unknown
};
// "page 05  37.5%  12288/32768 bytes  1024 B/s  0:00:20 left"; without the time
// left when showLeft is false.
QString ProgressText(const ProgressReport& p, bool showLeft = true);
// The closing line of a complete run:
// "Complete: a.bin  32768 bytes  SHA-256 <hex>  0:00:21  1560 B/s"
QString SummaryText(const QString& file, qint64 bytes, const QString& sha256, double seconds,
                    double rate);
// Seconds as "H:MM:SS"; negative or unknown as "-:--:--".
QString DurationText(double seconds);
// Seconds still to go at the rate, -1 when unknown.
double SecondsLeft(const ProgressReport& p);
// The page a run's label names ("PG:05", "Doing PG:05", "Doing LowRam"), or empty.
QString PageOfLabel(const QString& label);
// An address as the dump's log writes it: six upper-case hex digits.
QString AddressText(qint64 address);
