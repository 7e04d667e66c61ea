// The sheet of one pack: how it loads, which button and menu it offers,
// the report, and sending from its preview.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTest>

#include "kit/l10n.h"
#include "social/report_dialog.h"
#include "stickers/sticker_panel.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using l10n::L;
using sticker_pages::PackAction;

namespace {

// Each test opens a sheet, then settles its service calls by name through held, so the loading,
// busy and failed states can be inspected in between. The two kinds of overlay a sheet can open
// are looked up in the window's object tree, because the sheet does not hand them out.
class PackSheet : public StickerPages {
 protected:
  // Returns null when no preview is open. Popped ones are skipped because a closed overlay can
  // stay a child of the window for a while, and a plain findChild could return that one.
  StickerPreview* shownPreview() const {
    for (StickerPreview* p : window->findChildren<StickerPreview*>()) {
      if (!p->popped()) return p;
    }
    return nullptr;
  }
  // Looks the preview up again once the wait ends instead of keeping a pointer from inside it, so
  // null means that no open preview is there.
  StickerPreview* previewSoon() {
    settleUntil([&] { return shownPreview() && shownPreview()->value() >= 1; });
    return shownPreview();
  }
  // Unlike previewSoon, it sets found only for a dialog whose value() has reached 1, so one still
  // on its way in gives null. This lets a test that opens several dialogs in turn get the current
  // one and not one already popped.
  ReportDialog* reportSoon() {
    ReportDialog* found = nullptr;
    settleUntil([&] {
      for (ReportDialog* d : window->findChildren<ReportDialog*>()) {
        if (!d->popped() && d->value() >= 1) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
};

TEST_F(PackSheet, ALinkLoadsByNameAndAFailureWithNothingShownBlanksTheTitle) {
  StickerPackSheet* sheet = openSheet({QString(), QStringLiteral("cats")});
  ASSERT_TRUE(sheet);
  // The reference points into the held call, so the body is read before that call is failed below.
  // With only a name given, packID goes out as an empty string and not as a missing field.
  const Json& body = held.next(QStringLiteral("pack")).body;
  EXPECT_EQ(body["packID"], "");
  EXPECT_EQ(body["name"], "cats");
  EXPECT_TRUE(sheet->showsRing());
  EXPECT_EQ(sheet->title(), L(QStringLiteral("表情包")));
  EXPECT_FALSE(sheet->menuButton()->isEnabled());

  held.fail(QStringLiteral("pack"), QStringLiteral("表情包不存在"));
  ASSERT_TRUE(settleUntil([&] { return sheet->showsSadFace(); }));
  // The generic title stands only while the load is pending. After a failure with no pack to show
  // it goes blank, and the service's own message is kept in error().
  EXPECT_EQ(sheet->title(), QString());
  EXPECT_EQ(sheet->error(), QStringLiteral("表情包不存在"));
  EXPECT_FALSE(sheet->actionButton());
  EXPECT_FALSE(sheet->menuButton()->isEnabled());
}

TEST_F(PackSheet, TheGridTakesItsContentsHeightWithinTheSheetsShare) {
  // A few rows show whole; a full pack fills the sheet's share and scrolls.
  for (const int stickers : {9, 120}) {
    StickerPackSheet* sheet = openSheet({QString(), QString(), pack(1, stickers)});
    ASSERT_TRUE(sheet);
    // Failing the load leaves the handed-in pack on show, so the heights below belong to exactly 9
    // or 120 stickers.
    held.fail(QStringLiteral("pack"));
    test_support::drainEvents();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("stickerPackScroll"));
    auto* box = sheet->findChild<QWidget*>(QStringLiteral("stickerPackSheet"));
    ASSERT_TRUE(scroll && scroll->widget() && box);
    const int grid = scroll->widget()->height();
    const int row = sheet->cells().first()->height();
    // The extra 1 allows for rounding to whole pixels: a sheet 600 high gives a bound of 492 + 1.
    EXPECT_LE(box->height(), sheet->height() * 0.82 + 1) << stickers;
    if (stickers == 9) {
      EXPECT_EQ(scroll->viewport()->height(), grid);
    } else {
      EXPECT_LT(scroll->viewport()->height(), grid);
      // Being shorter than the grid is not enough, as a viewport squeezed to one row would pass
      // that too. This lower bound catches it.
      EXPECT_GT(scroll->viewport()->height(), 3 * row) << "the rest of the sheet's share goes to the grid";
    }
    sheet->pop();
    reap();
  }
}

TEST_F(PackSheet, AKnownPackShowsAtOnceOnlyWithItsStickers) {
  // A pack without stickers counts as not loaded: the ring shows and the load goes out. The id
  // argument is empty, so the packID in the request comes from the pack itself.
  StickerPackSheet* bare = openSheet({QString(), QString(), pack(1, 0)});
  ASSERT_TRUE(bare);
  EXPECT_EQ(held.next(QStringLiteral("pack")).body["packID"], packID(1).toStdString());
  EXPECT_TRUE(bare->showsRing());
  held.answer(QStringLiteral("pack"), packJson(1, 3));
  ASSERT_TRUE(settleUntil([&] { return bare->pack().has_value(); }));
  EXPECT_EQ(bare->cells().size(), 3);
  bare->pop();
  reap();

  StickerPackSheet* full = openSheet({QString(), QString(), pack(2, 4)});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cells().size(), 4);
  EXPECT_EQ(full->title(), QStringLiteral("Pack 2"));
  // The same failure that blanks the title in the first test changes nothing here, because
  // stickers are already on show. Title, cells and action all have to survive it.
  held.fail(QStringLiteral("pack"));
  test_support::drainEvents();
  EXPECT_FALSE(full->showsSadFace());
  EXPECT_EQ(full->title(), QStringLiteral("Pack 2"));
  EXPECT_EQ(full->cells().size(), 4);
  EXPECT_TRUE(full->actionButton());
}

TEST_F(PackSheet, TheActionFollowsOwnershipAndWhereInstalledComesFrom) {
  shelve(1, 2);
  struct Case {
    const char* name;
    std::optional<StickerPack> pack;
    bool installed;
    PackAction action;
  };
  // Being on the shelf outweighs the pack's own flag: pack 1 says installed is false, yet counts
  // as installed and gets remove. Pack 2 is not on the shelf, so its flag decides, and no flag
  // means not installed. Ownership turns remove into edit only once the pack is installed; an
  // owner's pack that is not installed still gets add.
  const Case cases[] = {
      {"no pack", std::nullopt, false, PackAction::none},
      {"on the shelf", pack(1, 2, Json{{"installed", false}}), true, PackAction::remove},
      {"mine on the shelf", pack(1, 2, Json{{"mine", true}}), true, PackAction::edit},
      {"marked by the service", pack(2, 2, Json{{"installed", true}}), true, PackAction::remove},
      {"mine, not installed", pack(2, 2, Json{{"mine", true}}), false, PackAction::add},
      {"no flag", pack(2, 2), false, PackAction::add},
  };
  for (const Case& c : cases) {
    const bool installed = sticker_pages::installed(*shelf, c.pack);
    EXPECT_EQ(installed, c.installed) << c.name;
    EXPECT_EQ(sticker_pages::actionFor(c.pack, installed), c.action) << c.name;
  }
}

TEST_F(PackSheet, AddingTogglesTheButtonAndAnEmptyPackCannotBeAdded) {
  StickerPackSheet* sheet = openSheet({packID(1)});
  held.answer(QStringLiteral("pack"), packJson(1, 3));
  // Opened by id alone, the sheet has no pack to act on, so the button has to be waited for. Its
  // label counts the stickers in the reply, here 3.
  ASSERT_TRUE(settleUntil([&] { return sheet->actionButton() != nullptr; }));
  EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("添加 3 个表情"));
  sheet->actionButton()->click();
  EXPECT_TRUE(sheet->busy());
  // A second toggle while the first is pending must be ignored, so the count of install calls
  // stays at 1.
  sheet->toggle();
  EXPECT_EQ(held.count(QStringLiteral("install")), 1);
  held.answer(QStringLiteral("install"), mineJson(2, {1}));
  // The add is settled with two replies, install first and then packs, which carries the pack's
  // contents. Only after both does the test wait for busy to end.
  held.answer(QStringLiteral("packs"), packsReply({packJson(1, 3)}));
  ASSERT_TRUE(settleUntil([&] { return !sheet->busy(); }));
  EXPECT_EQ(toastSoon(), L(QStringLiteral("已添加表情包")));
  EXPECT_EQ(sheet->actionButton()->text(), L(QStringLiteral("移除表情包")));
  EXPECT_TRUE(shelf->has(packID(1)));
  sheet->pop();
  reap();

  StickerPackSheet* empty = openSheet({packID(2)});
  // The reply claims a count of 5 but its sticker list is empty. The button appears with the add
  // action and stays disabled, so the claimed count does not enable it.
  held.answer(QStringLiteral("pack"), packJson(2, 0, Json{{"count", 5}}));
  ASSERT_TRUE(settleUntil([&] { return empty->actionButton() != nullptr; }));
  EXPECT_EQ(empty->action(), PackAction::add);
  EXPECT_FALSE(empty->actionButton()->isEnabled());
}

TEST_F(PackSheet, TheMenuFollowsOwnershipAndCopiesTheLink) {
  for (const bool mine : {true, false}) {
    SCOPED_TRACE(mine ? "mine" : "another's");
    StickerPackSheet* sheet = openSheet({QString(), QString(), pack(1, 2, Json{{"mine", mine}})});
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->menuButton()->isEnabled());
    sheet->menu();
    ASSERT_TRUE(buttonSoon(L(QStringLiteral("复制链接"))));
    // Edit and report exclude each other: the owner gets the first, anyone else the second.
    // Copying the link is offered to both.
    EXPECT_EQ(button(L(QStringLiteral("编辑表情包"))) != nullptr, mine);
    EXPECT_EQ(button(L(QStringLiteral("举报"))) != nullptr, !mine);
    button(L(QStringLiteral("复制链接")))->click();
    EXPECT_EQ(toastSoon(), L(QStringLiteral("链接已复制")));
    // The expected link is built from a pack without the mine flag, so ownership must not alter
    // the link.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pack(1, 2).link(social.line().endpoints()));
    EXPECT_FALSE(sheet->popped());
    // Without this the second pass could read the first pass's toast and succeed before its own
    // copy was announced.
    clearToast();
    sheet->pop();
    reap();
    // Neither pass answers its pack load, so it is failed here and not left pending for the next
    // pass.
    held.failAll();
  }
}

TEST_F(PackSheet, AReportIsFiledOnlyWithAReasonAndToastsItsOutcome) {
  StickerPackSheet* sheet = openSheet({QString(), QString(), pack(1, 2)});
  ASSERT_TRUE(sheet);
  // A failed ASSERT_TRUE in here returns from the lambda only and the test runs on, which is why
  // the dialog is checked again after each call.
  auto report = [&] {
    sheet->menu();
    QAbstractButton* entry = buttonSoon(L(QStringLiteral("举报")));
    ASSERT_TRUE(entry);
    entry->click();
  };
  report();
  ReportDialog* dialog = reportSoon();
  ASSERT_TRUE(dialog);
  dialog->cancelButton()->click();
  // Events are drained before counting, so a report wrongly sent by the cancel button would have
  // had time to show up.
  test_support::drainEvents();
  EXPECT_EQ(held.count(QStringLiteral("report")), 0);

  const std::pair<bool, QString> outcomes[] = {{true, L(QStringLiteral("已提交举报，我们会尽快处理"))},
                                               {false, QStringLiteral("举报太频繁")}};
  // Both outcomes run on the same sheet, which stays usable after the cancelled dialog and the
  // accepted report. A refusal toasts the service's own words, an acceptance a fixed text.
  for (const auto& [accepted, said] : outcomes) {
    report();
    dialog = reportSoon();
    ASSERT_TRUE(dialog);
    dialog->chips().first()->click();
    dialog->sendButton()->click();
    HeldCalls::Call& call = held.next(QStringLiteral("report"));
    EXPECT_EQ(call.body["packID"], packID(1).toStdString());
    EXPECT_FALSE(call.body["reason"].get<std::string>().empty());
    if (accepted) {
      held.answer(QStringLiteral("report"), Json::object());
    } else {
      held.fail(QStringLiteral("report"), said);
    }
    EXPECT_EQ(toastSoon(), said);
    clearToast();
  }
}

TEST_F(PackSheet, SendingFromThePreviewClosesThePreviewThenTheSheet) {
  QList<Sticker> sent;
  bool closedFirst = false;
  // Declared ahead of openSheet because the callback captures it by reference. It is read only
  // when a sticker is sent, by which time the assignment is done.
  StickerPackSheet* sheet = nullptr;
  sheet = openSheet({QString(), QString(), pack(1, 3), sticker_pages::Send([&](const Sticker& s) {
                       // The state is recorded inside the callback, since a check made afterwards
                       // could not tell closing before the send from closing after it.
                       closedFirst = sheet->popped() && !shownPreview();
                       sent << s;
                     })});
  ASSERT_TRUE(sheet);
  sheet->cells()[1]->click();
  StickerPreview* preview = previewSoon();
  ASSERT_TRUE(preview);
  preview->press(L(QStringLiteral("发送")));
  ASSERT_TRUE(settleUntil([&] { return !sent.isEmpty(); }));
  EXPECT_EQ(sent, QList<Sticker>{pack(1, 3).stickers[1]});
  EXPECT_TRUE(closedFirst);
  // The end of the sheet is read from a flag and not through the sheet pointer, as the sheet has
  // already popped itself.
  EXPECT_TRUE(settleUntil([&] { return *sheetEnded; }));

  StickerPackSheet* quiet = openSheet({QString(), QString(), pack(1, 3)});
  ASSERT_TRUE(quiet);
  quiet->cells()[0]->click();
  preview = previewSoon();
  ASSERT_TRUE(preview);
  // Without a Send callback the preview still opens, but has no send action.
  EXPECT_FALSE(preview->actions().contains(L(QStringLiteral("发送"))));
}

// The artist's credit opens its web address through the opener the
// shelf was handed, and nothing else.
TEST_F(PackSheet, TheCreditOpensOnlyItsWebAddressThroughTheShelfsOpener) {
  struct Case {
    const char* url;
    QStringList launched;
  };
  // Only the https address may reach the launcher. A file path, a custom scheme and an empty
  // address must all launch nothing.
  const Case cases[] = {
      {"https://art.example/ann", {QStringLiteral("https://art.example/ann")}},
      {"file:///home/u/.ssh/id_rsa", {}},
      {"vnd.tool://run/payload", {}},
      {"", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    desktop.launcher.launched.clear();
    StickerPackSheet* sheet = openSheet(
        {QString(), QString(), pack(++n, 3, Json{{"credit", {{"name", "Ann"}, {"license", "MIT"}, {"url", c.url}}}})});
    ASSERT_TRUE(sheet);
    auto* credit = sheet->findChild<QWidget*>(QStringLiteral("stickerPackCredit"));
    // The credit has to be visible in every case, so a refused address still leaves the artist's
    // name on show.
    ASSERT_TRUE(credit && credit->isVisible());
    QTest::mouseClick(credit, Qt::LeftButton, {}, credit->rect().center());
    // For the refused cases the expected list is empty, so the events must run first or a late
    // launch would be missed.
    test_support::drainEvents();
    EXPECT_EQ(desktop.launchedTexts(), c.launched);
    sheet->pop();
    reap();
  }
}

// The credits page is reached from the store's note and its addresses
// leave through the same opener.
TEST_F(PackSheet, TheCreditsPageOpensItsAddressesThroughTheShelfsOpener) {
  auto* store = push(new StickerStorePage(shelf, social));
  // The store is answered with two empty lists, so the note is shown to be there even when the
  // store has no packs.
  held.answer(QStringLiteral("store"), Json{{"official", Json::array()}, {"featured", Json::array()}});
  ASSERT_TRUE(settleUntil([&] { return store->official().has_value(); }));
  auto* note = store->findChild<QWidget*>(QStringLiteral("stickerArtNote"));
  ASSERT_TRUE(note);
  QTest::mouseClick(note, Qt::LeftButton, {}, note->rect().center());
  StickerCreditsPage* credits = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    credits = window->findChild<StickerCreditsPage*>();
    return credits && credits->isVisible();
  }));
  const QList<QAbstractButton*> links = credits->findChildren<QAbstractButton*>(QStringLiteral("stickerCreditLink"));
  ASSERT_EQ(links.size(), 2);
  for (QAbstractButton* link : links) link->click();
  // The lists are compared in order, so the links must also appear in this sequence, each launched
  // once.
  EXPECT_EQ(desktop.launchedTexts(), QStringList({StickerCreditsPage::kFluentUrl, StickerCreditsPage::kNotoUrl}));
}

TEST_F(PackSheet, ASheetClosedMidLoadOrMidAddLeavesQuietly) {
  StickerPackSheet* sheet = openSheet({packID(1)});
  // Waits for the load to be under way, so that closing the sheet really interrupts it. The reply
  // sent later must then find no sheet to fill.
  held.next(QStringLiteral("pack"));
  sheet->pop();
  reap();
  held.answer(QStringLiteral("pack"), packJson(1, 3));
  test_support::drainEvents();

  sheet = openSheet({QString(), QString(), pack(2, 3)});
  sheet->toggle();
  held.next(QStringLiteral("install"));
  sheet->pop();
  reap();
  held.fail(QStringLiteral("install"));
  test_support::drainEvents();
  // A failed add is normally worth a toast, but not once its sheet is closed.
  EXPECT_EQ(toast(), std::nullopt);
}

}  // namespace
