// SPDX-License-Identifier: Apache-2.0
// The DM's HTTP interface on the served layer: the six GET endpoints the client library
// reads, and JSON error bodies for everything else.
#ifndef KD_DM_EMULATOR_ROUTES_H_
#define KD_DM_EMULATOR_ROUTES_H_

#include "catalogue.h"
#include "moment_store.h"

#include <served/served.hpp>

namespace tolmera::kd::dm_emulator {

// Both must outlive the multiplexer's use.
void AddRoutes(served::multiplexer& mux, const Catalogue& catalogue, MomentStore& moments);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_ROUTES_H_
