/*
 * Saves each account's threads as JSON rows in a SQLite file, using one background thread that
 * owns the connection. Saves and removals gather in pending_, and a queued turn of the event loop
 * hands them over as one batch. Jobs run in the order posted, and read, flush and wipe submit the
 * pending batch first, so they follow earlier saves. The writer compares new texts with a mirror
 * of the stored ones and writes just the rows that differ. pending_ and scheduled_ have no lock,
 * so the calls that touch them must stay on the thread whose event loop runs the turn.
 */
#include "core/thread_store.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QFile>
#include <QPromise>

namespace {

using Json = json_read::Json;

// Put before a user ID only for matching wipe prefixes; the user_id column holds the bare ID.
const QString kBoxPrefix = QStringLiteral("pavlor.box.");

// The writer waits this long for the UI thread's own short transactions
// on the same file rather than dropping a batch.
constexpr int kBusyTimeoutMs = 30'000;

// Owns one prepared statement. If preparing fails or there is no connection, the handle stays null
// and the object tests false, so callers test it before binding; finalizing null does nothing.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  void bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller may change or move the string
    // right after. Parameter numbers start at 1.
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // Runs a statement that answers no rows, ready to run again.
  bool run() {
    const bool ok = sqlite3_step(s_) == SQLITE_DONE;
    // SQLite refuses new bindings on a statement that was stepped and not reset. Clearing them
    // also keeps one row's values from leaking into the next.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return ok;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::string columnString(sqlite3_stmt* s, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  // The text call comes first because it may convert the value, and the byte count then belongs to
  // the converted form. Using the count keeps embedded zero bytes; SQL NULL becomes an empty
  // string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

}  // namespace

// ------------------------------------------------------------ shared state

struct ThreadStore::Pending {
  // Changes to one account, in the order they were made; a later change of
  // a thread replaces the earlier one in place.
  struct Account {
    bool replace = false;
    Json all;  // the whole map, when `replace`
    std::vector<std::pair<std::string, std::optional<Json>>> threads;  // none: removed
    // Maps a thread key to its index in `threads`. Entries are never taken out singly, so the
    // indexes stay valid; both containers must be cleared together.
    std::unordered_map<std::string, std::size_t> at;

    void set(const std::string& key, std::optional<Json> thread) {
      // Once the whole map is being replaced, later edits go straight into it. A removed key is
      // then simply missing from the map, and the writer deletes its row for that reason.
      if (replace) {
        if (thread) {
          all[key] = std::move(*thread);
        } else {
          all.erase(key);
        }
        return;
      }
      // Saving a, saving b and then removing a leaves two entries: a with no value, then b. The
      // value is moved in just one of the branches below.
      const auto [slot, added] = at.try_emplace(key, threads.size());
      if (added) {
        threads.emplace_back(key, std::move(thread));
      } else {
        threads[slot->second].second = std::move(thread);
      }
    }
  };
  using Batch = std::unordered_map<std::string, Account>;  // by user ID
  Batch accounts;
};

// State used by both sides, kept alive by a shared pointer that the thread also holds. The mutex
// guards `jobs` and `stopping`; the atomics are read and written without it.
struct ThreadStore::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(Writer&)>> jobs;
  bool stopping = false;
  std::atomic<int> batches{0};
  std::atomic<int> rowsWritten{0};
  std::atomic<int> rowsRemoved{0};
  std::atomic<bool> checkpointQueued{false};
};

// ------------------------------------------------------------------ writer

// Lives on the writer thread and is the only user of its connection.
struct ThreadStore::Writer {
  using Texts = std::unordered_map<std::string, std::string>;  // thread key -> stored text

