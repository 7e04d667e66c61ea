#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include "core/local_store.h"
#include "core/push_sync.h"
#include "fake_secret_backend.h"
#include "gateway_store.h"
#include "channels/channel_api.h"
#include "home/ports/session_start.h"
#include "home/session/home_cache.h"
#include "home/families/home_send.h"
#include "threads/thread.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "sending_stand_ins.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "core/friendly_error.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;
using social_test::track;

// ------------------------------------------------------------ the split

TEST(SplitLongText, CutsAtLinesBlanksOrTheLimitAndTrimsTheSeams) {
  const QString bom(QChar(0xFEFF));
  struct Case {
    const char* name;
    QString text;
    QList<qsizetype> sizes;  // of the pieces
  };
  const QString lineAt1000 = QString(1000, u'a') + u'\n' + QString(3000, u'b') + u' ' + QString(1000, u'c');
  const QList<Case> cases{
      {"exactly the limit", QString(4096, u'x'), {4096}},
      {"one over", QString(4097, u'x'), {4096, 1}},
      {"a newline too early gives way to the last blank", lineAt1000, {4001, 1000}},
      {"a newline and a blank too early: the limit", QString(1000, u'a') + u'\n' + u' ' + QString(4000, u'b'),
       {4096, 906}},
      {"a late newline wins over a later blank", QString(3000, u'a') + u'\n' + QString(500, u'b') + u' ' +
                                                        QString(1000, u'c'),
       {3000, 1501}},
      {"white space and U+FEFF after the cut go", QString(3000, u'a') + QStringLiteral("  \n") + bom + QStringLiteral("  ") + QString(2000, u'b'),
       {3000, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList pieces = home_send::splitLongText(c.text);
    QList<qsizetype> sizes;
    for (const QString& p : pieces) sizes << p.size();
    EXPECT_EQ(sizes, c.sizes);
    for (const QString& p : pieces) {
      EXPECT_FALSE(p.front().isSpace() || p.front() == QChar(0xFEFF));
      EXPECT_FALSE(p.back().isSpace());
    }
  }
  EXPECT_EQ(home_send::trimSendable(QStringLiteral(" \t") + bom + QStringLiteral("\u3000 ") + bom), QString());
  EXPECT_EQ(home_send::trimSendable(bom + QStringLiteral(" hi ") + bom), QStringLiteral("hi"));
}

TEST(SplitLongText, EachPieceKeepsOnlyTheMentionsItNames) {
  const Mentions all{{"u1", "Amy"}, {"u2", "Bo"}, {"u3", "Cy"}};
  EXPECT_EQ(home_send::mentionsInChunk(QStringLiteral("hi @Cy and Amy"), all), (Mentions{{"u1", "Amy"}, {"u3", "Cy"}}));
  EXPECT_TRUE(home_send::mentionsInChunk(QStringLiteral("nobody"), all).isEmpty());
  EXPECT_TRUE(home_send::mentionsInChunk(QStringLiteral("Amy"), Mentions{}).isEmpty());
}

// ------------------------------------------------------------ end to end

// A's home state with the families that sending uses, against the local
// service; B's side is written straight into the service's state.
class SendE2E : public home_fixture::HomeServiceTest {
 protected:
  void start(const Session& a) {
    HomeEnvironment env = environment();
    fakeWindow->onConfirmPlain = [this](QString, QString, QString) -> QCoro::Task<bool> {
      ++asked;
      co_return true;
    };
    create(a, std::move(env));
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
    // The friend list as the reload would have it.
    auto& inbox = localservice::InboxState::of(service.state());
    for (const auto& f : inbox.friends.value(a.userID)) {
      Person p;
      p.userID = f.friendUserID;
      hub->people().setFriends(hub->people().friends() + QList<Person>{p});
    }
    hub->people().markFriendsLoaded();
  }

  // Opens the direct chat with `peer`.
  Thread& open(const QString& peer) {
    const QString key = QStringLiteral("u:") + peer;
    Thread& t = hub->threads().insert(key, Thread(peer, false, peer));
    hub->ui().activeKey = key;
    return t;
  }

  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }

  // Sends and runs until the send has ended, on real requests alone: the
  // fake clock stands still, so no acknowledgement can time out on a busy
  // machine.
  void sendNow(const QString& text) {
    auto sent = track(hub->families().sending().send(text));
    ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  }
  // The same with the clock running, for sends that end by a time-out.
  void sendTicking(const QString& text) {
    auto sent = track(hub->families().sending().send(text));
    ASSERT_TRUE(drive([&] { return sent->done; }));
  }
  // A request of mine to `peer` that the home state remembers and the
  // service no longer holds.
  void rememberAsked(const QString& peer) {
    FriendRequest mine;
    mine.fromUserID = hub->session().userID;
    mine.toUserID = peer;
    hub->people().setOutgoingRequests({mine});
  }
  void refuseRequests(const Session& peer) {
    service.state().accountByUserID(peer.userID)->ex = QStringLiteral(R"({"addPolicy":"closed"})");
  }

  QStringList statuses(const QString& key) const {
    QStringList out;
    if (const Thread* t = hub->threads().find(key)) {
      for (const TextMessage& m : t->messages) out << m.localStatus;
    }
    return out;
  }

  const localservice::StoredMessage* stored(const Session& a, const Session& b, const QString& id) {
    return service.state().messages().find(localservice::singleConversationID(a.userID, b.userID), a.userID, id);
  }

  int asked = 0;
};

TEST_F(SendE2E, ALongReplyGoesOutInOrderedPiecesThatReplaceTheirEchoes) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& thread = open(b.userID);
  const QString key = thread.key();
  TextMessage quoted = home_fixture::text(QStringLiteral("q1"), b.userID, a.userID, 100, 1, QStringLiteral("ask"));
  quoted.senderName = QStringLiteral("bob");
  thread.messages = {quoted};
  hub->ui().replyTo = quoted;

  QString text = QString(1000, u'a') + u'\n';
  while (text.size() < 5000) text += QStringLiteral("word word ");
  text.truncate(5000);
  const QStringList pieces = home_send::splitLongText(text.trimmed());
  ASSERT_EQ(pieces.size(), 2);

  auto sent = track(hub->families().sending().send(QStringLiteral("  ") + text));
  EXPECT_FALSE(hub->ui().replyTo) << "the reply ends before the first echo";
  ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));

  ASSERT_EQ(thread.messages.size(), 3);
  const TextMessage& one = thread.messages[1];
  const TextMessage& two = thread.messages[2];
  EXPECT_EQ(statuses(key), (QStringList{"", "", ""}));
  EXPECT_EQ(one.text, pieces[0]);
  EXPECT_EQ(two.text, pieces[1]);
  EXPECT_TRUE(one.id.endsWith(u'0') && two.id.endsWith(u'1'));
  EXPECT_EQ(one.quoteMsgID, QStringLiteral("q1"));
  EXPECT_EQ(one.quoteText, QStringLiteral("ask"));
  EXPECT_TRUE(two.quoteMsgID.isEmpty() && two.quoteText.isEmpty());
  const auto* first = stored(a, b, one.id);
  const auto* second = stored(a, b, two.id);
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->seq, second->seq) << "the pieces reach the service in order";
  EXPECT_EQ(service.gateway().framesReceived(1003), 2);

  // A new run finds both sent, none pending or failed. The thread may be
  // replaced in its map meanwhile, so the pieces are looked up each time.
  const QString oneID = one.id;
  const QString twoID = two.id;
  auto numbered = [&](const QString& id) {
    const Thread* found = hub->threads().find(key);
    if (!found) return false;
    for (const TextMessage& m : found->messages)
      if (m.id == id) return m.seq > 0;
    return false;
  };
  ASSERT_TRUE(drive([&] { return numbered(oneID) && numbered(twoID); }, 0ms)) << "the catch-up pull numbers them";
  hub.reset();
  test_support::drainEvents();
  ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  start(a);
  ASSERT_TRUE(drive([&] { return statuses(key).size() == 3; }));
  EXPECT_EQ(statuses(key), (QStringList{"", "", ""}));
}

