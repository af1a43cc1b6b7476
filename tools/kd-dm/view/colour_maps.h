// SPDX-License-Identifier: Apache-2.0
// The colours of the fields, one table for every picture kd-dm makes: the PNG of `fetch --png`
// draws with it and `view` hands it to the page, which colours the samples in the browser.
//
// Each map is kColourSteps colours spread evenly over the field's colour range: a value takes
// the colour of the step nearest to its place in the range, and values beyond the range take
// the end colours (a cyclic map wraps instead). Bins without a value take no colour at all.
//
//   V     diverging, blue towards the radar and red away, white at 0 (ColorBrewer RdBu, safe
//         for the common colour-blindnesses); its range is +- the Nyquist velocity where the
//         record has it, else +- kDefaultVelocitySpan
//   SNR   sequential and perceptually uniform (viridis), kSnrLow to kSnrHigh dB
//   DSME  cyclic (twilight), 0 to 360 degrees
#ifndef KD_DM_TOOLS_VIEW_COLOUR_MAPS_H_
#define KD_DM_TOOLS_VIEW_COLOUR_MAPS_H_

#include <kd_dm_client/sweep_record.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kd_dm_tool {

inline constexpr int kColourSteps = 256;
inline constexpr double kDefaultVelocitySpan = 32.0;  // m/s
inline constexpr double kSnrLow = -10.0;              // dB
inline constexpr double kSnrHigh = 60.0;              // dB

struct Rgb8 {
  std::uint8_t r, g, b;
};

struct ColourRange {
  double low;
  double high;
  // For V: whether the range is the Nyquist velocity's (else the default span).
  bool from_nyquist = false;
};

// The range of `field`'s map; `nyquist` (m/s) is the record's Nyquist velocity, when known.
ColourRange RangeOf(tolmera::kd::dm_client::Field field, std::optional<double> nyquist);

// Whether the field's map wraps round (values of DSME are angles).
bool IsCyclic(tolmera::kd::dm_client::Field field);

// The map's steps, lowest value first.
const std::array<Rgb8, kColourSteps>& ColourTable(tolmera::kd::dm_client::Field field);

// The step a value falls on: the nearest of the kColourSteps steps over the range, clamped
// (or wrapped, for a cyclic map). The page computes the same in its own arithmetic.
int ColourStep(tolmera::kd::dm_client::Field field, const ColourRange& range, double value);

inline Rgb8 ColourOf(tolmera::kd::dm_client::Field field, const ColourRange& range, double value) {
  return ColourTable(field)[static_cast<std::size_t>(ColourStep(field, range, value))];
}

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_VIEW_COLOUR_MAPS_H_
