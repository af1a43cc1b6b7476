// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a moment reply: where the Session splits the samples off to read them in
// place, it must read exactly what protobuf's parse of the whole reply reads (the last value
// of a scalar, merged embedded messages, the first of repeated moments, required fields).
#include "support/split_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kd_test::SplitVerdict verdict =
      kd_test::JudgeSplit(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!verdict.disagreement.empty()) {
    std::fprintf(stderr, "split disagrees with the whole parse: %s\n",
                 verdict.disagreement.c_str());
    __builtin_trap();
  }
  return 0;
}
