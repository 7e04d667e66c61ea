// The chats tab of A's home page against the local service, offscreen: B's
// messages arrive through the service and are staged by the session's
// families into the rows A sees; the service's gateway stops and starts
// again under the link badge.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "core/call_signal.h"
#include "core/local_store.h"
#include "core/push_sync.h"
#include "fake_secret_backend.h"
#include "home/views/chat_list.h"
#include "home/session/home_cache.h"
#include "home/pages/home_page.h"
#include "home/views/home_pane.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "home_window_fixture.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// Runs A's real home page against the local service and lets B send through a gateway of his own,
// so what is read back from the rows has passed the whole way from service to session to view.
// Each test opens the page first, sends or drops the link, then waits with drive() until the hub's
// state shows the change. The store changes before the window does, so a drain of the event queue
// comes between that wait and the reading of rows, pills and badges. Rows and threads share one
// key: "g:" plus the group id, or "u:" plus the user id.
class ChatListE2E : public home_fixture::HomeWindowE2E {
 protected:
  // A's home page with every family of the session and no pages, once
  // it polls and its link is up.
  void open(const Session& a) {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    page = new HomePage(a, QString(), false, {}, std::move(env), HomePages{});
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    // Both must hold before a test sends: the link carries the pushed messages and the poll's pull
    // numbers them.
    ASSERT_TRUE(drive([&] { return hub().families().start().polling() && hub().gateway().alive(); }));
  }
  Pane* pane() { return page->findChild<Pane*>(); }
  ChatListView* view() { return pane()->chatList()->view(); }
  // Gives -1 while the key has no row. The tests index the rows with the result directly, so they
  // first wait until the thread is there.
  int rowOf(const QString& key) {
    const auto& rows = view()->inputs().rows;
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return i;
    return -1;
  }
  // Blocks until the send settles and hands back the stored message, whose id later carriers point
  // at. A send without a value yields a default message; the check is an EXPECT because an ASSERT
  // cannot stand in a function that returns a value.
  TextMessage send(ImGateway& from, const QString& text, ImGateway::TextOptions options) {
    auto sent = track(from.sendText(text, options));
    EXPECT_TRUE(drive([&] { return sent->done; }));
    return sent->value.value_or(TextMessage{});
  }
  // An empty kind leaves an ordinary text; "react" and "edit" mark a carrier that acts on another
  // message.
  static ImGateway::TextOptions toGroup(const QString& groupID, const QString& kind = {}) {
    ImGateway::TextOptions o;
    o.groupID = groupID;
    o.serviceKind = kind;
    return o;
  }
  static ImGateway::TextOptions toUser(const QString& userID, const QString& kind = {}) {
    ImGateway::TextOptions o;
    o.recvUserID = userID;
    o.serviceKind = kind;
    return o;
  }
  // Looks in the store, not in the rows. The thread may not exist before its first message, hence
  // the null check ahead of the search.
  bool holds(const QString& key, const QString& id) {
    const Thread* t = hub().threads().find(key);
    return t && std::any_of(t->messages.cbegin(), t->messages.cend(), [&](const TextMessage& m) { return m.id == id; });
  }

};

// Sends three messages to one group and one to the other: a mention, a reaction and an edit aimed
// at it, and a plain text. The first group must still count one unread and preview the edited
// text.
TEST_F(ChatListE2E, BsMentionPreviewsPastItsCarriersWithTheMarksAndMutedRowsGreyUnlessMentioned) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // B creates both groups with A as a member before A's page opens, so they exist when her session
  // starts.
  const GroupRoom team = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("team")));
  const GroupRoom quiet = runTask(SocialApi(netLine, b).createGroup({a.userID}, QStringLiteral("quiet")));
  open(a);
  ImGateway& gb = online(b);
  const QvTheme& t = *app_theme::currentTheme();
  const QString teamKey = QStringLiteral("g:") + team.groupID;
  const QString quietKey = QStringLiteral("g:") + quiet.groupID;

  ImGateway::TextOptions mention = toGroup(team.groupID);
  mention.mentions.insert(a.userID, QStringLiteral("amy"));
  const TextMessage text = send(gb, QStringLiteral("@amy lunch?"), mention);
  // The carrier names its target by id, so the text must have been sent and answered before this
  // body can be built.
  send(gb, QStringLiteral(R"({"target":"%1","emoji":"👍"})").arg(text.id), toGroup(team.groupID, "react"));
  const TextMessage edit = send(gb, QStringLiteral(R"({"target":"%1","text":"@amy lunch at one?"})").arg(text.id),
                                toGroup(team.groupID, "edit"));
  const TextMessage plain = send(gb, QStringLiteral("minutes are up"), toGroup(quiet.groupID));
  // The poll's pull numbers what was pushed; the unread counts follow.
  ASSERT_TRUE(drive([&] {
    // Waits for the edit, the last message of its group, since the preview depends on it. holds()
    // comes first in the chain, so find() is not dereferenced before the threads exist.
    return holds(teamKey, edit.id) && holds(quietKey, plain.id) && hub().threads().find(teamKey)->unread > 0 &&
           hub().threads().find(quietKey)->unread > 0;
  }));
  test_support::drainEvents();  // the window's build of the last change

  ChatListView::Shown shown = view()->shown(rowOf(teamKey));
  // B's name as A's state knows it, the full-width colon, the edited text.
  const QString preview = view()->inputs().rows[rowOf(teamKey)].preview;
  // Takes what stands before the first full-width colon as the name, so the test does not fix how
  // A's state names B. Without a colon the whole preview would be taken and the next comparison
  // would fail.
  const QString prefix = preview.section(QStringLiteral("："), 0, 0);
  EXPECT_FALSE(prefix.isEmpty());
  EXPECT_EQ(preview, prefix + QStringLiteral("：@amy lunch at one?")) << "the carriers are skipped, the edit applied";
  EXPECT_EQ(shown.pill, QStringLiteral("1")) << "carriers do not count";
  EXPECT_EQ(shown.timeColor, Zk::accent(t));
  EXPECT_TRUE(view()->inputs().rows[rowOf(teamKey)].mentioned);
  // One unread from each group: the mention and the plain text make 2.
  EXPECT_EQ(pane()->rail()->button(0)->badge(), QStringLiteral("2"));

  // Muted: the mention keeps the row blue; the plain group turns grey and
  // its unread leaves the tab's count.
  hub().update([&] {
    hub().threads().edit(teamKey)->muted = true;
    hub().threads().edit(quietKey)->muted = true;
  });
  test_support::drainEvents();
  shown = view()->shown(rowOf(teamKey));
  EXPECT_EQ(shown.timeColor, Zk::accent(t));
  EXPECT_EQ(shown.pillColor, Zk::accent(t));
  shown = view()->shown(rowOf(quietKey));
  EXPECT_EQ(view()->inputs().rows[rowOf(quietKey)].preview, prefix + QStringLiteral("：minutes are up"));
  EXPECT_EQ(shown.timeColor, Zk::sub(t));
  EXPECT_EQ(shown.pillColor, Zk::sub(t));
  // With both groups muted the count falls from 2 to 0 and shows as no text, not as "0". The
  // mention keeps its row's colour but does not count towards the tab.
  EXPECT_EQ(pane()->rail()->button(0)->badge(), QString());
}

