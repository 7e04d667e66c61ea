// The shared-media section's tabs, light and dark, written as PNG files
// into the build folder and checked at the points that tell them apart.
#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "fake_desktop.h"
#include "frame_host.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_menus.h"
#include "media/shared_media_tabs.h"
#include "media/visual_media.h"
#include "media/voice_playback.h"
#include "picture_probes.h"
#include "test_support.h"

using media_test::jpegOf;
using shared_media::Shelf;

namespace {

// Draws one fixed message list through a fresh section for each tab and theme, then reads single
// pixels of the result. The list is built once: two videos get cached frames, a third gets none,
// and the messages are sorted by time before a section reads them. Each round sets the theme,
// selects the tab, sizes the section to its full height, waits for pictures where there are some,
// and renders into an image. The probes depend on that order and on the scale taken from the bar's
// height. This coroutine ends at once and stands in for a frame fetch that has succeeded.
QCoro::Task<std::optional<visual_media::VideoFrame>> ready(visual_media::VideoFrame f) { co_return f; }

// Noon local time keeps the message well away from midnight, so the calendar day that is shown is
// the one passed in.
qint64 at(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(12, 0)).toMSecsSinceEpoch(); }

struct Gallery {
  QList<TextMessage> list;
  // The reference points into the list and may dangle after the next add, so callers fill in the
  // message before they add another.
  TextMessage& add(const QString& id, const QString& kind, qint64 when) {
    TextMessage m;
    m.id = id;
    m.sendID = QStringLiteral("ann");
    m.mediaKind = kind;
    m.sendTime = when;
    list << m;
    return list.last();
  }
};

