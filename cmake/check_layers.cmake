# How the application's parts reach each other, checked on the source text
# (app/ and engine/) so that it runs in a blink in every build.
#
# Dependencies point down: a source file may include headers of its own
# layer or of a lower one, never of a higher one.
#
#   engine <- app/core <- app/kit <- app/gates, app/social, app/media, app/channels
#          <- app/home, app/conversation and the later subsystems <- the root
#
# The thread record sits beside social, below the home and the
# conversation that both read it. Channels sit beside social: a group invitation may target a channel, so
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
# Folders of one layer do not include each other both ways: what two
# folders share moves down. An address leaves the program only through the
# URL opener. Qt's label stays inside the kit (ZkLabel shows peer text plain).
# What is one per process is few and named below: any other process-wide
# object (a static inside a function or class, a static std::function
# hook) is state that tests must reset and that leaks between accounts;
# pass it in instead.
#
# cmake -DSOURCE_ROOT=<tree> -P check_layers.cmake
# Prints one line per fault and fails when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "check_layers: SOURCE_ROOT is not set")
endif()
get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)

set(_outside_layer 99)
set(_layer_engine 0)
set(_layer_core 1)
set(_layer_kit 2)
foreach(_dir gates social media channels threads)
  set(_layer_${_dir} 3)
endforeach()
foreach(_dir home conversation stickers calls moments)
  set(_layer_${_dir} 4)
endforeach()
set(_layer_root 9)
set(_app_dirs core kit gates social media threads home conversation stickers calls moments channels root)
set(_outside_dirs host localservice tests benchmarks)
set(_ground_files app/kit/l10n.h)

# The one place an address is handed to the desktop.
set(_url_gate app/core/ports/url_opener.cpp)

# Process-wide objects, as "<file>:<name>".
# What truly is one per process: the language, the theme, the store, the
# image cache.
set(_one_per_process
  app/kit/l10n.cpp:s app/kit/l10n.cpp:tick
  app/kit/app_theme.cpp:theme app/kit/app_theme.cpp:b app/kit/app_theme.cpp:v app/kit/app_theme.cpp:mode
  app/kit/app_theme.cpp:scale app/kit/app_theme.cpp:solidThemes app/kit/chat_skin.cpp:style
  app/core/local_store.cpp:store app/core/saved_accounts.cpp:vault
  app/kit/net_image.cpp:m app/kit/net_image_io.cpp:s app/home/views/chat_list_marks.cpp:discs
  # Media every pane shares: the pictures kept for messages, where their
  # thumbnails stand for the viewer's flights.
  app/media/visual_media.cpp:kept app/media/media_origin.cpp:origins
  # Plumbing that holds nobody's state: the system's clock, the event
  # loop's queue of resumptions, per-thread memos, the viewer's decoders,
  # the players' frame converters.
  app/core/clock.cpp:clock app/core/shared_task.cpp:queue app/media/photo_pane.cpp:pool
  app/media/video_source_io.cpp:pool
  app/kit/net_image_io.cpp:random app/kit/stamped_text.cpp:fonts app/moments/moment_card_layout.cpp:heights app/moments/moment_card_layout.cpp:laid
  # Stickers every view shares: the parsed animations and decoded frames,
  # the emoji picked this run and the smile panel's chosen mode.
  app/stickers/sticker_lottie.cpp:c app/stickers/sticker_view.cpp:shelf app/stickers/emoji_table.cpp:recent
  app/stickers/sticker_panel.cpp:m
)
# Due to go: hooks and slots through which a lower layer asks a higher one,
# and knobs tests turn; they become ports and arguments the context hands
# down. None is left; the list stays so that a step back shows here.
set(_hooks_to_go
)
# Due to go: one account's or one window's state kept process-wide. An
# account's moves into its hub, or into a service the context owns for
# every account; the window's moves into its page. None is left; the list
# stays so that a step back shows here.
set(_account_state_to_go
)
# Due to go: services made on first use that the context is to make and
# hand down. None is left; the list stays so that a step back shows here.
set(_services_to_go
)
set(_allowed_statics ${_one_per_process} ${_hooks_to_go} ${_account_state_to_go} ${_services_to_go})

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

