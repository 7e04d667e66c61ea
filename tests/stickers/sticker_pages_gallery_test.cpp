// Pictures of the sticker pages in light and dark appearance, written
// under the build folder's "shots": the store, a pack's sheet in each of
// its button states, the own stickers, the edit grid and its menu, the
// import at work and the credits.
#include <gtest/gtest.h>

#include "kit/zk_text_field.h"

#include "kit/app_theme.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using namespace std::chrono_literals;
using editing_test::shoot;
using picture_probes::countNear;
using picture_probes::rectIn;
using sticker_pages::PackAction;
using l10n::L;

namespace {

// Brings one sticker page at a time to a chosen state by answering or failing its held service
// calls, saves a picture in light and in dark, and probes some pixels of it. A round sets the
// mode, opens the page, settles its calls, shoots, and then closes the page and reaps before the
// next round begins. Window, stack, shelf, held calls and clock come from the fixture and are
// shared by both rounds, so a page left open or a call left waiting would leak into the second
// picture. Expected colours are read from the current theme, which lets one probe serve both
// appearances.
class PagesGallery : public StickerPages {
 protected:
  // The mode is application-wide and the loops end on dark, so it goes back to light here;
  // otherwise the next test in the same process would start dark.
  void TearDown() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    StickerPages::TearDown();
  }
  // Gives names such as sticker_pages_store_dark.png. The appearance is part of the name so that
  // the second round doesn't overwrite the picture of the first.
  static QString name(const char* what, bool dark) {
    return QStringLiteral("sticker_pages_%1_%2.png").arg(QLatin1String(what), dark ? u"dark" : u"light");
  }
  // Looked up at the call instead of kept in a field, so it follows the mode the loop has just
  // set.
  static const QvTheme& theme() { return *app_theme::currentTheme(); }
  // A visible widget of `type` named `object` on an overlay still open, or
  // on a page.
  template <typename W>
  W* openOne(const QString& object) const {
    for (W* w : window->findChildren<W*>(object)) {
      // A widget outside an overlay has no route and passes on visibility alone. One whose route
      // was popped is skipped even if it is still visible, since a closed overlay can linger under
      // the window.
      const ZkRoute* route = ZkRoute::of(w);
      if (w->isVisible() && (!route || !route->popped())) return w;
    }
    return nullptr;
  }
  // Hands out the shelf's own record, so a sheet opened with it shows what the installs left
  // there. A pack that isn't on the shelf yields pack(n, 0) instead of a failure.
  StickerPack onShelf(int n) const {
    for (const StickerPack& p : shelf->packs()) {
      if (p.id == packID(n)) return p;
    }
    return pack(n, 0);
  }
  // Pack 2 of another user and pack 3 of the user's own, both on the shelf.
  void shelveTwo() {
    const Json own{{"mine", true}};
    // An install takes two replies in this order: the install call, which returns the ids now on
    // the shelf, and then a packs call, which brings their records. The pack counts as shelved
    // after the second one.
    auto first = shelf->install(pack(2, 6));
    held.answer(QStringLiteral("install"), mineJson(2, {2}));
    held.answer(QStringLiteral("packs"), packsReply({packJson(2, 6)}));
    ASSERT_TRUE(settleUntil([&] { return shelf->has(packID(2)); }));
    auto second = shelf->install(pack(3, 6, own));
    held.answer(QStringLiteral("install"), mineJson(3, {2, 3}));
    // This call is taken by hand because its reply depends on its body: just the ids asked for are
    // answered. The helper therefore works whether the shelf fetches pack 2 again or asks for pack
    // 3 alone.
    HeldCalls::Call& fetch = held.next(QStringLiteral("packs"));
    Json answer = Json::array();
    for (const Json& id : fetch.body["ids"]) {
      if (id == packID(2).toStdString()) answer.push_back(packJson(2, 6));
      if (id == packID(3).toStdString()) answer.push_back(packJson(3, 6, own));
    }
    fetch.reply->succeed(Json{{"packs", answer}});
    // Pack 2 is checked again because the second install must add to the shelf, not replace what
    // was there.
    ASSERT_TRUE(settleUntil([&] { return shelf->has(packID(2)) && shelf->has(packID(3)); }));
  }
};

TEST_F(PagesGallery, TheStoreLoadedAndFailed) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    auto* failed = push(new StickerStorePage(shelf, social));
    held.fail(QStringLiteral("store"), QStringLiteral("商店维护中"));
    // The retry button is null until the failure has reached the page, so this wait keeps the
    // picture from showing the loading state.
    ASSERT_TRUE(settleUntil([&] { return failed->retryButton() != nullptr; }));
    reap();
    shoot(window.get(), name("store_failed", dark));
    // The failed page is closed before the working one opens, so the next "store" call belongs to
    // the new page.
    stack->close(failed);
    reap();

    auto* page = push(new StickerStorePage(shelf, social));
    held.answer(QStringLiteral("store"),
                Json{{"official", Json::array({packJson(1, 6, Json{{"official", true}}), packJson(2, 6)})},
                     {"featured", Json::array()}});
    // The official list is an empty optional until the reply has been read, which tells "not
    // loaded" from "loaded but empty".
    ASSERT_TRUE(settleUntil([&] { return page->official().has_value(); }));
    reap();
    const QImage shot = shoot(window.get(), name("store", dark));
    // The add pill is filled with the accent colour.
    QAbstractButton* pill = page->pill(packID(1));
    ASSERT_TRUE(pill);
    // The probe must hit the fill and not the label, hence a point 6 pixels in from the left edge
    // at half height. mapTo turns it into window coordinates, which are those of the picture.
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
    // The sheet asks for the pack itself on opening. Failing that call leaves it with the record
    // it was given, so the picture doesn't depend on a second reply.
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

