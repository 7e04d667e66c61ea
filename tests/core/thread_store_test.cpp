#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/thread_store.h"
#include "store_fixture.h"
#include "test_support.h"

namespace {

using json_read::Json;
using store_fixture::StoreTest;

// ---------------------------------------------------------------- helpers

// Everything saved so far is written; false when a write failed.
bool flushed() {
  QFuture<bool> done = LocalStore::flushThreads();
  if (!test_support::spinUntil([&] { return done.isFinished(); }, 120'000)) return false;
  return done.result();
}

Json threadsOf(const QString& userID) { return store_fixture::run(LocalStore::readThreads(userID)); }

std::string text(const Json& value) { return json_read::dump(value); }

ThreadStore::Counters counters() { return LocalStore::store().threads().counters(); }

// A thread as the home state keeps it: a few settings and its last
// `count` messages of about 300 bytes each.
Json thread(int id, int count, int version = 0) {
  Json messages = Json::array();
  for (int n = 0; n < count; ++n) {
    messages.push_back({{"clientMsgID", "c-" + std::to_string(id) + "-" + std::to_string(n) + "-4f1d9a"},
                        {"sendID", "u-" + std::to_string(id)},
                        {"recvID", "u-me"},
                        {"senderName", "Peer " + std::to_string(id)},
                        {"contentType", 101},
                        {"seq", n + 1},
                        {"sendTime", 1'700'000'000'000 + n * 1000},
                        {"text", "Message " + std::to_string(n) + " of version " + std::to_string(version) +
                                     ": a line of chat of ordinary length, enough to be typical."}});
  }
  return {{"title", "Peer " + std::to_string(id)}, {"muted", false}, {"readSeq", count}, {"messages", messages}};
}

// ------------------------------------------------------------------ writing

TEST_F(StoreTest, ChangesOfOneTurnAreOneBatchAndTheLastStands) {
  const auto before = counters();
  LocalStore::saveThread("u1", "u:a", {{"n", 1}});
  LocalStore::saveThread("u1", "u:b", {{"n", 1}});
  LocalStore::saveThread("u1", "u:a", {{"n", 2}});
  LocalStore::removeThread("u1", "u:b");
  LocalStore::saveThread("u1", "g:c", {{"n", 3}});
  // A whole map, then a change on top of it in the same turn.
  LocalStore::saveThreads("u2", {{"u:x", {{"n", 1}}}});
  LocalStore::saveThread("u2", "u:y", {{"n", 2}});
  // The second whole map replaces the first, changes made between included.
  LocalStore::saveThreads("u3", {{"u:gone", {{"n", 1}}}});
  LocalStore::saveThread("u3", "u:gone too", {{"n", 1}});
  LocalStore::saveThreads("u3", {{"u:w", {{"n", 4}}}});

  EXPECT_EQ(counters().batches, before.batches) << "nothing is handed over before the turn ends";
  test_support::drainEvents();
  ASSERT_TRUE(flushed());
  const auto after = counters();
  EXPECT_EQ(after.batches - before.batches, 1);
  EXPECT_EQ(after.rowsWritten - before.rowsWritten, 5);
  EXPECT_EQ(after.rowsRemoved - before.rowsRemoved, 0);

  EXPECT_EQ(text(threadsOf("u1")), R"({"u:a":{"n":2},"g:c":{"n":3}})");
  EXPECT_EQ(text(threadsOf("u2")), R"({"u:x":{"n":1},"u:y":{"n":2}})");
  EXPECT_EQ(text(threadsOf("u3")), R"({"u:w":{"n":4}})");

  // The next turn is the next batch.
  LocalStore::saveThread("u1", "u:a", {{"n", 5}});
  test_support::drainEvents();
  ASSERT_TRUE(flushed());
  EXPECT_EQ(counters().batches - after.batches, 1);
  EXPECT_EQ(text(threadsOf("u1")), R"({"u:a":{"n":5},"g:c":{"n":3}})");
}

TEST_F(StoreTest, OnlyChangedThreadsAreRewritten) {
  Json box = Json::object();
  for (int i = 0; i < 30; ++i) box["u:" + std::to_string(i)] = thread(i, 10);
  LocalStore::saveThreads("me", box);
  ASSERT_TRUE(flushed());

  struct Step {
    const char* what;
    std::function<void(Json& box)> change;  // changes the model and saves
    int written;
    int removed;
  };
  const Step steps[] = {
      {"the same map again", [](Json& b) { LocalStore::saveThreads("me", b); }, 0, 0},
      {"a map with one new message in one thread",
       [](Json& b) {
         b["u:7"]["messages"].push_back({{"seq", 81}, {"text", "new"}});
         LocalStore::saveThreads("me", b);
       },
       1, 0},
      {"a map without one thread",
       [](Json& b) {
         b.erase("u:8");
         LocalStore::saveThreads("me", b);
       },
       0, 1},
      {"one thread saved unchanged", [](Json& b) { LocalStore::saveThread("me", "u:9", b["u:9"]); }, 0, 0},
      {"one thread changed",
       [](Json& b) {
         b["u:9"]["readSeq"] = 90;
         LocalStore::saveThread("me", "u:9", b["u:9"]);
       },
       1, 0},
      {"one thread removed",
       [](Json& b) {
         b.erase("u:10");
         LocalStore::removeThread("me", "u:10");
       },
       0, 1},
      {"a thread removed that is not stored", [](Json&) { LocalStore::removeThread("me", "u:none"); }, 0, 0},
      {"a new thread", [](Json& b) { LocalStore::saveThread("me", "g:new", b["g:new"] = thread(200, 3)); }, 1, 0},
  };
  for (const Step& step : steps) {
    const auto before = counters();
    step.change(box);
    ASSERT_TRUE(flushed()) << step.what;
    EXPECT_EQ(counters().rowsWritten - before.rowsWritten, step.written) << step.what;
    EXPECT_EQ(counters().rowsRemoved - before.rowsRemoved, step.removed) << step.what;
  }
  EXPECT_EQ(text(threadsOf("me")), text(box));

  // A new run knows the rows from the file: the same map writes nothing.
  restart();
  const auto before = counters();
  LocalStore::saveThreads("me", box);
  ASSERT_TRUE(flushed());
  EXPECT_EQ(counters().rowsWritten - before.rowsWritten, 0);
  EXPECT_EQ(store_fixture::sqlAnswer(dir.filePath(LocalStore::fileName()), "SELECT count(*) FROM threads"), QStringLiteral("29"));
}

TEST_F(StoreTest, ClosingWithChangesPendingLosesNothing) {
  LocalStore::saveThreads("u1", {{"u:a", thread(1, 2)}, {"u:b", thread(2, 2)}});
  LocalStore::flushThreads();  // handed over, maybe not written yet
  LocalStore::saveThread("u1", "u:c", thread(3, 2));
  LocalStore::removeThread("u1", "u:a");
  LocalStore::saveThread("u2", "g:x", thread(4, 1));
  restart();  // before the turn ends
  test_support::drainEvents();  // the closed store's end of turn must not run

  EXPECT_EQ(text(threadsOf("u1")), text(Json{{"u:b", thread(2, 2)}, {"u:c", thread(3, 2)}}));
  EXPECT_EQ(text(threadsOf("u2")), text(Json{{"g:x", thread(4, 1)}}));
}

// ------------------------------------------------------------------ reading

TEST_F(StoreTest, ThreadsReadBackAsStored) {
  EXPECT_EQ(threadsOf("nobody"), Json::object());

  // A read sees what was saved before it in the same turn.
  LocalStore::saveThread("u1", "u:z", {{"v", 1}});
  LocalStore::saveThread("u1", "u:a", {{"v", 1}});
  EXPECT_EQ(text(threadsOf("u1")), R"({"u:z":{"v":1},"u:a":{"v":1}})");
  // A thread keeps the place it was first stored at.
  LocalStore::saveThread("u1", "u:z", {{"v", 2}});
  LocalStore::removeThread("u1", "u:a");
  LocalStore::saveThread("u1", "u:a", {{"v", 3}});
  LocalStore::saveThread("u1", "g:m", Json());
  EXPECT_EQ(text(threadsOf("u1")), R"({"u:z":{"v":2},"u:a":{"v":3},"g:m":null})");

  // A row that does not decode is left out; the others are kept, whatever
  // they hold.
  ASSERT_TRUE(flushed());
  store_fixture::sqlAnswer(dir.filePath(LocalStore::fileName()),
      "INSERT INTO threads(user_id, thread_key, body) VALUES"
      " ('h', 'u:1', '{\"a\":1}'), ('h', 'u:2', '{\"cut'), ('h', 'u:3', '7'), ('h', 'u:4', ''), ('h', 'u:5', '\"x\"')");
  EXPECT_EQ(text(threadsOf("h")), R"({"u:1":{"a":1},"u:3":7,"u:5":"x"})");
  // A whole map saved over it removes the row that did not decode.
  LocalStore::saveThreads("h", {{"u:1", {{"a", 1}}}});
  ASSERT_TRUE(flushed());
  EXPECT_EQ(store_fixture::sqlAnswer(dir.filePath(LocalStore::fileName()), "SELECT count(*) FROM threads WHERE user_id = 'h'"),
            QStringLiteral("1"));

  // A reader that names members gets only those of each thread object.
  LocalStore::saveThreads("p", {{"u:1", {{"muted", true}, {"messages", {1, 2}}, {"readSeq", "7"}}},
                                {"u:2", {{"messages", Json::array()}}},
                                {"u:3", 5}});
  const QStringList wanted{"readSeq", "muted", "absent"};
  EXPECT_EQ(text(store_fixture::run(LocalStore::readThreads("p", wanted))),
            R"({"u:1":{"muted":true,"readSeq":"7"},"u:2":{},"u:3":5})");

  // Not a map: an empty one.
  LocalStore::saveThreads("u1", Json::array({1, 2}));
  EXPECT_EQ(threadsOf("u1"), Json::object());
}

TEST_F(StoreTest, ReaderOutlivesItsOwnerAndTheStore) {
  // The test holds the file's write lock, so the save handed over before
  // the read, and the read after it, wait on the writer.
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(LocalStore::fileName())).constData(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  struct Seen {
    bool ended = false;
    bool ownerTouched = false;
    Json threads;
  };
  auto seen = std::make_shared<Seen>();
  auto owner = std::make_unique<QObject>();
  LocalStore::saveThread("u1", "u:a", {{"n", 1}});
  auto reader = [](QPointer<QObject> owner, std::shared_ptr<Seen> seen) -> QCoro::Task<void> {
    Json threads = co_await LocalStore::readThreads(QStringLiteral("u1"));
    seen->ended = true;
    seen->threads = std::move(threads);
    if (!owner) co_return;
    owner->setObjectName(QStringLiteral("touched"));
    seen->ownerTouched = true;
  };
  QCoro::Task<void> reading = reader(owner.get(), seen);
  test_support::drainEvents();
  EXPECT_FALSE(seen->ended);

  owner.reset();
  ASSERT_EQ(sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(lock);
  LocalStore::close();  // waits for the writer; the reader is still suspended

  ASSERT_TRUE(test_support::spinUntil([&] { return seen->ended; }, 120'000));
  EXPECT_FALSE(seen->ownerTouched);
  EXPECT_EQ(text(seen->threads), R"({"u:a":{"n":1}})");
}

TEST(ThreadStoreFile, WithoutAUsableFileWritesFailAndReadsAreEmpty) {
  QTemporaryDir dir;
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(LocalStore::openAt(dir.filePath("file")));
  LocalStore::saveThread("u1", "u:a", {{"n", 1}});
  EXPECT_FALSE(flushed());
  EXPECT_EQ(threadsOf("u1"), Json::object());
  LocalStore::close();
}

// ------------------------------------------------------------------- wipes

TEST_F(StoreTest, WipedThreadsStayGone) {
  LocalStore::saveThread("u1", "u:a", {{"n", 1}});
  LocalStore::saveThread("u10", "u:a", {{"n", 1}});
  LocalStore::saveThread("v1", "u:a", {{"n", 1}});
  ASSERT_TRUE(flushed());

  // A rolled-back removal keeps the rows.
  EXPECT_FALSE(LocalStore::transaction([] {
    LocalStore::store().removeWithPrefixes({"pavlor.box."});
    return false;
  }));
  EXPECT_EQ(threadsOf("u1").size(), 1u);

  // Changes made before the removal, written or not, go with it; the prefix
  // is literal, as for keys.
  LocalStore::saveThread("u1", "u:b", {{"n", 2}});
  LocalStore::saveThread("u10", "u:a", {{"n", 2}});
  ASSERT_TRUE(LocalStore::store().removeWithPrefixes({"pavlor.box.u1"}));
  test_support::drainEvents();
  ASSERT_TRUE(flushed());
  EXPECT_EQ(threadsOf("u1"), Json::object());
  EXPECT_EQ(threadsOf("u10"), Json::object());
  EXPECT_EQ(text(threadsOf("v1")), R"({"u:a":{"n":1}})");

  // What is saved afterwards is kept, also a text the writer wrote before.
  LocalStore::saveThread("u1", "u:a", {{"n", 1}});
  ASSERT_TRUE(flushed());
  restart();
  EXPECT_EQ(text(threadsOf("u1")), R"({"u:a":{"n":1}})");

  ASSERT_TRUE(LocalStore::store().removeWithPrefixes({"pavlor.box."}));
  EXPECT_EQ(store_fixture::sqlAnswer(dir.filePath(LocalStore::fileName()), "SELECT count(*) FROM threads"), QStringLiteral("0"));
}

// --------------------------------------------------------------- migration

TEST(ThreadStoreFile, OldThreadDocumentsBecomeRows) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  // A store as the previous schema left it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value) WITHOUT ROWID;"
                         "PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Row {
    const char* key;
    int type;
    const char* value;
  };
  const Row rows[] = {
      {"pavlor.box.u1", 1, R"({"u:b":{"readSeq":"7","muted":true}, "g:a":{"messages":[{"seq":1.0}]},"u:c":5})"},
      {"pavlor.box.cut", 1, R"({"u:a":{"title":"x"},"g:b":{"mess)"},
      {"pavlor.box.array", 1, "[1,2]"},
      {"pavlor.box.empty", 1, ""},
      {"pavlor.box.list", 5, R"(["{}"])"},
      {"pavlor.boxer", 1, "{}"},
      {"pavlor.lang", 1, "ja"},
  };
  for (const Row& row : rows) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO prefs VALUES(?1, ?2, ?3)", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, row.key, -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 2, row.type);
    sqlite3_bind_text(s, 3, row.value, -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);

  for (int run = 0; run < 2; ++run) {  // the second opening migrates nothing again
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    EXPECT_EQ(text(threadsOf("u1")), R"({"u:b":{"readSeq":"7","muted":true},"g:a":{"messages":[{"seq":1.0}]},"u:c":5})");
    for (const char* damaged : {"cut", "array", "empty", "list"}) EXPECT_EQ(threadsOf(damaged), Json::object()) << damaged;
    EXPECT_EQ(LocalStore::keys(), (QStringList{"pavlor.boxer", "pavlor.lang"}));
    LocalStore::close();
    EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA user_version"), QString::number(PrefStore::schemaVersion()));
    EXPECT_EQ(store_fixture::sqlAnswer(path, "SELECT count(*) FROM threads"), QStringLiteral("3"));
  }
}

// ------------------------------------------------------------------- crash

Json crashThread(int i) { return thread(i, 10, i); }

// The writer of the crash test: the test binary started again with
// PAVLOR_THREAD_WRITER set. Each turn saves one new thread, the counter
// thread "last" and, every tenth turn, a whole map of twenty threads of
// another account; it prints the number of every turn acknowledged.
[[noreturn]] void threadWriter(const QString& folder) {
  LocalStore::openAt(folder);
  const Json stored = *LocalStore::store().threads().read("w").result();
  int i = static_cast<int>(json_read::intOnly(json_read::field(json_read::field(stored, "last"), "i"))) + 1;
  if (!stored.contains("last")) i = 0;
  for (;; ++i) {
    LocalStore::saveThread("w", QStringLiteral("t.%1").arg(i), crashThread(i));
    LocalStore::saveThread("w", "last", {{"i", i}});
    if (i % 10 == 0) {
      Json all = Json::object();
      for (int k = 0; k < 20; ++k) all["s." + std::to_string(k)] = {{"i", i}, {"k", k}};
      LocalStore::saveThreads("w2", all);
    }
    if (!LocalStore::flushThreads().result()) _exit(2);
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
}

const bool threadWriterMode = [] {
  if (qEnvironmentVariableIsSet("PAVLOR_THREAD_WRITER")) threadWriter(qEnvironmentVariable("PAVLOR_THREAD_WRITER"));
  return false;
}();

TEST(ThreadStoreFile, KilledWriterKeepsEveryAcknowledgedThread) {
  QTemporaryDir dir;
  int acked = -1;
  ASSERT_NO_FATAL_FAILURE(store_fixture::killWritersInTurn("PAVLOR_THREAD_WRITER", dir.path(), 60, 17, acked));

  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
  const Json w = threadsOf("w");
  const int last = static_cast<int>(json_read::intOnly(json_read::field(json_read::field(w, "last"), "i")));
  EXPECT_GE(last, acked);
  int missing = 0;
  for (int i = 0; i <= last; ++i) {
    const Json& t = json_read::field(w, "t." + std::to_string(i));
    if (text(t) != text(crashThread(i))) ++missing;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(w.size(), static_cast<std::size_t>(last + 2));  // t.0 … t.last and "last"
  // The whole map of the last tenth turn landed whole.
  const Json w2 = threadsOf("w2");
  ASSERT_EQ(w2.size(), 20u);
  for (int k = 0; k < 20; ++k)
    EXPECT_EQ(text(json_read::field(w2, "s." + std::to_string(k))), text(Json{{"i", last - last % 10}, {"k", k}}));
  LocalStore::close();
}

}  // namespace
