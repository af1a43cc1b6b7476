// SPDX-License-Identifier: Apache-2.0
// Reading the radar parameters out of the DM's ray configurations.
#ifndef KD_DM_CLIENT_INTERNAL_RADAR_PARAMETERS_H_
#define KD_DM_CLIENT_INTERNAL_RADAR_PARAMETERS_H_

#include <kd_dm_client/radar_parameters.h>

#include <acqmsg/comp_ray_config.pb.h>

namespace tolmera::kd::dm_client::internal {

// The parameters of a ray whose own configuration is `ray` under its sweep's `sweep`; either
// may be null. The ray's members take precedence over the sweep's one by one: unamb_velocity,
// unamb_range, pulse_count and pulse_sequence where the ray has them, its pulse definitions
// where it has any. Presence is read with the has-checks; the Nyquist velocity is derived
// where it is absent and the frequency and the pulse repetition are present.
RadarParameters ReadRadarParameters(const tkd::pb::input::RayConfig* sweep,
                                    const tkd::pb::input::RayConfig* ray);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_RADAR_PARAMETERS_H_
