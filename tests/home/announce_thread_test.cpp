// The official announcements thread of a home against the stand-in's
// public list: what counts as news, when it alerts, and that a failed load
// neither replaces what was shown nor moves the read mark.
#include <gtest/gtest.h>

#include "announce_board.h"
#include "channels/announce.h"
#include "group_fixture.h"
#include "home/families/home_announce.h"
#include "home/ports/alerts.h"
#include "home/session/home_keys.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

namespace {

using l10n::L;
using localservice::AnnounceBoard;

// Alerts noted instead of shown.
class NotedAlerts : public Alerts {
 public:
  explicit NotedAlerts(QStringList& noted) : noted_(noted) {}
  // Chat messages are left out, so the list holds only what came through fireAlert.
  void raiseAlert(const Thread&, const TextMessage&) override {}
  void fireAlert(const QString& body, const QString& threadKey, const QString& title, const QString&, const QString&,
                 const QString&, bool) override {
    // Thread key, title and body joined by bars, the form the tests compare against.
    noted_ << threadKey + u'|' + title + u'|' + body;
  }
  QString faceOf(const QString&) const override { return QString(); }

 private:
  QStringList& noted_;
};

constexpr qint64 kDay = 86'400'000;
// In milliseconds, like the send times it is compared with. Later announcements are dated kDay
// apart, which fixes their order.
constexpr qint64 kFirst = 1'750'000'000'000;

class AnnounceThread : public group_test::GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    fakes.alerts = [this](HomePageState&) { return std::make_unique<NotedAlerts>(alerts); };
    me = account(QStringLiteral("amy"));
  }
  // What is published before this call belongs to the first load and counts as read; what is
  // published after it is news at the next refresh(). The polling flag shows that start-up is
  // through, the refresh then loads the list, and the notes are cleared so that tests count alerts
  // from here.
  void channelHome() {
    hub.reset();
    HomeEnvironment env = environment();
    env.fakes = fakes;
    env.neighbours.channels = {};
    hub = std::make_unique<HomePageState>(me, QString(), false, std::move(env));
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    HomePageState* h = hub.get();
    ASSERT_TRUE(drive([h] { return h->families().start().polling(); }));
    refresh();
    alerts.clear();
  }
  // The family object is a temporary that lives until run() returns. What it loads stays in the
  // hub, which is where thread() reads it.
  void refresh() { run(HomeAnnounce(*hub).refreshAnnounce()); }
  AnnounceBoard& board() { return AnnounceBoard::of(service.state()); }
  // Looked up anew at each call, so a refresh between two checks cannot leave a stale reference.
  // The thread has to exist, since the result of find() is dereferenced unchecked.
  const Thread& thread() const { return *hub->threads().find(HomeKeys::key(QStringLiteral("pavlor-official"), false)); }
  QStringList ids() const {
    QStringList out;
    for (const TextMessage& m : thread().messages) out << m.id;
    return out;
  }

  Session me;
  QStringList alerts;
};

TEST_F(AnnounceThread, WhatWasThereAtTheFirstLoadIsReadAndANewerOneIsNews) {
  board().publish(QStringLiteral("a"), QStringLiteral("first"), kFirst);
  channelHome();
  EXPECT_EQ(ids(), QStringList{"ann:a"});
  EXPECT_EQ(thread().unread, 0);
  EXPECT_TRUE(alerts.isEmpty());
  // The read mark is the send time of the announcement read, not a running number.
  EXPECT_EQ(thread().readSeq, kFirst);

  Thread* edited = hub->threads().edit(thread().key());
  // Hidden by hand to see that news brings the thread back into view.
  edited->hidden = true;
  board().publish(QStringLiteral("b"), QStringLiteral("second"), kFirst + kDay);
  refresh();
  EXPECT_EQ(thread().unread, 1);
  EXPECT_FALSE(thread().hidden);
  EXPECT_EQ(alerts, QStringList{"u:pavlor-official|" + L(QStringLiteral("官方公告")) + "|second"});

  // Nothing new: nothing more to tell.
  refresh();
  EXPECT_EQ(alerts.size(), 1);

  // In the background the count rises without an alert.
  hub->startup().setForeground(false);
  board().publish(QStringLiteral("c"), QStringLiteral("third"), kFirst + 2 * kDay);
  refresh();
  EXPECT_EQ(thread().unread, 2);
  EXPECT_EQ(alerts.size(), 1);
}

