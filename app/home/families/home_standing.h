#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "home/session/home_page_state.h"

// The standing family: the own account's standing and the standings of the
// people and groups the account deals with, the forced sign-outs (account
// gone, password changed, this device dropped from the registry) and the
// composer's reasons not to send.
class HomeStanding : public HomeFamily {
 public:
  explicit HomeStanding(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // Peers and group holds too when `peers`. Every failed query changes
  // nothing.
  QCoro::Task<void> checkStanding(bool peers);
  QCoro::Task<void> accountGone(AccountStanding standing);
  QCoro::Task<void> passwordChanged();
  // `devices` is the list last returned without this device in it.
  QCoro::Task<void> kicked(QList<LoginDevice> devices);
  void onKicked();

  qint64 mutedUntil(const Thread& thread) const;
  std::optional<QString> blockNote(const Thread& thread) const;

  // The service's "blocked by peer" refusal in the user's words; any other
  // text unchanged.
  static QString blockedText(const QString& error);
  // An invitation card that may not be passed on.
  static bool lockedCard(const TextMessage& message);
  // Whether this device was pushed out of the registry by newer ones
  // rather than ended from another device.
  static bool pushedOut(qint64 joinedAt, const QList<LoginDevice>& devices);

 private:
  QCoro::Task<void> forcedOut(QString title, QString text);
  QCoro::Task<void> finish();
  bool isGone(const QString& userID) const;
  const GroupRoom* joinedGroup(const QString& groupID) const;
  const GroupMember* myMember(const QString& groupID) const;

  HomePageState& hub_;
  bool confirmingKick_ = false;
};
