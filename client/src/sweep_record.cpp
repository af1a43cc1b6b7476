// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/sweep_record.h>

#include "internal/angles.h"
#include "internal/large_buffers.h"
#include "internal/radar_parameters.h"
#include "internal/sample_conversion.h"
#include "internal/sweep_record.h"
#include "internal/sweep_replies.h"

#include <acqmsg/comp_sweep.pb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

namespace tolmera::kd::dm_client {
namespace {

using tkd::pb::input::Sweep;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// Failures of one volume's replies, each naming the volume and the moment.
class ReplyChecker {
 public:
  ReplyChecker(const Volume& volume, Field moment) : volume_(volume), moment_(moment) {}

  [[noreturn]] void Fail(const std::string& what) const {
    internal::FailReply(volume_, moment_, what);
  }

 private:
  const Volume& volume_;
  Field moment_;
};

// The record's decoding policy: every moment declares its own size and is checked before
// memory is reserved for any; a fault raises, naming the moment.
constexpr internal::DecodePolicy kRecordPolicy{{Field::kV, Field::kDsme, Field::kSnr},
                                               internal::DecodePolicy::Sizes::kEachDeclaresItsOwn,
                                               internal::DecodePolicy::Checks::kAllBeforeDecoding};

[[noreturn]] void RaiseFault(const Volume& volume, Field field, internal::MomentFault fault,
                             const internal::MomentBlock& moment, std::uint64_t sample_bytes) {
  const ReplyChecker check(volume, field);
  switch (fault) {
    case internal::MomentFault::kNoMoment:
      check.Fail("holds no moment data");
    case internal::MomentFault::kDeclaredSize:
      check.Fail("holds " + std::to_string(moment.declared_bytes) + " bytes of samples; the " +
                 "scan's rays x bins need " + std::to_string(sample_bytes));
    case internal::MomentFault::kBlockTooShort:
      check.Fail("holds an LZ4 block of " + std::to_string(moment.lz4.size()) +
                 " bytes, too short for its " + std::to_string(sample_bytes));
    case internal::MomentFault::kUndecodable:
      break;
  }
  check.Fail("holds an LZ4 block that does not decode to its " + std::to_string(sample_bytes) +
             " bytes");
}

TimePoint RayTime(const tkd::pb::input::Time& time, const ReplyChecker& check) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (time.usec() >= 1'000'000 || time.esec() > kLimit || time.esec() < -kLimit)
    check.Fail("holds a ray time that is no instant (" + std::to_string(time.esec()) + " s, " +
               std::to_string(time.usec()) + " us)");
  return TimePoint(std::chrono::nanoseconds(
      time.esec() * kNanosPerSecond + static_cast<std::int64_t>(time.usec()) * kNanosPerMicro));
}

// The interval as the DM gives it; without a centre, the middle of start and stop, going
// forward from start (across north when stop is below start).
AngleInterval Interval(const tkd::pb::input::AngInterval& range, bool is_azimuth) {
  AngleInterval interval{range.start(), range.between(), range.stop()};
  if (!range.has_between()) {
    double span = range.stop() - range.start();
    if (is_azimuth && span < 0)
      span += 360.0;
    interval.centre = range.start() + span / 2;
    if (is_azimuth)
      interval.centre = internal::Clockwise(interval.centre);
  }
  return interval;
}

Ray ReadRay(const tkd::pb::input::Ray& ray, const Scan& scan, const ReplyChecker& check) {
  Ray read;
  read.start = RayTime(ray.start_time(), check);
  read.end = RayTime(ray.end_time(), check);
  read.azimuth = Interval(ray.az_range(), true);
  if (ray.has_el_range())
    read.elevation = Interval(ray.el_range(), false);
  else
    read.elevation = {scan.fixed_angle, scan.fixed_angle, scan.fixed_angle};
  return read;
}

// The sweep's parameters into the record and, where some ray's own configuration makes them
// differ, the distinct sets and each ray's index among them.
void ReadParameters(const Sweep& v_sweep, std::size_t rays, RadarParameters& sweep_parameters,
                    std::vector<RadarParameters>& distinct, std::vector<std::uint32_t>& index) {
  const tkd::pb::input::RayConfig* sweep_config = nullptr;
  if (v_sweep.has_sweep_config() && v_sweep.sweep_config().has_ray_config())
    sweep_config = &v_sweep.sweep_config().ray_config();
  sweep_parameters = internal::ReadRadarParameters(sweep_config, nullptr);
  distinct.clear();
  index.clear();
  bool varies = false;
  for (std::size_t r = 0; r < rays; ++r) {
    const tkd::pb::input::Ray& ray = v_sweep.ray(static_cast<int>(r));
    if (!ray.has_ray_config()) {
      index.push_back(0);
      continue;
    }
    RadarParameters own = internal::ReadRadarParameters(sweep_config, &ray.ray_config());
    if (own == sweep_parameters) {
      index.push_back(0);
      continue;
    }
    varies = true;
    // Few distinct sets in practice (one per PRF of a dual-PRF sweep): a linear search.
    const auto found = std::find(distinct.begin(), distinct.end(), own);
    index.push_back(static_cast<std::uint32_t>(found - distinct.begin()) + 1);
    if (found == distinct.end())
      distinct.push_back(std::move(own));
  }
  if (!varies) {
    index.clear();
    return;
  }
  distinct.insert(distinct.begin(), sweep_parameters);
}

template <class T>
void WriteValues(Field field, const std::uint16_t* v, const std::uint16_t* samples,
                 std::size_t count, T* out) {
  constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
  switch (field) {
    case Field::kV:
      for (std::size_t i = 0; i < count; ++i)
        out[i] = v[i] != 0 ? static_cast<T>(internal::VValue(samples[i])) : kNaN;
      break;
    case Field::kDsme:
      for (std::size_t i = 0; i < count; ++i)
        out[i] = v[i] != 0 ? static_cast<T>(internal::DsmeValue(samples[i])) : kNaN;
      break;
    case Field::kSnr:
      for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<T>(internal::SnrValue(samples[i]));
      break;
  }
}

}  // namespace

