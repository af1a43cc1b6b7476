// SPDX-License-Identifier: Apache-2.0
// What the kd-dm tests share: running kd-dm to its end, reading its output line by line and
// as CSV, and a scratch directory of the test program's own.
#ifndef KD_DM_TESTS_KD_DM_KD_DM_RUN_H_
#define KD_DM_TESTS_KD_DM_KD_DM_RUN_H_

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kd_test {

inline Finished KdDm(std::vector<std::string> args) {
  args.insert(args.begin(), KD_DM_TOOL);
  return RunToEnd(args);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The fields of a CSV line without quoting, an empty last field included.
inline std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// A path in a directory of this test program's own, removed when it ends.
inline std::filesystem::path Scratch(const std::string& name) {
  static const TempDir kDirectory("kd_dm_tests");
  return kDirectory.path() / name;
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_KD_DM_KD_DM_RUN_H_
