/*
 * Loads a dump and judges it by its checksum file and its description, each compared with one hash
 * of the bytes read. The layout comes from the description or else from the caller, and must
 * account for the file's exact size. Problem takes what makes the dump unusable, Remark the faults
 * of its companion files.
 */
#include "engine/StoredDump.h"

#include "engine/DumpChecksum.h"
#include "platform/RegularFile.h"
#include "util/StdFuncsMisc.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace {
// The largest dump is 256 whole pages; a file far beyond that is no dump.
constexpr qint64 kDumpMaxBytes = 64 << 20;
constexpr qint64 kDescriptionMaxBytes = 64 * 1024;

// Compares byte for byte, so expected has to be lower-case hex, as toHex() writes the actual hash.
SumCheck CheckAgainst(const QByteArray& expected, const QByteArray& actual) {
  return expected == actual ? SumCheck::Matches : SumCheck::Differs;
}

// A second thing wrong with a file does not hide the first.
void AddRemark(QString& remarks, const QString& remark) {
  remarks += (remarks.isEmpty() ? "" : "; ") + remark;
}
} // namespace

QString PagesWords(const DumpPlan& p) {
  // LowOnly wins: To and LowRam are then not looked at.
  if (p.LowOnly) return QString("%1h, only 0000-7FFF").arg(HexText(p.From, 2));
  QString t = QString("%1h-%2h").arg(HexText(p.From, 2), HexText(p.To, 2));
  if (p.LowRam) t += ", with 0000-7FFF";
  return t;
}

QString SumCheckKey(SumCheck check) {
  switch (check) {
  case SumCheck::Matches:
    return "matches";
  case SumCheck::Differs:
    return "differs";
  case SumCheck::Missing:
    return "missing";
  case SumCheck::Unreadable:
    return "unreadable";
  }
  return QString();
}

StoredDump ReadStoredDump(const QString& name, const std::optional<DumpPlan>& layout) {
  StoredDump d;
  d.Name = name;
  QString why;
  const std::optional<QByteArray> bytes = ReadRegularFile(name, kDumpMaxBytes, &why);
  if (!bytes) {
    d.Problem = QString("%1 cannot be read: %2")
                    .arg(name, why.isEmpty() ? QString("it does not exist") : why);
    return d;
  }
  d.Readable = true;
  d.Bytes = *bytes;
  d.Sha256 = QCryptographicHash::hash(d.Bytes, QCryptographicHash::Sha256).toHex();

  // No sum and an empty why leave Checksum at Missing without a remark; a reason makes it
  // Unreadable.
  const std::optional<QByteArray> sum = ReadChecksum(name, why);
  if (sum)
    d.Checksum = CheckAgainst(*sum, d.Sha256);
  else if (!why.isEmpty()) {
    d.Checksum = SumCheck::Unreadable;
    AddRemark(d.Remark, why);
  }

  const QString descriptionName = DumpDescriptionName(name);
  const std::optional<QByteArray> text =
      ReadRegularFile(descriptionName, kDescriptionMaxBytes, &why);
  if (text) {
    d.Description = ParseDumpDescription(*text, why);
    if (d.Description) {
      // Kept apart from Checksum, as either one differing makes the dump Damaged().
      d.Described = CheckAgainst(d.Description->Info.Sha256, d.Sha256);
      d.Plan = d.Description->Info.Plan;
    } else {
      AddRemark(d.Remark,
                QString("its description %1 is not usable (%2)").arg(descriptionName, why));
    }
  } else if (!why.isEmpty()) {
    AddRemark(d.Remark,
              QString("its description %1 cannot be read (%2)").arg(descriptionName, why));
  }
  // A given layout only fills a gap and never overrides the description's.
  if (!d.Plan) d.Plan = layout;
  if (!d.Plan) {
    d.Problem = QString("%1 has no description %2, so its layout is not known")
                    .arg(name, QFileInfo(descriptionName).fileName());
    return d;
  }
  const qint64 size = DumpSize(*d.Plan);
  // On a mismatch Bytes and Plan stay filled, so a caller must look at Problem before it maps
  // bytes to addresses.
  if (size != d.Bytes.size())
    d.Problem = QString("%1 holds %2 bytes, but its layout (pages %3, %4) holds %5")
                    .arg(name)
                    .arg(d.Bytes.size())
                    .arg(PagesWords(*d.Plan), MethodWords(d.Plan->Method))
                    .arg(size);
  return d;
}
