// The pane on the offscreen platform with hand-filled inputs: what each kind
// of thread shows in its header and bottom area, and how the pane's own
// state lives across the home state's repaints, thread switches and its
// removal.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "conv_fixture.h"
#include "conversation/chat_lines_views.h"
#include "channels/channel_card.h"
#include "conversation/conversation.h"
#include "conversation/message_list.h"
#include "core/group_notice.h"
#include "kit/page_stack.h"
#include "media/media_viewer.h"
#include "core/desktop_inbox.h"
#include "core/native_channels.h"
#include "engine/event_channel.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "test_support.h"

namespace {

using namespace conv_test;
using namespace conversation_parts;
using namespace std::chrono_literals;
using l10n::L;

// The sink doubles as the test's view of whether the app side is listening: it is set when a
// listen arrives and null again after a cancel. Tests push hover and file events through it, so
// they must first wait until it is non-null.
class InboxHost : public engine::StreamHandler {
 public:
  std::optional<engine::StreamHandlerError> onListen(const engine::EncodableValue&,
                                                     std::unique_ptr<engine::EventSink> events) override {
    sink = std::move(events);
    return std::nullopt;
  }
  std::optional<engine::StreamHandlerError> onCancel(const engine::EncodableValue&) override {
    // Dropping the sink here is what lets a test see the end of the listening, since a null sink
    // afterwards means the cancel reached the host.
    sink.reset();
    return std::nullopt;
  }
  std::unique_ptr<engine::EventSink> sink;
};

// The host's end of the drops on a window, and that window's inbox.
struct DropLine {
  // The two messengers are joined before the handler is set, so a listen sent from the app end
  // already has a way to this one.
  DropLine() {
    engine::BinaryMessenger::connectPair(&app, &host);
    channel.setStreamHandler(&handler);
  }
  // The body runs before the members are destroyed, so the handler is taken off while the channel
  // and both messengers still exist.
  ~DropLine() { channel.setStreamHandler(nullptr); }
  engine::BinaryMessenger app;
  engine::BinaryMessenger host;
  // Both ends must use the same channel name, here and in the channel below, or the listen and the
  // events would not meet. The stream and the channel take the messengers' addresses, so the
  // messengers are declared before them and go after them.
  engine::EventStream drops{&app, QString::fromLatin1(native_channels::kInbox)};
  InboxHost handler;
  engine::EventChannel channel{&host, QString::fromLatin1(native_channels::kInbox)};
  // The inbox is given the address of the stream, not a share of it. A pane that holds the inbox
  // should therefore be gone before this object is, which is why the tests using it clear their
  // panes in the test body.
  std::shared_ptr<DesktopInbox> inbox = std::make_shared<DesktopInbox>(DesktopInbox::Ends{&drops, nullptr});
};

// Fixture that owns the panes a test opens and pins down what their look depends on: the Chinese
// strings, the light theme and a clock that moves when the test says so.
class Pane : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appThemeMode().set(QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  // Panes go first, while the language and the clock they were built with are still in place; the
  // drain then lets events left by their removal run before the next test. A test whose pane
  // points at a local draft, hooks record or relay has to clear the panes itself, because those
  // locals are gone by now.
  void TearDown() override {
    panes.clear();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Builds, sizes and shows a pane, then drains events so that steps put off until after the first
  // frame have run before the test looks. The reference stays good when further panes are opened:
  // the vector may move its pointers, but the panes themselves stay where they are on the heap.
  Conversation& open(ConversationInputs in) {
    panes.push_back(std::make_unique<Conversation>(std::move(in), nullptr, clock));
    Conversation& c = *panes.back();
    c.resize(420, 640);
    c.show();
    test_support::drainEvents();
    return c;
  }

  // These look up a part by its type and object name together. Changing either in the pane makes
  // the lookup return null, and the tests use the result without checking it.
  static TitleColumn* titleOf(Conversation& c) { return c.findChild<TitleColumn*>(QStringLiteral("titleColumn")); }
  static HeaderAvatar* avatarOf(Conversation& c) { return c.findChild<HeaderAvatar*>(QStringLiteral("headerAvatar")); }
  static TextBar* readOnlyBarOf(Conversation& c) { return c.findChild<TextBar*>(QStringLiteral("readOnlyBar")); }
  static ComposerArea* composerOf(Conversation& c) { return c.findChild<ComposerArea*>(QStringLiteral("composerSlot")); }

  // Declared before the panes so that it is destroyed after them, as each pane is built with this
  // clock.
  FakeClock clock;
  std::vector<std::unique_ptr<Conversation>> panes;
};

// One table row per kind of thread, each with a pane of its own. The bottom text is compared with
// whatever the area shows for that kind: the bar's label in a read-only chat, otherwise the
// composer's note or hint.
TEST_F(Pane, EachKindOfThreadShowsItsHeaderAndBottomArea) {
  struct Expect {
    Kind kind;
    HeaderAvatar::Kind avatar;
    TitleColumn::Mark mark;
    Conversation::BottomState bottom;
    QString bottomText;  // the read-only label, the composer's hint or note
  };
  const Expect table[] = {
      {Kind::saved, HeaderAvatar::Kind::saved, TitleColumn::Mark::star, Conversation::BottomState::composer,
       L(QStringLiteral("写消息…"))},
      {Kind::announcements, HeaderAvatar::Kind::announcements, TitleColumn::Mark::star,
       Conversation::BottomState::readOnly, L(QStringLiteral("打开通知"))},
      {Kind::group, HeaderAvatar::Kind::person, TitleColumn::Mark::none, Conversation::BottomState::composer,
       L(QStringLiteral("写消息…"))},
      {Kind::friendChat, HeaderAvatar::Kind::person, TitleColumn::Mark::none, Conversation::BottomState::composer,
       L(QStringLiteral("写消息…"))},
      {Kind::stranger, HeaderAvatar::Kind::person, TitleColumn::Mark::none, Conversation::BottomState::composer,
       L(QStringLiteral("对方只接收好友的消息"))},
      {Kind::ownChannel, HeaderAvatar::Kind::person, TitleColumn::Mark::channel, Conversation::BottomState::composer,
       L(QStringLiteral("发布到频道…"))},
      {Kind::subscribedChannel, HeaderAvatar::Kind::person, TitleColumn::Mark::channel,
       Conversation::BottomState::readOnly, L(QStringLiteral("免打扰"))},
      {Kind::previewChannel, HeaderAvatar::Kind::person, TitleColumn::Mark::channel,
       Conversation::BottomState::readOnly, L(QStringLiteral("加入频道"))},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(kindName(e.kind));
    Calls calls;
    const ConversationInputs in = inputsFor(e.kind, &calls);
    Conversation& c = open(in);
    EXPECT_EQ(c.headerState(), Conversation::HeaderState::normal);
    EXPECT_EQ(titleOf(c)->title(), in.title);
    EXPECT_EQ(titleOf(c)->mark(), e.mark);
    EXPECT_EQ(titleOf(c)->row(), TitleColumn::Row::subtitle);
    EXPECT_EQ(titleOf(c)->rowText(), in.subtitle);
    EXPECT_EQ(avatarOf(c)->kind(), e.avatar);
    EXPECT_EQ(c.bottomState(), e.bottom);
    // The back button belongs to the one-pane layout only.
    EXPECT_FALSE(c.part("backButton")->isVisible());
    if (e.bottom == Conversation::BottomState::readOnly) {
      EXPECT_TRUE(readOnlyBarOf(c)->isVisible());
      EXPECT_FALSE(composerOf(c)->isVisible());
      EXPECT_EQ(readOnlyBarOf(c)->label(), e.bottomText);
      readOnlyBarOf(c)->tap();
      // The tap has one meaning per kind, muting or joining, and the counters are new for each
      // row. A sum of 1 therefore holds for both meanings and fails if the tap did nothing or
      // fired twice.
      EXPECT_EQ(calls.toggleMute + calls.join, 1);
    } else {
      EXPECT_TRUE(composerOf(c)->isVisible());
      EXPECT_FALSE(readOnlyBarOf(c)->isVisible());
      // A note takes the place of the hint, so it is compared first. The stranger row expects such
      // a note, while the other composer rows expect the hint for an empty field.
      const QString shown = composerOf(c)->note().isEmpty() ? composerOf(c)->hint() : composerOf(c)->note();
      EXPECT_EQ(shown, e.bottomText);
    }
  }
}

TEST_F(Pane, OnlineSubtitleStrangerLockAndGroupNotes) {
  Calls calls;
  Conversation& online = open(inputsFor(Kind::friendChat, &calls));
  EXPECT_EQ(titleOf(online)->rowColor(), Zk::accent(*app_theme::currentTheme()));
  EXPECT_EQ(titleOf(online)->rowWeight(), 500);
  ConversationInputs away = inputsFor(Kind::friendChat, &calls);
  away.peerOnline = false;
  away.subtitle = QStringLiteral("last seen recently");
  // The same pane is repainted from here on, so these checks also show that the colour and weight
  // of the row go back when the peer goes offline, and are not just set once at creation.
  online.setInputs(away);
  EXPECT_EQ(titleOf(online)->rowColor(), Zk::sub(*app_theme::currentTheme()));
  EXPECT_EQ(titleOf(online)->rowWeight(), 400);
  // The name is padded on purpose: the typing row must start with Lena, so the blanks around it
  // are trimmed before the text is put together.
  away.typers = {QStringLiteral(" Lena ")};
  online.setInputs(away);
  EXPECT_EQ(titleOf(online)->row(), TitleColumn::Row::typing);
  EXPECT_TRUE(titleOf(online)->rowText().startsWith(QStringLiteral("Lena")));

  Conversation& stranger = open(inputsFor(Kind::stranger, &calls));
  EXPECT_EQ(composerOf(stranger)->actionLabel(), L(QStringLiteral("添加好友")));
  composerOf(stranger)->tapAction();
  EXPECT_EQ(calls.addFriend, 1);

  ConversationInputs group = inputsFor(Kind::group, &calls);
  // A mute comes with its block note and counts down in its place.
  group.blockNote = QStringLiteral("muted");
  // The end of the mute is 90 seconds ahead on the fake clock, so the countdown is running. The
  // note must then be neither empty nor the plain block note given along with it.
  group.mutedUntil = clock.nowMs() + 90'000;
  Conversation& muted = open(group);
  EXPECT_FALSE(composerOf(muted)->note().isEmpty());
  EXPECT_NE(composerOf(muted)->note(), QStringLiteral("muted"));
  // With no mute left the block note is shown word for word; once that is cleared too, the note is
  // empty and the ordinary hint returns. That gives the order countdown, block note, hint.
  group.mutedUntil = 0;
  group.blockNote = QStringLiteral("blocked here");
  muted.setInputs(group);
  EXPECT_EQ(composerOf(muted)->note(), QStringLiteral("blocked here"));
  group.blockNote.clear();
  muted.setInputs(group);
  EXPECT_EQ(composerOf(muted)->note(), QString());
  EXPECT_EQ(composerOf(muted)->hint(), L(QStringLiteral("写消息…")));
}

TEST_F(Pane, SelectionAndSearchTakeTheHeaderAndBottom) {
  Calls calls;
  ConversationInputs announcements = inputsFor(Kind::announcements, &calls);
  announcements.selected = {QStringLiteral("a"), QStringLiteral("b")};
  Conversation& readOnly = open(announcements);
  // The selection header, but the read-only bar stays: no delete or
  // forward in a chat the user may not write to.
  EXPECT_EQ(readOnly.headerState(), Conversation::HeaderState::selection);
  EXPECT_EQ(readOnly.findChild<CenterText*>(QStringLiteral("selectionTitle"))->text(),
            L(QStringLiteral("已选择 %s 条消息"), 2));
  EXPECT_EQ(readOnly.bottomState(), Conversation::BottomState::readOnly);
  EXPECT_TRUE(readOnlyBarOf(readOnly)->isVisible());
  EXPECT_FALSE(readOnly.part("selectionBar")->isVisible());
  // The close button asks the home state to clear the selection through its callback. The selected
  // ids come in with the inputs, so the header goes by those and not by a copy of the pane's own.
  readOnly.findChild<IconButton*>(QStringLiteral("selectionClose"))->tap();
  EXPECT_EQ(calls.clearSelection, 1);

  ConversationInputs group = inputsFor(Kind::group, &calls);
  group.selected = {QStringLiteral("a")};
  Conversation& selecting = open(group);
  EXPECT_EQ(selecting.bottomState(), Conversation::BottomState::selection);
  EXPECT_TRUE(selecting.part("selectionBar")->isVisible());
  EXPECT_EQ(selecting.findChild<CenterText*>(QStringLiteral("selectionCount"))->text(),
            L(QStringLiteral("已选择 %s 条消息"), 1));

  ConversationInputs friendChat = inputsFor(Kind::friendChat, &calls);
  // One unread mention is enough to show the jump buttons, which gives the search below something
  // to hide and to bring back.
  friendChat.unreadMentions = {QStringLiteral("m1")};
  Conversation& searching = open(friendChat);
  EXPECT_TRUE(searching.part("jumpButtonsSlot")->isVisible());
  searching.findChild<IconButton*>(QStringLiteral("searchButton"))->tap();
  test_support::drainEvents();
  EXPECT_EQ(searching.headerState(), Conversation::HeaderState::search);
  EXPECT_EQ(searching.bottomState(), Conversation::BottomState::none);
  EXPECT_FALSE(composerOf(searching)->isVisible());
  EXPECT_FALSE(readOnlyBarOf(searching)->isVisible());
  EXPECT_FALSE(searching.part("selectionBar")->isVisible());
  EXPECT_FALSE(searching.part("jumpButtonsSlot")->isVisible());
  // Escape reports whether it had something to close. The first call ends the search and returns
  // true, and the second finds nothing open and returns false, leaving the key to others.
  EXPECT_TRUE(searching.deskEscape());
  EXPECT_EQ(searching.bottomState(), Conversation::BottomState::composer);
  EXPECT_TRUE(searching.part("jumpButtonsSlot")->isVisible());
  EXPECT_FALSE(searching.deskEscape());
}

TEST_F(Pane, BackBadgeAvatarColourAndLinkLine) {
  // Zero and negative counts give no badge, 1 to 99 are written out, and from 100 on the text
  // stays at 99+, so 4321 looks the same as 100.
  const std::pair<int, QString> badges[] = {{0, QString()},   {-3, QString()},
                                            {1, QStringLiteral("1")}, {99, QStringLiteral("99")},
                                            {100, QStringLiteral("99+")}, {4321, QStringLiteral("99+")}};
  Calls calls;
  ConversationInputs in = inputsFor(Kind::friendChat, &calls);
  // Giving a leave handler is what makes the back button appear; the panes of the table test above
  // have none and keep it hidden.
  in.onLeave = [&calls] { ++calls.leave; };
  Conversation& c = open(in);
  auto* back = c.findChild<BackButton*>(QStringLiteral("backButton"));
  EXPECT_TRUE(back->isVisible());
  for (const auto& [count, text] : badges) {
    in.otherUnread = count;
    c.setInputs(in);
    EXPECT_EQ(back->badge(), text) << count;
  }
  back->tap();
  EXPECT_EQ(calls.leave, 1);
  c.findChild<IconButton*>(QStringLiteral("moreButton"))->tap();
  EXPECT_EQ(calls.chatMenu, 1);

  // Indexes 0, 3 and 6 have a fixed colour. 7 and -1 lie just outside the range and must give no
  // colour at all, instead of wrapping round or reading past the palette.
  const std::pair<int, std::optional<QColor>> colours[] = {
      {0, QColor::fromRgba(0xFFE17076)}, {3, QColor::fromRgba(0xFF7BC862)}, {6, QColor::fromRgba(0xFFEE7AAE)},
      {7, std::nullopt},                  {-1, std::nullopt}};
  for (const auto& [index, colour] : colours) {
    in.colorIndex = index;
    c.setInputs(in);
    EXPECT_EQ(avatarOf(c)->color(), colour) << index;
  }

  // The auto-delete badge sits on the avatar and opens its page; the rest
  // of the avatar opens the information page.
  in.autoDeleteDays = 7;
  c.setInputs(in);
  ASSERT_NE(avatarOf(c)->badge(), nullptr);
  // Two clicks on the same widget at different points: the badge's centre, then a spot near the
  // top left corner that must stay clear of the badge. One count on each callback shows that
  // neither click reached both.
  QTest::mouseClick(avatarOf(c), Qt::LeftButton, {}, avatarOf(c)->badge()->geometry().center());
  QTest::mouseClick(avatarOf(c), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(calls.autoDelete, 1);
  EXPECT_EQ(calls.info, 1);
  in.autoDeleteDays = 0;
  c.setInputs(in);
  EXPECT_EQ(avatarOf(c)->badge(), nullptr);

  // A link that is still connecting leaves the subtitle alone and makes no link line; the failed
  // state further down is the one that takes the row.
  in.link = LinkState::connecting;
  c.setInputs(in);
  EXPECT_EQ(titleOf(c)->row(), TitleColumn::Row::subtitle);
  EXPECT_EQ(titleOf(c)->linkLine(), nullptr);
  in.link = LinkState::failed;
  // A typer is present together with the failed link to settle which wins: the row must show the
  // link and not the typing.
  in.typers = {QStringLiteral("Lena")};
  c.setInputs(in);
  ASSERT_EQ(titleOf(c)->row(), TitleColumn::Row::link);
  LinkLine* line = titleOf(c)->linkLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), L(QStringLiteral("网络连接异常")));
  EXPECT_EQ(titleOf(c)->rowColor(), Zk::danger());
  // The link line was made by the repaint just above, so pending layout is let through before its
  // centre is worked out for the click.
  test_support::drainEvents();
  QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
  EXPECT_EQ(calls.retry, 1);
  EXPECT_EQ(calls.info, 1);  // the line's tap is its own
}

// ------------------------------------------------------------- lifecycle

TEST_F(Pane, ThreadSwitchResetsThePanesOwnState) {
  ConversationInputs first = inputsFor(Kind::friendChat);
  Conversation& c = open(first);
  // Kept to show that the switch reuses this widget: the pane resets its state in place and does
  // not build a new list.
  QWidget* list = c.part("messageListSlot");
  ConversationState& s = c.state();
  const qint64 opened = s.openedAt;
  // From here each field is moved away from the value the switch must restore, since a field left
  // at its default would pass even if the reset forgot it. Add new per-thread fields both here and
  // to the checks below.
  s.openSearch();
  s.hits = {QStringLiteral("x")};
  s.hitIndex = 1;
  s.hitID = QStringLiteral("x");
  s.searchText = QStringLiteral("hel");
  s.sliceLo = 1;
  s.sliceHi = 5;
  s.noOlder = true;
  s.newBelow = 3;
  s.showJumpDown = true;
  s.mentionIndex = 2;
  s.tokenKey = QStringLiteral("3:an");
  s.mentionClosedAt = 3;
  s.pinIndex = 0;
  // Moves time between opening the first thread and the switch, so that a fresh opening time can
  // be told from the old one: it must end up exactly 5000 ms later.
  clock.advance(5s);

  ConversationInputs second = inputsFor(Kind::group);
  // A search or jump asked in the same repaint as the switch is not acted on.
  second.searchTick = first.searchTick + 1;
  second.jumpTick = first.jumpTick + 1;
  second.jumpTarget = QStringLiteral("g1");
  c.setInputs(second);
  test_support::drainEvents();
  EXPECT_EQ(c.part("messageListSlot"), list);
  EXPECT_FALSE(s.searching);
  EXPECT_TRUE(s.hits.isEmpty());
  EXPECT_EQ(s.hitIndex, 0);
  EXPECT_FALSE(s.hitID.has_value());
  EXPECT_TRUE(s.searchText.isEmpty());
  EXPECT_FALSE(s.sliceLo.has_value());
  EXPECT_FALSE(s.sliceHi.has_value());
  EXPECT_FALSE(s.noOlder);
  EXPECT_EQ(s.newBelow, 0);
  EXPECT_FALSE(s.showJumpDown);
  EXPECT_EQ(s.mentionIndex, 0);
  EXPECT_TRUE(s.tokenKey.isEmpty());
  // The closed position goes back to -1, unlike the counters around it, which go back to 0.
  EXPECT_EQ(s.mentionClosedAt, -1);
  EXPECT_FALSE(s.pinIndex.has_value());
  EXPECT_EQ(s.openedAt, opened + 5000);
  EXPECT_EQ(s.lastSeenID, std::optional<QString>());
  EXPECT_EQ(c.headerState(), Conversation::HeaderState::normal);

  // The same thread's next search request opens the search after the frame.
  ConversationInputs again = second;
  // Same thread, and the tick is one higher than the one that came with the switch. The switch
  // took that earlier tick as already seen, so just this new step counts as a request.
  again.searchTick += 1;
  c.setInputs(again);
  // Still false right after the repaint: the request is merely queued, and opening the search
  // waits for the drain below.
  EXPECT_FALSE(s.searching);
  test_support::drainEvents();
  EXPECT_TRUE(s.searching);
}

TEST_F(Pane, PostFrameStepsDoNothingOnceTheThreadChanged) {
  ConversationInputs in = inputsFor(Kind::friendChat);
  Conversation& c = open(in);
  ConversationState& s = c.state();
  // Asked on one thread, the frame comes after a switch to another.
  in.searchTick += 1;
  c.setInputs(in);
  // No events are drained between the two repaints, so the search step asked for by the first is
  // still waiting when the thread changes. It runs in the drain and must notice that its thread is
  // no longer shown.
  c.setInputs(inputsFor(Kind::group));
  test_support::drainEvents();
  EXPECT_FALSE(s.searching);
}

TEST_F(Pane, PinFlashLastsItsTimeAndRestarts) {
  ConversationInputs in = inputsFor(Kind::group);
  in.pins = {GroupPin{QStringLiteral("p1"), QStringLiteral("one"), {}, 1},
             GroupPin{QStringLiteral("p2"), QStringLiteral("two"), {}, 2}};
  Conversation& c = open(in);
  ConversationState& s = c.state();

  // The part before the bar names the pin, and the number after it makes each mark a different
  // string. p1 is the first of the two pins, hence index 0 below.
  in.pinFlash = QStringLiteral("p1|1");
  c.setInputs(in);
  EXPECT_TRUE(s.pinFlash);
  EXPECT_EQ(s.pinIndex, 0);
  clock.advance(1000ms);
  // A second mark within the time starts it again, for the newest pin.
  in.pinFlash = QStringLiteral("p2|2");
  c.setInputs(in);
  // The newest pin is shown as no index, not as index 1, so the bar keeps following the newest
  // one.
  EXPECT_FALSE(s.pinIndex.has_value());
  clock.advance(1000ms);
  EXPECT_TRUE(s.pinFlash);
  // The flash lasts 1600 ms from the latest mark. The first mark came at 0 and the second at 1000,
  // so it is still on at 2000 and 2599 and goes off at 2600. Without the restart it would have
  // ended at 1600.
  clock.advance(599ms);
  EXPECT_TRUE(s.pinFlash);
  clock.advance(1ms);
  EXPECT_FALSE(s.pinFlash);

  // A mark naming no pin of the thread changes nothing.
  in.pinFlash = QStringLiteral("gone|3");
  c.setInputs(in);
  EXPECT_FALSE(s.pinFlash);

  // Another pin list shows the newest pin again.
  s.pinIndex = 0;
  in.pins.removeFirst();
  c.setInputs(in);
  EXPECT_FALSE(s.pinIndex.has_value());

  // A mark that comes with a thread switch does not flash.
  ConversationInputs other = inputsFor(Kind::friendChat);
  other.pins = in.pins;
  // This thread does hold a pin p2, so the mark would be a valid one. The switch is the one reason
  // left for it not to flash.
  other.pinFlash = QStringLiteral("p2|9");
  c.setInputs(other);
  EXPECT_FALSE(s.pinFlash);
  EXPECT_FALSE(s.pinFlashRunning());
}

TEST_F(Pane, HooksAndTheDesktopInboxBelongToTheNewestPane) {
  ChatHooks hooks;
  DustRelay dust;
  DropLine line;
  const std::shared_ptr<DesktopInbox>& inbox = line.inbox;
  ConversationInputs in = inputsFor(Kind::friendChat);
  in.hooks = &hooks;
  in.dust = &dust;
  in.drops = inbox;
  auto older = std::make_unique<Conversation>(in, nullptr, clock);
  EXPECT_EQ(hooks.conversation, static_cast<ChatPane*>(older.get()));
  // The inbox knows its owner by the address of the pane's state, while the hooks record holds the
  // pane itself through its ChatPane base.
  EXPECT_EQ(inbox->owner(), static_cast<const void*>(&older->state()));
  auto newer = std::make_unique<Conversation>(in, nullptr, clock);
  EXPECT_EQ(hooks.conversation, static_cast<ChatPane*>(newer.get()));
  EXPECT_TRUE(dust.attached(&newer->state()));
  // The older pane goes after the newer took over: the newer keeps both.
  older.reset();
  // A pane that goes may clear a hook, inbox or relay just when it is still the one registered
  // there. If the older pane cleared them without comparing, the newer one would lose its drops
  // and its hooks here.
  EXPECT_EQ(hooks.conversation, static_cast<ChatPane*>(newer.get()));
  EXPECT_EQ(inbox->owner(), static_cast<const void*>(&newer->state()));
  EXPECT_TRUE(dust.attached(&newer->state()));
  newer.reset();
  EXPECT_EQ(hooks.conversation, nullptr);
  EXPECT_EQ(inbox->owner(), nullptr);
  EXPECT_FALSE(dust.hasTarget());

  // Another record and another relay given with a repaint take the pane
  // over.
  ChatHooks other;
  DustRelay otherDust;
  Conversation& c = open(in);
  in.hooks = &other;
  in.dust = &otherDust;
  // Changing the pointers in a repaint must do both halves: let go of the old record and relay,
  // and register with the new ones. Otherwise the old record would still name a pane that no
  // longer uses it.
  c.setInputs(in);
  EXPECT_EQ(hooks.conversation, nullptr);
  EXPECT_EQ(other.conversation, static_cast<ChatPane*>(&c));
  EXPECT_FALSE(dust.attached(&c.state()));
  EXPECT_TRUE(otherDust.attached(&c.state()));
  EXPECT_TRUE(otherDust.hasTarget());
  // Cleared inside the test because the pane points at the local record and relay, which have to
  // outlive it, and because the checks below read what its removal left behind.
  panes.clear();
  EXPECT_EQ(other.conversation, nullptr);
  EXPECT_FALSE(otherDust.hasTarget());
}

TEST_F(Pane, DroppedFilesReachOnlyAChatThatTakesThem) {
  DropLine line;
  InboxHost& handler = line.handler;
  auto withDrops = [&](ConversationInputs in) {
    in.drops = line.inbox;
    return in;
  };
  // Sends one file as the host would after a drop. The path leads nowhere, since the test counts
  // that the files were handed on and does not read them.
  auto drop = [&] {
    handler.sink->success(engine::encodableMap(
        {{"files", engine::EncodableList{engine::encodableMap({{"name", "a.txt"}, {"path", "/nowhere/a.txt"}})}}}));
  };

  Calls calls;
  Conversation& c = open(withDrops(inputsFor(Kind::subscribedChannel, &calls)));
  // The pane's listen travels as a message between the two ends, so the sink appears some time
  // after the pane was opened.
  ASSERT_TRUE(test_support::spinUntil([&] { return handler.sink != nullptr; }));
  handler.sink->success(engine::encodableMap({{"hover", true}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return c.state().dropHover; }));
  EXPECT_TRUE(c.part("dropVeil")->isVisible());
  drop();
  // This hover event is sent after the drop and serves as a marker: events arrive in order, so
  // once the hover is seen to be off, the drop has been handled too. The count of 0 then means
  // refused and not merely late.
  handler.sink->success(engine::encodableMap({{"hover", false}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return !c.state().dropHover; }));
  EXPECT_EQ(calls.composeFiles, 0);

  // The same pane, switched to a chat that takes files, reads the inputs
  // at drop time.
  c.setInputs(withDrops(inputsFor(Kind::friendChat, &calls)));
  drop();
  ASSERT_TRUE(test_support::spinUntil([&] { return calls.composeFiles == 1; }));
  panes.clear();
  // The cancel is a message as well, and needs the events to run before the host's sink is
  // dropped.
  test_support::drainEvents();
  EXPECT_FALSE(handler.sink) << "the pane's going ends the listening";
}

TEST_F(Pane, DraftChangesGoBackToTheHomeState) {
  Calls calls;
  MentionDraft draft;
  ConversationInputs in = inputsFor(Kind::friendChat, &calls);
  in.draft = &draft;
  Conversation& c = open(in);
  // Two ways to change the draft: directly on the object, and by a key typed into the pane, which
  // adds to the text already there. Both must be reported, so h and then i give hi and two counts
  // each.
  draft.setText(QStringLiteral("h"));
  c.deskType(QStringLiteral("i"));
  EXPECT_EQ(draft.text(), QStringLiteral("hi"));
  EXPECT_EQ(calls.draftChanged, 2);
  EXPECT_EQ(calls.typing, 2);
  // The draft belongs to the test and outlives the pane. A change made afterwards must not reach
  // the old callbacks, so the count stays at 2.
  panes.clear();
  draft.setText(QStringLiteral("after"));
  EXPECT_EQ(calls.draftChanged, 2);
}

}  // namespace

