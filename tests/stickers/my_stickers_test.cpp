// The own sticker pages: which own packs are listed and fetched, the
// panel order and removal, making a pack, and the edit page's menus,
// limit, rename and delete.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "kit/l10n.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using l10n::L;

namespace {

QStringList idsOf(const QList<StickerPack>& packs) {
  QStringList out;
  for (const StickerPack& p : packs) out << p.id;
  return out;
}

QStringList texts(const Json& list) {
  QStringList out;
  for (const Json& v : list) out << QString::fromStdString(v.get<std::string>());
  return out;
}

class OwnStickers : public StickerPages {
 protected:
  // The shelf as a sync leaves it: `installed` on the panel with two
  // stickers each, `owned` made by the user.
  void seed(std::initializer_list<int> installed, std::initializer_list<int> owned) {
    // Starts the sync first, because its requests are held until answered below. The task stays in
    // a local to the end of the function, so it lives while the answers are worked through.
    auto syncing = shelf->sync(true);
    Json mine = mineJson(5, installed);
    Json own = Json::array();
    for (int n : owned) own.push_back(packID(n).toStdString());
    mine["owned"] = own;
    held.answer(QStringLiteral("mine"), mine);
    Json packs = Json::array();
    for (int n : installed) packs.push_back(packJson(n, 2));
    // Only installed packs are answered in full. Owned ones that are not installed stay bare ids
    // on the shelf, which is what makes the own page fetch them.
    if (installed.size() > 0) held.answer(QStringLiteral("packs"), Json{{"packs", packs}});
    ASSERT_TRUE(settleUntil([&] { return shelf->packs().size() == static_cast<qsizetype>(installed.size()) &&
                                         shelf->owned().size() == static_cast<qsizetype>(owned.size()); }));
  }
  // Finds the text field of the dialog now open. It waits until the route's value reaches 1, so
  // keys are not sent into a dialog still coming in, and passes over popped routes, whose widgets
  // may still be in the tree. Null if no such field turns up.
  QLineEdit* nameField() {
    settleUntil([&] {
      for (auto* f : window->findChildren<QLineEdit*>(QStringLiteral("entryField"))) {
        if (f->isVisible() && !ZkRoute::of(f)->popped() && ZkRoute::of(f)->value() >= 1) return true;
      }
      return false;
    });
    for (auto* f : window->findChildren<QLineEdit*>(QStringLiteral("entryField"))) {
      if (f->isVisible() && !ZkRoute::of(f)->popped()) return f;
    }
    return nullptr;
  }
  bool sourceDialogShown() const {
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("stickerSource"))) {
      // A dialog already popped can still be found among the children, so finding the widget alone
      // does not prove that it is open.
      if (auto* r = dynamic_cast<ZkRoute*>(w); r && !r->popped()) return true;
    }
    return false;
  }
  StickerPackEditPage* editPage(StickerPack pack) { return push(new StickerPackEditPage(shelf, social, pack, false)); }
};

TEST_F(OwnStickers, OwnPacksFollowTheShelfOrderAndOnlyTheUninstalledAreFetched) {
  // Pack 1 is both installed and owned, 2 is only installed, 3 and 4 are only owned. So 3 and 4
  // need a fetch and 2 must not be listed.
  seed({1, 2}, {3, 1, 4});
  auto* page = push(new MyStickersPage(shelf, social));
  HeldCalls::Call& fetch = held.next(QStringLiteral("packs"));
  EXPECT_EQ(texts(fetch.body["ids"]), (QStringList{packID(3), packID(4)}));
  // The reply leaves out pack 4, which then is not listed. Pack 3 still comes before 1, as in the
  // owned order 3, 1, 4, although 1 was known earlier.
  fetch.reply->succeed(packsReply({packJson(3, 1, Json{{"mine", true}})}));
  ASSERT_TRUE(settleUntil([&] { return page->owned().size() == 2; }));
  EXPECT_EQ(idsOf(page->owned()), (QStringList{packID(3), packID(1)}));

  // The forced sync ends; the next fetch fails and counts as none.
  held.answer(QStringLiteral("mine"), [] {
    Json mine = mineJson(5, {1, 2});
    mine["owned"] = Json::array({packID(3).toStdString(), packID(1).toStdString(), packID(4).toStdString()});
    return mine;
  }());
  // Pack 3 had been fetched before, yet a failed fetch drops it too, leaving only the pack the
  // shelf itself holds.
  held.fail(QStringLiteral("packs"));
  ASSERT_TRUE(settleUntil([&] { return page->owned().size() == 1; }));
  EXPECT_EQ(idsOf(page->owned()), QStringList{packID(1)});
}

