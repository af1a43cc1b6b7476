# SPDX-License-Identifier: Apache-2.0
# Debian packages of what this build installs: `cpack -G DEB` in the build tree writes them to
# <build>/packages (scripts/package-check.sh installs them into a pristine root and uses them).
# Every install() rule names one of the components below; a component whose part was not built
# makes no package. The packages install under /usr whatever CMAKE_INSTALL_PREFIX is, the
# libraries into CMAKE_INSTALL_LIBDIR, which scripts/package.sh sets to the multiarch folder
# (lib/x86_64-linux-gnu on amd64).
#
#   component  package               holds
#   acqmsg     libacqmsg7            libacqmsg.so.7
#   client     libkd-dm-client       libkd_dm_client.so
#   export     libkd-dm-export1      libkd_dm_export.so.1
#   dev        libkd-dm-client-dev   headers, CMake package, pkg-config files, .proto files, the links
#                                    libacqmsg.so and libkd_dm_export.so
#   tools      kd-dm-tools           kd-dm, its drawing module, manual page and completion; dm-emulator
#   demos      kd-dm-demos           the demonstration services, in lib/kd-dm-demos/
#   python     python3-kd-dm         the Python package kd_dm
#
# Library packages are named after their SONAMEs as Debian names them: libacqmsg.so.7 gives
# libacqmsg7, libkd_dm_export.so.1 libkd-dm-export1, and libkd_dm_client.so, whose SONAME
# carries no version (a published contract), a name without a number.

set(KD_DM_PACKAGE_MAINTAINER
  "kd_dm_client maintainers <maintainers@users.noreply.c-seed-c42d1ec1.example>"
  CACHE STRING "Maintainer field of the Debian packages")
set(KD_DM_DEBIAN_REVISION 1 CACHE STRING
  "Debian revision of the packages (version ${PROJECT_VERSION}-REVISION)")
set(KD_DM_DEBIAN_VERSION "${PROJECT_VERSION}-${KD_DM_DEBIAN_REVISION}")
set(same_version "(= ${KD_DM_DEBIAN_VERSION})")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kd-dm-client)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/compress_manuals.cmake")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KD_DM_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KD_DM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies come from dpkg-shlibdeps. It cannot see the packages of the project's
# own libraries (no installed package declares them), so the packages name those below, at the
# same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# It must still find them, in the build tree, to read what they need in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(library acqmsg kd_dm_client kd_dm_export)
  if(TARGET ${library})
    get_target_property(directory ${library} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${directory}")
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What a consumer's compile needs beyond the packages themselves: the headers the public
# headers include (protobuf's from the generated schema headers, Eigen, Boost's exception and
# stacktrace), which are also what the CMake package's find_dependency() calls and the
# pkg-config file's Requires look up.
find_package(Protobuf REQUIRED)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" protobuf_series "${Protobuf_VERSION}")
set(dev_depends
  "libprotobuf-dev (>= ${protobuf_series})"
  "libeigen3-dev (>= 3.3)"
  "libboost-dev (>= ${KD_DM_BOOST_VERSION})")

get_cmake_property(installed_components COMPONENTS)
set(library_packages "")
foreach(component acqmsg client export)
  if(component IN_LIST installed_components)
    list(APPEND library_packages "${component}")
  endif()
endforeach()

# Sets `out` to `text` broken into lines of at most 79 characters, which lintian asks of a long
# description (cpack indents them).
function(kd_dm_wrap_text text out)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 78)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${wrapped}${line}" PARENT_SCOPE)
endfunction()

# Declares the package of `component`: NAME, SECTION, SUMMARY, DESCRIPTION (paragraphs of the
# long description), DEPENDS (besides what dpkg-shlibdeps finds), RECOMMENDS.
function(kd_dm_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;SECTION;SUMMARY"
    "DESCRIPTION;DEPENDS;RECOMMENDS")
  if(NOT component IN_LIST installed_components)
    return()
  endif()
  string(TOUPPER "${component}" c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME "${arg_NAME}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION "${arg_SECTION}" PARENT_SCOPE)
  set(paragraphs "")
  foreach(paragraph IN LISTS arg_DESCRIPTION)
    kd_dm_wrap_text("${paragraph}" paragraph)
    list(APPEND paragraphs "${paragraph}")
  endforeach()
  list(JOIN paragraphs "\n\n" long)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${arg_SUMMARY}\n${long}" PARENT_SCOPE)
  list(JOIN arg_DEPENDS ", " depends)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  list(JOIN arg_RECOMMENDS ", " recommends)
  set(CPACK_DEBIAN_${c}_PACKAGE_RECOMMENDS "${recommends}" PARENT_SCOPE)
  if(component IN_LIST library_packages)
    set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers"
      PARENT_SCOPE)
  endif()
  # Every Debian package carries its copyright and changelog; they go into packages only.
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright"
      "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${arg_NAME}"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

