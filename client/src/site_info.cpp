// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/site_info.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace tolmera::kd::dm_client {
namespace {

using Json = nlohmann::json;

constexpr const char* kVersionMember = "kd_dm_site_information";
constexpr const char* kSitesMember = "sites";
constexpr const char* kNameMember = "name";
constexpr const char* kSourceMember = "source";
constexpr const char* kSimulatedMember = "simulated";
// A site information file is a few kilobytes; anything this large is some other file.
constexpr std::size_t kMaxFileBytes = 16u << 20;

enum class Range { kAny, kAboveZero, kBeamWidth };

struct NumberMember {
  const char* name;
  std::optional<double> SiteInformation::*value;
  Range range;
};
constexpr NumberMember kNumbers[] = {
    {"beam_width_h", &SiteInformation::beam_width_h, Range::kBeamWidth},
    {"beam_width_v", &SiteInformation::beam_width_v, Range::kBeamWidth},
    {"antenna_gain_h", &SiteInformation::antenna_gain_h, Range::kAny},
    {"antenna_gain_v", &SiteInformation::antenna_gain_v, Range::kAny},
    {"rx_loss_h", &SiteInformation::rx_loss_h, Range::kAny},
    {"rx_loss_v", &SiteInformation::rx_loss_v, Range::kAny},
    {"tx_loss_h", &SiteInformation::tx_loss_h, Range::kAny},
    {"tx_loss_v", &SiteInformation::tx_loss_v, Range::kAny},
    {"nominal_power", &SiteInformation::nominal_power, Range::kAboveZero},
    {"radar_constant_h", &SiteInformation::radar_constant_h, Range::kAny},
    {"radar_constant_v", &SiteInformation::radar_constant_v, Range::kAny},
    {"frequency", &SiteInformation::frequency, Range::kAboveZero},
};

// The texts besides the name, which comes first as the entry's second key.
struct TextMember {
  const char* name;
  std::optional<std::string> SiteInformation::*value;
};
constexpr TextMember kTexts[] = {
    {"manufacturer", &SiteInformation::manufacturer},
    {"model", &SiteInformation::model},
};

constexpr const char* kEntryMembers =
    "name, source, manufacturer, model, simulated, beam_width_h, beam_width_v, antenna_gain_h, "
    "antenna_gain_v, rx_loss_h, rx_loss_v, tx_loss_h, tx_loss_v, nominal_power, "
    "radar_constant_h, radar_constant_v, frequency";

// What is wrong with an entry, and where within it.
struct Problem {
  std::string member;  // a path below the entry, such as ".source[\"NOD\"]"; empty: the entry
  std::string what;
};

std::string Quoted(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One step of a member's path in messages: `.member`, and `["key"]` for the keys of the objects
// whose keys are data (site ids, source identifiers).
std::string Step(std::string_view parent, std::string_view key) {
  const bool keyed_by_data = parent == kSitesMember || parent == kSourceMember;
  return keyed_by_data ? "[" + Quoted(key) + "]" : "." + std::string(key);
}

std::string SitePath(std::string_view site_id) {
  return Step({}, kSitesMember) + Step(kSitesMember, site_id);
}

[[noreturn]] void Fail(std::string_view origin, std::string_view member, std::string_view what) {
  std::string message(origin);
  message += ": ";
  if (!member.empty()) {
    message += member;
    message += ": ";
  }
  message += what;
  throw DmError(DmError::Kind::kInvalidArgument, message);
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size())
      return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 0x2)
        return false;
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::string> TextProblem(const std::string& text) {
  if (text.empty())
    return "an empty text; leave the member out instead";
  if (!IsUtf8(text))
    return "a text that is not UTF-8";
  return std::nullopt;
}

std::optional<std::string> NumberProblem(double value, Range range) {
  if (!std::isfinite(value))
    return "a finite number expected, found " + std::string(std::isnan(value) ? "NaN" : "infinity");
  const std::string found = "found " + Json(value).dump();
  switch (range) {
    case Range::kAny:
      return std::nullopt;
    case Range::kAboveZero:
      return value > 0 ? std::nullopt : std::optional("a number above 0 expected, " + found);
    case Range::kBeamWidth:
      return value > 0 && value < 360
                 ? std::nullopt
                 : std::optional("degrees above 0 and below 360 expected, " + found);
  }
  return std::nullopt;
}

// The rules every entry keeps, whether read or set.
std::optional<Problem> EntryProblem(const SiteInformation& entry) {
  if (entry.name) {
    if (auto what = TextProblem(*entry.name))
      return Problem{Step({}, kNameMember), *what};
  }
  for (const auto& [identifier, value] : entry.source) {
    const std::string member = Step({}, kSourceMember) + Step(kSourceMember, identifier);
    if (std::find(kSourceIdentifiers.begin(), kSourceIdentifiers.end(), identifier) ==
        kSourceIdentifiers.end())
      return Problem{member,
                     "not an ODIM source identifier (NOD, WMO, WIGOS, RAD, PLC, ORG, CTY or CMT)"};
    if (auto what = TextProblem(value))
      return Problem{member, *what};
    if (value.find(',') != std::string::npos)
      return Problem{member, "a comma, which would split ODIM's what/source"};
  }
  for (const TextMember& text : kTexts) {
    if (const auto& value = entry.*text.value) {
      if (auto what = TextProblem(*value))
        return Problem{Step({}, text.name), *what};
    }
  }
  for (const NumberMember& number : kNumbers) {
    if (const auto& value = entry.*number.value) {
      if (auto what = NumberProblem(*value, number.range))
        return Problem{Step({}, number.name), *what};
    }
  }
  return std::nullopt;
}

std::string Expected(std::string_view what, const Json& found) {
  return std::string(what) + " expected, found " + (found.is_null() ? "null" : found.type_name());
}

// Reads the members of one entry; the entry's rules are checked afterwards.
class EntryReader {
 public:
  EntryReader(std::string_view origin, std::string path)
      : origin_(origin), path_(std::move(path)) {}

