// The composer on the offscreen platform: its key table, input methods,
// the edit filter that turns a stray line break into one send, paste and
// typing routed from the window, the mention panel and marking, and the
// area's gates.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "conv_fixture.h"
#include "conversation/composer_area.h"
#include "conversation/conversation.h"
#include "core/desktop_inbox.h"
#include "core/native_channels.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "test_support.h"

namespace {

using namespace conv_test;
using l10n::L;
using test_support::drainEvents;
using test_support::spinUntil;

// The host's end of "pavlor/inbox/pull": answers a paste with its files;
// and the window's inbox that asks it.
struct PullHost {
  // Wires the two messengers together and answers each call at once with as many made-up entries
  // as files says. With files at 0 the answer is a success with an empty list, not an error, which
  // is the case where the composer falls back to the clipboard's text.
  PullHost() {
    engine::BinaryMessenger::connectPair(&app, &host);
    channel = std::make_unique<engine::MethodChannel>(&host, native_channels::kInboxPull);
    channel->setMethodCallHandler([this](const engine::MethodCall&, engine::SharedMethodResult result) {
      ++asked;
      engine::EncodableList list;
      for (int i = 0; i < files; ++i) {
        list.push_back(engine::encodableMap({{"name", QStringLiteral("f%1.png").arg(i).toStdString()},
                                             {"path", QStringLiteral("/nowhere/f%1.png").arg(i).toStdString()}}));
      }
      result->success(list);
    });
  }
  // The handler captures this, so it is taken off before the members it uses go away.
  ~PullHost() { channel->setMethodCallHandler(nullptr); }
  // Keeps the next answers until the test gives them.
  void hold() {
    // Replaces the answering handler: a call is still counted, but its result is parked in held
    // and stays open until the test completes it.
    channel->setMethodCallHandler([this](const engine::MethodCall&, engine::SharedMethodResult result) {
      ++asked;
      held.push_back(std::move(result));
    });
  }
  // Order matters here: the channels and the inbox point at the messengers and at pull, and
  // members are destroyed from last to first, so the users go before what they use.
  engine::BinaryMessenger app;
  engine::BinaryMessenger host;
  engine::MethodChannel pull{&app, QString::fromLatin1(native_channels::kInboxPull)};
  std::shared_ptr<DesktopInbox> inbox = std::make_shared<DesktopInbox>(DesktopInbox::Ends{nullptr, &pull});
  std::unique_ptr<engine::MethodChannel> channel;
  std::vector<engine::SharedMethodResult> held;
  int files = 0;
  int asked = 0;
};

// Shared ground for the composer tests: a group thread with three people to mention, a real draft
// and a fake clock. A test adjusts in, calls open() to build the pane, then drives the field with
// synthetic events and reads the draft, the counters or the widgets. Changes made to in after
// open() are passed on with setInputs().
class Composer : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appThemeMode().set(QvThemeMode::light);
    drainEvents();
    app_theme::rebuildThemes();
    in = inputsFor(Kind::group, &calls);
    // The pane works on the fixture's own draft through this pointer, so a test can set text here
    // and read back what the field did to it.
    in.draft = &draft;
    in.onSend = [this] { ++sends; };
    // Keeps just the number of files per call, so the list's length tells how many calls came.
    in.onComposeFiles = [this](const QList<PickedFile>& files) { composed << files.size(); };
    in.mentionPool = {Mention{mention_book::kEveryoneID, QStringLiteral("所有人"), {}, {}, {}},
                      Mention{QStringLiteral("u1"), QStringLiteral("Mei Lin"), QStringLiteral("Mei Lin"), {}, {}},
                      Mention{QStringLiteral("u2"), QStringLiteral("Ann"), QStringLiteral("Ann"), {}, {}}};
    draft.book = MentionBook(QStringLiteral("me"), QStringLiteral("Me"), in.mentionPool);
  }
  void TearDown() override {
    // The pane goes first, while the draft, clock and counters it refers to are still alive, and
    // the drain runs what its removal has queued.
    pane.reset();
    drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // Builds the pane from the present state of in, so handlers and flags belong before this call.
  // The window is activated and the queue drained before the field asks for focus, because focus
  // needs an active window.
  Conversation& open() {
    pane = std::make_unique<Conversation>(in, nullptr, clock);
    pane->resize(420, 640);
    pane->show();
    pane->activateWindow();
    drainEvents();
    field()->setFocus();
    drainEvents();
    return *pane;
  }
  // Looks the area up through pane, so it may only be used after open() and before the pane is
  // reset. field() and panel() have the same condition.
  ComposerArea* area() const { return pane->findChild<ComposerArea*>(QStringLiteral("composerSlot")); }
  ComposerField* field() const { return area()->field(); }
  MentionPanel* panel() const { return pane->findChild<MentionPanel*>(QStringLiteral("mentionPanel")); }
  // Sends a key press and, unless it is an auto-repeat, the matching release. The event goes
  // directly to the field, whichever widget has the focus.
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    QApplication::sendEvent(field(), &e);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text, repeat);
    if (!repeat) QApplication::sendEvent(field(), &up);
  }
  // Starts or changes an unfinished composition: the text is shown as preedit but is not
  // committed.
  void preedit(const QString& text) {
    QInputMethodEvent e(text, {});
    QApplication::sendEvent(field(), &e);
  }
  // Ends a composition: the event has an empty preedit and carries the final text to insert.
  void commit(const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(field(), &e);
  }

  FakeClock clock;
  Calls calls;
  MentionDraft draft;
  ConversationInputs in;
  std::unique_ptr<Conversation> pane;
  int sends = 0;
  QList<qsizetype> composed;
};

