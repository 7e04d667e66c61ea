/*
 * Keeps settings, per-account documents and cached threads in one SQLite file. PrefStore owns the
 * connection that reads and writes typed values in prefs, while ThreadStore is given the same path
 * and handles the thread rows. LocalStore's functions reach both through one process-wide store,
 * opened on first use. Opening migrates the schema before a value is read. Writes nest in one
 * transaction that the outermost call commits or rolls back, and wiped threads are passed to the
 * thread store only after that commit.
 */
#include "local_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <qcoro/qcorofuture.h>

#include "core/thread_store.h"

namespace {

// The value column has no declared type, so SQLite keeps each value in the storage class it was
// bound with. The getters test that class; a declared type could convert values and make them
// unreadable, for instance turning the double 1.0 into an integer.
bool migrateTo1(sqlite3* db) {
  return sqlite3_exec(db,
                      "CREATE TABLE IF NOT EXISTS prefs ("
                      "  key TEXT PRIMARY KEY NOT NULL,"
                      "  type INTEGER NOT NULL,"
                      "  value"
                      ") WITHOUT ROWID",
                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Statements are short-lived: prepared, stepped and finalised in one go.
class Stmt {
 public:
  // With no database, or with SQL that does not compile, the statement stays null and the object
  // tests false. Callers test it before binding or stepping.
  Stmt(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
  }
  // Finalising a null statement does nothing, so a failed prepare needs no special case.
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  void bindText(int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
    // function returns.
    sqlite3_bind_text(s_, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

QString columnText(sqlite3_stmt* s, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  // The size is asked for after the text, because fetching the text may convert the column and
  // change its length. Using it keeps text with embedded zero bytes whole.
  const int size = sqlite3_column_bytes(s, col);
  return text ? QString::fromUtf8(text, size) : QString();
}

bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The thread caches move out of their one key per account into one row
// per thread, in the order of the old document, so a change to one thread
// rewrites only its row. A document that never read as an object (cut off,
// not JSON, stored as another type) read as no threads, and migrates so.
bool migrateTo2(sqlite3* db) {
  if (!run(db,
           "CREATE TABLE threads ("
           "  seq INTEGER PRIMARY KEY,"
           "  user_id TEXT NOT NULL,"
           "  thread_key TEXT NOT NULL,"
           "  body TEXT NOT NULL,"
           "  UNIQUE(user_id, thread_key)"
           ")")) {
    return false;
  }
  // The prefix "pavlor.box." is 11 characters long, so substr from 12 leaves the user ID:
  // "pavlor.box.u1" gives "u1".
  Stmt boxes(db, "SELECT substr(key, 12), value FROM prefs WHERE substr(key, 1, 11) = 'pavlor.box.' AND type = 1");
  Stmt insert(db, "INSERT INTO threads(user_id, thread_key, body) VALUES(?1, ?2, ?3)");
  if (!boxes || !insert) return false;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(boxes.get())) == SQLITE_ROW) {
    // A skipped row is not carried over, and the DELETE at the end removes it with the others.
    if (sqlite3_column_type(boxes.get(), 1) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(boxes.get(), 1));
    // The view points into SQLite's own buffer, which holds only until the next step; the parse
    // finishes before that and box keeps its own data.
    const json_read::Json box =
        json_read::parse(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(boxes.get(), 1))));
    if (!box.is_object()) continue;
    const QString uid = columnText(boxes.get(), 0);
    // ordered_json iterates in document order, and seq is left for SQLite to assign, so the rows
    // number themselves in that order.
    for (auto it = box.begin(); it != box.end(); ++it) {
      const std::string body = json_read::dump(it.value());
      insert.bindText(1, uid);
      sqlite3_bind_text(insert.get(), 2, it.key().data(), static_cast<int>(it.key().size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) return false;
      // A statement has to be reset before it can be bound again for the next thread.
      sqlite3_reset(insert.get());
    }
  }
  // The loop also ends on a read error. Only SQLITE_DONE proves that the old rows were all
  // visited, and without this test an error would delete documents that were not copied yet.
  return rc == SQLITE_DONE && run(db, "DELETE FROM prefs WHERE substr(key, 1, 11) = 'pavlor.box.'");
}

// One migration per schema version: migrations[i] takes a store at
// version i to version i + 1. Append, never edit a shipped step.
using Migration = bool (*)(sqlite3*);
constexpr Migration migrations[] = {migrateTo1, migrateTo2};
// Taken from the array, so appending a step raises the version by itself; two steps make version
// 2.
constexpr int kSchemaVersion = static_cast<int>(std::size(migrations));

// Write-ahead log pages after which the thread writer moves the log into
// the database (SQLite's own default threshold).
constexpr int kCheckpointPages = 1000;

// Returns the owner by reference, so openAt and close can replace or drop the store in place.
std::unique_ptr<PrefStore>& instance() {
  static std::unique_ptr<PrefStore> store;
  return store;
}

}  // namespace

// ---------------------------------------------------------------- PrefStore

PrefStore::PrefStore(const QString& path) : path_(path) {
  // The code matters only for telling a damaged file from other failures: a locked or unreachable
  // file is left where it is.
  const int code = open();
  // A file that is not a database cannot be read back in any form; keep it
  // aside for inspection and start empty, so the application still runs.
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
    // The time in milliseconds keeps copies set aside on different occasions apart.
    const QString aside = path_ + ".broken-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    QFile::rename(path_, aside);
    // SQLite finds the log and its index by the database's name, so those of the moved file must
    // not stay beside the new one.
    QFile::remove(path_ + "-wal");
    QFile::remove(path_ + "-shm");
    // If this fails too, db_ stays null: writes then return false and reads return no value.
    open();
  }
  // Made even without a database, then with an empty path, so thread calls have an object to go
  // to.
  threads_ = std::make_unique<ThreadStore>(db_ ? path_ : QString());
  // A hook takes the place of SQLite's automatic checkpoint on this connection, so the call inside
  // it is what keeps the log from growing. It gets this object's address, which must stay the same
  // while the connection is open.
  if (db_) {
    // A checkpoint copies megabytes of thread rows into the file: the
    // writer does it, never a settings write on the UI thread.
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
          if (pages >= kCheckpointPages) static_cast<PrefStore*>(self)->threads().checkpoint();
          // Another code would make the statement that committed report an error although its data
          // is already in.
          return SQLITE_OK;
        },
        this);
  }
}

