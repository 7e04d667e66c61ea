/*
 * Checks who may mute, remove or report whom in a group, first as a plain table of permissions,
 * then end to end. The end-to-end tests call the home's families, let a fake window or a real
 * dialog answer the questions, and read the outcome from three places: the service's stored state,
 * the count of requests per path, and the last toast. A task that must be caught half way is
 * started with track() and pushed on until a condition holds. Two tests destroy the hub at that
 * point to prove that a late answer has no effect.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "conversation/conversation.h"
#include "home/families/home_handover.h"
#include "home/families/home_moderation.h"
#include "home/families/home_reactions.h"
#include "home/ports/rosters.h"
#include "home/session/groups_store.h"
#include "kit/zk_menus.h"
#include "social/mute_picker.h"
#include "social/report_api.h"
#include "social/report_dialog.h"
#include "conversation/conversation_inputs.h"
#include "core/chat_api.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"

namespace {

using namespace actions_test;
using json_read::Json;

// The cases below pass role 20 for a plain member, 60 for an administrator and 100 for the owner.
// A mute end left at 0 stands for a member who is not muted.
GroupMember memberOf(const QString& userID, qint64 role, qint64 muteEnd = 0) {
  GroupMember m;
  m.userID = userID;
  m.roleLevel = role;
  m.muteEndTime = muteEnd;
  return m;
}

// Each row is one call of canDrop. The room's owner is "own", so a row acts as the owner when its
// me is "own"; "amy" acts as an administrator and "max2" as a plain member.
TEST(Moderation, WhoMayRemoveOrMuteWhom) {
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.ownerUserID = QStringLiteral("own");
  struct Case {
    const char* name;
    QString me;
    // Handed to canDrop as it stands: true in the rows of the owner and the administrator, false
    // in the plain member's.
    bool managed;
    QString kickPolicy;
    GroupMember target;
    // True asks about removing the target, false about muting. With policy "owner", amy may mute
    // max but not remove him, so the two answers can differ for one pair of people.
    bool kick;
    bool muteAdminMuted;  // the target is in the admin-muted set
    bool may;
  };
  const GroupMember plain = memberOf(QStringLiteral("max"), 20);
  const GroupMember admin2 = memberOf(QStringLiteral("ann"), 60);
  const QList<Case> cases{
      {"the owner mutes a member", "own", true, "owner", plain, false, false, true},
      {"the owner removes an administrator", "own", true, "owner", admin2, true, false, true},
      {"never myself", "own", true, "owner", memberOf(QStringLiteral("own"), 100), false, false, false},
      {"never the owner", "amy", true, "admin", memberOf(QStringLiteral("own"), 100), true, false, false},
      {"an administrator mutes a member by default", "amy", true, "owner", plain, false, false, true},
      {"but removes only under the admin policy", "amy", true, "owner", plain, true, false, false},
      {"under it, a member", "amy", true, "admin", plain, true, false, true},
      {"never another administrator", "amy", true, "admin", admin2, true, false, false},
      {"not one the service muted", "amy", true, "admin", plain, false, true, false},
      {"the owner still may", "own", true, "admin", plain, false, true, true},
      {"a plain member may not", "max2", false, "admin", plain, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each row, so that one row's kick policy can't leak into the next.
    GroupRoom r = room;
    r.kickPolicy = c.kickPolicy;
    const QSet<QString> muted = c.muteAdminMuted ? QSet<QString>{c.target.userID} : QSet<QString>{};
    EXPECT_EQ(home_moderation::canDrop(r, c.target, c.me, c.managed, muted, c.kick), c.may);
  }
}

// Returns the folder for the screenshots and creates it, parents included, on every call, because
// saving an image doesn't create folders. An empty PAVLOR_SHOTS counts as unset and falls back to
// the temp folder.
QString shotDir() {
  const QString dir = QDir::tempPath() + QStringLiteral("/pavlor_shots");
  const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
  QDir().mkpath(wanted.isEmpty() ? dir : wanted);
  return wanted.isEmpty() ? dir : wanted;
}

// Sends the key to whatever holds the focus, as a real keyboard would, so a test also proves where
// the focus is. A failed assertion here leaves just this helper; the calling test runs on.
void press(int key, const QString& text = {}) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &up);
}

// Adds a visible window for real pickers and dialogs, and a group "g1" that "own" owns with "max"
// as its other member.
class ModerationE2E : public ActionsE2E {
 protected:
  void SetUp() override {
    // The base goes first, since the accounts and the service used below come from it.
    ActionsE2E::SetUp();
    window.resize(720, 560);
    window.show();
    owner = account(QStringLiteral("own"));
    member = account(QStringLiteral("max"));
    service.state().groups().create(QStringLiteral("g1"), owner.userID, {member.userID}, 1);
  }
  void TearDown() override {
    // The hub goes before the base's teardown, and the drain lets events queued by its destruction
    // run while the fixture still stands.
    hub.reset();
    test_support::drainEvents();
    ActionsE2E::TearDown();
  }
  // The tests read the first room and the roster of "g1" right after this, so both loads are run
  // to their end here, groups before the role.
  void startOwner(const std::function<void()>& tune) {
    start(owner, tune);
    loadGroups(*hub);
    run(hub->families().rosters().loadPinRole(QStringLiteral("g1"), true));
  }
  // Returns a copy from the hub's roster, so a test may change it freely. A missing member marks
  // the test as failed but still yields an empty record.
  GroupMember cached(const QString& userID) {
    for (const GroupMember& m : hub->groups().members().value(QStringLiteral("g1"))) {
      if (m.userID == userID) return m;
    }
    ADD_FAILURE() << "no member " << userID.toStdString();
    return {};
  }

  QWidget window;
  Session owner, member;
};

TEST_F(ModerationE2E, TheOwnerMutesForTenMinutesByKeyboardAndAMuteInSecondsOffersUnmute) {
  startOwner([this]() {
    // The real picker replaces the fake answer here, so the keys below work the actual menu.
    fakeWindow->onPickMuteSeconds = [this](QRect global) { return mute_time::pickMuteSeconds(&window, global); };
  });
  const GroupRoom room = hub->groups().rooms().value(0);
  const int rosterLoads = requests(QStringLiteral("/api/group/get_group_member_list"));
  // Tracked rather than run to the end: the task stays suspended until a length is picked, and the
  // test itself has to pick it.
  auto muting = track(hub->families().moderation().toggleMute(room, cached(member.userID), window.geometry()));
  // Keys wait until the route's value has reached 1 and all six entries exist.
  ASSERT_TRUE(test_support::spinUntil([&] {
    auto* route = window.findChild<ZkRoute*>();
    return route && route->value() >= 1 && window.findChildren<ZkMenuAction*>().size() == 6;
  }));
  test_support::drainEvents();
  press(Qt::Key_Down);
  ASSERT_TRUE(qobject_cast<ZkMenuAction*>(QApplication::focusWidget()));
  test_support::drainEvents();
  window.grab().save(shotDir() + QStringLiteral("/mute_picker.png"));
  press(Qt::Key_Enter);  // the first length, ten minutes
  ASSERT_TRUE(drive([&] { return muting->done; }, 0ms));
  const auto* stored = service.state().groups().find(QStringLiteral("g1"));
  // An exact comparison: 600,000 ms are ten minutes, and it holds because the test's clock stands
  // still between the pick and this line.
  EXPECT_EQ(stored->muteEnd.value(member.userID), clock.nowMs() + 600'000);
  // The mute must be followed by a fresh load of the roster, or the home would go on showing the
  // old mute end.
  EXPECT_GT(requests(QStringLiteral("/api/group/get_group_member_list")), rosterLoads);
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已禁言"));

  // The roster now holds the end; a stored end in seconds still ahead unmutes.
  GroupMember inSeconds = cached(member.userID);
  ASSERT_GT(inSeconds.muteEndTime, 0);
  // If the clock read 1,700,000,000,000 ms, this would give 1,700,000,060. Taken as milliseconds
  // that is long past, and toggleMute would ask for a length instead of lifting the mute.
  inSeconds.muteEndTime = (clock.nowMs() + 60'000) / 1000;
  run(hub->families().moderation().toggleMute(room, inSeconds, window.geometry()));
  EXPECT_EQ(requests(QStringLiteral("/api/group/cancel_mute_group_member")), 1);
  EXPECT_FALSE(service.state().groups().find(QStringLiteral("g1"))->muteEnd.contains(member.userID));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已解除禁言"));
}

TEST_F(ModerationE2E, RemovingAsksTwiceAndLeavingThePickerSendsNothing) {
  bool yes = false;
  // Shared between the test and the suspended picker, so that the test can choose the moment of
  // the answer.
  std::shared_ptr<async_detail::Outcome<std::optional<qint64>>> picked;
  startOwner([&]() {
    fakeWindow->onConfirmTwice = [&](QString, QString, QString) -> QCoro::Task<bool> { co_return yes; };
    fakeWindow->onPickMuteSeconds = [&](QRect) -> QCoro::Task<std::optional<qint64>> {
      picked = std::make_shared<async_detail::Outcome<std::optional<qint64>>>();
      // The coroutine keeps its own reference to the outcome it waits on, so it doesn't depend on
      // the picked variable after it resumes.
      const auto held = picked;
      std::optional<qint64> answer = co_await async_detail::OutcomeWaiter<std::optional<qint64>, false>(held);
      co_return answer;
    };
  });
  const GroupRoom room = hub->groups().rooms().value(0);
  // yes is still false, so the double question is refused and no request may leave.
  run(hub->families().moderation().kickMember(room, cached(member.userID)));
  EXPECT_EQ(requests(QStringLiteral("/svc/group/kick_member")), 0);
  yes = true;
  run(hub->families().moderation().kickMember(room, cached(member.userID)));
  EXPECT_FALSE(service.state().groups().find(QStringLiteral("g1"))->members.contains(member.userID));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已踢出群聊"));

  // The page goes while the picker is open: the late answer sends nothing.
  GroupMember again = memberOf(member.userID, 20);
  // The member was removed above, so the record is built by hand. Its mute end of 0 makes
  // toggleMute ask for a length.
  auto muting = track(hub->families().moderation().toggleMute(room, again, QRect()));
  // A set outcome proves that the picker was reached. Dropping the hub earlier would test a
  // different moment.
  ASSERT_TRUE(drive([&] { return picked != nullptr; }, 0ms));
  hub.reset();
  // A valid length, not a cancelled pick: the missing request below can then be put down to the
  // hub being gone.
  picked->succeed(std::optional<qint64>(600));
  ASSERT_TRUE(drive([&] { return muting->done; }, 0ms));
  EXPECT_EQ(requests(QStringLiteral("/api/group/mute_group_member")), 0);
}

TEST_F(ModerationE2E, AReportNeedsAReasonAndEndsInOneOfThreeToasts) {
  QList<std::optional<QString>> answers;
  startOwner([&]() {
    fakeWindow->onReportReason = [&](QString) -> QCoro::Task<std::optional<QString>> {
      // An empty queue answers like a dismissed dialog. Each expected question takes one entry, in
      // order.
      co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    };
  });
  TextMessage m = home_fixture::text(QStringLiteral("x1"), member.userID, QStringLiteral("g1"), clock.nowMs(), 7,
                                     QStringLiteral("buy now"));
  // The first report is dismissed, the second gets a reason of blanks alone. Both must end without
  // a request.
  answers = {std::nullopt, QStringLiteral("   ")};
  run(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  run(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  EXPECT_EQ(requests(QStringLiteral("/svc/report")), 0);

  answers = {QStringLiteral("其他：spam")};
  run(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  // A reference into the service's state, so the later size check sees the list as it is by then.
  const auto& reports = localservice::InboxState::of(service.state()).reports;
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].first, owner.userID);
  // Compares the whole serialized body, so the order of the keys and the empty media fields count
  // as well.
  EXPECT_EQ(reports[0].second.dump(),
            R"({"groupID":"g1","messageID":"x1","seq":7,"sendID":")" + member.userID.toStdString() +
                R"(","sendTime":)" + std::to_string(m.sendTime) +
                R"(,"text":"buy now","mediaKind":"","mediaURL":"","reason":"其他：spam"})");
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已提交举报，我们会尽快处理"));

  // A report the service refuses, and one that reaches no server.
  service.state().groups().find(QStringLiteral("g1"))->members.removeAll(owner.userID);
  answers = {QStringLiteral("诈骗")};
  run(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  // The reporter was taken out of the group on the service, so the second report is refused and
  // the list stays at one.
  EXPECT_EQ(reports.size(), 1);
  EXPECT_NE(toasts.value(toasts.size() - 1), QStringLiteral("已提交举报，我们会尽快处理"));
  // Keeps report requests unanswered until the test fails or answers them by hand.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("/report")); };
  answers = {QStringLiteral("诈骗")};
  auto held = track(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  // last() is checked for a found index before it is used to look into the sent requests.
  ASSERT_TRUE(drive([&] { return http.last(QStringLiteral("/report")) >= 0 && http.sent[http.last(QStringLiteral("/report"))].pending(); }, 0ms));
  http.fail(http.last(QStringLiteral("/report")), QStringLiteral("connection refused"));
  ASSERT_TRUE(drive([&] { return held->done; }, 0ms));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("暂时连不上"));

  // The page goes while the report is on its way.
  answers = {QStringLiteral("诈骗")};
  // Counted rather than compared by text, since the toasts of the earlier reports are still in the
  // list.
  const int before = static_cast<int>(toasts.size());
  auto leaving = track(hub->families().moderation().reportMessage(QStringLiteral("g1"), m));
  // The earlier report requests are finished, so a pending last one can only be the new one.
  ASSERT_TRUE(drive([&] { return http.sent[http.last(QStringLiteral("/report"))].pending(); }, 0ms));
  hub.reset();
  // Even a successful answer must show no toast once the hub is gone, yet the task still has to
  // finish.
  http.reply(http.last(QStringLiteral("/report")), social_test::ok());
  ASSERT_TRUE(drive([&] { return leaving->done; }, 0ms));
  EXPECT_EQ(toasts.size(), before);
}

TEST_F(ModerationE2E, TheReportDialogIsWorkedByKeyboard) {
  auto asking = track(ReportDialog::ask(&window, QStringLiteral("举报这条消息")));
  // Looked up without waiting, so ask() has to create the dialog before it first suspends.
  auto* dialog = window.findChild<ReportDialog*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(test_support::spinUntil([&] { return dialog->value() >= 1; }));
  test_support::drainEvents();
  ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog->chips().value(0)));
  // Four steps from the chip at index 0 lead to the one at index 4.
  for (int i = 0; i < 4; ++i) press(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog->chips().value(4)));
  press(Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(dialog->chips().value(4)->isChecked());
  dialog->note()->setFocus();
  QTest::keyClicks(dialog->note(), QStringLiteral("spam"));
  test_support::drainEvents();
  window.grab().save(shotDir() + QStringLiteral("/report_dialog.png"));
  // In the note Enter starts a line; Ctrl+Enter sends.
  press(Qt::Key_Return, QStringLiteral("\r"));
  // The plain Return just pressed must not have finished the dialog.
  EXPECT_FALSE(asking->done);
  EXPECT_EQ(dialog->note()->toPlainText(), QStringLiteral("spam\n"));
  QTest::keyClick(dialog->note(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(test_support::spinUntil([&] { return asking->done; }));
  ASSERT_TRUE(asking->value);
  // Two layers: whether the task delivered a value, and whether that value holds a reason. The
  // note held "spam" and a line break; the reason carries the chip's label and the note without
  // the break.
  EXPECT_EQ(**asking->value, QStringLiteral("其他：spam"));

  auto cancelled = track(ReportDialog::ask(&window, QStringLiteral("举报这条消息")));
  // press() needs a focused widget, so Escape waits for one.
  ASSERT_TRUE(test_support::spinUntil([&] { return QApplication::focusWidget() != nullptr; }));
  press(Qt::Key_Escape);
  ASSERT_TRUE(test_support::spinUntil([&] { return cancelled->done; }));
  // The task delivers a value, but an empty one, which is how a dismissed dialog reads.
  EXPECT_FALSE(*cancelled->value);
}

// The open chat's pin bar and reaction chips reach the families through
// what the home state hands the conversation.
TEST_F(ActionsE2E, ThePinBarAndTheChipsReachTheFamilies) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  TextMessage peer = home_fixture::text(QStringLiteral("p1"), b.userID, a.userID, clock.nowMs() - 60'000, 4,
                                        QStringLiteral("see you at the station at six"));
  TextMessage own = mine(a, QStringLiteral("m1"), clock.nowMs() - 30'000, QStringLiteral("ok, I will bring the map"));
  // Puts the own message right after the peer's, which has 4.
  own.seq = 5;
  t.messages = {peer, own};
  // Pinned while the text still says "six", so the pin and the message differ after the edit
  // below.
  run(hub->families().pins().pinMessage(peer));
  ASSERT_EQ(t.pins.size(), 1);
  // Edited here since: the bar shows the current text.
  t.messages[0].text = QStringLiteral("see you at the station at seven");

  ConversationInputs in = home_handover::inputsFor(*hub, t, true);
  ASSERT_EQ(in.pins.size(), 1);
  EXPECT_EQ(in.pins[0].text, QStringLiteral("see you at the station at seven"));
  ASSERT_TRUE(in.onToggleReaction);
  in.onToggleReaction(peer, QString::fromUtf8("\xF0\x9F\x91\x8D"));
  // The callback gives nothing to wait on, so the reaction is awaited through the thread itself.
  ASSERT_TRUE(drive([&] { return HomeReactions::myReaction(t, a.userID, QStringLiteral("p1")).size() > 0; }, 0ms));
  ASSERT_TRUE(in.onOpenPinned);
  in.onOpenPinned(in.pins[0]);
  EXPECT_EQ(hub->ui().jumpId, QStringLiteral("p1"));
  EXPECT_EQ(hub->ui().jumpSerial, 1);

  clock.advance(2s);  // past the fresh reaction's animation
  in = home_handover::inputsFor(*hub, t, true);
  // The inputs were taken again after the reaction, so the picture can show its chip. The view has
  // no parent and is deleted by hand below.
  auto* view = new Conversation(in, nullptr, clock);
  view->resize(480, 640);
  view->show();
  test_support::drainEvents();
  view->grab().save(shotDir() + QStringLiteral("/pin_bar_and_chips.png"));
  delete view;

  // Must find "m1", the account's own message, and not the peer's "p1".
  ASSERT_TRUE(in.onEditLast());
  ASSERT_TRUE(hub->ui().editing);
  EXPECT_EQ(hub->ui().editing->id, QStringLiteral("m1"));
}

}  // namespace
