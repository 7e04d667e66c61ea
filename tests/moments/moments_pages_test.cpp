// A post on its own page and the inbox of notices, against a stand-in HTTP
// client that holds every reply until the test gives it: what each shows
// as the service answers or refuses, the hub's changes, marking notices
// read, and both left while their request is held.
#include <memory>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "moments/moment_detail.h"
#include "moments/moment_inbox.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"

using namespace social_test;

namespace {

// With mine set the author is "me", the user of the fixture's session, and otherwise "b"; the
// nickname is Bob either way.
Json post(const QString& id, const QString& text = QStringLiteral("t"), bool mine = false) {
  return Json{{"id", id.toStdString()},
              {"text", text.toStdString()},
              {"mine", mine},
              {"canInteract", true},
              {"author", {{"userID", mine ? "me" : "b"}, {"nickname", "Bob"}}}};
}

Json notice(const char* kind, bool read, const char* text = "hi") {
  return Json{{"kind", kind}, {"read", read}, {"text", text}, {"postID", "p1"}, {"from", {{"userID", "b"}}}};
}

QByteArray inboxPage(const Json& items, const char* cursor) { return ok(Json{{"items", items}, {"cursor", cursor}}); }

// The code goes into the body unescaped, so it must hold no quote or backslash. The number is the
// same for every refusal made here; only the code in errMsg differs.
QByteArray refusal(const char* code) {
  return QByteArray(R"({"errCode":1400,"errMsg":")") + code + R"("})";
}

class Pages : public ::testing::Test {
 protected:
  // The language is fixed because the tests compare Chinese texts. A failed ASSERT here skips the
  // test body but not TearDown, which then meets a null hub; reset() allows that.
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line);
  }
  // Whatever a test left unanswered is answered while the hub still lives, so that waiting work
  // can end before its owner goes. The size is read again on each pass, which also catches
  // requests sent during the loop. The store closes only after the hub is gone.
  void TearDown() override {
    settle();
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    settle();
    hub.reset();
    settle();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  // Takes the newest request whatever its path, so it must be called before anything else is sent.
  // With nothing sent the index would be -1.
  void answerLast(const QByteArray& body) {
    http.reply(static_cast<int>(http.sent.size()) - 1, body);
    settle();
  }
  // Counts by the end of the path, answered or not. "/inbox" therefore leaves out "/inbox/read",
  // and the two can be counted apart.
  int sentTo(const QString& ending) const {
    int n = 0;
    for (const auto& s : http.sent) n += s.path().endsWith(ending) ? 1 : 0;
    return n;
  }
  void badge(int unread) {
    auto refreshing = track(hub->refreshBadge());
    answerLast(ok(Json{{"posts", 0}, {"unread", unread}}));
  }

  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
};

TEST_F(Pages, DetailFromANoticeWaitsForThePostAndFromAListShowsItAtOnce) {
  MomentDetail fromNotice(*hub, QStringLiteral("p1"), std::nullopt);
  auto loading = track(fromNotice.start());
  EXPECT_FALSE(fromNotice.post());
  EXPECT_FALSE(fromNotice.error()) << "the ring shows";
  EXPECT_TRUE(http.sent.last().path().endsWith(QStringLiteral("/post/p1")));
  answerLast(ok(post("p1", "loaded")));
  ASSERT_TRUE(fromNotice.post());
  EXPECT_EQ(fromNotice.post()->text, QStringLiteral("loaded"));

  // start() asks for the post even when one was handed over: "handed" shows until the answer puts
  // "fresh" in its place.
  MomentDetail fromList(*hub, QStringLiteral("p1"), Moment::from(post("p1", "handed")));
  auto again = track(fromList.start());
  EXPECT_EQ(fromList.post()->text, QStringLiteral("handed"));
  answerLast(ok(post("p1", "fresh")));
  EXPECT_EQ(fromList.post()->text, QStringLiteral("fresh"));
}

TEST_F(Pages, DetailFollowsTheHubsChanges) {
  MomentDetail page(*hub, QStringLiteral("p1"), Moment::from(post("p1")));
  // This load stays unanswered until TearDown, so what the page shows below can only come from the
  // hub.
  auto loading = track(page.start());
  hub->updated(Moment::from(post("p2", "other")));
  hub->updated(Moment::from(post("p1", "edited")));
  settle();
  EXPECT_EQ(page.post()->text, QStringLiteral("edited"));
  hub->removed(QStringLiteral("p1"));
  settle();
  EXPECT_FALSE(page.post());
  EXPECT_EQ(page.error(), QStringLiteral("这条朋友圈已经删除"));
}

TEST_F(Pages, DetailFailures) {
  struct Case {
    const char* name;
    bool handed;
    const char* code;
    bool postStays;
  };
  const Case cases[] = {
      {"no longer visible: the message replaces the post", true, "QvMomentGone", false},
      {"another failure keeps the post", true, "QvMomentBusy", true},
      {"a failure before any post shows the message", false, "QvMomentBusy", false},
  };
  for (const Case& c : cases) {
    MomentDetail page(*hub, QStringLiteral("p1"),
                      c.handed ? std::optional<Moment>(Moment::from(post("p1"))) : std::nullopt);
    auto loading = track(page.start());
    answerLast(refusal(c.code));
    EXPECT_EQ(page.post().has_value(), c.postStays) << c.name;
    // The error is set in all three cases, also where the post stays on show beside it.
    EXPECT_TRUE(page.error()) << c.name;
  }
  MomentDetail gone(*hub, QStringLiteral("p1"), Moment::from(post("p1")));
  auto loading = track(gone.start());
  answerLast(refusal("QvMomentGone"));
  EXPECT_EQ(gone.error(), QStringLiteral("这条朋友圈已经看不到了"));
}

TEST_F(Pages, ACommentFromTheBarReachesTheLists) {
  MomentDetail page(*hub, QStringLiteral("p1"), Moment::from(post("p1")));
  auto loading = track(page.start());
  answerLast(ok(post("p1")));
  // Connected after the load was answered, so the one change counted below comes from the comment
  // alone.
  QList<MomentChange> heard;
  QObject::connect(hub.get(), &MomentsHub::change, [&](const MomentChange& c) { heard.append(c); });

  // Blank text sends nothing; other text is trimmed first, so "  nice " goes out as "nice".
  auto blank = track(page.comment(QStringLiteral("   ")));
  EXPECT_EQ(sentTo(QStringLiteral("/comment")), 0);
  auto commenting = track(page.comment(QStringLiteral("  nice ")));
  ASSERT_EQ(sentTo(QStringLiteral("/comment")), 1);
  EXPECT_EQ(http.sent.last().body()["text"], "nice");
  // A missing replyTo and an empty one both pass. contains() is asked first so that the key is
  // read only when it is there.
  EXPECT_FALSE(http.sent.last().body().contains("replyTo") && !http.sent.last().body()["replyTo"].get<std::string>().empty());
  // The service answers a comment with the whole post, which the page then shows and the hub
  // announces once.
  answerLast(ok(post("p1", "with comment")));
  EXPECT_EQ(page.post()->text, QStringLiteral("with comment"));
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].moment->text, QStringLiteral("with comment"));

  QStringList told;
  QObject::connect(&page, &MomentDetail::failed, [&](const QString& m) { told.append(m); });
  auto refused = track(page.comment(QStringLiteral("again")));
  answerLast(refusal("QvMomentBusy"));
  EXPECT_EQ(told.size(), 1);
}

