// The feed's views on the offscreen platform with pictures served from
// memory: what the media tiles, the link card, the share bubble and the
// profile row show, each checked by its colours and saved under the build
// folder as moment_*.png for a person to look at.
#include <memory>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../kit/stepped_driver.h"
#include "../social/social_support.h"
#include "fake_desktop.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_style.h"
#include "media/media_origin_anchor.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "moments/moment_share.h"
#include "moments/moment_share_bubble.h"
#include "moments/moments_hub.h"
#include "moments/moments_profile_row.h"
#include "picture_probes.h"
#include "social/social_api.h"
#include "stickers/emoji_panel.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::near;

namespace {

// Each served picture is one flat colour, told by its URL's last number.
QColor colourOf(const QString& url) {
  // Nine colours, one for each tile of the largest grid, so no two tiles of a grid look alike and
  // a swapped picture is noticed.
  static const QColor colours[] = {QColor(0xE5, 0x39, 0x35), QColor(0x43, 0xA0, 0x47), QColor(0x1E, 0x88, 0xE5),
                                   QColor(0xFB, 0xC0, 0x2D), QColor(0x8E, 0x24, 0xAA), QColor(0x00, 0xAC, 0xC1),
                                   QColor(0xF4, 0x51, 0x1E), QColor(0x6D, 0x4C, 0x41), QColor(0x3F, 0x51, 0xB5)};
  const int n = url.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).toInt();
  return colours[n % 9];
}

// Encodes the image as PNG, which is lossless, so the flat colour reaches the view unaltered and
// the colour checks can use narrow tolerances.
QByteArray jpeg(const QColor& colour, int w = 1200, int h = 900) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QString savePath(const QString& name) { return QCoreApplication::applicationDirPath() + QStringLiteral("/moment_%1.png").arg(name); }

// Numbered from 0, so that picture i has colour i. The given width and height are what the post
// claims, which the layout works from; the served image keeps its own size.
QList<MomentImage> pictures(int n, qint64 w = 1200, qint64 h = 900) {
  QList<MomentImage> out;
  for (int i = 0; i < n; ++i) out.append({QStringLiteral("http://pics.test/%1.png").arg(i), w, h});
  return out;
}

// Sets up language, theme, picture folder and fetching for one test. These are reached through
// free functions and outlive the fixture, which is why TearDown puts back what could leak into the
// next test.
class MomentViews : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    setDark(false);
    ASSERT_TRUE(cache.isValid());
    net_image_io::setFolderForTests(cache.path());
    // Replies at once from memory, so no network is touched. An address with "missing" in it fails
    // with 404, another gets the colour of its number. The lambda holds this, so TearDown has to
    // replace it before the fixture goes.
    net_image_io::setFetch([this](QString url, int) -> QCoro::Task<net_image_io::FetchReply> {
      ++fetched;
      if (url.contains(QLatin1String("missing"))) co_return net_image_io::FetchReply{404, {}};
      co_return net_image_io::FetchReply{200, jpeg(colourOf(url))};
    });
  }
  void TearDown() override {
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    // Later tests use the same addresses; without this they would be shown pictures left over from
    // this one.
    net_image::clearMemory();
    l10n::qvApplyLang(std::nullopt);
  }
  // The mode is set, pending events run, and the themes are rebuilt last. Colours taken from
  // currentTheme() before the call belong to the old mode, so callers read them afterwards.
  void setDark(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  // A broken picture also counts as loaded: the wait then ends early and the colour check reports
  // the failure. An empty list counts too, so check the number of tiles separately.
  static bool loaded(const QList<MomentPicture*>& tiles) {
    for (auto* t : tiles)
      if (t->shown() == MomentPicture::Shown::placeholder) return false;
    return true;
  }
  // Shows `view` alone in a window of its width and grabs it.
  QImage shoot(QWidget* view, int width, const QString& name) {
    // Views whose height depends on their width are asked for it; the others get the height of
    // their size hint.
    view->resize(width, view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height());
    view->show();
    test_support::drainEvents();
    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(shot.save(savePath(name)));
    return shot;
  }

  QTemporaryDir cache;
  int fetched = 0;
};

