// SPDX-License-Identifier: Apache-2.0
#include "radar_metadata.h"

#include <algorithm>

namespace tolmera::kd::dm_export::internal {
namespace {

using dm_client::SiteInformation;
using Group = OdimHowAttribute::Group;
using Value = decltype(OdimHowAttribute::value);

Value Known(const std::optional<double>& value) {
  return value ? Value(*value) : Value();
}

// A member of the site information, or nothing without one.
template <typename Member>
std::optional<double> FromSite(const SiteInformation* information, Member member) {
  return information ? information->*member : std::nullopt;
}

// The site facts ODIM_H5 2.4 asks for, and the site information member that gives each.
struct SiteFact {
  const char* name;
  std::optional<double> SiteInformation::*member;
  const char* supply;
};
constexpr SiteFact kSiteFacts[] = {
    {"RXlossH", &SiteInformation::rx_loss_h, "rx_loss_h in the site information file"},
    {"RXlossV", &SiteInformation::rx_loss_v, "rx_loss_v in the site information file"},
    {"antgainH", &SiteInformation::antenna_gain_h, "antenna_gain_h in the site information file"},
    {"antgainV", &SiteInformation::antenna_gain_v, "antenna_gain_v in the site information file"},
    {"beamwH", &SiteInformation::beam_width_h, "beam_width_h in the site information file"},
    {"beamwV", &SiteInformation::beam_width_v, "beam_width_v in the site information file"},
};

constexpr char kSupplySimulated[] = "simulated in the site information file";
constexpr char kSupplyNode[] = "source.NOD in the site information file";

Value Simulated(const SiteInformation* information) {
  if (!information || !information->simulated)
    return {};
  return std::string(*information->simulated ? "True" : "False");
}

}  // namespace

std::string OdimSource(const dm_client::Site& site, const SiteInformation* information) {
  std::string source;
  const auto add = [&](std::string_view key, std::string value) {
    // The pairs are separated by commas: a value must hold none.
    std::replace(value.begin(), value.end(), ',', ' ');
    source += (source.empty() ? "" : ",") + std::string(key) + ":" + value;
  };
  for (const std::string_view key : dm_client::kSourceIdentifiers) {
    const auto found = information ? information->source.find(std::string(key))
                                   : std::map<std::string, std::string>::const_iterator();
    if (information && found != information->source.end())
      add(key, found->second);
    else if (key == "PLC")
      add(key, site.name);
  }
  return source;
}

std::vector<OdimHowAttribute> OdimSiteHow(const SiteInformation* information) {
  std::vector<OdimHowAttribute> how;
  how.push_back({Group::kTop, "simulated", Simulated(information), true, kSupplySimulated});
  for (const SiteFact& fact : kSiteFacts)
    how.push_back(
        {Group::kTop, fact.name, Known(FromSite(information, fact.member)), true, fact.supply});
  if (information) {
    const struct {
      const char* name;
      std::optional<double> value;
    } optional_facts[] = {
        {"TXlossH", information->tx_loss_h},
        {"TXlossV", information->tx_loss_v},
        // ODIM gives the nominal power in kW.
        {"nomTXpower", information->nominal_power ? std::optional(*information->nominal_power / 1e3)
                                                  : std::nullopt},
    };
    for (const auto& fact : optional_facts) {
      if (fact.value)
        how.push_back({Group::kTop, fact.name, *fact.value, false, ""});
    }
  }
  return how;
}

std::vector<OdimHowAttribute> OdimHow(const dm_client::SweepRecord& /*sweep*/,
                                      const SiteInformation* information) {
  std::vector<OdimHowAttribute> how = OdimSiteHow(information);
  how.push_back({Group::kDataset, "frequency",
                 Known(FromSite(information, &SiteInformation::frequency)), true,
                 "frequency in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "radconstH",
                 Known(FromSite(information, &SiteInformation::radar_constant_h)), true,
                 "radar_constant_h in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "radconstV",
                 Known(FromSite(information, &SiteInformation::radar_constant_v)), true,
                 "radar_constant_v in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "NI", Value(), true,
                 "frequency in the site information file, from which it is derived with the "
                 "DM's PRF (the DM sends neither the Nyquist velocity nor the frequency)"});
  // One sweep per file: the scan is the first and only one of its volume.
  how.push_back({Group::kDataset, "scan_index", std::int64_t{1}, true, ""});
  how.push_back({Group::kDataset, "scan_count", std::int64_t{1}, true, ""});
  return how;
}

std::vector<UnfilledAttribute> Unfilled(const SiteInformation* information,
                                        const std::vector<OdimHowAttribute>& how) {
  std::vector<UnfilledAttribute> unfilled;
  if (!information || information->source.count("NOD") == 0)
    unfilled.push_back({"what/source NOD", kSupplyNode});
  for (const OdimHowAttribute& attribute : how) {
    if (attribute.mandatory && std::holds_alternative<std::monostate>(attribute.value))
      unfilled.push_back({std::string("how/") + attribute.name, attribute.supply});
  }
  return unfilled;
}

std::vector<CfRadialVariable> CfRadialVariables(const dm_client::SweepRecord& /*sweep*/,
                                                const SiteInformation* information) {
  using Shape = CfRadialVariable::Shape;
  std::vector<CfRadialVariable> variables;
  const auto scalar = [&](const char* name, const char* meta_group, const char* units,
                          const char* standard_name, const std::optional<double>& value) {
    if (value)
      variables.push_back({name, meta_group, Shape::kScalar, units, standard_name, {*value}, ""});
  };
  scalar("radar_antenna_gain_h", "radar_parameters", "dB", "nominal_radar_antenna_gain_h_channel",
         FromSite(information, &SiteInformation::antenna_gain_h));
  scalar("radar_antenna_gain_v", "radar_parameters", "dB", "nominal_radar_antenna_gain_v_channel",
         FromSite(information, &SiteInformation::antenna_gain_v));
  scalar("radar_beam_width_h", "radar_parameters", "degrees",
         "half_power_radar_beam_width_h_channel",
         FromSite(information, &SiteInformation::beam_width_h));
  scalar("radar_beam_width_v", "radar_parameters", "degrees",
         "half_power_radar_beam_width_v_channel",
         FromSite(information, &SiteInformation::beam_width_v));
  return variables;
}

}  // namespace tolmera::kd::dm_export::internal
