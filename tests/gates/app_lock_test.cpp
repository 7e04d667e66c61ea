// The lock's record, digest, lockouts and auto-lock, on a fake clock and a
// fake host.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QPasswordDigestor>

#include "app_ends.h"
#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "core/ports/file_picker.h"
#include "core/native_channels.h"
#include "core/platform_bridge.h"
#include "engine/method_channel.h"
#include "gates/app_lock.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// What the fake host was asked and what it answers.
struct HostLog {
  QString kind;
  bool unlockAnswer = false;
  int unlockAsks = 0;
  QString lastReason;
  QList<bool> covers;
  int uncovers = 0;
};

// Every callback shares ownership of the log and reads it when called, so a test can change kind
// or unlockAnswer after the lock is built and the next question gets the new answer.
LockHost fakeHost(std::shared_ptr<HostLog> log) {
  LockHost host;
  host.bioKind = [log]() -> QCoro::Task<QString> { co_return QString(log->kind); };
  host.bioUnlock = [log](QString reason, QString) -> QCoro::Task<bool> {
    ++log->unlockAsks;
    log->lastReason = reason;
    co_return log->unlockAnswer;
  };
  host.lockCover = [log](bool on) { log->covers.append(on); };
  host.lockUncover = [log] { ++log->uncovers; };
  return host;
}

QString digestOf(const QString& code, const QString& salt, int iterations) {
  return AppLock::pbkdf2Sha256(code, salt, iterations);
}

const QString kSalt = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");

// A test writes a record under AppLock::kKey, start() builds and loads a lock over it, and the
// test then drives passcodes, lifecycle events and the fake clock. Results are read in three
// places: the lock itself, the store through stored(), and the host log. Clock, store and log
// outlive a single lock, so they carry over when start() is called again within a test.
class Lock : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    // The lock goes first, while the clock and the store it uses are still there. Events it left
    // behind are then delivered before the base class tears down.
    lock.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    StoreTest::TearDown();
  }

  // A stored record whose digest is cheap to check (iteration count 1).
  void storeRecord(const QString& code, Json extra = Json::object()) {
    // hash and iter belong together: the digest is made with one iteration, so a lock that used
    // another count would refuse the right code.
    Json record = {{"digits", code.size()},
                   {"salt", kSalt.toStdString()},
                   {"hash", digestOf(code, kSalt, 1).toStdString()},
                   {"iter", 1},
                   {"after", 60},
                   {"bio", false},
                   {"failures", 0},
                   {"waitUntil", 0}};
    for (auto& [k, v] : extra.items()) record[k] = v;
    LocalStore::setString(AppLock::kKey, json_read::dumpQ(record));
  }

  AppLock& start() {
    // Called again, this stands for a restart: the new lock is built, then the old one is
    // destroyed, so references from an earlier start() must not be used afterwards. Draining lets
    // work queued by load() finish before the test looks.
    lock = std::make_unique<AppLock>(clock, fakeHost(host));
    runTask(lock->load());
    test_support::drainEvents();
    return *lock;
  }

  // Read from the store and not from the lock, so it shows what would survive a restart.
  Json stored() const { return LocalStore::getJson(AppLock::kKey); }

  FakeClock clock;
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::unique_ptr<AppLock> lock;
};

// Salt and result are base64 while the published digests are hex, hence the conversions. The
// comparison with Qt sets a literal 60000 against kIterations, so changing the constant alone
// fails here.
TEST(LockDigest, MatchesPublishedVectorsAndQtsOwnDerivation) {
  // RFC 7914, section 11: PBKDF2-HMAC-SHA256, first 32 bytes of each.
  EXPECT_EQ(AppLock::pbkdf2Sha256(QStringLiteral("passwd"), QString::fromLatin1(QByteArray("salt").toBase64()), 1),
            QString::fromLatin1(QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc")
                                    .toBase64()));
  EXPECT_EQ(AppLock::pbkdf2Sha256(QStringLiteral("Password"), QString::fromLatin1(QByteArray("NaCl").toBase64()), 80000),
            QString::fromLatin1(QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56")
                                    .toBase64()));
  const QByteArray salt = QByteArray::fromBase64(kSalt.toLatin1());
  const QByteArray qt = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "123456", salt, 60000, 32);
  const QString ours = AppLock::pbkdf2Sha256(QStringLiteral("123456"), kSalt, AppLock::kIterations);
  EXPECT_EQ(ours, QString::fromLatin1(qt.toBase64()));
  EXPECT_EQ(ours.size(), 44);
}

