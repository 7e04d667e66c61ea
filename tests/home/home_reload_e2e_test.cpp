// The reload, history pulls, read marks and reads made elsewhere: an
// account's home state against the local service, on the fake clock.
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/message_payload.h"
#include "core/push_sync.h"
#include "fake_host.h"
#include "fake_secret_backend.h"
#include "gateway_store.h"
#include "home/session/traffic_store.h"
#include "home/ports/unread.h"
#include "home/families/home_history.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/families/home_read.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "pb_fields.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using json_read::Json;
using social_test::track;

class HomeFlows : public home_fixture::HomeServiceTest {
 protected:
  // The session's whole start, or its local start-up only.
  void start(const Session& a) { begin(a, true); }
  void startLocal(const Session& a) { begin(a, false); }
  void begin(const Session& a, bool session) {
    HomeEnvironment env = environment();
    env.media = host.media();
    if (!session) env.fakes.start = [](HomePageState& hub) { return std::make_unique<home_fixture::QuietStartup>(hub); };
    create(a, std::move(env));
    if (session) {
      ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
    } else {
      ASSERT_TRUE(drive([&] { return hub->startup().booted(); }));
    }
  }

  // The position the read family last told the push service for the thread.
  qint64 told(const QString& threadKey) { return dynamic_cast<HomeRead&>(hub->families().reads()).toldRead(threadKey); }

  void befriend(const Session& a, const Session& b) {
    runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
    const QList<FriendRequest> asks = runTask(SocialApi(netLine, a).incomingRequests());
    ASSERT_EQ(asks.size(), 1);
    runTask(SocialApi(netLine, a).respondToRequest(asks[0], true));
  }

  // Stores texts in a conversation straight in the service until its
  // newest seq is `last`: client IDs "m<seq>", send times 1000 + seq.
  void fillTo(const QString& conversationID, const QString& from, const QString& groupID, qint64 last) {
    for (qint64 n = service.state().messages().maxSeq(conversationID) + 1; n <= last; ++n) {
      const QString id = QStringLiteral("m%1").arg(n);
      message_payload::TextContent text;
      text.text = QStringLiteral("text %1").arg(n);
      QByteArray record;
      bytes(record, 1, from.toUtf8());
      bytes(record, 3, groupID.toUtf8());
      bytes(record, 4, id.toUtf8());
      varint(record, 9, groupID.isEmpty() ? 1 : 3);
      varint(record, 10, 100);
      varint(record, 11, message_payload::kText);
      bytes(record, 12, QByteArray::fromStdString(message_payload::textPayload(text)));
      varint(record, 15, static_cast<std::uint64_t>(1000 + n));
      localservice::StoredMessage m;
      m.conversationID = conversationID;
      m.clientMsgID = id;
      m.sendID = from;
      m.sendTime = 1000 + n;
      m.contentType = static_cast<int>(message_payload::kText);
      m.record = record;
      ASSERT_EQ(service.state().messages().append(m).seq, n);
    }
  }
  static void varint(QByteArray& out, int number, std::uint64_t value) {
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(number) << 3);
    localservice::pb::writeVarint(out, value);
  }
  static void bytes(QByteArray& out, int number, const QByteArray& value) {
    localservice::pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(value.size()));
    out.append(value);
  }

  // A thread holding messages with seqs `first`..`last`, as pulled.
  Thread& threadWith(const QString& key, int first, int last) {
    const bool group = key.startsWith(u"g:");
    Thread& t = hub->threads().insert(key, Thread(key.mid(2), group, key.mid(2)));
    for (int n = first; n <= last; ++n) {
      TextMessage m = home_fixture::text(QStringLiteral("m%1").arg(n), QStringLiteral("x"), QString(), 1000 + n, n);
      if (group) m.groupID = t.id;
      t.messages << m;
    }
    return t;
  }

  // How many of the thread's messages carry a seq from 2 on (1 may be the
  // group's creation notice).
  int numbered(const QString& key) const {
    int n = 0;
    for (const TextMessage& m : hub->threads().find(key)->messages) n += m.seq >= 2 ? 1 : 0;
    return n;
  }

  // The ranges asked of the pull since `mark`, as (begin, end).
  QList<QPair<qint64, qint64>> rangesSince(qsizetype mark) const {
    QList<QPair<qint64, qint64>> out;
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
      if (service.requestLog()[i].path != u"/api/msg/pull_msg_by_seq") continue;
      Json body = service.requestLog()[i].json();
      for (Json& r : body["seqRanges"]) out.append({r["begin"].get<qint64>(), r["end"].get<qint64>()});
    }
    return out;
  }

  int answer(const std::shared_ptr<social_test::Ended<int>>& ended) {
    EXPECT_TRUE(drive([&] { return ended->done; }));
    EXPECT_FALSE(ended->error);
    return ended->value.value_or(-1);
  }

  FakeHost host;
};

