// How a post's media lays out and opens, without a display: the tile
// sizes per width and shape, the decode width, the memory of shown
// pictures and what the viewer is handed.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "test_line.h"
#include "home/session/home_window.h"
#include "kit/l10n.h"
#include "moments/moment_media_layout.h"
#include "moments/moment_media_open.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"

namespace {

// Stands for a layout width without a bound. The grid, the single tile and the decode width each
// have to turn it into a finite size.
constexpr double kInf = std::numeric_limits<double>::infinity();

QList<MomentImage> pictures(int n, qint64 w = 100, qint64 h = 100) {
  QList<MomentImage> out;
  for (int i = 0; i < n; ++i) out.append({QStringLiteral("http://p/%1").arg(i), w, h});
  return out;
}

void expectSize(const QSizeF& got, double w, double h) {
  EXPECT_NEAR(got.width(), w, 0.01);
  EXPECT_NEAR(got.height(), h, 0.01);
}

TEST(MomentMediaLayout, GridSideAndColumnsPerWidthAndCount) {
  struct Case {
    double width;
    int count;
    int side, columns;
    double boxW, boxH;
  };
  // The side is (width - 8) / 3 rounded down and at most 97: 100 gives 30, and 300 gives 97. An
  // infinite or NaN width also gives 97, and a negative one counts as 0, hence -3. Four pictures
  // go in two columns, the other counts in three, with the side unchanged.
  const Case cases[] = {
      {300, 2, 97, 3, 299, 97},  {kInf, 3, 97, 3, 299, 97},      {500, 4, 97, 2, 198, 198},
      {300, 5, 97, 3, 299, 198}, {300, 9, 97, 3, 299, 299},      {100, 7, 30, 3, 98, 98},
      {std::nan(""), 6, 97, 3, 299, 198}, {-50, 2, -3, 3, -1, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " / " << c.count);
    const auto l = moment_media::layout(c.width, pictures(c.count), std::nullopt, 0);
    EXPECT_TRUE(l.grid);
    EXPECT_EQ(moment_media::gridSide(c.width), c.side);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.radius, 2);
    ASSERT_EQ(l.tiles.size(), c.count);
    // The box spans all columns even when a row is not full: two pictures still take 3 * 97 + 2 *
    // 4 = 299 across. Its height follows the rows in use, so five pictures need 2 * 97 + 4 = 198.
    EXPECT_EQ(l.size, QSizeF(c.boxW, c.boxH));
    // The tile at index columns is the first of the second row, and exists only when there are
    // more tiles than columns.
    if (c.count > c.columns) EXPECT_EQ(l.tiles[c.columns].topLeft(), QPointF(0, c.side + 4));
    EXPECT_EQ(l.tiles[1].topLeft(), QPointF(c.side + 4, 0));
  }
}

