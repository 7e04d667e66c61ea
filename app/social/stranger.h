#pragma once

#include <chrono>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "core/json_read.h"

// Who may send me direct messages; the name is the wire form.
enum class DmAllow { all, friends };

// Chats with people who are not friends yet.
namespace stranger {

// The extension text of a friend request sent with a first chat message.
bool isDmRequestEx(const QString& ex);

// Exactly "friends" is friends; anything else, a missing value included, is all.
DmAllow dmAllowOf(const json_read::Json& value);
QString dmAllowName(DmAllow allow);

// The service's refusals of a direct message, whole texts in the source
// language or the current one; a longer text that quotes them is not one.
bool isDmOff(const QString& text);
bool isDmNotFriend(const QString& text);

// A request's greeting as a reader sees it: the labels first messages
// store untranslated in the current language, anything else as written.
QString shownGreeting(const QString& text);

}  // namespace stranger

// Whether people take direct messages from non-friends.
class DmApi {
 public:
  DmApi(NetLine line, Session session, ScopeToken scope = {})
      : line_(line), session_(std::move(session)), scope_(std::move(scope)) {}

  struct Look {
    DmAllow allow = DmAllow::all;  // my own setting
    QHash<QString, bool> open;     // by user ID; users the service does not know are left out
  };

  // Asks for the first `kLookLimit` of `userIDs`. Raises ChatApiException.
  QCoro::Task<Look> look(QStringList userIDs);
  // Stores my own setting; answers what the service stored. Raises ChatApiException.
  QCoro::Task<DmAllow> setAllow(DmAllow allow);

  static constexpr int kLookLimit = 50;
  static constexpr std::chrono::milliseconds kTimeout{10000};

 private:
  NetLine line_;
  Session session_;
  ScopeToken scope_;
};