const char* FieldName(Field field) {
  switch (field) {
    case Field::kV:
      return "V";
    case Field::kDsme:
      return "DSME";
    case Field::kSnr:
      return "SNR";
  }
  return "UNKNOWN";
}

FieldScaling ScalingOf(Field field) {
  // The inverses of the DM's encodings: V = (s - 32768) / 100, DSME = 360 (s - 1) / 65534 and
  // SNR = ((32 + (s - 32768) / 100) / 2 - 32) - 8 = (s - 32768) / 200 - 24.
  switch (field) {
    case Field::kV:
      return {0.01, -327.68, "m/s", 0};
    case Field::kDsme:
      return {360.0 / 65534, -360.0 / 65534, "degrees", std::nullopt};
    case Field::kSnr:
      return {0.005, -187.84, "dB", std::nullopt};
  }
  return {1, 0, "", std::nullopt};
}

SweepRecord::SweepRecord() = default;

SweepRecord SweepRecord::Decode(const Site& site, const Scan& scan, const Volume& volume,
                                std::string_view v_reply, std::string_view dsme_reply,
                                std::string_view snr_reply) {
  SweepRecord record;
  internal::SweepRecordReuse::DecodeInto(record, site, scan, volume, v_reply, dsme_reply,
                                         snr_reply);
  return record;
}

