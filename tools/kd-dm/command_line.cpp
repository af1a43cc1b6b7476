// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include "failures.h"

#include <kd_dm_client/session.h>
#include <kd_dm_client/version.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kd_dm_tool {
namespace {

using tolmera::kd::dm_client::SessionOptions;

struct OptionSpec {
  Option option;
  const char* name;
  const char* value;  // the value's name, nullptr for a flag
  const char* help;
};

// Each help text fits beside the option in 80 columns.
constexpr std::size_t kHelpColumn = 22;

std::string DefaultsOf(Option option) {
  const SessionOptions defaults;
  switch (option) {
    case Option::kTimeout:
      return "\n(default: " + std::to_string(defaults.connect_timeout.count() / 1000) +
             " s to connect, " + std::to_string(defaults.stall_timeout.count() / 1000) +
             " s without data)";
    case Option::kJobs:
      return " (default " + std::to_string(defaults.parallel) + ")";
    case Option::kRetries:
      return " (default " + std::to_string(defaults.retries) + ")";
    default:
      return "";
  }
}

constexpr OptionSpec kOptions[] = {
    {Option::kFormat, "--format", "FORM", "table (the default) or json"},
    {Option::kJson, "--json", "FILE",
     "write every decoded range bin to FILE as a JSON\n"
     "array of objects with the CSV's columns as members\n"
     "(null: no value)"},
    {Option::kCsv, "--csv", "FILE",
     "write every decoded range bin to FILE as CSV: volume,\n"
     "ray_start (the ray's first instant, s since the\n"
     "epoch with its fraction), v (m/s), range (m), dsme\n"
     "(degrees), snr (dB), azimuth, elevation (degrees,\n"
     "the ray's centre); v and dsme are empty where the\n"
     "bin has no velocity"},
    {Option::kGeoref, "--georef", nullptr,
     "add each bin's position to the rows of --csv and\n"
     "--json: x, y (m east and north of the radar), z (m\n"
     "above it), lat, lon (degrees); 4/3 Earth radius model"},
    {Option::kPng, "--png", "FILE", "draw the latest volume's velocities as a PPI (PNG)"},
    {Option::kOdim, "--odim", "DIR",
     "write each volume to DIR as an ODIM_H5 2.4 file named\n"
     "by site, scan and acquisition time"},
    {Option::kCfRadial, "--cfradial", "DIR",
     "write each volume to DIR as a CfRadial 1.4 file named\n"
     "by site, scan and acquisition time"},
    {Option::kSiteInfo, "--site-info", "FILE",
     "read the facts the DM does not send (ODIM source\n"
     "identifiers, beam widths, antenna gains, losses...)\n"
     "from FILE, a site information file\n"
     "(docs/site-information.md): the DM's values win,\n"
     "the file fills gaps"},
    {Option::kStrict, "--strict", nullptr,
     "refuse, before any transfer, to write --odim files\n"
     "that would lack mandatory attributes (exit status 2)"},
    {Option::kTimeout, "--timeout", "SECONDS",
     "how long any one wait for the DM may last: to\n"
     "connect, and a transfer receiving nothing"},
    {Option::kJobs, "--jobs", "N", "transfers in flight at once"},
    {Option::kRetries, "--retries", "N",
     "further attempts after a connection failure, a\n"
     "reset, a 5xx or a 429 reply"},
};

const OptionSpec& SpecOf(Option option) {
  return *std::find_if(std::begin(kOptions), std::end(kOptions),
                       [&](const OptionSpec& spec) { return spec.option == option; });
}

constexpr const char* kWindowHelp =
    "START and END are times such as 2024-06-01T12:00:00Z, also with a fraction of\n"
    "a second (12:00:00.25Z) or an offset from UTC instead of Z (14:00:00+02:00),\n"
    "or dates such as 2024-06-01: a whole UTC day, so that END 2024-06-01 ends with\n"
    "that day. The window holds the volumes whose acquisition started at START or\n"
    "later and before END.\n";

constexpr const char* kTargetHelp =
    "A FILE of - is standard output; the table of volumes then goes to standard\n"
    "error. Every file and directory is checked before the first request to the DM.\n";

constexpr const char* kExitHelp =
    "Exit status: 0 done; 1 failed (the DM, the network or the disk); 2 bad usage;\n"
    "3 some volumes failed, the others are there; 130 interrupted (Ctrl-C).\n";

std::vector<std::string> ArgumentNames(const Command& command) {
  std::vector<std::string> names;
  std::istringstream words(command.arguments);
  for (std::string word; words >> word;)
    names.push_back(word);
  return names;
}

template <class Number>
Number ParseInteger(std::string_view option, std::string_view text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(option) + ": '" + std::string(text) + "' is not a number from " +
                     std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text) {
  constexpr double kLongest = 24 * 3600;
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
      seconds > kLongest) {
    throw UsageError(std::string(option) + ": '" + std::string(text) +
                     "' is not a number of seconds above 0 and up to 86400");
  }
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

void SetOption(Option option, std::string_view name, std::string_view value,
               Invocation& invocation) {
  constexpr int kMostJobs = 64;
  constexpr int kMostRetries = 100;
  switch (option) {
    case Option::kFormat:
      if (value != "table" && value != "json")
        throw UsageError(std::string(name) + ": '" + std::string(value) + "' is not table or json");
      invocation.json_format = value == "json";
      break;
    case Option::kGeoref:
      invocation.georef = true;
      break;
    case Option::kJson:
      invocation.json = value;
      break;
    case Option::kCsv:
      invocation.csv = value;
      break;
    case Option::kPng:
      invocation.png = value;
      break;
    case Option::kOdim:
      invocation.odim_dir = value;
      break;
    case Option::kCfRadial:
      invocation.cfradial_dir = value;
      break;
    case Option::kSiteInfo:
      invocation.site_info = value;
      break;
    case Option::kStrict:
      invocation.strict = true;
      break;
    case Option::kTimeout:
      invocation.timeout = ParseSeconds(name, value);
      break;
    case Option::kJobs:
      invocation.jobs = ParseInteger(name, value, 1, kMostJobs);
      break;
    case Option::kRetries:
      invocation.retries = ParseInteger(name, value, 0, kMostRetries);
      break;
  }
}

std::vector<Option> OptionsOf(const Command& command) {
  std::vector<Option> options = command.options;
  options.insert(options.end(), std::begin(kGlobalOptions), std::end(kGlobalOptions));
  return options;
}

// The option named `name` among `options`, or nothing.
const OptionSpec* Find(const std::vector<Option>& options, std::string_view name) {
  for (const Option option : options) {
    if (SpecOf(option).name == name)
      return &SpecOf(option);
  }
  return nullptr;
}

// Reads the option at argv[i] (and its value, which may be the next word) into `invocation`;
// returns the index of the last word it took.
int TakeOption(const OptionSpec& spec, std::string_view arg, int i, int argc,
               const char* const* argv, Invocation& invocation) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  std::string_view value;
  if (spec.value == nullptr) {
    if (equals != std::string_view::npos)
      throw UsageError(std::string(name) + " takes no value");
  } else if (equals != std::string_view::npos) {
    value = arg.substr(equals + 1);
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    throw UsageError(std::string(name) + " needs " + spec.value);
  }
  if (spec.value != nullptr && value.empty())
    throw UsageError(std::string(name) + " needs " + spec.value + ", not an empty text");
  SetOption(spec.option, name, value, invocation);
  return i;
}

