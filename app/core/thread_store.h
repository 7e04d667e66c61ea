#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/json_read.h"

// The thread cache of every account: one row per thread in the store's
// "threads" table, holding the thread's compact JSON text.
//
// A busy account changes a thread with every message, and its whole box
// runs to megabytes, so nothing of it is written or read on the calling
// thread. Changes are collected for the rest of the event-loop turn (the
// last change of a thread stands) and handed as one batch to a writer
// thread with its own connection. The writer keeps the text it last wrote
// for every thread, writes only the rows whose text changed and deletes
// the rows of threads that went, each batch in one transaction: a crash
// loses at most the turn that was not handed over yet, and never leaves
// half a batch behind. Reads run on the same writer, after every change
// handed in before them.
//
// Used from the one thread that made it (the UI thread); only the writer
// touches the database.
class ThreadStore {
 public:
  using Json = json_read::Json;

  // `path`: the database file, its schema made by the preferences store.
  // Empty when there is no usable store: writes then fail (see flush) and
  // reads find nothing.
  explicit ThreadStore(const QString& path);
  // Hands in what is pending and waits until the writer has written it.
  ~ThreadStore();
  ThreadStore(const ThreadStore&) = delete;
  ThreadStore& operator=(const ThreadStore&) = delete;

  // The account's whole thread map (thread key to thread object); what is
  // not an object counts as an empty map.
  void saveAll(const QString& userID, Json threads);
  void save(const QString& userID, const std::string& key, Json thread);
  void remove(const QString& userID, const std::string& key);

  // The account's threads as one object, in the order they were first
  // stored; a stored text that does not decode is left out. With
  // `members`, each thread object keeps only those members: a reader that
  // needs a few fields then neither copies nor frees megabytes of messages
  // on its own thread. Shared so that handing the result across threads
  // copies no JSON.
  QFuture<std::shared_ptr<Json>> read(const QString& userID, const QStringList& members = {});

  // Hands in what is pending now. The answer comes once everything handed
  // in before is written: true, or false when a write failed since the
  // previous flush.
  QFuture<bool> flush();

  // Removes the threads of every account whose preferences key
  // ("pavlor.box." + user ID) begins with one of `prefixes`, after every
  // change made before.
  void wipe(const QStringList& prefixes);

  // Moves the write-ahead log into the database file, on the writer.
  void checkpoint();

  // What the writer did, for tests and measurements.
  struct Counters {
    int batches = 0;      // batches of changes taken by the writer
    int rowsWritten = 0;  // rows inserted or rewritten
    int rowsRemoved = 0;  // rows deleted for threads that went
  };
  Counters counters() const;

  // Whether the preferences key of `userID`'s thread cache begins with one
  // of `prefixes`.
  static bool keyMatches(const QString& userID, const QStringList& prefixes);

 private:
  struct Shared;
  struct Writer;
  struct Pending;

  void scheduleTurn();
  void submit();
  void post(std::function<void(Writer&)> job);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::unique_ptr<Pending> pending_;  // this turn's changes, not yet handed in
  std::unique_ptr<QObject> turn_;  // receives the end-of-turn hand-over
  bool scheduled_ = false;
};
