// SPDX-License-Identifier: Apache-2.0
// The moment data of one sweep: the three `Sweep` messages the DM serves for "V", "DSME" and
// "SNR", decoded into a table with one row per range bin of every ray and five columns.
#ifndef KD_DM_CLIENT_KD_DM_SWEEP_DATA_H_
#define KD_DM_CLIENT_KD_DM_SWEEP_DATA_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_sweep_config.h>

#include <acqmsg/comp_sweep.pb.h>

#include <Eigen/Dense>

#include <istream>
#include <limits>

// Releases arrays allocated with new[]; lets shared handles own decode buffers.
template <class T>
struct deleter {
  void operator()(T const* p) const { delete[] p; }
};

class KD_DM_CLIENT_EXPORT SweepData {
 public:
  // Dense, column-major; rows are R x B range bins (all bins of ray 0 first), columns are
  // ray time, V, range, DSME and SNR.
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;

  // Three empty sweeps and a 0 x 0 table.
  SweepData();
  SweepData(const SweepData& other);
  SweepData(SweepData&& other) noexcept;
  SweepData& operator=(const SweepData& other);
  SweepData& operator=(SweepData&& other) noexcept;
  ~SweepData();

  // Parses the three streams (partially: missing required fields are accepted) into the V,
  // DSME and SNR sweeps, then decodes them with setUncompressedData(config).
  void setSweepData(std::istream& v, const SweepConfigurations& config, std::istream& dsme,
                    std::istream& snr);

  // Decodes the held sweeps into the table, dimensioned by the configuration's ray count R and
  // bins per ray B. A problem with the data is logged at error level and leaves the table as it
  // was; nothing is raised but std::bad_alloc.
  void setUncompressedData(const SweepConfigurations& config);

  const Matrix& getDataMatrix() const;

  // The sweeps as last parsed, for callers that need more than the table (ray azimuths, say).
  const tkd::pb::input::Sweep& getVSweep() const;
  const tkd::pb::input::Sweep& getDsmeSweep() const;
  const tkd::pb::input::Sweep& getSnrSweep() const;

 private:
  tkd::pb::input::Sweep v_sweep_;
  tkd::pb::input::Sweep dsme_sweep_;
  tkd::pb::input::Sweep snr_sweep_;
  Matrix data_matrix_;
};

namespace tolmera::kd::dm_client {

// The table's columns, in order: TableColumn::kV and so on index getDataMatrix().col().
struct TableColumn {
  enum : Eigen::Index { kRayTime, kV, kRange, kDsme, kSnr, kCount };
};

// The table's mark of a range bin without a V value, in its V and DSME columns: the largest
// finite double, so that sums over a table stay finite.
inline constexpr double kNoData = std::numeric_limits<double>::max();

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_KD_DM_SWEEP_DATA_H_