TEST_F(Pages, TheMenuOffersWhatThePostAllows) {
  struct Case {
    const char* name;
    Json post;
    QStringList entries;
  };
  // The copy entry depends on the text, not on pictures: "  \n " is nothing but blanks, so the
  // entry goes. An own post offers delete where another's offers report.
  const Case cases[] = {
      {"another's text", post("a", "hello"), {"forward", "copy", "report"}},
      {"own text", post("a", "hello", true), {"forward", "copy", "delete"}},
      {"pictures only", post("a", "  \n "), {"forward", "report"}},
  };
  for (const Case& c : cases) EXPECT_EQ(moment_detail::menuEntries(Moment::from(c.post)), c.entries) << c.name;
}

TEST_F(Pages, TheInboxMarksOnlyAFirstPageWithUnreadNotices) {
  badge(2);
  ASSERT_EQ(hub->badgeUnread(), 2);
  MomentInbox inbox(*hub);
  auto loading = track(inbox.load());
  EXPECT_TRUE(inbox.loading());
  answerLast(inboxPage(Json::array({notice("like", false), notice("reply", false), notice("like", true)}), "c1"));
  EXPECT_EQ(inbox.items().size(), 3);
  // The mark request is still unanswered here: the count drops when the page arrives, and the
  // refusal that follows does not bring it back.
  EXPECT_EQ(hub->badgeUnread(), 0) << "cleared at once";
  EXPECT_EQ(sentTo(QStringLiteral("/inbox/read")), 1);
  answerLast(refusal("QvMomentBusy"));  // ignored
  EXPECT_EQ(hub->badgeUnread(), 0);

  // 500 is too far from the end and 399 is near enough. The call with 0 finds the next page still
  // on its way, so /inbox goes from one request to two, not three.
  inbox.nearEnd(500);
  EXPECT_EQ(sentTo(QStringLiteral("/inbox")), 1);
  inbox.nearEnd(399);
  inbox.nearEnd(0);
  EXPECT_EQ(sentTo(QStringLiteral("/inbox")), 2) << "one next page at a time";
  // This notice is unread, yet the count of mark requests stays at one. The empty cursor also ends
  // the list, so the nearEnd(0) below sends nothing.
  answerLast(inboxPage(Json::array({notice("mention", false)}), ""));
  EXPECT_EQ(inbox.items().size(), 4);
  EXPECT_EQ(sentTo(QStringLiteral("/inbox/read")), 1) << "a next page marks nothing";
  inbox.nearEnd(0);
  EXPECT_EQ(sentTo(QStringLiteral("/inbox")), 2);

  MomentInbox allRead(*hub);
  auto reading = track(allRead.load());
  answerLast(inboxPage(Json::array({notice("like", true)}), ""));
  EXPECT_EQ(sentTo(QStringLiteral("/inbox/read")), 1);
}

