/*
 * Checks message deletion from both ends of a chat: one home state, `hub`, deletes, and a second,
 * `other`, shows what its peer still holds. A test makes accounts, starts the states, sends lines
 * with `say` and waits until the hub's copies have a seq, because the picks are taken from its
 * loaded thread. `remove` then runs the deletion while the fake window answers its question from
 * `asked`. The outcome is read from the requests, the newest stored message, the toasts and the
 * threads of both sides. The group tests reuse this with an owner and a member, and hold or refuse
 * requests to reach late and negative replies.
 */
#include <optional>

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "home/ports/sending.h"
#include "home/ports/rosters.h"
#include "home/session/groups_store.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace actions_test;
using json_read::Json;

// What the deletion question was asked with, and how it is answered.
struct Asked {
  // Counts the questions over the whole test; nothing resets it between deletions, so a second
  // press makes it 2.
  int times = 0;
  // The labels of the two checkboxes; nullopt means that the box was not offered.
  std::optional<QString> first, second;
  QString title;
  // Given back for each question until a test changes it. By default the first box is ticked and
  // the second is not.
  std::optional<DeleteChoice> answer = DeleteChoice{true, false};
};

class DeleteE2E : public ActionsE2E {
 protected:
  // Ends both states before the base teardown and drains in between, so that work they left queued
  // runs while the fixture still stands. The window callback keeps a pointer to `asked`, so the
  // state that may call it goes while that member is alive.
  void TearDown() override {
    hub.reset();
    other.reset();
    test_support::drainEvents();
    ActionsE2E::TearDown();
  }

  // Builds a home state with its own fake window and waits until it is polling. With a null
  // `asked` the window gets no handler for the deletion question here.
  std::unique_ptr<HomePageState> startedWith(const Session& s, Asked* asked) {
    HomeEnvironment env = environment();
    // Each state its own window: only the asked one answers the question.
    auto window = std::make_shared<home_fixture::FakeHomeWindow>();
    env.window = window;
    if (asked) {
      // The answer is read when the question comes, so a test can change `asked.answer` between
      // two deletions of the same state. The body has no co_await, so the answer needs no wait.
      window->onAskDelete = [asked](std::optional<QString> first, QString title,
                                    std::optional<QString> second) -> QCoro::Task<std::optional<DeleteChoice>> {
        ++asked->times;
        asked->first = first;
        asked->second = second;
        asked->title = title;
        co_return asked->answer;
      };
    }
    auto made = std::make_unique<HomePageState>(s, QString(), false, std::move(env));
    // The raw pointer lets the wait look at the state while `made` keeps the ownership. A failed
    // wait is recorded but does not stop the function, so the state is returned either way.
    HomePageState* h = made.get();
    EXPECT_TRUE(drive([h] { return h->families().start().polling(); }));
    return made;
  }
  // The toast recorder is connected after the state is polling, so a toast raised during the start
  // is not in `toasts`. The connection ends with `hub`, its sender.
  void startA(const Session& s) {
    hub = startedWith(s, &asked);
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
  }

