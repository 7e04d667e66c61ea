#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/saved_accounts.h"
#include "home/ports/accounts.h"
#include "home/session/home_page_state.h"

// The accounts family: switching the window to another saved account,
// adding one, signing the shown one out and handing the window on, the
// background accounts' alerts and removals, and the rail's account menu.
// Every path that ends this account leaves a page on screen.
class HomeAccounts : public Accounts {
 public:
  explicit HomeAccounts(HomePageState& hub) : hub_(hub) {}

  // True at once without a call on this device; else the user's answer.
  QCoro::Task<bool> confirmLeaveCall();
  QCoro::Task<void> switchAccount(SavedAccount account, QString openKey) override;
  QCoro::Task<void> addAccount() override;
  QCoro::Task<void> openForAccount(QString target) override;
  QCoro::Task<void> logout() override;
  QCoro::Task<void> finishLogout() override;
  void shadowAlert(const QString& title, const QString& body, const QString& iconURL, const QString& thread,
                   const QString& faceName, const QString& replyAs) override;
  void shadowGone(const SavedAccount& account, const AccountStanding& standing) override;
  QList<RailAccount> railAccounts() const override;
  void railSwitchAccount(const SavedAccount& account) override;

  static constexpr int kMaxAccounts = 3;

 private:
  // The port's coroutines before they are made quiet: each ends by
  // OwnerGone once the hub went.
  QCoro::Task<void> switchAccountBound(SavedAccount account, QString openKey);
  QCoro::Task<void> addAccountBound();
  QCoro::Task<void> openForAccountBound(QString target);
  QCoro::Task<void> logoutBound();
  QCoro::Task<void> finishLogoutBound();

  HomePageState& hub_;
};