// Each row starts from the draft "hi" and checks how many sends the key causes and what text is
// left. The text stays "hi" after a send because the fixture's handler only counts and does not
// clear the draft.
TEST_F(Composer, KeyTable) {
  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // Held Enter is one press followed by four repeats, five events in all, and must still give a
    // single send.
    int repeats;  // auto-repeats after the press
    int sends;
    QString text;
  };
  const QString hi = QStringLiteral("hi");
  const Row rows[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, 0, 1, hi},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 0, 1, hi},
      {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, 0, 1, hi},
      {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, 0, 0, hi + QLatin1Char('\n')},
      {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, 0, 0, hi + QLatin1Char('\n')},
      {"held Enter", Qt::Key_Return, Qt::NoModifier, 4, 1, hi},
      {"a letter", Qt::Key_A, Qt::NoModifier, 0, 0, hi + QLatin1Char('a')},
  };
  open();
  for (const Row& row : rows) {
    draft.setText(hi);
    sends = 0;
    // The clock is not advanced between rows, yet each new Enter press sends. The 300 ms guard
    // checked further down concerns committed line breaks, not fresh key presses.
    QKeyEvent down(QEvent::KeyPress, row.key, row.mods, row.key == Qt::Key_A ? QStringLiteral("a") : QStringLiteral("\r"));
    QApplication::sendEvent(field(), &down);
    for (int i = 0; i < row.repeats; ++i) {
      QKeyEvent again(QEvent::KeyPress, row.key, row.mods, QStringLiteral("\r"), true);
      QApplication::sendEvent(field(), &again);
    }
    drainEvents();
    EXPECT_EQ(sends, row.sends) << row.name;
    // Draft and field are compared separately, since an edit has to reach both.
    EXPECT_EQ(draft.text(), row.text) << row.name;
    EXPECT_EQ(field()->toPlainText(), row.text) << row.name;
  }
}

// Up is tried on the key handler directly, where the return value says whether the key was used.
// Escape goes through the field, to see which of its three takers gets it first.
TEST_F(Composer, UpEditsLastOnlyOnAnEmptyFieldAndEscapeGoesPanelSearchChain) {
  int editLast = 0, escapes = 0;
  bool answer = false;
  // The handler's own answer is passed back: false leaves the key to the field, true uses it up.
  in.onEditLast = [&] {
    ++editLast;
    return answer;
  };
  in.onEscape = [&] {
    ++escapes;
    return true;
  };
  Conversation& c = open();
  composer_keys::Key up;
  up.code = composer_keys::Code::up;
  EXPECT_FALSE(c.state().onComposerKey(up));  // answered false: the field has it
  answer = true;
  EXPECT_TRUE(c.state().onComposerKey(up));
  draft.setText(QStringLiteral("text"));
  EXPECT_FALSE(c.state().onComposerKey(up));
  // Two calls came from the two tries on an empty field. The try with text never reached the
  // handler, and neither does Shift+Up below, even with the field empty again.
  EXPECT_EQ(editLast, 2);
  up.shift = true;
  draft.setText(QString());
  EXPECT_FALSE(c.state().onComposerKey(up));
  EXPECT_EQ(editLast, 2);

  draft.setText(QStringLiteral("@"));
  drainEvents();
  ASSERT_TRUE(panel()->isVisible());
  // One layer per press: the first Escape closes the mention panel, the second the search, and
  // only the third, with nothing left open, reaches the onEscape handler.
  press(Qt::Key_Escape);
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_EQ(escapes, 0);
  c.state().openSearch();
  press(Qt::Key_Escape);
  EXPECT_FALSE(c.state().searching);
  EXPECT_EQ(escapes, 0);
  press(Qt::Key_Escape);
  EXPECT_EQ(escapes, 1);
}

