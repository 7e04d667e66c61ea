// The compose page's text, link preview, rows, leaving and publishing,
// against a held HTTP client and a fake clock.
#include <QAbstractButton>
#include <QTest>

#include "../support/test_support.h"
#include "kit/graphemes.h"
#include "kit/zk_label.h"
#include "moment_compose_fixture.h"
#include "moments/moment_audience_page.h"
#include "moments/moment_compose_grid.h"
#include "moments/moment_friend_picker.h"
#include "moments/moment_media.h"
#include "moments/moments_compose.h"
#include "stickers/emoji_panel.h"

using namespace compose_test;

namespace {

using Compose = ComposeFixture;

// `n` counts units, not UTF-16 code units: one emoji may take several of those, so the result's
// size() can be far larger than `n`.
QString repeated(const QString& unit, int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(Compose, PublishNeedsTextThatIsNotBlankOrMedia) {
  MomentComposePage& page = open();
  EXPECT_EQ(window->focusWidget(), page.field()) << "opened without files: ready to type";
  EXPECT_FALSE(page.publishButton()->isEnabled());
  // Spaces and a line break are not content. The next text has spaces around a word and does
  // count.
  type(QStringLiteral("   \n  "));
  EXPECT_FALSE(page.publishButton()->isEnabled());
  type(QStringLiteral(" 今天 "));
  EXPECT_TRUE(page.publishButton()->isEnabled());
  // The text is emptied first, so that the picture alone has to enable the button.
  type(QString());
  page.add({picture(1)});
  settle();
  EXPECT_TRUE(page.publishButton()->isEnabled()) << "a picture alone can go";
}

// 1800 is the last count without a counter and 1801 the first with one. type() replaces the whole
// text, so each case starts from its own length.
TEST_F(Compose, TheCounterShowsOnlyPastEighteenHundred) {
  MomentComposePage& page = open();
  const struct {
    int n;
    const char* shown;
  } cases[] = {{1800, ""}, {1801, "1801/2000"}, {2000, "2000/2000"}};
  for (const auto& c : cases) {
    // A family emoji is one character however many code points it holds.
    type(repeated(QStringLiteral("👨‍👩‍👧"), c.n));
    EXPECT_EQ(page.counterText(), QString::fromUtf8(c.shown)) << c.n;
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("composeCounter"))->isVisible(), *c.shown != 0) << c.n;
  }
}

// The limit has to hold for a paste, for single keys and for the emoji panel, and it counts whole
// characters as the reader sees them.
TEST_F(Compose, TheTextStopsAtTwoThousandCharactersHoweverItComes) {
  MomentComposePage& page = open();
  // Pasted: 5000 characters of two code points each are cut at 2000
  // without splitting one.
  page.field()->insertPlainText(repeated(QStringLiteral("👍🏽"), 5000));
  settle();
  EXPECT_EQ(graphemes::count(page.text()), 2000);
  // Comparing the whole text catches a cut between the thumb and its skin tone, which a count
  // might not reveal.
  EXPECT_EQ(page.text(), repeated(QStringLiteral("👍🏽"), 2000));
  // Typed at the limit: nothing more goes in.
  QTest::keyClicks(page.field(), QStringLiteral("ab"));
  settle();
  EXPECT_EQ(page.text(), repeated(QStringLiteral("👍🏽"), 2000));
  // An emoji that would pass the limit is not inserted; one that fits is.
  EXPECT_FALSE(page.insertEmoji(QStringLiteral("😀")));
  // One place is left: the first emoji brings the text to 2000, and the second is refused.
  type(repeated(QStringLiteral("字"), 1999));
  EXPECT_TRUE(page.insertEmoji(QStringLiteral("😀")));
  EXPECT_EQ(graphemes::count(page.text()), 2000);
  EXPECT_FALSE(page.insertEmoji(QStringLiteral("😀")));
}

