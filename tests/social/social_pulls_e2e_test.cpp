// Message pulls, recalls, deletions and read state: the social client
// against the local service, whose message store is filled directly.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "core/message_payload.h"
#include "inbox_state.h"
#include "pb_fields.h"
#include "service_e2e.h"

using namespace std::chrono_literals;
using namespace social_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// The order is kept, so comparing with a list of IDs also checks how the messages are sorted.
QStringList idsOf(const QList<TextMessage>& messages) {
  QStringList out;
  for (const TextMessage& m : messages) out << m.id;
  return out;
}

// Both ends are included and the IDs have the form say() gives them, so numbered(71, 120) stands
// for 50 messages.
QStringList numbered(int from, int to) {
  QStringList out;
  for (int i = from; i <= to; ++i) out << QStringLiteral("m%1").arg(i);
  return out;
}

// The helpers write messages straight into the store of the service and read its request log, so a
// test can compare what the client returned with what it asked for.
class Pulls : public ServiceE2E {
 protected:
  // Stores `count` texts from `from`, numbered on from `first`: client IDs
  // "m<n>", send times 1000 + n.
  void say(const QString& conversationID, const QString& from, const QString& to, int count, int first = 1,
           const QString& groupID = QString()) {
    // No seq is set here: the tests rely on messages being counted from 1 within each
    // conversation, in the order they are appended. With `first` at 200 the message "m200"
    // therefore has seq 1.
    for (int n = first; n < first + count; ++n) {
      const QString id = QStringLiteral("m%1").arg(n);
      message_payload::TextContent text;
      text.text = QStringLiteral("text %1").arg(n);
      QByteArray record;
      // The record is a protobuf message put together by hand, field by field. The group ID in
      // field 3 is written only for a group, and field 9 is then 3 instead of 1.
      bytes(record, 1, from.toUtf8());
      bytes(record, 2, to.toUtf8());
      if (!groupID.isEmpty()) bytes(record, 3, groupID.toUtf8());
      bytes(record, 4, id.toUtf8());
      varint(record, 9, groupID.isEmpty() ? 1 : 3);
      varint(record, 10, 100);
      varint(record, 11, message_payload::kText);
      bytes(record, 12, QByteArray::fromStdString(message_payload::textPayload(text)));
      varint(record, 15, 1000 + n);
      localservice::StoredMessage m;
      // The stored message repeats ID, sender, time and type outside the record. Both must agree,
      // since the record is built separately from these fields.
      m.conversationID = conversationID;
      m.clientMsgID = id;
      m.sendID = from;
      m.sendTime = 1000 + n;
      m.contentType = static_cast<int>(message_payload::kText);
      m.record = record;
      service.state().messages().append(m);
    }
  }

  static QString direct(const Session& a, const Session& b) {
    return localservice::singleConversationID(a.userID, b.userID);
  }

  // The bodies of the requests to `path` since `mark`.
  QList<Json> bodiesSince(qsizetype mark, const QString& path) const {
    // `mark` is a length of the request log taken earlier, so it is also the index of the first
    // request made after it.
    QList<Json> out;
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
      if (service.requestLog()[i].path == path) out << service.requestLog()[i].json();
    }
    return out;
  }

  // What the service answers to a raw pull of one range.
  Json rawPull(const Session& who, const QString& conversationID, qint64 begin, qint64 end) {
    // The body is written by hand and the JSON reply returned as it is, so a test sees entries
    // that the client would filter out. Both ends of the range count: 5 to 20 gives a num of 16.
    Json body = {{"userID", who.userID.toStdString()},
                 {"seqRanges", Json::array({{{"conversationID", conversationID.toStdString()},
                                             {"begin", begin},
                                             {"end", end},
                                             {"num", end - begin + 1}}})},
                 {"order", 0}};
    const QUrl pull = netLine.endpoints().im(QStringLiteral("/msg/pull_msg_by_seq"));
    return runTask(SocialApi(netLine, who).send(pull, body, who.token));
  }

  static void varint(QByteArray& out, int number, std::uint64_t value) {
    // A protobuf tag is the field number shifted by three bits plus the wire type, which is 0 for
    // a varint. Field 9 thus starts with 72.
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(number) << 3);
    localservice::pb::writeVarint(out, value);
  }
  static void bytes(QByteArray& out, int number, const QByteArray& value) {
    // Wire type 2 means that a length and then that many bytes follow, so field 1 starts with 10.
    // The length counts bytes, not characters, which is why callers convert to UTF-8 first.
    localservice::pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(value.size()));
    out.append(value);
  }
};

