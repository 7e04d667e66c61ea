// The saved-account list, stored sessions, the wipes and the environment
// marker: the parts of LocalStore that reach the secret store.

#include "saved_accounts.h"

#include <memory>

#include "core/local_store.h"
#include "core/secret_store.h"
#include "kit/l10n.h"

#ifndef PAVLOR_ENVIRONMENT
#define PAVLOR_ENVIRONMENT "test"
#endif

QString SavedAccount::title() const {
  const QString name = nickname.trimmed();
  return name.isEmpty() ? email : name;
}

QString SavedAccount::identity(const QString& email) { return email.trimmed().toLower(); }

namespace {

const QString kAccounts = QStringLiteral("pavlor.accounts");
const QString kActive = QStringLiteral("pavlor.active");
const QString kEmail = QStringLiteral("pavlor.email");
const QString kPassword = QStringLiteral("pavlor.password");
const QString kEnv = QStringLiteral("pavlor.env");
const QString kSessionPrefix = QStringLiteral("pavlor.session.");

std::unique_ptr<SecretVault>& vaultSlot() {
  static std::unique_ptr<SecretVault> vault;
  return vault;
}

const QString kPendingWipe = QStringLiteral("pavlor.secrets.wipe");

void check(bool ok) {
  if (!ok) throw LocalStoreError(LocalStore::store().lastError());
}

// Loads the secrets. A wipe that could not reach the keyring when it ran
// is finished at the first load that does, so no password or token of a
// forgotten account outlives the wipe.
QCoro::Task<void> loadSecrets() {
  SecretVault& vault = LocalStore::secrets();
  co_await vault.load();
  if (vault.state() != SecretVault::State::Kept || !LocalStore::getBool(kPendingWipe).value_or(false)) co_return;
  vault.clear();
  if (co_await vault.persist()) check(LocalStore::remove(kPendingWipe));
}

// The e-mail named active: "pavlor.active", else the older "pavlor.email".
QString storedActiveEmail() {
  if (const auto active = LocalStore::getString(kActive)) return *active;
  return LocalStore::getString(kEmail).value_or(QString());
}

qsizetype indexOf(const QList<SavedAccount>& accounts, const QString& email) {
  const QString id = SavedAccount::identity(email);
  for (qsizetype i = 0; i < accounts.size(); ++i)
    if (SavedAccount::identity(accounts[i].email) == id) return i;
  return -1;
}

OwnerScope& wipes() { return LocalStore::store().wipes(); }

// Writes the list and its active e-mail, passwords to the secret store
// only. The preferences land in one transaction; the secret store follows,
// unless a wipe came in between.
QCoro::Task<void> writeList(QList<SavedAccount> accounts, QString activeEmail) {
  const ScopeToken wipe = LocalStore::wipeToken();
  json_read::Json array = json_read::Json::array();
  for (const SavedAccount& a : accounts) {
    json_read::Json item = json_read::Json::object();
    item["email"] = a.email.toStdString();
    item["userID"] = a.userID.toStdString();
    item["nickname"] = a.nickname.toStdString();
    item["faceURL"] = a.faceURL.toStdString();
    item["unread"] = a.unread;
    array.push_back(std::move(item));
  }
  activeEmail = activeEmail.trimmed();
  check(LocalStore::transaction([&] {
    if (!LocalStore::setJson(kAccounts, array)) return false;
    // Older stores kept the single login's password here in the clear.
    if (!LocalStore::remove(kPassword)) return false;
    if (activeEmail.isEmpty()) return LocalStore::remove(kActive) && LocalStore::remove(kEmail);
    if (!LocalStore::setString(kActive, activeEmail)) return false;
    const qsizetype at = indexOf(accounts, activeEmail);
    return at < 0 || LocalStore::setString(kEmail, accounts[at].email);
  }));

  SecretVault& vault = LocalStore::secrets();
  co_await loadSecrets();
  if (!wipe) co_return;  // the wipe cleared the secrets after this list was written
  QStringList listed;
  for (const SavedAccount& a : accounts) {
    const QString id = SavedAccount::identity(a.email);
    listed.append(id);
    if (!a.password.isEmpty()) vault.setPassword(id, a.password);
  }
  for (const QString& id : vault.passwordIdentities())
    if (!listed.contains(id)) vault.removePassword(id);
  co_await vault.persist();
}

// Moves an older preference-stored session record into the secret store.
void adoptLegacySession(SecretVault& vault, const QString& name) {
  const auto legacy = LocalStore::getString(name);
  if (!LocalStore::contains(name)) return;
  if (legacy && !vault.sessionRecord(name)) vault.setSessionRecord(name, *legacy);
  check(LocalStore::remove(name));
}

}  // namespace