  // Sends `text` from `from` into its thread of `key` and returns the
  // acknowledged message.
  TextMessage say(HomePageState& from, const QString& key, const QString& text) {
    // A key is a two-character prefix and an id, so `g:g1` opens g1 as a group and `u:` opens a
    // direct chat. A thread that is already loaded is not opened again.
    if (!from.threads().edit(key)) open(from, key.mid(2), key.startsWith(u"g:"));
    // Message IDs are made of the time: every message its own.
    clock.advance(std::chrono::milliseconds(3));
    // `send` takes only the text, so the chat it goes to is chosen through the active key. The key
    // stays changed afterwards, which matters to a test that relies on the open chat.
    from.ui().activeKey = key;
    run(from.families().sending().send(text));
    const Thread* t = from.threads().edit(key);
    EXPECT_TRUE(t);
    // The first line with this text is returned, so a text should be used once per thread: with a
    // repeat, the caller could get the earlier message.
    for (const TextMessage& m : t->messages) {
      if (m.text == text) return m;
    }
    ADD_FAILURE() << "not sent: " << text.toStdString();
    return {};
  }
  // The thread of `key` in `h` holds a message with `id` (with its seq).
  static bool holds(const HomePageState& h, const QString& key, const QString& id) {
    // A thread that is not loaded gives false, just like a message that is gone.
    const Thread* t = h.threads().find(key);
    if (!t) return false;
    for (const TextMessage& m : t->messages) {
      if (m.id == id) return true;
    }
    return false;
  }
  // Gives -1 when the thread or the message is not there. The tests wait for 1 or more, because an
  // own message is in the thread before the service's copy brings its seq.
  static qint64 seqOf(const HomePageState& h, const QString& key, const QString& id) {
    const Thread* t = h.threads().find(key);
    if (!t) return -1;
    for (const TextMessage& m : t->messages) {
      if (m.id == id) return m.seq;
    }
    return -1;
  }
  // Runs a deletion to its end: the run clears the selection last.
  void remove(const QList<TextMessage>& list) {
    // The marker is no message's ID; it only makes the selection non-empty, so that its emptying
    // shows the end of the run. This works for messages of the open chat only: a deletion from
    // another chat leaves the selection as it is, and the wait would fail.
    hub->ui().selected = {QStringLiteral("marker")};
    hub->families().deleting().deleteMessages(list);
    ASSERT_TRUE(drive([&] { return hub->ui().selected.isEmpty(); }, 0ms));
  }
  // Counts what reached the service since `mark`. A request that `http.answer` replies to never
  // gets there, while `callsBy` and `http.count` do see it.
  int since(int mark, const QString& path) const { return requestsSince(mark, path); }
  // The requests to `path` the account of `s` made.
  int callsBy(const Session& s, const QString& path) const {
    // The account is read from `userID` in the request body, and the path is matched by its
    // ending, so callers leave out `/api`. The count runs from the start of the test, not from a
    // mark.
    int n = 0;
    for (const auto& sent : http.sent) {
      n += sent.path().endsWith(path) && json_read::textOf(sent.body(), "userID") == s.userID ? 1 : 0;
    }
    return n;
  }
  // The present length of the log is the mark, so it has to be taken right before the action whose
  // requests are to be counted.
  int mark() const { return static_cast<int>(service.requestLog().size()); }

  Asked asked;
};

// ------------------------------------------------------------ direct chats