TEST_F(OwnStickers, DraggingTheFirstToTheEndSendsTheDrawnOrder) {
  seed({1, 2, 3}, {});
  auto* page = push(new MyStickersPage(shelf, social));
  EXPECT_FALSE(page->showsNoPacks());
  // The second index is the place after the move: 1, 2, 3 becomes 2, 3, 1.
  page->reorder(0, 2);
  const QStringList expected{packID(2), packID(3), packID(1)};
  EXPECT_EQ(texts(held.next(QStringLiteral("order")).body["ids"]), expected);
  // The order request is still unanswered here, so the page draws the new order without waiting
  // for the service.
  EXPECT_EQ(page->drawnIDs(), expected);
}

TEST_F(OwnStickers, TheDraggedRowFollowsThePointerAndTheOthersStepAside) {
  seed({1, 2, 3}, {});
  auto* page = push(new MyStickersPage(shelf, social));
  ASSERT_TRUE(settleUntil([&] { return page->findChildren<QWidget*>(QStringLiteral("stickerDragHandle")).size() == 3; }));
  test_support::drainEvents();
  QList<QWidget*> rows;
  for (QWidget* r : page->findChildren<QWidget*>(QStringLiteral("stickerPackRow"))) {
    // Rows of the same name without a handle cannot be dragged and are left out.
    if (r->findChild<QWidget*>(QStringLiteral("stickerDragHandle"))) rows << r;
  }
  // findChildren follows the object tree, not the screen, so the rows are sorted by their
  // position.
  std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  ASSERT_EQ(rows.size(), 3);
  // Copied as numbers before the drag, since the rows themselves move during it.
  const QList<int> tops{rows[0]->y(), rows[1]->y(), rows[2]->y()};
  const int step = tops[1] - tops[0];
  ASSERT_GT(step, 0);
  QWidget* handle = rows[0]->findChild<QWidget*>(QStringLiteral("stickerDragHandle"));
  const QPoint at = handle->mapToGlobal(handle->rect().center());
  // Offsets count from the global point of the press. The handle travels with its row, so the
  // local position is worked out anew for each event; a fixed one would drift as the row moves.
  const auto send = [&](QEvent::Type type, int dy, Qt::MouseButtons held) {
    const QPointF global(at.x(), at.y() + dy);
    QMouseEvent e(type, handle->mapFromGlobal(global), global, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &e);
  };
  send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
  // Most of the way over the second row: the first follows, the second took its place.
  send(QEvent::MouseMove, step + step / 4, Qt::LeftButton);
  // With a step of 60 the pointer has gone 60 + 15 = 75 down, and so has the row. That is far
  // enough to swap with the second row but not with the third.
  EXPECT_EQ(rows[0]->y(), tops[0] + step + step / 4);
  EXPECT_EQ(rows[1]->y(), tops[0]);
  EXPECT_EQ(rows[2]->y(), tops[2]);
  // Past the end it stops at the last place.
  send(QEvent::MouseMove, 10 * step, Qt::LeftButton);
  // Ten steps down would be far below the list; the row is held at the third place and both others
  // have moved up by one.
  EXPECT_EQ(rows[0]->y(), tops[2]);
  EXPECT_EQ(rows[2]->y(), tops[1]);
  EXPECT_EQ(held.count(QStringLiteral("order")), 0) << "nothing is sent before the drop";
  send(QEvent::MouseButtonRelease, 10 * step, Qt::NoButton);
  EXPECT_EQ(texts(held.next(QStringLiteral("order")).body["ids"]), (QStringList{packID(2), packID(3), packID(1)}));

  // A drop back where it started sends nothing and leaves the rows placed.
  test_support::drainEvents();
  // Rows are collected again, as the drop may have replaced them; only visible ones count, so
  // leftovers of the old order are not picked up.
  rows.clear();
  for (QWidget* r : page->findChildren<QWidget*>(QStringLiteral("stickerPackRow"))) {
    if (r->findChild<QWidget*>(QStringLiteral("stickerDragHandle")) && r->isVisible()) rows << r;
  }
  std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  ASSERT_EQ(rows.size(), 3);
  handle = rows[1]->findChild<QWidget*>(QStringLiteral("stickerDragHandle"));
  const QPoint middle = handle->mapToGlobal(handle->rect().center());
  const auto sendMiddle = [&](QEvent::Type type, int dy, Qt::MouseButtons heldButtons) {
    const QPointF global(middle.x(), middle.y() + dy);
    QMouseEvent e(type, handle->mapFromGlobal(global), global, Qt::LeftButton, heldButtons, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &e);
  };
  sendMiddle(QEvent::MouseButtonPress, 0, Qt::LeftButton);
  // A third of a step is too short to change places, so the drop leaves the middle row at its
  // index.
  sendMiddle(QEvent::MouseMove, step / 3, Qt::LeftButton);
  sendMiddle(QEvent::MouseButtonRelease, step / 3, Qt::NoButton);
  // The count includes calls already taken with next(), so 1 is the first drop alone.
  EXPECT_EQ(held.count(QStringLiteral("order")), 1);
  EXPECT_EQ(rows[1]->y(), tops[1]);
}

