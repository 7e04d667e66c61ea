/*
 * Sends a target string to the page or chat it names. Account and announcement targets are handled
 * at once, while the others wait in pendingOpen until startup has booted. A thread target is
 * reduced to one ID and opens through openAlertThread, directly or after openUnknown has searched
 * the other saved accounts. Links go through a chain of parsers in which the first match wins. The
 * hub may be hidden or gone after a wait, so code that continues past one checks its guard and
 * looks threads up by key again.
 */
#include "home/families/home_targets.h"

#include <chrono>
#include <utility>

#include <QStringList>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "core/saved_accounts.h"
#include "home/ports/group_invites.h"
#include "home/ports/unread.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/ports/accounts.h"
#include "home/ports/reads.h"
#include "home/ports/opening.h"
#include "home/ports/side_pages.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "threads/thread.h"
#include "home/session/hub_guard.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/qv_id.h"
#include "social/social_api.h"
#include "stickers/sticker_api.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

bool isAnnounceTarget(const QString& target) {
  return target == u"a:pavlor-official" || target == u"u:pavlor-official" || announce::isAnnounceID(target);
}

// The same link again within this span is a double delivery (the host and
// a click, or a double click), not a new wish.
constexpr qint64 kSameLinkMs = 5000;

}  // namespace

namespace home_targets {

// Must agree with openTarget: what that method handles above its booted() check gives false here.
// So "to:x" gives false, while "link:x" and "applies" give true.
bool waitsForRestore(const QString& target) {
  if (target.isEmpty() || target.startsWith(u"to:") || target.startsWith(u"account:")) return false;
  return !isAnnounceTarget(target);
}

}  // namespace home_targets

void HomeTargets::openTarget(const QString& target) {
  HomePageState& h = hub_;
  if (!h.shown() || target.isEmpty()) return;
  if (target.startsWith(u"to:") || target.startsWith(u"account:")) {
    h.families().accounts().openForAccount(target);
    return;
  }
  if (isAnnounceTarget(target)) {
    h.channelApi().openAnnounce();
    return;
  }
  // pendingOpen has room for one target, so a second one arriving before the boot replaces the
  // first.
  if (!h.startup().booted()) {
    h.ui().pendingOpen = target;
    return;
  }
  if (target.startsWith(u"link:")) {
    openLink(target.mid(5));
    return;
  }
  // The fixed words must be matched before openThreadTarget, which would take a word without a
  // colon for a user ID.
  if (target == u"keepalive") {
    h.window().openPushGuide();
    return;
  }
  if (target == u"applies") {
    openApplies();
    return;
  }
  openThreadTarget(target);
}

void HomeTargets::openApplies() {
  HomePageState& h = hub_;
  platform_bridge_io::bridgeClearAlerts(h.hostMedia(), QStringLiteral("applies"));
  // The chat is popped only in the one-pane layout, where it would cover the requests; with two
  // panes it stays open.
  h.update([&] {
    h.ui().routes.setTab(1);
    h.ui().routes.closeSection();
    h.ui().routes.closeSide();
    if (!h.window().twoPanes()) h.ui().routes.popChat();
  });
  h.families().side().openApplies();
}

void HomeTargets::openThreadTarget(const QString& target) {
  HomePageState& h = hub_;
  const bool isGroup = target.startsWith(u"g:");
  // The prefix is taken to be one letter and a colon: "g:42" gives group 42, "u:7" gives 7, and a
  // bare "7" stays whole.
  QString id = target.contains(u':') ? target.mid(2) : target;
  // Tested before the split below, so an ID that counts as a channel is not cut at an underscore.
  if (!isGroup && channel_api::isChannelID(id)) {
    h.channelApi().openChannelRef(id);
    return;
  }
  // A pair of user IDs names the chat with whoever of them is not me.
  if (!isGroup && id.contains(u'_')) {
    // With me as 7, both "7_9" and "9_7" give 9. "7_7" has no other part, so the last one stands
    // and the chat is with myself. A lone "_" yields no parts and leaves the ID unchanged.
    const QString me = h.session().userID;
    const QStringList parts = id.split(u'_', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
      QString peer = parts.last();
      for (const QString& p : parts) {
        if (p != me) {
          peer = p;
          break;
        }
      }
      id = peer;
    }
  }
  // The target may already be a thread key; if not, the key is rebuilt from the resolved ID, which
  // finds a bare ID or a pair.
  Thread* thread = h.threads().edit(target);
  if (!thread) thread = h.threads().edit(thread_order::key(id, isGroup));
  // An empty chat with a non-friend says little about which account was meant, so the other
  // accounts are searched before it is opened.
  const bool emptyStranger =
      thread && !thread->isGroup && !h.keys().isFriend(thread->id) && thread->messages.isEmpty();
  if (!thread || emptyStranger) {
    // A copy goes along, because openUnknown suspends and a pointer into the store might not
    // outlast that.
    std::optional<Thread> given;
    if (thread) given = *thread;
    openUnknown(id, isGroup, std::move(given));
    return;
  }
  openAlertThread(*thread);
}

