/*
 * Destroys the home's hub while one of its coroutines waits for the service, then lets the answer
 * in and checks that the coroutine ends without touching anything. `SetUp` makes the accounts and
 * scripts the window, and `startMine` gives a fresh hub with a group, a friend and two messages.
 * Each test then holds HTTP requests or mutes the gateway, starts a flow, resets `hub`, and lifts
 * the hold. What was shown, sent or stored is compared with counts taken earlier, so the order of
 * those snapshots is part of the test.
 */
#include <functional>
#include <map>
#include <optional>

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/local_store.h"
#include "home/families/home_reload.h"
#include "home/ports/accounts.h"
#include "home/ports/cards.h"
#include "home/ports/deleting.h"
#include "home/ports/devices.h"
#include "home/ports/edits.h"
#include "home/ports/forwarding.h"
#include "home/ports/group_invites.h"
#include "home/ports/friend_actions.h"
#include "home/ports/group_notices.h"
#include "home/ports/history.h"
#include "home/ports/list_search.h"
#include "home/ports/moderation.h"
#include "home/ports/pins.h"
#include "home/ports/reactions.h"
#include "home/ports/reads.h"
#include "home/ports/reloading.h"
#include "home/ports/rosters.h"
#include "home/ports/sending.h"
#include "home/ports/standing_rules.h"
#include "home/ports/thread_info.h"
#include "home/session/groups_store.h"
#include "home/session/profile_store.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/reads_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace actions_test;

// The gateway's code for a message sent.
constexpr int kSendFrame = 1003;

// I own a group with one member and have a friend; the group is open with
// the member's message and one of mine in it.
class FamiliesOwnerGone : public ActionsE2E {
 protected:
  void SetUp() override {
    ActionsE2E::SetUp();
    me = account(QStringLiteral("amy"));
    member = account(QStringLiteral("max"));
    pal = account(QStringLiteral("bob"));
    befriend(me, pal);
    service.state().groups().create(QStringLiteral("g1"), me.userID, {member.userID}, 1);
    // Every question asked below is answered yes at once. A dismissed one could end a flow before
    // its request goes out, and there would be nothing to leave midway.
    fakeWindow->onConfirm = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    fakeWindow->onConfirmPlain = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    fakeWindow->onConfirmTwice = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    fakeWindow->onPickMuteSeconds = [](QRect) -> QCoro::Task<std::optional<qint64>> { co_return 600; };
    fakeWindow->onReportReason = [](QString) -> QCoro::Task<std::optional<QString>> {
      co_return QStringLiteral("spam");
    };
    fakeWindow->onAskDelete = [](std::optional<QString>, QString,
                                 std::optional<QString>) -> QCoro::Task<std::optional<DeleteChoice>> {
      co_return DeleteChoice{true, false};
    };
  }
  // The hub goes before the services it uses. Unmuting matters when an assertion left a test early
  // with the gateway still muted, and the drain lets leftover coroutines finish before the fixture
  // is taken down.
  void TearDown() override {
    hub.reset();
    service.gateway().setMuted(false);
    test_support::drainEvents();
    ActionsE2E::TearDown();
  }

  // Called once for each case, since every case destroys its hub. It needs a service that answers:
  // a hold or mute left from the case before would stall the loading here.
  void startMine() {
    start(me);
    loadGroups(*hub);
    run(hub->families().rosters().loadPinRole(QStringLiteral("g1"), true));
    Thread& g = open(*hub, QStringLiteral("g1"), true);
    TextMessage theirs = home_fixture::text(QStringLiteral("x1"), member.userID, QStringLiteral("g1"),
                                            clock.nowMs() - 2000, 5, QStringLiteral("first"));
    theirs.groupID = QStringLiteral("g1");
    TextMessage own = mine(me, QStringLiteral("m1"), clock.nowMs() - 1000, QStringLiteral("hi"));
    own.groupID = QStringLiteral("g1");
    own.seq = 6;
    // The rows rely on this order: index 0 is the member's message, used to pin, react, report and
    // forward, and index 1 is mine, used to delete and edit.
    g.messages = {theirs, own};
    // Gives the friend an open chat under `u:` and the user id, the key by which the friend action
    // rows name it.
    hub->threads().insert(QStringLiteral("u:") + pal.userID, Thread(pal.userID, false, pal.userID));
    // Picks the friend's chat as the target, so forwarding and sharing go on to their requests
    // instead of ending at the picker.
    fakeWindow->onPickForward = [this](ForwardPick) -> QCoro::Task<QList<Thread>> {
      co_return QList<Thread>{Thread(pal.userID, false, pal.userID)};
    };
  }
  // Needs a live hub with the thread `g:g1` in it, as the result is dereferenced unchecked. Do not
  // keep the reference past `hub.reset()`.
  Thread& group() { return *hub->threads().edit(QStringLiteral("g:g1")); }
  GroupMember theMember() {
    for (const GroupMember& m : hub->groups().members().value(QStringLiteral("g1"))) {
      if (m.userID == member.userID) return m;
    }
    // `ASSERT_` macros return void and cannot be used in a function with a result, so the failure
    // is recorded and an empty member goes back.
    ADD_FAILURE() << "no roster";
    return {};
  }