TEST_F(DeleteE2E, TickedRecallsMineAndHidesTheirsOnTheirSideInDeletionOrder) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  other = started(b);
  startA(a);
  // The same chat has another key on each side, since each state names it by the other person's
  // ID.
  const QString atA = QStringLiteral("u:") + b.userID, atB = QStringLiteral("u:") + a.userID;
  open(*hub, b.userID, false);
  const TextMessage b1 = say(*other, atB, QStringLiteral("b one"));
  const TextMessage b2 = say(*other, atB, QStringLiteral("b two"));
  const TextMessage b3 = say(*other, atB, QStringLiteral("b three"));
  const TextMessage a1 = say(*hub, atA, QStringLiteral("a one"));
  // Both directions have to settle first. The peer must hold a1, or its later absence would show
  // nothing, and the hub needs a seq for each line, because the note lists seqs next to the IDs.
  ASSERT_TRUE(drive([&] {
    return holds(*other, atB, a1.id) && seqOf(*hub, atA, b1.id) >= 1 && seqOf(*hub, atA, b2.id) >= 1 &&
           seqOf(*hub, atA, b3.id) >= 1 && seqOf(*hub, atA, a1.id) >= 1;
  }));
  QList<TextMessage> picked;
  // The order b2, a1, b1 differs from the order of sending, so the note can show which of the two
  // it follows. The copies come from the hub's thread, as `say` returned the sender's own.
  for (const QString& id : {b2.id, a1.id, b1.id}) {
    for (const TextMessage& m : hub->threads().find(atA)->messages) {
      if (m.id == id) picked << m;
    }
  }
  ASSERT_EQ(picked.size(), 3);
  ASSERT_GE(picked[0].seq, 1);

  remove(picked);
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(asked.first, QStringLiteral("同时删除对方的消息"));
  EXPECT_EQ(asked.second, std::nullopt);
  EXPECT_EQ(asked.title, QStringLiteral("是否删除所选消息？"));
  // The picks are split by sender: a1 is Amy's own and takes one recall, while b2 and b1 are the
  // peer's and take one delete request each.
  EXPECT_EQ(callsBy(a, QStringLiteral("/msg/revoke_msg")), 1);
  EXPECT_EQ(callsBy(a, QStringLiteral("/msg/delete_msgs")), 2);
  // The newest stored message is the note that tells the peer's side what to hide. Its two lists
  // run in parallel and in the order of picking: b2 is picked[0] and b1 is picked[2], and a1,
  // being recalled, is in neither.
  const auto [text, kind] = newestStored(hub->keys().conversationOf(*hub->threads().find(atA)));
  EXPECT_EQ(kind, QStringLiteral("hide"));
  const Json note = json_read::parse(text);
  EXPECT_EQ(note, Json::parse("{\"ids\":[\"" + b2.id.toStdString() + "\",\"" + b1.id.toStdString() + "\"],\"seqs\":[" +
                              std::to_string(picked[0].seq) + "," + std::to_string(picked[2].seq) + "]}"));
  EXPECT_FALSE(holds(*hub, atA, b1.id));
  EXPECT_FALSE(holds(*hub, atA, a1.id));
  EXPECT_TRUE(holds(*hub, atA, b3.id));
  // The peer hides exactly the listed messages; the recall takes mine. A
  // notice pushed while the peer is pulling may wait for its next poll, so
  // the clock moves.
  EXPECT_TRUE(drive([&] { return !holds(*other, atB, b1.id) && !holds(*other, atB, b2.id); }));
  EXPECT_TRUE(drive([&] { return !holds(*other, atB, a1.id); }));
  EXPECT_TRUE(holds(*other, atB, b3.id));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

