// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_paths.h>

namespace tolmera::kd::dm_client {

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~' || byte == ':';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string SitesPath() {
  return std::string(kSitesEndpoint);
}

std::string ScanPath(std::string_view scan_id) {
  return std::string(kScansEndpoint) + "/" + PercentEncode(scan_id);
}

std::string SiteScansPath(std::string_view site_id) {
  return std::string(kScansEndpoint) + "/?sourceId=" + PercentEncode(site_id);
}

std::string NamedScansPath(std::string_view site_id, std::string_view name) {
  return SiteScansPath(site_id) + "&name=" + PercentEncode(name);
}

std::string VolumeTimesPath(std::string_view scan_id, std::string_view site_id,
                            std::string_view start, std::string_view end) {
  return ScanPath(scan_id) + "/times/?sourceId=" + PercentEncode(site_id) +
         "&start=" + PercentEncode(start) + "&end=" + PercentEncode(end);
}

std::string VolumeListPath() {
  return std::string(kVolumesEndpoint) + "/";
}

std::string MomentPath(std::string_view volume_id, std::string_view sweep_id,
                       std::string_view moment) {
  return VolumeListPath() + PercentEncode(volume_id) + "/sweeps/" + PercentEncode(sweep_id) +
         "/moments/" + PercentEncode(moment);
}

}  // namespace tolmera::kd::dm_client
