// Scrolling the open chat: history pages landing under the reader, the
// history window after a jump, arrivals below the fold, the in-chat search
// with the service's hits, jumps, unread mentions and the pin bar. The
// pane runs on the offscreen platform against the local service; a small
// stand-in of the home state's thread and loaders feeds it, pulling pages
// of 40 by seq range as the home does.
#include <chrono>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "../kit/stepped_driver.h"
#include "../social/service_e2e.h"
#include "conv_fixture.h"
#include "conversation/chat_bars.h"
#include "conversation/conversation.h"
#include "conversation/float_jump.h"
#include "conversation/message_list.h"
#include "core/chat_api.h"
#include "core/conversation_id.h"
#include "core/message_payload.h"
#include "kit/app_theme.h"
#include "pb_fields.h"
#include "social/message_hit.h"

using namespace std::chrono_literals;
using namespace social_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// Picks the page pulls out of the service's request log; a test that counts pages compares against
// this path, so other requests never disturb the count.
const QString kPullPath = QStringLiteral("/api/msg/pull_msg_by_seq");

// The ID is built from the seq alone, so two conversations both hold an "m3". A check by ID
// therefore says nothing about which chat a message belongs to; hits carry their conversation
// beside it.
QString idOf(qint64 seq) { return QStringLiteral("m%1").arg(seq); }

// The home state's side of one open thread: its messages, its repaint and
// the loaders it hands the pane.
class Home {
 public:
  // Keeps a reference to the clock, not a copy, so the fixture's clock has to outlive every Home.
  // `conv` is worked out once here and names the conversation on the service, whereas the pane is
  // keyed by "u:" and the peer.
  Home(Session me, QString peer, TimerSource& clock, NetLine line)
      : me_(std::move(me)), peer_(std::move(peer)), clock_(clock), line_(line) {
    conv = conversation_id::direct(me_.userID, peer_);
  }

  // Builds a fresh set from the fields as they stand, so a change to `thread`, `jumpTarget` or
  // `jumpTick` reaches the pane only with the next setInputs, usually through repaint(). The
  // loaders capture this Home, which must stay alive while they can be called.
  ConversationInputs inputs() {
    ConversationInputs in = conv_test::inputsFor(conv_test::Kind::friendChat);
    in.myID = me_.userID;
    in.threadKey = QStringLiteral("u:") + peer_;
    in.messages = thread;
    in.jumpTarget = jumpTarget;
    in.jumpTick = jumpTick;
    in.onLoadNeighbor = [this](qint64 seq, bool older) { return loadNeighbor(seq, older); };
    in.onLoadHit = [this](MessageHit hit) { return loadHit(hit); };
    if (search) in.onSearchServer = search;
    return in;
  }
  void open(QSize size = QSize(420, 720)) {
    pane = std::make_unique<Conversation>(inputs(), nullptr, clock_);
    pane->resize(size);
    pane->show();
    test_support::drainEvents();
  }
  // Only while this thread is the one on screen.
  void repaint() {
    if (pane && shown) pane->setInputs(inputs());
  }
  // Adds what the thread lacks, by ID, so a page that overlaps held messages makes no second rows.
  // Then the thread is sorted by seq again, since a page may belong at the start or inside a gap,
  // not only at the end.
  void merge(const QList<TextMessage>& page) {
    QSet<QString> held;
    for (const TextMessage& m : thread) held.insert(m.id);
    for (const TextMessage& m : page) {
      if (!held.contains(m.id)) thread << m;
    }
    std::stable_sort(thread.begin(), thread.end(), [](const TextMessage& a, const TextMessage& b) {
      // A message without a seq yet counts as the highest, so it stays behind all stored ones:
      // held 5 and 0 merged with 3 gives 3, 5, 0. The sort is stable, so several of them keep the
      // order they were added in.
      const qint64 x = a.seq > 0 ? a.seq : std::numeric_limits<qint64>::max();
      const qint64 y = b.seq > 0 ? b.seq : std::numeric_limits<qint64>::max();
      return x < y;
    });
  }
  bool holds(const QString& id) const {
    return std::any_of(thread.cbegin(), thread.cend(), [&](const TextMessage& m) { return m.id == id; });
  }

  // Older pages go down from the lowest loaded seq; newer ones continue up
  // from the seq asked. 1 landed, 2 empty, 0 nothing more.
  QCoro::Task<int> loadNeighbor(qint64 seq, bool older) {
    // Counted before the early return below, so this also grows for calls that send no request.
    // Tests compare it with the request log to tell a loader that was not called from one that
    // answered by itself.
    ++neighborCalls;
    // Messages with seq 0 are skipped; counting one would make the floor 0 and end the history at
    // once.
    qint64 floor = std::numeric_limits<qint64>::max();
    for (const TextMessage& m : thread) {
      if (m.seq > 0) floor = std::min(floor, m.seq);
    }
    if (older && floor <= 1) co_return 0;
    // For older pages `seq` is ignored and the floor decides: 561 gives 521 to 560, and 41 gives 1
    // to 40. Newer pages start right behind `seq`: 55 gives 56 to 95. Both ends are inclusive,
    // hence the 1 added or taken off.
    const qint64 begin = older ? std::max<qint64>(1, floor - 40) : seq + 1;
    const qint64 end = older ? floor - 1 : seq + 40;
    const QList<TextMessage> page = co_await SocialApi(line_, me_).pullSeqRange(conv, begin, end);
    if (page.isEmpty()) co_return older ? 2 : 0;
    merge(page);
    repaint();
    co_return 1;
  }
  // Brings the surroundings of a search hit into the thread and tells whether the hit is there
  // afterwards. A held message is answered without a request, but `hitLoads` counts that call too.
  QCoro::Task<bool> loadHit(MessageHit hit) {
    ++hitLoads;
    if (holds(hit.clientMsgID)) co_return true;
    const QList<TextMessage> around = co_await SocialApi(line_, me_).messagesAround(hit.conversationID, hit.clientMsgID, hit.seq);
    // Without the hit itself the fetched messages are thrown away, so a failed jump leaves the
    // thread as it was instead of adding a stray block to it.
    if (!std::any_of(around.cbegin(), around.cend(), [&](const TextMessage& m) { return m.id == hit.clientMsgID; })) {
      co_return false;
    }
    merge(around);
    repaint();
    co_return true;
  }

