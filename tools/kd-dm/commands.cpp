// SPDX-License-Identifier: Apache-2.0
// The commands that list what the DM holds: sources, scan programmes and volumes.
#include "commands.h"

#include "failures.h"
#include "scan_window.h"
#include "table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace kd_dm_tool {
namespace {

using nlohmann::json;

void Print(const json& document) {
  std::cout << document.dump(2) << '\n';
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string joined;
  for (const auto& item : items)
    joined += (joined.empty() ? "" : separator) + item;
  return joined;
}

json ScanJson(const dm::Scan& scan) {
  return {{"id", scan.id},
          {"name", scan.name},
          {"siteId", scan.site_id},
          {"type", dm::SweepModeName(scan.mode)},
          {"angle", scan.fixed_angle},
          {"rays", scan.rays},
          {"bins", scan.bins},
          {"rangeStart", scan.range_start},
          {"rangeStep", scan.range_step},
          {"moments", scan.moments}};
}

void PrintScans(const dm::Site& site, const std::vector<dm::Scan>& scans, bool as_json) {
  if (as_json) {
    json list = json::array();
    for (const dm::Scan& scan : scans)
      list.push_back(ScanJson(scan));
    Print({{"site", site.name}, {"siteId", site.id}, {"scans", std::move(list)}});
    return;
  }
  Table table({{"NAME"},
               {"ID"},
               {"TYPE"},
               {"ANGLE (\xC2\xB0)", true},
               {"RAYS", true},
               {"BINS", true},
               {"RANGE START (m)", true},
               {"RANGE STEP (m)", true},
               {"MOMENTS"}});
  for (const dm::Scan& scan : scans) {
    table.Add({scan.name, scan.id, dm::SweepModeName(scan.mode), Number(scan.fixed_angle, 3),
               std::to_string(scan.rays), std::to_string(scan.bins), Number(scan.range_start, 3),
               Number(scan.range_step, 3), Join(scan.moments, ",")});
  }
  table.Print(std::cout);
}

}  // namespace

int ListSources(const Invocation& invocation) {
  dm::Session session = OpenSession(invocation);
  const std::vector<dm::Site> sites = session.Sites();
  if (invocation.json_format) {
    json list = json::array();
    for (const dm::Site& site : sites) {
      list.push_back({{"id", site.id},
                      {"name", site.name},
                      {"model", site.model},
                      {"type", site.type},
                      {"longitude", site.longitude},
                      {"latitude", site.latitude},
                      {"altitude", site.altitude}});
    }
    Print({{"url", session.base_url()}, {"sources", std::move(list)}});
    return kSucceeded;
  }
  Table table({{"NAME"},
               {"ID"},
               {"MODEL"},
               {"TYPE"},
               {"LONGITUDE", true},
               {"LATITUDE", true},
               {"ALTITUDE (m)", true}});
  for (const dm::Site& site : sites) {
    table.Add({site.name, site.id, site.model, site.type, Number(site.longitude, 6),
               Number(site.latitude, 6), Number(site.altitude, 1)});
  }
  table.Print(std::cout);
  return kSucceeded;
}

int ListScans(const Invocation& invocation) {
  dm::Session session = OpenSession(invocation);
  const dm::Site site = session.FindSite(invocation.Arg("SITE"));
  PrintScans(site, session.Scans(site), invocation.json_format);
  return kSucceeded;
}

int ListConfigs(const Invocation& invocation) {
  dm::Session session = OpenSession(invocation);
  const dm::Site site = session.FindSite(invocation.Arg("SITE"));
  // FindScan says which scans the site has when it has none of the name.
  const dm::Scan first = session.FindScan(site, invocation.Arg("SCAN"));
  std::vector<dm::Scan> named = session.Scans(site);
  named.erase(std::remove_if(named.begin(), named.end(),
                             [&](const dm::Scan& scan) { return scan.name != first.name; }),
              named.end());
  PrintScans(site, named, invocation.json_format);
  return kSucceeded;
}

int ListVolumes(const Invocation& invocation) {
  const TimeWindow window = ParseWindow(invocation.Arg("START"), invocation.Arg("END"));
  dm::Session session = OpenSession(invocation);
  const ScanWindow found = FindScanWindow(session, invocation, window);
  if (invocation.json_format) {
    json volumes = json::array();
    for (const dm::Volume& volume : found.volumes) {
      volumes.push_back({{"id", volume.id},
                         {"acquisitionStarted", dm::FormatTime(volume.started)},
                         {"acquisitionFinished", dm::FormatTime(volume.finished)},
                         {"sweepId", volume.sweep_id},
                         {"volumeConfigurationId", volume.configuration_id}});
    }
    Print({{"site", found.site.name},
           {"siteId", found.site.id},
           {"scan", found.scan.name},
           {"scanId", found.scan.id},
           {"start", dm::FormatTime(window.start)},
           {"end", dm::FormatTime(window.end)},
           {"volumes", std::move(volumes)}});
    return kSucceeded;
  }
  std::cout << found.Heading() << '\n';
  Table table({{"ACQUISITION STARTED"}, {"ACQUISITION FINISHED"}, {"VOLUME"}});
  for (const dm::Volume& volume : found.volumes)
    table.Add({dm::FormatTime(volume.started), dm::FormatTime(volume.finished), volume.id});
  table.Print(std::cout);
  return kSucceeded;
}

}  // namespace kd_dm_tool
