/*
 * Writes and checks the descriptions that let an interrupted dump go on, and those kept beside a
 * complete one. Both kinds share one set of fields and one parser and differ in format mark,
 * version and the rule for bytesDone. FindResumablePart leads the way back: it reads the
 * description, compares it with the handbox and plan of this run, hashes the counted bytes of the
 * part and then rounds down to a whole read. A refusal at one step comes back as a sentence in
 * Reason, and the later steps are not run.
 */
#include "engine/DumpResume.h"

#include "platform/RegularFile.h"
#include "protocol/Models.h"
#include "protocol/ScopeState.h"
#include "util/StdFuncsMisc.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Stored in each part's description and compared on reading, so a changed mark makes existing
// parts impossible to resume.
const char* const kFormat = "quillmaw-dump-part";
// 2 added the part's SHA-256; a description of version 1 cannot vouch for its bytes.
constexpr int kFormatVersion = 2;
// Still recognized, just to give its own reason for the refusal.
constexpr int kUncheckedFormatVersion = 1;
// A complete dump's description: the part's fields, the time of the dump, and
// bytesDone equal to the size.
const char* const kDumpFormat = "quillmaw-dump";
constexpr int kDumpFormatVersion = 1;
constexpr int kLastPage = 0xFF;
constexpr int kSha256HexDigits = 64;
// A description is a few hundred bytes; anything far larger is not one.
constexpr qint64 kDescriptionMaxBytes = 64 * 1024;

QString PagesText(const DumpPlan& p) {
  QString t = QString("pages %1h-%2h").arg(HexText(p.From, 2), HexText(p.To, 2));
  if (p.LowOnly)
    t += ", 0000-7FFF only";
  else if (p.LowRam)
    t += " with 0000-7FFF";
  return t;
}

QString ModelText(int model) {
  const QString word = ModelWord(model);
  return word.isEmpty() ? QString("model %1").arg(model) : word;
}

// Entering download mode renames the model (3 becomes 12); both read the same memory.
// Several models share one download code, so only that step counts as the same.
bool SameHandbox(int a, int b) {
  // Tested in both directions, as either side may be the one in download mode: 3 against 12 passes
  // by the second test, 12 against 3 by the third.
  return a == b || DownloadModelOf(a) == b || DownloadModelOf(b) == a;
}

QString FirmwareText(const DumpIdent& id) {
  return QString("version %1 of %2").arg(id.FirmwareVersion, id.FirmwareDate);
}