QCoro::Task<void> HomeTargets::openUnknown(QString id, bool isGroup, std::optional<Thread> thread) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString key = thread_order::key(id, isGroup);
  const QString myEmail = h.session().email;
  QList<SavedAccount> accounts = h.profile().accounts();
  if (accounts.isEmpty()) {
    auto reading = LocalStore::readAccounts();
    accounts = co_await live(std::move(reading));
  }
  const std::string wanted = key.toStdString();
  for (const SavedAccount& account : std::as_const(accounts)) {
    // The current account is skipped by its email. Stored threads are read by user ID, so an
    // account without one cannot be searched.
    if (account.sameAccount(myEmail) || account.userID.isEmpty()) continue;
    auto reading = LocalStore::readThreads(account.userID, {QStringLiteral("messages")});
    const json_read::Json stored = co_await live(std::move(reading));
    if (!stored.is_object()) continue;
    const auto entry = stored.find(wanted);
    if (entry == stored.end() || !entry->is_object()) continue;
    const auto messages = entry->find("messages");
    // A group counts by its entry alone; a direct chat needs at least one stored message, as an
    // empty entry does not show that the peer wrote to that account.
    const bool holds = isGroup || (messages != entry->end() && messages->is_array() && !messages->empty());
    if (!holds) continue;
    // Nothing here is touched after the switch, so this wait needs no guard.
    auto switching = h.families().accounts().switchAccount(account, key);
    co_await std::move(switching);
    co_return;
  }
  // A group is not made up locally: without a given thread nothing opens.
  if (isGroup) {
    if (thread) openAlertThread(*thread);
    co_return;
  }
  if (id.isEmpty()) co_return;
  if (!thread) {
    Thread made(id, false, h.keys().friendTitle(id));
    h.threads().insert(key, std::move(made));
    h.cache().remember();
    // The new thread was moved into the store, so the one to open is copied back from there.
    thread = *h.threads().find(key);
  }
  openAlertThread(*thread);
}

void HomeTargets::openAlertThread(const Thread& thread) {
  HomePageState& h = hub_;
  if (!h.shown()) return;
  const QString key = thread.key();
  h.update([&] { h.ui().routes.setTab(0); });
  // Stored before openThread runs, since that call gets only the key.
  h.threads().insert(key, thread);
  h.families().opening().openThread(key, false);
  // Finished timers are dropped first, otherwise the list would grow by two with each opened
  // alert.
  std::erase_if(rechecks_, [](const TimerHandle& t) { return !t.active(); });
  for (const auto delay : {2000ms, 6000ms})
    rechecks_.push_back(h.timers().singleShot(delay, [this, key] { recheck(key); }));
}

QCoro::Task<void> HomeTargets::recheck(QString key) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  // Reads the hub, so after a wait it may run only once `held` has been checked.
  const auto stillOpen = [&h, &key] { return h.shown() && h.ui().activeKey && *h.ui().activeKey == key; };
  if (!stillOpen()) co_return;
  {
    // The pointer is confined to this block so that it cannot be used after the pull, which may
    // change the stored threads.
    const Thread* open = h.threads().find(key);
    if (!open || !h.keys().viewing(*open)) co_return;
  }
  try {
    auto pulling = h.families().history().pullHistory(true);
    co_await std::move(pulling);
  } catch (...) {
    // A failed pull leaves the thread as it was; a gone state is checked below.
  }
  if (!held) co_return;
  if (!stillOpen()) co_return;
  Thread* open = h.threads().edit(key);
  if (!open) co_return;
  h.update([&] {
    h.families().unread().syncUnread(*open);
  });
  h.families().reads().markSeen(*open);
}

QCoro::Task<void> HomeTargets::openLink(QString link) {
  HomePageState& h = hub_;
  if (!h.shown()) co_return;
  const qint64 now = h.timers().nowMs();
  // The span counts from the last handled delivery, as a dropped repeat does not renew the time.
  // The same link at 0, 3000 and 5500 ms opens, is dropped, then opens again. Another link in
  // between also ends the span.
  if (link == lastLink_ && lastLinkAt_ && now - *lastLinkAt_ < kSameLinkMs) co_return;
  lastLink_ = link;
  lastLinkAt_ = now;

  if (const std::optional<QString> pack = sticker_api::qvStickerLink(h.line().endpoints(), link)) {
    h.window().openStickerPack(QString(), *pack);
    co_return;
  }
  // The pair holds the code first and the kind second. A kind other than channel or group becomes
  // "expired:" without a code.
  if (const auto invite = channel_api::qvInviteLink(h.line().endpoints(), link)) {
    QString scan;
    if (invite->second == u"channel") scan = QStringLiteral("join:") + invite->first;
    else if (invite->second == u"group") scan = QStringLiteral("group:") + invite->first;
    else scan = QStringLiteral("expired:");
    auto opening = openInviteScan(scan);
    co_await std::move(opening);
    co_return;
  }
  if (const std::optional<QString> userID = qv_id::qvQrUserID(h.line().endpoints(), link)) {
    h.families().side().addFriend(*userID);
    co_return;
  }
  if (const std::optional<QString> code = qv_id::qvCardCode(h.line().endpoints(), link)) {
    auto opening = openCard(*code);
    co_await std::move(opening);
  }
}

QCoro::Task<void> HomeTargets::openCard(QString code) {
  HomePageState& h = hub_;
  // Two guards for two questions: `live` asks whether the page is still shown, so a toast makes
  // sense, and `held` whether the hub still exists.
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  QString owner;
  try {
    auto asking = h.social().cardOwner(code);
    owner = co_await std::move(asking);
  } catch (const ChatApiException& e) {
    if (live) h.toast(e.message);
    co_return;
  } catch (...) {
    // The state went and its requests with it.
    if (!held) co_return;
    throw;
  }
  // The request was awaited without a guard, so the page is checked by hand here. An empty owner
  // leaves nobody to add.
  if (!live || owner.isEmpty()) co_return;
  h.families().side().addFriend(owner);
}

QCoro::Task<bool> HomeTargets::openInviteScan(QString text) {
  return hub_.families().groupInvites().openInviteScan(std::move(text));
}
