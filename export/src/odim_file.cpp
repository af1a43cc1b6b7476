// SPDX-License-Identifier: Apache-2.0
#include "odim_file.h"

#include "hdf5_calls.h"
#include "times.h"

#include <kd_dm_client/version.h>

#include <array>
#include <functional>
#include <string>
#include <variant>

namespace tolmera::kd::dm_export::internal {
namespace {

using dm_client::Ray;
using dm_client::SweepMode;
using dm_client::SweepRecord;

constexpr char kConventions[] = "ODIM_H5/V2_4";
constexpr char kVersion[] = "H5rad 2.4";
constexpr char kSoftware[] = "kd_dm_export";

// One value per row, from the row's ray.
std::vector<double> PerRow(const SweepRecord& sweep, const RowOrder& rows,
                           const std::function<double(const Ray&)>& value) {
  std::vector<double> values;
  values.reserve(rows.rays.size());
  for (const std::size_t ray : rows.rays)
    values.push_back(value(sweep.ray_list()[ray]));
  return values;
}

class OdimWriter {
 public:
  OdimWriter(const SweepRecord& sweep, const std::string& source,
             const std::vector<OdimHowAttribute>& how, const RowOrder& rows, int deflate_level,
             const Hdf5Calls& calls)
      : sweep_(sweep),
        source_(source),
        how_(how),
        rows_(rows),
        deflate_level_(deflate_level),
        calls_(calls) {}

  void Root(hid_t file) const {
    const bool rhi = sweep_.scan().mode == SweepMode::kRhi;
    const dm_client::Volume& volume = sweep_.volume();
    calls_.StringAttribute(file, "Conventions", kConventions);
    {
      const Hdf5Handle what = calls_.CreateGroup(file, "what");
      calls_.StringAttribute(what.get(), "object", rhi ? "ELEV" : "PVOL");
      calls_.StringAttribute(what.get(), "version", kVersion);
      calls_.StringAttribute(what.get(), "date", CompactDate(volume.started));
      calls_.StringAttribute(what.get(), "time", CompactTimeOfDay(volume.started));
      calls_.StringAttribute(what.get(), "source", source_);
    }
    {
      const Hdf5Handle where = calls_.CreateGroup(file, "where");
      calls_.DoubleAttribute(where.get(), "lon", sweep_.site().longitude);
      calls_.DoubleAttribute(where.get(), "lat", sweep_.site().latitude);
      calls_.DoubleAttribute(where.get(), "height", sweep_.site().altitude);
    }
    const Hdf5Handle how = calls_.CreateGroup(file, "how");
    calls_.StringAttribute(how.get(), "software", kSoftware);
    calls_.StringAttribute(how.get(), "sw_version", KD_DM_CLIENT_VERSION_STRING);
    calls_.DoubleAttribute(how.get(), "startepochs", EpochSeconds(volume.started));
    calls_.DoubleAttribute(how.get(), "endepochs", EpochSeconds(volume.finished));
    KnownHow(how.get(), OdimHowAttribute::Group::kTop);
  }

  void Dataset(hid_t file, const std::vector<EncodedField>& fields) const {
    const Hdf5Handle dataset = calls_.CreateGroup(file, "dataset1");
    DatasetWhat(dataset.get());
    DatasetWhere(dataset.get());
    DatasetHow(dataset.get());
    for (std::size_t i = 0; i < fields.size(); ++i)
      Data(dataset.get(), "data" + std::to_string(i + 1), fields[i]);
  }

 private:
  void DatasetWhat(hid_t dataset) const {
    const Hdf5Handle what = calls_.CreateGroup(dataset, "what");
    const dm_client::TimePoint start = FirstRayStart(sweep_);
    const dm_client::TimePoint end = LastRayEnd(sweep_);
    calls_.StringAttribute(what.get(), "product",
                           sweep_.scan().mode == SweepMode::kRhi ? "RHI" : "SCAN");
    calls_.StringAttribute(what.get(), "startdate", CompactDate(start));
    calls_.StringAttribute(what.get(), "starttime", CompactTimeOfDay(start));
    calls_.StringAttribute(what.get(), "enddate", CompactDate(end));
    calls_.StringAttribute(what.get(), "endtime", CompactTimeOfDay(end));
  }

  void DatasetWhere(hid_t dataset) const {
    const Hdf5Handle where = calls_.CreateGroup(dataset, "where");
    const dm_client::Scan& scan = sweep_.scan();
    if (scan.mode == SweepMode::kRhi) {
      calls_.DoubleAttribute(where.get(), "az_angle", scan.fixed_angle);
      calls_.DoublesAttribute(where.get(), "angles", PerRow(sweep_, rows_, [](const Ray& r) {
                                return r.elevation.centre;
                              }));
    } else {
      calls_.DoubleAttribute(where.get(), "elangle", scan.fixed_angle);
    }
    // The DM's range of a bin is its centre; rstart is where the first bin begins.
    calls_.LongAttribute(where.get(), "nbins", static_cast<std::int64_t>(sweep_.bins()));
    calls_.DoubleAttribute(where.get(), "rstart", sweep_.ranges()[0] - scan.range_step / 2);
    calls_.DoubleAttribute(where.get(), "rscale", scan.range_step);
    calls_.LongAttribute(where.get(), "nrays", static_cast<std::int64_t>(sweep_.rays()));
    calls_.LongAttribute(where.get(), "a1gate", static_cast<std::int64_t>(rows_.a1gate));
  }