TEST_F(SendE2E, BlanksAndByteOrderMarksAloneSendNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  const Thread& thread = open(b.userID);
  sendNow(QStringLiteral(" \n") + QChar(0xFEFF) + QStringLiteral("\u3000"));
  EXPECT_TRUE(thread.messages.isEmpty());
  EXPECT_EQ(service.gateway().framesReceived(1003), 0);
}

TEST_F(SendE2E, APeerWhoBlockedMeFailsTheSendOnceThenTheNoteStopsIt) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  localservice::InboxState::of(service.state()).blacks[b.userID].append({a.userID, 1, QString()});
  const Thread& thread = open(b.userID);
  sendNow(QStringLiteral("hi"));
  EXPECT_EQ(statuses(thread.key()), QStringList{"failed"});
  EXPECT_EQ(toasts, QStringList{"您已被加入黑名单，不能发送消息"});
  EXPECT_TRUE(hub->people().blockedBy().contains(b.userID));

  sendNow(QStringLiteral("again"));
  EXPECT_EQ(thread.messages.size(), 1) << "nothing echoed";
  EXPECT_EQ(service.gateway().framesReceived(1003), 1) << "no frame left";
  EXPECT_EQ(toasts.size(), 2);
  EXPECT_EQ(toasts.last(), QStringLiteral("您已被加入黑名单，不能发送消息"));
}

