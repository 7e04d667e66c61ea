/*
 * Checks how chat messages are forwarded to other chats, at three levels. The rule functions are
 * first called directly with fixed numbers. ForwardTest then runs a real HomeForward inside a
 * HomePageState, with fakes for the sender, the picker and the opening of chats, and time taken
 * from a fake clock: a form goes from the family to fakeSend, which records it in the shared
 * FakeSends before it answers, and the tests judge the recorded forms, toasts and threads.
 * ForwardE2E instead lets the home build its own family against a local service and reads back
 * what was stored. In both fixtures start() must run before the hub is used.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QFuture>
#include <QDeadlineTimer>
#include <QPromise>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include "core/conversation_id.h"
#include "core/json_read.h"
#include "core/proto_min.h"
#include "fake_navigation.h"
#include "gateway_store.h"
#include "home/families/home_forward.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "social_support.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using home_forward::ForwardForm;
using l10n::L;
using social_test::track;

// Builds an image message from B to A. An empty url leaves mediaURL empty, which is how these
// tests show a picture that is not on the server yet; otherwise the ID keeps addresses apart, as
// "u" and "p1" give "u/p1.jpg".
TextMessage picture(const QString& id, const QString& album, qint64 time, const QString& url = QStringLiteral("u")) {
  TextMessage m;
  m.id = id;
  m.sendID = QStringLiteral("B");
  m.recvID = QStringLiteral("A");
  m.sendTime = time;
  m.mediaKind = QStringLiteral("image");
  m.mediaURL = url.isEmpty() ? QString() : url + QStringLiteral("/") + id + QStringLiteral(".jpg");
  m.mediaWidth = 640;
  m.mediaHeight = 480;
  m.mediaAlbumID = album;
  return m;
}

// `count` pictures of one album, each on the server already.
QList<TextMessage> uploadedAlbum(const QString& prefix, int count) {
  QList<TextMessage> album;
  for (int i = 0; i < count; ++i) {
    // Send times rise with the album index, so the order in the thread and the order in the album
    // agree.
    TextMessage m = picture(prefix + QString::number(i), QStringLiteral("a-src"), 100 + i,
                            QStringLiteral("http://media.example/x"));
    m.mediaAlbumIndex = i;
    m.mediaAlbumCount = count;
    album << m;
  }
  return album;
}

QStringList idsOf(const QList<TextMessage>& list) {
  QStringList out;
  for (const TextMessage& m : list) out << m.id;
  return out;
}

// ------------------------------------------------------------ the rules

TEST(ForwardRules, ChatCapsLargeRunsAndPace) {
  // The table fits 1000 divided by the message count, rounded down and held between 1 and 100. So
  // 11 messages give 90 chats and 33 give 30, while 1001 would give 0 and is lifted to 1.
  const QList<std::pair<int, int>> caps{{1, 100}, {10, 100}, {11, 90}, {20, 50}, {33, 30},
                                        {100, 10}, {500, 2}, {1000, 1}, {1001, 1}, {5000, 1}};
  for (const auto& [n, cap] : caps) EXPECT_EQ(home_forward::forwardChatLimit(n), cap) << n;

  // The arguments are messages, then chats. The results fit a count of paced steps, one for each
  // ten messages begun per chat, with a run being large above 18 steps: 10 messages to 19 chats
  // make 19, and 25 messages to 7 chats make 3 * 7 = 21.
  EXPECT_FALSE(home_forward::largeRun(10, 18));
  EXPECT_TRUE(home_forward::largeRun(10, 19));
  EXPECT_TRUE(home_forward::largeRun(25, 7));
  EXPECT_FALSE(home_forward::largeRun(1, 18));

  // 18 steps in any 10 s, 55 in any minute.
  QList<qint64> stamps;
  // A granted step adds its time to stamps. At 9999 ms the 18 stamps from 0 still fill the window;
  // at 10000 ms they are exactly ten seconds old and no longer count.
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(home_forward::paceStep(stamps, 0));
  EXPECT_FALSE(home_forward::paceStep(stamps, 9999));
  EXPECT_TRUE(home_forward::paceStep(stamps, 10000));
  stamps.clear();
  // One step a second keeps the ten-second window at about ten stamps, well below 18, so it is the
  // minute's limit alone that refuses the step at 59999.
  for (int i = 0; i < 55; ++i) ASSERT_TRUE(home_forward::paceStep(stamps, i * 1000));
  EXPECT_FALSE(home_forward::paceStep(stamps, 59999));
  EXPECT_TRUE(home_forward::paceStep(stamps, 60000));  // the first stamp is a minute old
  // The stamp from 0 was dropped and the one from 60000 added, so the list stays at 55 and does
  // not grow with the length of a run. A refused step leaves no stamp, or there would be too many
  // here.
  EXPECT_EQ(stamps.size(), 55);
}

TEST(ForwardRules, AlbumsWidenToUploadedSiblingsAndRenumber) {
  // p2 and p4 have no URL. The first check picks p4 itself, so it stays, while its sibling p2 is
  // dropped; the result comes in thread order.
  const QList<TextMessage> thread{picture("p1", "a1", 1), picture("p2", "a1", 2, QString()),
                                  picture("p3", "a1", 3), picture("p4", "a1", 4, QString()),
                                  picture("q1", "b1", 5), picture("q2", "b1", 6)};
  // A sibling still uploading is left out; a picked one stays whatever its state.
  EXPECT_EQ(idsOf(home_forward::withAlbumSiblings(thread, {thread[3]})), (QStringList{"p1", "p3", "p4"}));
  // Picked messages missing from the thread follow in picked order.
  TextMessage gone = picture("x", "a1", 9);
  // A message with no album ID brings in no siblings, even when other messages in the thread have
  // albums.
  TextMessage plain;
  plain.id = QStringLiteral("t");
  EXPECT_EQ(idsOf(home_forward::withAlbumSiblings(thread, {plain, gone, thread[0]})),
            (QStringList{"p1", "p3", "t", "x"}));
  EXPECT_EQ(idsOf(home_forward::withAlbumSiblings(thread, {plain})), QStringList{"t"});

  TextMessage file = picture("f", "b1", 7);
  file.mediaKind = QStringLiteral("file");
  // Places are counted among the given messages and not taken from the source album: p1 and p3
  // become 0 and 1 of 2, although other messages stand between them. The file does not count
  // towards b1, which leaves q1 alone there.
  const auto places = home_forward::forwardAlbumPlaces({thread[0], file, thread[4], thread[2], picture("z", "c", 8)});
  EXPECT_EQ(places.value("p1"), (home_forward::AlbumPlace{"a1", 2, 0}));
  EXPECT_EQ(places.value("p3"), (home_forward::AlbumPlace{"a1", 2, 1}));
  // An album of one, and a file of an album, go out as single items.
  EXPECT_FALSE(places.contains("q1"));
  EXPECT_FALSE(places.contains("f"));
  EXPECT_FALSE(places.contains("z"));
}

// ------------------------------------------------------------ the family

// A gateway stand-in: answers every send at once with a record of the
// form, refuses the targets listed, throws something else when told, or
// holds its answers until released.
struct FakeSends {
  // Holds refused, failed and waiting sends too, since a form is added before its outcome is
  // decided.
  QList<ForwardForm> forms;
  QList<qint64> at;  // monotonic ms of each send
  QSet<QString> refuse;
  // With 0 the first send to a refused target fails; with 1 the first is accepted and the second
  // fails. The count is taken from forms, so clearing forms starts it again.
  int refuseFrom = 0;  // a refused target takes this many first
  bool breakDown = false;
  bool hold = false;
  // Sends made while hold is set wait for this promise to finish. It has to be started first,
  // which SetUp does.
  std::shared_ptr<QPromise<void>> gate;
  // Not owned. It must be set before the first send, because fakeSend reads both the monotonic and
  // the wall time from it.
  FakeClock* clock = nullptr;
  int counter = 0;
};

// Stands in for the gateway's send. The form is taken by value so that it lives in the coroutine
// and is still valid after a wait at the gate; fake is a plain pointer and must outlive a held
// send, which it does as a member of the fixture.
QCoro::Task<TextMessage> fakeSend(FakeSends* fake, ForwardForm form) {
  // A form is addressed to either a group or a user and leaves the other field empty, so joining
  // the two gives the target's ID.
  const QString to = form.media ? (form.mediaOptions.groupID + form.mediaOptions.recvUserID)
                                : (form.textOptions.groupID + form.textOptions.recvUserID);
  // Recorded before any wait or throw, so tests can count attempts: a run that breaks on its first
  // message still leaves one form.
  fake->forms << form;
  fake->at << fake->clock->monotonicMs();
  if (fake->hold) {
    // The future is kept in a local so that it lives across the suspension.
    QFuture<void> open = fake->gate->future();
    co_await open;
  }
  if (fake->breakDown) throw std::runtime_error("broken");
  if (fake->refuse.contains(to)) {
    int sentTo = 0;
    // Counts the sends to this target so far, the present one included. With refuseFrom at 1 the
    // first send counts 1 and passes, the second counts 2 and is refused. Joining all four fields
    // works because the options a form does not use stay empty.
    for (const ForwardForm& f : fake->forms)
      sentTo += (f.textOptions.groupID + f.textOptions.recvUserID + f.mediaOptions.groupID + f.mediaOptions.recvUserID) == to;
    if (sentTo > fake->refuseFrom) throw GatewayException(QStringLiteral("BlockedByPeer"));
  }
  TextMessage m;
  // The counter gives each copy its own ID. A thread takes a copy with a known ID once, so
  // repeated IDs would make the message counts in the tests too low.
  m.id = QStringLiteral("m-copy-") + QString::number(++fake->counter);
  m.sendID = QStringLiteral("A");
  m.sendTime = fake->clock->nowMs();
  m.text = form.media ? form.mediaOptions.caption : form.text;
  m.groupID = form.textOptions.groupID;
  m.recvID = form.textOptions.recvUserID;
  m.mediaKind = form.media ? form.mediaOptions.kind : QString();
  co_return m;
}

// Notes what the picker was asked and answers at once. An empty chosen list stands for a picker
// closed without a choice.
QCoro::Task<QList<Thread>> answerPick(QList<ForwardPick>* asked, QList<Thread> chosen, ForwardPick pick) {
  asked->append(pick);
  co_return chosen;
}

// Runs the family as user A with fakes around it. Tests set the fields of sends and chosen to
// steer the fakes, then read sends, picks, toasts and opened to see what the run did.
class ForwardTest : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Fixes the language so that the texts do not depend on the machine's setting; TearDown lifts
    // the choice again.
    l10n::qvApplyLang(l10n::QvLang::zh);
    sends.clock = &clock;
    sends.gate = std::make_shared<QPromise<void>>();
    // A promise that is started but not finished keeps its future pending, which is what makes a
    // held send wait.
    sends.gate->start();
  }
  void TearDown() override {
    // The hub goes first, while the window, the clock and whatever else the base fixture provides
    // are still there for it.
    hub.reset();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }

  // Builds the home state. The fakes have to be in env before it is moved into HomePageState,
  // since the family is made by the factory set here.
  void start() {
    HomeEnvironment env = environment();
    FakeSends* fake = &sends;
    env.fakes.forwarding = [this, fake](HomePageState& h) {
      auto made = std::make_unique<HomeForward>(h, [fake](ForwardForm form) { return fakeSend(fake, std::move(form)); });
      // The hub takes ownership of the family; the fixture keeps a plain pointer, valid only as
      // long as the hub lives.
      family = made.get();
      return made;
    };
    // chosen is read when the picker is asked, not when this is set up, so a test may change it
    // after start() and between runs.
    fakeWindow->onPickForward = [this](ForwardPick pick) { return answerPick(&picks, chosen, std::move(pick)); };
    env.fakes.opening = home_fixture::NotedOpening::maker([this](const QString& key, bool) { opened << key; });
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("A")), QString(), false,
                                          std::move(env));
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
  }

  // Chats with odd numbers are groups: c0 and c2 are people, c1 is a group. A run over two or more
  // therefore meets both kinds of target.
  static QList<Thread> chats(int n, const QString& prefix = QStringLiteral("c")) {
    QList<Thread> out;
    for (int i = 0; i < n; ++i) out.append(Thread(prefix + QString::number(i), i % 2 == 1, prefix + QString::number(i)));
    return out;
  }
  static QList<TextMessage> texts(int n) {
    QList<TextMessage> out;
    for (int i = 0; i < n; ++i)
      out << home_fixture::text(QStringLiteral("t%1").arg(i), QStringLiteral("B"), QStringLiteral("A"), 1000 + i);
    return out;
  }

  // Runs `task` to its end with the fake clock moving.
  template <typename T>
  bool run(QCoro::Task<T> task, std::chrono::milliseconds step = 100ms) {
    // The task has already run up to its first wait by the time it gets here. A false result means
    // either that the real time limit passed or that the task ended with an exception.
    auto ended = track(std::move(task));
    // The limit is in real time because the fake clock moves on every turn of the loop and could
    // not show that a task hangs.
    QDeadlineTimer deadline(test_support::kRealWorkMs);
    while (!ended->done) {
      if (deadline.hasExpired()) return false;
      test_support::drainEvents();
      // Time moves only after pending events are handled, so work that needs no waiting is
      // finished at one clock reading. The tests compare send times on that basis.
      clock.advance(step);
    }
    test_support::drainEvents();
    return !ended->error;
  }

  // Puts a person's chat in the store and makes it the active one. The messages are copied in, so
  // later changes to the caller's list do not reach the thread.
  Thread& openThread(const QString& id, const QList<TextMessage>& messages) {
    Thread& t = hub->threads().insert(HomeKeys::key(id, false), Thread(id, false, id));
    t.messages = messages;
    hub->ui().activeKey = t.key();
    return t;
  }

  FakeSends sends;
  QList<ForwardPick> picks;
  QList<Thread> chosen;
  QStringList toasts;
  QStringList opened;
  // Dangling once hub is reset; the sign-out tests do not touch it after that.
  HomeForward* family = nullptr;
  std::unique_ptr<HomePageState> hub;
};

TEST_F(ForwardTest, LargeRunIsPacedAndSaysHowFarItGot) {
  start();
  ASSERT_TRUE(run(family->forwardTo(chats(7), texts(25))));
  // 25 messages to each of 7 chats make 175 sends, chat after chat.
  ASSERT_EQ(sends.forms.size(), 175);
  EXPECT_EQ(toasts.first(), L(QStringLiteral("正在转发，请稍候")));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发到 %s 个聊天"), 7));
  // Paced steps: messages 0, 10 and 20 of each chat, 21 in all; the first
  // 18 go at once, the 19th only once 10 s have passed since the first.
  QList<qint64> paced;
  // Sends are numbered through the run, so k % 25 is the message's place within its chat and the
  // second remainder finds places 0, 10 and 20.
  for (int k = 0; k < sends.at.size(); ++k)
    if (k % 25 % 10 == 0) paced << sends.at[k];
  ASSERT_EQ(paced.size(), 21);
  EXPECT_EQ(paced[17], paced[0]);
  EXPECT_GE(paced[18] - paced[0], 10000);
  // The upper bound shows that the run goes on soon after the window opens. The 100 is the clock
  // step used by run().
  EXPECT_LT(paced[18] - paced[0], 10000 + 400 + 100);
  // One run, one forward ID; each target got a thread with its 25 copies.
  for (const ForwardForm& f : std::as_const(sends.forms)) EXPECT_EQ(f.textOptions.forwardId, sends.forms[0].textOptions.forwardId);
  EXPECT_TRUE(sends.forms[0].textOptions.forwardId.startsWith(u'f'));
  for (const Thread& c : chats(7)) EXPECT_EQ(hub->threads().find(c.key())->messages.size(), 25);

  toasts.clear();
  sends.forms.clear();
  // With one message per chat each chat is one paced step, so 40 chats pass the limit of 18 twice.
  // The progress toasts name those points, 18 and 36 of 40.
  ASSERT_TRUE(run(family->forwardTo(chats(40, QStringLiteral("d")), texts(1))));
  EXPECT_EQ(sends.forms.size(), 40);
  EXPECT_EQ(toasts, (QStringList{L(QStringLiteral("正在转发，请稍候")), L(QStringLiteral("正在转发 %s/%s"), 18, 40),
                                 L(QStringLiteral("正在转发 %s/%s"), 36, 40), L(QStringLiteral("已转发到 %s 个聊天"), 40)}));

  // 10 messages to 18 chats is not large: no wait toast, no pacing.
  toasts.clear();
  sends.at.clear();
  ASSERT_TRUE(run(family->forwardTo(chats(18, QStringLiteral("e")), texts(10))));
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已转发到 %s 个聊天"), 18)});
  // Equal first and last times show that the clock did not move once between the 180 sends.
  EXPECT_EQ(sends.at.first(), sends.at.last());
}

TEST_F(ForwardTest, FailuresAreCountedPerTargetAndSummedUp) {
  start();
  const QList<Thread> three = chats(3);
  // The second target refuses: the others get everything.
  sends.refuse = {three[1].id};
  ASSERT_TRUE(run(family->forwardTo(three, texts(2))));
  EXPECT_EQ(sends.forms.size(), 5);  // the refused target's second message is skipped
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发 %s 个，%s 个没发出去：%s"), 2, 1, L(QStringLiteral("你已经被对方拉黑"))));
  // No copy was accepted for this target, so no thread was made for it.
  EXPECT_FALSE(hub->threads().contains(three[1].key()));
  EXPECT_TRUE(opened.isEmpty());

  // A single target failing on its second message keeps the first copy
  // and reveals nothing.
  toasts.clear();
  // The refused send of the first run must go from the record. If it stayed, the first send here
  // would count as the second to c1 and be refused, and no copy would be kept.
  sends.forms.clear();
  sends.refuseFrom = 1;
  hub->ui().selected = {QStringLiteral("t0")};
  ASSERT_TRUE(run(family->forwardTo({three[1]}, texts(3))));
  ASSERT_TRUE(hub->threads().contains(three[1].key()));
  EXPECT_EQ(hub->threads().find(three[1].key())->messages.size(), 1);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("你已经被对方拉黑"))});
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(hub->ui().selected.size(), 1);  // nothing done: the selection stays

  // A single success opens the target, clears the reply and selection.
  toasts.clear();
  // The selection of t0 is still there from the failed run, so this success has to clear both it
  // and the reply.
  hub->ui().replyTo = texts(1).first();
  ASSERT_TRUE(run(family->forwardTo({three[2]}, texts(1), true)));
  EXPECT_EQ(opened, QStringList{three[2].key()});
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已转发到 %s"), three[2].title)});
  EXPECT_FALSE(hub->ui().replyTo);
  EXPECT_TRUE(hub->ui().selected.isEmpty());

  // Any other failure ends the run at once, without a summary.
  toasts.clear();
  // This is not a GatewayException, so it is not counted against a target: it leaves forwardTo,
  // and run() returns false because of it.
  sends.breakDown = true;
  const int before = int(sends.forms.size());
  EXPECT_FALSE(run(family->forwardTo(three, texts(2))));
  EXPECT_EQ(sends.forms.size(), before + 1);
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(ForwardTest, AnAlbumGoesWholeAsANewAlbumPerTarget) {
  start();
  QList<TextMessage> thread;
  for (int i = 0; i < 4; ++i) thread << picture(QStringLiteral("p%1").arg(i), QStringLiteral("a-src"), 100 + i);
  openThread(QStringLiteral("B"), thread);
  // Without a friend or group to offer, the family shows a toast and does not open the picker.
  Person friendB;
  friendB.userID = QStringLiteral("B");
  hub->people().setFriends(hub->people().friends() + QList<Person>{friendB});
  chosen = chats(2);
  // Picking one picture takes all four: the subject counts 4, and two chats get 8 sends.
  ASSERT_TRUE(run(family->forward(thread[2], true)));
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(picks[0].subject, L(QStringLiteral("[合集] %s 个"), 4));
  EXPECT_EQ(picks[0].max, 100);
  EXPECT_TRUE(picks[0].note.isEmpty());
  ASSERT_EQ(sends.forms.size(), 8);
  QStringList albums;
  for (int k = 0; k < 8; ++k) {
    const auto& o = sends.forms[k].mediaOptions;
    ASSERT_TRUE(sends.forms[k].media);
    // The same URLs in the same order for each chat show that the files are reused as they are.
    EXPECT_EQ(o.url, thread[k % 4].mediaURL);
    EXPECT_EQ(o.albumIndex, k % 4);
    EXPECT_EQ(o.albumCount, 4);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.forwardId, sends.forms[0].mediaOptions.forwardId);
    // The last character is the album's number within the run, here the first. It also tells the
    // new ID from the source's "a-src", which begins with the same letter.
    EXPECT_TRUE(o.albumId.startsWith(u'a') && o.albumId.endsWith(u'0')) << o.albumId.toStdString();
    if (!albums.contains(o.albumId)) albums << o.albumId;
  }
  EXPECT_EQ(albums.size(), 2);  // a new one per target
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发到 %s 个聊天"), 2));

  // From the media viewer: the item alone, without album fields.
  sends.forms.clear();
  ASSERT_TRUE(run(family->forward(thread[2], false)));
  ASSERT_EQ(sends.forms.size(), 2);
  EXPECT_TRUE(sends.forms[0].mediaOptions.albumId.isEmpty());
  EXPECT_EQ(sends.forms[0].mediaOptions.albumCount, 0);

  // Two picked from an album whose other two have no URL yet: an album of
  // two; pictures of a second album get a second new album.
  sends.forms.clear();
  thread[1].mediaURL.clear();
  thread[3].mediaURL.clear();
  thread << picture(QStringLiteral("q0"), QStringLiteral("b-src"), 200) << picture(QStringLiteral("q1"), QStringLiteral("b-src"), 201);
  // The changed list has to be written back, because the hub holds its own copy from openThread.
  hub->threads().edit(QStringLiteral("u:B"))->messages = thread;
  chosen = chats(1);
  // p0 and p2 stay two, as p1 and p3 now have no URL, while q0 brings in q1. That makes 4
  // messages, and the picker's subject counts them after this widening.
  ASSERT_TRUE(run(family->forwardMany({thread[0], thread[2], thread[4]})));
  ASSERT_EQ(sends.forms.size(), 4);
  EXPECT_EQ(picks.last().subject, L(QStringLiteral("%s 条消息"), 4));
  EXPECT_EQ(sends.forms[0].mediaOptions.albumCount, 2);
  EXPECT_EQ(sends.forms[1].mediaOptions.albumIndex, 1);
  EXPECT_TRUE(sends.forms[0].mediaOptions.albumId.endsWith(u'0'));
  // The second album of the run ends in 1, and both of its pictures share that ID.
  EXPECT_TRUE(sends.forms[2].mediaOptions.albumId.endsWith(u'1'));
  EXPECT_EQ(sends.forms[3].mediaOptions.albumId, sends.forms[2].mediaOptions.albumId);
}

TEST_F(ForwardTest, CapsNotesAndNoCandidates) {
  start();
  // No friends and no groups: the toast, and no picker.
  ASSERT_TRUE(run(family->forwardMany(texts(2))));
  EXPECT_TRUE(picks.isEmpty());
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("还没有可以转发的好友或群"))});

  Person friendB;
  friendB.userID = QStringLiteral("B");
  hub->people().setFriends(hub->people().friends() + QList<Person>{friendB});
  // 1000 / 11 gives 90, below the usual 100, so the picker gets a note with the reason. Ten
  // messages still allow 100 and need none.
  ASSERT_TRUE(run(family->forwardMany(texts(11))));
  ASSERT_TRUE(run(family->forwardMany(texts(10))));
  ASSERT_EQ(picks.size(), 2);
  EXPECT_EQ(picks[0].max, 90);
  EXPECT_EQ(picks[0].note, L(QStringLiteral("这次有 %s 条消息，最多发给 %s 个聊天"), 11, 90));
  EXPECT_EQ(picks[1].max, 100);
  EXPECT_TRUE(picks[1].note.isEmpty());
  EXPECT_TRUE(sends.forms.isEmpty());  // the picker was closed

  // One message from the selection: the menu's forward, then the
  // selection is cleared even though nothing was picked.
  hub->ui().selected = {QStringLiteral("t0")};
  ASSERT_TRUE(run(family->forwardMany(texts(1))));
  EXPECT_EQ(picks.last().max, 100);
  EXPECT_TRUE(hub->ui().selected.isEmpty());
}

TEST_F(ForwardTest, CandidatesAreFriendsThenGroupsByActivity) {
  start();
  for (const char* id : {"f1", "f2", "f3"}) {
    Person p;
    p.userID = QString::fromLatin1(id);
    p.nickname = p.userID.toUpper();
    hub->people().setFriends(hub->people().friends() + QList<Person>{p});
  }
  GroupRoom g1;
  g1.groupID = QStringLiteral("g1");
  // A name of nothing but spaces counts as missing, and the group's ID is shown as the title
  // instead.
  g1.name = QStringLiteral("  ");
  g1.colorIndex = 3;
  GroupRoom g2;
  g2.groupID = QStringLiteral("g2");
  g2.name = QStringLiteral(" Team ");
  hub->groups().setRooms({g1, g2});
  hub->threads().insert(QStringLiteral("u:f2"), Thread(QStringLiteral("f2"), false, QStringLiteral("F2")))
      .messages << home_fixture::text("x", "f2", "A", 5000);
  hub->threads().insert(QStringLiteral("g:g2"), Thread(QStringLiteral("g2"), true, QStringLiteral("Team")))
      .messages << home_fixture::text("y", "B", "", 7000);
  // A channel or a stranger's chat never appears.
  hub->threads().insert(QStringLiteral("u:ch-0123456789ab"), Thread(QStringLiteral("ch-0123456789ab"), false, "C"))
      .messages << home_fixture::text("z", "B", "A", 9000);
  const QList<Thread> list = family->forwardTargets();
  QStringList order;
  for (const Thread& t : list) order << t.key();
  // g2 at 7000 and f2 at 5000 lead by their last message. The rest have time 0 and keep the base
  // order, friends before groups.
  EXPECT_EQ(order, (QStringList{"g:g2", "u:f2", "u:f1", "u:f3", "g:g1"}));
  EXPECT_EQ(list[0].title, QStringLiteral("Team"));
  EXPECT_EQ(list[0].sortTime, 7000);
  EXPECT_EQ(list[4].title, QStringLiteral("g1"));
  EXPECT_EQ(list[4].color, 3);
  EXPECT_EQ(list[2].sortTime, 0);
}

TEST_F(ForwardTest, AcceptedCopyJoinsItsThreadOnce) {
  start();
  Thread target(QStringLiteral("g9"), true, QStringLiteral("Nine"));
  target.face = QStringLiteral("http://face");
  target.color = 2;
  TextMessage copy = home_fixture::text("c1", "A", "", 4242);
  // The target is not in the store yet, so the call creates its thread and carries over face and
  // colour.
  Thread* live = family->acceptForward(target, copy);
  ASSERT_TRUE(live);
  // Hidden by hand to show that a repeated copy brings the thread back into view even though it
  // adds no message.
  live->hidden = true;
  EXPECT_EQ(family->acceptForward(target, copy), live);  // the echo came first
  EXPECT_EQ(live->messages.size(), 1);
  EXPECT_FALSE(live->hidden);
  EXPECT_EQ(live->sortTime, 4242);
  EXPECT_EQ(live->face, QStringLiteral("http://face"));
  EXPECT_EQ(live->color, 2);
  EXPECT_EQ(live->key(), QStringLiteral("g:g9"));
}

TEST_F(ForwardTest, CopiesTakeTheFormOfWhatTheyCopy) {
  start();
  Person friendB;
  friendB.userID = QStringLiteral("B");
  friendB.nickname = QStringLiteral("Bea");
  hub->people().setFriends(hub->people().friends() + QList<Person>{friendB});
  const Thread group(QStringLiteral("g1"), true, QStringLiteral("G"));
  const Thread peer(QStringLiteral("C"), false, QStringLiteral("C"));
  ChannelInfo channel;
  channel.id = QStringLiteral("ch-0123456789ab");
  channel.name = QStringLiteral(" News ");

  TextMessage invite = home_fixture::text("i", "B", "A", 1, 0, QStringLiteral("{\"groupID\":\"g7\"}"));
  invite.serviceKind = QStringLiteral("group_invite");
  // The 12 here returns in the expected quote ID "chp:ch-0123456789ab:12", which is how a
  // forwarded post points back to its place in the channel.
  TextMessage post = home_fixture::text("p", "B", "", 1, 12, QStringLiteral("post"));
  TextMessage cardPost = post;
  cardPost.card = QStringLiteral("{\"type\":\"sticker\"}");
  TextMessage announcement = home_fixture::text("ann:5", "someone", "A", 1, 0, QStringLiteral("notice"));
  TextMessage reply = home_fixture::text("r", "B", "A", 1, 0, QStringLiteral("reply"));
  // The old quote and the mention must both be gone from the copy, whose quote fields then name
  // the person it came from.
  reply.quoteName = QStringLiteral("Old");
  reply.quoteText = QStringLiteral("old text");
  reply.quoteMsgID = QStringLiteral("old");
  reply.mentions = Mentions{{"C", "Cy"}};
  TextMessage file = home_fixture::text("f", "B", "A", 1, 0, QStringLiteral(""));
  file.mediaKind = QStringLiteral("file");
  file.mediaURL = QStringLiteral("http://x/doc.pdf");
  file.mediaName = QStringLiteral("doc.pdf");
  file.mediaSize = 2048;
  TextMessage voice = home_fixture::text("v", "B", "A", 1);
  voice.mediaKind = QStringLiteral("voice");
  voice.mediaURL = QStringLiteral("http://x/v.m4a");
  voice.mediaSeconds = 7;

  // One message, where it goes and the fields its copy should have. quoteText is compared for text
  // forms only.
  struct Case {
    const char* name;
    Thread target;
    TextMessage message;
    std::optional<ChannelInfo> channel;
    bool media;
    QString service, card, quoteName, quoteText, quoteID;
  };
  const QString fromBea = L(QStringLiteral("转发自 %s"), QStringLiteral("Bea"));
  const QList<Case> cases{
      {"group invitation", group, invite, std::nullopt, false, "group_invite", "", "", "", ""},
      {"channel post", peer, post, channel, false, "", "", L(QStringLiteral("转发自 %s"), QStringLiteral("News")),
       L(QStringLiteral("查看频道")), "chp:ch-0123456789ab:12"},
      {"channel post with a card", peer, cardPost, channel, false, "", cardPost.card, "", "", ""},
      {"announcement", group, announcement, std::nullopt, false, "", "",
       L(QStringLiteral("转发自 %s"), L(QStringLiteral("官方公告"))), L(QStringLiteral("查看详情")), "ann:5"},
      {"a reply loses its own quote", peer, reply, std::nullopt, false, "", "", fromBea, "", ""},
      {"file", group, file, std::nullopt, true, "", "", fromBea, "", ""},
      {"voice", peer, voice, std::nullopt, true, "", "", fromBea, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the first form is the one this case sent.
    sends.forms.clear();
    ASSERT_TRUE(run(family->sendForwarded(c.target, c.message, std::nullopt, c.channel, QStringLiteral("f1"))));
    ASSERT_EQ(sends.forms.size(), 1);
    const ForwardForm& f = sends.forms[0];
    EXPECT_EQ(f.media, c.media);
    const QString groupID = f.media ? f.mediaOptions.groupID : f.textOptions.groupID;
    const QString recv = f.media ? f.mediaOptions.recvUserID : f.textOptions.recvUserID;
    // Exactly one of the two address fields is filled; fakeSend relies on this when it joins them.
    EXPECT_EQ(groupID, c.target.isGroup ? c.target.id : QString());
    EXPECT_EQ(recv, c.target.isGroup ? QString() : c.target.id);
    EXPECT_EQ(f.media ? f.mediaOptions.forwardId : f.textOptions.forwardId, QStringLiteral("f1"));
    EXPECT_TRUE(f.media ? f.mediaOptions.clientMsgID.isEmpty() : f.textOptions.clientMsgID.isEmpty());
    EXPECT_TRUE(f.textOptions.mentions.isEmpty());
    if (f.media) {
      EXPECT_EQ(f.mediaOptions.url, c.message.mediaURL);
      EXPECT_EQ(f.mediaOptions.name, c.message.mediaName);
      EXPECT_EQ(f.mediaOptions.seconds, c.message.mediaSeconds);
      EXPECT_EQ(f.mediaOptions.size, c.message.mediaSize);
      EXPECT_EQ(f.mediaOptions.quoteName, c.quoteName);
      EXPECT_EQ(f.mediaOptions.quoteMsgID, c.quoteID);
    } else {
      EXPECT_EQ(f.text, c.message.text);
      EXPECT_EQ(f.textOptions.serviceKind, c.service);
      EXPECT_EQ(f.textOptions.card, c.card);
      EXPECT_EQ(f.textOptions.quoteName, c.quoteName);
      EXPECT_EQ(f.textOptions.quoteText, c.quoteText);
      EXPECT_EQ(f.textOptions.quoteMsgID, c.quoteID);
    }
  }
}

TEST_F(ForwardTest, SigningOutMidRunSendsNothingMoreAndSaysNothing) {
  start();
  sends.hold = true;
  // Three chats with two messages each are no large run, so there is no wait toast and toasts can
  // be expected empty to the end.
  auto ended = track(family->forwardTo(chats(3), texts(2)));
  test_support::drainEvents();
  ASSERT_EQ(sends.forms.size(), 1);
  // The family is destroyed while its coroutine waits for the send. When the gate opens, the
  // coroutine resumes and has to end without touching the family or sending the next message.
  hub.reset();
  sends.gate->finish();
  ASSERT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  EXPECT_EQ(sends.forms.size(), 1);
  EXPECT_TRUE(toasts.isEmpty());
}

// A picker that stays open until the test finishes the promise. The promise is shared, so the test
// and the coroutine both keep it alive.
QCoro::Task<QList<Thread>> heldPick(std::shared_ptr<QPromise<QList<Thread>>> held, ForwardPick) {
  QFuture<QList<Thread>> answer = held->future();
  QList<Thread> chosen = co_await answer;
  co_return chosen;
}

TEST_F(ForwardTest, SigningOutWhileThePickerIsOpenSendsNothing) {
  auto held = std::make_shared<QPromise<QList<Thread>>>();
  held->start();
  start();
  // Set after start(), which installs its own picker and would replace this one.
  fakeWindow->onPickForward = [held](ForwardPick pick) { return heldPick(held, std::move(pick)); };
  Person friendB;
  friendB.userID = QStringLiteral("B");
  hub->people().setFriends(hub->people().friends() + QList<Person>{friendB});
  auto ended = track(family->forwardMany(texts(3)));
  test_support::drainEvents();
  ASSERT_FALSE(ended->done);
  hub.reset();
  // The answer holds two chats, so the empty list of sends comes from the sign-out and not from an
  // empty choice.
  held->addResult(chats(2));
  held->finish();
  ASSERT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  EXPECT_TRUE(sends.forms.isEmpty());
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(ForwardTest, SigningOutWhilePacedEndsTheWait) {
  start();
  auto ended = track(family->forwardTo(chats(20), texts(1)));
  // The clock stands still here, so the run cannot get past its 18th step however often events are
  // handled.
  for (int i = 0; i < 20 && sends.forms.size() < 18; ++i) test_support::drainEvents();
  ASSERT_EQ(sends.forms.size(), 18);  // the 19th waits for the pace
  clock.advance(1000ms);
  hub.reset();
  // 21 seconds in all, well past the ten-second window: a run that still lived would now send the
  // last two.
  clock.advance(20000ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  EXPECT_EQ(sends.forms.size(), 18);
  // The progress toast has not been shown yet, although 18 of the 20 chats are done and the run is
  // waiting.
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("正在转发，请稍候"))});
}

// ------------------------------------------------------------ end to end

QCoro::Task<QList<Thread>> pickFixed(QList<Thread> chosen, ForwardPick) { co_return chosen; }

// A's home state with the forwarding family on the account's own gateway,
// against the local service.
class ForwardE2E : public home_fixture::HomeServiceTest {
 protected:
  // Accounts on the local service. They are befriended there before the home starts, so its own
  // loading can find them.
  struct Friends {
    Session a, b, c;
  };
  // Amy and her friends Bob and Cy.
  Friends amyAndTwoFriends() {
    Friends f{account(QStringLiteral("amy")), account(QStringLiteral("bob")), account(QStringLiteral("cy"))};
    befriend(f.a, f.b);
    befriend(f.a, f.c);
    return f;
  }
  static QList<Thread> chatsWith(const Session& b, const Session& c) {
    return {Thread(b.userID, false, QStringLiteral("bob")), Thread(c.userID, false, QStringLiteral("cy"))};
  }
  void start(const Session& a, QList<Thread> chosen) {
    HomeEnvironment env = environment();
    // The choice is copied into the picker, so it is fixed for the whole test, unlike in
    // ForwardTest. No forwarding fake is set, which leaves the home with its real family.
    fakeWindow->onPickForward = [chosen](ForwardPick pick) { return pickFixed(chosen, std::move(pick)); };
    create(a, std::move(env));
    // Waits until loading has got as far as polling and the gateway is up. A failed ASSERT leaves
    // just this helper, and the test body goes on.
    ASSERT_TRUE(drive([&] { return hub->families().start().polling() && hub->gateway().alive(); }));
    Person p;
    p.userID = QStringLiteral("someone");
    // Added to the list the home holds by now, not put in its place. The tests use "someone" as
    // the source chat or sender.
    hub->people().setFriends(hub->people().friends() + QList<Person>{p});
  }
  // Writes the friendship straight into the service's state, once for each side, without sending a
  // request.
  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }
  template <typename T>
  void run(QCoro::Task<T> task) {
    // Unlike the run() of ForwardTest it gives no result back; callers judge by the stored
    // messages and the toasts.
    auto ended = track(std::move(task));
    ASSERT_TRUE(drive([&] { return ended->done; }, 0ms));
    test_support::drainEvents();
  }
  // The content of every stored message of the conversation, in order.
  QList<json_read::Json> stored(const QString& conversationID) {
    auto& store = service.state().messages();
    QList<json_read::Json> out;
    // Sequence numbers start at 1. A conversation without messages gives an empty list, which the
    // blocked-target test relies on.
    for (const auto& m : store.range(conversationID, 1, store.maxSeq(conversationID))) {
      proto_min::ProtoReader reader{QByteArrayView(m.record)};
      while (!reader.atEnd()) {
        // A protobuf key holds the field number above its lowest three bits and the wire type in
        // them. The content is field 12 with wire type 2, so its key is 12 * 8 + 2 = 98.
        const std::uint64_t key = reader.readVarint();
        const int wire = static_cast<int>(key & 7);
        if ((key >> 3) == 12 && wire == 2) {
          const auto bytes = reader.readLengthDelimited();
          out << json_read::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          break;
        }
        // Other fields must be stepped over by their wire type, or the next read would start in
        // the middle of a value.
        reader.skip(wire);
      }
    }
    return out;
  }
};

TEST_F(ForwardE2E, AnAlbumForwardedFromAChatThatIsNotOpenTakesItsWholeAlbum) {
  const auto [a, b, c] = amyAndTwoFriends();
  start(a, chatsWith(b, c));
  const QList<TextMessage> album = uploadedAlbum(QStringLiteral("q"), 3);
  // The album's chat (its sender's) is not the open one: its shared
  // media page forwards.
  hub->threads().insert(QStringLiteral("u:B"), Thread(QStringLiteral("B"), false, "b")).messages = album;
  hub->ui().activeKey = QStringLiteral("u:") + c.userID;
  // The last picture is picked, so three stored messages mean that its two earlier siblings were
  // found in a chat other than the active one.
  run(hub->families().forwarding().forward(album[2], true));
  EXPECT_EQ(stored(conversation_id::direct(a.userID, b.userID)).size(), 3);
}

TEST_F(ForwardE2E, OnePictureTakesItsAlbumToEachChatWithoutUploading) {
  const auto [a, b, c] = amyAndTwoFriends();
  start(a, chatsWith(b, c));
  const QList<TextMessage> album = uploadedAlbum(QStringLiteral("p"), 4);
  Thread& open = hub->threads().insert(QStringLiteral("u:someone"), Thread(QStringLiteral("someone"), false, "s"));
  open.messages = album;
  hub->ui().activeKey = open.key();
  // The pictures name B as sender but lie in the open chat with "someone", so here the siblings
  // come from the open chat.
  run(hub->families().forwarding().forward(album[1], true));
  QSet<QString> forwardIds;
  QSet<QString> albums;
  for (const Session& to : {b, c}) {
    const QList<json_read::Json> frames = stored(conversation_id::direct(a.userID, to.userID));
    ASSERT_EQ(frames.size(), 4);
    QString albumOfChat;
    for (int i = 0; i < 4; ++i) {
      const json_read::Json& f = frames[i];
      EXPECT_NE(f.dump().find(album[i].mediaURL.toStdString()), std::string::npos) << f.dump();
      // The default of -1 makes a missing field fail the check, where 0 would pass for the first
      // picture.
      EXPECT_EQ(f.value("albumIndex", -1), i);
      EXPECT_EQ(f.value("albumCount", -1), 4);
      const QString id = json_read::textOf(f, "albumId");
      EXPECT_TRUE(id.startsWith(u'a') && id.endsWith(u'0')) << id.toStdString();
      if (i == 0) albumOfChat = id;
      EXPECT_EQ(id, albumOfChat);
      forwardIds.insert(json_read::textOf(f, "fwd"));
    }
    albums.insert(albumOfChat);
    // Each chat shows its copies at once.
    EXPECT_EQ(hub->threads().find(QStringLiteral("u:") + to.userID)->messages.size(), 4);
  }
  EXPECT_EQ(albums.size(), 2);
  EXPECT_EQ(forwardIds.size(), 1);
  EXPECT_TRUE(forwardIds.begin()->startsWith(u'f'));
  // No upload was begun on the service: the copies point to the URLs the pictures already had.
  EXPECT_EQ(requestsSince(0, QStringLiteral("/object/initiate_form_data")), 0);
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发到 %s 个聊天"), 2));

  // The media viewer's path: the picture alone, without album fields.
  run(hub->families().forwarding().forward(album[1], false));
  const QList<json_read::Json> more = stored(conversation_id::direct(a.userID, b.userID));
  // The four album copies from before and the single picture.
  ASSERT_EQ(more.size(), 5);
  EXPECT_FALSE(more.last().contains("albumId"));
}

TEST_F(ForwardE2E, ABlockedTargetIsCountedAndTheOthersStillGetTheirCopies) {
  const auto [a, b, c] = amyAndTwoFriends();
  // The entry stands under the receiver, so it is c who has blocked a; the service then refuses
  // the copy to c.
  localservice::InboxState::of(service.state()).blacks[c.userID].append({a.userID, 1, QString()});
  start(a, chatsWith(b, c));
  hub->ui().selected = {QStringLiteral("t0")};
  hub->families().forwarding().forwardMany({home_fixture::text("t0", "someone", a.userID, 10, 0, QStringLiteral("hi"))});
  // The returned task is not kept, so the test waits for the toast instead. One message to two
  // chats is no large run, which makes the summary the first toast to appear.
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发 %s 个，%s 个没发出去：%s"), 1, 1, L(QStringLiteral("你已经被对方拉黑"))));
  EXPECT_EQ(stored(conversation_id::direct(a.userID, b.userID)).size(), 1);
  EXPECT_TRUE(stored(conversation_id::direct(a.userID, c.userID)).isEmpty());
  // One refused target does not keep the selection, as the other chat did get its copy.
  EXPECT_TRUE(hub->ui().selected.isEmpty());
}

}  // namespace