namespace {

// A callback that repaints the home state before it returns, as the home
// state's do: the pane gets new inputs while the old callback runs.
TEST_F(Pane, CallbacksThatRepaintAtOnceAreSafe) {
  // Filled in after the callbacks are written, because they need the pane and the pane needs them.
  // They capture this variable by reference and run once it is set.
  Conversation* pane = nullptr;
  int retries = 0;
  int mutes = 0;
  int infos = 0;
  ConversationInputs in = inputsFor(Kind::subscribedChannel);
  in.link = LinkState::failed;
  std::function<void()> repaint = [&] {
    ConversationInputs next = in;
    // Flipping the mute makes every repaint a real change, so the pane cannot skip it as equal.
    // The copy is taken from inputs that by then hold all three callbacks.
    next.muted = !pane->inputs().muted;
    pane->setInputs(next);
  };
  // Each callback reads its own captured state after the repaint, as a
  // home state's callback reading its thread would.
  QStringList heard;
  // The tag lives inside the callback object. The repaint replaces the pane's inputs, and with
  // them its copy of this callback, so the pane must keep the running one alive until it returns
  // or this last line would read freed memory.
  in.onRetryLink = [&, tag = QStringLiteral("retry")] {
    ++retries;
    repaint();
    heard << tag;
  };
  in.onToggleMute = [&, tag = QStringLiteral("mute")] {
    ++mutes;
    repaint();
    heard << tag;
  };
  in.onOpenInfo = [&, tag = QStringLiteral("info")] {
    ++infos;
    repaint();
    heard << tag;
  };
  pane = &open(in);
  LinkLine* line = titleOf(*pane)->linkLine();
  ASSERT_NE(line, nullptr);
  QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
  EXPECT_EQ(titleOf(*pane)->linkLine(), line);  // the line stays while the link is down
  // Read only now, since the retry click above already flipped it once. The tap must flip it
  // again, and the label must match the new value.
  const bool mutedBefore = pane->inputs().muted;
  readOnlyBarOf(*pane)->tap();
  EXPECT_NE(pane->inputs().muted, mutedBefore);
  EXPECT_EQ(readOnlyBarOf(*pane)->label(),
            pane->inputs().muted ? L(QStringLiteral("打开通知")) : L(QStringLiteral("免打扰")));
  QTest::mouseClick(titleOf(*pane), Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseClick(avatarOf(*pane), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(mutes, 1);
  // Title and avatar share one handler, so one click on each gives two.
  EXPECT_EQ(infos, 2);
  EXPECT_EQ(heard, (QStringList{QStringLiteral("retry"), QStringLiteral("mute"), QStringLiteral("info"),
                                QStringLiteral("info")}));
  in.link = LinkState::online;
  pane->setInputs(in);
  test_support::drainEvents();
  EXPECT_EQ(titleOf(*pane)->linkLine(), nullptr);
}

TEST_F(Pane, StrangerBarIsTheHomeStatesAndFollowsItsInputs) {
  int made = 0;
  ConversationInputs in = inputsFor(Kind::stranger);
  // The bar is made anew for each set of inputs, and the number in its name tells which call made
  // it: opening the pane gives bar1 and the repaint gives bar2.
  in.strangerBar = std::function<QWidget*()>([&made] {
    ++made;
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("bar%1").arg(made));
    bar->setFixedHeight(30);
    return bar;
  });
  Conversation& c = open(in);
  EXPECT_TRUE(c.part("strangerBarSlot")->isVisible());
  EXPECT_NE(c.part("bar1"), nullptr);
  c.setInputs(in);
  // A widget given to deleteLater goes when its deferred delete event is handled. Sending those
  // events here makes sure the old bar is really gone before it is looked up by name.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(c.part("bar1"), nullptr);
  EXPECT_NE(c.part("bar2"), nullptr);
  in.strangerBar.reset();
  c.setInputs(in);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(c.part("strangerBarSlot")->isVisible());
  EXPECT_EQ(c.part("bar2"), nullptr);
}

TEST_F(Pane, FollowsALanguageChangeAtOnce) {
  ConversationInputs in = inputsFor(Kind::previewChannel);
  // A selection in a read-only channel puts the selection header and the read-only bar on screen
  // together, so one language change checks both.
  in.selected = {QStringLiteral("a")};
  Conversation& c = open(in);
  l10n::qvApplyLang(l10n::QvLang::en);
  QEvent change(QEvent::LanguageChange);
  // sendEvent calls the pane's handler before it returns, so the new texts must be there without
  // draining events.
  QApplication::sendEvent(&c, &change);
  EXPECT_EQ(readOnlyBarOf(c)->label(), QStringLiteral("Join channel"));
  EXPECT_EQ(c.findChild<CenterText*>(QStringLiteral("selectionTitle"))->text(), L(QStringLiteral("已选择 %s 条消息"), 1));
  EXPECT_NE(c.findChild<CenterText*>(QStringLiteral("selectionTitle"))->text(), QStringLiteral("已选择 1 条消息"));
}

// Every entry of the pane that leads somewhere else: offered only with its
// handler, and a click on it reaches that handler.
TEST_F(Pane, AnEntryShowsOnlyWithItsHandlerAndAClickReachesIt) {
  TextMessage notice = message(QStringLiteral("ntc"), QStringLiteral("ann"), QStringLiteral("g"),
                               QStringLiteral("Bring water"), 6);
  notice.card = group_notice::groupNoticeCard(
      QStringLiteral("Bring water"), {group_notice::Picture{30, QStringLiteral("http://127.0.0.1:9/n0.jpg"), 40},
                                      group_notice::Picture{30, QStringLiteral("http://127.0.0.1:9/n1.jpg"), 40}});
  struct Entry {
    const char* name;
    Kind kind;
    // Sets the handler on the inputs, plus whatever else the entry needs to appear. It is left out
    // in the first of the two passes, where the entry must stay hidden.
    std::function<void(ConversationInputs&, std::function<void(QString)>)> give;
    std::function<bool(Conversation&)> shown;
    std::function<void(Conversation&)> click;
  };
  const auto widget = [](Conversation& c, const char* name) { return c.findChild<QWidget*>(QLatin1String(name)); };
  // The avatar and the title are visible with or without a handler, so for them the hand cursor is
  // what tells that a click would do something.
  const auto tappable = [](QWidget* w) { return w->isVisible() && w->cursor().shape() == Qt::PointingHandCursor; };
  const Entry entries[] = {
      {"more", Kind::friendChat, [](ConversationInputs& in, auto hit) { in.onChatMenu = [hit](QRectF) { hit({}); }; },
       [&](Conversation& c) { return widget(c, "moreButton")->isVisible(); },
       [&](Conversation& c) { QTest::mouseClick(widget(c, "moreButton"), Qt::LeftButton); }},
      {"avatar", Kind::friendChat, [](ConversationInputs& in, auto hit) { in.onOpenInfo = [hit] { hit({}); }; },
       [&](Conversation& c) { return tappable(avatarOf(c)); },
       [&](Conversation& c) { QTest::mouseClick(avatarOf(c), Qt::LeftButton, {}, QPoint(4, 4)); }},
      {"title", Kind::friendChat, [](ConversationInputs& in, auto hit) { in.onOpenInfo = [hit] { hit({}); }; },
       [&](Conversation& c) { return tappable(titleOf(c)); },
       [&](Conversation& c) { QTest::mouseClick(titleOf(c), Qt::LeftButton, {}, QPoint(2, 2)); }},
      {"addFriend", Kind::stranger, [](ConversationInputs& in, auto hit) { in.onAddFriend = [hit] { hit({}); }; },
       [&](Conversation& c) { return !composerOf(c)->actionLabel().isEmpty(); },
       [&](Conversation& c) {
         // The note is one widget that holds both the text and the action, and the action sits at
         // its right end. A click 30 pixels from that edge lands on it.
         QWidget* note = widget(c, "composerNote");
         QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(note->width() - 30, note->height() / 2));
       }},
      {"noticeBar", Kind::group,
       [&](ConversationInputs& in, auto hit) {
         in.groupNotice = QStringLiteral("Bring water");
         in.onOpenNotice = [hit] { hit({}); };
       },
       [&](Conversation& c) { return widget(c, "noticeBarSlot")->isVisible(); },
       [&](Conversation& c) { QTest::mouseClick(widget(c, "noticeBarSlot"), Qt::LeftButton); }},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    // Without the handler the entry must be hidden and give no hits; with it, one click must give
    // exactly one. A hit count above one would mean that the click also reached a part behind it.
    for (const bool given : {false, true}) {
      QStringList hits;
      ConversationInputs in = inputsFor(e.kind);
      in.messages << notice;
      if (given) e.give(in, [&hits](QString value) { hits << value; });
      Conversation& c = open(in);
      const bool shown = e.shown(c);
      EXPECT_EQ(shown, given);
      if (shown) e.click(c);
      test_support::drainEvents();
      EXPECT_EQ(hits.size(), given ? 1 : 0);
      // The handlers hold a reference to this pass's hit list, so the pane goes before the list
      // does.
      panes.clear();
    }
  }
}

// A notice's picture opens the viewer over the window, on the notice's own
// pictures at the one tapped, with nothing to reply to or forward.
TEST_F(Pane, ANoticePictureOpensTheViewerOnTheNoticesPictures) {
  TextMessage notice = message(QStringLiteral("ntc"), QStringLiteral("ann"), QStringLiteral("g"),
                               QStringLiteral("Bring water"), 6);
  notice.card = group_notice::groupNoticeCard(
      QStringLiteral("Bring water"), {group_notice::Picture{30, QStringLiteral("http://127.0.0.1:9/n0.jpg"), 40},
                                      group_notice::Picture{30, QStringLiteral("http://127.0.0.1:9/n1.jpg"), 40}});
  ConversationInputs in = inputsFor(Kind::group);
  in.messages << notice;
  int chatMedia = 0;
  in.onOpenMedia = [&chatMedia](const TextMessage&) { ++chatMedia; };
  QWidget window;
  window.resize(420, 640);
  // The pane is put in a page stack inside a plain window because the viewer opens over the
  // window. It is looked for from the window down, not inside the pane.
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->setGeometry(window.rect());
  auto* c = new Conversation(std::move(in), nullptr, clock);
  stack->show(c);
  window.show();
  test_support::drainEvents();
  auto* list = c->findChild<MessageList*>();
  (void)c->grab();
  int at = -1;
  // The row is found by its id, as the notice is added after whatever messages the fixture
  // supplies. The list was painted just before, so the point asked for next comes from a finished
  // layout.
  for (int i = 0; i < list->rows().size(); ++i) {
    if (list->rows()[i].id == u"ntc") at = i;
  }
  // The last argument picks the picture, counted from 0, so this is the second one. The viewer
  // must open at index 1 and not at the start.
  const std::optional<QPoint> tile = list->pointOf(at, RowHit::notice, 1);
  ASSERT_TRUE(tile);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *tile);
  test_support::drainEvents();
  auto* viewer = window.findChild<MediaViewer*>();
  ASSERT_TRUE(viewer);
  // The chat's own media callback stays silent: a notice's pictures are opened by the pane from
  // the notice and not as a picture message of the thread.
  EXPECT_EQ(chatMedia, 0);
  EXPECT_EQ(viewer->index(), 1);
  // The viewer item's id is put together from the message id and the picture's place, here ntc and
  // 1.
  EXPECT_EQ(viewer->item().id, "ntc-notice-1");
  EXPECT_EQ(viewer->item().mediaURL, "http://127.0.0.1:9/n1.jpg");
  EXPECT_FALSE(viewer->part("reply")->isEnabled());
  EXPECT_FALSE(viewer->part("forward")->isEnabled());
}

