// SPDX-License-Identifier: Apache-2.0
#include "cfradial_file.h"

#include "hdf5_calls.h"
#include "times.h"

#include <kd_dm_client/version.h>
#include <kd_dm_export/export_error.h>

#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

namespace tolmera::kd::dm_export::internal {
namespace {

using dm_client::Field;
using dm_client::SweepMode;
using dm_client::SweepRecord;

constexpr std::size_t kStringLength = 32;
// Memory NetCDF starts a file in; it grows as needed.
constexpr std::size_t kInitialSize = std::size_t{1} << 20;

struct FieldText {
  const char* long_name;
  const char* standard_name;  // empty when CF has none
};

FieldText TextOf(Field field) {
  switch (field) {
    case Field::kV:
      return {"radial velocity of scatterers away from the radar (the DM's moment V)",
              "radial_velocity_of_scatterers_away_from_instrument"};
    // The DM does not say what its DSME angle means: no standard name claims more.
    case Field::kDsme:
      return {"the DM's moment DSME, an angle in degrees from 0 to 360", ""};
    case Field::kSnr:
      return {"signal to noise ratio (the DM's moment SNR)", "signal_to_noise_ratio"};
  }
  return {"", ""};
}

// volume_number: the acquisition start in whole minutes since 1970-01-01T00:00:00Z. Volumes of
// one scan programme follow each other minutes apart, so the numbers grow with time, tell the
// volumes apart and need nothing beyond the record.
int VolumeNumber(dm_client::TimePoint started) {
  return static_cast<int>(
      std::chrono::floor<std::chrono::minutes>(started.time_since_epoch()).count());
}

// CfRadial's Conventions: the base convention and the sub-conventions whose variables the file
// holds.
std::string Conventions(const std::vector<CfRadialVariable>& metadata) {
  std::string conventions = "CF/Radial";
  for (const char* group : {"instrument_parameters", "radar_parameters", "radar_calibration"}) {
    const bool held = std::any_of(metadata.begin(), metadata.end(), [&](const CfRadialVariable& v) {
      return std::string_view(v.meta_group) == group;
    });
    if (held)
      conventions += std::string(" ") + group;
  }
  return conventions;
}

constexpr double kFillValue = -9999.0;

const char* SweepModeText(SweepMode mode) {
  return mode == SweepMode::kRhi ? "rhi" : "azimuth_surveillance";
}

double Seconds(dm_client::TimePoint::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

dm_client::TimePoint CeilToSecond(dm_client::TimePoint time) {
  const dm_client::TimePoint floor = FloorToSecond(time);
  return floor == time ? time : floor + std::chrono::seconds(1);
}

// `text` in a char array of kStringLength, padded with NULs.
std::array<char, kStringLength> Padded(const std::string& text) {
  std::array<char, kStringLength> padded{};
  text.copy(padded.data(), kStringLength - 1);
  return padded;
}

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using NetcdfImage = std::unique_ptr<void, FreeDeleter>;

// The NetCDF calls that define and write one file, which NetCDF keeps in memory. Each call is
// checked: a failing call raises ExportError kWriteFailed naming the file, what was being
// done and NetCDF's reason.
class NetcdfWriter {
 public:
  // Errors name `target`, the file the image becomes.
  explicit NetcdfWriter(std::filesystem::path target) : target_(std::move(target)) {
    Check(nc_create_mem(target_.c_str(), NC_NETCDF4, kInitialSize, &id_), "create the file");
    // Nothing is written twice: the variables are written whole, or their chunks by HDF5.
    int old_mode = 0;
    Check(nc_set_fill(id_, NC_NOFILL, &old_mode), "set up the file");
  }
  ~NetcdfWriter() {
    if (id_ >= 0)
      nc_abort(id_);
  }
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;

  // Closes the file and hands over its bytes.
  NetcdfImage Close(std::size_t& size) {
    NC_memio memory{};
    const int status = nc_close_memio(id_, &memory);
    id_ = -1;
    NetcdfImage image(memory.memory);
    Check(status, "complete the file");
    size = memory.size;
    return image;
  }

  void Check(int status, const std::string& doing) const {
    if (status == NC_NOERR)
      return;
    std::string reason = nc_strerror(status);
    if (status == NC_EHDFERR) {
      // NetCDF says only that HDF5 failed; HDF5 may still hold why.
      const std::string hdf5 = Hdf5Reason();
      reason += hdf5.empty() ? "" : "; " + hdf5;
    }
    throw ExportError(
        ExportError::Kind::kWriteFailed,
        "cannot write '" + target_.string() + "': NetCDF could not " + doing + " (" + reason + ")",
        target_);
  }

  int Dimension(const char* name, std::size_t length) const {
    int dimension = -1;
    Check(nc_def_dim(id_, name, length, &dimension), std::string("define the dimension ") + name);
    return dimension;
  }

  int Variable(const char* name, nc_type type, const std::vector<int>& dimensions) const {
    int variable = -1;
    Check(nc_def_var(id_, name, type, static_cast<int>(dimensions.size()), dimensions.data(),
                     &variable),
          std::string("define the variable ") + name);
    return variable;
  }

  // An attribute of `variable`, or of the file for NC_GLOBAL.
  void Text(int variable, const char* name, const std::string& value) const {
    Check(nc_put_att_text(id_, variable, name, value.size(), value.c_str()),
          std::string("write the attribute ") + name);
  }
  void Double(int variable, const char* name, double value) const {
    Check(nc_put_att_double(id_, variable, name, NC_DOUBLE, 1, &value),
          std::string("write the attribute ") + name);
  }
  void Names(int variable, const char* long_name, const char* standard_name,
             const char* units) const {
    Text(variable, "long_name", long_name);
    if (*standard_name != '\0')
      Text(variable, "standard_name", standard_name);
    if (*units != '\0')
      Text(variable, "units", units);
  }

  int id() const { return id_; }

 private:
  std::filesystem::path target_;
  int id_ = -1;
};

// The file's dimensions and variables, defined and then written.
class CfRadialLayout {
 public:
  CfRadialLayout(const SweepRecord& sweep, const std::vector<CfRadialVariable>& metadata,
                 const std::vector<EncodedField>& fields, int deflate_level, NetcdfWriter& nc)
      : sweep_(sweep),
        metadata_(metadata),
        nc_(nc),
        chunk_{ChunkRows(sweep.rays(), sweep.bins()), sweep.bins()},
        reference_(FloorToSecond(FirstRayStart(sweep))),
        coverage_start_(WholeSecondInstant(reference_)),
        coverage_end_(WholeSecondInstant(CeilToSecond(LastRayEnd(sweep)))) {
    time_ = nc_.Dimension("time", sweep.rays());
    range_ = nc_.Dimension("range", sweep.bins());
    sweep_dimension_ = nc_.Dimension("sweep", 1);
    string_length_ = nc_.Dimension("string_length", kStringLength);
    Globals();
    DefineVolume();
    DefineSweep();
    DefineCoordinates();
    DefineMetadata();
    for (const EncodedField& field : fields)
      DefineField(field, deflate_level);
    nc_.Check(nc_enddef(nc_.id()), "define the file");
  }

  void WriteAllButFields() const {
    const int no_index = 0;
    const int volume_number = VolumeNumber(sweep_.volume().started);
    nc_.Check(nc_put_var_int(nc_.id(), volume_number_, &volume_number), "write volume_number");
    for (const auto& [variable, text] :
         {std::pair{platform_type_, "fixed"}, std::pair{primary_axis_, "axis_z"},
          std::pair{instrument_type_, "radar"}}) {
      nc_.Check(nc_put_var_text(nc_.id(), variable, Padded(text).data()),
                "write the platform's description");
    }
    nc_.Check(nc_put_var_text(nc_.id(), coverage_start_variable_, Padded(coverage_start_).data()),
              "write time_coverage_start");
    nc_.Check(nc_put_var_text(nc_.id(), coverage_end_variable_, Padded(coverage_end_).data()),
              "write time_coverage_end");
    const dm_client::Site& site = sweep_.site();
    nc_.Check(nc_put_var_double(nc_.id(), latitude_, &site.latitude), "write latitude");
    nc_.Check(nc_put_var_double(nc_.id(), longitude_, &site.longitude), "write longitude");
    nc_.Check(nc_put_var_double(nc_.id(), altitude_, &site.altitude), "write altitude");

    const int last_ray = static_cast<int>(sweep_.rays()) - 1;
    nc_.Check(nc_put_var_int(nc_.id(), sweep_number_, &no_index), "write sweep_number");
    nc_.Check(
        nc_put_var_text(nc_.id(), sweep_mode_, Padded(SweepModeText(sweep_.scan().mode)).data()),
        "write sweep_mode");
    nc_.Check(nc_put_var_double(nc_.id(), fixed_angle_, &sweep_.scan().fixed_angle),
              "write fixed_angle");
    nc_.Check(nc_put_var_int(nc_.id(), start_ray_, &no_index), "write sweep_start_ray_index");
    nc_.Check(nc_put_var_int(nc_.id(), end_ray_, &last_ray), "write sweep_end_ray_index");

    std::vector<double> times;
    std::vector<double> azimuths;
    std::vector<double> elevations;
    for (const dm_client::Ray& ray : sweep_.ray_list()) {
      // A ray's time is its centre.
      times.push_back(Seconds(ray.start - reference_) + Seconds(RayEnd(ray) - ray.start) / 2);
      azimuths.push_back(ray.azimuth.centre);
      elevations.push_back(ray.elevation.centre);
    }
    nc_.Check(nc_put_var_double(nc_.id(), time_variable_, times.data()), "write time");
    nc_.Check(nc_put_var_double(nc_.id(), range_variable_, sweep_.ranges().data()), "write range");
    nc_.Check(nc_put_var_double(nc_.id(), azimuth_, azimuths.data()), "write azimuth");
    nc_.Check(nc_put_var_double(nc_.id(), elevation_, elevations.data()), "write elevation");
    WriteMetadata();
  }

  const std::array<hsize_t, 2>& chunk() const { return chunk_; }

 private:
  void Globals() const {
    const dm_client::Site& site = sweep_.site();
    const dm_client::Volume& volume = sweep_.volume();
    nc_.Text(NC_GLOBAL, "Conventions", Conventions(metadata_));
    nc_.Text(NC_GLOBAL, "version", "1.4");
    nc_.Text(NC_GLOBAL, "title",
             site.name + " " + sweep_.scan().name + " " + dm_client::FormatTime(volume.started));
    // The DM does not say who runs the radar.
    nc_.Text(NC_GLOBAL, "institution", "");
    nc_.Text(NC_GLOBAL, "references", "");
    nc_.Text(NC_GLOBAL, "source",
             "radar data manager, volume " + volume.id + ", sweep " + volume.sweep_id);
    nc_.Text(NC_GLOBAL, "history",
             std::string("written by kd_dm_export ") + KD_DM_CLIENT_VERSION_STRING);
    nc_.Text(NC_GLOBAL, "comment", "");
    nc_.Text(NC_GLOBAL, "instrument_name", site.name);
    nc_.Text(NC_GLOBAL, "site_name", site.name);
    nc_.Text(NC_GLOBAL, "scan_name", sweep_.scan().name);
    nc_.Text(NC_GLOBAL, "platform_is_mobile", "false");
    nc_.Text(NC_GLOBAL, "time_coverage_start", coverage_start_);
    nc_.Text(NC_GLOBAL, "time_coverage_end", coverage_end_);
  }

  void DefineVolume() {
    volume_number_ = nc_.Variable("volume_number", NC_INT, {});
    nc_.Names(volume_number_, "data_volume_index_number", "", "");
    nc_.Text(volume_number_, "comment",
             "the volume's acquisition start in whole minutes since 1970-01-01T00:00:00Z");
    platform_type_ = nc_.Variable("platform_type", NC_CHAR, {string_length_});
    nc_.Names(platform_type_, "platform_type", "", "");
    primary_axis_ = nc_.Variable("primary_axis", NC_CHAR, {string_length_});
    nc_.Names(primary_axis_, "primary_axis_of_rotation", "", "");
    instrument_type_ = nc_.Variable("instrument_type", NC_CHAR, {string_length_});
    nc_.Names(instrument_type_, "type_of_instrument", "", "");
    coverage_start_variable_ = nc_.Variable("time_coverage_start", NC_CHAR, {string_length_});
    nc_.Names(coverage_start_variable_, "data_volume_start_time_utc", "", "");
    coverage_end_variable_ = nc_.Variable("time_coverage_end", NC_CHAR, {string_length_});
    nc_.Names(coverage_end_variable_, "data_volume_end_time_utc", "", "");
    latitude_ = nc_.Variable("latitude", NC_DOUBLE, {});
    nc_.Names(latitude_, "latitude", "latitude", "degrees_north");
    longitude_ = nc_.Variable("longitude", NC_DOUBLE, {});
    nc_.Names(longitude_, "longitude", "longitude", "degrees_east");
    altitude_ = nc_.Variable("altitude", NC_DOUBLE, {});
    nc_.Names(altitude_, "altitude", "altitude", "meters");
    nc_.Text(altitude_, "positive", "up");
  }

  void DefineSweep() {
    sweep_number_ = nc_.Variable("sweep_number", NC_INT, {sweep_dimension_});
    nc_.Names(sweep_number_, "sweep_index_number_0_based", "", "");
    sweep_mode_ = nc_.Variable("sweep_mode", NC_CHAR, {sweep_dimension_, string_length_});
    nc_.Names(sweep_mode_, "scan_mode_for_sweep", "", "");
    fixed_angle_ = nc_.Variable("fixed_angle", NC_DOUBLE, {sweep_dimension_});
    nc_.Names(fixed_angle_, "ray_target_fixed_angle", "target_fixed_angle", "degrees");
    start_ray_ = nc_.Variable("sweep_start_ray_index", NC_INT, {sweep_dimension_});
    nc_.Names(start_ray_, "index_of_first_ray_in_sweep", "", "");
    end_ray_ = nc_.Variable("sweep_end_ray_index", NC_INT, {sweep_dimension_});
    nc_.Names(end_ray_, "index_of_last_ray_in_sweep", "", "");
  }

  void DefineCoordinates() {
    time_variable_ = nc_.Variable("time", NC_DOUBLE, {time_});
    nc_.Names(time_variable_, "time at the centre of each ray", "time",
              ("seconds since " + coverage_start_).c_str());
    nc_.Text(time_variable_, "calendar", "standard");
    range_variable_ = nc_.Variable("range", NC_DOUBLE, {range_});
    nc_.Names(range_variable_, "range_to_center_of_measurement_volume",
              "projection_range_coordinate", "meters");
    nc_.Text(range_variable_, "axis", "radial_range_coordinate");
    nc_.Text(range_variable_, "spacing_is_constant", "true");
    nc_.Double(range_variable_, "meters_to_center_of_first_gate", sweep_.ranges()[0]);
    nc_.Double(range_variable_, "meters_between_gates", sweep_.scan().range_step);
    azimuth_ = nc_.Variable("azimuth", NC_DOUBLE, {time_});
    nc_.Names(azimuth_, "ray_azimuth_angle", "ray_azimuth_angle", "degrees");
    nc_.Text(azimuth_, "axis", "radial_azimuth_coordinate");
    elevation_ = nc_.Variable("elevation", NC_DOUBLE, {time_});
    nc_.Names(elevation_, "ray_elevation_angle", "ray_elevation_angle", "degrees");
    nc_.Text(elevation_, "axis", "radial_elevation_coordinate");
    nc_.Text(elevation_, "positive", "up");
  }

  void DefineMetadata() {
    using Shape = CfRadialVariable::Shape;
    int frequency = -1;
    int calibration = -1;
    for (const CfRadialVariable& variable : metadata_) {
      std::vector<int> dimensions;
      switch (variable.shape) {
        case Shape::kScalar:
          break;
        case Shape::kFrequency:
          if (frequency < 0)
            frequency = nc_.Dimension("frequency", 1);
          dimensions = {frequency};
          break;
        case Shape::kPerRay:
          dimensions = {time_};
          break;
        case Shape::kSweepText:
          dimensions = {sweep_dimension_, string_length_};
          break;
        case Shape::kCalibration:
          if (calibration < 0)
            calibration = nc_.Dimension("r_calib", 1);
          dimensions = {calibration};
          break;
      }
      const nc_type type = variable.shape == Shape::kSweepText ? NC_CHAR
                           : variable.integer                  ? NC_INT
                                                               : NC_DOUBLE;
      const int id = nc_.Variable(variable.name, type, dimensions);
      nc_.Names(id, variable.standard_name, variable.standard_name, variable.units);
      nc_.Text(id, "meta_group", variable.meta_group);
      const bool gaps = std::any_of(variable.numbers.begin(), variable.numbers.end(),
                                    [](double value) { return std::isnan(value); });
      if (gaps && variable.integer) {
        const int fill = static_cast<int>(kFillValue);
        nc_.Check(nc_def_var_fill(nc_.id(), id, NC_FILL, &fill), "define a fill value");
      } else if (gaps) {
        nc_.Check(nc_def_var_fill(nc_.id(), id, NC_FILL, &kFillValue), "define a fill value");
      }
      metadata_ids_.push_back(id);
    }
  }

  void WriteMetadata() const {
    for (std::size_t k = 0; k < metadata_.size(); ++k) {
      const CfRadialVariable& variable = metadata_[k];
      const std::string doing = std::string("write ") + variable.name;
      if (variable.shape == CfRadialVariable::Shape::kSweepText) {
        nc_.Check(nc_put_var_text(nc_.id(), metadata_ids_[k], Padded(variable.text).data()), doing);
        continue;
      }
      std::vector<double> numbers = variable.numbers;
      for (double& number : numbers)
        number = std::isnan(number) ? kFillValue : number;
      if (variable.integer) {
        const std::vector<int> whole(numbers.begin(), numbers.end());
        nc_.Check(nc_put_var_int(nc_.id(), metadata_ids_[k], whole.data()), doing);
      } else {
        nc_.Check(nc_put_var_double(nc_.id(), metadata_ids_[k], numbers.data()), doing);
      }
    }
  }

  void DefineField(const EncodedField& field, int deflate_level) const {
    const char* name = FieldName(Format::kCfRadial, field.field);
    const int variable = nc_.Variable(name, NC_SHORT, {time_, range_});
    const FieldText text = TextOf(field.field);
    const dm_client::FieldScaling scaling = dm_client::ScalingOf(field.field);
    nc_.Names(variable, text.long_name, text.standard_name, scaling.units);
    // Stored as the sample less 32768: value = gain * (stored + 32768) + offset.
    nc_.Double(variable, "scale_factor", scaling.gain);
    nc_.Double(variable, "add_offset", scaling.offset + scaling.gain * kSignedOffset);
    const auto fill = static_cast<short>(field.nodata - kSignedOffset);
    nc_.Check(nc_def_var_fill(nc_.id(), variable, NC_FILL, &fill),
              std::string("define the fill value of ") + name);
    nc_.Text(variable, "coordinates", "elevation azimuth range");
    const std::array<std::size_t, 2> chunk = {chunk_[0], chunk_[1]};
    nc_.Check(nc_def_var_chunking(nc_.id(), variable, NC_CHUNKED, chunk.data()),
              std::string("define the chunks of ") + name);
    // Shuffle, then deflate: the filters the encoded chunks were made for.
    nc_.Check(nc_def_var_deflate(nc_.id(), variable, 1, 1, deflate_level),
              std::string("define the compression of ") + name);
  }

  const SweepRecord& sweep_;
  const std::vector<CfRadialVariable>& metadata_;
  std::vector<int> metadata_ids_;
  NetcdfWriter& nc_;
  std::array<hsize_t, 2> chunk_;
  // Ray times count from the first ray's start, rounded down to the second.
  dm_client::TimePoint reference_;
  std::string coverage_start_;
  std::string coverage_end_;
  int time_ = -1, range_ = -1, sweep_dimension_ = -1, string_length_ = -1;
  int volume_number_ = -1, coverage_start_variable_ = -1, coverage_end_variable_ = -1;
  int platform_type_ = -1, primary_axis_ = -1, instrument_type_ = -1;
  int latitude_ = -1, longitude_ = -1, altitude_ = -1;
  int sweep_number_ = -1, sweep_mode_ = -1, fixed_angle_ = -1, start_ray_ = -1, end_ray_ = -1;
  int time_variable_ = -1, range_variable_ = -1, azimuth_ = -1, elevation_ = -1;
};

std::vector<std::size_t> DmOrder(std::size_t rays) {
  std::vector<std::size_t> order(rays);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

}  // namespace

CfRadialFile::CfRadialFile(const SweepRecord& sweep, const dm_client::SiteInformation* information,
                           const WriteOptions& options, const std::filesystem::path& path)
    : sweep_(sweep),
      path_(path),
      deflate_level_(options.deflate_level),
      metadata_(CfRadialVariables(sweep, information)),
      fields_(EncodeFields(sweep, DmOrder(sweep.rays()), SampleForm::kSigned, options, path)) {}

std::vector<unsigned char> CfRadialFile::Image() const {
  const std::unique_lock<std::mutex> lock = LockFileLibraries();
  std::array<hsize_t, 2> chunk{};
  NetcdfImage laid_out;
  std::size_t size = 0;
  {
    NetcdfWriter nc(path_);
    const CfRadialLayout layout(sweep_, metadata_, fields_, deflate_level_, nc);
    layout.WriteAllButFields();
    chunk = layout.chunk();
    laid_out = nc.Close(size);
  }
  const Hdf5Calls calls(path_);
  Hdf5Handle handle = calls.OpenFile(laid_out.get(), size);
  laid_out.reset();
  for (const EncodedField& field : fields_) {
    const char* name = FieldName(Format::kCfRadial, field.field);
    const Hdf5Handle dataset = calls.Take(H5Dopen2(handle.get(), name, H5P_DEFAULT), H5Dclose,
                                          std::string("open ") + name);
    calls.WriteChunks(dataset.get(), name, chunk, field);
  }
  return calls.CloseFile(handle);
}

}  // namespace tolmera::kd::dm_export::internal
