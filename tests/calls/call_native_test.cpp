/*
 * Drives CallNative against a host that lives in the same process. A call goes from CallNative
 * through NativeChannels and a connected pair of messengers to RecordingHost, which notes it and
 * answers from tables the test fills in. The tests then compare the noted calls, the fallback
 * pings or the awaited result. Host events take the opposite way and end in the action bound with
 * bindAction, or are held until one is bound. Delivery needs the event loop, so a test drains it
 * or waits on a task before it reads what arrived.
 */
#include <memory>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>

#include "calls/call_native.h"
#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "test_support.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// One call as it reached the host, kept whole so that a test can compare the arguments for
// equality and notice an extra key as well as a lacking one.
struct Sent {
  std::string method;
  EncodableValue arguments;
};

// The host's end of the engine: records what the application sends on
// "pavlor/call" and "pavlor/media" and answers as told.
class RecordingHost {
 public:
  // Members are initialised before this body runs, so `channels` already holds app_ when the pair
  // is connected. Both handlers capture `this`, so the object has to stay at the address where it
  // was built.
  RecordingHost() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    call_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kCall);
    // The call is noted before an answer is chosen, so a refused call still shows in `calls`.
    // `missing` is looked up before `failing`, and both before `answers`; a method in none of them
    // succeeds with a default EncodableValue, because QHash::value gives one for an absent key.
    call_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.append({call.method, call.arguments});
      const QString method = QString::fromStdString(call.method);
      if (missing.contains(method)) return result->notImplemented();
      if (failing.contains(method)) return result->error("failed", "the host failed");
      result->success(answers.value(method));
    });
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    // Only a "ping" with a string under "sound" leaves a trace. Other calls on this channel still
    // succeed, so the sender never sees a failure here.
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      const EncodableValue* sound = call.arguments.find("sound");
      if (call.method == "ping" && sound && sound->isString()) pings.append(sound->asQString());
      result->success();
    });
  }

  // Calls the application on "pavlor/call", as a host with call events would.
  void event(const std::string& method, const EncodableValue& argument = {}) {
    // No result callback is passed, so a test judges an event by what the application does with
    // it, not by its reply.
    call_->invokeMethod(method, argument);
  }

  QList<Sent> calls;
  QStringList pings;
  // These tables stay as they are until the test changes them; one that runs several rounds on the
  // same host has to clear them itself.
  QSet<QString> missing;
  QSet<QString> failing;
  QHash<QString, EncodableValue> answers;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<engine::MethodChannel> call_;
  std::unique_ptr<engine::MethodChannel> media_;

 public:
  // Declared after app_ because it keeps to that messenger: members are destroyed in reverse, so
  // the channels go before the messenger they were given.
  NativeChannels channels{&app_};
};

// Googletest builds a new fixture for each test, so no ringtone, binding or held event carries
// over. `native` comes after `host` since it takes a pointer into it and must be destroyed first.
class CallNativeTest : public ::testing::Test {
 protected:
  RecordingHost host;
  CallNative native{&host.channels};
};

EncodableValue mapOf(std::initializer_list<std::pair<std::string, EncodableValue>> entries) {
  return engine::encodableMap(entries);
}

// The ringtone is set before the table runs because the ringStart row expects "ring_luna" in its
// arguments. That row must also stay ahead of the setRingtone row, which changes the tone to
// "ring_kuma". The call sent by this first line is drained here and wiped by the first clear() in
// the loop.
TEST_F(CallNativeTest, EveryOperationSendsItsMethodAndExactArguments) {
  native.setRingtone(QStringLiteral("ring_luna"));
  test_support::drainEvents();
  struct Row {
    std::function<void()> run;
    std::string method;
    EncodableValue arguments;
  };
  // Arguments are compared exactly, which fixes the optional ones too: an empty face leaves the
  // "face" key out, while openSettings without a pane still sends "what" with an empty string. The
  // two awaited operations drop their result, since only the message counts here.
  const QList<Row> rows = {
      {[&] { native.keepAwake(true); }, "keepAwake", mapOf({{"on", true}})},
      {[&] { native.ended(); }, "ended", {}},
      {[&] { native.playCue(QStringLiteral("hangup")); }, "playCue", mapOf({{"name", "hangup"}})},
      {[&] { native.setProximity(false); }, "setProximity", mapOf({{"on", false}})},
      {[&] { native.ringStart(true); }, "ringStart", mapOf({{"outgoing", true}, {"sound", "ring_luna"}})},
      {[&] { native.ringStop(); }, "ringStop", {}},
      {[&] { native.setRingtone(QStringLiteral("ring_kuma")); }, "setRingtone", mapOf({{"sound", "ring_kuma"}})},
      {[&] { native.showOutgoing(QStringLiteral("c1"), QStringLiteral("http://f/a.png"), QStringLiteral("Ann"), true); },
       "outgoing",
       mapOf({{"callID", "c1"}, {"name", "Ann"}, {"video", true}, {"face", "http://f/a.png"}})},
      {[&] { native.showIncoming(QStringLiteral("c2"), QString(), QStringLiteral("Bob"), false); },
       "incoming",
       mapOf({{"callID", "c2"}, {"name", "Bob"}, {"video", false}})},
      {[&] { native.connected(); }, "connected", {}},
      {[&] { (void)QCoro::waitFor(native.requestMedia(true)); }, "requestMedia", mapOf({{"video", true}})},
      {[&] { (void)QCoro::waitFor(native.mediaStatus()); }, "mediaStatus", {}},
      {[&] { native.openSettings(); }, "openSettings", mapOf({{"what", ""}})},
      {[&] { native.openSettings(QStringLiteral("cam")); }, "openSettings", mapOf({{"what", "cam"}})},
      {[&] { native.setSpeaker(true); }, "setSpeaker", mapOf({{"on", true}})},
  };
  for (const Row& row : rows) {
    host.calls.clear();
    row.run();
    test_support::drainEvents();
    // A fatal check, as calls[0] below must not be read from an empty list. It also catches an
    // operation that sends twice.
    ASSERT_EQ(host.calls.size(), 1) << row.method;
    EXPECT_EQ(host.calls[0].method, row.method);
    EXPECT_EQ(host.calls[0].arguments, row.arguments) << row.method;
  }
  // The host accepted every call in the table, so no fallback sound may have been asked for.
  EXPECT_TRUE(host.pings.isEmpty());
}

