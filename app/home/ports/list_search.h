#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

class QString;
struct MessageHit;

// The chat list's search and the one-thread search the conversation asks
// for. Each coroutine ends quietly (a void one simply ends, the others
// answer empty or false) when the hub goes while it waits.
class ListSearch {
 public:
  virtual ~ListSearch() = default;
  // The list field's text changed (an edit, not the Escape clearing).
  virtual void onChatQuery(const QString& text) = 0;
  // The message search of the list query; `more` pages to older hits.
  virtual QCoro::Task<void> findMessages(QString query, bool more) = 0;
  virtual QCoro::Task<void> openHit(MessageHit hit) = 0;
  // The service's hits in the thread of `key`.
  virtual QCoro::Task<QList<MessageHit>> searchIn(QString key, QString query) = 0;
  // Whether a hit's message is in its thread on return, fetched around it
  // when missing.
  virtual QCoro::Task<bool> loadHit(QString key, MessageHit hit) = 0;
};
