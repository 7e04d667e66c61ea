// The readers dialog as it opens over a window: how many it counts and
// lists, the "…" line a limit leaves, rows without a time, names shown as
// written, a long list made as it scrolls, and both ways to close it.
#include <memory>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "social/readers_dialog.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

// Makes n readers with IDs from u0. The odd ones have time 0, which means no time is known; the
// even ones lie i minutes after a fixed start, so reader 2 is at 1'700'000'120'000.
QList<SeenReader> readers(int n) {
  QList<SeenReader> out;
  for (int i = 0; i < n; ++i) {
    out << SeenReader{QStringLiteral("u%1").arg(i), QStringLiteral("reader %1").arg(i), QString(),
                      i % 2 ? 0 : 1'700'000'000'000 + i * 60'000};
  }
  return out;
}

class ReadersDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are Chinese, so the language is fixed here and handed back in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    // Called just so that the driver exists before any dialog can start an animation; settle()
    // later moves it on by hand.
    SteppedDriver::instance();
    window = std::make_unique<QWidget>();
    root = std::make_unique<QvThemeRoot>(window.get());
    window->resize(480, 800);
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // The pointer is null if the dialog has already been deleted. One still open is closed before
    // its window goes, so the task waiting for it can end.
    if (dialog && !dialog->popped()) dialog->pop();
    settle();
    root.reset();
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // The first drain lets posted work start its animations, the step carries them on, and the
  // second drain delivers what their progress posted.
  void settle() {
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
  }
  void open(QList<SeenReader> given, int limit) {
    // Each dialog gets its own flag, so an earlier one that ends late cannot mark the new one as
    // done.
    done = std::make_shared<bool>(false);
    // The task and the flag are passed as parameters, which the coroutine keeps in its frame.
    // Captures would dangle, since the lambda is a temporary gone at the end of this statement.
    [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
      co_await std::move(t);
      *d = true;
    }(readers_dialog::showReadersDialog(window.get(), std::move(given), limit), done);
    settle();
    dialog = nullptr;
    // Dialogs from earlier rounds may still be children of the window after closing, so the one
    // not popped is taken.
    for (ReadersDialog* d : window->findChildren<ReadersDialog*>()) {
      if (!d->popped()) dialog = d;
    }
    ASSERT_TRUE(dialog);
  }
  // Scrolls the list to its end, so every row is made.
  QList<ReaderRow*> allRows() {
    QScrollBar* bar = dialog->scroll()->verticalScrollBar();
    // The maximum is read again on each pass, as it may change while rows are made. Steps of 40
    // can stop short, with a maximum of 100 at 80, so the bar is then set to the very end.
    for (int at = 0; at <= bar->maximum(); at += 40) bar->setValue(at);
    bar->setValue(bar->maximum());
    test_support::drainEvents();
    return dialog->findChildren<ReaderRow*>();
  }
  QString count() const { return dialog->findChild<ZkLabel*>(QStringLiteral("readersCount"))->text(); }
  bool more() const { return dialog->findChild<ZkLabel*>(QStringLiteral("readers-more")) != nullptr; }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  QPointer<ReadersDialog> dialog;
  std::shared_ptr<bool> done;
};

TEST_F(ReadersDialogTest, TheCountIsOfAllGivenAndALimitLeavesTheEllipsis) {
  struct Case {
    int given, limit, rows;
    bool more;
  };
  // A limit of 0 means no limit, and a limit equal to the number given leaves no ellipsis because
  // nobody is left out. With 12 readers and a limit of 10 the count still says 12.
  for (const Case c : {Case{12, 10, 10, true}, Case{12, 0, 12, false}, Case{12, 12, 12, false}, Case{0, 10, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.given << " readers, limit " << c.limit);
    open(readers(c.given), c.limit);
    EXPECT_EQ(count(), QStringLiteral("%1 人看过").arg(c.given));
    EXPECT_EQ(dialog->listed(), c.rows);
    EXPECT_EQ(allRows().size(), c.rows);
    EXPECT_EQ(more(), c.more);
    EXPECT_LE(dialog->cardRect().width(), ReadersDialog::kMaxWidth);
    EXPECT_LE(dialog->cardRect().height(), ReadersDialog::kMaxHeight);
    dialog->pop();
    settle();
    ASSERT_TRUE(test_support::spinUntil([&] { return *done; }, 5000));
  }
}

TEST_F(ReadersDialogTest, ARowWithoutATimeHasItsTickAndNamesShowAsWritten) {
  QList<SeenReader> given{{QStringLiteral("u1"), QStringLiteral("<b>x</b>"), QString(), 0},
                          {QStringLiteral("u2"), QStringLiteral("amy"), QString(), 1'700'000'000'000}};
  open(given, 0);
  const QList<ReaderRow*> rows = allRows();
  ASSERT_EQ(rows.size(), 2);
  // Told apart by user ID, so the test does not depend on the order of the rows.
  ReaderRow* bold = rows[0]->reader().userID == u"u1" ? rows[0] : rows[1];
  ReaderRow* timed = bold == rows[0] ? rows[1] : rows[0];
  EXPECT_TRUE(bold->findChild<QWidget*>(QStringLiteral("readerTick")));
  EXPECT_FALSE(bold->findChild<ZkLabel*>(QStringLiteral("readerTime")));
  auto* name = bold->findChild<ZkLabel*>(QStringLiteral("readerName"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  ASSERT_TRUE(timed->findChild<ZkLabel*>(QStringLiteral("readerTime")));
  // Compared with the row's own label and not a fixed text, which would tie the test to one way of
  // formatting the time.
  EXPECT_EQ(timed->findChild<ZkLabel*>(QStringLiteral("readerTime"))->text(), timed->timeLabel());
  EXPECT_FALSE(timed->timeLabel().isEmpty());
}

TEST_F(ReadersDialogTest, TwoThousandReadersOpenWithTheRowsInSightOnly) {
  open(readers(2000), 0);
  EXPECT_EQ(count(), QStringLiteral("2000 人看过"));
  const qsizetype made = dialog->findChildren<ReaderRow*>().size();
  // Loose bounds: enough rows to fill the view, yet far fewer than 2000, whatever the exact row
  // height.
  EXPECT_GT(made, 5);
  EXPECT_LT(made, 40);
  // Scrolled to the end, the last reader is there.
  QScrollBar* bar = dialog->scroll()->verticalScrollBar();
  bar->setValue(bar->maximum());
  test_support::drainEvents();
  bool last = false;
  // Searches by ID, as rows made earlier may or may not still exist.
  for (ReaderRow* row : dialog->findChildren<ReaderRow*>()) last = last || row->reader().userID == u"u1999";
  EXPECT_TRUE(last);
}

TEST_F(ReadersDialogTest, TheCrossAndTheBarrierCloseIt) {
  open(readers(3), 0);
  QAbstractButton* close = dialog->findChild<QAbstractButton*>(QStringLiteral("readers-close"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close, dialog->closeButton());
  EXPECT_EQ(close->toolTip(), QStringLiteral("关闭"));
  EXPECT_EQ(close->size(), QSize(32, 32));
  QTest::mouseClick(close, Qt::LeftButton);
  settle();
  ASSERT_TRUE(test_support::spinUntil([&] { return *done; }, 5000));

  open(readers(3), 0);
  // A tap inside the card keeps it; one on the dimmed part closes it.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->cardRect().center());
  settle();
  EXPECT_FALSE(*done);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
  settle();
  ASSERT_TRUE(test_support::spinUntil([&] { return *done; }, 5000));
}

}  // namespace
