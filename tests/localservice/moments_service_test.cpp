// The stand-in feed service: its envelope and checks, who sees which post,
// a repeated client ID, the badge, the inbox, the one-key settings rule and
// tags, driven through the real feed client.
#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "moments/moments_api.h"
#include "moments_feed.h"
#include "test_line.h"
#include "test_support.h"

using json_read::Json;

namespace {

// The text a user gets for a post that is deleted or that they may not see. It matches only while
// the language is zh, which SetUp selects.
const QString kGone = QStringLiteral("这条朋友圈已经看不到了");

// Runs a call that may be refused and returns its message, with an empty string standing for
// success. The call's result is thrown away, and an exception of another type still ends the test.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const ChatApiException& e) {
    return e.message;
  }
  return QString();
}

// A service with a clock the test controls, reached through the real client. The member order
// carries weight: service holds a callback that reads now, so now is declared first and outlives
// it, and net is constructed with endpoints.
class FeedService : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    // The callback reads now on each call instead of copying it, so a test moves the service's
    // time simply by adding to now.
    service.state().setClock([this] { return now; });
  }
  void TearDown() override {
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // Friendship is stored per owner, so both lists get an entry. With only one of them, the two
  // accounts would differ in what they may see of each other.
  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }
  // Users and tags matter for the include and exclude visibilities, and tags are given by ID, not
  // by name. No clientID is sent, so repeated calls with the same text make separate posts. The
  // client object lives on this stack frame, which is fine because runTask finishes the task
  // before returning.
  Moment post(const Session& author, const QString& text, const QString& visibility = QStringLiteral("public"),
              const QStringList& users = {}, const QStringList& tags = {}) {
    Json body = Json::object();
    body["text"] = json_read::utf8(text);
    body["visibility"] = json_read::utf8(visibility);
    body["users"] = Json::array();
    for (const QString& u : users) body["users"].push_back(json_read::utf8(u));
    body["tags"] = Json::array();
    for (const QString& t : tags) body["tags"].push_back(json_read::utf8(t));
    MomentsApi api(author, net.line);
    return runTask(api.create(body));
  }
  // Applies one settings change and waits for it, so the next call already works under it. The
  // change must hold exactly one key, as the service refuses others; a refusal throws here. The
  // returned value is empty and carries nothing.
  Json settings(const Session& who, Json change) {
    MomentsApi api(who, net.line);
    runTask(api.setPrefs(std::move(change)));
    return Json();
  }
  // Asks for the post by its ID, which is a different question from whether the feed lists it: a
  // stranger can open a public post that their feed leaves out. Any refusal counts as not seen.
  bool sees(const Session& viewer, const Moment& m) {
    MomentsApi api(viewer, net.line);
    return failureOf(api.post(m.id)).isEmpty();
  }
  // Texts of the first page only, in the order the service gives them.
  QStringList feedOf(const Session& viewer) {
    MomentsApi api(viewer, net.line);
    QStringList texts;
    for (const Moment& m : runTask(api.feed(QString())).items) texts << m.text;
    return texts;
  }
  // A raw call through the router, as any client might make it.
  Json raw(const QByteArray& method, const QString& path, const QByteArray& token, bool withOperation = true,
           const QByteArray& body = "{}") {
    // Goes straight to the router without a connection, so headers can be left out that the real
    // client would send. An empty token means no token header at all, not an empty one.
    localservice::Request r;
    r.method = method;
    r.path = path;
    if (!token.isEmpty()) r.headers.insert("token", token);
    if (withOperation) r.headers.insert("operationid", "1");
    r.body = body;
    const std::optional<localservice::Reply> reply = service.router().dispatch(r);
    // A path that matches no route gives a plain string, which cannot be confused with the object
    // a handler answers.
    if (!reply) return Json("no route");
    // Refusals are expected to carry status 200 as well; success or failure is told by errCode in
    // the body.
    EXPECT_EQ(reply->status, 200);
    return Json::parse(reply->body.toStdString());
  }

  // Milliseconds, as the step of four days in WhoSeesWhichPost shows. It stands still until a test
  // moves it, so posts made in a row share one time.
  std::int64_t now = 1'700'000'000'000;
  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real net{systemClock(), endpoints};
};