  SiteInformation Read(const Json& json) const {
    if (!json.is_object())
      Fail(origin_, path_, Expected("an object", json));
    SiteInformation entry;
    for (const auto& [member, value] : json.items()) {
      if (member == kNameMember) {
        entry.name = Text(member, value);
      } else if (member == kSourceMember) {
        entry.source = Source(value);
      } else if (member == kSimulatedMember) {
        if (!value.is_boolean())
          Fail(origin_, Member(member), Expected("true or false", value));
        entry.simulated = value.get<bool>();
      } else if (const TextMember* text = Find(kTexts, member)) {
        entry.*text->value = Text(member, value);
      } else if (const NumberMember* number = Find(kNumbers, member)) {
        if (!value.is_number())
          Fail(origin_, Member(member), Expected("a number", value));
        entry.*number->value = value.get<double>();
      } else {
        Fail(origin_, Member(member),
             std::string("not a member of a site's entry, which may have ") + kEntryMembers);
      }
    }
    return entry;
  }

 private:
  template <class Table>
  static auto Find(const Table& table, std::string_view name) -> decltype(&table[0]) {
    for (const auto& row : table) {
      if (name == row.name)
        return &row;
    }
    return nullptr;
  }

  std::string Member(std::string_view member) const { return path_ + Step({}, member); }

  std::string Text(std::string_view member, const Json& value) const {
    if (!value.is_string())
      Fail(origin_, Member(member), Expected("a text", value));
    return value.get<std::string>();
  }

  std::map<std::string, std::string> Source(const Json& json) const {
    if (!json.is_object())
      Fail(origin_, Member(kSourceMember), Expected("an object of identifiers", json));
    std::map<std::string, std::string> source;
    for (const auto& [identifier, value] : json.items()) {
      if (!value.is_string())
        Fail(origin_, Member(kSourceMember) + Step(kSourceMember, identifier),
             Expected("a text", value));
      source.emplace(identifier, value.get<std::string>());
    }
    return source;
  }

  std::string_view origin_;
  std::string path_;
};

// Refuses a member that appears twice in one object: JSON readers keep one of the two values,
// and which one is no rule a user should have to know.
class RepeatedMemberCheck {
 public:
  explicit RepeatedMemberCheck(std::string_view origin) : origin_(origin) {}

  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open_.push_back({event == Json::parse_event_t::array_start, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        open_.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& object = open_.back();
        object.key = parsed.get<std::string>();
        if (!object.keys.insert(object.key).second)
          Fail(origin_, Path(), "the member " + Quoted(object.key) + " appears twice");
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  struct Open {
    bool array;
    std::set<std::string> keys;
    std::string key;  // the member being read
  };

  // The object whose member repeats, as a path from the top.
  std::string Path() const {
    std::string path;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const std::string_view parent = i == 0 ? std::string_view() : open_[i - 1].key;
      path += open_[i].array ? "[]" : Step(parent, open_[i].key);
    }
    return path.empty() ? "the top level" : path;
  }

  std::string_view origin_;
  std::vector<Open> open_;
};

Json ParseJson(std::string_view text, std::string_view origin) {
  try {
    return Json::parse(text.begin(), text.end(), RepeatedMemberCheck(origin));
  } catch (const Json::exception& e) {
    // The library's text starts with its own error id in brackets.
    std::string what = e.what();
    const auto id_end = what.find("] ");
    Fail(origin, {},
         "not valid JSON: " + (id_end == std::string::npos ? what : what.substr(id_end + 2)));
  }
}

void CheckVersion(const Json& root, std::string_view origin) {
  const auto version = root.find(kVersionMember);
  if (version == root.end())
    Fail(origin, {},
         std::string("not a site information file: it has no member \"") + kVersionMember + "\"");
  const std::string member = Step({}, kVersionMember);
  if (!version->is_number_integer())
    Fail(origin, member, Expected("the format version, a whole number", *version));
  if (version->get<std::int64_t>() != SiteInformationFile::kFormatVersion)
    Fail(origin, member,
         "format version " + version->dump() + ", but this library reads version " +
             std::to_string(SiteInformationFile::kFormatVersion));
}

std::string ReadFileText(const std::filesystem::path& path, std::string_view origin) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    Fail(origin, {}, std::string("cannot be opened: ") + std::strerror(errno));
  std::string text;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes)
      Fail(origin, {},
           "larger than " + std::to_string(kMaxFileBytes >> 20) +
               " MiB: not a site information file");
  }
  if (in.bad())
    Fail(origin, {}, std::string("cannot be read: ") + std::strerror(errno));
  return text;
}

}  // namespace

