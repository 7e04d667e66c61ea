/*
 * Lets a home state run with scripted parts in place of its real families, so a test can watch or
 * steer one family by itself. A test passes a maker from `standIn`; when the hub calls it, the
 * fake is built, its hooks are filled in and ownership goes to the hub. Hooks are looked up at the
 * time of the call, so they can also be changed later through a pointer to the fake, as long as
 * the hub keeps it. Methods without a hook give a fixed answer.
 */
#pragma once

// Stand-ins for the families behind the reads, targets, accounts, glue,
// settings and rail ports. Each call goes to its `when…` hook when the test
// set one, else does nothing and answers empty.
#include <functional>
#include <memory>

#include "core/account_standing.h"
#include "home/ports/accounts.h"
#include "home/ports/glue.h"
#include "home/ports/rail_source.h"
#include "home/ports/reads.h"
#include "home/ports/settings_sections.h"
#include "home/ports/targets.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "core/saved_accounts.h"

namespace home_fixture {

// The maker of a stand-in, set up by `setUp` before the hub takes it.
template <typename Fake>
auto standIn(std::function<void(Fake&)> setUp = {}) {
  // The maker holds its own copy of `setUp`, so it can be called more than once and after the
  // caller's function is gone. The hooks are in place before the hub gets the fake, so even its
  // first call reaches them.
  return [setUp](HomePageState&) {
    auto fake = std::make_unique<Fake>();
    if (setUp) setUp(*fake);
    return fake;
  };
}

// Three of the hooks are plain functions, while `whenLoadSeen` returns a task, so a test can keep
// the load waiting and finish it when it likes.
class FakeReads : public Reads {
 public:
  std::function<void(Thread&)> whenMarkSeen;
  std::function<void(const QString& threadKey, const QString& userIDs)> whenRemoteRead;
  std::function<QCoro::Task<void>(QString groupID)> whenLoadSeen;
  std::function<void(const QString& threadKey, qint64 seq)> whenTellRead;

  QCoro::Task<void> markSeen(Thread& thread) override {
    // An empty std::function throws when called, hence the test before each hook. QCoro tasks
    // start at once, so the hook has run by the time the caller gets the task.
    if (whenMarkSeen) whenMarkSeen(thread);
    co_return;
  }
  void onRemoteRead(const QString& threadKey, const QString& userIDs) override {
    if (whenRemoteRead) whenRemoteRead(threadKey, userIDs);
  }
  QCoro::Task<void> loadSeen(QString groupID) override {
    if (whenLoadSeen) co_await whenLoadSeen(std::move(groupID));
  }
  void tellRead(const QString& threadKey, qint64 seq) override {
    if (whenTellRead) whenTellRead(threadKey, seq);
  }
  void dropReadTells() override {}
};

class FakeTargets : public Targets {
 public:
  std::function<void(const QString& target)> whenOpenTarget;

  void openTarget(const QString& target) override {
    if (whenOpenTarget) whenOpenTarget(target);
  }
};

// The hooks for switching and logging out return tasks that are awaited here, so the caller stays
// suspended until the test's task ends.
class FakeAccounts : public Accounts {
 public:
  std::function<void(const QString& title)> whenShadowAlert;
  std::function<void(const SavedAccount&, const AccountStanding&)> whenShadowGone;
  // The arguments come by value because the task may outlive the call that started it; references
  // could dangle after the first suspension.
  std::function<QCoro::Task<void>(SavedAccount account, QString openKey)> whenSwitchAccount;
  std::function<QCoro::Task<void>()> whenFinishLogout;
  std::function<QList<RailAccount>()> whenRailAccounts;
  std::function<void(const SavedAccount&)> whenRailSwitchAccount;

  // Only the title reaches the hook; the other five texts are dropped, so a test cannot check them
  // here.
  void shadowAlert(const QString& title, const QString&, const QString&, const QString&, const QString&,
                   const QString&) override {
    if (whenShadowAlert) whenShadowAlert(title);
  }
  void shadowGone(const SavedAccount& account, const AccountStanding& standing) override {
    if (whenShadowGone) whenShadowGone(account, standing);
  }
  QCoro::Task<void> switchAccount(SavedAccount account, QString openKey) override {
    if (whenSwitchAccount) co_await whenSwitchAccount(std::move(account), std::move(openKey));
  }
  QCoro::Task<void> addAccount() override { co_return; }
  QCoro::Task<void> openForAccount(QString) override { co_return; }
  QCoro::Task<void> logout() override { co_return; }
  QCoro::Task<void> finishLogout() override {
    if (whenFinishLogout) co_await whenFinishLogout();
  }
  QList<RailAccount> railAccounts() const override { return whenRailAccounts ? whenRailAccounts() : QList<RailAccount>{}; }
  void railSwitchAccount(const SavedAccount& account) override {
    if (whenRailSwitchAccount) whenRailSwitchAccount(account);
  }
};

// Calls are refused for every thread, so code that asks `canCall` first does not go on to start
// one.
class FakeGlue : public Glue {
 public:
  std::function<void()> whenOpenMoments;

  void openMoments() override {
    if (whenOpenMoments) whenOpenMoments();
  }
  bool canCall(const Thread&) const override { return false; }
  QCoro::Task<void> startCall(QString) override { co_return; }
  // Hands back the name it was given, not an empty one, so texts built from it stay readable.
  QString momentName(const QString&, const QString& name) const override { return name; }
  void momentPerson(QObject*, const QString&) override {}
  void openSharedMoment(const QString&, const QString&, const QString&) override {}
  SharedTabsInputs sharedTabs(const Thread&, const QString&) override { return {}; }
};

// The hooks are asked again on each read, so a test can change the unread count or the recent
// chats between two looks. Unset, the rail shows no chats and nothing unread.
class FakeRailSource : public RailSource {
 public:
  std::function<QList<QvRailChat>()> whenRecents;
  std::function<int()> whenChatsUnread;
  std::function<void()> whenAllChats;

  bool railCanGoBack() const override { return false; }
  void railBack() override {}
  int railMomentsUnread() const override { return 0; }
  int railChatsUnread() const override { return whenChatsUnread ? whenChatsUnread() : 0; }
  QList<QvRailChat> railRecents() const override { return whenRecents ? whenRecents() : QList<QvRailChat>{}; }
  void railAllChats() override {
    if (whenAllChats) whenAllChats();
  }
  void railOpenChat(const QString&) override {}
  void railMoments() override {}
};

}  // namespace home_fixture
