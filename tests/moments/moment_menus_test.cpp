// The feed's shared menus, comment sheet and post actions in a real window
// on the offscreen platform, against a stand-in HTTP client that holds each
// reply until the test gives it. Animations run on a stepped driver and the
// toast on a fake clock.
#include <memory>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "../kit/stepped_driver.h"
#include "../social/social_support.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "moments/moment_menus.h"
#include "moments/moment_share.h"
#include "moments/moments_hub.h"
#include "social/report_dialog.h"
#include "social/social_api.h"
#include "stickers/emoji_panel.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;

namespace {

// One visible character made of several QChars. It tells a limit counted in characters from one
// counted in QString::size().
QString family() { return QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); }

// Brings the window to rest after an input. The first settle lets queued work start its
// animations, the step carries them forward, and the second settle runs what their end sets off,
// such as a waiting coroutine going on.
void step() {
  social_test::settle();
  SteppedDriver::instance().step(400);
  social_test::settle();
}

TEST(MomentMenuDivider, OneDividerAboveTheFirstDangerUnlessItLeads) {
  using Item = MomentMenuItem<QString>;
  const auto item = [](bool danger) { return Item{QStringLiteral("x"), zk_icons::Icon::trash, QStringLiteral("x"), danger}; };
  struct Case {
    const char* name;
    QList<Item> items;
    int divider;
  };
  // The result is the index of the first danger item, where the divider goes above it, or -1 for
  // none. With two danger items at 1 and 2 it is 1, so they share one divider; a danger item at 0
  // has nothing above it to be divided from.
  const Case cases[] = {
      {"no danger", {item(false), item(false)}, -1},
      {"danger first", {item(true), item(false)}, -1},
      {"danger last", {item(false), item(false), item(true)}, 2},
      {"two danger items", {item(false), item(true), item(true)}, 1},
      {"empty", {}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(moment_menus::dividerBefore(c.items), c.divider) << c.name;
}

class MomentActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes sure the stepped driver exists before any widget that animates is made.
    SteppedDriver::instance();
    app_theme::appThemeMode().set(QvThemeMode::light);
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Comes after the mode is set, so the themes are built for light whatever an earlier test left
    // behind.
    app_theme::rebuildThemes();
    // net and social were constructed with this member while it still held an empty Config. The
    // assignment fills the same object in place, before the hub is made and anything is sent.
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    MomentsCallbacks home;
    home.forwardMany = [this](const QList<TextMessage>& m) { forwarded.append(m); };
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
    // No context object is given, so the connection lasts as long as the hub. The lambda uses this
    // fixture, and TearDown destroys the hub while the fixture is still whole.
    QObject::connect(hub.get(), &MomentsHub::change, [this](const MomentChange& c) { changes.append(c); });
    window = std::make_unique<QWidget>();
    // The toast gets the fake clock, so it stays up during a test until the clock is advanced and
    // can be checked without a race.
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 640);
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // Answers whatever is still waiting, so that coroutines held by a request can finish while the
    // window and hub exist. The size is read on each pass, so a request added by a reply is
    // answered as well.
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending()) http.reply(i, ok());
    step();
    window.reset();
    hub.reset();
    step();
    // Time on the toast's clock moves only here, which lets a toast still showing run out before
    // the next test asks for it.
    clock.advance(std::chrono::milliseconds(5000));
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  Moment post() const {
    Moment m;
    m.id = QStringLiteral("p1");
    m.author = {QStringLiteral("a"), QStringLiteral("Ann"), {}, false};
    m.text = QStringLiteral("hello");
    return m;
  }
  // Lists only the routes still open. A popped route can remain a child of the window for a while,
  // so findChildren alone would count too many.
  QList<ZkRoute*> routes() const {
    QList<ZkRoute*> out;
    for (auto* r : window->findChildren<ZkRoute*>())
      if (!r->popped()) out.append(r);
    return out;
  }
  // Finds a visible button by its exact text anywhere below the window. The caller has to pass the
  // label in the current language; without a match the result is null, which click reports as a
  // failure.
  QAbstractButton* button(const QString& label) const {
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  }
  void click(QAbstractButton* b) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    step();
  }

  // The order of the members matters: net and social are built from http and endpoints, so those
  // have to come first.
  FakeClock clock;
  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<QWidget> window;
  QList<QList<TextMessage>> forwarded;
  QList<MomentChange> changes;
};

