# SPDX-License-Identifier: Apache-2.0
# The optional parts of the build, each a folder with a switch KD_DM_BUILD_<PART>:
#   AUTO (the default)  build the part when its dependencies are present, else skip it and say why
#   ON                  build the part; a missing dependency stops the configuration
#   OFF                 leave the part out
# A part's folder looks up its own dependencies and calls kd_dm_skip_part() and return() when
# one is missing. The configuration ends with a summary of what was built and what was skipped.

# Declares the switch `switch` of the part described as `title` and sets `out` to what it asks
# for: AUTO, ON or OFF.
function(kd_dm_part_choice switch title out)
  set(${switch} AUTO CACHE STRING "Build ${title}: AUTO (when its dependencies are present), ON or OFF")
  set_property(CACHE ${switch} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${switch}}" choice)
  if(NOT choice STREQUAL "AUTO")
    if(${switch})
      set(choice ON)
    else()
      set(choice OFF)
    endif()
  endif()
  set(${out} ${choice} PARENT_SCOPE)
endfunction()

# Adds the part in `folder` under the switch `switch`, described as `title` in messages.
function(kd_dm_add_part switch folder title)
  kd_dm_part_choice(${switch} "${title}" choice)
  if(choice STREQUAL "OFF")
    _kd_dm_record_part(${switch} "off      ${title}")
    return()
  endif()
  # Read by kd_dm_skip_part() in the part's folder.
  set(KD_DM_PART_SWITCH ${switch})
  set(KD_DM_PART_TITLE "${title}")
  set(KD_DM_PART_REQUIRED ${choice})
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt")
    kd_dm_skip_part("${folder}/ is not in this source tree")
    return()
  endif()
  set_property(GLOBAL PROPERTY KD_DM_PART_SKIPPED FALSE)
  add_subdirectory(${folder})
  get_property(skipped GLOBAL PROPERTY KD_DM_PART_SKIPPED)
  if(NOT skipped)
    _kd_dm_record_part(${switch} "built    ${title}")
  endif()
endfunction()

# Called from a part's folder when `reason` (what is missing, and where to get it) keeps the
# part from being built; the folder then returns.
function(kd_dm_skip_part reason)
  if(KD_DM_PART_REQUIRED STREQUAL "ON")
    message(FATAL_ERROR "${KD_DM_PART_SWITCH}=ON, but ${KD_DM_PART_TITLE} cannot be built: ${reason}")
  endif()
  set_property(GLOBAL PROPERTY KD_DM_PART_SKIPPED TRUE)
  message(STATUS "Skipping ${KD_DM_PART_TITLE}: ${reason} (${KD_DM_PART_SWITCH}=OFF leaves it out)")
  _kd_dm_record_part(${KD_DM_PART_SWITCH} "skipped  ${KD_DM_PART_TITLE}: ${reason}")
endfunction()

# Within a part, notes a piece left out for `reason` while the rest is built.
function(kd_dm_skip_piece piece reason)
  message(STATUS "Skipping ${piece}: ${reason}")
  set_property(GLOBAL APPEND PROPERTY KD_DM_PIECE_SUMMARY "${piece}: ${reason}")
endfunction()

function(kd_dm_print_parts)
  get_property(lines GLOBAL PROPERTY KD_DM_PART_SUMMARY)
  message(STATUS "Optional parts (AUTO builds a part when its dependencies are present):")
  foreach(line IN LISTS lines)
    message(STATUS "  ${line}")
  endforeach()
  get_property(pieces GLOBAL PROPERTY KD_DM_PIECE_SUMMARY)
  if(pieces)
    message(STATUS "Left out of the parts built:")
    foreach(piece IN LISTS pieces)
      message(STATUS "  ${piece}")
    endforeach()
  endif()
endfunction()

function(_kd_dm_record_part label outcome)
  string(LENGTH "${label}" length)
  set(padding " ")
  if(length LESS 22)
    math(EXPR pad "22 - ${length}")
    string(REPEAT " " ${pad} padding)
  endif()
  set_property(GLOBAL APPEND PROPERTY KD_DM_PART_SUMMARY "${label}${padding}${outcome}")
endfunction()

# Whether the fuzzers are built, settled before the first target because libFuzzer instruments
# every object built here: sets `out` to ON or OFF and, when the switch asks for them in vain,
# `missing` to the reason, for the fuzz folder to report. AUTO builds them in a sanitizer build
# (KD_DM_SANITIZE) with a clang that links libFuzzer; ON asks only for the latter.
function(kd_dm_fuzzing out missing)
  kd_dm_part_choice(KD_DM_BUILD_FUZZ "the fuzzers" choice)
  set(reason "")
  if(choice STREQUAL "OFF")
    set(${out} OFF PARENT_SCOPE)
    return()
  elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(reason "they need clang's libFuzzer (-DCMAKE_CXX_COMPILER=clang++)")
  elseif(choice STREQUAL "AUTO" AND NOT KD_DM_SANITIZE)
    set(reason "they are built in sanitizer builds (-DKD_DM_SANITIZE=ON)")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }]]
      KD_DM_CLANG_LINKS_LIBFUZZER)
    if(NOT KD_DM_CLANG_LINKS_LIBFUZZER)
      set(reason "clang cannot link libFuzzer (libclang-rt-14-dev)")
    endif()
  endif()
  if(reason STREQUAL "")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
  set(${missing} "${reason}" PARENT_SCOPE)
endfunction()