TEST_F(DeleteE2E, UntickedDeletesForMeOnlyAndARefusedDeletionIsNeverInTheNote) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  other = started(b);
  startA(a);
  const QString atA = QStringLiteral("u:") + b.userID, atB = QStringLiteral("u:") + a.userID;
  open(*hub, b.userID, false);
  const TextMessage b1 = say(*other, atB, QStringLiteral("b one"));
  const TextMessage b2 = say(*other, atB, QStringLiteral("b two"));
  const TextMessage a1 = say(*hub, atA, QStringLiteral("a one"));
  ASSERT_TRUE(drive([&] { return seqOf(*hub, atA, b1.id) >= 1 && seqOf(*hub, atA, b2.id) >= 1; }));
  // Searches the thread anew at each call, so a later call sees a seq that has come in since. An
  // ID that is no longer there gives an empty message.
  const auto loaded = [&](const QString& id) {
    for (const TextMessage& m : hub->threads().find(atA)->messages) {
      if (m.id == id) return m;
    }
    return TextMessage{};
  };
  const QString conversation = hub->keys().conversationOf(*hub->threads().find(atA));
  // My own message has its seq once the service's copy came back, and the
  // peer holds it.
  ASSERT_TRUE(drive([&] { return loaded(a1.id).seq >= 1 && holds(*other, atB, a1.id); }));

  // With both boxes unticked even an own message is deleted for this account only: one delete
  // request, no recall, and no note as the newest stored message.
  asked.answer = DeleteChoice{false, false};
  int before = mark();
  remove({loaded(a1.id)});
  // One picked message is asked about with another title than several.
  EXPECT_EQ(asked.title, QStringLiteral("是否删除这条消息？"));
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/revoke_msg")), 0);
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/delete_msgs")), 1);
  EXPECT_NE(newestStored(conversation).second, QStringLiteral("hide"));
  EXPECT_FALSE(holds(*hub, atA, a1.id));
  EXPECT_TRUE(holds(*other, atB, a1.id)) << "only deleted on my side";

  // Ticked, but the service refuses to delete b1 for me: only b2 is asked
  // of the peer, b1 stays, and its refusal is toasted once.
  asked.answer = DeleteChoice{true, false};
  // Read before the deletion and copied into the handler, which can then tell b1's request from
  // b2's by the seq alone.
  const qint64 refused = loaded(b1.id).seq;
  http.answer = [refused](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    // An empty optional lets the request go on to the service. Only a delete request whose `seqs`
    // is exactly [b1's seq] is refused; b2 travels in a request of its own and passes.
    if (!r.url.path().endsWith(QStringLiteral("/msg/delete_msgs"))) return std::nullopt;
    const Json body = json_read::parse(r.body.toStdString());
    if (body.value("seqs", Json::array()) != Json::array({refused})) return std::nullopt;
    // The refusal has the HTTP status 200 and a non-zero errCode, so it can only be noticed in the
    // body.
    return net_client::HttpResponse{200, QByteArrayLiteral(R"({"errCode":500,"errMsg":"ServerInternalError"})")};
  };
  before = mark();
  remove({loaded(b1.id), loaded(b2.id)});
  http.answer = nullptr;
  const auto [text, kind] = newestStored(conversation);
  EXPECT_EQ(kind, QStringLiteral("hide"));
  // b1 could not be deleted on this side, so the note must not name it; otherwise the peer would
  // lose a message that still stands here.
  EXPECT_EQ(json_read::parse(text)["ids"], Json::array({b2.id.toStdString()}));
  EXPECT_TRUE(holds(*hub, atA, b1.id));
  EXPECT_FALSE(holds(*hub, atA, b2.id));
  // The toasts are not cleared in this test, so a count of one also shows that the earlier
  // deletion raised none.
  EXPECT_EQ(toasts.size(), 1) << toasts.join(u'|').toStdString();
  // Waiting for b2 to go comes first: by then the peer has handled the note, and b1 still being
  // there means that the note did not take it.
  EXPECT_TRUE(drive([&] { return !holds(*other, atB, b2.id); }));
  EXPECT_TRUE(holds(*other, atB, b1.id));
}

TEST_F(DeleteE2E, AMessageDeletedFromAnotherChatsPageLeavesTheOpenChatAlone) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  befriend(a, b);
  befriend(a, c);
  other = started(b);
  // Held by the test body and not by the fixture, whose teardown resets only `hub` and `other`.
  std::unique_ptr<HomePageState> third = started(c);
  startA(a);
  const QString atBob = QStringLiteral("u:") + b.userID, atCat = QStringLiteral("u:") + c.userID;
  const QString toAmy = QStringLiteral("u:") + a.userID;
  open(*hub, b.userID, false);
  open(*hub, c.userID, false);
  const TextMessage fromBob = say(*other, toAmy, QStringLiteral("from bob"));
  const TextMessage fromCat = say(*third, toAmy, QStringLiteral("from cat"));
  ASSERT_TRUE(drive([&] { return seqOf(*hub, atBob, fromBob.id) >= 1 && seqOf(*hub, atCat, fromCat.id) >= 1; }));
  TextMessage bobs;
  for (const TextMessage& m : hub->threads().find(atBob)->messages) {
    if (m.id == fromBob.id) bobs = m;
  }
  // Cat's chat is open and holds a selection; Bob's message comes from
  // Bob's shared media page.
  hub->ui().activeKey = atCat;
  // Here the marker stands for Cat's selection and has to survive. That rules out `remove`, which
  // waits for an empty selection, so the wait below is for Bob's message to go.
  hub->ui().selected = {QStringLiteral("marker")};
  asked.answer = DeleteChoice{false, false};
  const int before = mark();
  hub->families().deleting().deleteMessages({bobs});
  ASSERT_TRUE(drive([&] { return !holds(*hub, atBob, fromBob.id); }));
  EXPECT_EQ(asked.first, QStringLiteral("同时删除对方的消息"));
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/delete_msgs")), 1);
  // Collects the conversation of each delete request of the test. A single entry with Bob's
  // conversation shows that the request was addressed by the message's own chat, although Cat's
  // was the active one.
  QStringList conversations;
  for (const auto& sent : http.sent) {
    if (sent.path().endsWith(QStringLiteral("/msg/delete_msgs")))
      conversations << json_read::textOf(sent.body(), "conversationID");
  }
  EXPECT_EQ(conversations, QStringList{hub->keys().conversationOf(*hub->threads().find(atBob))});
  EXPECT_TRUE(holds(*hub, atCat, fromCat.id));
  EXPECT_EQ(hub->ui().selected, QSet<QString>{QStringLiteral("marker")});
  third.reset();
}