// ------------------------------------------------------------- secret store

void LocalStore::useSecretBackend(std::unique_ptr<SecretBackend> backend) {
  if (!backend) {
    vaultSlot().reset();
    return;
  }
  vaultSlot() = std::make_unique<SecretVault>(std::move(backend));
}

SecretVault& LocalStore::secrets() {
  if (!vaultSlot()) useSecretBackend(std::make_unique<KeychainBackend>(QStringLiteral("Pavlor")));
  return *vaultSlot();
}

LocalStore::SecretsKept LocalStore::secretsKept() {
  switch (secrets().state()) {
    case SecretVault::State::Kept:
      return SecretsKept::kept;
    case SecretVault::State::NotKept:
      return SecretsKept::notKept;
    case SecretVault::State::Unknown:
      break;
  }
  return SecretsKept::unknown;
}

QString LocalStore::secretProblem() { return secrets().problem(); }

// ------------------------------------------------------------ saved accounts

QCoro::Task<QList<SavedAccount>> LocalStore::readAccounts() {
  SecretVault& vault = secrets();
  co_await loadSecrets();

  QList<SavedAccount> accounts;
  bool passwordFromPrefs = false;
  const auto array = getJson(kAccounts);
  if (array.is_array()) {
    for (const auto& item : array) {
      if (!item.is_object()) continue;
      // Any password left in an element, even one skipped below, makes
      // the list be written again without it.
      passwordFromPrefs = passwordFromPrefs || !json_read::textForm(json_read::field(item, "password")).isEmpty();
      SavedAccount a;
      a.email = json_read::textForm(json_read::field(item, "email")).trimmed();
      if (a.email.isEmpty()) continue;
      // One identity, one account: a later spelling of an e-mail already
      // listed (an older store could hold both) is the same account.
      if (indexOf(accounts, a.email) >= 0) continue;
      const auto secret = vault.password(SavedAccount::identity(a.email));
      if (secret && !secret->isEmpty()) {
        a.password = *secret;
      } else {
        a.password = json_read::textForm(json_read::field(item, "password"));
      }
      if (a.password.isEmpty()) continue;
      a.userID = json_read::textForm(json_read::field(item, "userID"));
      a.nickname = json_read::textForm(json_read::field(item, "nickname"));
      a.faceURL = json_read::textForm(json_read::field(item, "faceURL"));
      const std::int64_t unread = json_read::intOrParsed(json_read::field(item, "unread"));
      a.unread = static_cast<int>(std::clamp<std::int64_t>(unread, 0, std::numeric_limits<int>::max()));
      accounts.append(a);
    }
  }

  if (accounts.isEmpty()) {
    // The single remembered login of older stores.
    const QString email = getString(kEmail).value_or(QString()).trimmed();
    QString password;
    if (!email.isEmpty()) {
      password = vault.password(SavedAccount::identity(email)).value_or(QString());
      if (password.isEmpty()) password = getString(kPassword).value_or(QString());
    }
    if (!email.isEmpty() && !password.isEmpty()) {
      SavedAccount a;
      a.email = email;
      a.password = password;
      accounts.append(a);
      co_await writeList(accounts, email);
      co_return accounts;
    }
  }

  // A password still found in the preferences moves to the secret store,
  // and the list is written again without it.
  if (passwordFromPrefs || contains(kPassword)) co_await writeList(accounts, storedActiveEmail());
  co_return accounts;
}

