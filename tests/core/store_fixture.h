#pragma once

#include <memory>
#include <ostream>

#include <QTemporaryDir>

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

// Each test gets a fresh store in its own temporary folder and a fake
// keyring of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    keyring = std::make_shared<fake_secrets::Keyring>();
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    LocalStore::setSessionMarker({});
  }
  void TearDown() override {
    LocalStore::close();
    LocalStore::setClock({});
    LocalStore::useSecretBackend(nullptr);
    LocalStore::setSessionMarker({});
  }

  // What a new run of the application finds: the same files and keyring,
  // nothing in memory.
  void restart() {
    LocalStore::close();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    LocalStore::setSessionMarker({});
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