TEST_F(PagesGallery, ThePackSheetWithItsRemoveAndEditButtons) {
  // Shelved once for both rounds, because opening and popping the sheets leaves the shelf as it
  // is.
  shelveTwo();
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    struct Case {
      const char* shot;
      int pack;
      PackAction action;
    };
    // Both packs are on the shelf, so ownership decides the button: pack 2 belongs to someone else
    // and can be removed, pack 3 is the user's own and can be edited.
    for (const Case& c : {Case{"sheet_remove", 2, PackAction::remove}, Case{"sheet_edit", 3, PackAction::edit}}) {
      StickerPackSheet* sheet = openSheet({QString(), QString(), onShelf(c.pack)});
      ASSERT_TRUE(sheet);
      held.fail(QStringLiteral("pack"));
      reap();
      // A fatal check, since the branch below picks its colour probes by the expected action and
      // would mislead on a different button.
      ASSERT_EQ(sheet->action(), c.action) << c.shot;
      const QImage shot = shoot(window.get(), name(c.shot, dark));
      const QRect button = rectIn(window.get(), sheet->actionButton());
      const QColor surface = Zk::surface(theme());
      if (c.action == PackAction::remove) {
        // An outline and a label in the danger colour on the sheet itself.
        EXPECT_GT(countNear(shot, button, Zk::danger(), 40), 30) << c.shot;
        // The most frequent colour in the button being the sheet's surface shows that there is no
        // fill, so the danger pixels counted above can only be outline and text.
        EXPECT_TRUE(picture_probes::near(picture_probes::dominant(shot, button), surface, 6)) << c.shot;
      } else {
        // A tonal fill: the accent faintly over the sheet.
        const QColor accent = Zk::accent(theme());
        // Mixes 86 parts surface with 14 parts accent per channel in integers. A surface channel
        // of 255 over an accent channel of 0 gives 21930 / 100 = 219; the tolerance of 8 below
        // absorbs the rounding.
        const QColor tonal((surface.red() * 86 + accent.red() * 14) / 100,
                           (surface.green() * 86 + accent.green() * 14) / 100,
                           (surface.blue() * 86 + accent.blue() * 14) / 100);
        EXPECT_TRUE(picture_probes::near(picture_probes::dominant(shot, button), tonal, 8)) << c.shot;
        EXPECT_GT(countNear(shot, button, accent, 40), 30) << "the label in the accent colour";
      }
      EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, rectIn(window.get(), sheet->cells().first()))),
                dark);
      sheet->pop();
      reap();
    }
  }
}

TEST_F(PagesGallery, TheOwnStickersPage) {
  shelveTwo();
  auto owning = shelf->sync(true);
  Json mine = mineJson(4, {2, 3});
  // Two packs are on the shelf but one is owned, so the waits below expect an owned list of size 1
  // while the rows further down number 2.
  mine["owned"] = Json::array({packID(3).toStdString()});
  held.answer(QStringLiteral("mine"), mine);
  ASSERT_TRUE(settleUntil([&] { return shelf->owned().size() == 1; }));
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    auto* page = push(new MyStickersPage(shelf, social));
    // The page asks for "mine" itself when it opens, apart from the shelf's sync above, so the
    // same reply is given again in both rounds.
    held.answer(QStringLiteral("mine"), mine);
    ASSERT_TRUE(settleUntil([&] { return page->owned().size() == 1; }));
    reap();
    const QImage shot = shoot(window.get(), name("own", dark));
    const QList<QWidget*> removers = page->findChildren<QWidget*>(QStringLiteral("stickerRemovePack"));
    ASSERT_EQ(removers.size(), 2);
    for (QWidget* r : removers) EXPECT_GT(countNear(shot, rectIn(window.get(), r), Zk::danger(), 60), 5);
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("stickerDragHandle")).size(), 2);
    EXPECT_EQ(picture_probes::looksDark(shot.pixelColor(2, shot.height() - 2)), dark);
    stack->close(page);
    reap();
  }
}