QCoro::Task<std::optional<SavedAccount>> LocalStore::readActive() {
  const auto accounts = co_await readAccounts();
  if (accounts.isEmpty()) co_return std::nullopt;
  const qsizetype at = indexOf(accounts, storedActiveEmail());
  co_return accounts[at < 0 ? 0 : at];
}

QCoro::Task<std::optional<LocalStore::Login>> LocalStore::readLogin() {
  const auto active = co_await readActive();
  if (!active) co_return std::nullopt;
  co_return Login{active->email, active->password};
}

QCoro::Task<std::optional<QString>> LocalStore::saveAccount(SavedAccount account) {
  account.email = account.email.trimmed();
  if (account.email.isEmpty() || account.password.isEmpty()) co_return l10n::L(QStringLiteral("请填写邮箱和密码"));
  const ScopeToken wipe = wipeToken();
  auto accounts = co_await readAccounts();
  wipe.check();
  const qsizetype at = indexOf(accounts, account.email);
  if (at < 0 && accounts.size() >= maxAccounts) co_return l10n::L(QStringLiteral("最多同时登录 %s 个账号"), maxAccounts);
  account.unread = std::max(account.unread, 0);
  if (at < 0) {
    accounts.append(account);
  } else {
    accounts[at] = account;
  }
  co_await writeList(accounts, account.email);
  co_return std::nullopt;
}

QCoro::Task<std::optional<SavedAccount>> LocalStore::removeAccount(QString email) {
  auto accounts = co_await readAccounts();
  const QString id = SavedAccount::identity(email);
  accounts.removeIf([&](const SavedAccount& a) { return SavedAccount::identity(a.email) == id; });
  // GCC 12 evaluates both arms of a conditional inside a co_await
  // expression, so the choice is made beforehand.
  QString first;
  if (!accounts.isEmpty()) first = accounts.first().email;
  co_await writeList(accounts, first);
  co_await dropSession(email);
  if (accounts.isEmpty()) co_return std::nullopt;
  co_return accounts.first();
}

QCoro::Task<void> LocalStore::forgetAccount(QString email) {
  auto accounts = co_await readAccounts();
  const QString id = SavedAccount::identity(email);
  accounts.removeIf([&](const SavedAccount& a) { return SavedAccount::identity(a.email) == id; });
  QString active = storedActiveEmail();
  if (SavedAccount::identity(active) == id) active = accounts.isEmpty() ? QString() : accounts.first().email;
  co_await writeList(accounts, active);
}

QCoro::Task<void> LocalStore::setUnread(QString email, int count) {
  auto accounts = co_await readAccounts();
  const qsizetype at = indexOf(accounts, email);
  if (at < 0) co_return;
  accounts[at].unread = std::max(count, 0);
  co_await writeList(accounts, getString(kActive).value_or(email));
}

QCoro::Task<void> LocalStore::rememberProfile(QString email, QString faceURL, QString nickname, QString userID) {
  auto accounts = co_await readAccounts();
  const qsizetype at = indexOf(accounts, email);
  if (at < 0) co_return;
  accounts[at].faceURL = faceURL;
  accounts[at].nickname = nickname;
  accounts[at].userID = userID;
  co_await writeList(accounts, getString(kActive).value_or(email));
}

// ---------------------------------------------------------- stored sessions

QString LocalStore::sessionName(const QString& email) { return kSessionPrefix + SavedAccount::identity(email); }

