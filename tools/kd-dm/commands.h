// SPDX-License-Identifier: Apache-2.0
// kd-dm's commands. Each takes its checked command line, writes its result to standard
// output, and returns or raises as failures.h says.
#ifndef KD_DM_TOOLS_COMMANDS_H_
#define KD_DM_TOOLS_COMMANDS_H_

#include "command_line.h"

namespace kd_dm_tool {

int ListSources(const Invocation& invocation);
int ListScans(const Invocation& invocation);
int ListConfigs(const Invocation& invocation);
int ListVolumes(const Invocation& invocation);
int Fetch(const Invocation& invocation);     // fetch.cpp
int Download(const Invocation& invocation);  // download.cpp

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_COMMANDS_H_
