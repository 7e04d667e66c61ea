/*
 * Holds passwords and session records in memory and mirrors them as one JSON document in a single
 * keyring item. load() reads that item once, the setters change the maps and raise a version, and
 * persist() writes until the stored version has caught up. The state leaves Unknown for Kept or
 * NotKept; after NotKept nothing more is written and the secrets last only for this run. The
 * coroutines share Data through a shared_ptr, so it outlives a vault destroyed during a wait. Its
 * flags have no locks, so calls must not come from several threads at once.
 */
#include "secret_store.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "core/json_read.h"

// ----------------------------------------------------------- KeychainBackend

namespace {

using Reply = SecretBackend::Reply;
using Status = SecretBackend::Status;

// The job comes back unstarted, so that a write can still attach its data before runJob starts it.
template <typename JobT>
JobT* makeJob(const QString& service, const QString& key) {
  auto* job = new JobT(service);
  // The job deletes itself once it has finished, also when we stopped
  // waiting for it: its keyring callbacks may still arrive.
  job->setAutoDelete(true);
  // A keyring that is missing must never turn into a plain-text file.
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// Runs `job` and waits for its end, at most `timeout`.
QCoro::Task<Reply> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  job->start();
  const auto done = co_await qCoro(job, &QKeychain::Job::finished, timeout);
  // A timeout ends the wait, not the job: a write reported as unavailable here may still reach the
  // keyring.
  if (!done) co_return Reply{Status::Unavailable, {}, QStringLiteral("the keyring did not answer")};
  Reply reply;
  switch (job->error()) {
    case QKeychain::NoError:
      reply.status = Status::Ok;
      // The cast gives null for write and delete jobs, which have no data to return.
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) reply.data = read->binaryData();
      break;
    case QKeychain::EntryNotFound:
      reply.status = Status::NotFound;
      break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::OtherError:
      reply.status = Status::Unavailable;
      break;
    case QKeychain::CouldNotDeleteEntry:
      reply.status = Status::Failed;
      break;
  }
  // A missing entry is an ordinary answer, for example on a first run, so it carries no error
  // text.
  if (reply.status != Status::Ok && reply.status != Status::NotFound) reply.error = job->errorString();
  co_return reply;
}

}  // namespace

