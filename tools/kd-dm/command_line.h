// SPDX-License-Identifier: Apache-2.0
// kd-dm's command line: the options a command may take, reading them into an Invocation, and
// the help texts, all from one table of commands (main.cpp).
#ifndef KD_DM_TOOLS_COMMAND_LINE_H_
#define KD_DM_TOOLS_COMMAND_LINE_H_

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kd_dm_tool {

enum class Option {
  kJson,      // --json: print JSON instead of a table
  kJsonFile,  // --json FILE: write the decoded range bins as JSON
  kCsv,       // --csv FILE
  kPng,       // --png FILE
  kOdim,      // --odim DIR
  kCfRadial,  // --cfradial DIR
  kGeoref,    // --georef: gate positions in the rows of --csv and --json
  kTimeout,   // --timeout SECONDS
  kJobs,      // --jobs N
  kRetries,   // --retries N
};

// The command line of one command, checked: the number of positional arguments, none of them
// empty, every option known to the command and its value well-formed.
struct Invocation {
  std::vector<std::string> args;  // the positional arguments, URL first
  bool json = false;
  std::optional<std::string> json_file;
  std::optional<std::string> csv;
  std::optional<std::string> png;
  std::optional<std::string> odim_dir;
  std::optional<std::string> cfradial_dir;
  bool georef = false;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> jobs;
  std::optional<int> retries;
};

struct Command {
  const char* name;
  const char* arguments;  // the positional arguments' names, e.g. "URL SITE SCAN"
  const char* summary;    // one line for the overview
  const char* help;       // what `kd-dm NAME --help` says before the options
  std::vector<Option> options;
  // Returns kSucceeded or kPartial (failures.h); raises for the other outcomes.
  int (*run)(const Invocation&);
};

// Reads argv[2...] for `command`. Nothing when help was asked for: it has been printed to
// `out`. Raises UsageError for anything else the command cannot take.
std::optional<Invocation> ParseCommandLine(const Command& command, int argc,
                                           const char* const* argv, std::ostream& out);

void PrintCommandHelp(const Command& command, std::ostream& out);
void PrintOverview(const std::vector<Command>& commands, std::ostream& out);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_COMMAND_LINE_H_
