// SPDX-License-Identifier: Apache-2.0
// Turns a table case's description into a valid parameterised test name.
#ifndef KD_DM_TESTS_SUPPORT_CASE_NAME_H_
#define KD_DM_TESTS_SUPPORT_CASE_NAME_H_

#include <cctype>
#include <string>

namespace kd_test {

// For INSTANTIATE_TEST_SUITE_P over cases with a `name` member.
struct CaseName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string name = info.param.name;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)))
        c = '_';
    }
    return name;
  }
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_CASE_NAME_H_