  Writer(Shared& shared, const QByteArray& file) : shared(shared) {
    if (file.isEmpty()) return;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new database. NOMUTEX is
    // acceptable because one thread alone uses this connection.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it must still be closed. A
      // null db afterwards marks the store as unusable for the other methods.
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The file is in WAL mode already; a commit then survives the process
    // being killed, and only an OS crash can lose the last ones.
    if (!exec("PRAGMA synchronous=NORMAL")) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~Writer() { sqlite3_close(db); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool exec(const char* sql) { return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // The texts the account's rows hold, read once and then kept in step
  // with every write, so that telling a change costs no read.
  const Texts* texts(const std::string& uid) {
    if (auto found = mirror.find(uid); found != mirror.end()) return &found->second;
    Statement s(db, "SELECT thread_key, body FROM threads WHERE user_id = ?1");
    if (!s) return nullptr;
    s.bind(1, uid);
    Texts loaded;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) loaded.emplace(columnString(s.get(), 0), columnString(s.get(), 1));
    // A partial mirror must not be kept: rows it lacks would look absent, and removing them would
    // be skipped.
    if (rc != SQLITE_DONE) return nullptr;
    return &mirror.emplace(uid, std::move(loaded)).first->second;
  }

  // Works in two steps: first collect the rows that differ from the mirror, then write them in one
  // transaction. The mirror changes only after the commit, so it does not run ahead of the file.
  // Returns true when there was nothing to write.
  bool write(Pending::Batch& batch) {
    if (!db) return false;
    struct Row {
      // Points at a key of the batch, so the batch must stay unchanged until write returns.
      const std::string* uid;
      std::string key;
      std::optional<std::string> text;  // none: delete
    };
    std::vector<Row> rows;
    for (auto& [uid, change] : batch) {
      const Texts* stored = texts(uid);
      if (!stored) return false;
      const auto differs = [stored](const std::string& key, const std::string& text) {
        const auto found = stored->find(key);
        // A key with no stored row counts as different, which turns the write into an insert.
        return found == stored->end() || found->second != text;
      };
      if (change.replace) {
        std::unordered_set<std::string> kept;
        for (auto it = change.all.begin(); it != change.all.end(); ++it) {
          kept.insert(it.key());
          std::string text = json_read::dump(it.value());
          if (differs(it.key(), text)) rows.push_back({&uid, it.key(), std::move(text)});
        }
        // With a and b stored and a new map of an unchanged a plus c, the loop above adds c and
        // this one deletes b.
        for (const auto& [key, text] : *stored) {
          if (!kept.count(key)) rows.push_back({&uid, key, std::nullopt});
        }
      } else {
        for (const auto& [key, thread] : change.threads) {
          if (!thread) {
            if (stored->count(key)) rows.push_back({&uid, key, std::nullopt});
            continue;
          }
          std::string text = json_read::dump(*thread);
          if (differs(key, text)) rows.push_back({&uid, key, std::move(text)});
        }
      }
    }
    if (rows.empty()) return true;

    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here, up
    // to the busy timeout, and not midway through the rows.
    bool ok = exec("BEGIN IMMEDIATE");
    if (ok) {
      // On conflict just the body is replaced, so an existing row keeps its seq and with it its
      // place in the order read uses.
      Statement upsert(db,
                       "INSERT INTO threads(user_id, thread_key, body) VALUES(?1, ?2, ?3) "
                       "ON CONFLICT(user_id, thread_key) DO UPDATE SET body = excluded.body");
      Statement erase(db, "DELETE FROM threads WHERE user_id = ?1 AND thread_key = ?2");
      ok = upsert && erase;
      for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const Row& row = rows[i];
        Statement& s = row.text ? upsert : erase;
        s.bind(1, *row.uid);
        s.bind(2, row.key);
        if (row.text) s.bind(3, *row.text);
        ok = s.run();
      }
    }
    // Both statements went out of scope above and are finalized before the commit or rollback.
    if (ok) ok = exec("COMMIT");
    if (!ok) {
      exec("ROLLBACK");
      // What the rows hold is unknown now: read it again next time.
      for (const auto& [uid, change] : batch) mirror.erase(uid);
      return false;
    }
    int written = 0;
    int removed = 0;
    for (Row& row : rows) {
      // The entry exists already, because texts() loaded it for each account in the batch.
      Texts& texts = mirror[*row.uid];
      if (row.text) {
        texts[row.key] = std::move(*row.text);
        ++written;
      } else {
        texts.erase(row.key);
        ++removed;
      }
    }
    shared.rowsWritten += written;
    shared.rowsRemoved += removed;
    return true;
  }

  // Builds a map from thread key to thread in seq order of the rows. A nonempty `members` keeps
  // just those top-level members of each thread; an empty one keeps everything. If the query
  // cannot be prepared, the result is an empty object, the same as for an account with no rows.
  std::shared_ptr<Json> read(const std::string& uid, const std::unordered_set<std::string>& members) {
    auto out = std::make_shared<Json>(Json::object());
    Statement s(db, "SELECT thread_key, body FROM threads WHERE user_id = ?1 ORDER BY seq");
    if (!s) return out;
    s.bind(1, uid);
    // The mirror is filled from this pass only when the account has none yet, which saves a second
    // read at the first write.
    const bool keep = !mirror.count(uid);
    Texts texts;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      std::string key = columnString(s.get(), 0);
      std::string body = columnString(s.get(), 1);
      Json thread = json_read::parse(body);
      if (!members.empty() && thread.is_object()) {
        Json kept = Json::object();
        for (auto it = thread.begin(); it != thread.end(); ++it) {
          if (members.count(it.key())) kept[it.key()] = std::move(it.value());
        }
        thread = std::move(kept);
      }
      // A body that does not parse is left out of the result, yet its text still goes into the
      // mirror because the row does exist. A later saveAll without that key therefore deletes it.
      if (!thread.is_discarded()) (*out)[key] = std::move(thread);
      if (keep) texts.emplace(std::move(key), std::move(body));
    }
    // Kept only if the query ran to its end, for the same reason as in texts().
    if (keep && rc == SQLITE_DONE) mirror.emplace(uid, std::move(texts));
    return out;
  }