TEST_F(SendE2E, QuickSendsToAStrangerAskForFriendshipOnce) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  const Thread& thread = open(b.userID);
  const qsizetype mark = service.requestLog().size();
  auto one = track(hub->families().sending().send(QStringLiteral("one")));
  auto two = track(hub->families().sending().send(QStringLiteral("two")));
  ASSERT_TRUE(drive([&] { return one->done && two->done; }, 0ms));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/add_friend")), 1);
  const auto& applies = localservice::InboxState::of(service.state()).applies;
  ASSERT_EQ(applies.size(), 1);
  EXPECT_EQ(applies[0].ex, QStringLiteral(R"({"dm":1})"));
  EXPECT_EQ(applies[0].reqMsg, QStringLiteral("one"));
  EXPECT_EQ(statuses(thread.key()), (QStringList{"", ""}));
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(SendE2E, AStrangerWhoTakesOnlyFriendsLocksTheComposer) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  localservice::InboxState::of(service.state()).dmPolicy[b.userID] = QStringLiteral("friends");
  const Thread& thread = open(b.userID);
  sendNow(QStringLiteral("hello"));
  EXPECT_EQ(statuses(thread.key()), QStringList{"failed"});
  EXPECT_EQ(toasts, QStringList{"对方只接收好友的消息"});
  EXPECT_FALSE(hub->people().dmOpen().value(b.userID, true));

  sendNow(QStringLiteral("still?"));
  EXPECT_EQ(thread.messages.size(), 1);
  EXPECT_EQ(service.gateway().framesReceived(1003), 1);
  EXPECT_EQ(toasts.size(), 2);
}