  // Both accessors need open() first. What they return lives in the pane, so a reference kept by a
  // test is dead once `pane` is reset.
  ConversationState& state() { return pane->state(); }
  MessageList& list() { return *pane->findChild<MessageList*>(QStringLiteral("messageListSlot")); }

  QString conv;
  QList<TextMessage> thread;
  QString jumpTarget;
  int jumpTick = 0;
  int neighborCalls = 0;
  int hitLoads = 0;
  // Set to false by a test that gives the pane another chat's inputs. A page of this thread that
  // lands later still joins `thread`, but does not put this chat back on screen.
  bool shown = true;
  // Must be set before inputs() is called, because an empty function is not handed on.
  std::function<QCoro::Task<QList<MessageHit>>(QString)> search;
  std::unique_ptr<Conversation> pane;

 private:
  Session me_;
  QString peer_;
  TimerSource& clock_;
  // What its pages are pulled through.
  NetLine line_;
};

// Amy is the reader in all of these tests and Bob her usual peer. Network answers arrive in real
// time and are awaited with spinUntil, delays of the pane run on the fake clock, and motions move
// only when the stepped driver is told to; a test has to push the right one of the three.
class ScrollE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    SteppedDriver::instance();
    // The theme is shared by the whole process, so each test starts from light whatever the one
    // before it left.
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
  }
  void TearDown() override {
    // The panes go first: they hold the fixture's clock and a line to the service. Draining the
    // events then lets deferred work of theirs finish while the service still stands.
    homes.clear();
    test_support::drainEvents();
    ServiceE2E::TearDown();
  }

  // Stores texts from `from` to `to` under seqs first..last; `text` names
  // each one.
  void say(const Session& from, const Session& to, qint64 first, qint64 last,
           const std::function<QString(qint64)>& text = {}) {
    const QString conv = localservice::singleConversationID(from.userID, to.userID);
    for (qint64 n = first; n <= last; ++n) {
      message_payload::TextContent content;
      content.text = text ? text(n) : QStringLiteral("line %1 of a long talk").arg(n);
      // The encoded record and the fields of StoredMessage below carry the same sender, ID, type
      // and time. A change to one must be made to the other, or the service would store one thing
      // and hand out another.
      QByteArray record;
      bytes(record, 1, from.userID.toUtf8());
      bytes(record, 2, to.userID.toUtf8());
      bytes(record, 4, idOf(n).toUtf8());
      varint(record, 9, 1);
      varint(record, 10, 100);
      varint(record, 11, message_payload::kText);
      bytes(record, 12, QByteArray::fromStdString(message_payload::textPayload(content)));
      varint(record, 15, static_cast<std::uint64_t>(1'600'000'000'000 + n * 1000));
      localservice::StoredMessage m;
      m.conversationID = conv;
      m.clientMsgID = idOf(n);
      m.sendID = from.userID;
      m.sendTime = 1'600'000'000'000 + n * 1000;
      m.contentType = static_cast<int>(message_payload::kText);
      m.record = record;
      // No seq is passed here, so it comes from the store as messages are appended. Calls for one
      // conversation therefore have to start at 1 and go on without a gap, as 1 to 60 and then 61
      // to 200, for "m61" to have seq 61.
      service.state().messages().append(m);
    }
  }

  Home& home(const QString& peer) {
    // Held by pointer, so the reference handed out stays good when the vector grows for another
    // Home.
    homes.push_back(std::make_unique<Home>(amy, peer, clock, test_line::real(endpoints)));
    return *homes.back();
  }

  // Fetches Amy's thread with Bob from the service and waits for it. These pulls are logged like
  // the pane's own, so a test takes its log mark after its last call of this.
  QList<TextMessage> pull(qint64 begin, qint64 end) {
    return runTask(SocialApi(netLine, amy).pullSeqRange(conversation_id::direct(amy.userID, bob.userID), begin, end));
  }

  // The (begin, end) of every page pulled since `mark`.
  QList<std::pair<qint64, qint64>> rangesSince(qsizetype mark) const {
    QList<std::pair<qint64, qint64>> out;
    // `mark` is the size the log had earlier, which makes it the index of the first new entry. The
    // ranges come out in the order asked, so a test can compare the sequence and not just the set.
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
      if (service.requestLog()[i].path != kPullPath) continue;
      const Json range = service.requestLog()[i].json()["seqRanges"][0];
      out << std::make_pair(range["begin"].get<qint64>(), range["end"].get<qint64>());
    }
    return out;
  }

  // The row under the middle of the view and its top.
  static MessageList::Box eye(MessageList& list) {
    // Box tops are measured from the top of the view, so half its height is the middle. The middle
    // row is followed because it is what a reader would see jump. With no row across the middle an
    // empty box comes back, recognisable by its empty ID.
    const double middle = list.metrics().viewport / 2;
    for (const MessageList::Box& b : list.placedBoxes()) {
      if (b.top <= middle && b.top + b.height > middle) return b;
    }
    return {};
  }
  static std::optional<double> topOf(MessageList& list, const QString& id) {
    for (const MessageList::Box& b : list.placedBoxes()) {
      if (b.id == id) return b.top;
    }
    return std::nullopt;
  }

  // This and the next loader answer after 100 ms of the fake clock, so a test decides what happens
  // to the pane before the answer. They belong to the fixture, not to a pane, and can resume after
  // the pane is gone.
  QCoro::Task<bool> loadedAfterAWhile() {
    co_await clock.sleep(100ms);
    co_return true;
  }
  QCoro::Task<int> nothingAfterAWhile() {
    co_await clock.sleep(100ms);
    co_return 0;
  }

  static QLineEdit* field(Home& h) { return h.pane->findChild<QLineEdit*>(QStringLiteral("searchField")); }

  static void varint(QByteArray& out, int number, std::uint64_t value) {
    // A protobuf field starts with its number shifted by three bits and the wire type in the low
    // ones. Type 0, a varint, adds nothing: field 9 gives 72.
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(number) << 3);
    localservice::pb::writeVarint(out, value);
  }
  static void bytes(QByteArray& out, int number, const QByteArray& value) {
    // Wire type 2 is a length and then the raw bytes: field 12 gives 12 * 8 + 2 = 98, then the
    // size, then the value.
    localservice::pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
    localservice::pb::writeVarint(out, static_cast<std::uint64_t>(value.size()));
    out.append(value);
  }

  Session amy, bob;
  std::vector<std::unique_ptr<Home>> homes;
};

