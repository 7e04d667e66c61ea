#pragma once

#include <chrono>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"

// Chats with people who are not friends yet.
namespace stranger {

// The extension text of a friend request sent with a first chat message.
bool isDmRequestEx(const QString& ex);

}  // namespace stranger

// Whether people take direct messages from non-friends.
class DmApi {
 public:
  explicit DmApi(Session session, ScopeToken scope = {}) : session_(std::move(session)), scope_(std::move(scope)) {}

  struct Look {
    bool allow = false;          // my own setting
    QHash<QString, bool> open;   // by user ID; users the service does not know are left out
  };

  // Asks for the first `kLookLimit` of `userIDs`. Raises ChatApiException.
  QCoro::Task<Look> look(QStringList userIDs);

  static constexpr int kLookLimit = 50;
  static constexpr std::chrono::milliseconds kTimeout{10000};

 private:
  Session session_;
  ScopeToken scope_;
};