TEST_F(Composer, InputMethodOwnsTheKeysWhileComposingAndACommittedNewlineSendsOnce) {
  open();
  preedit(QStringLiteral("ni"));
  EXPECT_TRUE(draft.composing());
  // Enter during a composition belongs to the input method, so it neither sends nor adds a line.
  // The draft is still empty because preedit text is not part of it.
  press(Qt::Key_Return, Qt::NoModifier, false, QStringLiteral("\r"));
  drainEvents();
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(draft.text(), QString());
  commit(QStringLiteral("你"));
  EXPECT_FALSE(draft.composing());
  EXPECT_EQ(draft.text(), QStringLiteral("你"));
  press(Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(sends, 1);

  // A line break committed by the input method sends once and stays out.
  commit(QStringLiteral("\n"));
  EXPECT_EQ(draft.text(), QStringLiteral("你"));
  drainEvents();
  EXPECT_EQ(sends, 1);  // within 300 ms of the key's send: the same Enter
  // One millisecond past the 300 ms window, so the next line break counts as a new Enter.
  clock.advance(std::chrono::milliseconds(301));
  commit(QStringLiteral("\n"));
  drainEvents();
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(draft.text(), QStringLiteral("你"));

  // A pasted "\n" is the same bare newline.
  clock.advance(std::chrono::milliseconds(301));
  // Goes through a plain insertion instead of an input method event, and the line break is again
  // turned into a send and kept out of the text.
  field()->insertPlainText(QStringLiteral("\n"));
  drainEvents();
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("你"));
}

TEST_F(Composer, MentionsAreNotColouredDuringAPreedit) {
  open();
  draft.setText(QStringLiteral("hi @Mei Lin "));
  drainEvents();
  // The pair is start and end, the end not included: in "hi @Mei Lin " the "@" is at 3 and the "n"
  // at 10, which gives 3 and 11. The trailing space is not coloured.
  EXPECT_EQ(field()->highlighter()->coloured(), (QList<QPair<int, int>>{{3, 11}}));
  preedit(QStringLiteral("ni"));
  // Colouring is dropped while a composition is open and comes back with the commit. The new
  // character lands after the mention, so the range is the same as before.
  EXPECT_TRUE(field()->highlighter()->coloured().isEmpty());
  commit(QStringLiteral("你"));
  EXPECT_EQ(field()->highlighter()->coloured(), (QList<QPair<int, int>>{{3, 11}}));
  // Nobody in the pool has this name, so the "@" alone does not earn a colour.
  draft.setText(QStringLiteral("@Nobody here"));
  drainEvents();
  EXPECT_TRUE(field()->highlighter()->coloured().isEmpty());
}

