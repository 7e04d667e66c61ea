/*
 * Applies writes to the map of threads and gathers the touched keys and parts until `tell` sends
 * them as one `changed`. Each writer goes through `note`, directly or by way of `edit`. A later
 * write through a pointer kept from an earlier turn is not noted, so call `edit` again in each
 * turn.
 */
#include "home/session/threads_store.h"

#include <utility>
#include "core/text_message.h"
#include "threads/thread.h"

ThreadsStore::ThreadsStore(ThreadKeeping& keeping, QObject* parent) : QObject(parent), keeping_(keeping) {}

Thread* ThreadsStore::edit(const QString& key) {
  Thread* thread = map_.find(key);
  if (thread) note(key, Part::Records);
  return thread;
}

Thread& ThreadsStore::insert(const QString& key, Thread thread) {
  // The key is marked `Records` here, and the `thread` passed in is discarded.
  if (Thread* existing = edit(key)) return *existing;
  note(key, Part::List);
  return map_.insert(key, std::move(thread));
}

Thread& ThreadsStore::upsert(const QString& key, Thread thread) {
  Thread* existing = map_.find(key);
  if (!existing) return insert(key, std::move(thread));
  note(key, Part::Records);
  *existing = std::move(thread);
  return *existing;
}

bool ThreadsStore::drop(const QString& key) {
  if (!map_.remove(key)) return false;
  note(key, Part::List);
  return true;
}

void ThreadsStore::clear() {
  if (map_.isEmpty()) return;
  // Noted before the map is emptied, since the notice needs its keys.
  for (const QString& key : map_.keys()) note(key, Part::List);
  map_.clear();
}

void ThreadsStore::setMessages(const QString& key, QList<TextMessage> messages) {
  Thread* thread = edit(key);
  if (!thread) return;
  thread_order::sortMessages(messages);
  thread->messages = std::move(messages);
}

void ThreadsStore::setDraft(const QString& key, const QString& text) {
  Thread* thread = map_.find(key);
  if (!thread || thread->draft == text) return;
  note(key, Part::Records);
  thread->draft = text;
  keeping_.rememberDraft();
}

void ThreadsStore::note(const QString& key, Parts parts) {
  pendingParts_ |= parts;
  pendingKeys_.insert(key);
  turn_.request(this, [this] { tell(); });
}

void ThreadsStore::tell() {
  // Both are emptied before the signal, so a write made by an observer is gathered afresh and not
  // lost with this batch.
  const Parts parts = std::exchange(pendingParts_, {});
  const QSet<QString> keys = std::exchange(pendingKeys_, {});
  if (parts) emit changed(parts, keys);
}