// ------------------------------------------------------------ groups

class GroupDeleteE2E : public DeleteE2E {
 protected:
  // The group is put straight into the service's state before any home starts. A test that needs
  // another role or policy sets it between this and `startMember`.
  void SetUp() override {
    DeleteE2E::SetUp();
    owner = account(QStringLiteral("own"));
    member = account(QStringLiteral("max"));
    service.state().groups().create(QStringLiteral("g1"), owner.userID, {member.userID}, 1);
  }
  // The owner's message and the member's own, both on the server; the
  // member's home state started with the group open.
  void startMember() {
    other = started(owner);
    loadGroups(*other);
    run(other->families().rosters().loadPinRole(QStringLiteral("g1"), true));
    // Sent before the member's home starts, so that home has to fetch the line from the server.
    ownersLine = say(*other, key, QStringLiteral("from the owner"));
    startA(member);
    loadGroups(*hub);
    open(*hub, QStringLiteral("g1"), true);
    mine = say(*hub, key, QStringLiteral("from the member"));
    ASSERT_TRUE(drive([&] { return loaded(ownersLine.id).seq >= 1 && loaded(mine.id).seq >= 1; }));
    // Swaps what `say` returned for the hub's loaded copies, which have a seq. Until here
    // `ownersLine` was the copy in the owner's home.
    ownersLine = loaded(ownersLine.id);
    mine = loaded(mine.id);
  }

  // Reads the hub's thread at the time of the call, so the hub has to be running with the group
  // loaded, as `startMember` leaves it.
  TextMessage loaded(const QString& id) const {
    for (const TextMessage& m : hub->threads().find(key)->messages) {
      if (m.id == id) return m;
    }
    return {};
  }

  Session owner, member;
  const QString key = QStringLiteral("g:g1");
  TextMessage ownersLine, mine;
};

TEST_F(GroupDeleteE2E, AMemberMayOnlyRecallOwnMessagesAndARefusalLeavesTheMessageWithOneToast) {
  startMember();
  // Nothing in this pick is the member's own, so it ends with a toast before any question is
  // asked.
  hub->families().deleting().deleteMessages({ownersLine});
  test_support::drainEvents();
  EXPECT_EQ(asked.times, 0);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("只能删除自己的消息")});
  hub->ui().selected.clear();

  // The service refuses both recalls: both stay, one toast.
  toasts.clear();
  const TextMessage said = say(*hub, key, QStringLiteral("member again"));
  ASSERT_TRUE(drive([&] { return loaded(said.id).seq >= 1; }));
  const TextMessage again = loaded(said.id);
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QStringLiteral("/msg/revoke_msg"))) return std::nullopt;
    return net_client::HttpResponse{200, QByteArrayLiteral(R"({"errCode":1002,"errMsg":"NoPermissionError"})")};
  };
  const int before = mark();
  // From this mixed pick only `mine` and `again` go out, which makes two recalls; the owner's line
  // is left out. The two refusals share one toast.
  remove({mine, ownersLine, again});
  http.answer = nullptr;
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(asked.first, std::nullopt) << "no checkbox for a member";
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/revoke_msg")), 0) << "answered before the service";
  EXPECT_EQ(http.count(QStringLiteral("/msg/revoke_msg")), 2);
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/delete_msgs")), 0);
  EXPECT_TRUE(holds(*hub, key, again.id));
  EXPECT_TRUE(holds(*hub, key, mine.id));
  EXPECT_EQ(toasts.size(), 1);
}