TEST(MomentMediaLayout, SingleTileKeepsTheShapeWithinItsBounds) {
  struct Case {
    const char* name;
    double width;
    qint64 w, h;
    bool video;
    double tw, th;
  };
  // The longer side is 220 from a width of 240 up, and 0.8 of the width below that: 239 gives
  // 191.2 and 100 gives 80. The shorter side follows the shape but has a floor, 99 for a picture
  // and 73.33 for a video at full size. So 1000 x 3000 would be 73.33 wide and is held at 99. A
  // zero or negative measure gives a square.
  const Case cases[] = {
      {"landscape", 300, 4000, 3000, false, 220, 165},
      {"portrait held at the least side", 300, 1000, 3000, false, 99, 220},
      {"portrait video", 300, 720, 1280, true, 123.75, 220},
      {"very wide", 300, 1000, 100, false, 220, 99},
      {"very tall video", 300, 100, 1000, true, 73.33, 220},
      {"unmeasured at 240", 240, 0, 0, false, 220, 220},
      {"unmeasured below 240", 239, 0, 0, false, 191.2, 191.2},
      {"narrow", 100, 4000, 3000, false, 80, 60},
      {"negative size", 300, -5, 300, false, 220, 220},
      {"infinite width", kInf, 300, 300, false, 220, 220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MomentVideo> video;
    QList<MomentImage> pics;
    // The measures go to either the video or the picture, never both, because a video would hide
    // the picture.
    if (c.video) video = MomentVideo{QStringLiteral("http://v"), {}, 3, c.w, c.h};
    else pics = {{QStringLiteral("http://p"), c.w, c.h}};
    const auto l = moment_media::layout(c.width, pics, video, 0);
    EXPECT_FALSE(l.grid);
    EXPECT_EQ(l.radius, 4);
    ASSERT_EQ(l.tiles.size(), 1);
    expectSize(l.size, c.tw, c.th);
  }
}

TEST(MomentMediaLayout, WhatCountsAsTiles) {
  // A video hides the pictures; local bytes count only without pictures.
  MomentVideo v{QStringLiteral("http://v"), {}, 0, 0, 0};
  EXPECT_EQ(moment_media::layout(300, pictures(3), v, 0).tiles.size(), 1);
  EXPECT_FALSE(moment_media::layout(300, pictures(3), v, 0).grid);
  // Four local pictures follow the same two column rule as four remote ones.
  EXPECT_EQ(moment_media::layout(300, {}, std::nullopt, 4).columns, 2);
  // Two remote pictures win over five local ones; the counts are not added up.
  EXPECT_EQ(moment_media::layout(300, pictures(2), std::nullopt, 5).tiles.size(), 2);
  EXPECT_TRUE(moment_media::layout(300, {}, std::nullopt, 0).tiles.isEmpty());
  // Local bytes come without measures, so a single one is laid out as the unmeasured square.
  expectSize(moment_media::layout(300, {}, std::nullopt, 1).size, 220, 220);
}

TEST(MomentMediaLayout, KeysClockAndDecodeWidth) {
  EXPECT_EQ(moment_media::tileKey(QStringLiteral("moment-7"), 2, false), QStringLiteral("moment-7-2"));
  EXPECT_EQ(moment_media::tileKey(QStringLiteral("moment-7"), 0, true), QStringLiteral("moment-7-v"));
  // An empty prefix gives an empty key rather than "-2", which posts without an id would otherwise
  // share.
  EXPECT_EQ(moment_media::tileKey(QString(), 2, false), QString());
  EXPECT_EQ(moment_media::clock(75), QStringLiteral("1:15"));
  EXPECT_EQ(moment_media::clock(5), QStringLiteral("0:05"));
  EXPECT_EQ(moment_media::clock(600), QStringLiteral("10:00"));

  struct Case {
    double width, dpr;
    int decode;
  };
  // The decode width is the tile width times the pixel ratio, rounded and held between 64 and
  // 1400: 97.4 * 1.5 = 146.1 gives 146, 20 is raised to 64 and 2000 is cut to 1400. A width that
  // is not finite gives 400 whatever the ratio.
  const Case cases[] = {{97, 1, 97}, {97, 2, 194}, {97.4, 1.5, 146}, {20, 1, 64},
                        {1000, 2, 1400}, {kInf, 2, 400}, {std::nan(""), 1, 400}};
  for (const auto& c : cases) EXPECT_EQ(moment_media::decodeWidth(c.width, c.dpr), c.decode) << c.width << "@" << c.dpr;
}

TEST(MomentMediaLayout, ShownPicturesKeepTheNewest300) {
  moment_media::ShownPictures shown;
  for (int i = 0; i < 300; ++i) shown.note(QStringLiteral("u%1").arg(i), 97);
  shown.note(QStringLiteral("u0"), 194);  // shown again: newest, new width
  // The list is full, so this drops the oldest entry. That is u1, because noting u0 again moved it
  // to the end, and u2 becomes the first.
  shown.note(QStringLiteral("u300"), 97);
  EXPECT_EQ(shown.size(), 300);
  EXPECT_EQ(shown.widthOf(QStringLiteral("u0")), 194);
  EXPECT_EQ(shown.widthOf(QStringLiteral("u1")), std::nullopt);
  EXPECT_EQ(shown.urls().first(), QStringLiteral("u2"));
  EXPECT_EQ(shown.urls().last(), QStringLiteral("u300"));
}

// The window's side: what it was asked to open, and whether it had a viewer.
class RecordingWindow : public NoHomeWindow {
 public:
  bool openMediaPage(const MediaOpening& opening) override {
    opened.append(opening);
    return true;
  }
  QList<MediaOpening> opened;
};

class MomentMediaOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    MomentsCallbacks home;
    home.forwardMany = [this](const QList<TextMessage>& m) { forwarded.append(m); };
    // The "T-" prefix marks names that came through this callback, so a test can tell them from
    // the post's own nickname.
    home.nameOf = [](const QString& id, const QString& nick) { return nick.isEmpty() ? id : QStringLiteral("T-") + nick; };
    hub = std::make_unique<MomentsHub>(home, session, social, nowhere.line);
  }
  void TearDown() override {
    // The hub goes first, while the session, social client and line it was built with are still
    // there.
    hub.reset();
    l10n::qvApplyLang(std::nullopt);
  }

  Moment nine() const {
    Moment m;
    m.id = QStringLiteral("p9");
    // The spaces around the nickname are deliberate: they show where the name is trimmed and where
    // it is passed on as it is.
    m.author = {QStringLiteral("a"), QStringLiteral(" Ann "), {}, false};
    m.at = 1700000000000;
    m.images = pictures(9, 640, 480);
    return m;
  }

  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  // The build's service addresses: no line here is pointed at a service of the test's.
  Endpoints endpoints{Endpoints::Config::built()};
  SocialApi social{test_line::real(endpoints), session};
  // Opening media sends nothing.
  test_line::Offline nowhere{systemClock(), endpoints};
  std::unique_ptr<MomentsHub> hub;
  QList<QList<TextMessage>> forwarded;
};

