// SPDX-License-Identifier: Apache-2.0
// One sweep of one volume as radar users work with it: the rays with their times and angles,
// the range of every bin, the radar parameters, and the V, DSME and SNR fields kept as the
// DM's 16-bit samples with the validity of every bin. The conversion to the free functions'
// five-column table is in sweep_table.h.
#ifndef KD_DM_CLIENT_SWEEP_RECORD_H_
#define KD_DM_CLIENT_SWEEP_RECORD_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/radar_parameters.h>
#include <kd_dm_client/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client {

namespace internal {
struct SweepRecordReuse;
}

enum class Field { kV, kDsme, kSnr };

// "V", "DSME" or "SNR": the DM's name of the moment.
KD_DM_CLIENT_EXPORT const char* FieldName(Field field);

// A field's samples are linear in the value: value = offset + gain * sample, wherever the
// bin has a value (SweepRecord::HasValue). The record's own conversions (Values, ToTable)
// compute the value in the table's arithmetic order; offset + gain * sample agrees with them to
// within 1e-12 of the value, so packing formats store the samples losslessly with these.
//
// No data: the DM marks a bin without a radial velocity by the V sample 0. A DSME value is
// meaningless there, so DSME's validity follows V's, whatever its own sample; the SNR is
// measured at every bin, where V is missing too. `no_data` is the sample that marks a bin
// without a value in the field's own samples (V's 0); DSME and SNR have none.
struct FieldScaling {
  double gain;
  double offset;
  const char* units;                     // "m/s", "degrees" or "dB"
  std::optional<std::uint16_t> no_data;  // the field's own no-data sample, if it has one
};
KD_DM_CLIENT_EXPORT FieldScaling ScalingOf(Field field);

// One field's samples: rays x bins, row-major, rays in the order the DM sent them. A view into
// its record's samples, valid as long as some copy of the record lives.
class SampleView {
 public:
  SampleView() = default;
  SampleView(const std::uint16_t* data, std::size_t rays, std::size_t bins)
      : data_(data), rays_(rays), bins_(bins) {}

  const std::uint16_t* data() const { return data_; }
  std::size_t size() const { return rays_ * bins_; }
  std::size_t rays() const { return rays_; }
  std::size_t bins() const { return bins_; }
  const std::uint16_t* begin() const { return data_; }
  const std::uint16_t* end() const { return data_ + size(); }
  std::uint16_t operator[](std::size_t index) const { return data_[index]; }
  // The sample of bin `bin` of ray `ray`.
  std::uint16_t operator()(std::size_t ray, std::size_t bin) const {
    return data_[ray * bins_ + bin];
  }

 private:
  const std::uint16_t* data_ = nullptr;
  std::size_t rays_ = 0;
  std::size_t bins_ = 0;
};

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

  // The field's rays() x bins() samples.
  SampleView samples(Field field) const;
  // Whether bin `index` (ray * bins() + bin) has a V value, and so a DSME value (FieldScaling).
  bool HasValue(std::size_t index) const { return samples_.get()[index] != 0; }
  // Whether bin `index` has a value of the field: V's and DSME's where V's sample is not 0,
  // SNR's at every bin.
  bool HasValue(Field field, std::size_t index) const {
    return field == Field::kSnr || HasValue(index);
  }
  // The field's validity, rays x bins row-major: 1 where the bin has a value, 0 where not.
  std::vector<std::uint8_t> ValidityMask(Field field) const;
  // As above, into the caller's rays() * bins() elements.
  void ValidityMask(Field field, std::uint8_t* out) const;

  // The field's values, rays x bins row-major, NaN where the bin has no value. The double
  // values are those of the table's column bit for bit; the float ones are them rounded once.
  std::vector<double> Values(Field field) const;
  std::vector<float> FloatValues(Field field) const;
  // As above, into the caller's rays() * bins() elements.
  void Values(Field field, double* out) const;
  void Values(Field field, float* out) const;

 private:
  friend struct internal::SweepRecordReuse;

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

// Whether `reply` is one complete serialized `Sweep` message, every required field present:
// the check a moment reply passes before it is decoded or kept.
KD_DM_CLIENT_EXPORT bool IsCompleteSweep(std::string_view reply);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SWEEP_RECORD_H_
