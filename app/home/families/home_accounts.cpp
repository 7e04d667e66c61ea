/*
 * Moves the window between signed-in accounts: switching, adding, following an alert to its
 * account, signing out, and reporting on accounts in the background. The public coroutines wrap
 * their Bound counterparts in owner_bound::quietly, and the Bound ones call each other where they
 * form one flow. The hub may go away during an await, so `live` stands for the page still being
 * shown and `held` for the hub still existing; one of them is consulted before the hub is used
 * again. Before another home page opens, the call is left and the cache settled.
 */
#include "home/families/home_accounts.h"
#include "home/session/traffic_store.h"

#include <optional>

#include "core/chat_api.h"
#include "core/local_store.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_io.h"
#include "core/push_sync.h"
#include "core/shadow_inbox.h"
#include "home/ports/alerts.h"
#include "home/ports/events.h"
#include "home/session/home_cache.h"
#include "home/session/hub_guard.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/account_standing.h"
#include "core/saved_accounts.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_window.h"

using l10n::L;

QCoro::Task<void> HomeAccounts::switchAccount(SavedAccount account, QString openKey) {
  return owner_bound::quietly(switchAccountBound(std::move(account), std::move(openKey)));
}

QCoro::Task<void> HomeAccounts::addAccount() { return owner_bound::quietly(addAccountBound()); }

QCoro::Task<void> HomeAccounts::openForAccount(QString target) {
  return owner_bound::quietly(openForAccountBound(std::move(target)));
}

QCoro::Task<void> HomeAccounts::logout() { return owner_bound::quietly(logoutBound()); }

QCoro::Task<void> HomeAccounts::finishLogout() { return owner_bound::quietly(finishLogoutBound()); }

// ------------------------------------------------------------ switching and adding

QCoro::Task<bool> HomeAccounts::confirmLeaveCall() {
  // Answers true at once when there is no call here to cut off; otherwise the user decides.
  HomePageState& h = hub_;
  // A call shown from another device goes on there.
  if (!h.calls().inCall() || h.calls().away()) co_return true;
  const OwnerBound live = hub_guard::whileShown(h);
  const bool yes = co_await h.window().confirm(
      L(QStringLiteral("切换账号")), L(QStringLiteral("切换账号会切断当前通话，是否确认")), L(QStringLiteral("确认")));
  // A yes that arrives after the page has stopped being shown counts as a no, so callers need no
  // check of their own for it.
  co_return yes && live;
}