// ------------------------------------------------------------- pages

TEST_F(ScrollE2E, OlderPagesOfFortyLandUnderTheReaderUntilTheFirstMessage) {
  say(bob, amy, 1, 600);
  Home& h = home(bob.userID);
  h.thread = pull(561, 600);
  h.open();
  MessageList& list = h.list();
  // Offsets count up from the newest message, so 0 is the bottom of the chat and scrolling by a
  // positive amount goes towards older ones.
  ASSERT_EQ(list.metrics().offset, 0);

  const qsizetype mark = service.requestLog().size();
  // 560 messages are missing, which makes 14 pages and one more call that finds nothing older. The
  // limit of 40 only keeps a broken pane from looping for ever.
  for (int step = 0; step < 40 && !h.state().noOlder; ++step) {
    list.scrollBy(100'000);  // to the top
    // Past the first message the loader answers at once that nothing more is.
    if (!h.state().loadingEdge) break;
    // Noted after the scroll and before the page lands, so any difference afterwards comes from
    // the rows put in above and not from the scroll.
    const MessageList::Box before = eye(list);
    ASSERT_FALSE(before.id.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !h.state().loadingEdge; }));
    test_support::drainEvents();
    const std::optional<double> after = topOf(list, before.id);
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(std::abs(*after - before.top), 1.0) << "step " << step;
  }
  EXPECT_TRUE(h.state().noOlder);
  EXPECT_EQ(h.thread.size(), 600);
  QList<std::pair<qint64, qint64>> expected;
  // Fourteen ranges, from 521 to 560 down to 1 to 40, with no overlap and no gap between them.
  for (qint64 end = 560; end >= 1; end -= 40) expected << std::make_pair(std::max<qint64>(1, end - 39), end);
  EXPECT_EQ(rangesSince(mark), expected);

  // At the first message nothing more is asked, however the reader scrolls.
  const int calls = h.neighborCalls;
  const qsizetype after = service.requestLog().size();
  // Leaving the edge and coming back reaches it anew, which is what asked for a page before.
  // Standing still would prove nothing.
  list.scrollBy(-300);
  list.scrollBy(100'000);
  test_support::drainEvents();
  EXPECT_EQ(h.neighborCalls, calls);
  EXPECT_EQ(requestsSince(after, kPullPath), 0);
  EXPECT_EQ(list.rows().first().id, idOf(1));
}

TEST_F(ScrollE2E, AJumpBehindAGapOpensAWindowThatGrowsUntilItMeetsTheNewest) {
  say(bob, amy, 1, 600);
  Home& h = home(bob.userID);
  // Seqs 56 to 540 are missing. The pending message has seq 0 and goes to the end, behind the
  // newest stored one.
  h.thread = pull(1, 55) + pull(541, 600);
  TextMessage pending = conv_test::message(QStringLiteral("p-mine"), amy.userID, bob.userID, QStringLiteral("on its way"), 0,
                                           clock.nowMs());
  pending.localStatus = QStringLiteral("pending");
  h.thread << pending;
  h.open();
  ConversationState& s = h.state();
  MessageList& list = h.list();

  h.jumpTarget = idOf(25);
  h.jumpTick = 1;
  h.repaint();
  // The window is the unbroken run of held seqs around the target: 25 lies in 1 to 55, and 56 is
  // missing.
  EXPECT_EQ(s.sliceLo, 1);
  EXPECT_EQ(s.sliceHi, 55);
  // The 60 newest and the pending message are held but hidden. Showing them directly under 55
  // would make the gap look like continuous talk.
  ASSERT_EQ(list.rowCount(), 55);
  EXPECT_EQ(list.rows().first().id, idOf(1));
  EXPECT_EQ(list.rows().last().id, idOf(55));
  test_support::drainEvents();
  // The jump's motion moves only with the driver, and the events drained just before let it
  // register there first.
  SteppedDriver::instance().step(400);
  EXPECT_EQ(s.jumpedID, idOf(25));

  // The jump-down button stands while the window is open, even at the bottom.
  const qsizetype mark = service.requestLog().size();
  list.setOffset(0);
  EXPECT_TRUE(h.pane->part("downJump")->isVisible());
  // The gap of 485 messages takes 13 pages. The last one asks for 536 to 575, of which 541 to 575
  // are already held and skipped by merge(); with 536 to 540 in place the runs touch and the
  // window closes.
  for (int step = 0; step < 30 && s.sliceLo; ++step) {
    // The end of the window acts as an edge that loads newer messages. Each landed page goes in
    // below the reader, who keeps his place, so the list has to be brought to the bottom again for
    // the next.
    list.setOffset(0);
    if (!s.loadingEdge) break;
    const MessageList::Box before = eye(list);
    ASSERT_TRUE(spinUntil([&] { return !s.loadingEdge; }));
    test_support::drainEvents();
    const std::optional<double> after = topOf(list, before.id);
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(std::abs(*after - before.top), 1.0) << "step " << step;
  }
  EXPECT_FALSE(s.sliceLo.has_value());
  EXPECT_FALSE(s.sliceHi.has_value());
  const QList<std::pair<qint64, qint64>> ranges = rangesSince(mark);
  ASSERT_FALSE(ranges.isEmpty());
  // Each page begins right behind the last one: 56, 96, 136 and so on. A repeated start would mean
  // that the window's upper end had not moved.
  for (qsizetype i = 0; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, 56 + 40 * i);
  // The whole thread is shown again, the pending message with it.
  EXPECT_EQ(list.rowCount(), h.thread.size());
  EXPECT_EQ(list.rows().last().id, QStringLiteral("p-mine"));
}

