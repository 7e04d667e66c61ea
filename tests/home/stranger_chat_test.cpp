// Chats with non-friends, no service involved: what a chat's state is,
// whether it may be written to and what its bar shows, by the people
// state; and the greeting a first message sends and how a request's
// greeting is shown.
#include <gtest/gtest.h>

#include "home/families/stranger_greeting.h"
#include "home/ports/staging.h"
#include "home/ports/strangers.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home/session/standing_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "social/stranger.h"
#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using l10n::L;

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("peer");

// The result picks the case the tests build: 0 is a request still open, -1 a refused one, 1 an
// answered one. The creation time matters only where a held message's send time is measured
// against it; the other tests keep the default.
FriendRequest request(const QString& from, const QString& to, qint64 result, qint64 createTime = 1000) {
  FriendRequest r;
  r.fromUserID = from;
  r.toUserID = to;
  r.handleResult = result;
  r.createTime = createTime;
  return r;
}

// Switches the interface language for one scope. The destructor clears the choice even when an
// assertion leaves the test early, so the language does not leak into the tests that run after it.
class InLanguage {
 public:
  explicit InLanguage(l10n::QvLang lang) { l10n::qvApplyLang(lang); }
  ~InLanguage() { l10n::qvApplyLang(std::nullopt); }
};

class StrangerChat : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    hub = make(kMe);
  }
  void TearDown() override {
    // The home goes before the base fixture is torn down, since it was made from what that fixture
    // provides.
    hub.reset();
    HomeTest::TearDown();
  }
  // Looked up through the hub on each call, because two tests replace the hub inside a loop and a
  // kept reference would then point into a destroyed home.
  Strangers& strangers() { return hub->families().strangers(); }
  std::unique_ptr<HomePageState> hub;
};

