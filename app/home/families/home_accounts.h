#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/saved_accounts.h"
#include "home/session/home_page_state.h"

// The accounts family: switching the window to another saved account,
// adding one, signing the shown one out and handing the window on, the
// background accounts' alerts and removals, and the rail's account menu.
// Every path that ends this account leaves a page on screen.
class HomeAccounts : public HomeFamily {
 public:
  explicit HomeAccounts(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // True at once without a call on this device; else the user's answer.
  QCoro::Task<bool> confirmLeaveCall();
  QCoro::Task<void> switchAccount(SavedAccount account, QString openKey);
  QCoro::Task<void> addAccount();
  QCoro::Task<void> openForAccount(QString target);
  QCoro::Task<void> logout();
  QCoro::Task<void> finishLogout();
  void shadowAlert(const QString& title, const QString& body, const QString& iconURL, const QString& thread,
                   const QString& faceName, const QString& replyAs);
  void shadowGone(const SavedAccount& account, const AccountStanding& standing);
  QList<RailAccount> railAccounts() const;
  void railSwitchAccount(const SavedAccount& account);

  static constexpr int kMaxAccounts = 3;

 private:
  HomePageState& hub_;
};
