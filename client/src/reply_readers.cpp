#include "internal/reply_readers.h"

#include <kd_dm_client/kd_dm_client.h>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

using nlohmann::json;

// Reduces an integral double modulo 2^64, as the same integer stored into 64 bits would be.
std::uint64_t WrapIntegralDouble(double integral) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!std::isfinite(integral))
    return 0;
  if (std::fabs(integral) >= kTwoTo64)
    integral = std::fmod(integral, kTwoTo64);
  if (integral < -kTwoTo63)
    integral += kTwoTo64;
  if (integral < kTwoTo63)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(integral));
  return static_cast<std::uint64_t>(integral);
}

// A JSON number stored into the integer type T: integers wrap modulo 2^bits, a fraction is
// truncated toward zero first. Anything but a number raises the JSON library's type error.
template <class T>
T WrappedInteger(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return static_cast<T>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case json::value_t::number_float:
      return static_cast<T>(WrapIntegralDouble(std::trunc(value.get<double>())));
    default:
      // Accepts unsigned numbers and raises the type error for every non-number.
      return static_cast<T>(value.get<std::uint64_t>());
  }
}

// True when the object lacks the member or the member is null, {} or []. A value that is
// not an object raises the JSON library's type error.
bool MissingOrEmpty(const json& object, const char* key) {
  if (object.is_object() && !object.contains(key))
    return true;
  return object.at(key).empty();
}

SweepConfigurations ReadSweepConfiguration(const json& object) {
  SweepConfigurations sweep;
  sweep.setSweepType(object.at("type").get<std::string>());
  sweep.setAngle(object.at("angle").get<double>());
  sweep.setStepScaleStart(object.at("stepScaleStart").get<double>());
  sweep.setStepScaleStep(object.at("stepScaleStep").get<double>());
  sweep.setStepScaleCount(WrappedInteger<std::uint64_t>(object.at("stepScaleCount")));
  sweep.setMoments(object.at("moments").get<std::vector<std::string>>());

  const json& range_scale = object.at("rayConfigurations").at(0);
  RayConfigurations rays;
  // The DM's bin count passes through 16 signed bits: 40000 arrives as 2^64 - 25536.
  rays.setStepScaleCount(
      static_cast<std::uint64_t>(WrappedInteger<std::int16_t>(range_scale.at("stepScaleCount"))));
  rays.setStepScaleStart(range_scale.at("stepScaleStart").get<double>());
  rays.setStepScaleStep(range_scale.at("stepScaleStep").get<double>());
  sweep.setRayConfigurations(rays);
  return sweep;
}

void ReadVolumeConfigObject(const json& object, VolumeConfig& config) {
  config.setName(object.at("name").get<std::string>());
  config.setSourceId(object.at("sourceId").get<std::string>());
  config.setUuid(object.at("uuid").get<std::string>());
  config.setSweepConfigurations(
      ReadSweepConfiguration(object.at("sweepConfigurations").at("0").at("0")));
  spdlog::debug("Volume Config name: {}", config.getName());
  spdlog::debug("Volume Config Uuid: {}", config.getUuid());
  spdlog::debug("Volume Config SourceID: {}", config.getSourceId());
}

// An element of the volume list as the volume query reads it: a selected volume's members,
// or the mark of an element the query cannot read.
struct ListedVolume {
  bool readable = false;
  std::string uuid;
  std::string started;
  std::string finished;
  std::string configuration_id;
  std::string sweep_id;
};

// Reads the volume list as the JSON parser goes, without building the document: a DM's list
// names every volume it holds, and its tree would cost many times the body in memory and
// time. It keeps, in the document's element order, each selected element's members and each
// element the query cannot read; the others need nothing. The elements and their members are
// those the whole document would give: an object root's member values in key order, null no
// element, another scalar root one element, and of duplicate member names the last.
class VolumeListReader {
 public:
  explicit VolumeListReader(const std::set<std::string>& selected) : selected_(selected) {}

  std::vector<ListedVolume> TakeElements() {
    if (root_is_object_) {
      for (auto& [key, element] : keyed_)
        listed_.push_back(std::move(element));
    }
    return std::move(listed_);
  }

