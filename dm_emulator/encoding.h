// SPDX-License-Identifier: Apache-2.0
// The moments of a sweep as the DM serves them: serialized `Sweep` messages of the radar input
// schema (libacqmsg).
#ifndef KD_DM_EMULATOR_ENCODING_H_
#define KD_DM_EMULATOR_ENCODING_H_

#include "world.h"

#include <string>

namespace tolmera::kd::dm_emulator {

// One moment of a sweep: a serialized `Sweep` whose first moment buffer is an LZ4 block of the
// samples (little-endian) and whose rays carry times and azimuths.
std::string EncodeMoment(const Scan& scan, const Volume& volume, const SweepSamples& samples,
                         Moment moment);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_ENCODING_H_
