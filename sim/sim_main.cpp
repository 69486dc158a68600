// quillmaw-sim: a simulated Autostar-family handbox on a pseudo-terminal, registered
// as a COM port for Quillmaw. Runs until SIGINT or SIGTERM.
#include "HandboxSim.h"
#include "SimModels.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <pthread.h>
#include <vector>

namespace {
// How often Serve stops waiting for a signal to see whether the handbox has vanished. It must stay
// below 1000, as it becomes the nanosecond part of a timespec.
constexpr int kVanishCheckMs = 200;

// Two opposite flags for one three-state capability. On stores 1 and Off stores 0 through the
// member pointer; with neither, the field keeps the -1 that selects the default.
struct Switch {
  const char* On;
  const char* Off;
  const char* What;
  // Wording for the help line only; it does not choose the default.
  const char* Default;
  int SimConfig::*Field;
};

const Switch kSwitches[] = {
    {"ext-peek", "no-ext-peek", "extended peek", "model and firmware", &SimConfig::ExtPeek},
    {"std-peek", "no-std-peek", "standard peek", "model", &SimConfig::StdPeek},
    {"ext-poke", "no-ext-poke", "extended poke", "extended peek", &SimConfig::ExtPoke},
    {"std-poke", "no-std-poke", "standard poke (window B600-B7FF)", "standard peek",
     &SimConfig::StdPoke},
    {"accept-g", "no-accept-g", "download-mode \"G\" (115200 baud)", "model", &SimConfig::AcceptG},
    {"accept-f", "no-accept-f", "download-mode \"F\" (57600 baud)", "model", &SimConfig::AcceptF},
    {"accept-f4", "no-accept-f4", "download-mode \"F4\" (38400 baud)", "model",
     &SimConfig::AcceptF4},
};

// Lists the built-in models for --help, reading the same table the lookup uses, so a new row shows
// up here without further work.
QString ModelTable() {
  QString t = "Models (key, :GVP#, :GVN#, :GVD#, ACK letter, download \"T\"/\"V\", peek, speed "
              "commands):\n";
  for (const QString& key : SimModelKeys()) {
    // The keys come from the same default table and are lower case without blanks, so the lookup
    // finds each one and the pointer can be dereferenced.
    const SimModel& m = *FindSimModel(key);
    QString speeds;
    if (m.AcceptG) speeds += " G";
    if (m.AcceptF) speeds += " F";
    if (m.AcceptF4) speeds += " F4";
    // A negative type marks a model without download mode. Otherwise the version falls back on the
    // firmware's: 497 has no DownloadVersion and shows "15/43Eg", while rcx400 has one and shows
    // "13/2.0i".
    const QString download = m.DownloadType < 0
                                 ? QString("no download mode")
                                 : QString("%1/%2")
                                       .arg(m.DownloadType)
                                       .arg(m.DownloadVersion ? m.DownloadVersion : m.Version);
    // The -2 test has to come first: -2 is non-zero and would otherwise be shown as an
    // unconditional yes. The labels name "std" along with "ext" because each row with extended
    // peek also has standard peek.
    const QString peek = m.ExtPeek == -2 ? "ext from 40xx, std"
                         : m.ExtPeek     ? "ext, std"
                         : m.StdPeek     ? "std"
                                         : "none";
    // Each arg() call fills the lowest-numbered marker left, so the calls must stay in column
    // order. Negative widths pad on the right, which keeps the columns aligned.
    t += QString("  %1 %2 %3 %4 %5 %6 peek: %7%8%9\n")
             .arg(key, -10)
             .arg(m.Product, -9)
             .arg(m.Version, -5)
             .arg(m.AnswersDateTime ? m.Date : "-", -12)
             .arg(QChar(m.Mode))
             .arg(download, -8)
             .arg(peek)
             .arg(speeds.isEmpty() ? QString() : ";" + speeds)
             .arg(m.AutostarII ? "; :SB :uF# :uR" : "");
  }
  return t;
}

// Base 0 follows the C prefixes: "0x10" gives 16 and "010" gives 8. On failure value is
// overwritten with 0, so a caller must heed the result.
bool ToInt(const QString& text, int& value) {
  bool ok = false;
  value = text.toInt(&ok, 0);
  return ok;
}

using OptionSetter =
    std::function<void(const QCommandLineParser& p, SimConfig& c, QStringList& errors)>;

// One option: its name, the name of its value (none for a flag), its help line,
// and how it sets the configuration. Apply runs after the parse, in table order,
// and adds what is wrong to errors.
struct SimOption {
  QString Name;
  // Empty makes the parser treat the option as a flag that takes no value.
  QString ValueName;
  QString Help;
  // May be empty, as for the "on" half of a switch pair; ParseSimArgs skips such entries.
  OptionSetter Apply;
};

// Makes an option that stores an integer in the given field. The isSet test comes first so that
// ToInt does not run for an absent option and replace the field's default with 0. The lambda
// captures by value because it is called long after this function has returned.
SimOption Number(const QString& name, const QString& help, const QString& valueName,
                 int SimConfig::*field) {
  return {name, valueName, help,
          [name, field](const QCommandLineParser& p, SimConfig& c, QStringList& errors) {
            if (p.isSet(name) && !ToInt(p.value(name), c.*field))
              errors << QString("--%1 needs a number").arg(name);
          }};
}

// Stores the value as typed, and leaves the field's default when the option is absent. Nothing can
// fail here, so the error list goes unused.
SimOption Text(const QString& name, const QString& help, const QString& valueName,
               QString SimConfig::*field) {
  return {name, valueName, help,
          [name, field](const QCommandLineParser& p, SimConfig& c, QStringList&) {
            if (p.isSet(name)) c.*field = p.value(name);
          }};
}

// Like Text, but for a byte field. The characters are stored as they are and not decoded as hex:
// "01C1" becomes the four bytes '0', '1', 'C', '1'.
SimOption Bytes(const QString& name, const QString& help, const QString& valueName,
                QByteArray SimConfig::*field) {
  return {name, valueName, help,
          [name, field](const QCommandLineParser& p, SimConfig& c, QStringList&) {
            if (p.isSet(name)) c.*field = p.value(name).toLatin1();
          }};
}

// given: the field is whether the flag is there; otherwise whether it is not.
SimOption Flag(const QString& name, const QString& help, bool SimConfig::*field,
               bool given = true) {
  return {name, QString(), help,
          [name, field, given](const QCommandLineParser& p, SimConfig& c, QStringList&) {
            // Unlike the other setters, this one writes the field even when the option is absent,
            // overriding the default in SimConfig. A plain flag gives true when present and false
            // when absent; --no-sb passes given = false, so its absence sets AcceptSB to true and
            // its presence to false.
            c.*field = p.isSet(name) == given;
          }};
}

// What the handbox answers to its identity and mode queries, and the mode it starts in.
std::vector<SimOption> HandboxOptions() {
  // Joined once for the help text, then captured by value for the error message, which is built
  // after this function has returned.
  const QString models = HandboxSim::ModelKeys().join(", ");
  return {
      {"model", "key", "Handbox model: " + models + " (default 497).",
       [models](const QCommandLineParser& p, SimConfig& c, QStringList& errors) {
         // The check below also runs without --model, and then tests the default key.
         if (p.isSet("model")) c.Model = p.value("model");
         if (!HandboxSim::KnownModel(c.Model))
           errors << "Unknown model " + c.Model + "; known: " + models;
       }},
      Number("com", "Register as COM<n>, 1..255 (default 1).", "n", &SimConfig::ComNumber),
      Number("baud", "The handbox's own baud rate (default 9600).", "rate", &SimConfig::Baud),
      Text("ports-dir", "Folder for the COM link instead of the default.", "dir",
           &SimConfig::PortsDir),
      Text("product", "Reply to :GVP# (default: the model's; \" \" for a blank).", "text",
           &SimConfig::ProductName),
      Text("version",
           "Reply to :GVN# (default: the model's). As the last argument without a "
           "value, or -V: print this program's version.",
           "text", &SimConfig::VersionNumber),
      Text("firmware-date", "Reply to :GVD#, e.g. \"Apr 03 2007\" (default: the model's).", "text",
           &SimConfig::FirmwareDate),
      Text("firmware-time", "Reply to :GVT# (default: the model's).", "text",
           &SimConfig::FirmwareTime),
      Text("display", "Reply to :ED# (default: a text with PARK when parked).", "text",
           &SimConfig::DisplayText),
      Number("download-type", "Type code answered to \"T\" in download mode.", "n",
             &SimConfig::DownloadType),
      Text("download-version", "Four characters answered to \"V\" in download mode.", "text",
           &SimConfig::DownloadVersion),
      {"mode", "letter", "Letter answered to ACK in command mode: A, L, P, G, ...",
       [](const QCommandLineParser& p, SimConfig& c, QStringList& errors) {
         // Without the option ModeLetter stays 0, which selects the model's own letter.
         if (!p.isSet("mode")) return;
         const QString m = p.value("mode");
         // An empty value is refused as well as one of several letters.
         if (m.size() != 1)
           errors << "--mode needs one letter";
         else
           c.ModeLetter = m[0].toLatin1();
       }},
      Flag("parked", "Parked: ACK gets no answer, :ED# a text containing PARK.",
           &SimConfig::Parked),
      Flag("download", "Start in download mode.", &SimConfig::StartInDownloadMode),
      Flag("factory", "Factory mode: ACK answers B.", &SimConfig::FactoryMode),
  };
}

// Each switch forces a capability on or off.
void AddSwitchOptions(std::vector<SimOption>& o) {
  // Adds two options for each capability, so a new row in kSwitches is enough to give it flags,
  // help and a conflict check.
  for (const Switch& s : kSwitches) {
    o.push_back({s.On,
                 QString(),
                 QString("Force ") + s.What + " on (default: as the " + s.Default + ").",
                 {}});
    // The pair is read as one, with the second of its entries.
    o.push_back({s.Off, QString(), QString("Force ") + s.What + " off.",
                 [s](const QCommandLineParser& p, SimConfig& c, QStringList& errors) {
                   // With both flags the field still ends up as 0, but the recorded error stops
                   // the program before the configuration is used.
                   if (p.isSet(s.On) && p.isSet(s.Off))
                     errors << QString("--%1 and --%2 conflict").arg(s.On, s.Off);
                   // The member pointer is s.Field: the dot binds tighter than .*, so this reads
                   // as c.*(s.Field).
                   if (p.isSet(s.On)) c.*s.Field = 1;
                   if (p.isSet(s.Off)) c.*s.Field = 0;
                 }});
  }
}

// Further answers, the line's timing and the faults.
std::vector<SimOption> LineOptions() {
  // Most entries bind one option to one SimConfig field. The help of --hold-ms is assembled from
  // kAdapterPacketBytes, so the number shown follows the constant.
  return {
      Flag("no-sb", "Refuse :SB (Autostar II baud change).", &SimConfig::AcceptSB, false),
      Flag("signed-peek", "Answer standard peeks as signed 16-bit words.",
           &SimConfig::SignedStdPeek),
      Text("image", "Load the memory image from a file (at address 0; 0xFF beyond).", "file",
           &SimConfig::ImageFile),
      {"free", "n", "Number answered to :uF# (default 425984).",
       [](const QCommandLineParser& p, SimConfig& c, QStringList& errors) {
         // This has its own setter because the field is unsigned, which Number cannot take. Base 0
         // applies here too, so 0x68000 and 425984 mean the same.
         if (!p.isSet("free")) return;
         bool ok = false;
         c.UserDataFree = p.value("free").toUInt(&ok, 0);
         if (!ok) errors << "--free needs a number";
       }},
      Bytes("ur", "Hex text answered to :uR..# (default 01C15D3C0C).", "hex", &SimConfig::URReply),
      Number("pec-word", "16-bit word at 9E08 in the model's byte order.", "n",
             &SimConfig::PecWord),
      Flag("pace", "Send at the line rate (10 bits a byte).", &SimConfig::PaceAtLineRate),
      Number("pace-fifo",
             "While pacing, deliver n bytes at a time, as a UART FIFO does (default 1).", "n",
             &SimConfig::PaceFifoBytes),
      Number("turnaround-us", "Pause before every reply, in microseconds.", "us",
             &SimConfig::TurnaroundUs),
      Number("delay-ms", "Pause before every reply, in milliseconds.", "ms",
             &SimConfig::ReplyDelayMs),
      Number("split", "Write replies in pieces of n bytes.", "n", &SimConfig::SplitChunk),
      Number("split-gap-ms", "Pause between the pieces of a split reply.", "ms",
             &SimConfig::SplitGapMs),
      Number("hold-ms",
             "Hold each reply this long, as a USB adapter's latency timer does: the bytes that "
             "fill whole packets of " +
                 QString::number(kAdapterPacketBytes) +
                 " go at once, the rest this many ms later (not with --split).",
             "ms", &SimConfig::ReplyHoldMs),
      Flag("garbage", "Answer bytes at a wrong line speed with framing garbage.",
           &SimConfig::GarbageAtWrongBaud),
      Number("drop", "Fault: no reply to the k-th command.", "k", &SimConfig::DropReplyTo),
      Number("drop-every", "Fault: no reply to every k-th command.", "k", &SimConfig::DropEvery),
      Bytes("drop-command", "Fault: no reply to commands beginning with this text.", "text",
            &SimConfig::DropCommand),
      Flag("short", "Fault: R blocks and extended peeks come back half as long.",
           &SimConfig::AnswerShort),
      Flag("garbage-replies", "Fault: every reply replaced by noise.", &SimConfig::AnswerGarbage),
      Number("late", "Fault: answer every command this many ms late.", "ms", &SimConfig::LateMs),
      Number("silent-after", "Fault: answer k commands, then go silent for good.", "k",
             &SimConfig::SilentAfter),
      Number("vanish-after", "Fault: answer k commands, then vanish (the port disappears).", "k",
             &SimConfig::VanishAfter),
  };
}

// Every option but --help, in the order --help lists them.
std::vector<SimOption> SimOptions() {
  // Each setter writes a field of its own, so the order of the groups affects the help listing and
  // the order of error messages, not the resulting configuration.
  std::vector<SimOption> o = HandboxOptions();
  AddSwitchOptions(o);
  // Kept in a named vector because begin() and end() must belong to the same object; two calls of
  // LineOptions() would return two separate vectors.
  const std::vector<SimOption> line = LineOptions();
  o.insert(o.end(), line.begin(), line.end());
  return o;
}

// Reads the command line into c. An exit code when the program is to end here:
// after --help, or with the errors printed.
std::optional<int> ParseSimArgs(const QStringList& args, SimConfig& c) {
  QCommandLineParser p;
  p.setApplicationDescription(
      "Simulates a Meade Autostar-family handbox on a pseudo-terminal and registers it as\n"
      "COM<n> in the ports folder ($QUILLMAW_PORTS_DIR, else ~/.config/Quillmaw/ports), so\n"
      "that Quillmaw finds it like a real serial port. Runs until Ctrl+C or SIGTERM and then\n"
      "removes the link.\n\n"
      "Memory: a 24-bit image; unless --image is given, the byte at address hi:mid:lo is\n"
      "(lo ^ (7*mid + 29*hi + 0x5A)) & 0xFF, except 0040/41 = 3C 37, 0060/61 = 37 30 and\n"
      "6804/05 = 06 07. Commands counted by --drop, --drop-every, --silent-after and "
      "--vanish-after are\n"
      "all complete commands received at the right speed, including a lone \"#\".");
  // A plain option instead of Qt's built-in help option, so that the code below decides what is
  // printed and can add the model table.
  const QCommandLineOption help(QStringList{"h", "help"}, "Displays this help.");
  p.addOption(help);
  const std::vector<SimOption> options = SimOptions();
  for (const SimOption& o : options)
    p.addOption(QCommandLineOption(o.Name, o.Help, o.ValueName));
  // parse() only reports failure, where process() would end the program by itself. It fails on an
  // unknown option or a missing value, for example.
  if (!p.parse(args)) {
    fprintf(stderr, "quillmaw-sim: %s\n", qPrintable(p.errorText()));
    return 2;
  }
  // Handled before the setters run, so --help works even next to a bad value such as "--com x".
  if (p.isSet(help)) {
    printf("%s\n%s", qPrintable(p.helpText()), qPrintable(ModelTable()));
    return 0;
  }

  QStringList errors;
  // The setters all run before anything is printed, so one run reports several mistakes together:
  // "--com x --baud y" gives two messages. After an error c may be partly filled and must not be
  // used.
  for (const SimOption& o : options)
    if (o.Apply) o.Apply(p, c, errors);
  // Only the first stray argument is named, even if there are more.
  if (!p.positionalArguments().isEmpty())
    errors << "Unexpected argument " + p.positionalArguments().first();
  // An empty optional tells main to go on and serve.
  if (errors.isEmpty()) return std::nullopt;
  for (const QString& e : errors)
    fprintf(stderr, "quillmaw-sim: %s\n", qPrintable(e));
  return 2;
}

// Serves the handbox until SIGINT or SIGTERM, or until it vanishes.
int Serve(const SimConfig& c) {
  // Block the stop signals before the serving thread starts, so only sigtimedwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits the signal mask of the thread that creates it. Without the block, Ctrl+C
  // would take its default action and end the process before Stop() could remove the link.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  HandboxSim sim(c);
  QString error;
  // On failure there is nothing to wait for; exit code 1 sets this apart from the 2 of a bad
  // command line.
  if (!sim.Start(&error)) {
    fprintf(stderr, "quillmaw-sim: %s\n", qPrintable(error));
    return 1;
  }
  printf("Registered COM%d -> %s (link %s)\n", sim.ComNumber(), qPrintable(sim.SlavePath()),
         qPrintable(sim.LinkPath()));
  printf("Simulating model %s at %d baud%s. Ctrl+C stops.\n", qPrintable(c.Model), c.Baud,
         c.StartInDownloadMode ? " in download mode" : "");
  // Output to a pipe is block-buffered, so without the flush a program waiting for the
  // "Registered" line might not see it while the simulator runs.
  fflush(stdout);

  // 200 ms becomes 200,000,000 ns. The time is relative and sigtimedwait leaves it unchanged, so
  // each round of the loop waits the full interval again.
  const timespec tick{0, kVanishCheckMs * 1000000L};
  for (;;) {
    // Returns the signal number, or -1 when the time runs out or the wait is interrupted. Both
    // cases of -1 fall through to the check for a vanished handbox and then wait again.
    const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (sim.Vanished()) {
      printf("The handbox vanished.\n");
      break;
    }
  }
  // Stop() joins the serving thread, so the statistics are read after it and no longer change.
  // This path is also taken after the handbox has vanished.
  sim.Stop();
  const SimStats s = sim.Stats();
  printf("Stopped: %d commands, %lld bytes in, %lld bytes out.\n", s.Commands, s.BytesIn,
         s.BytesOut);
  return 0;
}
} // namespace

// Exit codes: 0 after serving, help or version output, 1 when the simulator cannot start, 2 for a
// bad command line.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("quillmaw-sim");
  // "--version TEXT" sets the firmware reply; with nothing after it, or -V, the
  // program's own version is meant.
  const QStringList args = app.arguments();
  // The size test keeps the program's own name, the first entry, from being taken for the option.
  // "--version 4.2g" does not end in "--version", so it goes on to the parser as the firmware
  // reply.
  if (args.contains("-V") || (args.size() > 1 && args.last() == "--version")) {
    std::printf("quillmaw-sim %s\n", QUILLMAW_SIM_VERSION);
    return 0;
  }
  SimConfig c;
  // The condition tests whether a code is present, not its value, so the 0 returned after --help
  // ends the program too.
  if (const std::optional<int> exitCode = ParseSimArgs(args, c)) return *exitCode;
  return Serve(c);
}
