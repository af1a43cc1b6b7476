// SPDX-License-Identifier: Apache-2.0
// One sweep of one volume as radar users work with it: the rays with their times and angles,
// the range of every bin, and the V, DSME and SNR fields kept as the DM's 16-bit samples.
#ifndef KD_DM_CLIENT_SWEEP_RECORD_H_
#define KD_DM_CLIENT_SWEEP_RECORD_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/radar_parameters.h>
#include <kd_dm_client/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client {

enum class Field { kV, kDsme, kSnr };

// "V", "DSME" or "SNR": the DM's name of the moment.
KD_DM_CLIENT_EXPORT const char* FieldName(Field field);

// A field's samples are linear in the value: value = offset + gain * sample, wherever the
// bin has a value (see SweepRecord::HasValue). The record's own conversions (Values, ToTable)
// compute the value in the table's arithmetic order; offset + gain * sample agrees with them to
// within 1e-12 of the value, so packing formats store the samples losslessly with these.
struct FieldScaling {
  double gain;
  double offset;
  const char* units;  // "m/s", "degrees" or "dB"
};
KD_DM_CLIENT_EXPORT FieldScaling ScalingOf(Field field);

struct AngleInterval {
  double start;   // degrees
  double centre;  // degrees
  double stop;    // degrees; an azimuth interval may wrap past north (start 359.5, stop 0.5)
};

struct Ray {
  TimePoint start;
  TimePoint end;
  AngleInterval azimuth;    // clockwise from north, [0, 360)
  AngleInterval elevation;  // above the horizon
};

// The record is a value; its samples never change, so copies share them. Samples are
// row-major, rays x bins: the sample of ray r, bin b is at r * bins() + b, rays in the order
// the DM sent them.
class KD_DM_CLIENT_EXPORT SweepRecord {
 public:
  SweepRecord();

  // Decodes the DM's three replies for the volume's sweep (serialized `Sweep` messages of the
  // moments V, DSME and SNR) under the scan's geometry. Raises DmError (kind kMalformedReply,
  // naming the moment and what is wrong) when a reply is not a complete `Sweep`, holds no
  // moment buffer, its buffer does not decode to rays x bins samples, or the V reply holds
  // fewer rays than the scan; kInvalidArgument when the scan's geometry cannot be a sweep's
  // (more than 2^24 rays or bins a ray, or more samples than a reply's 32-bit size holds).
  static SweepRecord Decode(const Site& site, const Scan& scan, const Volume& volume,
                            std::string_view v_reply, std::string_view dsme_reply,
                            std::string_view snr_reply);

  const Site& site() const { return site_; }
  const Scan& scan() const { return scan_; }
  const Volume& volume() const { return volume_; }

  // The radar parameters of the V reply's sweep configuration, the Nyquist velocity derived
  // where it can be (docs/radar-parameters.md).
  const RadarParameters& parameters() const { return parameters_; }
  // Whether some ray's own configuration gives it parameters other than the sweep's.
  bool ParametersVaryByRay() const { return !ray_parameter_index_.empty(); }
  // The parameters ray `ray` (< rays()) was acquired with: its own configuration's members
  // over the sweep's, derived again; the sweep's where the ray has none.
  const RadarParameters& ParametersOfRay(std::size_t ray) const;

  std::size_t rays() const { return rays_.size(); }
  std::size_t bins() const { return ranges_.size(); }
  const std::vector<Ray>& ray_list() const { return rays_; }
  // Metres from the radar to each bin: range_step * bin + range_start, as in the table.
  const std::vector<double>& ranges() const { return ranges_; }

  // The rays() * bins() samples of the field.
  const std::uint16_t* samples(Field field) const;
  // Whether a bin has V and DSME values: the DM marks a bin without velocity by a V sample 0.
  // SNR always has a value.
  bool HasValue(std::size_t index) const { return samples(Field::kV)[index] != 0; }

  // The field's values, rays x bins row-major, NaN where the bin has no value. The double
  // values are those of the table's column bit for bit; the float ones are them rounded once.
  std::vector<double> Values(Field field) const;
  std::vector<float> FloatValues(Field field) const;
  // As above, into the caller's rays() * bins() elements.
  void Values(Field field, double* out) const;
  void Values(Field field, float* out) const;

  // The five-column table (TableColumn) that SweepData::getDataMatrix() holds for the same
  // replies, bit for bit.
  SweepData::Matrix ToTable() const;

 private:
  Site site_;
  Scan scan_;
  Volume volume_;
  std::vector<Ray> rays_;
  std::vector<double> ranges_;
  RadarParameters parameters_;
  // Where rays differ: the distinct parameters of the rays, and each ray's index among them.
  std::vector<RadarParameters> ray_parameters_;
  std::vector<std::uint32_t> ray_parameter_index_;
  // The V, DSME and SNR samples one after the other.
  std::shared_ptr<const std::uint16_t[]> samples_;
};

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SWEEP_RECORD_H_
