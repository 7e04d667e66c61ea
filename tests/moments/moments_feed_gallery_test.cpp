// The feed's screens on the offscreen platform, light and dark: the feed as
// the tab and as a page, its empty and error states, the own cover without
// a picture, the crop page, a post's page and the inbox's rows of every
// kind. Each shot is checked by its colours where the screen must show
// something and saved under the build folder as moments_feed_*.png for a
// person to look at.
#include <memory>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "moments/moment_card.h"
#include "moments/moment_cover.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_media.h"
#include "moments/moment_pages.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "picture_probes.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using picture_probes::countNear;
using picture_probes::looksDark;
using picture_probes::rectIn;

namespace {

// Draws the moments screens through a fake HTTP client and judges each screenshot by counting
// pixels near known colours. Each test runs once light and once dark, the parameter being true for
// dark. SetUp fixes the language, store, picture fetch and theme and builds the hub last. A test
// then shows a page, answers its held requests by path and grabs the result, so a loading state
// can be seen before its answer. TearDown undoes this in an order that matters: widgets go before
// the hub, and the process-wide settings are put back for the next test.
const QColor kPicture = QColor(0x43, 0xA0, 0x47);
const QColor kWhite = QColor(255, 255, 255);

// Encodes a w by h picture of one flat colour as PNG. With a single colour, a count of near pixels
// on a screenshot tells how much of the picture is visible, wherever it was cropped.
QByteArray png(const QColor& colour, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The ids run p0, p1, p2 and so on, and tests look cards up by them. The text goes through
// toStdString because Json holds UTF-8.
Json post(int i) {
  return Json{{"id", QStringLiteral("p%1").arg(i).toStdString()},
              {"text", QStringLiteral("第 %1 条：今天天气很好").arg(i).toStdString()},
              {"author", {{"userID", "b"}, {"nickname", "Bob"}}},
              {"canInteract", true}};
}

// Starting from an array keeps the result a list even for n = 0, where a default Json would be
// null.
Json posts(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back(post(i));
  return out;
}

// One page is shown at a time. The fixture owns it, and showing the next one deletes it.
class FeedGallery : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Label texts are compared in Chinese further down, so the language must not depend on the
    // machine.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // A fatal failure here skips the test body but TearDown still runs, so TearDown has to cope
    // with a hub that was never made.
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    net_image_io::setFolderForTests(dir.path() + QStringLiteral("/pictures"));
    // Each fetch gets the same 400 x 300 picture whatever its address, so kPicture on a screenshot
    // means a fetched picture was drawn. The lambda captures nothing, which leaves its coroutine
    // no captured state to outlive.
    net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
      co_return net_image_io::FetchReply{200, png(kPicture, 400, 300)};
    });
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    MomentsCallbacks home;
    home.me = [] { return std::make_pair(QString(), QStringLiteral("我自己")); };
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
    setDark(GetParam());
  }
  // Pages are built on the hub, so they go first. Requests still held are answered while the hub
  // lives, and only then is the hub dropped.
  void TearDown() override {
    root.reset();
    shown.reset();
    settle();
    // An answer may lead to another request, so one pass is not enough. The size is read again on
    // each step, which also reaches requests added during the loop.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < http.sent.size(); ++i)
        if (http.sent[i].pending()) http.reply(i, ok());
      settle();
    }
    hub.reset();
    settle();
    // The fetch, the picture folder, the memory of pictures, the theme mode and the language live
    // outside the fixture. Left as they are, they would leak into the next test.
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
    setDark(false);
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }
  // Events are drained between the two calls, so work queued by the mode's change has run before
  // the themes are rebuilt.
  void setDark(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  const QvTheme& theme() const { return *app_theme::currentTheme(); }
  // Answers each pending request whose path ends in `path`. Answered ones are skipped, so with two
  // feeds opened in turn the second answer reaches only the second. If nothing matches it just
  // settles, without failing.
  void answer(const char* path, const QByteArray& body) {
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending() && http.sent[i].path().endsWith(QLatin1String(path))) http.reply(i, body);
    settle();
  }
  // Shows `page` 420 x 800 and returns its picture, saved for a person.
  QImage shoot(QWidget* page, const char* name) {
    show(page);
    return grab(name);
  }
  // As the window shows it: with the theme's palette and component looks.
  void show(QWidget* page) {
    // The theme root was made on the old page and must go before it. The reset on the next line
    // deletes that page, so pointers into it are dead from here on.
    root.reset();
    shown.reset(page);
    // The fixed points sampled by the tests assume this size.
    page->resize(420, 800);
    page->show();
    root = std::make_unique<QvThemeRoot>(page);
    root->apply();
    settle();
  }
  // Grabs what is shown now without showing it again, for states reached after shoot. The name
  // "tab" in the dark run gives moments_feed_tab_dark.png.
  QImage grab(const char* name) {
    test_support::drainEvents();
    const QImage shot = shown->grab().toImage();
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(out);
    // A picture that can't be saved fails the test but is still returned, so the colour checks go
    // on.
    EXPECT_TRUE(shot.save(out + QStringLiteral("/moments_feed_%1_%2.png")
                                    .arg(QLatin1String(name), GetParam() ? QStringLiteral("dark")
                                                                         : QStringLiteral("light"))));
    return shot;
  }
  // The page's own background where nothing else is drawn.
  void expectPageAt(const QImage& shot, QPoint at) {
    // Compares brightness only: the pixel must look dark exactly when the parameter asks for the
    // dark theme.
    EXPECT_EQ(looksDark(picture_probes::at(shot, at)), GetParam()) << at.x() << "," << at.y();
  }

  // Members are destroyed in reverse order, so the ones built from http and endpoints have to stay
  // declared after them.
  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<QWidget> shown;
  std::unique_ptr<QvThemeRoot> root;
};

