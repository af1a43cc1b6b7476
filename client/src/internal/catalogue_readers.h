// SPDX-License-Identifier: Apache-2.0
// The Session's readers of the DM's JSON lists: a body in, the Session's records out, each
// body parsed once. A body that does not read as the list raises UnreadableReply, whose text
// says where and why; an empty list is a value, not a failure.
#ifndef KD_DM_CLIENT_INTERNAL_CATALOGUE_READERS_H_
#define KD_DM_CLIENT_INTERNAL_CATALOGUE_READERS_H_

#include <kd_dm_client/records.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client::internal {

class UnreadableReply : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sources document: {"sources": [{"id", "name", "model", "type",
// "location": {"coordinates": [longitude, latitude, altitude]}}, ...]}.
std::vector<Site> ReadSites(std::string_view body);

// A JSON array of volume configurations, each {"uuid", "name", "sourceId",
// "sweepConfigurations": {"0": {"0": {"type", "angle", "stepScaleCount", "moments",
// "rayConfigurations": [{"stepScaleCount", "stepScaleStart", "stepScaleStep"}]}}}}.
std::vector<Scan> ReadScans(std::string_view body);

// A JSON array of {"uuid": ...}: the ids of the volumes a time query names, in its order.
std::vector<std::string> ReadVolumeTimes(std::string_view body);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_CATALOGUE_READERS_H_
