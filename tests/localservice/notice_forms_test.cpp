// The notices the local service raises, held against the records the real
// server writes: each kind's detail keys, the server's IDs and times, the
// options map and the offline push text, and the member records inside.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "../core/codec_fixture.h"
#include "local_service.h"
#include "test_support.h"

using json_read::Json;

namespace {

// Every time the service writes comes from a clock fixed at this value, so the tests can compare
// times for equality. It is far beyond 32 bits, which is why the type is 64-bit.
constexpr std::int64_t kNow = 1'800'000'000'000;

// One record of a push frame as it lay on the wire.
struct Pushed {
  // The user whose frame held the record; one notice pushed to two users gives two entries.
  QString to;
  int container = 0;  // 1 messages, 2 notices
  QString conversationID;
  QList<codec_fixture::Field> fields;

  // Reads the first field with the number. An absent field reads as a default one, so this cannot
  // tell absent from empty; a check for absence has to ask only(...) for its size or isEmpty().
  QByteArray bytes(int number) const { return codec_fixture::only(fields, number).value(0).bytes; }
  std::uint64_t number(int n) const { return codec_fixture::only(fields, n).value(0).varint; }
  // The content in field 12 is JSON whose "detail" is a string holding JSON again, hence two
  // parses. They run without exceptions, so bad text in the inner one gives a discarded value
  // rather than a throw.
  Json detail() const {
    const Json content = Json::parse(bytes(12).toStdString(), nullptr, false);
    return Json::parse(content.value("detail", std::string()), nullptr, false);
  }
  // Field 19 repeats once per map entry, each a small message with the name in field 1 and the
  // value in field 2. A nonzero varint becomes true, and a repeated name keeps its last value.
  std::map<std::string, bool> options() const {
    std::map<std::string, bool> out;
    for (const auto& entry : codec_fixture::only(fields, 19)) {
      const auto parts = codec_fixture::fieldsOf(entry.bytes);
      out[codec_fixture::only(parts, 1).value(0).bytes.toStdString()] = codec_fixture::only(parts, 2).value(0).varint;
    }
    return out;
  }
};

// Returns the keys in iteration order. The expected lists are not alphabetical, so comparing with
// them checks the order of the keys as well as their names, and Json has to keep the order of the
// text.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// The keys are matched literally, in this order and spelling, in notices and in the member list a
// route returns.
const std::vector<std::string> kMemberKeys = {"groupID",  "userID",         "roleLevel",      "joinTime",
                                              "nickname", "faceURL",        "appMangerLevel", "joinSource",
                                              "operatorUserID", "ex",       "muteEndTime",    "inviterUserID"};
const std::vector<std::string> kRequestKeys = {"fromUserID",   "fromNickname", "fromFaceURL", "toUserID",
                                               "toNickname",   "toFaceURL",    "handleResult", "reqMsg",
                                               "createTime",   "handlerUserID", "handleMsg",  "handleTime", "ex"};

// Runs the service in process, without sockets: call() dispatches a request straight to the
// router, the service state emits pushFrame, and heard() unpacks each frame into `pushes`, which
// notice() then searches. Nothing here turns an event loop, so the frames have to be emitted
// during the call for the checks to find them.
class NoticeForms : public ::testing::Test {
 protected:
  // The clock is set before the accounts and tokens are made, so they too are made under the fixed
  // time. Listening starts last, so `pushes` holds nothing from the setup itself.
  void SetUp() override {
    auto& state = service.state();
    state.setClock([] { return kNow; });
    for (const char* name : {"ann", "bob", "cid"}) {
      const auto& a = state.createAccount(QString::fromLatin1(name) + QStringLiteral("@example.com"),
                                          QStringLiteral("pw"), QString::fromLatin1(name).toUpper());
      ids[name] = a.userID;
      tokens[name] = state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im);
    }
    QObject::connect(&state, &localservice::ServiceState::pushFrame, &state,
                     [this](const QString& user, const QByteArray& frame) { heard(user, frame); });
  }

  // Calls a route as `who`; the reply's data, failing on an error.
  Json call(const char* who, const char* path, Json body) {
    // The name picks the token, so it decides who the service takes the caller to be. It must be
    // one of the three from SetUp, since the map lookup would quietly add an empty entry for
    // another.
    localservice::Request r;
    r.method = "POST";
    r.path = QString::fromLatin1(path);
    r.headers.insert("operationid", "op-1");
    r.headers.insert("token", tokens[who].toUtf8());
    r.body = QByteArray::fromStdString(body.dump());
    const auto reply = service.router().dispatch(r);
    EXPECT_TRUE(reply);
    // With no reply an empty object stands in, so the check below reads -1 and fails with the path
    // in its message instead of dereferencing nothing. These are EXPECTs: the test goes on after a
    // failed call.
    const Json envelope = reply ? Json::parse(reply->body.toStdString()) : Json::object();
    EXPECT_EQ(envelope.value("errCode", -1), 0) << path << " " << envelope.dump();
    return envelope.value("data", Json());
  }