KeychainBackend::KeychainBackend(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<Reply> KeychainBackend::read(QString key) {
  return runJob(makeJob<QKeychain::ReadPasswordJob>(service_, key), timeout_);
}

QCoro::Task<Reply> KeychainBackend::write(QString key, QByteArray data) {
  auto* job = makeJob<QKeychain::WritePasswordJob>(service_, key);
  job->setBinaryData(data);
  return runJob(job, timeout_);
}

QCoro::Task<Reply> KeychainBackend::remove(QString key) {
  auto reply = co_await runJob(makeJob<QKeychain::DeletePasswordJob>(service_, key), timeout_);
  // Removing an entry that does not exist counts as success, since the wanted end state is already
  // there.
  if (reply.status == Status::NotFound) reply.status = Status::Ok;
  co_return reply;
}

// --------------------------------------------------------------- SecretVault

struct SecretVault::Data {
  std::unique_ptr<SecretBackend> backend;
  QString itemName;
  State state = State::Unknown;
  QString problem;
  std::map<QString, QString> passwords;
  std::map<QString, QString> sessions;

  // The one load of this run, shared by everyone who asks meanwhile.
  bool loading = false;
  QFuture<void> loaded;

  // Every change bumps `version`; a write records what it wrote, so a
  // change made during a write is written by the next one.
  quint64 version = 0;
  // Both counters start at 0 and loading raises neither, so an unchanged vault persists without a
  // keyring write.
  quint64 written = 0;
  bool writing = false;
  QFuture<void> writeDone;

  QByteArray encode() const {
    json_read::Json doc = json_read::Json::object();
    auto& pw = doc["passwords"] = json_read::Json::object();
    for (const auto& [k, v] : passwords) pw[k.toStdString()] = v.toStdString();
    auto& ss = doc["sessions"] = json_read::Json::object();
    for (const auto& [k, v] : sessions) ss[k.toStdString()] = v.toStdString();
    return QByteArray::fromStdString(json_read::dump(doc));
  }

  // Adds to the maps without clearing them, so loadVault empties them first. Entries that are not
  // strings are skipped, and the next write leaves them out.
  void decode(const QByteArray& data) {
    const auto doc = json_read::parse(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    const auto take = [](const json_read::Json& object, std::map<QString, QString>& into) {
      if (!object.is_object()) return;
      for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().is_string())
          into[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
      }
    };
    take(json_read::field(doc, "passwords"), passwords);
    take(json_read::field(doc, "sessions"), sessions);
  }

  bool empty() const { return passwords.empty() && sessions.empty(); }
};

SecretVault::SecretVault(std::unique_ptr<SecretBackend> backend, QString itemName) : d_(std::make_shared<Data>()) {
  d_->backend = std::move(backend);
  d_->itemName = std::move(itemName);
}

SecretVault::~SecretVault() = default;

SecretVault::State SecretVault::state() const { return d_->state; }
QString SecretVault::problem() const { return d_->problem; }

namespace {

QCoro::Task<void> loadVault(std::shared_ptr<SecretVault::Data> d) {
  using State = SecretVault::State;
  // A failed load also leaves Unknown, so the keyring is read at most once per vault and a failure
  // is not retried.
  if (d->state != State::Unknown) co_return;
  if (d->loading) {
    co_await d->loaded;
    co_return;
  }
  d->loading = true;
  QPromise<void> promise;
  d->loaded = promise.future();
  promise.start();
  const Reply reply = co_await d->backend->read(d->itemName);
  // Changes made while loading (none are expected: callers load first)
  // win over what the keyring held.
  auto passwords = std::move(d->passwords);
  auto sessions = std::move(d->sessions);
  d->passwords.clear();
  d->sessions.clear();
  if (reply.status == Status::Ok) d->decode(reply.data);
  for (auto& [k, v] : passwords) d->passwords[k] = v;
  for (auto& [k, v] : sessions) d->sessions[k] = v;
  // An absent item still proves that the keyring answers, so an empty vault counts as kept and can
  // be written later.
  if (reply.status == Status::Ok || reply.status == Status::NotFound) {
    d->state = State::Kept;
    d->problem.clear();
  } else {
    d->state = State::NotKept;
    d->problem = reply.error.isEmpty() ? QStringLiteral("no keyring answered") : reply.error;
  }
  d->loading = false;
  // Finished last, so that those waiting on the load find the maps and the state already settled.
  promise.finish();
}

}  // namespace

QCoro::Task<void> SecretVault::load() { return loadVault(d_); }

std::optional<QString> SecretVault::password(const QString& identity) const {
  const auto it = d_->passwords.find(identity);
  if (it == d_->passwords.end()) return std::nullopt;
  return it->second;
}

std::optional<QString> SecretVault::sessionRecord(const QString& name) const {
  const auto it = d_->sessions.find(name);
  if (it == d_->sessions.end()) return std::nullopt;
  return it->second;
}

QStringList SecretVault::passwordIdentities() const {
  QStringList out;
  for (const auto& entry : d_->passwords) out.append(entry.first);
  return out;
}

void SecretVault::setPassword(const QString& identity, const QString& password) {
  const auto it = d_->passwords.find(identity);
  // An equal password must not raise the version: the account list sets its passwords again on
  // each write, and this spares the keyring a needless one.
  if (it != d_->passwords.end() && it->second == password) return;
  d_->passwords[identity] = password;
  ++d_->version;
}

void SecretVault::removePassword(const QString& identity) {
  if (d_->passwords.erase(identity)) ++d_->version;
}

void SecretVault::setSessionRecord(const QString& name, const QString& record) {
  // Unlike a password, a record is not compared first, so storing the same one again still causes
  // a write.
  d_->sessions[name] = record;
  ++d_->version;
}

void SecretVault::removeSessionRecord(const QString& name) {
  if (d_->sessions.erase(name)) ++d_->version;
}

void SecretVault::clear() {
  if (d_->empty()) return;
  d_->passwords.clear();
  d_->sessions.clear();
  ++d_->version;
}

// Returns true once the keyring holds the current version, and false when the secrets stay in
// memory only.
QCoro::Task<bool> SecretVault::persist() {
  auto d = d_;
  co_await loadVault(d);
  for (;;) {
    // Checked again on each round, because a write by another caller may have failed while this
    // one waited.
    if (d->state != State::Kept) co_return false;
    if (d->written == d->version) co_return true;
    // One write runs at a time. If version 3 is being written and a change makes it 4, the waiting
    // caller wakes, sees 3 against 4 and writes again.
    if (d->writing) {
      co_await d->writeDone;
      continue;
    }
    d->writing = true;
    QPromise<void> promise;
    d->writeDone = promise.future();
    promise.start();
    // Taken before the wait, together with the encoded data, so a change made during the write is
    // not recorded as stored.
    const quint64 target = d->version;
    Reply reply;
    // An emptied vault deletes the item instead of storing an empty document, so a wipe leaves no
    // entry behind.
    if (d->empty()) {
      reply = co_await d->backend->remove(d->itemName);
    } else {
      reply = co_await d->backend->write(d->itemName, d->encode());
    }
    d->writing = false;
    const bool ok = reply.status == Status::Ok;
    if (ok) {
      d->written = target;
    } else {
      // From now on the secrets of this run stay in memory only.
      d->state = State::NotKept;
      d->problem = reply.error.isEmpty() ? QStringLiteral("the keyring refused to store the secrets") : reply.error;
    }
    // Finished on failure too, or waiting callers would stay suspended; they then see NotKept and
    // return false.
    promise.finish();
    if (!ok) co_return false;
  }
}