TEST_F(ScrollE2E, APageAnsweredAfterASwitchTouchesNothingOfTheNewThread) {
  const Session cat = account(QStringLiteral("cat"));
  say(bob, amy, 1, 200);
  say(cat, amy, 1, 30);
  Home& h = home(bob.userID);
  h.thread = pull(161, 200);
  h.open();
  ConversationState& s = h.state();
  // The home answers "nothing older" after a while, by which time the user
  // has opened Cat's chat.
  ConversationInputs in = h.inputs();
  // The loader answers 0, which for the thread that asked means that nothing older exists. Taken
  // for Cat's chat, it would stop her history from loading.
  in.onLoadNeighbor = [this](qint64, bool) { return nothingAfterAWhile(); };
  h.pane->setInputs(in);
  h.list().scrollBy(100'000);
  ASSERT_TRUE(s.loadingEdge);
  h.shown = false;
  ConversationInputs other = h.inputs();
  other.threadKey = QStringLiteral("u:") + cat.userID;
  other.messages = runTask(SocialApi(netLine, amy).pullSeqRange(conversation_id::direct(amy.userID, cat.userID), 1, 30));
  h.pane->setInputs(other);
  // Noted after the switch, so only what the late answer does can make a difference.
  const MessageList::Position place = h.list().position();
  clock.advance(100ms);
  test_support::drainEvents();
  EXPECT_FALSE(s.loadingEdge);
  EXPECT_FALSE(s.noOlder);
  EXPECT_EQ(h.list().position().id, place.id);
  EXPECT_EQ(h.list().position().offset, place.offset);
}

// ------------------------------------------------------------ arrivals

TEST_F(ScrollE2E, ArrivalsCountBelowTheFoldAndMyOwnMessageBringsTheListDown) {
  say(bob, amy, 1, 100);
  Home& h = home(bob.userID);
  h.thread = pull(1, 100);
  h.open();
  ConversationState& s = h.state();
  MessageList& list = h.list();
  auto* down = h.pane->findChild<FloatJump*>(QStringLiteral("downJump"));

  // 1000 px from the newest is far enough for arrivals to count as unseen and for the button to
  // show.
  list.setOffset(1000);
  EXPECT_TRUE(s.showJumpDown);
  for (int n = 0; n < 3; ++n) {
    h.thread << conv_test::message(QStringLiteral("new%1").arg(n), bob.userID, amy.userID, QStringLiteral("hey"), 101 + n,
                                   clock.nowMs());
    h.repaint();
  }
  EXPECT_EQ(s.newBelow, 3);
  EXPECT_TRUE(down->isVisible());
  EXPECT_EQ(down->count(), 3);
  // Being near the bottom is enough: at 150 px the newest count as read, though the offset is not
  // 0.
  list.setOffset(150);
  EXPECT_EQ(s.newBelow, 0);
  EXPECT_FALSE(s.showJumpDown);
  EXPECT_FALSE(down->isVisible());

  // Mine, sent before the chat was opened (another device): no move.
  list.setOffset(1000);
  const MessageList::Position away = list.position();
  // The send time is compared with the moment the chat was opened. This one lies five seconds
  // before it, so the reader did not just write it here and must not be moved.
  h.thread << conv_test::message(QStringLiteral("old-mine"), amy.userID, bob.userID, QStringLiteral("x"), 104,
                                 s.openedAt - 5000);
  h.repaint();
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  EXPECT_EQ(list.position().id, away.id);
  EXPECT_EQ(list.position().offset, away.offset);
  // Mine, sent now: down to the newest.
  h.thread << conv_test::message(QStringLiteral("now-mine"), amy.userID, bob.userID, QStringLiteral("y"), 105, clock.nowMs());
  h.repaint();
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  EXPECT_EQ(list.metrics().offset, 0);

  // From five viewports away: a jump to one viewport, then 260 ms of easing.
  const double viewport = list.metrics().viewport;
  list.setOffset(5 * viewport);
  ASSERT_GT(list.metrics().offset, 4 * viewport);
  s.goBottom();
  EXPECT_NEAR(list.metrics().offset, viewport, 2);
  test_support::drainEvents();
  SteppedDriver::instance().step(100);
  const double midway = list.metrics().offset;
  // At 100 of 260 ms a steady motion would still have about 62 percent of the way to go, so less
  // than half left shows that it slows towards the end. The next 200 ms carry it past its end.
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, viewport * 0.5);  // ease-out: most of the way early
  SteppedDriver::instance().step(200);
  EXPECT_EQ(list.metrics().offset, 0);
  EXPECT_FALSE(s.showJumpDown);
}

// -------------------------------------------------------------- search

class SearchE2E : public ScrollE2E {
 protected:
  // The home's search, answering after 100 ms of the fake clock with the
  // hits set for the query.
  QCoro::Task<QList<MessageHit>> answer(QString q) {
    // Noted before the wait, so a test sees what was asked even when the answer is dropped later.
    queries << q;
    co_await clock.sleep(100ms);
    // Looked up only after the wait. A query that was given no hits is answered with an empty
    // list.
    co_return answers.value(q);
  }
  MessageHit hit(qint64 seq, const QString& conv) {
    MessageHit h;
    h.conversationID = conv;
    h.clientMsgID = idOf(seq);
    h.seq = seq;
    return h;
  }
  QStringList queries;
  QHash<QString, QList<MessageHit>> answers;
};