TEST_F(Compose, TheEmojiPanelTakesTheKeyboardsPlace) {
  MomentComposePage& page = open();
  page.toggleEmoji();
  settle();
  ASSERT_NE(page.emojiPanel(), nullptr);
  EXPECT_TRUE(page.emojiPanel()->isVisible());
  EXPECT_EQ(page.emojiPanel()->height(), 280);
  // The field gives up the focus while the panel is open, so the two never compete for the same
  // place.
  EXPECT_NE(window->focusWidget(), page.field());
  // The emoji must reach the text although the field has no focus at this moment.
  page.emojiPanel()->pick(QStringLiteral("😀"));
  settle();
  EXPECT_EQ(page.text(), QStringLiteral("😀"));
  page.toggleEmoji();
  settle();
  EXPECT_FALSE(page.emojiPanel()->isVisible());
  // Closing the panel hands the focus back, so typing can go on without another click.
  EXPECT_EQ(window->focusWidget(), page.field());
}

TEST_F(Compose, OneLookupPerPauseInTyping) {
  MomentComposePage& page = open();
  type(QStringLiteral("看 https://a.test/x"));
  // Half a second, then an edit, then another half. A full second after the first text nothing has
  // been sent, so each edit must start the wait anew.
  clock.advance(std::chrono::milliseconds(500));
  type(QStringLiteral("看 https://a.test/xy"));
  clock.advance(std::chrono::milliseconds(500));
  settle();
  EXPECT_EQ(links(), 0) << "typing went on within the pause";
  pause();
  ASSERT_EQ(links(), 1);
  // The query is decoded before comparing, so percent-encoding does not matter. The address is the
  // later one, ending in "xy".
  EXPECT_EQ(http.sent.last().request.url.query(QUrl::FullyDecoded), QStringLiteral("url=https://a.test/xy"));
  answerLink(Json{{"url", "https://a.test/xy"}, {"title", "A"}});
  ASSERT_TRUE(page.link());
  EXPECT_EQ(page.link()->title, QStringLiteral("A"));
  ASSERT_NE(page.linkCard(), nullptr);
  // The text changes but its link does not. The pause runs out as usual, and the address already
  // shown stops a second request.
  type(page.text() + QStringLiteral(" 好"));
  pause();
  EXPECT_EQ(links(), 1) << "the link shown is not looked up again";
}

// The scheme is recognised in capitals and sent as typed. Chinese characters belong to the path,
// but the full-width comma ends the address, so the words behind it are left out.
TEST_F(Compose, TheLinkEndsAtAFullWidthMark) {
  open();
  type(QStringLiteral("HTTPS://a.test/路径，后面"));
  pause();
  ASSERT_EQ(links(), 1);
  EXPECT_EQ(http.sent.last().request.url.query(QUrl::FullyDecoded), QStringLiteral("url=HTTPS://a.test/路径"));
}

