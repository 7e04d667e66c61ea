#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Where passwords and session tokens live: the platform's secret store
// (Secret Service over D-Bus, through qtkeychain). Never the preferences
// store, a log or a file.

// One named secret item in the platform store.
class SecretBackend {
 public:
  enum class Status {
    Ok,
    NotFound,     // a read of an item that does not exist
    Unavailable,  // no keyring answered: nothing can be kept
    Failed,       // the keyring answered with an error
  };
  struct Reply {
    Status status = Status::Failed;
    QByteArray data;  // what a successful read found
    QString error;    // the keyring's own words when it did not succeed
  };

  virtual ~SecretBackend() = default;
  virtual QCoro::Task<Reply> read(QString key) = 0;
  virtual QCoro::Task<Reply> write(QString key, QByteArray data) = 0;
  virtual QCoro::Task<Reply> remove(QString key) = 0;
};

// The Secret Service through qtkeychain, items under one service name.
// Every job is bounded: a keyring that does not answer within `timeout`
// counts as unavailable, so no caller waits forever. Never falls back to a
// plain-text file.
class KeychainBackend final : public SecretBackend {
 public:
  explicit KeychainBackend(QString service, std::chrono::milliseconds timeout = std::chrono::seconds(25));
  QCoro::Task<Reply> read(QString key) override;
  QCoro::Task<Reply> write(QString key, QByteArray data) override;
  QCoro::Task<Reply> remove(QString key) override;

 private:
  QString service_;
  std::chrono::milliseconds timeout_;
};

// The application's secrets: one password per saved account and one record
// per stored session. They are kept together as one item of the backend,
// so "remove every secret" needs no listing the platform cannot give, and
// a change lands whole or not at all.
//
// The vault is loaded once per run and then served from memory; every
// change is written back at once. When no keyring answers, the secrets
// live in memory for this run only and are never written anywhere: state()
// says so, and problem() holds the keyring's reason. A store that could not
// be read is never overwritten, so secrets kept earlier are not lost to a
// keyring that was merely locked or slow this time.
class SecretVault {
 public:
  enum class State {
    Unknown,  // not loaded yet
    Kept,     // the keyring holds the secrets
    NotKept,  // no keyring answered: secrets last only while the process runs
  };

  explicit SecretVault(std::unique_ptr<SecretBackend> backend, QString itemName = QStringLiteral("vault"));
  ~SecretVault();
  SecretVault(const SecretVault&) = delete;
  SecretVault& operator=(const SecretVault&) = delete;

  State state() const;
  QString problem() const;

  // Loads the secrets once; later calls return at once.
  QCoro::Task<void> load();

  // Reads and changes of the loaded secrets. Names are chosen by the
  // caller: the password of an account, the record of a session.
  std::optional<QString> password(const QString& identity) const;
  std::optional<QString> sessionRecord(const QString& name) const;
  QStringList passwordIdentities() const;
  void setPassword(const QString& identity, const QString& password);
  void removePassword(const QString& identity);
  void setSessionRecord(const QString& name, const QString& record);
  void removeSessionRecord(const QString& name);
  void clear();

  // Writes the secrets back when they changed since the last write.
  // Answers whether the keyring now holds them. Writes run one at a time
  // and always write the newest contents.
  QCoro::Task<bool> persist();

  struct Data;

 private:
  std::shared_ptr<Data> d_;
};
