#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "core/json_read.h"

struct sqlite3;

// The preferences store: one SQLite key-value table in WAL mode. Every
// value keeps the type it was written with (text, integer, double, bool,
// string list), so a reader asking for another type reads "absent" and
// falls back to its default instead of misreading. Structured values are
// JSON texts. Every write is its own transaction (or part of an explicit
// one), so a crash never leaves a half-written value behind.
class PrefStore {
 public:
  enum class Type : int { Text = 1, Int = 2, Double = 3, Bool = 4, StringList = 5 };

  // Opens (creating when needed) the database file at `path` and brings
  // its schema up to date. A file that is not a database at all is moved
  // aside and a fresh store is started: its settings are lost anyway, and
  // the application must still start.
  explicit PrefStore(const QString& path);
  ~PrefStore();
  PrefStore(const PrefStore&) = delete;
  PrefStore& operator=(const PrefStore&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  QString path() const { return path_; }
  // The last error of the underlying store, for callers that got `false`.
  QString lastError() const { return lastError_; }

  std::optional<QString> getString(const QString& key) const;
  std::optional<std::int64_t> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool contains(const QString& key) const;
  QStringList keys() const;

  // Writers answer false when the store itself failed (disk full, read-only
  // file); lastError() then says why.
  bool setString(const QString& key, const QString& value);
  bool setInt(const QString& key, std::int64_t value);
  bool setDouble(const QString& key, double value);
  bool setBool(const QString& key, bool value);
  bool setStringList(const QString& key, const QStringList& value);
  bool remove(const QString& key);
  // Removes every key that begins with one of `prefixes` (plain text
  // prefixes, no wildcards), in one transaction.
  bool removeWithPrefixes(const QStringList& prefixes);

  // Runs `body` as one transaction: all of its writes land, or none do
  // (when it answers false or a write inside failed). Nests.
  bool transaction(const std::function<bool()>& body);

  // The schema version this build writes (PRAGMA user_version).
  static int schemaVersion();

 private:
  int open();  // an SQLite result code
  bool migrate();
  bool exec(const char* sql);
  bool put(const QString& key, Type type, const std::function<int(struct sqlite3_stmt*, int)>& bindValue);
  bool begin();
  bool end(bool commit);
  void fail(const char* what);

  QString path_;
  sqlite3* db_ = nullptr;
  int depth_ = 0;
  bool depthFailed_ = false;
  mutable QString lastError_;
};

// The application's one access point to the preferences store. Static
// operations only. Reads and writes of preferences are synchronous: they
// are single statements on a local SQLite file in WAL mode, well under a
// millisecond, so they never hold the UI thread up noticeably. Operations
// that touch the secret store are QCoro tasks (see saved_accounts.h).
class LocalStore {
 public:
  // The data folder: "Pavlor" under the freedesktop data home
  // (QStandardPaths::GenericDataLocation), e.g. ~/.local/share/Pavlor.
  static QString dataFolder();
  // The database file's name inside the folder.
  static QString fileName();

  // Points the store at `folder` (created when missing), closing the one in
  // use. Tests use a temporary folder; the application never calls it and
  // gets dataFolder() on first use.
  static bool openAt(const QString& folder);
  // Closes the store; the next use opens dataFolder() again.
  static void close();
  // The shared store instance, opened on first use.
  static PrefStore& store();

  // Typed access for every key owner. An absent key, or one holding
  // another type, reads as none.
  static std::optional<QString> getString(const QString& key) { return store().getString(key); }
  static std::optional<std::int64_t> getInt(const QString& key) { return store().getInt(key); }
  static std::optional<double> getDouble(const QString& key) { return store().getDouble(key); }
  static std::optional<bool> getBool(const QString& key) { return store().getBool(key); }
  static std::optional<QStringList> getStringList(const QString& key) { return store().getStringList(key); }
  // A JSON text value decoded; a discarded value when absent, empty, not
  // text or not decodable (test with `is_discarded()`).
  static json_read::Json getJson(const QString& key);
  static bool contains(const QString& key) { return store().contains(key); }
  static QStringList keys() { return store().keys(); }

  static bool setString(const QString& key, const QString& value) { return store().setString(key, value); }
  static bool setInt(const QString& key, std::int64_t value) { return store().setInt(key, value); }
  static bool setDouble(const QString& key, double value) { return store().setDouble(key, value); }
  static bool setBool(const QString& key, bool value) { return store().setBool(key, value); }
  static bool setStringList(const QString& key, const QStringList& value) { return store().setStringList(key, value); }
  // Stores `value` as compact JSON text.
  static bool setJson(const QString& key, const json_read::Json& value);
  static bool remove(const QString& key) { return store().remove(key); }
  static bool transaction(const std::function<bool()>& body) { return store().transaction(body); }

  // The clock of the time-based rules (code-send throttle, session age,
  // device ID); tests replace it. Milliseconds since the epoch.
  static std::int64_t nowMs();
  static void setClock(std::function<std::int64_t()> clock);
};