TEST_F(Pulls, RecentMessagesAskForTheNewestFiftyOfEveryChat) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const Session cat = account(QStringLiteral("cat"));
  say(direct(ann, bob), bob.userID, ann.userID, 120);
  // Numbering from 200 keeps the IDs and send times of the two chats apart, though the seqs here
  // still run from 1 to 30.
  say(direct(ann, cat), cat.userID, ann.userID, 30, 200);

  const qsizetype mark = service.requestLog().size();
  const ChatHistory history = runTask(SocialApi(netLine, ann).recentMessages());
  const QList<Json> pulls = bodiesSince(mark, QStringLiteral("/api/msg/pull_msg_by_seq"));
  // Both chats must travel in a single pull, as two ranges of one request.
  ASSERT_EQ(pulls.size(), 1);
  // The ranges are looked up by conversation because their order in the request is not part of the
  // check.
  QHash<std::string, Json> ranges;
  for (const Json& r : pulls[0]["seqRanges"]) ranges.insert(r["conversationID"], r);
  const Json withBob = ranges.value(direct(ann, bob).toStdString());
  const Json withCat = ranges.value(direct(ann, cat).toStdString());
  // The newest 50 of 120 begin at 120 - 50 + 1 = 71. For 30 messages the same sum would fall below
  // 1, so the range begins at 1 while num stays 50.
  EXPECT_EQ(withBob, (Json{{"conversationID", direct(ann, bob).toStdString()}, {"begin", 71}, {"end", 120}, {"num", 50}}));
  EXPECT_EQ(withCat, (Json{{"conversationID", direct(ann, cat).toStdString()}, {"begin", 1}, {"end", 30}, {"num", 50}}));

  // The chats are merged by send time: 1071 to 1120 with bob comes before 1200 to 1229 with cat.
  EXPECT_EQ(idsOf(history.messages), numbered(71, 120) + numbered(200, 229));
  EXPECT_EQ(history.messages.first().text, QStringLiteral("text 71"));
  EXPECT_EQ(history.messages.first().seq, 71);
  EXPECT_TRUE(history.revoked.isEmpty());
  EXPECT_EQ(QSet<QString>(history.conversationIDs.begin(), history.conversationIDs.end()),
            (QSet<QString>{direct(ann, bob), direct(ann, cat)}));
}

