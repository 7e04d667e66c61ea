// The secret store against a real Secret Service. Run through
// tests/support/with_keyring.sh, which gives each run a private keyring
// (PAVLOR_KEYRING=private) or none at all (PAVLOR_KEYRING=none).

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/secret_store.h"
#include "store_fixture.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using store_fixture::run;
using Status = SecretBackend::Status;

// An unset variable reads as a null string, which matches neither "private" nor "none". A run
// without the script therefore skips both groups of tests instead of touching the user's own
// keyring.
bool keyringMode(const char* mode) { return qEnvironmentVariable("PAVLOR_KEYRING") == QLatin1String(mode); }

// A service name of this run only.
QString service() { return QStringLiteral("pavlor-test-%1").arg(QCoreApplication::applicationPid()); }

// Opens the store in a temporary folder and puts it over the real keychain. The tests use the two
// derived fixtures, which first decide whether their keyring mode is present.
class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    useFreshVault();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped, so both calls also run when no store was
    // opened. The folder goes later, with the fixture object, when the store is already closed.
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }
  // A new run of the application over the same keyring.
  void useFreshVault() { LocalStore::useSecretBackend(std::make_unique<KeychainBackend>(service(), 10s)); }

  QTemporaryDir dir;
};

class Keyring : public RealKeyring {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so neither the store nor the keychain backend is set
    // up in the wrong mode.
    if (!keyringMode("private")) GTEST_SKIP() << "needs with_keyring.sh";
    RealKeyring::SetUp();
  }
};

class NoKeyring : public RealKeyring {
 protected:
  void SetUp() override {
    if (!keyringMode("none")) GTEST_SKIP() << "needs with_keyring.sh --none";
    RealKeyring::SetUp();
  }
};

TEST_F(Keyring, ItemsRoundTrip) {
  KeychainBackend backend(service(), 10s);
  EXPECT_EQ(run(backend.read("item")).status, Status::NotFound);
  // The explicit length keeps the embedded NUL: 19 bytes of JSON, the NUL and 4 bytes of tail make
  // 24. Without it the array would end at the NUL and the round trip would prove nothing about
  // binary data.
  const QByteArray data("{\"p\":\"s\\u00e9cret\"}\0tail", 24);
  EXPECT_EQ(run(backend.write("item", data)).status, Status::Ok);
  const auto read = run(backend.read("item"));
  EXPECT_EQ(read.status, Status::Ok);
  EXPECT_EQ(read.data, data);
  EXPECT_EQ(run(backend.remove("item")).status, Status::Ok);
  EXPECT_EQ(run(backend.read("item")).status, Status::NotFound);
  // Removing an item that is already gone counts as success, so callers need no read beforehand.
  EXPECT_EQ(run(backend.remove("item")).status, Status::Ok);
}

TEST_F(Keyring, AKeyringTooSlowToAnswerCountsAsUnavailable) {
  KeychainBackend hasty(service(), 1ms);
  const auto reply = run(hasty.write("slow", "x"));
  EXPECT_EQ(reply.status, Status::Unavailable);
  EXPECT_FALSE(reply.error.isEmpty());
  // The abandoned job still ends (and frees itself) when the keyring answers.
  KeychainBackend patient(service(), 10s);
  // The timed-out write may still land later. Polling until it shows up also ensures that the
  // removal below does not run before it and leave the item behind.
  EXPECT_TRUE(test_support::spinUntil([&] { return run(patient.read("slow")).status == Status::Ok; }));
  EXPECT_EQ(run(patient.remove("slow")).status, Status::Ok);
}

TEST_F(Keyring, AccountsAndSessionsOutliveTheRunAndTheWipeEmptiesIt) {
  SavedAccount a;
  a.email = "Ann@x.com";
  a.password = "real-keyring-secret";
  // A false result appears with and without a keyring, so it says nothing about the secrets.
  // secretsKept() is what tells the two cases apart.
  EXPECT_FALSE(run(LocalStore::saveAccount(a)));
  run(LocalStore::saveSession("ann@x.com", "ct", "real-keyring-token", "qs", "u1", 1'700'000'000'000));
  EXPECT_EQ(LocalStore::secretsKept(), LocalStore::SecretsKept::kept);

  useFreshVault();
  const auto login = run(LocalStore::readLogin());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, QStringLiteral("real-keyring-secret"));
  const auto session = run(LocalStore::readSession("ANN@x.com"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->imToken, QStringLiteral("real-keyring-token"));

  run(LocalStore::forgetEverything());
  KeychainBackend backend(service(), 10s);
  EXPECT_EQ(run(backend.read("vault")).status, Status::NotFound);
  // Another fresh backend makes sure the empty login does not merely reflect what the previous one
  // held.
  useFreshVault();
  EXPECT_FALSE(run(LocalStore::readLogin()));
}

TEST_F(NoKeyring, SecretsAreNotKeptAndTheCallerIsTold) {
  KeychainBackend backend(service(), 10s);
  const auto reply = run(backend.write("item", "x"));
  EXPECT_EQ(reply.status, Status::Unavailable);
  EXPECT_FALSE(reply.error.isEmpty());
  // A missing keyring must not look like a missing item: NotFound would tell the caller that
  // nothing was ever saved.
  EXPECT_EQ(run(backend.read("item")).status, Status::Unavailable);

  SavedAccount a;
  a.email = "a@x.com";
  a.password = "no-keyring-secret";
  EXPECT_FALSE(run(LocalStore::saveAccount(a)));
  run(LocalStore::saveSession("a@x.com", "ct", "no-keyring-token", "qs", "u1", 1'700'000'000'000));
  EXPECT_EQ(LocalStore::secretsKept(), LocalStore::SecretsKept::notKept);
  EXPECT_FALSE(LocalStore::secretProblem().isEmpty());

  // No plain-text fallback anywhere under the private home and XDG folders.
  LocalStore::close();
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    // Without the Hidden filter, dot files would escape the search.
    QDirIterator it(qEnvironmentVariable(var), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray content = f.readAll();
      EXPECT_FALSE(content.contains("no-keyring-secret")) << f.fileName().toStdString();
      EXPECT_FALSE(content.contains("no-keyring-token")) << f.fileName().toStdString();
    }
  }
  // The store itself is in the temporary folder of the fixture.
  QDirIterator it(dir.path(), QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("no-keyring-secret")) << f.fileName().toStdString();
  }
}

}  // namespace
