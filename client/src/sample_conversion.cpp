// SPDX-License-Identifier: Apache-2.0
#include "internal/sample_conversion.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are little-endian and read in the host's byte order");

namespace tolmera::kd::dm_client::internal {
namespace {

std::uint16_t Sample(const char* samples, std::size_t i) {
  std::uint16_t sample;
  std::memcpy(&sample, samples + 2 * i, sizeof sample);
  return sample;
}

// `value` where the bin has a V sample, `no_data` where it has none. Chosen with a mask rather
// than a branch: the compiler will not move a division out of a branch, and with the division
// inside one the loop cannot vectorise.
double ValueOrNoData(std::uint16_t v_sample, double value, double no_data) {
  std::uint64_t value_bits;
  std::uint64_t marker_bits;
  std::memcpy(&value_bits, &value, sizeof value);
  std::memcpy(&marker_bits, &no_data, sizeof no_data);
  const std::uint64_t keep = -static_cast<std::uint64_t>(v_sample != 0);
  const std::uint64_t chosen = (value_bits & keep) | (marker_bits & ~keep);
  double result;
  std::memcpy(&result, &chosen, sizeof result);
  return result;
}

// The divisions bound a decode, so the loops are also compiled for wider vectors and the widest
// the CPU offers is picked at load time; division, addition and subtraction round alike at
// every width, so the values do not change. One loop per field keeps each simple enough to
// vectorise. (Local to this unit: a function with clones is otherwise exported.)
__attribute__((target_clones("avx512f", "avx2", "default"))) void ConvertSamplesForCpu(
    const char* v, const char* dsme, const char* snr, std::size_t count, double no_data,
    double* v_values, double* dsme_values, double* snr_values) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t v_sample = Sample(v, i);
    v_values[i] = ValueOrNoData(v_sample, VValue(v_sample), no_data);
  }
  for (std::size_t i = 0; i < count; ++i)
    dsme_values[i] = ValueOrNoData(Sample(v, i), DsmeValue(Sample(dsme, i)), no_data);
  for (std::size_t i = 0; i < count; ++i)
    snr_values[i] = SnrValue(Sample(snr, i));
}

}  // namespace

void ConvertSamples(const char* v, const char* dsme, const char* snr, std::size_t count,
                    double no_data, double* v_values, double* dsme_values, double* snr_values) {
  ConvertSamplesForCpu(v, dsme, snr, count, no_data, v_values, dsme_values, snr_values);
}

}  // namespace tolmera::kd::dm_client::internal
