// The four kd-dm commands. Each takes its checked command line, writes its result to standard
// output, and raises UsageError or Failure (failures.h) when it cannot.
#ifndef KD_DM_TOOLS_COMMANDS_H_
#define KD_DM_TOOLS_COMMANDS_H_

#include <optional>
#include <string>
#include <vector>

namespace kd_dm_tool {

struct Invocation {
  std::vector<std::string> args;  // the positional arguments, URL first
  bool json = false;
  std::optional<std::string> csv;
  std::optional<std::string> png;
};

void ListSources(const Invocation& invocation);
void ListConfigs(const Invocation& invocation);
void ListVolumes(const Invocation& invocation);
void Fetch(const Invocation& invocation);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_COMMANDS_H_