TEST_F(Pages, AFailedInboxKeepsItsItems) {
  MomentInbox inbox(*hub);
  auto loading = track(inbox.load());
  answerLast(refusal("QvMomentBusy"));
  EXPECT_FALSE(inbox.loading());
  EXPECT_TRUE(inbox.error());
  auto again = track(inbox.load());
  // The cursor is filled so that nearEnd() has a next page to ask for, the one that then fails.
  answerLast(inboxPage(Json::array({notice("like", true)}), "c"));
  EXPECT_FALSE(inbox.error());
  inbox.nearEnd(0);
  answerLast(refusal("QvMomentBusy"));
  EXPECT_EQ(inbox.items().size(), 1);
  EXPECT_TRUE(inbox.error());
  EXPECT_FALSE(inbox.loadingMore());
}

TEST_F(Pages, WhatANoticeRowShows) {
  struct Case {
    Json notice;
    moment_inbox::What what;
  };
  // A like and a mention ignore the notice's own text, a reply puts it after a fixed phrase, and
  // an unknown kind such as "poke" shows it as it came.
  const Case cases[] = {
      {notice("like", false, "ignored"), {true, QString()}},
      {notice("reply", false, "ok"), {false, QStringLiteral("回复了你：ok")}},
      {notice("mention", false, "x"), {false, QStringLiteral("提到了你")}},
      {notice("poke", false, "poked you"), {false, QStringLiteral("poked you")}},
  };
  for (const Case& c : cases) EXPECT_EQ(moment_inbox::what(MomentNotice::parse(c.notice)), c.what) << c.notice.dump();

  struct Side {
    Json fields;
    moment_inbox::Side side;
  };
  // A gone post wins over its thumb, and a thumb that is empty or has a file address falls back to
  // the text.
  const Side sides[] = {
      {{{"postGone", true}, {"thumb", "http://t"}}, moment_inbox::Side::gone},
      {{{"thumb", "https://t/a.jpg"}}, moment_inbox::Side::thumb},
      {{{"thumb", "file:///etc/passwd"}}, moment_inbox::Side::text},
      {{{"thumb", ""}}, moment_inbox::Side::text},
  };
  for (const Side& s : sides) EXPECT_EQ(moment_inbox::side(MomentNotice::parse(s.fields)), s.side) << s.fields.dump();
}

TEST_F(Pages, BothLeftWhileTheirRequestIsHeld) {
  auto detail = std::make_unique<MomentDetail>(*hub, QStringLiteral("p1"), std::nullopt);
  auto inbox = std::make_unique<MomentInbox>(*hub);
  auto loadingPost = track(detail->start());
  auto loadingNotices = track(inbox->load());
  // Both pages go while their replies are held, so the answers meet no page; the work must still
  // end, and without an error.
  detail.reset();
  inbox.reset();
  settle();
  for (int i = 0; i < http.sent.size(); ++i) {
    if (http.sent[i].pending()) http.reply(i, ok(post("p1")));
  }
  settle();
  EXPECT_TRUE(loadingPost->done);
  EXPECT_TRUE(loadingNotices->done);
  EXPECT_FALSE(loadingPost->error);
  EXPECT_FALSE(loadingNotices->error);
}

}  // namespace
