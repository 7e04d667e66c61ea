// The kit's app bar: the back arrow, actions at the end, and live
// language, scale and theme changes.
#include <cmath>
#include <memory>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_app_bar.h"
#include "test_support.h"

namespace {

// Shows a ZkAppBar under an off-screen root widget and checks its back arrow, the layout of its
// actions and its response to changed settings. The fixture pins the global theme mode, scale and
// language before each test, and its show() gives the bar a parent, a width and a first layout.
// Changes to the settings or to the set of actions are followed by drained events, because the
// bar's geometry and colours are read only after the event loop has run.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// A fixed-size stand-in for a bar action.
class Box : public QWidget {
 public:
  explicit Box(QSize size) : size_(size) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

class AppBar : public ::testing::Test {
 protected:
  void SetUp() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    root_.setAttribute(Qt::WA_DontShowOnScreen);
    themeRoot_ = std::make_unique<QvThemeRoot>(&root_);
  }
  void TearDown() override {
    // These settings are process-wide, so they are set again here rather than left at a test's
    // values.
    app_theme::appThemeMode().set(QvThemeMode::system);
    app_theme::appDeskScale().set(1.05);
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
  }
  ZkAppBar* show(ZkAppBar* bar, int width = 400) {
    // The parent owns the bar from here on, so tests need not delete it.
    bar->setParent(&root_);
    root_.resize(width, 200);
    bar->setGeometry(0, 0, width, bar->height());
    root_.show();
    test_support::drainEvents();
    return bar;
  }

  // Declared before themeRoot_ and so destroyed after it: the theme root goes while its widget
  // still exists.
  QWidget root_;
  std::unique_ptr<QvThemeRoot> themeRoot_;
};

}  // namespace

TEST_F(AppBar, BackArrowRunsTheCallbackAndSignals) {
  int backs = 0;
  auto* bar = show(new ZkAppBar([] { return QStringLiteral("Title"); }, [&backs] { ++backs; }));
  QSignalSpy spy(bar, &ZkAppBar::backClicked);
  QAbstractButton* back = bar->findChild<QAbstractButton*>(QStringLiteral("back"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back, bar->backButton());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(spy.count(), 1);

  // Without a callback there is no arrow to press.
  auto* bare = show(new ZkAppBar([] { return QStringLiteral("Title"); }));
  EXPECT_EQ(bare->backButton(), nullptr);
  EXPECT_EQ(bare->findChild<QAbstractButton*>(QStringLiteral("back")), nullptr);
}

TEST_F(AppBar, BackThatClosesThePageAtOnceIsSafe) {
  // Captured by reference, so the callback sees the pointer assigned after construction.
  ZkAppBar* bar = nullptr;
  bool closed = false;
  bar = show(new ZkAppBar([] { return QStringLiteral("Title"); }, [&] {
    delete bar;
    closed = true;
  }));
  // The button dies with its bar inside its own click, so only the local flag is read afterwards.
  bar->backButton()->click();
  EXPECT_TRUE(closed);
}

TEST_F(AppBar, ActionsStandAtTheEndAndKeepTheTitleClear) {
  app_theme::appDeskScale().set(1.3);
  test_support::drainEvents();
  auto* wide = new Box(QSize(90, 30));
  auto* small = new Box(QSize(24, 24));
  auto* bar = show(new ZkAppBar([] { return QStringLiteral("A title long enough to need eliding, and then some more"); },
                                [] {}, {wide, small}));
  // At scale 1.3 the end margin is ceil(10.4) = 11 and the gap ceil(5.2) = 6.
  const int end = static_cast<int>(std::ceil(8 * 1.3)), gap = static_cast<int>(std::ceil(4 * 1.3));
  EXPECT_EQ(bar->height(), static_cast<int>(std::ceil(52 * 1.3)));
  EXPECT_EQ(small->geometry(), QRect(400 - end - 24, (bar->height() - 24) / 2, 24, 24));
  // QRect::right() is the last pixel inside, hence the + 1: small starts at 400 - 11 - 24 = 365,
  // so wide ends at 359.
  EXPECT_EQ(wide->geometry().right() + 1 + gap, small->x());
  EXPECT_LE(bar->titleRect().right(), wide->x());
  EXPECT_GE(bar->titleRect().left(), bar->backButton()->geometry().right());
  EXPECT_NEAR(bar->titleRect().center().x(), 200, 1);

  // An action its owner deletes leaves the bar; the others close up.
  delete small;
  bar->resize(380, bar->height());
  test_support::drainEvents();
  // With small gone its gap goes too, and wide ends at 380 - 11 = 369.
  EXPECT_EQ(wide->geometry().right() + 1, 380 - end);
}

TEST_F(AppBar, FollowsLanguageScaleAndTheme) {
  auto* bar = show(new ZkAppBar([] { return L(u"聊天背景"); }, [] {}));
  auto surfaceAt = [bar] { return bar->grab().toImage().pixelColor(bar->width() * 3 / 4, 2); };
  EXPECT_EQ(bar->height(), 52);
  EXPECT_EQ(surfaceAt(), QColor::fromRgba(0xFFFFFFFF));
  EXPECT_EQ(bar->backButton()->toolTip(), QStringLiteral("返回"));

  l10n::qvApplyLang(l10n::QvLang::en);
  app_theme::appDeskScale().set(1.3);
  app_theme::appThemeMode().set(QvThemeMode::dark);
  test_support::drainEvents();
  EXPECT_EQ(bar->title(), QStringLiteral("Chat background"));
  EXPECT_EQ(bar->backButton()->toolTip(), L(u"返回"));
  EXPECT_NE(bar->backButton()->toolTip(), QStringLiteral("返回"));
  EXPECT_EQ(bar->height(), static_cast<int>(std::ceil(52 * 1.3)));
  EXPECT_EQ(bar->backButton()->height(), bar->height());
  EXPECT_EQ(surfaceAt(), QColor::fromRgba(0xFF0F1623));
}