QCoro::Task<void> LocalStore::saveSession(QString email, QString chatToken, QString imToken, QString qvSession,
                                          QString userID, std::int64_t atMs) {
  json_read::Json record = json_read::Json::object();
  record["userID"] = userID.toStdString();
  record["imToken"] = imToken.toStdString();
  record["chatToken"] = chatToken.toStdString();
  record["qvSession"] = qvSession.toStdString();
  record["at"] = atMs;
  const ScopeToken wipe = wipeToken();
  SecretVault& vault = secrets();
  co_await loadSecrets();
  wipe.check();
  const QString name = sessionName(email);
  // Anything left under the older preference key is stale now.
  if (contains(name)) check(remove(name));
  vault.setSessionRecord(name, json_read::dumpQ(record));
  co_await vault.persist();
}

QCoro::Task<std::optional<StoredSession>> LocalStore::readSession(QString email) {
  SecretVault& vault = secrets();
  co_await loadSecrets();
  const QString name = sessionName(email);
  adoptLegacySession(vault, name);
  co_await vault.persist();

  const auto text = vault.sessionRecord(name);
  if (!text) co_return std::nullopt;
  const auto record = json_read::parse(*text);
  if (!record.is_object()) co_return std::nullopt;
  StoredSession session;
  session.userID = json_read::textForm(json_read::field(record, "userID"));
  session.imToken = json_read::textForm(json_read::field(record, "imToken"));
  if (session.userID.isEmpty() || session.imToken.isEmpty()) co_return std::nullopt;
  session.at = json_read::intOnly(json_read::field(record, "at"));
  session.chatToken = json_read::textForm(json_read::field(record, "chatToken"));
  session.qvSession = json_read::textForm(json_read::field(record, "qvSession"));

  // A session is only ever resumed for the account it was made for: when
  // the saved account knows its user ID, the record must carry the same.
  const auto accounts = co_await readAccounts();
  const qsizetype at = indexOf(accounts, email);
  if (at >= 0 && !accounts[at].userID.isEmpty() && accounts[at].userID != session.userID) co_return std::nullopt;
  co_return session;
}

QCoro::Task<void> LocalStore::dropSession(QString email) {
  SecretVault& vault = secrets();
  co_await loadSecrets();
  const QString name = sessionName(email);
  if (contains(name)) check(remove(name));
  vault.removeSessionRecord(name);
  co_await vault.persist();
}

// ------------------------------------------------------------------- wipes

ScopeToken LocalStore::wipeToken() { return wipes().token(); }

QCoro::Task<void> LocalStore::forgetEverything() {
  wipes().cancel();
  check(transaction([] {
    return setString(kAccounts, QStringLiteral("[]")) && remove(kActive) && remove(kEmail) && remove(kPassword) &&
           store().removeWithPrefixes({QStringLiteral("pavlor.session."), QStringLiteral("pavlor.box."),
                                       QStringLiteral("pavlor.device.joined."), QStringLiteral("pavlor.left.groups."),
                                       QStringLiteral("pavlor.friend.notice."), QStringLiteral("pavlor.erased.peers."),
                                       QStringLiteral("pavlor.channels."), QStringLiteral("moments_feed_"),
                                       QStringLiteral("pavlor.code.sends")});
  }));
  SecretVault& vault = secrets();
  co_await loadSecrets();
  vault.clear();
  if (!co_await vault.persist()) check(setBool(kPendingWipe, true));
}

QString LocalStore::environmentName() { return QStringLiteral(PAVLOR_ENVIRONMENT); }

QCoro::Task<void> LocalStore::adoptEnvironment() {
  const QString build = environmentName();
  // An absent marker is this build's; one of another type names no
  // environment we know, so its data is not ours either.
  const bool present = contains(kEnv);
  const auto stored = getString(kEnv);
  const bool ours = !present || (stored && *stored == build);
  if (!ours) {
    co_await forgetEverything();
    check(remove(kEmail) && remove(kPassword));
  }
  if (getString(kEnv) != build) check(setString(kEnv, build));
}
