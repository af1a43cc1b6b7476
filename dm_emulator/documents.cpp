// SPDX-License-Identifier: Apache-2.0
#include "documents.h"

#include "time_text.h"

namespace tolmera::kd::dm_emulator {

nlohmann::json SourceJson(const Site& site) {
  return {{"id", site.id},
          {"name", site.name},
          {"model", site.model},
          {"type", site.type},
          {"location",
           {{"type", "Point"}, {"coordinates", {site.longitude, site.latitude, site.altitude}}}}};
}

nlohmann::json ConfigurationJson(const Scan& scan, const Site& site) {
  const bool ppi = scan.kind == SweepKind::kPpi;
  // The step scale is the angle that changes from ray to ray.
  const nlohmann::json sweep = {{"type", ppi ? "PPI" : "RHI"},
                                {"angle", ppi ? scan.elevation : scan.azimuth},
                                {"stepScaleStart", ppi ? 0.0 : scan.elevation},
                                {"stepScaleStep", scan.ray_width},
                                {"stepScaleCount", scan.rays},
                                {"moments", {"V", "DSME", "SNR"}},
                                {"rayConfigurations",
                                 {{{"stepScaleStart", scan.range_start},
                                   {"stepScaleStep", scan.range_step},
                                   {"stepScaleCount", scan.bins}}}}};
  return {{"uuid", scan.uuid},
          {"name", scan.name},
          {"sourceId", site.id},
          {"sweepConfigurations", {{"0", {{"0", sweep}}}}}};
}

nlohmann::json VolumeJson(const Volume& volume, const Scan& scan) {
  return {{"uuid", volume.uuid},
          {"volumeConfigurationId", scan.uuid},
          {"acquisitionStarted", FormatZulu(volume.started)},
          {"acquisitionFinished", FormatZulu(volume.finished)},
          {"sweeps", {{"0", {{"0", volume.sweep_id}}}}}};
}

}  // namespace tolmera::kd::dm_emulator
