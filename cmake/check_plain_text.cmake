# Peer text is plain text. Qt's label, static text and tool tips read
# rich text whenever they guess markup in what they are given, so a name
# such as `<img src="/dev/zero">` would be loaded as a picture. Only the
# kit (app/kit) touches them; everyone else shows text through the kit's
# plain entry points (ZkLabel, ZkStaticText, zk_tip) and builds its own
# rich text with ZkRichText, which escapes every word it is given.
#
# cmake -DSOURCE_ROOT=<tree> -P check_plain_text.cmake
# Prints one line per file and name it should not use, and fails when
# there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "check_plain_text: SOURCE_ROOT is not set")
endif()
get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)

# A name and where its use goes instead. Names are matched as whole words,
# in code, strings and comments alike.
set(_names QLabel QStaticText setToolTip QToolTip setTextFormat RichText AutoText)
set(_instead_QLabel "ZkLabel")
set(_instead_QStaticText "ZkStaticText")
set(_instead_setToolTip "zk_tip::set")
set(_instead_QToolTip "zk_tip::show")
set(_instead_setTextFormat "ZkLabel, plain, or ZkLabel::setRichText")
set(_instead_RichText "ZkLabel::setRichText with a ZkRichText")
set(_instead_AutoText "ZkLabel")

file(GLOB_RECURSE _sources RELATIVE "${SOURCE_ROOT}"
  "${SOURCE_ROOT}/app/*.h" "${SOURCE_ROOT}/app/*.hpp" "${SOURCE_ROOT}/app/*.cpp"
  "${SOURCE_ROOT}/engine/*.h" "${SOURCE_ROOT}/engine/*.hpp" "${SOURCE_ROOT}/engine/*.cpp")
list(SORT _sources)

set(_faults 0)
set(_checked 0)
foreach(_file IN LISTS _sources)
  if(_file MATCHES "^app/kit/")
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  file(READ "${SOURCE_ROOT}/${_file}" _text)
  foreach(_name IN LISTS _names)
    string(FIND "${_text}" "${_name}" _at)
    if(_at EQUAL -1)
      continue()
    endif()
    if(_text MATCHES "(^|[^A-Za-z0-9_])${_name}([^A-Za-z0-9_]|$)")
      message("${_file}: ${_name} outside app/kit, use ${_instead_${_name}}")
      math(EXPR _faults "${_faults} + 1")
    endif()
  endforeach()
endforeach()

if(_faults GREATER 0)
  message(FATAL_ERROR "check_plain_text: ${_faults} use(s) of markup-reading text outside app/kit")
endif()
message("check_plain_text: ${_checked} files outside app/kit, none shows text that may be read as markup")
