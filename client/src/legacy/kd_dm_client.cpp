// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_client.h>

#include <kd_dm_client/dm_paths.h>

#include "internal/body_buffer.h"
#include "legacy/dm_exchange.h"
#include "legacy/error_policies.h"
#include "legacy/reply_readers.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tolmera::kd::dm_client {

// The endpoints under their published names, built when the library is loaded. The paths the
// queries ask for are composed by dm_paths.h from the same endpoints.
const std::string DM_ENDPOINT_GET_SOURCE(kSitesEndpoint);
const std::string DM_ENDPOINT_GET_VOLUME_CONFIGURATIONS(kScansEndpoint);
const std::string DM_ENDPOINT_GET_VOLUME(kVolumesEndpoint);

namespace {

using internal::DmExchange;
using internal::RequireDmUrl;

// Fetches the source list and hands every source named `site_name` to `on_match`, in list
// order. Failures are reported by DMRestClientGetSources and leave nothing to match.
template <class OnMatch>
void ForEachSourceNamed(const std::string& dm_url, const std::string& site_name,
                        OnMatch&& on_match) {
  std::vector<Source> sources;
  DMRestClientGetSources(dm_url, sources);
  for (const Source& source : sources) {
    if (source.getSourceName() == site_name)
      on_match(source);
  }
}

}  // namespace

void DMRestClientLibraryInit() {
  spdlog::set_level(spdlog::level::info);
  const char* level = std::getenv("LOG_LEVEL");
  if (level != nullptr && std::strcmp(level, "DEBUG") == 0) {
    spdlog::set_level(spdlog::level::debug);
  }
}

std::time_t zulu2epoch(std::string zulu) {
  std::tm fields{};
  // Parsing stops at the first character that does not match, which for every DM timestamp
  // is the first digit of the fraction; the fields read until then count, the others are zero.
  strptime(zulu.c_str(), "%Y-%m-%dT%H:%M:%S.sssZ", &fields);
  return timegm(&fields);
}

void DMRestClientGetSources(std::string dmUrl, std::vector<Source>& sources) {
  DmExchange exchange;
  spdlog::debug("DMRestClientGetSources DM_URL - {}", dmUrl);
  internal::ReportAndReturn([&] {
    RequireDmUrl(dmUrl);
    const std::string body = exchange.Get(dmUrl + SitesPath());
    spdlog::debug("{}", body);
    internal::ReadSources(body, sources);
  });
}

void DMRestClientGetSourceID(std::string dmUrl, std::string siteName, std::string& sourceId) {
  spdlog::debug("DMRestClientGetSourceID DM_URL - site_name : {} - {}", dmUrl, siteName);
  ForEachSourceNamed(dmUrl, siteName, [&](const Source& source) {
    sourceId = source.getSourceID();
    spdlog::debug("Site ID founded. Site Name:{} - Source ID :{} ", siteName, sourceId);
  });
}

void DMRestClientGetSource(std::string dmUrl, std::string siteName, Source& source) {
  spdlog::debug("DMRestClientGetSource DM_URL - site_name : {} - {}", dmUrl, siteName);
  ForEachSourceNamed(dmUrl, siteName, [&](const Source& match) {
    source = match;
    spdlog::debug("Source founded. Site Name:{} - Source ID :{} ", siteName, source.getSourceID());
  });
}

void DMRestClientGetVolumeConfig(std::string dmUrl, std::string volumeConfigId,
                                 VolumeConfig& volumeConfig) {
  DmExchange exchange;
  spdlog::debug("DMRestClientGetVolumeConfig DM_URL:Source Config ID - {}:{}", dmUrl,
                volumeConfigId);
  RequireDmUrl(dmUrl);
  if (volumeConfigId.empty()) {
    throw_traced(std::invalid_argument("Got empty volume config id!"));
  }
  internal::ConvertToRuntimeError([&] {
    const std::string body = exchange.Get(dmUrl + ScanPath(volumeConfigId));
    spdlog::debug("{}", body);
    internal::ReadVolumeConfig(body, volumeConfig);
  });
}

void DMRestClientGetVolumeConfigs(std::string dmUrl, std::string sourceId, std::string scanName,
                                  std::vector<VolumeConfig>& volumeConfigs) {
  DmExchange exchange;
  spdlog::debug("DMRestClientGetVolumeConfigs DM_URL:Source ID:Scan NAME - {}:{}:{}", dmUrl,
                sourceId, scanName);
  internal::ConvertToRuntimeError([&] {
    RequireDmUrl(dmUrl);
    if (scanName.empty())
      throw_traced(std::invalid_argument("Got empty scan name!"));
    const std::string body = exchange.Get(dmUrl + NamedScansPath(sourceId, scanName));
    spdlog::debug("{}", body);
    internal::ReadVolumeConfigs(body, volumeConfigs);
  });
}

void DMRestClientFilterVolumes(std::string dmUrl, std::string sourceId, VolumeConfig volumeConfig,
                               std::string start, std::string end,
                               std::set<std::string>& volumeIds) {
  DmExchange exchange;
  RequireDmUrl(dmUrl);
  internal::ConvertToInvalidArgument([&] {
    const std::string body =
        exchange.Get(dmUrl + VolumeTimesPath(volumeConfig.getUuid(), sourceId, start, end));
    internal::ReadVolumeTimes(body, volumeIds);
  });
}

void DMRestClientGetVolumes(std::string dmUrl, std::set<std::string> volumeIds,
                            VolumeConfig volumeConfig, std::vector<VolumeData>& volumes) {
  DmExchange exchange;
  RequireDmUrl(dmUrl);
  internal::ConvertToInvalidArgument([&] {
    const std::string body = exchange.Get(dmUrl + VolumeListPath());
    spdlog::debug("{}", body);
    internal::ReadVolumeList(
        body, volumeIds, volumeConfig,
        [&](VolumeData& volume) {
          DMRestClientGetMoments(dmUrl, volume.getVolumeUuid(), volume.getSweepId(), volume);
        },
        volumes);
  });
}

void DMRestClientGetMoments(std::string dmUrl, std::string volumeId, std::string sweepId,
                            VolumeData& volume) {
  DmExchange exchange;
  internal::BodyStream v_body;
  internal::BodyStream dsme_body;
  internal::BodyStream snr_body;
  RequireDmUrl(dmUrl);
  struct MomentRequest {
    const char* moment;
    internal::BodyStream* body;
  };
  for (const MomentRequest& request :
       {MomentRequest{"V", &v_body}, {"DSME", &dsme_body}, {"SNR", &snr_body}}) {
    internal::ConvertCurlErrors([&] {
      exchange.Get(dmUrl + MomentPath(volumeId, sweepId, request.moment), *request.body);
    });
  }
  volume.getSweepData().setSweepData(v_body, volume.getVolumeConfig().getSweepConfigurations(),
                                     dsme_body, snr_body);
}

}  // namespace tolmera::kd::dm_client
