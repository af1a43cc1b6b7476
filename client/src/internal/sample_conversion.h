// SPDX-License-Identifier: Apache-2.0
// The DM's 16-bit samples turned into values, in one place for the table (SweepData) and the
// compact record (SweepRecord): both must give the same doubles bit for bit.
#ifndef KD_DM_CLIENT_INTERNAL_SAMPLE_CONVERSION_H_
#define KD_DM_CLIENT_INTERNAL_SAMPLE_CONVERSION_H_

#include <cstddef>
#include <cstdint>

namespace tolmera::kd::dm_client::internal {

// Each value in the table's arithmetic order. A V sample of 0 marks a bin without a V or a
// DSME value; the callers decide what stands in for it.
inline double VValue(std::uint16_t sample) {
  return (static_cast<double>(sample) - 32768.0) / 100.0;
}
inline double DsmeValue(std::uint16_t sample) {
  return 360.0 * ((static_cast<double>(sample) - 1.0) / 65534);
}
inline double SnrValue(std::uint16_t sample) {
  const double snr_db = (static_cast<double>(sample) - 32768.0) / 100.0;
  return (32.0 + snr_db) / 2 - 32.0 - 8;
}

// Writes the V, DSME and SNR values of `count` bins from their 16-bit little-endian samples,
// which may lie at any alignment; `no_data` where the V sample is 0 (in the V and DSME values
// only).
void ConvertSamples(const char* v, const char* dsme, const char* snr, std::size_t count,
                    double no_data, double* v_values, double* dsme_values, double* snr_values);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SAMPLE_CONVERSION_H_