  // The requests still unanswered that were sent from `mark` on.
  QList<int> heldSince(qsizetype mark) const {
    // The results are indexes into `http.sent`, ready for `reply` and `pass`. With `mark` 7 and
    // nine requests sent, of which only the last is unanswered, the list is {8}.
    QList<int> out;
    for (int i = static_cast<int>(mark); i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) out << i;
    }
    return out;
  }
  // Every save asked so far written to the store.
  bool saved() {
    test_support::drainEvents();
    if (!test_support::spinUntil([this] { return boxes->drained().isFinished(); })) return false;
    QFuture<bool> done = LocalStore::flushThreads();
    return test_support::spinUntil([&] { return done.isFinished(); }) && done.result();
  }
  // What the profile's store holds, key by key.
  static std::map<QString, std::optional<QString>> stored() {
    std::map<QString, std::optional<QString>> out;
    for (const QString& key : LocalStore::keys()) out[key] = LocalStore::getString(key);
    return out;
  }

  Session me, member, pal;
};

// Each family that waits on the service, left by its hub while its request
// is out: once the answer (or the gateway's silence) comes, nothing of the
// hub is read or written, and nothing is shown, saved or asked again.
TEST_F(FamiliesOwnerGone, ALateAnswerTouchesNothing) {
  struct Row {
    const char* family;
    std::function<QCoro::Task<void>(HomePageState&)> run;
    // Only the reloading row sets this, as it needs the real `HomeReload` in place of what the
    // fixture uses.
    bool realReload = false;
  };
  // Turns a task with a result into one without, so that all rows share one signature. The task is
  // taken by value: the coroutine's frame then owns it for as long as it waits.
  const auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  const QList<Row> rows{
      {"reloading", [](HomePageState& h) { return h.families().reloading().reload(false, false); }, true},
      {"history: pull", [](HomePageState& h) { return h.families().history().pullHistory(false); }},
      {"history: group past",
       [](HomePageState& h) { return h.families().history().fillGroupPast(QStringLiteral("g1")); }},
      {"history: neighbours",
       [discard](HomePageState& h) { return discard(h.families().history().loadNeighbor(5, true)); }},
      {"standing", [](HomePageState& h) { return h.families().standingRules().checkStandingOf(true); }},
      {"devices", [](HomePageState& h) { return h.families().devices().syncDevice(); }},
      {"pins", [this](HomePageState& h) { return h.families().pins().pinMessage(group().messages[0]); }},
      {"reactions",
       [this](HomePageState& h) {
         return h.families().reactions().toggleReaction(group().messages[0], QString::fromUtf8("\xF0\x9F\x91\x8D"));
       }},
      {"moderation: mute",
       [this](HomePageState& h) {
         return h.families().moderation().toggleMute(h.groups().rooms().value(0), theMember(), QRect());
       }},
      {"moderation: remove",
       [this](HomePageState& h) {
         return h.families().moderation().kickMember(h.groups().rooms().value(0), theMember());
       }},
      {"moderation: report",
       [this](HomePageState& h) {
         return h.families().moderation().reportMessage(QStringLiteral("g1"), group().messages[0]);
       }},
      {"deleting", [this](HomePageState& h) { return h.families().deleting().deleteMessages({group().messages[1]}); }},
      {"sending", [](HomePageState& h) { return h.families().sending().send(QStringLiteral("hello")); }},
      {"edits",
       [this](HomePageState& h) {
         // `commitEdit` is given only the new text, so the message has to be chosen by `beginEdit`
         // first.
         h.families().edits().beginEdit(group().messages[1]);
         return h.families().edits().commitEdit(QStringLiteral("changed"));
       }},
      {"cards",
       [discard](HomePageState& h) {
         return discard(h.families().cards().sendPastedInvite(QStringLiteral("g:g1"), QStringLiteral("abcdef"),
                                                              QStringLiteral("group")));
       }},
      {"forwarding", [this](HomePageState& h) { return h.families().forwarding().forward(group().messages[0], false); }},
      {"accounts", [](HomePageState& h) { return h.families().accounts().logout(); }},
      {"rosters", [](HomePageState& h) { return h.families().rosters().loadPinRole(QStringLiteral("g1"), true); }},
      {"reads: mark", [this](HomePageState& h) { return h.families().reads().markSeen(group()); }},
      {"reads: seen", [](HomePageState& h) { return h.families().reads().loadSeen(QStringLiteral("g1")); }},
      {"list search", [](HomePageState& h) { return h.families().listSearch().findMessages(QStringLiteral("hi"), false); }},
      {"list search: in a chat",
       [discard](HomePageState& h) {
         return discard(h.families().listSearch().searchIn(QStringLiteral("g:g1"), QStringLiteral("hi")));
       }},
      {"clearing", [](HomePageState& h) { return h.families().historyClearing()->eraseHistory(QStringLiteral("g:g1")); }},
      {"friend actions: delete",
       [this](HomePageState& h) { return h.families().friendActions().deleteFriendFromChat(QStringLiteral("u:") + pal.userID); }},
      {"friend actions: block",
       [this](HomePageState& h) { return h.families().friendActions().blockFromChat(QStringLiteral("u:") + pal.userID); }},
      {"friend actions: unblock",
       [this](HomePageState& h) { return h.families().friendActions().unblockFromChat(QStringLiteral("u:") + pal.userID); }},
      {"info: groups in common",
       [discard](HomePageState& h) {
         // A group whose members are not cached yet.
         QList<GroupRoom> rooms = h.groups().rooms();
         GroupRoom unloaded;
         unloaded.groupID = QStringLiteral("g2");
         rooms << unloaded;
         // The list is a copy, so the added room reaches the hub only by setting the whole list
         // again.
         h.groups().setRooms(rooms);
         return discard(h.families().info().commonGroups(QStringLiteral("nobody")));
       }},
  };
  // Either the owner goes first and the service answers after, or the
  // answer is already in (its await not yet resumed) when the owner goes.
  for (const bool answeredFirst : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.family) + (answeredFirst ? ", answered first" : ", owner gone first"));
      // Must come before `startMine`, which builds the hub from these makers. Clearing it for each
      // row keeps the reloading row's maker from staying on for the rows after it.
      fakes.reloading = {};
      if (row.realReload) fakes.reloading = [](HomePageState& h) { return std::make_unique<HomeReload>(h); };
      startMine();
      // Writes out the saves of the setup before the flow begins.
      ASSERT_TRUE(saved());

      // Both counts are taken before the flow starts, so requests of the setup are not mistaken
      // for its own. The hold and the mute come only now because `startMine` needed its answers.
      const qsizetype mark = http.sent.size();
      const int framesBefore = service.gateway().framesReceived(kSendFrame);
      http.hold = [](const net_client::HttpRequest&) { return true; };
      service.gateway().setMuted(true);
      auto flow = track(row.run(*hub));
      ASSERT_TRUE(drive([&] {
        // A flow may wait on either of two roads: a held HTTP request, or a message frame that the
        // muted gateway received and left unanswered.
        return !heldSince(mark).isEmpty() || service.gateway().framesReceived(kSendFrame) > framesBefore;
      }, 0ms)) << "no request went out";
      // A flow that has already ended would make every check below pass without proving anything.
      ASSERT_FALSE(flow->done);
      const QList<int> held = heldSince(mark);
      // A message dropped by the muted gateway has no answer to let in first.
      if (answeredFirst && held.isEmpty()) {
        // Here only the ending is checked, as the pass with the owner gone first makes the full
        // comparison for the same row. The hold and the mute are lifted so that the next
        // `startMine` can load.
        hub.reset();
        http.hold = {};
        service.gateway().setMuted(false);
        ASSERT_TRUE(drive([&] { return flow->done; }, 100ms));
        continue;
      }

      // Taken after the flow has asked its questions but before the answer and the hub's end. A
      // confirmation on the way to the request is thus not counted, while anything shown from here
      // on is.
      const qsizetype toastsBefore = toasts.size();
      const qsizetype askedBefore = fakeWindow->calls.size();
      const int refreshesBefore = rail.refreshes;
      if (answeredFirst) {
        // Puts the answer in without running events, so the waiting coroutine has not resumed when
        // `hub` is reset just below.
        for (int i : held) http.reply(i, social_test::ok());
      }
      hub.reset();
      // Saves the hub asked for while it lived are allowed, so they are written before the store
      // is copied for the comparison.
      ASSERT_TRUE(saved());
      const auto storedBefore = stored();
      const qsizetype sentBefore = http.sent.size();

      // The service answers for real; a message sent to the muted gateway
      // waits out its time.
      http.hold = {};
      for (int i : held) {
        // Requests answered above are no longer pending and are skipped, so none gets a second
        // answer.
        if (http.sent[i].pending()) http.pass(i);
      }
      service.gateway().setMuted(false);
      // The flow has to end by itself; one left waiting for ever fails here.
      ASSERT_TRUE(drive([&] { return flow->done; }, 100ms));
      test_support::drainEvents();
      // A late save might still be on its way, so it is written out before the store is compared.
      ASSERT_TRUE(saved());

      EXPECT_EQ(toasts.size(), toastsBefore) << "a toast for an owner gone";
      // On failure it prints just the extra calls: with two before and three now, the name of the
      // third.
      EXPECT_EQ(fakeWindow->calls.size(), askedBefore) << fakeWindow->calls.mid(askedBefore).join(',').toStdString();
      EXPECT_EQ(rail.refreshes, refreshesBefore);
      EXPECT_EQ(http.sent.size(), sentBefore) << "a request went out for an owner gone";
      EXPECT_TRUE(stored() == storedBefore) << "a save for an owner gone";
    }
  }
}

