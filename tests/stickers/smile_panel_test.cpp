/*
 * Tests the chat's smile panel and its sticker grid on a shelf that cannot reach its service. A
 * shelf record is written to a temporary local store and loaded from there, so each test knows
 * exactly which recents, favourites and packs it has. The panel tests follow the emoji or sticker
 * choice between the memory of one run and the stored preference; the grid tests cover layout,
 * tabs, scrolling and previews. Much of this finishes later, so results are polled or events
 * drained before checking. The store must be open before a shelf is made and outlive its
 * background work.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "core/chat_api.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "stickers/emoji_panel.h"
#include "stickers/sticker_panel.h"
#include "test_support.h"
#include "test_line.h"

using json_read::Json;
using l10n::L;

namespace {

// Returns false if the condition never comes true within the limit, so callers assert on the
// result and do not merely wait.
bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }

// A service that is never reached: syncs end quietly, favourites stay local.
class OfflineApi : public StickerApi {
 public:
  using StickerApi::StickerApi;

 protected:
  // The co_return is never reached, but it makes this function a coroutine. The exception
  // therefore travels in the task to whoever awaits it, and is not thrown at the call itself.
  QCoro::Task<Json> call(QString, Json, std::chrono::milliseconds) override {
    throw ChatApiException(QStringLiteral("网络异常，请检查"));
    co_return Json();
  }
};

// The number is written as 12 hex digits padded with zeros, so packID(10) is sp-00000000000a.
QString packID(int n) { return QStringLiteral("sp-%1").arg(n, 12, 16, QLatin1Char('0')); }

// The id is only the number within its pack, while the key holds both pack and number.
Json stickerJson(int pack, int n) {
  return Json{{"id", std::to_string(n)},
              {"pack", packID(pack).toStdString()},
              {"key", QStringLiteral("openim/sticker/%1/%2.webp").arg(packID(pack)).arg(n).toStdString()},
              {"emoji", "😀"}};
}

Json packJson(int n, int stickers) {
  Json list = Json::array();
  for (int i = 0; i < stickers; ++i) list.push_back(stickerJson(n, i));
  return Json{{"id", packID(n).toStdString()}, {"ver", 1}, {"title", "Pack " + std::to_string(n)}, {"stickers", list}};
}

// Each entry in packSizes makes one pack. A 0 makes a pack without stickers, which the shelf holds
// but the grid gives no tab.
struct ShelfShape {
  int recents = 0;
  int favs = 0;
  QList<int> packSizes;  // stickers per pack, in shelf order
};

class SmilePanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  // The order matters: the shelf goes first so it starts nothing new, then pool jobs finish, then
  // the events they posted are delivered, and only then does the store close.
  void TearDown() override {
    shelf.reset();
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    LocalStore::close();
  }
  // Packs are numbered from 1, so packSizes[0] becomes packID(1). Recents and favourites claim to
  // be from pack 1 but are numbered from 100 and 200, which keeps them apart from the pack's own
  // stickers, numbered from 0.
  StickerShelf& makeShelf(const ShelfShape& shape) {
    Json packs = Json::array();
    for (int i = 0; i < shape.packSizes.size(); ++i) packs.push_back(packJson(i + 1, shape.packSizes[i]));
    Json recent = Json::array(), favs = Json::array();
    for (int i = 0; i < shape.recents; ++i) recent.push_back(stickerJson(1, 100 + i));
    for (int i = 0; i < shape.favs; ++i) favs.push_back(stickerJson(1, 200 + i));
    const Json record{{"ver", 3}, {"packs", packs}, {"favs", favs}, {"recent", recent}};
    // The key ends in the user id of the session below. If the two differed, the shelf would not
    // find this record.
    EXPECT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.u1"), json_read::dumpQ(record)));
    shelf = std::make_unique<StickerShelf>(test_line::unused(), Session{QStringLiteral("u1"), QStringLiteral("t")},
                                           [](const Session& s, ScopeToken scope) {
                                             return std::make_unique<OfflineApi>(test_line::unused(), s, scope);
                                           });
    (void)shelf->load();
    EXPECT_TRUE(wait([&] { return shelf->ready(); }));
    return *shelf;
  }
  QTemporaryDir dir;
  std::unique_ptr<StickerShelf> shelf;
  // This case's run.
  smile_mode::Memory mode;
};

// The host owns the panel and deletes it, so callers keep plain pointers. Events are drained
// before returning so that a test can check the mode and its read count straight away.
ChatSmilePanel* panelWith(StickerShelf* shelf, QWidget* host, smile_mode::Memory& mode) {
  auto* panel = new ChatSmilePanel([](const QString&) {}, shelf, std::nullopt, {}, {}, {}, host, &mode);
  panel->resize(420, 300);
  panel->show();
  test_support::drainEvents();
  return panel;
}

// Goes by the type of the content widget, so anything but a sticker grid counts as emoji.
bool showsGrid(const ChatSmilePanel* p) { return qobject_cast<StickerGrid*>(p->content()) != nullptr; }

TEST_F(SmilePanelTest, TheModeIsReadOnceRememberedAndWrittenOnlyOnAChange) {
  QWidget host;
  StickerShelf& s = makeShelf({1, 0, {3}});
  // Without a shelf: emoji only, no bar, whatever is remembered.
  mode.remember(true);
  ChatSmilePanel* bare = panelWith(nullptr, &host, mode);
  EXPECT_FALSE(bare->modeBarShown());
  EXPECT_FALSE(showsGrid(bare));
  // Remembered stickers: a panel with a shelf opens on the grid, and a
  // later one too, neither reading the preference.
  ChatSmilePanel* first = panelWith(&s, &host, mode);
  EXPECT_TRUE(showsGrid(first));
  EXPECT_TRUE(first->modeBarShown());
  EXPECT_TRUE(showsGrid(panelWith(&s, &host, mode)));
  EXPECT_EQ(mode.reads(), 0);
  // Pressing the chip already shown writes nothing.
  first->switchTo(true);
  // The true came from remember() and not from the store, so a missing key proves that pressing
  // the shown chip wrote nothing.
  EXPECT_FALSE(LocalStore::contains(QStringLiteral("pavlor.smile.stickers")));
  first->switchTo(false);
  EXPECT_FALSE(showsGrid(first));
  EXPECT_EQ(LocalStore::getBool(QStringLiteral("pavlor.smile.stickers")), false);
  EXPECT_EQ(mode.remembered(), false);
}

TEST_F(SmilePanelTest, AStoredTrueOpensTheGridAndAValueOfAnotherTypeIsReadAgainNextTime) {
  QWidget host;
  host.show();
  StickerShelf& s = makeShelf({1, 0, {3}});
  ASSERT_TRUE(LocalStore::setBool(QStringLiteral("pavlor.smile.stickers"), true));
  ChatSmilePanel* panel = panelWith(&s, &host, mode);
  // The stored value arrives after the panel is already up, so the grid has to be waited for.
  ASSERT_TRUE(wait([&] { return showsGrid(panel); }));
  EXPECT_EQ(mode.reads(), 1);

  // The next run.
  smile_mode::Memory next;
  // The key now holds a string where a bool is expected. The panel falls back to emoji and
  // remembers nothing, so the following panel reads again and the count goes to 2.
  ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.smile.stickers"), QStringLiteral("yes")));
  ChatSmilePanel* odd = panelWith(&s, &host, next);
  EXPECT_FALSE(showsGrid(odd));
  EXPECT_EQ(next.reads(), 1);
  // This checks that nothing is remembered, which differs from the comparison with false at the
  // end, where emoji is a remembered answer.
  EXPECT_FALSE(next.remembered());
  panelWith(&s, &host, next);
  EXPECT_EQ(next.reads(), 2);
  // A missing key reads as emoji, and is remembered.
  ASSERT_TRUE(LocalStore::remove(QStringLiteral("pavlor.smile.stickers")));
  panelWith(&s, &host, next);
  EXPECT_EQ(next.remembered(), false);
}

TEST(StickerGridLayout, ColumnsCellsAndSections) {
  struct Case {
    double width;
    int columns;
    double cell;
  };
  // In each case the cell is (width - 12) / columns: 388 / 4 = 97, 988 / 11 and 188 / 4 = 47.
  // Width 200 keeps the four columns of width 400 although its cells are half the size.
  for (const Case& c : {Case{400, 4, 97}, Case{1000, 11, 988.0 / 11}, Case{200, 4, 47}}) {
    const sticker_grid::Metrics m = sticker_grid::metricsFor(c.width);
    EXPECT_EQ(m.columns, c.columns) << c.width;
    EXPECT_DOUBLE_EQ(m.cell, c.cell) << c.width;
  }
  QList<Sticker> recent;
  for (int i = 0; i < 30; ++i) recent << *Sticker::fromJson(stickerJson(1, i));
  StickerPack empty = *StickerPack::fromJson(packJson(2, 0));
  StickerPack full = *StickerPack::fromJson(packJson(3, 5));
  // Four candidates give two sections: the empty favourites and the empty pack are dropped, and
  // the 30 recents are cut to 6.
  const auto sections = sticker_grid::sections(recent, {}, {empty, full}, 6);
  ASSERT_EQ(sections.size(), 2);
  EXPECT_EQ(sections[0].key, QStringLiteral("recent"));
  EXPECT_EQ(sections[0].stickers.size(), 6);
  EXPECT_EQ(sections[1].key, packID(3));
}

TEST_F(SmilePanelTest, LongPressOpensOnlyPackTabsAndTheCloseMarkEmptiesTheRecents) {
  StickerShelf& s = makeShelf({3, 2, {4, 0, 2}});
  QStringList opened;
  StickerGrid grid(&s, std::nullopt, [&](const QString& id) { opened << id; }, {}, {});
  grid.resize(420, 300);
  grid.show();
  test_support::drainEvents();
  // The tabs are recents, favourites, pack 1 and pack 3, as pack 2 has no stickers. Tab 2 is
  // therefore pack 1, the first that a long press may open.
  ASSERT_EQ(grid.sections().size(), 4);
  EXPECT_EQ(grid.selected(), QStringLiteral("recent"));
  grid.longPressTab(0);
  grid.longPressTab(1);
  EXPECT_TRUE(opened.isEmpty());
  grid.longPressTab(2);
  EXPECT_EQ(opened, QStringList{packID(1)});
  grid.tapClearRecent();
  ASSERT_TRUE(wait([&] { return grid.sections().size() == 3; }));
  EXPECT_EQ(grid.sections().first().key, QStringLiteral("favs"));
  EXPECT_TRUE(s.recent().isEmpty());
}

TEST_F(SmilePanelTest, ScrollingMovesTheHighlightWithinEightPixelsAndCentresItsTab) {
  StickerShelf& s = makeShelf({0, 0, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}});
  StickerGrid grid(&s, std::nullopt, {}, {}, {});
  grid.resize(420, 300);
  grid.show();
  test_support::drainEvents();
  const auto& list = grid.sections();
  ASSERT_EQ(list.size(), 12);
  const double start = sticker_grid::offsetOf(list, list[5].key, grid.metrics());
  // Nine pixels short of the sixth section the fifth is still highlighted; at eight the highlight
  // moves on.
  grid.scrollTo(start - 9);
  EXPECT_EQ(grid.selected(), list[4].key);
  grid.scrollTo(start - 8);
  EXPECT_EQ(grid.selected(), list[5].key);
  // The strip lies between the two buttons, 12 tabs of 44.
  const double viewport = 420 / ZkRoute::scale() - 2 * 44;
  // Tab 5 starts at 5 * 44 = 220 and has its middle at 242. At a scale of 1 the viewport is 420 -
  // 88 = 332 wide, so the strip should rest at 242 - 166 = 76.
  const double centred = 5 * 44 - viewport / 2 + 22;
  ASSERT_TRUE(wait([&] { return std::abs(grid.stripOffset() - centred) < 0.5; }));
  // A jump past the end is clamped, and highlights its section at once.
  grid.jump(list.last().key);
  EXPECT_EQ(grid.selected(), list.last().key);
  // The scroll gets there later than the highlight, so only the position is waited for.
  ASSERT_TRUE(wait([&] { return grid.scrollOffset() == grid.maxScroll(); }));
}

TEST_F(SmilePanelTest, ThePreviewOffersWhatItsCallbacksAllowAndAFavouriteClosesItFirst) {
  StickerShelf& s = makeShelf({0, 0, {3}});
  QWidget window;
  window.resize(480, 640);
  window.show();
  int sent = 0;
  // The grid is a child of window and also lives on the stack, so it must be declared after
  // window. It is then destroyed first, and window does not delete it a second time.
  StickerGrid withSend(&s, [&](const Sticker&) { ++sent; }, {}, {}, {}, &window);
  withSend.resize(420, 300);
  withSend.show();
  test_support::drainEvents();
  withSend.tapCell(0, 0);
  EXPECT_EQ(sent, 1);
  withSend.previewCell(0, 1);
  StickerPreview* preview = window.findChild<StickerPreview*>();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->actions(),
            (QStringList{L(QStringLiteral("发送")), L(QStringLiteral("收藏")), L(QStringLiteral("查看表情包"))}));
  // A copy, so it stays valid whatever adding the favourite does to the shelf's lists.
  const Sticker chosen = s.packs()[0].stickers[1];
  preview->press(L(QStringLiteral("收藏")));
  ASSERT_TRUE(wait([&] { return s.isFav(chosen); }));
  // Popped comes before gone: the preview is already closed when the favourite is in, but leaves
  // the window's children only later.
  EXPECT_TRUE(preview->popped());
  EXPECT_EQ(sent, 1);
  ASSERT_TRUE(wait([&] { return window.findChild<StickerPreview*>() == nullptr; }));

  // No send callback, no pack: neither action, and a tap sends nothing.
  Sticker loose = chosen;
  // Without a pack there is nothing to view, so that action goes. The sticker still counts as a
  // favourite, which leaves removing it as the single action.
  loose.pack.clear();
  (void)sticker_panel::showStickerPreview(&window, s.endpoints(), &s, loose);
  preview = window.findChild<StickerPreview*>();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->actions(), (QStringList{L(QStringLiteral("取消收藏"))}));
  QTest::keyClick(preview, Qt::Key_Escape);
  ASSERT_TRUE(wait([&] { return window.findChild<StickerPreview*>() == nullptr; }));
}

TEST_F(SmilePanelTest, AGridGoneWhileItsPreviewIsOpenLeavesThePreviewWorking) {
  StickerShelf& s = makeShelf({0, 0, {2}});
  QWidget window;
  window.resize(480, 640);
  window.show();
  int sent = 0;
  // Held by pointer so that the grid can be destroyed while its preview, which is found through
  // window, stays open.
  auto grid = std::make_unique<StickerGrid>(&s, [&](const Sticker&) { ++sent; }, [](const QString&) {}, [] {}, [] {},
                                            &window);
  grid->resize(420, 300);
  grid->show();
  test_support::drainEvents();
  grid->previewCell(0, 0);
  auto* preview = window.findChild<StickerPreview*>();
  ASSERT_TRUE(preview);
  grid.reset();
  // Sending goes nowhere once the grid is gone; closing still works.
  preview->press(L(QStringLiteral("发送")));
  ASSERT_TRUE(wait([&] { return window.findChild<StickerPreview*>() == nullptr; }));
  EXPECT_EQ(sent, 0);
  // A panel gone before its mode is read.
  {
    // The panel dies at the end of this block, before events run. A mode read it had queued must
    // then be dropped, leaving the count at 0.
    ChatSmilePanel panel([](const QString&) {}, &s, std::nullopt, {}, {}, {}, &window, &mode);
    panel.show();
  }
  test_support::drainEvents();
  EXPECT_EQ(mode.reads(), 0);
}

}  // namespace
