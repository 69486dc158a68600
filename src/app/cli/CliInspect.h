#pragma once
// quillmaw-dump info and compare: what dump files hold, in handbox addresses,
// and where two dumps differ. Nothing here talks to a handbox.
#include "app/DumpCompare.h"
#include "app/DumpResume.h"

#include <QString>
#include <QStringList>
#include <optional>

enum class TInspectCommand { Info, Compare };

struct TInspectOptions {
  TInspectCommand Command = TInspectCommand::Info;
  QStringList Files;
  bool Help = false;
  bool Json = false;
  bool Bytes = false; // compare: the differing bytes of each range
  // The layout of files that have no description, from --model, --pages,
  // --low / --only and --method; unset without --model.
  std::optional<TDumpPlan> Layout;
};

bool IsInspectCommand(const QString& command); // "info" or "compare"
// Empty error: the options are good.
TInspectOptions ParseInspectArgs(const QStringList& args, QString& error);
QString InspectUsageText();

// Whether a file still holds the bytes that vouch for it.
enum class TSumCheck { Matches, Differs, Missing, Unreadable };
QString SumCheckKey(TSumCheck check); // "matches", "differs", "missing", "unreadable"

// One dump file as info and compare see it.
struct TInspectedDump {
  QString Name;
  bool Readable = false;
  QByteArray Bytes;
  QByteArray Sha256;
  std::optional<TDumpDescription> Description;
  std::optional<TDumpPlan> Plan;            // from the description, else from the command line
  TSumCheck Checksum = TSumCheck::Missing;  // against "<name>.sha256"
  TSumCheck Described = TSumCheck::Missing; // against the description's SHA-256
  QString Problem; // why the file cannot be read or has no known layout; empty when fine
  QString Remark;  // what else is wrong with it: an unusable description or checksum file
  bool Damaged() const { return Checksum == TSumCheck::Differs || Described == TSumCheck::Differs; }
};

TInspectedDump InspectDump(const QString& name, const std::optional<TDumpPlan>& layout);

// "  000000h-007FFFh  02h   8000h-FFFFh" lines under a heading.
QString LayoutTable(const QVector<TLayoutRange>& layout);
// Rows of up to 8 bytes: address, then each side in hex and as text.
QString BytesSideBySide(qint64 address, const QByteArray& a, const QByteArray& b);

// Exit codes of info and compare.
constexpr int kExitInspectSame = 0;
constexpr int kExitInspectUnreadable = 2;
constexpr int kExitInspectDiffer = 4;

int RunInspect(const TInspectOptions& options);
