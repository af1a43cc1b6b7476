// SPDX-License-Identifier: Apache-2.0
// The manual page and the bash completion against the program: every command and option that
// `kd-dm --help` names is documented and completed, the page renders without warnings, and the
// completion offers each command its own options.
#include "kd_dm_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kd_test;

// The commands of the overview: the first word of each line of its "Commands:" section.
std::vector<std::string> Commands() {
  std::vector<std::string> commands;
  bool in_section = false;
  for (const std::string& line : Lines(KdDm({"--help"}).out)) {
    if (line == "Commands:") {
      in_section = true;
    } else if (in_section && line.empty()) {
      break;
    } else if (in_section) {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// The long options a command's help lists.
std::set<std::string> OptionsOf(const std::string& command) {
  std::set<std::string> options;
  for (const std::string& line : Lines(KdDm({command, "--help"}).out)) {
    const std::size_t start = line.find("--");
    if (line.rfind("  -", 0) == 0 && start != std::string::npos)
      options.insert(line.substr(start, line.find(' ', start) - start));
  }
  return options;
}

// What the completion offers for the words typed so far, the last being completed.
std::set<std::string> Completions(const std::vector<std::string>& words) {
  std::string script = "source '" KD_DM_COMPLETION "'; COMP_WORDS=(";
  for (const std::string& word : words)
    script += "'" + word + "' ";
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _kd_dm; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const Finished finished = RunToEnd({"/bin/bash", "-c", script});
  EXPECT_EQ(finished.status, 0) << finished.err;
  std::set<std::string> offered;
  for (const std::string& line : Lines(finished.out)) {
    if (!line.empty())
      offered.insert(line);
  }
  return offered;
}

TEST(KdDmManual, NamesEveryCommandAndOption) {
  const std::string manual = ReadWholeFile(KD_DM_MANUAL);
  const std::vector<std::string> commands = Commands();
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    EXPECT_NE(manual.find(".B kd-dm " + command + "\n"), std::string::npos) << command;
    EXPECT_NE(manual.find(".BI " + command + " \""), std::string::npos) << command;
    for (const std::string& option : OptionsOf(command)) {
      std::string escaped;
      for (const char c : option)
        escaped += c == '-' ? "\\-" : std::string(1, c);
      EXPECT_NE(manual.find(escaped), std::string::npos) << command << " " << option;
    }
  }
}

TEST(KdDmManual, RendersWithoutWarnings) {
  if (std::string(KD_DM_GROFF).empty())
    GTEST_SKIP() << "groff is not installed";
  const Finished rendered = RunToEnd({KD_DM_GROFF, "-man", "-ww", "-z", KD_DM_MANUAL});
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.err, "");
}

TEST(KdDmCompletion, OffersCommandsAndEachCommandsOptions) {
  std::set<std::string> first = {"--help", "--version", "--timeout", "--jobs", "--retries"};
  for (const std::string& command : Commands())
    first.insert(command);
  EXPECT_EQ(Completions({"kd-dm", ""}), first);
  EXPECT_EQ(Completions({"kd-dm", "d"}), std::set<std::string>{"download"});
  // The command after the global options, and its options.
  EXPECT_EQ(Completions({"kd-dm", "--timeout", "2", "f"}), std::set<std::string>{"fetch"});
  EXPECT_EQ(Completions({"kd-dm", "--jobs", "2", "sources", "U", "--f"}),
            std::set<std::string>{"--format"});
  EXPECT_EQ(Completions({"kd-dm", "volumes", "--format", "j"}), std::set<std::string>{"json"});
  for (const std::string& command : Commands()) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Completions({"kd-dm", command, "http://127.0.0.1:8080", "--"}), OptionsOf(command));
  }
  // Option values and positional arguments are not options.
  EXPECT_EQ(Completions({"kd-dm", "fetch", "--jobs", ""}), std::set<std::string>{});
  const std::string scratch = Scratch("completed-dir").string();
  std::filesystem::create_directories(scratch);
  EXPECT_EQ(Completions({"kd-dm", "download", "U", "S", "C", "A", "B", scratch}),
            std::set<std::string>{scratch});
}

}  // namespace