TEST_F(MomentViews, GridsShowEachPictureInItsTile) {
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    MomentMedia media({QStringLiteral("moment-g"), pictures(n), std::nullopt, [](int) {}, {}, std::nullopt});
    media.resize(300, media.heightForWidth(300));
    media.show();
    // Pictures arrive through the event loop, so the loop is run until no tile is a placeholder,
    // for at most 20 seconds.
    ASSERT_TRUE(test_support::spinUntil([&] { return loaded(media.tiles()); }, 20000));
    const QImage shot = shoot(&media, 300, QStringLiteral("grid_%1").arg(n));
    ASSERT_EQ(media.tiles().size(), n);
    EXPECT_EQ(media.anchors().size(), n);
    for (int i = 0; i < n; ++i) {
      // The tile's place comes from the view's own layout, so this checks that picture i is drawn
      // where the layout says, not that the place itself is right.
      const QRect tile = media.layout().tiles[i].toAlignedRect();
      EXPECT_TRUE(near(picture_probes::at(shot, tile.center()), colourOf(pictures(n)[i].url), 8)) << "tile " << i;
    }
    // Four pictures do not use the full width: the layout reports 198 although 300 is offered.
    if (n == 4) EXPECT_EQ(media.layout().size.width(), 198);
  }
}

TEST_F(MomentViews, SingleTilesAndTheVideoMarks) {
  struct Case {
    const char* name;
    std::optional<MomentVideo> video;
    QList<MomentImage> pics;
    QSize size;
  };
  // The longer side becomes 220 and the other follows: 4000 x 3000 gives 220 * 3000 / 4000 = 165.
  // The tall 1000 x 3000 picture would come out 73 wide but is held at 99. A 720 x 1280 video
  // gives 123.75, which rounds to 124.
  const Case cases[] = {
      {"single_landscape", std::nullopt, pictures(1, 4000, 3000), QSize(220, 165)},
      {"single_portrait", std::nullopt, pictures(1, 1000, 3000), QSize(99, 220)},
      {"video_cover", MomentVideo{QStringLiteral("http://v.test/a.mp4"), QStringLiteral("http://pics.test/2.png"), 75, 720, 1280},
       {}, QSize(124, 220)},
      {"video_no_cover", MomentVideo{QStringLiteral("http://v.test/a.mp4"), QString(), 0, 1280, 720}, {}, QSize(220, 124)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MomentMedia media({QStringLiteral("moment-s"), c.pics, c.video, [](int) {}, {}, std::nullopt});
    media.resize(300, media.heightForWidth(300));
    media.show();
    // A video without a cover has no picture to load, so there is nothing to wait for.
    const bool cover = !c.video || !c.video->cover.isEmpty();
    if (cover) ASSERT_TRUE(test_support::spinUntil([&] { return loaded(media.tiles()); }, 20000));
    const QImage shot = shoot(&media, 300, QString::fromUtf8(c.name));
    EXPECT_EQ(media.layout().tiles.first().size().toSize(), c.size);
    ASSERT_EQ(media.anchors().size(), 1);
    // The key is the post's key with a suffix: "-v" for the video, the index for a picture.
    EXPECT_EQ(media.anchors().first()->mediaKey(), c.video ? QStringLiteral("moment-s-v") : QStringLiteral("moment-s-0"));
    const QRect tile = media.layout().tiles.first().toAlignedRect();
    // Eight pixels in from the corner lies clear of the play circle in the middle and the length
    // at the bottom right, so the cover or the plain fill shows there.
    const QPoint corner = tile.topLeft() + QPoint(8, 8);
    if (!c.video) {
      EXPECT_TRUE(near(picture_probes::at(shot, tile.center()), colourOf(c.pics.first().url), 8));
      EXPECT_EQ(media.videoMarks(), nullptr);
      continue;
    }
    ASSERT_NE(media.videoMarks(), nullptr);
    // The play circle's white triangle sits in the middle.
    EXPECT_GT(countNear(shot, QRect(tile.center() - QPoint(6, 6), QSize(12, 12)), Qt::white, 30), 20);
    // Without a cover the tile is filled with a fixed dark colour, which keeps the white triangle
    // visible.
    if (cover) EXPECT_TRUE(near(picture_probes::at(shot, corner), colourOf(c.video->cover), 8));
    else EXPECT_TRUE(near(picture_probes::at(shot, corner), QColor::fromRgba(0xFF213049), 4));
    // The length shows only above 0 seconds: white text at the bottom right.
    const int clockWhite = countNear(shot, QRect(tile.right() - 40, tile.bottom() - 22, 36, 18), Qt::white, 40);
    if (c.video->seconds > 0) EXPECT_GT(clockWhite, 5);
    else EXPECT_EQ(clockWhite, 0);
  }
}

TEST_F(MomentViews, PendingPostIsInertAndShowsItsLocalBytes) {
  int opened = 0;
  // A post still being sent: no key, no addresses and no tap handler, just the bytes of its
  // pictures.
  MomentMedia pending({QString(), {}, std::nullopt, {}, {jpeg(colourOf(QStringLiteral("1")), 400, 300), jpeg(colourOf(QStringLiteral("2")), 400, 300)},
                       std::nullopt});
  // The handler stores 10 + i, so a tap on the second tile gives 11 and even a tap on the first
  // would differ from the untouched 0.
  MomentMedia tappable({QStringLiteral("moment-t"), pictures(2), std::nullopt, [&](int i) { opened = 10 + i; }, {}, std::nullopt});
  for (MomentMedia* m : {&pending, &tappable}) {
    m->resize(300, m->heightForWidth(300));
    m->show();
  }
  ASSERT_TRUE(test_support::spinUntil([&] { return loaded(pending.tiles()) && loaded(tappable.tiles()); }, 20000));
  EXPECT_TRUE(pending.anchors().isEmpty());
  EXPECT_FALSE(pending.hasInlineVideo());
  // Both views get the same click on their second tile. The pending one comes first, while opened
  // is still 0, so a reaction of its own would show.
  QTest::mouseClick(&pending, Qt::LeftButton, {}, pending.layout().tiles[1].center().toPoint());
  EXPECT_EQ(opened, 0);
  QTest::mouseClick(&tappable, Qt::LeftButton, {}, tappable.layout().tiles[1].center().toPoint());
  EXPECT_EQ(opened, 11);
  const QImage shot = shoot(&pending, 300, QStringLiteral("pending"));
  EXPECT_TRUE(near(picture_probes::at(shot, pending.layout().tiles[1].center().toPoint()), colourOf(QStringLiteral("2")), 8));
}

TEST_F(MomentViews, PicturesWithoutAWebAddressOrThatFailShowNoPicture) {
  // Shared by both pictures; it records at which width an address was shown.
  const auto shown = std::make_shared<moment_media::ShownPictures>();
  MomentPicture local(QStringLiteral("file:///etc/passwd"), std::nullopt, 80, 80, 0, nullptr, shown);
  MomentPicture missing(QStringLiteral("http://pics.test/missing.png"), std::nullopt, 80, 80, 0, nullptr, shown);
  local.show();
  missing.show();
  // Waiting for the failing picture also runs the event loop for the local one, so the placeholder
  // check after it is not merely made too early.
  ASSERT_TRUE(test_support::spinUntil([&] { return missing.shown() == MomentPicture::Shown::broken; }, 20000));
  EXPECT_EQ(local.shown(), MomentPicture::Shown::placeholder);
  const QColor field = Zk::field(*app_theme::currentTheme());
  // Both states fill the tile with the field colour. The broken one adds a glyph, which the count
  // of distinct colours picks up.
  EXPECT_TRUE(near(dominant(local.grab().toImage(), local.rect()), field, 2));
  const QImage broken = missing.grab().toImage();
  EXPECT_TRUE(near(dominant(broken, missing.rect()), field, 2));
  EXPECT_GT(picture_probes::distinctColours(broken, missing.rect()), 2);  // the glyph
  EXPECT_EQ(shown->widthOf(QStringLiteral("file:///etc/passwd")), std::nullopt);
  // The failed web address is still recorded with its width of 80, whereas the file address leaves
  // no entry.
  EXPECT_EQ(shown->widthOf(QStringLiteral("http://pics.test/missing.png")), 80);
}

TEST_F(MomentViews, LinkCardOpensOnlyAWebAddress) {
  bool closed = false;
  test_support::FakeDesktop desktop;
  // The service lives elsewhere: a link of another site opens as written.
  const Endpoints service{{QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()}};
  // The address has no scheme, so target() has to add one before the card can open it.
  MomentLinkCard card(desktop.urls, service, {QStringLiteral("example.com/a"), QStringLiteral("  A title long enough to wrap onto a second line of the card  "),
                       QString(), QStringLiteral("Example")},
                      [&] { closed = true; });
  const QImage shot = shoot(&card, 300, QStringLiteral("link"));
  EXPECT_TRUE(card.target().startsWith(QLatin1String("http")));
  EXPECT_TRUE(near(dominant(shot, card.rect()), Zk::field(*app_theme::currentTheme()), 2));
  // The link glyph's box in the hairline colour stands where no picture is.
  EXPECT_GT(countNear(shot, QRect(8, 8, 44, 44), Zk::line(*app_theme::currentTheme()), 3), 200);
  // The close button lies inside the card, so its click must be used up there and not also open
  // the link.
  QTest::mouseClick(&card, Qt::LeftButton, {}, card.closeRect().center().toPoint());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(desktop.launcher.launched.isEmpty()) << "closing opens nothing";
  // This point is on the card but away from the close button. Exactly one launch is expected, with
  // the completed address.
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, card.height() / 2));
  EXPECT_EQ(desktop.launchedTexts(), QStringList{card.target()});
}

