/*
 * Turns the arguments of quillmaw-dump into a CliOptions and holds the help text. ParseCliArgs
 * reads the command word first, then walks the other arguments: it looks each one up in kOptions,
 * checks its scope against the command and lets the row write its result, directly or through the
 * shared Parse. The first error ends the walk, so options returned with an error are only partly
 * filled. Rules between options wait for CombinationError after the last argument, so they do not
 * depend on the order in which the options were given. No port or file is touched here.
 */
#include "cli/CliOptions.h"

#include "protocol/ScopeModes.h"

#include <algorithm>

#include <QRegularExpression>

namespace {
constexpr int kLastPage = 0xFF;

// "1F" gives 31; "100" gives 256 and is refused. toInt would take "+5" as 5, hence the sign
// checks. page is written even on failure, so it counts only after a true result.
bool ParsePage(const QString& text, int& page) {
  bool ok = false;
  page = text.toInt(&ok, 16);
  return ok && !text.startsWith('-') && !text.startsWith('+') && page >= 0 && page <= kLastPage;
}

// "02-1F", or one page "05".
bool ParsePages(const QString& text, CliOptions& o) {
  // "02-1F" splits into two parts, 2 and 31. "05" stays one part and sets both ends to 5. "02-"
  // has an empty second part, which fails as a number.
  const QStringList parts = text.split('-');
  int from = 0, to = 0;
  if (parts.size() == 1 && ParsePage(parts[0], from)) {
    o.From = o.To = from;
    return true;
  }
  if (parts.size() != 2 || !ParsePage(parts[0], from) || !ParsePage(parts[1], to)) return false;
  // "1F-02" passes here: CombinationError compares the ends once it is known whether --only was
  // given.
  o.From = from;
  o.To = to;
  return true;
}

// Judges the form alone; whether the port exists is not looked up. COM0 and COM01 fail the
// pattern, while COM256 matches it and fails the limit of 255. "com3" is accepted, but auto must
// be in lower case.
bool PortArgumentValid(const QString& p) {
  static const QRegularExpression com("^COM([1-9][0-9]{0,2})$",
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = com.match(p);
  if (m.hasMatch()) return m.captured(1).toInt() <= 255;
  return p == "auto" || p.startsWith('/');
}

// The commands an option goes with.
enum class OptionScope { Every, Finding, Identify, Dump };

// ParseCliArgs returns early for help and version, so in practice Finding means identify and dump.
bool InScope(OptionScope scope, CliCommand command) {
  switch (scope) {
  case OptionScope::Every:
    return true;
  case OptionScope::Finding:
    return command != CliCommand::Ports;
  case OptionScope::Identify:
    return command == CliCommand::Identify;
  case OptionScope::Dump:
    return command == CliCommand::Dump;
  }
  return false;
}

// The options so far, and what the checks after the last one need to know.
struct Parse {
  // A reference to the options being built: setters change them in place, and a Parse must not
  // outlive them.
  CliOptions& O;
  // Faster and Slower are kept apart because FasterBaud alone cannot tell --no-faster-baud from
  // neither option being given.
  bool Faster = false;
  bool Slower = false;
  bool MethodGiven = false;
};

using OptionSetter = QString (*)(Parse& p, const QString& value);

// One option: its spellings, the commands it goes with, whether it takes a value
// and what it does: a plain flag sets its field, a plain value is kept in its
// field, anything else has an Apply, which returns what is wrong with the value
// (empty when it is good).
struct OptionRow {
  const char* Names[2];
  OptionScope Scope;
  bool TakesValue;
  // Of Flag, Text and Apply, one is set in each row and the other two are null; ParseCliArgs
  // relies on this to choose what to do.
  bool CliOptions::*Flag;
  QString CliOptions::*Text;
  OptionSetter Apply;
};

OptionRow Flag(OptionScope scope, bool CliOptions::*field, const char* name,
               const char* alias = nullptr) {
  return {{name, alias}, scope, false, field, nullptr, nullptr};
}

OptionRow Text(OptionScope scope, QString CliOptions::*field, const char* name) {
  return {{name, nullptr}, scope, true, nullptr, field, nullptr};
}

OptionRow Other(OptionScope scope, bool takesValue, OptionSetter apply, const char* name,
                const char* alias = nullptr) {
  return {{name, alias}, scope, takesValue, nullptr, nullptr, apply};
}

QString ApplyPort(Parse& p, const QString& value) {
  if (!PortArgumentValid(value))
    return "--port takes COMn (1 to 255), a device path or auto, not \"" + value + "\"";
  // "com3" becomes "COM3", the form ComNumberOfPortArg looks for. A device path begins with a
  // slash and keeps its case.
  p.O.Port = value.startsWith("com", Qt::CaseInsensitive) ? value.toUpper() : value;
  return {};
}

QString ApplyBaud(Parse& p, const QString& value) {
  bool ok = false;
  // Baud is overwritten before the check, with 0 for text that is no number; the error then makes
  // ParseCliArgs return at once.
  p.O.Baud = value.toInt(&ok);
  if (!ok || std::find(BaudTable.begin(), BaudTable.end(), p.O.Baud) == BaudTable.end())
    return "--baud takes a handbox rate from 1200 to 115200, not \"" + value + "\"";
  return {};
}

QString ApplyPages(Parse& p, const QString& value) {
  if (!ParsePages(value, p.O))
    return "--pages takes FROM-TO in hexadecimal, 00 to FF, not \"" + value + "\"";
  return {};
}

QString ApplyMethod(Parse& p, const QString& value) {
  if (value != "download" && value != "peek")
    return "--method takes download or peek, not \"" + value + "\"";
  // Repeating the same method is accepted; only a different second one is an error. MethodGiven
  // has to be tested first, since Peek is false both for download and when no method was given.
  if (p.MethodGiven && p.O.Peek != (value == "peek")) return "--method is given twice";
  p.MethodGiven = p.O.MethodGiven = true;
  p.O.Peek = value == "peek";
  return {};
}

// -p and -b are read as --port and --baud, and named so in errors.
const OptionRow kOptions[] = {
    Other(
        OptionScope::Every, false,
        [](Parse& p, const QString&) {
          // Changing the command makes ParseCliArgs return right after this option, so arguments
          // behind --help are not read.
          p.O.Command = CliCommand::Help;
          return QString();
        },
        "-h", "--help"),
    Other(
        OptionScope::Every, false,
        [](Parse& p, const QString&) {
          p.O.Command = CliCommand::Version;
          return QString();
        },
        "-V", "--version"),
    Flag(OptionScope::Every, &CliOptions::Json, "--json"),
    Flag(OptionScope::Every, &CliOptions::Quiet, "-q", "--quiet"),
    Flag(OptionScope::Finding, &CliOptions::Verbose, "-v", "--verbose"),
    Flag(OptionScope::Identify, &CliOptions::All, "--all"),
    Other(OptionScope::Finding, true, ApplyPort, "--port"),
    Other(OptionScope::Finding, true, ApplyBaud, "--baud"),
    Other(OptionScope::Dump, true, ApplyPages, "--pages"),
    Flag(OptionScope::Dump, &CliOptions::Low, "--low"),
    Other(
        OptionScope::Dump, false,
        [](Parse& p, const QString&) {
          // Low is set too, so code that tests Low alone also covers a run with --only.
          p.O.Only = p.O.Low = true;
          return QString();
        },
        "--only"),
    Other(OptionScope::Dump, true, ApplyMethod, "--method"),
    Other(
        OptionScope::Dump, false,
        [](Parse& p, const QString&) {
          p.Faster = p.O.FasterBaud = true;
          return QString();
        },
        "--faster-baud"),
    Other(
        OptionScope::Dump, false,
        [](Parse& p, const QString&) {
          // FasterBaud stays as it is, false by default; Slower only serves to catch the clash
          // with --faster-baud.
          p.Slower = true;
          return QString();
        },
        "--no-faster-baud"),
    Flag(OptionScope::Dump, &CliOptions::LogBulk, "--log-bulk"),
    Text(OptionScope::Dump, &CliOptions::LogDir, "--log-dir"),
    Flag(OptionScope::Dump, &CliOptions::Resume, "--resume"),
    Flag(OptionScope::Dump, &CliOptions::Restart, "--restart"),
    Flag(OptionScope::Dump, &CliOptions::Force, "--force"),
    Flag(OptionScope::Dump, &CliOptions::Verify, "--verify"),
    Text(OptionScope::Dump, &CliOptions::Output, "-o"),
};

// Matching is exact and case-sensitive, which keeps -v and -V apart. A row with one spelling has a
// null alias, which is skipped.
const OptionRow* FindOption(const QString& name) {
  for (const OptionRow& row : kOptions)
    for (const char* spelling : row.Names)
      if (spelling && name == QLatin1String(spelling)) return &row;
  return nullptr;
}

// The command word; None with error set when it is none of them.
CliCommand ParseCommand(const QString& command, QString& error) {
  // The bare word help is known only as the command; in the place of an option it is an unknown
  // option.
  if (command == "-h" || command == "--help" || command == "help") return CliCommand::Help;
  if (command == "-V" || command == "--version") return CliCommand::Version;
  if (command == "ports") return CliCommand::Ports;
  if (command == "identify") return CliCommand::Identify;
  if (command == "dump") return CliCommand::Dump;
  error = "unknown command \"" + command + "\"";
  return CliCommand::None;
}

// Options that each are good but do not go together; empty when they do.
QString CombinationError(const Parse& p) {
  const CliOptions& o = p.O;
  if (o.Quiet && o.Verbose) return "--quiet and --verbose exclude each other";
  // "--all --port auto" passes, because an explicit auto looks the same as the default.
  if (o.All && o.Port != "auto") return "--all searches every port and does not go with --port";
  if (p.Faster && p.Slower) return "--faster-baud and --no-faster-baud exclude each other";
  // ParsePages sets From and To together, so To can be read whenever From is set. "--pages 1F-02"
  // is refused because 2 is less than 31; with --only the order of the pages is not checked.
  if (o.From && !o.Only && *o.To < *o.From)
    return "From page must be less than or equal to To page";
  if (o.Resume && o.Restart) return "--resume and --restart exclude each other";
  if (o.Resume && o.Output.isEmpty()) return "--resume needs -o FILE, the dump to continue";
  return {};
}
} // namespace

// args begins with the command word, not the program's name. Callers must look at error before
// they use the result.
CliOptions ParseCliArgs(const QStringList& args, QString& error) {
  CliOptions o;
  error.clear();
  if (args.isEmpty()) {
    error = "a command is missing: ports, identify or dump";
    return o;
  }
  const QString& command = args[0];
  o.Command = ParseCommand(command, error);
  // The remaining arguments are not read in these cases, so "help --bogus" still asks for the
  // help.
  if (o.Command == CliCommand::None || o.Command == CliCommand::Help ||
      o.Command == CliCommand::Version)
    return o;

  Parse parse{o};
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option that takes a value: "--opt value" or "--opt=value".
    QString name = a, value;
    bool inlineValue = false;
    // Only names with two dashes are split, so "-o=x" is an unknown option. The cut is at the
    // first "=": "--log-dir=a=b" gives the value "a=b".
    if (a.startsWith("--") && a.contains('=')) {
      name = a.section('=', 0, 0);
      value = a.section('=', 1);
      inlineValue = true;
    }
    // Renaming has to come before the search, since the table holds only the long names of these
    // two.
    if (name == "-p")
      name = "--port";
    else if (name == "-b")
      name = "--baud";
    const OptionRow* row = FindOption(name);
    if (!row) {
      error = "unknown option \"" + a + "\"";
      return o;
    }
    if (!InScope(row->Scope, o.Command)) {
      error = name + " does not go with " + command;
      return o;
    }
    // The next argument is taken as it stands, even when it begins with a dash, and ++i keeps the
    // loop from reading it again as an option. At the end of the list the value stays empty and is
    // refused below, as "--port=" is.
    if (row->TakesValue && !inlineValue) value = i + 1 < args.size() ? args[++i] : QString();
    if (row->TakesValue && value.isEmpty()) {
      error = name + " needs a value";
      return o;
    }
    if (row->Flag)
      o.*row->Flag = true;
    else if (row->Text)
      o.*row->Text = value;
    else
      error = row->Apply(parse, value);
    // An error has to end the loop here, because the next setter's empty result would clear it.
    // Help and version also skip the combination check: "dump -q -v --help" asks for the help.
    if (!error.isEmpty() || o.Command == CliCommand::Help || o.Command == CliCommand::Version)
      return o;
  }
  error = CombinationError(parse);
  return o;
}

