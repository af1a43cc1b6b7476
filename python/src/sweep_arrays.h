// SPDX-License-Identifier: Apache-2.0
// numpy arrays of a decoded sweep. Arrays over memory the library allocated share it instead of
// copying it: their base object owns it and keeps it alive.
#ifndef KD_DM_PYTHON_SWEEP_ARRAYS_H_
#define KD_DM_PYTHON_SWEEP_ARRAYS_H_

#include <kd_dm_client/sweep_record.h>
#include <kd_dm_client/sweep_table.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;
namespace py = pybind11;

// The legacy five-column table of a sweep (ToTable in sweep_table.h), owned by Python: the base
// object of the arrays over it.
class TableMatrix {
 public:
  explicit TableMatrix(SweepData::Matrix matrix) : matrix_(std::move(matrix)) {}
  const SweepData::Matrix& matrix() const { return matrix_; }

 private:
  SweepData::Matrix matrix_;
};

// The ray attributes, one element per ray in the DM's order: "azimuth_start", "azimuth",
// "azimuth_stop", "elevation" (degrees, centres unless named otherwise) and "start_ns",
// "end_ns" (int64 nanoseconds since the epoch).
py::dict RayArrays(const dm::SweepRecord& record);

// The bins' ranges in metres.
py::array_t<double> Ranges(const dm::SweepRecord& record);

// The field's values, rays x bins, NaN where the bin has none; computed without the GIL.
py::array_t<double> Values(const dm::SweepRecord& record, dm::Field field);

// The field's 16-bit samples, rays x bins, read-only over the record's own memory; `owner`
// (the Python object holding the record) becomes the array's base.
py::array_t<std::uint16_t> Samples(const dm::SweepRecord& record, dm::Field field,
                                   py::handle owner);

// The table as a float64 array of rows x 5 columns in the matrix's column-major layout, over
// the matrix itself; computed without the GIL. The array's base is a TableMatrix.
py::array_t<double> Table(const dm::SweepRecord& record);

// Where every bin lies (geometry.h), rays x bins each: "x", "y", "z" (metres from the radar),
// "latitude", "longitude", "height"; computed without the GIL.
py::dict GeoreferenceArrays(const dm::SweepRecord& record);

// The sweep's rows going clockwise from north (geometry.h's OrderFromNorth) as an instance of
// `rows_type`, a named tuple of (rays: an intp array, the ray of each row; start; covers_north).
py::object RowsFromNorthTuple(const dm::SweepRecord& record, py::handle rows_type);

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_SWEEP_ARRAYS_H_