string(TIMESTAMP KD_DM_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.Debian.in"
  "${PROJECT_BINARY_DIR}/debian/changelog.Debian" @ONLY)
execute_process(COMMAND gzip -9nf "${PROJECT_BINARY_DIR}/debian/changelog.Debian"
  RESULT_VARIABLE gzip_failed)
if(gzip_failed)
  message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/debian/changelog.Debian")
endif()

set(about "kd_dm_client is the client stack for the radar data manager (DM), which serves radar \
sites, scan configurations, acquired volumes and their sweeps' moments over HTTP.")

kd_dm_debian_package(acqmsg NAME libacqmsg7 SECTION libs
  SUMMARY "radar input schema of the radar data manager, compiled"
  DESCRIPTION "${about}"
    "This package holds libacqmsg, the compiled protocol buffer schema (package tkd.pb.input) \
in which the DM's sweep data travel.")
kd_dm_debian_package(client NAME libkd-dm-client SECTION libs
  SUMMARY "client library of the radar data manager"
  DESCRIPTION "${about}"
    "This package holds libkd_dm_client: the query functions of the library's published \
interface and the Session, which keeps its connections, bounds every wait, retries what may \
pass and fetches many volumes at once into decoded sweeps."
  DEPENDS "libacqmsg7 ${same_version}")
kd_dm_debian_package(export NAME libkd-dm-export1 SECTION libs
  SUMMARY "ODIM_H5 and CfRadial files of radar data manager sweeps"
  DESCRIPTION "${about}"
    "This package holds libkd_dm_export, which writes the Session's sweeps as ODIM_H5 \
(version 2.4 conventions) and CfRadial (version 1.4, NetCDF-4) files."
  DEPENDS "libkd-dm-client ${same_version}")

set(dev_own "")
foreach(component IN LISTS library_packages)
  string(TOUPPER "${component}" c)
  list(APPEND dev_own "${CPACK_DEBIAN_${c}_PACKAGE_NAME} ${same_version}")
endforeach()
kd_dm_debian_package(dev NAME libkd-dm-client-dev SECTION libdevel
  SUMMARY "radar data manager client library - development files"
  DESCRIPTION "${about}"
    "This package holds what programs built against libkd_dm_client, libacqmsg and \
libkd_dm_export need: the headers, the CMake package (find_package(kd_dm_client), with the \
component export), the pkg-config files kd_dm_client and kd_dm_export, and the .proto files \
of the schema."
  DEPENDS ${dev_own} ${dev_depends})
# kd-dm links the export library whenever it is built (for --odim and --cfradial).
set(tools_export "")
if("export" IN_LIST library_packages)
  set(tools_export "${CPACK_DEBIAN_EXPORT_PACKAGE_NAME} ${same_version}")
endif()
kd_dm_debian_package(tools NAME kd-dm-tools SECTION science
  SUMMARY "radar data manager from the command line, and a local emulator"
  DESCRIPTION "${about}"
    "kd-dm lists a DM's sites, scan programmes and volumes, fetches volumes into CSV, JSON \
and PPI pictures, and downloads a resumable mirror of a time window. dm-emulator is a local \
DM serving a synthetic radar world or a mirror, for development and tests."
  DEPENDS "libkd-dm-client ${same_version}" "libacqmsg7 ${same_version}" ${tools_export})
kd_dm_debian_package(demos NAME kd-dm-demos SECTION misc
  SUMMARY "demonstration HTTP services of the kd_dm_client server layer"
  DESCRIPTION "${about}"
    "This package holds the nine demonstration services written on the project's HTTP \
server layer. They are not put on the PATH: they lie in /usr/lib/kd-dm-demos/.")
if(KD_DM_PYTHON_VERSION)
  string(REGEX MATCH "^[0-9]+" python_major "${KD_DM_PYTHON_VERSION}")
  string(REGEX MATCH "[0-9]+$" python_minor "${KD_DM_PYTHON_VERSION}")
  math(EXPR python_next "${python_minor} + 1")
  set(python_depends "python3 (>= ${KD_DM_PYTHON_VERSION})"
    "python3 (<< ${python_major}.${python_next})")
endif()
# kd_dm.to_odim and to_cfradial write through the export library when it is built.
if(TARGET kd_dm_export)
  list(APPEND python_depends "libkd-dm-export1 ${same_version}")
endif()
kd_dm_debian_package(python NAME python3-kd-dm SECTION python
  SUMMARY "radar data manager from Python: numpy, xarray and Dask"
  DESCRIPTION "${about}"
    "This package holds the Python package kd_dm: the library's Session from Python, with \
records, numpy arrays and xarray Datasets decoded in C++, and open_volumes, a lazy Dataset \
over many volumes whose chunks Dask fetches where it computes them."
  DEPENDS "libkd-dm-client ${same_version}" ${python_depends} python3-numpy python3-xarray
  RECOMMENDS python3-dask)

include(CPack)
