// The command line: no argument runs the sync; options ask for the help, the version or a
// check of the settings and services instead. Nothing here reads a setting or contacts a
// service, so --help, --version and a mistyped option are always harmless.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace larkbridge::cli {

enum class Action {
  Run,      // no argument: one synchronisation run
  DryRun,   // --dry-run: a run's reads, and its writes printed as a plan instead of sent
  Check,    // --check: the settings and each service's access, nothing written
  Status,   // --status [INSTANCE]: what the last run's summary says
  Help,     // --help, -h
  Version,  // --version
  Usage,    // an argument we do not know: the usage on standard error, status 2
};

struct Command {
  Action action = Action::Run;
  std::string unknownArgument;  // with Usage: the first argument not understood
  std::string instance;         // with Status: the template unit's instance, or empty
};

// The arguments after the program's name. An unknown argument anywhere makes the whole
// line a usage error; otherwise --help wins over --version, which wins over --status, which
// wins over --check, which wins over --dry-run. --status may be followed by an instance
// name (letters, digits, "-"); any other word after it is a usage error.
Command parse(std::span<const char* const> arguments);

// Exit status of a usage error.
inline constexpr int kUsageStatus = 2;

// The help text: the options, a summary of the settings and the exit statuses.
std::string helpText();
// "larkbridge <version>" and, when known, " (git <revision>)", then a line feed.
std::string versionText();

// Prints what Help, Version and Usage ask for (Help and Version on `out`, Usage on `err`)
// and gives the exit status. Not for Run, DryRun, Check or Status.
int answer(const Command& command, std::FILE* out, std::FILE* err);

}  // namespace larkbridge::cli