QCoro::Task<void> HomeAccounts::switchAccountBound(SavedAccount account, QString openKey) {
  HomePageState& h = hub_;
  // Choosing the account already open, or choosing any while a switch is under way, does nothing.
  if (account.sameAccount(h.session().email) || h.standing().switching()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  const ScopeToken scope = h.scope();
  // Raised before the first await, so a second tap finds it set. The early exits and the failures
  // handled below lower it again, which lets the user retry; a successful switch leaves it up.
  h.standing().setSwitching(true);
  try {
    const bool leave = co_await held(confirmLeaveCall());
    if (!leave) {
      h.standing().setSwitching(false);
      co_return;
    }
    co_await held(h.calls().leave());
    co_await held(h.inboxes().clear(account.email));
    ChatApi api(h.line(), scope, h.timers());
    const Session session = co_await held(api.resume(account.email, account.password));
    SavedAccount active = account;
    // An account saved without a user ID gets it from the session. openForAccountBound() can match
    // a "to:" alert only to accounts that have one.
    if (active.userID.isEmpty()) active.userID = session.userID;
    // The account is about to be on screen. railAccounts() falls back on this saved number, so an
    // old count would show up again after the next switch.
    active.unread = 0;
    co_await held(LocalStore::saveAccount(active));
    // The page went while the account was being saved: the account stays saved, but no new page is
    // opened over whatever is shown now.
    if (!h.shown()) {
      h.standing().setSwitching(false);
      co_return;
    }
    // What this account changed is in the store before its page goes.
    co_await held(h.cache().settle());
    // The new page takes this one's place, and this state may be gone
    // when the call returns. The guard stays up until then: a second
    // switch must not start on a state that is being replaced.
    h.window().openHome(session, openKey, false);
    co_return;
  } catch (const ChatApiException& e) {
    // The toast needs the hub, so its life is checked first. The current page stays, and the line
    // after the try lowers the guard.
    if (!held) co_return;
    h.toast(e.message);
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (...) {
    // Lowers the guard before passing the failure on, since the line after the try is not reached
    // from here.
    if (held) h.standing().setSwitching(false);
    throw;
  }
  if (held) h.standing().setSwitching(false);
}

QCoro::Task<void> HomeAccounts::addAccountBound() {
  HomePageState& h = hub_;
  // The limit is checked before anything is disturbed, so a refused attempt does not cost the user
  // a running call.
  if (h.profile().accounts().size() >= kMaxAccounts) {
    h.toast(L(QStringLiteral("最多同时登录 %s 个账号"), kMaxAccounts));
    co_return;
  }
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  const bool leave = co_await held(confirmLeaveCall());
  if (!leave) co_return;
  co_await live(h.calls().leave());
  const std::optional<Session> session = co_await live(h.window().signInAnother());
  // No session means the sign-in was not completed; the present account and its page stay as they
  // are.
  if (!session) co_return;
  co_await live(h.cache().settle());
  h.window().openHome(*session, QString(), true);
}

QCoro::Task<void> HomeAccounts::openForAccountBound(QString target) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  // The target reads head|key, split at the first bar. "to:12,15|abc" asks for user 12 or 15 and
  // the thread key "abc"; without a bar the key is empty and no thread is opened.
  const qsizetype bar = target.indexOf(QLatin1Char('|'));
  const QString head = bar < 0 ? target : target.left(bar);
  const QString key = bar < 0 ? QString() : target.mid(bar + 1);
  QList<SavedAccount> accounts = h.profile().accounts();
  // The profile's list may still be empty, in which case the saved accounts are read from the
  // store. That read is an await, hence the check of the page after it.
  if (accounts.isEmpty()) {
    accounts = co_await held(LocalStore::readAccounts());
  }
  if (!h.shown()) co_return;

  bool mine = false;
  std::optional<SavedAccount> other;
  if (head.startsWith(QLatin1String("to:"))) {
    const QStringList ids = head.mid(3).split(QLatin1Char(','));
    // The open account is tried first, so an alert meant for several accounts on this device does
    // not cause a needless switch. Failing that, the first match in saved order is taken.
    mine = ids.contains(h.session().userID);
    if (!mine) {
      for (const SavedAccount& a : std::as_const(accounts)) {
        if (!a.userID.isEmpty() && ids.contains(a.userID)) {
          other = a;
          break;
        }
      }
    }
  } else {
    // Any other head names the account by email, after a prefix of eight characters.
    const QString email = head.mid(8);
    mine = SavedAccount::identity(email) == SavedAccount::identity(h.session().email);
    if (!mine) {
      for (const SavedAccount& a : std::as_const(accounts)) {
        if (a.sameAccount(email)) {
          other = a;
          break;
        }
      }
    }
  }
  // An alert for an account that is no longer saved here matches neither branch and is dropped.
  if (mine) {
    if (!key.isEmpty()) h.families().events().openFromAlert(key);
  } else if (other) {
    co_await switchAccount(*other, key);
  }
}

// ------------------------------------------------------------ signing out

QCoro::Task<void> HomeAccounts::logoutBound() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString nick = h.profile().myNick().trimmed();
  const QString name = nick.isEmpty() ? h.session().email : nick;
  // Only chooses the wording of the question. Which account really comes next is decided in
  // finishLogoutBound() by what the store returns on removal.
  bool another = false;
  for (const SavedAccount& a : std::as_const(h.profile().accounts())) another |= !a.sameAccount(h.session().email);
  const QString text = another ? L(QStringLiteral("退出「%s」后，会切到另一个已登录的账号。"), name)
                               : L(QStringLiteral("退出「%s」后，会回到登录页。"), name);
  const bool yes = co_await live(h.window().confirm(L(QStringLiteral("退出登录")), text, L(QStringLiteral("退出"))));
  if (!yes) co_return;
  co_await finishLogoutBound();
}

