# Runs cmake/check_layers.cmake over small trees and compares what it says
# line by line: the fixture tree of misplaced includes, a clean tree that
# must pass, and trees that each add one fault to the clean tree.
#
# cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<layers_fixture> -DSCRATCH=<folder> -P check_layers_cases.cmake

cmake_minimum_required(VERSION 3.25)

set(_failed 0)

# Runs the check over `tree`; `rc` gets its exit code, `lines` the lines it
# printed before its closing error.
function(_run tree rc lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${tree} -P ${CHECK}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\nCMake Error at .*$" "" err "${err}")
  string(STRIP "${err}" err)
  string(REPLACE "\n" ";" err "${err}")
  set(${rc} ${code} PARENT_SCOPE)
  set(${lines} "${err}" PARENT_SCOPE)
endfunction()

# The check fails on `tree` and says exactly the expected lines.
function(_expect_faults case tree)
  _run("${tree}" rc lines)
  set(expected ${ARGN})
  if(rc EQUAL 0 OR NOT lines STREQUAL expected)
    list(JOIN expected "\n  " want)
    list(JOIN lines "\n  " got)
    message("${case}: expected a failure saying\n  ${want}\nbut the check ended with ${rc} saying\n  ${got}")
    math(EXPR _failed "${_failed} + 1")
    set(_failed ${_failed} PARENT_SCOPE)
  endif()
endfunction()

function(_write tree path text)
  file(WRITE "${tree}/${path}" "${text}")
endfunction()

# A tree with one of everything the check must let through.
function(_clean_tree tree)
  file(REMOVE_RECURSE "${tree}")
  _write(${tree} app/core/plumbing.h "#pragma once\n")
  # The URL opener is where addresses leave.
  _write(${tree} app/core/ports/url_opener.cpp [=[
#include <QDesktopServices>
bool launch(const QUrl& url) { return QDesktopServices::openUrl(url); }
]=])
  # The kit owns Qt's label.
  _write(${tree} app/kit/zk_label.h [=[
#pragma once
#include <QLabel>
class ZkLabel : public QLabel {
 public:
  static ZkLabel* plain(const QString& text);
};
]=])
  # Named in the check as one per process.
  _write(${tree} app/kit/l10n.cpp [=[
LangState& state() {
  static LangState s;
  return s;
}
]=])
  # Constants, static functions and words in comments are no faults; one
  # way between two folders of a layer is fine.
  _write(${tree} app/social/names.cpp [=[
#include "channels/channel_api.h"
#include "core/plumbing.h"

// Never a QLabel, and never QDesktopServices::openUrl: a static label
// would be shared by every window.
const QRegularExpression& pattern() {
  static const QRegularExpression re(QStringLiteral("^[a-z]+$"));
  static constexpr int kLimit = 3;
  static const char* const kName = "names";
  static const QList<int>* const kNone = nullptr;
  return re;
}

struct Card {
  static Card from(const QString& text);
  static QCoro::Task<void> send(Session session, QString text);
  static bool operator==(const Card&, const Card&);
  ZkLabel* title = nullptr;
};
]=])
  _write(${tree} app/channels/channel_api.h "#pragma once\n")
  # The conversation and the home both read the thread record below them.
  _write(${tree} app/conversation/rows.cpp "#include \"threads/thread.h\"\n")
  _write(${tree} app/threads/thread.h "#pragma once\n")
  _write(${tree} app/home/page.cpp "#include \"conversation/rows.h\"\n")
endfunction()

set(_tree "${SCRATCH}/tree")

_clean_tree(${_tree})
_run(${_tree} _rc _lines)
if(NOT _rc EQUAL 0)
  list(JOIN _lines "\n  " _got)
  message("clean tree: the check failed saying\n  ${_got}")
  math(EXPR _failed "${_failed} + 1")
endif()

_expect_faults("misplaced includes" ${FIXTURE}
  "app/core/up.cpp: includes gates/app_lock.h, from a higher layer"
  "app/core/up.cpp: includes ../kit/zk_style.h, from a higher layer"
  "app/gates/gate.cpp: includes home/pages/home_page.h, from a higher layer"
  "app/kit/view.cpp: includes root/pavlor_app.h, from a higher layer"
  "app/root/pavlor_app.cpp: includes host/qv_notes.h, from outside app/ and engine/"
  "app/weird/odd.h: app/ folder without a layer; place it in cmake/check_layers.cmake"
  "engine/codec.cpp: includes core/plumbing.h, from a higher layer")

_clean_tree(${_tree})
_write(${_tree} app/channels/invite.cpp "#include \"channels/channel_api.h\"\n#include \"social/names.h\"\n")
_expect_faults("folder cycle" ${_tree}
  "app/channels <-> app/social: folders of one layer include each other, move what they share down (app/channels/invite.cpp includes social/names.h, app/social/names.cpp includes channels/channel_api.h)")

_clean_tree(${_tree})
_write(${_tree} app/conversation/header.cpp "#include \"home/pages/home_page.h\"\n")
_expect_faults("conversation and home cycle" ${_tree}
  "app/conversation <-> app/home: folders of one layer include each other, move what they share down (app/conversation/header.cpp includes home/pages/home_page.h, app/home/page.cpp includes conversation/rows.h)")

_clean_tree(${_tree})
_write(${_tree} app/media/viewer.cpp [=[
bool show(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
]=])
_expect_faults("desktop opener" ${_tree}
  "app/media/viewer.cpp: QDesktopServices::openUrl outside the URL opener, open addresses with UrlOpener")

_clean_tree(${_tree})
_write(${_tree} app/home/row.cpp "QWidget* title(const QString& text) {\n  auto* label = new QLabel(text);\n  return label;\n}\n")
_write(${_tree} app/gates/title.h "class Title : public QLabel {};\n")
_expect_faults("raw label" ${_tree}
  "app/gates/title.h: raw QLabel outside app/kit, use ZkLabel"
  "app/home/row.cpp: raw QLabel outside app/kit, use ZkLabel")

_clean_tree(${_tree})
_write(${_tree} app/media/hook.cpp "std::function<void()>& onDone() {\n  static std::function<void()> hook;\n  return hook;\n}\n")
_expect_faults("static hook" ${_tree}
  "app/media/hook.cpp: static std::function hook `hook`; pass it in, or name it in cmake/check_layers.cmake when it is one per process")

# A name allowed once in a file allows one declaration, not two.
_clean_tree(${_tree})
_write(${_tree} app/kit/l10n.cpp [=[
LangState& state() {
  static LangState s;
  return s;
}
QHash<QString, int>& seen() {
  static QHash<QString, int> byUser;
  static auto* s = new QHash<QString, int>();
  static const QHash<QString, int>* shown = nullptr;
  return byUser;
}
]=])
_expect_faults("static objects" ${_tree}
  "app/kit/l10n.cpp: process-wide static `byUser`; pass it in, or name it in cmake/check_layers.cmake when it is one per process"
  "app/kit/l10n.cpp: process-wide static `s`; pass it in, or name it in cmake/check_layers.cmake when it is one per process"
  "app/kit/l10n.cpp: process-wide static `shown`; pass it in, or name it in cmake/check_layers.cmake when it is one per process")

file(REMOVE_RECURSE "${_tree}")
if(_failed GREATER 0)
  message(FATAL_ERROR "check_layers_cases: ${_failed} case(s) failed")
endif()
message("check_layers_cases: every case as expected")