// Lower case only, as toHex writes it; the stored text is later compared with a fresh hash byte
// for byte.
bool IsSha256Hex(const QByteArray& hex) {
  if (hex.size() != kSha256HexDigits) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The SHA-256 of the first bytes of an open file; empty when it holds fewer.
QByteArray LeadingSha256(int fd, qint64 bytes) {
  // With bytes 0 the loop is skipped and the result is the hash of no data, a full 64 digits, so
  // an empty part can still match its description.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  char buffer[65536];
  qint64 at = 0;
  while (at < bytes) {
    // pread takes its own offset, so it does not matter that the caller has moved the file
    // position to the end.
    const ssize_t n =
        ::pread(fd, buffer, size_t(std::min<qint64>(sizeof buffer, bytes - at)), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    // The file ended or failed before the count was reached; the empty result equals no valid
    // SHA-256.
    if (n <= 0) return QByteArray();
    hash.addData(QByteArrayView(buffer, n));
    at += n;
  }
  return hash.result().toHex();
}
} // namespace

DumpIdent CurrentDumpIdent(const ScopeVer& scope) {
  // The version the handbox itself gives; the catalogue's name for it may be shared.
  return {scope.ScopeModel, scope.VersionNumber, scope.FirmwareDate};
}

QString ResumeProgressText(const DumpPlan& plan, qint64 done) {
  QString pages;
  if (plan.LowOnly)
    pages = "0000-7FFF of page " + HexText(plan.From, 2);
  else if (plan.From == plan.To)
    pages = "page " + HexText(plan.From, 2);
  else
    pages = "pages " + HexText(plan.From, 2) + "-" + HexText(plan.To, 2);
  if (plan.LowRam && !plan.LowOnly) pages += " with 0000-7FFF";
  const qint64 total = DumpSize(plan);
  // Held at 99, so an incomplete dump does not read as 100%; 32768 of 983040 bytes give 3%, and a
  // plan of no bytes gives 0.
  const qint64 percent = total > 0 ? std::clamp<qint64>(done * 100 / total, 0, 99) : 0;
  return QString("%1: %2 of %3 bytes done (%4%)").arg(pages).arg(done).arg(total).arg(percent);
}

QString ResumePartName(const QString& name) {
  return name + ".part";
}

QString ResumeDescriptionName(const QString& name) {
  return name + ".part.json";
}

namespace {
// The fields a part's description and a complete dump's description share.
QJsonObject DescriptionFields(const ResumeInfo& info) {
  QJsonObject o;
  o["model"] = info.Ident.Model;
  o["firmwareVersion"] = info.Ident.FirmwareVersion;
  o["firmwareDate"] = info.Ident.FirmwareDate;
  o["method"] = MethodWords(info.Plan.Method);
  o["from"] = info.Plan.From;
  o["to"] = info.Plan.To;
  o["lowRam"] = info.Plan.LowRam;
  o["lowOnly"] = info.Plan.LowOnly;
  o["noLog"] = info.Plan.NoLog;
  // The model the plan's sizes are worked out from; the handbox's own model is stored apart from
  // it, under "model".
  o["layoutModel"] = info.Plan.Model;
  o["bytesDone"] = double(info.BytesDone);
  o["sha256"] = QString::fromLatin1(info.Sha256);
  // For readers of the file: InfoOfFields does not read it and works the size out from the plan.
  o["size"] = double(DumpSize(info.Plan));
  return o;
}

std::optional<ResumeInfo> InfoOfFields(const QJsonObject& o, QString& why) {
  // Types are checked first because toInt and toBool give 0 and false for a missing value, which
  // would pass as page 00 or a plan without the low part.
  for (const char* key : {"model", "from", "to", "layoutModel", "bytesDone"})
    if (!o[key].isDouble()) {
      why = QString("\"%1\" is missing or not a number").arg(key);
      return std::nullopt;
    }
  for (const char* key : {"lowRam", "lowOnly", "noLog"})
    if (!o[key].isBool()) {
      why = QString("\"%1\" is missing or not true or false").arg(key);
      return std::nullopt;
    }
  const std::optional<DumpMethod> method = MethodOfWords(o["method"].toString());
  if (!method) {
    why = QString("unknown method \"%1\"").arg(o["method"].toString());
    return std::nullopt;
  }
  ResumeInfo info;
  info.Ident.Model = o["model"].toInt();
  info.Ident.FirmwareVersion = o["firmwareVersion"].toString();
  info.Ident.FirmwareDate = o["firmwareDate"].toString();
  info.Plan.Method = *method;
  info.Plan.From = o["from"].toInt();
  info.Plan.To = o["to"].toInt();
  info.Plan.LowRam = o["lowRam"].toBool();
  info.Plan.LowOnly = o["lowOnly"].toBool();
  info.Plan.NoLog = o["noLog"].toBool();
  info.Plan.Model = o["layoutModel"].toInt();
  info.BytesDone = qint64(o["bytesDone"].toDouble());
  info.Sha256 = o["sha256"].toString().toLatin1();
  if (!IsSha256Hex(info.Sha256)) {
    why = "\"sha256\" is missing or not a SHA-256 in hex";
    return std::nullopt;
  }
  // Checked before DumpSize, which walks the pages from From to To, so a bad number cannot make
  // that walk huge.
  if (info.Plan.From < 0 || info.Plan.From > kLastPage || info.Plan.To < 0 ||
      info.Plan.To > kLastPage) {
    why = "the pages are not within 00-FF";
    return std::nullopt;
  }
  // A count equal to the size is allowed here, as a complete dump's description goes through the
  // same test.
  if (info.BytesDone < 0 || info.BytesDone > DumpSize(info.Plan)) {
    why = QString("%1 bytes done do not fit the dump's %2 bytes")
              .arg(info.BytesDone)
              .arg(DumpSize(info.Plan));
    return std::nullopt;
  }
  return info;
}

// Failure shows in why alone, so callers clear it first; the object returned is then empty.
QJsonObject ObjectOf(const QByteArray& text, QString& why) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (doc.isNull())
    why = error.errorString();
  else if (!doc.isObject())
    why = "not a JSON object";
  return doc.object();
}
} // namespace

