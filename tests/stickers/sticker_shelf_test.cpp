// The account's sticker shelf against a client whose replies the test
// holds: throttled and shared syncs, version order, batched fetches, the
// merge's rules, the local edits and what survives a restart.
#include <deque>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QSemaphore>
#include <QThreadPool>

#include "../core/run_task.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/shared_task.h"
#include "stickers/sticker_shelf.h"
#include "stickers/sticker_shelf_record.h"
#include "test_support.h"
#include "test_line.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// Every call any fake client made, answered when the test says so.
struct HeldCalls {
  // The outcome is shared between this log and the awaiting task, so a test can still settle a
  // call after the shelf that made it is gone.
  struct Call {
    QString op;
    Json body;
    std::chrono::milliseconds timeout;
    std::shared_ptr<async_detail::Outcome<Json>> reply;
  };
  // Appending to a deque leaves references to its elements valid, so a Call& from next() survives
  // later calls being recorded. clear() ends that.
  std::deque<Call> calls;

  // Counts answered calls as well as waiting ones, so the number only grows until a test clears
  // the log.
  int count(const QString& op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op; }));
  }
  Call* pending(const QString& op) {
    for (Call& c : calls) {
      if (c.op == op && !c.reply->settled()) return &c;
    }
    return nullptr;
  }
  // The oldest unanswered call of `op`, once it is made.
  Call& next(const QString& op) {
    const bool asked = test_support::spinUntil([&] { return pending(op) != nullptr; });
    if (!asked) ADD_FAILURE() << "no " << op.toStdString() << " call waits";
    // ADD_FAILURE does not stop the test, so a caller still needs a Call to refer to. This
    // placeholder outlives the function and has an outcome of its own to settle.
    static Call none{QString(), Json(), {}, std::make_shared<async_detail::Outcome<Json>>()};
    return asked ? *pending(op) : none;
  }
  bool waiting() const {
    return std::any_of(calls.begin(), calls.end(), [](const Call& c) { return !c.reply->settled(); });
  }
  void answer(const QString& op, Json data) {
    next(op).reply->succeed(std::move(data));
  }
  void fail(const QString& op) {
    // Uses the exception type callers of the client get to see: a failed uninstall is expected to
    // rethrow exactly this one.
    next(op).reply->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("网络异常，请检查"))));
  }
  // Settles whatever still waits so that suspended tasks can run to their end. Calls already
  // answered are skipped, so it may follow any mix of answers.
  void failAll() {
    for (Call& c : calls) {
      if (c.reply && !c.reply->settled()) c.reply->fail(std::make_exception_ptr(std::runtime_error("test over")));
    }
  }
};

// Replaces only the transport. The base class still picks op, body and timeout and reads the
// reply, so those are under test too. The log is held by reference and must outlive each client.
class HeldStickerApi : public StickerApi {
 public:
  HeldStickerApi(Session session, HeldCalls& held) : StickerApi(test_line::unused(), std::move(session)), held_(held) {}

 protected:
  // Not a coroutine itself: the call is in the log as soon as this returns, before anybody awaits
  // the task. That is why tests can count calls without answering them.
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds timeout) override {
    auto reply = std::make_shared<async_detail::Outcome<Json>>();
    held_.calls.push_back({op, std::move(body), timeout, reply});
    return async_detail::awaitOutcome<Json, true>(reply);
  }

 private:
  HeldCalls& held_;
};

// The number becomes twelve hex digits: 10 gives sp-00000000000a and 120 gives sp-000000000078.
QString packID(int n) { return QStringLiteral("sp-%1").arg(n, 12, 16, QLatin1Char('0')); }

// The id is unique only within its pack; the key carries the pack as well. stickerJson(1, 3) has
// id "3" and a key ending in sp-000000000001/3.webp.
Json stickerJson(int pack, int n, const char* emoji = "😀") {
  return Json{{"id", std::to_string(n)},
              {"key", QStringLiteral("openim/sticker/%1/%2.webp").arg(packID(pack)).arg(n).toStdString()},
              {"emoji", emoji}};
}

Sticker sticker(int pack, int n, const char* emoji = "😀") {
  return *Sticker::fromJson(stickerJson(pack, n, emoji), packID(pack));
}

// Stickers are numbered from 0, so a pack made with 2 holds 0 and 1, and one made with 0 is an
// empty pack.
Json packJson(int n, int ver, int stickers, bool mine = false) {
  Json list = Json::array();
  for (int i = 0; i < stickers; ++i) list.push_back(stickerJson(n, i));
  return Json{{"id", packID(n).toStdString()}, {"ver", ver}, {"mine", mine}, {"stickers", list}};
}