TEST_F(PagesGallery, TheEditGridAndItsStickerMenu) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    auto* page = push(new StickerPackEditPage(shelf, social, pack(3, 7, Json{{"mine", true}}), false));
    held.fail(QStringLiteral("pack"));
    reap();
    const QImage grid = shoot(window.get(), name("edit_grid", dark));
    const QList<QAbstractButton*> cells = page->cells();
    // Seven stickers plus the add tile make eight cells, and the add tile comes first.
    ASSERT_EQ(cells.size(), 8);
    // The add tile: its plus and label in the accent colour.
    EXPECT_GT(countNear(grid, rectIn(window.get(), cells.first()), Zk::accent(theme()), 40), 40);
    EXPECT_EQ(picture_probes::looksDark(grid.pixelColor(2, grid.height() - 2)), dark);

    // Index 1 is the second sticker, so there is one in front of it and the menu can offer the
    // move forward that is looked up below.
    page->stickerMenu(page->pack().stickers[1], 1);
    QAbstractButton* remove = nullptr;
    ASSERT_TRUE(settleUntil([&] {
      remove = button(L(QStringLiteral("删除")));
      // The button exists before the menu has finished opening. Waiting for the route's value to
      // reach 1 keeps a half-open menu, with paler colours, out of the picture.
      return remove && ZkRoute::of(remove) && ZkRoute::of(remove)->value() >= 1;
    }));
    reap();
    const QImage menu = shoot(window.get(), name("edit_menu", dark));
    EXPECT_GT(countNear(menu, rectIn(window.get(), remove), Zk::danger(), 40), 10) << "delete is drawn as dangerous";
    ASSERT_TRUE(button(L(QStringLiteral("往前移"))));
    // The page behind the menu is dimmed.
    EXPECT_LT(menu.pixelColor(2, 80).lightness(), grid.pixelColor(2, 80).lightness());
    zk_style::closeRoute(remove);
    reap();
    stack->close(page);
    reap();
  }
}

TEST_F(PagesGallery, TheImportAtWorkWithItsCount) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    run(importTelegramPack(stack->top(), shelf, social, &clock), std::make_shared<bool>(false));
    StickerImportDialog* dialog = nullptr;
    ASSERT_TRUE(settleUntil([&] {
      for (auto* d : window->findChildren<StickerImportDialog*>()) {
        // The dialog of the first round may still be under the window, so popped ones are skipped,
        // and one still opening is waited for.
        if (!d->popped() && d->value() >= 1) dialog = d;
      }
      return dialog != nullptr;
    }));
    dialog->field()->setText(QStringLiteral("https://t.me/addstickers/cats"));
    dialog->startButton()->click();
    held.answer(QStringLiteral("import"), Json{{"job", "job-1"}, {"state", "running"}, {"done", 0}, {"total", 0}});
    // Lets the dialog take in the first reply and start waiting on the clock. If the clock moved
    // first, the two seconds would pass before that wait had begun.
    test_support::drainEvents();
    clock.advance(2s);
    held.answer(QStringLiteral("import/state"), Json{{"job", "job-1"}, {"state", "running"}, {"done", 12}, {"total", 40}});
    // 12 and 40 are the done and total of the last reply; the 2 seconds are what the test clock
    // was advanced by.
    ASSERT_TRUE(settleUntil([&] { return dialog->progressText() == QStringLiteral("正在导入：12 / 40（2 秒）"); }));
    reap();
    const QImage shot = shoot(window.get(), name("import_busy", dark));
    auto* progress = openOne<QWidget>(QStringLiteral("stickerImportProgress"));
    ASSERT_TRUE(progress);
    // The ring beside the count turns in the accent colour; "导入" waits.
    const QRect row = rectIn(window.get(), progress->parentWidget());
    EXPECT_GT(countNear(shot, row, Zk::accent(theme()), 40), 5);
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, rectIn(window.get(), dialog->field()->parentWidget()))), dark);
    dialog->leaveButton()->click();
    reap();
    // Leaving closes the dialog, but the import may still be waiting on the clock or on a call.
    // Advancing and then failing what is held lets it end before the next round.
    clock.advance(5s);
    held.failAll();
    reap();
  }
}

TEST_F(PagesGallery, TheCredits) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    auto* page = push(new StickerCreditsPage(social.line().endpoints(), nullptr));
    // No call is answered here: the cards are there without a reply from the service.
    reap();
    const QImage shot = shoot(window.get(), name("credits", dark));
    const QList<QWidget*> cards = page->findChildren<QWidget*>(QStringLiteral("stickerCreditCard"));
    const QList<QWidget*> links = page->findChildren<QWidget*>(QStringLiteral("stickerCreditLink"));
    ASSERT_EQ(cards.size(), 2);
    ASSERT_EQ(links.size(), 2);
    for (int i = 0; i < 2; ++i) {
      // The most frequent colour of a card is its background, so the text on it doesn't disturb
      // the comparison.
      EXPECT_TRUE(picture_probes::near(picture_probes::dominant(shot, rectIn(window.get(), cards[i])), Zk::card(theme()), 6));
      EXPECT_GT(countNear(shot, rectIn(window.get(), links[i]), Zk::accent(theme()), 40), 10) << "the address in the accent colour";
    }
    EXPECT_EQ(picture_probes::looksDark(shot.pixelColor(2, shot.height() - 2)), dark);
    stack->close(page);
    reap();
  }
}

}  // namespace