TEST_F(HomeFlows, ARemovedMemberLosesTheGroupThreadUntilInvitedAgain) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  const QString key = QStringLiteral("g:") + room.groupID;
  start(a);
  ASSERT_TRUE(drive([&] { return hub->threads().contains(key); }));
  EXPECT_EQ(hub->threads().find(key)->title, QStringLiteral("Gang"));
  hub->ui().activeKey = key;

  runTask(SocialApi(netLine, b).kickMember(room.groupID, a.userID));
  ASSERT_TRUE(drive([&] { return !hub->threads().contains(key); }));
  EXPECT_FALSE(hub->ui().activeKey) << "the open chat closes";
  EXPECT_TRUE(hub->groups().leftGroups().contains(room.groupID));
  EXPECT_TRUE(LocalStore::readLeftGroups(a.userID).contains(room.groupID));

  runTask(SocialApi(netLine, b).inviteToGroup(room.groupID, {a.userID}));
  ASSERT_TRUE(drive([&] { return hub->threads().contains(key) && !hub->groups().leftGroups().contains(room.groupID); }));
  EXPECT_FALSE(LocalStore::readLeftGroups(a.userID).contains(room.groupID));
}

TEST_F(HomeFlows, AReadOnAnotherClientClearsTheUnreadTheNotificationsTheBadgeAndTheBanner) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  ImGateway& gb = online(b);
  const QString keyB = QStringLiteral("u:") + b.userID;
  ImGateway::TextOptions toAmy;
  toAmy.recvUserID = a.userID;
  // The push is the message's only road here: no poll pulls it first.
  hub->families().start().stopPolling();
  auto sent = track(gb.sendText(QStringLiteral("hi"), toAmy));
  ASSERT_TRUE(drive([&] { return hub->reads().banner().has_value(); }, 5ms));
  // Pushes come unnumbered; the pull numbers the message, which then counts.
  auto pulled = track(hub->families().history().pullHistory(true));
  // Real waits from here on: the banner's 5 s of fake time must not run out.
  ASSERT_TRUE(drive([&] { return pulled->done && hub->threads().find(keyB)->unread == 1; }, 0ms));
  EXPECT_TRUE(drive([&] { return sent->done; }, 0ms));
  ASSERT_TRUE(hub->reads().banner());
  EXPECT_EQ(hub->reads().banner()->threadKey, keyB);
  hub->families().unread().syncBadge();
  ASSERT_TRUE(drive([&] { return !host.named("setBadge").isEmpty(); }));

  // The second client of the same account reads the chat.
  const Session other{a.userID, service.state().issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(),
                      a.email};
  const QString chat = localservice::singleConversationID(a.userID, b.userID);
  const qint64 newest = runTask(SocialApi(netLine, other).readCursors()).value(chat).maxSeq;
  ASSERT_GT(newest, 0);
  // A banner of the chat that only the read can end.
  hub->reads().showBanner(AlertBanner{QStringLiteral("hi"), QString(), QString(), keyB, QStringLiteral("no timer")});
  runTask(SocialApi(netLine, other).markConversationRead(chat, newest, {newest}));
  ASSERT_TRUE(drive([&] { return hub->threads().find(keyB)->unread == 0 && !hub->reads().banner(); }, 2ms));
  test_support::drainEvents();
  const QList<FakeHost::Call> cleared = host.named("clearAlerts");
  ASSERT_FALSE(cleared.isEmpty());
  EXPECT_EQ(cleared.last().text("thread"), keyB);
  EXPECT_EQ(host.named("setBadge").last().arguments.find("count")->asInteger(), 0);
}

