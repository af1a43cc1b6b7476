// SPDX-License-Identifier: Apache-2.0
// `kd-dm view URL [--port P] [--bind ADDR] [--allow-host NAME]... [--site-info FILE]
// [--timeout S]`: a read-only web page on the local machine that shows the DM's sweeps.
#ifndef KD_DM_TOOLS_VIEW_VIEW_COMMAND_H_
#define KD_DM_TOOLS_VIEW_VIEW_COMMAND_H_

namespace kd_dm_tool {

inline constexpr const char* kViewPort = "8470";

// Runs `kd-dm view` with kd-dm's arguments (argv[1] is "view"): serves until SIGINT or SIGTERM
// and returns the exit status (0 when stopped so). Raises UsageError for a bad command line
// and DmError / std::exception as the other commands do.
int RunView(int argc, char** argv);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_VIEW_VIEW_COMMAND_H_