TEST_F(GroupDeleteE2E, ASecondPressWhileTheFirstWaitsSendsNothingMoreAndAFailedEchoJustGoes) {
  startMember();
  // Copied from a real message so that the other fields fit the thread. The seq of 0 and the local
  // status make it a line that the server never took.
  TextMessage failed = mine;
  failed.id = QStringLiteral("m-failed");
  failed.seq = 0;
  failed.localStatus = QStringLiteral("failed");
  hub->threads().edit(key)->messages.append(failed);

  // A held request counts as sent but stays without a reply, which keeps the first deletion
  // unfinished for as long as the test needs.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("/msg/revoke_msg")); };
  const int before = mark();
  hub->families().deleting().deleteMessages({mine});
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/msg/revoke_msg")) == 1; }, 0ms));
  // The second press is asked and answered like the first, but the recall of this message is still
  // waiting, so no other request follows.
  hub->families().deleting().deleteMessages({mine});
  test_support::drainEvents();
  EXPECT_EQ(asked.times, 2);
  EXPECT_EQ(http.count(QStringLiteral("/msg/revoke_msg")), 1);

  // The failed echo needs no server.
  remove({failed});
  EXPECT_FALSE(holds(*hub, key, failed.id));
  EXPECT_EQ(http.count(QStringLiteral("/msg/revoke_msg")), 1);
  EXPECT_EQ(since(before, QStringLiteral("/api/msg/delete_msgs")), 0);

  // `held` names the waiting request for `reply`. The hold is lifted before the reply, so that
  // nothing sent afterwards gets stuck.
  const int held = http.last(QStringLiteral("/msg/revoke_msg"));
  http.hold = nullptr;
  http.reply(held, social_test::ok());
  ASSERT_TRUE(drive([&] { return !holds(*hub, key, mine.id); }, 0ms));
  EXPECT_EQ(http.count(QStringLiteral("/msg/revoke_msg")), 1);
}