namespace internal {

bool SweepRecordReuse::HoldsItsSamplesAlone(const SweepRecord& record) {
  if (record.samples_.use_count() != 1)
    return false;
  // The last other holder may have let go on another thread just now: what it did with the
  // samples must be over before they are written here. Its release of them was a releasing
  // decrement; this fence pairs with it.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

void SweepRecordReuse::DecodeInto(SweepRecord& record, const Site& site, const Scan& scan,
                                  const Volume& volume, std::string_view v_reply,
                                  std::string_view dsme_reply, std::string_view snr_reply) {
  const std::size_t count = RequireDecodableGeometry(scan);
  // Taken before anything is checked: a record that a failure below leaves meaningless keeps
  // no samples. Nothing else holds a block kept here, so it may be written.
  std::shared_ptr<std::uint16_t[]> samples;
  if (HoldsItsSamplesAlone(record) && record.rays() * record.bins() == count)
    samples = std::const_pointer_cast<std::uint16_t[]>(record.samples_);
  record.samples_.reset();

  const ReplyChecker v_check(volume, Field::kV);

  const SweepReply v = ParseSweepReply(volume, Field::kV, v_reply);
  if (static_cast<std::uint64_t>(v.sweep.ray_size()) < scan.rays)
    v_check.Fail("holds " + std::to_string(v.sweep.ray_size()) + " rays, fewer than the " +
                 std::to_string(scan.rays) + " of scan '" + scan.name + "'");
  const MomentBlock dsme = ParseSweepReply(volume, Field::kDsme, dsme_reply).first_moment;
  const MomentBlock snr = ParseSweepReply(volume, Field::kSnr, snr_reply).first_moment;
  ReadParameters(v.sweep, scan.rays, record.parameters_, record.ray_parameters_,
                 record.ray_parameter_index_);
  record.rays_.clear();
  record.rays_.reserve(scan.rays);
  for (std::uint64_t r = 0; r < scan.rays; ++r)
    record.rays_.push_back(ReadRay(v.sweep.ray(static_cast<int>(r)), scan, v_check));

  DecodeMoments(
      {v.first_moment, dsme, snr}, count, kRecordPolicy,
      [&](Field field, MomentFault fault, const MomentBlock& moment, std::uint64_t sample_bytes) {
        RaiseFault(volume, field, fault, moment, sample_bytes);
      },
      [&](Field field) {
        if (!samples)
          samples = NewSampleBlock(3 * count);
        return samples.get() + static_cast<std::size_t>(field) * count;
      });
  record.samples_ = std::move(samples);

  record.ranges_.resize(scan.bins);
  for (std::uint64_t bin = 0; bin < scan.bins; ++bin)
    record.ranges_[bin] = scan.range_step * static_cast<double>(bin) + scan.range_start;
  record.site_ = site;
  record.scan_ = scan;
  record.volume_ = volume;
}

}  // namespace internal

const RadarParameters& SweepRecord::ParametersOfRay(std::size_t ray) const {
  if (ray_parameter_index_.empty())
    return parameters_;
  return ray_parameters_[ray_parameter_index_[ray]];
}

SampleView SweepRecord::samples(Field field) const {
  return {samples_.get() + static_cast<std::size_t>(field) * rays() * bins(), rays(), bins()};
}

std::vector<double> SweepRecord::Values(Field field) const {
  std::vector<double> values(rays() * bins());
  Values(field, values.data());
  return values;
}

std::vector<float> SweepRecord::FloatValues(Field field) const {
  std::vector<float> values(rays() * bins());
  Values(field, values.data());
  return values;
}

void SweepRecord::Values(Field field, double* out) const {
  WriteValues(field, samples(Field::kV).data(), samples(field).data(), rays() * bins(), out);
}

void SweepRecord::Values(Field field, float* out) const {
  WriteValues(field, samples(Field::kV).data(), samples(field).data(), rays() * bins(), out);
}

void SweepRecord::ValidityMask(Field field, std::uint8_t* out) const {
  const std::size_t count = rays() * bins();
  if (field == Field::kSnr) {
    std::fill_n(out, count, std::uint8_t{1});
    return;
  }
  const std::uint16_t* v = samples_.get();
  for (std::size_t i = 0; i < count; ++i)
    out[i] = v[i] != 0 ? 1 : 0;
}

std::vector<std::uint8_t> SweepRecord::ValidityMask(Field field) const {
  std::vector<std::uint8_t> mask(rays() * bins());
  ValidityMask(field, mask.data());
  return mask;
}

bool IsCompleteSweep(std::string_view reply) {
  thread_local tkd::pb::input::Sweep sweep;
  std::string_view first_block;
  return internal::ParseCompleteSweep(reply, sweep, first_block);
}

}  // namespace tolmera::kd::dm_client