// ------------------------------------------------------------ share bubble

class ShareBubbles : public MomentViews {
 protected:
  // Builds a one-message bubble that shares a video, with picture 2 as thumbnail and a text too
  // long for three lines. Theme and fill are read from the current theme at the time of the call,
  // so setDark has to come first.
  ForeignBubbles::Args args(bool mine, QString status, int checks, QString sender = {}) {
    MomentShare s{QStringLiteral("p1"), QStringLiteral("a"), QStringLiteral("Ann"), QStringLiteral("http://pics.test/5.png"),
                  QStringLiteral("A walk by the lake, and a very long line of text that goes on and on and on and "
                                 "keeps going well past three lines of the bubble so that it must be cut"),
                  QStringLiteral("http://pics.test/2.png"), QStringLiteral("video"), 0};
    TextMessage m;
    m.id = QStringLiteral("m-") + status + QString::number(checks);
    m.card = s.toCard();
    ForeignBubbles::Args a;
    a.kind = ForeignBubbles::Kind::moment;
    a.items = {m};
    a.mine = mine;
    a.time = QStringLiteral("12:30");
    a.status = std::move(status);
    a.checks = checks;
    a.sender = std::move(sender);
    a.theme = mine ? app_theme::mineSkin(app_theme::currentTheme()) : app_theme::currentTheme();
    a.color = mine ? Zk::mine(*app_theme::currentTheme()) : Zk::theirs(*app_theme::currentTheme());
    return a;
  }
  // Measures at an available width of 400 and paints 10 pixels in from the top left, on a grey
  // unlike the bubble colours. Layout rectangles are relative to the bubble, so callers take its
  // place from where and shift them by it before probing.
  QImage paint(const MomentShareBubbles& bubbles, const ForeignBubbles::Args& a, QRectF* where = nullptr) {
    const QSizeF s = bubbles.measure(a, 400);
    QImage image(420, static_cast<int>(s.height()) + 20, QImage::Format_ARGB32);
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&image);
    const QRectF r(10, 10, s.width(), s.height());
    bubbles.paint(p, r, a);
    // The painter has to let go of the image before it is copied or returned.
    p.end();
    if (where) *where = r;
    return image;
  }
};

