// The chat list's search against the local service: the debounce on the
// fake clock, local hits first and the service's merged in, stale answers
// dropped, paging, which threads a hit is listed under, opening a hit, the
// one-thread search, and owners leaving while the service holds a reply.
#include <chrono>
#include <optional>

#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/conversation_id.h"
#include "core/message_payload.h"
#include "gateway_store.h"
#include "home/session/traffic_store.h"
#include "home/ports/list_search.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/ports/desk_keys.h"
#include "home/families/home_search.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "pb_fields.h"
#include "service_e2e.h"
#include "social/chat_search.h"
#include "core/chat_api.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "social/message_hit.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// Message times are written as small offsets from this base, so their order and their side of a
// wipe can be read from the offset alone.
constexpr qint64 kBase = 1'700'000'000'000;

// Drives the home's search from both ends. say() puts messages into the service's store and load()
// puts the same ones into the home's threads, so a test decides which side knows a hit.
// holdSearches() and release() then decide when the service's answer arrives, and type() moves the
// fake clock that the debounce runs on.
class ListSearch : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
  }

  // Waits until the home is polling, so its start-up is under way before a test holds requests or
  // counts them.
  void start(const Session& a) {
    HomeEnvironment env = environment();
    create(a, std::move(env));
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
  }

  // A text from `from` to `to` straight into the service's store.
  localservice::StoredMessage say(const Session& from, const Session& to, const QString& id, qint64 at,
                                  const QString& text) {
    message_payload::TextContent content;
    content.text = text;
    // The record is the message in protobuf wire form, written by hand. Sender, ID, type and time
    // appear both in it and in the fields of StoredMessage below, and the two must agree. The
    // stored message is returned because tests need the seq it carries.
    QByteArray record;
    bytes(record, 1, from.userID.toUtf8());
    bytes(record, 2, to.userID.toUtf8());
    bytes(record, 4, id.toUtf8());
    varint(record, 9, 1);
    varint(record, 10, 100);
    varint(record, 11, message_payload::kText);
    bytes(record, 12, QByteArray::fromStdString(message_payload::textPayload(content)));
    varint(record, 15, static_cast<std::uint64_t>(at));
    localservice::StoredMessage m;
    m.conversationID = localservice::singleConversationID(from.userID, to.userID);
    m.clientMsgID = id;
    m.sendID = from.userID;
    m.sendTime = at;
    m.contentType = static_cast<int>(message_payload::kText);
    m.record = record;
    return service.state().messages().append(m);
  }
  // The same message loaded in A's thread with its peer (messages said
  // after the start are on the service only).
  void load(const QString& peer, const localservice::StoredMessage& s, const QString& text) {
    Thread& t = hub->threads().insert(QStringLiteral("u:") + peer, Thread(peer, false, peer));
    // The receiver follows from the sender: what the peer sent goes to the own account, anything
    // else goes to the peer. ID, time and seq are those of the stored message, so a search can
    // recognise the two as one.
    TextMessage m = home_fixture::text(s.clientMsgID, s.sendID, s.sendID == peer ? hub->session().userID : peer,
                                       s.sendTime, s.seq, text);
    t.messages << m;
    // Tests may load messages in any order, while a thread's messages are kept sorted.
    thread_order::sortMessages(t.messages);
  }
  // Returns a reference into the store, so a test can set `wipeAt` or clear the messages in place.
  Thread& thread(const QString& peer) {
    return hub->threads().insert(QStringLiteral("u:") + peer, Thread(peer, false, peer));
  }

  // Service searches wait until released; the rest passes.
  void holdSearches() {
    // Only the path's end is compared, so this works whatever base address the home uses.
    http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/msg/search"); };
  }
  // Gives positions in `http.sent` rather than the requests themselves, since release() and
  // http.fail() take a position. They stay valid as later requests are appended.
  QList<int> searches() const {
    QList<int> out;
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].path().endsWith(u"/svc/msg/search")) out << i;
    return out;
  }
  // Answers a held request with what the service says to it now.
  void release(int i) {
    // The held request is rebuilt for the local service and dispatched only now, so the answer
    // reflects the store at release time and not at the time of sending. Header names are put in
    // lower case on the way.
    const net_client::HttpRequest& sent = http.sent[i].request;
    localservice::Request r;
    r.method = sent.method;
    r.path = sent.url.path();
    for (const auto& [name, value] : sent.headers) r.headers.insert(name.toLower(), value);
    r.body = sent.body;
    const localservice::Reply reply = service.router().dispatch(r).value();
    http.reply(i, reply.body, reply.status);
  }
  // Types into the list field, then lets `after` of fake time pass.
  void type(const QString& text, std::chrono::milliseconds after) {
    hub->families().listSearch().onChatQuery(text);
    pass(after);
  }
  QStringList hitIDs() const {
    QStringList out;
    for (const MessageHit& h : hub->ui().search.hits) out << h.clientMsgID;
    return out;
  }
  // This also holds before any search has begun, so a test that has not yet seen a request must
  // pair it with a second condition, such as hits being present.
  bool settled() const { return !hub->ui().search.hitsLoading; }

  // Writes a protobuf field of wire type 0: the key is the field number shifted left by three.
  // Field 9 with value 1 becomes the bytes 0x48 0x01.
  static void varint(QByteArray& out, int number, std::uint64_t value) {
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(number) << 3);
    localservice::pb::writeVarint(out, value);
  }
  // Writes a length-delimited field, wire type 2: key, byte count, then the bytes. Field 12 has
  // the key 12 * 8 + 2 = 98, or 0x62. The count is in bytes, so text must already be UTF-8 when it
  // gets here.
  static void bytes(QByteArray& out, int number, const QByteArray& value) {
    localservice::pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(value.size()));
    out.append(value);
  }

  Session amy, bob, cat;
};