PrefStore::~PrefStore() {
  // Everything the writer holds lands before the file closes.
  threads_.reset();
  if (db_) sqlite3_close(db_);
}

int PrefStore::schemaVersion() { return kSchemaVersion; }

int PrefStore::open() {
  const QByteArray file = QFile::encodeName(path_);
  const auto failed = [this] {
    // The message and the code are both read from the handle, so they are taken before it closes.
    // SQLite usually hands out a handle even when opening fails, and it has to be closed as well.
    fail("open");
    const int code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
    sqlite3_close(db_);
    db_ = nullptr;
    // The code is that of the latest call, which may be a ROLLBACK that succeeded. A generic error
    // keeps the failed open from looking like success.
    return code == SQLITE_OK ? SQLITE_ERROR : code;
  };
  // SQLite reads the file late, so one that is no database may open here and fail only at the
  // statements below; they share the same way out. NOMUTEX leaves out SQLite's locking, so two
  // threads must not use this connection at once.
  if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return failed();
  }
  // Waits up to two seconds for a lock held by another connection before giving up.
  sqlite3_busy_timeout(db_, 2000);
  // WAL with NORMAL sync: a committed transaction survives the process
  // being killed at any point; only an OS crash can lose the last commits,
  // and even then the file stays consistent.
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !migrate()) return failed();
  return SQLITE_OK;
}

