#pragma once
// Continuing a dump that stopped early. Beside "<name>.part" lies a short JSON
// description of the run that wrote it; a later run that reads the same handbox,
// firmware and plan goes on from the next whole read, so the finished file is the
// one an uninterrupted run writes.
#include "engine/DumpPlan.h"
#include "serial/ConnectionState.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// The handbox a run reads, as identified before the run.
struct DumpIdent {
  int Model = 0;
  QString FirmwareVersion; // as the handbox answers it
  QString FirmwareDate;
};

// The handbox as its port knows it now.
DumpIdent CurrentDumpIdent(const ScopeVer& scope);

// What lies beside an incomplete dump.
struct ResumeInfo {
  DumpIdent Ident;
  DumpPlan Plan; // with the method the run used
  qint64 BytesDone = 0;
  QByteArray Sha256; // lower-case hex of the part's first BytesDone bytes
};

// Where a run takes up an incomplete dump, and with which method.
struct DumpResume {
  qint64 Offset = 0;
  DumpMethod Method = DumpMethod::Download;
};

// The answer of FindResumablePart: an offset to go on from, or why not.
struct ResumePoint {
  std::optional<qint64> Offset;
  DumpMethod Method = DumpMethod::Download;
  QString Reason; // empty when Offset is set
  DumpResume Resume() const { return {Offset.value_or(0), Method}; }
};

// How far a part has got, for the question that offers to resume it:
// "pages 00-1F: 40960 of 1048576 bytes done (3%)". The percentage is rounded
// down, so a part is never said to be 100% done.
QString ResumeProgressText(const DumpPlan& plan, qint64 done);

QString ResumePartName(const QString& name);        // "<name>.part"
QString ResumeDescriptionName(const QString& name); // "<name>.part.json"

QByteArray ResumeText(const ResumeInfo& info);
// Empty when the text is not a description this program wrote; why says what is wrong.
std::optional<ResumeInfo> ParseResumeText(const QByteArray& text, QString& why);

// Why a description does not fit this handbox and plan; empty when it does.
// Without a method the description's method is taken as it is.
QString ResumeMismatch(const ResumeInfo& info, const DumpPlan& plan, const DumpIdent& ident,
                       std::optional<DumpMethod> method);

// The largest end of a whole read of the plan's layout at or below bytes.
qint64 WholeReadsOffset(const DumpPlan& plan, qint64 bytes);

// Looks beside name (the dump's final name) for a part and its description
// that fit, and whose bytes are still the ones the description counts; the
// offset is the end of the last whole read the part holds.
ResumePoint FindResumablePart(const QString& name, const DumpPlan& plan, const DumpIdent& ident,
                              std::optional<DumpMethod> method = std::nullopt);

// Writes the description of an incomplete dump in one step (a temporary renamed
// over the old one), so a crash leaves the last whole description; false with why.
bool WriteResumeDescription(const QString& name, const ResumeInfo& info, QString& why);
void RemoveResumeDescription(const QString& name);

// Beside a complete dump "<name>.json" says what it holds: the handbox, the plan
// (and so its layout), when it was read, its size and its SHA-256.
struct DumpDescription {
  ResumeInfo Info;  // BytesDone is the dump's size, Sha256 that of all its bytes
  QDateTime Dumped; // local time with its offset from UTC
};

QString DumpDescriptionName(const QString& name); // "<name>.json"
QByteArray DumpDescriptionText(const DumpDescription& description);
// Empty when the text is not a complete dump's description; why says what is wrong.
std::optional<DumpDescription> ParseDumpDescription(const QByteArray& text, QString& why);
// In one step, through a temporary renamed into place; false with why.
bool WriteDumpDescription(const QString& name, const DumpDescription& description, QString& why);
