// The sticker pages of two accounts on the local service: the store adds an
// official pack to the panel; a pack made and filled by one account reaches
// the other through its link; a Telegram set is imported with its progress.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "media/files.h"
#include "core/endpoints.h"
#include "kit/zk_text_field.h"
#include "local_service.h"
#include "media/files.h"
#include "sticker_editor_fixture.h"
#include "sticker_state.h"
#include "stickers/sticker_pages.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_shelf.h"
#include "test_line.h"

using namespace std::chrono_literals;
using namespace sticker_editor_test;
using l10n::L;

namespace {

class PagesOnService : public EditorPages {
 protected:
  test_line::Real net{systemClock(), endpoints};
  void SetUp() override {
    EditorPages::SetUp();
    QGuiApplication::clipboard()->clear();
    ASSERT_NE(service.listen(0), 0);
    // Pack links are made on the web site's host and read only from it.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
    amy = account("amy");
    bob = account("bob");
    panel.emplace([this](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
      co_return files::Chosen{chosen, QString()};
    }, platform_bridge_io::HostMedia());
    // The shelves wait on the fake clock; the real client keeps its own
    // limits on the system clock.
    amyShelf = std::make_shared<StickerShelf>(NetLine(net.http, clock, endpoints), amy, StickerShelf::ApiMaker{}, &*panel);
    bobShelf = std::make_shared<StickerShelf>(NetLine(net.http, clock, endpoints), bob, StickerShelf::ApiMaker{}, &*panel);
    (void)amyShelf->load();
    (void)bobShelf->load();
    ASSERT_TRUE(settleUntil([&] { return amyShelf->ready() && bobShelf->ready(); }));
  }
  void TearDown() override {
    panel.reset();
    test_support::drainEvents();
    window.reset();
    reap();
    // A task of a closed page may hold a shelf until its last write lands;
    // the shelves read this test's clock until they go.
    const std::weak_ptr<StickerShelf> amys = amyShelf, bobs = bobShelf;
    amyShelf.reset();
    bobShelf.reset();
    EXPECT_TRUE(test_support::spinUntil([&] { return amys.expired() && bobs.expired(); }));
    test_support::drainEvents();
    EditorPages::TearDown();
  }