// This text is not built from kOptions or the kExit constants, so a change there has to be
// repeated here. 130 and 143 follow the shell convention of 128 plus the signal number, 2 for
// SIGINT and 15 for SIGTERM.
QString UsageText() {
  return QStringLiteral(
      "Usage:\n"
      "  quillmaw-dump ports [--json]\n"
      "      list the serial ports as the port menu does: COMn, device, description,\n"
      "      free / in use / no access\n"
      "  quillmaw-dump identify [-p P] [-b N] [--all] [-q | -v] [--json]\n"
      "      find the handbox; print model code and name, firmware version and date,\n"
      "      the access methods that work, the port and the baud rate\n"
      "  quillmaw-dump dump [-p P] [-b N] [--pages FROM-TO] [--low | --only]\n"
      "      [--method download|peek] [--faster-baud | --no-faster-baud] [--log-bulk]\n"
      "      [--log-dir DIR] [--resume | --restart] [--force] [--verify] [-q | -v]\n"
      "      [--json] [-o FILE]\n"
      "      copy memory pages into a .bin file\n"
      "  quillmaw-dump --help | --version\n"
      "\n"
      "Options:\n"
      "  -p, --port P       COMn, a device path such as /dev/ttyUSB0, or auto (default):\n"
      "                     search the free ports and baud rates\n"
      "  -b, --baud N       start the search at N baud\n"
      "  --all              identify: every handbox on every free port\n"
      "  --pages FROM-TO    pages in hexadecimal (default: the model's whole range)\n"
      "  --low              include the low RAM 0000-7FFF\n"
      "  --only             only the low RAM (implies --low)\n"
      "  --method M         download (default) or peek\n"
      "  --faster-baud      raise an Autostar II to its fastest rate for a peek dump\n"
      "  --no-faster-baud   keep the rate (default)\n"
      "  --log-bulk         log the dump's data too (the window's \"No Logging\" unticked)\n"
      "  --log-dir DIR      an existing folder for the logs <stem>_log.txt and\n"
      "                     <stem>_log_full.txt, named after the dump file (default:\n"
      "                     the dump file's folder)\n"
      "  --resume           continue FILE from the whole units of FILE.part\n"
      "  --restart          remove FILE.part and its description and start again\n"
      "                     (without --resume or --restart a part is left alone)\n"
      "  --force            replace FILE when it exists (without it the run refuses)\n"
      "  --verify           read the range again and print every block that differs\n"
      "  -q, --quiet        print nothing on stderr but errors\n"
      "  -v, --verbose      print the communication log's lines on stderr as they come\n"
      "  --json             one JSON object per line on stdout, events and result\n"
      "  -o FILE            the dump file (default: the window's name, current folder)\n"
      "  -h, --help         this text\n"
      "  -V, --version      the program's version\n"
      "\n"
      "Progress goes to stderr. Messages become stderr lines; questions get the answer\n"
      "that keeps the handbox safe. SIGINT, SIGTERM and SIGHUP cancel: a search or an\n"
      "identification ends within a second; in a dump the block under way is finished,\n"
      "the handbox is left at 9600 baud and out of download mode, the logs are saved.\n"
      "A second SIGINT drops the block under way but still sends \"I\".\n"
      "\n"
      "Exit codes:\n"
      "  0    complete (identify: also a handbox that cannot be dumped)\n"
      "  1    usage error, or a file the run would write is refused: FILE exists\n"
      "       (without --force), FILE.part exists (without --resume or --restart),\n"
      "       or a dump or log file cannot be written; or --method peek on a model\n"
      "       that can only download\n"
      "  2    no port or no handbox, the identification failed, the model cannot\n"
      "       be dumped, or --resume finds no part the handbox can continue\n"
      "  3    the dump stopped incomplete; .part left\n"
      "  4    --verify found differences\n"
      "  130  interrupted by Ctrl-C (SIGINT)\n"
      "  143  terminated (SIGTERM, or SIGHUP when the terminal closed)\n");
}

QString TryHelpText() {
  return QStringLiteral("Try 'quillmaw-dump --help'.");
}

// Finds the exact word anywhere in the list. In "dump --bogus --json" ParseCliArgs stops at
// --bogus with Json still false, while this returns true.
bool ArgsAskForJson(const QStringList& args) {
  return args.contains("--json");
}