TEST_F(ListSearch, OnePauseOneSearchLocalHitsFirstThenTheServiceMergedOnceNewestFirst) {
  start(amy);
  const auto loaded = say(bob, amy, QStringLiteral("b1"), kBase + 1000, QStringLiteral("old ABCd news"));
  // Never loaded into a thread, so this one can only come from the service's answer.
  const auto far = say(amy, bob, QStringLiteral("a2"), kBase + 5000, QStringLiteral("and abc again"));
  say(bob, amy, QStringLiteral("b3"), kBase + 6000, QStringLiteral("nothing here"));
  // C's chat with B is never A's.
  say(cat, bob, QStringLiteral("c1"), kBase + 7000, QStringLiteral("abc between others"));
  load(bob.userID, loaded, QStringLiteral("old ABCd news"));
  holdSearches();

  type(QStringLiteral("ab"), 200ms);
  type(QStringLiteral("abc "), 300ms);
  EXPECT_TRUE(searches().isEmpty());
  pass(60ms);
  ASSERT_TRUE(drive([&] { return searches().size() == 1; }, 0ms));
  // The trailing space that was typed is gone from the query.
  EXPECT_EQ(http.sent[searches()[0]].body(), json_read::Json::parse(R"({"q":"abc"})"));
  // The loaded message shows while the service thinks.
  EXPECT_TRUE(hub->ui().search.hitsLoading);
  // "ABCd" matches "abc", so the local search ignores case.
  EXPECT_EQ(hitIDs(), QStringList{QStringLiteral("b1")});
  const std::optional<SearchBelow> loading = home_search::chatSearchBelow(*hub);
  ASSERT_TRUE(loading);
  EXPECT_TRUE(loading->loading);
  EXPECT_FALSE(loading->noResult);

  release(searches()[0]);
  ASSERT_TRUE(drive([&] { return settled(); }, 0ms));
  // "b1" is known to both sides but is listed once. "a2" was sent four seconds later and moves
  // ahead of it, although it arrived second.
  EXPECT_EQ(hitIDs(), (QStringList{QStringLiteral("a2"), QStringLiteral("b1")}));
  EXPECT_FALSE(hub->ui().search.hitsMore);
  const SearchBelow below = *home_search::chatSearchBelow(*hub);
  ASSERT_EQ(below.tiles.size(), 2);
  EXPECT_EQ(below.tiles[0].sender, QStringLiteral("我"));
  EXPECT_EQ(below.tiles[1].sender, QString());  // a direct chat names nobody
  EXPECT_EQ(below.tiles[0].hit.seq, far.seq);
  EXPECT_FALSE(below.more);
  // Merging the answer must not start another search.
  EXPECT_EQ(searches().size(), 1);
}