// One people state per row; the peer's direct thread is read against it.
TEST_F(StrangerChat, StateWritingAndBarFollowThePeopleState) {
  using S = StrangerState;
  // An empty state means the chat is not treated as one with a stranger, and an empty bar that
  // none is shown. The two are listed apart because a chat can have a state and still show no bar,
  // as a waiting one does once the flag is false.
  struct Case {
    const char* name;
    std::function<void(HomePageState&)> given;
    std::optional<S> state;
    bool mayWrite;
    std::optional<S> bar;
  };
  const auto loaded = [](HomePageState& h) { h.people().markFriendsLoaded(); };
  // Puts the loaded friend list in front of a row's own setup; without it each row would stop at
  // the answer for unloaded friends. Both functions are captured by value because the returned
  // closure outlives this call's parameter.
  const auto with = [loaded](std::function<void(HomePageState&)> more) {
    return [loaded, more](HomePageState& h) {
      loaded(h);
      more(h);
    };
  };
  // My own request to the peer with the given result: 0 leaves the chat waiting, -1 refused, and 1
  // or an unexpected 7 make it fresh again, so that a new message may ask once more.
  const auto mine = [](qint64 result) {
    return [result](HomePageState& h) { h.people().setOutgoingRequests({request(kMe, kPeer, result)}); };
  };
  const auto flagOff = [](HomePageState& h) { h.people().setDmOpen(kPeer, false); };
  // Rows to read together: a false flag alone closes writing and hides the bar, yet the state
  // stays fresh or waiting. An open request from the peer outranks the flag, so an asked chat
  // keeps both. Friends, blocked peers and deleted accounts have no stranger state, and this rule
  // does not stop writing to them.
  const std::vector<Case> cases{
      {"friends not loaded", [](HomePageState&) {}, std::nullopt, true, std::nullopt},
      {"a friend", with([](HomePageState& h) { h.people().setFriends({Person::defaultFor(kPeer)}); }), std::nullopt,
       true, std::nullopt},
      {"fresh", loaded, S::fresh, true, S::fresh},
      {"blocked", with([](HomePageState& h) { h.people().block(kPeer); }), std::nullopt, true, std::nullopt},
      {"blocked me", with([](HomePageState& h) { h.people().markBlockedBy(kPeer); }), std::nullopt, true,
       std::nullopt},
      {"deleted account",
       with([](HomePageState& h) {
         AccountStanding gone;
         gone.status = QStringLiteral("deleted");
         h.standing().setPeerStanding(kPeer, gone);
       }),
       std::nullopt, true, std::nullopt},
      {"asked by request",
       with([](HomePageState& h) { h.people().takeIncomingRequests({request(kPeer, kMe, 0)}); }), S::asked, true,
       S::asked},
      {"asked by welcome", with([](HomePageState& h) { h.families().strangers().welcomeStranger(kPeer); }),
       S::asked, true, S::asked},
      {"asked, flag false",
       with([flagOff](HomePageState& h) {
         // The request and the false flag are both in place here. The chat must stay writable with
         // its bar, or the peer's question could not be answered from it.
         h.people().takeIncomingRequests({request(kPeer, kMe, 0)});
         flagOff(h);
       }),
       S::asked, true, S::asked},
      {"their request answered is no ask",
       with([](HomePageState& h) { h.people().takeIncomingRequests({request(kPeer, kMe, 1)}); }), S::fresh, true,
       S::fresh},
      {"waiting", with(mine(0)), S::waiting, true, S::waiting},
      {"refused", with(mine(-1)), S::refused, true, S::refused},
      {"fresh after an ended friendship", with(mine(1)), S::fresh, true, S::fresh},
      {"a result outside -1..1 counts as answered", with(mine(7)), S::fresh, true, S::fresh},
      {"waiting, flag false",
       with([&](HomePageState& h) {
         // Capturing by reference holds here because the rows run inside this same test body,
         // while both helpers are still alive.
         mine(0)(h);
         flagOff(h);
       }),
       S::waiting, false, std::nullopt},
      {"fresh, flag false", with(flagOff), S::fresh, false, std::nullopt},
      {"fresh, flag true", with([](HomePageState& h) { h.people().setDmOpen(kPeer, true); }), S::fresh, true,
       S::fresh},
      {"led chat, flag false",
       with([flagOff](HomePageState& h) {
         // The last argument marks the chat as led. With the flag false it stays writable, where
         // the plain fresh row does not, but it shows no bar.
         h.families().strangers().openStranger(kPeer, QString(), QString(), true);
         flagOff(h);
       }),
       S::fresh, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The old home is destroyed before the next is built; assigning alone would build the new one
    // first and have two alive at once. Each row thus starts from an empty people state.
    hub.reset();
    hub = make(kMe);
    c.given(*hub);
    const Thread thread(kPeer, false, kPeer);
    EXPECT_EQ(strangers().strangerState(thread), c.state) << c.name;
    EXPECT_EQ(strangers().strangerMayWrite(thread), c.mayWrite) << c.name;
    const std::optional<StrangerBar> bar = strangers().strangerBar(thread);
    // Only the bar's state is compared, because the bar also carries callbacks, which have no
    // equality. An absent bar maps to an empty value and so matches the rows without one.
    EXPECT_EQ(bar ? std::optional<S>(bar->state) : std::nullopt, c.bar) << c.name;
  }
}

// Being no stranger chat does not settle whether one may write: the announcement chat is closed to
// writing, while a group, the chat with oneself and a chat with an empty id stay open.
TEST_F(StrangerChat, OnlyDirectChatsWithSomeoneElseAreStrangerChats) {
  hub->people().markFriendsLoaded();
  const Thread announce(im_records::kAnnounceID, false, QString());
  EXPECT_FALSE(strangers().isStrangerChat(announce));
  EXPECT_FALSE(strangers().strangerMayWrite(announce));
  EXPECT_FALSE(strangers().strangerBar(announce));
  for (const Thread& t : {Thread(kPeer, true, QString()), Thread(kMe, false, QString()), Thread(QString(), false, QString())}) {
    EXPECT_FALSE(strangers().isStrangerChat(t)) << t.id.toStdString();
    EXPECT_TRUE(strangers().strangerMayWrite(t)) << t.id.toStdString();
  }
  // The same peer id as the group above, now as a direct chat, so the group flag alone makes the
  // difference.
  EXPECT_TRUE(strangers().isStrangerChat(Thread(kPeer, false, QString())));
}

TEST_F(StrangerChat, OnlyShownStrangerChatsAreCounted) {
  hub->people().markFriendsLoaded();
  hub->people().setFriends({Person::defaultFor(QStringLiteral("friend"))});
  Thread hidden(QStringLiteral("gone"), false, QString());
  // This peer is no friend, so the hidden mark is the only thing that keeps the chat out of the
  // count.
  hidden.hidden = true;
  hub->threads().insert(hidden.key(), hidden);
  hub->threads().insert(QStringLiteral("u:friend"), Thread(QStringLiteral("friend"), false, QString()));
  // Two chats exist by now and neither counts: one is hidden, the other belongs to a friend.
  EXPECT_TRUE(strangers().strangerThreads().isEmpty());
  hub->threads().insert(QStringLiteral("u:peer"), Thread(kPeer, false, QString()));
  ASSERT_EQ(strangers().strangerThreads().size(), 1);
  EXPECT_EQ(strangers().strangerThreads().front()->id, kPeer);
}

TEST_F(StrangerChat, TheBarNamesThePeerAsTheyAreKnown) {
  hub->people().markFriendsLoaded();
  FriendRequest theirs = request(kPeer, kMe, 0);
  // The nickname carries outer blanks, a newline and markup. Only the outer whitespace may go; the
  // tags have to survive as text.
  theirs.fromNickname = QStringLiteral("  <b>Bob</b>\n");
  hub->people().takeIncomingRequests({theirs});
  const std::optional<StrangerBar> bar = strangers().strangerBar(Thread(kPeer, false, kPeer));
  ASSERT_TRUE(bar);
  // Shown as written: the view puts it on a plain-text label.
  EXPECT_EQ(bar->name, QStringLiteral("<b>Bob</b>"));
  EXPECT_FALSE(bar->busy);
  // Both callbacks must be set, as calling an empty function would throw when the button is
  // clicked.
  EXPECT_TRUE(bar->accept && bar->refuse);
}

// ---------------------------------------------------------------- held first messages

TextMessage hello(const QString& id, qint64 sendTime) {
  return home_fixture::text(id, kPeer, kMe, sendTime, 0, QStringLiteral("hi ") + id);
}

bool shows(const HomePageState& h, const QString& id) {
  // A peer whose first messages are all held may have no chat yet, so a null thread counts as not
  // shown.
  const Thread* t = h.threads().find(thread_order::key(kPeer, false));
  return t && std::any_of(t->messages.cbegin(), t->messages.cend(), [&](const TextMessage& m) { return m.id == id; });
}

// Two limits of a minute are at work. A held message is released only if it was sent within a
// minute of the request, and the hold itself ends a minute after it began. The rows for 59 and 61
// seconds sit on either side of the second limit.
TEST_F(StrangerChat, AnErasedPeersFirstMessagesWaitForTheirRequestAMinuteAtMost) {
  struct Case {
    const char* name;
    qint64 waitMs;  // from the first hold to the release
    bool request;
    bool early, late;  // shown after the release: sent 61 s / 59 s before the request
  };
  const std::vector<Case> cases{
      {"request after 30 s: only what was sent within a minute of it", 30'000, true, false, true},
      {"no request, 59 s: still held", 59'000, false, false, false},
      {"no request, 61 s: dropped", 61'000, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.reset();
    hub = make(kMe);
    hub->people().markFriendsLoaded();
    // Erasing the peer is what makes the next messages wait instead of appearing in the chat.
    hub->people().erase(kPeer);
    const qint64 start = clock.nowMs();
    Staging& staging = hub->families().staging();
    // With the request stamped at start plus 30 s, this message is 31 + 30 = 61 s older than it
    // and is dropped; the next is 29 + 30 = 59 s older and is shown.
    staging.stage(hello(QStringLiteral("early"), start - 31'000), true);
    staging.stage(hello(QStringLiteral("late"), start - 29'000), true);
    EXPECT_FALSE(shows(*hub, QStringLiteral("early")) || shows(*hub, QStringLiteral("late")));
    ASSERT_TRUE(staging.heldPeers().contains(kPeer));
    clock.advance(std::chrono::milliseconds(c.waitMs));
    // The request has to be known before the release runs, because the release decides by it. Its
    // own creation time is compared, not the moment it arrives.
    if (c.request) hub->people().takeIncomingRequests({request(kPeer, kMe, 0, start + 30'000)});
    strangers().releaseHeldHellos();
    EXPECT_EQ(shows(*hub, QStringLiteral("early")), c.early);
    EXPECT_EQ(shows(*hub, QStringLiteral("late")), c.late);
    // Still held only without a request and within the minute: 59,000 gives true, 61,000 false,
    // and the row with a request false whatever its wait.
    const bool held = !c.request && c.waitMs <= 60'000;
    EXPECT_EQ(staging.heldPeers().contains(kPeer), held);
    // Only a request lifts the erased mark. After a hold that ran out the peer stays erased, so a
    // later first message would be met by the same rule.
    EXPECT_EQ(hub->people().erasedPeers().contains(kPeer), !c.request);
    if (c.request) {
      EXPECT_EQ(strangers().strangerState(Thread(kPeer, false, kPeer)), StrangerState::asked);
      EXPECT_TRUE(hub->people().sealedPeers().isEmpty());
    }
  }
}

// The hold for one peer is bounded at 80 messages. Of ids 0 to 199 the first 200 - 80 = 120 are
// pushed out, leaving 120 to 199, and they are released oldest first.
TEST_F(StrangerChat, AFloodOfHeldFirstMessagesKeepsOnlyTheNewest) {
  hub->people().markFriendsLoaded();
  hub->people().erase(kPeer);
  for (int i = 0; i < 200; ++i) hub->families().staging().stage(hello(QString::number(i), clock.nowMs() + i), true);
  const QList<TextMessage> held = hub->families().staging().releaseHeld(kPeer);
  ASSERT_EQ(held.size(), 80);
  EXPECT_EQ(held.front().id, QStringLiteral("120"));
  EXPECT_EQ(held.back().id, QStringLiteral("199"));
}

// ---------------------------------------------------------------- greetings

TextMessage media(const QString& kind, const QString& name, const QString& text) {
  TextMessage m;
  m.mediaKind = kind;
  m.mediaName = name;
  m.text = text;
  return m;
}

TEST(Greeting, TheFirstMessageGivesTheRequestItsGreetingUntranslated) {
  // Stored in the source language whatever the reader's interface says.
  InLanguage en(l10n::QvLang::en);
  // Ninety-nine letters and an emoji are 100 code points but 101 UTF-16 units, so a limit measured
  // by the string's size would wrongly shorten this text.
  const QString hundred = QString(99, QLatin1Char('a')) + QStringLiteral("😀");
  TextMessage sticker;
  sticker.card = QStringLiteral(R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/a.webp","emoji":"😀"})");
  TextMessage bare = sticker;
  // The same card without its emoji, for which the greeting falls back to a fixed one.
  bare.card = QStringLiteral(R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/a.webp"})");
  struct Case {
    const char* name;
    TextMessage message;
    QString line;
  };
  // The text is trimmed and its inner newlines become spaces, then the media tag goes in front:
  // "one\ntwo\n" on a video gives the tag and "one two". A blank message gets the standard request
  // line. Beyond 100 code points the text is cut and an ellipsis added, so 100 letters plus an
  // emoji lose the whole emoji and never half of its surrogate pair.
  const std::vector<Case> cases{
      {"text", media(QString(), QString(), QStringLiteral("  hello ")), QStringLiteral("hello")},
      {"gif by its lower-cased name", media(QStringLiteral("image"), QStringLiteral("Party.GIF"), QStringLiteral("a\n")),
       QStringLiteral("[GIF动图] a")},
      {"photo without caption", media(QStringLiteral("image"), QStringLiteral("x.png"), QString()),
       QStringLiteral("[图片]")},
      {"caption newlines", media(QStringLiteral("video"), QString(), QStringLiteral("one\ntwo\n")),
       QStringLiteral("[视频] one two")},
      {"voice without text", media(QStringLiteral("voice"), QString(), QString()), QStringLiteral("[语音]")},
      {"file without name", media(QStringLiteral("file"), QStringLiteral("  "), QString()), QStringLiteral("[文件]")},
      {"file", media(QStringLiteral("file"), QStringLiteral(" report.pdf "), QString()),
       QStringLiteral("[文件] report.pdf")},
      {"other kind", media(QStringLiteral("location"), QString(), QStringLiteral("here")), QStringLiteral("here")},
      {"empty", media(QString(), QString(), QStringLiteral(" \n ")), QStringLiteral("申请添加您为好友")},
      {"sticker", sticker, QStringLiteral("[表情] 😀")},
      {"sticker without emoji", bare, QStringLiteral("[表情] 🙂")},
      {"100 code points with an emoji", media(QString(), QString(), hundred), hundred},
      {"101 code points", media(QString(), QString(), hundred + QStringLiteral("b")), hundred + QStringLiteral("…")},
      {"101 code points ending in an emoji",
       media(QString(), QString(), QString(100, QLatin1Char('a')) + QStringLiteral("😀")),
       QString(100, QLatin1Char('a')) + QStringLiteral("…")},
  };
  for (const Case& c : cases) EXPECT_EQ(stranger::greetingLine(c.message), c.line) << c.name;
}

// The stored source text is matched back to its tag and translated for display, while whatever the
// sender typed stays as it is.
TEST(Greeting, AStoredGreetingIsShownInTheReadersLanguage) {
  InLanguage en(l10n::QvLang::en);
  struct Case {
    QString stored;
    QString shown;
  };
  // A tag counts only when a space or the end follows it, so the picture tag with an x attached is
  // shown unchanged. Expected values go through the same lookup, which keeps the test independent
  // of the wording of a translation. File and sticker lines are translated as one pattern with a
  // slot, the others as a tag followed by the rest.
  const std::vector<Case> cases{
      {QStringLiteral(" 申请添加您为好友 "), L(QStringLiteral("申请添加您为好友"))},
      {QStringLiteral("[文件] report.pdf"), L(QStringLiteral("[文件] %s"), QStringLiteral("report.pdf"))},
      {QStringLiteral("[图片] hi"), L(QStringLiteral("[图片]")) + QStringLiteral(" hi")},
      {QStringLiteral("[图片]x"), QStringLiteral("[图片]x")},
      {QStringLiteral("[语音]"), L(QStringLiteral("[语音]"))},
      {QStringLiteral("[表情] 😀"), L(QStringLiteral("[表情] %s"), QStringLiteral("😀"))},
      {QStringLiteral("[GIF动图] a"), L(QStringLiteral("[GIF动图]")) + QStringLiteral(" a")},
      {QStringLiteral("<b>hi</b>"), QStringLiteral("<b>hi</b>")},
  };
  for (const Case& c : cases) EXPECT_EQ(stranger::shownGreeting(c.stored), c.shown) << c.stored.toStdString();
}

}  // namespace
