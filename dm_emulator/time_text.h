// SPDX-License-Identifier: Apache-2.0
// DM time texts such as 2024-06-01T10:05:07.250Z, read and written as nanoseconds since
// 1970-01-01T00:00:00Z. The emulator's one definition of what a valid time is.
#ifndef KD_DM_EMULATOR_TIME_TEXT_H_
#define KD_DM_EMULATOR_TIME_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_emulator {

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9 digits and a final "Z".
// Anything else, and dates that do not exist (2024-02-30), give nothing.
std::optional<std::int64_t> ParseZulu(std::string_view text);

// Writes the time with exactly three fraction digits (milliseconds, truncated).
std::string FormatZulu(std::int64_t nanoseconds);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_TIME_TEXT_H_
