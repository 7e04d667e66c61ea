#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/home_page_state.h"
#include "social/group_room.h"

// The mention family: the member pool a group's mentions are offered
// from (the full list, loaded on demand and at most every five minutes),
// who may mention everyone, and the names mentions are written and shown
// under.
class HomeMentions : public HomeFamily {
 public:
  static constexpr qint64 kReloadAfterMs = 300'000;
  static constexpr int kLargeRoster = 100;

  explicit HomeMentions(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // The full list when loaded, else the cached roster, else nothing.
  QList<GroupMember> mentionPool(const QString& groupID) const;
  // Loads every member when due; never two loads of a group at once.
  QCoro::Task<void> loadMentionPool(QString groupID);
  // Refused for anyone whose member record is not at hand, so an unknown
  // sender in a large group cannot alert everyone.
  bool maySummonAll(const QString& groupID, const QString& userID) const;
  QString mentionLabel(const QString& userID, const QString& fallback) const;
  QString mentionName(const GroupMember& member) const;

  int loadsStarted() const { return loads_; }

 private:
  const GroupRoom* joined(const QString& groupID) const;

  HomePageState& hub_;
  QHash<QString, QList<GroupMember>> pools_;
  QHash<QString, qint64> poolAt_;
  QSet<QString> loading_;
  int loads_ = 0;
};
