/*
 * Tests a SQLite-backed key-value store and what is layered on it: typed values, transactions,
 * settings, the code-request throttle and per-account documents. The store is reached through
 * static calls and so is shared by the whole process, which is why the tests that open their own
 * temporary folder also close the store again. Many cases write a raw value under a key and then
 * ask the higher-level reader for it, which pins both the key names and the fallback for unusable
 * data. The binary also has a second role: with an environment variable set it becomes the endless
 * writer that the crash test kills.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "store_fixture.h"
#include "kit/l10n.h"

namespace {

using store_fixture::StoreTest;

// ---------------------------------------------------------------- helpers

QString crashValue(int i) { return QStringLiteral("value %1 ").arg(i).repeated(1 + i % 40); }

// The writer of the crash test: the test binary started again with
// PAVLOR_STORE_WRITER set. It writes without end, each write a
// transaction of three keys, and prints the number of every write the
// store acknowledged.
[[noreturn]] void crashWriter(const QString& folder) {
  LocalStore::openAt(folder);
  // A fresh store has no "last", so -1 + 1 starts at 0. A later writer goes on at the stored
  // number plus one, which leaves no gap in the sequence that the crash test walks through
  // afterwards.
  int i = static_cast<int>(LocalStore::getInt("last").value_or(-1)) + 1;
  for (;; ++i) {
    // "last" is written in the same transaction as the two values it vouches for, so it can never
    // name a write whose k or l entry is absent. The && chain turns the first failing write into a
    // false result, which rolls back the whole group.
    const bool ok = LocalStore::transaction([&] {
      return LocalStore::setString(QStringLiteral("k.%1").arg(i), crashValue(i)) &&
             LocalStore::setStringList(QStringLiteral("l.%1").arg(i), {crashValue(i)}) && LocalStore::setInt("last", i);
    });
    // _exit ends the process without running static destructors or exit handlers; this code runs
    // while static objects are still being set up.
    if (!ok) _exit(2);
    std::printf("%d\n", i);
    // A number counts as acknowledged only once it has left the process. Left in the stdio buffer
    // it would vanish with the kill, and the test would check for fewer writes than were really
    // confirmed.
    std::fflush(stdout);
  }
}

// The initialiser runs before main, so a writer process never gets as far as starting the tests.
// In an ordinary run the variable is not set and the constant is simply false.
const bool crashWriterMode = [] {
  if (qEnvironmentVariableIsSet("PAVLOR_STORE_WRITER")) crashWriter(qEnvironmentVariable("PAVLOR_STORE_WRITER"));
  return false;
}();

// The samples are picked where a loose encoding would show: a character outside the 16-bit range,
// an integer beyond 32 bits, a false that must not look like a missing value, and a list with an
// empty entry in the middle.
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
  // Close types are kept apart as well: 1700000000123 is neither widened to a double nor taken as
  // a true boolean.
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
  // Closing first makes the following reads come from the file and not from anything the open
  // store holds in memory.
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("1"));
  EXPECT_EQ(LocalStore::getStringList("b"), QStringList{"x"});
  EXPECT_EQ(LocalStore::keys(), (QStringList{"a", "b"}));
}

TEST_F(StoreTest, KeysAndValuesAreDataNotSql) {
  // Pasted into a statement, the quote would end the literal and the rest would drop the table.
  // The later write and the count of two keys show that the table and both rows are still there.
  const QString nasty = QStringLiteral("x'); DROP TABLE prefs; --");
  ASSERT_TRUE(LocalStore::setString(nasty, nasty));
  EXPECT_EQ(LocalStore::getString(nasty), nasty);
  EXPECT_TRUE(LocalStore::setString("after", "ok"));
  EXPECT_EQ(LocalStore::keys().size(), 2);
}

TEST_F(StoreTest, PrefixRemovalIsLiteral) {
  // Two keys are near misses. "momentsXfeedYu1" would match "moments_feed_" if the underscores
  // acted as LIKE wildcards, and "pavlor.boxer" would match if the final dot of "pavlor.box." were
  // ignored.
  for (const char* key : {"moments_feed_u1", "momentsXfeedYu1", "pavlor.box.u1", "pavlor.boxer", "pavlor.lang"})
    ASSERT_TRUE(LocalStore::setString(key, "v"));
  ASSERT_TRUE(LocalStore::store().removeWithPrefixes({"moments_feed_", "pavlor.box."}));
  EXPECT_EQ(LocalStore::keys(), (QStringList{"momentsXfeedYu1", "pavlor.boxer", "pavlor.lang"}));
}

TEST_F(StoreTest, FailedTransactionLeavesNothing) {
  ASSERT_TRUE(LocalStore::setString("a", "old"));
  // The body's return value decides: false rolls back both the overwrite of "a" and the new key
  // "b", even though the writes themselves were accepted.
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
    // The inner result is dropped and the outer body still returns true, yet nothing may be
    // committed. A caller that overlooks a nested failure therefore cannot save half of its work.
    LocalStore::transaction([] { return false; });
    return true;
  }));
  EXPECT_FALSE(LocalStore::contains("c"));

  EXPECT_TRUE(LocalStore::transaction([] { return LocalStore::setString("a", "x") && LocalStore::remove("a"); }));
  EXPECT_FALSE(LocalStore::contains("a"));

  // A body that throws undoes its writes and leaves the store usable.
  EXPECT_THROW(LocalStore::transaction([]() -> bool {
    LocalStore::setString("d", "1");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_FALSE(LocalStore::contains("d"));
  EXPECT_TRUE(LocalStore::setString("e", "1"));
  // Reopening shows that "e" was really committed. Had the exception left its transaction open,
  // "e" would have been written inside it and would be gone after the close.
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::getString("e"), QStringLiteral("1"));
}

TEST_F(StoreTest, JsonHelpersRejectWhatDoesNotDecode) {
  ASSERT_TRUE(LocalStore::setJson("j", json_read::Json::parse(R"({"b":1,"a":[2]})")));
  // The document is stored as compact text with its keys in the order given, b before a.
  EXPECT_EQ(LocalStore::getString("j"), QStringLiteral(R"({"b":1,"a":[2]})"));
  EXPECT_EQ(json_read::dump(LocalStore::getJson("j")), R"({"b":1,"a":[2]})");
  // Empty, cut off and plainly wrong text all give a discarded value, so a caller tests
  // is_discarded() and needs no exception handling.
  for (const char* text : {"", "{\"cut", "nope"}) {
    LocalStore::setString("j", text);
    EXPECT_TRUE(LocalStore::getJson("j").is_discarded()) << text;
  }
  // A value of another type is treated like text that does not parse.
  LocalStore::setInt("j", 3);
  EXPECT_TRUE(LocalStore::getJson("j").is_discarded());
}

TEST(StoreFile, SchemaIsVersionedAndMigratedOnce) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_TRUE(LocalStore::setString("a", "b"));
  LocalStore::close();
  EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA user_version"), QString::number(PrefStore::schemaVersion()));
  // WAL mode is recorded in the database file itself, so it can still be seen after the store has
  // been closed.
  EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA journal_mode"), QStringLiteral("wal"));

  // Reopening runs no migration again and keeps the data.
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("b"));
  LocalStore::close();

  // A store written by a newer build keeps its version and stays usable.
  store_fixture::sqlAnswer(path, "PRAGMA user_version=99");
  // Opening must neither refuse the file nor write its own lower version over the 99. With a
  // lowered number the newer build would run its migrations a second time on data that already has
  // the new form.
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("b"));
  LocalStore::close();
  EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA user_version"), QStringLiteral("99"));
}

TEST(StoreFile, KilledWriterLosesNoAcknowledgedWrite) {
  QTemporaryDir dir;
  // Three writers in turn, each killed mid-stream at some point of its
  // writes, continuing on the same file.
  int acked = -1;
  // A fatal assertion inside a helper only leaves the helper. The wrapper stops this test as well,
  // which otherwise would go on with an acked value that means nothing.
  ASSERT_NO_FATAL_FAILURE(store_fixture::killWritersInTurn("PAVLOR_STORE_WRITER", dir.path(), 150, 37, acked));

  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_EQ(store_fixture::sqlAnswer(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
  const int last = static_cast<int>(LocalStore::getInt("last").value_or(-1));
  // The stored number may be ahead of the acknowledged one: a writer killed between commit and
  // print has saved, say, 41 but reported only 40. The reverse would be a lost write.
  EXPECT_GE(last, acked);
  // Every write up to the last one landed whole: all three keys or none.
  int missing = 0;
  for (int i = 0; i <= last; ++i) {
    // An absent key compares unequal to the expected value, so missing and damaged entries are
    // both counted. crashValue depends on i alone, which lets this process recompute what the
    // killed one wrote.
    if (LocalStore::getString(QStringLiteral("k.%1").arg(i)) != crashValue(i)) ++missing;
    if (LocalStore::getStringList(QStringLiteral("l.%1").arg(i)) != QStringList{crashValue(i)}) ++missing;
  }
  EXPECT_EQ(missing, 0);
  // "last" moves only with its transaction, so a key numbered beyond it would be the remains of a
  // write that was cut in half.
  EXPECT_FALSE(LocalStore::contains(QStringLiteral("k.%1").arg(last + 1)));
  LocalStore::close();
}

TEST(StoreFile, GarbageFileIsSetAsideAndStoreStartsEmpty) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(LocalStore::fileName());
  {
    // The inner scope closes the file, and so flushes it, before the store opens the same path.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A SQLite file starts with a fixed header text, which a run of Z bytes does not have, so it
    // cannot be opened as a database.
    f.write(QByteArray(8192, 'Z'));
  }
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  EXPECT_TRUE(LocalStore::keys().isEmpty());
  EXPECT_TRUE(LocalStore::setString("a", "b"));
  EXPECT_EQ(LocalStore::getString("a"), QStringLiteral("b"));
  // The bad file is kept under another name and not deleted, so its bytes remain available after
  // the store has started afresh.
  EXPECT_EQ(QDir(dir.path()).entryList({"*.broken-*"}, QDir::Files).size(), 1);
  LocalStore::close();
}

TEST(StoreFile, UnwritableFolderFailsWritesWithoutCrashing) {
  QTemporaryDir dir;
  // A plain file in place of the folder fails for every user, whereas permission bits would not
  // stop a test run as root.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A "folder" that is a plain file cannot hold the database.
  EXPECT_FALSE(LocalStore::openAt(dir.filePath("file")));
  // After a failed open the calls stay usable: writes return false and leave an error text, reads
  // find nothing.
  EXPECT_FALSE(LocalStore::setString("a", "b"));
  EXPECT_FALSE(LocalStore::store().lastError().isEmpty());
  EXPECT_FALSE(LocalStore::getString("a"));
  EXPECT_TRUE(LocalStore::keys().isEmpty());
  LocalStore::close();
}

// ------------------------------------------------------------------ settings

TEST_F(StoreTest, SettingsReadTheirDefaultsWhenAbsent) {
  // No stored language gives no value at all and not some default language, so the choice is left
  // to the caller.
  EXPECT_FALSE(LocalStore::readLang());
  EXPECT_EQ(LocalStore::readTheme(), LocalStore::ThemeMode::system);
  EXPECT_EQ(LocalStore::readDeskScale(), 1.05);
  EXPECT_FALSE(LocalStore::readListWidth());
  EXPECT_TRUE(LocalStore::readAlerts());
  // The two sounds differ when absent: the alert sound reads "default", the ring sound an empty
  // string.
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("default"));
  EXPECT_EQ(LocalStore::readRingSound(), QString());
  EXPECT_TRUE(LocalStore::readBanners());
  EXPECT_FALSE(LocalStore::readPushGuideSeen());
  EXPECT_TRUE(LocalStore::readRecentEmoji().isEmpty());
  EXPECT_EQ(LocalStore::readTermsAccepted().at, 0);
  EXPECT_TRUE(LocalStore::readTermsAccepted().version.isEmpty());
}

TEST_F(StoreTest, SettingsRoundTrip) {
  using l10n::QvLang;
  for (QvLang lang : {QvLang::en, QvLang::zh, QvLang::zhHant, QvLang::ja}) {
    ASSERT_TRUE(LocalStore::saveLang(lang));
    EXPECT_EQ(LocalStore::readLang(), lang);
  }
  // The loop ended on ja, so this is the text its last save left. It pins the stored spelling,
  // which must stay the same for existing stores to be read.
  EXPECT_EQ(LocalStore::getString("pavlor.lang"), QStringLiteral("ja"));
  ASSERT_TRUE(LocalStore::saveLang(QvLang::zhHant));
  EXPECT_EQ(LocalStore::getString("pavlor.lang"), QStringLiteral("zhHant"));

  using Mode = LocalStore::ThemeMode;
  for (Mode mode : {Mode::light, Mode::dark, Mode::system}) {
    ASSERT_TRUE(LocalStore::saveTheme(mode));
    EXPECT_EQ(LocalStore::readTheme(), mode);
  }
  // Exact comparison of doubles is fine here, since the same literal is stored and read back
  // without arithmetic. Values outside these steps are another matter, as the next test shows with
  // 1.15.
  for (double scale : {1.0, 1.05, 1.1, 1.2, 1.3}) {
    ASSERT_TRUE(LocalStore::saveDeskScale(scale));
    EXPECT_EQ(LocalStore::readDeskScale(), scale);
  }
  LocalStore::saveListWidth(312.5);
  EXPECT_EQ(LocalStore::readListWidth(), 312.5);
  LocalStore::saveAlerts(false);
  LocalStore::saveBanners(false);
  LocalStore::savePushGuideSeen();
  LocalStore::saveAlertSound("msg_vega");
  LocalStore::saveRingSound("ring_atria");
  EXPECT_FALSE(LocalStore::readAlerts());
  EXPECT_FALSE(LocalStore::readBanners());
  EXPECT_TRUE(LocalStore::readPushGuideSeen());
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("msg_vega"));
  EXPECT_EQ(LocalStore::readRingSound(), QStringLiteral("ring_atria"));

  LocalStore::saveRecentEmoji({"😀", "👍"});
  // Unlike the lists saved with setStringList, this one is kept as JSON text in a string value,
  // with the emoji written directly and not as escapes.
  EXPECT_EQ(LocalStore::getString("pavlor.emoji.recent"), QStringLiteral(R"(["😀","👍"])"));
  EXPECT_EQ(LocalStore::readRecentEmoji(), (QStringList{"😀", "👍"}));

  LocalStore::saveTermsAccepted("3", 1700000000000);
  EXPECT_EQ(LocalStore::getString("pavlor.terms.accepted"), QStringLiteral(R"({"version":"3","at":1700000000000})"));
  EXPECT_EQ(LocalStore::readTermsAccepted().at, 1700000000000);
  EXPECT_EQ(LocalStore::readTermsAccepted().version, QStringLiteral("3"));
}

TEST_F(StoreTest, BadStoredSettingsReadAsDefaults) {
  // Each row: what an older build, a hand edit or a bug left behind.
  LocalStore::setDouble("pavlor.desk.scale", 1.15);
  // 1.15 has the right type but is not one of the accepted steps. It falls back to 1.05 and is not
  // rounded to a neighbouring step.
  EXPECT_EQ(LocalStore::readDeskScale(), 1.05);
  LocalStore::setString("pavlor.desk.scale", "1.2");
  EXPECT_EQ(LocalStore::readDeskScale(), 1.05);
  // The type is checked as well as the number: 1.0 is an accepted scale, the integer 1 is not.
  LocalStore::setInt("pavlor.desk.scale", 1);
  EXPECT_EQ(LocalStore::readDeskScale(), 1.05);

  // Names are matched with their case, so "Dark" is unknown and gives the system theme.
  LocalStore::setString("pavlor.theme", "Dark");
  EXPECT_EQ(LocalStore::readTheme(), LocalStore::ThemeMode::system);
  LocalStore::setBool("pavlor.theme", true);
  EXPECT_EQ(LocalStore::readTheme(), LocalStore::ThemeMode::system);

  LocalStore::setString("pavlor.lang", "zh_Hant");
  // Two further spellings are read as zhHant, though saving writes only "zhHant". The list below
  // shows that this leniency stops there: neither "EN" nor "zh-Hans" is accepted.
  EXPECT_EQ(LocalStore::readLang(), l10n::QvLang::zhHant);
  LocalStore::setString("pavlor.lang", "zh-Hant");
  EXPECT_EQ(LocalStore::readLang(), l10n::QvLang::zhHant);
  for (const char* name : {"klingon", "", "EN", "zh-Hans"}) {
    LocalStore::setString("pavlor.lang", name);
    EXPECT_FALSE(LocalStore::readLang()) << name;
  }
  LocalStore::setInt("pavlor.lang", 0);
  EXPECT_FALSE(LocalStore::readLang());

  // Alerts and banners are on by default, and only a stored boolean can turn them off. The text
  // "false" and the integer 0 therefore leave them on.
  LocalStore::setString("pavlor.alerts", "false");
  EXPECT_TRUE(LocalStore::readAlerts());
  LocalStore::setInt("pavlor.alert.banner", 0);
  EXPECT_TRUE(LocalStore::readBanners());
  LocalStore::setBool("pavlor.alert.sound", true);
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("default"));
  LocalStore::setString("pavlor.desk.listWidth", "300");
  EXPECT_FALSE(LocalStore::readListWidth());

  // One bad entry does not cost the whole list: of the six entries in the third row the two
  // non-empty texts survive. A document that is not an array gives an empty list.
  const std::pair<const char*, QStringList> emoji[] = {
      {"not json", {}}, {R"({"a":"b"})", {}}, {R"(["😀", "", 3, null, ["x"], "👍"])", {"😀", "👍"}}, {"", {}}};
  for (const auto& [text, expected] : emoji) {
    LocalStore::setString("pavlor.emoji.recent", text);
    EXPECT_EQ(LocalStore::readRecentEmoji(), expected) << text;
  }

  struct Terms {
    const char* text;
    std::int64_t at;
    const char* version;
  };
  // The two fields are judged separately. The time must be a JSON integer, so 1.7e12 reads 0 while
  // the version beside it is kept; the version is taken in its text form, which turns 2.0 into
  // "2.0".
  const Terms terms[] = {
      {R"({"version":"2","at":1.7e12})", 0, "2"},      // a real-valued time does not count
      {R"({"version":2.0,"at":1700000000000})", 1700000000000, "2.0"},
      {R"({"at":"1700000000000"})", 0, ""},
      {R"([1,2])", 0, ""},
      {R"({"version":"2","at)", 0, ""},
  };
  for (const auto& t : terms) {
    LocalStore::setString("pavlor.terms.accepted", t.text);
    EXPECT_EQ(LocalStore::readTermsAccepted().at, t.at) << t.text;
    EXPECT_EQ(LocalStore::readTermsAccepted().version, QString::fromUtf8(t.version)) << t.text;
  }
}

TEST_F(StoreTest, DeviceIdIsMadeOnceAndKept) {
  const QString id = LocalStore::deviceID();
  const auto parts = id.split('-');
  ASSERT_EQ(parts.size(), 2) << id.toStdString();
  bool ok = false;
  // The first part is a time in microseconds. The bound equals 1.6 billion seconds, so a value in
  // milliseconds, around 1.7 * 10^12, would fail here.
  EXPECT_GT(parts[0].toLongLong(&ok), 1'600'000'000'000'000LL);  // microseconds
  EXPECT_TRUE(ok);
  const qint64 random = parts[1].toLongLong(&ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(random, 0);
  // The second part stays below 2^30.
  EXPECT_LT(random, 1LL << 30);
  EXPECT_EQ(LocalStore::deviceID(), id);
  EXPECT_EQ(LocalStore::getString("pavlor.device"), id);

  // An empty stored ID counts as none. Taken as valid, it would leave the device without a usable
  // ID for good.
  LocalStore::setString("pavlor.device", "");
  const QString fresh = LocalStore::deviceID();
  EXPECT_FALSE(fresh.isEmpty());
  EXPECT_EQ(LocalStore::getString("pavlor.device"), fresh);
}

// ------------------------------------------------------ code-request throttle

class ThrottleTest : public StoreTest {
 protected:
  // The wall time the rules are asked at.
  std::int64_t now = 1'700'000'000'000;
};

// The time is passed in as an argument, so the throttle tests move the clock by changing now and
// never have to wait.
TEST_F(ThrottleTest, CooldownAfterEachRequest) {
  EXPECT_EQ(LocalStore::codeCooldownLeft(now), 0);
  EXPECT_FALSE(LocalStore::codeSendBlocked(now));
  LocalStore::rememberCodeSend(now);
  EXPECT_EQ(LocalStore::codeCooldownLeft(now), 60);
  now += 59'500;
  // 500 ms of the 60 seconds remain, and they are rounded up to 1. Rounded down, the message would
  // ask the user to wait 0 seconds while still refusing.
  EXPECT_EQ(LocalStore::codeCooldownLeft(now), 1);
  EXPECT_EQ(LocalStore::codeSendBlocked(now), l10n::L("请 %s 秒后再获取验证码", 1));
  now += 500;
  // At exactly 60,000 ms the wait is over.
  EXPECT_EQ(LocalStore::codeCooldownLeft(now), 0);
  EXPECT_FALSE(LocalStore::codeSendBlocked(now));
}

TEST_F(ThrottleTest, TenPerHourThenRefused) {
  // Steps of 61 seconds clear the 60 second cooldown each time, so only the hourly count can
  // refuse. All ten requests lie within about nine minutes.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(LocalStore::codeSendBlocked(now)) << i;
    LocalStore::rememberCodeSend(now);
    now += 61'000;
  }
  now += 120'000;  // the last request lies well past the cooldown
  EXPECT_EQ(LocalStore::codeHourCount(now), 10);
  EXPECT_EQ(LocalStore::codeSendBlocked(now), l10n::L("1小时只能获取10次验证码，请稍后再试"));
  // The first request leaves the hour window.
  now = 1'700'000'000'000 + 3'600'001;
  // The clock is one millisecond more than an hour past the first request, which drops out. The
  // second was sent 61 seconds later and still counts, as do the eight after it.
  EXPECT_EQ(LocalStore::codeHourCount(now), 9);
  EXPECT_FALSE(LocalStore::codeSendBlocked(now));
}

TEST_F(ThrottleTest, StoredTimesAreReadLeniently) {
  const std::int64_t b = now;
  // An integer, a real (truncated), a decimal text, text that is no
  // number (dropped), a negative and an object (dropped).
  LocalStore::setString("pavlor.code.sends.device",
                        QStringLiteral(R"([%1, %2.9, "%3", "soon", -5, {}])")
                            .arg(b - 3'000'000)
                            .arg(b - 2'000'000)
                            .arg(b - 1'000'000));
  // The three usable times lie 3,000, 2,000 and 1,000 seconds back, all inside the hour of 3,600
  // seconds. The -5 is far outside it. The newest is well past the cooldown, hence the 0 below.
  EXPECT_EQ(LocalStore::codeHourCount(now), 3);
  EXPECT_EQ(LocalStore::codeCooldownLeft(now), 0);

  // Remembering keeps only the last two hours, written as plain integers.
  now = b + 5'000'000;
  // Two hours before the new time is b - 2,200,000. The entry at b - 3,000,000 is therefore
  // dropped and the one at b - 2,000,000 stays, now without its fraction.
  LocalStore::rememberCodeSend(now);
  EXPECT_EQ(LocalStore::getString("pavlor.code.sends.device"),
            QStringLiteral("[%1,%2,%3]").arg(b - 2'000'000).arg(b - 1'000'000).arg(now));
  // The hour reaches back only to b + 1,400,000, so the older entries are kept in the list but not
  // counted.
  EXPECT_EQ(LocalStore::codeHourCount(now), 1);

  // A history that cannot be read counts as no history, so a damaged value does not lock the user
  // out of requesting codes.
  for (const char* broken : {"", "[1,2", R"({"a":1})", R"("x")"}) {
    LocalStore::setString("pavlor.code.sends.device", broken);
    EXPECT_EQ(LocalStore::codeHourCount(now), 0) << broken;
    EXPECT_EQ(LocalStore::codeCooldownLeft(now), 0) << broken;
  }
}

// ---------------------------------------------------- per-account documents

TEST_F(StoreTest, CacheDocumentsRoundTrip) {
  const auto threads = json_read::Json::parse(R"({"u:b":{"readSeq":"7","muted":true},"g:a":{"messages":[]}})");
  LocalStore::saveThreads("u1", threads);
  // Comparing the dumped text makes key order count: "u:b" has to come before "g:a", as written.
  // readThreads, unlike the other readers here, has its result fetched through the fixture's
  // run().
  EXPECT_EQ(json_read::dump(store_fixture::run(LocalStore::readThreads("u1"))), json_read::dump(threads));
  // An account without saved threads reads as an empty object, not as a discarded value, so a
  // caller can look up keys in it straight away.
  EXPECT_EQ(store_fixture::run(LocalStore::readThreads("u2")), json_read::Json::object());

  const auto channels = json_read::Json::parse(R"({"channels":[],"marks":{}})");
  LocalStore::saveChannels("u1", channels);
  EXPECT_EQ(LocalStore::readChannels("u1"), channels);

  const auto feed = json_read::Json::parse(R"([{"id":1},{"id":2}])");
  LocalStore::saveMomentsFeed("u1", feed);
  EXPECT_EQ(LocalStore::readMomentsFeed("u1"), feed);

  LocalStore::saveLeftGroups("u1", {"g1", "g2"});
  LocalStore::saveFriendNotices("u1", {"n#accept-v2"});
  LocalStore::saveErasedPeers("u1", {"p"});
  EXPECT_EQ(LocalStore::readLeftGroups("u1"), (QStringList{"g1", "g2"}));
  EXPECT_EQ(LocalStore::readFriendNotices("u1"), QStringList{"n#accept-v2"});
  EXPECT_EQ(LocalStore::readErasedPeers("u1"), QStringList{"p"});
  EXPECT_TRUE(LocalStore::readLeftGroups("u2").isEmpty());

  EXPECT_EQ(LocalStore::deviceJoinedAt("u1"), 0);
  LocalStore::saveDeviceJoinedAt("u1", 1700000000000);
  EXPECT_EQ(LocalStore::deviceJoinedAt("u1"), 1700000000000);
  LocalStore::clearDeviceJoined("u1");
  EXPECT_EQ(LocalStore::deviceJoinedAt("u1"), 0);
  // Clearing removes the key itself. A stored 0 would read the same through deviceJoinedAt, so
  // contains is asked too.
  EXPECT_FALSE(LocalStore::contains("pavlor.device.joined.u1"));
}

TEST_F(StoreTest, DamagedCacheDocumentsReadEmpty) {
  struct Row {
    const char* key;
    const char* stored;
    const char* read;
  };
  // Channels have to be an object, otherwise an empty one is returned. The feed has to be an
  // array, and entries that are no objects are dropped one by one, which leaves just {"id":"p"} of
  // four.
  const Row rows[] = {
      {"pavlor.channels.u", R"([{"channels":[]}])", "{}"},
      {"pavlor.channels.u", "null", "{}"},
      {"moments_feed_u", R"([1,{"id":"p"},"x",null])", R"([{"id":"p"}])"},
      {"moments_feed_u", R"({"id":"p"})", "[]"},
      {"moments_feed_u", "garbage", "[]"},
  };
  for (const auto& row : rows) {
    LocalStore::setString(row.key, row.stored);
    const QString key = row.key;
    const auto read =
        key.startsWith("pavlor.channels.") ? LocalStore::readChannels("u") : LocalStore::readMomentsFeed("u");
    EXPECT_EQ(json_read::dump(read), row.read) << row.key << " " << row.stored;
  }
  // Lists and the joined time of the wrong type read empty.
  LocalStore::setString("pavlor.left.groups.u", R"(["g1"])");
  // JSON text that looks like a list is still a string value and not a stored list.
  EXPECT_TRUE(LocalStore::readLeftGroups("u").isEmpty());
  LocalStore::setDouble("pavlor.device.joined.u", 1.7e12);
  EXPECT_EQ(LocalStore::deviceJoinedAt("u"), 0);
}

}  // namespace