  Session account(const char* name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(QString::fromLatin1(name) + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  localservice::StickerState& stickers() { return localservice::StickerState::of(service.state()); }

  // A visible button of the top overlay or page, by its text.
  QAbstractButton* buttonSoon(const QString& label) {
    QAbstractButton* found = nullptr;
    settleUntil([&] {
      found = nullptr;
      for (auto* b : window->findChildren<QAbstractButton*>()) {
        const ZkRoute* route = ZkRoute::of(b);
        if (b->text() == label && b->isVisible() && (!route || (!route->popped() && route->value() >= 1))) found = b;
      }
      return found != nullptr;
    });
    return found;
  }
  StickerPackSheet* shownSheet() const {
    for (StickerPackSheet* s : window->findChildren<StickerPackSheet*>()) {
      if (!s->popped() && s->value() >= 1) return s;
    }
    return nullptr;
  }
  StickerPackSheet* sheetSoon() {
    StickerPackSheet* found = nullptr;
    settleUntil([&] {
      found = nullptr;
      for (StickerPackSheet* s : window->findChildren<StickerPackSheet*>()) {
        if (!s->popped() && s->value() >= 1) found = s;
      }
      return found != nullptr;
    });
    return found;
  }
  // The panel's pack sections, in order.
  static QStringList panelPacks(const StickerGrid& grid) {
    QStringList out;
    for (const auto& s : grid.sections()) {
      if (!s.packID.isEmpty()) out << s.packID;
    }
    return out;
  }
  std::unique_ptr<StickerGrid> panelOf(StickerShelf& shelf) {
    auto grid = std::make_unique<StickerGrid>(&shelf, std::nullopt, [](const QString&) {}, [] {}, [] {});
    grid->resize(400, 320);
    grid->show();
    return grid;
  }
  // Runs the loop and the fake clock in small steps until `done` holds.
  bool ticksUntil(const std::function<bool()>& done) {
    return settleUntil([&] {
      if (done()) return true;
      clock.advance(100ms);
      return done();
    });
  }
  static QCoro::Task<void> run(QCoro::Task<void> task, std::shared_ptr<bool> ended) {
    co_await std::move(task);
    *ended = true;
  }

  localservice::LocalService service;
  Session amy, bob;
  SocialApi amySocial{test_line::real(endpoints), Session{}}, bobSocial{test_line::real(endpoints), Session{}};
  std::shared_ptr<StickerShelf> amyShelf, bobShelf;
  QStringList chosen;
  // The panel the user picks files on.
  std::optional<files::PanelPicker> panel;
  QTemporaryDir folder;
};

TEST_F(PagesOnService, TheStoreListsTheOfficialPacksAndAddsOneToTheShelfAndPanel) {
  auto* page = push(new StickerStorePage(amyShelf, amySocial));
  ASSERT_TRUE(settleUntil([&] { return page->official().has_value(); }));
  QStringList listed;
  for (const StickerPack& p : *page->official()) listed << p.id;
  const QStringList official = stickers().officialIDs();
  EXPECT_EQ(listed, official);
  const std::unique_ptr<StickerGrid> panel = panelOf(*amyShelf);
  EXPECT_TRUE(panelPacks(*panel).isEmpty());

  reap();
  QAbstractButton* add = page->pill(official.first());
  ASSERT_TRUE(add);
  add->click();
  ASSERT_TRUE(settleUntil([&] { return amyShelf->has(official.first()) && !page->inFlight(official.first()); }));
  EXPECT_EQ(stickers().shelves[amy.userID].installed, QStringList{official.first()});
  ASSERT_TRUE(settleUntil([&] { return panelPacks(*panel) == QStringList{official.first()}; }));
  EXPECT_FALSE(zk_style::testing::toastShown()) << "a success says nothing";
}

TEST_F(PagesOnService, AnOwnPackReachesTheOtherAccountThroughItsLink) {
  // Amy makes "猫猫"; its edit page starts adding at once: a PNG through the
  // editor.
  const QString png = folder.filePath(QStringLiteral("cat.png"));
  {
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(editing_test::encoded(plain(300, 300)));
  }
  chosen = {png};
  auto made = std::make_shared<bool>(false);
  run(createStickerPack(stack->top(), amyShelf, amySocial), made);
  QLineEdit* name = nullptr;
  ASSERT_TRUE(settleUntil([&] { return (name = shown<QLineEdit>(QStringLiteral("entryField"))) != nullptr; }));
  name->setText(QStringLiteral("猫猫"));
  QAbstractButton* create = buttonSoon(L(QStringLiteral("创建")));
  ASSERT_TRUE(create);
  create->click();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerFromFiles")));
  QWidget* fromFiles = shown<QWidget>(QStringLiteral("stickerFromFiles"));
  QTest::mouseClick(fromFiles, Qt::LeftButton, {}, QPoint(20, fromFiles->height() / 2));
  StickerEditorPage* editor = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    editor = qobject_cast<StickerEditorPage*>(stack->top());
    return editor && !editor->image().isNull();
  }));
  editor->done();
  answerEmoji(QStringLiteral("🐱"));
  StickerPackEditPage* edit = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    edit = qobject_cast<StickerPackEditPage*>(stack->top());
    return edit && edit->pack().stickers.size() == 1;
  }));
  EXPECT_EQ(edit->pack().title, QStringLiteral("猫猫"));
  EXPECT_EQ(toastSoon(), L(QStringLiteral("已添加")));
  ASSERT_EQ(stickers().adds.size(), 1);

  // The pack menu copies its link.
  clock.advance(5s);
  edit->menu();
  QAbstractButton* copy = buttonSoon(L(QStringLiteral("复制链接")));
  ASSERT_TRUE(copy);
  copy->click();
  ASSERT_TRUE(settleUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  const QString link = QGuiApplication::clipboard()->text();
  EXPECT_EQ(link, sticker_api::qvStickerLinkOf(endpoints, edit->pack().name));
  const QString packID = edit->pack().id;

  // Bob's side: the link names the pack; the sheet loads it by name and
  // adds it to his panel.
  const std::optional<QString> byName = sticker_api::qvStickerLink(endpoints, link);
  ASSERT_TRUE(byName);
  const std::unique_ptr<StickerGrid> panel = panelOf(*bobShelf);
  auto closed = std::make_shared<bool>(false);
  run(showStickerPack(stack->top(), bobShelf, bobSocial, StickerPackOpen{QString(), *byName, {}, {}}), closed);
  StickerPackSheet* sheet = sheetSoon();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(settleUntil([&] { return sheet->pack().has_value(); }));
  EXPECT_EQ(sheet->pack()->id, packID);
  EXPECT_EQ(sheet->title(), QStringLiteral("猫猫"));
  EXPECT_EQ(sheet->cells().size(), 1);
  ASSERT_EQ(sheet->action(), sticker_pages::PackAction::add);
  sheet->actionButton()->click();
  ASSERT_TRUE(settleUntil([&] { return bobShelf->has(packID) && !sheet->busy(); }));
  EXPECT_EQ(sheet->action(), sticker_pages::PackAction::remove);
  EXPECT_TRUE(stickers().shelves[bob.userID].installed.contains(packID));
  ASSERT_TRUE(settleUntil([&] { return panelPacks(*panel).contains(packID); }));
  sheet->pop();
  EXPECT_TRUE(settleUntil([&] { return *closed; }));
}