// Sharing a group, left by its hub while the group's link or the card's
// ticket is asked or the card is on its way: what that ends with once the
// home went (a refusal already in, the gateway's going) is told nobody.
TEST_F(FamiliesOwnerGone, AGroupShareLeftMidRequestEndsQuietly) {
  // The empty path stands for the last step, the card's send, which goes over the gateway and not
  // over HTTP.
  for (const char* path : {"/group/link", "/invite/ticket", ""}) {
    SCOPED_TRACE(*path ? path : "the card's send");
    startMine();
    Person friendOfMine;
    friendOfMine.userID = pal.userID;
    // Puts the friend picked by `onPickForward` among the hub's friends before the share begins.
    hub->people().setFriends({friendOfMine});
    const QString held = QString::fromLatin1(path);
    const int framesBefore = service.gateway().framesReceived(kSendFrame);
    if (held.isEmpty()) {
      service.gateway().setMuted(true);
    } else {
      // Holds just the step under test; requests to other paths are answered, so the flow can get
      // as far as that step.
      http.hold = [held](const net_client::HttpRequest& r) { return r.url.path().endsWith(held); };
    }
    const qsizetype mark = http.sent.size();
    auto flow = track(hub->families().groupInvites().shareGroup(hub->groups().rooms().value(0)));
    ASSERT_TRUE(drive([&] {
      const bool out = held.isEmpty() ? service.gateway().framesReceived(kSendFrame) > framesBefore
                                      : http.last(held) >= mark;
      // Stops waiting when the flow ends too soon, so that the next assertion fails with the
      // toasts as its explanation.
      return out || flow->done;
    }, 0ms));
    ASSERT_FALSE(flow->done) << toasts.join(u'|').toStdString();
    const qsizetype toastsBefore = toasts.size();
    if (!held.isEmpty()) {
      // The refusal is in, its await not yet resumed, when the home goes.
      const json_read::Json refusal{{"errCode", 1004}, {"errMsg", "group gone"}};
      http.reply(http.last(held), refusal);
    }
    // No events run between the refusal and this line, so the flow first learns of the refusal
    // when its hub is gone.
    hub.reset();
    http.hold = {};
    service.gateway().setMuted(false);
    ASSERT_TRUE(drive([&] { return flow->done; }, 100ms));
    test_support::drainEvents();
    // The refusal or the failed send must be caught inside the flow; an exception that leaves it
    // would show up here.
    EXPECT_FALSE(flow->error);
    EXPECT_EQ(toasts.size(), toastsBefore);
  }
}

}  // namespace
