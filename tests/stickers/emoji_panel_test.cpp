/*
 * Checks the fixed emoji table and the panel that draws it, with a real local store in a temporary
 * folder. A pick goes to the caller's callback, to the run's shared recents and to the store,
 * while the panel it was made on keeps the order it was showing. A panel reads the stored recents
 * only once events run, so the cases differ in whether they drain events before or after picking.
 * Recents passed to several panels carry the order from one to the next.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWheelEvent>

#include "core/local_store.h"
#include "kit/l10n.h"
#include "stickers/emoji_panel.h"
#include "stickers/emoji_table.h"
#include "test_support.h"

using l10n::L;

namespace {

const QString fire = QStringLiteral("🔥");
const QString laugh = QStringLiteral("😂");

class EmojiPanelTest : public ::testing::Test {
 protected:
  // Every case opens its own folder, so no recents leak between them. The store is closed in
  // TearDown, before the `dir` member removes the folder.
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  void TearDown() override { LocalStore::close(); }
  // A panel shown, its stored recents read; a fresh run's unless given.
  std::unique_ptr<EmojiPanel> open(QStringList* picks = nullptr, emoji_table::Recents* run = nullptr) {
    // The callback keeps the bare pointer, so the list given as `picks` must outlive the panel.
    auto panel = std::make_unique<EmojiPanel>(
        [picks](const QString& e) {
          if (picks) *picks << e;
        },
        nullptr, run ? run : &recents);
    panel->resize(360, 300);
    panel->show();
    // Lets the stored read land; without it page 0 could still hold the defaults.
    test_support::drainEvents();
    return panel;
  }
  QTemporaryDir dir;
  // This case's run.
  emoji_table::Recents recents;
};

TEST(EmojiTable, HoldsNineCategoriesOf267InOrder) {
  const auto& cats = emoji_table::categories();
  ASSERT_EQ(cats.size(), 9);
  qsizetype total = 0;
  QStringList names;
  for (const auto& c : cats) {
    total += c.emoji.size();
    names << c.name;
  }
  EXPECT_EQ(total, 267);
  EXPECT_EQ(names, (QStringList{"笑脸", "手势", "心", "动物", "食物", "活动", "旅行", "物品", "符号"}));
  EXPECT_EQ(cats[0].emoji.size(), 100);
  // A sequence joined by U+200D has to stay one entry and not fall apart into two emoji.
  EXPECT_TRUE(cats[0].emoji.contains(QString::fromUcs4(U"\U0001F62E\u200D\U0001F4A8")));
  EXPECT_EQ(cats[2].emoji.first(), QString::fromUcs4(U"\u2764\uFE0F"));
  EXPECT_EQ(cats[8].emoji.last(), QStringLiteral("⚪"));
  EXPECT_EQ(emoji_table::defaultRecent(),
            (QStringList{laugh, QString::fromUcs4(U"\u2764\uFE0F"), "👍", "😊", "😭", "🙏", fire, "🎉"}));
}

TEST_F(EmojiPanelTest, ShowsTenTabsAndTheDefaultsOnAFreshInstall) {
  auto panel = open();
  const QStringList tabs = panel->tabs();
  ASSERT_EQ(tabs.size(), 10);
  EXPECT_EQ(tabs.first(), L(QStringLiteral("常用")));
  EXPECT_EQ(tabs.last(), L(QStringLiteral("符号")));
  EXPECT_EQ(panel->page(0), emoji_table::defaultRecent());
  // Page 0 is the recents, so category i is on page i + 1 and the last, index 8, on page 9.
  EXPECT_EQ(panel->page(9), emoji_table::categories()[8].emoji);
  panel->select(9);
  EXPECT_EQ(panel->current(), 9);
  // A sideways swipe turns the page, never past either end.
  QWidget* page = panel->findChild<QWidget*>(QStringLiteral("emojiPage9"));
  ASSERT_TRUE(page);
  // The sideways distance goes in as the angle delta, with an empty pixel delta. Negative turns
  // forward, positive back.
  auto swipe = [&](int dx) {
    QWheelEvent e(QPointF(20, 20), page->mapToGlobal(QPointF(20, 20)), {}, QPoint(dx, 0), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(page, &e);
  };
  swipe(-120);
  EXPECT_EQ(panel->current(), 9);
  swipe(120);
  EXPECT_EQ(panel->current(), 8);
}

TEST_F(EmojiPanelTest, APickLeadsTheRecentsWhileTheOpenPanelKeepsItsOrder) {
  QStringList picks;
  auto first = open(&picks);
  first->pick(fire);
  EXPECT_EQ(picks, QStringList{fire});
  const QStringList afterFire{fire, laugh, QString::fromUcs4(U"\u2764\uFE0F"), "👍", "😊", "😭", "🙏", "🎉"};
  EXPECT_EQ(LocalStore::readRecentEmoji(), afterFire);
  // The open page does not reshuffle under the pointer, though store and shared recents have
  // already changed.
  EXPECT_EQ(first->page(0), emoji_table::defaultRecent());
  // A second panel shows the new order at once, before its own read.
  EmojiPanel second([](const QString&) {}, nullptr, &recents);
  EXPECT_EQ(second.page(0), afterFire);
  // An emoji already there moves to the front and the list keeps its length.
  first->pick("🙏");
  EXPECT_EQ(LocalStore::readRecentEmoji(),
            (QStringList{"🙏", fire, laugh, QString::fromUcs4(U"\u2764\uFE0F"), "👍", "😊", "😭", "🎉"}));
  EXPECT_EQ(first->page(0), emoji_table::defaultRecent());
}

TEST_F(EmojiPanelTest, KeepsThirtyTwoAndReadsWhatWasStored) {
  QStringList stored;
  const auto& faces = emoji_table::categories()[0].emoji;
  // The list is filled to its limit with faces[0] to faces[31]. Adding the fire in front would
  // make 33, so faces[31] drops out and faces[30] becomes the last.
  for (int i = 0; i < 32; ++i) stored << faces[i];
  ASSERT_TRUE(LocalStore::saveRecentEmoji(stored));
  auto panel = open();
  EXPECT_EQ(panel->page(0), stored);
  panel->pick(fire);
  const QStringList now = LocalStore::readRecentEmoji();
  ASSERT_EQ(now.size(), 32);
  EXPECT_EQ(now.first(), fire);
  EXPECT_EQ(now.last(), faces[30]);
}

TEST_F(EmojiPanelTest, AStoredValueThatIsNoListGivesTheDefaults) {
  for (const QString& value : {QStringLiteral("{\"a\":1}"), QStringLiteral("nope"), QString()}) {
    // A fresh run for each value, so that nothing remembered from the previous round can stand in
    // for the stored one. Declared before the panel, it also outlives it.
    emoji_table::Recents run;
    ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.emoji.recent"), value));
    auto panel = open(nullptr, &run);
    EXPECT_EQ(panel->page(0), emoji_table::defaultRecent()) << value.toStdString();
  }
}

TEST_F(EmojiPanelTest, APickBeforeTheStoredReadLandsWins) {
  ASSERT_TRUE(LocalStore::saveRecentEmoji({"🐶", "🐱"}));
  EmojiPanel panel([](const QString&) {}, nullptr, &recents);
  panel.show();
  // No events have run since show(), so the stored read is still pending when the pick happens.
  panel.pick(fire);
  test_support::drainEvents();
  // The pick builds on what was stored; the read landing later is dropped.
  EXPECT_EQ(recents.list(), (QStringList{fire, "🐶", "🐱"}));
  EXPECT_EQ(LocalStore::readRecentEmoji(), (QStringList{fire, "🐶", "🐱"}));
  EXPECT_EQ(panel.page(0), emoji_table::defaultRecent());
}

}  // namespace
