// Chat style, themes, the pane rule and the input limits.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/chat_skin.h"
#include "kit/fold_layout.h"
#include "kit/input_limits.h"
#include "kit/zk_style.h"
#include "test_support.h"

using json_read::parse;

// Each field falls back by itself, so one bad value does not spoil the others. Unknown names
// become blue and sky, and corners are held between 4 and 22: 30 gives 22 and 3.5 gives 4. A
// number written as a string counts as missing and gives 18, and JSON that is not an object gives
// all defaults.
TEST(ChatStyle, ReadsLenientlyFieldByField) {
  struct Case {
    const char* json;
    const char* bubble;
    const char* wall;
    double corners;
  };
  for (const Case& c : {Case{R"({"bubble":"nope","wall":"nope","corners":30})", "blue", "sky", 22},
                        Case{R"({"bubble":"teal","wall":"ocean","corners":3.5})", "teal", "ocean", 4},
                        Case{R"({"corners":"12"})", "blue", "sky", 18},
                        Case{R"([1,2])", "blue", "sky", 18},
                        Case{R"({"wall":"photo","photo":""})", "blue", "photo", 18}}) {
    const PavlorStyle s = PavlorStyle::fromJson(parse(c.json));
    EXPECT_EQ(s.bubble, QString::fromLatin1(c.bubble)) << c.json;
    EXPECT_EQ(s.wall, QString::fromLatin1(c.wall)) << c.json;
    EXPECT_EQ(s.corners, c.corners) << c.json;
  }
  const PavlorStyle photoless = PavlorStyle::fromJson(parse(R"({"wall":"photo","photo":""})"));
  // The wall field keeps "photo" even without a path; it is the readers, usesPhoto() and
  // wallTone(), that fall back to sky.
  EXPECT_FALSE(photoless.usesPhoto());
  EXPECT_EQ(photoless.wallTone().id, QStringLiteral("sky"));
  EXPECT_EQ(PavlorStyle{}.copyWith(QStringLiteral("zzz")).bubbleTone().id, QStringLiteral("blue"));
  // Empty arguments leave their fields alone and 18 is the default corner, so the copy equals the
  // original.
  EXPECT_EQ(PavlorStyle{}.copyWith({}, {}, {}, 18.0), PavlorStyle{});
}

TEST(ChatStyle, StoresTheFileNameAndJoinsItOnLoad) {
  QTemporaryDir dir;
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  const QString walls = dir.path() + QStringLiteral("/Wallpaper");

  PavlorStyle s = PavlorStyle{}.copyWith(QStringLiteral("green"), QStringLiteral("photo"),
                                         QStringLiteral("C:\\pics\\w.jpg"), 12.0);
  // Only the file name is stored, cut from a path with backslashes, so the setting does not depend
  // on where the folder lies.
  EXPECT_EQ(json_read::dump(s.toJson()), R"({"bubble":"green","wall":"photo","photo":"w.jpg","corners":12.0})");

  // The picture is there: the path is joined with this installation's folder.
  QDir().mkpath(walls);
  // An empty file will do, since loading the style asks only whether the picture exists. The
  // temporary QFile closes it at once.
  QFile(walls + QStringLiteral("/w.jpg")).open(QIODevice::WriteOnly);
  [](PavlorStyle s) -> QCoro::Task<void> { co_await chat_skin::saveChatStyle(s); }(s);
  EXPECT_EQ(chat_skin::pavlorStyle().value(), s);  // current at once
  // Put back to the default so that the next check can pass only if the load really restores the
  // style.
  chat_skin::pavlorStyle().set(PavlorStyle{});
  chat_skin::loadChatStyleNow(walls);
  EXPECT_EQ(chat_skin::pavlorStyle().value().photo, walls + QStringLiteral("/w.jpg"));
  EXPECT_TRUE(chat_skin::pavlorStyle().value().usesPhoto());

  // The picture is gone: the sky tone, silently, and nothing written back.
  QFile::remove(walls + QStringLiteral("/w.jpg"));
  chat_skin::loadChatStyleNow(walls);
  EXPECT_EQ(chat_skin::pavlorStyle().value().wall, QStringLiteral("sky"));
  EXPECT_EQ(chat_skin::pavlorStyle().value().photo, QString());
  // The stored text still names the picture, so falling back to sky changed the current style and
  // not the saved one.
  EXPECT_TRUE(LocalStore::getString(QStringLiteral("pavlor.chat.style"))->contains(QStringLiteral("w.jpg")));

  // Unreadable text changes nothing.
  LocalStore::setString(QStringLiteral("pavlor.chat.style"), QStringLiteral("{oops"));
  const PavlorStyle before = chat_skin::pavlorStyle().value();
  chat_skin::loadChatStyleNow(walls);
  EXPECT_EQ(chat_skin::pavlorStyle().value(), before);

  // The style and the store are shared by the whole process, so both are put back for the tests
  // that follow. The store closes before its temporary folder is removed.
  chat_skin::pavlorStyle().set(PavlorStyle{});
  LocalStore::close();
  test_support::drainEvents();
}

