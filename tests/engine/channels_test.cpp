/*
 * Exercises method calls, event streams and the engine's run-once entry against in-process
 * messengers. A host and an app messenger are joined as a pair, and a channel of the same name on
 * each side lets a call go one way and its answer or events come back. Delivery waits for the
 * event loop, so the tests spin until a flag set by a callback changes, and drain the loop before
 * checking that something did not happen.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "test_support.h"

using namespace engine;

namespace {

// The messengers must outlive the channels built on their addresses, so each test declares its
// Pipe first and it is destroyed last.
struct Pipe {
  BinaryMessenger host;
  BinaryMessenger app;
  Pipe() { BinaryMessenger::connectPair(&host, &app); }
};

// Turns the asynchronous call into a blocking one by spinning the event loop until the callback
// has filled `got`. If nothing arrives the expectation fails and an error with code "timeout" is
// returned, so the caller's own checks still have a response to look at.
MethodResponse callAndWait(MethodChannel& ch, const std::string& method, const EncodableValue& args = {}) {
  std::optional<MethodResponse> got;
  ch.invokeMethod(method, args, [&](MethodResponse r) { got = std::move(r); });
  EXPECT_TRUE(test_support::spinUntil([&] { return got.has_value(); }));
  return got.value_or(MethodResponse::error("timeout", ""));
}

}  // namespace

TEST(MethodChannel, SuccessErrorAndNotImplemented) {
  Pipe pipe;
  MethodChannel hostSide(&pipe.host, "pavlor/media");
  MethodChannel appSide(&pipe.app, "pavlor/media");
  hostSide.setMethodCallHandler([](const MethodCall& call, SharedMethodResult result) {
    if (call.method == "echo") {
      result->success(call.arguments);
    } else if (call.method == "fail") {
      result->error("bad_args", "参数不对");
    } else if (call.method == "twice") {
      result->success(1);
      result->success(2);  // ignored: one answer only
    } else if (call.method == "drop") {
      // no answer at all
    } else {
      result->notImplemented();
    }
  });

  auto echo = callAndWait(appSide, "echo", encodableMap({{"k", "v"}}));
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(*echo.value.find("k"), EncodableValue("v"));

  auto fail = callAndWait(appSide, "fail");
  EXPECT_EQ(fail.kind, MethodResponse::Kind::Error);
  EXPECT_EQ(fail.errorCode, "bad_args");

  EXPECT_EQ(callAndWait(appSide, "twice").value, EncodableValue(1));
  // The "drop" handler returns without touching its result; the caller still gets an answer, an
  // error with code no_reply, rather than waiting forever.
  EXPECT_EQ(callAndWait(appSide, "drop").errorCode, "no_reply");
  EXPECT_EQ(callAndWait(appSide, "other").kind, MethodResponse::Kind::NotImplemented);

  // A channel nobody serves answers not-implemented.
  MethodChannel nobody(&pipe.app, "pavlor/none");
  EXPECT_EQ(callAndWait(nobody, "x").kind, MethodResponse::Kind::NotImplemented);
}

TEST(MethodChannel, DeliveryIsAsynchronousAndCopied) {
  Pipe pipe;
  MethodChannel hostSide(&pipe.host, "c");
  MethodChannel appSide(&pipe.app, "c");
  bool handled = false;
  hostSide.setMethodCallHandler([&](const MethodCall&, SharedMethodResult result) {
    handled = true;
    result->success();
  });
  bool answered = false;
  appSide.invokeMethod("m", {}, [&](MethodResponse) { answered = true; });
  EXPECT_FALSE(handled);  // never re-entrant into the caller
  ASSERT_TRUE(test_support::spinUntil([&] { return answered; }));
  EXPECT_TRUE(handled);
}

TEST(MethodChannel, ReplyAfterCallerIsGoneIsDropped) {
  Pipe pipe;
  MethodChannel hostSide(&pipe.host, "c");
  SharedMethodResult kept;
  hostSide.setMethodCallHandler([&](const MethodCall&, SharedMethodResult result) { kept = result; });
  bool answered = false;
  {
    auto app = std::make_unique<BinaryMessenger>();
    // Pairs the host with a messenger that lives only in this block, in place of pipe.app. At the
    // closing brace the channel goes first, then its messenger.
    BinaryMessenger::connectPair(&pipe.host, app.get());
    MethodChannel appSide(app.get(), "c");
    appSide.invokeMethod("m", {}, [&](MethodResponse) { answered = true; });
    // Leave the block only once the host holds the result, so the call is still open when its
    // caller disappears.
    ASSERT_TRUE(test_support::spinUntil([&] { return kept != nullptr; }));
  }
  kept->success(1);
  // Gives a reply that was wrongly delivered the chance to run before the flag is checked.
  test_support::drainEvents();
  EXPECT_FALSE(answered);
}

namespace {

// Keeps the sink it is handed so that a test can send events from outside the handler. The sink is
// null before a listen is accepted and again after a cancel, which is what the tests wait on.
class Counter : public StreamHandler {
 public:
  std::unique_ptr<EventSink> sink;
  int cancels = 0;
  bool refuse = false;
  std::optional<StreamHandlerError> onListen(const EncodableValue&, std::unique_ptr<EventSink> events) override {
    if (refuse) return StreamHandlerError{"busy", "no", {}};
    sink = std::move(events);
    return std::nullopt;
  }
  std::optional<StreamHandlerError> onCancel(const EncodableValue&) override {
    ++cancels;
    sink.reset();
    return std::nullopt;
  }
};

}  // namespace

TEST(EventChannel, ListenEventsErrorsEndAndCancel) {
  Pipe pipe;
  Counter handler;
  EventChannel serving(&pipe.host, "pavlor/inbox");
  serving.setStreamHandler(&handler);

  EventStream stream(&pipe.app, "pavlor/inbox");
  std::vector<EncodableValue> events;
  std::vector<std::string> errors;
  bool ended = false;
  stream.listen({}, [&](const EncodableValue& e) { events.push_back(e); },
                [&](const MethodResponse& r) { errors.push_back(r.errorCode); }, [&] { ended = true; });
  // The listen request crosses the pair asynchronously; until it is handled there is no sink to
  // send through.
  ASSERT_TRUE(test_support::spinUntil([&] { return handler.sink != nullptr; }));
  handler.sink->success(encodableMap({{"type", "enter"}}));
  handler.sink->error("oops", "bad");
  handler.sink->endOfStream();
  handler.sink->success(1);  // after the end: not sent
  ASSERT_TRUE(test_support::spinUntil([&] { return ended; }));
  // The end has been seen, but an event sent after it would arrive later; draining first makes the
  // count of one meaningful.
  test_support::drainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].find("type"), EncodableValue("enter"));
  EXPECT_EQ(errors, std::vector<std::string>{"oops"});

  // Cancelling still reaches the handler although the stream has already ended.
  stream.cancel();
  ASSERT_TRUE(test_support::spinUntil([&] { return handler.cancels == 1; }));
}

TEST(EventChannel, RefusedListenReachesOnError) {
  Pipe pipe;
  Counter handler;
  handler.refuse = true;
  EventChannel serving(&pipe.host, "s");
  serving.setStreamHandler(&handler);
  EventStream stream(&pipe.app, "s");
  std::string code;
  // No event callback is given: a refused listen reports through the error callback alone.
  stream.listen({}, {}, [&](const MethodResponse& r) { code = r.errorCode; });
  ASSERT_TRUE(test_support::spinUntil([&] { return !code.empty(); }));
  EXPECT_EQ(code, "busy");
}

TEST(Engine, RunsAnEntryOnceAndShowsItsRoot) {
  Engine engine;
  // Static because a lambda converted to a plain function pointer cannot capture a local.
  static Engine* seen = nullptr;
  auto entry = +[](Engine* e) {
    seen = e;
    e->view()->setRootWidget(new QWidget);
    return 0;
  };
  EXPECT_TRUE(engine.runEntry(entry));
  EXPECT_EQ(seen, &engine);
  EXPECT_NE(engine.view()->rootWidget(), nullptr);
  EXPECT_FALSE(engine.runEntry(entry));

  Engine missing;
  // A library that cannot be loaded makes run() return false and leaves a text in lastError().
  EXPECT_FALSE(missing.run("/nonexistent/libpavlor_app.so"));
  EXPECT_FALSE(missing.lastError().isEmpty());
}