TEST_F(CallNativeTest, AHostThatCannotPlayFallsBackToPlainSounds) {
  native.setRingtone(QStringLiteral("ring_luna"));
  // Two rounds, one with "not implemented" and one with an error, must end alike. The sets are
  // emptied in between because a name left in `missing` would win over the same name in `failing`,
  // and the second round would repeat the first.
  for (const bool notImplemented : {true, false}) {
    host.pings.clear();
    host.missing.clear();
    host.failing.clear();
    for (const char* method : {"playCue", "ringStart", "requestMedia"}) {
      (notImplemented ? host.missing : host.failing).insert(QString::fromLatin1(method));
    }
    native.playCue(QStringLiteral("hangup"));
    native.playCue(QStringLiteral("connect"));
    native.ringStart(false);
    // The stored true is never sent: the handler refuses the method before it looks at `answers`.
    // The false below therefore comes from the refusal.
    host.answers.insert(QStringLiteral("requestMedia"), true);
    EXPECT_FALSE(QCoro::waitFor(native.requestMedia(false)));
    // The fallback follows a refusal that has to travel back first, hence the wait for three
    // pings. The drain after it gives an unwanted fourth a chance to arrive, so that the exact
    // comparison would catch it.
    ASSERT_TRUE(test_support::spinUntil([&] { return host.pings.size() >= 3; }));
    test_support::drainEvents();
    // "hangup" becomes "drop", "connect" becomes "soft", and ringStart falls back to the name of
    // the chosen ringtone.
    EXPECT_EQ(host.pings, QStringList({"drop", "soft", "ring_luna"})) << notImplemented;
  }
}

TEST_F(CallNativeTest, RequestMediaIsTrueOnlyForTheBooleanTrue) {
  // Nothing is converted: a null, a map holding a true and the string "true" all count as refused,
  // so a host that answers in an unexpected shape never lets a call through.
  const QList<std::pair<EncodableValue, bool>> answers = {
      {EncodableValue(true), true},
      {EncodableValue(false), false},
      {EncodableValue(), false},
      {mapOf({{"granted", true}}), false},
      {EncodableValue("true"), false},
  };
  for (const auto& [answer, expected] : answers) {
    host.answers.insert(QStringLiteral("requestMedia"), answer);
    EXPECT_EQ(QCoro::waitFor(native.requestMedia(true)), expected);
  }
}

TEST_F(CallNativeTest, MediaStatusReadsLeniently) {
  using Status = call_native::MediaStatus;
  const QString undetermined = QStringLiteral("undetermined");
  // The Status initialisers run active, cam, mic, so the first row's "denied" is the camera. In a
  // map, an absent device reads "undetermined" and `active` stays true unless it is the boolean
  // false; the string "false" leaves it true. An answer that is no map gives a default Status.
  const QList<std::pair<EncodableValue, Status>> answers = {
      {mapOf({{"mic", "granted"}, {"cam", "denied"}, {"active", true}}),
       Status{true, QStringLiteral("denied"), QStringLiteral("granted")}},
      {mapOf({}), Status{true, undetermined, undetermined}},
      {mapOf({{"active", false}}), Status{false, undetermined, undetermined}},
      {mapOf({{"active", "false"}, {"mic", "restricted"}}), Status{true, undetermined, QStringLiteral("restricted")}},
      {EncodableValue(engine::EncodableList{EncodableValue("granted")}), Status{}},
      {EncodableValue("granted"), Status{}},
  };
  for (const auto& [answer, expected] : answers) {
    host.answers.insert(QStringLiteral("mediaStatus"), answer);
    EXPECT_EQ(QCoro::waitFor(native.mediaStatus()), expected);
  }
  // The last answer of the table is still stored, but `failing` is checked before it, so the host
  // now replies with an error. It must read the same as an answer of the wrong shape.
  host.failing.insert(QStringLiteral("mediaStatus"));
  EXPECT_EQ(QCoro::waitFor(native.mediaStatus()), Status{});
}

