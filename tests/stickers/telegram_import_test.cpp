// Importing a Telegram set: the watch of the service's job on the fake
// clock, what the dialog says, the clipboard, and leaving early.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "kit/l10n.h"
#include "kit/zk_text_field.h"
#include "stickers/sticker_panel.h"
#include "sticker_pages_fixture.h"

using namespace sticker_pages_test;
using namespace std::chrono_literals;
using l10n::L;

namespace {

const QString kLink = QStringLiteral("https://t.me/addstickers/cats");

// A total of 0 stands for a job whose size is not known yet; the dialog then shows the seconds
// without a count.
Json running(qint64 done, qint64 total) {
  return Json{{"job", "job-1"}, {"state", "running"}, {"done", done}, {"total", total}};
}

// The done state carries the pack itself, so the import can open it without asking for it. The
// skipped number is what the toast reports, whatever done and total say.
Json finished(qint64 skipped) {
  return Json{{"job", "job-1"}, {"state", "done"}, {"done", 38}, {"total", 40}, {"skipped", skipped},
              {"pack", packJson(9, 3, Json{{"source", "tg"}, {"mine", true}})}};
}

class TelegramImport : public StickerPages {
 protected:
  // The dialog fills its field from the clipboard when it opens, so a link left there by another
  // test would show up in this one.
  void SetUp() override {
    StickerPages::SetUp();
    QGuiApplication::clipboard()->clear();
  }
  // Opens the import over the top page; the dialog once it is in.
  StickerImportDialog* open() {
    ended = std::make_shared<bool>(false);
    run(importTelegramPack(stack->top(), shelf, social, &clock), ended);
    StickerImportDialog* found = nullptr;
    settleUntil([&] {
      found = nullptr;
      for (auto* d : window->findChildren<StickerImportDialog*>()) {
        if (!d->popped() && d->value() >= 1) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
  // Types the set link and starts.
  StickerImportDialog* started() {
    StickerImportDialog* dialog = open();
    if (!dialog) return nullptr;
    dialog->field()->setText(kLink);
    dialog->startButton()->click();
    return dialog;
  }
  // Turns true when the import task has run to its end; each open() makes a new flag, so an
  // earlier import cannot set it.
  std::shared_ptr<bool> ended;
};

TEST_F(TelegramImport, AJobDoneAtOnceOpensThePackWithoutAPollOrASendAction) {
  // Held weakly because the dialog closes itself on success and may be deleted before the check
  // below, which accepts either a deleted dialog or a popped one.
  const QPointer<StickerImportDialog> dialog = started();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(held.next(QStringLiteral("import")).body["link"], kLink.toStdString());
  held.answer(QStringLiteral("import"), finished(2));
  held.answer(QStringLiteral("mine"), mineJson(6, {}));
  EXPECT_EQ(toastSoon(), QStringLiteral("有 2 个表情没能导入"));
  StickerPackSheet* sheet = nullptr;
  ASSERT_TRUE(settleUntil([&] { return (sheet = shownSheet()) && sheet->value() >= 1; }));
  EXPECT_TRUE(!dialog || dialog->popped());
  EXPECT_EQ(sheet->pack()->id, packID(9));
  // The reply to the start was already done, so the job's state is never asked for.
  EXPECT_EQ(held.count(QStringLiteral("import/state")), 0);
  sheet->cells().first()->click();
  StickerPreview* preview = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    for (auto* p : window->findChildren<StickerPreview*>()) {
      if (!p->popped()) preview = p;
    }
    return preview != nullptr;
  }));
  EXPECT_FALSE(preview->actions().contains(L(QStringLiteral("发送"))));
}

// Seconds and polls run on the same clock but apart. Polls go out at 2 and 4 seconds; the second
// stays unanswered until 7, and the display counts on meanwhile. The text changes from seconds
// alone to "12 / 40" with the first reply that has a total.
TEST_F(TelegramImport, TheCountShowsOnceATotalComesAndSecondsTickApart) {
  StickerImportDialog* dialog = started();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->busy());
  EXPECT_EQ(dialog->leaveButton()->text(), L(QStringLiteral("后台继续")));
  EXPECT_FALSE(dialog->startButton()->isEnabled());
  held.answer(QStringLiteral("import"), running(0, 0));
  test_support::drainEvents();
  EXPECT_EQ(dialog->progressText(), QStringLiteral("正在导入，表情多的话要一两分钟…（0 秒）"));
  clock.advance(1s);
  EXPECT_EQ(dialog->seconds(), 1);
  clock.advance(1s);
  held.answer(QStringLiteral("import/state"), running(0, 0));
  test_support::drainEvents();
  EXPECT_EQ(dialog->progressText(), QStringLiteral("正在导入，表情多的话要一两分钟…（2 秒）"));
  clock.advance(2s);
  HeldCalls::Call& poll = held.next(QStringLiteral("import/state"));
  EXPECT_EQ(poll.body["job"], "job-1");
  // The seconds go on while a poll is unanswered.
  clock.advance(3s);
  EXPECT_EQ(dialog->seconds(), 7);
  poll.reply->succeed(running(12, 40));
  test_support::drainEvents();
  EXPECT_EQ(dialog->progressText(), QStringLiteral("正在导入：12 / 40（7 秒）"));
  // Three seconds passed with the second poll open and no third was sent: the next one waits for
  // the reply.
  EXPECT_EQ(held.count(QStringLiteral("import/state")), 2);
}

TEST_F(TelegramImport, LeavingDuringTheWaitStopsThePolls) {
  StickerImportDialog* dialog = started();
  ASSERT_TRUE(dialog);
  held.answer(QStringLiteral("import"), running(0, 40));
  test_support::drainEvents();
  // Stops one second in, before the first poll is due at two, so that leaving happens inside the
  // wait between polls.
  clock.advance(1s);
  dialog->leaveButton()->click();
  reap();
  // Long enough for several polls if the watch were still running.
  clock.advance(10s);
  test_support::drainEvents();
  EXPECT_EQ(held.count(QStringLiteral("import/state")), 0);
  EXPECT_TRUE(*ended);
  EXPECT_FALSE(shownSheet());
}

// All cases go through one dialog, which shows that each failure leaves it ready for the next
// start. The service's own reason is shown where there is one; a missing reason, a missing pack
// and a reply of the wrong shape all get the general text.
TEST_F(TelegramImport, FailuresSayWhyAndLeaveTheLinkForAnotherTry) {
  struct Case {
    const char* name;
    std::optional<Json> reply;  // none: the service refuses with "链接无效"
    QString said;
  };
  const Case cases[] = {
      {"failed with a reason", Json{{"job", "job-1"}, {"state", "failed"}, {"error", "这个表情包是空的"}},
       QStringLiteral("这个表情包是空的")},
      {"failed without one", Json{{"job", "job-1"}, {"state", "failed"}}, L(QStringLiteral("导入失败，请稍后再试"))},
      {"done without a pack", Json{{"job", "job-1"}, {"state", "done"}}, L(QStringLiteral("导入失败，请稍后再试"))},
      {"garbage", Json::array({1, 2}), L(QStringLiteral("导入失败，请稍后再试"))},
      {"refused", std::nullopt, QStringLiteral("链接无效")},
  };
  StickerImportDialog* dialog = open();
  ASSERT_TRUE(dialog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spaces around the link must not reach the service: the body is compared with the bare
    // link.
    dialog->field()->setText(QStringLiteral("  ") + kLink + QStringLiteral(" "));
    dialog->startButton()->click();
    EXPECT_EQ(held.next(QStringLiteral("import")).body["link"], kLink.toStdString());
    if (c.reply) {
      held.answer(QStringLiteral("import"), *c.reply);
    } else {
      held.fail(QStringLiteral("import"), QStringLiteral("链接无效"));
    }
    ASSERT_TRUE(settleUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(dialog->error(), c.said);
    EXPECT_EQ(dialog->field()->text().trimmed(), kLink);
    EXPECT_TRUE(dialog->field()->isEnabled());
  }
  // None of the five failures may leave a watch behind that polls later.
  clock.advance(10s);
  EXPECT_EQ(held.count(QStringLiteral("import/state")), 0);

  // A poll answered with garbage ends the watch as a failure, not a poll
  // that never learns anything.
  dialog->field()->setText(kLink);
  dialog->startButton()->click();
  held.answer(QStringLiteral("import"), running(0, 40));
  test_support::drainEvents();
  clock.advance(2s);
  // Valid JSON, but a string where an object is expected, as when a page of text comes back
  // instead of a job.
  held.answer(QStringLiteral("import/state"), Json(QStringLiteral("<html>busy</html>").toStdString()));
  ASSERT_TRUE(settleUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(dialog->error(), L(QStringLiteral("导入失败，请稍后再试")));
  clock.advance(10s);
  EXPECT_EQ(held.count(QStringLiteral("import/state")), 1);

  dialog->field()->setText(QStringLiteral("   "));
  dialog->startButton()->click();
  EXPECT_FALSE(dialog->busy());
  // Five cases and the watched import make six starts; the field with only blanks sent nothing and
  // never made the dialog busy.
  EXPECT_EQ(held.count(QStringLiteral("import")), 6);
}

// The clipboard is used only when it holds a set link, trimmed of blanks and the line break, and
// the field is empty. Ordinary text, even 200000 characters of it, leaves the field blank, and a
// typed link wins over a copied one.
TEST_F(TelegramImport, OnlyASetLinkIsTakenFromTheClipboardAndNeverOverTypedText) {
  struct Case {
    const char* name;
    QString clipboard;
    QString typed;
    QString expected;
  };
  const Case cases[] = {
      {"a set link", QStringLiteral("  ") + kLink + QStringLiteral("\n"), QString(), kLink},
      {"other text", QStringLiteral("hello there"), QString(), QString()},
      {"a large text", QString(200000, u'x'), QString(), QString()},
      {"over typed text", kLink, QStringLiteral("https://t.me/addstickers/dogs"), QStringLiteral("https://t.me/addstickers/dogs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::clipboard()->setText(c.clipboard);
    auto* dialog = new StickerImportDialog(stack->top(), shelf, clock, c.typed);
    dialog->open();
    ASSERT_TRUE(settleUntil([&] { return dialog->value() >= 1; }));
    EXPECT_EQ(dialog->field()->text(), c.expected);
    // The dialog is closed and cleared away before the next case, which sets the clipboard anew
    // and opens its own.
    dialog->pop();
    reap();
  }
}

TEST_F(TelegramImport, ADialogClosedWhileTheStartAwaitsDoesNothingMore) {
  StickerImportDialog* dialog = started();
  ASSERT_TRUE(dialog);
  // Confirms that the start request is out before the dialog is left, so the reply below arrives
  // with nobody waiting for it.
  held.next(QStringLiteral("import"));
  dialog->leaveButton()->click();
  reap();
  // The same kind of reply that opens the pack in the first test; here it must neither refresh the
  // user's packs nor show a sheet.
  held.answer(QStringLiteral("import"), finished(0));
  test_support::drainEvents();
  clock.advance(5s);
  test_support::drainEvents();
  EXPECT_EQ(held.count(QStringLiteral("mine")), 0);
  EXPECT_FALSE(shownSheet());
  EXPECT_TRUE(*ended);
}

}  // namespace