TEST_F(HomeFlows, MarksReachTheServerEachTimeThePushServiceOncePerQuietAndAGroupsReceipts) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  const QString chat = localservice::singleConversationID(a.userID, b.userID);
  fillTo(chat, b.userID, QString(), 5);
  fillTo(localservice::groupConversationID(room.groupID), b.userID, room.groupID, 3);
  startLocal(a);
  const QString marks = QStringLiteral("/api/msg/mark_conversation_as_read");
  const QString pushes = QStringLiteral("/svc/push/read");
  const QString keyB = QStringLiteral("u:") + b.userID;
  threadWith(keyB, 1, 1);
  auto mark = [&] { hub->families().reads().markSeen(*hub->threads().edit(keyB)); };

  // The same newest seq twice: two server marks, one push-read.
  qsizetype from = service.requestLog().size();
  mark();
  ASSERT_TRUE(drive([&] { return requestsSince(from, marks) == 1; }, 0ms));
  mark();
  ASSERT_TRUE(drive([&] { return requestsSince(from, marks) == 2 && told(keyB) == 1; }, 0ms));
  pass(3s);
  // The tell leaves on fake time but travels in real time: wait for it
  // without moving the clock, so it is not counted with the next marks.
  ASSERT_TRUE(drive([&] { return requestsSince(from, pushes) >= 1; }, 0ms));
  pass(3s);
  test_support::drainEvents();
  EXPECT_EQ(requestsSince(from, pushes), 1);

  // Three growing marks within a second: one push-read 1.5 s after the last.
  from = service.requestLog().size();
  for (int seq = 2; seq <= 4; ++seq) {
    hub->threads().edit(keyB)->messages << home_fixture::text(QStringLiteral("m%1").arg(seq), b.userID, a.userID,
                                                            1000 + seq, seq);
    mark();
    // The tell is scheduled when the mark's answer is back, which travels
    // in real time: wait for that, not just for the request to arrive.
    ASSERT_TRUE(drive([&] {
      return requestsSince(from, marks) == seq - 1 && told(keyB) == seq;
    }, 0ms));
    pass(300ms);
  }
  pass(1000ms);
  EXPECT_EQ(requestsSince(from, pushes), 0);
  ASSERT_TRUE(drive([&] { return requestsSince(from, pushes) == 1; }));
  pass(3s);
  EXPECT_EQ(requestsSince(from, pushes), 1);

  // A group: its receipts within 2 s and the read kept in the own
  // profile, gathered for a minute into one write.
  from = service.requestLog().size();
  const QString keyG = QStringLiteral("g:") + room.groupID;
  hub->families().reads().markSeen(threadWith(keyG, 1, 3));
  // The minute starts when the server's mark is answered, in real time:
  // count it from there, not from the fake time the answer took.
  ASSERT_TRUE(drive([&] { return told(keyG) == 3; }, 0ms));
  const qint64 gathered = clock.monotonicMs();
  ASSERT_TRUE(drive([&] { return requestsSince(from, QStringLiteral("/svc/reads/mark")) == 1; }));
  ASSERT_LT(clock.monotonicMs() - gathered, 50'000);
  pass(std::chrono::milliseconds(gathered + 50'000 - clock.monotonicMs()));
  EXPECT_EQ(requestsSince(from, QStringLiteral("/api/user/update_user_info")), 0);
  ASSERT_TRUE(drive([&] {
    return runTask(SocialApi(netLine, a).myself()).reads.value(room.groupID) == 3;
  }, 200ms));
  EXPECT_EQ(requestsSince(from, QStringLiteral("/api/user/update_user_info")), 1);

  // The write is read back once more to see that it held; that read ends
  // before the next step counts.
  pass(3s);

  // Nothing numbered yet: nothing is sent.
  from = service.requestLog().size();
  Thread& pending = threadWith(QStringLiteral("u:cat"), 1, 0);
  pending.messages << home_fixture::text(QStringLiteral("p"), a.userID, QStringLiteral("cat"), 5000);
  hub->families().reads().markSeen(pending);
  pass(3s);
  // Only the read marks are counted: the profile's read-back above may
  // still land here when the machine is busy.
  for (const QString& path : {marks, pushes, QStringLiteral("/svc/reads/mark")})
    EXPECT_EQ(requestsSince(from, path), 0) << path.toStdString();
}

TEST_F(HomeFlows, GroupPastPagesDownByEightyFromTheOldestLoaded) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom full = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Full")));
  const GroupRoom none = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("None")));
  fillTo(localservice::groupConversationID(full.groupID), b.userID, full.groupID, 170);
  fillTo(localservice::groupConversationID(none.groupID), b.userID, none.groupID, 30);
  startLocal(a);

  const struct {
    QString groupID;
    int first;  // loaded seqs, none when 0
    int last;
    QList<QPair<qint64, qint64>> ranges;
    int loaded;
  } cases[] = {
      {full.groupID, 161, 161, {{81, 160}, {1, 80}}, 160},
      {none.groupID, 0, -1, {{1, 80}}, 29},
  };
  for (const auto& c : cases) {
    const QString key = QStringLiteral("g:") + c.groupID;
    threadWith(key, c.first, c.last);
    const qsizetype mark = service.requestLog().size();
    auto filled = track(hub->families().history().fillGroupPast(c.groupID));
    // The pages come from the service in real time; the clock stands so
    // that no time limit runs out meanwhile.
    ASSERT_TRUE(drive([&] { return filled->done; }, 0ms));
    EXPECT_EQ(rangesSince(mark), c.ranges) << c.groupID.toStdString();
    EXPECT_EQ(numbered(key), c.loaded);
    EXPECT_EQ(hub->traffic().olderFloor(QStringLiteral("sg_") + c.groupID, 0), 1);
  }
  // All history loaded: nothing more is asked.
  const qsizetype mark = service.requestLog().size();
  auto again = track(hub->families().history().fillGroupPast(full.groupID));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  EXPECT_TRUE(rangesSince(mark).isEmpty());
}

