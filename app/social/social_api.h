#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "core/text_message.h"

// The client of the IM REST API for one session. Holds no caches: make one
// from the session wherever a few calls are needed. Every failure is a
// ChatApiException whose code is the server's error code. Requests belong
// to `scope`: once it is cancelled they end with ScopeCancelled. A call
// copies what it needs at once, so the object may go while the call runs.
class SocialApi {
 public:
  using Json = json_read::Json;

  explicit SocialApi(Session session, ScopeToken scope = {}) : _session(std::move(session)), _scope(std::move(scope)) {}

  QCoro::Task<std::optional<Person>> findUser(QString userID);
  QCoro::Task<QHash<QString, ReadCursor>> readCursors();
  // The last 50 messages of every conversation.
  QCoro::Task<ChatHistory> recentMessages();
  // Pending requests addressed to this account.
  QCoro::Task<QList<FriendRequest>> incomingRequests();

  // The reply's "data" object ({} when absent or not an object).
  QCoro::Task<Json> data(QString path, Json body);

  const Session& session() const { return _session; }

 private:
  Session _session;
  ScopeToken _scope;
};

namespace social_api {

inline constexpr int kRecentWindow = 50;
// The recent-history pull carries up to 50 messages of every conversation
// in one answer, far more than any other answer; it may take this much.
inline constexpr qint64 kHistoryCap = 64 * 1024 * 1024;

bool isGroupJoin(const TextMessage& message);

// Answers the background inboxes' questions (ShadowInbox::setSocial) from
// now on.
void serveShadowInbox();

// The content of a pulled record: Base64 of UTF-8, or the text itself.
QString pulledContent(const QString& content);

}  // namespace social_api
