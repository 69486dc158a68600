#pragma once
// A dump file as it lies on the disk: its bytes, whether they still match the
// SHA-256 that vouches for them, and the layout that says which address each
// byte is, from its description or as given for an older dump without one.
#include "engine/DumpResume.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Whether a file still holds the bytes that vouch for it.
enum class SumCheck { Matches, Differs, Missing, Unreadable };
QString SumCheckKey(SumCheck check); // "matches", "differs", "missing", "unreadable"

// One dump file as info and compare see it.
struct StoredDump {
  QString Name;
  bool Readable = false;
  QByteArray Bytes;
  QByteArray Sha256;
  std::optional<DumpDescription> Description;
  std::optional<DumpPlan> Plan;           // from the description, else from the command line
  SumCheck Checksum = SumCheck::Missing;  // against "<name>.sha256"
  SumCheck Described = SumCheck::Missing; // against the description's SHA-256
  QString Problem; // why the file cannot be read or has no known layout; empty when fine
  QString Remark;  // what else is wrong with it: an unusable description or checksum file
  bool Damaged() const { return Checksum == SumCheck::Differs || Described == SumCheck::Differs; }
};

StoredDump ReadStoredDump(const QString& name, const std::optional<DumpPlan>& layout);

// "02h-1Fh", "02h-1Fh, with 0000-7FFF", "02h, only 0000-7FFF".
QString PagesWords(const DumpPlan& plan);