// A channel card in a chat opens the channel when tapped; on a failed own
// card the red mark sends it again instead.
TEST_F(Pane, AChannelCardOpensItsChannelAndItsFailedMarkRetries) {
  ChannelCard card;
  card.channelID = QStringLiteral("ch-0000000000aa");
  card.name = QStringLiteral("Trains");
  card.isPublic = true;
  card.code = QStringLiteral("trains");
  ConversationInputs in = inputsFor(Kind::friendChat);
  TextMessage m;
  m.id = QStringLiteral("chc");
  // Sent by the user and marked as failed below: both are needed for the red mark, which belongs
  // to a failed message of one's own.
  m.sendID = in.myID;
  m.recvID = QStringLiteral("peer");
  m.text = card.fallback(Endpoints(Endpoints::Config::built()));
  m.card = card.toCard();
  m.sendTime = 1000;
  m.localStatus = QStringLiteral("failed");
  in.messages << m;
  QList<ChannelCard> opened;
  QStringList retried;
  in.onOpenChannelCard = [&opened](const ChannelCard& c) { opened << c; };
  in.onRetry = [&retried](const TextMessage& x) { retried << x.id; };
  Conversation& c = open(in);
  auto* list = c.findChild<MessageList*>();
  (void)c.grab();
  int at = -1;
  for (int i = 0; i < list->rows().size(); ++i) {
    if (list->rows()[i].id == u"chc") at = i;
  }
  ASSERT_GE(at, 0);
  // Both points are taken from the same layout before anything is clicked. The mark is clicked
  // first, while the list of opened channels is still empty, so a click that also fell through to
  // the card would show.
  const std::optional<QPoint> retry = list->pointOf(at, RowHit::retry);
  const std::optional<QPoint> body = list->pointOf(at, RowHit::open);
  ASSERT_TRUE(retry);
  ASSERT_TRUE(body);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *retry);
  test_support::drainEvents();
  EXPECT_EQ(retried, QStringList{QStringLiteral("chc")});
  EXPECT_TRUE(opened.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *body);
  test_support::drainEvents();
  ASSERT_EQ(opened.size(), 1);
  // The card went into the message in its stored form, so being equal here means that the id,
  // name, public flag and code all came through the reading back.
  EXPECT_EQ(opened[0], card);
}

