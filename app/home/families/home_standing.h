#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "home/ports/standing_rules.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"
#include "threads/thread.h"

// The standing family: the own account's standing and the standings of the
// people and groups the account deals with, the forced sign-outs (account
// gone, password changed, this device dropped from the registry) and the
// composer's reasons not to send.
namespace home_standing {

// The service's "blocked by peer" refusal in the user's words; any other
// text unchanged.
QString blockedText(const QString& error);
// An invitation card that may not be passed on.
bool lockedCard(const TextMessage& message);

}  // namespace home_standing

class HomeStanding : public StandingRules {
 public:
  explicit HomeStanding(HomePageState& hub) : hub_(hub) {}

  void checkStanding() override;
  QCoro::Task<void> checkStandingOf(bool peers) override;
  QCoro::Task<void> accountGone(AccountStanding standing);
  QCoro::Task<void> passwordChanged();
  // The device family confirms the absence before the sign-out.
  QCoro::Task<void> kicked(QList<LoginDevice> devices) override;
  // Checks the own standing only.
  void onKicked() override;

  qint64 mutedUntil(const Thread& thread) const override;
  std::optional<QString> blockNote(const Thread& thread) const override;
  QString blockedText(const QString& error) const override { return home_standing::blockedText(error); }
  bool lockedCard(const TextMessage& message) const override { return home_standing::lockedCard(message); }

  // Whether this device was pushed out of the registry by newer ones
  // rather than ended from another device.
  static bool pushedOut(qint64 joinedAt, const QList<LoginDevice>& devices);

 private:
  // The work behind the methods of the same name; each ends by the owner
  // going, which those keep from their callers.
  QCoro::Task<void> check(bool peers);
  QCoro::Task<void> signOutIfGone(QList<LoginDevice> devices);
  // `devices` is the list last returned without this device in it.
  QCoro::Task<void> signOut(QList<LoginDevice> devices);
  QCoro::Task<void> forcedOut(QString title, QString text);
  QCoro::Task<void> finish();
  bool isGone(const QString& userID) const;
  const GroupRoom* joinedGroup(const QString& groupID) const;
  const GroupMember* myMember(const QString& groupID) const;

  HomePageState& hub_;
  bool confirmingKick_ = false;
};