TEST(Themes, OwnBubbleColourFollowsTheToneAndDeepTonesGetTheLightSkin) {
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith(QStringLiteral("blue")));
  app_theme::rebuildThemes();
  const QvThemeRef light = app_theme::buildTheme(false, chat_skin::pavlorStyle().value());
  // The same blue tone has two fills, a brighter one for light mode and a deeper one for dark
  // mode.
  EXPECT_EQ(Zk::mine(*light), QColor::fromRgba(0xFF1A7FFB));
  EXPECT_EQ(Zk::mine(*app_theme::buildTheme(true, chat_skin::pavlorStyle().value())), QColor::fromRgba(0xFF1F5BCE));

  // Light mode on the deep blue tone: dark content colours, light-mode fill,
  // one cached theme for every bubble.
  const QvThemeRef skin = app_theme::mineSkin(light);
  EXPECT_TRUE(skin->dark);
  EXPECT_EQ(Zk::mine(*skin), QColor::fromRgba(0xFF1A7FFB));
  // Compares pointers, not colours: a second call must hand back the same object instead of
  // building a theme for every bubble.
  EXPECT_EQ(app_theme::mineSkin(light).get(), skin.get());
  // Dark mode, or a pale tone, leave the content alone.
  const QvThemeRef dark = app_theme::buildTheme(true, chat_skin::pavlorStyle().value());
  EXPECT_EQ(app_theme::mineSkin(dark).get(), dark.get());
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith(QStringLiteral("sky")));
  // The light theme was built under blue, but mineSkin() goes by the tone that is current now, and
  // sky is pale.
  EXPECT_EQ(app_theme::mineSkin(light).get(), light.get());
  chat_skin::pavlorStyle().set(PavlorStyle{});

  QvBubbleSkin a{QColor(0, 0, 0)};
  QvBubbleSkin b{QColor(200, 100, 50)};
  // Halfway from black to (200, 100, 50) halves each channel. Without a second skin, the next
  // check shows, the first comes back unchanged.
  EXPECT_EQ(*a.lerp(&b, 0.5).mine, QColor(100, 50, 25));
  EXPECT_EQ(a.lerp(nullptr, 0.5), a);
  test_support::drainEvents();
}

