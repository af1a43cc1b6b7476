// SPDX-License-Identifier: Apache-2.0
// kd-dm: looks at a DM's data from the command line and downloads it, through the client
// library's Session: its sources, scan programmes, volumes, the decoded moments of volumes, and
// mirrors of its replies that dm-emulator serves offline.
#include "command_line.h"
#include "commands.h"
#include "failures.h"
#include "interrupt.h"
#include "view/view_command.h"

#include <kd_dm_client/dm_error.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kd_dm_tool;
using tolmera::kd::dm_client::DmError;

// What fetch can write; the standard radar files when kd-dm is built with the export library.
std::vector<Option> FetchOutputs() {
  std::vector<Option> outputs = {Option::kFormat, Option::kCsv, Option::kJson, Option::kGeoref,
                                 Option::kPng};
#ifdef KD_DM_TOOL_STANDARD_FILES
  outputs.insert(outputs.end(), {Option::kOdim, Option::kCfRadial, Option::kStrict});
#endif
  outputs.push_back(Option::kSiteInfo);
  return outputs;
}

const std::vector<Command>& Commands() {
  using O = Option;
  static const std::vector<Command> kCommands = {
      {"sources",
       "URL",
       "the DM's radar sites",
       "Lists the DM's radar sites (sources): name, id, model, type and location.\n",
       {O::kFormat},
       ListSources},
      {"scans",
       "URL SITE",
       "the scan programmes of a site",
       "Lists the scan programmes (volume configurations) of the site named SITE:\n"
       "name, id, sweep type, fixed angle (the elevation of a PPI), rays, range bins,\n"
       "range of the first bin and between bins, moments.\n",
       {O::kFormat},
       ListScans},
      {"configs",
       "URL SITE SCAN",
       "the scan programmes of a site named SCAN",
       "Lists the scan programmes of the site named SITE that are named SCAN, as\n"
       "'scans' does.\n",
       {O::kFormat},
       ListConfigs},
      {"volumes",
       "URL SITE SCAN START END",
       "the volumes acquired in a time window",
       "Lists the volumes of scan programme SCAN of SITE acquired from START to END,\n"
       "in acquisition order: acquisition start and finish, and id.\n",
       {O::kFormat},
       ListVolumes},
      {"fetch", "URL SITE SCAN START END", "the volumes with their decoded moments",
       "Fetches the volumes of scan programme SCAN of SITE acquired from START to END\n"
       "with their decoded V, DSME and SNR moments, in acquisition order, and prints a\n"
       "line per volume as it arrives: acquisition time, id, rays, bins, share of range\n"
       "bins with a velocity, velocity range, mean SNR, Nyquist velocity and PRF(s)\n"
       "(- where the DM sends none; --format json says which Nyquist velocities are\n"
       "derived from PRF and frequency). A progress bar runs on standard\n"
       "error while several volumes are fetched. A volume that fails is reported at the\n"
       "end and the others are printed and written (exit status 3). Files are written\n"
       "under a temporary name and renamed once complete. The moments' values in the\n"
       "rows have the decimals their 16-bit samples hold (V 0.01 m/s, DSME 0.001\n"
       "degrees, SNR 0.005 dB), so their last digits may differ from a float64 of the\n"
       "same sample. The standard files hold what the DM and --site-info give, nothing\n"
       "made up; a note on standard error names the mandatory attributes they lack.\n",
       FetchOutputs(), Fetch},
      {"download",
       "URL SITE SCAN START END DIR",
       "a window's replies into a mirror",
       "Downloads the DM's replies for the volumes of scan programme SCAN of SITE\n"
       "acquired from START to END into DIR, byte for byte, in the layout that\n"
       "'dm-emulator --data DIR' serves:\n"
       "  DIR/sources.json, DIR/volume-configurations.json, DIR/volumes.json\n"
       "  DIR/moments/<volume>/<sweep>/V.pb, DSME.pb, SNR.pb\n"
       "volumes.json (and volumes.journal while a download runs) lists the volumes\n"
       "whose three moments are flushed to the disk. Volumes are\n"
       "fetched in parallel (--jobs), in acquisition order, and each moment is checked\n"
       "to be a complete Sweep before it is kept. Every file is written under a\n"
       "temporary name and renamed once complete: an interrupted download leaves only\n"
       "complete files, and the same command run again fetches only what is missing.\n"
       "DIR may be new, empty, or a mirror to add to, whose files are kept; another\n"
       "directory is refused. A volume that fails is reported at the end and the\n"
       "others are kept (exit status 3).\n",
       {},
       Download},
  };
  return kCommands;
}

int Run(int argc, char** argv, std::string& help_hint) {
  // view serves until stopped and reads its own options; every other command is the table's.
  if (argc >= 2 && std::string_view(argv[1]) == "view") {
    help_hint = "kd-dm view --help";
    return RunView(argc, argv);
  }
  const Parsed parsed = ParseCommandLine(Commands(), argc, argv, std::cout, help_hint);
  return parsed.command != nullptr ? parsed.command->run(parsed.invocation) : kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
  CatchInterrupts();
  std::string help_hint = "kd-dm --help";
  const auto usage = [&](const char* what) {
    std::cerr << "kd-dm: " << what << "\nTry '" << help_hint << "'.\n";
    return kUsage;
  };
  try {
    return Run(argc, argv, help_hint);
  } catch (const UsageError& e) {
    return usage(e.what());
  } catch (const Interrupted&) {
    std::cerr << "kd-dm: interrupted\n";
    return InterruptedExitStatus();
  } catch (const DmError& e) {
    if (e.kind() == DmError::Kind::kCancelled) {
      std::cerr << "kd-dm: interrupted\n";
      return InterruptedExitStatus();
    }
    if (e.kind() == DmError::Kind::kInvalidArgument)
      return usage(e.what());
    std::cerr << "kd-dm: " << e.what() << '\n';
    return kFailed;
  } catch (const std::exception& e) {
    std::cerr << "kd-dm: " << e.what() << '\n';
    return kFailed;
  }
}