QCoro::Task<void> HomeAccounts::finishLogoutBound() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  const ScopeToken scope = h.scope();
  // Session, line, device and push ID are copied before the first await. Signing out has to run to
  // its end even if the hub goes meanwhile, and the later steps then work from these copies.
  const Session session = h.session();
  const NetLine line = h.line();
  const QString deviceId = h.profile().deviceId().value_or(QString());
  const QString pushID = h.pushDevice().id;

  // Awaited without a guard on purpose of the flow: a page that closes here must not stop the
  // account from being removed. From here on, the hub is used only after a check.
  co_await h.calls().leave();
  if (held && !deviceId.isEmpty()) {
    try {
      co_await h.social().dropDevices(QStringLiteral("_gone"), deviceId);
    } catch (...) {
      // The device's entry ages out; the account leaves this device anyway.
    }
  }
  PushSync::drop(line, session, pushID);
  if (held && h.traffic().deskActive()) {
    h.traffic().setDeskActive(false);
    PushSync::desk(line, session, false);
  }
  LocalStore::clearDeviceJoined(session.userID);
  std::optional<SavedAccount> next;
  try {
    // The store hands back the account to go on with. `next` stays empty when none is left or the
    // removal failed, and both lead to the sign-in page.
    next = co_await LocalStore::removeAccount(session.email);
  } catch (const std::exception&) {
    // The store refused: the account stays saved, and the window still
    // goes to the next one or to the sign-in page.
  }
  // The account's removal is done; what remains only concerns the window, so it is left out when
  // the page is no longer shown.
  if (!live) co_return;
  // The account keeps its threads on this device; what it changed last is
  // in the store before its page goes.
  co_await live(h.cache().settle());

  if (!next) {
    platform_bridge_io::bridgeStopAlive(h.hostMedia());
    h.window().showSignIn();
    co_return;
  }
  try {
    ChatApi api(h.line(), scope, h.timers());
    // The next account is signed in afresh with its saved credentials, and the session that
    // returns is what the new page opens with.
    const Session handed = co_await live(api.resume(next->email, next->password));
    h.window().openHome(handed, QString(), false);
  } catch (const ChatApiException&) {
    // The window must not be left without a page: the sign-in page starts
    // from the next account, which is the active one now.
    if (!live) co_return;
    h.window().showSignIn();
  } catch (const ScopeCancelled&) {
  }
}

// ------------------------------------------------------------ background accounts

void HomeAccounts::shadowAlert(const QString& title, const QString& body, const QString& iconURL,
                               const QString& thread, const QString& faceName, const QString& replyAs) {
  HomePageState& h = hub_;
  // One of sound and notifications is enough to pass the alert on; only with both off is it
  // dropped here.
  if (!h.shown() || !(h.profile().soundOn() || h.profile().notifyOn())) return;
  h.families().alerts().fireAlert(body, thread, title, faceName, iconURL, replyAs, true);
}

void HomeAccounts::shadowGone(const SavedAccount& account, const AccountStanding& standing) {
  HomePageState& h = hub_;
  if (!h.shown()) return;
  h.profile().dropAccount(account.email);
  QString text;
  // Deletion is tested before a ban, so an account that is both is reported as deleted. With
  // neither, the text says the password was changed.
  if (standing.deleted()) {
    text = L(QStringLiteral("账号「%s」已注销，已从这台设备移除"), account.title());
  } else if (standing.banned()) {
    text = L(QStringLiteral("账号「%s」异常，已从这台设备移除"), account.title());
  } else {
    text = L(QStringLiteral("账号「%s」的密码已被修改，已从这台设备移除"), account.title());
  }
  h.toast(text);
}

QList<RailAccount> HomeAccounts::railAccounts() const {
  const QMap<QString, int>& live = hub_.inboxes().unread().value();
  QList<RailAccount> out;
  for (const SavedAccount& a : hub_.profile().accounts()) {
    if (a.sameAccount(hub_.session().email)) continue;
    // A live count wins even when it is 0: 5 saved and 0 live shows 0. The saved number is used
    // only while the inboxes have no entry for that email, which is why contains() is asked first.
    out << RailAccount{a, live.contains(a.email) ? live.value(a.email) : a.unread};
  }
  return out;
}

void HomeAccounts::railSwitchAccount(const SavedAccount& account) {
  hub_.window().toRoot();
  // The task is not awaited: a QCoro task starts running when called and goes on after its handle
  // is dropped. The empty key means no particular thread is opened.
  switchAccountBound(account, QString());
}