TEST_P(FeedGallery, TheFeedAsTabAndAsPage) {
  auto* tab = new MomentsPage(*hub, QStringLiteral("写点什么介绍自己"), true);
  // The feed's request is still unanswered here, which is what makes this the loading shot.
  shoot(tab, "tab_loading");
  // An empty cursor marks the last page, so the six posts are the whole feed.
  answer("/feed", ok(Json{{"items", posts(6)}, {"cursor", ""}}));
  QImage shot = grab("tab");
  // The white title over the shaded top of the cover, the gradient below,
  // the first card on the card surface under the cover.
  const QRect title = rectIn(tab, tab->titleRow()).intersected(QRect(0, 0, 200, 56));
  EXPECT_GT(countNear(shot, title, kWhite, 40), 40) << "the white title";
  // Both samples share x 300. The one at y 4 lies under the shade, so its green must be more than
  // 40 lower than at y 90.
  EXPECT_LT(picture_probes::at(shot, {300, 4}).green(), picture_probes::at(shot, {300, 90}).green() - 40);
  MomentCard* card = tab->view()->cards().value(QStringLiteral("p0"));
  ASSERT_NE(card, nullptr);
  const QRect box = rectIn(tab, card);
  // A third of the card's area must show its surface colour, which leaves room for text and the
  // avatar.
  EXPECT_GT(countNear(shot, box, Zk::card(theme()), 8), box.width() * box.height() / 3);
  expectPageAt(shot, {3, box.center().y()});

  auto* side = new MomentsPage(*hub, QString(), false);
  // Deletes the tab page, and `card` with it.
  shot = shoot(side, "page");
  // The title bar above the cover, on the page's colour.
  EXPECT_FALSE(side->camera()->isHidden()) << "the composer starts from the bar";
  const QRect bar = rectIn(side, side->titleRow());
  EXPECT_GT(bar.height(), 30);
  EXPECT_EQ(looksDark(picture_probes::at(shot, {bar.right() - 120, bar.center().y()})), GetParam());
  const QColor cover = picture_probes::at(shot, {20, bar.bottom() + 20});
  EXPECT_GT(cover.blue(), 200) << "the gradient starts under the bar";
}

