// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"
#include "records.h"

#include <kd_dm_client/site_info.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace kd_dm_python {
namespace {

template <class T>
void Put(py::dict& entry, const char* name, const std::optional<T>& value) {
  if (value)
    entry[name] = *value;
}

// An entry as a dict with the file's member names, absent members left out.
py::dict EntryDict(const dm::SiteInformation& information) {
  py::dict entry;
  Put(entry, "name", information.name);
  if (!information.source.empty())
    entry["source"] = information.source;
  Put(entry, "manufacturer", information.manufacturer);
  Put(entry, "model", information.model);
  Put(entry, "simulated", information.simulated);
  Put(entry, "beam_width_h", information.beam_width_h);
  Put(entry, "beam_width_v", information.beam_width_v);
  Put(entry, "antenna_gain_h", information.antenna_gain_h);
  Put(entry, "antenna_gain_v", information.antenna_gain_v);
  Put(entry, "rx_loss_h", information.rx_loss_h);
  Put(entry, "rx_loss_v", information.rx_loss_v);
  Put(entry, "tx_loss_h", information.tx_loss_h);
  Put(entry, "tx_loss_v", information.tx_loss_v);
  Put(entry, "nominal_power", information.nominal_power);
  Put(entry, "radar_constant_h", information.radar_constant_h);
  Put(entry, "radar_constant_v", information.radar_constant_v);
  Put(entry, "frequency", information.frequency);
  return entry;
}

}  // namespace

void BindSiteInformation(py::module_& module) {
  py::class_<dm::SiteInformationFile>(
      module, "SiteInformationFile",
      "A site information file (docs/site-information.md): what the DM does not send of its\n"
      "sites, one entry per site, keyed by the DM's site id.\n"
      "\n"
      "SiteInformationFile(path) reads the file; a file that cannot be read or does not hold\n"
      "the format raises kd_dm.InvalidArgumentError naming the member and what is wrong. The\n"
      "object pickles (to Dask workers, for instance) as the file's text.")
      .def(py::init([](const std::string& path) { return dm::SiteInformationFile::Read(path); }),
           py::arg("path"))
      .def(
          "find",
          [](const dm::SiteInformationFile& file, py::handle site) -> std::optional<py::dict> {
            const dm::SiteInformation* information = file.Find(SiteFrom(site));
            if (information == nullptr)
              return std::nullopt;
            return EntryDict(*information);
          },
          py::arg("site"),
          "The entry for `site` (a kd_dm.Site) as a dict of the file's members, absent ones\n"
          "left out: the one keyed by the site's id, else the one entry with the site's name;\n"
          "None when there is none (or several entries have that name).")
      .def_property_readonly(
          "sites",
          [](const dm::SiteInformationFile& file) {
            py::dict sites;
            for (const auto& [key, information] : file.sites())
              sites[py::str(key)] = EntryDict(information);
            return sites;
          },
          "Every entry by its key (the DM's site id), as find() gives it.")
      .def(py::pickle([](const dm::SiteInformationFile& file) { return file.Write(); },
                      [](const std::string& text) {
                        return dm::SiteInformationFile::Parse(text,
                                                              "a pickled SiteInformationFile");
                      }));
}

}  // namespace kd_dm_python
