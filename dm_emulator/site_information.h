// SPDX-License-Identifier: Apache-2.0
// What a producer of the world's data keeps about its sites beside what the DM says: the
// site information file (docs/site-information.md) that dm-emulator --write-site-info writes.
#ifndef KD_DM_EMULATOR_SITE_INFORMATION_H_
#define KD_DM_EMULATOR_SITE_INFORMATION_H_

#include "world.h"

#include <kd_dm_client/site_info.h>

namespace tolmera::kd::dm_emulator {

// An entry for each of the world's sites, keyed by its id. The sites are fictional, and so are
// their identifiers: node codes of zz and WIGOS identifiers issued by 999, codes that ISO 3166
// leaves to private use.
dm_client::SiteInformationFile WorldSiteInformation(const World& world);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_SITE_INFORMATION_H_