// A "mine" reply: version, then (pack, pack version) pairs.
Json mineJson(int ver, std::initializer_list<std::pair<int, int>> packs, Json extra = Json::object()) {
  Json list = Json::array();
  for (const auto& [n, v] : packs) list.push_back(Json{{"id", packID(n).toStdString()}, {"ver", v}});
  Json out{{"ver", ver}, {"packs", list}};
  // Extra fields go in last, so one named "ver" or "packs" would replace the field built above.
  for (const auto& [k, v] : extra.items()) out[k] = v;
  return out;
}

Json packsReply(std::initializer_list<Json> packs) { return Json{{"packs", Json(packs)}}; }

QStringList idsOf(const QList<StickerPack>& packs) {
  QStringList out;
  for (const StickerPack& p : packs) out << p.id;
  return out;
}

// A stored record as an earlier run left it: packs 1 and 2 at version 1
// with two stickers each, sticker 1/0 a favourite, recents 1/1 then 2/1.
QString earlierRun() {
  Json recent = Json::array({sticker(1, 1).toJson(), sticker(2, 1).toJson()});
  return json_read::dumpQ(Json{{"ver", 3},
                               {"packs", Json::array({packJson(1, 1, 2), packJson(2, 1, 2)})},
                               {"favs", Json::array({sticker(1, 0).toJson()})},
                               {"recent", recent}});
}

// Lets the workers finish and their answers reach the UI thread.
void workersDone() {
  // The order matters: workers post their results to the UI thread, so draining first could miss
  // what a job posts as it ends.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
}

// Keeps the workers busy while held, so what is handed to them waits (a
// small record decodes before the UI thread could look otherwise).
class HeldWorkers {
 public:
  // A failed ASSERT leaves the test early; without this the blocked job would hold the pool's only
  // thread and later waits for the pool would hang.
  ~HeldWorkers() { release(); }
  // Must not be called twice without a release between: the wait for the pool would then wait for
  // the job that this very object is blocking.
  void hold() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.waitForDone();
    max_ = pool.maxThreadCount();
    // With a single thread, the one blocked job is enough to make everything started later queue
    // behind it.
    pool.setMaxThreadCount(1);
    pool.start([this] {
      started_.release();
      gate_.acquire();
    });
    // Waits until the job really occupies the thread. Otherwise the test could go on before the
    // pool is blocked.
    started_.acquire();
    held_ = true;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    gate_.release();
    // The queued work runs here too, on the single thread, before the old limit returns. Its
    // results are only posted, so the caller still has to run the event loop to see them.
    QThreadPool::globalInstance()->waitForDone();
    QThreadPool::globalInstance()->setMaxThreadCount(max_);
  }

 private:
  QSemaphore started_;
  QSemaphore gate_;
  int max_ = 0;
  bool held_ = false;
};

// Clients made by maker() write into held, so the slot that owns the shelves is declared after it
// and destroyed before it. Tests that build a StickerShelf directly leave slot empty.
class Shelf : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  void TearDown() override {
    // Answers first, so that suspended tasks finish while their shelf exists; then the slot goes,
    // and a second settle runs what its end left behind. The store closes last, because saves may
    // still be written until then.
    held.failAll();
    settle();
    slot.reset();
    settle();
    LocalStore::close();
  }

  StickerShelf::ApiMaker maker() {
    // All shelves of a test share one log, so calls of a replaced shelf stand beside those of its
    // successor, in the order made.
    return [this](const Session& s, ScopeToken) { return std::make_unique<HeldStickerApi>(s, held); };
  }
  std::shared_ptr<StickerShelf> open() { return open(ann); }
  std::shared_ptr<StickerShelf> open(const Session& session) {
    // Made on first use and then kept, so opening with another session goes through the same slot
    // and replaces the shelf, as a new login would.
    if (!slot) slot = std::make_unique<StickerShelfSlot>(test_line::unused(clock), maker());
    return slot->of(session);
  }
  // Lets posted resumptions and the worker's encodes run until `done`.
  static void until(const std::function<bool()>& done) { ASSERT_TRUE(test_support::spinUntil(done)); }
  // The client reads answers on workers: what they hand back is part of
  // settling, however slow the machine.
  static void settle() {
    // Draining can resume tasks that hand new work to the pool, so one pass is not enough; it
    // repeats while a worker is still active.
    do {
      QThreadPool::globalInstance()->waitForDone();
      test_support::drainEvents();
    } while (QThreadPool::globalInstance()->activeThreadCount() > 0);
  }

  QTemporaryDir dir;
  // The shelf's throttle reads this clock, so time passes for it only when a test advances it.
  FakeClock clock;
  HeldCalls held;
  std::unique_ptr<StickerShelfSlot> slot;
  const Session ann{QStringLiteral("u1"), QStringLiteral("t1"), QString(), QString()};
};