// Each step commits together with its version number. A new file starts at 0 and runs both steps;
// if the second fails, the first stays and the next opening goes on from version 1.
bool PrefStore::migrate() {
  int version = 0;
  {
    // The inner block finalises this statement before the first transaction begins.
    Stmt s(db_, "PRAGMA user_version");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    version = sqlite3_column_int(s.get(), 0);
  }
  // A store written by a newer build keeps its schema; this build reads
  // what it knows.
  while (version < kSchemaVersion) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(version + 1);
    if (!migrations[version](db_) || !exec(setVersion.constData())) {
      exec("ROLLBACK");
      return false;
    }
    if (!exec("COMMIT")) {
      exec("ROLLBACK");
      return false;
    }
    ++version;
  }
  return true;
}

bool PrefStore::exec(const char* sql) {
  if (!db_) return false;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(sql);
    return false;
  }
  return true;
}

// SQLite's message describes the latest call on the connection, so this must run right after the
// failure, before a rollback replaces it.
void PrefStore::fail(const char* what) {
  lastError_ = QString::fromUtf8(what) + ": " + (db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("no store"));
}

// Opens a transaction at depth 0 and otherwise only counts, which lets put() and remove() run
// alone or inside transaction(). A true result must be matched by one end(); after false there
// must be none.
bool PrefStore::begin() {
  if (!db_) {
    lastError_ = QStringLiteral("store not open");
    return false;
  }
  if (depth_ == 0) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through the changes.
    if (!exec("BEGIN IMMEDIATE")) return false;
    depthFailed_ = false;
  }
  ++depth_;
  return true;
}

// Closes one level. A failure at any level marks the whole transaction: if an inner remove() fails
// and the outer body still returns true, the outermost end() rolls back and returns false.
bool PrefStore::end(bool commit) {
  if (!commit) depthFailed_ = true;
  // True from an inner level means only that its own step worked; nothing is committed yet.
  if (--depth_ > 0) return commit;
  // Emptied before the outcome is known, so a rollback also forgets the wipes noted in it and the
  // next transaction starts with none.
  const QList<QStringList> wiped = std::exchange(wipedThreads_, {});
  if (depthFailed_) {
    exec("ROLLBACK");
    return false;
  }
  if (!exec("COMMIT")) {
    exec("ROLLBACK");
    return false;
  }
  // Rows written by batches already on their way, and the writer's memory
  // of them, go too.
  for (const QStringList& prefixes : wiped) threads_->wipe(prefixes);
  return true;
}

// Runs the body as one unit: false or an exception undoes its writes, and those of the calls
// nested in it.
bool PrefStore::transaction(const std::function<bool()>& body) {
  if (!begin()) return false;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    // The store must stay usable for the next caller.
    end(false);
    // Rethrown after the rollback, so the caller still sees the exception.
    throw;
  }
  return end(ok);
}