# The folder a layer's file belongs to: engine, or app/<subsystem>.
function(_folder_of rel out)
  if(rel MATCHES "^(engine|app/[^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The name a `static` declaration declares into `out`, or "" when the line
# declares a function or a constant. `rest` is the line from `static` on.
function(_static_object rest out)
  set(${out} "" PARENT_SCOPE)
  string(REGEX REPLACE "^static[ \t]+" "" rest "${rest}")
  string(REGEX REPLACE "^((thread_local|inline)[ \t]+)+" "" rest "${rest}")
  # Template arguments may hold anything, even a function type's brackets.
  set(_before "")
  while(NOT rest STREQUAL _before)
    set(_before "${rest}")
    string(REGEX REPLACE "<[^<>]*>" "" rest "${rest}")
  endwhile()
  if(rest MATCHES "^(const|constexpr|constinit)[ \t]")
    # A pointer to constants is itself a variable, unless it is const too.
    if(rest MATCHES "^const[ \t]+[A-Za-z_][A-Za-z0-9_:]*[ \t]*\\*+[ \t]*const[ \t]"
       OR NOT rest MATCHES "^const[ \t]+[A-Za-z_][A-Za-z0-9_:]*[ \t]*\\*+[ \t]*[A-Za-z_]")
      return()
    endif()
    string(REGEX REPLACE "^const[ \t]+" "" rest "${rest}")
  endif()
  # A type, then the name; what follows the name tells an object (`;`, `=`,
  # `{`, or brackets around a value) from a function (brackets around
  # parameters, or none).
  set(_value "[0-9\"'{-]|new[ \t]|nullptr|true|false|QStringLiteral")
  if(rest MATCHES "^[A-Za-z_][A-Za-z0-9_:]*[ \t*&]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*(;|=[^=]|=$|{|$|\\([ \t]*(${_value}))"
     AND NOT CMAKE_MATCH_1 STREQUAL "operator")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE _sources RELATIVE "${SOURCE_ROOT}"
  "${SOURCE_ROOT}/app/*.h" "${SOURCE_ROOT}/app/*.hpp" "${SOURCE_ROOT}/app/*.cpp"
  "${SOURCE_ROOT}/engine/*.h" "${SOURCE_ROOT}/engine/*.hpp" "${SOURCE_ROOT}/engine/*.cpp")
list(SORT _sources)