TEST_F(FeedService, EnvelopeAndChecks) {
  const Session ann = account(QStringLiteral("ann"));
  const QByteArray token = ann.token.toUtf8();
  const Json seen = raw("POST", QStringLiteral("/moments/seen"), token);
  // The fallbacks are chosen to fail the check when the key is missing: -1 where 0 is expected,
  // and 0 below where an error is expected.
  EXPECT_EQ(seen.value("errCode", -1), 0);
  EXPECT_FALSE(seen.contains("data")) << "an empty answer leaves data out";
  // The token is good here, so the refusal comes from the missing operationid header alone.
  EXPECT_EQ(raw("POST", QStringLiteral("/moments/seen"), token, false).value("errMsg", ""), "ArgsError");
  const Json noToken = raw("GET", QStringLiteral("/moments/badge"), QByteArray());
  EXPECT_NE(noToken.value("errCode", 0), 0);
  EXPECT_NE(noToken.value("errMsg", ""), "");
  EXPECT_NE(raw("GET", QStringLiteral("/moments/badge"), "forged").value("errCode", 0), 0);
  // One ID segment, decoded; two segments are no route.
  EXPECT_EQ(raw("GET", QStringLiteral("/moments/post/a%2Fb"), token).value("errMsg", ""), "QvMomentGone");
  EXPECT_EQ(raw("GET", QStringLiteral("/moments/post/a/b"), token), Json("no route"));
  EXPECT_EQ(raw("GET", QStringLiteral("/moments/post/"), token), Json("no route"));
}