// The shared write path of the typed setters. It replaces type and value together, so a key can
// change its type. bindValue binds the value at the given index and returns SQLite's result code.
bool PrefStore::put(const QString& key, Type type, const std::function<int(sqlite3_stmt*, int)>& bindValue) {
  if (!begin()) return false;
  Stmt s(db_, "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
              "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
  bool ok = static_cast<bool>(s);
  if (ok) {
    s.bindText(1, key);
    sqlite3_bind_int(s.get(), 2, static_cast<int>(type));
    // The step is skipped when a bind of the value fails.
    ok = bindValue(s.get(), 3) == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_DONE;
  }
  // Recorded before end(), whose rollback would change the message.
  if (!ok) fail("write");
  return end(ok);
}

bool PrefStore::setString(const QString& key, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  return put(key, Type::Text, [&](sqlite3_stmt* s, int i) {
    return sqlite3_bind_text(s, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  });
}

bool PrefStore::setInt(const QString& key, std::int64_t value) {
  return put(key, Type::Int, [&](sqlite3_stmt* s, int i) { return sqlite3_bind_int64(s, i, value); });
}

// SQLite turns NaN into NULL when it is bound; getDouble then finds no float and returns no value.
bool PrefStore::setDouble(const QString& key, double value) {
  return put(key, Type::Double, [&](sqlite3_stmt* s, int i) { return sqlite3_bind_double(s, i, value); });
}

bool PrefStore::setBool(const QString& key, bool value) {
  return put(key, Type::Bool, [&](sqlite3_stmt* s, int i) { return sqlite3_bind_int(s, i, value ? 1 : 0); });
}

// Stored as the text of a JSON array, so items may contain commas, quotes or line breaks.
bool PrefStore::setStringList(const QString& key, const QStringList& value) {
  json_read::Json array = json_read::Json::array();
  for (const QString& item : value) array.push_back(item.toStdString());
  const std::string text = json_read::dump(array);
  return put(key, Type::StringList, [&](sqlite3_stmt* s, int i) {
    return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  });
}

// Deleting a key that does not exist succeeds as well.
bool PrefStore::remove(const QString& key) {
  if (!begin()) return false;
  Stmt s(db_, "DELETE FROM prefs WHERE key = ?1");
  bool ok = static_cast<bool>(s);
  if (ok) {
    s.bindText(1, key);
    ok = sqlite3_step(s.get()) == SQLITE_DONE;
  }
  if (!ok) fail("remove");
  return end(ok);
}

// Removes matching settings and thread rows in one transaction, so a failure in either leaves both
// untouched.
bool PrefStore::removeWithPrefixes(const QStringList& prefixes) {
  return transaction([&] {
    // Matched in code on a snapshot of the key set: LIKE would read the
    // "_" of "moments_feed_" as a wildcard.
    for (const QString& key : keys()) {
      for (const QString& prefix : prefixes) {
        if (key.startsWith(prefix)) {
          if (!remove(key)) return false;
          // A key that matches several prefixes is removed once.
          break;
        }
      }
    }
    return removeThreadRows(prefixes);
  });
}

// Gathers the accounts first and deletes afterwards, so the table does not change under the query
// that reads it. Which accounts the prefixes cover is decided by ThreadStore::keyMatches.
bool PrefStore::removeThreadRows(const QStringList& prefixes) {
  QStringList users;
  {
    Stmt s(db_, "SELECT DISTINCT user_id FROM threads");
    // A store of a newer build may keep its threads elsewhere.
    if (!s) return true;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      const QString uid = columnText(s.get(), 0);
      if (ThreadStore::keyMatches(uid, prefixes)) users.append(uid);
    }
  }
  for (const QString& uid : users) {
    Stmt s(db_, "DELETE FROM threads WHERE user_id = ?1");
    if (!s) return false;
    s.bindText(1, uid);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
      fail("remove");
      return false;
    }
  }
  // Noted even when no row matched, because the writer may hold threads that are not in the table
  // yet. end() passes the note on after the commit.
  wipedThreads_.append(prefixes);
  return true;
}

namespace {

// Reads the row of `key` when it holds `type`; `read` takes the value
// column.
template <typename T, typename Read>
std::optional<T> readTyped(sqlite3* db, const QString& key, PrefStore::Type type, Read read) {
  // A missing key, a key of another type and a store that is not open all read as no value, so
  // callers can apply their default with value_or.
  Stmt s(db, "SELECT type, value FROM prefs WHERE key = ?1");
  if (!s) return std::nullopt;
  s.bindText(1, key);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_int(s.get(), 0) != static_cast<int>(type)) return std::nullopt;
  return read(s.get());
}

}  // namespace

std::optional<QString> PrefStore::getString(const QString& key) const {
  return readTyped<QString>(db_, key, Type::Text, [](sqlite3_stmt* s) -> std::optional<QString> {
    // SQLite would convert another storage class to text without complaint, so the class is tested
    // as well as the type column.
    if (sqlite3_column_type(s, 1) != SQLITE_TEXT) return std::nullopt;
    return columnText(s, 1);
  });
}

