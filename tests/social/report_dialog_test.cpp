// The report dialog's answers: the chips and the note, what "提交" allows,
// the note's limit, and the keys that send and cancel.
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "social/report_api.h"
#include "social/report_dialog.h"
#include "social_support.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using social_test::Ended;
using social_test::track;

class ReportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    SteppedDriver::instance();
    window = std::make_unique<QWidget>();
    root = std::make_unique<QvThemeRoot>(window.get());
    window->resize(480, 800);
    window->show();
    test_support::drainEvents();
  }
  // Closes what a failed test left open, then drops the theme root before the window it was made
  // for.
  void TearDown() override {
    if (dialog && !dialog->popped()) dialog->pop();
    settle();
    root.reset();
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  void settle() {
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
  }
  void open() {
    // The tracked value is optional twice over: the outer one is filled when the dialog ends, and
    // the inner one is empty when it was cancelled.
    asking = track(ReportDialog::ask(window.get(), QStringLiteral("举报这条消息")));
    settle();
    dialog = nullptr;
    for (ReportDialog* d : window->findChildren<ReportDialog*>()) {
      if (!d->popped()) dialog = d;
    }
    ASSERT_TRUE(dialog);
  }
  // Finds a chip by its Chinese source text through its place in reasons(), which the chips share.
  // That works in English too, where the chip shows another text. An unknown source gives null.
  QAbstractButton* chip(const QString& source) const {
    const int i = int(ReportApi::reasons().indexOf(source));
    return dialog->chips().value(i);
  }
  // Ends the dialog with "提交" when it may; the answer, if it ended.
  std::optional<QString> submit() {
    // Clicking a disabled button does nothing in Qt, so a dialog that may not send stays open and
    // the result is none. A dialog that ended by cancelling gives none as well.
    dialog->sendButton()->click();
    settle();
    if (!asking->done) return std::nullopt;
    return *asking->value ? std::optional<QString>(**asking->value) : std::nullopt;
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  QPointer<ReportDialog> dialog;
  std::shared_ptr<Ended<std::optional<QString>>> asking;
};

TEST_F(ReportDialogTest, TheAnswersOfChipsAndNotes) {
  struct Case {
    const char* name;
    QStringList chips;  // tapped in order
    QString note;
    std::optional<QString> answer;  // none: "提交" stays disabled
    bool english = false;
  };
  // Notes are trimmed, and a note with a reason follows it after a full-width colon: " spam\n"
  // with "其他" becomes "其他：spam". The answer keeps the reason's source text even when the dialog is
  // in English.
  const Case cases[] = {
      {"a note alone", {}, QStringLiteral("  广告太多  "), QStringLiteral("广告太多")},
      {"a reason alone", {QStringLiteral("诈骗")}, QString(), QStringLiteral("诈骗")},
      {"a reason alone in English", {QStringLiteral("诈骗")}, QString(), QStringLiteral("诈骗"), true},
      {"other with a note", {QStringLiteral("其他")}, QStringLiteral(" spam\n"), QStringLiteral("其他：spam")},
      {"spaces only", {}, QStringLiteral("   \n "), std::nullopt},
      {"a second reason replaces the first", {QStringLiteral("垃圾广告"), QStringLiteral("辱骂骚扰")}, QString(),
       QStringLiteral("辱骂骚扰")},
      {"the chosen reason tapped again clears", {QStringLiteral("色情低俗"), QStringLiteral("色情低俗")}, QString(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before open(), so the dialog is built in the case's language.
    l10n::qvApplyLang(c.english ? l10n::QvLang::en : l10n::QvLang::zh);
    open();
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    for (const QString& source : c.chips) QTest::mouseClick(chip(source), Qt::LeftButton);
    if (!c.note.isEmpty()) dialog->note()->setPlainText(c.note);
    test_support::drainEvents();
    int checked = 0;
    for (QAbstractButton* each : dialog->chips()) checked += each->isChecked() ? 1 : 0;
    EXPECT_LE(checked, 1);
    EXPECT_EQ(dialog->sendButton()->isEnabled(), c.answer.has_value());
    if (c.english) EXPECT_NE(chip(QStringLiteral("诈骗"))->text(), QStringLiteral("诈骗"));
    EXPECT_EQ(submit(), c.answer);
    // Without an answer the dialog is still open; it has to be cancelled here or the wait below
    // would not end.
    if (!c.answer) {
      dialog->cancelButton()->click();
      settle();
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return asking->done; }, 5000));
  }
}

TEST_F(ReportDialogTest, TheNoteRefusesThe301stCharacterAndGrowsToFiveLines) {
  open();
  QPlainTextEdit* note = dialog->note();
  const int twoLines = note->height();
  note->setFocus();
  note->setPlainText(QString(ReportDialog::kNoteMax - 1, u'a'));
  // setPlainText leaves the cursor at the start, and the typed letters must go to the end. With
  // 299 letters in place, "b" becomes the 300th and "c" is refused, hence the ending "ab".
  note->moveCursor(QTextCursor::End);
  QTest::keyClicks(note, QStringLiteral("bc"));
  EXPECT_EQ(note->toPlainText().size(), ReportDialog::kNoteMax);
  EXPECT_TRUE(note->toPlainText().endsWith(QStringLiteral("ab")));
  EXPECT_EQ(dialog->counter()->text(), QStringLiteral("300/300"));
  // A paste that would go past the limit is refused whole.
  note->setPlainText(QStringLiteral("x"));
  note->insertPlainText(QString(400, u'y'));
  EXPECT_EQ(note->toPlainText(), QStringLiteral("x"));

  note->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  test_support::drainEvents();
  // Eight lines are already past the five the field grows to, so eleven must give the same height.
  const int most = note->height();
  EXPECT_GT(most, twoLines);
  note->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11"));
  test_support::drainEvents();
  EXPECT_EQ(note->height(), most);
  EXPECT_EQ(note->placeholderText(), QStringLiteral("写下举报原因（选填）"));
}

TEST_F(ReportDialogTest, EnterSendsOnlyWhatThereIsAndEscapeCancels) {
  open();
  QAbstractButton* fraud = chip(QStringLiteral("诈骗"));
  fraud->setFocus();
  // With no reason and no note, Return does nothing. Space then chooses the focused chip, and the
  // same Return sends it.
  QTest::keyClick(fraud, Qt::Key_Return);
  settle();
  EXPECT_FALSE(asking->done);
  QTest::keyClick(fraud, Qt::Key_Space);
  EXPECT_TRUE(fraud->isChecked());
  QTest::keyClick(fraud, Qt::Key_Return);
  settle();
  ASSERT_TRUE(asking->done);
  EXPECT_EQ(**asking->value, QStringLiteral("诈骗"));

  open();
  dialog->note()->setFocus();
  QTest::keyClick(dialog->note(), Qt::Key_Return, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(asking->done);
  // Sent to whichever widget has the focus, as a real key press would be, so the dialog must catch
  // Escape from there.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(asking->done);
  // Done with an empty inner value: cancelled, not sent.
  EXPECT_FALSE(*asking->value);
}

}  // namespace