TEST_F(FeedService, WhoSeesWhichPost) {
  const Session ann = account(QStringLiteral("ann"));  // the author
  const Session bob = account(QStringLiteral("bob"));  // a friend
  const Session fay = account(QStringLiteral("fay"));  // a friend in ann's tag
  const Session dan = account(QStringLiteral("dan"));  // a friend ann blocks
  const Session cat = account(QStringLiteral("cat"));  // a stranger
  for (const Session* f : {&bob, &fay, &dan}) befriend(ann, *f);
  MomentsApi author(ann, net.line);
  // An empty ID makes a new tag, and the answer is the author's whole tag list. It is the first
  // one, so tags[0] is "close", whose ID the last post below needs.
  const QList<MomentTag> tags = runTask(author.saveTag(QString(), {fay.userID}, QStringLiteral("close")));
  settings(ann, Json{{"blockAdd", json_read::utf8(dan.userID)}});

  const Moment open = post(ann, QStringLiteral("public"));
  const Moment hidden = post(ann, QStringLiteral("private"), QStringLiteral("private"));
  const Moment onlyBob = post(ann, QStringLiteral("include bob"), QStringLiteral("include"), {bob.userID});
  const Moment notBob = post(ann, QStringLiteral("exclude bob"), QStringLiteral("exclude"), {bob.userID});
  const Moment byTag = post(ann, QStringLiteral("include tag"), QStringLiteral("include"), {}, {tags[0].id});
  struct Case {
    const Moment* post;
    const Session* viewer;
    bool sees;
  };
  // Dan is a friend yet sees nothing of Ann's public post, because blocking comes before
  // friendship and visibility. The private post stays visible to its author. For the tag post, Fay
  // passes by being in the tag, while Bob, though a friend, does not.
  const Case cases[] = {
      {&open, &ann, true},    {&open, &bob, true},    {&open, &cat, true},     {&open, &dan, false},
      {&hidden, &ann, true},  {&hidden, &bob, false}, {&onlyBob, &bob, true},  {&onlyBob, &fay, false},
      {&notBob, &bob, false}, {&notBob, &fay, true},  {&byTag, &fay, true},    {&byTag, &bob, false},
      {&byTag, &cat, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sees(*c.viewer, *c.post), c.sees) << c.post->text.toStdString() << " / " << c.viewer->email.toStdString();
  }
  // The latest post comes first, even though all five were made while the clock stood still. The
  // private post, the one excluding Bob and the tag post are missing.
  EXPECT_EQ(feedOf(bob), (QStringList{"include bob", "public"}));
  EXPECT_TRUE(feedOf(cat).isEmpty()) << "a stranger's feed holds no strangers' posts";
  EXPECT_TRUE(runTask(author.feed(QString())).items.size() == 5);

  // Only the author and friends may act; others learn the post is theirs to see only.
  MomentsApi stranger(cat, net.line);
  // Cat can open this post, so the refusal may say that only friends can act. Dan cannot see it,
  // so he gets the same answer as for a post that does not exist.
  EXPECT_EQ(failureOf(stranger.like(open.id, true)), QStringLiteral("只有好友才能点赞和评论"));
  EXPECT_EQ(failureOf(MomentsApi(dan, net.line).like(open.id, true)), kGone);

  // A stranger's view: limited to the ten latest public posts, or nothing.
  for (int i = 0; i < 11; ++i) post(ann, QStringLiteral("more %1").arg(i));
  const MomentPage limited = runTask(stranger.user(ann.userID, QString()));
  EXPECT_TRUE(limited.profile.limited);
  EXPECT_EQ(limited.items.size(), 10);
  // A limited view has no cursor although older public posts exist, so a stranger cannot page past
  // the ten.
  EXPECT_EQ(limited.cursor, QString());
  EXPECT_FALSE(sees(cat, open)) << "no longer among the latest ten";
  settings(ann, Json{{"strangers", false}});
  EXPECT_TRUE(runTask(stranger.user(ann.userID, QString())).items.isEmpty());

  // Friends see pages of ten with a cursor.
  MomentsApi friendly(bob, net.line);
  // Ann has 5 + 11 = 16 posts, and Bob may not see three of them: the private one, the one
  // excluding him and the tag post. The remaining 13 split into pages of 10 and 3.
  const MomentPage first = runTask(friendly.user(ann.userID, QString()));
  EXPECT_FALSE(first.profile.limited);
  ASSERT_EQ(first.items.size(), 10);
  ASSERT_FALSE(first.cursor.isEmpty());
  const MomentPage second = runTask(friendly.user(ann.userID, first.cursor));
  EXPECT_EQ(second.items.size(), 3);
  EXPECT_EQ(second.cursor, QString());

  // The range: friends see only what is recent enough.
  now += 4LL * 24 * 3600 * 1000;
  const Moment fresh = post(ann, QStringLiteral("fresh"));
  settings(ann, Json{{"range", "3d"}});
  EXPECT_TRUE(sees(bob, fresh));
  EXPECT_FALSE(sees(bob, open));
  EXPECT_TRUE(sees(ann, open));

  // A muted author drops out of the feed, not out of reach.
  settings(bob, Json{{"mute", Json::array({json_read::utf8(ann.userID)})}});
  EXPECT_TRUE(feedOf(bob).isEmpty());
  EXPECT_TRUE(sees(bob, fresh));

  // A deleted author's posts are gone; as a liker the account reads gone.
  runTask(friendly.like(fresh.id, true));
  EXPECT_TRUE(runTask(author.post(fresh.id)).likes.value(0).userID == bob.userID);
  // The like is not removed with the account: the entry stays in first place and is only marked
  // gone.
  service.state().setStanding(bob.userID, {QStringLiteral("deleted")});
  EXPECT_TRUE(runTask(author.post(fresh.id)).likes.value(0).gone);
  service.state().setStanding(ann.userID, {QStringLiteral("deleted")});
  // Fay could see this public, recent post as a friend, so the refusal now comes from the author's
  // account being deleted.
  EXPECT_FALSE(sees(fay, fresh));
}

