#pragma once

#include <utility>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "core/text_message.h"
#include "social/message_hit.h"

// The service's message search of one account.
class MessageSearch {
 public:
  struct Found {
    QList<MessageHit> hits;
    bool more = false;  // the service holds further, older hits
  };

  MessageSearch(NetLine line, Session session, ScopeToken scope = {})
      : line_(line), session_(std::move(session)), scope_(scope) {}

  // `before` (ms) pages to older hits when above 0; an empty
  // `conversationID` searches every conversation of the account. Fails
  // with ChatApiException.
  QCoro::Task<Found> find(QString q, qint64 before = 0, QString conversationID = {}) const;

 private:
  NetLine line_;
  Session session_;
  ScopeToken scope_;
};

namespace chat_search {

// The hit a loaded message makes in `conversationID`.
MessageHit hitOf(const TextMessage& message, const QString& conversationID);

// Whether the message's searchable text holds `query`, ignoring case: the
// text, and for media the text, a space and a file's name. Never an empty
// query or a service message.
bool messageSays(const TextMessage& message, const QString& query);

// The line of a hit with the query's matches marked (ignoring case). A
// first match far into the line starts the line shortly before it behind
// "…", so the match stays in sight.
struct MarkedLine {
  QString text;
  QList<std::pair<int, int>> marks;  // start, length in `text`
};
MarkedLine markedLine(const QString& line, const QString& query);

}  // namespace chat_search
