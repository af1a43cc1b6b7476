// A PPI picture of a sweep's velocities: the V column drawn on a map around the radar (polar to
// Cartesian, rays placed by their azimuth intervals), with range rings, a colour bar and a title.
#ifndef KD_DM_TOOLS_PPI_PICTURE_H_
#define KD_DM_TOOLS_PPI_PICTURE_H_

#include <kd_dm_client/kd_dm_client.h>

#include <string>

namespace kd_dm_tool {

inline constexpr int kPictureWidth = 900;
inline constexpr int kPictureHeight = 760;

struct PpiTitle {
  std::string site;
  std::string scan;
  double elevation;
  std::string time;
};

// Writes a PNG of kPictureWidth x kPictureHeight pixels. Throws Failure when the file cannot
// be written, or the drawing module (kd-dm-ppi.so, beside kd-dm or in its library directory)
// cannot be loaded.
void WritePpiPng(const std::string& path, const PpiTitle& title, const SweepConfigurations& config,
                 const SweepData& sweep);

// The drawing module's entry, WritePpiPng's work.
using PpiWriter = void(const std::string& path, const PpiTitle& title,
                       const SweepConfigurations& config, const SweepData& sweep);
inline constexpr const char* kPpiWriterSymbol = "kd_dm_write_ppi_png";

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_PPI_PICTURE_H_