TEST_F(SearchE2E, LocalHitsThenTheServicesThatTheThreadDoesNotHold) {
  const Session cat = account(QStringLiteral("cat"));
  // Of the three matching lines, 5 and 9 are in the loaded part, 5 to 13, while 3 is only on the
  // service. So the hits held locally and the ones further away can be told apart.
  say(bob, amy, 1, 13, [](qint64 n) {
    if (n == 3 || n == 5 || n == 9) return QStringLiteral("a Needle in line %1").arg(n);
    return QStringLiteral("line %1").arg(n);
  });
  Home& h = home(bob.userID);
  h.thread = pull(5, 13);
  h.search = [this](QString q) { return answer(q); };
  const QString other = conversation_id::direct(amy.userID, cat.userID);
  // 12 is held but matched only by the service; Cat's hit is another chat's.
  answers.insert(QStringLiteral("needle"), {hit(12, h.conv), hit(9, h.conv), hit(7, other), hit(3, h.conv)});
  h.open();
  ConversationState& s = h.state();
  s.openSearch();
  test_support::drainEvents();
  // The offscreen platform may give focus to no widget at all, which is accepted here; focus on
  // some other widget is not.
  EXPECT_TRUE(field(h)->hasFocus() || !QApplication::focusWidget());

  field(h)->setText(QStringLiteral("  NEEDLE "));
  // The held messages are searched at once, newest first, with the outer spaces and the case of
  // the query ignored.
  EXPECT_EQ(s.hits, (QStringList{idOf(9), idOf(5)}));
  EXPECT_TRUE(queries.isEmpty());
  // The service is asked only after 400 ms without typing. It gets the trimmed query in lower
  // case, and the further 100 ms are the time answer() takes.
  clock.advance(400ms);
  EXPECT_EQ(queries, QStringList{QStringLiteral("needle")});
  clock.advance(100ms);
  test_support::drainEvents();
  // Of the four answers only 3 is added: 9 is already among the local hits, and the other two do
  // not belong in this list.
  EXPECT_EQ(s.hits, (QStringList{idOf(9), idOf(5), idOf(3)}));
  auto* bar = h.pane->findChild<chat_bars::SearchBar*>(QStringLiteral("searchBar"));
  // The newest hit is the current one at first, so there is nothing newer to step to.
  EXPECT_EQ(bar->label(), QStringLiteral("1/3"));
  EXPECT_TRUE(bar->olderEnabled());
  EXPECT_FALSE(bar->newerEnabled());

  // Stepping to 3 loads its surroundings from the service and lights it.
  s.stepHit(1);
  s.stepHit(1);
  EXPECT_FALSE(bar->olderEnabled());
  // The load goes through the real service, so it is waited for in real time, while the fake clock
  // stands still and the light cannot run out meanwhile.
  ASSERT_TRUE(spinUntil([&] { return s.jumpedID == idOf(3); }));
  EXPECT_TRUE(h.holds(idOf(3)));
  EXPECT_EQ(s.hitID, idOf(3));
  EXPECT_EQ(bar->label(), QStringLiteral("3/3"));
  test_support::drainEvents();  // the motion registers with the driver
  SteppedDriver::instance().step(400);
  // The light lasts 1500 ms: it is still on after 1499 and gone after 1501.
  clock.advance(1499ms);
  EXPECT_EQ(s.jumpedID, idOf(3));
  clock.advance(2ms);
  EXPECT_FALSE(s.jumpedID.has_value());
  EXPECT_FALSE(s.hitID.has_value());
  // The step to 5 went to a held message and needed no loader; only 3 did.
  EXPECT_EQ(h.hitLoads, 1);

  // Escape in the field closes the search and clears it.
  QTest::keyClick(field(h), Qt::Key_Escape);
  EXPECT_FALSE(s.searching);
  EXPECT_TRUE(s.searchText.isEmpty());
  EXPECT_TRUE(s.hits.isEmpty());
  EXPECT_TRUE(field(h)->text().isEmpty());
  EXPECT_TRUE(s.farHits().isEmpty());
}

TEST_F(SearchE2E, OnlyTheLatestQueryIsAnsweredAndABlankOneAsksNothing) {
  say(bob, amy, 1, 20);
  Home& h = home(bob.userID);
  h.thread = pull(1, 20);
  h.search = [this](QString q) { return answer(q); };
  answers.insert(QStringLiteral("ab"), {hit(4, h.conv)});
  h.open();
  ConversationState& s = h.state();
  s.openSearch();

  field(h)->setText(QStringLiteral("   "));
  // A full second is well past the 400 ms after which a query would have been sent.
  clock.advance(1s);
  EXPECT_TRUE(queries.isEmpty());
  EXPECT_TRUE(h.pane->findChild<chat_bars::SearchBar*>(QStringLiteral("searchBar"))->label().isEmpty());

  field(h)->setText(QStringLiteral("ab"));
  clock.advance(400ms);
  // Typed after "ab" has been sent but before it is answered. The wait starts afresh for "abc",
  // while the answer to "ab" is still on its way.
  field(h)->setText(QStringLiteral("abc"));
  clock.advance(100ms);  // the answer for "ab" arrives: dropped
  test_support::drainEvents();
  EXPECT_TRUE(s.farHits().isEmpty());
  clock.advance(400ms);
  EXPECT_EQ(queries, (QStringList{QStringLiteral("ab"), QStringLiteral("abc")}));
  clock.advance(100ms);
  test_support::drainEvents();
  // Neither the thread nor the answers have anything for "abc", so a hit in this list could only
  // come from the dropped query.
  EXPECT_TRUE(s.hits.isEmpty());
}

