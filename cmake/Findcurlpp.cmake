# SPDX-License-Identifier: Apache-2.0
# Finds curlpp and defines the imported target curlpp::curlpp. Debian's curlpp.pc carries
# relative paths, so the library and header are looked up directly.
find_path(curlpp_INCLUDE_DIR curlpp/cURLpp.hpp)
find_library(curlpp_LIBRARY curlpp)
find_package(CURL QUIET)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(curlpp REQUIRED_VARS curlpp_LIBRARY curlpp_INCLUDE_DIR CURL_FOUND)

if(curlpp_FOUND AND NOT TARGET curlpp::curlpp)
  add_library(curlpp::curlpp UNKNOWN IMPORTED)
  set_target_properties(curlpp::curlpp PROPERTIES
    IMPORTED_LOCATION "${curlpp_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${curlpp_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES CURL::libcurl)
endif()
mark_as_advanced(curlpp_INCLUDE_DIR curlpp_LIBRARY)