TEST_F(Pane, NoticeAndPinSlotsFollowTheirInputs) {
  ConversationInputs in = inputsFor(Kind::group);
  Conversation& c = open(in);
  EXPECT_FALSE(c.part("noticeBarSlot")->isVisible());
  EXPECT_FALSE(c.part("pinBarSlot")->isVisible());
  // Text of nothing but blanks counts as no notice, even with a handler present.
  in.groupNotice = QStringLiteral("  ");
  in.onOpenNotice = [] {};
  c.setInputs(in);
  EXPECT_FALSE(c.part("noticeBarSlot")->isVisible());
  // One picture is enough to show the bar while the text is still blank.
  in.noticeImages = {NoticeImage{QStringLiteral("https://x/1.png"), 10, 10}};
  c.setInputs(in);
  EXPECT_TRUE(c.part("noticeBarSlot")->isVisible());
  // Taking the handler away hides the bar though the picture is still there. The pin bar needs no
  // handler and appears as soon as there is a pin.
  in.onOpenNotice.reset();
  in.pins = {GroupPin{QStringLiteral("p"), QStringLiteral("t"), {}, 1}};
  c.setInputs(in);
  EXPECT_FALSE(c.part("noticeBarSlot")->isVisible());
  EXPECT_TRUE(c.part("pinBarSlot")->isVisible());
}

