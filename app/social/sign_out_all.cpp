/*
 * Signs every saved account out of this device. signOutEverywhere first collects the stored
 * sessions, because the leaving requests need their tokens and the wipe removes them. It starts
 * one leave() per session side by side and waits on their shared Pending until all have ended or
 * the limit passes. Only then does it stop the background work and forget the stored data, so a
 * failing server delays the wipe at most by the limit.
 */
#include "social/sign_out_all.h"

#include <memory>

#include "core/local_store.h"
#include "core/net_line.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_io.h"
#include "core/push_sync.h"
#include "core/shadow_inbox.h"
#include "core/shared_task.h"
#include "core/with_timeout.h"
#include "social/social_api.h"

namespace sign_out_all {

namespace {

// Settles `all` when the last of `remaining` steps ends.
struct Pending {
  int remaining = 0;
  std::shared_ptr<async_detail::Outcome<void>> all = std::make_shared<async_detail::Outcome<void>>();

  void ended() {
    if (--remaining == 0 && !all->settled()) all->succeed();
  }
};

QCoro::Task<void> leave(NetLine line, Session session, QString deviceID, QString pushID, ScopeToken scope,
                        std::shared_ptr<Pending> pending) {
  try {
    SocialApi api(line, session, scope);
    auto own = co_await api.findUser(session.userID);
    // dropDevices throws for an account without a record of its own, hence the look first. Given a
    // device ID it removes that device alone and does not consult the "_gone" argument.
    if (own) {
      auto left = co_await api.dropDevices(QStringLiteral("_gone"), deviceID);
      (void)left;
    }
  } catch (...) {
    // An unreachable server keeps this device listed; the wipe goes on.
  }
  if (scope.alive()) {
    try {
      co_await PushSync::drop(line, session, pushID);
    } catch (...) {
    }
  }
  pending->ended();
}

QCoro::Task<void> allEnded(std::shared_ptr<async_detail::Outcome<void>> all) {
  co_await async_detail::OutcomeWaiter<void, true>(std::move(all));
}

}  // namespace

QCoro::Task<void> signOutEverywhere(NetLine line, platform_bridge_io::HostMedia media, QString pushID,
                                    std::weak_ptr<ShadowInbox> inboxes, ClearCache clearCache) {
  const QList<SavedAccount> accounts = co_await LocalStore::readAccounts();
  const QString deviceID = LocalStore::deviceID();
  QList<Session> sessions;
  for (const SavedAccount& account : accounts) {
    const std::optional<StoredSession> stored = co_await LocalStore::readSession(account.email);
    if (stored) {
      sessions << Session{stored->userID, stored->imToken, stored->chatToken, account.email, stored->qvSession};
    }
  }

  // Leaving steps still running at the limit are abandoned with this scope.
  OwnerScope leaving;
  if (!sessions.isEmpty()) {
    auto pending = std::make_shared<Pending>();
    // Set in full before the first leave(): QCoro tasks start running at the call, and one that
    // ended at once would otherwise bring the count to zero too early.
    pending->remaining = static_cast<int>(sessions.size());
    for (const Session& session : sessions) leave(line, session, deviceID, pushID, leaving.token(), pending);
    try {
      QCoro::Task<void> waiting = allEnded(pending->all);
      co_await withTimeout(std::move(waiting), kLeaveLimit, line.timers());
    } catch (const TimeoutError&) {
    }
  }
  leaving.cancel();

  platform_bridge_io::bridgeStopAlive(media);
  if (std::shared_ptr<ShadowInbox> watching = inboxes.lock()) co_await watching->stop();
  co_await LocalStore::forgetEverything();
  if (clearCache) {
    try {
      QCoro::Task<void> clearing = clearCache();
      co_await std::move(clearing);
    } catch (...) {
    }
  }
}

}  // namespace sign_out_all
