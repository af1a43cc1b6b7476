// SPDX-License-Identifier: Apache-2.0
// libkd_dm_export: the sweeps the Session fetches (kd_dm_client/session.h) as ODIM_H5 and
// CfRadial files. This header includes the library's whole interface.
#ifndef KD_DM_EXPORT_KD_DM_EXPORT_H_
#define KD_DM_EXPORT_KD_DM_EXPORT_H_

#include <kd_dm_export/api.h>
#include <kd_dm_export/atomic_write.h>
#include <kd_dm_export/export_error.h>
#include <kd_dm_export/writers.h>

#endif  // KD_DM_EXPORT_KD_DM_EXPORT_H_
