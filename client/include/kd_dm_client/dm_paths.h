// SPDX-License-Identifier: Apache-2.0
// The DM's documents as paths below its base URL, in one place for every part that asks the
// DM or mirrors it. Fixed parts are joined as they are; every caller value (an id, a name, a
// time text) is percent-encoded, so that it can never add a path segment, a query parameter or
// a fragment. A request's URL is the base URL followed directly by the path.
#ifndef KD_DM_CLIENT_DM_PATHS_H_
#define KD_DM_CLIENT_DM_PATHS_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <string>
#include <string_view>

namespace tolmera::kd::dm_client {

// Every byte but the ASCII letters, the digits and "-._~:" written as %XX (upper-case hex):
// "PPI 0.5/a" -> "PPI%200.5%2Fa". Ordinary ids, names and DM times pass unchanged.
KD_DM_CLIENT_EXPORT std::string PercentEncode(std::string_view value);

// The DM's endpoints.
inline constexpr std::string_view kSitesEndpoint = "/lpn/api/v1/sources";
inline constexpr std::string_view kScansEndpoint = "/zenda-dm/api/v2/volume-configurations";
inline constexpr std::string_view kVolumesEndpoint = "/zenda-dm/api/v2/volumes";

// The list of sites: /lpn/api/v1/sources
KD_DM_CLIENT_EXPORT std::string SitesPath();
// One scan programme by id: /zenda-dm/api/v2/volume-configurations/<scan_id>
KD_DM_CLIENT_EXPORT std::string ScanPath(std::string_view scan_id);
// A site's scan programmes: .../volume-configurations/?sourceId=<site_id>
KD_DM_CLIENT_EXPORT std::string SiteScansPath(std::string_view site_id);
// Of those, the ones named `name`: .../volume-configurations/?sourceId=<site_id>&name=<name>
KD_DM_CLIENT_EXPORT std::string NamedScansPath(std::string_view site_id, std::string_view name);
// The ids of a scan's volumes acquired between two DM times:
// .../volume-configurations/<scan_id>/times/?sourceId=<site_id>&start=<start>&end=<end>
KD_DM_CLIENT_EXPORT std::string VolumeTimesPath(std::string_view scan_id, std::string_view site_id,
                                                std::string_view start, std::string_view end);
// Every volume the DM holds: /zenda-dm/api/v2/volumes/
KD_DM_CLIENT_EXPORT std::string VolumeListPath();
// One moment ("V", "DSME", "SNR") of a volume's sweep:
// /zenda-dm/api/v2/volumes/<volume_id>/sweeps/<sweep_id>/moments/<moment>
KD_DM_CLIENT_EXPORT std::string MomentPath(std::string_view volume_id, std::string_view sweep_id,
                                           std::string_view moment);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_DM_PATHS_H_
