// SPDX-License-Identifier: Apache-2.0
#include "radar_metadata.h"

#include <kd_dm_client/radar_parameters.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tolmera::kd::dm_export::internal {
namespace {

using dm_client::RadarParameters;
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

// The DM's parameters with the site information filling their gaps.
RadarParameters Merged(const RadarParameters& parameters, const SiteInformation* information) {
  return information ? dm_client::WithSiteInformation(parameters, *information) : parameters;
}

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

std::vector<OdimHowAttribute> OdimHow(const dm_client::SweepRecord& sweep,
                                      const SiteInformation* information) {
  std::vector<OdimHowAttribute> how = OdimSiteHow(information);
  const RadarParameters parameters = Merged(sweep.parameters(), information);
  how.push_back({Group::kDataset, "frequency", Known(parameters.frequency), true,
                 "frequency in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "radconstH", Known(parameters.h.radar_constant), true,
                 "radar_constant_h in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "radconstV", Known(parameters.v.radar_constant), true,
                 "radar_constant_v in the site information file (the DM sends none)"});
  how.push_back({Group::kDataset, "NI", Known(parameters.nyquist_velocity), true,
                 parameters.prf.empty()
                     ? "nothing: the DM sends neither the Nyquist velocity nor the PRF"
                     : "frequency in the site information file, from which the Nyquist "
                       "velocity is derived with the DM's PRF"});
  // One sweep per file: the scan is the first and only one of its volume.
  how.push_back({Group::kDataset, "scan_index", std::int64_t{1}, true, ""});
  how.push_back({Group::kDataset, "scan_count", std::int64_t{1}, true, ""});
  const auto optional = [&](const char* name, const std::optional<double>& value, double scale) {
    if (value)
      how.push_back({Group::kDataset, name, *value * scale, false, ""});
  };
  optional("wavelength", parameters.wavelength, 100.0);  // ODIM: cm
  optional("pulsewidth", parameters.pulse_width, 1e6);   // ODIM: microseconds
  if (!parameters.prf.empty()) {
    optional("highprf", parameters.prf.front(), 1.0);  // Hz
    optional("lowprf", parameters.prf.back(), 1.0);
  }
  if (parameters.pulse_count) {
    how.push_back({Group::kDataset, "Vsamples", std::int64_t{*parameters.pulse_count}, false, ""});
  }
  optional("nsampleH", parameters.h.current_noise, 1.0);  // dBm
  optional("nsampleV", parameters.v.current_noise, 1.0);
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

namespace {

const char* PrtMode(dm_client::PulseSequenceType type, std::size_t rates) {
  if (type == dm_client::PulseSequenceType::kStaggered)
    return "staggered";
  return rates > 1 ? "dual" : "fixed";
}

std::optional<const char*> PolarizationMode(dm_client::Polarisation transmitted) {
  switch (transmitted) {
    case dm_client::Polarisation::kHorizontal:
      return "horizontal";
    case dm_client::Polarisation::kVertical:
      return "vertical";
    case dm_client::Polarisation::kSimultaneous:
      return "hv_sim";
    case dm_client::Polarisation::kAlternating:
      return "hv_alt";
    case dm_client::Polarisation::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<CfRadialVariable> CfRadialVariables(const dm_client::SweepRecord& sweep,
                                                const SiteInformation* information) {
  using Shape = CfRadialVariable::Shape;
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::vector<CfRadialVariable> variables;
  const RadarParameters parameters = Merged(sweep.parameters(), information);
  std::vector<RadarParameters> rays;
  rays.reserve(sweep.rays());
  for (std::size_t ray = 0; ray < sweep.rays(); ++ray)
    rays.push_back(sweep.ParametersVaryByRay() ? Merged(sweep.ParametersOfRay(ray), information)
                                               : parameters);

  constexpr char kInstrument[] = "instrument_parameters";
  constexpr char kRadar[] = "radar_parameters";
  constexpr char kCalibration[] = "radar_calibration";
  const auto text = [&](const char* name, const char* standard_name, const char* value) {
    variables.push_back({name, kInstrument, Shape::kSweepText, "", standard_name, {}, value});
  };
  // A value per ray, when some ray has one.
  const auto per_ray =
      [&](const char* name, const char* units, const char* standard_name,
          const std::function<std::optional<double>(const RadarParameters&)>& value,
          bool integer = false) {
        std::vector<double> numbers;
        bool any = false;
        for (const RadarParameters& ray : rays) {
          const std::optional<double> number = value(ray);
          any = any || number.has_value();
          numbers.push_back(number.value_or(kNone));
        }
        if (any) {
          variables.push_back(
              {name, kInstrument, Shape::kPerRay, units, standard_name, numbers, "", integer});
        }
      };
  const auto one = [&](const char* name, const char* meta_group, Shape shape, const char* units,
                       const char* standard_name, const std::optional<double>& value) {
    if (value)
      variables.push_back({name, meta_group, shape, units, standard_name, {*value}, ""});
  };

  one("frequency", kInstrument, Shape::kFrequency, "s-1", "radiation_frequency",
      parameters.frequency);
  // A radar on the ground, scanning as its programme says: it follows nothing.
  text("follow_mode", "follow_mode_for_scan_strategy", "none");
  per_ray("pulse_width", "seconds", "transmitter_pulse_width",
          [](const RadarParameters& p) { return p.pulse_width; });
  if (parameters.pulse_sequence) {
    text("prt_mode", "transmit_pulse_mode",
         PrtMode(*parameters.pulse_sequence, parameters.prt.size()));
  }
  per_ray("prt", "seconds", "pulse_repetition_time", [](const RadarParameters& p) {
    return p.prt.empty() ? std::nullopt : std::optional(p.prt.front());
  });
  per_ray("prt_ratio", "", "multiple_pulse_repetition_frequency_ratio",
          [](const RadarParameters& p) { return p.prt_ratio; });
  if (parameters.transmit_polarisation) {
    if (const auto mode = PolarizationMode(*parameters.transmit_polarisation))
      text("polarization_mode", "transmit_receive_polarization_mode", *mode);
  }
  per_ray("nyquist_velocity", "m s-1", "unambiguous_doppler_velocity",
          [](const RadarParameters& p) { return p.nyquist_velocity; });
  per_ray("unambiguous_range", "meters", "unambiguous_range",
          [](const RadarParameters& p) { return p.unambiguous_range; });
  per_ray(
      "n_samples", "", "number_of_samples_used_to_compute_moments",
      [](const RadarParameters& p) {
        return p.pulse_count ? std::optional<double>(*p.pulse_count) : std::nullopt;
      },
      true);

  one("radar_antenna_gain_h", kRadar, Shape::kScalar, "dB", "nominal_radar_antenna_gain_h_channel",
      FromSite(information, &SiteInformation::antenna_gain_h));
  one("radar_antenna_gain_v", kRadar, Shape::kScalar, "dB", "nominal_radar_antenna_gain_v_channel",
      FromSite(information, &SiteInformation::antenna_gain_v));
  one("radar_beam_width_h", kRadar, Shape::kScalar, "degrees",
      "half_power_radar_beam_width_h_channel",
      FromSite(information, &SiteInformation::beam_width_h));
  one("radar_beam_width_v", kRadar, Shape::kScalar, "degrees",
      "half_power_radar_beam_width_v_channel",
      FromSite(information, &SiteInformation::beam_width_v));

  const std::size_t before_calibration = variables.size();
  one("r_calib_xmit_power_h", kCalibration, Shape::kCalibration, "dBm",
      "calibrated_radar_xmit_power_h_channel", parameters.h.calibration_burst_power);
  one("r_calib_xmit_power_v", kCalibration, Shape::kCalibration, "dBm",
      "calibrated_radar_xmit_power_v_channel", parameters.v.calibration_burst_power);
  one("r_calib_noise_hc", kCalibration, Shape::kCalibration, "dBm",
      "calibrated_radar_receiver_noise_h_co_polar_channel", parameters.h.calibration_noise);
  one("r_calib_noise_vc", kCalibration, Shape::kCalibration, "dBm",
      "calibrated_radar_receiver_noise_v_co_polar_channel", parameters.v.calibration_noise);
  one("r_calib_radar_constant_h", kCalibration, Shape::kCalibration, "dB",
      "calibrated_radar_constant_h_channel", parameters.h.radar_constant);
  one("r_calib_radar_constant_v", kCalibration, Shape::kCalibration, "dB",
      "calibrated_radar_constant_v_channel", parameters.v.radar_constant);
  if (variables.size() > before_calibration) {
    // Every ray was acquired with the one calibration the file holds.
    variables.push_back({"r_calib_index", kCalibration, Shape::kPerRay, "",
                         "calibration_data_array_index_per_ray",
                         std::vector<double>(sweep.rays(), 0.0), "", true});
  }
  return variables;
}

}  // namespace tolmera::kd::dm_export::internal