TEST_P(FeedGallery, EmptyAndErrorStates) {
  auto* feed = new MomentsPage(*hub, QString(), true);
  shoot(feed, "loading");
  EXPECT_TRUE(feed->view()->footerRing()->isVisible());
  // An empty list without a cursor is a successful answer, so this is the empty state and not an
  // error.
  answer("/feed", ok(Json{{"items", Json::array()}, {"cursor", ""}}));
  QImage shot = grab("empty");
  const QRect text = rectIn(feed, feed->view()->footerText());
  ASSERT_FALSE(text.isEmpty());
  // Glyph edges blend into the background, hence the wide tolerance of 60 and a low count.
  EXPECT_GT(countNear(shot, text, Zk::ink(theme()), 60), 20) << "the empty text";
  expectPageAt(shot, {3, text.center().y()});

  auto* failing = new MomentsPage(*hub, QString(), true);
  shoot(failing, "error_loading");
  // The failure is carried by errCode in the body.
  answer("/feed", R"({"errCode":1400,"errMsg":"QvMomentBusy"})");
  shot = grab("error");
  QPushButton* retry = failing->view()->retryButton();
  ASSERT_TRUE(retry->isVisible());
  EXPECT_FALSE(failing->view()->footerText()->text().isEmpty());
  EXPECT_GT(countNear(shot, rectIn(failing, failing->view()->footerText()), Zk::ink(theme()), 60), 20);
}

TEST_P(FeedGallery, TheOwnCoverWithoutAPictureAndTheCropPage) {
  auto* cover = new MomentCover(*hub, QStringLiteral("me"), QStringLiteral("我自己"), QString(), QString(),
                                QStringLiteral("一行介绍"), [](const QString&) {});
  QImage shot = shoot(cover, "cover");
  // Centred on the page: 110 + 200 / 2 = 210, half of 420.
  const QRect hint(110, 100, 200, 40);
  EXPECT_GT(countNear(shot, hint, kWhite, 40), 20) << "the hint over the gradient";
  EXPECT_GT(picture_probes::at(shot, {4, 4}).blue(), 200);
  // The avatar's band of the page's colour under the cover's edge.
  const int edge = static_cast<int>(cover->coverRect().bottom());
  // The strip covers the right 120 pixels, from 50 above the cover's edge to 40 below it.
  EXPECT_GT(countNear(shot, QRect(300, edge - 50, 120, 90), Zk::page(theme()), 6), 20);

  auto* crop = new MomentCoverCropPage(png(kPicture, 1200, 600), QStringLiteral("我自己"), QString());
  // The picture is not ready as soon as the page is shown, so the page is shown first, its image
  // awaited, and only then is it grabbed. Shoot would grab too early.
  show(crop);
  ASSERT_TRUE(test_support::spinUntil([&] { return crop->image().has_value(); }, 20000));
  shot = grab("crop");
  const QRect frame = crop->frameRect().toRect();
  // The lowest 90 rows are left out of the count. The threshold equals a hundred full rows of the
  // frame.
  EXPECT_GT(countNear(shot, frame.adjusted(0, 0, 0, -90), kPicture, 10), frame.width() * 100)
      << "the picture fills the frame";
  const QRect face = rectIn(crop, crop->nameRow());
  EXPECT_GT(countNear(shot, face, Zk::surface(theme()), 6), 10) << "the avatar's surface ring";
  expectPageAt(shot, {3, 790});
}

