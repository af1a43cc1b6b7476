// SPDX-License-Identifier: Apache-2.0
// Read access to the radar data manager (DM) over its HTTP interface: sources, volume
// configurations, acquired volumes and the decoded moment data of their sweeps.
//
// Two interfaces: the query functions below, each a call of its own, and the Session
// (session.h), which keeps its connections, bounds every wait and fetches many volumes at once.
// This header includes both.
//
// Every query takes the DM base URL (scheme, host and port, no trailing "/"), blocks for its
// GET requests, and appends to or assigns the caller's objects. Failures are raised through
// throw_traced (see kd_dm_errors.h), except where a query says otherwise.
#ifndef KD_DM_CLIENT_KD_DM_CLIENT_H_
#define KD_DM_CLIENT_KD_DM_CLIENT_H_

#include <kd_dm_client/geometry.h>
#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_errors.h>
#include <kd_dm_client/kd_dm_ray_config.h>
#include <kd_dm_client/kd_dm_source.h>
#include <kd_dm_client/kd_dm_sweep_config.h>
#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/kd_dm_volume_config.h>
#include <kd_dm_client/kd_dm_volume_data.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/version.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace tolmera::kd::dm_client {

// Sets the default logger's level to info, or to debug when the environment variable
// LOG_LEVEL is exactly "DEBUG". Optional; each call overrides the level set before.
KD_DM_CLIENT_EXPORT void DMRestClientLibraryInit();

// Reads a DM timestamp such as 2021-03-04T05:06:07.123Z as UTC and returns seconds since
// the epoch. The fraction is dropped; fields the text lacks count as zero. Never raises.
KD_DM_CLIENT_EXPORT std::time_t zulu2epoch(std::string zulu);

// Appends one Source per entry of the DM's source list. Raises nothing: a failure (empty
// URL, transfer error, malformed document) is written as one line to standard error, and the
// sources read before it stay appended.
KD_DM_CLIENT_EXPORT void DMRestClientGetSources(std::string dmUrl, std::vector<Source>& sources);

// Assigns the id of the source whose name equals siteName exactly; with several matches the
// last wins, without a match sourceId is left unchanged. Reports like DMRestClientGetSources.
KD_DM_CLIENT_EXPORT void DMRestClientGetSourceID(std::string dmUrl, std::string siteName,
                                                 std::string& sourceId);

// As DMRestClientGetSourceID, but assigns the whole matching Source.
KD_DM_CLIENT_EXPORT void DMRestClientGetSource(std::string dmUrl, std::string siteName,
                                               Source& source);

// Fetches one volume configuration by id. An empty dmUrl or id raises std::invalid_argument;
// every later failure raises dm_client_runtime_error with code 2 and the cause's text. The
// record is written field by field: name, source id, uuid, then the sweep configuration.
KD_DM_CLIENT_EXPORT void DMRestClientGetVolumeConfig(std::string dmUrl, std::string volumeConfigId,
                                                     VolumeConfig& volumeConfig);

// Appends the configurations of a source that bear scanName, in the DM's order. Every
// failure, empty arguments included, raises dm_client_runtime_error with code 2; the
// configurations appended before it stay.
KD_DM_CLIENT_EXPORT void DMRestClientGetVolumeConfigs(std::string dmUrl, std::string sourceId,
                                                      std::string scanName,
                                                      std::vector<VolumeConfig>& volumeConfigs);

// Inserts the ids of the volumes of volumeConfig that the source acquired between start and
// end (texts passed to the DM as they are). An empty dmUrl raises std::invalid_argument
// "Got empty DM URL!"; every later failure std::invalid_argument "DM_CURL_RUNTIME_ERROR".
KD_DM_CLIENT_EXPORT void DMRestClientFilterVolumes(std::string dmUrl, std::string sourceId,
                                                   VolumeConfig volumeConfig, std::string start,
                                                   std::string end,
                                                   std::set<std::string>& volumeIds);

// Appends, in the DM's list order, a VolumeData for every listed volume whose id is in
// volumeIds, with the moments of its first sweep fetched and decoded under volumeConfig.
// Errors as DMRestClientFilterVolumes; the records appended before a failure stay.
KD_DM_CLIENT_EXPORT void DMRestClientGetVolumes(std::string dmUrl, std::set<std::string> volumeIds,
                                                VolumeConfig volumeConfig,
                                                std::vector<VolumeData>& volumes);

// Fetches the "V", "DSME" and "SNR" moments of one sweep and decodes them into
// volume.getSweepData() with the sweep geometry of volume.getVolumeConfig(). A failed
// transfer raises std::logic_error ("DM_CURL_RUNTIME_ERROR" followed by curl's text, or
// "Logic Error in curl: " and the text) and leaves volume unchanged.
KD_DM_CLIENT_EXPORT void DMRestClientGetMoments(std::string dmUrl, std::string volumeId,
                                                std::string sweepId, VolumeData& volume);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_KD_DM_CLIENT_H_