TEST_F(FeedService, PostingRulesAndARepeatedClientID) {
  const Session ann = account(QStringLiteral("ann"));
  MomentsApi api(ann, net.line);
  Json body = {{"clientID", "d42"}, {"text", "once"}, {"images", Json::array()}, {"visibility", "public"}};
  const Moment first = runTask(api.create(body));
  // The same clientID gives back the first post instead of making a second, so a client may safely
  // repeat a create whose answer it missed. The feed count confirms that nothing was added.
  const Moment again = runTask(api.create(body));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(runTask(api.feed(QString())).items.size(), 1);

  const QString invalid = QStringLiteral("内容不符合要求");
  Json tooMany = body;
  // A new ID is needed, or the service could answer with the earlier post and the images would
  // never be judged.
  tooMany["clientID"] = "d43";
  for (int i = 0; i < 10; ++i) tooMany["images"].push_back({{"url", "i"}, {"w", 1}, {"h", 1}});
  Json withVideo = {{"text", "x"}, {"images", Json::array({{{"url", "i"}}})}, {"video", {{"url", "v"}}}};
  // 2001 user-perceived characters, each of two code points.
  QString longText;
  // Each round adds a letter and a combining accent, two code units but one character to a reader.
  // The text is 4002 units long and 2001 characters.
  for (int i = 0; i < 2001; ++i) longText += QStringLiteral("e\u0301");
  Json tooLong = {{"text", json_read::utf8(longText)}};
  // Cutting at 4000 units leaves 2000 whole pairs. That text is accepted and one character more is
  // refused, so the limit of 2000 counts characters as read, not code units.
  Json fitting = {{"text", json_read::utf8(longText.left(4000))}};
  // An include post naming neither users nor tags would be visible to no one else and is refused;
  // private is the way to say that.
  Json nobody = {{"text", "x"}, {"visibility", "include"}, {"users", Json::array()}, {"tags", Json::array()}};
  EXPECT_EQ(failureOf(api.create(tooMany)), invalid);
  EXPECT_EQ(failureOf(api.create(withVideo)), invalid);
  EXPECT_EQ(failureOf(api.create(tooLong)), invalid);
  EXPECT_EQ(failureOf(api.create(nobody)), invalid);
  EXPECT_EQ(failureOf(api.create(fitting)), QString());
}

TEST_F(FeedService, BadgeAndSeen) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  const Session cat = account(QStringLiteral("cat"));
  befriend(ann, bob);
  MomentsApi reader(bob, net.line);
  // Of these four posts only the first counts for Bob: the second is private, Cat is no friend and
  // the last is his own.
  post(ann, QStringLiteral("one"));
  post(ann, QStringLiteral("two"), QStringLiteral("private"));
  post(cat, QStringLiteral("stranger"));
  post(bob, QStringLiteral("own"));
  MomentBadge badge = runTask(reader.badge());
  EXPECT_EQ(badge.posts, 1);
  EXPECT_EQ(badge.userID, ann.userID);
  EXPECT_EQ(badge.nickname, QStringLiteral("ann"));
  // Moves time beyond the posts, so the seen mark is clearly later than they are. The second step
  // below does the same for the new post, which must be later than the mark to count.
  now += 1000;
  runTask(reader.seen());
  EXPECT_EQ(runTask(reader.badge()), MomentBadge());
  now += 1000;
  post(ann, QStringLiteral("three"));
  EXPECT_EQ(runTask(reader.badge()).posts, 1);
}

TEST_F(FeedService, InboxKindsAndGonePosts) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  befriend(ann, bob);
  MomentsApi author(ann, net.line);
  MomentsApi friendly(bob, net.line);
  // The mention gives Bob a notice from the post itself, before anyone has reacted. The image is
  // there to supply the notices' thumbnail.
  Json body = {{"text", "hi"}, {"mentions", Json::array({json_read::utf8(bob.userID)})},
               {"images", Json::array({{{"url", "pic"}}})}};
  const Moment made = runTask(author.create(body));
  runTask(friendly.like(made.id, true));
  // Commenting answers with the updated post, which is where the comment's ID comes from. Passing
  // that ID makes Ann's next comment a reply to Bob.
  const Moment commented = runTask(friendly.comment(made.id, QStringLiteral("c1")));
  runTask(author.comment(made.id, QStringLiteral("r1"), commented.comments[0].id));

  const auto kindsOf = [](const QList<MomentNotice>& notices) {
    QStringList kinds;
    for (const MomentNotice& n : notices) kinds << n.kind;
    return kinds;
  };
  auto [annCursor, annNotices] = runTask(author.inbox(QString()));
  // The latest notice comes first. Ann's own reply is not in her inbox, just as Bob's like and
  // comment are not in his below.
  EXPECT_EQ(kindsOf(annNotices), (QStringList{"comment", "like"}));
  EXPECT_EQ(annNotices[0].text, QStringLiteral("c1"));
  EXPECT_EQ(annNotices[0].thumb, QStringLiteral("pic"));
  auto [bobCursor, bobNotices] = runTask(friendly.inbox(QString()));
  EXPECT_EQ(kindsOf(bobNotices), (QStringList{"reply", "mention"}));
  EXPECT_EQ(runTask(friendly.badge()).unread, 2);
  runTask(friendly.readInbox());
  EXPECT_EQ(runTask(friendly.badge()).unread, 0);
  // Reading the inbox clears the unread count but keeps the notices, now marked as read.
  EXPECT_TRUE(runTask(friendly.inbox(QString())).second.value(0).read);

  runTask(author.deletePost(made.id));
  // Notices outlive the post they are about. They lose the thumbnail and are marked postGone, so
  // an inbox can still list them without pointing at a post that cannot be opened.
  for (const MomentNotice& n : runTask(friendly.inbox(QString())).second) {
    EXPECT_TRUE(n.postGone) << n.kind.toStdString();
    EXPECT_EQ(n.thumb, QString());
  }
  EXPECT_EQ(failureOf(friendly.comment(made.id, QStringLiteral("late"))), kGone);
}