TEST_F(Shelf, SyncsAreThrottledSharedAndQueued) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  EXPECT_FALSE(shelf->ready());
  // An unforced call joins the sync in flight.
  (void)shelf->sync();
  settle();
  EXPECT_EQ(held.count("mine"), 1);
  held.answer("mine", mineJson(1, {}));
  until([&] { return shelf->ready(); });

  // Within 30 s of a success nothing is asked.
  clock.advance(29s);
  // 29 s after the success this returns without a call. One more second makes exactly 30, and the
  // next sync asks again: the limit itself is already outside the quiet period.
  runTask(shelf->sync());
  EXPECT_EQ(held.count("mine"), 1);
  clock.advance(1s);
  auto third = shelf->sync();
  until([&] { return held.waiting(); });
  EXPECT_EQ(held.count("mine"), 2);

  // A forced sync waits for the running one, then asks again.
  auto forced = shelf->sync(true);
  settle();
  EXPECT_EQ(held.count("mine"), 2);
  held.answer("mine", mineJson(2, {}));
  until([&] { return held.count("mine") == 3; });
  held.answer("mine", mineJson(3, {}));
  runTask(std::move(forced));
  EXPECT_EQ(shelf->ver(), 3);
}

TEST_F(Shelf, AFailedSyncIsSilentReadiesTheShelfAndIsNotThrottled) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  held.fail("mine");
  until([&] { return shelf->ready(); });
  // -1 is the version before any reply was merged, below the versions the service sends here, so a
  // first reply is not taken for an old one.
  EXPECT_EQ(shelf->ver(), -1);
  // The clock has not moved since the failure, so a second call shows that only a success starts
  // the 30 s.
  auto again = shelf->sync();
  settle();
  EXPECT_EQ(held.count("mine"), 2);
}

TEST_F(Shelf, RepliesOlderThanTheNewestAreDroppedAndTheSameVersionMergesAgain) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  // Version 7 is the mark for the rest of the test: the reply numbered 5 falls below it and is
  // dropped, the second 7 equals it and is merged.
  held.answer("mine", mineJson(7, {{1, 1}, {2, 1}}));
  until([&] { return held.waiting(); });
  held.answer("packs", packsReply({packJson(1, 1, 2), packJson(2, 1, 2)}));
  until([&] { return shelf->has(packID(2)); });

  // The uninstall shows at once; its failure keeps it...
  auto leaving = shelf->uninstall(packID(2));
  EXPECT_FALSE(shelf->has(packID(2)));
  held.fail("uninstall");
  EXPECT_THROW(runTask(std::move(leaving)), ChatApiException);
  EXPECT_FALSE(shelf->has(packID(2)));
  // ...an older answer changes nothing...
  auto installing = shelf->install(*StickerPack::fromJson(packJson(3, 1, 1)));
  // Because 5 is below 7 the reply is ignored as a whole: pack 3 is not added and no "packs" call
  // is made for it.
  held.answer("install", mineJson(5, {{3, 1}}));
  runTask(std::move(installing));
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(1)}));
  EXPECT_EQ(held.count("packs"), 1);
  // ...and the same version again brings the pack back.
  auto syncing = shelf->sync(true);
  held.answer("mine", mineJson(7, {{1, 1}, {2, 1}}));
  // Pack 1 is still held at the listed version, so only pack 2, removed locally, has to be
  // fetched.
  EXPECT_EQ(held.next("packs").body["ids"], Json::array({packID(2).toStdString()}));
  held.answer("packs", packsReply({packJson(2, 1, 2)}));
  runTask(std::move(syncing));
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(1), packID(2)}));
  EXPECT_EQ(shelf->ver(), 7);
}

TEST_F(Shelf, ANewerReplyMergedDuringTheFetchesWins) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  held.answer("mine", mineJson(7, {{1, 1}}));
  // The merge of version 7 now stands still, waiting for pack 1. What follows happens in that gap.
  until([&] { return held.count("packs") == 1; });

  auto faving = shelf->toggleFav(sticker(9, 1));
  held.answer("fav", mineJson(8, {}, Json{{"favs", Json::array({stickerJson(9, 1)})}}));
  EXPECT_TRUE(runTask(std::move(faving)));
  // This answers the fetch for version 7, but version 8, which lists no packs, has been merged
  // since. The fetched pack is discarded and the version does not fall back to 7.
  held.answer("packs", packsReply({packJson(1, 1, 2)}));
  until([&] { return shelf->ready(); });
  EXPECT_TRUE(shelf->packs().isEmpty());
  EXPECT_EQ(shelf->ver(), 8);
  EXPECT_TRUE(shelf->isFav(sticker(9, 1)));
}