TEST_F(HomeFlows, NeighbourPagesStepByFortyAndAnswerLoadedLaterOrNothingMore) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  const QString conversation = localservice::groupConversationID(room.groupID);
  fillTo(conversation, b.userID, room.groupID, 200);
  startLocal(a);
  const QString key = QStringLiteral("g:") + room.groupID;
  threadWith(key, 121, 160);
  hub->ui().activeKey = key;
  auto load = [&](qint64 anchor, bool older) { return track(hub->families().history().loadNeighbor(anchor, older)); };

  // Older, from the floor down; newer, just above the anchor.
  const struct {
    qint64 anchor;
    bool older;
    QPair<qint64, qint64> range;
    int answer;
  } steps[] = {
      {150, true, {81, 120}, 1}, {150, true, {41, 80}, 1}, {150, true, {1, 40}, 1},
      {160, false, {161, 200}, 1}, {200, false, {201, 240}, 0},
  };
  for (const auto& s : steps) {
    const qsizetype mark = service.requestLog().size();
    EXPECT_EQ(answer(load(s.anchor, s.older)), s.answer) << s.range.first;
    EXPECT_EQ(rangesSince(mark), (QList<QPair<qint64, qint64>>{s.range}));
  }
  EXPECT_EQ(numbered(key), 199);
  const qsizetype mark = service.requestLog().size();
  EXPECT_EQ(answer(load(150, true)), 0) << "at seq 1 there is nothing more";
  EXPECT_TRUE(rangesSince(mark).isEmpty());

  // An empty page above seq 1 and a refusal both ask again later.
  hub->traffic().setOlderFloor(conversation, 100);
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/msg/pull_msg_by_seq")) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":0,"errMsg":"","errDlt":"","data":{}})"};
  };
  EXPECT_EQ(answer(load(150, true)), 2);
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/msg/pull_msg_by_seq")) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":500,"errMsg":"ServerInternalError","errDlt":""})"};
  };
  EXPECT_EQ(answer(load(150, true)), 2);
  EXPECT_FALSE(dynamic_cast<HomeHistory&>(hub->families().history()).neighborBusy());
}

TEST_F(HomeFlows, ANeighbourPageLandsInItsOwnThreadAndOneAtATime) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  fillTo(localservice::groupConversationID(room.groupID), b.userID, room.groupID, 80);
  startLocal(a);
  const QString key = QStringLiteral("g:") + room.groupID;
  threadWith(key, 41, 80);
  threadWith(QStringLiteral("u:") + b.userID, 1, 2);
  hub->ui().activeKey = key;

  auto first = track(hub->families().history().loadNeighbor(60, true));
  auto second = track(hub->families().history().loadNeighbor(60, true));
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, 0) << "one load at a time";
  hub->ui().activeKey = QStringLiteral("u:") + b.userID;  // the user moved on
  EXPECT_EQ(answer(first), 1);
  EXPECT_EQ(numbered(key), 79);
  EXPECT_EQ(hub->threads().find(QStringLiteral("u:") + b.userID)->messages.size(), 2);
}

TEST_F(HomeFlows, WorkLeftWaitingWhenTheStateGoesTouchesNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("Gang")));
  fillTo(localservice::groupConversationID(room.groupID), b.userID, room.groupID, 80);
  startLocal(a);
  const QString key = QStringLiteral("g:") + room.groupID;
  threadWith(key, 41, 80);
  hub->ui().activeKey = key;

  http.hold = [](const net_client::HttpRequest&) { return true; };
  auto reload = track(hub->families().reloading().reload(false, true));
  auto pull = track(hub->families().history().pullHistory(false));
  auto past = track(hub->families().history().fillGroupPast(room.groupID));
  auto page = track(hub->families().history().loadNeighbor(60, true));
  auto seen = track(hub->families().reads().loadSeen(room.groupID));
  hub->families().reads().markSeen(*hub->threads().edit(key));
  hub->families().history().applyCursors();
  test_support::drainEvents();
  ASSERT_FALSE(page->done);
  hub.reset();
  pass(5s);
  for (const auto* done : {&reload->done, &pull->done, &past->done, &page->done, &seen->done}) EXPECT_TRUE(*done);
  EXPECT_TRUE(toasts.isEmpty());
  http.hold = nullptr;
  // The held exchanges end, as a transport would end them.
  for (qsizetype i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].pending()) http.fail(i, QStringLiteral("test ended"));
  }
  test_support::drainEvents();
}