TEST_F(MomentMediaOpen, ItemsNamesAndOneItemForward) {
  RecordingWindow window;
  openMomentMedia([&](const MediaOpening& o) { return window.openMediaPage(o); }, *hub, nine(), 2);
  ASSERT_EQ(window.opened.size(), 1);
  const MediaOpening& o = window.opened.first();
  ASSERT_EQ(o.items.size(), 9);
  EXPECT_EQ(o.start, 2);
  EXPECT_EQ(o.items[2].id, QStringLiteral("moment-p9-2"));
  // The file name counts from 1 while the id counts from 0, so index 2 becomes moment-3.jpg.
  EXPECT_EQ(o.items[2].mediaName, QStringLiteral("moment-3.jpg"));
  EXPECT_EQ(o.items[2].mediaKind, QStringLiteral("image"));
  EXPECT_EQ(o.items[2].mediaURL, QStringLiteral("http://p/2"));
  EXPECT_EQ(o.items[2].senderName, QStringLiteral("Ann"));
  EXPECT_EQ(o.items[2].sendID, QStringLiteral("a"));
  EXPECT_EQ(o.items[2].mediaWidth, 640);
  // The id asked for does not matter: the opening answers with the author's name, taken through
  // the home callback with the nickname untrimmed. senderName above is the trimmed nickname
  // without the callback's prefix.
  EXPECT_EQ(o.nameOf(QStringLiteral("anyone")), QStringLiteral("T- Ann "));
  EXPECT_FALSE(o.reply);
  ASSERT_TRUE(o.forward);
  // Forwarding hands home a single batch holding only the given item, not all nine pictures.
  o.forward(o.items[o.start]);
  ASSERT_EQ(forwarded.size(), 1);
  ASSERT_EQ(forwarded.first().size(), 1);
  EXPECT_EQ(forwarded.first().first().id, QStringLiteral("moment-p9-2"));
}

TEST_F(MomentMediaOpen, VideoStartClampAndEmptyPost) {
  Moment m = nine();
  // The video replaces the nine pictures, so the requested start of 5 falls back to 0, the only
  // item. Its 74.6 seconds are rounded to 75.
  m.video = MomentVideo{QStringLiteral("http://v.mp4"), QStringLiteral("http://c"), 74.6, 720, 1280};
  const MediaOpening video = momentMediaOpening(*hub, m, 5);
  ASSERT_EQ(video.items.size(), 1);
  EXPECT_EQ(video.start, 0);
  EXPECT_EQ(video.items[0].id, QStringLiteral("moment-p9-v"));
  EXPECT_EQ(video.items[0].mediaName, QStringLiteral("moment.mp4"));
  EXPECT_EQ(video.items[0].mediaSeconds, 75);
  EXPECT_EQ(momentMediaOpening(*hub, nine(), -3).start, 0);
  // A start past the end is held at the last index, 8 for nine pictures.
  EXPECT_EQ(momentMediaOpening(*hub, nine(), 40).start, 8);

  Moment blank = nine();
  blank.images.clear();
  blank.author.nickname.clear();
  RecordingWindow window;
  openMomentMedia([&](const MediaOpening& o) { return window.openMediaPage(o); }, *hub, blank, 0);
  // A post without media must not reach the opener at all, otherwise the window would have
  // recorded an empty opening.
  EXPECT_TRUE(window.opened.isEmpty());
  // With the nickname empty, the author's id takes its place as the sender name.
  EXPECT_EQ(momentMediaOpening(*hub, [&] {
              Moment one = blank;
              one.images = pictures(1);
              return one;
            }(), 0).items[0].senderName,
            QStringLiteral("a"));
}

}  // namespace