TEST_F(Shelf, PacksAreFetchedInBatchesOfFiftyInReplyOrder) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  Json list = Json::array();
  // The IDs run downwards, so a shelf that sorted them would fail. 120 packs make batches of 50,
  // 50 and 20.
  for (int n = 120; n > 0; --n) list.push_back(Json{{"id", packID(n).toStdString()}, {"ver", 1}});
  held.answer("mine", Json{{"ver", 1}, {"packs", list}});
  QStringList asked;
  // Each batch is requested only after the one before it is answered, so the loop finds one
  // waiting call per round.
  for (const int size : {50, 50, 20}) {
    until([&] { return held.waiting(); });
    HeldCalls::Call& call = held.next("packs");
    EXPECT_EQ(call.body["ids"].size(), static_cast<std::size_t>(size));
    EXPECT_EQ(call.timeout, 20s);
    Json packs = Json::array();
    for (const Json& id : call.body["ids"]) {
      asked << json_read::qstr(id.get<std::string>());
      Json p = packJson(1, 1, 1);
      p["id"] = id;
      // packJson built pack 1, so the sticker's key has to follow the new id, or it would name
      // another pack.
      p["stickers"][0]["key"] = "openim/sticker/" + id.get<std::string>() + "/0.webp";
      packs.push_back(p);
    }
    call.reply->succeed(Json{{"packs", packs}});
  }
  until([&] { return shelf->ready(); });
  QStringList want;
  for (const Json& e : list) want << json_read::qstr(e["id"].get<std::string>());
  EXPECT_EQ(asked, want);
  EXPECT_EQ(idsOf(shelf->packs()), want);
}

TEST_F(Shelf, MergeKeepsOwnEmptyPacksDropsOthersAndClearsRecentsOfGonePacks) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  // Used before the first reply arrives, so the recents hold 1/1, then 4/1 when the merge runs.
  // The reply names pack 4 as gone, which must remove 4/1 only.
  shelf->used(sticker(4, 1));
  shelf->used(sticker(1, 1));
  // Pack 5 is listed but never comes back.
  held.answer("mine", mineJson(1, {{1, 1}, {2, 1}, {3, 1}, {5, 1}},
                               Json{{"owned", Json::array({packID(2).toStdString(), 7})},
                                    {"gone", Json::array({packID(4).toStdString()})}}));
  until([&] { return held.waiting(); });
  // Pack 2 is empty but the account's own and stays; pack 3 is empty and someone else's and goes;
  // pack 5 is not in the reply and goes too.
  held.answer("packs", packsReply({packJson(1, 1, 1), packJson(2, 1, 0, true), packJson(3, 1, 0)}));
  until([&] { return shelf->ready(); });
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(1), packID(2)}));
  for (const StickerPack& p : shelf->packs()) EXPECT_EQ(p.installed, true);
  // The service's numeric 7 is kept as the text "7" rather than dropped.
  EXPECT_EQ(shelf->owned(), (QStringList{packID(2), QStringLiteral("7")}));
  EXPECT_EQ(shelf->recent(), (QList<Sticker>{sticker(1, 1)}));

  // Only new packs, changed versions and empty ones are fetched again.
  auto again = shelf->sync(true);
  held.answer("mine", mineJson(2, {{1, 1}, {2, 1}, {6, 1}}));
  until([&] { return held.count("packs") == 2; });
  // Pack 1 is held, with stickers, at version 1 and is left out. Pack 2 has the same version but
  // no stickers, so it is asked for again; pack 6 is new.
  EXPECT_EQ(held.next("packs").body["ids"], Json::array({packID(2).toStdString(), packID(6).toStdString()}));
  // Pack 2 is missing from this answer, yet the copy already held stays on the shelf, in its
  // listed place.
  held.answer("packs", packsReply({packJson(6, 1, 1)}));
  runTask(std::move(again));
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(1), packID(2), packID(6)}));
}

TEST_F(Shelf, UsedKeepsThirtyDistinctNewestFirst) {
  auto shelf = open();
  for (int n = 1; n <= 3; ++n) shelf->used(sticker(1, n));
  // Using a sticker again moves it to the front instead of adding it twice: 3, 2, 1 becomes 1, 3,
  // 2.
  shelf->used(sticker(1, 1));
  EXPECT_EQ(shelf->recent(), (QList<Sticker>{sticker(1, 1), sticker(1, 3), sticker(1, 2)}));
  // These 28 stickers on top of the three make 31, one more than fits. Sticker 2 is last after the
  // move above, so it falls out, not 1.
  for (int n = 4; n <= 31; ++n) shelf->used(sticker(1, n));
  ASSERT_EQ(shelf->recent().size(), 30);
  EXPECT_EQ(shelf->recent().first(), sticker(1, 31));
  EXPECT_EQ(shelf->recent().last(), sticker(1, 3));  // the oldest, 2, went
  shelf->clearRecent();
  EXPECT_TRUE(shelf->recent().isEmpty());
}

