// SPDX-License-Identifier: Apache-2.0
// The DM's endpoints and the URLs of its requests, in one place for the queries of both APIs.
// Each URL is the base, then fixed parts and percent-encoded caller values; with an empty base
// it is the path alone.
#ifndef KD_DM_CLIENT_INTERNAL_DM_ENDPOINTS_H_
#define KD_DM_CLIENT_INTERNAL_DM_ENDPOINTS_H_

#include "internal/dm_url.h"

#include <string>
#include <string_view>

namespace tolmera::kd::dm_client {

// Built when the library is loaded; each unit that includes this has its own.
const std::string DM_ENDPOINT_GET_SOURCE = "/lpn/api/v1/sources";
const std::string DM_ENDPOINT_GET_VOLUME_CONFIGURATIONS = "/zenda-dm/api/v2/volume-configurations";
const std::string DM_ENDPOINT_GET_VOLUME = "/zenda-dm/api/v2/volumes";

namespace internal {

inline DmUrl SourcesUrl(std::string base) {
  return std::move(DmUrl(std::move(base)).Path(DM_ENDPOINT_GET_SOURCE));
}

inline DmUrl ConfigurationUrl(std::string base, std::string_view configuration_id) {
  return std::move(DmUrl(std::move(base))
                       .Path(DM_ENDPOINT_GET_VOLUME_CONFIGURATIONS)
                       .Path("/")
                       .Value(configuration_id));
}

// The configurations of a source, and of those the ones named `name`.
inline DmUrl SourceConfigurationsUrl(std::string base, std::string_view source_id) {
  return std::move(DmUrl(std::move(base))
                       .Path(DM_ENDPOINT_GET_VOLUME_CONFIGURATIONS)
                       .Path("/?sourceId=")
                       .Value(source_id));
}
inline DmUrl NamedConfigurationsUrl(std::string base, std::string_view source_id,
                                    std::string_view name) {
  return std::move(SourceConfigurationsUrl(std::move(base), source_id).Path("&name=").Value(name));
}

inline DmUrl VolumeTimesUrl(std::string base, std::string_view configuration_id,
                            std::string_view source_id, std::string_view start,
                            std::string_view end) {
  return std::move(DmUrl(std::move(base))
                       .Path(DM_ENDPOINT_GET_VOLUME_CONFIGURATIONS)
                       .Path("/")
                       .Value(configuration_id)
                       .Path("/times/?sourceId=")
                       .Value(source_id)
                       .Path("&start=")
                       .Value(start)
                       .Path("&end=")
                       .Value(end));
}

inline DmUrl VolumeListUrl(std::string base) {
  return std::move(DmUrl(std::move(base)).Path(DM_ENDPOINT_GET_VOLUME).Path("/"));
}

// `moment` is "V", "DSME" or "SNR".
inline DmUrl MomentUrl(std::string base, std::string_view volume_id, std::string_view sweep_id,
                       std::string_view moment) {
  return std::move(DmUrl(std::move(base))
                       .Path(DM_ENDPOINT_GET_VOLUME)
                       .Path("/")
                       .Value(volume_id)
                       .Path("/sweeps/")
                       .Value(sweep_id)
                       .Path("/moments/")
                       .Path(moment));
}

}  // namespace internal
}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_INTERNAL_DM_ENDPOINTS_H_
