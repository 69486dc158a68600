/*
 * Carries out info and compare on dump files already on disk. ParseInspectArgs turns the arguments
 * into InspectOptions, and RunInspect hands them to RunInfo or RunCompare, which load the files
 * through ReadStoredDump and return the exit code. The options must have parsed without an error
 * first, because RunCompare takes two file names without checking. A dump's plan ties its file
 * offsets to pages and addresses: without one, info shows only what it knows of the file, and
 * compare stops. With Json set, results go out as PrintJson records instead of text, while notes
 * and errors go through PrintRemark in both modes.
 */
#include "cli/CliDumpInfo.h"

#include "cli/CliOptions.h"
#include "cli/CliReport.h"
#include "engine/DumpChecksum.h"
#include "protocol/Models.h"
#include "util/StdFuncsMisc.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

namespace {

const char* const kMethodChoices = "download, extended-peek or standard-peek";

// A key matches as MethodKey spells it or with each underscore turned into a hyphen. Case counts,
// and no match gives nullopt, which ParseInspectArgs reports as an error.
std::optional<DumpMethod> MethodOfOption(const QString& value) {
  for (DumpMethod m : {DumpMethod::Download, DumpMethod::ExtendedPeek, DumpMethod::StandardPeek})
    if (value == MethodKey(m) || value == QString(MethodKey(m)).replace('_', '-')) return m;
  return std::nullopt;
}

// A model code (as identify prints it) or its word in dump names ("497", "GPS").
std::optional<int> ModelOfOption(const QString& value) {
  bool ok = false;
  const int code = value.toInt(&ok);
  // A number counts as a code only from 0 to 255 and when it has a dump-name word. "497" is too
  // large for a code, so it falls through to the search by word below and is found as a name.
  if (ok && code >= 0 && code <= 0xFF && !ModelWord(code).isEmpty()) return code;
  // Codes are tried upwards, so the lowest wins should two share a word.
  for (int m = 0; m <= 0xFF; ++m)
    if (!ModelWord(m).isEmpty() && ModelWord(m).compare(value, Qt::CaseInsensitive) == 0) return m;
  return std::nullopt;
}

QString ModelWords(int model) {
  const QString word = ModelWord(model);
  return QString("%1 (%2)").arg(model).arg(word.isEmpty() ? ModelStatusName(model) : word);
}

// What the command line can add to a file whose layout is not known.
QString ProblemText(const StoredDump& d) {
  // The hint is added only when the file was read but has no plan. For a file that cannot be read,
  // layout options would not help.
  if (!d.Readable || d.Plan) return d.Problem;
  return d.Problem + ": give it with --model, and --pages, --low or --only and --method as "
                     "the dump was made";
}

// The switch has no default label, so a compiler can warn when SumCheck gains a value; the return
// after it only serves a value outside the four.
QString SumWords(SumCheck check, const QString& against) {
  switch (check) {
  case SumCheck::Matches:
    return "matches " + against;
  case SumCheck::Differs:
    return "DOES NOT MATCH " + against + ": the file is damaged";
  case SumCheck::Missing:
    return "no " + against;
  case SumCheck::Unreadable:
    return against + " cannot be read";
  }
  return QString();
}

// Both ends are inclusive, hence the - 1: a range of 8000h bytes at file offset 0 has offset_end
// 007FFF, and the next range in the file can start at 008000.
QJsonArray LayoutJson(const QVector<LayoutRange>& layout) {
  QJsonArray rows;
  for (const LayoutRange& r : layout)
    rows.append(QJsonObject{{"offset", HexText(r.FileOffset, 6)},
                            {"offset_end", HexText(r.FileOffset + r.Bytes - 1, 6)},
                            {"page", HexText(r.Page, 2)},
                            {"from", HexText(r.Offset, 4)},
                            {"to", HexText(r.Offset + r.Bytes - 1, 4)},
                            {"bytes", double(r.Bytes)}});
  return rows;
}

// ---- info ------------------------------------------------------------------------------

QJsonObject InfoJson(const StoredDump& d) {
  // Sizes are passed as double, which holds whole numbers exactly up to 2^53. Only file, bytes and
  // checksum are put in unconditionally; a reader of the record must expect the other keys to be
  // absent.
  QJsonObject o{
      {"file", d.Name}, {"bytes", double(d.Bytes.size())}, {"checksum", SumCheckKey(d.Checksum)}};
  if (d.Readable) o["sha256"] = QString::fromLatin1(d.Sha256);
  if (d.Description) {
    const ResumeInfo& info = d.Description->Info;
    o["description"] = DumpDescriptionName(d.Name);
    o["description_sha256"] = SumCheckKey(d.Described);
    o["model"] = info.Ident.Model;
    o["model_name"] = ModelStatusName(info.Ident.Model);
    o["firmware_version"] = info.Ident.FirmwareVersion;
    o["firmware_date"] = info.Ident.FirmwareDate;
    o["dumped"] = d.Description->Dumped.toString(Qt::ISODate);
  }
  if (d.Plan) {
    // A description takes precedence as the named source; the command line is named only for a
    // file that has none.
    o["layout_from"] = d.Description ? "description" : "command line";
    o["method"] = MethodKey(d.Plan->Method);
    o["from"] = HexText(d.Plan->From, 2);
    o["to"] = HexText(d.Plan->To, 2);
    o["low_ram"] = d.Plan->LowRam;
    o["low_only"] = d.Plan->LowOnly;
    // This is the model the layout was worked out for, kept apart from "model", which is there
    // only with a description.
    o["layout_model"] = d.Plan->Model;
    o["bytes_total"] = double(DumpSize(*d.Plan));
    o["layout"] = LayoutJson(DumpLayout(*d.Plan));
  }
  if (!d.Problem.isEmpty()) o["error"] = ProblemText(d);
  if (!d.Remark.isEmpty()) o["remark"] = d.Remark;
  return o;
}

void PrintInfo(const StoredDump& d) {
  auto line = [](const QString& label, const QString& value) {
    // qPrintable points into a temporary that lives until the statement ends, so it must stay
    // inside the printf call. The label is padded to 12 characters, just what "Description:"
    // fills, so the values line up.
    std::printf("  %-12s %s\n", qPrintable(label + ":"), qPrintable(value));
  };
  std::printf("%s\n", qPrintable(d.Name));
  if (d.Readable) {
    line("Bytes", QString::number(d.Bytes.size()));
    line("SHA-256", QString::fromLatin1(d.Sha256));
    line("Checksum", SumWords(d.Checksum, QFileInfo(ChecksumName(d.Name)).fileName()));
  }
  if (d.Description) {
    const ResumeInfo& info = d.Description->Info;
    line("Description", QFileInfo(DumpDescriptionName(d.Name)).fileName() + ", whose SHA-256 " +
                            (d.Described == SumCheck::Matches ? "matches" : "DOES NOT MATCH"));
    line("Model", ModelWords(info.Ident.Model));
    line("Firmware", info.Ident.FirmwareVersion + "  " + info.Ident.FirmwareDate);
    line("Dumped", d.Description->Dumped.toString(Qt::ISODate));
  }
  if (d.Plan) {
    // With a description the Model line above has already named the model, so this line is only
    // for a plan given by options.
    if (!d.Description) line("Layout of", "the command line, model " + ModelWords(d.Plan->Model));
    line("Pages", PagesWords(*d.Plan));
    line("Method", MethodWords(d.Plan->Method));
    std::printf("%s", qPrintable(LayoutTable(DumpLayout(*d.Plan))));
  }
  if (!d.Remark.isEmpty()) line("Note", d.Remark);
  if (!d.Problem.isEmpty()) line("Error", ProblemText(d));
}

int RunInfo(const InspectOptions& o) {
  bool unreadable = false, damaged = false;
  for (const QString& name : o.Files) {
    const StoredDump d = ReadStoredDump(name, o.Layout);
    // A file that was read but has no known layout has a Problem too, and so counts as unreadable
    // here. The loop goes on after a bad file, so the others are still reported.
    unreadable = unreadable || !d.Problem.isEmpty();
    damaged = damaged || d.Damaged();
    if (o.Json)
      PrintJson("info", InfoJson(d));
    else
      PrintInfo(d);
    if (!d.Problem.isEmpty()) PrintRemark("Error: " + ProblemText(d));
  }
  // Unreadable outranks damaged: with one file of each kind the code is kExitInspectUnreadable,
  // and the damage shows only in that file's own report.
  const int code = unreadable ? kExitInspectUnreadable
                   : damaged  ? kExitInspectDiffer
                              : kExitInspectSame;
  // The closing record comes once, after the records of all files, and its status follows the same
  // precedence as the exit code.
  if (o.Json)
    PrintJson("result", {{"status", unreadable ? "unreadable"
                                    : damaged  ? "damaged"
                                               : "complete"},
                         {"exit_code", code},
                         {"files", int(o.Files.size())}});
  std::fflush(stdout);
  return code;
}

// ---- compare ---------------------------------------------------------------------------

QString RangeWords(const AddressRange& r) {
  // One page number stands for the whole range, so a range has to lie within a single page. The
  // end is inclusive: 10h bytes from 8000h read as 8000h-800Fh.
  return QString("page %1h  %2h-%3h")
      .arg(HexText(r.Page(), 2), HexText(r.Offset(), 4), HexText(r.Offset() + r.Bytes - 1, 4));
}

QString BytesWords(qint64 bytes) {
  return QString("%1 byte%2").arg(bytes).arg(bytes == 1 ? "" : "s");
}

QJsonObject RangeJson(const AddressRange& r) {
  return {{"page", HexText(r.Page(), 2)},
          {"from", HexText(r.Offset(), 4)},
          {"to", HexText(r.Offset() + r.Bytes - 1, 4)},
          {"address", HexText(r.Address, 6)},
          {"bytes", double(r.Bytes)}};
}

QString SideWords(const StoredDump& d) {
  // The name is joined with + and not passed through the format, so a percent sign in a file name
  // cannot be taken for a placeholder.
  QString t = d.Name;
  if (d.Plan)
    t += QString(": model %1, %2, pages %3")
             .arg(ModelWords(d.Plan->Model), MethodWords(d.Plan->Method), PagesWords(*d.Plan));
  if (d.Damaged()) t += " (DAMAGED: it does not match its SHA-256)";
  return t;
}

int RunCompare(const InspectOptions& o) {
  const StoredDump a = ReadStoredDump(o.Files[0], o.Layout);
  const StoredDump b = ReadStoredDump(o.Files[1], o.Layout);
  // Remarks and damage warnings for both files come before the error check, so an early return
  // does not swallow them. Damage alone does not stop the comparison or change its exit code.
  for (const StoredDump* d : {&a, &b}) {
    if (!d->Remark.isEmpty()) PrintRemark("Note: " + d->Name + ": " + d->Remark);
    if (d->Damaged())
      PrintRemark("Warning: " + d->Name + " does not match its SHA-256: it is damaged");
  }
  // The first file with a problem ends the run, so when both are bad only A's error is told. The
  // plans are dereferenced right after this loop, so a file without a plan must have its Problem
  // set.
  for (const StoredDump* d : {&a, &b})
    if (!d->Problem.isEmpty()) {
      PrintRemark("Error: " + ProblemText(*d));
      if (o.Json)
        PrintJson("result", {{"status", "unreadable"},
                             {"exit_code", kExitInspectUnreadable},
                             {"file", d->Name},
                             {"error", ProblemText(*d)}});
      return kExitInspectUnreadable;
    }
  const DumpSide sideA{a.Bytes, DumpLayout(*a.Plan)};
  const DumpSide sideB{b.Bytes, DumpLayout(*b.Plan)};
  const DumpComparison c = CompareDumps(sideA, sideB);
  if (!o.Json) {
    std::printf("A: %s\nB: %s\n", qPrintable(SideWords(a)), qPrintable(SideWords(b)));
    // Firmware can only be compared when both files have a description; otherwise nothing is said
    // about it. The JSON output leaves this remark out.
    if (a.Description && b.Description &&
        (a.Description->Info.Ident.FirmwareVersion != b.Description->Info.Ident.FirmwareVersion ||
         a.Description->Info.Ident.FirmwareDate != b.Description->Info.Ident.FirmwareDate))
      std::printf("The firmware differs: A has %s, B has %s\n",
                  qPrintable(a.Description->Info.Ident.FirmwareVersion + " " +
                             a.Description->Info.Ident.FirmwareDate),
                  qPrintable(b.Description->Info.Ident.FirmwareVersion + " " +
                             b.Description->Info.Ident.FirmwareDate));
  }
  for (const Difference& d : c.Differences) {
    // The same address can sit at different file offsets, for instance when the dumps start at
    // different pages, so each side is looked up in its own layout. -1 stands for an address the
    // layout does not hold.
    const qint64 offsetA = OffsetOfAddress(sideA.Layout, d.Range.Address).value_or(-1);
    const qint64 offsetB = OffsetOfAddress(sideB.Layout, d.Range.Address).value_or(-1);
    if (o.Json) {
      QJsonObject j = RangeJson(d.Range);
      j["differing"] = double(d.Differing);
      j["offset_a"] = HexText(offsetA, 6);
      j["offset_b"] = HexText(offsetB, 6);
      if (o.Bytes) {
        // JSON has no type for raw bytes, so each byte becomes two hex digits: a range of 6 bytes
        // gives 12 characters per side.
        j["a"] = QString::fromLatin1(BytesAt(sideA, d.Range).toHex());
        j["b"] = QString::fromLatin1(BytesAt(sideB, d.Range).toHex());
      }
      PrintJson("range", j);
      continue;
    }
    // A range can include equal bytes, because nearby differences are merged. If only the first
    // and last of 6 bytes differ, this reads "6 bytes, 2 differ".
    std::printf("Differs: %s  %s, %lld differ%s  (file offsets A %sh, B %sh)\n",
                qPrintable(RangeWords(d.Range)), qPrintable(BytesWords(d.Range.Bytes)), d.Differing,
                d.Differing == 1 ? "s" : "", qPrintable(HexText(offsetA, 6)),
                qPrintable(HexText(offsetB, 6)));
    if (o.Bytes)
      std::printf("%s", qPrintable(BytesSideBySide(d.Range.Address, BytesAt(sideA, d.Range),
                                                   BytesAt(sideB, d.Range))));
  }
  // Reports each range that one dump alone holds and returns their total size, which the result
  // record needs. It is called for A and then B, so all of A's ranges come first.
  auto only = [&](const QVector<AddressRange>& ranges, const char* side, const StoredDump& d) {
    qint64 bytes = 0;
    for (const AddressRange& r : ranges) {
      bytes += r.Bytes;
      if (o.Json) {
        QJsonObject j = RangeJson(r);
        j["side"] = side;
        j["file"] = d.Name;
        PrintJson("only", j);
      } else {
        std::printf("Only in %s: %s  %s\n", side, qPrintable(RangeWords(r)),
                    qPrintable(BytesWords(r.Bytes)));
      }
    }
    return bytes;
  };
  const qint64 onlyA = only(c.OnlyA, "A", a);
  const qint64 onlyB = only(c.OnlyB, "B", b);
  // Nothing in common is no sameness: there was nothing to compare.
  const bool same = c.CommonBytes > 0 && c.Differences.isEmpty();
  // Addresses held by one dump only do not count as a difference. If 8000h shared bytes are equal
  // and A holds 4000h more, the code is still kExitInspectSame; with no shared address it is
  // kExitInspectDiffer.
  const int code = same ? kExitInspectSame : kExitInspectDiffer;
  if (o.Json) {
    PrintJson("result", {{"status", same                 ? "same"
                                    : c.CommonBytes == 0 ? "nothing_in_common"
                                                         : "differences"},
                         {"exit_code", code},
                         {"ranges", int(c.Differences.size())},
                         {"differing_bytes", double(c.DifferingBytes)},
                         {"compared_bytes", double(c.CommonBytes)},
                         {"only_a_bytes", double(onlyA)},
                         {"only_b_bytes", double(onlyB)}});
  } else if (c.CommonBytes == 0) {
    std::printf("No address is in both: nothing was compared\n");
  } else {
    // Equal dumps end here too, with "0 of" the compared bytes differing, in 0 ranges.
    std::printf("%lld of %lld bytes compared differ, in %lld range%s\n", c.DifferingBytes,
                c.CommonBytes, qint64(c.Differences.size()), c.Differences.size() == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return code;
}
} // namespace

// Ask this before ParseInspectArgs, which takes every word other than "compare" as info.
bool IsInspectCommand(const QString& command) {
  return command == "info" || command == "compare";
}

// Walks the arguments once, keeping files, model and method itself and collecting the page options
// for ParseCliArgs. A non-empty error means the returned options are incomplete and must not be
// run.
InspectOptions ParseInspectArgs(const QStringList& args, QString& error) {
  InspectOptions o;
  error.clear();
  const QString command = args.value(0);
  o.Command = command == "compare" ? InspectCommand::Compare : InspectCommand::Info;
  // The page options read as the dump command reads them.
  QStringList pageArgs{"dump"};
  std::optional<int> model;
  std::optional<DumpMethod> method;
  bool options = true;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    QString name = a, value;
    const bool inlineValue = a.startsWith("--") && a.contains('=');
    if (inlineValue) {
      name = a.section('=', 0, 0);
      // Only the first equals sign splits the argument, so a value may contain more of them:
      // "--model=a=b" gives the value "a=b".
      value = a.section('=', 1);
    }
    auto takeValue = [&]() -> bool {
      // The next argument is taken as the value whatever it looks like, and stepping i keeps the
      // loop from reading it again. A missing value and an empty one, as in "--model=", both end
      // in the error below.
      if (!inlineValue) value = i + 1 < args.size() ? args[++i] : QString();
      if (value.isEmpty()) error = name + " needs a value";
      return !value.isEmpty();
    };
    // A lone "-" counts as a file name, and so does everything after "--", which lets a name begin
    // with a hyphen.
    if (!options || !a.startsWith('-') || a == "-") {
      o.Files << a;
    } else if (a == "--") {
      options = false;
    } else if (name == "-h" || name == "--help") {
      // Help ends the parsing with no error and without the check for files, so the caller must
      // look at Help before running the command.
      o.Help = true;
      return o;
    } else if (name == "--json") {
      o.Json = true;
    } else if (name == "--bytes" && o.Command == InspectCommand::Compare) {
      // For info the condition fails, and --bytes ends up as an unknown option.
      o.Bytes = true;
    } else if (name == "--model") {
      if (!takeValue()) return o;
      model = ModelOfOption(value);
      if (!model) {
        error = "--model takes a model code (3 for a 497, as identify prints it) or its name "
                "in dump files (497, 497EP, Audiostar, GPS, RCX, LX600, LX850, ASIIdnld, "
                "MAXMOUNT), not \"" +
                value + "\"";
        return o;
      }
    } else if (name == "--method") {
      if (!takeValue()) return o;
      method = MethodOfOption(value);
      if (!method) {
        error =
            QString("--method takes %1 for a dump's layout, not \"%2\"").arg(kMethodChoices, value);
        return o;
      }
    } else if (name == "--pages") {
      if (!takeValue()) return o;
      // The value is passed on unchecked; ParseCliArgs judges it after the loop.
      pageArgs << "--pages" << value;
    } else if (name == "--low" || name == "--only") {
      pageArgs << name;
    } else {
      error = "unknown option \"" + a + "\"";
      return o;
    }
  }
  // -1 stands for any number of files, which info accepts as long as there is at least one.
  const int wanted = o.Command == InspectCommand::Compare ? 2 : -1;
  if (wanted == 2 && o.Files.size() != 2) {
    error = "compare takes two dump files, A and B";
    return o;
  }
  if (o.Files.isEmpty()) {
    error = "info takes one or more dump files";
    return o;
  }
  // This runs even without --model, so a bad page value is reported before the missing model is.
  const CliOptions pages = ParseCliArgs(pageArgs, error);
  if (!error.isEmpty()) return o;
  if (!model) {
    // pageArgs starts out holding just "dump", so a size above 1 means a page option was given.
    // Without any layout option, Layout stays unset and each file depends on its own description.
    if (pageArgs.size() > 1 || method)
      error = "--pages, --low, --only and --method give the layout of a file without a "
              "description: they need --model";
    return o;
  }
  const ModelRecord& row = ModelRow(*model);
  DumpPlan plan;
  plan.Model = *model;
  plan.Method = method.value_or(DumpMethod::Download);
  // Given pages win over the model's range. When the row's FromMax is negative, the default start
  // is page 0 instead of FromMin.
  plan.From = pages.From.value_or(row.Range.FromMax >= 0 ? row.Range.FromMin : 0);
  plan.To = pages.To.value_or(row.Range.ToMax);
  plan.LowRam = pages.Low;
  plan.LowOnly = pages.Only;
  // One plan serves all files on the command line, since RunInfo and RunCompare pass it to every
  // ReadStoredDump call.
  o.Layout = plan;
  return o;
}

QString LayoutTable(const QVector<LayoutRange>& layout) {
  QString t = "  Layout:\n    file offset        page  addresses\n";
  // Ends are inclusive, as in LayoutJson, and the spacing of the format has to follow the heading
  // above for the columns to line up.
  for (const LayoutRange& r : layout)
    t += QString("    %1h-%2h   %3h   %4h-%5h\n")
             .arg(HexText(r.FileOffset, 6), HexText(r.FileOffset + r.Bytes - 1, 6),
                  HexText(r.Page, 2), HexText(r.Offset, 4), HexText(r.Offset + r.Bytes - 1, 4));
  return t;
}

QString InspectUsageText() {
  // The exit codes, the 16-byte merge distance and the defaults are typed out here, so a change to
  // any of them in the code needs the same change in this text.
  return QStringLiteral(
      "Dump files:\n"
      "  quillmaw-dump info FILE... [--json] [LAYOUT]\n"
      "      what each dump holds: its description, whether it still matches its\n"
      "      .sha256, and which file offsets hold which page and handbox addresses\n"
      "  quillmaw-dump compare A B [--bytes] [--json] [LAYOUT]\n"
      "      the ranges of handbox addresses (page and address) where two dumps differ,\n"
      "      merged when at most 16 equal bytes lie between; only the addresses both\n"
      "      hold are compared, and what only one holds is listed\n"
      "  --bytes            compare: the differing bytes of each range, in hex and as text\n"
      "  LAYOUT, for a file without its FILE.json description (an older dump):\n"
      "  --model M          the model code (3 for a 497) or name (497, GPS, ...)\n"
      "  --pages FROM-TO, --low, --only   as the dump was made (default: the model's range)\n"
      "  --method M         download (default), extended-peek or standard-peek\n"
      "  Exit codes: 0 the same (info: every file whole), 1 usage, 2 a file cannot be\n"
      "  read or has no known layout, 4 the dumps differ (info: a file does not match\n"
      "  its SHA-256)\n");
}

// Expects options that parsed without an error and without Help; the result is meant as the exit
// code of the process.
int RunInspect(const InspectOptions& options) {
  return options.Command == InspectCommand::Compare ? RunCompare(options) : RunInfo(options);
}