TEST_F(ShareBubbles, CardsAreMomentsAndATapOpensOrRetries) {
  MomentShareBubbles bubbles;
  TextMessage plain;
  // With an empty user ID the card cannot be read as a share, so the bubble does not claim the
  // message.
  plain.card = QStringLiteral(R"({"type":"moment","userID":""})");
  EXPECT_EQ(bubbles.cardKind(plain), std::nullopt);
  const auto a = args(true, QStringLiteral("failed"), 0);
  EXPECT_EQ(bubbles.cardKind(a.items.first()), ForeignBubbles::Kind::moment);
  EXPECT_TRUE(bubbles.framed(ForeignBubbles::Kind::moment));
  // The width stays between 220 and 280: an offer of 1000 is cut to 280, 200 is raised to 220, and
  // 320 in between gives 252.
  EXPECT_EQ(bubbles.measure(a, 1000).width(), 280);
  EXPECT_EQ(bubbles.measure(a, 200).width(), 220);
  EXPECT_EQ(bubbles.measure(a, 320).width(), 252);
  // Placed at the origin with the measured width, so layout coordinates can be used for hits
  // without shifting.
  const QRectF r(0, 0, 252, bubbles.measure(a, 320).height());
  const auto l = bubbles.layout(a, *MomentShare::from(a.items.first().card), 252);
  EXPECT_EQ(l.textLines, 3);
  EXPECT_EQ(bubbles.hit(a, r, l.header.center()).kind, RowHit::open);
  // The right end of the footer retries when the message has failed. For a message with two checks
  // the same point opens the post, as the header does.
  EXPECT_EQ(bubbles.hit(a, r, QPointF(l.footer.right() - 8, l.footer.center().y())).kind, RowHit::retry);
  EXPECT_EQ(bubbles.hit(args(true, QString(), 2), r, QPointF(l.footer.right() - 8, l.footer.center().y())).kind,
            RowHit::open);
}

