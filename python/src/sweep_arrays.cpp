// SPDX-License-Identifier: Apache-2.0
#include "sweep_arrays.h"

#include <kd_dm_client/geometry.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kd_dm_python {
namespace {

template <class T>
py::array_t<T> OneDimensional(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// A rays x bins array over `values`, which the array's base owns.
py::array_t<double> Grid(std::vector<double>&& values, std::size_t rays, std::size_t bins) {
  auto owned = std::make_unique<std::vector<double>>(std::move(values));
  const double* data = owned->data();
  const py::capsule base(owned.get(),
                         [](void* pointer) { delete static_cast<std::vector<double>*>(pointer); });
  static_cast<void>(owned.release());  // the capsule owns it now
  return py::array_t<double>({static_cast<py::ssize_t>(rays), static_cast<py::ssize_t>(bins)}, data,
                             base);
}

}  // namespace

py::dict RayArrays(const dm::SweepRecord& record) {
  const std::vector<dm::Ray>& rays = record.ray_list();
  const auto count = static_cast<py::ssize_t>(rays.size());
  py::array_t<double> azimuth_start(count);
  py::array_t<double> azimuth(count);
  py::array_t<double> azimuth_stop(count);
  py::array_t<double> elevation(count);
  py::array_t<std::int64_t> start_ns(count);
  py::array_t<std::int64_t> end_ns(count);
  for (py::ssize_t i = 0; i < count; ++i) {
    const dm::Ray& ray = rays[static_cast<std::size_t>(i)];
    azimuth_start.mutable_at(i) = ray.azimuth.start;
    azimuth.mutable_at(i) = ray.azimuth.centre;
    azimuth_stop.mutable_at(i) = ray.azimuth.stop;
    elevation.mutable_at(i) = ray.elevation.centre;
    start_ns.mutable_at(i) = ray.start.time_since_epoch().count();
    end_ns.mutable_at(i) = ray.end.time_since_epoch().count();
  }
  py::dict arrays;
  arrays["azimuth_start"] = azimuth_start;
  arrays["azimuth"] = azimuth;
  arrays["azimuth_stop"] = azimuth_stop;
  arrays["elevation"] = elevation;
  arrays["start_ns"] = start_ns;
  arrays["end_ns"] = end_ns;
  return arrays;
}

py::array_t<double> Ranges(const dm::SweepRecord& record) {
  return OneDimensional(record.ranges());
}

py::array_t<double> Values(const dm::SweepRecord& record, dm::Field field) {
  py::array_t<double> values(
      {static_cast<py::ssize_t>(record.rays()), static_cast<py::ssize_t>(record.bins())});
  double* out = values.mutable_data();
  {
    const py::gil_scoped_release unlocked;
    record.Values(field, out);
  }
  return values;
}

py::array_t<std::uint16_t> Samples(const dm::SweepRecord& record, dm::Field field,
                                   py::handle owner) {
  py::array_t<std::uint16_t> samples(
      {static_cast<py::ssize_t>(record.rays()), static_cast<py::ssize_t>(record.bins())},
      record.samples(field).data(), owner);
  py::detail::array_proxy(samples.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return samples;
}

py::array_t<double> Table(const dm::SweepRecord& record) {
  std::unique_ptr<TableMatrix> table;
  {
    const py::gil_scoped_release unlocked;
    table = std::make_unique<TableMatrix>(ToTable(record));
  }
  const SweepData::Matrix& matrix = table->matrix();
  const auto rows = static_cast<py::ssize_t>(matrix.rows());
  const auto columns = static_cast<py::ssize_t>(matrix.cols());
  const double* data = matrix.data();
  const py::object base = py::cast(std::move(table));
  constexpr auto kItem = static_cast<py::ssize_t>(sizeof(double));
  return py::array_t<double>({rows, columns}, {kItem, kItem * rows}, data, base);
}

py::dict GeoreferenceArrays(const dm::SweepRecord& record) {
  dm::SweepGeometry geometry;
  {
    const py::gil_scoped_release unlocked;
    geometry = dm::Georeference(record);
  }
  const std::size_t rays = record.rays();
  const std::size_t bins = record.bins();
  const auto grid = [&](std::vector<double>& values) {
    return Grid(std::move(values), rays, bins);
  };
  py::dict arrays;
  arrays["x"] = grid(geometry.x);
  arrays["y"] = grid(geometry.y);
  arrays["z"] = grid(geometry.z);
  arrays["latitude"] = grid(geometry.latitude);
  arrays["longitude"] = grid(geometry.longitude);
  arrays["height"] = grid(geometry.height);
  return arrays;
}

py::object RowsFromNorthTuple(const dm::SweepRecord& record, py::handle rows_type) {
  const dm::RowsFromNorth rows = dm::OrderFromNorth(record.ray_list());
  py::array_t<py::ssize_t> rays(static_cast<py::ssize_t>(rows.rays.size()));
  std::copy(rows.rays.begin(), rows.rays.end(), rays.mutable_data());
  return rows_type(rays, rows.start, rows.covers_north);
}

}  // namespace kd_dm_python
