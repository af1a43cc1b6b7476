// SPDX-License-Identifier: Apache-2.0
#include "site_information.h"

#include <stdexcept>
#include <string>

namespace tolmera::kd::dm_emulator {
namespace {

struct SiteFacts {
  const char* name;
  const char* node;                                   // ODIM NOD
  const char* wmo;                                    // WMO station index
  const char* wigos;                                  // WIGOS station identifier
  const char* opera;                                  // ODIM RAD
  double beam_width;                                  // degrees, H and V alike
  double antenna_gain_h, antenna_gain_v;              // dB
  double rx_loss_h, rx_loss_v, tx_loss_h, tx_loss_v;  // dB
  double nominal_power;                               // W
  double radar_constant_h, radar_constant_v;          // dB
  double frequency;                                   // Hz
};

// The radar constants are the last calibration's on file: Harrowfield's DM reports a newer one
// (71.2 and 71.6 dB), which wins; Kestrel Point's agree; Marsh End's DM reports none, nor a
// frequency, and the file fills the gap.
constexpr SiteFacts kFacts[] = {
    {"Harrowfield", "zzhar", "99101", "0-999-1-zzhar", "ZZ41", 0.95, 45.5, 45.3, 1.9, 2.0, 1.2, 1.3,
     250e3, 71.0, 71.4, 5.625e9},
    {"Kestrel Point", "zzkes", "99102", "0-999-1-zzkes", "ZZ42", 1.0, 44.9, 44.7, 2.1, 2.2, 1.4,
     1.4, 200e3, 70.4, 70.9, 5.61e9},
    {"Marsh End", "zzmar", "99103", "0-999-1-zzmar", "ZZ43", 1.1, 44.2, 44.1, 1.8, 1.8, 1.1, 1.2,
     250e3, 70.8, 71.1, 5.64e9},
};
// Made up, as the sites are; so are the WMO indices of 991xx.
constexpr const char* kCountry = "999";
constexpr const char* kManufacturer = "Tolmera Radar Systems";

const SiteFacts& FactsOf(const Site& site) {
  for (const SiteFacts& facts : kFacts) {
    if (site.name == facts.name)
      return facts;
  }
  throw std::logic_error("the world's site " + site.name + " has no site information");
}

}  // namespace

dm_client::SiteInformationFile WorldSiteInformation(const World& world) {
  dm_client::SiteInformationFile file;
  for (const Site& site : world.sites()) {
    const SiteFacts& facts = FactsOf(site);
    dm_client::SiteInformation information;
    information.name = site.name;
    information.source = {{"NOD", facts.node},  {"WMO", facts.wmo}, {"WIGOS", facts.wigos},
                          {"RAD", facts.opera}, {"PLC", site.name}, {"CTY", kCountry}};
    information.manufacturer = kManufacturer;
    information.model = site.model;
    information.simulated = true;
    information.beam_width_h = information.beam_width_v = facts.beam_width;
    information.antenna_gain_h = facts.antenna_gain_h;
    information.antenna_gain_v = facts.antenna_gain_v;
    information.rx_loss_h = facts.rx_loss_h;
    information.rx_loss_v = facts.rx_loss_v;
    information.tx_loss_h = facts.tx_loss_h;
    information.tx_loss_v = facts.tx_loss_v;
    information.nominal_power = facts.nominal_power;
    information.radar_constant_h = facts.radar_constant_h;
    information.radar_constant_v = facts.radar_constant_v;
    information.frequency = facts.frequency;
    file.Set(site.id, std::move(information));
  }
  return file;
}

}  // namespace tolmera::kd::dm_emulator
