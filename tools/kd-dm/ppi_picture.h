// SPDX-License-Identifier: Apache-2.0
// A PPI picture of a sweep's velocities: the V field drawn on a map around the radar (polar to
// Cartesian, each ray at its own azimuth interval), with range rings, the compass directions, a
// colour bar, and a title naming the site, its position, the scan and the time.
#ifndef KD_DM_TOOLS_PPI_PICTURE_H_
#define KD_DM_TOOLS_PPI_PICTURE_H_

#include <kd_dm_client/sweep_record.h>

#include <string>

namespace kd_dm_tool {

inline constexpr int kPictureWidth = 900;
inline constexpr int kPictureHeight = 760;
// The disc the sweep is drawn in, in pixels; its rim is the far edge of the last range bin.
inline constexpr double kDiscCentreX = 360;
inline constexpr double kDiscCentreY = 410;
inline constexpr double kDiscRadius = 320;

class OutputFile;

// Writes a PNG of kPictureWidth x kPictureHeight pixels to `file` and commits it. Raises
// Failure when the file cannot be written, or the drawing module (kd-dm-ppi.so, beside kd-dm or
// in its library directory) cannot be loaded.
void WritePpiPng(OutputFile& file, const tolmera::kd::dm_client::SweepRecord& sweep);

// The drawing module's entry: sets `png` to the picture's bytes, empty when cairo cannot encode
// them.
using PpiDrawer = void(const tolmera::kd::dm_client::SweepRecord& sweep, std::string& png);
inline constexpr const char* kPpiDrawerSymbol = "kd_dm_draw_ppi_png";

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_PPI_PICTURE_H_
