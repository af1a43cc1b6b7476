# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT, a C++ source defining kd_dm_tool::view::PageAssets() with the bytes of the
# page's files in ASSET_DIR. Run at build time by `cmake -P`.
set(files index.html view.css view.js)
set(paths / /view.css /view.js)
set(types text/html text/css text/javascript)
set(arrays "")
set(entries "")
foreach(i RANGE 2)
  list(GET files ${i} file)
  list(GET paths ${i} path)
  list(GET types ${i} type)
  file(READ "${ASSET_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kAsset${i}[] = {${bytes}};\n")
  string(APPEND entries "      {\"${path}\", \"${type}; charset=utf-8\", {kAsset${i}, ${size}}},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from ${ASSET_DIR} by embed_assets.cmake; do not edit.
#include \"assets.h\"

namespace kd_dm_tool::view {
namespace {
${arrays}}  // namespace

const std::vector<Asset>& PageAssets() {
  static const std::vector<Asset> kAssets = {
${entries}  };
  return kAssets;
}

}  // namespace kd_dm_tool::view
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