TEST_F(SendE2E, ALostAcknowledgementEndsSentWhenThePullFindsTheMessage) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  const Thread& thread = open(b.userID);
  service.gateway().setDropAcks(true);
  sendTicking(QStringLiteral("are you there"));
  ASSERT_EQ(thread.messages.size(), 1);
  EXPECT_EQ(thread.messages[0].localStatus, QString());
  EXPECT_GT(thread.messages[0].seq, 0);
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(SendE2E, AFailedSendIsRetriedUnderItsOwnIDAndStoredOnce) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  const Thread& thread = open(b.userID);
  service.gateway().cutUser(a.userID, true);
  ASSERT_TRUE(drive([&] { return hub->families().start().linkDropped(); }));
  sendTicking(QStringLiteral("lost"));
  ASSERT_EQ(statuses(thread.key()), QStringList{"failed"});
  EXPECT_TRUE(toasts.isEmpty()) << "a friend's failed send shows only its mark";

  service.gateway().cutUser(a.userID, false);
  hub->gateway().wake();
  const TextMessage failed = thread.messages[0];
  auto retry = track(hub->families().sending().retrySend(failed));
  ASSERT_TRUE(drive([&] { return retry->done; }));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(thread.messages.size(), 1);
  EXPECT_EQ(thread.messages[0].id, failed.id);
  EXPECT_EQ(thread.messages[0].localStatus, QString());
  ASSERT_NE(stored(a, b, failed.id), nullptr);
  EXPECT_EQ(service.state().messages().maxSeq(localservice::singleConversationID(a.userID, b.userID)), 1);
}

TEST_F(SendE2E, ARestrictedAccountIsToldWhyAndChecksItsStanding) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  service.state().setStanding(a.userID, localservice::Standing{QStringLiteral("muted"), 0, 0});
  const Thread& thread = open(b.userID);
  const qsizetype mark = service.requestLog().size();
  sendNow(QStringLiteral("hi"));
  EXPECT_EQ(statuses(thread.key()), QStringList{"failed"});
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts[0], friendly_error::friendlyError(QStringLiteral("qvaccountmuted")));
  ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/svc/account/states")) > 0; }));
}

TEST_F(SendE2E, SigningOutMidSendLeavesTheOtherPiecesUnsent) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  const Thread& thread = open(b.userID);
  service.gateway().setMuted(true);  // the first piece waits for its acknowledgement
  auto sent = track(hub->families().sending().send(QString(4000, u'a') + u'\n' + QString(4000, u'b') + u'\n' + QString(100, u'c')));
  ASSERT_TRUE(drive([&] { return service.gateway().framesReceived(1003) == 1; }, 0ms));
  EXPECT_EQ(thread.messages.size(), 1);
  hub.reset();
  service.gateway().setMuted(false);
  int turns = 0;
  EXPECT_TRUE(drive([&] { return sent->done && ++turns > 50; }));
  EXPECT_EQ(service.gateway().framesReceived(1003), 1);
}

TEST_F(SendE2E, AStrangerWhoRefusesFriendRequestsIsWrittenToLikeAFriendsOnlyOne) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  refuseRequests(b);
  const Thread& thread = open(b.userID);
  sendNow(QStringLiteral("hello"));
  EXPECT_EQ(statuses(thread.key()), QStringList{"failed"});
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("对方只接收好友的消息"))});
  EXPECT_FALSE(hub->people().dmOpen().value(b.userID, true)) << "the composer locks";
  EXPECT_TRUE(localservice::InboxState::of(service.state()).applies.isEmpty());
  EXPECT_EQ(service.gateway().framesReceived(1003), 0);
}

// The server's friend verification: a send refused for want of a request
// asks for friendship (forced, though the home state thought it had asked)
// and goes again under the same ID.
TEST_F(SendE2E, BecomeFriendsFirstAsksAndSendsAgain) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cy"));
  service.gateway().setFriendVerify(true);
  start(a);
  rememberAsked(b.userID);
  const Thread& toBob = open(b.userID);
  const qsizetype mark = service.requestLog().size();
  sendNow(QStringLiteral("hello"));
  EXPECT_EQ(statuses(toBob.key()), QStringList{""});
  EXPECT_EQ(service.gateway().framesReceived(1003), 2);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/add_friend")), 1);
  ASSERT_NE(stored(a, b, toBob.messages[0].id), nullptr);
  EXPECT_TRUE(toasts.isEmpty());

  // One who refuses requests: the first refusal stands, the chat locks.
  refuseRequests(c);
  rememberAsked(c.userID);
  const Thread& toCy = open(c.userID);
  sendNow(QStringLiteral("hello"));
  EXPECT_EQ(statuses(toCy.key()), QStringList{"failed"});
  EXPECT_EQ(service.gateway().framesReceived(1003), 3);
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("先成为好友才能发消息"))});
  EXPECT_FALSE(hub->people().dmOpen().value(c.userID, true));
}

