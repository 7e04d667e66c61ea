// The pins page: its pictures with pins and without, light and dark, and a
// pin without text that still opens.
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "info_pages_support.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "social/group_pins_page.h"

using namespace info_pages_test;

namespace {

// Shows the pins page in a real window, once per appearance, and checks both its widgets and the
// pixels of a grabbed picture. SetUp fixes the theme before the window is built, and TearDown
// drops the window before handing the mode back to the system. The pins are given straight to the
// page, so no service is involved, and opening one is seen through a callback that records its ID.
class PinsPage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    useLightChinese();
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<Window>();
  }
  void TearDown() override {
    window.reset();
    settle();
    app_theme::appThemeMode().set(QvThemeMode::system);
  }
  QImage shot(const QString& name) {
    settle();
    const QImage image = window->get()->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/group_pins_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  std::unique_ptr<Window> window;
};

TEST_P(PinsPage, ListsThePinsInOrderAndOpensOneWithoutText) {
  QStringList opened;
  // The second pin has no text and the third no sender, so each gap is tested apart from the
  // other.
  const QList<GroupPin> pins{{"m1", "周六下午三点集合", "Amy", 4}, {"m2", "", "Bob", 7}, {"m3", "带上报名表", "", 9}};
  auto* page = new GroupPinsPage(pins, [&opened](const QString& id) { opened << id; });
  window->stack->show(page, {QStringLiteral("pins")});
  const QImage image = shot(QStringLiteral("list"));
  EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(image, QRect(0, 300, 420, 400))), GetParam());
  const QList<QWidget*> rows = page->rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_LT(rows[0]->y(), rows[1]->y());
  EXPECT_LT(rows[1]->y(), rows[2]->y());
  EXPECT_EQ(rows[1]->findChild<ZkLabel*>(QStringLiteral("pinText"))->text(), QStringLiteral("这条置顶没有预览"));
  // An empty sender gets no label at all, rather than an empty one.
  EXPECT_EQ(rows[2]->findChild<ZkLabel*>(QStringLiteral("pinName")), nullptr);
  // The sender's name is blue.
  const QColor blue = GetParam() ? QColor::fromRgba(0xFF64B5F6) : Zk::brand();
  auto* name = rows[0]->findChild<ZkLabel*>(QStringLiteral("pinName"));
  ASSERT_NE(name, nullptr);
  EXPECT_GT(picture_probes::countNear(image, picture_probes::rectIn(window->get(), name), blue, 60), 5);

  click(rows[1]);
  // The row without a preview still hands over its ID, and the page stays open afterwards.
  EXPECT_EQ(opened, QStringList{"m2"});
  EXPECT_TRUE(page->isVisible());
  // Down moves to the next pin, Enter opens it.
  rows[1]->setFocus();
  QTest::keyClick(rows[1], Qt::Key_Down);
  // Enter goes to whichever widget has the focus after Down. Getting "m3" therefore proves that
  // the focus moved on from the second row.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(opened, (QStringList{"m2", "m3"}));
}

TEST_P(PinsPage, WithoutPinsSaysSo) {
  // The open callback can stay empty because there are no rows to press.
  auto* page = new GroupPinsPage({}, {});
  window->stack->show(page, {QStringLiteral("pins")});
  const QImage image = shot(QStringLiteral("empty"));
  auto* empty = page->findChild<ZkLabel*>(QStringLiteral("pinsEmpty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("还没有置顶消息"));
  EXPECT_GT(picture_probes::distinctColours(image, picture_probes::rectIn(window->get(), empty)), 2);
  EXPECT_TRUE(page->rows().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Appearance, PinsPage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
