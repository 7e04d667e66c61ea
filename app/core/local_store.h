#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QFuture>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/json_read.h"
#include "core/owner_scope.h"
#include "core/saved_accounts.h"
#include "kit/l10n.h"

class SecretBackend;
class SecretVault;
class ThreadStore;

struct sqlite3;

// The preferences store: one SQLite key-value table in WAL mode. Every
// value keeps the type it was written with (text, integer, double, bool,
// string list), so a reader asking for another type reads "absent" and
// falls back to its default instead of misreading. Structured values are
// JSON texts. Every write is its own transaction (or part of an explicit
// one), so a crash never leaves a half-written value behind.
//
// The same file holds the thread caches, one row per thread, which only
// the ThreadStore's writer thread writes and reads; the key "pavlor.box."
// + user ID of older stores becomes such rows when the file is opened.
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
  // prefixes, no wildcards), in one transaction. The thread cache of an
  // account counts as the key "pavlor.box." + user ID: its rows go in the
  // same transaction, and so do the changes to it not yet written.
  bool removeWithPrefixes(const QStringList& prefixes);

  // Runs `body` as one transaction: all of its writes land, or none do
  // (when it answers false or a write inside failed). Nests.
  bool transaction(const std::function<bool()>& body);

  // The schema version this build writes (PRAGMA user_version).
  static int schemaVersion();

  // The thread caches' writer, on its own connection to this file.
  ThreadStore& threads() { return *threads_; }

  // The wipes of what this file holds of the accounts: a wipe cancels it,
  // so work begun before it saves nothing afterwards.
  OwnerScope& wipes() { return wipes_; }

 private:
  int open();  // an SQLite result code
  bool migrate();
  bool exec(const char* sql);
  bool put(const QString& key, Type type, const std::function<int(struct sqlite3_stmt*, int)>& bindValue);
  bool begin();
  bool end(bool commit);
  void fail(const char* what);
  bool removeThreadRows(const QStringList& prefixes);

  QString path_;
  sqlite3* db_ = nullptr;
  int depth_ = 0;
  bool depthFailed_ = false;
  mutable QString lastError_;
  // Thread caches removed by the open transaction: the writer forgets
  // them once it commits.
  QList<QStringList> wipedThreads_;
  std::unique_ptr<ThreadStore> threads_;
  OwnerScope wipes_;
};

// The application's one access point to the preferences store. Static
// operations only. Reads and writes of preferences are synchronous: they
// are single statements on a local SQLite file in WAL mode, well under a
// millisecond, so they never hold the UI thread up noticeably. Operations
// that touch the secret store (saved accounts, stored sessions, the wipes)
// are QCoro tasks and never block.
//
// Failures of the store itself: synchronous writers answer false; the
// tasks throw LocalStoreError. Stored data never causes a failure: what
// is absent, of the wrong type or undecodable reads as the key's default.
class LocalStore {
 public:
  // ---- where the store lives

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

  // ---- typed access for every key owner. An absent key, or one holding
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

  // ---- device identity

  // "<µs since the epoch>-<random below 2^30>", made and stored on first use.
  static QString deviceID();

  // ---- settings

  enum class ThemeMode { system, light, dark };

  static bool saveLang(l10n::QvLang lang);
  static std::optional<l10n::QvLang> readLang();
  static bool saveTheme(ThemeMode mode);
  static ThemeMode readTheme();
  static bool saveDeskScale(double scale);
  static double readDeskScale();  // one of 1.0, 1.05, 1.1, 1.2, 1.3; else 1.05
  static bool saveListWidth(double width);
  static std::optional<double> readListWidth();
  static bool saveAlerts(bool on);
  static bool readAlerts();  // true
  static bool saveAlertSound(const QString& name);
  static QString readAlertSound();  // "default"
  static bool saveRingSound(const QString& name);
  static QString readRingSound();  // ""
  static bool saveBanners(bool on);
  static bool readBanners();  // true
  static bool savePushGuideSeen();
  static bool readPushGuideSeen();  // false
  static bool saveRecentEmoji(const QStringList& emoji);
  static QStringList readRecentEmoji();
  struct TermsAccepted {
    std::int64_t at = 0;
    QString version;
  };
  static bool saveTermsAccepted(const QString& version, std::int64_t atMs);
  static TermsAccepted readTermsAccepted();

  // ---- verification-code throttle (per device, all accounts together)

  // Each takes the caller's wall time (ms since the epoch), so the rules
  // run on the caller's clock.
  static bool rememberCodeSend(std::int64_t nowMs);
  static int codeHourCount(std::int64_t nowMs);
  static int codeCooldownLeft(std::int64_t nowMs);  // seconds
  // The refusal text to show, or none when a code may be requested.
  static std::optional<QString> codeSendBlocked(std::int64_t nowMs);

  // ---- per-account cache documents (keys end in the IM user ID)

