// SPDX-License-Identifier: Apache-2.0
#include "volume_outputs.h"

#include "interrupt.h"
#include "failures.h"
#include "output_file.h"
#include "ppi_picture.h"
#include "table.h"

#include <kd_dm_client/geometry.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;

enum class RowFormat { kCsv, kJson };

constexpr const char* kColumns[] = {"volume", "ray_start", "v",         "range", "dsme",
                                    "snr",    "azimuth",   "elevation", "x",     "y",
                                    "z",      "lat",       "lon"};
constexpr std::size_t kPlainColumns = 8;
constexpr std::size_t kGeorefColumns = 13;

// Seconds since the epoch with the instant's whole fraction, exactly: 1717243200.123456.
std::string EpochSeconds(dm::TimePoint time) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nanos = time.time_since_epoch().count();
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t fraction = nanos % kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  std::string text = std::to_string(seconds);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0')
      digits.pop_back();
    text += "." + digits;
  }
  return text;
}

class RowsOutput final : public VolumeOutput {
 public:
  RowsOutput(const std::string& path, RowFormat format, bool georef)
      : file_(path),
        format_(format),
        columns_(georef ? kGeorefColumns : kPlainColumns),
        v_decimals_(DecimalsOfStep(dm::ScalingOf(dm::Field::kV).gain)),
        dsme_decimals_(DecimalsOfStep(dm::ScalingOf(dm::Field::kDsme).gain)),
        snr_decimals_(DecimalsOfStep(dm::ScalingOf(dm::Field::kSnr).gain)) {
    if (format_ == RowFormat::kCsv) {
      std::string header;
      for (std::size_t c = 0; c < columns_; ++c)
        header += std::string(c == 0 ? "" : ",") + kColumns[c];
      file_.Write(header + "\n");
    } else {
      file_.Write("[");
    }
  }

  void Add(const dm::SweepRecord& sweep) override {
    const std::size_t bins = sweep.bins();
    const std::size_t count = sweep.rays() * bins;
    v_.resize(count);
    dsme_.resize(count);
    snr_.resize(count);
    sweep.Values(dm::Field::kV, v_.data());
    sweep.Values(dm::Field::kDsme, dsme_.data());
    sweep.Values(dm::Field::kSnr, snr_.data());
    std::optional<dm::SweepGeometry> geometry;
    if (columns_ == kGeorefColumns)
      geometry = dm::Georeference(sweep);
    const std::string volume =
        format_ == RowFormat::kCsv ? sweep.volume().id : nlohmann::json(sweep.volume().id).dump();
    for (std::size_t ray = 0; ray < sweep.rays(); ++ray) {
      ThrowIfInterrupted();
      const dm::Ray& r = sweep.ray_list()[ray];
      const std::string time = EpochSeconds(r.start);
      for (std::size_t bin = 0; bin < bins; ++bin) {
        const std::size_t i = ray * bins + bin;
        StartRow();
        Cell(0, volume);
        Cell(1, time);
        Cell(2, v_[i], v_decimals_);
        Cell(3, sweep.ranges()[bin]);
        Cell(4, dsme_[i], dsme_decimals_);
        Cell(5, snr_[i], snr_decimals_);
        Cell(6, r.azimuth.centre);
        Cell(7, r.elevation.centre);
        if (geometry) {
          Cell(8, geometry->x[i]);
          Cell(9, geometry->y[i]);
          Cell(10, geometry->z[i]);
          Cell(11, geometry->latitude[i]);
          Cell(12, geometry->longitude[i]);
        }
        EndRow();
      }
      file_.Write(line_);
      line_.clear();
    }
  }

  void Commit() override {
    if (format_ == RowFormat::kJson)
      file_.Write(rows_ == 0 ? "]\n" : "\n]\n");
    file_.Commit();
  }

  std::string Written() const override { return file_.name(); }

 private:
  void StartRow() {
    if (format_ == RowFormat::kJson)
      line_ += rows_ == 0 ? "\n{" : ",\n{";
    ++rows_;
  }
  void EndRow() { line_ += format_ == RowFormat::kCsv ? "\n" : "}"; }

  // What comes before a cell: the separator, and in JSON the member's name.
  void Name(std::size_t column) {
    if (column > 0)
      line_ += ',';
    if (format_ == RowFormat::kJson) {
      line_ += '"';
      line_ += kColumns[column];
      line_ += "\":";
    }
  }
  void Cell(std::size_t column, const std::string& text) {
    Name(column);
    line_ += text;
  }
  // Without `decimals`, the shortest text that reads back as the same double.
  void Cell(std::size_t column, double value, std::optional<int> decimals = std::nullopt) {
    Name(column);
    if (std::isnan(value)) {
      if (format_ == RowFormat::kJson)
        line_ += "null";
      return;
    }
    if (decimals) {
      AppendFixed(line_, value, *decimals);
      return;
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    line_.append(text, result.ptr);
  }

  OutputFile file_;
  RowFormat format_;
  std::size_t columns_;
  int v_decimals_, dsme_decimals_, snr_decimals_;
  std::uint64_t rows_ = 0;
  std::string line_;  // the rows of one ray
  std::vector<double> v_, dsme_, snr_;
};

class PpiOutput final : public VolumeOutput {
 public:
  explicit PpiOutput(const std::string& path) : file_(path) {}

  void Begin(const dm::Scan& scan, const std::string& window, std::size_t volumes) override {
    if (scan.mode != dm::SweepMode::kPpi) {
      throw Failure("--png draws PPI sweeps; scan '" + scan.name + "' sweeps in " +
                    dm::SweepModeName(scan.mode) + " mode");
    }
    if (volumes == 0)
      throw Failure("no volume of " + window + " to draw");
  }

  void Add(const dm::SweepRecord& sweep) override { latest_ = sweep; }

  // Called when a volume arrived (fetch commits nothing when every volume failed).
  void Commit() override { WritePpiPng(file_, *latest_); }

  std::string Written() const override {
    return file_.name() + " (volume " + latest_->volume().id + ")";
  }

 private:
  OutputFile file_;
  std::optional<dm::SweepRecord> latest_;
};

}  // namespace

std::unique_ptr<VolumeOutput> PpiPng(const std::string& path) {
  return std::make_unique<PpiOutput>(path);
}

std::unique_ptr<VolumeOutput> CsvRows(const std::string& path, bool georef) {
  return std::make_unique<RowsOutput>(path, RowFormat::kCsv, georef);
}

std::unique_ptr<VolumeOutput> JsonRows(const std::string& path, bool georef) {
  return std::make_unique<RowsOutput>(path, RowFormat::kJson, georef);
}

}  // namespace kd_dm_tool
