// SPDX-License-Identifier: Apache-2.0
// The page's files, built into the program (assets/ in the source tree; embed_assets.cmake
// turns them into a source file), so that the viewer needs no files and no network.
#ifndef KD_DM_TOOLS_VIEW_ASSETS_H_
#define KD_DM_TOOLS_VIEW_ASSETS_H_

#include <string_view>
#include <vector>

namespace kd_dm_tool::view {

struct Asset {
  std::string_view path;  // as requested: "/", "/view.js", ...
  std::string_view content_type;
  std::string_view body;
};

const std::vector<Asset>& PageAssets();

}  // namespace kd_dm_tool::view

#endif  // KD_DM_TOOLS_VIEW_ASSETS_H_