TEST(PaneRule, SplitsByWidthOrAtAHinge) {
  struct Case {
    QSizeF size;
    QList<QvDisplayFeature> features;
    QvPane want;
  };
  using T = QvDisplayFeature::Type;
  // Without a hinge, a split needs at least 640 by 560; one less on either side gives a single
  // pane of full width. The expected pane widths fit 40 percent of the window held between 300 and
  // 420: 640 gives 300, 900 gives 360 and 1200 gives 420. A fold over the full height at 400 sets
  // the width to 400. The three other hinges, one too short and two leaving a side of 350 or less,
  // are ignored, and 800 gives 320.
  const QList<Case> cases{
      {{640, 560}, {}, {true, 300, 1, false}},
      {{639, 900}, {}, {false, 639, 1, false}},
      {{800, 559}, {}, {false, 800, 1, false}},
      {{1200, 800}, {}, {true, 420, 1, false}},
      {{900, 700}, {}, {true, 360, 1, false}},
      {{800, 600}, {{T::fold, QRectF(400, 0, 0, 600)}}, {true, 400, 1, true}},
      {{800, 600}, {{T::hinge, QRectF(400, 0, 0, 200)}}, {true, 320, 1, false}},
      {{800, 600}, {{T::hinge, QRectF(350, 0, 100, 600)}}, {true, 320, 1, false}},
      {{800, 600}, {{T::hinge, QRectF(200, 0, 10, 600)}}, {true, 320, 1, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(QvPane::from(c.size, c.features), c.want) << c.size.width() << "x" << c.size.height();
}

TEST(InputLimits, FormatEveryEdit) {
  using namespace input_limits;
  // Letters and spaces are dropped before the cut to six: the digits 1234567 become 123456.
  // Cutting first would leave only 1234.
  EXPECT_EQ(apply(qvCodeInput(), QStringLiteral("12a3 4567")), QStringLiteral("123456"));
  EXPECT_EQ(apply(qvNicknameInput(), QString(21, QLatin1Char('x'))).size(), 20);
  // Spaces go from the middle as well as the ends, the wide ideographic one included.
  EXPECT_EQ(apply(qvEmailInput(), QStringLiteral(" a b@c.d\u3000")), QStringLiteral("ab@c.d"));
  EXPECT_EQ(apply(qvPasswordInput(), QString(40, QLatin1Char('p'))).size(), 32);

  // Five characters are too few and 33 too many, while 32, the most the input field lets through,
  // is accepted.
  EXPECT_TRUE(passwordProblem(QStringLiteral("12345")).has_value());
  EXPECT_FALSE(passwordProblem(QString(32, QLatin1Char('p'))).has_value());
  EXPECT_TRUE(passwordProblem(QString(33, QLatin1Char('p'))).has_value());

  QvLimitValidator validator(qvEmailInput());
  QString typed = QStringLiteral("ab cd");
  int pos = 5;
  // The validator corrects the text in place instead of refusing it. One space before the cursor
  // is removed, so the cursor moves from 5 to 4 and stays behind the same letter.
  EXPECT_EQ(validator.validate(typed, pos), QValidator::Acceptable);
  EXPECT_EQ(typed, QStringLiteral("abcd"));
  EXPECT_EQ(pos, 4);
}

TEST(Backdrop, DecodeWidthAndWallDots) {
  // The width is window width times pixel ratio, held between 400 and 2400: 300 x 1 is raised to
  // 400, 1600 x 2 = 3200 is cut to 2400, and 900 x 1.5 passes as 1350.
  EXPECT_EQ(chat_skin::backdropDecodeWidth(300, 1), 400);
  EXPECT_EQ(chat_skin::backdropDecodeWidth(1600, 2), 2400);
  EXPECT_EQ(chat_skin::backdropDecodeWidth(900, 1.5), 1350);
  EXPECT_EQ(chat_skin::backdropDecodeWidth(0, 0), 1600);  // no window metrics: 800 at ratio 2

  // "paper" has no dots; "sky" puts one at (8, 18).
  for (const bool dark : {false, true}) {
    for (const QvWallTone& tone : chat_skin::wallTones()) {
      QImage image(60, 40, QImage::Format_ARGB32);
      QPainter p(&image);
      chat_skin::paintWall(p, QSizeF(60, 40), tone, dark);
      // The painter has to finish before the image's pixels are read.
      p.end();
      const QColor dot = image.pixelColor(8, 18);
      // Eight pixels above the dot in the same column, so the two colours should differ just when
      // the tone has dots.
      const QColor beside = image.pixelColor(8, 10);
      EXPECT_EQ(dot != beside, tone.dots) << tone.id.toStdString() << dark;
    }
  }
}
