#pragma once

// What the group information tests share: Amy owns a group in which Bob is
// an admin and Cat a plain member, on the local service; the page opens
// over a first page of a real window and records what it tells its opener.
#include <any>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>

#include "core/shared_task.h"
#include "info_pages_support.h"
#include "social/invite_api.h"
#include "kit/zk_style_views.h"
#include "service_e2e.h"
#include "social/info_pages_group.h"

namespace group_info_test {

using namespace info_pages_test;

inline QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// The page's controls by name.
template <typename T = ZkRow>
T* row(QWidget* page, const char* name) {
  return page->findChild<T*>(QString::fromLatin1(name));
}
inline QString rowTitle(QWidget* page, const char* name) {
  ZkRow* r = row(page, name);
  return r ? r->options().title : QString();
}
inline QString rowValue(QWidget* page, const char* name) {
  ZkRow* r = row(page, name);
  return r ? r->options().value : QString();
}
inline QStringList actionLabels(QWidget* page) {
  QStringList out;
  if (auto* actions = page->findChild<ZkActionRow*>(QStringLiteral("groupActions"))) {
    for (const ZkAction& a : actions->actions()) out << a.label;
  }
  return out;
}
// Taps the row `name` and lets what it opens come up.
inline void tap(QWidget* page, const char* name) {
  ZkRow* r = row(page, name);
  ASSERT_NE(r, nullptr) << name;
  click(r);
}

class GroupInfoFixture : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    useLightChinese();
    window = std::make_unique<Window>();
    ZkToastHost::install(window->get(), clock);
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
    SocialApi owner(netLine, amy);
    room = runTask(owner.createGroup({bob.userID, cat.userID}, QStringLiteral("team")));
    runTask(owner.setMemberRole(room.groupID, bob.userID, true));
    room = runTask(owner.findGroup(room.groupID)).value();
  }
  void TearDown() override {
    http.hold = {};
    window.reset();
    settle();
    endHeld();
    settle();
    ServiceE2E::TearDown();
  }

  localservice::GroupRecord& stored() { return *service.state().groups().find(room.groupID); }
  GroupRoom fresh() { return runTask(SocialApi(netLine, amy).findGroup(room.groupID)).value(); }

  QString nameOf(const Session& who) const {
    return who.userID == amy.userID ? QStringLiteral("amy") : who.userID == bob.userID ? QStringLiteral("bob")
                                                                                       : QStringLiteral("cat");
  }

  // The inputs a home would give `who` for `group`, recording each call.
  GroupInfoPage::Inputs inputs(const Session& who, const GroupRoom& group) {
    GroupInfoPage::Inputs in;
    in.files = picker;
    in.room = group;
    in.myUserID = who.userID;
    in.myName = nameOf(who);
    in.friends = friends;
    in.onChanged = [this](GroupRoom g) { changed << g; };
    in.onNotice = [this](QString text) -> QCoro::Task<void> {
      notices << text;
      if (onNotice) co_await onNotice(text);
    };
    in.onPostNotice = [this](GroupRoom g) -> QCoro::Task<void> {
      posted << g;
      co_return;
    };
    in.onMuteChanged = [this](bool m) { mutes << m; };
    in.onJumpTo = [this](const QString& id) {
      jumps << id;
      // The page has already closed by now.
      closedBeforeJump = current && !current->shown();
    };
    in.onInvite = [this](QStringList ids) -> QCoro::Task<void> {
      invited << ids;
      co_return;
    };
    in.onShare = [this](GroupRoom g) -> QCoro::Task<void> {
      shared << g;
      co_return;
    };
    in.onClearHistory = []() -> QCoro::Task<void> { co_return; };
    return in;
  }

  // Pushes the page and, unless told, waits until both loads answered.
  GroupInfoPage* open(const Session& who, GroupInfoPage::Inputs in, bool waitLoads = true) {
    auto* page = new GroupInfoPage(SocialApi(netLine, who), InviteApi(netLine, who), std::move(in));
    current = page;
    result.reset();
    [](QPointer<PageStack> stack, QWidget* p, std::optional<std::any>* out) -> QCoro::Task<void> {
      const std::any answer = co_await stack->push(p, {QStringLiteral("groupInfo")});
      *out = answer;
    }(window->stack, page, &result);
    if (waitLoads) EXPECT_TRUE(test_support::spinUntil([page] { return page->loadsRunning() == 0; }));
    settle();
    return page;
  }
  GroupInfoPage* open(const Session& who) { return open(who, inputs(who, room)); }

  // Whether a request whose path ends so waits for the test.
  bool holding(const QString& pathEnd) const {
    for (const auto& s : http.sent) {
      if (s.pending() && s.path().endsWith(pathEnd)) return true;
    }
    return false;
  }
  // Sends the held requests whose path ends so on to the service.
  void passHeld(const QString& pathEnd) {
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending() && http.sent[i].path().endsWith(pathEnd)) http.pass(i);
    }
  }
  void refuseHeld(const QString& pathEnd, const QByteArray& body) {
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending() && http.sent[i].path().endsWith(pathEnd)) http.reply(i, body);
    }
  }
  // Whatever still waits ends, so nothing is left hanging at the end.
  void endHeld() {
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.fail(i, QStringLiteral("test ended"));
    }
    settle();
  }
  QWidget* top() const { return window->stack->top(); }

  std::unique_ptr<Window> window;
  Session amy, bob, cat;
  GroupRoom room;
  QList<Person> friends;
  std::function<QCoro::Task<void>(QString)> onNotice;
  QList<GroupRoom> changed, posted, shared;
  QStringList notices, jumps;
  QList<bool> mutes;
  QList<QStringList> invited;
  bool closedBeforeJump = false;
  QPointer<GroupInfoPage> current;
  // Where the pages pick the group's photo; none picks nothing.
  FilePicker* picker = nullptr;
  std::optional<std::any> result;
};

}  // namespace group_info_test
