#include "cli/CliOptions.h"

#include "protocol/ScopeModes.h"

#include <algorithm>

#include <QRegularExpression>

namespace {
constexpr int kLastPage = 0xFF;

bool ParsePage(const QString& text, int& page) {
  bool ok = false;
  page = text.toInt(&ok, 16);
  return ok && !text.startsWith('-') && !text.startsWith('+') && page >= 0 && page <= kLastPage;
}

// "02-1F", or one page "05".
bool ParsePages(const QString& text, TCliOptions& o) {
  const QStringList parts = text.split('-');
  int from = 0, to = 0;
  if (parts.size() == 1 && ParsePage(parts[0], from)) {
    o.From = o.To = from;
    return true;
  }
  if (parts.size() != 2 || !ParsePage(parts[0], from) || !ParsePage(parts[1], to)) return false;
  o.From = from;
  o.To = to;
  return true;
}

bool PortArgumentValid(const QString& p) {
  static const QRegularExpression com("^COM([1-9][0-9]{0,2})$",
                                      QRegularExpression::CaseInsensitiveOption);
  const auto m = com.match(p);
  if (m.hasMatch()) return m.captured(1).toInt() <= 255;
  return p == "auto" || p.startsWith('/');
}
} // namespace

TCliOptions ParseCliArgs(const QStringList& args, QString& error) {
  TCliOptions o;
  error.clear();
  if (args.isEmpty()) {
    error = "a command is missing: ports, identify or dump";
    return o;
  }
  const QString& command = args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    o.Command = TCliCommand::Help;
    return o;
  }
  if (command == "-V" || command == "--version") {
    o.Command = TCliCommand::Version;
    return o;
  }
  if (command == "ports")
    o.Command = TCliCommand::Ports;
  else if (command == "identify")
    o.Command = TCliCommand::Identify;
  else if (command == "dump")
    o.Command = TCliCommand::Dump;
  else {
    error = "unknown command \"" + command + "\"";
    return o;
  }

  const bool dump = o.Command == TCliCommand::Dump;
  const bool finds = o.Command != TCliCommand::Ports;
  const bool identify = o.Command == TCliCommand::Identify;
  bool faster = false, slower = false, methodGiven = false;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option that takes a value: "--opt value" or "--opt=value".
    QString name = a, value;
    bool inlineValue = false;
    if (a.startsWith("--") && a.contains('=')) {
      name = a.section('=', 0, 0);
      value = a.section('=', 1);
      inlineValue = true;
    }
    if (name == "-p")
      name = "--port";
    else if (name == "-b")
      name = "--baud";
    auto takeValue = [&]() -> bool {
      if (inlineValue) {
        if (value.isEmpty()) error = name + " needs a value";
        return !value.isEmpty();
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      if (value.isEmpty()) error = name + " needs a value";
      return !value.isEmpty();
    };
    auto onlyFor = [&](bool allowed) -> bool {
      if (!allowed) error = name + " does not go with " + command;
      return allowed;
    };

    if (name == "-h" || name == "--help") {
      o.Command = TCliCommand::Help;
      return o;
    } else if (name == "-V" || name == "--version") {
      o.Command = TCliCommand::Version;
      return o;
    } else if (name == "--json") {
      o.Json = true;
    } else if (name == "-q" || name == "--quiet") {
      o.Quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      if (!onlyFor(finds)) return o;
      o.Verbose = true;
    } else if (name == "--all") {
      if (!onlyFor(identify)) return o;
      o.All = true;
    } else if (name == "--port") {
      if (!onlyFor(finds) || !takeValue()) return o;
      o.Port = value;
      if (!PortArgumentValid(o.Port)) {
        error = "--port takes COMn (1 to 255), a device path or auto, not \"" + value + "\"";
        return o;
      }
      if (o.Port.startsWith("com", Qt::CaseInsensitive)) o.Port = o.Port.toUpper();
    } else if (name == "--baud") {
      if (!onlyFor(finds) || !takeValue()) return o;
      bool ok = false;
      o.Baud = value.toInt(&ok);
      if (!ok || std::find(BaudTable.begin(), BaudTable.end(), o.Baud) == BaudTable.end()) {
        error = "--baud takes a handbox rate from 1200 to 115200, not \"" + value + "\"";
        return o;
      }
    } else if (name == "--pages") {
      if (!onlyFor(dump) || !takeValue()) return o;
      if (!ParsePages(value, o)) {
        error = "--pages takes FROM-TO in hexadecimal, 00 to FF, not \"" + value + "\"";
        return o;
      }
    } else if (name == "--low") {
      if (!onlyFor(dump)) return o;
      o.Low = true;
    } else if (name == "--only") {
      if (!onlyFor(dump)) return o;
      o.Only = o.Low = true;
    } else if (name == "--method") {
      if (!onlyFor(dump) || !takeValue()) return o;
      if (value != "download" && value != "peek") {
        error = "--method takes download or peek, not \"" + value + "\"";
        return o;
      }
      if (methodGiven && o.Peek != (value == "peek")) {
        error = "--method is given twice";
        return o;
      }
      methodGiven = o.MethodGiven = true;
      o.Peek = value == "peek";
    } else if (name == "--faster-baud") {
      if (!onlyFor(dump)) return o;
      faster = o.FasterBaud = true;
    } else if (name == "--no-faster-baud") {
      if (!onlyFor(dump)) return o;
      slower = true;
    } else if (name == "--log-bulk") {
      if (!onlyFor(dump)) return o;
      o.LogBulk = true;
    } else if (name == "--log-dir") {
      if (!onlyFor(dump) || !takeValue()) return o;
      o.LogDir = value;
    } else if (name == "--resume") {
      if (!onlyFor(dump)) return o;
      o.Resume = true;
    } else if (name == "--restart") {
      if (!onlyFor(dump)) return o;
      o.Restart = true;
    } else if (name == "--force") {
      if (!onlyFor(dump)) return o;
      o.Force = true;
    } else if (name == "--verify") {
      if (!onlyFor(dump)) return o;
      o.Verify = true;
    } else if (name == "-o") {
      if (!onlyFor(dump) || !takeValue()) return o;
      o.Output = value;
    } else {
      error = "unknown option \"" + a + "\"";
      return o;
    }
  }
  if (o.Quiet && o.Verbose) {
    error = "--quiet and --verbose exclude each other";
    return o;
  }
  if (o.All && o.Port != "auto") {
    error = "--all searches every port and does not go with --port";
    return o;
  }
  if (faster && slower) {
    error = "--faster-baud and --no-faster-baud exclude each other";
    return o;
  }
  if (o.From && !o.Only && *o.To < *o.From) {
    error = "From page must be less than or equal to To page";
    return o;
  }
  if (o.Resume && o.Restart) {
    error = "--resume and --restart exclude each other";
    return o;
  }
  if (o.Resume && o.Output.isEmpty()) {
    error = "--resume needs -o FILE, the dump to continue";
    return o;
  }
  return o;
}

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

bool ArgsAskForJson(const QStringList& args) {
  return args.contains("--json");
}