QByteArray ResumeText(const ResumeInfo& info) {
  QJsonObject o = DescriptionFields(info);
  o["format"] = kFormat;
  o["version"] = kFormatVersion;
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<ResumeInfo> ParseResumeText(const QByteArray& text, QString& why) {
  why.clear();
  const QJsonObject o = ObjectOf(text, why);
  if (!why.isEmpty()) return std::nullopt;
  // Must come before the general test, which would refuse version 1 with a less exact reason.
  if (o["format"].toString() == kFormat && o["version"].toInt() == kUncheckedFormatVersion) {
    why = "an earlier version wrote it without the SHA-256 of the part's bytes, so they cannot "
          "be checked";
    return std::nullopt;
  }
  if (o["format"].toString() != kFormat || o["version"].toInt() != kFormatVersion) {
    why = "not a description of an incomplete dump";
    return std::nullopt;
  }
  return InfoOfFields(o, why);
}

QString DumpDescriptionName(const QString& name) {
  return name + ".json";
}

QByteArray DumpDescriptionText(const DumpDescription& d) {
  QJsonObject o = DescriptionFields(d.Info);
  o["format"] = kDumpFormat;
  o["version"] = kDumpFormatVersion;
  o["dumped"] = d.Dumped.toString(Qt::ISODate);
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<DumpDescription> ParseDumpDescription(const QByteArray& text, QString& why) {
  why.clear();
  const QJsonObject o = ObjectOf(text, why);
  if (!why.isEmpty()) return std::nullopt;
  if (o["format"].toString() != kDumpFormat || o["version"].toInt() != kDumpFormatVersion) {
    why = "not a description of a dump";
    return std::nullopt;
  }
  std::optional<ResumeInfo> info = InfoOfFields(o, why);
  if (!info) return std::nullopt;
  // InfoOfFields lets a smaller count through, which is right for a part but not for a complete
  // dump.
  if (info->BytesDone != DumpSize(info->Plan)) {
    why = QString("it counts %1 bytes of the dump's %2")
              .arg(info->BytesDone)
              .arg(DumpSize(info->Plan));
    return std::nullopt;
  }
  DumpDescription d;
  d.Info = *info;
  // A missing or malformed time gives an invalid QDateTime and does not refuse the description.
  d.Dumped = QDateTime::fromString(o["dumped"].toString(), Qt::ISODate);
  return d;
}

bool WriteDumpDescription(const QString& name, const DumpDescription& d, QString& why) {
  return WriteFileAtomically(DumpDescriptionName(name), DumpDescriptionText(d), &why);
}

// Gives the first difference as a sentence, or an empty text when the part fits. The handbox comes
// first, then firmware, pages and method; NoLog is not compared, as DumpSpans does not use it.
// Without a method the one the part was read by is accepted.
QString ResumeMismatch(const ResumeInfo& info, const DumpPlan& plan, const DumpIdent& ident,
                       std::optional<DumpMethod> method) {
  if (!SameHandbox(info.Ident.Model, ident.Model))
    return QString("The handbox differs: the incomplete dump is of a %1, this handbox is a %2.")
        .arg(ModelText(info.Ident.Model), ModelText(ident.Model));
  if (info.Ident.FirmwareVersion != ident.FirmwareVersion ||
      info.Ident.FirmwareDate != ident.FirmwareDate)
    return QString("The firmware differs: the incomplete dump was read from %1, this handbox has "
                   "%2.")
        .arg(FirmwareText(info.Ident), FirmwareText(ident));
  const DumpPlan& was = info.Plan;
  if (was.LowOnly != plan.LowOnly || was.LowRam != plan.LowRam || was.From != plan.From ||
      was.To != plan.To)
    return QString("The plan differs: the incomplete dump holds %1, this run reads %2.")
        .arg(PagesText(was), PagesText(plan));
  if (method && *method != was.Method)
    return QString("The method differs: the incomplete dump was read by %1, this run reads by %2.")
        .arg(MethodWords(was.Method), MethodWords(*method));
  return QString();
}

// Rounds down to the start of the read that bytes falls in: with 256-byte blocks in spans of
// 32768, 33768 bytes give 32768 + 768 = 33536. A count at or past the end gives the whole size.
qint64 WholeReadsOffset(const DumpPlan& plan, qint64 bytes) {
  qint64 at = 0;
  for (const DumpSpan& s : DumpSpans(plan)) {
    const qint64 spanBytes = qint64(s.Reads) * s.ReadBytes;
    if (bytes < at + spanBytes)
      return at + (std::max<qint64>(bytes - at, 0) / s.ReadBytes) * s.ReadBytes;
    at += spanBytes;
  }
  return at;
}

ResumePoint FindResumablePart(const QString& name, const DumpPlan& plan, const DumpIdent& ident,
                              std::optional<DumpMethod> method) {
  ResumePoint point;
  const QString part = ResumePartName(name);
  const QString description = ResumeDescriptionName(name);
  if (!EntryExists(part)) {
    point.Reason = QString("There is no incomplete dump %1 to resume.").arg(part);
    return point;
  }
  // Neither is ever opened through a link or as a FIFO, which would block here.
  QString why;
  const std::optional<QByteArray> text = ReadRegularFile(description, kDescriptionMaxBytes, &why);
  if (!text) {
    if (why.isEmpty()) why = QString("%1 does not exist").arg(description);
    point.Reason = QString("%1 cannot be resumed: its description %2 cannot be read (%3).")
                       .arg(part, description, why);
    return point;
  }
  const std::optional<ResumeInfo> info = ParseResumeText(*text, why);
  if (!info) {
    point.Reason = QString("%1 cannot be resumed: its description %2 is not usable (%3).")
                       .arg(part, description, why);
    return point;
  }
  // Compared before the part is opened, so a part of another handbox or plan costs no hashing.
  point.Reason = ResumeMismatch(*info, plan, ident, method);
  if (!point.Reason.isEmpty()) return point;
  const int fd = OpenRegular(part, O_RDONLY, &why);
  if (fd < 0) {
    point.Reason = QString("%1 cannot be resumed (%2).").arg(part, why);
    return point;
  }
  // A failed lseek gives -1, which is below any valid count and so ends in the refusal for size
  // below.
  const qint64 size = ::lseek(fd, 0, SEEK_END);
  // Only the counted bytes are hashed; bytes past them do not count as damage.
  const QByteArray sum =
      size >= info->BytesDone ? LeadingSha256(fd, info->BytesDone) : QByteArray();
  ::close(fd);
  if (size < info->BytesDone) {
    point.Reason = QString("%1 cannot be resumed: it holds %2 bytes, its description counts %3.")
                       .arg(part)
                       .arg(size)
                       .arg(info->BytesDone);
    return point;
  }
  if (sum != info->Sha256) {
    point.Reason = QString("%1 cannot be resumed: its first %2 bytes are not the ones its "
                           "description counts (their SHA-256 differs), so the part is damaged.")
                       .arg(part)
                       .arg(info->BytesDone);
    return point;
  }
  point.Method = info->Plan.Method;
  // Worked out from the stored plan, since its method sets the read size and plan may name
  // another; the offset can lie below BytesDone.
  point.Offset = WholeReadsOffset(info->Plan, info->BytesDone);
  return point;
}

bool WriteResumeDescription(const QString& name, const ResumeInfo& info, QString& why) {
  return WriteFileAtomically(ResumeDescriptionName(name), ResumeText(info), &why);
}

void RemoveResumeDescription(const QString& name) {
  // The result is ignored, so a description that is not there is no error.
  QFile::remove(ResumeDescriptionName(name));
}
