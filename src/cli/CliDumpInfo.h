#pragma once
// quillmaw-dump info and compare: what dump files hold, in handbox addresses,
// and where two dumps differ. Nothing here talks to a handbox.
#include "engine/DumpCompare.h"
#include "engine/StoredDump.h"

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

// "  000000h-007FFFh  02h   8000h-FFFFh" lines under a heading.
QString LayoutTable(const QVector<TLayoutRange>& layout);

// Exit codes of info and compare.
constexpr int kExitInspectSame = 0;
constexpr int kExitInspectUnreadable = 2;
constexpr int kExitInspectDiffer = 4;

int RunInspect(const TInspectOptions& options);
