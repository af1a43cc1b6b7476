// SPDX-License-Identifier: Apache-2.0
// kd-dm's command line: the options a command may take, reading them into an Invocation, and
// the help texts, all from one table of commands (main.cpp).
//
// A command line is `kd-dm [GLOBAL OPTIONS] COMMAND ARGUMENTS... [OPTIONS]`: the options every
// command takes (--timeout, --jobs, --retries) may come before the command too, and options
// may come anywhere among the arguments. An output target FILE of "-" is standard output.
#ifndef KD_DM_TOOLS_COMMAND_LINE_H_
#define KD_DM_TOOLS_COMMAND_LINE_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kd_dm_tool {

enum class Option {
  kFormat,    // --format table|json: how a listing command prints
  kJson,      // --json FILE: the decoded range bins as JSON
  kCsv,       // --csv FILE
  kPng,       // --png FILE
  kOdim,      // --odim DIR
  kCfRadial,  // --cfradial DIR
  kGeoref,    // --georef: gate positions in the rows of --csv and --json
  kSiteInfo,  // --site-info FILE: the site information file (docs/site-information.md)
  kStrict,    // --strict: refuse to write standard files that lack mandatory attributes
  kTimeout,   // --timeout SECONDS
  kJobs,      // --jobs N
  kRetries,   // --retries N
};

// The options every command takes, also before the command's name.
inline constexpr Option kGlobalOptions[] = {Option::kTimeout, Option::kJobs, Option::kRetries};

// What "-" as an output target names.
inline constexpr std::string_view kStandardOutput = "-";

// The command line of one command, checked: its positional arguments by name, none of them
// empty, every option known to the command and its value well-formed.
struct Invocation {
  // The positional arguments under the names the command's table gives them ("URL", "SITE").
  std::map<std::string, std::string, std::less<>> arguments;
  bool json_format = false;  // --format json
  std::optional<std::string> json;
  std::optional<std::string> csv;
  std::optional<std::string> png;
  std::optional<std::string> odim_dir;
  std::optional<std::string> cfradial_dir;
  bool georef = false;
  std::optional<std::string> site_info;
  bool strict = false;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> jobs;
  std::optional<int> retries;

  // The positional argument called `name` in the command's table; std::out_of_range when the
  // command has none of that name (a mistake in kd-dm, not in the command line).
  const std::string& Arg(std::string_view name) const;
  // Whether one of the output targets is standard output: the summary then goes to standard
  // error.
  bool WritesToStandardOutput() const;
};

struct Command {
  const char* name;
  const char* arguments;        // the positional arguments' names, e.g. "URL SITE SCAN"
  const char* summary;          // one line for the overview
  const char* help;             // what `kd-dm NAME --help` says before the options
  std::vector<Option> options;  // besides kGlobalOptions, which every command takes
  // Returns kSucceeded or kPartial (failures.h); raises for the other outcomes.
  std::function<int(const Invocation&)> run;
};

// What the command line asks for: a command to run, or nothing when it asked for help or the
// version, which have been printed to `out`.
struct Parsed {
  const Command* command = nullptr;
  Invocation invocation;
};

// Reads argv[1...] against the table. Raises UsageError for anything it cannot take; sets
// `help_hint` to where the help for the command named lies as soon as it is known.
Parsed ParseCommandLine(const std::vector<Command>& commands, int argc, const char* const* argv,
                        std::ostream& out, std::string& help_hint);

void PrintCommandHelp(const Command& command, std::ostream& out);
void PrintOverview(const std::vector<Command>& commands, std::ostream& out);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_COMMAND_LINE_H_