  // The parser's events.
  bool null() { return Scalar(nullptr, true); }
  bool boolean(bool) { return Scalar(nullptr); }
  bool number_integer(json::number_integer_t) { return Scalar(nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(nullptr); }
  bool number_float(json::number_float_t, const std::string&) { return Scalar(nullptr); }
  bool string(std::string& text) { return Scalar(&text); }
  bool binary(json::binary_t&) { return Scalar(nullptr); }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    switch (depth_) {
      case 1:
        root_key_ = name;
        break;
      case 2:
        if (in_element_)
          member_ = MemberNamed(name);
        break;
      case 3:
        sweeps_key_is_zero_ = in_sweeps_ && name == "0";
        break;
      case 4:
        first_sweep_key_is_zero_ = in_first_sweep_ && name == "0";
        break;
      default:
        break;
    }
    return true;
  }
  // Raises what the parser reports, as parsing the whole document would.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // The members read of an element; "sweeps" / "0" / "0" fills kSweepId.
  enum Member { kUuid, kStarted, kFinished, kConfigurationId, kSweepId, kSweeps, kOther };
  static constexpr int kFieldCount = kSweepId + 1;

  static Member MemberNamed(const std::string& name) {
    if (name == "uuid")
      return kUuid;
    if (name == "acquisitionStarted")
      return kStarted;
    if (name == "acquisitionFinished")
      return kFinished;
    if (name == "volumeConfigurationId")
      return kConfigurationId;
    if (name == "sweeps")
      return kSweeps;
    return kOther;
  }

  // A value at the current depth; `text` is null unless it is a string.
  bool Scalar(std::string* text, bool is_null = false) {
    switch (depth_) {
      case 0:
        if (!is_null)
          AddUnreadable();
        break;
      case 1:
        AddUnreadable();
        break;
      case 2:
        if (in_element_)
          SetMember(text);
        break;
      case 3:
        if (sweeps_key_is_zero_)
          fields_[kSweepId].reset();
        break;
      case 4:
        if (first_sweep_key_is_zero_)
          Set(kSweepId, text);
        break;
      default:
        break;
    }
    return true;
  }

  bool Open(bool is_object) {
    switch (depth_) {
      case 0:
        root_is_object_ = is_object;
        break;
      case 1:
        if (is_object) {
          in_element_ = true;
          for (auto& field : fields_)
            field.reset();
        } else {
          AddUnreadable();
        }
        break;
      case 2:
        if (in_element_) {
          SetMember(nullptr);
          in_sweeps_ = is_object && member_ == kSweeps;
        }
        break;
      case 3:
        if (sweeps_key_is_zero_) {
          fields_[kSweepId].reset();
          in_first_sweep_ = is_object;
        }
        break;
      case 4:
        if (first_sweep_key_is_zero_)
          fields_[kSweepId].reset();
        break;
      default:
        break;
    }
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    switch (depth_) {
      case 1:
        if (in_element_) {
          in_element_ = false;
          AddElement();
        }
        break;
      case 2:
        in_sweeps_ = false;
        sweeps_key_is_zero_ = false;
        break;
      case 3:
        in_first_sweep_ = false;
        first_sweep_key_is_zero_ = false;
        break;
      default:
        break;
    }
    return true;
  }

  // A member of the element with `text` as its value (null when it is not a string).
  void SetMember(std::string* text) {
    if (member_ == kSweeps)
      fields_[kSweepId].reset();
    else if (member_ != kOther)
      Set(member_, text);
  }

  void Set(Member field, std::string* text) {
    if (text != nullptr)
      fields_[field] = std::move(*text);
    else
      fields_[field].reset();
  }

  void AddUnreadable() { Keep(ListedVolume()); }

  void AddElement() {
    if (!fields_[kUuid]) {
      AddUnreadable();
      return;
    }
    if (selected_.count(*fields_[kUuid]) == 0) {
      // Nothing is done for it, but under an object root it replaces an earlier member
      // of the same name.
      if (root_is_object_)
        keyed_.erase(root_key_);
      return;
    }
    ListedVolume element;
    element.readable = std::all_of(std::begin(fields_), std::end(fields_),
                                   [](const auto& field) { return field.has_value(); });
    if (element.readable) {
      element.uuid = std::move(*fields_[kUuid]);
      element.started = std::move(*fields_[kStarted]);
      element.finished = std::move(*fields_[kFinished]);
      element.configuration_id = std::move(*fields_[kConfigurationId]);
      element.sweep_id = std::move(*fields_[kSweepId]);
    }
    Keep(std::move(element));
  }

