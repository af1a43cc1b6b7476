// kd-dm: looks at a DM's data from the command line, through the client library's public
// interface: its sources, scan programmes, volumes, and the decoded moments of volumes.
#include "commands.h"
#include "dm_access.h"
#include "failures.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace kd_dm_tool;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct CommandSpec {
  const char* name;
  const char* arguments;
  std::size_t positionals;
  bool outputs_files;
  const char* help;
  void (*run)(const Invocation&);
};

constexpr const char* kWindowHelp =
    "START and END are UTC times such as 2024-06-01T10:00:00Z (a fraction of a second is\n"
    "allowed); the DM decides whether the ends are inclusive (dm-emulator: START <= t < END).\n";

const CommandSpec kCommands[] = {
    {"sources", "URL", 1, false,
     "Lists the DM's radar sources: name, id, model, type and location.\n", ListSources},
    {"configs", "URL SITE SCAN", 3, false,
     "Lists the scan programmes (volume configurations) named SCAN of the source named SITE:\n"
     "sweep type, elevation, rays, range bins and range scale, moments.\n",
     ListConfigs},
    {"volumes", "URL SITE SCAN START END", 5, false,
     "Lists the ids of the volumes of scan programme SCAN of SITE acquired between START and\n"
     "END, as the DM's time query gives them (fetch reads their times and data).\n",
     ListVolumes},
    {"fetch", "URL SITE SCAN START END", 5, true,
     "Fetches every volume of scan programme SCAN of SITE acquired between START and END with\n"
     "its decoded V, DSME and SNR moments, and prints one line per volume: acquisition time,\n"
     "id, rays, bins, share of range bins with a velocity, velocity range, mean SNR.\n"
     "A progress bar runs on standard error while several volumes are fetched.\n\n"
     "  --csv FILE   also write every decoded range bin as CSV: volume, ray_time (s since\n"
     "               the epoch), v (m/s), range (m), dsme, snr (dB); no velocity: v and dsme "
     "empty\n"
     "  --png FILE   also draw the latest volume's velocities as a PPI picture (PNG)\n",
     Fetch},
};

constexpr const char* kOverview =
    "Usage: kd-dm COMMAND URL [ARGS...] [--json]\n"
    "\n"
    "Looks at the data of a DM (radar data manager) at the base URL, e.g. http://127.0.0.1:8080.\n"
    "\n"
    "Commands:\n"
    "  sources URL                            the DM's radar sources\n"
    "  configs URL SITE SCAN                  a source's scan programmes named SCAN\n"
    "  volumes URL SITE SCAN START END        ids of the volumes acquired in a time window\n"
    "  fetch   URL SITE SCAN START END        the volumes with their decoded moments\n"
    "          [--csv FILE] [--png FILE]\n"
    "\n"
    "Every command prints an aligned table, or JSON with --json. 'kd-dm COMMAND --help'\n"
    "tells more. Exit status: 0 done, 1 the DM could not give what was asked, 2 bad usage.\n";

void PrintHelp(const CommandSpec& command) {
  std::cout << "Usage: kd-dm " << command.name << ' ' << command.arguments
            << (command.outputs_files ? " [--csv FILE] [--png FILE]" : "") << " [--json]\n\n"
            << command.help;
  if (command.positionals == 5)
    std::cout << '\n' << kWindowHelp;
  std::cout << "\n  --json       print JSON instead of a table\n"
               "  -h, --help   show this text\n";
}

// Returns false when help was asked for (and printed).
bool Parse(const CommandSpec& command, int argc, char** argv, Invocation& invocation) {
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintHelp(command);
      return false;
    }
    if (arg == "--json") {
      invocation.json = true;
    } else if (command.outputs_files && (arg == "--csv" || arg == "--png")) {
      if (i + 1 >= argc)
        throw UsageError(std::string(arg) + " needs a file name");
      (arg == "--csv" ? invocation.csv : invocation.png) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError(std::string(command.name) + ": unknown option '" + std::string(arg) + "'");
    } else {
      invocation.args.emplace_back(arg);
    }
  }
  if (invocation.args.size() != command.positionals) {
    throw UsageError(std::string(command.name) + " takes " + command.arguments + ", got " +
                     std::to_string(invocation.args.size()) + " argument" +
                     (invocation.args.size() == 1 ? "" : "s"));
  }
  return true;
}

int Run(int argc, char** argv, std::string& help_hint) {
  if (argc < 2)
    throw UsageError("no command given");
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    std::cout << kOverview;
    return 0;
  }
  for (const CommandSpec& command : kCommands) {
    if (name != command.name)
      continue;
    help_hint = std::string("kd-dm ") + command.name + " --help";
    Invocation invocation;
    if (!Parse(command, argc, argv, invocation))
      return 0;
    InstallLogSink();
    command.run(invocation);
    return 0;
  }
  throw UsageError("unknown command '" + std::string(name) + "'");
}

// A fetch parses replies of half a megabyte and decodes volume after volume into tables of one
// size (15 MB for 360 rays of 1000 bins). Faulting fresh pages in costs more than the decoding,
// so freed memory stays on the heap for the next volume rather than going back to the kernel,
// all threads share that heap, and its first stretch is backed by huge pages: one fault per
// 2 MiB rather than per 4 KiB.
void PrepareHeap() {
  constexpr std::size_t kFirstStretch = 30 << 20;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_ARENA_MAX, 1);
  void* stretch = std::malloc(kFirstStretch);
  if (stretch == nullptr)
    return;
  // The heap now reaches from below `stretch` to the program break, and none of it has been
  // touched, so the advice applies from the first fault on.
  const auto first = (reinterpret_cast<std::uintptr_t>(stretch) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (first < last && last - first <= (std::uintptr_t{1} << 30))
    madvise(reinterpret_cast<void*>(first),  // NOLINT(performance-no-int-to-ptr): a page address
            last - first, MADV_HUGEPAGE);
  std::free(stretch);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareHeap();
  std::string help_hint = "kd-dm --help";
  try {
    return Run(argc, argv, help_hint);
  } catch (const UsageError& e) {
    std::cerr << "kd-dm: " << e.what() << "\nTry '" << help_hint << "'.\n";
    return kUsage;
  } catch (const std::exception& e) {
    // Only the text: the library's exceptions also carry a stack trace, which is not for users.
    std::cerr << "kd-dm: " << e.what() << '\n';
    return kFailed;
  }
}
