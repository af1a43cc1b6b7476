// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_source.h>

#include <utility>

Location::Location() : longitude_(0.0), latitude_(0.0), altitude_(0.0) {}

Location::Location(std::string type, double longitude, double latitude, double altitude)
    : type_(std::move(type)), longitude_(longitude), latitude_(latitude), altitude_(altitude) {}

double Location::getLatitude() const {
  return latitude_;
}
double Location::getLongitude() const {
  return longitude_;
}
double Location::getAltitude() const {
  return altitude_;
}

Source::Source() = default;

Source::Source(std::string id, std::string name, std::string model, std::string type)
    : id_(std::move(id)),
      name_(std::move(name)),
      type_(std::move(type)),
      model_(std::move(model)) {}

std::string Source::getSourceID() const {
  return id_;
}
std::string Source::getSourceName() const {
  return name_;
}
std::string Source::getSourceModel() const {
  return model_;
}
std::string Source::getSourceType() const {
  return type_;
}
Location Source::getSourceLocation() const {
  return location_;
}

void Source::setSourceID(std::string id) {
  id_ = std::move(id);
}
void Source::setSourceName(std::string name) {
  name_ = std::move(name);
}
void Source::setSourceModel(std::string model) {
  model_ = std::move(model);
}
void Source::setSourceType(std::string type) {
  type_ = std::move(type);
}
void Source::setSourceLocation(Location location) {
  location_ = std::move(location);
}