  void Keep(ListedVolume element) {
    if (root_is_object_)
      keyed_[root_key_] = std::move(element);
    else
      listed_.push_back(std::move(element));
  }

  const std::set<std::string>& selected_;
  int depth_ = 0;
  bool root_is_object_ = false;
  std::string root_key_;
  std::vector<ListedVolume> listed_;
  std::map<std::string, ListedVolume> keyed_;
  // The element being read and where in it the parser is.
  bool in_element_ = false;
  Member member_ = kOther;
  bool in_sweeps_ = false;
  bool sweeps_key_is_zero_ = false;
  bool in_first_sweep_ = false;
  bool first_sweep_key_is_zero_ = false;
  std::optional<std::string> fields_[kFieldCount];
};

}  // namespace

void ReadSources(const std::string& body, std::vector<Source>& sources) {
  json document = json::parse(body);
  // Inserting access: a null root or a root without the member yields null, read as no
  // sources; a root that is not an object or null raises the type error.
  const json& entries = document["sources"];
  for (const json& entry : entries) {
    Source source;
    source.setSourceID(entry.at("id").get<std::string>());
    source.setSourceName(entry.at("name").get<std::string>());
    source.setSourceModel(entry.at("model").get<std::string>());
    source.setSourceType(entry.at("type").get<std::string>());
    const json& location = entry.at("location");
    const json& coordinates = location.at("coordinates");
    const auto altitude = coordinates.at(2).get<double>();
    const auto latitude = coordinates.at(1).get<double>();
    const auto longitude = coordinates.at(0).get<double>();
    source.setSourceLocation(
        Location(location.at("type").get<std::string>(), longitude, latitude, altitude));
    sources.push_back(std::move(source));
  }
}

void ReadVolumeConfig(const std::string& body, VolumeConfig& config) {
  if (body.empty())
    throw std::logic_error("DM_EMPTY_VOL_CONF");
  const json document = json::parse(body);
  if (document.empty())
    throw std::logic_error("DM_VOLUME_CONFIG_ID_NOT_FOUND");
  if (MissingOrEmpty(document, "sweepConfigurations")) {
    throw std::logic_error("DM_SWEEP_CONF_NOT_FOUND");
  }
  ReadVolumeConfigObject(document, config);
}

void ReadVolumeConfigs(const std::string& body, std::vector<VolumeConfig>& configs) {
  json document = json::parse(body);
  // Inserting access: null and [] gain a null first element; an object, string, number or
  // boolean raises the type error.
  if (document[0].empty())
    throw std::logic_error("DM_NO_VOLUME_CONFIG");
  for (const json& element : document) {
    if (MissingOrEmpty(element, "sweepConfigurations")) {
      throw std::logic_error("DM_SWEEP_CONF_NOT_FOUND");
    }
    VolumeConfig config;
    ReadVolumeConfigObject(element, config);
    configs.push_back(std::move(config));
  }
}

void ReadVolumeTimes(const std::string& body, std::set<std::string>& volume_ids) {
  const json document = json::parse(body);
  for (const json& element : document) {
    volume_ids.insert(element.at("uuid").get<std::string>());
  }
}

void ReadVolumeList(const std::string& body, const std::set<std::string>& volume_ids,
                    const VolumeConfig& config, const MomentFetcher& fetch_moments,
                    std::vector<VolumeData>& volumes) {
  VolumeListReader reader(volume_ids);
  json::sax_parse(body, &reader);
  for (ListedVolume& listed : reader.TakeElements()) {
    if (!listed.readable) {
      throw std::runtime_error(
          "a volume list element is not an object, or lacks a member the query reads, or "
          "holds one with another JSON type");
    }
    VolumeData volume;
    volume.setVolumeUuid(listed.uuid);
    volume.setAcquisitionStarted(zulu2epoch(listed.started));
    volume.setAcquisitionFinished(zulu2epoch(listed.finished));
    volume.setVolumeConfigurationId(listed.configuration_id);
    volume.setSweepId(listed.sweep_id);
    volume.setVolumeConfig(config);
    fetch_moments(volume);
    volumes.push_back(std::move(volume));
  }
}

}  // namespace tolmera::kd::dm_client::internal