TEST_F(Composer, PastingFilesOrTextAndShiftPasteLeftToTheField) {
  PullHost host;
  in.drops = host.inbox;
  Conversation& c = open();
  // Twelve files arrive in a single call, so composed holds one entry of 12 and not twelve
  // entries.
  host.files = 12;
  press(Qt::Key_V, Qt::ControlModifier);
  // The host's answer comes back through the event loop, so the test spins until it has arrived.
  ASSERT_TRUE(spinUntil([&] { return !composed.isEmpty(); }));
  EXPECT_EQ(composed, QList<qsizetype>{12});

  host.files = 0;
  QApplication::clipboard()->setText(QStringLiteral("pasted"));
  // The caret stands between "a" and "b". With no files to take, the six letters of "pasted" go in
  // there and the caret ends at 1 + 6 = 7.
  draft.setText(QStringLiteral("ab"), 1, 1);
  press(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(spinUntil([&] { return draft.text() == QStringLiteral("apastedb"); }));
  EXPECT_EQ(draft.selectionStart(), 7);

  // Ctrl+Shift+V must not ask the host at all, so the count of questions stays where it was.
  const int asked = host.asked;
  press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  drainEvents();
  EXPECT_EQ(host.asked, asked);

  // A paste routed from the window focuses the composer first.
  field()->clearFocus();
  drainEvents();
  ASSERT_FALSE(field()->hasFocus());
  host.files = 2;
  c.deskPaste();
  // Checked before waiting for the answer: the focus moves at once and does not depend on what the
  // host returns.
  EXPECT_TRUE(field()->hasFocus());
  // A size of 2 means the second call since the start of the test, and its two files are checked
  // in the next line.
  ASSERT_TRUE(spinUntil([&] { return composed.size() == 2; }));
  EXPECT_EQ(composed.last(), 2);
}

TEST_F(Composer, APasteLeftMidAwaitTouchesNothing) {
  PullHost host;
  host.hold();
  in.drops = host.inbox;
  open();
  // Gives the text fallback something to insert, so a late paste would be visible in the draft as
  // well as in composed.
  QApplication::clipboard()->setText(QStringLiteral("late"));
  press(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return host.held.size() == 1; }));
  // The pane is destroyed while its question is still open, and the answer is given afterwards.
  // Draft and composed belong to the fixture, so they can still be checked for changes.
  pane.reset();
  host.held.front()->success(engine::EncodableList{
      engine::encodableMap({{"name", "a.png"}, {"path", "/nowhere/a.png"}})});
  drainEvents();
  EXPECT_TRUE(composed.isEmpty());
  EXPECT_EQ(draft.text(), QString());
}

TEST_F(Composer, TypingRoutedFromTheWindowLandsInTheComposerUnlessSearchingOrRecording) {
  Conversation& c = open();
  field()->clearFocus();
  draft.setText(QStringLiteral("h"));
  // True means the composer took the text. It goes in at the end, the field gets the focus, and
  // the caret stands behind the new letter at 2.
  EXPECT_TRUE(c.deskType(QStringLiteral("i")));
  EXPECT_EQ(draft.text(), QStringLiteral("hi"));
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(field()->textCursor().position(), 2);

  // With the search open the key is refused, and the caller learns so from the false. Recording
  // refuses it in the same way, and the draft stays "hi" through both.
  c.state().openSearch();
  EXPECT_FALSE(c.deskType(QStringLiteral("x")));
  c.state().closeSearch();
  in.recording = true;
  c.setInputs(in);
  EXPECT_FALSE(c.deskType(QStringLiteral("x")));
  EXPECT_EQ(draft.text(), QStringLiteral("hi"));
}

