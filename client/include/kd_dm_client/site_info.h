// SPDX-License-Identifier: Apache-2.0
// What a radar data producer knows of its sites that the DM does not put in its sweeps: the
// sites' ODIM_H5 source identifiers, antenna, losses and transmitter, kept in a JSON file with
// one entry per site (docs/site-information.md):
//
//   {
//     "kd_dm_site_information": 1,
//     "sites": {
//       "<the DM's site id>": {
//         "name": "Harrowfield",
//         "source": {"NOD": "zzhaf", "WMO": "99101", "PLC": "Harrowfield"},
//         "beam_width_h": 1.0, "beam_width_v": 1.0, "simulated": true
//       }
//     }
//   }
//
//   const SiteInformationFile file = SiteInformationFile::Read("sites.json");
//   if (const SiteInformation* information = file.Find(site)) use(*information);
//
// Every member of an entry is optional, and absent stays absent. Where the DM and the file both
// give a value (the frequency, a radar constant, the model), the DM's wins: the file fills gaps.
#ifndef KD_DM_CLIENT_SITE_INFO_H_
#define KD_DM_CLIENT_SITE_INFO_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/records.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_client {

// The identifiers ODIM_H5's what/source may hold, node code first. A value holds no comma
// (what/source separates its pairs with commas).
inline constexpr std::array<std::string_view, 8> kSourceIdentifiers = {
    "NOD", "WMO", "WIGOS", "RAD", "PLC", "ORG", "CTY", "CMT"};

// One site's entry; each member is what the file's member of the same name holds. Numbers are
// finite; beam widths lie in (0, 360), the frequency and the nominal power above 0.
struct SiteInformation {
  std::optional<std::string> name;  // the DM's name of the site: a second key, where unique
  std::map<std::string, std::string> source;  // identifier (kSourceIdentifiers) -> value
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<bool> simulated;           // whether the site's data are synthetic
  std::optional<double> beam_width_h;      // degrees, the half-power beam width
  std::optional<double> beam_width_v;      // degrees
  std::optional<double> antenna_gain_h;    // dB
  std::optional<double> antenna_gain_v;    // dB
  std::optional<double> rx_loss_h;         // dB, the total loss of the receive chain
  std::optional<double> rx_loss_v;         // dB
  std::optional<double> tx_loss_h;         // dB, the total loss of the transmit chain
  std::optional<double> tx_loss_v;         // dB
  std::optional<double> nominal_power;     // W, the transmitter's nominal peak power
  std::optional<double> radar_constant_h;  // dB, for sweeps whose DM sends none
  std::optional<double> radar_constant_v;  // dB, for sweeps whose DM sends none
  std::optional<double> frequency;         // Hz, for sweeps whose DM sends none
};

KD_DM_CLIENT_EXPORT bool operator==(const SiteInformation& a, const SiteInformation& b);
inline bool operator!=(const SiteInformation& a, const SiteInformation& b) {
  return !(a == b);
}

// The entries of a site information file, keyed by the DM's site id. A plain value, copied
// freely; const member functions may be called from several threads at once.
class KD_DM_CLIENT_EXPORT SiteInformationFile {
 public:
  // The format this library reads and writes: the value of the member
  // "kd_dm_site_information".
  static constexpr int kFormatVersion = 1;

  // No entries.
  SiteInformationFile() = default;

  // Reads the file at `path`. Raises DmError kInvalidArgument when the file cannot be read or
  // does not hold the format: invalid JSON, another format version, an unknown or repeated
  // member (a misspelt member is an error, not ignored), a value of the wrong type or out of
  // range. The message names the file, the member (e.g. `.sites["a1b2"].beam_width_h`) and
  // what is wrong.
  static SiteInformationFile Read(const std::filesystem::path& path);
  // The same for a text; `origin` names it in the messages, e.g. "standard input".
  static SiteInformationFile Parse(std::string_view json, std::string_view origin);

  // The entry for `site`: the one keyed by site.id; else the one entry whose name is
  // site.name. nullptr when there is none, or when several entries have that name. The
  // pointer stays valid until the entry is replaced or the file object is destroyed.
  const SiteInformation* Find(const Site& site) const;

  // Every entry, by key.
  const std::map<std::string, SiteInformation>& sites() const { return sites_; }

  // Adds the entry keyed `site_id`, replacing one keyed so. Raises DmError kInvalidArgument,
  // and changes nothing, when the entry breaks a rule Read enforces or `site_id` is empty.
  void Set(const std::string& site_id, SiteInformation information);

  // The file's text: UTF-8 JSON, the members of each entry in the order SiteInformation
  // declares them (absent ones left out), source identifiers in kSourceIdentifiers' order,
  // indented by two spaces, ending in a newline. Parse reads it back to entries equal to
  // these, numbers to the last bit.
  std::string Write() const;

 private:
  std::map<std::string, SiteInformation> sites_;
};

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SITE_INFO_H_