TEST(LockDigest, ComparesWholeTextsOnly) {
  EXPECT_TRUE(AppLock::sameDigest(QStringLiteral("abc="), QStringLiteral("abc=")));
  EXPECT_FALSE(AppLock::sameDigest(QStringLiteral("abc="), QStringLiteral("abd=")));
  EXPECT_FALSE(AppLock::sameDigest(QStringLiteral("abc"), QStringLiteral("abc=")));
  EXPECT_FALSE(AppLock::sameDigest(QStringLiteral("Abc="), QStringLiteral("abc=")));
  // Two empty texts are equal, so this comparison alone does not reject a missing digest.
  EXPECT_TRUE(AppLock::sameDigest(QString(), QString()));
}

TEST(LockDigest, LockoutSchedule) {
  // A wait falls on each fifth failure and doubles from 30 s: 60, 120, 240, 480. The next
  // doubling, 960, is cut to 900 and stays there, as 500 failures confirm. The counts between
  // those marks bring no wait.
  const QList<QPair<int, int>> table = {{1, 0},    {4, 0},    {5, 30},   {6, 0},    {9, 0},    {10, 60}, {15, 120},
                                        {20, 240}, {25, 480}, {30, 900}, {35, 900}, {40, 900}, {500, 900}};
  for (const auto& [failures, seconds] : table) EXPECT_EQ(AppLock::lockoutSeconds(failures), seconds) << failures;
}

TEST_F(Lock, ReadsTheRecordLeniently) {
  struct Case {
    const char* record;
    bool enabled;
    int digits;
    int after;
  };
  const QString hash = digestOf(QStringLiteral("1234"), kSalt, 1);
  const std::string h = hash.toStdString();
  const std::string s = kSalt.toStdString();
  // Each pair is a stored text and the expected state, digits and delay. Values outside the
  // choices, such as 5 digits or 120 s, and numbers given as text fall back to 4 and 60, while a
  // numeric 0 is a valid delay. Without a usable salt, or with text that is not a JSON object,
  // there is no passcode. No code is tried here, so the digest just has to be present.
  const std::string cases[][2] = {
      {R"({"digits":6,"salt":")" + s + R"(","hash":")" + h + R"(","after":300})", "on 6 300"},
      {R"({"digits":5,"salt":")" + s + R"(","hash":")" + h + R"(","after":120})", "on 4 60"},
      {R"({"digits":"6","salt":")" + s + R"(","hash":")" + h + R"(","after":"0"})", "on 4 60"},
      {R"({"digits":6,"salt":")" + s + R"(","hash":")" + h + R"(","after":0})", "on 6 0"},
      {R"({"salt":"","hash":")" + h + R"("})", "off 4 60"},
      {R"({"hash":")" + h + R"("})", "off 4 60"},
      {R"([1,2,3])", "off 4 60"},
      {R"({"digits":6,)", "off 4 60"},
      {R"("text")", "off 4 60"},
  };
  for (const auto& c : cases) {
    LocalStore::setString(AppLock::kKey, QString::fromStdString(c[0]));
    AppLock& l = start();
    const QString got = QStringLiteral("%1 %2 %3")
                            .arg(l.enabled() ? QStringLiteral("on") : QStringLiteral("off"))
                            .arg(l.digits())
                            .arg(l.after());
    EXPECT_EQ(got, QString::fromStdString(c[1])) << c[0];
    EXPECT_EQ(l.locked(), l.enabled()) << c[0];
  }
}

TEST_F(Lock, IterationCountComesFromTheRecordAndAStringReadsAsTheDefault) {
  // A digest made with 60000 iterations and "iter" stored as text: the
  // default applies and the passcode still matches.
  Json record = {{"digits", 4},
                 {"salt", kSalt.toStdString()},
                 {"hash", digestOf(QStringLiteral("2468"), kSalt, AppLock::kIterations).toStdString()},
                 {"iter", "1"}};
  LocalStore::setString(AppLock::kKey, json_read::dumpQ(record));
  AppLock& l = start();
  // With iter read as 1 the digest would come out different and the right code would be refused.
  EXPECT_TRUE(runTask(l.matches(QStringLiteral("2468"))));
  EXPECT_FALSE(runTask(l.matches(QStringLiteral("2469"))));
}