std::optional<std::int64_t> PrefStore::getInt(const QString& key) const {
  return readTyped<std::int64_t>(db_, key, Type::Int, [](sqlite3_stmt* s) -> std::optional<std::int64_t> {
    if (sqlite3_column_type(s, 1) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(s, 1);
  });
}

std::optional<double> PrefStore::getDouble(const QString& key) const {
  return readTyped<double>(db_, key, Type::Double, [](sqlite3_stmt* s) -> std::optional<double> {
    // A whole number such as 1.0 passes, since setDouble binds it as a float and the untyped
    // column leaves it one.
    if (sqlite3_column_type(s, 1) != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_column_double(s, 1);
  });
}

std::optional<bool> PrefStore::getBool(const QString& key) const {
  return readTyped<bool>(db_, key, Type::Bool, [](sqlite3_stmt* s) -> std::optional<bool> {
    if (sqlite3_column_type(s, 1) != SQLITE_INTEGER) return std::nullopt;
    const auto v = sqlite3_column_int64(s, 1);
    // A number other than 0 or 1 was not written by setBool and is refused, not read as true.
    if (v != 0 && v != 1) return std::nullopt;
    return v == 1;
  });
}

std::optional<QStringList> PrefStore::getStringList(const QString& key) const {
  return readTyped<QStringList>(db_, key, Type::StringList, [](sqlite3_stmt* s) -> std::optional<QStringList> {
    if (sqlite3_column_type(s, 1) != SQLITE_TEXT) return std::nullopt;
    const json_read::Json array = json_read::parse(columnText(s, 1));
    if (!array.is_array()) return std::nullopt;
    QStringList out;
    for (const auto& item : array) {
      // One item that is not a string voids the whole list, so a caller does not get a list with
      // gaps.
      if (!item.is_string()) return std::nullopt;
      out.append(QString::fromStdString(item.get<std::string>()));
    }
    return out;
  });
}

// Looks at the key alone: a key may be present and still read as no value through a getter of
// another type.
bool PrefStore::contains(const QString& key) const {
  Stmt s(db_, "SELECT 1 FROM prefs WHERE key = ?1");
  if (!s) return false;
  s.bindText(1, key);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Returns finished copies, which is what lets removeWithPrefixes delete keys while it walks the
// list.
QStringList PrefStore::keys() const {
  QStringList out;
  Stmt s(db_, "SELECT key FROM prefs ORDER BY key");
  if (!s) return out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) out.append(columnText(s.get(), 0));
  return out;
}

// --------------------------------------------------------------- LocalStore

QString LocalStore::dataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Pavlor");
}

QString LocalStore::fileName() { return QStringLiteral("preferences.sqlite3"); }

bool LocalStore::openAt(const QString& folder) {
  // SQLite creates the file but not the folder it goes in.
  QDir().mkpath(folder);
  // Replacing the store destroys the former one, so references taken from store() before this call
  // no longer hold.
  instance() = std::make_unique<PrefStore>(QDir(folder).filePath(fileName()));
  return instance()->isOpen();
}

// A later call to store() opens the default folder again, whichever folder was open before.
void LocalStore::close() {
  instance().reset();
}

// Returns a store even when opening failed; its calls then report failure or no value.
PrefStore& LocalStore::store() {
  if (!instance()) openAt(dataFolder());
  return *instance();
}

json_read::Json LocalStore::getJson(const QString& key) {
  const auto text = getString(key);
  // Missing and empty text give a discarded value, which is neither an object nor an array, so the
  // callers' type tests cover it together with unreadable text.
  if (!text || text->isEmpty()) return json_read::Json(json_read::Json::value_t::discarded);
  return json_read::parse(*text);
}

bool LocalStore::setJson(const QString& key, const json_read::Json& value) {
  return setString(key, QString::fromStdString(json_read::dump(value)));
}

// ------------------------------------------------------------ device identity

QString LocalStore::deviceID() {
  const QString key = QStringLiteral("pavlor.device");
  if (const auto stored = getString(key); stored && !stored->isEmpty()) return *stored;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A number from 0 to 2^30 - 1, which tells apart devices that make their ID in the same
  // microsecond.
  const quint32 random = QRandomGenerator::system()->bounded(quint32{1} << 30);
  const QString id = QString::number(micros) + QLatin1Char('-') + QString::number(random);
  setString(key, id);
  return id;
}

// ------------------------------------------------------------------ settings

namespace {

// These names are what the file holds: renaming one leaves the saved value behind and the setting
// returns to its default.
const QString kLang = QStringLiteral("pavlor.lang");
const QString kTheme = QStringLiteral("pavlor.theme");
const QString kDeskScale = QStringLiteral("pavlor.desk.scale");
const QString kListWidth = QStringLiteral("pavlor.desk.listWidth");
const QString kAlerts = QStringLiteral("pavlor.alerts");
const QString kAlertSound = QStringLiteral("pavlor.alert.sound");
const QString kRingSound = QStringLiteral("pavlor.ring.sound");
const QString kBanners = QStringLiteral("pavlor.alert.banner");
const QString kPushGuideSeen = QStringLiteral("pavlor.push.guide.seen");
const QString kRecentEmoji = QStringLiteral("pavlor.emoji.recent");
const QString kTermsAccepted = QStringLiteral("pavlor.terms.accepted");
const QString kCodeSends = QStringLiteral("pavlor.code.sends.device");

}  // namespace

bool LocalStore::saveLang(l10n::QvLang lang) { return setString(kLang, l10n::qvLangName(lang)); }

std::optional<l10n::QvLang> LocalStore::readLang() {
  const auto name = getString(kLang);
  if (!name) return std::nullopt;
  return l10n::qvLangFromName(*name);
}

bool LocalStore::saveTheme(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return setString(kTheme, QStringLiteral("light"));
    case ThemeMode::dark:
      return setString(kTheme, QStringLiteral("dark"));
    case ThemeMode::system:
      break;
  }
  return setString(kTheme, QStringLiteral("system"));
}

