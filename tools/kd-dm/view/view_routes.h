// SPDX-License-Identifier: Apache-2.0
// What the viewer answers, request by request: the page's files and the API the page reads.
//
//   GET /                                the page (also /view.js, /view.css)
//   GET /api/sites                       the DM's sites
//   GET /api/sites/{site id}/scans       a site's scan programmes
//   GET /api/scans/{scan id}/volumes?start=T&end=T
//                                        the volumes acquired in [start, end)
//   GET /api/sweeps/{volume id}/{V|DSME|SNR}
//                                        one field of the volume's sweep (sweep_reply.h)
//   GET /api/colour-maps                 the fields' colour tables (colour_maps.h)
//
// Only GET and HEAD, only these paths (else 405 or 404), and only for a Host header naming the
// server itself (else 403): a page of another origin that a rebound DNS name points here
// reads nothing. Lists are JSON; a DM error is a JSON {"error": the Session's text} with 502
// (404 for what the DM does not have, 400 for a bad time). Every reply carries a strict
// Content-Security-Policy. Nothing is written to disk.
#ifndef KD_DM_TOOLS_VIEW_VIEW_ROUTES_H_
#define KD_DM_TOOLS_VIEW_VIEW_ROUTES_H_

#include "dm_access.h"

#include <served/request.hpp>
#include <served/response.hpp>

#include <string>
#include <vector>

namespace kd_dm_tool::view {

class ViewRoutes {
 public:
  // `hosts`: the Host header values accepted (compared without regard to case), e.g.
  // "127.0.0.1:8470". The access must outlive the routes.
  ViewRoutes(DmAccess& access, std::vector<std::string> hosts);

  void Answer(served::response& res, const served::request& req) const;

 private:
  void AnswerApi(served::response& res, const served::request& req,
                 const std::vector<std::string>& segments) const;

  DmAccess& access_;
  std::vector<std::string> hosts_;
};

}  // namespace kd_dm_tool::view

#endif  // KD_DM_TOOLS_VIEW_VIEW_ROUTES_H_
