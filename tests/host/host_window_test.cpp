/*
 * Drives a real main window, the application delegate and the message channels inside one test
 * process, with the test playing the application library. Links go in through the delegate, which
 * leaves a pending target in QVNative's static state and also sends it over "pavlor/media"; tests
 * observe both routes. Calls and replies cross by way of the event loop, so checks come after
 * draining events or spinning on a condition. Because QVNative's state outlives a single test, it
 * is reset around them. The remaining tests cover window size, hiding, reopening and frame
 * storage, scheme parsing, and how the channels answer unknown methods.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include "app_delegate.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "inbox_bridge.h"
#include "main_window.h"
#include "qv_native.h"
#include "test_support.h"

using engine::EncodableValue;
using engine::MethodResponse;

namespace {

// Turns an asynchronous call into a blocking one by spinning the event loop until the reply
// callback has filled `got`. If no reply comes, the expectation fails without stopping the test,
// and the caller gets an error response named "timeout" to compare instead of an empty optional.
MethodResponse callAndWait(engine::MethodChannel& channel, const std::string& method,
                           const EncodableValue& args = {}) {
  std::optional<MethodResponse> got;
  channel.invokeMethod(method, args, [&](MethodResponse r) { got = std::move(r); });
  EXPECT_TRUE(test_support::spinUntil([&] { return got.has_value(); }));
  return got.value_or(MethodResponse::error("timeout", ""));
}

// Hidden windows are counted too, since topLevelWidgets() lists them; this is how a reopen that
// built a second window would be noticed.
int mainWindowCount() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<MainWindow*>(widget)) ++count;
  }
  return count;
}

// A host window with the application's side of "pavlor/media" standing in for
// the application library, recording what the host sends it.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QVNative::reset();
    ASSERT_TRUE(dir.isValid());
  }
  // Runs while the window and channel members are still alive, as googletest destroys the fixture
  // object only after TearDown.
  void TearDown() override { QVNative::reset(); }

  // Kept out of SetUp so that a test can prepare stored settings or deliver a link before the
  // window exists.
  void openWindow() {
    window = std::make_unique<MainWindow>(dir.filePath(QStringLiteral("host.conf")));
    media = std::make_unique<engine::MethodChannel>(window->engine()->appMessenger(), "pavlor/media");
    media->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      received.push_back(call);
      // Answers at once, so the host's call completes rather than staying open.
      result->success();
    });
  }

  // An "openThread" call whose argument is not a string is left out, so it shows up as a missing
  // target in the comparison.
  std::vector<std::string> openThreadTargets() const {
    std::vector<std::string> targets;
    for (const auto& call : received) {
      if (call.method == "openThread" && call.arguments.isString()) targets.push_back(call.arguments.asString());
    }
    return targets;
  }

  // Declared first and so destroyed last: the directory holding host.conf outlasts the window that
  // was given its path.
  QTemporaryDir dir;
  AppDelegate delegate;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<engine::MethodChannel> media;
  std::vector<engine::MethodCall> received;
};

const QString& scheme() { return AppDelegate::linkScheme(); }

}  // namespace

using MainWindowTest = HostFixture;

TEST_F(MainWindowTest, CannotBeResizedBelowTheMinimum) {
  openWindow();
  window->show();
  EXPECT_EQ(window->minimumSize(), QSize(420, 560));
  window->resize(200, 300);
  test_support::drainEvents();
  // At least, not exactly: the request for 200 by 300 must be held to the minimum, but the
  // platform may choose something larger.
  EXPECT_GE(window->width(), 420);
  EXPECT_GE(window->height(), 560);
}

TEST_F(MainWindowTest, ClosingHidesAndReopenShowsTheSameWindowAtTheSameFrame) {
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  openWindow();
  window->show();
  window->setGeometry(QRect(60, 70, 700, 820));
  test_support::drainEvents();
  // Read back after the events have run, because the window system may adjust the requested
  // rectangle; the later comparison uses what was really applied.
  const QRect frame = window->geometry();
  // A QPointer turns null if its object is deleted, which tells a window that was only hidden from
  // one destroyed by close().
  QPointer<MainWindow> same(window.get());

  window->close();
  test_support::drainEvents();
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(same);
  EXPECT_FALSE(AppDelegate::hasVisibleMainWindow());

  EXPECT_TRUE(delegate.applicationShouldHandleReopen(AppDelegate::hasVisibleMainWindow()));
  test_support::drainEvents();
  EXPECT_TRUE(same->isVisible());
  EXPECT_EQ(same->geometry(), frame);
  EXPECT_EQ(mainWindowCount(), 1);
  EXPECT_EQ(QVNative::mainWindow(), same.data());

  // A later launch without a link is a reopen too.
  window->hide();
  delegate.handleLaunch({});
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(mainWindowCount(), 1);
}

TEST_F(MainWindowTest, FrameIsRestoredByTheNextWindow) {
  const QRect moved(130, 90, 640, 900);
  openWindow();
  window->show();
  window->setGeometry(moved);
  test_support::drainEvents();
  const QRect frame = window->geometry();
  window.reset();

  openWindow();
  window->show();
  test_support::drainEvents();
  EXPECT_EQ(window->geometry(), frame);
}

TEST_F(MainWindowTest, UnreadableStoredFrameKeepsTheFirstFrame) {
  {
    // The inner scope matters: QSettings writes its pending changes when destroyed, so the bad
    // value is in host.conf before the window opens.
    QSettings settings(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
    settings.setValue(MainWindow::kFrameName, QByteArray("not a frame"));
  }
  openWindow();
  window->show();
  test_support::drainEvents();
  EXPECT_EQ(window->size(), QSize(960, 680));
}

class DeepLinkTest : public HostFixture {
 protected:
  // The skip comes before the shared set-up and keeps the test body from running, since bodies
  // here build their links from the scheme.
  void SetUp() override {
    if (scheme().isEmpty()) GTEST_SKIP() << "this build has no link scheme: no link can match";
    HostFixture::SetUp();
  }
};

TEST_F(DeepLinkTest, OnlyLinksOfTheSchemeBecomeTargets) {
  const QString upper = scheme().toUpper();
  struct Case {
    const char* name;
    QStringList urls;
    QString target;  // empty: not a deep link
  };
  // The target is "link:" followed by the whole link, unchanged. In the first row the https link
  // is passed over, "://u/1" is taken and "://u/2" is ignored. The row differing in case expects a
  // match only when the scheme has no lower-case letters, as the upper-case form is then the same
  // text.
  const std::vector<Case> cases = {
      {"first matching of several", {"https://example.org/a", scheme() + "://u/1", scheme() + "://u/2"},
       "link:" + scheme() + "://u/1"},
      {"scheme-only form", {scheme() + ":u:42"}, "link:" + scheme() + ":u:42"},
      {"other scheme", {"https://example.org/a"}, {}},
      {"no scheme", {"/home/someone/file.png", "u/1"}, {}},
      {"scheme differing in case", {upper + "://u/1"}, upper == scheme() ? "link:" + upper + "://u/1" : QString()},
      {"scheme as a prefix only", {scheme() + "x://u/1"}, {}},
      {"not a valid URL", {scheme() + "://u/1 2"}, {}},
      {"empty list", {}, {}},
  };
  openWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left behind; otherwise an old target would make a row that
    // expects none fail.
    QVNative::pendingThread.clear();
    QVNative::pendingFresh = false;
    received.clear();
    EXPECT_EQ(delegate.openUrls(c.urls), !c.target.isEmpty());
    // Needed for the rows without a target as well: an empty `received` proves nothing until
    // queued messages have had their chance to arrive.
    test_support::drainEvents();
    EXPECT_EQ(QVNative::pendingThread, c.target);
    EXPECT_EQ(QVNative::pendingFresh, !c.target.isEmpty());
    if (c.target.isEmpty()) {
      EXPECT_TRUE(received.empty());
    } else {
      // Compares the whole list, so a second "openThread" for the same batch of links would fail
      // too.
      EXPECT_EQ(openThreadTargets(), std::vector<std::string>{c.target.toStdString()});
    }
  }
}

TEST_F(DeepLinkTest, RaisesAMinimisedWindow) {
  openWindow();
  window->showMinimized();
  test_support::drainEvents();
  ASSERT_TRUE(window->isMinimized());
  EXPECT_TRUE(delegate.openUrls({scheme() + "://u/7"}));
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
}

// With no fixture here, the test resets QVNative itself at both ends and joins two bare
// messengers, so that what the host sends reaches the application side without a window.
TEST(DeepLinkWithoutWindow, StoresTheTargetAndStillSendsIt) {
  if (scheme().isEmpty()) GTEST_SKIP() << "this build has no link scheme";
  QVNative::reset();
  AppDelegate delegate;
  engine::BinaryMessenger host;
  engine::BinaryMessenger app;
  engine::BinaryMessenger::connectPair(&host, &app);
  QVNative::registerMessenger(&host);
  std::vector<std::string> sent;
  engine::MethodChannel appMedia(&app, "pavlor/media");
  appMedia.setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method == "openThread") sent.push_back(call.arguments.asString());
    result->success();
  });
  ASSERT_EQ(QVNative::mainWindow(), nullptr);

  EXPECT_TRUE(delegate.openUrls({scheme() + "://g/9"}));
  const std::string target = ("link:" + scheme() + "://g/9").toStdString();
  ASSERT_TRUE(test_support::spinUntil([&] { return !sent.empty(); }));
  EXPECT_EQ(sent, std::vector<std::string>{target});
  EXPECT_EQ(QVNative::pendingThread.toStdString(), target);
  EXPECT_TRUE(QVNative::pendingFresh);
  QVNative::reset();
}

TEST_F(DeepLinkTest, BeforeTheChannelExistsTheTargetWaitsForTakeAlert) {
  QVNative::reset();  // a link that comes before the window's set-up
  EXPECT_TRUE(delegate.openUrls({scheme() + "://u/early"}));
  EXPECT_EQ(QVNative::media(), nullptr);

  openWindow();
  // A second channel of the same name, used only to make calls; the fixture's `media` keeps the
  // handler that fills `received`.
  engine::MethodChannel appMedia(window->engine()->appMessenger(), "pavlor/media");
  test_support::drainEvents();
  // Opening the window does not push the early target; the application has to ask for it. The
  // first "takeAlert" returns it and the second returns an empty string, not an error.
  EXPECT_TRUE(received.empty());
  const std::string target = ("link:" + scheme() + "://u/early").toStdString();
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(target));
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(""));
}

TEST_F(DeepLinkTest, TakeAlertAnswersEachTargetOnce) {
  openWindow();
  engine::MethodChannel appMedia(window->engine()->appMessenger(), "pavlor/media");
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(""));

  // Delivered live by "openThread" and still answered once by "takeAlert".
  delegate.openUrls({scheme() + "://u/1"});
  ASSERT_TRUE(test_support::spinUntil([&] { return !openThreadTargets().empty(); }));
  const std::string first = ("link:" + scheme() + "://u/1").toStdString();
  // The argument is deliberately of an odd type: "takeAlert" must still answer with the target.
  EXPECT_EQ(callAndWait(appMedia, "takeAlert", EncodableValue("not a map")).value, EncodableValue(first));
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(""));
  // Being taken is therefore tracked apart from the text, and a non-empty pendingThread does not
  // mean that a target is still waiting.
  EXPECT_EQ(QVNative::pendingThread.toStdString(), first);  // the text stays

  // A new target replaces one that was never taken.
  delegate.openUrls({scheme() + "://u/2"});
  delegate.openUrls({scheme() + "://u/3"});
  // There is one slot, not a queue: u/3 overwrites u/2, which "takeAlert" never returns.
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(("link:" + scheme() + "://u/3").toStdString()));
  EXPECT_EQ(callAndWait(appMedia, "takeAlert").value, EncodableValue(""));
}

// The scheme is the text before the colon with its case kept, so "PavLor:x" gives "PavLor". The
// result is empty when there is no colon, nothing stands before it, the text starts with a digit
// as in "1abc:x", or it contains a space.
TEST(LinkScheme, SchemeIsReadAsWritten) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"pavlor://u/1", "pavlor"}, {"PavLor:x", "PavLor"},   {"a+b-c.d:y", "a+b-c.d"},
      {"1abc:x", ""},             {"/abs/path", ""},        {"no-colon", ""},
      {"", ""},                   {":empty", ""},           {"sp ace:x", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(AppDelegate::schemeOf(text), expected) << text.toStdString();
}

using ChannelsTest = HostFixture;

TEST_F(ChannelsTest, EverythingNotYetServedSaysNotImplemented) {
  openWindow();
  engine::BinaryMessenger* app = window->engine()->appMessenger();
  engine::MethodChannel appMedia(app, "pavlor/media");
  engine::MethodChannel appCall(app, "pavlor/call");
  engine::MethodChannel pull(app, "pavlor/inbox/pull");
  const auto notImplemented = MethodResponse::Kind::NotImplemented;

  // "TakeAlert" differs from the served "takeAlert" only in case, so names must match exactly. The
  // empty name must get a proper reply as well.
  for (const char* method : {"noSuchMethod", "TakeAlert", "net_state", ""}) {
    EXPECT_EQ(callAndWait(appMedia, method, engine::encodableMap({{"path", 5}})).kind, notImplemented) << method;
  }
  EXPECT_EQ(callAndWait(appCall, "ring").kind, notImplemented);
  EXPECT_TRUE(callAndWait(pull, "paste").ok());
  EXPECT_EQ(callAndWait(pull, "other").kind, notImplemented);
}

TEST_F(ChannelsTest, InboxAcceptsListenAndCancel) {
  openWindow();
  engine::EventStream inbox(window->engine()->appMessenger(), "pavlor/inbox");
  inbox.listen({}, [](const EncodableValue&) {});
  // The host learns of the listener only once the message has crossed, hence the wait. InboxBridge
  // is shared by the process, and the cancel below also leaves it not listening for later tests.
  ASSERT_TRUE(test_support::spinUntil([] { return InboxBridge::shared().listening(); }));
  inbox.cancel();
  ASSERT_TRUE(test_support::spinUntil([] { return !InboxBridge::shared().listening(); }));
}