TEST_F(Pane, PressingTheListDropsTheKeyboardAndClosesTheSmilePanel) {
  int closes = 0;
  ConversationInputs in = inputsFor(Kind::friendChat);
  in.smileOpen = true;
  in.onCloseSmile = [&closes] { ++closes; };
  Conversation& c = open(in);
  // A widget gets the keyboard focus when its window is the active one, so the pane is made active
  // first, and the wait below allows for the platform taking its time.
  QApplication::setActiveWindow(&c);
  c.part("composerField")->setFocus();
  ASSERT_TRUE(test_support::spinUntil([&] { return c.part("composerField")->hasFocus(); }, 5000));
  QWidget* list = c.part("messageListSlot");
  QTest::mouseClick(list, Qt::LeftButton, {}, list->rect().center());
  EXPECT_FALSE(c.part("composerField")->hasFocus());
  // Once for the focus the composer lost while the panel was open, once
  // for the tap no row took.
  EXPECT_EQ(closes, 2);
}

// The state's own rules, with a host that records what it is asked.
struct Recorder {
  // Steps that the state puts off until after the frame wait here until the test calls frame(),
  // which lets a test place a thread switch or a removal in between.
  QList<std::function<void()>> frames;
  QStringList jumps;
  int focuses = 0;
  int searches = 0;
  // The functions given out hold a pointer to this recorder, so it must outlive the state and stay
  // in place. Both tests declare it before the state.
  ConversationState::PaneHost host() {
    ConversationState::PaneHost h;
    h.afterFrame = [this](std::function<void()> step) { frames << std::move(step); };
    h.focusComposer = [this] { ++focuses; };
    h.focusSearch = [this] { ++searches; };
    return h;
  }
  void watch(ConversationState& s) {
    // The state is the context of the connection as well as its sender, so the connection ends
    // with it.
    QObject::connect(&s, &ConversationState::jumping, &s, [this](const QString& id) { jumps << id; });
  }
  void frame() {
    // The list is emptied before the steps run. A step that asks for another frame then adds to
    // the new list and waits for the next call, and does not change the list being walked.
    const auto steps = std::exchange(frames, {});
    for (const auto& step : steps) step();
  }
};