TEST(SharedMediaTabsGallery, EveryTabLightAndDark) {
  // The empty note is compared with Chinese text below, so the language must be set before a
  // section is built.
  l10n::qvApplyLang(l10n::QvLang::zh);
  media_test::FrameHost host;
  host.frame.reset();  // frames asked of the host fail: only the cached ones show

  Gallery g;
  const QColor red(0xE5, 0x39, 0x35), green(0x43, 0xA0, 0x47), blue(0x29, 0x79, 0xFF);
  g.add(QStringLiteral("red"), QStringLiteral("image"), at(2024, 2, 1)).localBytes = jpegOf(300, 200, red);
  g.add(QStringLiteral("green"), QStringLiteral("image"), at(2024, 2, 2)).localBytes = jpegOf(200, 300, green);
  {
    TextMessage& v = g.add(QStringLiteral("long"), QStringLiteral("video"), at(2024, 2, 3));
    v.mediaURL = QStringLiteral("http://127.0.0.1:9/openim/long.mp4");
    v.mediaSeconds = 65;
    visual_media::keepFrame(visual_media::mediaCacheKey(v), ready({jpegOf(320, 180, blue), 320, 180}));
  }
  {
    // No length is set here, which gives the plate checks a video to compare with the 65-second
    // one.
    TextMessage& v = g.add(QStringLiteral("short"), QStringLiteral("video"), at(2024, 2, 4));
    v.mediaURL = QStringLiteral("http://127.0.0.1:9/openim/short.mp4");
    visual_media::keepFrame(visual_media::mediaCacheKey(v), ready({jpegOf(320, 180, blue), 320, 180}));
  }
  // No frame is kept for this video and the host gives none, so its tile stays without a picture.
  g.add(QStringLiteral("noframe"), QStringLiteral("video"), at(2024, 2, 5)).mediaURL =
      QStringLiteral("http://127.0.0.1:9/openim/none.mp4");
  {
    TextMessage& f = g.add(QStringLiteral("pdf"), QStringLiteral("file"), at(2024, 2, 10));
    f.mediaName = QStringLiteral("季度报告.pdf");
    f.mediaSize = 2 * 1024 * 1024;
  }
  g.add(QStringLiteral("zip"), QStringLiteral("file"), at(2024, 3, 2)).mediaName = QStringLiteral("photos.zip");
  g.add(QStringLiteral("noname"), QStringLiteral("file"), at(2024, 3, 5));
  {
    TextMessage& v = g.add(QStringLiteral("voice"), QStringLiteral("voice"), at(2024, 3, 6));
    v.mediaURL = QStringLiteral("http://127.0.0.1:9/openim/v.m4a");
    v.mediaSeconds = 65;
  }
  g.add(QStringLiteral("one"), QString(), at(2024, 2, 12)).text = QStringLiteral("https://example.org/lake");
  // A line break and four links in one text make the tall kind of link row, against the bare link
  // above.
  g.add(QStringLiteral("many"), QString(), at(2024, 3, 12)).text =
      QStringLiteral("周末的路线都在这里：\nhttps://maps.example.com/route https://b.io https://c.io https://d.io");
  // The frames a chat bubble made before: checked on a worker, then kept.
  ASSERT_TRUE(test_support::spinUntil([&] {
    return visual_media::cachedFrame(QStringLiteral("http://127.0.0.1:9/openim/long.mp4")) &&
           visual_media::cachedFrame(QStringLiteral("http://127.0.0.1:9/openim/short.mp4"));
  }));
  // The messages were added by kind, not by time; this puts them oldest first, the order a thread
  // holds them in.
  std::sort(g.list.begin(), g.list.end(),
            [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });

  CommonGroup run;
  run.groupID = QStringLiteral("g1");
  run.title = QStringLiteral("晨跑小队");
  run.memberCount = 12;
  // The groups tab is checked against the avatar colour with this same index.
  run.colorIndex = 3;
  CommonGroup bare;
  bare.groupID = QStringLiteral("g-404");
  bare.title = bare.groupID;
  bare.memberCount = 3;

  // A fixed day in the year of the messages keeps the dates in the pictures the same whenever the
  // test runs.
  FakeClock clock{at(2024, 6, 1)};
  test_support::FakeDesktop desktop;
  const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
  VoicePlayback voice(endpoints, platform_bridge_io::HostMedia(), clock);
  const QString folder = QDir::current().filePath(QStringLiteral("shared_media_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));

  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // Taken after the rebuild, so the page fill and the note colour come from the theme the
    // section is drawn in.
    const QvTheme& t = *app_theme::currentTheme();
    const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");

    // The files shelf comes twice, the second time with no messages and under a name of its own,
    // so that its picture doesn't overwrite the first.
    for (const auto& [shelf, name, empty] : std::vector<std::tuple<Shelf, QString, bool>>{
             {Shelf::media, "media", false},
             {Shelf::files, "files", false},
             {Shelf::voice, "voice", false},
             {Shelf::links, "links", false},
             {Shelf::groups, "groups", false},
             {Shelf::files, "empty", true}}) {
      SharedTabsInputs in;
      in.messages = [&g, empty = empty] { return empty ? QList<TextMessage>() : g.list; };
      in.nameOf = [](const QString&) { return QStringLiteral("安娜"); };
      in.voice = &voice;
      in.media = host.media();
      in.commonGroups = [&]() -> QCoro::Task<QList<CommonGroup>> { co_return QList<CommonGroup>{run, bare}; };
      QWidget frame;
      frame.resize(420, 700);
      auto* tabs = new SharedMediaTabs(in, desktop.urls, endpoints, &frame, clock);
      // Tabs are found by shelf and not by a fixed index, because the groups tab depends on a
      // loader being given.
      for (int i = 0; i < tabs->shelves().size(); ++i) {
        if (tabs->shelves()[i].first == shelf) tabs->selectTab(i);
      }
      frame.show();
      // The height is asked after the tab is chosen, as it depends on the content; the shot then
      // holds the whole section, even where it is taller than the frame.
      tabs->setGeometry(0, 0, 420, tabs->heightForWidth(420));
      test_support::drainEvents();
      // Pictures decode on workers; the shot waits until the photos are in.
      if (shelf == Shelf::media) {
        ASSERT_TRUE(test_support::spinUntil([&] {
          int shown = 0;
          for (QvLongPress* p : tabs->pressables()) shown += !static_cast<Thumb*>(p->child())->picture().isNull();
          // Four of the five tiles can get a picture; waiting for five would run into the timeout.
          // On failure the message lists which tiles were still bare.
          return shown == 4;
        })) << [&] {
          std::string out;
          for (QvLongPress* p : tabs->pressables()) {
            auto* th = static_cast<Thumb*>(p->child());
            out += th->message().id.toStdString() + (th->picture().isNull() ? ":none " : ":shown ");
          }
          return out;
        }();
      }
      test_support::drainEvents();
      QImage shot(tabs->size(), QImage::Format_ARGB32);
      // Rendering with DrawChildren alone leaves out the section's own background, so the image,
      // whose pixels start undefined, must be filled first.
      shot.fill(Zk::page(t));
      tabs->render(&shot, {}, {}, QWidget::DrawChildren);
      EXPECT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(name, tone))));

      // Probe points are given for a bar 48 high and scaled by k. With a bar of 60, k is 1.25 and
      // px(2, 10) reads the pixel (2, 12).
      const double k = tabs->bar()->height() / 48.0;
      auto px = [&](double x, double y) { return shot.pixelColor(QPoint(int(x * k), int(y * k))); };
      // The bar on the surface tone, the divider under it, the accent under the chosen title.
      EXPECT_EQ(picture_probes::looksDark(px(2, 10)), dark) << name.toStdString();
      EXPECT_EQ(picture_probes::countNear(shot, tabs->bar()->geometry(), Zk::brand(), 40) > 20, true);
      if (shelf == Shelf::media) {
        const QList<QvLongPress*> tiles = tabs->pressables();
        // By date the tiles are noframe, short, long, green and red, at 0 to 4; the indices below
        // rely on this.
        ASSERT_EQ(tiles.size(), 5);
        // Takes fractions of a tile. Tile geometry is relative to the content widget, so the
        // content's offset is added to reach the shot's coordinates.
        auto inTile = [&](int i, double fx, double fy) {
          const QRect r = tiles[i]->geometry().translated(0, tabs->content()->y());
          return shot.pixelColor(QPoint(r.left() + int(fx * r.width()), r.top() + int(fy * r.height())));
        };
        // Newest first: the frameless video keeps the placeholder of its theme.
        EXPECT_TRUE(picture_probes::near(inTile(0, 0.8, 0.2), Thumb::placeholder(dark), 3));
        EXPECT_TRUE(picture_probes::near(inTile(1, 0.8, 0.2), blue, 30));
        // The plate darkens the bottom left of a video only.
        EXPECT_LT(inTile(2, 0.03 + 8.0 / 136, 0.9).lightness(), inTile(2, 0.8, 0.2).lightness() - 40);
        EXPECT_TRUE(picture_probes::near(inTile(3, 0.5, 0.5), green, 30));
        EXPECT_TRUE(picture_probes::near(inTile(4, 0.5, 0.5), red, 30));
        EXPECT_TRUE(picture_probes::near(inTile(4, 0.1, 0.9), red, 30)) << "a photo has no plate";
        // The plate of a 65 s video reaches past the play mark to hold "1:05";
        // one of no length ends after the mark.
        auto plateAt = [&](int i, double x) {
          const QRect r = tiles[i]->geometry().translated(0, tabs->content()->y());
          return shot.pixelColor(QPoint(r.left() + int(x * k), r.bottom() - int(6 * k))).lightness();
        };
        // At 45 units from the left the long video is still darkened, while the short one shows
        // its picture again.
        EXPECT_LT(plateAt(2, 45), inTile(2, 0.8, 0.2).lightness() - 40);
        EXPECT_GT(plateAt(1, 45), inTile(1, 0.8, 0.2).lightness() - 20);
      } else if (shelf == Shelf::voice) {
        // The point is (20, 112) before scaling: 4 inside the button's left edge, and down past
        // the bar's 48, another 32 and half of a row 64 high.
        EXPECT_TRUE(picture_probes::near(px(16 + 4, 48 + 32 + 32), Zk::brand(), 30)) << "the round play button";
      } else if (shelf == Shelf::groups) {
        ASSERT_EQ(tabs->groupRows().size(), 2);
        const QRect row = tabs->groupRows().first()->geometry().translated(0, tabs->content()->y());
        // Six units inside the avatar's left edge, the probe meets the plain disc and not the
        // letter in the middle.
        EXPECT_TRUE(picture_probes::near(shot.pixelColor(row.left() + int((16 + 6) * k), row.top() + int(32 * k)),
                                         Zk::avatarColors()[3], 30));
      } else if (empty) {
        EXPECT_EQ(tabs->emptyNote(), QStringLiteral("还没有文件"));
        // Text edges blend into the page, so the check counts pixels near the note's colour
        // instead of reading one point.
        EXPECT_GT(picture_probes::countNear(shot, QRect(0, int(48 * k), shot.width(), int(160 * k)), Zk::sub(t), 60),
                  20);
      } else {
        // The filled files tab and the links tab end up here; their pictures are for the eye, and
        // the check asks just for month headers.
        EXPECT_FALSE(tabs->headers().isEmpty());
      }
    }
  }
  // The theme mode is shared by the whole process, so it goes back to light for the tests that run
  // after this one.
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
}

}  // namespace
