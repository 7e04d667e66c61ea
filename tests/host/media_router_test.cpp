/*
 * Plays the application's side of the "pavlor/media" channel and checks what the host's router
 * answers. The argument readers are tested directly on a map; the other tests send a method name
 * through the fixture's messenger pair and compare the response. Calls in the other direction land
 * in `received`, which shows both that a network change was announced and that nothing was sent
 * when nothing should be. The network watch is one shared object that outlives a test, so the
 * tests that feed it readings reset it first.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/qv_args.h"
#include "host/qv_lock_auth.h"
#include "tests/host/media_channel_fixture.h"
#include "host/qv_net_watch.h"
#include "tests/support/test_support.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

// The host's router on one end of a messenger pair, the application's end on the other.
class MediaRouterTest : public MediaChannelTest {
 protected:
  // Replaces the base SetUp instead of calling it, because the bus has to be swapped after the
  // reset and before the application can make its first call.
  void SetUp() override {
    QVNative::reset();
    // No fingerprint reader, whatever this machine has.
    QVLockAuth::useBus(QDBusConnection(QStringLiteral("no bus")));
    connectMedia();
    appMedia->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      received.emplace_back(call.method, call.arguments);
      result->success();
    });
  }
  void TearDown() override {
    // The handler captures this fixture and writes to `received`, which is destroyed before the
    // base class's channel would be. Dropping the channel here ends the handler while its target
    // still exists.
    appMedia.reset();
    QVNative::reset();
    QVLockAuth::resetForTest();
  }

  // Calls made by the host to the application, as method and arguments, in order of arrival.
  std::vector<std::pair<std::string, EncodableValue>> received;
};

TEST(MediaArgs, EachKindTakesOnlyWhatItAccepts) {
  // The numbers sit on the edges of the conversions: 2^62 fits an integer but not a 32-bit one,
  // 2^53 + 1 is the first whole number a double cannot hold, and 1e300 is finite yet far beyond 64
  // bits.
  const EncodableValue args = engine::encodableMap({
      {"text", "a"},
      {"int", 7},
      {"big", EncodableValue::integer(std::int64_t{1} << 62)},
      {"near", EncodableValue::integer((std::int64_t{1} << 53) + 1)},
      {"whole", 12.0},
      {"frac", -2.75},
      {"inf", std::numeric_limits<double>::infinity()},
      {"nan", std::nan("")},
      {"huge", 1e300},
      {"flag", true},
      {"data", engine::EncodableBytes{1, 2}},
      {"list", engine::EncodableList{1}},
  });
  // Text: only a text.
  EXPECT_EQ(qv_args::text(args, "text"), QStringLiteral("a"));
  for (const char* key : {"int", "flag", "data", "absent"}) EXPECT_FALSE(qv_args::text(args, key)) << key;
  // Number: any numeric value, the fraction dropped; reals past 64 bits are absent.
  EXPECT_EQ(qv_args::number(args, "frac"), -2);
  // The -2.75 above became -2, so the fraction is cut toward zero; rounding down would have given
  // -3.
  EXPECT_EQ(qv_args::number(args, "whole"), 12);
  EXPECT_EQ(qv_args::number(args, "big"), std::int64_t{1} << 62);
  for (const char* key : {"inf", "nan", "huge", "text", "flag"}) EXPECT_FALSE(qv_args::number(args, key)) << key;
  // Integer: exactly an integer.
  EXPECT_EQ(qv_args::integer(args, "int"), 7);
  EXPECT_EQ(qv_args::integer(args, "whole"), 12);
  // Unlike number(), a fraction makes the value absent: -2.75 is refused here, while 12.0 passed
  // because nothing is lost.
  for (const char* key : {"frac", "inf", "nan", "huge", "text"}) EXPECT_FALSE(qv_args::integer(args, key)) << key;
  // Real: exactly representable.
  EXPECT_EQ(qv_args::real(args, "int"), 7.0);
  EXPECT_EQ(qv_args::real(args, "frac"), -2.75);
  // Size alone does not rule a value out: 2^62 is a power of two and exact in a double, whereas
  // 2^53 + 1 would turn into 2^53 and is refused.
  EXPECT_EQ(qv_args::real(args, "big"), std::ldexp(1.0, 62));
  EXPECT_FALSE(qv_args::real(args, "near"));
  EXPECT_FALSE(qv_args::real(args, "text"));
  // Bool and bytes.
  EXPECT_EQ(qv_args::boolean(args, "flag"), true);
  EXPECT_FALSE(qv_args::boolean(args, "int"));
  EXPECT_EQ(qv_args::bytes(args, "data"), QByteArray("\x01\x02", 2));
  EXPECT_FALSE(qv_args::bytes(args, "list"));
  // Not a map at all.
  EXPECT_FALSE(qv_args::text(EncodableValue("text"), "text"));
}

TEST_F(MediaRouterTest, ArgumentlessMethodsAnswerAtOnceWhateverTheyAreSent) {
  struct Case {
    const char* method;
    EncodableValue expected;
  };
  const std::vector<Case> cases = {
      {"keepAlive", {}}, {"stopAlive", {}},  {"lockCover", {}},    {"lockUncover", {}},
      {"voicePause", {}}, {"voiceResume", {}}, {"bioKind", ""},     {"bioUnlock", false},
      {"takeAlert", ""}, {"netState", true}, {"openNotifySettings", {}},
  };
  // Null, a text and a list are all something other than a map. Each goes to all 11 methods, and
  // the expected value is the same each time.
  for (const EncodableValue& args : {EncodableValue(), EncodableValue("not a map"), EncodableValue(engine::EncodableList{1})}) {
    for (const Case& c : cases) {
      const MethodResponse r = call(c.method, args);
      EXPECT_TRUE(r.ok()) << c.method;
      // An expected `{}` is a null value: success with nothing to report. The empty text and the
      // false of the two bio methods go with the missing bus from SetUp.
      EXPECT_EQ(r.value, c.expected) << c.method;
    }
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(MediaRouterTest, VoiceRateTakesAnyNumberAndIgnoresTheRest) {
  for (const EncodableValue& rate : {EncodableValue(2), EncodableValue(1.5), EncodableValue("fast"), EncodableValue()}) {
    const MethodResponse r = call("voiceRate", engine::encodableMap({{"rate", rate}}));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.value.isNull());
  }
}

TEST_F(MediaRouterTest, MediaWorkRequiresATextPath) {
  answerMs = test_support::kRealWorkMs;  // the first video call loads FFmpeg
  QTemporaryDir dir;
  const QString file = dir.filePath("x.mp4");
  // The file exists but holds no video, so a call that gets past the argument check has something
  // to open and little to work on.
  QFile made(file);
  ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  made.write("not a video");
  made.close();
  for (const char* method : {"trim", "videoThumbs", "compressImage", "readQr", "videoFrame"}) {
    // No arguments, a number, a null, a key with the wrong capital, and a map without the key: all
    // must give the same error.
    for (const EncodableValue& args :
         {EncodableValue(), engine::encodableMap({{"path", 5}}), engine::encodableMap({{"path", EncodableValue()}}),
          engine::encodableMap({{"Path", file.toStdString()}}), engine::encodableMap({{"bytes", QByteArray("x")}})}) {
      const MethodResponse r = call(method, args);
      EXPECT_EQ(r.kind, MethodResponse::Kind::Error) << method;
      EXPECT_EQ(r.errorCode, "bad_args");
      EXPECT_EQ(r.errorMessage, "参数不对");
      EXPECT_TRUE(r.errorDetails.isNull());
    }
    // With a path the call passes the router.
    EXPECT_NE(call(method, engine::encodableMap({{"path", file.toStdString()}})).errorCode, "bad_args") << method;
  }
}

TEST_F(MediaRouterTest, NamesAreMatchedExactly) {
  for (const char* method : {"Notify", "takealert", "nope", "", "appDirs "}) {
    EXPECT_EQ(call(method).kind, MethodResponse::Kind::NotImplemented) << method;
  }
  // Pins the size of the method table: adding or removing a method means changing this number too.
  EXPECT_EQ(QVNative::mediaMethods().size(), 34u);
}

TEST_F(MediaRouterTest, AppDirsNamesTheProgramsFoldersWithoutMakingThem) {
  const MethodResponse r = call("appDirs");
  ASSERT_TRUE(r.ok());
  const EncodableValue* docs = r.value.find("docs");
  const EncodableValue* cache = r.value.find("cache");
  ASSERT_TRUE(docs && cache && docs->isString() && cache->isString());
  EXPECT_EQ(docs->asQString(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("Pavlor"));
  EXPECT_EQ(cache->asQString(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath("Pavlor"));
  // Exactly the two keys checked above; a third folder in the answer would fail here.
  EXPECT_EQ(r.value.asMap().size(), 2u);
}

TEST_F(MediaRouterTest, NetworkChangesAfterTheFirstReadingReachTheApplication) {
  QVNetWatch& watch = QVNetWatch::shared();
  // The watch keeps its last reading across tests, and without this the offline reading below
  // might not count as the first.
  watch.resetForTest();
  EXPECT_EQ(call("netState").value, EncodableValue(true));  // before any reading

  watch.observe(false, "");  // starting offline: recorded, not sent
  EXPECT_EQ(call("netState").value, EncodableValue(false));
  watch.observe(false, "");  // the same state twice
  watch.observe(true, "wifi");
  watch.observe(true, "wifi");
  watch.observe(true, "wiredEthernet");  // Wi-Fi gone, cable still up
  watch.observe(false, "");
  // Of the six readings three are announced: going online, moving from Wi-Fi to cable while still
  // online, and going offline. Waiting for three and then draining lets a surplus fourth show up
  // in the comparison.
  ASSERT_TRUE(test_support::spinUntil([&] { return received.size() >= 3; }));
  test_support::drainEvents();
  std::vector<std::pair<std::string, EncodableValue>> expected = {
      {"netChanged", true}, {"netChanged", true}, {"netChanged", false}};
  EXPECT_EQ(received, expected);
  EXPECT_EQ(call("netState").value, EncodableValue(false));
}

TEST_F(MediaRouterTest, TheFirstReadingOnlineSendsNothing) {
  QVNetWatch& watch = QVNetWatch::shared();
  watch.resetForTest();
  watch.observe(true, "wifi");
  // There is no call to wait for, so pending events are run through before `received` is checked
  // for being empty.
  test_support::drainEvents();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(call("netState").value, EncodableValue(true));
}

}  // namespace