TEST_F(AnnounceThread, AFailedLoadKeepsWhatWasShownAndMovesNothing) {
  board().publish(QStringLiteral("a"), QStringLiteral("first"), kFirst);
  channelHome();
  const qint64 read = thread().readSeq;
  // One failure is an error status, the other a page of HTML where the list should be. Both must
  // leave messages, count and read mark alone.
  for (const AnnounceBoard::Answer failure : {AnnounceBoard::Answer::serverError, AnnounceBoard::Answer::htmlPage}) {
    board().answer = failure;
    refresh();
    EXPECT_EQ(ids(), QStringList{"ann:a"});
    EXPECT_EQ(thread().unread, 0);
    EXPECT_EQ(thread().readSeq, read);
    EXPECT_TRUE(alerts.isEmpty());
  }
  // Back up: an announcement dated before the welcome's fixed date is still news.
  board().answer = AnnounceBoard::Answer::posts;
  board().publish(QStringLiteral("b"), QStringLiteral("second"), kFirst + kDay);
  refresh();
  // Its time, 1750086400000, is a day past the read mark but well before the welcome's
  // 1792854000000. Had a failed load moved the mark up to the welcome, this announcement would
  // have passed as already read.
  EXPECT_EQ(thread().unread, 1);
  EXPECT_EQ(alerts.size(), 1);
}

TEST_F(AnnounceThread, AFreshAccountWhoseFirstLoadFailsGetsTheWelcomeAsNoNews) {
  board().answer = AnnounceBoard::Answer::serverError;
  channelHome();
  EXPECT_EQ(ids(), QStringList{"ann:welcome"});
  EXPECT_EQ(thread().messages.value(0).sendTime, 1792854000000);
  EXPECT_EQ(thread().unread, 0);
  // A mark still below the floor goes with the next list that loads being taken as the first, as
  // the steps after this show.
  EXPECT_LT(thread().readSeq, HomeAnnounce::kReadFloor) << "no read mark from the welcome";

  // The first real list is then the first load: all of it read.
  board().answer = AnnounceBoard::Answer::posts;
  board().publish(QStringLiteral("a"), QStringLiteral("first"), kFirst);
  board().publish(QStringLiteral("b"), QStringLiteral("second"), kFirst + kDay);
  refresh();
  // The welcome has made way for the real list instead of staying beside it.
  EXPECT_EQ(ids(), (QStringList{"ann:a", "ann:b"}));
  EXPECT_EQ(thread().unread, 0);
  EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(AnnounceThread, AQuoteWithoutItsPrefixStillJumps) {
  board().publish(QStringLiteral("a"), QStringLiteral("first"), kFirst);
  channelHome();
  const int jumps = hub->ui().jumpSerial;
  // The bare `a` is given the `ann:` prefix the thread's messages carry, so the jump finds
  // `ann:a`.
  run(HomeAnnounce(*hub).openAnnounce(false, QStringLiteral("a")));
  EXPECT_EQ(hub->ui().activeKey, thread().key());
  EXPECT_EQ(hub->ui().jumpId, QStringLiteral("ann:a"));
  EXPECT_EQ(hub->ui().jumpSerial, jumps + 1);
  EXPECT_EQ(hub->ui().routes.tab(), 0);
}

TEST_F(AnnounceThread, TheMessageMenuForwardsAndCopiesOnlyAText) {
  channelHome();
  QStringList copied;
  fakeWindow->onCopyText = [&](const QString& text) { copied << text; };
  QList<QStringList> offered;
  fakeWindow->onMessageMenu = [&](MessageMenuContent content) -> QCoro::Task<MenuPick> {
    QStringList labels;
    for (const HomeMenuEntry& e : content.entries) labels << e.label;
    offered << labels;
    EXPECT_TRUE(content.reactions.isEmpty());
    // Picks the last entry, so one script serves both menus: copy for the text, and forward for
    // the picture, whose menu has nothing else.
    co_return MenuPick{content.entries.last().word, QRect()};
  };
  TextMessage text;
  text.id = QStringLiteral("ann:a");
  text.text = QStringLiteral(" read me ");
  hub->channelApi().announceMenu(text, MessagePeek{});
  test_support::drainEvents();
  TextMessage picture = text;
  // Spaces alone count as no text, so copying is not offered for the picture.
  picture.text = QStringLiteral("   ");
  picture.mediaKind = QStringLiteral("image");
  hub->channelApi().announceMenu(picture, MessagePeek{});
  test_support::drainEvents();
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(offered[0], (QStringList{L(QStringLiteral("转发")), L(QStringLiteral("复制"))}));
  EXPECT_EQ(offered[1], QStringList{L(QStringLiteral("转发"))});
  // Copied with its outer spaces: blanks matter for whether copying is offered, not for what is
  // copied.
  EXPECT_EQ(copied, QStringList{" read me "});
  // The forward reached the forwarding, which has nobody to offer here.
  EXPECT_EQ(toasts, (QStringList{L(QStringLiteral("已复制")), L(QStringLiteral("还没有可以转发的好友或群"))}));
}

TEST_F(AnnounceThread, ALanguageChangeRetitlesTheThread) {
  channelHome();
  EXPECT_EQ(thread().title, QStringLiteral("官方公告"));
  l10n::qvApplyLang(l10n::QvLang::en);
  ASSERT_TRUE(drive([&] { return thread().title == L(QStringLiteral("官方公告")); }));
  // Without an English entry L() could hand back the Chinese key, and the wait above would end
  // with nothing changed. This makes sure the title really is another one.
  EXPECT_NE(thread().title, QStringLiteral("官方公告"));
}

}  // namespace