  void wipe(const QStringList& prefixes) {
    // Matching accounts are dropped from the mirror even without a database, and before the
    // deletion, so a failure further down leaves them to be read afresh.
    for (auto it = mirror.begin(); it != mirror.end();) {
      it = ThreadStore::keyMatches(QString::fromStdString(it->first), prefixes) ? mirror.erase(it) : std::next(it);
    }
    if (!db) return;
    std::vector<std::string> users;
    {
      Statement s(db, "SELECT DISTINCT user_id FROM threads");
      if (!s) return;
      while (sqlite3_step(s.get()) == SQLITE_ROW) {
        std::string uid = columnString(s.get(), 0);
        if (ThreadStore::keyMatches(QString::fromStdString(uid), prefixes)) users.push_back(std::move(uid));
      }
    }
    if (users.empty()) return;
    bool ok = exec("BEGIN IMMEDIATE");
    if (ok) {
      Statement erase(db, "DELETE FROM threads WHERE user_id = ?1");
      ok = static_cast<bool>(erase);
      for (std::size_t i = 0; ok && i < users.size(); ++i) {
        erase.bind(1, users[i]);
        ok = erase.run();
      }
    }
    if (ok) ok = exec("COMMIT");
    if (!ok) {
      exec("ROLLBACK");
      // wipe gives its caller no result; the failure shows in the answer of the next flush.
      failed = true;
    }
    // Whatever was deleted is gone from the kept texts already.
    for (const std::string& uid : users) mirror.erase(uid);
  }

  Shared& shared;
  sqlite3* db = nullptr;
  bool failed = false;  // a write failed since the last flush
  std::unordered_map<std::string, Texts> mirror;  // by user ID
};

// ------------------------------------------------------------- the facade