TEST_P(FeedGallery, APostsPageAndTheInboxRows) {
  // The post is handed in, so the card is there without an answer from the service. Its
  // canInteract brings up the comment bar.
  auto* detail = new MomentDetailPage(*hub, QStringLiteral("p1"), Moment::from(post(1)));
  QImage shot = shoot(detail, "detail");
  ASSERT_NE(detail->card(), nullptr);
  ASSERT_TRUE(detail->commentBar()->isVisible());
  const QRect bar = rectIn(detail, detail->commentBar());
  EXPECT_GT(bar.height(), 20);
  expectPageAt(shot, {3, 700});

  auto* inbox = new MomentsInboxPage(*hub);
  shoot(inbox, "inbox_loading");
  EXPECT_TRUE(inbox->ring()->isVisible());
  Json items = Json::array();
  // Builds a notice with common fields, then lays `extra` over them: a key already there is
  // replaced, as the long text is, and a new one such as thumb is added.
  const auto notice = [](const char* kind, bool read, Json extra) {
    Json n{{"kind", kind},     {"text", "好看！"},       {"postID", "p1"},
           {"read", read},     {"postText", "我的一条朋友圈"}, {"from", {{"userID", "b"}, {"nickname", "Bob"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) n[it.key()] = it.value();
    return n;
  };
  items.push_back(notice("like", false, Json{{"thumb", "http://pics.test/t.png"}}));
  // Five characters repeated 40 times make 200, too many for the three lines a row allows.
  items.push_back(notice("reply", true, Json{{"text", QStringLiteral("很长的回复").repeated(40).toStdString()}}));
  items.push_back(notice("mention", true, Json{{"thumb", "file:///etc/passwd"}}));
  items.push_back(notice("poke", true, Json{{"postGone", true}}));
  // The cursor is not empty, so more notices remain and a fifth row for paging follows the four.
  answer("/inbox", ok(Json{{"items", items}, {"cursor", "more"}}));
  ASSERT_EQ(inbox->rows().size(), 5) << "four kinds and the paging row";
  QWidget* like = inbox->rows()[0];
  auto* thumb = like->findChild<MomentPicture*>();
  ASSERT_NE(thumb, nullptr);
  // Leaving the placeholder does not prove that the picture loaded. The count of kPicture in the
  // thumb below does.
  ASSERT_TRUE(test_support::spinUntil([&] { return thumb->shown() != MomentPicture::Shown::placeholder; }, 20000));
  shot = grab("inbox");
  const QRect likeBox = rectIn(inbox, like);
  EXPECT_GT(countNear(shot, likeBox, Zk::pick(theme()), 4), likeBox.width() * 10) << "unread on the selected colour";
  EXPECT_GT(countNear(shot, likeBox, Zk::accent(theme()), 40), 15) << "the heart and the name in the accent";
  EXPECT_GT(countNear(shot, rectIn(inbox, thumb), kPicture, 12), 56 * 30) << "the post's thumb";
  // The read rows: a hairline under each that starts after the avatar.
  QWidget* reply = inbox->rows()[1];
  const QRect replyBox = rectIn(inbox, reply);
  const QColor page = Zk::page(theme());
  // All 50 pixels from x 2 to 51 must be the page's colour, so a line starting any earlier fails.
  EXPECT_EQ(countNear(shot, QRect(2, replyBox.bottom(), 50, 1), page, 2), 50) << "no line under the avatar";
  EXPECT_LT(countNear(shot, QRect(80, replyBox.bottom(), 300, 1), page, 2), 30) << "the hairline";
  // Two pixels higher the whole strip is plain page again, so the line is thin and not a filled
  // band.
  EXPECT_EQ(countNear(shot, QRect(80, replyBox.bottom() - 2, 300, 1), page, 2), 300);
  // A long reply is cut to three lines that end in an ellipsis.
  bool cut = false;
  for (ZkLabel* label : reply->findChildren<ZkLabel*>())
    if (label->text().startsWith(u"回复了你")) {
      cut = label->text().endsWith(u"…");
      EXPECT_LE(label->height(), 3 * QFontMetrics(label->font()).lineSpacing());
    }
  EXPECT_TRUE(cut);
  // A thumb that is no web address shows the post's text; a gone post
  // says so.
  EXPECT_EQ(inbox->rows()[2]->findChild<MomentPicture*>(), nullptr);
  bool gone = false;
  for (ZkLabel* label : inbox->rows()[3]->findChildren<ZkLabel*>()) gone = gone || label->text() == u"已删除";
  EXPECT_TRUE(gone);
}

// Bool gives false and true, and the names turn them into light and dark at the end of each test's
// name.
INSTANTIATE_TEST_SUITE_P(Themes, FeedGallery, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace
