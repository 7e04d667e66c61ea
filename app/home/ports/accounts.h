#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/saved_accounts.h"

struct AccountStanding;

// An entry of the cover rail's account menu: another saved account and its
// unread count.
struct RailAccount {
  SavedAccount account;
  int unread = 0;
};

// The saved accounts of this device as the shown one sees them: switching
// the window to another, adding one, signing the shown one out and handing
// the window on, the background accounts' alerts and removals, the rail's
// account menu. Every path that ends this account leaves a page on screen;
// each coroutine ends quietly once the hub went.
class Accounts {
 public:
  virtual ~Accounts() = default;
  // A background account's new-message alert.
  virtual void shadowAlert(const QString& title, const QString& body, const QString& iconURL,
                           const QString& thread, const QString& faceName, const QString& replyAs) = 0;
  // A background account the service no longer lets in leaves this device.
  virtual void shadowGone(const SavedAccount& account, const AccountStanding& standing) = 0;
  virtual QCoro::Task<void> switchAccount(SavedAccount account, QString openKey) = 0;
  virtual QCoro::Task<void> addAccount() = 0;
  // "to:" and "account:" targets of notifications and banners.
  virtual QCoro::Task<void> openForAccount(QString target) = 0;
  // Asks first, then signs out.
  virtual QCoro::Task<void> logout() = 0;
  virtual QCoro::Task<void> finishLogout() = 0;
  // The other saved accounts, with their unread counts.
  virtual QList<RailAccount> railAccounts() const = 0;
  virtual void railSwitchAccount(const SavedAccount& account) = 0;
};