TEST_F(Composer, PanelPicksWithEnterWrapsWithDownAndTapKeepsTheFocus) {
  open();
  QTest::keyClicks(field(), QStringLiteral("@"));
  drainEvents();
  ASSERT_TRUE(panel()->isVisible());
  // A bare "@" lists the whole pool, with the entry for everyone on top.
  EXPECT_EQ(panel()->rows().value(0).label, QStringLiteral("所有人"));
  EXPECT_EQ(panel()->height(), panel()->panelHeight());
  // Three rows of 52 pixels, 156 in all, fit without being cut.
  EXPECT_NEAR(panel()->viewport(), 3 * 52.0, 1.0);
  // From row 0 three steps down go to 1, 2 and back to 0.
  for (int i = 0; i < 3; ++i) press(Qt::Key_Down);
  EXPECT_EQ(panel()->highlight(), 0);  // wrapped from the last row
  // The field now holds "@ml", and the two letters find "Mei Lin" by the initials of its words.
  QTest::keyClicks(field(), QStringLiteral("ml"));
  drainEvents();
  ASSERT_EQ(panel()->rows().value(0).label, QStringLiteral("Mei Lin"));
  // With the panel open Enter picks the highlighted row instead of sending. The typed "@ml" is
  // replaced by the full name and a trailing space.
  press(Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(draft.text(), QStringLiteral("@Mei Lin "));
  EXPECT_EQ(sends, 0);
  EXPECT_FALSE(panel()->isVisible());

  QTest::keyClicks(field(), QStringLiteral("@an"));
  drainEvents();
  ASSERT_TRUE(panel()->isVisible());
  // Half of a 52 pixel row down, so the point lies in the middle of the first row.
  const QPoint row(40, 26);
  QTest::mouseMove(panel(), row);
  QTest::mouseClick(panel(), Qt::LeftButton, {}, row);
  drainEvents();
  EXPECT_EQ(draft.text(), QStringLiteral("@Mei Lin @Ann "));
  // A click would normally be able to move the focus; the tap on a row has to leave it in the
  // field so typing can go on.
  EXPECT_TRUE(field()->hasFocus());
}

TEST_F(Composer, DirectChatNeverOpensThePanel) {
  in = inputsFor(Kind::friendChat, &calls);
  // The inputs were replaced as a whole, so the draft pointer has to be set again.
  in.draft = &draft;
  // The pool is filled on purpose: an empty one would keep the panel shut for another reason than
  // the kind of thread.
  in.mentionPool = {Mention{QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("Ann"), {}, {}}};
  open();
  QTest::keyClicks(field(), QStringLiteral("@"));
  drainEvents();
  EXPECT_FALSE(panel()->isVisible());
}

// Walks one pane through a chain of input changes, so each step builds on the flags left by the
// one before. It covers the action button, the priority among banners and paste offer, and which
// gate replaces the writing field.
TEST_F(Composer, AreaGatesBannersAndActionButton) {
  open();
  EXPECT_EQ(area()->gate(), composer_area::Gate::write);
  EXPECT_FALSE(area()->sendShown());
  draft.setText(QStringLiteral("   "));
  drainEvents();
  EXPECT_FALSE(area()->sendShown());  // spaces only: record
  draft.setText(QStringLiteral("x"));
  drainEvents();
  EXPECT_TRUE(area()->sendShown());
  area()->action()->tap();
  EXPECT_EQ(sends, 1);

  // Edit, reply and a fresh clip are set together to show the priority: the edit banner alone
  // stays visible, and the attach button goes too.
  in.editing = true;
  in.editText = QStringLiteral("old");
  in.editBusy = true;
  in.replyName = QStringLiteral("Ann");
  in.replyLabel = QStringLiteral("hello");
  in.onPasteMedia = [] {};
  in.clip = ConversationInputs::Clip{QStringLiteral("video"), clock.nowMs(), {}, {}};
  pane->setInputs(in);
  EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("editBanner"))->isVisible());
  EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("replyBanner"))->isVisible());
  EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("pasteOffer"))->isVisible());
  EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("attachButton"))->isVisible());
  EXPECT_EQ(area()->action()->kind(), ComposerButton::Kind::check);
  EXPECT_EQ(area()->hint(), L(QStringLiteral("修改文字说明…")));
  area()->action()->tap();
  EXPECT_EQ(sends, 1);  // busy: taps do nothing

  // The reply and the clip were in the inputs all along, so ending the edit is enough to bring
  // both back.
  in.editing = false;
  in.editBusy = false;
  pane->setInputs(in);
  auto* reply = pane->findChild<ComposerBanner*>(QStringLiteral("replyBanner"));
  EXPECT_TRUE(reply->isVisible());
  EXPECT_EQ(reply->line(), QStringLiteral("回复 Ann：hello"));
  EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("pasteOffer"))->isVisible());
  // The offer goes once the clip is old or used here.
  clock.advance(std::chrono::milliseconds(300'000));
  pane->setInputs(in);
  EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("pasteOffer"))->isVisible());
  // The clip is made fresh again so that its use in this thread is the one reason left for hiding
  // the offer.
  in.clip->copiedAt = clock.nowMs();
  in.clipKey = QStringLiteral("hike");
  in.clip->usedIn = {in.clipKey};
  pane->setInputs(in);
  EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("pasteOffer"))->isVisible());
  // The caller owns the menu. Its paste entry remains although the offer above the field is
  // hidden, and its wording follows the clip's kind, here a video.
  std::unique_ptr<QMenu> menu(field()->makeMenu());
  const QAction* paste = menu->findChild<QAction*>(QStringLiteral("pasteMedia"));
  ASSERT_NE(paste, nullptr);
  EXPECT_EQ(paste->text(), L(QStringLiteral("粘贴视频")));

  // Gates, first match wins.
  int repaints = 0;
  // The home state repaints at once, still with the old end.
  in.onRepaint = [&] {
    // Calling setInputs() from inside the callback, with an end that has already passed, must not
    // start another countdown. The end is 2'500 ms away, so the first 3'000 ms step fires once and
    // the second adds nothing.
    ++repaints;
    pane->setInputs(in);
  };
  // The stranger lock is set together with the block note, and the block note wins.
  in.strangerLocked = true;
  in.blockNote = QStringLiteral("muted");
  in.mutedUntil = clock.nowMs() + 2'500;
  pane->setInputs(in);
  EXPECT_EQ(area()->gate(), composer_area::Gate::blockNote);
  EXPECT_FALSE(area()->note().isEmpty());
  EXPECT_NE(area()->note(), QStringLiteral("muted"));  // the countdown
  clock.advance(std::chrono::milliseconds(3'000));
  EXPECT_EQ(repaints, 1);
  clock.advance(std::chrono::milliseconds(3'000));
  EXPECT_EQ(repaints, 1);
  in.blockNote.clear();
  in.mutedUntil = 0;
  // With no note of its own, the stranger lock falls back to the standard sentence.
  in.strangerNote.clear();
  pane->setInputs(in);
  EXPECT_EQ(area()->gate(), composer_area::Gate::strangerLock);
  EXPECT_EQ(area()->note(), L(QStringLiteral("先成为好友才能发消息")));
  // Behind the stranger lock the action is to add the friend, so the tap is counted there.
  area()->tapAction();
  EXPECT_EQ(calls.addFriend, 1);
  // strangerLocked is still true at this point, so a waiting voice draft ranks above the lock.
  in.hasVoiceDraft = true;
  pane->setInputs(in);
  EXPECT_EQ(area()->gate(), composer_area::Gate::voiceDraft);
  EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("voiceDraftBar"))->isVisible());
}

TEST_F(Composer, SmilePanelHeightAndStickerHints) {
  int toggles = 0;
  // Set before open(), since the pane is built from the inputs as they are then.
  in.onToggleSmile = [&toggles] { ++toggles; };
  open();
  QWidget* smile = pane->findChild<QWidget*>(QStringLiteral("smileButton"));
  ASSERT_TRUE(smile);
  // The composer fills the slot with the smile panel itself: the button
  // shows, a click reaches its handler and the open panel takes its height.
  EXPECT_EQ(area()->smileTarget(), 0);
  ASSERT_TRUE(pane->findChild<QWidget*>(QStringLiteral("smileSlot"))->findChild<QWidget*>(QStringLiteral("smilePanel")));
  ASSERT_TRUE(smile->isVisible());
  QTest::mouseClick(smile, Qt::LeftButton);
  EXPECT_EQ(toggles, 1);
  in.smileOpen = true;
  pane->setInputs(in);
  EXPECT_EQ(area()->smileTarget(), 220);  // no sticker shelf here
  // smileOpen stays true, but recording brings the target height to 0.
  in.recording = true;
  pane->setInputs(in);
  EXPECT_EQ(area()->smileTarget(), 0);
  // The argument stands for the sticker shelf: 300 with it, against the 220 seen above without.
  EXPECT_EQ(composer_area::smileHeight(true), 300);

  struct Hint {
    QString text;
    bool offers;
  };
  // A single emoji gives a query, and spaces around it do not matter. A skin tone or a family
  // joined from several code points still counts as one; two emoji, added words or plain text give
  // none.
  const Hint hints[] = {{QStringLiteral("😂"), true},       {QStringLiteral(" 👍🏽 "), true},
                        {QStringLiteral("👨‍👩‍👧"), true},     {QStringLiteral("😂😂"), false},
                        {QStringLiteral("😂 ok"), false},   {QStringLiteral("a"), false},
                        {QStringLiteral("   "), false}};
  for (const Hint& h : hints) {
    EXPECT_EQ(composer_area::stickerQuery(h.text).has_value(), h.offers) << h.text.toStdString();
  }
}

}  // namespace