  void DatasetHow(hid_t dataset) const {
    const Hdf5Handle how = calls_.CreateGroup(dataset, "how");
    calls_.DoubleAttribute(how.get(), "startepochs", EpochSeconds(FirstRayStart(sweep_)));
    calls_.DoubleAttribute(how.get(), "endepochs", EpochSeconds(LastRayEnd(sweep_)));
    if (sweep_.scan().mode != SweepMode::kRhi)
      calls_.DoubleAttribute(how.get(), "astart", rows_.astart);
    const struct {
      const char* name;
      double (*value)(const Ray&);
    } per_row[] = {
        {"startazA", [](const Ray& r) { return r.azimuth.start; }},
        {"stopazA", [](const Ray& r) { return r.azimuth.stop; }},
        {"startelA", [](const Ray& r) { return r.elevation.start; }},
        {"stopelA", [](const Ray& r) { return r.elevation.stop; }},
        {"elangles", [](const Ray& r) { return r.elevation.centre; }},
        {"startazT", [](const Ray& r) { return EpochSeconds(r.start); }},
        {"stopazT", [](const Ray& r) { return EpochSeconds(RayEnd(r)); }},
    };
    for (const auto& attribute : per_row)
      calls_.DoublesAttribute(how.get(), attribute.name, PerRow(sweep_, rows_, attribute.value));
    KnownHow(how.get(), OdimHowAttribute::Group::kDataset);
  }

  // The how attributes of `group` whose values are known; the others stay absent.
  void KnownHow(hid_t how, OdimHowAttribute::Group group) const {
    for (const OdimHowAttribute& attribute : how_) {
      if (attribute.group != group)
        continue;
      if (const auto* real = std::get_if<double>(&attribute.value))
        calls_.DoubleAttribute(how, attribute.name, *real);
      else if (const auto* whole = std::get_if<std::int64_t>(&attribute.value))
        calls_.LongAttribute(how, attribute.name, *whole);
      else if (const auto* text = std::get_if<std::string>(&attribute.value))
        calls_.StringAttribute(how, attribute.name, *text);
    }
  }

  void Data(hid_t dataset, const std::string& name, const EncodedField& field) const {
    const Hdf5Handle data = calls_.CreateGroup(dataset, name.c_str());
    {
      const Hdf5Handle what = calls_.CreateGroup(data.get(), "what");
      const dm_client::FieldScaling scaling = dm_client::ScalingOf(field.field);
      calls_.StringAttribute(what.get(), "quantity", FieldName(Format::kOdim, field.field));
      calls_.DoubleAttribute(what.get(), "gain", scaling.gain);
      calls_.DoubleAttribute(what.get(), "offset", scaling.offset);
      calls_.DoubleAttribute(what.get(), "nodata", field.nodata);
      calls_.DoubleAttribute(what.get(), "undetect", field.undetect);
    }
    const std::string path = "dataset1/" + name + "/data";
    const std::array<hsize_t, 2> shape = {sweep_.rays(), sweep_.bins()};
    const std::array<hsize_t, 2> chunk = {ChunkRows(sweep_.rays(), sweep_.bins()), sweep_.bins()};
    const Hdf5Handle creation = calls_.Untimed(H5P_DATASET_CREATE, "create " + path);
    calls_.Check(H5Pset_chunk(creation.get(), 2, chunk.data()), "create " + path);
    calls_.Check(H5Pset_shuffle(creation.get()), "create " + path);
    calls_.Check(H5Pset_deflate(creation.get(), static_cast<unsigned>(deflate_level_)),
                 "create " + path);
    calls_.Check(H5Pset_fill_value(creation.get(), H5T_NATIVE_UINT16, &field.nodata),
                 "create " + path);
    const Hdf5Handle space =
        calls_.Take(H5Screate_simple(2, shape.data(), nullptr), H5Sclose, "create " + path);
    const Hdf5Handle samples =
        calls_.Take(H5Dcreate2(data.get(), "data", H5T_STD_U16LE, space.get(), H5P_DEFAULT,
                               creation.get(), H5P_DEFAULT),
                    H5Dclose, "create " + path);
    calls_.StringAttribute(samples.get(), "CLASS", "IMAGE");
    calls_.StringAttribute(samples.get(), "IMAGE_VERSION", "1.2");
    calls_.WriteChunks(samples.get(), path, chunk, field);
  }

  const SweepRecord& sweep_;
  const std::string& source_;
  const std::vector<OdimHowAttribute>& how_;
  const RowOrder& rows_;
  int deflate_level_;
  const Hdf5Calls& calls_;
};

}  // namespace

OdimFile::OdimFile(const SweepRecord& sweep, const dm_client::SiteInformation* information,
                   const WriteOptions& options, const std::filesystem::path& path)
    : sweep_(sweep),
      path_(path),
      deflate_level_(options.deflate_level),
      source_(OdimSource(sweep.site(), information)),
      how_(OdimHow(sweep, information)),
      rows_(OdimRowOrder(sweep)),
      fields_(EncodeFields(sweep, rows_.rays, SampleForm::kUnsigned, options, path)) {}

std::vector<unsigned char> OdimFile::Image() const {
  const std::unique_lock<std::mutex> lock = LockFileLibraries();
  const Hdf5Calls calls(path_);
  const OdimWriter writer(sweep_, source_, how_, rows_, deflate_level_, calls);
  Hdf5Handle handle = calls.CreateFile();
  writer.Root(handle.get());
  writer.Dataset(handle.get(), fields_);
  return calls.CloseFile(handle);
}

}  // namespace tolmera::kd::dm_export::internal
