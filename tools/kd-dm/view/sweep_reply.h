// SPDX-License-Identifier: Apache-2.0
// One volume's sweep as the viewer's page reads it: per field, a small JSON header and the
// field's 16-bit samples as the DM sent them, about two bytes a bin.
//
// A reply, all numbers little-endian:
//   bytes 0-3   "KDVS"
//   4-7         uint32 format version (kSweepFormatVersion)
//   8-11        uint32 n, the length of the header
//   12..        the header, UTF-8 JSON, padded with spaces so that what follows starts at a
//               multiple of 8
//   then        float64 rays[r]: each ray's start, milliseconds since 1970-01-01T00:00:00Z
//               float32 azimuth_start[r], azimuth_stop[r], elevation[r] (degrees; a ray's
//               azimuth may wrap past north), padded to a multiple of 8
//               uint16 samples[r * bins], row-major as the record holds them
// The header names the site (with its location), scan programme and volume, the bins'
// ranges (range of bin b: rangeStart + rangeStep * b, its centre), the field's scaling
// (value = offset + gain * sample), `nodata`: the sample that marks a bin without a value
// (null when every bin has one), its colour range, the radar parameters the record has, and
// the byte offset of each array.
#ifndef KD_DM_TOOLS_VIEW_SWEEP_REPLY_H_
#define KD_DM_TOOLS_VIEW_SWEEP_REPLY_H_

#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>

#include <array>
#include <cstddef>
#include <string>

namespace kd_dm_tool::view {

inline constexpr std::uint32_t kSweepFormatVersion = 1;

// A time as the page takes it, for JavaScript's Date: milliseconds since 1970-01-01T00:00:00Z.
double PageMilliseconds(tolmera::kd::dm_client::TimePoint time);

struct EncodedSweep {
  std::array<std::string, 3> replies;  // by Field: V, DSME, SNR
  std::size_t bytes() const { return replies[0].size() + replies[1].size() + replies[2].size(); }
};

// `information` is the site's entry of the site information file, or nullptr.
EncodedSweep EncodeSweep(const tolmera::kd::dm_client::SweepRecord& sweep,
                         const tolmera::kd::dm_client::SiteInformation* information);

}  // namespace kd_dm_tool::view

#endif  // KD_DM_TOOLS_VIEW_SWEEP_REPLY_H_
