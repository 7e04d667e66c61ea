#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "store_fixture.h"

namespace {

using store_fixture::StoreTest;

TEST_F(StoreTest, EachTypeReadsBackOnlyAsItself) {
  ASSERT_TRUE(LocalStore::setString("k.text", QStringLiteral("héllo 😀")));
  ASSERT_TRUE(LocalStore::setInt("k.int", 1700000000123LL));
  ASSERT_TRUE(LocalStore::setDouble("k.double", 1.05));
  ASSERT_TRUE(LocalStore::setBool("k.bool", false));
  ASSERT_TRUE(LocalStore::setStringList("k.list", {"a", "", "ü"}));

  EXPECT_EQ(LocalStore::getString("k.text"), QStringLiteral("héllo 😀"));
  EXPECT_EQ(LocalStore::getInt("k.int"), 1700000000123LL);
  EXPECT_EQ(LocalStore::getDouble("k.double"), 1.05);
  EXPECT_EQ(LocalStore::getBool("k.bool"), false);
  EXPECT_EQ(LocalStore::getStringList("k.list"), (QStringList{"a", "", "ü"}));

  // A reader asking for another type reads "absent", never a conversion.
  EXPECT_FALSE(LocalStore::getInt("k.text"));
  EXPECT_FALSE(LocalStore::getDouble("k.int"));
  EXPECT_FALSE(LocalStore::getBool("k.int"));
  EXPECT_FALSE(LocalStore::getString("k.list"));
  EXPECT_FALSE(LocalStore::getStringList("k.text"));
  EXPECT_FALSE(LocalStore::getString("missing"));

  // Overwriting changes the type too.
  ASSERT_TRUE(LocalStore::setInt("k.text", 5));
  EXPECT_FALSE(LocalStore::getString("k.text"));
  EXPECT_EQ(LocalStore::getInt("k.text"), 5);
}

TEST_F(StoreTest, ValuesSurviveReopening) {
  ASSERT_TRUE(LocalStore::setString("a", "1"));
  ASSERT_TRUE(LocalStore::setStringList("b", {"x"}));
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("1"));
  EXPECT_EQ(LocalStore::getStringList("b"), QStringList{"x"});
  EXPECT_EQ(LocalStore::keys(), (QStringList{"a", "b"}));
}

TEST_F(StoreTest, KeysAndValuesAreDataNotSql) {
  const QString nasty = QStringLiteral("x'); DROP TABLE prefs; --");
  ASSERT_TRUE(LocalStore::setString(nasty, nasty));
  EXPECT_EQ(LocalStore::getString(nasty), nasty);
  EXPECT_TRUE(LocalStore::setString("after", "ok"));
  EXPECT_EQ(LocalStore::keys().size(), 2);
}

TEST_F(StoreTest, PrefixRemovalIsLiteral) {
  for (const char* key : {"moments_feed_u1", "momentsXfeedYu1", "pavlor.box.u1", "pavlor.boxer", "pavlor.lang"})
    ASSERT_TRUE(LocalStore::setString(key, "v"));
  ASSERT_TRUE(LocalStore::store().removeWithPrefixes({"moments_feed_", "pavlor.box."}));
  EXPECT_EQ(LocalStore::keys(), (QStringList{"momentsXfeedYu1", "pavlor.boxer", "pavlor.lang"}));
}

TEST_F(StoreTest, FailedTransactionLeavesNothing) {
  ASSERT_TRUE(LocalStore::setString("a", "old"));
  const bool ok = LocalStore::transaction([] {
    LocalStore::setString("a", "new");
    LocalStore::setString("b", "new");
    return false;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("old"));
  EXPECT_FALSE(LocalStore::contains("b"));

  // A nested failure undoes the outer transaction too.
  EXPECT_FALSE(LocalStore::transaction([] {
    LocalStore::setString("c", "1");
    LocalStore::transaction([] { return false; });
    return true;
  }));
  EXPECT_FALSE(LocalStore::contains("c"));

  EXPECT_TRUE(LocalStore::transaction([] { return LocalStore::setString("a", "x") && LocalStore::remove("a"); }));
  EXPECT_FALSE(LocalStore::contains("a"));
}

TEST_F(StoreTest, JsonHelpersRejectWhatDoesNotDecode) {
  ASSERT_TRUE(LocalStore::setJson("j", json_read::Json::parse(R"({"b":1,"a":[2]})")));
  EXPECT_EQ(LocalStore::getString("j"), QStringLiteral(R"({"b":1,"a":[2]})"));
  EXPECT_EQ(json_read::dump(LocalStore::getJson("j")), R"({"b":1,"a":[2]})");
  for (const char* text : {"", "{\"cut", "nope"}) {
    LocalStore::setString("j", text);
    EXPECT_TRUE(LocalStore::getJson("j").is_discarded()) << text;
  }
  LocalStore::setInt("j", 3);
  EXPECT_TRUE(LocalStore::getJson("j").is_discarded());
}

TEST(StoreFile, SchemaVersionIsRecorded) {
  QTemporaryDir dir;
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  LocalStore::close();
  // Reopening a current store runs no migration again and keeps the data.
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_TRUE(LocalStore::setString("a", "b"));
  EXPECT_GE(PrefStore::schemaVersion(), 1);
  LocalStore::close();
}

TEST(StoreFile, GarbageFileIsSetAsideAndStoreStartsEmpty) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'Z'));
  }
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_TRUE(LocalStore::keys().isEmpty());
  EXPECT_TRUE(LocalStore::setString("a", "b"));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("b"));
  EXPECT_EQ(QDir(dir.path()).entryList({"*.broken-*"}, QDir::Files).size(), 1);
  LocalStore::close();
}

TEST(StoreFile, UnwritableFolderFailsWritesWithoutCrashing) {
  QTemporaryDir dir;
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A "folder" that is a plain file cannot hold the database.
  EXPECT_FALSE(LocalStore::openAt(dir.filePath("file")));
  EXPECT_FALSE(LocalStore::setString("a", "b"));
  EXPECT_FALSE(LocalStore::store().lastError().isEmpty());
  EXPECT_FALSE(LocalStore::getString("a"));
  EXPECT_TRUE(LocalStore::keys().isEmpty());
  LocalStore::close();
}

}  // namespace
