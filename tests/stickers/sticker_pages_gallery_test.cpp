// Pictures of the sticker store and a pack's sheet in light and dark
// appearance, written under the build folder's "shots".
#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using editing_test::shoot;

namespace {

class PagesGallery : public StickerPages {
 protected:
  void TearDown() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    StickerPages::TearDown();
  }
  static QString name(const char* what, bool dark) {
    return QStringLiteral("sticker_pages_%1_%2.png").arg(QLatin1String(what), dark ? u"dark" : u"light");
  }
};

TEST_F(PagesGallery, TheStoreLoadedAndFailed) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    auto* failed = push(new StickerStorePage(shelf, social));
    held.fail(QStringLiteral("store"), QStringLiteral("商店维护中"));
    ASSERT_TRUE(settleUntil([&] { return failed->retryButton() != nullptr; }));
    reap();
    shoot(window.get(), name("store_failed", dark));
    stack->close(failed);
    reap();

    auto* page = push(new StickerStorePage(shelf, social));
    held.answer(QStringLiteral("store"),
                Json{{"official", Json::array({packJson(1, 6, Json{{"official", true}}), packJson(2, 6)})},
                     {"featured", Json::array()}});
    ASSERT_TRUE(settleUntil([&] { return page->official().has_value(); }));
    reap();
    const QImage shot = shoot(window.get(), name("store", dark));
    // The add pill is filled with the accent colour.
    QAbstractButton* pill = page->pill(packID(1));
    ASSERT_TRUE(pill);
    const QPoint inPill = pill->mapTo(window.get(), QPoint(6, pill->height() / 2));
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(inPill), Zk::accent(*app_theme::currentTheme()), 12));
    // The page behind the lists follows the appearance.
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 2).lightness() < 80, dark);
    stack->close(page);
    reap();
  }
}

TEST_F(PagesGallery, ThePackSheetWithItsAddButton) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    StickerPackSheet* sheet = openSheet({QString(), QString(), pack(1, 9, Json{{"credit", {{"name", "Fluent"}, {"license", "MIT"}}}})});
    ASSERT_TRUE(sheet);
    held.fail(QStringLiteral("pack"));
    reap();
    const QImage shot = shoot(window.get(), name("sheet_add", dark));
    QAbstractButton* add = sheet->actionButton();
    ASSERT_TRUE(add);
    const QPoint inButton = add->mapTo(window.get(), QPoint(8, add->height() / 2));
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(inButton), Zk::accent(*app_theme::currentTheme()), 12));
    sheet->pop();
    reap();
  }
}

}  // namespace