TEST_F(ListSearch, AnAnswerForAnOlderQueryIsDroppedAndAFailureKeepsTheLocalHits) {
  start(amy);
  // This text holds both queries, so "b1" is a local hit for each of them. "b2" holds only the
  // first, which makes it the sign that a stale answer was let in.
  const auto loaded = say(bob, amy, QStringLiteral("b1"), kBase + 1000, QStringLiteral("abc and abcd"));
  say(bob, amy, QStringLiteral("b2"), kBase + 2000, QStringLiteral("only abc"));
  load(bob.userID, loaded, QStringLiteral("abc and abcd"));
  holdSearches();
  type(QStringLiteral("abc"), 400ms);
  ASSERT_TRUE(drive([&] { return searches().size() == 1; }, 0ms));
  type(QStringLiteral("abcd"), 400ms);
  ASSERT_TRUE(drive([&] { return searches().size() == 2; }, 0ms));
  // The first answer, which would add "only abc", comes late.
  release(searches()[0]);
  test_support::drainEvents();
  EXPECT_EQ(hitIDs(), QStringList{QStringLiteral("b1")});
  EXPECT_EQ(hub->ui().search.hitsQuery, QStringLiteral("abcd"));
  // The late answer must also leave the loading flag alone, since it belongs to the newer search.
  EXPECT_TRUE(hub->ui().search.hitsLoading);

  // The service failing: the local hit stays, nothing more is offered.
  http.fail(searches()[1], QStringLiteral("down"));
  ASSERT_TRUE(drive([&] { return settled(); }, 0ms));
  EXPECT_EQ(hitIDs(), QStringList{QStringLiteral("b1")});
  EXPECT_FALSE(home_search::chatSearchBelow(*hub)->more);
  // A failed search is silent; the user keeps the local hits and sees no message about it.
  EXPECT_TRUE(toasts.isEmpty());

  // Escape's clearing schedules nothing; an emptied query resets at once.
  hub->families().listSearch().onChatQuery(QString());
  EXPECT_TRUE(hub->ui().search.hits.isEmpty());
  EXPECT_FALSE(home_search::chatSearchBelow(*hub));
  // Longer than the debounce, so a search scheduled by the clearing would have gone out by now.
  // The count below stays at the two from before.
  pass(400ms);
  EXPECT_EQ(searches().size(), 2);
}

TEST_F(ListSearch, LoadMoreSendsTheOldestHitsTimeAndAppendsOlderHitsOnce) {
  start(amy);
  for (int n = 1; n <= 25; ++n) say(bob, amy, QStringLiteral("b%1").arg(n), kBase + n * 1000, QStringLiteral("abc %1").arg(n));
  type(QStringLiteral("abc"), 400ms);
  // settled() alone would be true at once if the search had not started.
  ASSERT_TRUE(drive([&] { return settled() && !hub->ui().search.hits.isEmpty(); }, 0ms));
  // The first page holds the 20 newest of 25 messages, "b25" down to "b6". The oldest one shown is
  // therefore at kBase + 6000, and that time goes out as `before` for the next page.
  ASSERT_EQ(hub->ui().search.hits.size(), 20);
  EXPECT_TRUE(hub->ui().search.hitsMore);
  EXPECT_TRUE(home_search::chatSearchBelow(*hub)->more);
  const qint64 oldest = hub->ui().search.hits.last().sendTime;
  EXPECT_EQ(oldest, kBase + 6000);
  auto more = track(hub->families().listSearch().findMessages(QStringLiteral("abc"), true));
  ASSERT_TRUE(drive([&] { return more->done; }, 0ms));
  const int last = http.last(QStringLiteral("/svc/msg/search"));
  EXPECT_EQ(http.sent[last].body()["before"].get<qint64>(), oldest);
  // The second page adds "b5" to "b1", which makes 25 and leaves nothing more to fetch.
  ASSERT_EQ(hub->ui().search.hits.size(), 25);
  EXPECT_EQ(hub->ui().search.hits.last().clientMsgID, QStringLiteral("b1"));
  EXPECT_FALSE(hub->ui().search.hitsMore);
  QSet<QString> unique;
  for (const MessageHit& h : hub->ui().search.hits) unique.insert(h.clientMsgID);
  // A total of 25 could hide a repeated boundary message and a lost one; counting distinct IDs
  // rules that out.
  EXPECT_EQ(unique.size(), 25);
}