// With a title or a picture the answer's own URL is shown; with neither, the URL from the text is
// kept along with the site. An empty answer shows nothing, while a refusal still leaves a bare
// link.
TEST_F(Compose, WhatAnAnswerShows) {
  struct Case {
    const char* name;
    std::optional<Json> answer;  // none: the service refused
    std::optional<MomentLink> shown;
  };
  const QString url = QStringLiteral("https://a.test/p");
  const QList<Case> cases{
      {"a title", Json{{"url", "https://x.test/canonical"}, {"title", "T"}, {"site", "X"}},
       MomentLink{QStringLiteral("https://x.test/canonical"), QStringLiteral("T"), {}, QStringLiteral("X")}},
      {"a picture only", Json{{"url", "https://x.test/c"}, {"image", "http://pics.test/1.png"}},
       MomentLink{QStringLiteral("https://x.test/c"), {}, QStringLiteral("http://pics.test/1.png"), {}}},
      {"neither: the URL found with the site", Json{{"url", "https://x.test/c"}, {"site", "X"}},
       MomentLink{url, {}, {}, QStringLiteral("X")}},
      {"a picture that is no web address: the link glyph",
       Json{{"url", "https://x.test/c"}, {"title", "T"}, {"image", "file:///etc/x.png"}},
       MomentLink{QStringLiteral("https://x.test/c"), QStringLiteral("T"), QStringLiteral("file:///etc/x.png"), {}}},
      {"nothing known", Json::object(), std::nullopt},
      {"a refusal: a bare link", std::nullopt, MomentLink{url, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    MomentComposePage& page = open();
    type(QStringLiteral("看 ") + url);
    pause();
    if (c.answer) {
      // The lookup is held until the test answers, so it can be neither early nor lost when the
      // card is checked.
      answerLink(*c.answer);
    } else {
      refuseLink();
    }
    EXPECT_EQ(page.link(), c.shown) << c.name;
    EXPECT_EQ(page.linkCard() != nullptr, c.shown.has_value()) << c.name;
    if (c.shown && page.linkCard()) {
      EXPECT_EQ(page.linkCard()->findChild<MomentPicture*>() != nullptr, c.shown->image.startsWith(u"http")) << c.name;
    }
    close(page);
  }
}

TEST_F(Compose, AClosedPreviewStaysClosedForItsUrl) {
  MomentComposePage& page = open();
  type(QStringLiteral("https://a.test/1"));
  pause();
  answerLink(Json{{"url", "https://a.test/1"}, {"title", "one"}});
  ASSERT_TRUE(page.link());
  // Closing does more than hide the card: it records the URL, and the record outlives the text
  // that held it.
  page.closeLink();
  EXPECT_FALSE(page.link());
  EXPECT_TRUE(page.dismissedLinks().contains(QStringLiteral("https://a.test/1")));
  // Emptying the field and letting the pause pass makes the retyped URL a fresh find, so nothing
  // but the record of dismissed links can hold the lookup back.
  type(QString());
  pause();
  type(QStringLiteral("https://a.test/1"));
  pause();
  EXPECT_EQ(links(), 1) << "the dismissed URL retyped is not looked up";
  EXPECT_FALSE(page.link());
  type(QStringLiteral("https://a.test/2"));
  pause();
  // The dismissal counts for its own URL; a different one is looked up as usual.
  EXPECT_EQ(links(), 2);
  answerLink(Json{{"url", "https://a.test/2"}, {"title", "two"}});
  ASSERT_TRUE(page.link());
  EXPECT_EQ(page.link()->title, QStringLiteral("two"));
}

// Removing the link follows the same pause as finding one, so the card does not flicker while the
// address is being edited.
TEST_F(Compose, DeletingTheLinkClearsThePreviewAfterThePause) {
  MomentComposePage& page = open();
  type(QStringLiteral("好 https://a.test/1"));
  pause();
  answerLink(Json{{"url", "https://a.test/1"}, {"title", "one"}});
  type(QStringLiteral("好"));
  EXPECT_TRUE(page.link()) << "not before the pause";
  pause();
  EXPECT_FALSE(page.link());
  EXPECT_EQ(page.linkCard(), nullptr);
}

// The request is already out when the page changes. On arrival the answer must be checked against
// the page as it is now, not as it was when it was sent.
TEST_F(Compose, ALateAnswerIsDropped) {
  struct Case {
    const char* name;
    std::function<void(MomentComposePage&)> meanwhile;
  };
  const QList<Case> cases{
      {"a picture came", [](MomentComposePage& p) { p.add({picture(1)}); }},
      {"the URL was edited away", [](MomentComposePage& p) { p.field()->setPlainText(QStringLiteral("https://b.test")); }},
  };
  for (const Case& c : cases) {
    MomentComposePage& page = open();
    type(QStringLiteral("https://a.test/1"));
    pause();
    // Comes after the pause and before the answer, the one moment at which the two can cross. The
    // clock stands still from here, so no lookup for b.test is due yet.
    c.meanwhile(page);
    settle();
    answerLink(Json{{"url", "https://a.test/1"}, {"title", "one"}});
    EXPECT_FALSE(page.link()) << c.name;
    close(page);
  }
}

TEST_F(Compose, MediaClearsThePreviewAndRemovingItBringsNoneBack) {
  MomentComposePage& page = open();
  type(QStringLiteral("https://a.test/1"));
  pause();
  answerLink(Json{{"url", "https://a.test/1"}, {"title", "one"}});
  page.add({picture(1)});
  settle();
  EXPECT_FALSE(page.link());
  // The URL is still in the text, but taking the picture away does not count as finding it again.
  page.removePicture(0);
  settle();
  EXPECT_FALSE(page.link());
  EXPECT_EQ(page.linkCard(), nullptr);
}

TEST_F(Compose, PrivateEmptiesTheMentionsAndGreysTheRow) {
  // Eight friends, f0 to f7. With "gone" the page gets nine mentions, of which eight can be shown.
  for (int i = 0; i < 8; ++i) {
    Person p;
    p.userID = QStringLiteral("f%1").arg(i);
    p.nickname = QStringLiteral("朋友%1").arg(i);
    friends << p;
  }
  MomentComposePage& page = open();
  // One mention is no friend any more: it stays in the post, not in the row.
  page.setMentions({QStringLiteral("f0"), QStringLiteral("gone"), QStringLiteral("f1"), QStringLiteral("f2"),
                    QStringLiteral("f3"), QStringLiteral("f4"), QStringLiteral("f5"), QStringLiteral("f6"),
                    QStringLiteral("f7")});
  settle();
  EXPECT_EQ(page.mentionRow()->findChildren<ZkAvatar*>().size(), 5);
  auto* more = page.mentionRow()->findChild<ZkLabel*>(QStringLiteral("composeMentionMore"));
  ASSERT_NE(more, nullptr);
  // The rest is counted among friends: 8 - 5 avatars = 3. Counting all nine ids would give +4.
  EXPECT_EQ(more->text(), QStringLiteral("+3"));
  // The row leaves the unknown id out, but the draft must keep it, or the mention would be lost
  // without a word.
  EXPECT_EQ(page.draft()->mentions.size(), 9);
  EXPECT_EQ(page.audienceSummary(), QStringLiteral("公开"));

  // The fields are visibility, users, tags and tag names, in that order. Choosing private clears
  // the mentions at once, so the draft cannot hold a private post that reminds someone.
  page.setAudience({QStringLiteral("private"), {}, {}, {}});
  settle();
  EXPECT_TRUE(page.mentions().isEmpty());
  EXPECT_TRUE(page.mentionRow()->findChildren<ZkAvatar*>().isEmpty());
  EXPECT_EQ(page.audienceSummary(), QStringLiteral("私密"));
  // The greyed row still takes the click, but answers with a toast where it would otherwise open
  // the picker.
  QTest::mouseClick(page.mentionRow(), Qt::LeftButton);
  settle();
  EXPECT_EQ(toast(), QStringLiteral("私密的朋友圈不能提醒别人看"));
}

TEST_F(Compose, TheRowsOpenTheAudiencePageAndTheFriendPicker) {
  for (int i = 0; i < 12; ++i) {
    Person p;
    p.userID = QStringLiteral("f%1").arg(i);
    p.nickname = QStringLiteral("朋友%1").arg(i);
    friends << p;
  }
  MomentComposePage& page = open();
  QTest::mouseClick(page.mentionRow(), Qt::LeftButton);
  settle();
  auto* picker = qobject_cast<MomentFriendPicker*>(stack->top());
  ASSERT_NE(picker, nullptr);
  // Twelve are toggled and ten stay picked; the last two are turned away without replacing earlier
  // ones.
  for (const Person& p : friends) picker->toggle(p.userID);
  EXPECT_EQ(picker->pick().picked().size(), 10) << "at most ten reminded";
  picker->done();
  settle();
  ASSERT_EQ(page.mentions().size(), 10);
  EXPECT_EQ(stack->top(), &page);

  // Going back from the picker keeps the mentions.
  QTest::mouseClick(page.mentionRow(), Qt::LeftButton);
  settle();
  ASSERT_NE(qobject_cast<MomentFriendPicker*>(stack->top()), nullptr);
  // Leaves the picker without a result. That must be told apart from a result with nobody in it,
  // which would clear the mentions.
  stack->maybePop();
  settle();
  EXPECT_EQ(page.mentions().size(), 10);

  QTest::mouseClick(page.audienceRow(), Qt::LeftButton);
  settle();
  auto* audience = qobject_cast<MomentAudiencePage*>(stack->top());
  ASSERT_NE(audience, nullptr);
  // Changes the audience page's own edit state; the compose page takes it over once done() is
  // called.
  audience->edit().choose(QStringLiteral("private"));
  audience->done();
  settle();
  EXPECT_EQ(page.audience().visibility, QStringLiteral("private"));
  EXPECT_TRUE(page.mentions().isEmpty()) << "a private post reminds nobody";
  EXPECT_EQ(page.audienceSummary(), QStringLiteral("私密"));
}

// Each case also carries a user, and no line mentions one. Tag names follow after the dot, joined
// by "、"; without any the label stands alone, and a public post shows none even when tags are set.
TEST_F(Compose, TheAudienceLineNamesTagsButNeverFriends) {
  MomentComposePage& page = open();
  const struct {
    const char* visibility;
    QStringList tagNames;
    const char* line;
  } cases[] = {
      {"include", {}, "部分可见"},
      {"include", {QStringLiteral("同事"), QStringLiteral("家人")}, "部分可见 · 同事、家人"},
      {"exclude", {QStringLiteral("同事")}, "不给谁看 · 同事"},
      {"public", {QStringLiteral("同事")}, "公开"},
  };
  for (const auto& c : cases) {
    page.setAudience({QString::fromUtf8(c.visibility), {QStringLiteral("u1")}, {QStringLiteral("t1")}, c.tagNames});
    EXPECT_EQ(page.audienceSummary(), QString::fromUtf8(c.line));
  }
}

TEST_F(Compose, AnIncludeAudienceWithNobodyIsRefused) {
  MomentComposePage& page = open();
  type(QStringLiteral("只给你们看"));
  // "include" with neither users nor tags would be a post nobody could see, so publish() stops
  // before the outbox and the page stays open with its text.
  page.setAudience({QStringLiteral("include"), {}, {}, {}});
  page.publish();
  settle();
  EXPECT_EQ(toast(), QStringLiteral("先选择可以看的朋友"));
  EXPECT_TRUE(onStack());
  EXPECT_TRUE(hub->outbox().value().entries.isEmpty());
  // One tag is enough, even without a single user. The same text now goes out, which shows that
  // the refusal did not block a second try.
  page.setAudience({QStringLiteral("include"), {}, {QStringLiteral("t1")}, {QStringLiteral("同事")}});
  page.publish();
  settle();
  EXPECT_FALSE(onStack());
  ASSERT_EQ(hub->outbox().value().entries.size(), 1);
}

// Text that is not blank, or media, brings the question. A preview, an audience or mentions can be
// set again quickly and are let go without asking.
TEST_F(Compose, LeavingAsksOnlyWhenTextOrMediaWouldBeLost) {
  struct Case {
    const char* name;
    std::function<void(Compose&, MomentComposePage&)> fill;
    bool asks;
  };
  const QList<Case> cases{
      {"nothing", [](Compose&, MomentComposePage&) {}, false},
      {"spaces", [](Compose& t, MomentComposePage&) { t.type(QStringLiteral("  ")); }, false},
      {"only a preview",
       [](Compose& t, MomentComposePage& p) {
         t.type(QStringLiteral("https://a.test"));
         t.pause();
         t.answerLink(Json{{"url", "https://a.test"}, {"title", "A"}});
         // Replaces the address with a space. The pause has not run out again, so the preview is
         // still there and is the one thing the page holds.
         t.type(QStringLiteral(" "));
         (void)p;
       },
       false},
      {"only an audience and mentions",
       [](Compose&, MomentComposePage& p) {
         p.setAudience({QStringLiteral("exclude"), {QStringLiteral("u1")}, {}, {}});
         p.setMentions({QStringLiteral("u2")});
       },
       false},
      {"text", [](Compose& t, MomentComposePage&) { t.type(QStringLiteral("写了")); }, true},
      {"a picture", [](Compose&, MomentComposePage& p) { p.add({picture(1)}); }, true},
  };
  for (const Case& c : cases) {
    MomentComposePage& page = open();
    c.fill(*this, page);
    settle();
    // Escape, like the close button and back, goes through the question.
    QTest::keyClick(&page, Qt::Key_Escape);
    settle();
    // The page has already gone and no question is open, so answer() must not be called for these
    // cases.
    if (!c.asks) {
      EXPECT_FALSE(onStack()) << c.name;
      continue;
    }
    ASSERT_TRUE(onStack()) << c.name;
    answer(false);
    EXPECT_TRUE(onStack()) << c.name << ": kept when not confirmed";
    // The refused pop raises the question a second time, and the answer below belongs to this one,
    // not to the one Escape brought.
    EXPECT_FALSE(stack->maybePop()) << c.name << ": back is held too";
    settle();
    answer(true);
    EXPECT_FALSE(onStack()) << c.name;
  }
}

// The draft is read back from the page in three states, then one is published to see that the same
// content reaches the outbox.
TEST_F(Compose, TheDraftHoldsWhatThePageShows) {
  struct Case {
    const char* name;
    std::function<void(Compose&, MomentComposePage&)> fill;
    std::function<void(const MomentDraft&)> check;
  };
  const QList<Case> cases{
      {"text and a link",
       [](Compose& t, MomentComposePage&) {
         // The spaces at both ends must not reach the draft, though the field itself keeps what
         // was typed.
         t.type(QStringLiteral("  看这个 https://a.test  "));
         t.pause();
         t.answerLink(Json{{"url", "https://a.test"}, {"title", "A"}});
       },
       [](const MomentDraft& d) {
         EXPECT_EQ(d.text, QStringLiteral("看这个 https://a.test"));
         ASSERT_TRUE(d.link);
         EXPECT_EQ(d.link->title, QStringLiteral("A"));
         EXPECT_FALSE(d.video);
         EXPECT_FALSE(d.thumb);
         // Size and length belong to a video; without one they stay zero.
         EXPECT_EQ(d.width, 0);
         EXPECT_EQ(d.seconds, 0);
       }},
      {"pictures in grid order",
       [](Compose&, MomentComposePage& p) {
         p.add({picture(1), picture(2), picture(3)});
         // p1 is taken out and put back at index 2, so the order becomes p2, p3, p1. The draft has
         // to follow the grid, not the order of picking.
         p.movePicture(0, 2);
       },
       [](const MomentDraft& d) {
         ASSERT_EQ(d.pictures.size(), 3);
         EXPECT_EQ(d.pictures[0].name, QStringLiteral("p2.png"));
         EXPECT_EQ(d.pictures[2].name, QStringLiteral("p1.png"));
         EXPECT_FALSE(d.thumb);
         EXPECT_FALSE(d.link);
       }},
      {"a video with its cover",
       [](Compose& t, MomentComposePage& p) {
         t.fake.ms[QStringLiteral("/v.mp4")] = 7000;
         // The player says 1920 x 1080 and the frame 720 x 405, the same 16:9 shape. Different
         // numbers are needed to see which of the two the draft carries.
         t.fake.sizes[QStringLiteral("/v.mp4")] = QSize(1920, 1080);
         t.fake.frame = platform_bridge_io::VideoFrame{QByteArrayLiteral("jpeg"), 720, 405};
         p.add({videoFile(QStringLiteral("/v.mp4"), 1000)});
         p.setAudience({QStringLiteral("exclude"), {QStringLiteral("u1")}, {QStringLiteral("t1")}, {QStringLiteral("x")}});
         p.setMentions({QStringLiteral("u2")});
       },
       [](const MomentDraft& d) {
         ASSERT_TRUE(d.video);
         EXPECT_EQ(d.seconds, 7);
         EXPECT_EQ(d.thumb, QByteArrayLiteral("jpeg"));
         // The frame's size replaced the player's.
         EXPECT_EQ(d.width, 720);
         EXPECT_EQ(d.height, 405);
         EXPECT_EQ(d.visibility, QStringLiteral("exclude"));
         EXPECT_EQ(d.users, QStringList{QStringLiteral("u1")});
         EXPECT_EQ(d.tags, QStringList{QStringLiteral("t1")});
         EXPECT_EQ(d.mentions, QStringList{QStringLiteral("u2")});
       }},
  };
  for (const Case& c : cases) {
    MomentComposePage& page = open();
    c.fill(*this, page);
    settle();
    // Checked before close(), because the page produces the draft and is gone afterwards.
    c.check(*page.draft());
    close(page);
  }
  // Publishing hands that draft to the outbox and closes the page at once.
  MomentComposePage& page = open();
  type(QStringLiteral("发了"));
  page.publish();
  settle();
  EXPECT_FALSE(onStack());
  ASSERT_EQ(hub->outbox().value().entries.size(), 1);
  EXPECT_EQ(hub->outbox().value().entries.first()->text, QStringLiteral("发了"));
}

// Three steps are each held open while the page closes: the link lookup, the player's measuring
// and the wait for a frame. The answer then arrives for a page that no longer exists and must
// neither touch it nor start the next step.
TEST_F(Compose, APageClosedWhileALookupOrAMediaStepIsHeldChangesNothing) {
  {
    MomentComposePage& page = open();
    type(QStringLiteral("https://a.test/1"));
    pause();
    ASSERT_EQ(links(), 1);
    close(page);
    // Makes sure the page has really gone before the answer is sent; otherwise the late reply
    // would test nothing.
    EXPECT_FALSE(shown);
    http.reply(http.last(QStringLiteral("/link")), ok(Json{{"url", "https://a.test/1"}, {"title", "late"}}));
    settle();
  }
  {
    fake.holdPlayer = true;
    MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 1000)});
    settle();
    ASSERT_EQ(fake.heldPlayers.size(), 1);
    // Busy shows that the page was still waiting for the length when it was closed.
    EXPECT_TRUE(page.busy());
    close(page);
    EXPECT_FALSE(shown);
    fake.heldPlayers.first()->succeed(7000);
    settle();
    EXPECT_TRUE(fake.trims.isEmpty());
  }
  {
    // The player answers again, so the video gets past measuring and comes to rest at the frame,
    // one step further than in the block above.
    fake.holdPlayer = false;
    fake.holdFrames = true;
    fake.ms[QStringLiteral("/v.mp4")] = 7000;
    MomentComposePage& page = open({videoFile(QStringLiteral("/v.mp4"), 1000)});
    settle();
    ASSERT_FALSE(fake.heldFrames.isEmpty());
    close(page);
    fake.heldFrames.first()->succeed(platform_bridge_io::VideoFrame{QByteArrayLiteral("j"), 10, 10});
    settle();
    EXPECT_FALSE(shown);
  }
  // None of the three closed pages may have left a post behind.
  EXPECT_TRUE(hub->outbox().value().entries.isEmpty());
}

}  // namespace

namespace {

TEST_F(Compose, TheComposerGoesWithItsAccount) {
  MomentComposePage& page = open();
  type(QStringLiteral("写了一半"));
  ASSERT_TRUE(onStack());
  (void)page;
  // Destroys the hub while the page built on it is still open, half-written text and all. The page
  // has to leave the stack without the question that unsaved text would normally bring.
  hub.reset();
  settle();
  EXPECT_FALSE(onStack()) << "nothing is published for an account that signed out";
}

}  // namespace
