// The sticker store: its load, retry and reload, the rows' lines and
// strips, and adding a pack from its row.
#include <gtest/gtest.h>

#include "kit/l10n.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using l10n::L;

namespace {

// A test that names no featured packs still sends the key, with an empty array, so the page gets
// both lists in each reply.
Json storeReply(Json official, Json featured = Json::array()) {
  return Json{{"official", std::move(official)}, {"featured", std::move(featured)}};
}

// One tag follows the count, picked in a fixed order: the artist's credit, then official, Telegram
// and mine. The first three cases also set a flag that must lose: the credited pack is official
// too, yet reads "Fluent".
TEST(StickerLines, SubtitleCreditsTheArtistElseTagsThePack) {
  // The expected lines are Chinese literals, so the language is pinned for the loop and the choice
  // dropped at the end; left set, it would carry into later tests of the same process.
  l10n::qvApplyLang(l10n::QvLang::zh);
  struct Case {
    const char* name;
    Json extra;
    const char* expected;
  };
  const Case cases[] = {
      {"credited", Json{{"credit", {{"name", "Fluent"}, {"license", "MIT"}}}, {"official", true}}, "3 个表情 · Fluent"},
      {"official first", Json{{"official", true}, {"source", "tg"}, {"mine", true}}, "3 个表情 · 官方"},
      {"telegram before mine", Json{{"source", "tg"}, {"mine", true}}, "3 个表情 · 来自 Telegram"},
      {"mine", Json{{"mine", true}}, "3 个表情 · 我创建的"},
      {"no tag", Json::object(), "3 个表情"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sticker_pages::storeSubtitle(pack(1, 3, c.extra)), QString::fromUtf8(c.expected)) << c.name;
  }
  l10n::qvApplyLang(std::nullopt);
}

// Neighbouring widths may share a count: strips of 250 and 300 both show 5 previews, and 600 and
// 800 both show 8.
TEST(StickerLines, StripAndGridCountsFollowTheWidth) {
  const std::pair<double, int> strips[] = {{250, 5}, {300, 5}, {448, 7}, {600, 8}, {800, 8}};
  for (const auto& [width, n] : strips) EXPECT_EQ(sticker_pages::previewCount(width), n) << width;
  const std::pair<double, int> grids[] = {{200, 4}, {300, 4}, {360, 5}, {640, 8}};
  for (const auto& [width, n] : grids) EXPECT_EQ(sticker_pages::sheetColumns(width), n) << width;
}

TEST(StickerLines, OnlyWebAddressesOfACreditOpen) {
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/microsoft/fluentui-emoji", true},
      {"http://example.org/art", true},
      {"file:///usr/share/applications/x.desktop", false},
      {"/home/user/run.sh", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) EXPECT_EQ(sticker_pages::opensCreditUrl(QString::fromUtf8(url)), opens) << url;
}

class StickerStore : public StickerPages {
 protected:
  // Pushes the page first, since its opening makes the "store" call that is answered here, then
  // waits for the official list to be set.
  StickerStorePage* loaded(Json reply) {
    auto* page = push(new StickerStorePage(shelf, social));
    held.answer(QStringLiteral("store"), std::move(reply));
    settleUntil([&] { return page->official().has_value(); });
    return page;
  }
};

TEST_F(StickerStore, AFailedLoadOffersRetryAndAFailedReloadKeepsTheLists) {
  auto* page = push(new StickerStorePage(shelf, social));
  held.fail(QStringLiteral("store"), QStringLiteral("商店维护中"));
  ASSERT_TRUE(settleUntil([&] { return page->retryButton() != nullptr; }));
  EXPECT_EQ(page->error(), QStringLiteral("商店维护中"));
  EXPECT_EQ(page->retryButton()->text(), L(QStringLiteral("重试")));
  EXPECT_TRUE(page->rowIDs().isEmpty());

  page->retryButton()->click();
  // Two official packs and one featured: the rows come out in that order, 1, 2, 3.
  held.answer(QStringLiteral("store"), storeReply(Json::array({packJson(1, 3), packJson(2, 3)}),
                                                  Json::array({packJson(3, 2)})));
  ASSERT_TRUE(settleUntil([&] { return page->official().has_value(); }));
  const QStringList shown{packID(1), packID(2), packID(3)};
  EXPECT_EQ(page->rowIDs(), shown);
  EXPECT_EQ(page->error(), QString());

  page->reload();
  held.fail(QStringLiteral("store"));
  // The lists stay set during a reload, so official() cannot tell when it ends; only reloading()
  // can.
  ASSERT_TRUE(settleUntil([&] { return !page->reloading(); }));
  EXPECT_EQ(page->rowIDs(), shown);
  EXPECT_FALSE(page->retryButton());
  // One call each for the first load, the retry and the reload.
  EXPECT_EQ(held.count(QStringLiteral("store")), 3);
}

TEST_F(StickerStore, AnAddRunsOnceAndAFailureToastsAndRestoresTheButton) {
  auto* page = loaded(storeReply(Json::array({packJson(1, 3)})));
  QAbstractButton* pill = page->pill(packID(1));
  ASSERT_TRUE(pill);
  pill->click();
  // Calls the page directly, because a disabled button would swallow a second click and hide
  // whether the page itself refuses a pack already in flight.
  page->toggle(pack(1, 3));
  EXPECT_EQ(held.count(QStringLiteral("install")), 1);
  EXPECT_FALSE(pill->isEnabled());
  held.fail(QStringLiteral("install"), QStringLiteral("添加失败"));
  ASSERT_TRUE(settleUntil([&] { return !page->inFlight(packID(1)); }));
  EXPECT_TRUE(pill->isEnabled());
  EXPECT_EQ(pill->text(), L(QStringLiteral("添加")));
  EXPECT_EQ(toastSoon(), QStringLiteral("添加失败"));

  // Drops the first attempt's toast, so that the last check speaks for the second attempt alone.
  clearToast();
  pill->click();
  held.answer(QStringLiteral("install"), mineJson(2, {1}));
  held.answer(QStringLiteral("packs"), packsReply({packJson(1, 3)}));
  // The install reply is followed by a fresh "packs" list, and the pill reads as added once the
  // shelf holds the pack.
  ASSERT_TRUE(settleUntil([&] { return !page->inFlight(packID(1)) && shelf->has(packID(1)); }));
  EXPECT_EQ(pill->text(), L(QStringLiteral("已添加")));
  test_support::drainEvents();
  EXPECT_EQ(toast(), std::nullopt);
}

TEST_F(StickerStore, ThePageClosedMidLoadLeavesQuietly) {
  auto* page = push(new StickerStorePage(shelf, social));
  // Makes sure the load is under way before the page closes; the failure below then reaches a page
  // that is already gone.
  held.next(QStringLiteral("store"));
  stack->close(page);
  reap();
  held.fail(QStringLiteral("store"));
  test_support::drainEvents();
  EXPECT_EQ(toast(), std::nullopt);
}

}  // namespace