TEST_F(MomentActions, InsertKeepsTheLimitInCharacters) {
  QPlainTextEdit field(window.get());
  struct Case {
    const char* name;
    QString text;
    int anchor, position;  // -1: the cursor left untouched
    QString insert;
    bool taken;
    QString after;
    int caret;
  };
  const QString full = QString(500, QLatin1Char('a'));
  const QString almost = QString(499, QLatin1Char('a'));
  // The limit of 500 counts visible characters. 499 letters and the joined family make exactly 500
  // and are accepted although the QString is longer, while the caret still moves on by
  // family().size(). The selection from 1 to 3 covers "bc", so "abcd" becomes "aXd" with the caret
  // at 2.
  const Case cases[] = {
      {"500 refuses", full, -1, -1, QStringLiteral("b"), false, full, 0},
      {"499 takes a joined family", almost, -1, -1, family(), true, almost + family(), int(almost.size() + family().size())},
      {"no selection goes to the end", QStringLiteral("abc"), -1, -1, QStringLiteral("X"), true, QStringLiteral("abcX"), 4},
      {"the selection is replaced", QStringLiteral("abcd"), 1, 3, QStringLiteral("X"), true, QStringLiteral("aXd"), 2},
      {"a caret inside", QStringLiteral("abcd"), 2, 2, family(), true, QStringLiteral("ab") + family() + QStringLiteral("cd"),
       int(2 + family().size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field.setPlainText(c.text);
    // The field has no focus while the text goes in, as when a pick comes from a panel.
    field.clearFocus();
    if (c.anchor >= 0) {
      QTextCursor cur = field.textCursor();
      cur.setPosition(c.anchor);
      // KeepAnchor makes the stretch from anchor to position a selection; equal values leave a
      // plain caret.
      cur.setPosition(c.position, QTextCursor::KeepAnchor);
      field.setTextCursor(cur);
    }
    EXPECT_EQ(insertMomentText(&field, c.insert, 500), c.taken);
    EXPECT_EQ(field.toPlainText(), c.after);
    if (c.taken) EXPECT_EQ(field.textCursor().position(), c.caret);
  }
}

TEST_F(MomentActions, SheetSendsOnlyTrimmedTextAndEnterSends) {
  auto answer = track(showMomentInput(window.get(), QStringLiteral("评论")));
  step();
  auto sheets = window->findChildren<MomentInputSheet*>();
  ASSERT_EQ(sheets.size(), 1);
  MomentInputSheet* sheet = sheets.first();
  EXPECT_FALSE(sheet->sendButton()->isEnabled());
  QTest::keyClicks(sheet->field(), QStringLiteral("   "));
  EXPECT_FALSE(sheet->sendButton()->isEnabled());
  // With only blanks in the field Enter must not send, just as the button stays disabled.
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  step();
  EXPECT_FALSE(answer->done);
  QTest::keyClicks(sheet->field(), QStringLiteral("hi"));
  EXPECT_TRUE(sheet->sendButton()->isEnabled());
  // Shift with Enter adds a line break instead of sending. That break is then trimmed from the
  // answer together with the leading spaces.
  QTest::keyClick(sheet->field(), Qt::Key_Return, Qt::ShiftModifier);
  step();
  EXPECT_FALSE(answer->done);
  EXPECT_EQ(sheet->field()->toPlainText(), QStringLiteral("   hi\n"));
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  step();
  ASSERT_TRUE(answer->done);
  // The value is an optional inside the task's own optional: the outer one says that the task
  // ended with a result, the inner one whether text was sent or the sheet dismissed.
  EXPECT_EQ((*answer->value), std::optional<QString>(QStringLiteral("hi")));
}

TEST_F(MomentActions, EmojiButtonTradesTheKeyboardForThePanelAndPicksGoToTheCaret) {
  auto answer = track(showMomentInput(window.get(), QString()));
  step();
  MomentInputSheet* sheet = window->findChildren<MomentInputSheet*>().first();
  QWidget* body = sheet->field()->parentWidget()->parentWidget();
  QTest::keyClicks(sheet->field(), QStringLiteral("ab"));
  QTextCursor caret = sheet->field()->textCursor();
  // A caret between the two letters shows that a pick goes where the caret is and not to the end.
  caret.setPosition(1);
  sheet->field()->setTextCursor(caret);
  // Measured before the panel opens, as the base for the height checks below.
  const int rowHeight = body->height();
  ASSERT_TRUE(sheet->field()->hasFocus());
  EXPECT_EQ(sheet->emojiButton()->toolTip(), l10n::L(QStringLiteral("表情")));

  click(sheet->emojiButton());
  ASSERT_TRUE(sheet->emojiShown());
  ASSERT_NE(sheet->emojiPanel(), nullptr);
  EXPECT_TRUE(sheet->emojiPanel()->isVisible());
  EXPECT_FALSE(sheet->field()->hasFocus());
  EXPECT_EQ(body->height(), rowHeight + MomentInputSheet::kEmojiHeight);
  // The body keeps its bottom on the sheet's edge, so the panel's height is gained upwards.
  EXPECT_EQ(body->geometry().bottom(), sheet->rect().bottom());
  EXPECT_EQ(sheet->emojiButton()->toolTip(), l10n::L(QStringLiteral("键盘")));
  sheet->emojiPanel()->pick(family());
  EXPECT_EQ(sheet->field()->toPlainText(), QStringLiteral("a") + family() + QStringLiteral("b"));
  // The caret put at the start stays there although the field lost the focus.
  caret.setPosition(0);
  sheet->field()->setTextCursor(caret);
  sheet->emojiPanel()->pick(QStringLiteral("x"));
  EXPECT_EQ(sheet->field()->toPlainText(), QStringLiteral("xa") + family() + QStringLiteral("b"));

  // Back to the keyboard with the button, then out again and back by a tap
  // on the field.
  click(sheet->emojiButton());
  EXPECT_FALSE(sheet->emojiShown());
  EXPECT_FALSE(sheet->emojiPanel()->isVisible());
  EXPECT_TRUE(sheet->field()->hasFocus());
  EXPECT_EQ(body->height(), rowHeight);
  click(sheet->emojiButton());
  ASSERT_TRUE(sheet->emojiShown());
  // The click goes to the viewport because a QPlainTextEdit receives its mouse events there, not
  // on the outer widget.
  QTest::mouseClick(sheet->field()->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  step();
  EXPECT_FALSE(sheet->emojiShown());
  EXPECT_EQ(body->height(), rowHeight);

  // A full comment takes no more emoji from the panel.
  click(sheet->emojiButton());
  sheet->field()->setPlainText(QString(MomentInputSheet::kMaxLength, QLatin1Char('a')));
  // The field is already at kMaxLength, so the pick has to be refused whole and the text left as
  // it was.
  sheet->emojiPanel()->pick(family());
  EXPECT_EQ(sheet->field()->toPlainText(), QString(MomentInputSheet::kMaxLength, QLatin1Char('a')));
  // Popping the sheet without sending also has to end the waiting task, or its caller would hang.
  sheet->pop();
  step();
  EXPECT_TRUE(answer->done);
}

TEST_F(MomentActions, DismissedSheetForgetsItsText) {
  auto first = track(showMomentInput(window.get(), QString()));
  step();
  QTest::keyClicks(window->findChildren<MomentInputSheet*>().first()->field(), QStringLiteral("draft"));
  QTest::keyClick(window->findChildren<MomentInputSheet*>().first()->field(), Qt::Key_Escape);
  step();
  ASSERT_TRUE(first->done);
  // Escape ends the task with an empty inner optional, which is how a caller tells a dismissal
  // from sent text.
  EXPECT_EQ((*first->value), std::nullopt);
  auto second = track(showMomentInput(window.get(), QString()));
  step();
  MomentInputSheet* sheet = nullptr;
  // The dismissed sheet may still be among the window's children, so the search takes the one that
  // is not popped.
  for (auto* s : window->findChildren<MomentInputSheet*>())
    if (!s->popped()) sheet = s;
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->field()->toPlainText(), QString());
  sheet->pop();
  step();
}

TEST_F(MomentActions, DeclinedDeleteSendsNothing) {
  auto deleted = track(deleteMoment(window.get(), hub.get(), post()));
  step();
  ASSERT_EQ(routes().size(), 1);
  // Cancelling has to end the task with false before any request is made, so the count of delete
  // requests stays at zero.
  click(button(l10n::L(QStringLiteral("取消"))));
  ASSERT_TRUE(deleted->done);
  EXPECT_FALSE((*deleted->value));
  EXPECT_EQ(http.count(QStringLiteral("/delete")), 0);
}

TEST_F(MomentActions, DeleteAnnouncesTheRemovalOrToastsTheRefusal) {
  auto deleted = track(deleteMoment(window.get(), hub.get(), post()));
  step();
  click(button(l10n::L(QStringLiteral("删除"))));
  ASSERT_EQ(http.count(QStringLiteral("/post/p1/delete")), 1);
  // The server's refusal arrives as an errCode in the body. It must give false and a toast, and no
  // change may be announced, or the feed would drop a post that still exists.
  http.reply(http.last(QStringLiteral("/delete")), QByteArray(R"({"errCode":1400,"errMsg":"busy"})"));
  step();
  ASSERT_TRUE(deleted->done);
  EXPECT_FALSE((*deleted->value));
  EXPECT_TRUE(zk_style::testing::toastShown().has_value());
  EXPECT_TRUE(changes.isEmpty());

  auto again = track(deleteMoment(window.get(), hub.get(), post()));
  step();
  click(button(l10n::L(QStringLiteral("删除"))));
  // last picks the newest matching request, which is the second delete; the first has already had
  // its reply.
  http.reply(http.last(QStringLiteral("/delete")), ok());
  step();
  ASSERT_TRUE(again->done);
  EXPECT_TRUE((*again->value));
  ASSERT_EQ(changes.size(), 1);
  // removedID is what tells listeners which post to take out, and a successful delete announces it
  // once.
  EXPECT_EQ(changes.first().removedID, QStringLiteral("p1"));
}

TEST_F(MomentActions, ReportSendsTheReasonOrNothingWhenDismissed) {
  auto dismissed = track(reportMoment(window.get(), hub.get(), post()));
  step();
  auto dialogs = window->findChildren<ReportDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  // Closing the dialog ends the task without a request, so nothing has to be answered here.
  click(dialogs.first()->cancelButton());
  EXPECT_TRUE(dismissed->done);
  EXPECT_EQ(http.count(QStringLiteral("/report")), 0);

  auto reported = track(reportMoment(window.get(), hub.get(), post()));
  step();
  ReportDialog* dialog = nullptr;
  for (auto* d : window->findChildren<ReportDialog*>())
    if (!d->popped()) dialog = d;
  ASSERT_NE(dialog, nullptr);
  ASSERT_FALSE(dialog->chips().isEmpty());
  // A reason is chosen before sending; the body below must carry it.
  click(dialog->chips().first());
  click(dialog->sendButton());
  ASSERT_EQ(http.count(QStringLiteral("/report")), 1);
  const Json body = http.sent[http.last(QStringLiteral("/report"))].body();
  // The fallback "?" tells a missing key from an empty one: commentID has to be present and empty
  // when the report is about the post itself. The fallbacks for postID and reason are empty, so a
  // missing key fails there too.
  EXPECT_EQ(body.value("commentID", "?"), "");
  EXPECT_EQ(body.value("postID", ""), "p1");
  EXPECT_FALSE(body.value("reason", "").empty());
  http.reply(http.last(QStringLiteral("/report")), ok());
  step();
  EXPECT_TRUE(reported->done);
  EXPECT_EQ(zk_style::testing::toastShown(), l10n::L(QStringLiteral("已提交举报，我们会尽快处理")));
}

TEST_F(MomentActions, PageClosedWhileWaitingToastsNothing) {
  // The page is a child of the window, so the helpers that search below the window still find the
  // dialogs opened on it, while the page can be destroyed on its own.
  auto page = std::make_unique<QWidget>(window.get());
  page->resize(480, 640);
  page->show();
  auto deleted = track(deleteMoment(page.get(), hub.get(), post()));
  step();
  click(button(l10n::L(QStringLiteral("删除"))));
  ASSERT_EQ(http.count(QStringLiteral("/delete")), 1);

  auto reported = track(reportMoment(page.get(), hub.get(), post()));
  step();
  ReportDialog* dialog = nullptr;
  for (auto* d : window->findChildren<ReportDialog*>())
    if (!d->popped()) dialog = d;
  ASSERT_NE(dialog, nullptr);
  click(dialog->chips().first());
  click(dialog->sendButton());
  ASSERT_EQ(http.count(QStringLiteral("/report")), 1);

  // Destroys the page while both the delete and the report wait for their replies. From here on
  // the two coroutines must not touch it when they resume.
  page.reset();
  step();
  // On an open page this refusal and the accepted report would each show a toast, as the tests
  // above check. Here both tasks must still end, the delete with false, and the toast stay absent.
  http.reply(http.last(QStringLiteral("/delete")), QByteArray(R"({"errCode":1400,"errMsg":"busy"})"));
  http.reply(http.last(QStringLiteral("/report")), ok());
  step();
  EXPECT_TRUE(deleted->done);
  EXPECT_FALSE((*deleted->value));
  EXPECT_TRUE(reported->done);
  EXPECT_EQ(zk_style::testing::toastShown(), std::nullopt);
}

TEST_F(MomentActions, ForwardHandsOneShareMessage) {
  forwardMoment(*hub, post());
  ASSERT_EQ(forwarded.size(), 1);
  ASSERT_EQ(forwarded.first().size(), 1);
  EXPECT_EQ(forwarded.first().first().id, QStringLiteral("moment-p1-share"));
  // The card has to read back as a share, so the message carries the post in a form that
  // MomentShare::from accepts and not just the expected id.
  EXPECT_TRUE(MomentShare::from(forwarded.first().first().card).has_value());
}

}  // namespace
