#pragma once
// The command line of quillmaw-dump: a pure parse into plain values.
#include <QString>
#include <QStringList>
#include <optional>

enum class CliCommand { None, Help, Version, Ports, Identify, Dump };

struct CliOptions {
  CliCommand Command = CliCommand::None;
  QString Port = "auto";       // COMn, a device path, or auto
  int Baud = 0;                // 0: the search starts at the port's own rate
  std::optional<int> From, To; // unset: the model's range
  bool Low = false;
  bool Only = false;
  bool Peek = false;        // --method peek
  bool MethodGiven = false; // a resumed run otherwise keeps the method of its part
  bool FasterBaud = false;  // --faster-baud; the default keeps the handbox's rate
  bool LogBulk = false;
  QString LogDir; // empty: the dump file's folder
  bool Resume = false;
  bool Restart = false; // an existing part is removed only when asked
  bool Force = false;   // an existing dump is replaced only when asked
  bool Verify = false;
  bool Json = false;
  bool Quiet = false;   // nothing but errors on stderr
  bool Verbose = false; // the communication log's lines on stderr as they come
  bool All = false;     // identify: every handbox on every free port
  QString Output;       // empty: the window's default name in the current folder
  // From QUILLMAW_QUICK_TIMINGS, not the command line: short waits for a simulated handbox.
  bool QuickTimings = false;
};

// Empty error: the options are good. Otherwise error says what is wrong.
CliOptions ParseCliArgs(const QStringList& args, QString& error);
QString UsageText();
// The line under a usage error.
QString TryHelpText();
// Whether a command line asks for JSON, read without parsing it: a usage error
// still owes a script its result line.
bool ArgsAskForJson(const QStringList& args);

// Exit codes, as --help and the README list them.
constexpr int kExitComplete = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoHandbox = 2;
constexpr int kExitIncomplete = 3;
constexpr int kExitDifferences = 4;
