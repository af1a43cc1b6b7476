// SPDX-License-Identifier: Apache-2.0
// What the files say about the radar and its site, from the sweep record and the site
// information file: the one place that decides each value, for the writers and for
// UnfilledAttributes alike. A value neither gives stays absent.
#ifndef KD_DM_EXPORT_SRC_RADAR_METADATA_H_
#define KD_DM_EXPORT_SRC_RADAR_METADATA_H_

#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/writers.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolmera::kd::dm_export::internal {

// ODIM_H5's what/source: the site information's identifiers in kSourceIdentifiers' order,
// "key:value" separated by commas; PLC from the DM's site name when the file gives none.
// Never the DM's site id: a node code is the radar's, which only the site information knows.
std::string OdimSource(const dm_client::Site& site, const dm_client::SiteInformation* information);

// One attribute of an ODIM_H5 how group, in the units ODIM gives it.
struct OdimHowAttribute {
  enum class Group { kTop, kDataset };  // /how (the site's) or /datasetN/how (the sweep's)
  Group group;
  const char* name;
  std::variant<std::monostate, double, std::int64_t, std::string> value;  // monostate: unknown
  bool mandatory;      // in ODIM_H5 2.4's mandatory list
  const char* supply;  // for mandatory ones: how a user supplies the value when it is unknown
};

// The how attributes the writer knows of: the mandatory ones always (their value unknown
// where neither the record nor `information` gives it), the optional ones only with a value.
// The site's, which only the site information gives (Group::kTop)...
std::vector<OdimHowAttribute> OdimSiteHow(const dm_client::SiteInformation* information);
// ...and those followed by the sweep's (Group::kDataset).
std::vector<OdimHowAttribute> OdimHow(const dm_client::SweepRecord& sweep,
                                      const dm_client::SiteInformation* information);

// What a file with these how attributes lacks: the node code in what/source when
// `information` gives none, then the mandatory attributes of `how` without a value.
std::vector<UnfilledAttribute> Unfilled(const dm_client::SiteInformation* information,
                                        const std::vector<OdimHowAttribute>& how);

// A variable of CfRadial's sub-conventions (instrument_parameters, radar_parameters,
// radar_calibration) that the file holds because the record or the site information gives
// its value.
struct CfRadialVariable {
  enum class Shape {
    kScalar,       // ()
    kFrequency,    // (frequency), one value
    kPerRay,       // (time): NaN where a ray has no value
    kSweepText,    // (sweep, string_length)
    kCalibration,  // (r_calib), one calibration
  };
  const char* name;
  const char* meta_group;
  Shape shape;
  const char* units;          // empty: none
  const char* standard_name;  // the convention's name for it
  std::vector<double> numbers;
  std::string text;      // kSweepText
  bool integer = false;  // stored as int (n_samples)
};

// The sub-conventions' variables known for the record, in the order the file defines them.
std::vector<CfRadialVariable> CfRadialVariables(const dm_client::SweepRecord& sweep,
                                                const dm_client::SiteInformation* information);

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_RADAR_METADATA_H_