TEST_F(Lock, StartsLockedAndCoversTheWindowOnlyWithAPasscode) {
  AppLock& off = start();
  EXPECT_FALSE(off.enabled());
  EXPECT_FALSE(off.locked());
  EXPECT_TRUE(host->covers.isEmpty());

  storeRecord(QStringLiteral("1234"));
  // Replaces the lock that off refers to, so off is not used from here on.
  AppLock& on = start();
  EXPECT_TRUE(on.locked());
  EXPECT_EQ(host->covers, QList<bool>{true});
  EXPECT_TRUE(on.didPopRoute());
}

TEST_F(Lock, WrongPasscodesFollowTheLockoutScheduleAndSurviveARestart) {
  storeRecord(QStringLiteral("1234"));
  // A pointer, because the restart inside the loop replaces the lock and a reference could not be
  // rebound.
  AppLock* l = &start();
  int lockouts = 0;
  for (int attempt = 1; attempt <= 35; ++attempt) {
    ASSERT_FALSE(runTask(l->tryPasscode(QStringLiteral("0000"))));
    ASSERT_EQ(l->failures(), attempt);
    const int expected = AppLock::lockoutSeconds(attempt);
    ASSERT_EQ(l->waitLeft(), expected) << attempt;
    // The count is in the store after each attempt, so quitting does not win back attempts.
    EXPECT_EQ(json_read::intOnly(json_read::field(stored(), "failures")), attempt);
    if (expected == 0) continue;
    ++lockouts;
    // 1 ms before the end an attempt, even the right one, is refused
    // without counting.
    clock.advance(std::chrono::milliseconds(expected * 1000 - 1));
    // The wait is rounded up to whole seconds. After 5 failures it is 30000 ms; 29999 have passed,
    // and the last millisecond still shows as 1.
    EXPECT_EQ(l->waitLeft(), 1);
    EXPECT_FALSE(runTask(l->tryPasscode(QStringLiteral("1234"))));
    EXPECT_EQ(l->failures(), attempt);
    if (attempt == 10) {
      // A new run in the middle of the lockout: still locked out.
      l = &start();
      EXPECT_TRUE(l->locked());
      EXPECT_EQ(l->failures(), 10);
      EXPECT_EQ(l->waitLeft(), 1);
    }
    clock.advance(1ms);
    EXPECT_EQ(l->waitLeft(), 0);
  }
  EXPECT_EQ(lockouts, 7);

  // Success clears the count in the lock and in the store, so the schedule starts again from the
  // first failure.
  ASSERT_TRUE(runTask(l->tryPasscode(QStringLiteral("1234"))));
  EXPECT_FALSE(l->locked());
  EXPECT_EQ(l->failures(), 0);
  EXPECT_EQ(l->waitUntil(), 0);
  EXPECT_EQ(json_read::intOnly(json_read::field(stored(), "failures")), 0);
}

TEST_F(Lock, AShorterOrLongerCodeNeverMatches) {
  storeRecord(QStringLiteral("123456"));
  AppLock& l = start();
  EXPECT_FALSE(runTask(l.matches(QStringLiteral("1234"))));
  EXPECT_FALSE(runTask(l.matches(QStringLiteral("1234567"))));
  EXPECT_TRUE(runTask(l.matches(QStringLiteral("123456"))));
  // matches() compares and counts nothing; the two refusals above leave the failures at 0.
  EXPECT_EQ(l.failures(), 0);
}

