#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/group_notices.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"
#include "threads/thread.h"

// A group's notice and a chat's auto-delete period. A group's period lives
// in its record on the server and is written as one key of a fresh read,
// so what other admins changed meanwhile stays; a direct chat's travels as
// "ttl" carriers, the newest of which both sides follow.
class HomeGroupNotices : public GroupNotices {
 public:
  explicit HomeGroupNotices(HomePageState& hub) : hub_(hub) {}

  // These end quietly when the hub goes.
  QCoro::Task<void> postGroupNotice(GroupRoom room) override;
  QCoro::Task<void> openGroupNotice(QString groupID) override;
  QCoro::Task<void> openAutoDelete(QString key) override;
  QCoro::Task<void> commitAutoDelete(QString key, int days) override;

  bool canSetGroupAutoDelete(const Thread& thread) const override;
  QList<std::pair<QString, QString>> rolesOf(const QString& groupID) const override;
  QSet<QString> mutedIn(const QString& groupID) const override;

 private:
  QCoro::Task<void> postGroupNoticeBound(GroupRoom room);
  QCoro::Task<void> openGroupNoticeBound(QString groupID);
  QCoro::Task<void> openAutoDeleteBound(QString key);
  QCoro::Task<void> commitGroupBound(QString groupID, int days);
  QCoro::Task<void> commitDirectBound(QString key, int days);
  // The four notice fields of `room` into my record of its group; the
  // group's other fields, the public flag among them, stay.
  void mergeNotice(const GroupRoom& room);
  QCoro::Task<void> afterPublish(GroupRoom room);

  HomePageState& hub_;
};
