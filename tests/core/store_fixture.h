#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"

namespace store_fixture {

// Each test gets a fresh store in its own temporary folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LocalStore::openAt(dir.path())); }
  void TearDown() override {
    LocalStore::close();
    LocalStore::setClock({});
  }

  QTemporaryDir dir;
};

}  // namespace store_fixture