TEST_F(PagesOnService, AnImportShowsItsProgressThenThePackOnTheShelf) {
  auto ended = std::make_shared<bool>(false);
  run(importTelegramPack(stack->top(), amyShelf, amySocial, &clock), ended);
  StickerImportDialog* dialog = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    for (auto* d : window->findChildren<StickerImportDialog*>()) {
      if (!d->popped() && d->value() >= 1) dialog = d;
    }
    return dialog != nullptr;
  }));
  const QPointer<StickerImportDialog> watched(dialog);
  dialog->field()->setText(QStringLiteral("https://t.me/addstickers/cats"));
  dialog->startButton()->click();
  EXPECT_TRUE(dialog->busy());
  EXPECT_EQ(dialog->progressText(), L(QStringLiteral("正在导入，表情多的话要一两分钟…（%s 秒）")).replace(QStringLiteral("%s"), QStringLiteral("0")));

  // The script: 0 / 0 at the start, 12 / 40 at the first poll, then done
  // with 38 of 40.
  QStringList seen;
  std::optional<QString> toast;
  ASSERT_TRUE(ticksUntil([&] {
    if (watched && watched->busy() && (seen.isEmpty() || seen.last() != watched->progressText())) {
      seen << watched->progressText();
    }
    if (!toast) toast = zk_style::testing::toastShown();
    return toast.has_value() && shownSheet() != nullptr;
  }));
  EXPECT_EQ(toast, QStringLiteral("有 2 个表情没能导入"));
  // The clock runs while the service answers, so only the order of what
  // was shown is certain: the waiting text with its seconds, then the count.
  const QString waiting = QStringLiteral("正在导入，表情多的话要一两分钟…（1 秒）");
  const qsizetype waited = seen.indexOf(waiting);
  qsizetype counted = -1;
  for (qsizetype i = 0; i < seen.size() && counted < 0; ++i) {
    if (seen[i].startsWith(QStringLiteral("正在导入：12 / 40（"))) counted = i;
  }
  EXPECT_GE(waited, 0) << seen.join(u'|').toStdString();
  EXPECT_GT(counted, waited) << seen.join(u'|').toStdString();
  EXPECT_TRUE(!watched || watched->popped());

  StickerPackSheet* sheet = shownSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->pack());
  EXPECT_TRUE(sheet->pack()->fromTelegram());
  EXPECT_TRUE(amyShelf->has(sheet->pack()->id)) << "the forced sync ran before the sheet";
  EXPECT_EQ(sheet->action(), sticker_pages::PackAction::edit) << "an imported pack is the user's own, on the shelf";
}

}  // namespace