TEST(PaneState, JumpsAndFocusWaitForTheFrameAndTheSameThread) {
  FakeClock clock;
  Recorder r;
  ConversationState s(r.host(), clock);
  r.watch(s);
  ConversationInputs in = inputsFor(Kind::group);
  s.create(in);
  r.frame();
  // Creating the state asks for the composer's focus through the frame, so the count is 1 after
  // the first frame has run.
  EXPECT_EQ(r.focuses, 1);

  in.jumpTick = 1;
  in.jumpTarget = QStringLiteral("old");
  s.update(in);
  in.jumpTick = 2;
  in.jumpTarget = QStringLiteral("new");
  // A second jump is asked before the frame came, so two steps are now waiting. They do not carry
  // the target they were asked with, hence the same newest id twice below.
  s.update(in);
  EXPECT_TRUE(r.jumps.isEmpty());
  r.frame();
  // Both steps read the newest request when the frame comes.
  EXPECT_EQ(r.jumps, (QStringList{QStringLiteral("new"), QStringLiteral("new")}));

  // Asked on one thread, the frame comes after a switch.
  r.jumps.clear();
  in.jumpTick = 3;
  s.update(in);
  // The jump is still queued when the thread changes, so its step must compare threads when it
  // runs and send nothing.
  s.update(inputsFor(Kind::friendChat));
  r.frame();
  EXPECT_TRUE(r.jumps.isEmpty());

  // Edit mode and a new reply target focus the composer at once.
  ConversationInputs chat = inputsFor(Kind::friendChat);
  const int before = r.focuses;
  chat.editing = true;
  s.update(chat);
  EXPECT_EQ(r.focuses, before + 1);
  // The same inputs again move nothing: it is the step into editing that focuses, not the state of
  // being in it. Otherwise each repaint would pull the focus back to the composer.
  s.update(chat);
  EXPECT_EQ(r.focuses, before + 1);
  chat.replyName = QStringLiteral("Lena");
  chat.replyLabel = QStringLiteral("[图片]");
  s.update(chat);
  EXPECT_EQ(r.focuses, before + 2);
  // Ending the reply is a change as well, but leaves no target, so the focus stays where it is.
  chat.replyLabel.clear();
  s.update(chat);
  EXPECT_EQ(r.focuses, before + 2);

  // Nothing the frame brings runs once the pane is gone.
  chat.searchTick += 1;
  s.update(chat);
  // The recorder still holds the search step and runs it in the frame below, so the step itself
  // must see that the pane is gone and leave the state alone.
  s.remove();
  r.frame();
  EXPECT_FALSE(s.searching);
}

