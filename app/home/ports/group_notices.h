#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "social/group_room.h"
#include "social/social_api.h"

struct MediaOpening;
struct Thread;

// What the window is asked to open a group's notice page with. The page
// re-reads the group itself; what it publishes or finds changed comes back
// through the two callbacks, and its pictures open through `view`.
struct GroupNoticeOpening {
  SocialApi api;
  GroupRoom group;
  bool canEdit = false;
  std::function<QString(const QString& userID)> nameOf;
  std::function<QCoro::Task<void>(GroupRoom)> onPublished;
  std::function<void(GroupRoom)> onChanged;
  std::function<void(const MediaOpening&)> view;
};

// What the window is asked to open a chat's auto-delete page with.
struct AutoDeleteOpening {
  int days = 0;
  bool canEdit = false;
  std::function<QCoro::Task<void>(int days)> onPick;
  // None hides the row that clears the whole history.
  std::function<QCoro::Task<void>()> onClear;
  std::optional<QString> note;
};

// A group's notice and a chat's auto-delete period as the chat reaches
// them, and the role labels and muted members its rows show.
class GroupNotices {
 public:
  virtual ~GroupNotices() = default;
  // The announcement of a published notice: everyone mentioned, the
  // pictures on its card.
  virtual QCoro::Task<void> postGroupNotice(GroupRoom room) = 0;
  // The notice page of a joined group; nothing for any other.
  virtual QCoro::Task<void> openGroupNotice(QString groupID) = 0;
  virtual bool canSetGroupAutoDelete(const Thread& thread) const = 0;
  virtual QCoro::Task<void> openAutoDelete(QString key) = 0;
  // Days other than 1, 7, 15 and 30 turn the period off.
  virtual QCoro::Task<void> commitAutoDelete(QString key, int days) = 0;
  // User ID and label in the member cache's order; the group's owner is
  // labelled the owner whatever its member record says.
  virtual QList<std::pair<QString, QString>> rolesOf(const QString& groupID) const = 0;
  virtual QSet<QString> mutedIn(const QString& groupID) const = 0;
};

// Clearing a chat's whole history, for everyone where that is allowed.
class HistoryClearing {
 public:
  virtual ~HistoryClearing() = default;
  virtual QCoro::Task<void> eraseHistory(QString key) = 0;
};
