#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/notifier.h"
#include "core/text_message.h"
#include "threads/thread.h"

// Where the threads are kept across starts.
class ThreadKeeping {
 public:
  virtual ~ThreadKeeping() = default;
  // Keeps every thread as it stands at the end of this event-loop turn.
  virtual void remember() = 0;
  // Keeps every thread once typing has rested a while.
  virtual void rememberDraft() = 0;
};

// Every thread of one account by key, in the order the keys were first
// added. One per home state.
//
// Readers get const records. A writer names the thread it changes: through
// a typed mutator, or through `edit`, which hands out the record to change
// in place. Observers hear `changed` once at the end of an event-loop turn,
// with the keys written in it and whether threads came or went.
class ThreadsStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    List = 1 << 0,     // a thread was added or dropped
    Records = 1 << 1,  // a thread's fields were written
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  explicit ThreadsStore(ThreadKeeping& keeping, QObject* parent = nullptr);

  // ---- reading
  const Thread* find(const QString& key) const { return map_.find(key); }
  bool contains(const QString& key) const { return map_.contains(key); }
  qsizetype size() const { return map_.size(); }
  bool isEmpty() const { return map_.isEmpty(); }
  QStringList keys() const { return map_.keys(); }
  // In map order.
  const ThreadMap& all() const { return map_; }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

  // ---- writing
  // The record under `key` to change in place, nullptr when there is none.
  // The key counts as written this turn.
  Thread* edit(const QString& key);
  // Adds `thread` under `key` unless the key is taken; the record under it,
  // to fill in place (so the key counts as written either way).
  Thread& insert(const QString& key, Thread thread);
  // Puts `thread` under `key`, in place of a record already there (which
  // keeps its address and its place in the order).
  Thread& upsert(const QString& key, Thread thread);
  bool drop(const QString& key);
  void clear();
  // Replaces the thread's messages, in send-time order whatever order they
  // came in.
  void setMessages(const QString& key, QList<TextMessage> messages);
  // The unsent text of a thread; kept once typing rests. Nothing for a
  // thread that is not there or already holds `text`.
  void setDraft(const QString& key, const QString& text);

 signals:
  void changed(ThreadsStore::Parts parts, const QSet<QString>& keys);

 private:
  void note(const QString& key, Parts parts);
  void tell();

  ThreadKeeping& keeping_;
  ThreadMap map_;
  Parts pendingParts_;
  QSet<QString> pendingKeys_;
  OncePerTurn turn_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ThreadsStore::Parts)
