/*
 * Drives the removal side of a home hub (hide notes, auto-delete, wipes and pin clean-up) against
 * an HTTP client that holds requests until the test answers them. A typical test builds a hub for
 * one user, writes messages straight into a thread, calls one removal method, drains the event
 * loop, then checks both the thread and the request bodies. Because answers come by hand, a test
 * can look at the state between request and reply, refuse a request, or destroy the hub while a
 * reply is still due. Pointers and references taken from a hub hold only until that hub is reset.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "home/session/traffic_store.h"
#include "home/families/home_removal.h"
#include "home/session/groups_store.h"
#include "home_fixture.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using json_read::Json;
using namespace std::chrono_literals;

// The one group these tests use. The same id shows up as thread key "g:G" and as server
// conversation "sg_G".
const QString kGroup = QStringLiteral("G");

// Leaves serviceKind and localStatus unset, so the result is an ordinary message unless the test
// sets them. A seq of 0 stands for a message the server has given no number, which matters to
// auto-delete: there is nothing to ask the server to delete.
TextMessage msg(const QString& id, const QString& from, qint64 time, qint64 seq, const QString& group = QString(),
                const QString& to = QString()) {
  TextMessage m;
  m.id = id;
  m.sendID = from;
  m.recvID = to;
  m.groupID = group;
  m.sendTime = time;
  m.seq = seq;
  m.text = QStringLiteral("hello ") + id;
  return m;
}

// Builds the note the way the hub reads it: serviceKind "hide" marks it, and the text is JSON such
// as {"ids":["b1"],"seqs":[1,2]}. The two lists are passed separately and need not match, which
// lets a test claim more seqs than it names ids. The time 9000 puts the note after the group and
// direct messages it targets.
TextMessage hideNote(const QString& id, const QString& from, const QStringList& ids, const QList<qint64>& seqs,
                     const QString& group = QString(), const QString& to = QString()) {
  Json body = Json::object();
  body["ids"] = Json::array();
  for (const QString& i : ids) body["ids"].push_back(json_read::utf8(i));
  body["seqs"] = Json::array();
  for (qint64 s : seqs) body["seqs"].push_back(s);
  TextMessage m = msg(id, from, 9000, 0, group, to);
  m.serviceKind = QStringLiteral("hide");
  m.text = json_read::dumpQ(body);
  return m;
}

QStringList idsOf(const QList<TextMessage>& messages) {
  QStringList out;
  for (const TextMessage& m : messages) out << m.id;
  return out;
}

// Reads the seqs back from the JSON body of a held request, in the order they were sent. The body
// must carry a "seqs" array of numbers; callers check the call pointer for null first, since it is
// dereferenced here.
QList<qint64> seqsOf(const HeldClient::Call* call) {
  QList<qint64> out;
  const Json body = json_read::parse(QString::fromUtf8(call->request.body));
  for (const Json& s : body["seqs"]) out << s.get<qint64>();
  return out;
}

// Adds to the shared home fixture a way to reach the concrete removal family, whose methods the
// tests call directly instead of waiting for sync or timers to do so. The HTTP client, the clock,
// the shown counter and the traces come from the base class.
class RemovalTest : public home_fixture::HomeTest {
 protected:
  // A hub of `userID`, and its removal family.
  std::unique_ptr<HomePageState> hubOf(const QString& userID, HomeRemoval** family) {
    // The cast is to a reference, so a hub built with another removal family throws std::bad_cast
    // here rather than handing out a null pointer. The family belongs to the hub: the pointer
    // written to *family dies with the returned unique_ptr.
    auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(userID), QString(), false, environment());
    *family = &dynamic_cast<HomeRemoval&>(hub->families().removals());
    return hub;
  }

  // The clear policy decides whether admins may remove other people's messages: "owner" keeps that
  // to the owner, "admin" extends it to admins. Owner-only is the default here, so a test must ask
  // for the wider rule.
  static GroupRoom group(const QString& owner, const QString& clear = QStringLiteral("owner")) {
    GroupRoom g;
    g.groupID = kGroup;
    g.name = QStringLiteral("team");
    g.ownerUserID = owner;
    g.clearPolicy = clear;
    return g;
  }

  // Returns a reference into the hub's own store, so messages assigned through it are what the
  // removal code works on. Group keys start with "g:", direct chats with "u:".
  static Thread& groupThread(HomePageState& hub) {
    return hub.threads().insert(QStringLiteral("g:G"), Thread(kGroup, true, QStringLiteral("team")));
  }

  // Counts answered calls as well as open ones, so the figure only grows during a test. Tests that
  // send several rounds compare with an earlier count or expect the running total.
  int heldAt(const QString& path) const {
    int n = 0;
    for (const HeldClient::Call& c : http.held) n += c.request.url.path().endsWith(path) ? 1 : 0;
    return n;
  }

  // An errCode of 0 is what the hub takes as success; the refusals in these tests use the same
  // shape with 1001.
  static constexpr const char* kOk = R"({"errCode":0,"errMsg":"","data":{}})";
};

// ------------------------------------------------------------ hide notes

// Who may hide whose messages in group G (owner A, admin E, members B,
// C, D), seen from the owner's and a member's device.
TEST_F(RemovalTest, AGroupNoteHidesOnlyWhatItsSenderMayDelete) {
  // One row says who sent the note, the group's clear policy, the ids named, the ids that must
  // vanish, and the seqs a viewer other than the sender must delete on the server.
  struct Case {
    const char* name;
    QString sender;
    QString clear;
    QStringList named;
    QStringList hidden;  // on every viewer
    QList<qint64> acked;
  };
  // The second row shows that a note is judged target by target: B names b1 and c1, b1 is B's own
  // and goes, c1 is C's and stays. The last two rows differ in policy, and only "admin" gives E
  // power over others.
  const QList<Case> cases{
      {"a member naming another's message", "C", "owner", {"b1"}, {}, {}},
      {"a member's own message, another's beside it", "B", "owner", {"b1", "c1"}, {"b1"}, {1}},
      {"the owner naming a member's", "A", "owner", {"c1"}, {"c1"}, {2}},
      {"an admin while only the owner clears", "E", "owner", {"c1"}, {}, {}},
      {"an admin while admins clear", "E", "admin", {"c1", "b1"}, {"b1", "c1"}, {1, 2}},
  };
  for (const Case& c : cases) {
    // A is the owner and D a plain member who wrote nothing. Both must reach the same result,
    // because the right to hide belongs to the note's sender and not to the person looking.
    for (const QString& viewer : {QStringLiteral("A"), QStringLiteral("D")}) {
      SCOPED_TRACE(QStringLiteral("%1, seen by %2").arg(QLatin1String(c.name), viewer).toStdString());
      HomeRemoval* removal = nullptr;
      auto hub = hubOf(viewer, &removal);
      hub->groups().setRooms({group(QStringLiteral("A"), c.clear)});
      hub->groups().setAdmins(kGroup, {QStringLiteral("E")});
      Thread& thread = groupThread(*hub);
      // The note lists seqs 1 and 2 in every row, whatever it names. When the owner names only c1,
      // the expected deletion is {2}, so the listed seqs cannot simply be passed on to the server.
      const TextMessage note = hideNote(QStringLiteral("n"), c.sender, c.named, {1, 2}, kGroup);
      thread.messages = {msg("b1", "B", 100, 1, kGroup), msg("c1", "C", 200, 2, kGroup), note};
      removal->applyHides(thread);

      // What should remain is worked out by subtraction. For B's note it is {b1, c1} without b1,
      // so c1 is shown, while messages holds c1 and the note: 1 + 1 = 2.
      QStringList left{"b1", "c1"};
      for (const QString& h : c.hidden) left.removeAll(h);
      EXPECT_EQ(idsOf(thread.shown()), left);
      EXPECT_EQ(thread.messages.size(), left.size() + 1) << "the note stays, unseen";

      // Calls from earlier rows are still counted, so the absence of a new deletion is shown by an
      // unchanged count and not by zero.
      const int before = heldAt(QStringLiteral("/msg/delete_msgs"));
      removal->ackHide(note);
      test_support::drainEvents();
      // The sender's own device deleted its copy when it sent the note.
      if (c.acked.isEmpty() || viewer == c.sender) {
        EXPECT_EQ(heldAt(QStringLiteral("/msg/delete_msgs")), before);
      } else {
        HeldClient::Call* deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
        ASSERT_NE(deletion, nullptr);
        QList<qint64> seqs = seqsOf(deletion);
        // Sorted because the test fixes which seqs are sent, not their order.
        std::sort(seqs.begin(), seqs.end());
        EXPECT_EQ(seqs, c.acked);
        EXPECT_EQ(json_read::parse(QString::fromUtf8(deletion->request.body))["conversationID"], "sg_G");
        // Answered so that the next row's waiting() finds its own deletion and not this one.
        HeldClient::answer(deletion, kOk);
      }
      // The hub goes first and the queue is drained after it, so work left over from this row does
      // not run into the next one.
      hub.reset();
      test_support::drainEvents();
    }
  }
}

// In a direct chat there is no owner or policy to ask: B's note removes a1, which A wrote, and A's
// device then deletes seq 7 from the conversation the two share.
TEST_F(RemovalTest, EitherSideOfADirectChatHidesAnyOfItsMessages) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  Thread& thread = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  const TextMessage note = hideNote(QStringLiteral("n"), QStringLiteral("B"), {"a1"}, {7}, QString(), "A");
  thread.messages = {msg("a1", "A", 100, 7, QString(), "B"), msg("b1", "B", 200, 8, QString(), "A"), note};
  removal->applyHides(thread);
  EXPECT_EQ(idsOf(thread.shown()), QStringList{"b1"});

  removal->ackHide(note);
  test_support::drainEvents();
  HeldClient::Call* deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ(seqsOf(deletion), QList<qint64>{7});
  EXPECT_EQ(json_read::parse(QString::fromUtf8(deletion->request.body))["conversationID"], "si_A_B");
}

// A note is recognised by its serviceKind, never by its text. The fake carries a perfectly valid
// hide body that names x, yet it stays a visible row, x survives and no deletion is sent. Without
// this rule anyone typing such JSON would remove messages.
TEST_F(RemovalTest, ALookAlikeTextIsARowAndRemovesNothing) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  Thread& thread = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  TextMessage fake = msg("t", "B", 300, 9, QString(), "A");
  fake.text = QStringLiteral(R"({"ids":["x"],"seqs":[1]})");
  thread.messages = {msg("x", "A", 100, 1, QString(), "B"), fake};
  // With the read mark at 0, the text from B with seq 9 is unread, while x does not count because
  // A sent it; hence 1.
  thread.readSeq = 0;
  EXPECT_FALSE(home_page::isHideNote(fake));
  removal->applyHides(thread);
  EXPECT_EQ(idsOf(thread.shown()), (QStringList{"x", "t"}));
  removal->ackHide(fake);
  test_support::drainEvents();
  EXPECT_EQ(heldAt(QStringLiteral("/msg/delete_msgs")), 0);
  EXPECT_EQ(thread_order::countUnread(thread, QStringLiteral("A")), 1) << "the text counts as unread";

  // A real note is never unread and never a row, whatever its text.
  TextMessage real = fake;
  // The copy keeps B as sender and seq 9, which made the fake unread. Only the kind is different
  // in a way that matters, so the count staying at 1 shows that the kind alone keeps a note out of
  // it, even when its body cannot be parsed.
  real.id = QStringLiteral("n");
  real.serviceKind = QStringLiteral("hide");
  real.text = QStringLiteral("not json");
  thread.messages << real;
  EXPECT_EQ(thread_order::countUnread(thread, QStringLiteral("A")), 1);
  EXPECT_EQ(idsOf(thread.shown()), (QStringList{"x", "t"}));
}

// A note can come before its targets, and then nobody can tell yet who wrote them. The first pass
// therefore has nothing to remove, and the second must judge the targets afresh: b1 is B's and
// goes, c1 is C's and stays.
TEST_F(RemovalTest, TargetsArrivingAfterTheirNoteAreCheckedOnReplay) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("D"), &removal);
  hub->groups().setRooms({group(QStringLiteral("A"))});
  Thread& thread = groupThread(*hub);
  const TextMessage note = hideNote(QStringLiteral("n"), QStringLiteral("B"), {"b1", "c1"}, {1, 2}, kGroup);
  thread.messages = {note};
  removal->applyHides(thread);
  // A later pull brings the targets back.
  thread.messages = {msg("b1", "B", 100, 1, kGroup), msg("c1", "C", 200, 2, kGroup), note};
  removal->applyHides(thread);
  EXPECT_EQ(idsOf(thread.shown()), QStringList{"c1"});

  // Acknowledged after the replay removed the target: its seq still goes.
  removal->ackHide(note);
  test_support::drainEvents();
  HeldClient::Call* deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ(seqsOf(deletion), QList<qint64>{1});

  // The hub going while the deletion waits leaves nothing behind.
  countShown(*hub);
  hub.reset();
  // Taken after the reset, so that whatever the hub's destruction does is part of the baseline and
  // only effects of the late reply would show as a difference.
  const Trace gone = trace();
  HeldClient::answer(deletion, kOk);
  test_support::drainEvents();
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

// One bad entry must not spoil a list. From ["a","",3] the empty id is dropped and the number
// becomes "3"; from [4,"5","x",-1,0] the string "5" is read as a number, and "x" and the values
// below 1 are dropped. A list of the wrong type or broken JSON gives an empty list.
TEST_F(RemovalTest, HideListsReadLeniently) {
  EXPECT_EQ(HomeRemoval::hideIds(QStringLiteral(R"({"ids":["a","",3],"seqs":[]})")), (QStringList{"a", "3"}));
  EXPECT_EQ(HomeRemoval::hideSeqs(QStringLiteral(R"({"ids":[],"seqs":[4,"5","x",-1,0]})")), (QList<qint64>{4, 5}));
  EXPECT_TRUE(HomeRemoval::hideIds(QStringLiteral(R"({"ids":"a"})")).isEmpty());
  EXPECT_TRUE(HomeRemoval::hideSeqs(QStringLiteral("{broken")).isEmpty());
}

// ------------------------------------------------------------ auto-delete

TEST_F(RemovalTest, AutoDeleteRemovesOnlyExpiredHistoryAfterTheServerDid) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  const qint64 now = clock.nowMs();
  // One day is 86,400,000 ms, so this is one millisecond past a one-day limit. The young message
  // further down is 1,439 minutes old, one minute short of it.
  const qint64 expired = now - 86'400'001;
  Thread& thread = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  thread.autoDeleteDays = 1;
  // Messages still being sent or failed are kept however old they are, since the user may yet need
  // them. The message "unsent" also has seq 0 but no local status, and that one does go.
  TextMessage pending = msg("pending", "A", expired, 0);
  pending.localStatus = QStringLiteral("pending");
  TextMessage failed = msg("failed", "A", expired, 0);
  failed.localStatus = QStringLiteral("failed");
  // Reactions and call records outlive the limit, while a "ttl" notice expires like ordinary text.
  // So of the server-numbered messages past their time, 1, 3, 4 and 5, only 1 and 5 are requested.
  TextMessage react = msg("react", "B", expired, 3);
  react.serviceKind = QStringLiteral("react");
  TextMessage call = msg("call", "B", expired, 4);
  call.serviceKind = QStringLiteral("call");
  TextMessage ttl = msg("ttl", "B", expired, 5);
  ttl.serviceKind = QStringLiteral("ttl");
  thread.messages = {msg("old", "B", expired, 1), msg("unsent", "A", expired, 0), pending, failed, react, call, ttl,
                     msg("young", "B", now - (24 * 60 - 1) * 60'000, 2)};

  removal->applyAutoDelete();
  test_support::drainEvents();
  HeldClient::Call* deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ(seqsOf(deletion), (QList<qint64>{1, 5}));
  // All eight messages are still there while the request is open. Removing them earlier would lose
  // them locally if the server then refused.
  EXPECT_EQ(thread.messages.size(), 8) << "nothing goes before the server did";

  // Refused: kept, and asked again on the next run.
  HeldClient::answer(deletion, R"({"errCode":1001,"errMsg":"no","data":{}})");
  test_support::drainEvents();
  EXPECT_EQ(thread.messages.size(), 8);
  removal->applyAutoDelete();
  test_support::drainEvents();
  deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
  ASSERT_NE(deletion, nullptr);
  HeldClient::answer(deletion, kOk);
  // Three of eight go: old and ttl, which the server deleted, and unsent, which had no seq to send
  // but still waits for the same successful reply.
  ASSERT_TRUE(test_support::spinUntil([&] { return thread.messages.size() == 5; }));
  EXPECT_EQ(idsOf(thread.messages), (QStringList{"pending", "failed", "react", "call", "young"}));
}

TEST_F(RemovalTest, AutoDeleteOfAPinnedGroupMessageShortensThePinsOnce) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  const qint64 expired = clock.nowMs() - 86'400'001;
  GroupRoom g = group(QStringLiteral("A"));
  // For a group the limit is set on the room, not on the thread as in the direct chat above.
  g.autoDeleteDays = 1;
  // Both pins point at messages in the thread by id. Only "old" is past the limit, so only its pin
  // should go.
  g.pins = {GroupPin{"old", "gone soon", "B", 1}, GroupPin{"keep", "stays", "B", 2}};
  hub->groups().setRooms({g});
  Thread& thread = groupThread(*hub);
  thread.messages = {msg("old", "B", expired, 1, kGroup), msg("keep", "B", clock.nowMs(), 2, kGroup)};

  removal->applyAutoDelete();
  test_support::drainEvents();
  HeldClient::answer(http.waiting(QStringLiteral("/msg/delete_msgs")), kOk);
  // The pins are part of the group's shared settings, so the hub reads the group again before it
  // writes. Saving from its own copy could undo changes made elsewhere in the meantime.
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/get_groups_info")) != nullptr; }));
  // The settings travel as a JSON string inside JSON, so the quotes need their backslashes, which
  // the raw literal keeps. The values differ from the local room on purpose: theme and color were
  // never set there, and clear is "admin" here but "owner" locally.
  const char* ex =
      R"({\"theme\":\"dark\",\"color\":2,\"pins\":[{\"id\":\"old\",\"text\":\"gone soon\",\"name\":\"B\",\"seq\":1},)"
      R"({\"id\":\"keep\",\"text\":\"stays\",\"name\":\"B\",\"seq\":2}],\"autoDelete\":1,\"clear\":\"admin\"})";
  HeldClient::answer(http.waiting(QStringLiteral("/group/get_groups_info")),
                     QByteArray(R"({"errCode":0,"errMsg":"","data":{"groupInfos":[{"groupID":"G","groupName":"team",)"
                                R"("ownerUserID":"A","memberCount":4,"ex":")") +
                         ex + R"("}]}})");
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/set_group_info")) != nullptr; }));
  HeldClient::Call* set = http.waiting(QStringLiteral("/group/set_group_info"));
  // Parsed twice, first the request body and then the settings string held in its "ex" field.
  const Json written =
      json_read::parse(QString::fromStdString(json_read::parse(QString::fromUtf8(set->request.body))["groupInfoForSet"]["ex"]
                                                  .get<std::string>()));
  ASSERT_EQ(written["pins"].size(), 1u);
  EXPECT_EQ(written["pins"][0]["id"], "keep");
  EXPECT_EQ(written["theme"], "dark");
  EXPECT_EQ(written["color"], 2);
  EXPECT_EQ(written["autoDelete"], 1);
  EXPECT_EQ(written["clear"], "admin") << "the fresh read's settings are kept";
  const std::string writtenEx = written.dump();
  HeldClient::answer(set, kOk);
  // Read back as written: the change holds.
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/get_groups_info")) != nullptr; }));
  // Nested pairs in braces become JSON objects, but the list of groups needs Json::array, or its
  // single entry could be read as something other than a list. The string writtenEx is escaped
  // again by dump().
  const Json readBack = {{"errCode", 0},
                         {"errMsg", ""},
                         {"data", {{"groupInfos", Json::array({{{"groupID", "G"}, {"groupName", "team"}, {"ownerUserID", "A"},
                                                                {"memberCount", 4}, {"ex", writtenEx}}})}}}};
  HeldClient::answer(http.waiting(QStringLiteral("/group/get_groups_info")), QByteArray::fromStdString(readBack.dump()));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->groups().rooms().first().pins.size() == 1; }));
  EXPECT_EQ(heldAt(QStringLiteral("/group/set_group_info")), 1);

  // Nothing pinned among the removed: nothing saved.
  thread.messages = {msg("other", "B", expired, 3, kGroup)};
  removal->applyAutoDelete();
  test_support::drainEvents();
  HeldClient::answer(http.waiting(QStringLiteral("/msg/delete_msgs")), kOk);
  ASSERT_TRUE(test_support::spinUntil([&] { return thread.messages.isEmpty(); }));
  test_support::drainEvents();
  EXPECT_EQ(heldAt(QStringLiteral("/group/get_groups_info")), 2);
}

// The same expired message as before, but the hub is destroyed between the request and its
// successful reply. The continuation must notice that its owner is gone before it touches the
// thread.
TEST_F(RemovalTest, AutoDeleteLeftMidAwaitTouchesNothing) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  Thread& thread = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  thread.autoDeleteDays = 1;
  thread.messages = {msg("old", "B", clock.nowMs() - 86'400'001, 1)};
  removal->applyAutoDelete();
  test_support::drainEvents();
  HeldClient::Call* deletion = http.waiting(QStringLiteral("/msg/delete_msgs"));
  ASSERT_NE(deletion, nullptr);
  countShown(*hub);
  hub.reset();
  const Trace gone = trace();
  HeldClient::answer(deletion, kOk);
  test_support::drainEvents();
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

// ------------------------------------------------------------ wipes

TEST_F(RemovalTest, AWipeRemovesWhatCameBeforeItAndAnOlderOneChangesNothing) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  const qint64 w = 5000;
  Thread& thread = hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, QStringLiteral("B")));
  TextMessage wipe = msg("w", "B", w, 10);
  wipe.serviceKind = QStringLiteral("wipe");
  // With the wipe at 5000, the message at 4999 goes and those at 5000 and 5001 stay: the limit is
  // strictly before. The wipe notice is consumed as well, although it bears the time 5000 itself.
  thread.messages = {msg("before", "A", w - 1, 1), wipe, msg("at", "B", w, 2), msg("after", "B", w + 1, 3)};
  removal->applyDirectWipe(thread);
  EXPECT_EQ(thread.wipeAt, w);
  EXPECT_EQ(idsOf(thread.messages), (QStringList{"at", "after"}));

  TextMessage older = wipe;
  older.id = QStringLiteral("w0");
  // This wipe dates from 2000, before the one already applied. It is consumed, but wipeAt must not
  // move back, or messages cleared by the later wipe could return.
  older.sendTime = w - 3000;
  thread.messages.prepend(older);
  removal->applyDirectWipe(thread);
  EXPECT_EQ(thread.wipeAt, w);
  EXPECT_EQ(idsOf(thread.messages), (QStringList{"at", "after"}));
  EXPECT_FALSE(thread.hidden);
  // The result is the current time plus the offset, raised to at least one past the wipe, here
  // 5001, so that a new message is not swallowed by it. Without a thread the lower bound is 1: the
  // offset used gives -5, which becomes 1.
  EXPECT_EQ(removal->afterWipe(&thread, -1000), std::max(clock.nowMs() - 1000, w + 1));
  EXPECT_EQ(removal->afterWipe(nullptr, -clock.nowMs() - 5), 1);
}

TEST_F(RemovalTest, AnEmptiedChatIsHiddenUnlessOnScreenSavedOrAnnouncements) {
  struct Case {
    QString id;
    bool onScreen;
    bool hidden;
  };
  // Only the first chat may disappear. The second is open on screen, the third is A's chat with A,
  // where saved messages live, and the last is the announcements account.
  for (const Case& c : {Case{"B", false, true}, Case{"B", true, false}, Case{"A", false, false},
                        Case{"pavlor-official", false, false}}) {
    SCOPED_TRACE(c.id.toStdString());
    HomeRemoval* removal = nullptr;
    auto hub = hubOf(QStringLiteral("A"), &removal);
    Thread& thread = hub->threads().insert(QStringLiteral("u:") + c.id, Thread(c.id, false, c.id));
    TextMessage wipe = msg("w", c.id, 5000, 1);
    wipe.serviceKind = QStringLiteral("wipe");
    // The message at 4000 is older than the wipe at 5000 and the notice consumes itself, so the
    // thread ends up empty, which is the condition for hiding it.
    thread.messages = {msg("m", c.id, 4000, 2), wipe};
    if (c.onScreen) hub->ui().activeKey = QStringLiteral("u:") + c.id;
    removal->applyDirectWipe(thread);
    EXPECT_TRUE(thread.messages.isEmpty());
    EXPECT_EQ(thread.hidden, c.hidden);
  }
}

// Waiting wipes leave the store as soon as the flush starts, before any reply. They are then sent
// one at a time, and a refusal neither stops the queue nor puts the wipe back, so a second flush
// sends nothing and the count stays at 2.
TEST_F(RemovalTest, PendingWipesAreClearedOnTheServerOnceEach) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  hub->traffic().addWipe(QStringLiteral("si_A_B"));
  hub->traffic().addWipe(QStringLiteral("si_A_C"));
  removal->flushWipes();
  EXPECT_FALSE(hub->traffic().wipesWaiting());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return http.waiting(QStringLiteral("/msg/clear_conversation_msg")) != nullptr; }));
    // A refusal moves on to the next.
    HeldClient::answer(http.waiting(QStringLiteral("/msg/clear_conversation_msg")),
                       i == 0 ? R"({"errCode":1001,"errMsg":"no","data":{}})" : kOk);
  }
  test_support::drainEvents();
  EXPECT_EQ(heldAt(QStringLiteral("/msg/clear_conversation_msg")), 2);
  removal->flushWipes();
  test_support::drainEvents();
  EXPECT_EQ(heldAt(QStringLiteral("/msg/clear_conversation_msg")), 2);
}

}  // namespace

namespace {

TEST_F(RemovalTest, WipesAndPinSavesLeftMidAwaitTouchNothing) {
  HomeRemoval* removal = nullptr;
  auto hub = hubOf(QStringLiteral("A"), &removal);
  hub->traffic().addWipe(QStringLiteral("si_A_B"));
  hub->traffic().addWipe(QStringLiteral("si_A_C"));
  removal->flushWipes();
  ASSERT_TRUE(test_support::spinUntil(
      [&] { return http.waiting(QStringLiteral("/msg/clear_conversation_msg")) != nullptr; }));
  // Copied, so that the reply below does not depend on http.held keeping this entry in place while
  // the group read joins it.
  HeldClient::Call clear = *http.waiting(QStringLiteral("/msg/clear_conversation_msg"));

  GroupRoom g = group(QStringLiteral("A"));
  g.pins = {GroupPin{"old", "pinned", "B", 1}};
  hub->groups().setRooms({g});
  // Called only for its effect: the pin clean-up is given the key "g:G", and this puts a thread
  // under it.
  groupThread(*hub);
  // Called directly to get a pin save under way without first running an auto-delete and answering
  // its deletion.
  removal->dropExpiredPins(QStringLiteral("g:G"), {QStringLiteral("old")});
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/group/get_groups_info")) != nullptr; }));
  HeldClient::Call read = *http.waiting(QStringLiteral("/group/get_groups_info"));

  countShown(*hub);
  // Two chains are open at this point, one about to send its second wipe and one about to write
  // the group. Both replies come after the hub has gone, and neither may lead to another request.
  hub.reset();
  const Trace gone = trace();
  HeldClient::answer(&clear, kOk);
  HeldClient::answer(&read, R"({"errCode":0,"errMsg":"","data":{"groupInfos":[{"groupID":"G","ownerUserID":"A"}]}})");
  test_support::drainEvents();
  EXPECT_EQ(heldAt(QStringLiteral("/msg/clear_conversation_msg")), 1) << "the second wipe is not sent for a hub gone";
  EXPECT_EQ(heldAt(QStringLiteral("/group/set_group_info")), 0) << "no write for an owner gone";
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

}  // namespace