  // The thread cache is written and read off the calling thread (see
  // ThreadStore): the changes of one event-loop turn are written together
  // after it, the last change of a thread standing, and only threads whose
  // stored text changed are rewritten.
  //
  // The account's whole thread map (thread key to thread object).
  static void saveThreads(const QString& userID, json_read::Json threads);
  // One thread of the account, added or replaced; or removed.
  static void saveThread(const QString& userID, const QString& key, json_read::Json thread);
  static void removeThread(const QString& userID, const QString& key);
  // Answers once every thread change made so far is written (it then
  // survives a crash): true, or false when a write failed since the
  // previous flush.
  static QFuture<bool> flushThreads();
  // The account's thread map, always an object, read after every change
  // made before the call; a stored thread that does not decode is left out.
  // With `members`, each thread object keeps only those members.
  static QCoro::Task<json_read::Json> readThreads(QString userID, QStringList members = {});
  static bool saveChannels(const QString& userID, const json_read::Json& channels);
  static json_read::Json readChannels(const QString& userID);  // always an object
  static bool saveMomentsFeed(const QString& userID, const json_read::Json& posts);
  static json_read::Json readMomentsFeed(const QString& userID);  // an array of objects
  // The stored feed as it was written, and its reading: the parse may run
  // on any thread.
  static QString readMomentsFeedText(const QString& userID);
  static json_read::Json momentsFeedOf(const QString& text);
  static bool saveLeftGroups(const QString& userID, const QStringList& groupIDs);
  static QStringList readLeftGroups(const QString& userID);
  static bool saveFriendNotices(const QString& userID, const QStringList& notices);
  static QStringList readFriendNotices(const QString& userID);
  static bool saveErasedPeers(const QString& userID, const QStringList& userIDs);
  static QStringList readErasedPeers(const QString& userID);
  static bool saveDeviceJoinedAt(const QString& userID, std::int64_t ms);
  static std::int64_t deviceJoinedAt(const QString& userID);  // 0 when unknown
  static bool clearDeviceJoined(const QString& userID);

  // ---- environment marker

  // The environment this build serves (a build setting, "test" unless
  // configured otherwise with PAVLOR_ENVIRONMENT).
  static QString environmentName();
  // Wipes the account data of another environment's build; run first at
  // start, before anything else is read.
  static QCoro::Task<void> adoptEnvironment();
  // Sign-out everywhere and the environment wipe: every account, session,
  // per-account cache and code-request time goes; settings stay. It first
  // cancels the wipe token, so nothing begun before it saves afterwards.
  static QCoro::Task<void> forgetEverything();
  // Alive until the next forgetEverything. Work that ends in saving an
  // account, a password or a session (a sign-in) takes it before it starts
  // and stores nothing once it reads dead; the savers below do the same
  // across their own waits and then throw ScopeCancelled.
  static ScopeToken wipeToken();

  // ---- secret store

  // The secret store used from now on (tests inject one); the default,
  // also after passing null, is the Secret Service under the service name
  // "Pavlor".
  static void useSecretBackend(std::unique_ptr<SecretBackend> backend);
  static SecretVault& secrets();
  // Whether passwords and sessions are kept by a keyring. After the first
  // account or session operation of a run this is known; when it is
  // NotKept, secretProblem() holds the keyring's reason, and secrets last
  // only until the application quits.
  enum class SecretsKept { unknown, kept, notKept };
  static SecretsKept secretsKept();
  static QString secretProblem();

  // ---- saved accounts (up to three) and stored sessions

  static QCoro::Task<QList<SavedAccount>> readAccounts();
  static QCoro::Task<std::optional<SavedAccount>> readActive();
  struct Login {
    QString email;
    QString password;
  };
  static QCoro::Task<std::optional<Login>> readLogin();
  // None on success, else the text to show.
  static QCoro::Task<std::optional<QString>> saveAccount(SavedAccount account);
  // The account that is now first, or none.
  static QCoro::Task<std::optional<SavedAccount>> removeAccount(QString email);
  static QCoro::Task<void> forgetAccount(QString email);
  static QCoro::Task<void> setUnread(QString email, int count);
  static QCoro::Task<void> rememberProfile(QString email, QString faceURL, QString nickname, QString userID);

  // `atMs` is when the session was handed out (ms since the epoch).
  static QCoro::Task<void> saveSession(QString email, QString chatToken, QString imToken, QString qvSession,
                                       QString userID, std::int64_t atMs);
  // None when there is no usable record, or when the record's user ID is
  // not the saved account's.
  static QCoro::Task<std::optional<StoredSession>> readSession(QString email);
  static QCoro::Task<void> dropSession(QString email);

  // The secret-store name of an e-mail's session record.
  static QString sessionName(const QString& email);
  // The maximum number of saved accounts.
  static constexpr int maxAccounts = 3;
};

// A failure of the preferences store itself (not of stored data).
class LocalStoreError : public std::runtime_error {
 public:
  explicit LocalStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
