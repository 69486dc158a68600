#pragma once
// The commands of quillmaw-dump on the core and the dump engine, with no display.
#include "cli/CliOptions.h"

// Runs one parsed command line and returns the program's exit code.
int RunCli(const CliOptions& options);