  std::string id(const char* who) { return ids[who].toStdString(); }

  // A frame is JSON whose "data" is base64 of nested messages. Each top-level field is a map
  // entry: its number tells messages from notices, its field 1 is the conversation ID, and its
  // field 2 is a list with the records in repeated field 1. Two records under one conversation
  // thus become two entries that share container and conversation ID.
  void heard(const QString& user, const QByteArray& frame) {
    const Json push = Json::parse(frame.toStdString());
    const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(push["data"].get<std::string>()));
    for (const auto& container : codec_fixture::fieldsOf(data)) {
      const auto entry = codec_fixture::fieldsOf(container.bytes);
      const QString conversationID = QString::fromUtf8(codec_fixture::only(entry, 1).value(0).bytes);
      for (const auto& record : codec_fixture::only(codec_fixture::fieldsOf(codec_fixture::only(entry, 2).value(0).bytes), 1)) {
        pushes.append({user, container.number, conversationID, codec_fixture::fieldsOf(record.bytes)});
      }
    }
  }

  // The first notice of the kind in a notice conversation.
  std::optional<Pushed> notice(int contentType) const {
    // Entries lie in order of arrival, so a kind raised more than once yields its earliest record:
    // 1203 is ann's request, not cid's later one. The container test matters because a group
    // notice also arrives as a chat message with the same content type in field 11.
    for (const Pushed& p : pushes) {
      if (p.container == 2 && static_cast<int>(p.number(11)) == contentType) return p;
    }
    return std::nullopt;
  }

  localservice::LocalService service;
  // Both are keyed by the short names from SetUp.
  std::map<std::string, QString> ids, tokens;
  QList<Pushed> pushes;
};