TEST_F(GroupDeleteE2E, LeavingWhileARecallWaitsTouchesNothing) {
  startMember();
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("/msg/revoke_msg")); };
  hub->families().deleting().deleteMessages({mine});
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/msg/revoke_msg")) == 1; }, 0ms));
  const int held = http.last(QStringLiteral("/msg/revoke_msg"));
  // The state goes while its deletion still waits for the reply. The drain lets work queued by
  // that run first, so the late reply arrives with the home gone and must raise no toast.
  hub.reset();
  test_support::drainEvents();
  http.reply(held, social_test::ok());
  test_support::drainEvents();
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(GroupDeleteE2E, AManagerWhoMayClearHidesForEveryoneAndMayWidenToTheSendersLoadedMessages) {
  // Set before `startMember`, so that both homes load the group with the role and the `clear`
  // policy in place. The owner's home needs the policy too, as it decides there whether to accept
  // the note.
  service.state().groups().find(QStringLiteral("g1"))->roles.insert(member.userID, 60);
  service.state().groups().find(QStringLiteral("g1"))->ex = QStringLiteral(R"({"clear":"admin"})");
  startMember();
  run(hub->families().rosters().loadPinRole(QStringLiteral("g1"), true));
  // Without the staff role the deletion would take the plain member's path, which offers no
  // checkbox and only recalls.
  ASSERT_TRUE(hub->groups().staffGroups().contains(QStringLiteral("g1")));
  const TextMessage second = say(*other, key, QStringLiteral("owner again"));
  ASSERT_TRUE(drive([&] { return loaded(second.id).seq >= 1; }));

  // The second box widens the one picked line to the loaded lines of the same sender: `ownersLine`
  // and `second` give two delete requests and two IDs in the note, while `mine` has another sender
  // and stays.
  asked.answer = DeleteChoice{true, true};
  remove({ownersLine});
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  EXPECT_EQ(asked.first, QStringLiteral("为所有人删除"));
  EXPECT_EQ(asked.second, QStringLiteral("同时删除此人在本群的全部消息"));
  EXPECT_EQ(callsBy(member, QStringLiteral("/msg/delete_msgs")), 2) << "both of the owner's loaded messages";
  const auto [text, kind] = newestStored(QStringLiteral("sg_g1"));
  EXPECT_EQ(kind, QStringLiteral("hide"));
  EXPECT_EQ(json_read::parse(text)["ids"], Json::array({ownersLine.id.toStdString(), second.id.toStdString()}));
  EXPECT_TRUE(holds(*hub, key, mine.id));
  // The owner's own client accepts a manager's note under this policy.
  EXPECT_TRUE(drive([&] { return !holds(*other, key, ownersLine.id) && !holds(*other, key, second.id); }, 0ms));
}

TEST_F(GroupDeleteE2E, AManagerHidesAnotherMembersNoticeForEveryoneAndRecallsTheirOwn) {
  service.state().groups().find(QStringLiteral("g1"))->roles.insert(member.userID, 60);
  service.state().groups().find(QStringLiteral("g1"))->ex = QStringLiteral(R"({"clear":"admin"})");
  startMember();
  run(hub->families().rosters().loadPinRole(QStringLiteral("g1"), true));
  run(other->families().pins().postNotice(QStringLiteral("g1"), QStringLiteral("owner's notice")));
  run(hub->families().pins().postNotice(QStringLiteral("g1"), QStringLiteral("member's notice")));
  // Notices stand in the group's thread as messages, so they are found there by their text. Until
  // one arrives the result is an empty message.
  const auto notice = [&](const char* text) {
    for (const TextMessage& m : hub->threads().find(key)->messages) {
      if (m.text == QString::fromUtf8(text)) return m;
    }
    return TextMessage{};
  };
  ASSERT_TRUE(drive([&] { return notice("owner's notice").seq >= 1 && notice("member's notice").seq >= 1; }));
  const TextMessage theirs = notice("owner's notice"), own = notice("member's notice");

  hub->families().deleting().deleteNotice(key, theirs);
  // The wait is for the stored note. The hub's own thread is checked right after it with no
  // further wait, so the line must be gone there by then.
  ASSERT_TRUE(drive([&] { return newestStored(QStringLiteral("sg_g1")).second == u"hide"; }, 0ms));
  EXPECT_EQ(json_read::parse(newestStored(QStringLiteral("sg_g1")).first)["ids"], Json::array({theirs.id.toStdString()}));
  EXPECT_EQ(callsBy(member, QStringLiteral("/msg/delete_msgs")), 1);
  EXPECT_FALSE(holds(*hub, key, theirs.id));
  EXPECT_TRUE(drive([&] { return !holds(*other, key, theirs.id); }, 0ms));

  // Taken before the recall and compared after a drain, because a note for the own notice would
  // raise this count.
  const int frames = service.gateway().framesReceived(1003);
  hub->families().deleting().deleteNotice(key, own);
  // `callsBy` counts from the start of the test, so exactly one recall also means that the owner's
  // notice was hidden without one.
  ASSERT_TRUE(drive([&] { return callsBy(member, QStringLiteral("/msg/revoke_msg")) == 1 && !holds(*hub, key, own.id); }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(service.gateway().framesReceived(1003), frames) << "no note for my own line";
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

}  // namespace
