// SPDX-License-Identifier: Apache-2.0
// The texts and numbers of instants that the file formats ask for, and the times of a sweep.
#ifndef KD_DM_EXPORT_SRC_TIMES_H_
#define KD_DM_EXPORT_SRC_TIMES_H_

#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/sweep_record.h>

#include <string>

namespace tolmera::kd::dm_export::internal {

// The instant's UTC date and time of day, the fraction of a second dropped: "20240601" and
// "120003".
std::string CompactDate(dm_client::TimePoint time);
std::string CompactTimeOfDay(dm_client::TimePoint time);
// "20240601T120003.412Z": the instant with its fraction, without separators.
std::string CompactInstant(dm_client::TimePoint time);
// "2024-06-01T12:00:03Z": the instant with the fraction dropped.
std::string WholeSecondInstant(dm_client::TimePoint time);
// The instant rounded down to its whole second.
dm_client::TimePoint FloorToSecond(dm_client::TimePoint time);
// Seconds since 1970-01-01T00:00:00Z.
double EpochSeconds(dm_client::TimePoint time);

// When the ray ended: a ray whose end the DM gives before its start (or not at all) counts as
// ending when it starts.
dm_client::TimePoint RayEnd(const dm_client::Ray& ray);
// The first start and the last end of the sweep's rays.
dm_client::TimePoint FirstRayStart(const dm_client::SweepRecord& sweep);
dm_client::TimePoint LastRayEnd(const dm_client::SweepRecord& sweep);

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_TIMES_H_