TEST_F(SearchE2E, APaneGoneMidAwaitIsLeftAlone) {
  say(bob, amy, 1, 60, [](qint64 n) { return n == 50 ? QStringLiteral("the one") : QStringLiteral("line %1").arg(n); });
  Home& h = home(bob.userID);
  h.thread = pull(21, 60);
  h.search = [this](QString q) { return answer(q); };
  answers.insert(QStringLiteral("one"), {hit(50, h.conv), hit(3, h.conv)});
  h.open();
  ConversationState& s = h.state();
  s.openSearch();
  field(h)->setText(QStringLiteral("one"));
  auto* bar = h.pane->findChild<chat_bars::SearchBar*>(QStringLiteral("searchBar"));
  // With a single hit the current one is both the newest and the oldest, so neither arrow is
  // enabled. The service's second hit has not come yet.
  EXPECT_EQ(bar->label(), QStringLiteral("1/1"));
  EXPECT_FALSE(bar->olderEnabled());
  EXPECT_FALSE(bar->newerEnabled());
  clock.advance(500ms);
  ASSERT_EQ(s.hits.size(), 2);

  // A hit's load, a page and a search, each held when the pane goes.
  ConversationInputs in = h.inputs();
  in.onLoadNeighbor = [this](qint64, bool) { return nothingAfterAWhile(); };
  in.onLoadHit = [this](MessageHit) { return loadedAfterAWhile(); };
  h.pane->setInputs(in);
  s.stepHit(1);
  h.list().scrollBy(100'000);
  ASSERT_TRUE(s.loadingEdge);
  field(h)->setText(QStringLiteral("line"));
  clock.advance(400ms);
  // The second query has been sent and waits for its 100 ms when the pane is destroyed. The second
  // of clock time after that resumes it with no pane left to take the answer.
  ASSERT_EQ(queries.size(), 2);
  h.pane.reset();
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_EQ(h.thread.size(), 40);
}

TEST_F(SearchE2E, AnAnswerPendingAcrossASwitchLoadsNothingIntoTheNewThread) {
  const Session cat = account(QStringLiteral("cat"));
  say(bob, amy, 1, 20, [](qint64 n) { return QStringLiteral("needle %1").arg(n); });
  say(cat, amy, 1, 5, [](qint64 n) { return QStringLiteral("hay %1").arg(n); });
  Home& h = home(bob.userID);
  h.thread = pull(10, 20);
  h.search = [this](QString q) { return answer(q); };
  answers.insert(QStringLiteral("needle"), {hit(2, h.conv)});
  h.open();
  ConversationState& s = h.state();
  s.openSearch();
  field(h)->setText(QStringLiteral("needle"));
  clock.advance(400ms);
  ASSERT_EQ(queries.size(), 1);

  // Cat's chat opens and the same words are typed there before Bob's
  // answer lands.
  h.shown = false;
  // Built from Bob's Home, so the loaders and the search stay the same ones and only the key and
  // the messages change. A load started from the new chat would still show in `hitLoads`.
  ConversationInputs other = h.inputs();
  other.threadKey = QStringLiteral("u:") + cat.userID;
  other.messages = runTask(SocialApi(netLine, amy).pullSeqRange(conversation_id::direct(amy.userID, cat.userID), 1, 5));
  h.pane->setInputs(other);
  s.openSearch();
  // With the same words in both chats the query text cannot tell the old answer from the new one;
  // the pane has to know which thread it was asked for.
  field(h)->setText(QStringLiteral("needle"));
  clock.advance(100ms);
  test_support::drainEvents();
  // At this point only Bob's answer has landed: Cat's query still waits out its 400 ms.
  EXPECT_TRUE(s.farHits().isEmpty());
  EXPECT_TRUE(s.hits.isEmpty());
  // Cat's own search is answered with a hit of Bob's chat: not taken either.
  clock.advance(400ms);
  ASSERT_EQ(queries.size(), 2);
  clock.advance(100ms);
  test_support::drainEvents();
  EXPECT_TRUE(s.farHits().isEmpty());
  EXPECT_TRUE(s.hits.isEmpty());
  EXPECT_EQ(h.hitLoads, 0);
  EXPECT_EQ(h.list().rowCount(), 5);
}

TEST_F(ScrollE2E, TheServiceSearchesOnlyTheCallersChatsNewestFirst) {
  const Session cat = account(QStringLiteral("cat"));
  // The odd numbers of 1 to 60 make 30 matches, Cat's three lines make 33. The three that Bob
  // wrote to Cat match as well but must not reach Amy.
  say(bob, amy, 1, 60, [](qint64 n) { return n % 2 ? QStringLiteral("Find me %1").arg(n) : QStringLiteral("no"); });
  say(cat, amy, 1, 3, [](qint64 n) { return QStringLiteral("find %1").arg(n); });
  say(bob, cat, 1, 3, [](qint64 n) { return QStringLiteral("find, not for amy %1").arg(n); });
  const auto find = [&](Json body) {
    return runTask(channel_api::qvService(netLine, amy, QStringLiteral("/msg/search"), std::move(body)));
  };
  const Json all = find({{"q", "FIND"}});
  ASSERT_TRUE(all["hits"].is_array());
  // 33 hits in all, in pages of 20.
  EXPECT_EQ(all["hits"].size(), 20u);
  EXPECT_TRUE(all["more"].get<bool>());
  qint64 last = std::numeric_limits<qint64>::max();
  for (const Json& j : all["hits"]) {
    const MessageHit hit = MessageHit::fromJson(j);
    // The thread key comes back empty for a conversation that the caller has no part in.
    EXPECT_FALSE(conversation_id::threadKey(hit.conversationID, amy.userID).isEmpty());
    EXPECT_FALSE(hit.text.contains(QStringLiteral("not for amy")));
    // Equal times are allowed because line n of Bob's chat and line n of Cat's carry the same
    // time.
    EXPECT_LE(hit.sendTime, last);
    last = hit.sendTime;
  }
  const QString withBob = conversation_id::direct(amy.userID, bob.userID);
  const Json one = find({{"q", "find"}, {"conversationID", withBob.toStdString()}});
  ASSERT_EQ(one["hits"].size(), 20u);
  const MessageHit newest = MessageHit::fromJson(one["hits"][0]);
  EXPECT_EQ(newest.clientMsgID, idOf(59));
  EXPECT_EQ(newest.seq, 59);
  EXPECT_EQ(newest.kind, QStringLiteral("text"));
  // `before` is exclusive: with the time of 59 the answer goes on at 57, the next odd line.
  // Passing the time of the last hit thus gives the next page without repeating it.
  const Json older = find({{"q", "find"}, {"conversationID", withBob.toStdString()}, {"before", newest.sendTime}});
  EXPECT_EQ(MessageHit::fromJson(older["hits"][0]).clientMsgID, idOf(57));
  // Another's conversation is searched as none of the caller's.
  const Json foreign =
      find({{"q", "find"}, {"conversationID", conversation_id::direct(bob.userID, cat.userID).toStdString()}});
  EXPECT_TRUE(foreign["hits"].empty());
  // Goes on from seq 61, so that IDs and seqs still agree. The chat now has 30 + 140 = 170
  // matches.
  say(bob, amy, 61, 200, [](qint64 n) { return QStringLiteral("find %1").arg(n); });
  EXPECT_TRUE(find({{"q", "find"}, {"conversationID", withBob.toStdString()}})["more"].get<bool>());
}

// ------------------------------------------------- jumps and mentions

// The state's own rules with a list that the test lays out by hand.
struct FakeList {
  QList<std::function<void()>> frames;
  QHash<QString, ConversationState::PlacedRow> boxes;
  QStringList revealed, toasts;
  // The callbacks capture this list, so it has to be declared before the state that uses them and
  // so outlive it.
  ConversationState::PaneHost host() {
    ConversationState::PaneHost h;
    h.afterFrame = [this](std::function<void()> step) { frames << std::move(step); };
    // The view is 600 px high; the boxes that the mention checks place near its edges depend on
    // that number.
    h.scroll = [] { return std::optional<ConversationState::ScrollMetrics>(ConversationState::ScrollMetrics{0, 2000, 600}); };
    h.jumpToOffset = [](double) {};
    h.placedRows = [this] { return boxes.values(); };
    h.offsetOfRow = [](const QString&) { return std::optional<double>(0); };
    // Reports the end of the motion at once, so a jump that reveals a row is complete when the
    // call returns.
    h.revealRow = [this](const QString& id, std::function<void()> done) {
      revealed << id;
      done();
    };
    h.toast = [this](const QString& text) { toasts << text; };
    return h;
  }
  void frame() {
    // A step may queue another one. The list is swapped out before it is run, so that adding to it
    // does not upset the loop, and this goes on until nothing is queued.
    while (!frames.isEmpty()) {
      const auto steps = std::exchange(frames, {});
      for (const auto& step : steps) step();
    }
  }
  void placeAll(const QList<TextMessage>& rows) {
    // Rows are stacked 40 px apart from the top. Boxes of IDs that are not in `rows` stay as they
    // were, so a test that wants a clean view clears them first.
    for (int i = 0; i < rows.size(); ++i) boxes.insert(rows[i].id, {rows[i].id, 40.0 * i, 40});
  }
};

TEST(JumpRules, AlbumsCarriersAndMentions) {
  using conv_test::message;
  FakeClock clock;
  FakeList fake;
  ConversationState s(fake.host(), clock);
  ConversationInputs in = conv_test::inputsFor(conv_test::Kind::group);
  QList<TextMessage> thread;
  // The seqs run on through the thread: 1 for the text, 2 to 4 for the album, 5 for the reaction
  // and 6 to 8 for the mentions.
  thread << message(QStringLiteral("t1"), QStringLiteral("ann"), {}, QStringLiteral("hi"), 1);
  for (int i = 1; i <= 3; ++i) {
    TextMessage p = message(QStringLiteral("p%1").arg(i), QStringLiteral("ann"), {}, {}, 1 + i);
    p.mediaKind = QStringLiteral("image");
    p.mediaURL = QStringLiteral("http://127.0.0.1/p.jpg");
    p.mediaAlbumID = QStringLiteral("al");
    p.mediaAlbumIndex = i - 1;
    p.mediaAlbumCount = 3;
    thread << p;
  }
  TextMessage carrier = message(QStringLiteral("k"), QStringLiteral("ann"), {}, QStringLiteral(R"({"target":"t1","emoji":"👍"})"), 5);
  carrier.serviceKind = QStringLiteral("react");
  thread << carrier;
  for (int i = 1; i <= 3; ++i) thread << message(QStringLiteral("at%1").arg(i), QStringLiteral("ann"), {}, QStringLiteral("@me"), 5 + i);
  in.messages = thread;
  QStringList seen;
  // Newest first, the order in which the button takes them.
  in.unreadMentions = {QStringLiteral("at3"), QStringLiteral("at2"), QStringLiteral("at1")};
  in.onSeeMention = [&seen](const QString& id) { seen << id; };
  s.create(in);
  // Uses shown(), the rows the state has worked out, so it can only follow create().
  fake.placeAll(s.shown());

  // The three pictures are drawn as one row that goes by the first one's ID, so a jump to any of
  // them has to end at p1.
  s.jumpTo(QStringLiteral("p3"));
  EXPECT_EQ(fake.revealed, QStringList{QStringLiteral("p1")});
  EXPECT_EQ(s.jumpedID, QStringLiteral("p1"));
  clock.advance(1500ms);
  EXPECT_FALSE(s.jumpedID.has_value());

  // The reaction is held in the thread but has no row of its own, so there is nowhere to scroll
  // and the reader gets a message instead.
  s.jumpTo(QStringLiteral("k"));
  EXPECT_EQ(fake.toasts, QStringList{l10n::L(QStringLiteral("这条内容不在当前记录里"))});

  // A mention row counts as seen once more than 16 px of it is inside.
  fake.boxes.clear();
  fake.boxes.insert(QStringLiteral("at1"), {QStringLiteral("at1"), -30, 40});  // 10 px inside the top
  s.checkMentionsInView();
  EXPECT_TRUE(seen.isEmpty());
  fake.boxes.insert(QStringLiteral("at1"), {QStringLiteral("at1"), -23, 40});  // 17 px
  fake.boxes.insert(QStringLiteral("at2"), {QStringLiteral("at2"), 590, 40});  // 10 px above the bottom
  s.checkMentionsInView();
  EXPECT_EQ(seen, QStringList{QStringLiteral("at1")});

  // Quote taps: by ID, by text (the newest match), a gone message, an
  // official announcement.
  QStringList announced;
  in.onOpenAnnounce = [&announced](const QString& id) { announced << id; };
  // Has the same text as t1 but is newer, so the case that looks by text alone can show which of
  // the two wins.
  TextMessage dup = message(QStringLiteral("t2"), QStringLiteral("bob"), {}, QStringLiteral("hi"), 9);
  in.messages << dup;
  s.update(in);
  fake.placeAll(s.shown());
  struct Case {
    QString quoteID, quoteName, quoteText, revealed, announced;
  };
  // An ID, when there is one, decides alone: "gone" is not looked up by its text, although "hi" is
  // in the thread twice. The official name together with its fixed text opens "welcome", and an ID
  // that starts with "ann:" is handed on whole.
  const QList<Case> cases = {
      {QStringLiteral("t1"), {}, QStringLiteral("hi"), QStringLiteral("t1"), {}},
      {{}, {}, QStringLiteral("hi"), QStringLiteral("t2"), {}},
      {QStringLiteral("gone"), {}, QStringLiteral("hi"), {}, {}},
      {{}, l10n::L(QStringLiteral("官方公告")), l10n::L(QStringLiteral("查看详情")), {}, QStringLiteral("welcome")},
      {QStringLiteral("ann:42"), {}, QStringLiteral("x"), {}, QStringLiteral("ann:42")},
  };
  for (const Case& c : cases) {
    fake.revealed.clear();
    announced.clear();
    TextMessage quoting = message(QStringLiteral("q"), QStringLiteral("bob"), {}, QStringLiteral("re"), 20);
    quoting.quoteMsgID = c.quoteID;
    quoting.quoteName = c.quoteName;
    quoting.quoteText = c.quoteText;
    s.jumpToQuote(quoting);
    // A jump to a quote may put its steps off to later frames, so these are run before the result
    // is read.
    fake.frame();
    EXPECT_EQ(fake.revealed, c.revealed.isEmpty() ? QStringList() : QStringList{c.revealed}) << c.quoteText.toStdString();
    EXPECT_EQ(announced, c.announced.isEmpty() ? QStringList() : QStringList{c.announced});
  }

  // The button consumes the newest and jumps to it.
  seen.clear();
  fake.revealed.clear();
  fake.placeAll(s.shown());
  s.nextMention();
  EXPECT_EQ(seen, QStringList{QStringLiteral("at3")});
  fake.frame();
  EXPECT_EQ(fake.revealed, QStringList{QStringLiteral("at3")});
  s.remove();
}

// --------------------------------------------------------------- bars

TEST_F(ScrollE2E, PinTapsWalkFromTheNewestDownAndWrap) {
  say(bob, amy, 1, 10);
  Home& h = home(bob.userID);
  h.thread = pull(1, 10);
  h.open();
  QList<GroupPin> opened;
  ConversationInputs in = h.inputs();
  in.onOpenPinned = [&opened](const GroupPin& pin) { opened << pin; };
  in.pins = {GroupPin{idOf(2), QStringLiteral("only"), QStringLiteral("Bob"), 2}};
  h.pane->setInputs(in);
  auto* bar = h.pane->findChild<chat_bars::PinBar*>(QStringLiteral("pinBarSlot"));
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->title(), QStringLiteral("置顶消息"));
  EXPECT_EQ(bar->line(), QStringLiteral("Bob：only"));
  EXPECT_FALSE(bar->closable());
  bar->tap();
  EXPECT_EQ(opened.size(), 1);
  // With one pin there is nothing to walk through: the tap opens it, and neither the index nor the
  // title changes.
  EXPECT_FALSE(h.state().pinIndex.has_value());
  EXPECT_EQ(bar->title(), QStringLiteral("置顶消息"));

  // Pins are listed oldest first, so the newest, shown first, is the last entry and is numbered
  // 3/3.
  in.pins = {GroupPin{idOf(2), QStringLiteral("old"), {}, 2}, GroupPin{idOf(5), QStringLiteral("mid"), {}, 5},
             GroupPin{idOf(8), QStringLiteral("new"), {}, 8}};
  in.mayUnpin = true;
  in.onUnpin = [](const GroupPin&) {};
  // The middle pin's message was edited by its author.
  TextMessage edit = conv_test::message(QStringLiteral("e1"), bob.userID, amy.userID,
                                        QStringLiteral(R"({"target":"m5","text":"mid!"})"), 11);
  edit.serviceKind = QStringLiteral("edit");
  // Added only to this set of inputs, not to the Home's thread, so a repaint() here would lose it.
  in.messages << edit;
  h.pane->setInputs(in);
  EXPECT_TRUE(bar->closable());
  QStringList seenLines;
  for (int tap = 0; tap < 4; ++tap) {
    // Noted before the tap, which opens the pin on show and then moves on to the next older one.
    // The fourth round shows that after the oldest the newest comes again.
    seenLines << bar->line() + QLatin1Char('|') + bar->title();
    bar->tap();
  }
  EXPECT_EQ(seenLines, (QStringList{QStringLiteral("new|置顶消息 3/3"), QStringLiteral("mid|置顶消息 2/3 · 已编辑"),
                                    QStringLiteral("old|置顶消息 1/3"), QStringLiteral("new|置顶消息 3/3")}));
  // One from the single pin and four from the walk.
  EXPECT_EQ(opened.size(), 5);

  // Chosen from the centred list: that pin is shown and its message sought.
  QStringList jumps;
  // The pane is given as context, so the connection ends with it and cannot reach `jumps` later.
  QObject::connect(&h.state(), &ConversationState::jumping, h.pane.get(), [&jumps](const QString& id) { jumps << id; });
  h.state().choosePin(idOf(5));
  // The index counts from 0 in the oldest-first list: m5 is entry 1, the one titled 2/3.
  EXPECT_EQ(h.state().pinIndex, 1);
  EXPECT_EQ(jumps, QStringList{idOf(5)});
  EXPECT_EQ(bar->line(), QStringLiteral("mid"));

  // A notice of pictures alone reads as a picture.
  in.groupNotice = QStringLiteral("  ");
  in.noticeImages = {NoticeImage{QStringLiteral("http://127.0.0.1:1/n.jpg"), 10, 10}};
  in.onOpenNotice = [] {};
  h.pane->setInputs(in);
  auto* notice = h.pane->findChild<chat_bars::NoticeBar*>(QStringLiteral("noticeBarSlot"));
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->line(), l10n::L(QStringLiteral("[图片]")));
  EXPECT_TRUE(notice->hasPicture());
}