TEST_F(Lock, SettingThePasscodeStoresOnlyASaltedDigest) {
  // The sensor has to be there before the first passcode is set: that is what turns useBio() on
  // below without a call to setBio().
  host->kind = QStringLiteral("touch");
  AppLock& l = start();
  int enabledCalls = 0;
  l.onEnabledChanged = [&] { ++enabledCalls; };
  runTask(l.setPasscode(QStringLiteral("482913")));
  EXPECT_TRUE(l.enabled());
  EXPECT_FALSE(l.locked());  // setting a passcode does not lock
  EXPECT_EQ(l.digits(), 6);
  EXPECT_EQ(l.after(), 60);
  EXPECT_TRUE(l.useBio());
  EXPECT_EQ(enabledCalls, 1);
  EXPECT_EQ(host->covers.last(), true);

  const Json first = stored();
  QStringList keys;
  for (const auto& [k, v] : first.items()) keys << QString::fromStdString(k);
  // Lists compare in order, so this fixes the sequence of the keys as well as their names.
  EXPECT_EQ(keys, QStringList({"digits", "salt", "hash", "iter", "after", "bio", "failures", "waitUntil"}));
  EXPECT_EQ(json_read::textForm(json_read::field(first, "salt")).size(), 24);
  EXPECT_EQ(json_read::textForm(json_read::field(first, "hash")).size(), 44);
  EXPECT_EQ(json_read::intOnly(json_read::field(first, "iter")), 60000);
  EXPECT_FALSE(everyValue().contains(QStringLiteral("482913")));

  // A change keeps the delay and the biometric choice, and salts anew.
  runTask(l.setAfter(1800));
  runTask(l.setBio(false));
  runTask(l.setAfter(120));  // not a choice: ignored
  // The same code again, so a new salt is what makes the two digests differ.
  runTask(l.setPasscode(QStringLiteral("482913")));
  const Json second = stored();
  EXPECT_NE(json_read::field(first, "salt"), json_read::field(second, "salt"));
  EXPECT_NE(json_read::field(first, "hash"), json_read::field(second, "hash"));
  EXPECT_EQ(l.after(), 1800);
  EXPECT_FALSE(l.useBio());
  // The callback reports a switch between off and on; replacing a passcode is neither.
  EXPECT_EQ(enabledCalls, 1);
  EXPECT_TRUE(runTask(l.matches(QStringLiteral("482913"))));

  runTask(l.setPasscode(QStringLiteral("1357")));
  EXPECT_EQ(l.digits(), 4);
  EXPECT_FALSE(runTask(l.matches(QStringLiteral("482913"))));
  EXPECT_TRUE(runTask(l.matches(QStringLiteral("1357"))));
}

TEST_F(Lock, FirstPasscodeWithoutASensorLeavesBiometricsOff) {
  // The fake host's kind is empty unless a test sets it, which reads as no sensor.
  AppLock& l = start();
  runTask(l.setPasscode(QStringLiteral("1357")));
  EXPECT_FALSE(l.useBio());
  EXPECT_FALSE(l.bio());
}

TEST_F(Lock, TurningOffRemovesTheRecordAndTellsTheHome) {
  storeRecord(QStringLiteral("1234"), {{"failures", 3}});
  AppLock& l = start();
  int enabledCalls = 0;
  l.onEnabledChanged = [&] { ++enabledCalls; };
  runTask(l.turnOff());
  EXPECT_FALSE(l.enabled());
  EXPECT_FALSE(l.locked());
  EXPECT_EQ(l.failures(), 0);
  EXPECT_FALSE(LocalStore::contains(AppLock::kKey));
  EXPECT_EQ(enabledCalls, 1);
  EXPECT_EQ(host->covers.last(), false);
  // Settings without a passcode change nothing.
  runTask(l.setAfter(0));
  runTask(l.setBio(true));
  EXPECT_FALSE(LocalStore::contains(AppLock::kKey));
  EXPECT_FALSE(l.useBio());
}

TEST_F(Lock, LocksAfterTheChosenTimeAway) {
  storeRecord(QStringLiteral("1234"));
  AppLock& l = start();
  ASSERT_TRUE(runTask(l.tryPasscode(QStringLiteral("1234"))));
  const int epoch = l.lockEpoch();

  // Back within the delay: nothing happens.
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  // One second short of the 60 s delay. The return cancels the countdown, which the ten minutes
  // that follow confirm.
  clock.advance(59s);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  EXPECT_FALSE(l.locked());
  clock.advance(10min);
  EXPECT_FALSE(l.locked());

  // A second leave while the clock runs does not restart it.
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  // The delay runs from the first leave: 30 s inactive plus 30 s hidden makes 60 and locks. Had
  // hidden restarted it, the lock would come at 90 s. It shuts while still away, without waiting
  // for the return.
  clock.advance(30s);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::hidden);
  clock.advance(30s);
  EXPECT_TRUE(l.locked());
  EXPECT_EQ(l.lockEpoch(), epoch + 1);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  EXPECT_EQ(l.lockEpoch(), epoch + 2);  // the return offers a prompt again
  test_support::drainEvents();
  EXPECT_GE(host->uncovers, 1);

  // Detached changes nothing.
  ASSERT_TRUE(runTask(l.tryPasscode(QStringLiteral("1234"))));
  l.didChangeAppLifecycleState(AppLock::Lifecycle::detached);
  clock.advance(2h);
  EXPECT_FALSE(l.locked());
}