// An unknown or missing name follows the system.
LocalStore::ThemeMode LocalStore::readTheme() {
  const QString name = getString(kTheme).value_or(QString());
  if (name == QLatin1String("light")) return ThemeMode::light;
  if (name == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

bool LocalStore::saveDeskScale(double scale) { return setDouble(kDeskScale, scale); }

double LocalStore::readDeskScale() {
  const auto scale = getDouble(kDeskScale);
  if (scale) {
    // Comparing doubles exactly works because the file returns the stored bits unchanged. A scale
    // that is not in the list, such as 1.15, reads as 1.05.
    for (const double offered : {1.0, 1.05, 1.1, 1.2, 1.3})
      if (*scale == offered) return offered;
  }
  return 1.05;
}

bool LocalStore::saveListWidth(double width) { return setDouble(kListWidth, width); }

std::optional<double> LocalStore::readListWidth() {
  const auto width = getDouble(kListWidth);
  // A width that is no number at all would break the layout.
  if (width && !std::isfinite(*width)) return std::nullopt;
  return width;
}

bool LocalStore::saveAlerts(bool on) { return setBool(kAlerts, on); }
bool LocalStore::readAlerts() { return getBool(kAlerts).value_or(true); }
bool LocalStore::saveAlertSound(const QString& name) { return setString(kAlertSound, name); }
QString LocalStore::readAlertSound() { return getString(kAlertSound).value_or(QStringLiteral("default")); }
bool LocalStore::saveRingSound(const QString& name) { return setString(kRingSound, name); }
QString LocalStore::readRingSound() { return getString(kRingSound).value_or(QString()); }
bool LocalStore::saveBanners(bool on) { return setBool(kBanners, on); }
bool LocalStore::readBanners() { return getBool(kBanners).value_or(true); }
bool LocalStore::savePushGuideSeen() { return setBool(kPushGuideSeen, true); }
bool LocalStore::readPushGuideSeen() { return getBool(kPushGuideSeen).value_or(false); }

bool LocalStore::saveRecentEmoji(const QStringList& emoji) {
  json_read::Json array = json_read::Json::array();
  for (const QString& e : emoji) array.push_back(e.toStdString());
  return setJson(kRecentEmoji, array);
}

QStringList LocalStore::readRecentEmoji() {
  QStringList out;
  const auto array = getJson(kRecentEmoji);
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    // A bad or empty item is dropped and the rest are kept, unlike getStringList, where a bad item
    // voids the list.
    if (item.is_string() && !item.get<std::string>().empty()) out.append(QString::fromStdString(item.get<std::string>()));
  }
  return out;
}

bool LocalStore::saveTermsAccepted(const QString& version, std::int64_t atMs) {
  json_read::Json record = json_read::Json::object();
  record["version"] = version.toStdString();
  record["at"] = atMs;
  return setJson(kTermsAccepted, record);
}

LocalStore::TermsAccepted LocalStore::readTermsAccepted() {
  const auto record = getJson(kTermsAccepted);
  if (record.is_discarded()) return {};
  // Where a field is missing, the time reads 0 and the version is empty, the same as with no
  // record.
  return {json_read::intOnly(json_read::field(record, "at")), json_read::textForm(json_read::field(record, "version"))};
}

// ----------------------------------------------------- code-request throttle

namespace {

// Milliseconds: two hours, one hour and one minute. Times must be kept at least as long as the
// hour they are counted over.
constexpr std::int64_t kKeepMs = 7'200'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kCooldownMs = 60'000;

std::vector<std::int64_t> codeSendTimes() {
  std::vector<std::int64_t> times;
  const auto array = LocalStore::getJson(kCodeSends);
  if (!array.is_array()) return times;
  for (const auto& item : array) {
    const std::int64_t t = json_read::intOrTruncated(item);
    // Items that are not readable as a number come back as 0 and are dropped here.
    if (t > 0) times.push_back(t);
  }
  return times;
}

}  // namespace

// Adds this send and prunes old ones in the same write, so the list does not grow without end.
// With now at 10,000,000, times up to 2,800,000 are dropped.
bool LocalStore::rememberCodeSend(std::int64_t now) {
  auto times = codeSendTimes();
  times.push_back(now);
  json_read::Json kept = json_read::Json::array();
  for (const std::int64_t t : times)
    if (t > now - kKeepMs) kept.push_back(t);
  if (kept.empty()) return remove(kCodeSends);
  return setJson(kCodeSends, kept);
}

// A send exactly one hour old still counts.
int LocalStore::codeHourCount(std::int64_t now) {
  const std::int64_t since = now - kHourMs;
  int count = 0;
  for (const std::int64_t t : codeSendTimes())
    if (t >= since) ++count;
  return count;
}

int LocalStore::codeCooldownLeft(std::int64_t now) {
  const auto times = codeSendTimes();
  if (times.empty()) return 0;
  // The largest time is used and not the last one, since a clock set back can store them out of
  // order.
  const std::int64_t latest = *std::max_element(times.begin(), times.end());
  // Last send at 100,000 and now at 130,500 leave 29.5 seconds, rounded up to 30. Rounding up
  // keeps the last part of a second from reading as 0, which would allow the send early.
  const double x = static_cast<double>(latest - now + kCooldownMs) / 1000.0;
  // A time far in the future (a clock set back) must not overflow int.
  return x > 0 ? static_cast<int>(std::min(std::ceil(x), 2147483647.0)) : 0;
}

// The hourly limit comes first because it outlasts the cooldown. Ten sends within the hour block
// the next one.
std::optional<QString> LocalStore::codeSendBlocked(std::int64_t now) {
  if (codeHourCount(now) > 9) return l10n::L(QStringLiteral("1小时只能获取10次验证码，请稍后再试"));
  const int left = codeCooldownLeft(now);
  if (left >= 1) return l10n::L(QStringLiteral("请 %s 秒后再获取验证码"), left);
  return std::nullopt;
}

// --------------------------------------------------- per-account documents

namespace {

// These names begin with a fixed part, so removeWithPrefixes can find them. The feed's name lacks
// the "pavlor." start and needs a prefix of its own.
QString channelsKey(const QString& uid) { return QStringLiteral("pavlor.channels.") + uid; }
QString feedKey(const QString& uid) { return QStringLiteral("moments_feed_") + uid; }
QString leftGroupsKey(const QString& uid) { return QStringLiteral("pavlor.left.groups.") + uid; }
QString friendNoticeKey(const QString& uid) { return QStringLiteral("pavlor.friend.notice.") + uid; }
QString erasedPeersKey(const QString& uid) { return QStringLiteral("pavlor.erased.peers.") + uid; }
QString deviceJoinedKey(const QString& uid) { return QStringLiteral("pavlor.device.joined.") + uid; }

json_read::Json objectOrEmpty(const json_read::Json& value) {
  return value.is_object() ? value : json_read::Json::object();
}

}  // namespace

// Takes the document by value and moves it on, so a caller that gives up its own copy saves
// copying a large tree.
void LocalStore::saveThreads(const QString& userID, json_read::Json threads) {
  store().threads().saveAll(userID, std::move(threads));
}

void LocalStore::saveThread(const QString& userID, const QString& key, json_read::Json thread) {
  store().threads().save(userID, key.toStdString(), std::move(thread));
}

void LocalStore::removeThread(const QString& userID, const QString& key) {
  store().threads().remove(userID, key.toStdString());
}

QFuture<bool> LocalStore::flushThreads() { return store().threads().flush(); }

// The arguments are taken by value because the coroutine may go on after the caller's own
// variables are gone.
QCoro::Task<json_read::Json> LocalStore::readThreads(QString userID, QStringList members) {
  QFuture<std::shared_ptr<json_read::Json>> reading = store().threads().read(userID, members);
  // Only the answer is used after the wait: the store may be closed by now.
  std::shared_ptr<json_read::Json> threads = co_await reading;
  // A null answer reads as no threads.
  if (!threads) co_return json_read::Json::object();
  // Moves the document out, so whoever else shares the pointer must not read it afterwards.
  co_return std::move(*threads);
}

bool LocalStore::saveChannels(const QString& userID, const json_read::Json& channels) {
  return setJson(channelsKey(userID), channels);
}

// A missing or damaged document reads as an empty object, so callers need no test.
json_read::Json LocalStore::readChannels(const QString& userID) { return objectOrEmpty(getJson(channelsKey(userID))); }

bool LocalStore::saveMomentsFeed(const QString& userID, const json_read::Json& posts) {
  return setJson(feedKey(userID), posts);
}

// Reading and parsing are separate steps: the first needs the store, while momentsFeedOf works on
// the text alone.
json_read::Json LocalStore::readMomentsFeed(const QString& userID) {
  return momentsFeedOf(readMomentsFeedText(userID));
}

QString LocalStore::readMomentsFeedText(const QString& userID) {
  return store().getString(feedKey(userID)).value_or(QString());
}

json_read::Json LocalStore::momentsFeedOf(const QString& text) {
  json_read::Json out = json_read::Json::array();
  if (text.isEmpty()) return out;
  const auto stored = json_read::parse(text);
  if (!stored.is_array()) return out;
  // Entries that are not objects are left out, so callers can read fields from what remains.
  for (const auto& post : stored)
    if (post.is_object()) out.push_back(post);
  return out;
}

bool LocalStore::saveLeftGroups(const QString& userID, const QStringList& groupIDs) {
  return setStringList(leftGroupsKey(userID), groupIDs);
}
QStringList LocalStore::readLeftGroups(const QString& userID) {
  return getStringList(leftGroupsKey(userID)).value_or(QStringList());
}
bool LocalStore::saveFriendNotices(const QString& userID, const QStringList& notices) {
  return setStringList(friendNoticeKey(userID), notices);
}
QStringList LocalStore::readFriendNotices(const QString& userID) {
  return getStringList(friendNoticeKey(userID)).value_or(QStringList());
}
bool LocalStore::saveErasedPeers(const QString& userID, const QStringList& userIDs) {
  return setStringList(erasedPeersKey(userID), userIDs);
}
QStringList LocalStore::readErasedPeers(const QString& userID) {
  return getStringList(erasedPeersKey(userID)).value_or(QStringList());
}
bool LocalStore::saveDeviceJoinedAt(const QString& userID, std::int64_t ms) {
  return setInt(deviceJoinedKey(userID), ms);
}
// 0 stands for no time recorded.
std::int64_t LocalStore::deviceJoinedAt(const QString& userID) {
  return getInt(deviceJoinedKey(userID)).value_or(0);
}
bool LocalStore::clearDeviceJoined(const QString& userID) { return remove(deviceJoinedKey(userID)); }