TEST_F(FeedService, SettingsTakeOneKeyAndTagsAnswerTheWholeList) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  MomentsApi api(ann, net.line);
  // Built with the client's own wording for the code, so the checks below do not depend on the
  // exact text.
  const QString argsError = friendly_error::friendlyError(QStringLiteral("ArgsError"));
  // Four ways to break the rule: no key, two keys, a known key with a value outside its set, and
  // an unknown key.
  EXPECT_EQ(failureOf(api.setPrefs(Json::object())), argsError);
  EXPECT_EQ(failureOf(api.setPrefs(Json{{"range", "3d"}, {"cover", "c"}})), argsError);
  EXPECT_EQ(failureOf(api.setPrefs(Json{{"range", "1y"}})), argsError);
  EXPECT_EQ(failureOf(api.setPrefs(Json{{"nonsense", 1}})), argsError);
  // Nothing of the refused changes may stick. The pair above held a valid range of 3d, so still
  // finding the defaults shows that it was refused as a whole.
  EXPECT_EQ(runTask(api.prefs()), MomentPrefs());

  MomentPrefs prefs = runTask(api.setPrefs(Json{{"muteAdd", json_read::utf8(bob.userID)}}));
  EXPECT_TRUE(prefs.mutes(bob.userID));
  // Only the user ID was sent; the service adds the nickname to the settings it returns.
  EXPECT_EQ(prefs.mute.value(0).nickname, QStringLiteral("bob"));
  prefs = runTask(api.setPrefs(Json{{"muteDel", json_read::utf8(bob.userID)}}));
  EXPECT_TRUE(prefs.mute.isEmpty());
  EXPECT_FALSE(runTask(api.setPrefs(Json{{"strangers", false}})).strangers);
  EXPECT_EQ(runTask(api.setPrefs(Json{{"cover", "c.jpg"}})).cover, QStringLiteral("c.jpg"));
  EXPECT_FALSE(runTask(api.prefs()).strangers) << "each change keeps the others";

  QList<MomentTag> tags = runTask(api.saveTag(QString(), {bob.userID}, QStringLiteral("a")));
  tags = runTask(api.saveTag(QString(), {}, QStringLiteral("b")));
  ASSERT_EQ(tags.size(), 2);
  // With an existing ID the call replaces name and members together. The empty member list
  // therefore removes Bob; a caller that only renames has to send the members again.
  tags = runTask(api.saveTag(tags[0].id, {}, QStringLiteral("renamed")));
  EXPECT_EQ(tags[0].name, QStringLiteral("renamed"));
  EXPECT_TRUE(tags[0].members.isEmpty());
  tags = runTask(api.deleteTag(tags[1].id));
  EXPECT_EQ(tags.size(), 1);
  EXPECT_EQ(runTask(api.tags()), tags);
  EXPECT_FALSE(failureOf(api.deleteTag(QStringLiteral("t-unknown"))).isEmpty());
  EXPECT_TRUE(runTask(MomentsApi(bob, net.line).tags()).isEmpty()) << "tags are the owner's";
}

}  // namespace