TEST_F(Shelf, MatchingWalksRecentsFavouritesThenPacksOnceEach) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  // The first favourite is also in pack 1 and must be found once; the second has two emoji and
  // must match by either.
  Json favs = Json::array({stickerJson(1, 1, "😀"), stickerJson(9, 2, "🐱😀")});
  held.answer("mine", mineJson(1, {{1, 1}}, Json{{"favs", favs}}));
  until([&] { return held.waiting(); });
  Json pack = packJson(1, 1, 0);
  // Odd stickers carry the emoji with a variation selector and even ones another emoji, 20 of
  // each.
  for (int n = 0; n < 40; ++n) pack["stickers"].push_back(stickerJson(1, n, n % 2 ? "😀\uFE0F" : "😡"));
  held.answer("packs", packsReply({pack}));
  until([&] { return shelf->ready(); });
  shelf->used(sticker(1, 3, "😀\uFE0F"));

  // The selector and the trailing space are ignored in the search, so stickers tagged without them
  // match as well.
  const QList<Sticker> found = shelf->matching(QStringLiteral("😀\uFE0F "));
  ASSERT_EQ(found.size(), 21);  // 20 odd pack stickers, of which 1 and 3 came first, and the cat
  EXPECT_EQ(found[0], sticker(1, 3));
  EXPECT_EQ(found[1], sticker(1, 1));
  EXPECT_EQ(found[2], sticker(9, 2));
  EXPECT_EQ(QSet<Sticker>(found.begin(), found.end()).size(), found.size());
  EXPECT_EQ(shelf->matching(QStringLiteral("😡")).size(), 20);
  // The recents keep the newest 30 of these 40, all of which match. The 20 even pack stickers
  // would make 50, so the result of 30 shows the search has a limit of its own.
  for (int n = 40; n < 80; ++n) shelf->used(sticker(2, n, "😡"));
  EXPECT_EQ(shelf->matching(QStringLiteral("😡")).size(), 30);
  // Text that is empty once spaces and selectors are removed finds nothing; treated as a prefix or
  // substring it would match every sticker.
  for (const char* blank : {"", "  ", "\uFE0F", " \uFE0F "}) EXPECT_TRUE(shelf->matching(QString::fromUtf8(blank)).isEmpty());
}

TEST_F(Shelf, LocalEditsShowAtOnce) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  held.answer("mine", mineJson(1, {{1, 1}, {2, 1}, {3, 1}}));
  until([&] { return held.waiting(); });
  held.answer("packs", packsReply({packJson(1, 1, 1), packJson(2, 1, 1), packJson(3, 1, 1)}));
  until([&] { return shelf->ready(); });

  // Pack 9 is not on the shelf and is skipped locally; pack 2 is not in the list and leaves. The
  // request still carries the three IDs as given.
  auto ordering = shelf->reorder({packID(3), packID(9), packID(1)});
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(3), packID(1)}));
  EXPECT_EQ(held.next("order").body, (Json{{"ids", {packID(3).toStdString(), packID(9).toStdString(), packID(1).toStdString()}}}));
  // The service kept pack 2: it comes back, fetched again.
  held.answer("order", mineJson(2, {{3, 1}, {1, 1}, {2, 1}}));
  held.answer("packs", packsReply({packJson(2, 1, 1)}));
  runTask(std::move(ordering));
  EXPECT_EQ(idsOf(shelf->packs()), (QStringList{packID(3), packID(1), packID(2)}));

  // The parsed pack does not say it is installed. replace() keeps the held pack's place and marks
  // it installed.
  StickerPack changed = *StickerPack::fromJson(packJson(1, 2, 3));
  shelf->replace(changed);
  EXPECT_EQ(shelf->packs()[1].stickers.size(), 3);
  EXPECT_EQ(shelf->packs()[1].installed, true);
  // A pack not yet held goes to the front, so the order is now 4, 3, 1, 2.
  shelf->replace(*StickerPack::fromJson(packJson(4, 1, 1, true)));
  EXPECT_EQ(shelf->packs().first().id, packID(4));

  shelf->used(sticker(3, 0));
  shelf->used(sticker(2, 0));
  shelf->forget(packID(3));
  EXPECT_FALSE(shelf->has(packID(3)));
  EXPECT_EQ(shelf->recent(), (QList<Sticker>{sticker(2, 0)}));

  // A favourite shows before the service confirms it, and goes the same way.
  auto on = shelf->toggleFav(sticker(2, 0));
  EXPECT_TRUE(shelf->isFav(sticker(2, 0)));
  EXPECT_EQ(held.next("fav").body["on"], true);
  // Names packs 4, 1 and 2 at the versions now held, pack 1 at 2 after the replace, so the merge
  // has nothing to fetch.
  held.answer("fav", mineJson(3, {{4, 1}, {1, 2}, {2, 1}}, Json{{"favs", Json::array({stickerJson(2, 0)})}}));
  EXPECT_TRUE(runTask(std::move(on)));
  auto off = shelf->toggleFav(sticker(2, 0));
  EXPECT_FALSE(shelf->isFav(sticker(2, 0)));
  held.answer("fav", mineJson(4, {}));
  EXPECT_FALSE(runTask(std::move(off)));
}

