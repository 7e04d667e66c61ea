// The group record read from the server and its extension document written
// back: what a read keeps, what a write normalises, the order of pins.
#include <functional>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "kit/alert_line.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "social/group_room.h"
#include "social/invite_api.h"
#include "social/mute_time.h"

using json_read::Json;

namespace {

// Checks how groups, members, cards and invitations are read from JSON, how groups and cards are
// written back, and which texts are made from them. The group tests send an extension document
// through withEx into groupFrom, and encoded parses what encodeGroupExtra writes, so a read and a
// write can be checked against each other. Bad values mostly fall back to a default instead of
// failing the read, and many rows pin down which forms are accepted. Tests that compare translated
// text choose a language first and undo that choice with a nullopt at the end, so it doesn't carry
// over into later tests.
GroupRoom withEx(const std::string& ex) {
  Json map = Json::object();
  map["groupID"] = "g1";
  map["ex"] = ex;
  return social_api::groupFrom(map);
}

// Parses the written text again so tests can look up single keys; where the exact order of the
// whole document matters, the raw text is compared instead.
Json encoded(const GroupRoom& room) { return json_read::parse(social_api::encodeGroupExtra(room)); }

QStringList ids(const QList<GroupPin>& pins) {
  QStringList out;
  for (const GroupPin& p : pins) out << p.id;
  return out;
}

TEST(GroupExtensionCodec, ReadingTakesTheDocumentsOddFormsAsThePolicyTablesSay) {
  struct Case {
    const char* ex;
    std::function<void(GroupRoom&)> expect;  // changes from a room of all defaults
  };
  // An empty change means the document leaves the defaults alone, as with plain text, broken JSON
  // or an array. Numbers may come as digits in a string, so "7" gives 7 days, but 3.0 is not taken
  // as a colour. Values outside the accepted set also fall back: 2 days is ignored while 30 is
  // kept, and "staffId" is a mode in memory, not a stored privacy value.
  const Case cases[] = {
      {"", [](GroupRoom&) {}},
      {"welcome to the group", [](GroupRoom&) {}},
      {"{broken", [](GroupRoom&) {}},
      {"[1,2]", [](GroupRoom&) {}},
      {R"({"privacy":"hidden","staff":"id"})", [](GroupRoom& r) { r.memberPrivacy = "staffId"; }},
      {R"({"privacy":"hidden","staff":"name"})", [](GroupRoom& r) { r.memberPrivacy = "staff"; }},
      {R"({"privacy":"hidden"})", [](GroupRoom& r) { r.memberPrivacy = "hidden"; }},
      {R"({"privacy":"hideId","staff":"id"})", [](GroupRoom& r) { r.memberPrivacy = "hideIdStaff"; }},
      {R"({"privacy":"hideId","staff":"name"})", [](GroupRoom& r) { r.memberPrivacy = "hideId"; }},
      {R"({"privacy":"staffId"})", [](GroupRoom&) {}},
      {R"({"autoDelete":"7"})", [](GroupRoom& r) { r.autoDeleteDays = 7; }},
      {R"({"autoDelete":2})", [](GroupRoom&) {}},
      {R"({"autoDelete":30})", [](GroupRoom& r) { r.autoDeleteDays = 30; }},
      {R"({"reactions":null,"edits":"no"})", [](GroupRoom&) {}},
      {R"({"reactions":false,"edits":false})",
       [](GroupRoom& r) {
         r.allowReactions = false;
         // Only a real false switches these off; the row before shows that null and "no" leave
         // both on.
         r.allowEdits = false;
       }},
      {R"({"color":"4"})", [](GroupRoom& r) { r.colorIndex = 4; }},
      {R"({"color":3.0})", [](GroupRoom&) {}},
      {R"({"invite":"all","kick":"admin","mute":"owner","clear":"admin"})",
       [](GroupRoom& r) {
         // The accepted names differ by key: "all" is valid for invite here, while the next row
         // shows kick, mute and clear refusing it.
         r.invitePolicy = "all";
         r.kickPolicy = "admin";
         r.mutePolicy = "owner";
         r.clearPolicy = "admin";
       }},
      {R"({"invite":"nobody","kick":"all","mute":"all","clear":"all"})", [](GroupRoom&) {}},
      {R"({"seenTop":30,"seenCap":-1})",
       [](GroupRoom& r) {
         r.seenTop = 30;
         // Minus one is a valid cap of its own, not a bad number; 12 in the next row is refused.
         r.seenCap = -1;
       }},
      {R"({"seenTop":7,"seenCap":12})", [](GroupRoom&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ex);
    GroupRoom want;
    want.groupID = "g1";
    // Applies the row's changes to a default room with the same ID that withEx sets, so a field
    // changed by mistake shows up as a difference too.
    c.expect(want);
    EXPECT_EQ(withEx(c.ex), want);
  }
}

TEST(GroupExtensionCodec, StaffModesRoundTripThroughTheTwoStoredKeys) {
  struct Case {
    const char* mode;
    const char* stored;
  };
  // Six modes in memory share two stored keys. For example, "staffId" is written as privacy
  // "hidden" with staff "id", while "hidden" alone has no staff key.
  const Case cases[] = {
      {"open", R"({"privacy":"open"})"},
      {"hidden", R"({"privacy":"hidden"})"},
      {"staff", R"({"privacy":"hidden","staff":"name"})"},
      {"staffId", R"({"privacy":"hidden","staff":"id"})"},
      {"hideId", R"({"privacy":"hideId"})"},
      {"hideIdStaff", R"({"privacy":"hideId","staff":"id"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    GroupRoom room;
    room.memberPrivacy = c.mode;
    const Json doc = encoded(room);
    const Json want = json_read::parse(c.stored);
    EXPECT_EQ(doc["privacy"], want["privacy"]);
    // Checks presence apart from value, so a mode without staff must leave the key out and not
    // write an empty one.
    EXPECT_EQ(doc.contains("staff"), want.contains("staff"));
    if (want.contains("staff")) EXPECT_EQ(doc["staff"], want["staff"]);
    // Reading the written document must give the same mode back, which closes the round trip.
    EXPECT_EQ(withEx(json_read::dump(doc)).memberPrivacy, QString::fromLatin1(c.mode));
  }
}

TEST(GroupExtensionCodec, WritingKeepsUnknownKeysFirstThenTheKnownOnesInTheirOrder) {
  const GroupRoom room = withEx(
      R"({"theme":{"dark":1},"pinID":"m1","pinText":"hi","privacy":"bogus","color":"2","z":[1],"seenCap":50})");
  // The older pinID and pinText pair becomes a single pin. It has no seq of its own, so that is 0.
  EXPECT_EQ(ids(room.pins), QStringList{"m1"});
  EXPECT_EQ(room.pins[0].seq, 0);
  // Compares raw text because key order is the point: theme and z come first as they stood, then
  // the known keys in a fixed order, defaults included. The bogus privacy becomes "open", the
  // color "2" becomes a number, and pinID and pinText are replaced by the pins list.
  EXPECT_EQ(social_api::encodeGroupExtra(room).toStdString(),
            R"({"theme":{"dark":1},"z":[1],"color":2,"privacy":"open","invite":"admin",)"
            R"("pins":[{"id":"m1","text":"hi","name":"","seq":0}],"reactions":true,"autoDelete":0,)"
            R"("edits":true,"kick":"owner","mute":"admin","clear":"owner","seenTop":10,"seenCap":50})");

  // A plain-text document is lost at the next write.
  EXPECT_EQ(encoded(withEx("old text")).begin().key(), "color");
}

TEST(GroupExtensionCodec, PinsSkipBlankAndRepeatedIDsAndComeInChatOrder) {
  const GroupRoom room = withEx(
      R"({"pins":[{"id":"a","name":"x","seq":"4"},{"id":"a","text":"second"},{"id":"","text":"blank"},7],"pinID":"z"})");
  // Of four entries only the first survives: the second repeats its ID, the third has a blank ID
  // and 7 is not an object. pinID "z" adds nothing when a pins list is there.
  ASSERT_EQ(room.pins.size(), 1);
  // The first entry wins, so the text "second" from the repeated ID is not merged in. The seq "4"
  // is read as a number.
  EXPECT_EQ(room.pins[0], (GroupPin{"a", "", "x", 4}));

  const QList<GroupPin> pins{{"p7", "", "", 7}, {"p0", "", "", 0}, {"p3", "", "", 3}};
  // Ascending by seq, except that 0 means unknown and goes last instead of first.
  EXPECT_EQ(ids(social_api::pinsInChatOrder(pins)), (QStringList{"p3", "p7", "p0"}));
  // Reading sorts too, so room.pins is already in chat order without a separate call.
  EXPECT_EQ(ids(withEx(R"({"pins":[{"id":"p7","seq":7},{"id":"p0"},{"id":"p3","seq":3}]})").pins),
            (QStringList{"p3", "p7", "p0"}));

  // A pin without its own seq takes its message's.
  TextMessage m;
  m.id = "p0";
  m.seq = 5;
  m.sendTime = 1'700'000'000'000;
  // With seq 5 from its message, p0 moves from the end to between 3 and 7.
  EXPECT_EQ(ids(social_api::pinsInChatOrder(pins, {m})), (QStringList{"p3", "p0", "p7"}));

  // Without any seqs, send times order; pins of unknown messages keep theirs.
  TextMessage early;
  early.id = "b";
  early.sendTime = 100;
  TextMessage late;
  late.id = "a";
  late.sendTime = 200;
  const QList<GroupPin> unsequenced{{"u1", "", "", 0}, {"a", "", "", 0}, {"u2", "", "", 0}, {"b", "", "", 0}};
  // The messages are passed latest first to show that their send times decide, not their order: b
  // at 100 comes before a at 200. u1 and u2 have no message and follow in the order given.
  EXPECT_EQ(ids(social_api::pinsInChatOrder(unsequenced, {late, early})), (QStringList{"b", "a", "u1", "u2"}));
}

TEST(GroupExtensionCodec, NoticePicturesAndTheNoticeTime) {
  Json images = Json::array();
  // An entry without a url is dropped, whatever else it holds.
  images.push_back({{"w", 5}});
  for (const char* refused : {"ftp://x", "httpx://x", "http-evil:x", "javascript:http://x"}) images.push_back({{"url", refused}});
  for (int i = 0; i < 12; ++i) images.push_back({{"url", "https://pic/" + std::to_string(i)}, {"w", "40"}, {"h", 30}});
  Json ex = Json::object();
  ex["noticeImages"] = images;
  const GroupRoom room = withEx(json_read::dump(ex));
  // The limit counts accepted pictures: the five refused entries before them use up no places, so
  // nine of the twelve good ones are kept, starting with number 0.
  ASSERT_EQ(room.noticeImages.size(), 9);
  EXPECT_EQ(room.noticeImages[0], (NoticeImage{"https://pic/0", 40, 30}));
  // Pictures alone make a notice; this room has no notice text.
  EXPECT_TRUE(room.hasNotice());
  EXPECT_EQ(encoded(room)["noticeImages"].size(), 9u);
  // Without pictures the key is left out, not written as an empty array.
  EXPECT_FALSE(encoded(withEx("")).contains("noticeImages"));

  struct Time {
    Json sent;
    qint64 ms;
  };
  // The size of the number decides its unit. Positive values below 100,000,000,000 are seconds and
  // are multiplied by 1000; from that value on they are taken as milliseconds. Zero and negative
  // values pass through unchanged.
  const Time times[] = {{1, 1000},
                        {1'700'000'000, 1'700'000'000'000},
                        {"1700000000", 1'700'000'000'000},
                        {99'999'999'999LL, 99'999'999'999'000LL},
                        {100'000'000'000LL, 100'000'000'000LL},
                        {1'700'000'000'000LL, 1'700'000'000'000LL},
                        {0, 0},
                        {-5, -5}};
  for (const Time& t : times) {
    SCOPED_TRACE(json_read::dump(t.sent));
    Json map = Json::object();
    map["notificationUpdateTime"] = t.sent;
    EXPECT_EQ(social_api::groupFrom(map).notificationAt, t.ms);
  }
}

TEST(GroupExtensionCodec, RecordFieldsGettersAndCopies) {
  const Json map = json_read::parse(
      R"({"groupID":12,"groupName":"  ","memberCount":"50","ownerUserID":"o","introduction":" hi ",)"
      R"("notification":"  ","status":3,"ex":"{\"seenCap\":50,\"keep\":true,\"privacy\":\"hideId\",\"staff\":\"id\"}"})");
  const GroupRoom room = social_api::groupFrom(map);
  EXPECT_EQ(room.groupID, "12");
  // The group name is only blanks, so the title falls back to the ID, which was sent as a number
  // and is kept as text.
  EXPECT_EQ(room.title(), "12");
  EXPECT_EQ(room.introduction, "hi");
  // A notice text of blanks alone doesn't count as a notice.
  EXPECT_FALSE(room.hasNotice());
  EXPECT_EQ(room.memberCount, 50);
  // The cap includes its own value: 50 members with a cap of 50 still show readers, and 51 below
  // do not.
  EXPECT_TRUE(room.showsReaders());
  // A cap of 0 is not a limit of zero members, while -1 turns readers off.
  EXPECT_TRUE(room.copyWith({.seenCap = 0}).showsReaders());
  EXPECT_FALSE(room.copyWith({.seenCap = -1}).showsReaders());

  GroupRoom bigger = room;
  bigger.memberCount = 51;
  EXPECT_FALSE(bigger.showsReaders());

  // The stored hideId with staff "id" reads as hideIdStaff: the owner's ID is shown to others,
  // while x's is shown only when the second argument is true.
  EXPECT_TRUE(room.showsIdOf("o", false));
  EXPECT_TRUE(room.showsIdOf("x", true));
  EXPECT_FALSE(room.showsIdOf("x", false));
  EXPECT_FALSE(room.hidesOtherMembers());
  EXPECT_FALSE(room.membersCanAddFriend());

  GroupRoom pinned = room.copyWith({.pins = QList<GroupPin>{{"m", "", "", 1}}});
  // An empty list that is given clears the pins, whereas a field not named in the call keeps its
  // value. copyWith therefore has to tell "not given" from "empty".
  const GroupRoom cleared = pinned.copyWith({.name = QString("n"), .pins = QList<GroupPin>{}});
  EXPECT_TRUE(cleared.pins.isEmpty());
  EXPECT_EQ(cleared.name, "n");
  EXPECT_EQ(cleared.groupID, room.groupID);
  EXPECT_EQ(cleared.memberCount, room.memberCount);
  EXPECT_EQ(cleared.ownerUserID, room.ownerUserID);
  // Only the unknown key stays in extra; seenCap, privacy and staff were moved into fields of
  // their own and must not be kept twice.
  EXPECT_EQ(cleared.extra, json_read::parse(R"({"keep":true})"));
}

TEST(GroupMemberCodec, RolesMutesAndNames) {
  struct Case {
    const char* map;
    qint64 role;
    const char* label;
  };
  // A missing or unreadable level becomes 20, a plain member. 60.0 counts as unreadable: read as
  // 60 it would have made an admin, as the roles test below shows.
  const Case cases[] = {
      {R"({"userID":"u"})", 20, "成员"},          {R"({"roleLevel":"100"})", 100, "群主"},
      {R"({"roleLevel":99})", 99, "管理员"},      {R"({"roleLevel":59})", 59, "成员"},
      {R"({"roleLevel":"boss"})", 20, "成员"},    {R"({"roleLevel":60.0})", 20, "成员"},
  };
  l10n::qvApplyLang(l10n::QvLang::zh);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    const GroupMember m = social_api::memberFrom(json_read::parse(c.map));
    EXPECT_EQ(m.roleLevel, c.role);
    EXPECT_EQ(m.roleLabel(), QString::fromUtf8(c.label));
  }
  l10n::qvApplyLang(std::nullopt);

  const qint64 now = 1'700'000'000'000LL;
  const GroupMember inSeconds = social_api::memberFrom(json_read::parse(R"({"muteEndTime":"1700000600"})"));
  const GroupMember inMs = social_api::memberFrom(json_read::parse(R"({"muteEndTime":1700000600000})"));
  // 1,700,000,600 seconds and 1,700,000,600,000 milliseconds are the same moment, 600 seconds
  // after now.
  EXPECT_EQ(inSeconds.muteEndMs(), inMs.muteEndMs());
  EXPECT_TRUE(inSeconds.isMuted(now));
  // The end itself is no longer muted, so the mute covers only the time before it.
  EXPECT_FALSE(inMs.isMuted(1'700'000'600'000LL));
  // Asked at time 0, so that an end of 0 or an unreadable one can't pass merely by lying in the
  // past.
  for (const char* never : {R"({"muteEndTime":0})", R"({"muteEndTime":-1})", R"({"muteEndTime":"soon"})"}) {
    EXPECT_FALSE(social_api::memberFrom(json_read::parse(never)).isMuted(0)) << never;
  }

  GroupMember plain = social_api::memberFrom(json_read::parse(R"({"userID":42,"nickname":"  "})"));
  EXPECT_EQ(plain.publicID(), "42");
  EXPECT_EQ(plain.title(), "42");
  plain.customID = " neo ";
  // A custom ID takes the place of the user ID in the title once set, with its blanks trimmed, as
  // the nickname is blank.
  EXPECT_EQ(plain.title(), "neo");
}

TEST(MuteTime, RemainingTimeNotesAndStatuses) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const qint64 now = 1'700'000'000'000LL;
  struct Case {
    qint64 left;
    const char* muteLeft;
    const char* note;
    const char* status;
  };
  // Under an hour the text is minutes and seconds, with a started second counted whole, so 1 ms
  // shows 00:01. Longer times use at most two units and leave out a zero one: 3,661,000 ms is 1
  // hour 1 minute, and its last second is dropped. Past 366 days no time is given.
  const Case cases[] = {
      {1, "00:01", "你已被禁言，还剩 00:01", "禁言中 · 还剩 00:01"},
      {249'000, "04:09", "你已被禁言，还剩 04:09", "禁言中 · 还剩 04:09"},
      {3'600'000, "1 小时", "你已被禁言，还剩 1 小时", "禁言中 · 还剩 1 小时"},
      {3'661'000, "1 小时 1 分", "你已被禁言，还剩 1 小时 1 分", "禁言中 · 还剩 1 小时 1 分"},
      {86'400'000, "1 天", "你已被禁言，还剩 1 天", "禁言中 · 还剩 1 天"},
      {90'061'000, "1 天 1 小时", "你已被禁言，还剩 1 天 1 小时", "禁言中 · 还剩 1 天 1 小时"},  // minutes dropped
      {31'622'400'000, "366 天", "你已被禁言，还剩 366 天", "禁言中 · 还剩 366 天"},
      {367LL * 86'400'000, "", "你已被禁言", "禁言中"},  // forever
      {946'080'000'000LL, "", "你已被禁言", "禁言中"},   // the menu's longest choice
      {0, "", "你已被禁言", ""},                         // ends exactly now
      {-5'000, "", "你已被禁言", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(mute_time::muteLeft(now + c.left, now), QString::fromUtf8(c.muteLeft));
    // The note still says the user is muted when no time is left, while the status goes empty, so
    // callers can't treat the two alike.
    EXPECT_EQ(mute_time::mutedNote(now + c.left, now), QString::fromUtf8(c.note));
    EXPECT_EQ(mute_time::muteStatus(now + c.left, now), QString::fromUtf8(c.status));
  }
  // 31,622,400,000 ms is exactly 366 days and still counts as a timed mute; one more millisecond
  // makes it forever.
  EXPECT_FALSE(mute_time::muteIsForever(now + 31'622'400'000, now));
  EXPECT_TRUE(mute_time::muteIsForever(now + 31'622'400'001, now));

  // A member row reads the end in seconds or ms alike.
  const GroupMember member = social_api::memberFrom(json_read::parse(R"({"muteEndTime":"1700000600"})"));
  EXPECT_EQ(member.muteLabel(now), QStringLiteral("禁言中 · 还剩 10:00"));
  EXPECT_EQ(member.muteLabel(now + 600'000), QString());
  l10n::qvApplyLang(l10n::QvLang::en);
  // The same member gives another text after the language changes, so the label is made at each
  // call and not stored at reading.
  EXPECT_NE(member.muteLabel(now), QStringLiteral("禁言中 · 还剩 10:00"));
  l10n::qvApplyLang(std::nullopt);
}

TEST(GroupCardCodec, CardsPayloadsAndPreviews) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const auto message = [](const QString& text, const QString& kind = QString()) {
    TextMessage m;
    m.text = text;
    m.serviceKind = kind;
    return m;
  };
  // A bare object naming a group is an invitation even without a kind; a
  // join line never is.
  const QString bare = QStringLiteral(R"({"groupID":"g1"})");
  EXPECT_TRUE(social_api::isGroupInvite(message(bare)));
  EXPECT_FALSE(social_api::isGroupInvite(message(bare, QStringLiteral("group_join"))));
  // The kind alone is enough: a text that isn't JSON still counts as an invitation when marked so.
  EXPECT_TRUE(social_api::isGroupInvite(message(QStringLiteral("nonsense"), QStringLiteral("group_invite"))));
  // An empty group ID names no group, so without a kind this is just a message.
  EXPECT_FALSE(social_api::isGroupInvite(message(QStringLiteral(R"({"groupID":""})"))));

  // A card wrapped as the "content" text of an outer object.
  const QString wrapped = QStringLiteral(
      R"({"groupID":null,"content":"{\"groupID\":\"g2\",\"name\":\"Team\",\"members\":\"12\",\"public\":true,\"code\":\"abc123\"}"})");
  // The outer groupID is null, so the card has to come from the JSON held as text in "content";
  // the member count "12" there is read as a number.
  const std::optional<GroupCard> card = GroupCard::from(wrapped);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->groupID, "g2");
  EXPECT_EQ(card->members, 12);
  EXPECT_TRUE(card->open());
  EXPECT_EQ(social_api::groupInvitePreview(message(wrapped), false), QStringLiteral("[公开群] Team"));
  EXPECT_FALSE(GroupCard::from(QStringLiteral(R"({"content":"[1]"})")));
  EXPECT_FALSE(GroupCard::from(QStringLiteral(R"({"content":"{broken"})")));
  // Broken object text in "content" makes the whole read fail, while "[1]" below is valid JSON but
  // no object, so the outer map is returned as it stands.
  EXPECT_FALSE(social_api::serviceMap(QStringLiteral(R"({"content":"{broken"})")));
  EXPECT_EQ(social_api::serviceMap(QStringLiteral(R"({"content":"[1]"})")).value(),
            json_read::parse(R"({"content":"[1]"})"));

  // 12.0 is twelve to the card and the preview record, nothing to the payload.
  const QString decimal = QStringLiteral(R"({"groupID":"g3","members":12.0,"public":true})");
  EXPECT_EQ(GroupCard::from(decimal)->members, 12);
  EXPECT_EQ(GroupInvite::fromJson(json_read::parse(decimal.toStdString())).members, 12);
  EXPECT_EQ(social_api::groupInvitePayload(decimal)->members, 0);
  // Public without a code is a private invitation.
  EXPECT_FALSE(social_api::groupInvitePayload(decimal)->isPublic);
  // The second argument changes only the wording; both lines use the general word for a group chat
  // because the card has no name.
  EXPECT_EQ(social_api::groupInvitePreview(message(decimal), true), QStringLiteral("进群邀请：群聊"));
  EXPECT_EQ(social_api::groupInvitePreview(message(decimal), false), QStringLiteral("邀请你加入 群聊"));

  GroupCard open{QStringLiteral("g"), QStringLiteral("n"), QString(), 3, true, QString(), QStringLiteral("t")};
  // An open card without a code writes neither code nor ticket, though it holds the ticket "t".
  EXPECT_EQ(open.toText(), QStringLiteral(R"({"groupID":"g","name":"n","face":"","members":3,"public":true})"));
  GroupCard closed = open;
  closed.isPublic = false;
  closed.code = QStringLiteral("c");
  // A private card writes its ticket but never its code.
  EXPECT_EQ(closed.toText(),
            QStringLiteral(R"({"groupID":"g","name":"n","face":"","members":3,"public":false,"ticket":"t"})"));
  GroupCard readBack = closed;
  // The code was left out of the text, so it has to be cleared here before the two cards can be
  // equal.
  readBack.code.clear();
  EXPECT_EQ(GroupCard::from(closed.toText()).value(), readBack);
  l10n::qvApplyLang(std::nullopt);
}

TEST(GroupCardCodec, OpenCardsCopyTheirTitleAndLink) {
  l10n::qvApplyLang(l10n::QvLang::en);
  const Endpoints service({QString(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
  GroupCard card{QStringLiteral("g"), QStringLiteral("  "), QString(), 3, true, QStringLiteral("abc123"), QString()};
  EXPECT_EQ(card.link(service), QStringLiteral("https://pavlor.example/?group=abc123"));
  // The link is on the site of the service it is asked for.
  EXPECT_EQ(card.link(Endpoints({QStringLiteral("https://a.example"), QStringLiteral("a.example"), QStringLiteral("a.example")})),
            QStringLiteral("https://a.example/?group=abc123"));
  // The frame stays in the source language, the fallback title does not.
  EXPECT_EQ(card.copyText(service), QStringLiteral("[公开群] ") + l10n::L(QStringLiteral("群聊")) +
                                 QStringLiteral("\nhttps://pavlor.example/?group=abc123"));
  // Makes sure the fallback title really has a translation; otherwise the check above would pass
  // with untranslated text.
  EXPECT_NE(l10n::L(QStringLiteral("群聊")), QStringLiteral("群聊"));
  card.name = QStringLiteral(" Team ");
  EXPECT_EQ(card.copyText(service), QStringLiteral("[公开群] Team\nhttps://pavlor.example/?group=abc123"));
  // A private card, or a public one without a code, has neither.
  for (GroupCard closed : {GroupCard{card.groupID, card.name, {}, 3, false, QStringLiteral("abc123"), {}},
                           GroupCard{card.groupID, card.name, {}, 3, true, QString(), {}}}) {
    // Being public and having a code are both needed: the first card has only the code, the second
    // only the public flag.
    EXPECT_EQ(closed.link(service), QString());
    EXPECT_EQ(closed.copyText(service), QString());
  }
  l10n::qvApplyLang(std::nullopt);
}

TEST(GroupCardCodec, LinkModesAndTicketTargets) {
  struct Mode {
    const char* reply;
    GroupLinkMode mode;
  };
  // History defaults to true and public to false, and only real booleans change them: 0, "true", 1
  // and null all leave the default. A numeric code is kept as text.
  const Mode modes[] = {
      {R"({})", {QString(), true, false}},
      {R"({"code":"c1","history":false,"public":true})", {QStringLiteral("c1"), false, true}},
      {R"({"code":7,"history":0,"public":"true"})", {QStringLiteral("7"), true, false}},
      {R"({"history":null,"public":1})", {QString(), true, false}},
  };
  for (const Mode& m : modes) EXPECT_EQ(invite_api::modeFrom(json_read::parse(m.reply)), m.mode) << m.reply;

  const InviteTarget none = invite_api::targetFrom(json_read::parse(R"({"channel":"ch-1","group":[1]})"));
  // A target that isn't an object, here a string and an array, is treated as absent and not as an
  // error.
  EXPECT_FALSE(none.channel);
  EXPECT_FALSE(none.group);
  const InviteTarget both = invite_api::targetFrom(json_read::parse(
      R"({"channel":{"id":"ch-0123456789ab","name":"News","role":"sub","banned":true},)"
      R"("group":{"groupID":5,"name":" ","members":"4","joined":1}})"));
  ASSERT_TRUE(both.channel && both.group);
  EXPECT_EQ(both.channel->id, QStringLiteral("ch-0123456789ab"));
  EXPECT_TRUE(both.channel->joined());
  // Banned is read separately from the role, so a channel can be joined and banned at once.
  EXPECT_TRUE(both.channel->banned);
  EXPECT_EQ(both.group->groupID, QStringLiteral("5"));
  EXPECT_EQ(both.group->members, 4);
  // The number 1 is not accepted as true, so the group doesn't count as joined.
  EXPECT_FALSE(both.group->joined);
  for (const char* role : {"owner", "sub", "", "admin"}) {
    const ChannelInfo c = ChannelInfo::fromJson({{"role", role}});
    // Of these roles only owner and sub count as joined; "admin" does not.
    EXPECT_EQ(c.joined(), std::string(role) == "owner" || std::string(role) == "sub") << role;
  }
}

TEST(GroupCardCodec, AlertsReadInvitationsWithTheSocialReaders) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  TextMessage m;
  m.text = QStringLiteral(R"({"groupID":"g1","name":"Team","public":true})");
  const alert_line::GroupInviteReader invites = social_api::alertInviteReader();
  // Public without a code is a private invitation, addressed to the reader.
  EXPECT_EQ(alert_line::alertCardLine(m, QStringLiteral("me"), invites), QStringLiteral("邀请你加入 Team"));
  m.serviceKind = QStringLiteral("group_join");
  // The same text gives no card line once its kind is group_join, as in isGroupInvite, so the kind
  // outweighs the content.
  EXPECT_FALSE(alert_line::alertCardLine(m, QStringLiteral("me"), invites).has_value());
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace

TEST(GroupRoles, TheOwnerIsTheOwnerWhateverItsRecordSays) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  auto member = [](const char* id, qint64 level, qint64 muteEnd = 0) {
    GroupMember m;
    m.userID = QString::fromLatin1(id);
    m.roleLevel = level;
    m.muteEndTime = muteEnd;
    return m;
  };
  using Roles = QList<std::pair<QString, QString>>;
  const QString owner = QStringLiteral("群主"), admin = QStringLiteral("管理员");
  // "own" is labelled owner although its level is 20, and b is too because of its level 100. The
  // plain member p is left out, and the rest keep the order of the list.
  EXPECT_EQ(social_api::rolesOf({member("a", 60), member("own", 20), member("p", 20), member("b", 100)}, "own"),
            (Roles{{"a", admin}, {"own", owner}, {"b", owner}}));
  // Not in the cache yet: listed after the others.
  EXPECT_EQ(social_api::rolesOf({member("a", 99)}, "own"), (Roles{{"a", admin}, {"own", owner}}));
  // Level 59 is below admin, and an empty owner ID adds no entry, so the result is empty.
  EXPECT_EQ(social_api::rolesOf({member("a", 59)}, ""), Roles{});

  const qint64 now = 1'700'000'000'000;
  // Ends are in seconds or milliseconds as sent. "seconds" and "ms" both end 100 seconds after
  // now, and "past-s" ended one second before. "forever" is about 2,646,080,000, small enough to
  // be read as seconds.
  const QList<GroupMember> members{member("seconds", 20, 1'700'000'100), member("ms", 20, 1'700'000'100'000),
                                   member("past-s", 20, 1'699'999'999), member("none", 20, 0),
                                   member("negative", 20, -5), member("forever", 20, now / 1000 + 946'080'000)};
  EXPECT_EQ(social_api::mutedIn(members, now), (QSet<QString>{"seconds", "ms", "forever"}));
  l10n::qvApplyLang(std::nullopt);
}