TEST_F(Pulls, RecallsDeletionsAndClearsAsEachSideSeesThem) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const QString chat = direct(ann, bob);
  say(chat, bob.userID, ann.userID, 20);
  SocialApi annApi(netLine, ann);
  SocialApi bobApi(netLine, bob);

  runTask(bobApi.revokeMine(chat, 20));
  // Recalled again: the server's 1404 counts as done.
  const Json again = {{"userID", bob.userID.toStdString()}, {"conversationID", chat.toStdString()}, {"seq", 20}};
  // The raw request shows the code that revokeMine() swallows in the next call; if it were passed
  // on, a repeated recall would look like a failure.
  EXPECT_EQ(codeOf(bobApi.data(netLine.endpoints().im(QStringLiteral("/msg/revoke_msg")), again, bob.token)), 1404);
  runTask(bobApi.revokeMine(chat, 20));
  // Only one's own messages in a direct chat; an unknown seq is not found.
  EXPECT_EQ(codeOf(annApi.revokeMine(chat, 19)), 1002);
  EXPECT_EQ(codeOf(bobApi.revokeMine(chat, 99)), 1004);

  // A recalled message leaves the message list and its client ID turns up in `revoked`, so a copy
  // already held can be found. pullSeqRange() returns messages only and just leaves it out.
  const ChatHistory seen = runTask(annApi.recentMessages());
  EXPECT_EQ(seen.revoked, QStringList{QStringLiteral("m20")});
  EXPECT_EQ(idsOf(seen.messages), numbered(1, 19));
  EXPECT_EQ(idsOf(runTask(annApi.pullSeqRange(chat, 15, 20))), numbered(15, 19));

  // A deletion holds only for the account that made it: ann no longer gets seq 5, while bob still
  // gets all six.
  runTask(annApi.deleteForMe(chat, {5}));
  EXPECT_EQ(idsOf(runTask(annApi.pullSeqRange(chat, 1, 6))), (QStringList{"m1", "m2", "m3", "m4", "m6"}));
  EXPECT_EQ(idsOf(runTask(bobApi.pullSeqRange(chat, 1, 6))), numbered(1, 6));

  // What the service itself answers: the deleted one as status 4 with no
  // content, the recalled one as 2101 under its own client ID.
  const Json raw = rawPull(ann, chat, 5, 20)["msgs"][chat.toStdString()]["Msgs"];
  // The service keeps a place for the deleted and the recalled message, so 5 to 20 gives 16
  // entries: index 0 is seq 5 and index 15 is seq 20. The size is asserted because the lines below
  // use these indexes.
  ASSERT_EQ(raw.size(), 16u);
  EXPECT_EQ(raw[0]["status"], 4);
  EXPECT_EQ(raw[0]["content"], "");
  EXPECT_EQ(raw[15]["contentType"], 2101);
  EXPECT_EQ(raw[15]["clientMsgID"], "m20");
  // The content is Base64 of a JSON object whose "detail" is itself JSON in a string, hence the
  // two parses before the ID can be read.
  const Json recalled = json_read::parse(
      QByteArray::fromBase64(QByteArray::fromStdString(raw[15]["content"].get<std::string>())).toStdString());
  EXPECT_EQ(json_read::parse(recalled["detail"].get<std::string>())["clientMsgID"], "m20");

  // Clearing empties the chat for ann alone and keeps it in her list of conversations. bob still
  // has 19 messages, all but the one he recalled.
  runTask(annApi.clearConversation(chat));
  const ChatHistory cleared = runTask(annApi.recentMessages());
  EXPECT_TRUE(cleared.messages.isEmpty());
  EXPECT_EQ(cleared.conversationIDs, QStringList{chat});
  EXPECT_EQ(runTask(bobApi.recentMessages()).messages.size(), 19);
}

