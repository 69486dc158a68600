#pragma once
// quillmaw-dump info and compare: what dump files hold, in handbox addresses,
// and where two dumps differ. Nothing here talks to a handbox.
#include "engine/DumpCompare.h"
#include "engine/StoredDump.h"

#include <QString>
#include <QStringList>
#include <optional>

enum class InspectCommand { Info, Compare };

struct InspectOptions {
  InspectCommand Command = InspectCommand::Info;
  QStringList Files;
  bool Help = false;
  bool Json = false;
  bool Bytes = false; // compare: the differing bytes of each range
  // The layout of files that have no description, from --model, --pages,
  // --low / --only and --method; unset without --model.
  std::optional<DumpPlan> Layout;
};

bool IsInspectCommand(const QString& command); // "info" or "compare"
// Empty error: the options are good.
InspectOptions ParseInspectArgs(const QStringList& args, QString& error);
QString InspectUsageText();

// "  000000h-007FFFh  02h   8000h-FFFFh" lines under a heading.
QString LayoutTable(const QVector<LayoutRange>& layout);

// Exit codes of info and compare.
constexpr int kExitInspectSame = 0;
constexpr int kExitInspectUnreadable = 2;
constexpr int kExitInspectDiffer = 4;

int RunInspect(const InspectOptions& options);