set(_violations 0)
set(_folders "")
# Each named object allows one declaration; what is left at the end is gone.
set(_allowance ${_allowed_statics})
foreach(_file IN LISTS _sources)
  _layer_of("${_file}" _from)
  if(_from STREQUAL "unknown")
    message("${_file}: app/ folder without a layer; place it in cmake/check_layers.cmake")
    math(EXPR _violations "${_violations} + 1")
    continue()
  endif()
  get_filename_component(_dir "${_file}" DIRECTORY)
  _folder_of("${_file}" _from_folder)
  string(REPLACE "/" "_" _from_key "${_from_folder}")
  # One read per file: only the lines any rule looks at.
  file(STRINGS "${SOURCE_ROOT}/${_file}" _lines
    REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]|(^|[^A-Za-z0-9_])static[ \t]|QDesktopServices|QLabel")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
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
      elseif(_to EQUAL _from)
        # An edge between two folders of one layer, for the cycle search.
        _folder_of("${_target}" _to_folder)
        if(NOT _to_folder STREQUAL _from_folder)
          string(REPLACE "/" "_" _to_key "${_to_folder}")
          if(NOT DEFINED _via_${_from_key}_${_to_key})
            set(_via_${_from_key}_${_to_key} "${_file} includes ${_name}")
            list(APPEND _next_${_from_key} "${_to_folder}")
            list(APPEND _folders "${_from_folder}" "${_to_folder}")
          endif()
        endif()
      endif()
      continue()
    endif()

    # The code of the line: comments say what they like.
    if(_line MATCHES "^[ \t]*(//|/?\\*)")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" _code "${_line}")

    if(_code MATCHES "QDesktopServices[ \t]*::[ \t]*openUrl"
       AND NOT _file IN_LIST _url_gate)
      message("${_file}: QDesktopServices::openUrl outside the URL opener, open addresses with UrlOpener")
      math(EXPR _violations "${_violations} + 1")
    endif()

    if(NOT _file MATCHES "^app/kit/" AND
       _code MATCHES "(new[ \t]+|make_(unique|shared)[ \t]*<[ \t]*|(public|protected|private)[ \t]+|(^|[^A-Za-z0-9_:<>])[ \t]*)QLabel([ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[;({=]|[ \t]*[({>,]|[ \t]*$)")
      message("${_file}: raw QLabel outside app/kit, use ZkLabel")
      math(EXPR _violations "${_violations} + 1")
    endif()

    if(_code MATCHES "(^|[^A-Za-z0-9_])(static[ \t].*)$")
      set(_rest "${CMAKE_MATCH_2}")
      if(_rest MATCHES "^static[ \t]+((thread_local|inline|const|constexpr)[ \t]+)*std::function[ \t]*<")
        set(_kind "static std::function hook")
        string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*[ \t]*(;|=|{|$)" _tail "${_rest}")
        string(REGEX REPLACE "[ \t]*(;|=|{)$" "" _static "${_tail}")
      else()
        set(_kind "process-wide static")
        _static_object("${_rest}" _static)
      endif()
      if(NOT _static STREQUAL "")
        list(FIND _allowance "${_file}:${_static}" _at)
        if(_at GREATER -1)
          list(REMOVE_AT _allowance ${_at})
        else()
          message("${_file}: ${_kind} `${_static}`; pass it in, or name it in cmake/check_layers.cmake when it is one per process")
          math(EXPR _violations "${_violations} + 1")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

# Folders of one layer that reach each other through their includes: each
# group once, with the include that leads from each folder to the next.
list(REMOVE_DUPLICATES _folders)
list(SORT _folders)
foreach(_start IN LISTS _folders)
  string(REPLACE "/" "_" _key "${_start}")
  set(_reach_${_key} "")
  set(_todo "${_start}")
  while(_todo)
    list(POP_FRONT _todo _at)
    string(REPLACE "/" "_" _at_key "${_at}")
    foreach(_to IN LISTS _next_${_at_key})
      if(NOT _to IN_LIST _reach_${_key})
        list(APPEND _reach_${_key} "${_to}")
        list(APPEND _todo "${_to}")
      endif()
    endforeach()
  endwhile()
endforeach()
set(_placed "")
foreach(_start IN LISTS _folders)
  string(REPLACE "/" "_" _key "${_start}")
  if(_start IN_LIST _placed OR NOT _start IN_LIST _reach_${_key})
    continue()
  endif()
  set(_group "")
  foreach(_other IN LISTS _folders)
    string(REPLACE "/" "_" _other_key "${_other}")
    if(_other IN_LIST _reach_${_key} AND _start IN_LIST _reach_${_other_key})
      list(APPEND _group "${_other}")
    endif()
  endforeach()
  list(APPEND _placed ${_group})
  set(_through "")
  foreach(_a IN LISTS _group)
    string(REPLACE "/" "_" _a_key "${_a}")
    foreach(_b IN LISTS _group)
      string(REPLACE "/" "_" _b_key "${_b}")
      if(DEFINED _via_${_a_key}_${_b_key})
        list(APPEND _through "${_via_${_a_key}_${_b_key}}")
      endif()
    endforeach()
  endforeach()
  list(JOIN _group " <-> " _named)
  list(JOIN _through ", " _edges)
  message("${_named}: folders of one layer include each other, move what they share down (${_edges})")
  math(EXPR _violations "${_violations} + 1")
endforeach()

# Named process-wide objects that are gone from the project: their names
# may leave the list.
if(EXISTS "${SOURCE_ROOT}/CMakeLists.txt")
  foreach(_entry IN LISTS _allowance)
    message("note: ${_entry} is named in cmake/check_layers.cmake but no longer declared")
  endforeach()
endif()

if(_violations GREATER 0)
  message(FATAL_ERROR "check_layers: ${_violations} fault(s)")
endif()
list(LENGTH _sources _count)
message("check_layers: ${_count} files, every include points down, no folder cycle, no stray process-wide state")
