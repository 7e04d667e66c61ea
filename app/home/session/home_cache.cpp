/*
 * Keeps an account's threads on the device as one JSON box, and mends what it reads back. A change
 * asks for a save; when the event-loop turn ends, the cache snapshots the threads worth keeping
 * and gives them to the writer, which encodes one job at a time on a worker thread and passes the
 * result to LocalStore. Going the other way, the box is read, decoded on a worker and merged into
 * the live thread map. A wipe token taken when a save is first asked travels with it to the store
 * step, so a save older than a wipe stores nothing.
 */
#include "home/session/home_cache.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <QCoreApplication>
#include <QPromise>
#include <QSet>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "channels/channel_api.h"
#include "core/local_store.h"
#include "core/message_reading.h"
#include "core/push_sync.h"
#include "home/ports/removals.h"
#include "home/ports/staging.h"
#include "home/ports/friends.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/owner_scope.h"
#include "core/saved_accounts.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using json_read::Json;

// ------------------------------------------------------------ the stored form

namespace home_box {

// Color, face, mentions and the two times are written only when set, so a missing key means the
// default. The read position is always written, which lets merge tell a box without one from a
// position of 0.
Json threadJson(const Thread& t) {
  using json_read::utf8;
  Json o = Json::object();
  o["title"] = utf8(t.title);
  if (!t.face.isEmpty()) o["face"] = utf8(t.face);
  if (t.color >= 0) o["color"] = t.color;
  o["pinned"] = t.pinned;
  o["muted"] = t.muted;
  o["hidden"] = t.hidden;
  if (t.dismissedAt > 0) o["dismissedAt"] = t.dismissedAt;
  o["greetAlert"] = t.greetAlert;
  if (!t.mentions.isEmpty()) {
    Json mentions = Json::array();
    for (const QString& id : t.mentions) mentions.push_back(utf8(id));
    o["mentions"] = std::move(mentions);
  }
  o["autoDeleteDays"] = t.autoDeleteDays;
  o["draft"] = utf8(t.draft);
  o["readSeq"] = t.readSeq;
  if (t.wipeAt > 0) o["wipeAt"] = t.wipeAt;
  Json messages = Json::array();
  // Messages are taken from the end of the list, so it must be sorted oldest first. With 200
  // messages the loop runs from 120 to 199; with 30 the difference is negative and it starts at 0.
  const qsizetype from = std::max<qsizetype>(0, t.messages.size() - kKeptMessages);
  for (qsizetype i = from; i < t.messages.size(); ++i) messages.push_back(t.messages[i].toJson());
  o["messages"] = std::move(messages);
  return o;
}

Json encode(const std::vector<Item>& items) {
  Json box = Json::object();
  for (const Item& item : items) box[json_read::utf8(item.key)] = threadJson(item.thread);
  return box;
}

// Reads a box without trusting its shape: a box that is no object gives an empty list, and entries
// or messages of the wrong type are skipped one by one, so a damaged thread does not cost the
// others.
std::vector<Stored> decode(const Json& box) {
  std::vector<Stored> out;
  if (!box.is_object()) return out;
  for (auto it = box.begin(); it != box.end(); ++it) {
    if (!it.value().is_object()) continue;
    Stored s;
    s.key = QString::fromStdString(it.key());
    // The key carries the kind in its first two characters: "g:123" is the group 123, and a key
    // with another prefix is a direct thread or a channel. A key of two characters or fewer leaves
    // no ID and is skipped.
    s.isGroup = s.key.startsWith(u"g:");
    s.id = s.key.mid(2);
    if (s.id.isEmpty()) continue;
    s.object = Json::object();
    for (auto member = it.value().begin(); member != it.value().end(); ++member) {
      if (member.key() == "messages") {
        if (!member.value().is_array()) continue;
        s.messages.reserve(static_cast<qsizetype>(member.value().size()));
        for (const Json& m : member.value()) {
          if (m.is_object()) s.messages.append(TextMessage::fromJson(m));
        }
      } else {
        s.object[member.key()] = member.value();
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// One save on its way to the store. The token belongs to these very items, so the two are replaced
// together.
struct Writer::Job {
  QString userID;
  std::vector<Item> items;
  ScopeToken wipe;
};

// Held by shared pointer so that the worker's answer can keep a weak one and notice that the
// writer is gone.
struct Writer::State {
  std::deque<Job> queue;
  bool busy = false;
  // The job being encoded on the worker, while `busy`; its items are
  // shallow copies of the worker's, for the quit path to encode again.
  Job running;
  // Counts the encodes started; a late answer for one that was settled
  // synchronously meanwhile finds a newer number and is dropped.
  quint64 started = 0;
  int written = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waiters;
  // The caches of the home states alive now that save through this
  // writer, whose asked saves the quit path hands in itself.
  std::vector<HomeCache*> caches;
};

namespace {

void store(Writer::State& w, const Writer::Job& job, Json box) {
  // Everything was forgotten meanwhile: a late save must not bring the
  // account's threads back.
  if (job.wipe.alive()) LocalStore::saveThreads(job.userID, std::move(box));
  ++w.written;
}

void answerWaiters(Writer::State& w) {
  std::vector<std::shared_ptr<QPromise<void>>> waiters;
  // The list is swapped out first: finishing a promise may run a continuation that calls drained()
  // again, which would otherwise add to the list being walked.
  waiters.swap(w.waiters);
  for (const auto& promise : waiters) promise->finish();
}

// Starts the next encode unless one is running, and answers the waiters when nothing is left. Each
// finished encode calls it again, so the queue empties in order with no more than one job on the
// worker.
void pump(const std::shared_ptr<Writer::State>& state) {
  Writer::State& w = *state;
  if (w.busy) return;
  if (w.queue.empty()) {
    answerWaiters(w);
    return;
  }
  Writer::Job job = std::move(w.queue.front());
  w.queue.pop_front();
  w.busy = true;
  const quint64 number = ++w.started;
  // The worker gets its own copy of the items, made before the job is moved into `running` below.
  QFuture<std::shared_ptr<Json>> encoding =
      QtConcurrent::run([items = job.items] { return std::make_shared<Json>(encode(items)); });
  w.running = std::move(job);
  // A writer gone meanwhile settled its jobs as it went.
  encoding.then(QCoreApplication::instance(), [weak = std::weak_ptr(state), number](std::shared_ptr<Json> box) {
    const std::shared_ptr<Writer::State> state = weak.lock();
    if (!state) return;
    Writer::State& w = *state;
    // After settleNow the job is already stored: either nothing is running, or a newer encode with
    // a higher number is. Without this check the late answer would store the wrong job's token and
    // items' box, or end the newer encode early.
    if (!w.busy || w.started != number) return;
    w.busy = false;
    const Writer::Job job = std::move(w.running);
    store(w, job, std::move(*box));
    pump(state);
  });
}

}  // namespace

Writer::Writer() : state_(std::make_shared<State>()) {}

Writer::~Writer() { settleNow(); }

void Writer::save(const QString& userID, std::vector<Item> items, ScopeToken wipe) {
  State& w = *state_;
  // Only waiting jobs are searched; one already on the worker runs to its end and the new save
  // follows it. A replaced job keeps its place: with A and B waiting, a new save of A still goes
  // before B.
  const auto same = std::find_if(w.queue.begin(), w.queue.end(), [&](const Job& j) { return j.userID == userID; });
  if (same != w.queue.end()) {
    same->items = std::move(items);
    same->wipe = std::move(wipe);
  } else {
    w.queue.push_back(Job{userID, std::move(items), std::move(wipe)});
  }
  pump(state_);
}

QFuture<void> Writer::drained() {
  State& w = *state_;
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> done = promise->future();
  // An idle writer answers at once, as no later pump would come to do it. Otherwise the promise
  // waits for an empty queue, so saves asked after this call delay it too.
  if (!w.busy && w.queue.empty()) {
    promise->finish();
  } else {
    w.waiters.push_back(std::move(promise));
  }
  return done;
}

void Writer::settleNow() {
  // The caches go first, since handing over adds jobs that the steps below must still store. The
  // loop walks a copy, so a change to the list meanwhile cannot upset it.
  for (HomeCache* cache : std::vector<HomeCache*>(state_->caches)) cache->handOver();
  State& w = *state_;
  if (w.busy) {
    // Its answer would come through the event loop, and waiting on the
    // worker's future from here can hang: encoding it again costs less.
    w.busy = false;
    const Job job = std::move(w.running);
    store(w, job, encode(job.items));
  }
  // The running job was stored before these, so for an account with both, the newer box lands
  // last.
  while (!w.queue.empty()) {
    const Job job = std::move(w.queue.front());
    w.queue.pop_front();
    store(w, job, encode(job.items));
  }
  answerWaiters(w);
}

// Settling comes first, because the flush can only wait for what the store has already been
// handed.
void Writer::settleBeforeQuit() {
  settleNow();
  LocalStore::flushThreads().waitForFinished();
}

int Writer::savesWritten() const { return state_->written; }

void Writer::enlist(HomeCache* cache) { state_->caches.push_back(cache); }

void Writer::leave(HomeCache* cache) { std::erase(state_->caches, cache); }

}  // namespace home_box

// ------------------------------------------------------------ the family

HomeCache::HomeCache(HomePageState& hub) : hub_(hub), turn_(std::make_unique<QObject>()) { hub_.boxes().enlist(this); }

// Only takes the cache off the writer's list. A save still asked for is not handed in here, so
// handOver has to run earlier.
HomeCache::~HomeCache() { hub_.boxes().leave(this); }

void HomeCache::remember() {
  if (!saveAsked_) ask(LocalStore::wipeToken());
}

void HomeCache::ask(ScopeToken wipe) {
  saveAsked_ = true;
  wipe_ = std::move(wipe);
  saveTurn_.request(turn_.get(), [this] { flushSave(); });
}

void HomeCache::rememberDraft() {
  // Taken at the first key of a burst, as a save takes it when first asked.
  if (!draftPause_.active()) draftWipe_ = LocalStore::wipeToken();
  draftPause_ = hub_.timers().singleShot(home_box::kDraftPause, [this] {
    if (!saveAsked_) ask(std::move(draftWipe_));
  });
}

// Unlike ask(), this requests no end-of-turn save, so the caller must hand the save in itself
// right after. If a save is already asked, cancelling the pause is enough: its snapshot will hold
// the draft.
void HomeCache::takeDraft() {
  if (!draftPause_.active()) return;
  draftPause_.cancel();
  if (saveAsked_) return;
  saveAsked_ = true;
  wipe_ = std::move(draftWipe_);
}

void HomeCache::flushSave() {
  // A save handed in early by handOver or settle leaves the turn's request behind; it then finds
  // the flag cleared and does nothing.
  if (!saveAsked_) return;
  saveAsked_ = false;
  // The snapshot holds the draft typed so far.
  draftPause_.cancel();
  hub_.boxes().save(hub_.session().userID, snapshot(), std::move(wipe_));
  hub_.channelApi().saveChannels();
  syncPushPrefs();
}

void HomeCache::handOver() {
  takeDraft();
  if (!saveAsked_) return;
  saveAsked_ = false;
  hub_.boxes().save(hub_.session().userID, snapshot(), std::move(wipe_));
  // The box just saved keeps channel threads only for joined channels:
  // without their records beside it, the next start would drop them.
  hub_.channelApi().saveChannels();
}

QCoro::Task<void> HomeCache::settle() {
  takeDraft();
  flushSave();
  QFuture<void> drained = hub_.boxes().drained();
  co_await drained;
}

// Decides what goes into the box: groups not left, channels still joined, and all other direct
// threads.
bool HomeCache::kept(const Thread& thread) const {
  if (thread.isGroup) return !hub_.groups().leftGroups().contains(thread.id);
  return !channel_api::isChannelID(thread.id) || hub_.channelApi().joined(thread.id);
}

std::vector<home_box::Item> HomeCache::snapshot() const {
  // Copies share their text and message lists with the records, so this
  // costs a few reference counts per thread, whatever the box weighs.
  std::vector<home_box::Item> items;
  items.reserve(static_cast<std::size_t>(hub_.threads().size()));
  for (const auto& entry : hub_.threads()) {
    if (kept(*entry.thread)) items.push_back({entry.key, *entry.thread});
  }
  return items;
}

QCoro::Task<void> HomeCache::restoreLocal() {
  const OwnerBound live = hub_guard::whileShown(hub_);
  const QString userID = hub_.session().userID;
  // An empty box ends the restore here, before any decoding. Decoding runs on a worker, while the
  // merge waits for its result because it edits the hub's threads.
  Json box = co_await live(LocalStore::readThreads(userID));
  if (!box.is_object() || box.empty()) co_return;
  QFuture<std::shared_ptr<std::vector<home_box::Stored>>> decoding = QtConcurrent::run(
      [](const Json& stored) { return std::make_shared<std::vector<home_box::Stored>>(home_box::decode(stored)); },
      std::move(box));
  std::shared_ptr<std::vector<home_box::Stored>> stored = co_await live(decoding);
  merge(std::move(*stored));
}

namespace {

// Accepts just the four periods listed; 14, for instance, becomes 0.
int storedDays(const Json& value) {
  const std::int64_t days = json_read::intOrParsed(value);
  return days == 1 || days == 7 || days == 15 || days == 30 ? static_cast<int>(days) : 0;
}

bool goneWithItsFile(const TextMessage& m) {
  return m.localStatus == u"failed" && (m.mediaKind == u"image" || m.mediaKind == u"video" || m.mediaKind == u"voice");
}

}  // namespace

// Threads may already be in the map when this runs. Pins, mutes and the draft are taken from the
// box, face and color only fill gaps, the later wipe time wins, and live messages win over stored
// ones with the same ID.
void HomeCache::merge(std::vector<home_box::Stored> stored) {
  using json_read::field;
  using json_read::intOrParsed;
  using json_read::textForm;
  using json_read::trueOnly;
  const QString me = hub_.session().userID;
  hub_.update([&] {
    for (home_box::Stored& s : stored) {
      const Json& o = s.object;
      Thread* t = hub_.threads().edit(s.key);
      if (!t) {
        const QString title = textForm(field(o, "title"));
        t = &hub_.threads().insert(s.key, Thread(s.id, s.isGroup, title.isEmpty() ? s.id : title));
      } else if (o.contains("title")) {
        t->title = textForm(field(o, "title"));
      }
      const Json& face = field(o, "face");
      if (t->face.isEmpty() && face.is_string()) {
        const QString url = textForm(face);
        if (url.startsWith(u"http")) t->face = url;
      }
      const Json& color = field(o, "color");
      if (t->color < 0 && color.is_number_integer()) {
        // Clamped before narrowing to int: 5000000000 becomes 2147483647, and anything below -1
        // becomes -1, which counts as unset.
        t->color = static_cast<int>(std::clamp<std::int64_t>(color.get<std::int64_t>(), -1, std::numeric_limits<int>::max()));
      }
      t->pinned = trueOnly(field(o, "pinned"));
      t->muted = trueOnly(field(o, "muted"));
      t->hidden = trueOnly(field(o, "hidden"));
      t->dismissedAt = intOrParsed(field(o, "dismissedAt"));
      if (t->dismissedAt > 0) t->hidden = true;
      t->greetAlert = trueOnly(field(o, "greetAlert"));
      if (const Json& mentions = field(o, "mentions"); mentions.is_array()) {
        t->mentions.clear();
        for (const Json& id : mentions) t->mentions.append(textForm(id));
      }
      t->autoDeleteDays = storedDays(field(o, "autoDeleteDays"));
      t->draft = textForm(field(o, "draft"));
      const bool hasReadSeq = o.contains("readSeq");
      if (hasReadSeq) t->readSeq = intOrParsed(field(o, "readSeq"));
      t->wipeAt = std::max<qint64>(t->wipeAt, intOrParsed(field(o, "wipeAt")));

      QSet<QString> ids;
      ids.reserve(t->messages.size() + s.messages.size());
      for (const TextMessage& m : std::as_const(t->messages)) ids.insert(m.id);
      for (TextMessage& m : s.messages) {
        if (m.serviceKind != u"notice" && message_reading::of(m)->friendHello) {
          m = m.copyWith({.serviceKind = QStringLiteral("notice")});
        }
        if (m.text.isEmpty() && m.mediaKind.isEmpty()) continue;
        // Covers live messages and stored ones already added, so a message that appears twice in
        // the box is added once.
        if (ids.contains(m.id)) continue;
        // The file of a failed photo, video or voice note is gone; a
        // failed text can still be sent again.
        if (goneWithItsFile(m)) continue;
        ids.insert(m.id);
        t->messages.append(std::move(m));
      }

      // The order matters: the steps below work on the sorted list, and unread is counted only
      // after greetings, wipes and staged changes have been applied.
      thread_order::sortMessages(t->messages);
      if (!t->isGroup) {
        hub_.families().friends().pinGreetings(*t);
        hub_.families().removals().applyDirectWipe(*t);
      }
      hub_.families().staging().replayThread(*t);
      // Without a stored position, everything restored counts as read: messages numbered 3 and 5
      // move it to at least 5.
      if (!hasReadSeq) {
        for (const TextMessage& m : std::as_const(t->messages)) t->readSeq = std::max<qint64>(t->readSeq, m.seq);
      }
      t->unread = thread_order::countUnread(*t, me);
      // A greeting alert shows at least one unread, even when the count finds none.
      if (t->greetAlert) t->unread = std::max(t->unread, 1);
      for (const TextMessage& m : std::as_const(t->messages)) keepName(m);
    }
  });
}

// Keys are collected first, since dropping a thread while walking the map would disturb the walk.
// The save at the end is asked only if something was dropped.
void HomeCache::dropLeftThreads() {
  if (!hub_.shown()) return;
  QStringList gone;
  for (const auto& entry : hub_.threads()) {
    if (entry.thread->isGroup && hub_.groups().leftGroups().contains(entry.thread->id)) gone << entry.key;
  }
  if (gone.isEmpty()) return;
  hub_.update([&] {
    for (const QString& key : std::as_const(gone)) {
      hub_.threads().drop(key);
      hub_.ui().closeChatIf(key);
    }
  });
  remember();
}

void HomeCache::keepName(const TextMessage& message) {
  const QString& sender = message.sendID;
  const QString name = message.senderName.trimmed();
  hub_.people().noteName(sender, name);
}

// The kept address wins unless it is empty, or the fresh one is a web address and the kept one is
// not. Two different web addresses therefore leave the kept one in place.
QString HomeCache::keptMediaUrl(const QString& keptURL, const QString& freshURL) {
  if (keptURL.isEmpty() || (freshURL.startsWith(u"http") && !keptURL.startsWith(u"http"))) return freshURL;
  return keptURL;
}

// Starts from the fresh copy and fills its gaps from the kept one: empty texts, and sizes below 1.
TextMessage HomeCache::mergeKept(const TextMessage& kept, const TextMessage& fresh) {
  TextMessage out = fresh;
  // A greeting keeps its earlier time, so a fresh copy does not move it down: kept 100 and fresh
  // 500 give 100, as does a fresh time of 0.
  if (kept.id.startsWith(u"greet-") && kept.sendTime >= 1 && (kept.sendTime < fresh.sendTime || fresh.sendTime <= 0)) {
    out.sendTime = kept.sendTime;
  }
  const auto orKept = [](const QString& freshValue, const QString& keptValue) {
    return freshValue.isEmpty() ? keptValue : freshValue;
  };
  out.mediaKind = orKept(fresh.mediaKind, kept.mediaKind);
  out.mediaName = orKept(fresh.mediaName, kept.mediaName);
  out.mediaAlbumID = orKept(fresh.mediaAlbumID, kept.mediaAlbumID);
  out.senderName = orKept(fresh.senderName, kept.senderName);
  out.text = orKept(fresh.text, kept.text);
  out.mediaURL = keptMediaUrl(kept.mediaURL, fresh.mediaURL);
  const auto positive = [](qint64 freshValue, qint64 keptValue) { return freshValue < 1 ? keptValue : freshValue; };
  out.mediaSize = positive(fresh.mediaSize, kept.mediaSize);
  out.mediaSeconds = positive(fresh.mediaSeconds, kept.mediaSeconds);
  out.mediaWidth = positive(fresh.mediaWidth, kept.mediaWidth);
  out.mediaHeight = positive(fresh.mediaHeight, kept.mediaHeight);
  // Index and count move as a pair, so a position never ends up beside another album's count.
  if (fresh.mediaAlbumCount < 1) {
    out.mediaAlbumIndex = kept.mediaAlbumIndex;
    out.mediaAlbumCount = kept.mediaAlbumCount;
  }
  if (kept.localBytes) out.localBytes = kept.localBytes;
  if (fresh.seq < 1) {
    // A copy pushed again without its number keeps the one already known:
    // read positions and history pulls go by it.
    out.seq = kept.seq;
    out.localStatus = orKept(fresh.localStatus, kept.localStatus);
  } else {
    // A copy with a number clears any local status but "failed", whatever the kept one said.
    out.localStatus = fresh.localStatus == u"failed" ? QStringLiteral("failed") : QString();
  }
  // The fresh copy was read; the kept text it may have taken is read too.
  if (out.reading.get()) message_reading::classify(out);
  return out;
}

void HomeCache::syncPushPrefs() {
  if (!hub_.startup().booted()) return;
  QStringList muted;
  for (const auto& entry : hub_.threads()) {
    if (entry.thread->muted) muted << entry.thread->key();
  }
  PushSync::prefs(hub_.line(), hub_.session(), hub_.profile().soundOn(), muted, hub_.profile().messageSound(),
                  pushPrefsSent_);
}

QCoro::Task<void> HomeCache::registerPush() {
  const OwnerBound live = hub_guard::whileShown(hub_);
  const Session session = hub_.session();
  const PushDevice device = hub_.pushDevice();
  co_await live(PushSync::registerDevice(hub_.line(), session, device));
  QStringList ids{session.userID};
  for (const SavedAccount& account : std::as_const(hub_.profile().accounts())) ids << account.userID;
  // Runs only if each saved account has an ID, so that the list sent is complete and holds no
  // blank entry.
  if (!ids.contains(QString())) {
    co_await live(PushSync::keepOnly(hub_.line(), ids, device.id));
  }
  syncPushPrefs();
}
