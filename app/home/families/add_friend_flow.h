#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "social/social_api.h"

// What the add-friend page knows and does, without widgets: the lookup of
// a typed user ID or custom ID, whether the person found takes messages
// from non-friends, and the friend request. Requests belong to the flow
// and end with it; every change is one `changed()`. `social` is the
// account's client, whose profile writes the request joins.
class AddFriendFlow : public QObject {
  Q_OBJECT

 public:
  // The message-permission look-ups go through `line`.
  AddFriendFlow(NetLine line, SocialApi social, QObject* parent = nullptr);
  ~AddFriendFlow() override;

  // Looks the trimmed text up. A lookup started later makes the answers of
  // this one be dropped.
  QCoro::Task<void> lookup(QString text);
  // Sends the found person a request with the greeting as typed.
  QCoro::Task<void> send(QString greeting);

  const std::optional<Person>& person() const { return person_; }
  bool lookingUp() const { return looking_; }
  // A lookup is under way, from its first request to its last answer.
  bool busy() const { return busy_; }
  bool sending() const { return sending_; }
  const std::optional<QString>& error() const { return error_; }
  // Whether the person takes direct messages from non-friends; none until known.
  const std::optional<bool>& mayMessage() const { return mayMessage_; }

  // The request button's text and whether it can be pressed.
  QString requestLabel() const;
  bool requestEnabled() const;
  // The message button: shown unless requests are closed.
  bool messageShown() const;
  QString messageLabel() const;
  bool messageEnabled() const;

 signals:
  void changed();
  // A request was sent: the page closes with true.
  void sent();

 private:
  // Ends a lookup's busy mark, unless a later lookup took over.
  struct Finish {
    QPointer<AddFriendFlow> self;
    int serial = 0;
    ~Finish() {
      if (self && self->serial_ == serial) self->busy_ = false;
    }
  };
  void own();
  SocialApi social_;
  NetLine line_;
  Session session_;
  std::optional<Person> person_;
  bool looking_ = false;
  bool sending_ = false;
  bool busy_ = false;
  std::optional<QString> error_;
  std::optional<bool> mayMessage_;
  int serial_ = 0;
  OwnerScope scope_;
};
