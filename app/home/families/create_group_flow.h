#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "social/social_api.h"
#include "social/group_room.h"

// What the create-group page returns: the new group and the names of the
// friends it was made with.
struct CreatedGroup {
  GroupRoom group;
  QStringList memberNames;
};

// The create-group page without widgets: the ticked friends in the order
// they were ticked, and the create request, made through the account's
// client (`social`). The request belongs to the flow and ends with it.
class CreateGroupFlow : public QObject {
  Q_OBJECT

 public:
  CreateGroupFlow(SocialApi social, QList<Person> friends, QObject* parent = nullptr);
  ~CreateGroupFlow() override;

  const QList<Person>& friends() const { return friends_; }
  // Ticks or unticks a friend.
  void toggle(const QString& userID);
  bool chosen(const QString& userID) const { return chosen_.contains(userID); }
  const QStringList& chosenInOrder() const { return chosen_; }
  bool creating() const { return creating_; }
  const std::optional<QString>& error() const { return error_; }

  QCoro::Task<void> create(QString name);

 signals:
  void changed();
  void created(const CreatedGroup& result);

 private:
  SocialApi social_;
  QList<Person> friends_;
  QStringList chosen_;
  bool creating_ = false;
  std::optional<QString> error_;
  OwnerScope scope_;
};
