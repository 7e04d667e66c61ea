/*
 * Brings the home page up in two stages and then keeps it current. The local stage restores saved
 * state and shows the page; the remote stage reloads, registers the device, links the gateway,
 * catches up on history and finally starts the poll. Catch-up, pull-to-refresh and poll turns all
 * go through the same reloading, history and friends families. Since failures are swallowed around
 * many waits, the code tests whether the owner still exists after them before it touches the page
 * state again.
 */
#include "home/families/home_startup.h"

#include <utility>

#include "calls/call_native.h"
#include "core/local_store.h"
#include "core/scoped_sleep.h"
#include "home/ports/liveness.h"
#include "home/ports/rosters.h"
#include "home/ports/staging.h"
#include "home/ports/unread.h"
#include "home/ports/devices.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/ports/standing_rules.h"
#include "home/ports/reads.h"
#include "home/ports/targets.h"
#include "home/ports/friends.h"
#include "home/session/groups_store.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "social/social_api.h"
#include "core/offline_push_io.h"
#include "core/platform_bridge_io.h"
#include "core/server_route.h"
#include "core/shadow_inbox.h"
#include "core/with_timeout.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "kit/l10n.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "moments/home_moments.h"

using l10n::L;
using namespace std::chrono_literals;

// ------------------------------------------------------------ start-up

QCoro::Task<void> HomeStartup::boot() { return owner_bound::quietly(runBoot()); }

// Restores what is stored on this device, in an order that matters, and opens the wanted chat
// before any network work begins.
QCoro::Task<void> HomeStartup::runBoot() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString me = h.session().userID;

  h.groups().restoreLeft();
  h.people().restoreErased();
  // The threads' save leaves out channels not joined: the channels first.
  h.channelApi().restoreChannels();
  co_await live(h.cache().restoreLocal());
  // Needs both the left groups restored above and the threads just read.
  h.cache().dropLeftThreads();

  h.profile().restoreAlerts();
  // The host rings with what this account's settings chose.
  if (CallNative* host = h.callNative()) host->setRingtone(h.profile().ringSound());
  h.people().restoreFriendNotices();
  h.profile().setDeviceId(LocalStore::deviceID());
  // Both marks are set in one update, so a redraw does not see one without the other.
  h.update([&] {
    h.startup().finishLoading();
    h.startup().markBooted();
  });

  // A notification opened during start-up wins over the page's own key.
  QString target = h.ui().pendingOpen.value_or(h.openKey());
  // Cleared once read, so the same notification is not opened again later.
  h.ui().pendingOpen.reset();
  if (!target.isEmpty()) h.families().targets().openTarget(target);
  if (!h.shown()) co_return;

  // Not awaited: boot() completes with the local stage while the remote one runs on.
  bootRemote();
  platform_bridge_io::bridgeKeepAlive(h.hostMedia());
}

// Each step stands alone: a failed reload or device registration does not stop the ones after it.
// A forced sign-out or a page no longer shown does.
QCoro::Task<void> HomeStartup::bootRemote() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  h.startup().noteNoticeSync(h.timers().nowMs());
  try {
    QCoro::Task<void> reload = h.families().reloading().reload(false, false);
    co_await std::move(reload);
  } catch (...) {
  }
  // The catch-all above also swallows the end of the owner, so this must be tested before `h` is
  // used at all.
  if (!held) co_return;
  if (h.profile().wasKicked() || !h.shown()) co_return;
  try {
    QCoro::Task<void> device = h.families().devices().syncDevice();
    co_await std::move(device);
  } catch (...) {
  }
  if (!held) co_return;
  if (h.profile().wasKicked() || !h.shown()) co_return;

  // Push, inboxes and channels start only after the device step, where this session may have
  // turned out to be signed out.
  offline_push_io::bindPushAccounts(h.session().userID);
  h.cache().registerPush();
  h.inboxes().start(h.session().email);
  h.channelApi().refreshAnnounce();
  h.channelApi().syncChannels();

  // QCoro tasks start when called, so linking and catching up run side by side; the awaits below
  // only collect them.
  QCoro::Task<void> link = connect();
  QCoro::Task<void> caught = runCatchUp(false, true);
  co_await held(std::move(link));
  co_await live(std::move(caught));
  if (h.profile().wasKicked()) co_return;

  try {
    QCoro::Task<void> friends = h.families().friends().syncFriends();
    co_await std::move(friends);
  } catch (...) {
  }
  if (!live) co_return;
  h.families().history().applyCursors();
  try {
    // Peers are included here, after the reload and the friends sync have had their chance to fill
    // the lists the check draws its IDs from.
    QCoro::Task<void> standing = h.families().standingRules().checkStandingOf(true);
    co_await std::move(standing);
  } catch (...) {
  }
  if (!live) co_return;
  h.moments().refreshBadge();
  // A running poll is kept, so there is one timer. The lambda drops the task, so the timer does
  // not wait for one turn to end before the next.
  if (!poll_.active()) poll_ = h.timers().repeating(8s, [this] { pollTick(); });
}