TEST_F(ChatListE2E, BothClosingRecordsOfOneCallPreviewOnce) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  open(a);
  ImGateway& gb = online(b);
  const QString key = QStringLiteral("u:") + b.userID;
  // One struct is sent twice with a different action, so both records carry the same call id, room
  // and parties.
  CallSignal call;
  call.callID = QStringLiteral("c7");
  call.room = QStringLiteral("r7");
  call.from = b.userID;
  call.to = a.userID;
  call.action = QStringLiteral("cancel");
  const TextMessage cancel = send(gb, call.encode(), toUser(a.userID, "call"));
  call.action = QStringLiteral("hangup");
  const TextMessage hangup = send(gb, call.encode(), toUser(a.userID, "call"));
  ASSERT_TRUE(drive([&] { return holds(key, cancel.id) && holds(key, hangup.id) && rowOf(key) >= 0; }));
  // The list repaints on the turn after the second record lands.
  test_support::drainEvents();

  const Thread& thread = *hub().threads().find(key);
  // The redundancy check needs the full list beside the record, so the search, the count and the
  // check all work on this one copy.
  const QList<TextMessage> records = thread.messages;
  const auto kept = std::find_if(records.cbegin(), records.cend(), [&](const TextMessage& m) {
    return m.serviceKind == u"call" && !call_signal::isRedundantCall(m, records);
  });
  // Must hold before the iterator is dereferenced for the preview below. Which of the two records
  // is kept is left open.
  ASSERT_NE(kept, records.cend());
  EXPECT_EQ(std::count_if(records.cbegin(), records.cend(),
                          [&](const TextMessage& m) {
                            return m.serviceKind == u"call" && !call_signal::isRedundantCall(m, records);
                          }),
            1)
      << "one of the two closing records counts";
  EXPECT_EQ(view()->shown(rowOf(key)).line, call_signal::callPreview(*kept, a.userID));
}

TEST_F(ChatListE2E, TheServicesGatewayStopsThePillShowsAfterTheOfflineTimeAndEnterBringsTheLinkBack) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  // Key focus needs an active window; without it the badge could not take the focus later on.
  QApplication::setActiveWindow(window.get());
  LinkBadge* badge = pane()->chatList()->header()->badge();
  EXPECT_TRUE(badge->isHidden());
  // Connected before the link drops, so an announcement made too early would be counted too.
  QSignalSpy announced(badge, &LinkBadge::announced);
  service.gateway().setDown(true);
  ASSERT_TRUE(drive([&] { return hub().gateway().linkState.value() != LinkState::online; }));
  test_support::drainEvents();
  EXPECT_TRUE(badge->isHidden()) << "a fresh drop is still connecting";
  // Time moves on in steps of 100ms here, because the pill waits for the offline time to run out.
  ASSERT_TRUE(drive([&] { return !badge->isHidden(); }, 100ms));
  EXPECT_EQ(hub().gateway().linkState.value(), LinkState::failed);
  EXPECT_EQ(badge->toolTip(), l10n::L(QStringLiteral("点按重新连接")));
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(badge);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text(QAccessible::Name), l10n::L(QStringLiteral("网络连接异常")));
  ASSERT_EQ(announced.size(), 1) << "the failure is announced when it shows";
  EXPECT_EQ(announced.first().first().toString(), l10n::L(QStringLiteral("网络连接异常")));

  // Back up: no time passes, so no back-off ends; the pressed pill alone
  // brings the link back.
  service.gateway().setDown(false);
  badge->setFocus();
  ASSERT_TRUE(badge->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return hub().gateway().linkState.value() == LinkState::online; }, 0ms));
  test_support::drainEvents();
  EXPECT_TRUE(badge->isHidden());
  // Still one: coming back online is not announced.
  EXPECT_EQ(announced.size(), 1);
}

}  // namespace