// Only files can be standard output, and only one of them.
void CheckTargets(const Invocation& invocation) {
  int to_standard_output = 0;
  for (const auto& target : {invocation.csv, invocation.json, invocation.png})
    to_standard_output += target && *target == kStandardOutput ? 1 : 0;
  if (to_standard_output > 1)
    throw UsageError("only one of --csv, --json and --png can write to standard output (-)");
  for (const auto& [name, dir] : {std::pair{"--odim", invocation.odim_dir},
                                  std::pair{"--cfradial", invocation.cfradial_dir}}) {
    if (dir && *dir == kStandardOutput)
      throw UsageError(std::string(name) + " needs a directory; standard output (-) takes none");
  }
}

}  // namespace

const std::string& Invocation::Arg(std::string_view name) const {
  const auto found = arguments.find(name);
  if (found == arguments.end())
    throw std::out_of_range("kd-dm has no argument " + std::string(name));
  return found->second;
}

bool Invocation::WritesToStandardOutput() const {
  for (const auto& target : {csv, json, png}) {
    if (target && *target == kStandardOutput)
      return true;
  }
  return false;
}

Parsed ParseCommandLine(const std::vector<Command>& commands, int argc, const char* const* argv,
                        std::ostream& out, std::string& help_hint) {
  Parsed parsed;
  Invocation& invocation = parsed.invocation;
  const std::vector<Option> global(std::begin(kGlobalOptions), std::end(kGlobalOptions));
  // The global options before the command.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-')
      break;
    if (arg == "-h" || arg == "--help") {
      PrintOverview(commands, out);
      return parsed;
    }
    if (arg == "--version") {
      out << "kd-dm " << KD_DM_CLIENT_VERSION_STRING << '\n';
      return parsed;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    const OptionSpec* spec = Find(global, name);
    if (spec == nullptr) {
      throw UsageError("option '" + std::string(name) +
                       "' before the command: only --timeout, --jobs and --retries go there");
    }
    i = TakeOption(*spec, arg, i, argc, argv, invocation);
  }
  if (i >= argc)
    throw UsageError("no command given");
  const std::string_view name = argv[i];
  if (name == "help") {
    PrintOverview(commands, out);
    return parsed;
  }
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return name == c.name; });
  if (command == commands.end())
    throw UsageError("unknown command '" + std::string(name) + "'");
  help_hint = std::string("kd-dm ") + command->name + " --help";

  const std::vector<Option> options = OptionsOf(*command);
  std::vector<std::string> positional;
  bool options_ended = false;
  for (++i; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      PrintCommandHelp(*command, out);
      return parsed;
    }
    const std::string_view option_name = arg.substr(0, arg.find('='));
    const OptionSpec* spec = Find(options, option_name);
    if (spec == nullptr) {
      const bool lists =
          std::find(options.begin(), options.end(), Option::kFormat) != options.end();
      throw UsageError(std::string(command->name) + ": unknown option '" +
                       std::string(option_name) + "'" +
                       (lists && option_name == "--json" ? "; JSON is --format json" : ""));
    }
    i = TakeOption(*spec, arg, i, argc, argv, invocation);
  }

  const std::vector<std::string> names = ArgumentNames(*command);
  if (positional.size() != names.size()) {
    throw UsageError(std::string(command->name) + " takes " + command->arguments + ", got " +
                     std::to_string(positional.size()) + " argument" +
                     (positional.size() == 1 ? "" : "s"));
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (positional[n].empty())
      throw UsageError(std::string(command->name) + ": " + names[n] + " is empty");
    invocation.arguments.emplace(names[n], std::move(positional[n]));
  }
  CheckTargets(invocation);
  parsed.command = &*command;
  return parsed;
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
  out << "Usage: kd-dm " << command.name << ' ' << command.arguments << " [OPTIONS]\n\n"
      << command.help;
  const std::vector<std::string> names = ArgumentNames(command);
  if (std::find(names.begin(), names.end(), "START") != names.end())
    out << '\n' << kWindowHelp;
  const std::vector<Option> options = OptionsOf(command);
  const auto writes_files = [&](Option option) {
    return std::find(options.begin(), options.end(), option) != options.end();
  };
  if (writes_files(Option::kCsv) || writes_files(Option::kJson) || writes_files(Option::kPng))
    out << '\n' << kTargetHelp;
  out << "\nOptions:\n";
  const auto print = [&](std::string left, const std::string& help) {
    left.resize(std::max(kHelpColumn, left.size() + 1), ' ');
    out << left;
    for (const char c : help)
      out << (c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c));
    out << '\n';
  };
  for (const Option option : options) {
    const OptionSpec& spec = SpecOf(option);
    print(std::string("  ") + spec.name +
              (spec.value != nullptr ? std::string(" ") + spec.value : ""),
          spec.help + DefaultsOf(option));
  }
  print("  -h, --help", "show this text");
  out << '\n' << kExitHelp;
}