TEST_F(OwnStickers, RemovingAsksFirstAndAnEmptyShelfSaysSo) {
  seed({1}, {});
  auto* page = push(new MyStickersPage(shelf, social));
  // The refusal comes first, on the same pack, so the single uninstall counted in the second round
  // can only come from the confirmation.
  for (const bool sure : {false, true}) {
    page->remove(shelf->packs().first());
    QAbstractButton* answer = buttonSoon(sure ? L(QStringLiteral("移除")) : L(QStringLiteral("取消")));
    ASSERT_TRUE(answer);
    answer->click();
    test_support::drainEvents();
    EXPECT_EQ(held.count(QStringLiteral("uninstall")), sure ? 1 : 0);
  }
  // The uninstall is never answered, so the page shows itself empty before the service has
  // confirmed.
  ASSERT_TRUE(settleUntil([&] { return page->showsNoPacks(); }));
  QWidget* none = page->findChild<QWidget*>(QStringLiteral("stickerNoPacks"));
  ASSERT_TRUE(settleUntil([&] {
    // Looked up again on each pass, because a rebuilt page may have replaced the widget.
    none = page->findChild<QWidget*>(QStringLiteral("stickerNoPacks"));
    return none && none->isVisible();
  }));
}

TEST_F(OwnStickers, CreatingTakesATrimmedNameOfAtMost64AndStartsAdding) {
  auto ended = std::make_shared<bool>(false);
  run(createStickerPack(stack->top(), shelf, social), ended);
  QLineEdit* field = nameField();
  ASSERT_TRUE(field);
  field->setText(QStringLiteral("   "));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(settleUntil([&] { return *ended; }));
  // A name of blanks trims to nothing: the flow ends without a request.
  EXPECT_EQ(held.count(QStringLiteral("create")), 0);

  *ended = false;
  run(createStickerPack(stack->top(), shelf, social), ended);
  field = nameField();
  ASSERT_TRUE(field);
  // insert() works like typing and respects the field's maximum, so 70 characters are cut to 64.
  field->insert(QString(70, u'猫'));
  EXPECT_EQ(field->text().size(), 64);
  field->setText(QStringLiteral("  猫猫 "));
  QTest::keyClick(field, Qt::Key_Return);
  HeldCalls::Call& create = held.next(QStringLiteral("create"));
  EXPECT_EQ(create.body["title"], "猫猫");
  create.reply->succeed(packJson(5, 0, Json{{"mine", true}, {"title", "猫猫"}}));
  ASSERT_TRUE(settleUntil([&] { return stack->top()->objectName() == u"stickerPackEdit"; }));
  // The pack is on the shelf from the create reply alone; the sync counted below is still held.
  EXPECT_TRUE(shelf->has(packID(5)));
  EXPECT_EQ(held.count(QStringLiteral("mine")), 1);
  EXPECT_TRUE(settleUntil([&] { return sourceDialogShown(); }));
  // The flow does not end with the new pack: it goes on into adding and waits on the source
  // dialog.
  EXPECT_FALSE(*ended);
}