// The replacement happens before sending and is also what the object remembers, so host and
// application agree on the tone: "ring_nope" appears in neither.
TEST_F(CallNativeTest, AnUnknownRingtoneIsSentAsTheFallbackRing) {
  native.setRingtone(QStringLiteral("ring_nope"));
  test_support::drainEvents();
  ASSERT_EQ(host.calls.size(), 1);
  EXPECT_EQ(host.calls[0].arguments, mapOf({{"sound", "ring_atria"}}));
  EXPECT_EQ(native.ringtone(), QStringLiteral("ring_atria"));
}

TEST_F(CallNativeTest, HostEventsWaitForTheFirstSessionAndAnOlderOneCannotUnbindANewer) {
  // Listening without a bound action makes the channels hold what comes in. The count of three
  // below is the proof that none of the events was dropped.
  native.listen();
  host.event("voipToken", EncodableValue("tok-1"));
  host.event("invite", mapOf({{"callID", "c1"}, {"video", true}}));
  host.event("hangup");
  test_support::drainEvents();
  EXPECT_EQ(host.channels.heldCallCount(), 3u);

  // A second listen (a session built later) must neither drop nor replay them.
  native.listen();
  EXPECT_EQ(host.channels.heldCallCount(), 3u);

  QStringList first;
  // The held events are handed over inside bindAction, in the order they came: `first` is checked
  // with no drain in between. Arguments arrive as text, a string as it is, a map as compact JSON
  // and an absent argument as an empty string.
  const auto older = native.bindAction([&](const QString& m, const QString& a) { first << m + "|" + a; });
  EXPECT_EQ(first, QStringList({"voipToken|tok-1", R"(invite|{"callID":"c1","video":true})", "hangup|"}));

  QStringList second;
  // The later binding takes over from the earlier one. Unbinding with the older ticket then
  // changes nothing, so a session that ends late can't cut off its successor, and "mute" still
  // reaches `second`.
  const auto newer = native.bindAction([&](const QString& m, const QString& a) { second << m + "|" + a; });
  native.unbindAction(older);
  host.event("mute", EncodableValue(true));
  test_support::drainEvents();
  EXPECT_EQ(second, QStringList({"mute|true"}));
  EXPECT_EQ(first.size(), 3);

  // This ticket is the current one, so the binding really goes. The next event is held again,
  // which the count of one shows, and does not reach the old action.
  native.unbindAction(newer);
  host.event("die");
  test_support::drainEvents();
  EXPECT_EQ(second.size(), 1);
  EXPECT_EQ(host.channels.heldCallCount(), 1u);
}

TEST_F(CallNativeTest, EventsComingAfterTheBoundSideWentWaitForTheNextOne) {
  QStringList heard;
  {
    // Shares host.channels with the fixture's `native` and is destroyed at the end of the block
    // without unbinding, so its destructor has to release the action.
    CallNative older(&host.channels);
    older.listen();
    older.bindAction([&](const QString& m, const QString&) { heard << m; });
    host.event("invite");
    test_support::drainEvents();
    EXPECT_EQ(heard, QStringList({"invite"}));
    // Still bound as it goes: nothing may reach it afterwards.
  }
  host.event("hangup");
  test_support::drainEvents();
  EXPECT_EQ(heard, QStringList({"invite"}));
  EXPECT_EQ(host.channels.heldCallCount(), 1u);

  QStringList later;
  // `native` never called listen() in this test, yet it receives the held "hangup": held events
  // belong to the shared channels, not to the object that started listening.
  native.bindAction([&](const QString& m, const QString&) { later << m; });
  EXPECT_EQ(later, QStringList({"hangup"}));
}

TEST_F(CallNativeTest, WithoutChannelsEveryOperationGivesItsFallback) {
  // With no channels there is nobody to ask, so each operation must return at once with a fixed
  // result: the tone is still remembered, media is refused and the status is the default one.
  CallNative none(nullptr);
  none.setRingtone(QStringLiteral("ring_luna"));
  EXPECT_EQ(none.ringtone(), QStringLiteral("ring_luna"));
  none.playCue(QStringLiteral("hangup"));
  none.ringStart(true);
  none.keepAwake(true);
  none.listen();
  EXPECT_FALSE(QCoro::waitFor(none.requestMedia(true)));
  EXPECT_EQ(QCoro::waitFor(none.mediaStatus()), call_native::MediaStatus{});
  const auto ticket = none.bindAction([](const QString&, const QString&) {});
  // Zero is not a valid ticket even here, so a caller can keep and hand back the number without a
  // special case.
  EXPECT_NE(ticket, 0u);
  none.unbindAction(ticket);
  test_support::drainEvents();
  // Another side's host hears nothing of a side without ends.
  EXPECT_TRUE(host.pings.isEmpty());
  EXPECT_TRUE(host.calls.isEmpty()) << "nothing went to a host's call channel";
}

}  // namespace