QCoro::Task<void> HomeStartup::connect() {
  const OwnerBound held = hub_guard::whileAlive(hub_);
  try {
    QCoro::Task<void> link = hub_.gateway().connect();
    co_await std::move(link);
  } catch (...) {
  }
  (void)held;
}

QCoro::Task<void> HomeStartup::catchUp(bool show) { return owner_bound::quietly(runCatchUp(true, show)); }

QCoro::Task<void> HomeStartup::runCatchUp(bool quiet, bool show) {
  HomePageState& h = hub_;
  // The flag stays set through the closing sleep too, so a call during that time also does
  // nothing.
  if (h.startup().catchingUp() || !h.shown()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  TimerSource& timers = h.timers();
  h.startup().beginCatchUp();
  const qint64 started = timers.monotonicMs();
  if (show) h.update([&] { syncing_ = true; });

  try {
    QCoro::Task<void> pull = h.families().history().pullHistory(quiet);
    // The pull gets 25 s; a failure or timeout is swallowed below, so that the catch-up flag is
    // still cleared.
    QCoro::Task<void> limited = withTimeout(std::move(pull), 25s, timers);
    co_await std::move(limited);
  } catch (...) {
  }
  if (!held) co_return;
  if (show) {
    // The indicator never flashes.
    const qint64 left = 700 - (timers.monotonicMs() - started);
    // A pull of 250 ms is followed by a 450 ms wait; one of 900 ms leaves -200 and no wait.
    if (left > 0) {
      co_await held(sleepWithin(timers, std::chrono::milliseconds(left), h.scope()));
    }
  }
  h.startup().endCatchUp();
  if (!h.shown()) co_return;
  if (syncing_) h.update([&] { syncing_ = false; });
  h.families().liveness().tickPresence(true);
}

// ------------------------------------------------------------ link and network

void HomeStartup::onLinkState(LinkState state) {
  if (!hub_.shown()) return;
  hub_.update([&] {
    // Coming online does not clear the mark; only linkBackUp does.
    if (state != LinkState::online) linkDropped_ = true;
  });
}

// Reads and clears in one step: the first call after a drop gives true, the next false. The mark
// starts as true, so the very first call reports true as well.
bool HomeStartup::linkBackUp() { return std::exchange(linkDropped_, false); }

void HomeStartup::onNetwork(bool online) {
  HomePageState& h = hub_;
  // Done even when the page is not shown, because the old place no longer holds on a new network.
  h.families().devices().dropPlace();
  if (!h.shown()) return;
  h.freshConnections();
  // Makes the next poll turn reload without waiting for its fourth turn.
  h.startup().askReload();
  if (online) h.route().locate(true);
  h.gateway().networkChanged(online);
  if (online) hub_.inboxes().wake();
}

void HomeStartup::retryLink() {
  if (!hub_.shown()) return;
  hub_.gateway().wake();
  hub_.inboxes().wake();
}

QCoro::Task<void> HomeStartup::pullToRefresh() { return owner_bound::quietly(refresh()); }

// Runs three jobs at once and reports their failures in a single toast.
QCoro::Task<void> HomeStartup::refresh() {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  TimerSource& timers = h.timers();
  const qint64 started = timers.monotonicMs();
  if (h.gateway().linkState.value() != LinkState::online) retryLink();

  std::vector<QCoro::Task<void>> jobs;
  // Each job starts as it is pushed, so the loop below takes about as long as the slowest, not the
  // sum.
  jobs.push_back(h.families().reloading().reload(false, true));
  jobs.push_back(h.families().history().pullHistory(false));
  jobs.push_back(h.families().friends().syncFriends());
  bool failed = false;
  for (QCoro::Task<void>& job : jobs) {
    try {
      co_await std::move(job);
    } catch (...) {
      // The failure is only noted, so the remaining jobs are still awaited.
      failed = true;
    }
    if (!held) co_return;
  }
  if (failed && h.shown()) h.toast(L(QStringLiteral("网络异常，请检查")));
  // Keeps the refresh going for at least a second: jobs done after 300 ms leave 700 ms to sleep.
  const qint64 left = 1000 - (timers.monotonicMs() - started);
  if (left > 0) co_await sleepWithin(timers, std::chrono::milliseconds(left), h.scope());
}

// ------------------------------------------------------------ the poll

QCoro::Task<void> HomeStartup::pollTick() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);

  // 1. The own standing, every tick, even while ending.
  const int standing = ++standingTicks_;
  try {
    // Peers are asked about on every fourth turn, about 32 s apart at 8 s a turn; the own standing
    // on each.
    QCoro::Task<void> check = h.families().standingRules().checkStandingOf(standing % 4 == 0);
    co_await std::move(check);
  } catch (...) {
  }
  if (!held) co_return;
  if (!h.shown() || h.startup().ending()) co_return;

  // 3. Friends and a quiet reload.
  const int reloads = ++reloadTicks_;
  // Normally every fourth counted turn, but at once when a reload was asked for, and on each turn
  // while the link is not online. Turns that ended above are not counted, so this counter can lag
  // behind standingTicks_.
  if (reloads % 4 == 0 || h.startup().reloadPending() || h.gateway().linkState.value() != LinkState::online) {
    // Taken before the waits, so a request made during the reload is not taken along with it.
    h.startup().takeReload();
    h.startup().noteNoticeSync(h.timers().nowMs());
    try {
      QCoro::Task<void> friends = h.families().friends().syncFriends();
      // Shares its try with the reload, so a failed friends sync skips the reload for this turn.
      co_await held(std::move(friends));
      QCoro::Task<void> reload = h.families().reloading().reload(true, true);
      co_await std::move(reload);
    } catch (...) {
    }
    if (!held) co_return;
  }

  // 4. A quiet history pull, then the read cursors.
  try {
    QCoro::Task<void> pull = h.families().history().pullHistory(true);
    co_await std::move(pull);
  } catch (...) {
  }
  if (!held) co_return;
  h.families().history().applyCursors();
  if (!h.shown()) co_return;

  // 6. Channels.
  const Thread* open = h.keys().active();
  const bool openChannel = open && !open->isGroup && h.channelApi().joined(open->id) && h.keys().viewing(*open);
  const int channels = ++channelTicks_;
  // With a joined channel the sync comes every second turn, about 16 s; with none every eighth,
  // about 64 s. A joined channel in view is synced on each turn.
  const int period = h.channelApi().anyJoined() ? 2 : 8;
  if (channels % period == 0 || openChannel) h.channelApi().syncChannels();
  if (openChannel) h.channelApi().refreshViews(open->id, false);

  // 7. Announcements and the moments badge.
  if (++badgeTicks_ % 4 == 0) {
    h.channelApi().refreshAnnounce();
    h.moments().refreshBadge();
  }

  // 8. The open group's seen list and pin roles.
  open = h.keys().active();
  if (open && open->isGroup && h.keys().viewing(*open)) {
    // Copied, because the thread behind `open` may be gone after the waits.
    const QString groupID = open->id;
    try {
      QCoro::Task<void> seen = h.families().reads().loadSeen(groupID);
      co_await std::move(seen);
    } catch (...) {
    }
    // Tests `live`, not `held`: the pin roles are of use only while the page is shown.
    if (!live) co_return;
    try {
      QCoro::Task<void> roles = h.families().rosters().loadPinRole(groupID, true);
      co_await std::move(roles);
    } catch (...) {
    }
  }
}