TEST_F(ListSearch, AHitIsListedOnlyUnderAThreadIMayStillRead) {
  start(amy);
  const QString me = amy.userID;
  // An ID that holds "_" is read around the own ID.
  const QString underscored = QStringLiteral("x_y");
  thread(underscored);
  thread(QStringLiteral("blocked"));
  thread(QStringLiteral("erased"));
  // The limit is strict: a hit at exactly kBase + 500 counts as wiped, and one at kBase + 501 is
  // listed. Both sides are among the cases.
  thread(QStringLiteral("wiped")).wipeAt = kBase + 500;
  hub->threads().insert(QStringLiteral("g:left"), Thread(QStringLiteral("left"), true, QStringLiteral("Left")));
  hub->threads().insert(QStringLiteral("g:kept"), Thread(QStringLiteral("kept"), true, QStringLiteral("Kept")));
  // Blocking, erasing and leaving come after the threads were inserted. "nobody" gets no thread,
  // and that is its whole case.
  hub->people().block(QStringLiteral("blocked"));
  hub->people().erase(QStringLiteral("erased"));
  hub->groups().leave(QStringLiteral("left"));
  const QString channel = QStringLiteral("ch-0123456789ab");
  // The channel has a thread under a "u:" key like a direct chat, yet a hit in it must not be
  // listed, so having a thread is not enough.
  thread(channel);
  struct Case {
    const char* name;
    QString conversation;
    qint64 at;
    QString key;  // "" for none
  };
  const QList<Case> cases{
      {"a peer whose ID holds _", conversation_id::direct(me, underscored), kBase, QStringLiteral("u:x_y")},
      {"a group", QStringLiteral("sg_kept"), kBase, QStringLiteral("g:kept")},
      {"a group I left", QStringLiteral("sg_left"), kBase, {}},
      {"an empty group ID", QStringLiteral("sg_"), kBase, {}},
      {"a blocked peer", conversation_id::direct(me, QStringLiteral("blocked")), kBase, {}},
      {"an erased peer", conversation_id::direct(me, QStringLiteral("erased")), kBase, {}},
      {"before the wipe", conversation_id::direct(me, QStringLiteral("wiped")), kBase + 500, {}},
      {"after the wipe", conversation_id::direct(me, QStringLiteral("wiped")), kBase + 501, QStringLiteral("u:wiped")},
      {"a channel", conversation_id::direct(me, channel), kBase, {}},
      {"someone else's chat", conversation_id::direct(bob.userID, cat.userID), kBase, {}},
      {"no thread for it", conversation_id::direct(me, QStringLiteral("nobody")), kBase, {}},
      {"another kind", QStringLiteral("n_") + me, kBase, {}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since all of them share the one check below.
    SCOPED_TRACE(c.name);
    MessageHit hit;
    hit.conversationID = c.conversation;
    hit.clientMsgID = QStringLiteral("h");
    hit.sendTime = c.at;
    const Thread* t = home_search::hitThread(*hub, hit);
    // A null thread is compared as an empty key, which is what the cases with `{}` expect.
    EXPECT_EQ(t ? t->key() : QString(), c.key);
  }
}

TEST_F(ListSearch, OpeningAHitLoadsItsSurroundingsOrSaysItIsGone) {
  start(amy);
  for (int n = 1; n <= 5; ++n) say(bob, amy, QStringLiteral("b%1").arg(n), kBase + n * 1000, QStringLiteral("line %1").arg(n));
  // The thread starts without the five lines, so opening the hit has to load what surrounds it.
  thread(bob.userID);
  MessageHit there;
  there.conversationID = conversation_id::direct(amy.userID, bob.userID);
  there.clientMsgID = QStringLiteral("b3");
  // The messages were appended in order, so the third one has seq 3. ID, seq and time must
  // describe the same message for the jump to find it.
  there.seq = 3;
  there.sendTime = kBase + 3000;
  auto opened = track(hub->families().listSearch().openHit(there));
  ASSERT_TRUE(drive([&] { return opened->done; }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(hub->ui().activeKey, QStringLiteral("u:") + bob.userID);
  EXPECT_EQ(hub->ui().jumpId, QStringLiteral("b3"));
  // The serial goes up with each jump, so it tells a new jump apart from an old `jumpId` that is
  // still set.
  EXPECT_EQ(hub->ui().jumpSerial, 1);
  const Thread* t = hub->threads().find(QStringLiteral("u:") + bob.userID);
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::any_of(t->messages.cbegin(), t->messages.cend(), [](const TextMessage& m) { return m.id == u"b3"; }));

  // Deleted on the service meanwhile: the chat opens, a toast, no jump.
  MessageHit gone = there;
  gone.clientMsgID = QStringLiteral("vanished");
  // Seq 4 does exist on the service, but it belongs to "b4". Finding a message at the seq is not
  // enough, then: the ID has to match before there is a jump.
  gone.seq = 4;
  auto again = track(hub->families().listSearch().openHit(gone));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  // Still 1 from the first hit, so the failed opening made no jump.
  EXPECT_EQ(hub->ui().jumpSerial, 1);
  ASSERT_FALSE(toasts.isEmpty());
  EXPECT_EQ(toasts.last(), QStringLiteral("这条内容不在当前记录里"));
}

TEST_F(ListSearch, TheOneThreadSearchKeepsHitsAfterTheWipeAndAsksNothingForChannels) {
  start(amy);
  say(bob, amy, QStringLiteral("b1"), kBase + 1000, QStringLiteral("abc before"));
  say(bob, amy, QStringLiteral("b2"), kBase + 3000, QStringLiteral("abc after"));
  // Both messages match the query, but "b1" at kBase + 1000 lies before the wipe and "b2" at kBase
  // + 3000 after it. Only the wipe can explain the single result.
  thread(bob.userID).wipeAt = kBase + 2000;
  auto found = track(hub->families().listSearch().searchIn(QStringLiteral("u:") + bob.userID, QStringLiteral(" abc ")));
  ASSERT_TRUE(drive([&] { return found->done; }, 0ms));
  ASSERT_TRUE(found->value);
  ASSERT_EQ(found->value->size(), 1);
  EXPECT_EQ(found->value->first().clientMsgID, QStringLiteral("b2"));
  // Counted before the channel search, so the equal count at the end proves that no request was
  // sent for it.
  const int asked = http.count(QStringLiteral("/svc/msg/search"));
  EXPECT_EQ(http.sent[http.last(QStringLiteral("/svc/msg/search"))].body()["conversationID"].get<std::string>(),
            conversation_id::direct(amy.userID, bob.userID).toStdString());
  thread(QStringLiteral("ch-0123456789ab"));
  auto none = track(hub->families().listSearch().searchIn(QStringLiteral("u:ch-0123456789ab"), QStringLiteral("abc")));
  ASSERT_TRUE(drive([&] { return none->done; }, 0ms));
  // A channel gives an empty list, not a failure, so a caller can show it like any search without
  // hits.
  EXPECT_TRUE(none->value->isEmpty());
  EXPECT_EQ(http.count(QStringLiteral("/svc/msg/search")), asked);
}

// Each flow leaves its home state mid-await; the late answer touches nothing.
TEST_F(ListSearch, AGoneHomeIgnoresAnswersItWasWaitingFor) {
  say(bob, amy, QStringLiteral("b1"), kBase + 1000, QStringLiteral("abc"));
  const QList<std::pair<const char*, QString>> flows{
      {"list search", QStringLiteral("/svc/msg/search")},
      {"one-thread search", QStringLiteral("/svc/msg/search")},
      {"hit load", QStringLiteral("/api/msg/pull_msg_by_seq")},
  };
  // Each round builds a new home on the same service and request log, then destroys it while one
  // request is still waiting.
  for (int f = 0; f < flows.size(); ++f) {
    SCOPED_TRACE(flows[f].first);
    start(amy);
    // Known only to the service: the hit's load has to ask for it.
    thread(bob.userID).messages.clear();
    const QString path = flows[f].second;
    // Set only after start(), so the requests of the start-up are not held. The path is captured
    // by value because the lambda is stored outside this scope.
    http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
    // The log still has the requests of earlier rounds; looking from here on finds only this
    // round's.
    const qsizetype mark = http.sent.size();
    // Only two of the flows return a task that can be tracked. The list search is started by
    // typing, so for it the test only shows that the late answer does no harm.
    std::shared_ptr<social_test::Ended<QList<MessageHit>>> listed;
    std::shared_ptr<social_test::Ended<void>> opened;
    if (f == 0) {
      type(QStringLiteral("abc"), 400ms);
    } else if (f == 1) {
      listed = track(hub->families().listSearch().searchIn(QStringLiteral("u:") + bob.userID, QStringLiteral("abc")));
    } else {
      MessageHit hit;
      hit.conversationID = conversation_id::direct(amy.userID, bob.userID);
      hit.clientMsgID = QStringLiteral("b1");
      hit.seq = 1;
      hit.sendTime = kBase + 1000;
      opened = track(hub->families().listSearch().openHit(hit));
    }
    // Gives the first request of this round that still waits for its answer, or -1. It is asked
    // again after each release, so the loop below ends once nothing is pending.
    const auto heldAt = [&] {
      for (qsizetype i = mark; i < http.sent.size(); ++i)
        if (http.sent[i].path().endsWith(path) && http.sent[i].pending()) return int(i);
      return -1;
    };
    ASSERT_TRUE(drive([&] { return heldAt() >= 0; }, 0ms));
    // The home goes while its coroutine is suspended on the held request. The answers released
    // after this reach code whose home no longer exists.
    hub.reset();
    test_support::drainEvents();
    for (int held = heldAt(); held >= 0; held = heldAt()) release(held);
    test_support::drainEvents();
    // Losing the home must still let the task end; one that stayed suspended would leave its
    // caller waiting for good.
    if (listed) EXPECT_TRUE(listed->done);
    if (opened) EXPECT_TRUE(opened->done);
    // Otherwise the next round's start would run with this hold still in place.
    http.hold = nullptr;
  }
}

TEST_F(ListSearch, TheFirstKeyAfterAMinuteIdleTellsTheServiceAtOnce) {
  start(amy);
  // The last input is put 61 seconds back and the desk marked inactive, so the next key is the one
  // that ends the idle time.
  hub->traffic().noteInput(hub->timers().nowMs() - 61'000);
  hub->traffic().setDeskActive(false);
  const qsizetype mark = service.requestLog().size();
  DeskKey key;
  key.code = DeskKey::Code::other;
  key.text = QStringLiteral("x");
  // False means the key was not consumed, so it still reaches whatever has the focus even though
  // it counted as input.
  EXPECT_FALSE(hub->families().desk().deskKey(key));
  // Only the first desk report after `mark` decides. If it said inactive, a later active one would
  // not count, so the key's own report has to be the first.
  const auto told = [&] {
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
      const localservice::Request& r = service.requestLog()[i];
      if (r.path == u"/svc/push/desk") return r.json().value("active", false);
    }
    return false;
  };
  ASSERT_TRUE(drive(told, 0ms));
  EXPECT_TRUE(hub->traffic().deskActive());
}

// An ID has 2 to 32 characters, and the cases sit on both sides of each end: 1 and 2, 32 and 33.
// Letters, digits, dot, hyphen and underscore pass, while a space, "@" or Chinese characters rule
// the query out.
TEST(ListSearchRules, AFindByIdRowOnlyForAPlausibleId) {
  const QList<std::pair<QString, bool>> cases{
      {QStringLiteral("a"), false},          {QStringLiteral("ab"), true},
      {QString(32, u'x'), true},             {QString(33, u'x'), false},
      {QStringLiteral("a b"), false},        {QStringLiteral("A.b-c_9"), true},
      {QStringLiteral("中文"), false},       {QStringLiteral("ab@c"), false},
  };
  for (const auto& [query, row] : cases) EXPECT_EQ(home_search::looksLikeId(query), row) << query.toStdString();
}

TEST(ListSearchRules, WhatALoadedMessageSaysAndHowAHitLineIsMarked) {
  // The text is empty, so whatever is found below comes from the file name.
  TextMessage file = home_fixture::text(QStringLiteral("f"), QStringLiteral("b"), QStringLiteral("a"), 1, 1, QString());
  file.mediaKind = QStringLiteral("file");
  file.mediaName = QStringLiteral("Report.PDF");
  EXPECT_TRUE(chat_search::messageSays(file, QStringLiteral("report.pdf")));
  const MessageHit hit = chat_search::hitOf(file, QStringLiteral("si_a_b"));
  EXPECT_EQ(hit.kind, QStringLiteral("file"));
  // With no text to show, the hit's line is the file name in its original case.
  EXPECT_EQ(hit.text, QStringLiteral("Report.PDF"));
  TextMessage service = file;
  // Everything else is as in `file`, so the service kind alone keeps the message out of the
  // results.
  service.serviceKind = QStringLiteral("react");
  EXPECT_FALSE(chat_search::messageSays(service, QStringLiteral("report")));
  // An empty query matches nothing; otherwise clearing the field would list every loaded message.
  EXPECT_FALSE(chat_search::messageSays(file, QString()));
  TextMessage voice = file;
  voice.mediaKind = QStringLiteral("voice");
  // The name is still "Report.PDF", but for a voice message it is not searched.
  EXPECT_FALSE(chat_search::messageSays(voice, QStringLiteral("report")));
  EXPECT_EQ(chat_search::hitOf(voice, QString()).kind, QStringLiteral("image"));

  const chat_search::MarkedLine near = chat_search::markedLine(QStringLiteral("say Abc and abc"), QStringLiteral("ABC"));
  EXPECT_EQ(near.text, QStringLiteral("say Abc and abc"));
  // A mark is a start and a length. In "say Abc and abc" the matches begin at 4 and 12, each three
  // long, and the line keeps its own case.
  EXPECT_EQ(near.marks, (QList<std::pair<int, int>>{{4, 3}, {12, 3}}));
  const chat_search::MarkedLine far =
      chat_search::markedLine(QStringLiteral("0123456789xyzwv abc"), QStringLiteral("abc"));
  // Eight characters before the first match, behind an ellipsis.
  EXPECT_EQ(far.text, QStringLiteral("…89xyzwv abc"));
  // The match is at index 16 of the full text, so the line is cut at 16 - 8 = 8 and begins with
  // "89". The ellipsis adds one character, which puts the mark at 9. Marks count in the shortened
  // line, not in the message.
  EXPECT_EQ(far.marks.first(), (std::pair<int, int>{9, 3}));
  EXPECT_EQ(far.text.mid(far.marks.first().first, 3), QStringLiteral("abc"));
}

}  // namespace