TEST(PaneState, RowsChipsAndEditsAreComputedPerChange) {
  FakeClock clock;
  Recorder r;
  ConversationState s(r.host(), clock);
  ConversationInputs in = inputsFor(Kind::group);
  // A reaction travels as a message of its own that names its target in the text. It must become a
  // chip on m1 and not a row, so two messages in give one row and one chip.
  TextMessage carrier = message(QStringLiteral("k"), QStringLiteral("ann"), QString(),
                                QStringLiteral(R"({"target":"m1","emoji":"👍"})"), 3);
  carrier.serviceKind = QStringLiteral("react");
  in.messages = {message(QStringLiteral("m1"), QStringLiteral("me"), QString(), QStringLiteral("hi"), 2), carrier};
  s.create(in);
  ASSERT_EQ(s.shown().size(), 1);
  EXPECT_EQ(s.shown()[0].id, QStringLiteral("m1"));
  ASSERT_EQ(s.reactions().value(QStringLiteral("m1")).size(), 1);
  // The messages are unchanged, carrier included. Turning reactions off must empty the chips that
  // were worked out from it earlier.
  in.reactionsAllowed = false;
  s.update(in);
  EXPECT_TRUE(s.reactions().isEmpty());
  // A channel's chips and edits come ready.
  in.channelChips = QHash<QString, QList<ReactionChip>>{{QStringLiteral("m1"), {ReactionChip{QStringLiteral("🔥"), {}, true, 9}}}};
  in.channelEdited = QSet<QString>{QStringLiteral("m1")};
  // Reactions are still switched off here, yet the ready chip shows with its count of 9, so chips
  // given by a channel do not go through that switch or through the carriers.
  s.update(in);
  EXPECT_EQ(s.reactions().value(QStringLiteral("m1")).value(0).count, 9);
  EXPECT_EQ(s.edited(), QSet<QString>{QStringLiteral("m1")});
}

}  // namespace
