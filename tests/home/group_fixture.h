#pragma once

// An account's home with the group families against the local service: a
// reload that reads my groups and friends as the service holds them, and
// the shares, sheets and sends each test answers.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "actions_fixture.h"
#include "core/local_store.h"
#include "family_stand_ins.h"
#include "home/ports/group_invites.h"
#include "home/ports/group_life.h"
#include "home/session/people_store.h"
#include "social/group_card.h"
#include "social/invite_api.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"

namespace group_test {

using namespace actions_test;

// The groups and friends as the service holds them now.
inline QCoro::Task<void> readLists(HomePageState* h) {
  const QList<GroupRoom> rooms = co_await h->social().groups();
  const QList<Person> friends = co_await h->social().friends();
  h->groups().setRooms(rooms);
  h->people().setFriends(friends);
}

class GroupE2E : public ActionsE2E {
 protected:
  void SetUp() override {
    ActionsE2E::SetUp();
    fakes.reloading = [this](HomePageState& h) {
      HomePageState* hub = &h;
      return std::make_unique<home_fixture::ReloadBy>([this, hub](bool, bool) {
        ++reloads;
        return readLists(hub);
      });
    };
  }
  void TearDown() override {
    hub.reset();
    service.gateway().setMuted(false);
    test_support::drainEvents();
    ActionsE2E::TearDown();
  }

  // `s`'s home, started, with its lists read.
  void home(const Session& s) {
    hub.reset();
    start(s);
    run(hub->families().reloading().reload(true, false));
  }
  GroupInvites& invites() { return hub->families().groupInvites(); }
  GroupLife& life() { return hub->families().groupLife(); }

  GroupRoom makeGroup(const Session& owner, const QStringList& members, const QString& name, bool isPublic = false) {
    GroupRoom room = runTask(SocialApi(netLine, owner).createGroup(members, name));
    if (isPublic) runTask(InviteApi(netLine, owner).groupMode(room.groupID, true));
    return room;
  }
  void setGroupInvite(const Session& s, const QString& setting) {
    ProfileUpdate more;
    more.groupInvite = setting;
    runTask(SocialApi(netLine, s).updateProfile(QString(), s.email.section(u'@', 0, 0), more));
  }
  // Every save asked so far written to the store.
  bool saved() {
    test_support::drainEvents();
    if (!test_support::spinUntil([this] { return boxes->drained().isFinished(); })) return false;
    QFuture<bool> done = LocalStore::flushThreads();
    return test_support::spinUntil([&] { return done.isFinished(); }) && done.result();
  }
  bool member(const QString& groupID, const Session& s) { return service.state().groups().isMember(groupID, s.userID); }
  // A message as `from` would have sent `text` to me.
  static TextMessage cardFrom(const Session& from, const QString& text) {
    TextMessage m;
    m.id = QStringLiteral("card-") + from.userID;
    m.sendID = from.userID;
    m.text = text;
    m.serviceKind = QStringLiteral("group_invite");
    return m;
  }
  // The sheet joins at once; what it showed is kept.
  void joinOnSheet() {
    fakeWindow->onJoinSheet = [this](JoinSheet sheet) -> QCoro::Task<bool> {
      sheets << sheet.title + u'|' + sheet.subtitle + u'|' + sheet.action;
      try {
        co_await sheet.join();
      } catch (const ChatApiException& e) {
        // A sheet keeps itself open and shows this; here it is closed after.
        sheetRefusals << e.message;
        co_return false;
      }
      co_return true;
    };
  }

  int reloads = 0;
  QStringList sheets, sheetRefusals;
};

}  // namespace group_test
