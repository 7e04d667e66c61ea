// What both sides derive from a friend request, the greeting kept above
// the friendship notice, the names people are shown and sent under, and
// the refusals of direct messages: no service involved.
#include <gtest/gtest.h>

#include "home/families/friendship_rules.h"
#include "home/session/home_page_state.h"
#include "home/session/people_names.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "social/stranger.h"
#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "threads/thread.h"

namespace {

using home_fixture::text;
using l10n::L;

// Fields it doesn't take, such as reqMsg, handleResult, the custom id and the nicknames, stay as
// FriendRequest sets them; a test fills those it needs on the returned copy.
FriendRequest request(const QString& from, const QString& to, qint64 createTime, const QString& ex = {}) {
  FriendRequest r;
  r.fromUserID = from;
  r.toUserID = to;
  r.createTime = createTime;
  r.ex = ex;
  return r;
}

// Sets the interface language for one test and puts it back after.
class InLanguage {
 public:
  // The language is set through a free function, not held in this object, so a test has to declare
  // it before the first L() or rule whose text depends on the language.
  explicit InLanguage(l10n::QvLang lang) { l10n::qvApplyLang(lang); }
  // Runs on every way out of the scope, a failed ASSERT included, so the language can't leak into
  // the next test. It passes nullopt and not a remembered value: with two of these nested, the end
  // of the inner one would also drop the outer one's language.
  ~InLanguage() { l10n::qvApplyLang(std::nullopt); }
};

// The two ids are put together from the request's own fields alone, so whoever holds the same
// request gets the same ids without asking anyone.
TEST(FriendshipIds, BothSidesDeriveTheSameIdsFromTheRequest) {
  struct Case {
    qint64 createTime;
    const char* notice;
    const char* greet;
  };
  // The id is a prefix, the sender, the receiver and the creation time, joined by dashes. A zero
  // time is written as 0 and not left out, and a negative one keeps its sign, hence the double
  // dash in friend-A-B--5.
  for (const Case& c : {Case{1234, "friend-A-B-1234", "greet-A-B-1234"}, Case{0, "friend-A-B-0", "greet-A-B-0"},
                        Case{-5, "friend-A-B--5", "greet-A-B--5"}}) {
    const FriendRequest r = request(QStringLiteral("A"), QStringLiteral("B"), c.createTime);
    EXPECT_EQ(friendship_rules::noticeId(r), QString::fromLatin1(c.notice));
    EXPECT_EQ(friendship_rules::greetId(r), QString::fromLatin1(c.greet));
  }
}

TEST(FriendshipIds, OnlyAnObjectWithDmOneOrTrueIsAChatRequest) {
  struct Case {
    const char* ex;
    bool chat;
  };
  // The text has to parse as a JSON object whose dm is the number 1 or true. Spaces around the
  // object do no harm, but an unquoted key, a missing closing brace, an array and an empty text
  // give false, as do the string "1", the number 2 and false as values.
  for (const Case& c : {Case{R"({"dm":1})", true}, Case{R"(  {"dm":true} )", true}, Case{R"({dm:1})", false},
                        Case{"", false}, Case{"[1]", false}, Case{R"({"dm":"1"})", false}, Case{R"({"dm":2})", false},
                        Case{R"({"dm":1)", false}, Case{R"({"dm":false})", false}}) {
    EXPECT_EQ(stranger::isDmRequestEx(QString::fromUtf8(c.ex)), c.chat) << c.ex;
  }
}

TEST(FriendshipIds, AnEmptyGreetingIsTheStockOneInTheCurrentLanguage) {
  InLanguage en(l10n::QvLang::en);
  FriendRequest r = request(QStringLiteral("A"), QStringLiteral("B"), 1);
  // Spaces and the line break are cut at both ends while the one between the words stays. The same
  // trimming turns the three spaces further down into an empty greeting, which then takes the
  // stock text.
  r.reqMsg = QStringLiteral("  hi there \n");
  EXPECT_EQ(friendship_rules::greetText(r), QStringLiteral("hi there"));
  r.reqMsg = QStringLiteral("   ");
  EXPECT_EQ(friendship_rules::greetText(r), L(QStringLiteral("申请添加您为好友")));
  // Shows that the stock text really was translated. The check before it would also hold if both
  // the rule and L() gave back the Chinese source text.
  EXPECT_NE(friendship_rules::greetText(r), QStringLiteral("申请添加您为好友"));
}

// ---------------------------------------------------------------- greeting above notice

TextMessage notice(const QString& id, qint64 time) {
  // The two people are passed the other way round than in greeting(), as the notice and the
  // greeting run in opposite directions between them.
  TextMessage m = text(id, QStringLiteral("B"), QStringLiteral("A"), time);
  m.text = QStringLiteral("你们现在已经是好友了");
  // Marks the message as a service notice besides its text. The foreign notice of the next test
  // sets no such mark, so it shows what the text alone does.
  m.serviceKind = QStringLiteral("notice");
  return m;
}

TextMessage greeting(const QString& id, qint64 time) {
  TextMessage m = text(id, QStringLiteral("A"), QStringLiteral("B"), time);
  m.text = QStringLiteral("hi");
  return m;
}

// "id@time" for each message in list order.
QStringList laidOut(const Thread& thread) {
  // Putting id and time in one string lets a single comparison catch both a wrong order and a
  // wrong time.
  QStringList out;
  for (const TextMessage& m : thread.messages) out << m.id + QLatin1Char('@') + QString::number(m.sendTime);
  return out;
}

TEST(GreetingFirst, TheGreetingMovesBeforeTheNoticesAndNeverToTheWipe) {
  const TextMessage foreign = [] {
    TextMessage m = text(QStringLiteral("n-en"), QStringLiteral("B"), QStringLiteral("A"), 5000);
    // Takes the English wording from the translation table while the thread's other notices carry
    // the Chinese one. The dereference needs that entry to exist in the table.
    m.text = *l10n::tableEntry(l10n::QvLang::en, QStringLiteral("你们现在已经是好友了"));
    return m;
  }();
  struct Case {
    const char* name;
    bool group;
    qint64 wipeAt;
    QList<TextMessage> messages;
    QStringList pinned;  // after pinGreetings
    QStringList kept;    // after keepGreetingFirst of "greet-1"
  };
  // The greeting goes one millisecond before the earliest notice: with notices at 5000 and 7000 it
  // gets 4999. If 4999 is the wipe time itself, it takes 5000 and pushes the notice to 5001, as a
  // message must lie after the wipe. Without a notice it keeps 9000. With two greetings
  // pinGreetings moves both to 4999 in their old order, while keepGreetingFirst moves just the one
  // it is given and leaves greet-2 at 10000.
  const QList<Case> cases = {
      {"two notices", false, 0,
       {notice(QStringLiteral("friend-1"), 5000), notice(QStringLiteral("friend-2"), 7000),
        greeting(QStringLiteral("greet-1"), 9000)},
       {"greet-1@4999", "friend-1@5000", "friend-2@7000"},
       {"greet-1@4999", "friend-1@5000", "friend-2@7000"}},
      {"no room above the wipe", false, 4999,
       {notice(QStringLiteral("friend-1"), 5000), greeting(QStringLiteral("greet-1"), 9000)},
       {"greet-1@5000", "friend-1@5001"},
       {"greet-1@5000", "friend-1@5001"}},
      {"no notice", false, 0, {greeting(QStringLiteral("greet-1"), 9000)}, {"greet-1@9000"}, {"greet-1@9000"}},
      {"two greetings", false, 0,
       {notice(QStringLiteral("friend-1"), 5000), greeting(QStringLiteral("greet-1"), 9000),
        greeting(QStringLiteral("greet-2"), 10000)},
       {"greet-1@4999", "greet-2@4999", "friend-1@5000"},
       {"greet-1@4999", "friend-1@5000", "greet-2@10000"}},
      {"a notice in another language", false, 0, {foreign, greeting(QStringLiteral("greet-1"), 9000)},
       {"greet-1@4999", "n-en@5000"},
       {"greet-1@4999", "n-en@5000"}},
  };
  for (const Case& c : cases) {
    Thread pinned(QStringLiteral("B"), c.group, QStringLiteral("B"));
    pinned.wipeAt = c.wipeAt;
    pinned.messages = c.messages;
    // Copied before either rule runs, so that both start from the same untouched messages.
    Thread kept = pinned;
    friendship_rules::pinGreetings(pinned);
    EXPECT_EQ(laidOut(pinned), c.pinned) << c.name;
    // True is also the answer where there is no notice and the greeting stays at 9000, so the
    // result can't be read as "something moved".
    ASSERT_TRUE(friendship_rules::keepGreetingFirst(kept, QStringLiteral("greet-1"))) << c.name;
    EXPECT_EQ(laidOut(kept), c.kept) << c.name;
  }
}

TEST(GreetingFirst, AGroupThreadIsLeftAloneAndAMovedGreetingKeepsEverythingButItsTime) {
  Thread group(QStringLiteral("g1"), true, QStringLiteral("g1"));
  group.messages = {notice(QStringLiteral("friend-1"), 5000), greeting(QStringLiteral("greet-1"), 9000)};
  // False tells the caller that nothing changed, and the order and times below bear it out, even
  // though the group holds the same two messages that get rearranged in a direct chat.
  EXPECT_FALSE(friendship_rules::pinGreetings(group));
  EXPECT_EQ(laidOut(group), (QStringList{"friend-1@5000", "greet-1@9000"}));

  Thread direct(QStringLiteral("B"), false, QStringLiteral("B"));
  TextMessage hello = greeting(QStringLiteral("greet-1"), 9000);
  // Name and read mark are set so that a rule which built a new message, instead of moving this
  // one, would lose them and fail the comparison of whole messages below.
  hello.senderName = QStringLiteral("Amy");
  hello.isRead = true;
  direct.messages = {notice(QStringLiteral("friend-1"), 5000), hello};
  ASSERT_TRUE(friendship_rules::pinGreetings(direct));
  TextMessage expected = hello;
  expected.sendTime = 4999;
  EXPECT_EQ(direct.messages.first(), expected);
}

// ---------------------------------------------------------------- names

class PeopleNames : public home_fixture::HomeTest {
 protected:
  // The fixture's own setup comes first, since make() builds the home state from it.
  void SetUp() override {
    HomeTest::SetUp();
    hub = make(QStringLiteral("me"));
  }
  void TearDown() override {
    // The home state goes before the fixture it was made from is taken down. Left to the
    // destructor it would go too late, as gtest destroys the test object after TearDown.
    hub.reset();
    HomeTest::TearDown();
  }
  static Person person(const QString& id, const QString& nickname, const QString& remark = {}) {
    Person p;
    p.userID = id;
    p.nickname = nickname;
    p.remark = remark;
    return p;
  }
  std::unique_ptr<HomePageState> hub;
};

TEST_F(PeopleNames, ShownNamesComeFromFriendsRequestsAndWhatWasLearnt) {
  InLanguage en(l10n::QvLang::en);
  HomePageState& h = *hub;
  // A remark is shown before the nickname, both trimmed, so f1 becomes Rem(Nick). The nickname of
  // f2 is blank after trimming and there is no remark, so the bare id is left.
  h.people().setFriends({person(QStringLiteral("f1"), QStringLiteral("Nick"), QStringLiteral(" Rem ")),
                         person(QStringLiteral("f2"), QStringLiteral("  "))});
  // This request has no nickname, so its sender is shown by the custom id, rc1.
  FriendRequest asked = request(QStringLiteral("r1"), QStringLiteral("me"), 1);
  asked.fromCustomID = QStringLiteral("rc1");
  // Neither side of this request is me. It names both its sender and its receiver, so one request
  // is enough to learn Rita and Tess.
  FriendRequest other = request(QStringLiteral("r2"), QStringLiteral("t2"), 2);
  other.fromNickname = QStringLiteral("Rita");
  other.toNickname = QStringLiteral(" Tess ");
  h.people().takeIncomingRequests({asked, other});
  h.people().noteName(QStringLiteral("s1"), QStringLiteral(" Sam "));

  struct Case {
    const char* id;
    QString shown;
  };
  for (const Case& c : {Case{"me", L(QStringLiteral("我"))}, Case{"f1", QStringLiteral("Rem(Nick)")},
                        Case{"f2", QStringLiteral("f2")}, Case{"r1", QStringLiteral("rc1")},
                        Case{"r2", QStringLiteral("Rita")}, Case{"t2", QStringLiteral("Tess")},
                        Case{"s1", QStringLiteral("Sam")}, Case{"nobody", QStringLiteral("nobody")}}) {
    EXPECT_EQ(people_names::nameOf(h, QString::fromLatin1(c.id)), c.shown) << c.id;
  }
  // Makes sure the first case compared a translated word and not the source text. That word stands
  // in for my name only until a nickname is set, as the next lines show.
  EXPECT_NE(L(QStringLiteral("我")), QStringLiteral("我"));
  h.profile().setMyNick(QStringLiteral("Moi"));
  EXPECT_EQ(people_names::nameOf(h, QStringLiteral("me")), QStringLiteral("Moi"));
}

TEST_F(PeopleNames, SentNamesAreNicknamesAndAProfileNameBeatsACarriedOne) {
  HomePageState& h = *hub;
  // The remark is my private name for a friend and must not go out to others: f1 is sent as Nick,
  // trimmed, without Rem.
  h.people().setFriends({person(QStringLiteral("f1"), QStringLiteral(" Nick "), QStringLiteral("Rem"))});
  // A name set by fixName beats the one a message carries, while one set by noteName gives way to
  // it. So p1 stays Profile, but m1 is sent as Carried.
  h.people().fixName(QStringLiteral("p1"), QStringLiteral("Profile"));
  h.people().noteName(QStringLiteral("m1"), QStringLiteral("Seen"));
  struct Case {
    const char* id;
    const char* carried;
    const char* sent;
  };
  // A carried name that is empty or merely repeats the id counts as none, so m1 falls back to Seen
  // and x1, with nothing known, to its id. For myself a carried name is ignored: without a
  // nickname the id is sent.
  for (const Case& c : {Case{"f1", "Carried", "Nick"}, Case{"p1", "Carried", "Profile"}, Case{"m1", " Carried ", "Carried"},
                        Case{"m1", "", "Seen"}, Case{"m1", "m1", "Seen"}, Case{"x1", "", "x1"},
                        Case{"me", "Carried", "me"}}) {
    EXPECT_EQ(people_names::publicName(h, QString::fromLatin1(c.id), QString::fromLatin1(c.carried)),
              QString::fromLatin1(c.sent))
        << c.id << " carrying " << c.carried;
  }
  h.profile().setMyNick(QStringLiteral("  Moi "));
  EXPECT_EQ(people_names::publicName(h, QStringLiteral("me"), QString()), QStringLiteral("Moi"));
}

TEST_F(PeopleNames, GoneByStandingOrByTheDeletedNameNeverForNobodyOrMe) {
  HomePageState& h = *hub;
  AccountStanding deleted;
  deleted.status = QStringLiteral("deleted");
  h.standing().setPeerStanding(QStringLiteral("d1"), deleted);
  // My own id and the empty id get the same deleted standing as d1, so their false below comes
  // from a rule about these ids and not from a missing record.
  h.standing().setPeerStanding(QStringLiteral("me"), deleted);
  h.standing().setPeerStanding(QString(), deleted);
  h.people().setFriends({person(QStringLiteral("f1"), QStringLiteral("该账号已注销")),
                         person(QStringLiteral("f2"), QStringLiteral("Fine"))});
  // A friend's nickname outweighs a noted name: f2 is called Fine in the friend list and is not
  // gone in spite of this. For s1, who is no friend, the noted name decides.
  h.people().noteName(QStringLiteral("f2"), QStringLiteral("该账号已注销"));
  h.people().noteName(QStringLiteral("s1"), QStringLiteral("该账号已注销"));
  struct Case {
    const char* id;
    bool gone;
  };
  for (const Case& c : {Case{"d1", true}, Case{"f1", true}, Case{"f2", false}, Case{"s1", true}, Case{"ok", false},
                        Case{"me", false}, Case{"", false}}) {
    EXPECT_EQ(people_names::isGone(h, QString::fromLatin1(c.id)), c.gone) << c.id;
  }
}

TEST_F(PeopleNames, SharedMediaConcernOnePersonOnlyInAPlainDirectChat) {
  struct Case {
    const char* id;
    bool group;
    const char* sender;
    bool person;
  };
  // Giving a sender makes the answer false even for bob, who passes without one. A group and my
  // own id are refused as well, and so are the last two ids although their group flag is false, so
  // the flag alone doesn't settle it.
  for (const Case& c : {Case{"bob", false, "", true}, Case{"bob", false, "bob", false}, Case{"g1", true, "", false},
                        Case{"me", false, "", false}, Case{"ch-0123456789ab", false, "", false},
                        Case{"pavlor-official", false, "", false}}) {
    const Thread thread(QString::fromLatin1(c.id), c.group, QStringLiteral("t"));
    EXPECT_EQ(people_names::withPerson(*hub, thread, QString::fromLatin1(c.sender)), c.person) << c.id;
  }
}

TEST_F(PeopleNames, TheAskOfAPeerIsTheFirstPendingOneAndMineTheLatestOrFirstListed) {
  PeopleStore& people = hub->people();
  FriendRequest answered = request(QStringLiteral("p"), QStringLiteral("me"), 1);
  // An answered request no longer counts as an ask, so askedBy passes over it although it is
  // listed first.
  answered.handleResult = 1;
  FriendRequest pending = request(QStringLiteral("p"), QStringLiteral("me"), 2);
  pending.reqMsg = QStringLiteral("first");
  // Same person and same creation time as the pending one, so only the place in the list tells
  // them apart, and the earlier place wins.
  FriendRequest later = pending;
  later.reqMsg = QStringLiteral("second");
  people.takeIncomingRequests({answered, pending, later});
  ASSERT_TRUE(people.askedBy(QStringLiteral("p")));
  EXPECT_EQ(people.askedBy(QStringLiteral("p"))->reqMsg, QStringLiteral("first"));
  EXPECT_FALSE(people.askedBy(QStringLiteral("q")));

  FriendRequest older = request(QStringLiteral("me"), QStringLiteral("q"), 5);
  // The latest creation time wins, so 9 beats 5, and between the two at 9 the one listed first
  // does. The request to r at 99 must not count for q.
  FriendRequest tieA = request(QStringLiteral("me"), QStringLiteral("q"), 9);
  tieA.reqMsg = QStringLiteral("a");
  FriendRequest tieB = tieA;
  tieB.reqMsg = QStringLiteral("b");
  people.setOutgoingRequests({older, tieA, tieB, request(QStringLiteral("me"), QStringLiteral("r"), 99)});
  ASSERT_TRUE(people.latestAsk(QStringLiteral("q")));
  EXPECT_EQ(people.latestAsk(QStringLiteral("q"))->reqMsg, QStringLiteral("a"));
  // An incoming request from p is no ask of mine, so the two directions stay apart.
  EXPECT_FALSE(people.latestAsk(QStringLiteral("p")));
}

// ---------------------------------------------------------------- refusals

TEST(DmRefusals, TheWholeTextInTheSourceOrTheCurrentLanguageOnly) {
  InLanguage en(l10n::QvLang::en);
  const QString off = QStringLiteral("对方只接收好友的消息");
  const QString notFriend = QStringLiteral("先成为好友才能发消息");
  // Without these two the cases below could pass for nothing: if L() gave back the source text,
  // the translated cases would merely repeat the Chinese ones.
  ASSERT_NE(L(off), off);
  ASSERT_NE(L(notFriend), notFriend);
  struct Case {
    QString text;
    bool off;
    bool notFriend;
  };
  // The whole text has to match. A full stop added at the end or a few characters put in front
  // already make it an ordinary message, and an empty text is no refusal. Each refusal answers to
  // its own check and not to the other.
  for (const Case& c : {Case{off, true, false}, Case{L(off), true, false}, Case{off + QStringLiteral("。"), false, false},
                        Case{QStringLiteral("x ") + L(off), false, false}, Case{notFriend, false, true},
                        Case{L(notFriend), false, true}, Case{QStringLiteral("错误：") + notFriend, false, false},
                        Case{QString(), false, false}}) {
    EXPECT_EQ(stranger::isDmOff(c.text), c.off) << c.text.toStdString();
    EXPECT_EQ(stranger::isDmNotFriend(c.text), c.notFriend) << c.text.toStdString();
  }
}

}  // namespace
