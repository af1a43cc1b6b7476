// SPDX-License-Identifier: Apache-2.0
// A dm-emulator on an ephemeral port of 127.0.0.1, stopped when the object goes. For tests
// built with KD_DM_EMULATOR, the path of the program.
#ifndef KD_DM_TESTS_SUPPORT_EMULATOR_PROCESS_H_
#define KD_DM_TESTS_SUPPORT_EMULATOR_PROCESS_H_

#include "support/child_process.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kd_test {

class Emulator {
 public:
  explicit Emulator(std::vector<std::string> options = {})
      : process_(Command(std::move(options))), url_(process_.ReadLine()) {
    if (url_.rfind("http://127.0.0.1:", 0) != 0)
      throw std::runtime_error("dm-emulator did not print its URL but '" + url_ + "'");
  }

  const std::string& url() const { return url_; }

 private:
  static std::vector<std::string> Command(std::vector<std::string> options) {
    std::vector<std::string> argv = {KD_DM_EMULATOR, "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  ChildProcess process_;
  std::string url_;
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_EMULATOR_PROCESS_H_