TEST_F(HomeFlows, ReloadFailuresKeepWhatWasKnownAndHintTheNetworkOnceInTwelveSeconds) {
  const Session a = account(QStringLiteral("amy"));
  const Session c = account(QStringLiteral("cat"));
  runTask(SocialApi(netLine, a).block(c.userID));
  start(a);
  ASSERT_TRUE(drive([&] { return hub->people().blockedPeers().contains(c.userID); }));
  EXPECT_EQ(hub->people().blockedCount(), 1);

  // A blacklist that does not come keeps the blocked set.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/friend/get_black_list")) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":500,"errMsg":"ServerInternalError","errDlt":""})"};
  };
  auto kept = track(hub->families().reloading().reload(true, true));
  ASSERT_TRUE(drive([&] { return kept->done; }));
  EXPECT_EQ(hub->people().blockedPeers(), QSet<QString>{c.userID});
  EXPECT_EQ(hub->people().blockedCount(), 1);
  http.answer = nullptr;

  // Time-outs: a quiet reload says nothing; a pull to refresh (a reload and
  // a history pull) says "网络异常" once, and again only 12 s later.
  hub->families().start().stopPolling();
  const auto timeOut = [this](const QString& path) {
    for (qsizetype i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending() && http.sent[i].path().endsWith(path)) http.fail(i, QStringLiteral("timed out"));
    }
  };
  const auto refresh = [&](bool quiet) {
    http.hold = [](const net_client::HttpRequest& r) {
      return r.url.path().endsWith(u"/friend/get_friend_list") || r.url.path().endsWith(u"/msg/pull_msg_by_seq") ||
             r.url.path().endsWith(u"/msg/newest_seq");
    };
    auto reload = track(hub->families().reloading().reload(quiet, true));
    auto pull = track(hub->families().history().pullHistory(quiet));
    EXPECT_TRUE(drive([&] {
      timeOut(QStringLiteral("/friend/get_friend_list"));
      timeOut(QStringLiteral("/msg/pull_msg_by_seq"));
      timeOut(QStringLiteral("/msg/newest_seq"));
      return reload->done && pull->done;
    }));
    http.hold = nullptr;
  };
  refresh(true);
  EXPECT_TRUE(toasts.isEmpty());
  refresh(false);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("网络异常")});
  pass(6s);
  refresh(false);
  EXPECT_EQ(toasts.size(), 1);
  pass(7s);
  refresh(false);
  EXPECT_EQ(toasts.size(), 2);
  EXPECT_TRUE(hub->people().blockedPeers().contains(c.userID)) << "a failed reload keeps the state";
}

TEST_F(HomeFlows, OnlyARequestFromTheAddPageAlertsAfterTheFirstReload) {
  const Session a = account(QStringLiteral("amy"));
  const Session c = account(QStringLiteral("cat"));
  const Session d = account(QStringLiteral("dan"));
  const Session e = account(QStringLiteral("eve"));
  runTask(SocialApi(netLine, e).addFriend(a.userID, QStringLiteral("before")));
  start(a);
  ASSERT_TRUE(hub->people().requestsKnown());
  EXPECT_FALSE(hub->reads().banner()) << "requests known at the first reload raise nothing";

  runTask(SocialApi(netLine, c).addFriend(a.userID, QString(), true));
  const QString fromChat = c.userID + QLatin1Char(':') + a.userID;
  ASSERT_TRUE(drive([&] { return hub->people().knownRequests().contains(fromChat); }));
  EXPECT_FALSE(hub->reads().banner()) << "a request sent with a first chat message";

  runTask(SocialApi(netLine, d).addFriend(a.userID, QStringLiteral("hello")));
  ASSERT_TRUE(drive([&] { return hub->reads().banner().has_value(); }));
  EXPECT_EQ(hub->reads().banner()->threadKey, QStringLiteral("applies"));
  EXPECT_EQ(hub->reads().banner()->faceName, QStringLiteral("dan"));
}

}  // namespace
