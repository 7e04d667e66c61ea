#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json_read.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/push_sync.h"
#include "core/text_message.h"
#include "home/session/threads_store.h"
#include "threads/thread.h"
#include "core/shared_task.h"

class HomeCache;
class HomePageState;

// The thread box: every thread of an account with its newest 80 messages,
// kept on the device so the list, the unread counts and the last messages
// show at once after start, before the service answers.
namespace home_box {

inline constexpr int kKeptMessages = 80;

// A thread as the box keeps it, copied when the save was asked for.
struct Item {
  QString key;
  Thread thread;
};

// The thread object in the stored key order.
json_read::Json threadJson(const Thread& thread);
json_read::Json encode(const std::vector<Item>& items);

// One stored thread, read leniently; what the restore merges.
struct Stored {
  QString key;
  QString id;
  bool isGroup = false;
  json_read::Json object;  // the settings, without "messages"
  QList<TextMessage> messages;
};
std::vector<Stored> decode(const json_read::Json& box);

// The ordered writer of the boxes of every account the application shows:
// one, made by the application's root and handed to each home, so that an
// account's save handed in as its home goes lands before the next home
// reads. It encodes off the UI thread, one encode at a time, and hands the
// result to the store in the order the saves were asked for. A save asked
// while an earlier one of the same account still waits replaces it: the
// last save stands. A save whose `wipe` token died (everything was
// forgotten after it was asked) stores nothing. What it still holds when
// it goes is written before it is gone.
class Writer {
 public:
  struct Job;
  struct State;

  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void save(const QString& userID, std::vector<Item> items, ScopeToken wipe);
  // Answers once every save asked so far has reached the store.
  QFuture<void> drained();
  // Hands the store every save asked so far, on the calling thread and
  // before it returns: what every live home saving here asked for and has
  // not handed in yet, the encode running on the worker and the saves
  // waiting behind it. Once the event loop has stopped no turn ends and no
  // answer of the worker arrives, so the quit path cannot wait for them.
  void settleNow();
  // The quit path: settles the writer, then waits until the store has
  // written what it was handed.
  void settleBeforeQuit();
  // Saves handed to the store, for tests and measurements.
  int savesWritten() const;

  // The home caches saving here, for settleNow to hand in.
  void enlist(HomeCache* cache);
  void leave(HomeCache* cache);

 private:
  std::shared_ptr<State> state_;
};

// A draft is saved once typing rests this long, not on every key.
inline constexpr std::chrono::milliseconds kDraftPause{1000};

}  // namespace home_box

// The cache family of the home state: the writer, the reader with what it
// mends while reading, the name cache fed by kept messages, the merge of a
// fresh copy of a message with a kept one, and the push preferences every
// save sends on.
class HomeCache : public ThreadKeeping {
 public:
  explicit HomeCache(HomePageState& hub);
  ~HomeCache() override;

  // Hands in a save still waiting for the end of its turn, or for typing
  // to rest: the state is going, or the application quits, and what it
  // was asked to keep must still be kept.
  void handOver();
  // Hands in what waits as handOver does, and answers once the writer has
  // handed every save to the store: a flow that replaces this account's
  // page awaits it first.
  QCoro::Task<void> settle();

  // Saves the whole box (at the end of this event-loop turn, however often
  // it is asked in it), then the channels and the push preferences.
  void remember() override;
  // The open chat's draft changed: saved as remember() does once typing
  // has rested for home_box::kDraftPause.
  void rememberDraft() override;
  // Merges the stored box into the thread map in one repaint; saves nothing.
  QCoro::Task<void> restoreLocal();
  // Removes the threads of groups the account left, closing the open one.
  void dropLeftThreads();
  void keepName(const TextMessage& message);
  static TextMessage mergeKept(const TextMessage& kept, const TextMessage& fresh);
  static QString keptMediaUrl(const QString& keptURL, const QString& freshURL);
  // Only once start-up has restored the local state.
  void syncPushPrefs();
  // What the service last accepted of this account's push preferences.
  const PushPrefsSent& pushPrefsSent() const { return *pushPrefsSent_; }
  QCoro::Task<void> registerPush();

  // Merges decoded threads as the restore does (for the restore and tests).
  void merge(std::vector<home_box::Stored> stored);

 private:
  void ask(ScopeToken wipe);
  void flushSave();
  // Turns a draft still resting into an asked save.
  void takeDraft();
  std::vector<home_box::Item> snapshot() const;
  bool kept(const Thread& thread) const;

  HomePageState& hub_;
  bool saveAsked_ = false;
  ScopeToken wipe_;  // taken when this turn's save was first asked
  std::unique_ptr<QObject> turn_;  // receives the end-of-turn save
  OncePerTurn saveTurn_;
  ScopeToken draftWipe_;  // taken at the first key of the resting draft
  TimerHandle draftPause_;
  // Shared with a send still out when the state goes.
  std::shared_ptr<PushPrefsSent> pushPrefsSent_ = std::make_shared<PushPrefsSent>();
};