bool operator==(const SiteInformation& a, const SiteInformation& b) {
  const auto members = [](const SiteInformation& s) {
    return std::tie(s.name, s.source, s.manufacturer, s.model, s.simulated, s.beam_width_h,
                    s.beam_width_v, s.antenna_gain_h, s.antenna_gain_v, s.rx_loss_h, s.rx_loss_v,
                    s.tx_loss_h, s.tx_loss_v, s.nominal_power, s.radar_constant_h,
                    s.radar_constant_v, s.frequency);
  };
  return members(a) == members(b);
}

SiteInformationFile SiteInformationFile::Read(const std::filesystem::path& path) {
  const std::string origin = "site information file " + path.string();
  return Parse(ReadFileText(path, origin), origin);
}

SiteInformationFile SiteInformationFile::Parse(std::string_view json, std::string_view origin) {
  const Json root = ParseJson(json, origin);
  if (!root.is_object())
    Fail(origin, {}, "not a site information file: " + Expected("a JSON object", root));
  CheckVersion(root, origin);
  for (const auto& [member, value] : root.items()) {
    if (member != kVersionMember && member != kSitesMember)
      Fail(origin, Step({}, member),
           std::string("not a member of a site information file, which has \"") + kVersionMember +
               "\" and \"" + kSitesMember + "\"");
  }
  const auto sites = root.find(kSitesMember);
  if (sites == root.end())
    Fail(origin, {}, std::string("it has no member \"") + kSitesMember + "\"");
  if (!sites->is_object())
    Fail(origin, Step({}, kSitesMember), Expected("an object of sites by id", *sites));

  SiteInformationFile file;
  for (const auto& [site_id, json_entry] : sites->items()) {
    const std::string path = SitePath(site_id);
    if (site_id.empty())
      Fail(origin, path, "an empty site id");
    SiteInformation entry = EntryReader(origin, path).Read(json_entry);
    if (auto problem = EntryProblem(entry))
      Fail(origin, path + problem->member, problem->what);
    file.sites_.emplace(site_id, std::move(entry));
  }
  return file;
}

const SiteInformation* SiteInformationFile::Find(const Site& site) const {
  if (const auto by_id = sites_.find(site.id); by_id != sites_.end())
    return &by_id->second;
  const SiteInformation* named = nullptr;
  for (const auto& [site_id, entry] : sites_) {
    if (entry.name != site.name)
      continue;
    if (named != nullptr)
      return nullptr;
    named = &entry;
  }
  return named;
}

void SiteInformationFile::Set(const std::string& site_id, SiteInformation information) {
  constexpr std::string_view kOrigin = "site information";
  const std::string path = SitePath(site_id);
  if (site_id.empty())
    Fail(kOrigin, path, "an empty site id");
  if (!IsUtf8(site_id))
    Fail(kOrigin, path, "a site id that is not UTF-8");
  if (auto problem = EntryProblem(information))
    Fail(kOrigin, path + problem->member, problem->what);
  sites_.insert_or_assign(site_id, std::move(information));
}

std::string SiteInformationFile::Write() const {
  using OrderedJson = nlohmann::ordered_json;
  OrderedJson sites = OrderedJson::object();
  for (const auto& [site_id, entry] : sites_) {
    OrderedJson json = OrderedJson::object();
    if (entry.name)
      json[kNameMember] = *entry.name;
    if (!entry.source.empty()) {
      OrderedJson& source = json[kSourceMember] = OrderedJson::object();
      for (const std::string_view identifier : kSourceIdentifiers) {
        if (const auto found = entry.source.find(std::string(identifier));
            found != entry.source.end())
          source[found->first] = found->second;
      }
    }
    for (const TextMember& text : kTexts) {
      if (const auto& value = entry.*text.value)
        json[text.name] = *value;
    }
    if (entry.simulated)
      json[kSimulatedMember] = *entry.simulated;
    for (const NumberMember& number : kNumbers) {
      if (const auto& value = entry.*number.value)
        json[number.name] = *value;
    }
    sites[site_id] = std::move(json);
  }
  OrderedJson root = OrderedJson::object();
  root[kVersionMember] = kFormatVersion;
  root[kSitesMember] = std::move(sites);
  return root.dump(2) + "\n";
}

}  // namespace tolmera::kd::dm_client