TEST_F(Shelf, TheStoredRecordFillsTheNextRunWithoutAFetch) {
  {
    auto shelf = open();
    until([&] { return held.waiting(); });
    shelf->used(sticker(1, 0));
    held.answer("mine", mineJson(4, {{1, 1}}, Json{{"favs", Json::array({stickerJson(1, 0)})}, {"owned", {"x"}}}));
    until([&] { return held.waiting(); });
    held.answer("packs", packsReply({packJson(1, 1, 2)}));
    until([&] { return shelf->ready(); });
    // The record is encoded on a worker, so reading the store without this wait could find an
    // older one or none.
    runTask(shelf->saved());
  }
  const Json stored = LocalStore::getJson(QStringLiteral("pavlor.stickers.u1"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : stored.items()) keys.push_back(k);
  // The comparison includes the order of the fields: this Json type keeps them as they were
  // inserted rather than sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"ver", "packs", "favs", "recent"}));
  EXPECT_EQ(stored["ver"], 4);
  EXPECT_EQ(stored["packs"][0]["stickers"].size(), 2u);
  EXPECT_FALSE(stored["packs"][0].contains("installed"));

  // A new token: a new shelf, ready from the stored record before its sync.
  auto next = open(Session{QStringLiteral("u1"), QStringLiteral("t2"), QString(), QString()});
  until([&] { return next->ready(); });
  EXPECT_EQ(idsOf(next->packs()), (QStringList{packID(1)}));
  EXPECT_EQ(next->recent(), (QList<Sticker>{sticker(1, 0)}));
  EXPECT_TRUE(next->isFav(sticker(1, 0)));
  EXPECT_TRUE(next->owned().isEmpty());  // not stored
  EXPECT_EQ(next->ver(), 4);
  until([&] { return held.waiting(); });
  // The first sync sends the packs of the stored recents, which lets the service answer which of
  // them are gone.
  EXPECT_EQ(held.next("mine").body, (Json{{"recent", {packID(1).toStdString()}}}));
  // Same version and same pack version as the record: the reply is merged without a fetch, and the
  // packs count stays at 1 from the first run.
  held.answer("mine", mineJson(4, {{1, 1}}));
  runTask(next->sync());
  EXPECT_EQ(held.count("packs"), 1);
  EXPECT_EQ(open(Session{QStringLiteral("u1"), QStringLiteral("t2"), QString(), QString()}), next);
}

TEST_F(Shelf, AnUnreadableRecordGivesAnEmptyShelfReadyOnlyAfterTheFirstSync) {
  // Text that is not JSON, an object whose fields have the wrong types, and JSON that is not an
  // object at all.
  for (const char* stored : {"not json", R"({"ver":3,"packs":{"a":1},"favs":7})", "[]"}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.u1"), QString::fromUtf8(stored)));
    // Built without the slot, so each round loads its own record with a new shelf instead of
    // getting the one from the round before.
    StickerShelf shelf(test_line::unused(clock), ann, maker());
    bool heard = false;
    QObject::connect(&shelf, &StickerShelf::changed, [&] { heard = true; });
    (void)shelf.load();
    // The notification shows that loading is over. With nothing readable stored, the shelf then
    // stays unready until the sync ends, even if it ends in failure.
    until([&] { return heard; });
    EXPECT_FALSE(shelf.ready());
    EXPECT_TRUE(shelf.packs().isEmpty());
    held.fail("mine");
    until([&] { return shelf.ready(); });
  }
}

TEST_F(Shelf, AReplacedShelfsLateAnswersTouchNothing) {
  auto old = open();
  until([&] { return held.waiting(); });
  QObject view;
  int heard = 0;
  QObject::connect(old.get(), &StickerShelf::changed, &view, [&] { ++heard; });
  settle();
  heard = 0;
  auto fresh = open(Session{QStringLiteral("u1"), QStringLiteral("t2"), QString(), QString()});
  ASSERT_NE(fresh, old);
  until([&] { return held.calls.size() == 2; });
  // Taken by index because next() would return the oldest waiting call, and that one belongs to
  // the old shelf.
  held.calls[1].reply->succeed(mineJson(1, {{1, 1}}));  // the fresh shelf's
  until([&] { return held.waiting(); });
  held.answer("packs", packsReply({packJson(1, 1, 1)}));
  until([&] { return fresh->ready(); });
  runTask(fresh->saved());
  const QString stored = *LocalStore::getString(QStringLiteral("pavlor.stickers.u1"));

  // The old shelf's first sync ends once it is gone: it stores and
  // notifies nothing. (Held by nobody now but this test.)
  old.reset();
  // Version 9 would win over the fresh shelf's 1 if it were merged or stored, so a leak would show
  // in the checks below.
  held.calls.front().reply->succeed(mineJson(9, {}));
  settle();
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(fresh->ver(), 1);
  EXPECT_EQ(*LocalStore::getString(QStringLiteral("pavlor.stickers.u1")), stored);
}

TEST_F(Shelf, AViewRemovedMidSyncHearsNothing) {
  auto shelf = open();
  until([&] { return held.waiting(); });
  int heard = 0;
  auto view = std::make_unique<QObject>();
  // The view is the connection's context object, so Qt drops the connection when the view is
  // destroyed, here while the sync waits.
  QObject::connect(shelf.get(), &StickerShelf::changed, view.get(), [&] { ++heard; });
  heard = 0;
  settle();
  // Loading may already have notified the view, so the test compares with this count and not with
  // zero.
  const int before = heard;
  view.reset();
  held.answer("mine", mineJson(1, {}));
  until([&] { return shelf->ready(); });
  settle();
  EXPECT_EQ(heard, before);
}

TEST_F(Shelf, EditsWhileTheStoredRecordDecodesGoOnTopOfIt) {
  struct Case {
    const char* name;
    std::function<void(StickerShelf&)> edit;
    QStringList packs;
    QList<Sticker> recent;
    int pack2Stickers;
  };
  // Expected results start from the earlier run's record, with recents 1/1 and 2/1. "used" puts
  // 2/0 before them, "forget" drops pack 2 along with 2/1, and clearing also discards the stored
  // recents that are not decoded yet.
  const QList<Case> cases{
      {"used", [](StickerShelf& s) { s.used(sticker(2, 0)); },
       {packID(1), packID(2)}, {sticker(2, 0), sticker(1, 1), sticker(2, 1)}, 2},
      {"forget", [](StickerShelf& s) { s.forget(packID(2)); }, {packID(1)}, {sticker(1, 1)}, 0},
      {"cleared, then used", [](StickerShelf& s) { s.clearRecent(); s.used(sticker(1, 0)); },
       {packID(1), packID(2)}, {sticker(1, 0)}, 2},
      {"replace", [](StickerShelf& s) { s.replace(*StickerPack::fromJson(packJson(2, 2, 5))); },
       {packID(1), packID(2)}, {sticker(1, 1), sticker(2, 1)}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.u1"), earlierRun()));
    {
      StickerShelf shelf(test_line::unused(clock), ann, maker());
      HeldWorkers workers;
      // Held before load(), so the decode is queued and the edit below certainly comes first.
      // Without it a small record could be decoded already and the case would test nothing.
      workers.hold();
      (void)shelf.load();
      c.edit(shelf);
      workers.release();
      until([&] { return shelf.ready(); });
      EXPECT_EQ(idsOf(shelf.packs()), c.packs);
      EXPECT_EQ(shelf.recent(), c.recent);
      EXPECT_TRUE(shelf.isFav(sticker(1, 0)));
      // The sync is still unanswered, so version 3 can only come from the record.
      EXPECT_EQ(shelf.ver(), 3);
      if (shelf.has(packID(2))) EXPECT_EQ(shelf.packs()[1].stickers.size(), c.pack2Stickers);
      runTask(shelf.saved());
      // Looks at the store as well as at the shelf: an edit shown in memory but overwritten by the
      // old record would be lost at the next start.
      const std::optional<StickerShelfRecord> stored =
          StickerShelfRecord::decode(*LocalStore::getString(QStringLiteral("pavlor.stickers.u1")));
      ASSERT_TRUE(stored);
      EXPECT_EQ(idsOf(stored->packs), c.packs);
      EXPECT_EQ(stored->recent, c.recent);
      // Ends the waiting sync and its worker jobs while the shelf still exists, so nothing from
      // this round reaches the next.
      held.failAll();
      workersDone();
    }
    held.calls.clear();
  }
}

TEST_F(Shelf, AReplyMergedWhileTheRecordDecodesFetchesNothingItHolds) {
  ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.u1"), earlierRun()));
  StickerShelf shelf(test_line::unused(clock), ann, maker());
  HeldWorkers workers;
  workers.hold();
  (void)shelf.load();
  auto faving = shelf.toggleFav(sticker(2, 1));
  // The reply lists packs 1 and 2, which only the undecoded record holds. Compared with the still
  // empty shelf, both would look new and be fetched.
  held.answer("fav", mineJson(4, {{1, 1}, {2, 1}}, Json{{"favs", Json::array({sticker(2, 1).toJson()})}}));
  // Delivers the reply while the decode is still blocked, so it has to be merged on top of the
  // record once that arrives.
  test_support::drainEvents();
  workers.release();
  // Also stops at an unwanted fetch, so that mistake shows as a wrong count below and not as a
  // timeout.
  until([&] { return shelf.ver() == 4 || held.pending("packs") != nullptr; });
  EXPECT_EQ(held.count("packs"), 0);
  EXPECT_EQ(idsOf(shelf.packs()), (QStringList{packID(1), packID(2)}));
  // The reply's favourites replace the stored list: 1/0 from the record is gone.
  EXPECT_EQ(shelf.favs(), (QList<Sticker>{sticker(2, 1)}));
  EXPECT_EQ(shelf.ver(), 4);
  // The load's sync names the stored recents' packs.
  EXPECT_EQ(held.next("mine").body, (Json{{"recent", {packID(1).toStdString(), packID(2).toStdString()}}}));
}

TEST_F(Shelf, AShelfGoneMidWorkLeavesTheRecordAsItsEditsMadeIt) {
  struct Case {
    const char* name;
    // Starts some work, holding the workers it waits for, and answers what
    // the record must hold once the shelf is gone.
    std::function<QString(StickerShelf&, HeldCalls&, HeldWorkers&)> start;
  };
  const QList<Case> cases{
      {"while decoding",
       [](StickerShelf& s, HeldCalls&, HeldWorkers& workers) {
         workers.hold();
         (void)s.load();
         return earlierRun();
       }},
      {"while decoding, after an edit",
       [](StickerShelf& s, HeldCalls&, HeldWorkers& workers) {
         workers.hold();
         (void)s.load();
         s.used(sticker(2, 0));
         // The expected text goes through the same decode and encode as the shelf's own, because
         // the test compares whole strings.
         StickerShelfRecord want = *StickerShelfRecord::decode(earlierRun());
         want.recent.prepend(sticker(2, 0));
         return want.encode();
       }},
      {"while a fetched pack is read",
       [](StickerShelf& s, HeldCalls& held, HeldWorkers& workers) {
         (void)s.load();
         EXPECT_TRUE(test_support::spinUntil([&] { return held.waiting(); }));
         // Packs 1 and 2 are held at these versions, so only pack 3 is fetched and the merge waits
         // for it.
         held.answer("mine", mineJson(5, {{1, 1}, {2, 1}, {3, 1}}));
         EXPECT_TRUE(test_support::spinUntil([&] { return held.pending("packs") != nullptr; }));
         workers.hold();
         held.answer("packs", packsReply({packJson(3, 1, 1)}));
         // Hands the reply to the blocked workers. The shelf goes before it is read, so version 5
         // is not reached and the record stays as it was.
         test_support::drainEvents();
         return earlierRun();
       }},
      {"while encoding",
       [](StickerShelf& s, HeldCalls&, HeldWorkers& workers) {
         (void)s.load();
         EXPECT_TRUE(test_support::spinUntil([&] { return s.ready(); }));
         workers.hold();
         // The edit is made but its encoding is stuck in the queue. It must still be stored after
         // the shelf is gone.
         s.clearRecent();
         StickerShelfRecord want = *StickerShelfRecord::decode(earlierRun());
         want.recent.clear();
         return want.encode();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.u1"), earlierRun()));
    QObject view;
    int heard = 0;
    QString want;
    // Declared outside the shelf's block, so the shelf is destroyed while the workers are held and
    // their results arrive only afterwards.
    HeldWorkers workers;
    {
      auto shelf = std::make_unique<StickerShelf>(test_line::unused(clock), ann, maker());
      want = c.start(*shelf, held, workers);
      // Connected after the work has started, so earlier notifications do not count. The view
      // outlives the shelf, so silence comes from the shelf and not from a lost receiver.
      QObject::connect(shelf.get(), &StickerShelf::changed, &view, [&] { ++heard; });
    }
    workers.release();
    held.failAll();
    workersDone();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(*LocalStore::getString(QStringLiteral("pavlor.stickers.u1")), want);
    held.calls.clear();
  }
}

}  // namespace