void PrintOverview(const std::vector<Command>& commands, std::ostream& out) {
  // view serves a web page until stopped and reads its own command line
  // (view/view_command.h); the overview lists it with the table's commands.
  const std::pair<std::string, std::string> view = {
      "view URL [OPTIONS]", "the DM's sweeps on a read-only local web page"};
  out << "Usage: kd-dm [GLOBAL OPTIONS] COMMAND URL [ARGS...] [OPTIONS]\n"
         "       kd-dm view URL [--port P] [--bind ADDR] [--allow-host NAME]... [--site-info "
         "FILE]\n"
         "                      [--timeout SECONDS]\n"
         "       kd-dm --version\n"
         "\n"
         "Looks at the data of a DM (radar data manager) at the base URL, e.g.\n"
         "http://127.0.0.1:8080, and downloads it.\n"
         "\n"
         "Commands:\n";
  std::vector<std::pair<std::string, std::string>> lines;
  lines.reserve(commands.size() + 1);
  for (const Command& command : commands)
    lines.emplace_back(std::string(command.name) + " " + command.arguments, command.summary);
  lines.push_back(view);
  std::size_t width = 0;
  for (const auto& [left, summary] : lines)
    width = std::max(width, left.size());
  for (const auto& [left, summary] : lines)
    out << "  " << left << std::string(width + 2 - left.size(), ' ') << summary << '\n';
  out << "\nGlobal options, taken by every command but view, also before its name:\n"
         "  --timeout SECONDS, --jobs N, --retries N\n"
         "\n'kd-dm COMMAND --help' tells more about each, and its options.\n\n"
      << kExitHelp;
}

}  // namespace kd_dm_tool