ThreadStore::ThreadStore(const QString& path)
    : shared_(std::make_shared<Shared>()), pending_(std::make_unique<Pending>()), turn_(std::make_unique<QObject>()) {
  const QByteArray file = path.isEmpty() ? QByteArray() : QFile::encodeName(path);
  thread_ = std::thread([shared = shared_, file] {
    // Built inside the thread, so the connection is opened, used and closed there.
    Writer writer(*shared, file);
    for (;;) {
      std::function<void(Writer&)> job;
      {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
        // An empty queue after the wait means stopping is set. While jobs remain they are still
        // run, so work posted before the destructor gets done.
        if (shared->jobs.empty()) break;
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      // Runs outside the lock, so a slow write does not block a thread that is posting.
      job(writer);
    }
  });
}

ThreadStore::~ThreadStore() {
  // Destroying the context object first cancels a queued turn that would otherwise call into a
  // destroyed store; the submit below then hands over what that turn would have sent.
  turn_.reset();
  submit();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
  thread_.join();
}

void ThreadStore::post(std::function<void(Writer&)> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

void ThreadStore::scheduleTurn() {
  // One queued turn covers all changes made before it runs: ten saves in a row post a single
  // batch.
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(
      turn_.get(),
      [this] {
        scheduled_ = false;
        submit();
      },
      Qt::QueuedConnection);
}

void ThreadStore::submit() {
  // Also reached by a turn whose changes were already submitted by a read or flush; there is
  // nothing left to send then.
  if (pending_->accounts.empty()) return;
  // The batch goes whole to the writer, which also frees it there.
  auto batch = std::make_shared<Pending::Batch>(std::move(pending_->accounts));
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly before
  // reuse.
  pending_->accounts.clear();
  post([batch](Writer& w) {
    ++w.shared.batches;
    bool ok = false;
    try {
      ok = w.write(*batch);
    } catch (...) {
      // An exception may have left the mirror partly updated, so it is dropped whole and read
      // again on demand.
      w.mirror.clear();
    }
    if (!ok) w.failed = true;
    batch->clear();
  });
}

void ThreadStore::saveAll(const QString& userID, Json threads) {
  Pending::Account& change = pending_->accounts[userID.toStdString()];
  change.replace = true;
  // Anything but an object counts as an empty map, which removes every stored row of the account.
  change.all = threads.is_object() ? std::move(threads) : Json::object();
  change.threads.clear();
  // Changes to single threads made earlier are superseded by the whole map, so both containers go
  // together.
  change.at.clear();
  scheduleTurn();
}

void ThreadStore::save(const QString& userID, const std::string& key, Json thread) {
  pending_->accounts[userID.toStdString()].set(key, std::move(thread));
  scheduleTurn();
}

void ThreadStore::remove(const QString& userID, const std::string& key) {
  pending_->accounts[userID.toStdString()].set(key, std::nullopt);
  scheduleTurn();
}

QFuture<std::shared_ptr<Json>> ThreadStore::read(const QString& userID, const QStringList& members) {
  // Whatever was saved before this read is written before it runs.
  submit();
  // std::function needs a copyable callable and QPromise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<QPromise<std::shared_ptr<Json>>>();
  promise->start();
  QFuture<std::shared_ptr<Json>> future = promise->future();
  std::unordered_set<std::string> kept;
  for (const QString& member : members) kept.insert(member.toStdString());
  post([promise, uid = userID.toStdString(), kept = std::move(kept)](Writer& w) {
    std::shared_ptr<Json> threads;
    try {
      threads = w.read(uid, kept);
    } catch (...) {
      threads = std::make_shared<Json>(Json::object());
    }
    // Always an answer: an awaiter of a future without one reads garbage.
    promise->addResult(std::move(threads));
    promise->finish();
  });
  return future;
}

// Answers once the jobs posted before it have run: true if the database is open and no write or
// wipe has failed since the previous flush. Answering clears the failure mark, so a failure is
// reported once.
QFuture<bool> ThreadStore::flush() {
  submit();
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  post([promise](Writer& w) {
    promise->addResult(w.db != nullptr && !w.failed);
    promise->finish();
    w.failed = false;
  });
  return future;
}

void ThreadStore::wipe(const QStringList& prefixes) {
  submit();
  post([prefixes](Writer& w) {
    try {
      w.wipe(prefixes);
    } catch (...) {
      w.mirror.clear();
      w.failed = true;
    }
  });
}

void ThreadStore::checkpoint() {
  // While one checkpoint waits in the queue, further requests are dropped.
  if (shared_->checkpointQueued.exchange(true)) return;
  post([](Writer& w) {
    // Cleared before the work starts, so a request arriving during the checkpoint queues another
    // that covers later commits. PASSIVE does not wait for readers or writers.
    w.shared.checkpointQueued = false;
    if (w.db) sqlite3_wal_checkpoint_v2(w.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  });
}

ThreadStore::Counters ThreadStore::counters() const {
  // The three values are loaded one after another, so they may not belong to the same moment while
  // the writer runs.
  return {shared_->batches.load(), shared_->rowsWritten.load(), shared_->rowsRemoved.load()};
}

// Compares plain text: kBoxPrefix alone matches each account, while kBoxPrefix followed by 17
// matches user 17 and also 170. An empty list matches nobody.
bool ThreadStore::keyMatches(const QString& userID, const QStringList& prefixes) {
  const QString key = kBoxPrefix + userID;
  for (const QString& prefix : prefixes) {
    if (key.startsWith(prefix)) return true;
  }
  return false;
}