// Plays one long story first and checks the notices it left afterwards. The steps build on each
// other: ann and bob become friends before the remark, cid leaves the group before being offered a
// place again, and the friendship is deleted last.
TEST_F(NoticeForms, EveryKindCarriesTheServersRecord) {
  call("ann", "/api/friend/add_friend", {{"fromUserID", id("ann")}, {"toUserID", id("bob")}, {"reqMsg", "hi"}, {"ex", ""}});
  // A handleResult of 1 accepts and leads to notice 1201; the -1 further down refuses and leads to
  // 1202.
  call("bob", "/api/friend/add_friend_response",
       {{"fromUserID", id("ann")}, {"toUserID", id("bob")}, {"handleResult", 1}, {"handleMsg", "welcome"}});
  call("cid", "/api/friend/add_friend", {{"fromUserID", id("cid")}, {"toUserID", id("bob")}, {"reqMsg", "yo"}});
  call("bob", "/api/friend/add_friend_response",
       {{"fromUserID", id("cid")}, {"toUserID", id("bob")}, {"handleResult", -1}, {"handleMsg", "no"}});
  call("ann", "/api/friend/set_friend_remark", {{"ownerUserID", id("ann")}, {"friendUserID", id("bob")}, {"remark", "B"}});
  call("ann", "/api/friend/add_black", {{"ownerUserID", id("ann")}, {"blackUserID", id("cid")}});
  call("ann", "/api/friend/remove_black", {{"ownerUserID", id("ann")}, {"blackUserID", id("cid")}});
  call("ann", "/api/user/update_user_info", {{"userInfo", {{"userID", id("ann")}, {"nickname", "Ann"}}}});
  const Json created = call("ann", "/api/group/create_group",
                            {{"ownerUserID", id("ann")},
                             {"memberUserIDs", {id("bob")}},
                             {"groupInfo", {{"groupName", "Team"}, {"groupType", 2}}}});
  // The service chooses the group's ID, so the later calls and the expected chat ID are built from
  // this reply.
  const std::string group = created["groupInfo"]["groupID"];
  call("ann", "/api/group/invite_user_to_group", {{"groupID", group}, {"invitedUserIDs", {id("cid")}}});
  // Leaving makes room for the second way in: cid comes back by accepting ann's offer, which the
  // 1510 checks look at.
  call("cid", "/api/group/quit_group", {{"groupID", group}, {"userID", id("cid")}});
  call("ann", "/svc/group/invite_offer", {{"userID", id("ann")}, {"groupID", group}, {"inviteeID", id("cid")}});
  call("cid", "/svc/group/invite_accept", {{"userID", id("cid")}, {"groupID", group}, {"inviterID", id("ann")}});
  const std::string direct = localservice::singleConversationID(ids["ann"], ids["bob"]).toStdString();
  // Put directly into the store instead of being sent. The revoke and the read mark below both
  // name seq 1, so this has to be the first message of the direct conversation, and ann is its
  // sender because she revokes it.
  localservice::StoredMessage stored;
  stored.conversationID = QString::fromStdString(direct);
  stored.clientMsgID = QStringLiteral("m-1");
  stored.sendID = ids["ann"];
  service.state().messages().append(stored);
  call("ann", "/api/msg/revoke_msg", {{"userID", id("ann")}, {"conversationID", direct}, {"seq", 1}});
  call("bob", "/api/msg/mark_conversation_as_read",
       {{"userID", id("bob")}, {"conversationID", direct}, {"hasReadSeq", 1}, {"seqs", {1}}});
  call("ann", "/api/friend/delete_friend", {{"ownerUserID", id("ann")}, {"friendUserID", id("bob")}});

  // The server's tips as encoding/json writes them, and the options its
  // notification settings give (true ones named; senderSync always true).
  struct Kind {
    int contentType;
    const char* sender;  // who the record names as its sender
    std::vector<std::string> keys;
    // Names only what differs from the defaults built in the loop; senderSync is left out because
    // it is set for every kind.
    std::vector<std::string> trueOptions;
    std::string pushTitle;
  };
  const Kind kinds[] = {
      {1201, "bob", {"fromToUserID", "handleMsg", "friendVersion", "friendVersionID", "request"}, {"isSendMsg"},
       "Someone applies to add your friend application"},
      {1202, "bob", {"fromToUserID", "handleMsg", "request"}, {"offlinePush"}, "Someone rejected your friend application"},
      {1203, "ann", {"fromToUserID", "request"}, {"offlinePush"}, "Somebody applies to add you as a friend"},
      {1205, "ann", {"fromToUserID", "friendVersion", "friendVersionID"}, {}, "deleted a friend"},
      {1206, "ann", {"fromToUserID", "friendVersion", "friendVersionID", "friendSortVersion"}, {},
       "Your friend's profile has been changed"},
      {1207, "ann", {"fromToUserID"}, {}, "blocked a user"},
      {1208, "ann", {"fromToUserID"}, {}, "Remove a blocked user"},
      {1209, "ann", {"userID"}, {}, "friend info updated"},
      {1303, "ann", {"userID"}, {}, "userInfo updated"},
      {1501, "ann",
       {"group", "opUser", "memberList", "operationTime", "groupOwnerUser", "groupMemberVersion", "groupMemberVersionID"},
       {"isSendMsg"}, "create group title"},
      {1509, "ann",
       {"group", "opUser", "invitedUserList", "operationTime", "groupMemberVersion", "groupMemberVersionID",
        "inviterUser"},
       {"isSendMsg"}, "memberInvited title"},
      {1510, "cid", {"group", "entrantUser", "operationTime", "groupMemberVersion", "groupMemberVersionID"},
       {"isSendMsg"}, "memberEnter title"},
      {2101, "ann",
       {"revokerUserID", "clientMsgID", "revokeTime", "sesstionType", "seq", "conversationID", "isAdminRevoke"},
       {"history", "persistent"}, ""},
      {2200, "bob", {"markAsReadUserID", "conversationID", "seqs", "hasReadSeq"}, {"history", "persistent"}, ""},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.contentType);
    const std::optional<Pushed> n = notice(k.contentType);
    // Has to be an ASSERT, as the lines below dereference the result. It also lets the checks
    // after the loop dereference their notices without asking again.
    ASSERT_TRUE(n);
    EXPECT_EQ(keysOf(n->detail()), k.keys);
    EXPECT_EQ(n->bytes(1), ids[k.sender].toUtf8());
    EXPECT_EQ(n->bytes(5).size(), 32);  // the server's MD5-hex ID
    EXPECT_FALSE(n->bytes(4).isEmpty());
    EXPECT_EQ(n->number(10), 200u);
    EXPECT_EQ(n->number(15), static_cast<std::uint64_t>(kNow));
    EXPECT_EQ(n->number(16), static_cast<std::uint64_t>(kNow));
    EXPECT_TRUE(codec_fixture::only(n->fields, 14).isEmpty());  // pushed unstored
    std::map<std::string, bool> options;
    // The whole map is compared, so all eleven options must be on the wire, false ones included.
    // For 1202 that means offlinePush and senderSync true and the other nine false.
    for (const char* key : {"isNotNotification", "isSendMsg", "history", "persistent", "offlinePush", "unreadCount",
                            "conversationUpdate", "notPrivate", "senderConversationUpdate", "reactionFromCache"}) {
      options[key] = false;
    }
    options["senderSync"] = true;
    for (const std::string& key : k.trueOptions) options[key] = true;
    EXPECT_EQ(n->options(), options);
    EXPECT_EQ(codec_fixture::only(codec_fixture::fieldsOf(n->bytes(20)), 1).value(0).bytes.toStdString(), k.pushTitle);
    // For 2101 and 2200 the title is empty, and the line above would pass with no field 20 at all;
    // this one demands that the field is there exactly once.
    EXPECT_EQ(codec_fixture::only(n->fields, 20).size(), 1);
  }

  // The friend notices carry the request whole.
  const Json applied = notice(1203)->detail();
  EXPECT_EQ(keysOf(applied["request"]), kRequestKeys);
  EXPECT_EQ(applied["request"]["reqMsg"], "hi");
  const Json accepted = notice(1201)->detail();
  // The pair keeps the direction of the request: ann stays the "from" side although bob, who
  // answered, is the notice's sender.
  EXPECT_EQ(accepted["fromToUserID"], (Json{{"fromUserID", id("ann")}, {"toUserID", id("bob")}}));
  EXPECT_EQ(accepted["handleMsg"], "welcome");
  EXPECT_EQ(accepted["request"]["handleResult"], 1);
  EXPECT_EQ(accepted["request"]["handlerUserID"], id("bob"));
  EXPECT_EQ(accepted["request"]["handleTime"], kNow);
  EXPECT_EQ(notice(1202)->bytes(2), ids["cid"].toUtf8());  // the refusal goes to the applicant

  // A group notice also lies stored in the group's chat, with the options
  // of its chat copy; its member records are whole.
  const Json tips = notice(1501)->detail();
  for (const char* member : {"opUser", "groupOwnerUser"}) EXPECT_EQ(keysOf(tips[member]), kMemberKeys) << member;
  // The group starts with ann and bob, yet the list must hold exactly one record. The ASSERT
  // guards the [0] below.
  ASSERT_EQ(tips["memberList"].size(), 1u);
  EXPECT_EQ(keysOf(tips["memberList"][0]), kMemberKeys);
  EXPECT_EQ(tips["opUser"]["joinSource"], 2);
  // The creator's own record names ann herself as the inviter.
  EXPECT_EQ(tips["opUser"]["inviterUserID"], id("ann"));
  EXPECT_EQ(keysOf(notice(1509)->detail()["invitedUserList"][0]), kMemberKeys);
  EXPECT_EQ(notice(1510)->detail()["entrantUser"]["inviterUserID"], id("ann"));
  const auto inChat = std::find_if(pushes.begin(), pushes.end(), [](const Pushed& p) {
    return p.container == 1 && p.number(11) == 1501u;
  });
  ASSERT_NE(inChat, pushes.end());
  EXPECT_EQ(inChat->conversationID.toStdString(), "sg_" + group);
  // Field 14 is absent from the pushed notice but 1 in the chat copy, the first message stored in
  // the group's conversation. Field 4 is the same in both and ties them together.
  EXPECT_EQ(inChat->number(14), 1u);
  EXPECT_EQ(inChat->bytes(4), notice(1501)->bytes(4));
  // The chat copy carries just these two options, not the eleven of the notice.
  EXPECT_EQ(inChat->options(), (std::map<std::string, bool>{{"offlinePush", false}, {"unreadCount", true}}));

  // Member records the service answers are whole too; unknown groups are a
  // nil list.
  const Json members = call("ann", "/api/group/get_group_member_list",
                            {{"groupID", group}, {"pagination", {{"pageNumber", 1}, {"showNumber", 10}}}});
  for (const Json& m : members["members"]) EXPECT_EQ(keysOf(m), kMemberKeys);
  // call() also requires errCode 0, so an unknown group is a successful answer with null in place
  // of an array.
  EXPECT_TRUE(call("ann", "/api/group/get_groups_info", {{"groupIDs", {"nope"}}})["groupInfos"].is_null());
}

}  // namespace