TEST_F(Lock, ImmediateDelayLocksOnTheFirstLossOfFocus) {
  storeRecord(QStringLiteral("1234"), {{"after", 0}});
  AppLock& l = start();
  ASSERT_TRUE(runTask(l.tryPasscode(QStringLiteral("1234"))));
  int focusDrops = 0;
  QObject::connect(&l, &AppLock::focusDropped, [&] { ++focusDrops; });
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  // No clock step in between: with a delay of 0 the lock shuts within the call itself.
  EXPECT_TRUE(l.locked());
  EXPECT_EQ(focusDrops, 1);
}

TEST_F(Lock, ATripOutsideDoesNotLock) {
  storeRecord(QStringLiteral("1234"));
  AppLock& l = start();
  ASSERT_TRUE(runTask(l.tryPasscode(QStringLiteral("1234"))));
  bool done = false;
  // The task runs at once up to the sleep, so the leave has been reported before the clock moves.
  // Five minutes is well past the 60 s delay, and the lock stays open because outside() is still
  // running.
  auto picking = l.outside([&]() -> QCoro::Task<int> {
    l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
    co_await clock.sleep(5min);
    l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
    done = true;
    co_return 7;
  });
  clock.advance(5min);
  ASSERT_TRUE(done);
  EXPECT_EQ(runTask(std::move(picking)), 7);
  EXPECT_FALSE(l.locked());

  // A failing trip still ends the exemption.
  EXPECT_THROW(runTask(l.outside([]() -> QCoro::Task<void> {
                 // The co_return after it is never reached, but it makes the lambda a coroutine,
                 // so the exception travels in the returned task.
                 throw std::runtime_error("picker failed");
                 co_return;
               })),
               std::runtime_error);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  clock.advance(60s);
  EXPECT_TRUE(l.locked());
}

// The layers below ask the lock through its port: whether a passcode
// hides alert text, and a file pick as a trip outside.
TEST_F(Lock, TheLockAnswersTheLayersBelowThroughItsPort) {
  // A delay of 0 makes the test strict: a leave not covered by a trip locks at once.
  storeRecord(QStringLiteral("1234"), {{"after", 0}});
  AppLock& l = start();
  AppLockPort& port = l;
  EXPECT_TRUE(port.passcodeSet());
  ASSERT_TRUE(runTask(l.tryPasscode(QStringLiteral("1234"))));

  int asked = 0;
  std::optional<files::PanelPicker> panel;
  // Acts as a chooser that takes the focus and gives it back during the pick. TripPicker has to
  // wrap the call in a trip, or the first pick would lock.
  panel.emplace([&l, &asked](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
    ++asked;
    l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
    l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
    co_return files::Chosen{};
  }, platform_bridge_io::HostMedia());
  TripPicker picks(*panel, port);
  EXPECT_FALSE(runTask(picks.pickOne(QStringLiteral("image/*"))).has_value());
  EXPECT_EQ(runTask(picks.pickMany(3)).files.size(), 0);
  panel.reset();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(l.locked());

  // Outside a pick the same event locks, so the exemption ended with the second one.
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  EXPECT_TRUE(l.locked());
}