TEST_F(ScrollE2E, BarsInBothAppearances) {
  say(bob, amy, 1, 12);
  // The folder comes from the build as a string literal and is created when it does not exist.
  const QString folder = QStringLiteral(PAVLOR_PICTURES);
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    // Rebuilt before the Home is opened, so each round's pane is made with its own theme from the
    // start.
    app_theme::rebuildThemes();
    Home& h = home(bob.userID);
    h.thread = pull(1, 12);
    ConversationInputs in = h.inputs();
    h.open(QSize(420, 560));
    in.isGroup = true;
    in.groupNotice = QStringLiteral("周六早上八点在北门集合，\n记得带水和干粮。");
    in.noticeImages = {NoticeImage{QStringLiteral("http://127.0.0.1:1/none.jpg"), 200, 200}};
    in.onOpenNotice = [] {};
    in.pins = {GroupPin{idOf(3), QStringLiteral("集合地点改到南门"), QStringLiteral("Bob"), 3},
               GroupPin{idOf(7), QStringLiteral("别忘了带雨具"), QStringLiteral("Bob"), 7}};
    in.mayUnpin = true;
    in.onUnpin = [](const GroupPin&) {};
    h.pane->setInputs(in);
    test_support::drainEvents();
    const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_TRUE(h.pane->grab().toImage().save(QDir(folder).filePath(QStringLiteral("bars_pin_notice_%1.png").arg(tone))));
    h.state().openSearch();
    field(h)->setText(QStringLiteral("line 1"));
    test_support::drainEvents();
    EXPECT_EQ(h.pane->findChild<chat_bars::SearchBar*>(QStringLiteral("searchBar"))->label(), QStringLiteral("1/4"));
    const QImage shot = h.pane->grab().toImage();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("bars_search_%1.png").arg(tone))));
    // One pixel near the top edge is enough to tell that the pane was really painted in the
    // appearance asked for: below 128 only when dark.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 4).lightness() < 128, dark);
    homes.clear();
  }
  // Put back because the mode outlives this test and later ones in the same process would
  // otherwise start dark.
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

}  // namespace
