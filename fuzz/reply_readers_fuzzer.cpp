// SPDX-License-Identifier: Apache-2.0
// The JSON reading of every query's reply. The first byte picks the reader; the rest is the
// reply body. The volume list reader, which streams, must also give exactly what reading the
// whole document gives.
#include "legacy/reply_readers.h"
#include "internal/volume_list_reader.h"
#include "support/volume_list_oracle.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace internal = tolmera::kd::dm_client::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kQuiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)kQuiet;
  if (size == 0)
    return 0;

  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0: {
        std::vector<Source> sources;
        internal::ReadSources(body, sources);
        break;
      }
      case 1: {
        VolumeConfig config;
        internal::ReadVolumeConfig(body, config);
        break;
      }
      case 2: {
        std::vector<VolumeConfig> configs;
        internal::ReadVolumeConfigs(body, configs);
        break;
      }
      case 3: {
        std::set<std::string> ids;
        internal::ReadVolumeTimes(body, ids);
        break;
      }
      case 4: {
        // Every volume wanted, as the Session reads the list.
        std::vector<internal::ListedVolume> expected;
        try {
          expected = kd_test::ListedThroughDocument(body);
        } catch (const std::exception&) {
          expected.clear();
          bool raised = false;
          try {
            internal::ReadListedVolumes(body, [](const std::string&) { return true; });
          } catch (const std::exception&) {
            raised = true;
          }
          if (!raised)
            __builtin_trap();
          break;
        }
        if (!kd_test::SameListing(
                internal::ReadListedVolumes(body, [](const std::string&) { return true; }),
                expected))
          __builtin_trap();
        break;
      }
      default: {
        const std::set<std::string> wanted{"v1", "v2"};
        if (!(kd_test::ReadThroughLibrary(body, wanted) ==
              kd_test::ReadThroughDocument(body, wanted)))
          __builtin_trap();
        break;
      }
    }
  } catch (const std::exception&) {
    // Malformed replies are reported by exceptions; the queries' policies convert them.
  }
  return 0;
}