TEST_F(ShareBubbles, Gallery) {
  MomentShareBubbles bubbles;
  // Replaces the name stored in the card with one supplied from outside.
  bubbles.setNameOf([](const MomentShare&) { return QStringLiteral("Ann (friend)"); });
  // The thumbnails load once, then the bubbles are painted for good.
  paint(bubbles, args(false, {}, 0));
  // Painting does not wait for pictures, so the first paint merely requests them. The cache is
  // asked with the decode width for a 58 pixel thumbnail at scale 1, as pictures are looked up by
  // address and width together.
  ASSERT_TRUE(test_support::spinUntil(
      [&] { return !net_image::cached(QStringLiteral("http://pics.test/2.png"), moment_media::decodeWidth(58, 1)).isNull(); },
      20000));
  struct Case {
    const char* name;
    bool mine, dark;
    QString status;
    int checks;
    QString sender;
  };
  const Case cases[] = {
      {"theirs_light", false, false, {}, 0, QStringLiteral("Bob")},
      {"mine_read_light", true, false, {}, 2, {}},
      {"mine_pending_light", true, false, QStringLiteral("pending"), 0, {}},
      {"mine_failed_light", true, false, QStringLiteral("failed"), 0, {}},
      {"theirs_dark", false, true, {}, 0, {}},
      {"mine_sent_dark", true, true, {}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The theme is switched before args() is called, since args() copies the skin and the fill
    // colour.
    setDark(c.dark);
    const auto a = args(c.mine, c.status, c.checks, c.sender);
    QRectF r;
    const QImage shot = paint(bubbles, a, &r);
    EXPECT_TRUE(shot.save(savePath(QStringLiteral("share_%1").arg(QString::fromUtf8(c.name)))));
    const QvTheme& t = *app_theme::currentTheme();
    const QRect box = r.toAlignedRect();
    EXPECT_TRUE(near(dominant(shot, box), c.mine ? Zk::mine(t) : Zk::theirs(t), 3));
    // Laid out again at the painted width, so the rectangles match what was drawn. They are
    // relative to the bubble and are shifted by r.topLeft() below.
    const auto l = bubbles.layout(a, *MomentShare::from(a.items.first().card), r.width());
    // The header in the accent colour, the thumbnail's picture.
    EXPECT_GT(countNear(shot, l.header.translated(r.topLeft()).toAlignedRect(), QColor::fromRgba(0xFF1A7FFB), 30), 20);
    EXPECT_TRUE(near(picture_probes::at(shot, (l.thumb.topLeft() + QPointF(6, 6) + r.topLeft()).toPoint()),
                     colourOf(QStringLiteral("2")), 10));
    const QRect footer = l.footer.translated(r.topLeft()).toAlignedRect();
    // Red in the footer marks a failed message; the other cases must show none of it, not even the
    // pending one.
    const int red = countNear(shot, footer, QColor::fromRgba(0xFFE53935), 30);
    if (c.status == QLatin1String("failed")) EXPECT_GT(red, 10);
    else EXPECT_EQ(red, 0);
    // On the dark skin the footer of an own message is drawn in a pale tone that stands out from
    // the bubble.
    if (c.mine && c.dark) EXPECT_GT(countNear(shot, footer, QColor(0xE0, 0xE8, 0xF5), 60), 3);
  }
}

// ------------------------------------------------------------ comment sheet

TEST_F(MomentViews, CommentSheetWithTheEmojiPanel) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    setDark(dark);
    QWidget window;
    window.resize(420, 640);
    window.show();
    test_support::drainEvents();
    // The sheet's answer stays pending while the sheet is open; tracking it lets the end of the
    // loop check that closing the sheet completes it.
    auto answer = track(showMomentInput(&window, QStringLiteral("评论")));
    test_support::drainEvents();
    // Animations move when the driver is stepped, not with real time. Without the step the sheet
    // would still be on its way in when it is used and grabbed.
    SteppedDriver::instance().step(400);
    auto* sheet = window.findChild<MomentInputSheet*>();
    ASSERT_NE(sheet, nullptr);
    // Some text is needed for the send button to take on the accent colour checked below.
    sheet->field()->insertPlainText(QStringLiteral("好看"));
    sheet->toggleEmoji();
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(shot.save(savePath(dark ? QStringLiteral("comment_emoji_dark") : QStringLiteral("comment_emoji_light"))));
    const QRect panel = picture_probes::rectIn(&window, sheet->emojiPanel());
    // The panel has its fixed height and sits flush with the window's lower edge. Both bottom()
    // values are inclusive, 639 for a window 640 high, so they can be compared directly.
    ASSERT_EQ(panel.height(), MomentInputSheet::kEmojiHeight);
    EXPECT_EQ(panel.bottom(), window.rect().bottom());
    EXPECT_EQ(picture_probes::looksDark(dominant(shot, panel)), dark);
    // Something to send: the paper plane in the accent colour.
    EXPECT_GT(countNear(shot, picture_probes::rectIn(&window, sheet->sendButton()), QColor::fromRgba(0xFF1A7FFB), 30), 20);
    // Closing is animated as well, so events and a step must run before the answer is done.
    sheet->pop();
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
    EXPECT_TRUE(answer->done);
  }
  // The last round leaves the dark mode on, and the mode outlives this test.
  setDark(false);
}