TEST_F(Pulls, GroupRecallsFollowRankAndTellEveryMember) {
  const Session own = account(QStringLiteral("own"));
  const Session adm = account(QStringLiteral("adm"));
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  localservice::GroupRecord& group =
      service.state().groups().create(QStringLiteral("g1"), own.userID, {adm.userID, ann.userID, bob.userID}, 1);
  // The role 60 makes adm an admin; ann and bob stay ordinary members.
  group.roles.insert(adm.userID, 60);
  const QString chat = QStringLiteral("sg_g1");
  // Each call adds one message and numbers it by hand, so that seq and ID agree: 1 is ann's, 2
  // bob's, 3 the admin's and 4 the owner's.
  say(chat, ann.userID, QStringLiteral("g1"), 1, 1, QStringLiteral("g1"));
  say(chat, bob.userID, QStringLiteral("g1"), 1, 2, QStringLiteral("g1"));
  say(chat, adm.userID, QStringLiteral("g1"), 1, 3, QStringLiteral("g1"));
  say(chat, own.userID, QStringLiteral("g1"), 1, 4, QStringLiteral("g1"));

  QList<QPair<QString, QByteArray>> told;
  // Connected only after the messages are stored, and before the first recall, so the count below
  // covers the recall notices.
  QObject::connect(&service.state(), &localservice::ServiceState::pushFrame, &service,
                   [&told](const QString& user, const QByteArray& frame) { told.append({user, frame}); });

  struct Case {
    const Session* who;
    qint64 seq;
    int code;  // -1 when allowed
  };
  // A member recalls only their own; an admin an ordinary member's too;
  // the owner anyone's.
  const Case cases[] = {{&bob, 1, 1002}, {&adm, 4, 1002}, {&adm, 1, -1}, {&own, 3, -1}, {&bob, 2, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(codeOf(SocialApi(netLine, *c.who).revokeMine(chat, c.seq)), c.code) << c.who->email.toStdString() << " " << c.seq;
  }
  // Seqs 1, 3 and 2 were recalled. The owner's message remains because the admin's attempt on it
  // was refused.
  EXPECT_EQ(idsOf(runTask(SocialApi(netLine, ann).pullSeqRange(chat, 1, 4))), QStringList{QStringLiteral("m4")});

  // Each recall went to all four members as a notice of the group.
  ASSERT_EQ(told.size(), 12);
  // A frame is JSON with its payload as Base64 in "data". The decoded bytes are searched rather
  // than parsed.
  const QByteArray data = QByteArray::fromBase64(
      QByteArray::fromStdString(json_read::parse(told[0].second.toStdString())["data"].get<std::string>()));
  EXPECT_TRUE(data.contains("n_g1"));
  // The client ID sits in JSON that is nested in another JSON string, so its quotes are still
  // escaped by a backslash in the payload.
  EXPECT_TRUE(data.contains("\\\"clientMsgID\\\":\\\"m1\\\""));
}

TEST_F(Pulls, AroundAMessageAndFindingItsSeq) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const QString chat = direct(ann, bob);
  say(chat, bob.userID, ann.userID, 500);
  SocialApi api(netLine, ann);

  qsizetype mark = service.requestLog().size();
  // The window reaches 30 to each side of the seq. Around 12 it would start at -18 and is cut off
  // at 1, which leaves 1 to 42. The given seq is right, so one pull is enough.
  EXPECT_EQ(idsOf(runTask(api.messagesAround(chat, QStringLiteral("m12"), 12))), numbered(1, 42));
  const QList<Json> one = bodiesSince(mark, QStringLiteral("/api/msg/pull_msg_by_seq"));
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one[0]["seqRanges"][0]["begin"], 1);
  EXPECT_EQ(one[0]["seqRanges"][0]["end"], 42);

  // A stale seq: the message is looked up and its own window answered.
  EXPECT_EQ(idsOf(runTask(api.messagesAround(chat, QStringLiteral("m200"), 12))), numbered(170, 230));

  mark = service.requestLog().size();
  EXPECT_EQ(runTask(api.findSeq(chat, QStringLiteral("m3"))), 3);
  const QList<Json> scan = bodiesSince(mark, QStringLiteral("/api/msg/pull_msg_by_seq"));
  // The scan goes back from the newest message in windows of 80: 421 to 500, 341 to 420 and so on
  // down to 21 to 100, then the remaining 1 to 20. That makes seven pulls, with "m3" in the last.
  ASSERT_EQ(scan.size(), 7);
  EXPECT_EQ(scan[0]["seqRanges"][0]["begin"], 421);
  EXPECT_EQ(scan[0]["seqRanges"][0]["end"], 500);
  EXPECT_EQ(scan[6]["seqRanges"][0]["begin"], 1);
  EXPECT_EQ(scan[6]["seqRanges"][0]["end"], 20);
  // Seqs start at 1, so 0 can stand for a message that was not found.
  EXPECT_EQ(runTask(api.findSeq(chat, QStringLiteral("absent"))), 0);
  EXPECT_TRUE(runTask(api.messagesAround(chat, QStringLiteral("absent"), 0)).isEmpty());

  // Ranges that cannot hold a message ask nothing.
  mark = service.requestLog().size();
  // In turn a range that ends before it begins, one that starts below the first seq, and one
  // without a conversation. An unchanged log shows that they are answered without the service.
  EXPECT_TRUE(runTask(api.pullSeqRange(chat, 5, 4)).isEmpty());
  EXPECT_TRUE(runTask(api.pullSeqRange(chat, 0, 10)).isEmpty());
  EXPECT_TRUE(runTask(api.pullSeqRange(QString(), 1, 10)).isEmpty());
  EXPECT_EQ(service.requestLog().size(), mark);
}

