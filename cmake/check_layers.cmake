# Dependencies point down: a source file may include headers of its own
# layer or of a lower one, never of a higher one.
#
#   engine <- app/core <- app/kit <- app/gates, app/social, app/media, app/channels
#          <- app/home, app/conversation and the later subsystems <- the root
#
# Channels sit beside social: a group invitation may target a channel, so
# social reads channel records; the home state's channel family, which
# holds the home state, lives with the home.
#
# The root (app/root: the start order, the application's context, the root
# view with its frame, the start screen) may include anything and nothing
# may include it. The translation function (kit/l10n.h) is ground:
# anyone may include it. app/ and engine/ never include host/, localservice/,
# tests/ or benchmarks/: those reach the application through channels or
# test it from outside.
#
# cmake -DSOURCE_ROOT=<tree> -P check_layers.cmake
# Prints one line per include that points up and fails when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "check_layers: SOURCE_ROOT is not set")
endif()
get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)

set(_outside_layer 99)
set(_layer_engine 0)
set(_layer_core 1)
set(_layer_kit 2)
foreach(_dir gates social media channels)
  set(_layer_${_dir} 3)
endforeach()
foreach(_dir home conversation stickers calls moments)
  set(_layer_${_dir} 4)
endforeach()
set(_layer_root 9)
set(_app_dirs core kit gates social media home conversation stickers calls moments channels root)
set(_outside_dirs host localservice tests benchmarks)
set(_ground_files app/kit/l10n.h)

# The layer of a path relative to SOURCE_ROOT into `out`: a number, "" for a
# file of no layer (generated or system), or "unknown" for a folder of app/
# that the table above does not place.
function(_layer_of rel out)
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  if(top STREQUAL "engine")
    set(${out} ${_layer_engine} PARENT_SCOPE)
  elseif(top IN_LIST _outside_dirs)
    set(${out} ${_outside_layer} PARENT_SCOPE)
  elseif(top STREQUAL "app")
    list(LENGTH parts n)
    if(n LESS 3)
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    list(GET parts 1 sub)
    if(DEFINED _layer_${sub})
      set(${out} ${_layer_${sub}} PARENT_SCOPE)
    else()
      set(${out} "unknown" PARENT_SCOPE)
    endif()
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE _sources RELATIVE "${SOURCE_ROOT}"
  "${SOURCE_ROOT}/app/*.h" "${SOURCE_ROOT}/app/*.hpp" "${SOURCE_ROOT}/app/*.cpp"
  "${SOURCE_ROOT}/engine/*.h" "${SOURCE_ROOT}/engine/*.hpp" "${SOURCE_ROOT}/engine/*.cpp")
list(SORT _sources)

set(_violations 0)
foreach(_file IN LISTS _sources)
  _layer_of("${_file}" _from)
  if(_from STREQUAL "unknown")
    message("${_file}: app/ folder without a layer; place it in cmake/check_layers.cmake")
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  get_filename_component(_dir "${_file}" DIRECTORY)
  file(STRINGS "${SOURCE_ROOT}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(_bracket "${CMAKE_MATCH_1}")
    set(_name "${CMAKE_MATCH_2}")
    string(REGEX MATCH "^[^/]+" _first "${_name}")
    # Where the compiler finds it: the project root and app/ are include
    # folders; any other quoted name is beside the including file.
    if(_first STREQUAL "app" OR _first STREQUAL "engine" OR _first IN_LIST _outside_dirs)
      set(_target "${_name}")
    elseif(_first IN_LIST _app_dirs AND _name MATCHES "/")
      set(_target "app/${_name}")
    elseif(_bracket STREQUAL "\"")
      get_filename_component(_abs "${SOURCE_ROOT}/${_dir}/${_name}" ABSOLUTE)
      file(RELATIVE_PATH _target "${SOURCE_ROOT}" "${_abs}")
    else()
      continue()
    endif()
    if(_target IN_LIST _ground_files)
      continue()
    endif()
    _layer_of("${_target}" _to)
    if(_to STREQUAL "" OR _to STREQUAL "unknown")
      continue()
    endif()
    if(_to EQUAL _outside_layer)
      message("${_file}: includes ${_name}, from outside app/ and engine/")
      math(EXPR _violations "${_violations} + 1")
    elseif(_to GREATER _from)
      message("${_file}: includes ${_name}, from a higher layer")
      math(EXPR _violations "${_violations} + 1")
    endif()
  endforeach()
endforeach()

if(_violations GREATER 0)
  message(FATAL_ERROR "check_layers: ${_violations} include(s) point up")
endif()
list(LENGTH _sources _count)
message("check_layers: ${_count} files, every include points down")