TEST_F(SendE2E, AFailedFirstPieceLeavesTheSecondToGo) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  const std::int64_t now = service.state().nowMs();
  localservice::GroupRecord& group = service.state().groups().create(QStringLiteral("G1"), b.userID, {a.userID, b.userID}, now);
  // Amy's mute runs out as her first piece is refused.
  group.muteEnd.insert(a.userID, now + 60'000);
  service.state().setClock([this, now] { return service.gateway().framesReceived(1003) < 2 ? now : now + 120'000; });
  const QString key = QStringLiteral("g:G1");
  hub->threads().insert(key, Thread(QStringLiteral("G1"), true, QStringLiteral("team")));
  hub->ui().activeKey = key;
  sendNow(QString(4096, u'a') + QStringLiteral("\n") + QString(10, u'b'));
  EXPECT_EQ(statuses(key), (QStringList{"failed", ""}));
  const Thread& thread = *hub->threads().find(key);
  EXPECT_EQ(thread.messages[1].text, QString(10, u'b'));
  EXPECT_EQ(service.gateway().framesReceived(1003), 2);
  EXPECT_EQ(service.state().messages().maxSeq(QStringLiteral("sg_G1")), 1) << "only the second is held";
}

// ------------------------------------------------------------ branches

// What the send hands to other families instead of sending text: pasted
// media, a channel's post, a pasted invitation. Held answers let a test
// leave mid-await.
class SendBranches : public home_fixture::HomeTest {
 protected:
  // The cards' part of the send, each call noted; an invitation waits for
  // the test's answer.
  struct HeldCards : QuietCards {
    QStringList* calls = nullptr;
    QPromise<bool>* answer = nullptr;
    QCoro::Task<void> sendPasted(QString key, TextMessage, QString caption) override {
      *calls << QStringLiteral("pasted ") + key + QLatin1Char(' ') + caption;
      co_return;
    }
    std::optional<std::pair<QString, QString>> pastedInvite(const QString& text) override {
      if (!text.startsWith(u"pavlor://join/")) return std::nullopt;
      return std::pair<QString, QString>(text.mid(14), QStringLiteral("group"));
    }
    QCoro::Task<bool> sendPastedInvite(QString key, QString code, QString kind) override {
      *calls << QStringLiteral("invite ") + key + QLatin1Char(' ') + code + QLatin1Char(' ') + kind;
      return held(answer->future());
    }
    // Awaits outside the stand-in, which goes with the hub.
    static QCoro::Task<bool> held(QFuture<bool> answer) {
      const bool dealtWith = co_await answer;
      co_return dealtWith;
    }
  };

  void SetUp() override {
    HomeTest::SetUp();
    // A language change the service tests left pending would reach this
    // home state and start the account's language sync.
    test_support::drainEvents();
    HomeEnvironment env = environment();
    env.fakes.cards = [this](HomePageState&) {
      auto cards = std::make_unique<HeldCards>();
      cards->calls = &calls;
      cards->answer = &answer;
      return cards;
    };
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    dynamic_cast<home_fixture::FakeChannels&>(hub->channelApi()).onPost = [this](const QString& key,
                                                                                  const QString& text) {
      calls << QStringLiteral("post ") + key + QLatin1Char(' ') + text;
    };
  }
  void TearDown() override {
    hub.reset();
    HomeTest::TearDown();
  }
  Thread& open(const QString& id, bool group = false) {
    Thread& t = hub->threads().insert(thread_order::key(id, group), Thread(id, group, id));
    hub->ui().activeKey = t.key();
    return t;
  }
  void answerInvite(bool dealtWith) {
    answer.start();
    answer.addResult(dealtWith);
    answer.finish();
    test_support::drainEvents();
  }

  QPromise<bool> answer;
  QStringList calls;
  std::unique_ptr<HomePageState> hub;
};

TEST_F(SendBranches, PastedMediaAndChannelPostsLeaveNoText) {
  Thread& group = open(QStringLiteral("G"), true);
  TextMessage pasted;
  pasted.mediaKind = QStringLiteral("image");
  hub->ui().composer.pasted = pasted;
  hub->families().sending().send(QStringLiteral("  "));
  test_support::drainEvents();
  EXPECT_EQ(calls, QStringList{QStringLiteral("pasted g:G ")}) << "even without a caption";
  EXPECT_TRUE(group.messages.isEmpty());

  hub->ui().composer.pasted.reset();
  calls.clear();
  const QString channel = QStringLiteral("ch-0123456789ab");
  ASSERT_TRUE(channel_api::isChannelID(channel));
  const Thread& news = open(channel);
  hub->families().sending().send(QStringLiteral("hello all"));
  test_support::drainEvents();
  EXPECT_EQ(calls, QStringList{QStringLiteral("post u:ch-0123456789ab hello all")});
  EXPECT_TRUE(news.messages.isEmpty());
}

TEST_F(SendBranches, APastedInvitationGoesAsACardOrElseAsText) {
  Thread& group = open(QStringLiteral("G"), true);
  hub->ui().composer.draft.setText(QStringLiteral("pavlor://join/abc"));
  group.draft = QStringLiteral("pavlor://join/abc");
  hub->families().sending().send(hub->ui().composer.draft.text());
  test_support::drainEvents();
  EXPECT_EQ(calls, QStringList{QStringLiteral("invite g:G abc group")});
  EXPECT_TRUE(hub->ui().composer.draft.text().isEmpty()) << "the draft goes before the card";
  EXPECT_TRUE(group.draft.isEmpty());
  answerInvite(false);
  ASSERT_EQ(group.messages.size(), 1) << "not a card: sent as text";
  EXPECT_EQ(group.messages[0].text, QStringLiteral("pavlor://join/abc"));

  // While replying, an invitation is only text.
  calls.clear();
  hub->ui().replyTo = group.messages[0];
  hub->families().sending().send(QStringLiteral("pavlor://join/xyz"));
  test_support::drainEvents();
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(group.messages.size(), 2);
}

TEST_F(SendBranches, SigningOutWhileTheCardGoesTouchesNothing) {
  const Thread& group = open(QStringLiteral("G"), true);
  hub->families().sending().send(QStringLiteral("pavlor://join/abc"));
  test_support::drainEvents();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_TRUE(group.messages.isEmpty());
  hub.reset();
  answerInvite(false);
}

TEST_F(SendBranches, TheListsDeliveryMarkReadsWhoSawTheGroup) {
  Thread& group = open(QStringLiteral("G"), true);
  TextMessage mine = home_fixture::text(QStringLiteral("m1"), QStringLiteral("me"), QString(), 100, 5);
  mine.groupID = QStringLiteral("G");
  struct Case {
    const char* name;
    QString status;
    qint64 seenSeq;    // the group's seen list
    qint64 friendSeq;  // a friend's read record
    int mark;
  };
  const Case cases[] = {
      {"pending", QStringLiteral("pending"), 0, 0, -1},
      {"failed", QStringLiteral("failed"), 9, 0, -2},
      {"sent, unseen", QString(), 4, 4, 1},
      {"seen by a member", QString(), 5, 0, 2},
      {"read as a friend's record says", QString(), 0, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mine.localStatus = c.status;
    group.messages = {mine};
    hub->reads().setSeenBy(QStringLiteral("G"), {SeenMember{QStringLiteral("m2"), {}, {}, c.seenSeq}});
    Person p;
    p.userID = QStringLiteral("m3");
    p.reads.insert(QStringLiteral("G"), c.friendSeq);
    hub->people().setFriends({p});
    EXPECT_EQ(hub->families().sending().outgoingChecks(group), c.mark);
  }
}

}  // namespace
