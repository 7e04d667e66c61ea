#pragma once

#include <memory>
#include <ostream>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "core/local_store.h"
#include "fake_secret_backend.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace store_fixture {

template <typename T>
T run(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

// Runs SQL straight on the file, past the store (WAL lets both in); the
// first column of the first row answered, as text.
inline QString sqlAnswer(const QString& dbPath, const char* statement) {
  sqlite3* db = nullptr;
  QString out;
  if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 60'000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, statement, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// The crash tests: starts this test program again as a writer (with
// `variable` set to `folder`), three times in turn on the same folder, and
// kills each with SIGKILL, no clean-up of any kind, once it has
// acknowledged `firstStep + round * roundStep` more writes. A writer prints
// the number of every write the store acknowledged on a line of its own;
// `acked` ends as the last one. Call through ASSERT_NO_FATAL_FAILURE.
inline void killWritersInTurn(const char* variable, const QString& folder, int firstStep, int roundStep, int& acked) {
  acked = -1;
  for (int round = 0; round < 3; ++round) {
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), folder);
    writer.setProcessEnvironment(env);
    writer.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(writer.waitForStarted(60'000));
    QByteArray out;
    const int target = acked + firstStep + round * roundStep;
    const auto lastComplete = [&] {
      const int end = out.lastIndexOf('\n');
      if (end < 0) return -1;
      const int start = out.lastIndexOf('\n', end - 1) + 1;
      return out.mid(start, end - start).toInt();
    };
    while (lastComplete() < target && writer.state() == QProcess::Running) {
      writer.waitForReadyRead(1000);
      out += writer.readAllStandardOutput();
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(60'000));
    out += writer.readAllStandardOutput();
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "the writer stopped by itself";
    ASSERT_GE(lastComplete(), target);
    acked = lastComplete();
  }
}

// Each test gets a fresh store in its own temporary folder and a fake
// keyring of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    keyring = std::make_shared<fake_secrets::Keyring>();
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
  }
  void TearDown() override {
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // What a new run of the application finds: the same files and keyring,
  // nothing in memory.
  void restart() {
    LocalStore::close();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
  }

  // Every value in the preferences store, as text, for checks that no
  // secret ever lands there.
  static QString everyValue() {
    QString all;
    for (const QString& key : LocalStore::keys()) {
      all += key + '=';
      if (auto text = LocalStore::getString(key)) all += *text;
      if (auto list = LocalStore::getStringList(key)) all += list->join(',');
      all += '\n';
    }
    return all;
  }

  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring;
};

}  // namespace store_fixture
