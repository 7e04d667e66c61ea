// An account view's hold on the host's call events, with the host on the
// engine's other end and the push-token registrations going to the local
// service.
#include <memory>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "call_state.h"
#include "calls/call_host_events.h"
#include "core/endpoints.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "local_service.h"
#include "test_support.h"

using engine::EncodableValue;
using json_read::Json;
using social_test::FakeHttp;

namespace {

class CallHostEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    http.forward = true;
    engine::BinaryMessenger::connectPair(&appEnd, &hostEnd);
    channels = std::make_unique<NativeChannels>(&appEnd);
    native = std::make_unique<CallNative>(channels.get());
    hostCall = std::make_unique<engine::MethodChannel>(&hostEnd, native_channels::kCall);
    // As the application's entry does, before any account view stands.
    native->listen();
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
  }
  void TearDown() override {
    test_support::drainEvents();
    native.reset();
    channels.reset();
  }

  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  // A call from the host, as a host with call events would make it.
  void event(const std::string& method, const EncodableValue& argument = {}) {
    hostCall->invokeMethod(method, argument);
    test_support::drainEvents();
  }

  // A view that notes every event it is handed as "method|argument".
  std::unique_ptr<CallHostEvents> view(const Session& session, QStringList& heard) {
    return std::make_unique<CallHostEvents>(*native, NetLine(http, systemClock(), endpoints), session,
                                            [&heard](const QString& m, const QString& a) { heard << m + "|" + a; });
  }

  // The push tokens sent, in the order they went.
  QStringList tokensSent() const {
    QStringList out;
    for (const FakeHttp::Sent& s : http.sent) {
      if (s.path().endsWith(QStringLiteral("/call/voip"))) out << QString::fromStdString(s.body().value("token", ""));
    }
    return out;
  }

  // The push tokens the service took, as "user|token".
  QStringList registered() {
    QStringList out;
    for (const auto& r : localservice::CallState::of(service.state()).voipTokens) {
      out << r.userID + "|" + QString::fromStdString(r.body.value("token", ""));
    }
    return out;
  }

  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  FakeHttp http;
  engine::BinaryMessenger appEnd;
  engine::BinaryMessenger hostEnd;
  std::unique_ptr<NativeChannels> channels;
  std::unique_ptr<CallNative> native;
  std::unique_ptr<engine::MethodChannel> hostCall;
  Session ann;
  Session bob;
};

TEST_F(CallHostEventsTest, EventsSentBeforeTheViewReachItInOrderAndThePushTokenIsTheAccountsOwn) {
  event("invite", engine::encodableMap({{"callID", "c1"}}));
  event("voipToken", EncodableValue("tok-1"));
  event("hangup");
  ASSERT_EQ(channels->heldCallCount(), 3u);

  QStringList heard;
  const auto annView = view(ann, heard);
  EXPECT_EQ(heard, QStringList({R"(invite|{"callID":"c1"})", "hangup|"}));
  ASSERT_TRUE(test_support::spinUntil([&] { return !registered().isEmpty(); }));
  test_support::drainEvents();
  EXPECT_EQ(registered(), QStringList({ann.userID + "|tok-1"}));
}

TEST_F(CallHostEventsTest, EveryReportedPushTokenIsRegisteredButAnEmptyOne) {
  QStringList heard;
  const auto annView = view(ann, heard);
  for (const char* token : {"tok-1", "tok-1", "", "tok-2", "tok-1"}) event("voipToken", EncodableValue(token));
  ASSERT_TRUE(test_support::spinUntil([&] { return registered().size() >= 4; }));
  test_support::drainEvents();
  EXPECT_EQ(tokensSent(), QStringList({"tok-1", "tok-1", "tok-2", "tok-1"}));
  EXPECT_EQ(registered().size(), 4);
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(CallHostEventsTest, AViewGoingUnbindsOnlyItselfAndLaterEventsWaitForTheNext) {
  QStringList older;
  QStringList newer;
  auto annView = view(ann, older);
  // An account switch makes the new view before the old one goes.
  auto bobView = view(bob, newer);
  annView.reset();
  event("mute", EncodableValue(true));
  EXPECT_EQ(newer, QStringList({"mute|true"}));

  // With no view left the events wait, reaching no view that went.
  bobView.reset();
  event("bringCall", EncodableValue("c2"));
  event("voipToken", EncodableValue("tok-9"));
  EXPECT_EQ(channels->heldCallCount(), 2u);
  EXPECT_TRUE(older.isEmpty());
  EXPECT_EQ(newer.size(), 1);

  QStringList next;
  const auto annAgain = view(ann, next);
  EXPECT_EQ(next, QStringList({"bringCall|c2"}));
  ASSERT_TRUE(test_support::spinUntil([&] { return !registered().isEmpty(); }));
  EXPECT_EQ(registered(), QStringList({ann.userID + "|tok-9"}));
}

TEST_F(CallHostEventsTest, ARegistrationOfAViewThatWentEndsUnsent) {
  http.hold = [](const net_client::HttpRequest& request) { return request.url.path().endsWith("/call/voip"); };
  QStringList heard;
  auto annView = view(ann, heard);
  event("voipToken", EncodableValue("tok-1"));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.count(QStringLiteral("/call/voip")) == 1; }));
  EXPECT_TRUE(http.sent[0].request.scope.alive());

  annView.reset();
  EXPECT_FALSE(http.sent[0].request.scope.alive());
  // The answer that comes late finds nobody waiting for it.
  http.reply(0, social_test::ok());
  social_test::settle();
  EXPECT_TRUE(registered().isEmpty());
}

}  // namespace