// A made-up ID (a peer's pin naming no message) must not read the whole
// chat: the scan stops after 20 windows of 80, on every road to it. A
// service that says the chat holds 50,000 messages and answers every pull
// with none.
TEST_F(Pulls, AScanForAnUnknownIDStopsAfterTwentyPulls) {
  const Session ann = account(QStringLiteral("ann"));
  const QString chat = QStringLiteral("si_ann_bob");
  // Only the two paths of the scan get a made-up answer; for other requests the function returns
  // nothing.
  http.answer = [&](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (r.url.path().endsWith(QStringLiteral("newest_seq")))
      return net_client::HttpResponse{200, ok(Json{{"maxSeqs", {{chat.toStdString(), 50'000}}}})};
    if (r.url.path().endsWith(QStringLiteral("pull_msg_by_seq"))) return net_client::HttpResponse{200, ok()};
    return std::nullopt;
  };
  SocialApi api(netLine, ann);
  const auto pullsSince = [&](qsizetype mark) {
    QList<Json> out;
    // The pulls are counted in what the client sent, since their answers are made up here and not
    // by the service.
    for (qsizetype i = mark; i < http.sent.size(); ++i) {
      if (http.sent[i].path().endsWith(QStringLiteral("pull_msg_by_seq"))) out << http.sent[i].body();
    }
    return out;
  };

  qsizetype mark = http.sent.size();
  EXPECT_EQ(runTask(api.findSeq(chat, QStringLiteral("made-up"))), 0);
  const QList<Json> scan = pullsSince(mark);
  ASSERT_EQ(scan.size(), 20);
  EXPECT_EQ(scan[0]["seqRanges"][0]["end"], 50'000);
  // Twenty windows of 80 cover 1,600 messages, and 50,000 - 1,600 + 1 = 48,401.
  EXPECT_EQ(scan[19]["seqRanges"][0]["begin"], 48'401) << "twenty whole windows";

  // 0 stands for a pin without a known seq, 7 for one whose seq is wrong. A window pulled around
  // the wrong seq counts towards the limit too, so the total must not exceed 20 either way.
  for (const qint64 seq : {0, 7}) {
    mark = http.sent.size();
    EXPECT_TRUE(runTask(api.messagesAround(chat, QStringLiteral("made-up"), seq)).isEmpty()) << seq;
    EXPECT_LE(pullsSince(mark).size(), 20) << "a pin tap with seq " << seq;
  }
}

TEST_F(Pulls, AnOwnerThatGoesMidScanStopsIt) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const QString chat = direct(ann, bob);
  say(chat, bob.userID, ann.userID, 300);
  // The pull is kept unanswered, so the owner can be destroyed while the scan is certainly waiting
  // for it.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("pull_msg_by_seq")); };
  // Held by a pointer so that the test can choose the moment the owner goes. The client gets only
  // its token.
  auto owner = std::make_unique<OwnerScope>();
  auto found = track(SocialApi(netLine, ann, owner->token()).findSeq(chat, QStringLiteral("m1")));
  // The first pull must be on its way before the owner goes; otherwise the scan could end before
  // it started and prove nothing.
  ASSERT_TRUE(spinUntil([this] { return http.count(QStringLiteral("pull_msg_by_seq")) == 1; }));
  owner.reset();
  ASSERT_TRUE(spinUntil([&found] { return found->done; }));
  EXPECT_TRUE(found->cancelled());
  // The late answer arrives after the cancellation. "m1" lies in the last of four windows, so a
  // scan still alive would now ask for the second; the count staying at 1 shows that it does not.
  http.reply(http.last(QStringLiteral("pull_msg_by_seq")), ok());
  settle();
  EXPECT_EQ(http.count(QStringLiteral("pull_msg_by_seq")), 1);
}

TEST_F(Pulls, ReadMarksAndTheirCursors) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const QString chat = direct(ann, bob);
  say(chat, bob.userID, ann.userID, 20);
  SocialApi api(netLine, ann);
  QStringList told;
  QObject::connect(&service.state(), &localservice::ServiceState::pushFrame, &service,
                   [&told](const QString& user, const QByteArray&) { told << user; });

  const qsizetype mark = service.requestLog().size();
  // Without any seqs, or without a conversation, there is nothing to mark and no request is made.
  runTask(api.markConversationRead(chat, 9, {}));
  runTask(api.markConversationRead(QString(), 9, {9}));
  EXPECT_EQ(service.requestLog().size(), mark);

  runTask(api.markConversationRead(chat, 9, {8, 9}));
  // The cursor moves to 9 while the newest seq stays 20, so 11 messages remain unread.
  EXPECT_EQ(runTask(api.readCursors()).value(chat).hasReadSeq, 9);
  EXPECT_EQ(runTask(api.readCursors()).value(chat).maxSeq, 20);
  // The reader's devices and the peer hear of it.
  EXPECT_EQ(QSet<QString>(told.begin(), told.end()), (QSet<QString>{ann.userID, bob.userID}));
  // 21 lies beyond the newest message, 20, and the service refuses it instead of moving the cursor
  // there.
  EXPECT_EQ(codeOf(api.markConversationRead(chat, 21, {21})), 1001);
}

TEST_F(Pulls, GroupReadPositionsOnlyRise) {
  const Session ann = account(QStringLiteral("ann"));
  SocialApi api(netLine, ann);
  // A reference to the account inside the service, so the checks below read what the client's
  // request really stored.
  localservice::Account& stored = *service.state().accountByUserID(ann.userID);
  ProfileDoc doc;
  doc.reads = {{QStringLiteral("g"), 12}};
  stored.ex = social_api::encodeProfile(doc);

  qsizetype mark = service.requestLog().size();
  // 10 is below the stored 12, the second entry has no group ID, and 0 is no position. With
  // nothing left to raise, the profile is not written.
  runTask(api.rememberGroupReads({{QStringLiteral("g"), 10}, {QString(), 50}, {QStringLiteral("h"), 0}}));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/user/update_user_info")), 0) << "no mark rose";

  mark = service.requestLog().size();
  // 14 replaces 12 and "h" is new. The whole document is written back at once, so both changes
  // must fit in one request.
  runTask(api.rememberGroupReads({{QStringLiteral("g"), 14}, {QStringLiteral("h"), 3}}));
  EXPECT_EQ(social_api::profileFromEx(stored.ex).reads,
            (QMap<QString, qint64>{{QStringLiteral("g"), 14}, {QStringLiteral("h"), 3}}));
  // The update must leave the nickname as it was.
  EXPECT_EQ(stored.nickname, QStringLiteral("ann"));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/user/update_user_info")), 1) << "both in one write";

  // Without its own record the account writes nothing, not a blank name.
  const QString ghost = QStringLiteral("4000000001");
  // The token is issued for a user ID that has no account, so the client can ask but finds no
  // record of its own. The call must then fail before it writes.
  const Session gone{ghost, service.state().issueToken(ghost, 5, localservice::TokenInfo::Kind::Im), QString(), QString()};
  mark = service.requestLog().size();
  EXPECT_TRUE(refusalOf(SocialApi(netLine, gone).rememberGroupReads({{QStringLiteral("g"), 5}})));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/user/update_user_info")), 0);
}

TEST(PulledContent, Base64OfUtf8OrTheTextAsItStands) {
  const auto base64 = [](const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toBase64()); };
  // Content is decoded only if it is complete, correctly padded Base64 and the bytes are valid
  // UTF-8; otherwise it is returned unchanged. "aGk=" becomes "hi", but "aGk" stays. JSON inside
  // the content is not unpacked at this step.
  const struct {
    QString content;
    QString text;
  } cases[] = {
      {base64("hello 世界"), QStringLiteral("hello 世界")},
      {base64("{\"content\":\"hi\"}"), QStringLiteral("{\"content\":\"hi\"}")},
      {QStringLiteral("hello world"), QStringLiteral("hello world")},  // a space is no Base64
      {QStringLiteral("你好"), QStringLiteral("你好")},
      {QStringLiteral("gICA"), QStringLiteral("gICA")},                // Base64 of bytes that are no UTF-8
      {QStringLiteral("aGk"), QStringLiteral("aGk")},                  // padding missing
      {QStringLiteral("aGk=="), QStringLiteral("aGk==")},              // padding wrong
      {QStringLiteral("a=Gk"), QStringLiteral("a=Gk")},                // padding inside
      {QStringLiteral("aGk="), QStringLiteral("hi")},
  };
  for (const auto& c : cases) EXPECT_EQ(social_api::pulledContent(c.content), c.text) << c.content.toStdString();
}

TEST(PulledContent, RepliesReadLeniently) {
  // contentType is passed as JSON so that a case can give it as a number or a string. The seq is a
  // string here, which the reader has to turn into 7.
  const auto record = [](const char* id, Json contentType, int status, const char* content) {
    return Json{{"clientMsgID", id},     {"sendID", "u1"},      {"recvID", "u2"}, {"groupID", ""},
                {"contentType", contentType}, {"status", status}, {"content", content},
                {"sendTime", 5},         {"seq", "7"},          {"isRead", true}};
  };
  const std::string text = QByteArray("{\"content\":\"hi\"}").toBase64().toStdString();
  // Chat "a" has one usable message among a recall notice, a deleted one, an empty one and a bare
  // number. Chat "b" uses the small-letter key and a string as type and is still read. "c" has no
  // known key and "d" is no object, so both are skipped.
  Json reply = {{"msgs",
                 {{"a", {{"Msgs", Json::array({record("late", 101, 2, text.c_str()), record("gone", 2101, 2, text.c_str()),
                                               record("deleted", 101, 4, ""), record("empty", 101, 2, ""), 7})}}},
                  {"b", {{"msgs", Json::array({record("lower", "101", 2, text.c_str())})}}},
                  {"c", {{"other", Json::array({record("skipped", 101, 2, text.c_str())})}}},
                  {"d", 5}}}};
  // The later time moves this message behind "lower", whose time is 5, although chat "a" comes
  // first in the reply. This shows that the result is sorted by time across chats.
  reply["msgs"]["a"]["Msgs"][0]["sendTime"] = 9;
  const QList<TextMessage> got = social_api::messagesFromPull(reply);
  EXPECT_EQ(idsOf(got), (QStringList{"lower", "late"}));
  EXPECT_EQ(got[0].text, QStringLiteral("hi"));
  EXPECT_EQ(got[0].seq, 7);
  EXPECT_TRUE(got[0].isRead);
  // An array in place of the map of chats gives an empty list rather than an error.
  EXPECT_TRUE(social_api::messagesFromPull(Json{{"msgs", Json::array()}}).isEmpty());

  // A recall counts as already done either by the code 1404 or, under another code, by the wording
  // of the message in any letter case. A plain refusal such as 1002 must not pass as done.
  EXPECT_TRUE(social_api::isAlreadyRevoked(ChatApiException(QString(), 1404)));
  EXPECT_TRUE(social_api::isAlreadyRevoked(ChatApiException(QString(), 500, QStringLiteral("Msg ALREADY Revoked"))));
  EXPECT_FALSE(social_api::isAlreadyRevoked(ChatApiException(QString(), 1002, QStringLiteral("no permission"))));
}

}  // namespace