TEST_F(Lock, BiometricUnlockEndsALockoutAndACancelledPromptIsNotOfferedAgainAtOnce) {
  host->kind = QStringLiteral("touch");
  // Five failures with 30 s still to wait: a passcode is refused in this state, the biometric
  // prompt is not.
  storeRecord(QStringLiteral("1234"), {{"bio", true}, {"failures", 5}, {"waitUntil", clock.nowMs() + 30000}});
  AppLock& l = start();
  ASSERT_TRUE(l.bio());
  EXPECT_EQ(l.bioName(), QStringLiteral("触控 ID"));

  // Refused: nothing changes, and a return right after the prompt does not
  // raise the epoch (no second prompt by itself).
  const int epoch = l.lockEpoch();
  EXPECT_FALSE(runTask(l.tryBio()));
  EXPECT_EQ(host->lastReason, QStringLiteral("解锁 Pavlor"));
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  // The boundary is inclusive. A return 1500 ms after the prompt leaves the epoch alone; one
  // millisecond later, at 1501, a leave and return raise it by one.
  clock.advance(1500ms);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  EXPECT_EQ(l.lockEpoch(), epoch);
  clock.advance(1ms);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::inactive);
  l.didChangeAppLifecycleState(AppLock::Lifecycle::resumed);
  EXPECT_EQ(l.lockEpoch(), epoch + 1);

  host->unlockAnswer = true;
  // Only 1501 ms of the 30 s lockout have passed, so it is the sensor and not the time that clears
  // the failures and the deadline.
  EXPECT_TRUE(runTask(l.tryBio()));
  EXPECT_FALSE(l.locked());
  EXPECT_EQ(l.failures(), 0);
  EXPECT_EQ(l.waitUntil(), 0);
  // Unlocked, the lock screen's prompt is refused without asking.
  const int asks = host->unlockAsks;
  // unlockAnswer is still true, so the false comes from the lock itself, and the unchanged count
  // shows that the host was not asked.
  EXPECT_FALSE(runTask(l.tryBio()));
  EXPECT_EQ(host->unlockAsks, asks);
  // The confirmation asks with its own reason and unlocks nothing.
  EXPECT_TRUE(runTask(l.confirmWithBio()));
  EXPECT_EQ(host->lastReason, QStringLiteral("确认是你本人"));
}

TEST_F(Lock, BiometricNamesByKind) {
  const QList<QPair<QString, QString>> table = {{"face", "面容 ID"},
                                                {"touch", "触控 ID"},
                                                {"bio", "指纹或面部解锁"},
                                                {"hello", "Windows Hello"},
                                                {"iris", ""},
                                                {"", ""}};
  for (const auto& [kind, name] : table) {
    host->kind = kind;
    // A fresh start picks up each kind. No record is stored, so the name does not depend on a
    // passcode; a kind without a name, such as iris, gives an empty text.
    AppLock& l = start();
    EXPECT_EQ(l.bioName(), name) << kind.toStdString();
  }
}

// The real channel with a host that does not implement the biometric
// methods yet: no sensor, and a prompt reads as refused.
TEST_F(Lock, AHostWithoutBiometricsOffersNone) {
  engine::BinaryMessenger hostEnd, appEnd;
  engine::BinaryMessenger::connectPair(&hostEnd, &appEnd);
  auto appEnds = std::make_unique<AppEnds>(&appEnd);
  engine::MethodChannel media(&hostEnd, QString::fromLatin1(native_channels::kMedia));
  QStringList asked;
  media.setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    asked << QString::fromStdString(call.method);
    result->notImplemented();
  });
  storeRecord(QStringLiteral("1234"), {{"bio", true}});
  // Built here and not by start(), which would put the fake host in place of the channel.
  lock = std::make_unique<AppLock>(clock, LockHost::mediaChannel(appEnds->media()));
  runTask(lock->load());
  // The wait proves that the question reached the host end, and the drain after it lets the
  // refusal travel back before the kind is checked.
  ASSERT_TRUE(test_support::spinUntil([&] { return asked.contains(QStringLiteral("bioKind")); }));
  test_support::drainEvents();
  EXPECT_EQ(lock->bioKind(), QString());
  EXPECT_FALSE(lock->bio());
  EXPECT_FALSE(runTask(lock->tryBio()));
  EXPECT_TRUE(asked.contains(QStringLiteral("lockCover")));

  // A host that has a sensor: the prompt carries the reason and fallback.
  engine::EncodableValue lastArgs;
  media.setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method == "bioKind") return result->success(engine::EncodableValue("touch"));
    if (call.method == "bioUnlock") {
      lastArgs = call.arguments;
      return result->success(engine::EncodableValue(true));
    }
    result->success();
  });
  // Asks for the kind again without a restart; the stored biometric choice can then take effect.
  runTask(lock->refreshBio());
  EXPECT_EQ(lock->bioKind(), QStringLiteral("touch"));
  EXPECT_TRUE(runTask(lock->tryBio()));
  EXPECT_EQ(lastArgs, engine::encodableMap({{"reason", "解锁 Pavlor"}, {"fallback", "输入密码"}}));
  // The channel objects are locals and go out of scope before TearDown runs, so the lock that
  // calls through them has to go now.
  lock.reset();
}

}  // namespace
