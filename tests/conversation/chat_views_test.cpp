// The small chat views: their rules, a tap or two, and pictures of all six
// in light and dark appearance written to the build folder.
#include <QDir>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "conversation/chat_bits.h"
#include "conversation/empty_chat.h"
#include "conversation/float_jump.h"
#include "conversation/in_app_banner.h"
#include "conversation/notice_thumbs.h"
#include "conversation/pin_meter.h"
#include "conversation/typing_line.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "picture_probes.h"
#include "test_support.h"

namespace {

using l10n::L;

// The name list is cut to its first three entries before blanks are trimmed and dropped, and the
// two names left here are joined by the localized word for "and". " Ann ", an empty name and "Bob"
// therefore give "Ann" and "Bob".
TEST(ChatBits, TypingNamesAreCutThenCleanedAndJoined) {
  const QStringList shown = chat_bits::typingShown({QStringLiteral(" Ann "), QString(), QStringLiteral("Bob")});
  EXPECT_EQ(chat_bits::typingJoined(shown), QStringLiteral("Ann") + L(QStringLiteral("和")) + QStringLiteral("Bob"));
  EXPECT_EQ(chat_bits::typingShown({"a", "b", "c", "d"}), (QStringList{"a", "b", "c"}));
  // Three blank names use up the three places, so "Dan" in fourth place is already cut when the
  // cleaning runs and the result is empty.
  EXPECT_TRUE(chat_bits::typingShown({" ", "", "  ", "Dan"}).isEmpty()) << "later names never stand in";
  int dots = 1;
  QStringList tails;
  // The tail is read before the count moves on, so four rounds starting at 1 see 1, 2, 3 and 1
  // dots.
  for (int i = 0; i < 4; ++i) {
    tails << chat_bits::typingTail(dots);
    dots = chat_bits::nextDots(dots);
  }
  // The expected text comes from the translated pattern with its placeholder removed, so the check
  // holds in whichever language is active.
  const QString base = L(QStringLiteral("正在输入%s")).remove(QStringLiteral("%s"));
  EXPECT_EQ(tails, (QStringList{base + ".", base + "..", base + "...", base + "."}));
  // A small overrun is tolerated: 100.4 in a width of 100 does not fade, 100.6 does.
  EXPECT_FALSE(chat_bits::typingFades(100.4, 100));
  EXPECT_TRUE(chat_bits::typingFades(100.6, 100));
}

TEST(ChatBits, BadgesMetersThumbsAndFaces) {
  EXPECT_EQ(chat_bits::badgeText(99), "99");
  EXPECT_EQ(chat_bits::badgeText(100), "99+");
  EXPECT_EQ(chat_bits::badgeText(0), "");
  struct Meter {
    int count, index, segments, lit;
  };
  // Each row is message count, current index, segments drawn and the segment lit. Four messages
  // get one segment each, while ten are squeezed into six: index 9 lights segment 5, the last, and
  // index 1 still falls in segment 0. A count of 0 keeps one segment.
  for (const Meter& m : {Meter{4, 2, 4, 2}, Meter{10, 9, 6, 5}, Meter{10, 1, 6, 0}, Meter{0, 0, 1, 0}}) {
    EXPECT_EQ(chat_bits::meterSegments(m.count), m.segments) << m.count;
    EXPECT_EQ(chat_bits::meterLit(m.count, m.index), m.lit) << m.count << "/" << m.index;
  }
  struct Thumbs {
    int pictures, shown, more;
  };
  // At most three thumbnails are shown and the rest becomes a number: seven pictures give 3 shown
  // and 4 more.
  for (const Thumbs& t : {Thumbs{2, 2, 0}, Thumbs{3, 3, 0}, Thumbs{7, 3, 4}}) {
    const chat_bits::ThumbsPlan plan = chat_bits::thumbsPlan(t.pictures);
    EXPECT_EQ(plan.shown, t.shown);
    EXPECT_EQ(plan.more, t.more);
  }
  // The second name wins when it is filled, otherwise the first one is the fallback.
  EXPECT_EQ(chat_bits::bannerFaceName("Team", ""), "Team");
  EXPECT_EQ(chat_bits::bannerFaceName("Team", "Zoe"), "Zoe");
}

// Sends the press and release straight to the widget, so it works on one that was never shown. The
// release names the left button as its cause but reports no button as held, as Qt does for a real
// one.
void click(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

TEST(ChatViews, TapsReachTheirCallbacks) {
  int opened = 0;
  int closed = 0;
  InAppBanner banner("Team", "hello", "", "", [&] { ++opened; }, [&] { ++closed; });
  // No layout runs for a lone hidden widget, so it gets its size by hand before closeRect() is
  // asked for a place to click.
  banner.resize(360, 72);
  click(&banner, banner.closeRect().center());
  click(&banner, QPoint(120, 36));
  // Both counts are read after both clicks, so a tap on the close area that also opened the banner
  // would show as opened == 2.
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(opened, 1);

  QList<int> picked;
  NoticeThumbs thumbs(QList<NoticeImage>(7, NoticeImage{QStringLiteral("http://127.0.0.1:9/x.png"), 10, 10}),
                      [&](int i) { picked << i; });
  thumbs.resize(thumbs.sizeHint());
  // Five pixels in from the right edge lies on the last of the three shown thumbnails, index 2,
  // although seven pictures were given; five from the left is index 0.
  click(&thumbs, QPoint(thumbs.width() - 5, 30));
  click(&thumbs, QPoint(5, 30));
  EXPECT_EQ(picked, (QList<int>{2, 0}));

  int taps = 0;
  FloatJump jump(FloatJump::Icon::down, 3, [&] { ++taps; });
  jump.resize(jump.sizeHint());
  click(&jump, jump.rect().center());
  EXPECT_EQ(taps, 1);
}

// stepDots() checks visibility itself: the hidden call leaves the count at 1, then the shown line
// goes 1, 2, 3 and back to 1.
TEST(ChatViews, TheTypingDotsStepOnlyWhileShown) {
  TypingLine line({"Ann"}, 13);
  line.stepDots();
  EXPECT_EQ(line.dots(), 1) << "hidden: no step";
  line.show();
  line.stepDots();
  line.stepDots();
  EXPECT_EQ(line.dots(), 3);
  line.stepDots();
  EXPECT_EQ(line.dots(), 1);
}

// Shows the widget and drains the events before grabbing, so that pending resize and layout work
// is in the picture.
QImage shot(QWidget& w, QSize size) {
  w.resize(size);
  w.show();
  test_support::drainEvents();
  return w.grab().toImage();
}

TEST(ChatViews, Gallery) {
  const QString folder = QDir::current().filePath(QStringLiteral("chat_views_gallery"));
  QDir().mkpath(folder);
  // A fixed language keeps the pictures independent of the machine's own setting.
  l10n::qvApplyLang(l10n::QvLang::zh);
  for (const bool dark : {false, true}) {
    // The mode is set and the themes rebuilt before the widgets of this round are created, so they
    // start out in the right appearance.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");

    QWidget page;
    // A plain flat fill matters for the later check: inside a part's rectangle, a second colour
    // can then only come from the part itself.
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xf2, 0xf3, 0xf5));
    page.setPalette(pal);
    page.resize(420, 360);
    // The parts are children of page, which deletes them when it leaves scope at the end of the
    // round.
    auto* typing = new TypingLine({" Ann ", "", "Bob"}, 13, &page);
    typing->setGeometry(12, 12, 260, 18);
    auto* narrow = new TypingLine({"Alexandra", "Bartholomew", "Cunegonde"}, 15, &page);
    narrow->setGeometry(12, 40, 200, 20);
    int x = 12;
    for (const int count : {99, 100, 0}) {
      // 99 and 100 sit on either side of the badge's limit, "99" against "99+", and 0 gives the
      // down arrow with an empty badge.
      auto* jump = new FloatJump(count == 0 ? FloatJump::Icon::down : FloatJump::Icon::mention, count, {}, &page);
      jump->setGeometry(x, 70, jump->sizeHint().width(), jump->sizeHint().height());
      x += 64;
    }
    int y = 140;
    for (const int n : {2, 3, 7}) {
      auto* thumbs = new NoticeThumbs(QList<NoticeImage>(n, NoticeImage{QStringLiteral(""), 10, 10}), {}, &page);
      thumbs->setGeometry(12, y, thumbs->sizeHint().width(), thumbs->sizeHint().height());
      y += 70;
    }
    x = 250;
    for (const auto& [count, index] : {std::pair{4, 2}, std::pair{10, 9}, std::pair{10, 1}}) {
      // The same pairs of count and index as in the meter rules above, drawn side by side 20
      // pixels apart.
      auto* meter = new PinMeter(count, index, &page);
      meter->setGeometry(x, 140, 3, 36);
      x += 20;
    }
    const QImage parts = shot(page, page.size());
    ASSERT_TRUE(parts.save(folder + "/parts_" + look + ".png"));
    // Every part drew something over the page's flat fill.
    for (const QWidget* part : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      EXPECT_GE(picture_probes::distinctColours(parts, picture_probes::rectIn(&page, part)), 2)
          << part->metaObject()->className();

    EmptyChat empty;
    const QImage emptyShot = shot(empty, QSize(480, 360));
    ASSERT_TRUE(emptyShot.save(folder + "/empty_" + look + ".png"));
    // The most frequent colour is taken as the background, and its darkness has to agree with the
    // mode.
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(emptyShot, empty.rect())), dark);
    // A blank or nearly flat picture would have fewer than eight colours.
    EXPECT_GE(picture_probes::distinctColours(emptyShot, empty.rect()), 8);
    InAppBanner banner("Design team", "Ann: the new layout is ready, please have a look before the meeting tomorrow "
                                      "and tell me what you think of the colours",
                       "", "", {}, {});
    const QImage bannerShot = shot(banner, QSize(420, 72));
    ASSERT_TRUE(bannerShot.save(folder + "/banner_" + look + ".png"));
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(bannerShot, banner.rect())), dark);
    // Title and text are drawn in the text colour of the appearance.
    EXPECT_GT(picture_probes::countNear(bannerShot, banner.rect(), dark ? QColor(Qt::white) : QColor(Qt::black), 90),
              20);
  }
  // Mode and language are shared by the whole process, so they are put back for the tests that run
  // after this one.
  app_theme::appThemeMode().set(QvThemeMode::system);
  l10n::qvApplyLang(std::nullopt);
  test_support::drainEvents();
}

}  // namespace
