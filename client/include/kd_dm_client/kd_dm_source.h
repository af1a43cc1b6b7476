// SPDX-License-Identifier: Apache-2.0
// Value records of a radar source (a site) and its position, as the DM's source list
// describes them.
#ifndef KD_DM_CLIENT_KD_DM_SOURCE_H_
#define KD_DM_CLIENT_KD_DM_SOURCE_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <string>

// A site position. Replaced whole: there are no setters.
class KD_DM_CLIENT_EXPORT Location {
 public:
  // Empty type, all coordinates zero.
  Location();
  Location(std::string type, double longitude, double latitude, double altitude);

  double getLatitude() const;
  double getLongitude() const;
  double getAltitude() const;

 private:
  std::string type_;  // travels with copies; the DM's location "type" text
  double longitude_;
  double latitude_;
  double altitude_;
};

// A radar source: identifier, site name, type, model and location.
class KD_DM_CLIENT_EXPORT Source {
 public:
  Source();
  // The model comes before the type here, the reverse of the field order.
  Source(std::string id, std::string name, std::string model, std::string type);

  std::string getSourceID() const;
  std::string getSourceName() const;
  std::string getSourceModel() const;
  std::string getSourceType() const;
  Location getSourceLocation() const;

  void setSourceID(std::string id);
  void setSourceName(std::string name);
  void setSourceModel(std::string model);
  void setSourceType(std::string type);
  void setSourceLocation(Location location);

 private:
  std::string id_;
  std::string name_;
  std::string type_;
  std::string model_;
  Location location_;
};

#endif  // KD_DM_CLIENT_KD_DM_SOURCE_H_