// ------------------------------------------------------------- profile row

class ProfileRow : public MomentViews {
 protected:
  // The base fixture comes first, as the row's thumbnails need its picture fetching. The hub is
  // built last, on the session, the social client and the line that already exist as members.
  void SetUp() override {
    MomentViews::SetUp();
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line);
  }
  void TearDown() override {
    // Requests still held are answered while the hub is alive, so whatever waits on them can
    // finish. Only then is the hub dropped, the store closed and the picture setup undone.
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending()) http.reply(i, ok());
    social_test::settle();
    hub.reset();
    social_test::settle();
    LocalStore::close();
    MomentViews::TearDown();
  }
  QTemporaryDir dir;
  // Members are built in the order written here: the fake and the endpoints come before net and
  // social, which are made from them. Moving them around would hand over objects not yet
  // constructed.
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
};

TEST_F(ProfileRow, ShowsTheLatestThumbnailsOnceAndOpens) {
  int opened = 0;
  // The user ID holds a blank, so the test also covers how an ID is written into the request path.
  MomentsProfileRow row(hub.get(), QStringLiteral("a b"), [&] { ++opened; });
  const int bare = row.height();
  row.resize(360, row.height());
  row.show();
  social_test::settle();
  ASSERT_EQ(http.count(QStringLiteral("/thumbs/a b")), 1);
  // The count above matches the readable path; in the encoded address the blank must appear as
  // %20.
  EXPECT_TRUE(http.sent[http.last(QStringLiteral("/thumbs/a b"))].request.url.toEncoded().endsWith("/thumbs/a%20b"));
  http.reply(http.last(QStringLiteral("/thumbs/a b")),
             ok(Json{{"thumbs", {"http://pics.test/0.png", "http://pics.test/1.png", "http://pics.test/2.png",
                                 "http://pics.test/3.png", "http://pics.test/4.png"}}}));
  social_test::settle();
  // The row keeps the five addresses it was given but shows no more than four pictures.
  EXPECT_EQ(row.thumbs().size(), 5);
  ASSERT_EQ(row.pictures().size(), 4);
  // With pictures the row grows from 52 to 60, so a parent must allow for a change of height after
  // the reply.
  EXPECT_EQ(row.height(), 60);
  EXPECT_EQ(bare, 52);
  // The number of pictures was asserted before, since loaded() is also true for an empty list.
  ASSERT_TRUE(test_support::spinUntil([&] { return loaded(row.pictures()); }, 20000));
  const QImage shot = shoot(&row, 360, QStringLiteral("profile_row"));
  EXPECT_GT(countNear(shot, QRect(16, 0, 30, row.height()), QColor::fromRgba(0xFFF2557F), 60), 20);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(near(picture_probes::at(shot, picture_probes::rectIn(&row, row.pictures()[i]).center()),
                     colourOf(QStringLiteral("%1").arg(i)), 8));
  // The pictures stand 50 pixels apart, measured from left edge to left edge.
  EXPECT_EQ(row.pictures()[1]->x() - row.pictures()[0]->x(), 50);
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, row.height() / 2));
  EXPECT_EQ(opened, 1);
  // Shown again without being hidden: no second request.
  row.show();
  social_test::settle();
  EXPECT_EQ(http.count(QStringLiteral("/thumbs/a b")), 1);
}

TEST_F(ProfileRow, AFailedLoadOrAGoneRowStaysQuiet) {
  {
    // No tap handler is given and the service refuses; the row simply stays without pictures.
    MomentsProfileRow row(hub.get(), QStringLiteral("a"), {});
    row.show();
    social_test::settle();
    http.reply(http.last(QStringLiteral("/thumbs/a")), QByteArray(R"({"errCode":1400,"errMsg":"busy"})"));
    social_test::settle();
    EXPECT_TRUE(row.thumbs().isEmpty());
    EXPECT_TRUE(row.pictures().isEmpty());
  }
  // Held by pointer so that the row can be destroyed while its request is still unanswered.
  auto row = std::make_unique<MomentsProfileRow>(hub.get(), QStringLiteral("b"), std::function<void()>{});
  row->show();
  social_test::settle();
  ASSERT_EQ(http.count(QStringLiteral("/thumbs/b")), 1);
  row.reset();
  // The reply reaches a row that no longer exists. Nothing is left to compare, so the test passes
  // when settling ends without a crash.
  http.reply(http.last(QStringLiteral("/thumbs/b")), ok(Json{{"thumbs", {"http://pics.test/0.png"}}}));
  social_test::settle();
}

}  // namespace
