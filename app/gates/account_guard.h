#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/owner_scope.h"
#include "core/net_line.h"

// A group's hold ("locked", "frozen", or "" for none) and the members its
// administrators muted.
struct GroupHold {
  QString hold;
  QSet<QString> adminMuted;
  bool operator==(const GroupHold&) const = default;
};

// Asks the service for account standings and group holds. Keeps nothing:
// every query goes to the service. No query raises; every failure answers
// none and the caller acts as if it knew nothing.
class AccountGuard {
 public:
  static QCoro::Task<std::optional<AccountStanding>> ofUser(NetLine line, QString userID);
  // The address is asked trimmed and lower-cased. The request belongs to
  // `scope`: cancelled, it answers none at once.
  static QCoro::Task<std::optional<AccountStanding>> ofEmail(NetLine line, QString email, ScopeToken scope = {});
  // Each ID asked once; no request (and an empty map) when none is left.
  static QCoro::Task<std::optional<QHash<QString, AccountStanding>>> restricted(NetLine line, QStringList userIDs);
  static QCoro::Task<std::optional<QHash<QString, GroupHold>>> groupHolds(NetLine line, QStringList groupIDs);

  // (title, body) of the notice for a gone account; the support line
  // follows the body.
  static QPair<QString, QString> goneNotice(const AccountStanding& standing);
  // The composer's note for a muted account, with the mute's end in local
  // time; the year only when it is not the current one.
  static QString mutedNote(const AccountStanding& standing, const QDateTime& now = QDateTime::currentDateTime());
  static QString support();

  // The limit of every query.
  static constexpr std::chrono::milliseconds kTimeout{6000};
};

// The guard as the port through which the layers below ask it.
class AccountGuardAnswers final : public AccountGuardPort {
 public:
  explicit AccountGuardAnswers(NetLine line) : line_(line) {}
  QCoro::Task<std::optional<AccountStanding>> ofEmail(QString email) override {
    return AccountGuard::ofEmail(line_, std::move(email));
  }
  QCoro::Task<std::optional<AccountStanding>> ofUser(QString userID) override {
    return AccountGuard::ofUser(line_, std::move(userID));
  }

 private:
  NetLine line_;
};