TEST_F(OwnStickers, TheStickerMenuOffersOnlyTheMovesThatFit) {
  const QStringList all{L(QStringLiteral("预览")), L(QStringLiteral("修改对应的表情符号")), L(QStringLiteral("移到最前")),
                        L(QStringLiteral("往前移")), L(QStringLiteral("往后移")), L(QStringLiteral("删除"))};
  struct Case {
    int stickers;
    int index;
    QStringList missing;
  };
  // The first place has nothing before it and the last nothing after it; a lone sticker is both,
  // so all three moves go.
  const Case cases[] = {
      {3, 0, {L(QStringLiteral("移到最前")), L(QStringLiteral("往前移"))}},
      {3, 1, {}},
      {3, 2, {L(QStringLiteral("往后移"))}},
      {1, 0, {L(QStringLiteral("移到最前")), L(QStringLiteral("往前移")), L(QStringLiteral("往后移"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stickers << " stickers, at " << c.index);
    auto* page = editPage(pack(1, c.stickers, Json{{"mine", true}}));
    page->stickerMenu(page->pack().stickers[c.index], c.index);
    ASSERT_TRUE(buttonSoon(L(QStringLiteral("预览"))));
    // Each of the six labels is checked in both directions, so an item too many fails as well as a
    // missing one.
    for (const QString& label : all) EXPECT_EQ(button(label) != nullptr, !c.missing.contains(label)) << label.toStdString();
    button(L(QStringLiteral("取消")))->click();
    stack->close(page);
    reap();
    // Ends the requests this page left open, so none of them is waiting when the next case begins.
    held.failAll();
  }
}

TEST_F(OwnStickers, AFullPackOnlyToastsTheLimit) {
  auto* page = editPage(pack(1, 120, Json{{"mine", true}}));
  page->add();
  EXPECT_EQ(toastSoon(), L(QStringLiteral("一个表情包最多 120 个表情")));
  // Gives a dialog the chance to appear before its absence is checked.
  test_support::drainEvents();
  EXPECT_FALSE(sourceDialogShown());

  stack->close(page);
  reap();
  // One below the limit of 120, so there is room for exactly one more and the dialog opens.
  page = editPage(pack(2, 119, Json{{"mine", true}}));
  page->add();
  EXPECT_TRUE(settleUntil([&] { return sourceDialogShown(); }));
}

TEST_F(OwnStickers, RenameStartsFromTheOwnTitleAndKeepsEnterInTheField) {
  auto* page = editPage(pack(1, 2, Json{{"mine", true}, {"title", "Cats"}, {"titles", {{"zh", "猫咪"}}}}));
  ASSERT_EQ(page->pack().shownTitle(), QStringLiteral("猫咪"));
  page->menu();
  ASSERT_TRUE(buttonSoon(L(QStringLiteral("重命名"))));
  button(L(QStringLiteral("重命名")))->click();
  QLineEdit* field = nameField();
  ASSERT_TRUE(field);
  // The page shows the translated title, but the field has to hold the plain one; otherwise saving
  // unchanged text would write the translation over it.
  EXPECT_EQ(field->text(), QStringLiteral("Cats"));
  field->setText(QStringLiteral(" Kittens "));
  QTest::keyClick(field, Qt::Key_Return);
  test_support::drainEvents();
  // Return leaves the same field open, unlike in the dialog for a new pack, where it submits. Only
  // the button saves.
  EXPECT_EQ(nameField(), field);
  button(L(QStringLiteral("保存")))->click();
  HeldCalls::Call& rename = held.next(QStringLiteral("rename"));
  EXPECT_EQ(rename.body["title"], "Kittens");
  rename.reply->succeed(packJson(1, 2, Json{{"mine", true}, {"title", "Kittens"}}));
  EXPECT_TRUE(settleUntil([&] { return page->pack().title == u"Kittens"; }));
}

TEST_F(OwnStickers, DeletingClosesThePageAndForgetsThePackAndItsRecents) {
  seed({1, 2}, {1});
  // One sticker of each pack goes into the recents, so that the deletion can be seen to take one
  // and leave the other.
  shelf->used(shelf->packs().first().stickers.first());
  shelf->used(shelf->packs().last().stickers.first());
  auto* page = editPage(shelf->packs().first());
  page->menu();
  ASSERT_TRUE(buttonSoon(L(QStringLiteral("删除表情包"))));
  // The pack is already installed, so the menu must not offer to add it.
  EXPECT_FALSE(button(L(QStringLiteral("加到我的表情面板"))));
  button(L(QStringLiteral("删除表情包")))->click();
  // Two confirmations follow each other with the same button text. Waiting for a route that is
  // fully in and not popped keeps the second click from hitting the first dialog on its way out.
  for (int dialog = 0; dialog < 2; ++dialog) {
    ASSERT_TRUE(settleUntil([&] {
      QAbstractButton* b = button(L(QStringLiteral("删除")));
      return b && ZkRoute::of(b) && ZkRoute::of(b)->value() >= 1 && !ZkRoute::of(b)->popped();
    }));
    button(L(QStringLiteral("删除")))->click();
  }
  held.answer(QStringLiteral("delete"), Json::object());
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  EXPECT_FALSE(shelf->has(packID(1)));
  ASSERT_EQ(shelf->recent().size(), 1);
  EXPECT_EQ(shelf->recent().first().pack, packID(2));
  // One sync is the seed's, the other follows the deletion.
  EXPECT_EQ(held.count(QStringLiteral("mine")), 2);
}

TEST_F(OwnStickers, PagesClosedMidRequestLeaveQuietly) {
  // Pack 3 is owned but not installed, so the page has a fetch under way when it is closed.
  seed({1}, {1, 3});
  auto* own = push(new MyStickersPage(shelf, social));
  held.next(QStringLiteral("packs"));
  stack->close(own);
  reap();
  // The failure arrives after the page is gone and must not touch it.
  held.failAll();
  test_support::drainEvents();

  auto* page = editPage(pack(1, 2, Json{{"mine", true}}));
  page->menu();
  ASSERT_TRUE(buttonSoon(L(QStringLiteral("重命名"))));
  button(L(QStringLiteral("重命名")))->click();
  QLineEdit* field = nameField();
  ASSERT_TRUE(field);
  button(L(QStringLiteral("保存")))->click();
  held.next(QStringLiteral("rename"));
  stack->close(page);
  reap();
  // A success this time, for a page already closed: it has nowhere to go and must raise no toast
  // either.
  held.answer(QStringLiteral("rename"), packJson(1, 2, Json{{"mine", true}}));
  test_support::drainEvents();
  EXPECT_EQ(toast(), std::nullopt);
}

}  // namespace
