// quillmaw-dump: the dump without a window, for a computer at the mount.
#include "cli/CliDumpInfo.h"
#include "cli/CliOptions.h"
#include "cli/CliReport.h"
#include "cli/CliRun.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  // A reader of our output that went away (a closed SSH session, a pipe) must not
  // kill the run before it has put the handbox back.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  app.setApplicationName("quillmaw-dump");
  QString error;
  const QStringList args = app.arguments().mid(1);
  // Reading dump files needs no port, no handbox and no session.
  if (!args.isEmpty() && IsInspectCommand(args[0])) {
    const InspectOptions inspect = ParseInspectArgs(args, error);
    if (!error.isEmpty()) {
      std::fprintf(stderr, "quillmaw-dump: %s\n\n%s", qPrintable(error),
                   qPrintable(InspectUsageText()));
      return kExitUsage;
    }
    if (inspect.Help) {
      std::printf("%s", qPrintable(InspectUsageText()));
      return kExitComplete;
    }
    return RunInspect(inspect);
  }
  CliOptions options = ParseCliArgs(args, error);
  if (!error.isEmpty()) {
    std::fprintf(stderr, "quillmaw-dump: %s\n%s\n", qPrintable(error), qPrintable(TryHelpText()));
    if (ArgsAskForJson(app.arguments().mid(1)))
      PrintJson("result", {{"status", "usage"}, {"exit_code", kExitUsage}, {"text", error}});
    return kExitUsage;
  }
  if (options.Command == CliCommand::Version) {
    std::printf("quillmaw-dump %s\n", QUILLMAW_FILE_VERSION);
    return kExitComplete;
  }
  if (options.Command == CliCommand::Help) {
    std::printf("%s\n%s", qPrintable(UsageText()), qPrintable(InspectUsageText()));
    return kExitComplete;
  }
  options.QuickTimings = qEnvironmentVariableIsSet("QUILLMAW_QUICK_TIMINGS");
  return RunCli(options);
}
