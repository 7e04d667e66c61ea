/*
 * Runs the application's end of its host channels against a fake host in the same process, and its
 * file and download helpers against temporary folders and local HTTP servers. FakeHost joins two
 * messengers: calls made through hostMedia() arrive at host_, are logged in calls_ and are
 * answered by answer_. Downloads adds a file server and a recorded outcome to that fixture.
 * Answers and transfers need the event loop, so tests run a task to its end or spin until a
 * condition holds before they check, and drain pending events before they check that nothing
 * happened.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "app_ends.h"
#include "core/clock.h"
#include "core/desktop_inbox.h"
#include "core/endpoints.h"
#include "core/host_events.h"
#include "core/native_channels.h"
#include "core/net_client.h"
#include "core/offline_push_io.h"
#include "core/owner_scope.h"
#include "core/platform_bridge.h"
#include "core/platform_bridge_io.h"
#include "engine/event_channel.h"
#include "engine/private_folder.h"
#include "fake_desktop.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "raw_http_server.h"
#include "run_task.h"
#include "test_support.h"

using engine::EncodableMap;
using engine::EncodableValue;
using namespace std::chrono_literals;
namespace io = platform_bridge_io;

namespace {

// A listener that notes what it hears under `who`'s name.
HostEvents::Listener recordingAs(QStringList& heard, const QString& who) {
  // The listener keeps a reference to the list, which must outlive it, and its own copy of the
  // name. Entries read like "first u:3" or "next net 0", because a bool is written as 1 or 0.
  HostEvents::Listener l;
  l.onOpen = [&heard, who](const QString& target) { heard << who + QLatin1Char(' ') + target; };
  l.onNetwork = [&heard, who](bool usable) { heard << who + QStringLiteral(" net ") + QString::number(usable); };
  return l;
}

// The host's end of the messenger, with whatever the test wants it to answer.
class FakeHost : public ::testing::Test {
 protected:
  // The panel the user picks files on.
  std::optional<files::PanelPicker> panel;
  // Joins the messengers, then builds the application's ends on one side and the host's media
  // channel on the other. Tests change the host's behaviour through answer_, or replace the whole
  // handler when they need to answer later.
  void SetUp() override {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      // Logged before it is answered, so a call that is refused counts as seen too.
      calls_.push_back(call);
      if (answer_) {
        answer_(call, *result);
      } else {
        // An empty answer_ plays a host that knows none of the methods. Several tests begin in
        // this state to reach the fallbacks.
        result->notImplemented();
      }
    });
  }
  // The panel is declared first and would otherwise be destroyed last, after the ends whose media
  // handle it was given.
  void TearDown() override { panel.reset(); }

  // The media channel the host answers on, as an owner hands it down.
  io::HostMedia hostMedia() const { return appEnds_->media(); }

  // Waits for the host to have seen `n` calls.
  bool seen(std::size_t n) {
    // True as soon as n or more calls have come; tests that need an exact number check the size of
    // calls_ themselves.
    return test_support::spinUntil([&] { return calls_.size() >= n; });
  }

  // The messengers are declared before the ends and the channel built on them, so they are
  // destroyed after them.
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
  std::vector<engine::MethodCall> calls_;
  // Gets the result by reference and so has to answer before it returns. Tests that hold an answer
  // back install their own handler and keep the shared result.
  std::function<void(const engine::MethodCall&, engine::MethodResult&)> answer_;
};

// Expects string keys and returns them in the map's order, so the comparisons also fix the order
// in which arguments are sent.
std::vector<std::string> keysOf(const EncodableValue& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.asMap()) keys.push_back(k.asString());
  return keys;
}

TEST_F(FakeHost, AlertSendsOnlyTheArgumentsThatAreSet) {
  platform_bridge::showAlert(hostMedia(), QStringLiteral("T"), QStringLiteral("B"));
  // Only the options that were set are added. The sound is sent in both calls although neither
  // names one, with "default" as its value.
  platform_bridge::showAlert(hostMedia(), QStringLiteral("T"), QStringLiteral("B"), {.faceName = QStringLiteral("F"), .thread = QStringLiteral("g:1")});
  ASSERT_TRUE(seen(2));
  EXPECT_EQ(calls_[0].method, "notify");
  EXPECT_EQ(keysOf(calls_[0].arguments), (std::vector<std::string>{"title", "body", "sound"}));
  EXPECT_EQ(*calls_[0].arguments.find("sound"), EncodableValue("default"));
  EXPECT_EQ(keysOf(calls_[1].arguments), (std::vector<std::string>{"title", "body", "sound", "faceName", "thread"}));
}

TEST_F(FakeHost, BadgeNeverSendsANegativeCount) {
  // A count below zero is sent as 0, while a large one such as 1200 goes through without a cap.
  offline_push_io::setPushBadge(hostMedia(), -3);
  offline_push_io::setPushBadge(hostMedia(), 1200);
  ASSERT_TRUE(seen(2));
  EXPECT_EQ(calls_[0].method, "setBadge");
  EXPECT_EQ(calls_[0].arguments.find("count")->asInteger(), 0);
  EXPECT_EQ(calls_[1].arguments.find("count")->asInteger(), 1200);
  EXPECT_EQ(runTask(offline_push_io::pushDeviceID()), QString());
}

TEST_F(FakeHost, HostCallsReachTheirListener) {
  // Subscribing makes HostEvents ask the host for the network state and for a kept alert, so the
  // answers have to be in place before listen() is called.
  answer_ = [](const engine::MethodCall& call, engine::MethodResult& r) {
    if (call.method == "takeAlert") {
      r.success(EncodableValue("g:kept"));
    } else if (call.method == "netState") {
      r.success(EncodableValue(false));
    } else {
      r.success();
    }
  };
  std::vector<bool> network;
  QStringList opened;
  QStringList reads;
  HostEvents events(appEnds_->channels.media());
  HostEvents::Listener heard;
  heard.onNetwork = [&](bool usable) { network.push_back(usable); };
  heard.onOpen = [&](const QString& target) { opened.append(target); };
  heard.onPushRead = [&](const QString& thread, const QString& to) { reads.append(thread + QLatin1Char('|') + to); };
  const HostEvents::Listening listening = events.listen(std::move(heard));
  // Waits for both first answers before the network list is cleared; a late one would otherwise
  // mix with the calls sent below.
  ASSERT_TRUE(test_support::spinUntil([&] { return !opened.isEmpty() && !network.empty(); }));
  EXPECT_EQ(opened, QStringList{QStringLiteral("g:kept")});
  EXPECT_EQ(network, std::vector<bool>{false});
  network.clear();

  int answered = 0;
  // Sends from the host's side and expects success with a null value each time, including for the
  // unknown method at the end, so the host gets no error for a method the application does not
  // handle.
  auto send = [&](const char* method, EncodableValue argument) {
    media_->invokeMethod(method, argument, [&](engine::MethodResponse r) {
      EXPECT_TRUE(r.ok());
      EXPECT_TRUE(r.value.isNull());
      ++answered;
    });
  };
  // Without an argument the target is an empty string, and the listener is still called.
  send("openThread", {});
  send("openThread", EncodableValue("link:pavlor://x"));
  send("netChanged", EncodableValue(false));
  send("netChanged", EncodableValue(true));
  // Only a real false means that the network is gone: null and the integer 0 both count as usable,
  // which gives false, true, true, true.
  send("netChanged", {});
  send("netChanged", EncodableValue(std::int32_t{0}));
  // A read report has to be a map. The list is answered but ignored, and the map without a
  // receiver gives "u:7|" with an empty second part.
  send("pushRead", EncodableValue(engine::EncodableList{EncodableValue("g:1")}));
  send("pushRead", engine::encodableMap({{"thread", "u:7"}}));
  send("somethingElse", {});
  // Nine is the number of send() calls above; the lists are complete only once all of them are
  // answered.
  ASSERT_TRUE(test_support::spinUntil([&] { return answered == 9; }));
  EXPECT_EQ(opened, (QStringList{QStringLiteral("g:kept"), QString(), QStringLiteral("link:pavlor://x")}));
  EXPECT_EQ(network, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(reads, QStringList{QStringLiteral("u:7|")});
}

// The newest listener hears; an older one leaving leaves it be, and the
// one before it hears again once it leaves.
TEST_F(FakeHost, TheNewestListenerHearsTheHost) {
  // A null answer to the two questions asked on subscribing tells a listener nothing, so heard
  // holds just what open() sends.
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) { r.success(); };
  HostEvents events(appEnds_->channels.media());
  QStringList heard;
  auto listener = [&heard](const QString& who) { return recordingAs(heard, who); };
  int answered = 0;
  auto open = [&](const char* target) {
    media_->invokeMethod("openThread", EncodableValue(target), [&](engine::MethodResponse) { ++answered; });
    // Taken after the call, so it counts on the answer coming from the event loop. An answer given
    // inside invokeMethod would already be in answered, and the wait would be for one too many.
    const int want = answered + 1;
    return test_support::spinUntil([&] { return answered == want; });
  };
  HostEvents::Listening first = events.listen(listener(QStringLiteral("first")));
  {
    HostEvents::Listening second = events.listen(listener(QStringLiteral("second")));
    ASSERT_TRUE(open("u:1"));
    HostEvents::Listening third = events.listen(listener(QStringLiteral("third")));
    // Leaves from the middle of the stack: third is the newest and stays so, and once the block
    // ends third, first is the one left to hear u:3.
    second.reset();
    EXPECT_FALSE(second.active());
    ASSERT_TRUE(open("u:2"));
  }
  ASSERT_TRUE(open("u:3"));
  // Assigning an empty Listening ends the subscription just as reset() does, and the count falls
  // to zero.
  first = HostEvents::Listening();
  EXPECT_EQ(events.listenerCount(), 0u);
  EXPECT_EQ(heard, (QStringList{"second u:1", "third u:2", "first u:3"}));
}

// A thread to open that comes while nobody listens waits for the next
// listener instead of being lost; also the alert the host kept from before,
// answered after the listener that asked for it left.
TEST_F(FakeHost, AThreadToOpenWaitsForTheNextListener) {
  // Keeps each call with its result so that the test chooses when to answer. This handler replaces
  // the fixture's, so calls_ and answer_ play no part here.
  std::vector<std::pair<std::string, engine::SharedMethodResult>> held;
  media_->setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    held.emplace_back(call.method, std::move(result));
  });
  auto answer = [&](std::size_t i, const char* method, EncodableValue value) {
    // The index relies on the order in which a subscription asks: netState first, then takeAlert.
    // The failed assertion leaves only this lambda, not the test.
    ASSERT_EQ(held[i].first, method);
    held[i].second->success(value);
    // Lets the answer travel to the application before the caller checks its effect.
    test_support::drainEvents();
  };
  HostEvents events(appEnds_->channels.media());
  QStringList heard;
  auto listener = [&heard](const QString& who) { return recordingAs(heard, who); };
  {
    HostEvents::Listening leaving = events.listen(listener(QStringLiteral("gone")));
    ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 2; }));
  }
  // The network state and the kept alert come after the listener that
  // asked left.
  answer(0, "netState", EncodableValue(false));
  // With nobody listening, "u:kept" is put aside as the thread to open. The tap sent next replaces
  // it, so only "u:tapped" reaches the next listener.
  answer(1, "takeAlert", EncodableValue("u:kept"));
  EXPECT_TRUE(heard.isEmpty()) << heard.join(u',').toStdString();
  int answered = 0;
  media_->invokeMethod("openThread", EncodableValue("u:tapped"), [&](engine::MethodResponse) { ++answered; });
  ASSERT_TRUE(test_support::spinUntil([&] { return answered == 1; }));
  EXPECT_TRUE(heard.isEmpty());

  // Only the last is kept: one thread opens.
  HostEvents::Listening next = events.listen(listener(QStringLiteral("next")));
  EXPECT_TRUE(heard.isEmpty()) << "nothing reaches a listener inside its own subscribing";
  ASSERT_TRUE(test_support::spinUntil([&] { return !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringList{"next u:tapped"});
  // The new listener asks both questions again, which makes the third and fourth call.
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 4; }));
  answer(2, "netState", EncodableValue(false));
  // An empty alert means that the host kept none, so nothing opens. An openThread call without an
  // argument is different: it does open an empty target.
  answer(3, "takeAlert", EncodableValue(""));
  EXPECT_EQ(heard, (QStringList{"next u:tapped", "next net 0"}));
}

// The events may go while the host is still to answer what they asked and
// before a listener lets go: neither the answer nor the listener's end
// reaches them.
TEST_F(FakeHost, HostEventsGoneMidAnswer) {
  std::vector<engine::SharedMethodResult> held;
  media_->setMethodCallHandler([&](const engine::MethodCall&, engine::SharedMethodResult result) {
    held.push_back(std::move(result));
  });
  int heard = 0;
  // Declared outside the block so that it outlives the events it came from.
  HostEvents::Listening listening;
  {
    HostEvents events(appEnds_->channels.media());
    HostEvents::Listener l;
    l.onOpen = [&](const QString&) { ++heard; };
    l.onNetwork = [&](bool) { ++heard; };
    listening = events.listen(std::move(l));
    // Both questions must have reached the host before the events go, so that their answers are
    // still owed afterwards.
    ASSERT_TRUE(test_support::spinUntil([&] { return held.size() == 2; }));
    EXPECT_TRUE(listening.active());
  }
  EXPECT_FALSE(listening.active());
  held[0]->success(EncodableValue(false));
  held[1]->success(EncodableValue("u:late"));
  int answered = 0;
  // The host's call is still answered, whatever the answer says, though no listener hears it.
  media_->invokeMethod("openThread", EncodableValue("u:x"), [&](engine::MethodResponse) { ++answered; });
  ASSERT_TRUE(test_support::spinUntil([&] { return answered == 1; }));
  // Ending a subscription after its events are gone has to do nothing.
  listening.reset();
  EXPECT_EQ(heard, 0);
}

// Goes through three ways to fail: a host without a handler, a host that reports an error, and a
// success whose value is of no use. Each call turns them into its own fallback instead of passing
// the failure on.
TEST_F(FakeHost, FailuresBecomeTheFallbacks) {
  // No handler at all.
  EXPECT_FALSE(runTask(io::bridgeBioUnlock(hostMedia(), QStringLiteral("r"), QStringLiteral("f"))));
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(hostMedia())), QStringLiteral("unsupported"));
  EXPECT_EQ(runTask(io::bridgeBioKind(hostMedia())), QString());
  EXPECT_EQ(runTask(io::bridgeReadQr(hostMedia(), QStringLiteral("/x"))), QStringList());
  EXPECT_EQ(runTask(io::bridgeOpenPath(hostMedia(), QStringLiteral("/nope"))), std::optional<QString>(l10n::L(QStringLiteral("打不开这个文件"))));
  EXPECT_EQ(runTask(io::bridgeRecordStart(hostMedia())), std::optional<QString>(l10n::L(QStringLiteral("麦克风没有打开"))));

  // Host errors.
  struct Case {
    const char* code;
    // An empty string is a failure with nothing to show, as while the system is still asking for
    // the microphone. "mic_denied" is handed on as its code, unlike the missing handler above,
    // which gives a text.
    std::optional<QString> want;
  } cases[] = {{"mic_asking", QString()}, {"mic_denied", QStringLiteral("mic_denied")}};
  for (const Case& c : cases) {
    answer_ = [&](const engine::MethodCall&, engine::MethodResult& r) { r.error(c.code, c.code); };
    EXPECT_EQ(runTask(io::bridgeRecordStart(hostMedia())), c.want) << c.code;
  }
  // The error code "open" gets a text of its own, different from the one for a host that did not
  // answer the method. After a success the result is nullopt.
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) { r.error("open", ""); };
  EXPECT_EQ(runTask(io::bridgeOpenPath(hostMedia(), QStringLiteral("/x"))), std::optional<QString>(l10n::L(QStringLiteral("没有可以打开这个文件的应用"))));
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) { r.success(); };
  EXPECT_EQ(runTask(io::bridgeOpenPath(hostMedia(), QStringLiteral("/x"))), std::nullopt);
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(hostMedia())), QStringLiteral("unsupported"));  // null answer
  EXPECT_EQ(runTask(io::bridgeCompressPhoto(hostMedia(), {}, QStringLiteral("/x"))), std::nullopt);
  // An empty byte array counts as no picture, just like the null answer before it.
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) { r.success(EncodableValue(QByteArray())); };
  EXPECT_EQ(runTask(io::bridgeCompressPhoto(hostMedia(), {}, QStringLiteral("/x"))), std::nullopt);
  // Neither the named file nor the width is usable here: the file does not exist and the width is
  // 0.
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) {
    r.success(engine::encodableMap({{"path", "/nowhere.jpg"}, {"width", std::int32_t{0}}, {"height", std::int32_t{5}}}));
  };
  EXPECT_EQ(runTask(io::bridgeVideoFrame(hostMedia(), {}, QStringLiteral("/v.mp4"))), std::nullopt);
}

// Each owner's calls go through the channel it was handed and no other; a
// handle without a channel sends nothing and gives the fallbacks.
TEST_F(FakeHost, CallsGoThroughTheChannelTheyAreHanded) {
  // This host answers "granted" and the second one "denied", so the status returned tells which
  // channel carried the call.
  answer_ = [](const engine::MethodCall& call, engine::MethodResult& r) {
    if (call.method == "notifyState") return r.success(EncodableValue("granted"));
    r.success();
  };
  // A second engine, whose host answers otherwise.
  engine::BinaryMessenger otherApp;
  engine::BinaryMessenger otherHost;
  engine::BinaryMessenger::connectPair(&otherApp, &otherHost);
  NativeChannels otherEnds(&otherApp);
  engine::MethodChannel otherMedia(&otherHost, native_channels::kMedia);
  std::vector<std::string> otherCalls;
  otherMedia.setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    otherCalls.push_back(call.method);
    result->success(EncodableValue("denied"));
  });
  const io::HostMedia other(otherEnds.media());

  EXPECT_EQ(runTask(io::bridgeNotificationStatus(hostMedia())), QStringLiteral("granted"));
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(other)), QStringLiteral("denied"));
  io::bridgePing(other, QStringLiteral("soft"));
  ASSERT_TRUE(test_support::spinUntil([&] { return otherCalls.size() == 2; }));
  EXPECT_EQ(otherCalls, (std::vector<std::string>{"notifyState", "ping"}));

  // A default handle has no channel. Calls that return something give their fallback, and calls
  // that return nothing are dropped.
  const io::HostMedia none;
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(none)), QStringLiteral("unsupported"));
  EXPECT_EQ(runTask(io::invokeMedia(none, "notifyState")).kind, engine::MethodResponse::Kind::NotImplemented);
  io::bridgeNotify(none, QStringLiteral("T"), QStringLiteral("B"), {}, {}, {}, QStringLiteral("default"), {});
  offline_push_io::setPushBadge(none, 3);
  // Works off the queue first, so that a message sent by mistake would have arrived before the
  // counts are checked.
  test_support::drainEvents();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method, "notifyState");
  EXPECT_EQ(otherCalls.size(), 2u);
}

// A call that outlives the ends it was handed (the engine's ends went while
// it waited) meets no host.
TEST_F(FakeHost, AHandleWhoseEndsWentReachesNoHost) {
  engine::BinaryMessenger otherApp;
  auto ends = std::make_unique<AppEnds>(&otherApp);
  // The handle is copied while the ends exist and used after they are gone. It has to notice this:
  // the status call gives the fallback and the ping is dropped.
  const io::HostMedia handed = ends->media();
  ends.reset();
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(handed)), QStringLiteral("unsupported"));
  io::bridgePing(handed, QStringLiteral("soft"));
  // The ends that stay still reach their host.
  answer_ = [](const engine::MethodCall&, engine::MethodResult& r) { r.success(EncodableValue("granted")); };
  EXPECT_EQ(runTask(io::bridgeNotificationStatus(hostMedia())), QStringLiteral("granted"));
}

// Sits between the application and the host on "pavlor/media" and keeps
// the size of the largest message that crossed, either way.
class WireTap {
 public:
  // Joins each side to a messenger of its own in place of the direct pair from SetUp(). Only the
  // media channel is forwarded. The reply callbacks refer to this object, so it has to live until
  // the answers have come back.
  WireTap(engine::BinaryMessenger& app, engine::BinaryMessenger& host) {
    engine::BinaryMessenger::connectPair(&app, &fromApp_);
    engine::BinaryMessenger::connectPair(&toHost_, &host);
    fromApp_.setMessageHandler(native_channels::kMedia, [this](const engine::EncodableBytes& message,
                                                               engine::BinaryReply reply) {
      largest = std::max(largest, message.size());
      toHost_.send(native_channels::kMedia, message, [this, reply](std::optional<engine::EncodableBytes> answer) {
        if (answer) largest = std::max(largest, answer->size());
        reply(std::move(answer));
      });
    });
  }
  // Size of the encoded message in bytes, so a picture sent by value could not stay hidden in it.
  std::size_t largest = 0;

 private:
  engine::BinaryMessenger fromApp_;
  engine::BinaryMessenger toHost_;
};

// A file that cannot be read gives the same empty array as an empty file, so callers compare with
// content that is not empty.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the path only; the file appears when answerWith() writes it.
QString privateFile(const QString& name) { return QDir(engine::PrivateFolder::shared().path()).filePath(name); }

// Writes a file the fake host answers with, in the private folder as the
// host's are.
QString answerWith(const QString& path, const QByteArray& content) {
  // The file is closed, and so flushed, when this function returns, before the caller sends its
  // path as the answer.
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
  return path;
}

TEST_F(FakeHost, APictureOfManyMegabytesCrossesAsAFileName) {
  WireTap tap(app_, host_);
  // At 24 MiB the picture is far above the 1024 bytes allowed per message below, so only its path
  // can have crossed.
  const QByteArray picture(24 * 1024 * 1024, 'p');
  const QByteArray jpeg("\xFF\xD8\xFF\xE0 the shrunk picture");
  const QString answer = privateFile(QStringLiteral("qv-shrunk-test.jpg"));
  QString handed;
  QByteArray handedContent;
  QFileDevice::Permissions handedMode;
  answer_ = [&](const engine::MethodCall& call, engine::MethodResult& r) {
    // Path, content and permissions are noted while the host is being asked, because the copy is
    // removed afterwards and could not be examined then.
    handed = call.arguments.find("path")->asQString();
    handedContent = contentOf(handed);
    handedMode = QFileInfo(handed).permissions();
    r.success(EncodableValue(answerWith(answer, jpeg)));
  };

  // Held only in memory: an owner-only copy in the private folder crosses
  // by its name; the copy and the answer are gone afterwards.
  EXPECT_EQ(runTask(io::bridgeCompressPhoto(hostMedia(), picture, QString())), std::optional<QByteArray>(jpeg));
  EXPECT_LT(tap.largest, 1024u);
  EXPECT_EQ(QFileInfo(handed).absolutePath(), engine::PrivateFolder::shared().path());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two arrays of 24 MiB.
  EXPECT_TRUE(handedContent == picture);
  // Qt reports the rights of the owner and of the current user separately, so a file that only its
  // owner may read and write shows four flags.
  EXPECT_EQ(handedMode, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
  EXPECT_FALSE(calls_.back().arguments.find("bytes"));
  EXPECT_FALSE(QFileInfo::exists(answer));
  // The answer's file must be gone when the task ends, while the copy handed to the host may go
  // slightly later, hence the wait.
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFileInfo::exists(handed); }));

  // With a file of its own the picture crosses as that file's name, and
  // the file stays.
  QTemporaryDir dir;
  const QString own = dir.filePath(QStringLiteral("own.png"));
  QFile ownFile(own);
  ASSERT_TRUE(ownFile.open(QIODevice::WriteOnly));
  ownFile.write(picture);
  ownFile.close();
  EXPECT_EQ(runTask(io::bridgeCompressPhoto(hostMedia(), picture, own)), std::optional<QByteArray>(jpeg));
  EXPECT_EQ(handed, own);
  // Gives a late removal the chance to run before the test checks that the caller's own file is
  // still there.
  test_support::drainEvents();
  EXPECT_TRUE(QFileInfo::exists(own));
  EXPECT_LT(tap.largest, 1024u);

  // An answer naming a file outside the private folder is no answer, and
  // that file is left alone.
  const QString elsewhere = answerWith(dir.filePath(QStringLiteral("mine.jpg")), jpeg);
  // The file exists and holds a picture, so its place outside the private folder is the only
  // reason to turn the answer down.
  answer_ = [&](const engine::MethodCall&, engine::MethodResult& r) { r.success(EncodableValue(elsewhere)); };
  EXPECT_EQ(runTask(io::bridgeCompressPhoto(hostMedia(), picture, own)), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(elsewhere));
}

TEST_F(FakeHost, AVideoFrameCrossesAsFileNames) {
  WireTap tap(app_, host_);
  const QByteArray video(8 * 1024 * 1024, 'v');
  const QByteArray jpeg("\xFF\xD8\xFF\xE0 a frame");
  const QString answer = privateFile(QStringLiteral("qv-frame-test.jpg"));
  QString handed;
  QByteArray handedContent;
  answer_ = [&](const engine::MethodCall& call, engine::MethodResult& r) {
    handed = call.arguments.find("path")->asQString();
    handedContent = contentOf(handed);
    r.success(engine::encodableMap({{"path", answerWith(answer, jpeg)}, {"width", 640}, {"height", 360}}));
  };
  // With bytes and no path, the video is first written to a file for the host. The width and
  // height come from the host's map, the picture from the file that the map names.
  const std::optional<io::VideoFrame> frame = runTask(io::bridgeVideoFrame(hostMedia(), video, QString()));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes, jpeg);
  EXPECT_EQ(QSize(frame->width, frame->height), QSize(640, 360));
  EXPECT_LT(tap.largest, 1024u);
  EXPECT_TRUE(handedContent == video);
  EXPECT_FALSE(QFileInfo::exists(answer));
  EXPECT_TRUE(test_support::spinUntil([&] { return !QFileInfo::exists(handed); }));

  // A frame without a size still takes its file away.
  answer_ = [&](const engine::MethodCall& call, engine::MethodResult& r) {
    handed = call.arguments.find("path")->asQString();
    r.success(engine::encodableMap({{"path", answerWith(answer, jpeg)}, {"width", 0}, {"height", 360}}));
  };
  // Without bytes the given path is handed on as it is. The width of 0 makes the frame useless,
  // yet the picture written for it still has to be deleted.
  EXPECT_EQ(runTask(io::bridgeVideoFrame(hostMedia(), {}, QStringLiteral("/v.mp4"))), std::nullopt);
  EXPECT_EQ(handed, QStringLiteral("/v.mp4"));
  EXPECT_FALSE(QFileInfo::exists(answer));
}

TEST_F(FakeHost, RecordingNeedsSixHundredBytes) {
  QTemporaryDir dir;
  const QString shortFile = dir.filePath(QStringLiteral("a.m4a"));
  const QString longFile = dir.filePath(QStringLiteral("b.m4a"));
  QFile a(shortFile);
  ASSERT_TRUE(a.open(QIODevice::WriteOnly));
  // One byte under the limit. The file of 600 bytes below is the smallest that is accepted.
  a.write(QByteArray(599, 'x'));
  a.close();
  QFile b(longFile);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  b.write(QByteArray(600, 'y'));
  b.close();
  QString path;
  EncodableValue seconds;
  // Reads path and seconds when it is called, so changing the two variables changes the next
  // answer.
  answer_ = [&](const engine::MethodCall&, engine::MethodResult& r) {
    r.success(engine::encodableMap({{"path", path}, {"seconds", seconds}}));
  };
  path = shortFile;
  seconds = EncodableValue(std::int32_t{3});
  EXPECT_EQ(runTask(io::bridgeRecordStop(hostMedia())), std::nullopt);
  path = longFile;
  const std::optional<PickedFile> three = runTask(io::bridgeRecordStop(hostMedia()));
  ASSERT_TRUE(three);
  // The name is fixed and does not come from the recording, whose file is called b.m4a.
  EXPECT_EQ(three->name, QStringLiteral("voice.m4a"));
  EXPECT_EQ(three->type, QStringLiteral("audio/mp4"));
  EXPECT_EQ(three->bytes.size(), 600);
  EXPECT_EQ(three->seconds, 3);
  // A length of zero and one that is no number both become one second. The same file is read again
  // in each round, so stopping has to leave it where it is.
  for (EncodableValue odd : {EncodableValue(std::int32_t{0}), EncodableValue("abc")}) {
    seconds = odd;
    EXPECT_EQ(runTask(io::bridgeRecordStop(hostMedia()))->seconds, 1);
  }
}

// ---- names

TEST(FileNames, CleanedAndMadeFree) {
  // Separators and control characters become underscores, and so does each leading dot, while the
  // direction mark U+202E is removed. "../../etc/passwd" turns into two underscores for the first
  // dots, one for the slash, then ".._etc_passwd". A blank name becomes "file".
  struct Case {
    QString in;
    QString want;
  } cases[] = {
      {QStringLiteral("  "), QStringLiteral("file")},
      {QStringLiteral("a/b:c?.png"), QStringLiteral("a_b_c_.png")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral("___.._etc_passwd")},
      {QStringLiteral(".."), QStringLiteral("__")},
      {QStringLiteral(".bashrc"), QStringLiteral("_bashrc")},
      {QStringLiteral("a\nb\tc.txt"), QStringLiteral("a_b_c.txt")},
      {QStringLiteral("invoice\u202Egpj.exe"), QStringLiteral("invoicegpj.exe")},
  };
  for (const Case& c : cases) EXPECT_EQ(io::safeName(c.in), c.want) << c.in.toStdString();
  // Each of these characters takes three bytes in UTF-8, so the name has about 900. The limit is
  // counted in bytes, and the cut has to fall before the ending.
  const QString longName = QString(300, QChar(0x4E2D)) + QStringLiteral(".jpg");
  EXPECT_LE(io::safeName(longName).toUtf8().size(), 200);
  EXPECT_TRUE(io::safeName(longName).endsWith(QLatin1String(".jpg")));

  QTemporaryDir dir;
  auto touch = [&](const QString& name) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  touch(QStringLiteral("a.jpg"));
  touch(QStringLiteral("a (1).jpg"));
  touch(QStringLiteral("x.tar.gz"));
  // The number goes before the last ending and counts up past the names that are taken: "a
  // (1).jpg" exists, so the result is "a (2).jpg", and "x.tar.gz" becomes "x.tar (1).gz".
  EXPECT_EQ(io::freeFile(dir.path(), QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("a (2).jpg")));
  EXPECT_EQ(io::freeFile(dir.path(), QStringLiteral("x.tar.gz")), dir.filePath(QStringLiteral("x.tar (1).gz")));
  EXPECT_EQ(io::freeFile(dir.path(), QStringLiteral("new.png")), dir.filePath(QStringLiteral("new.png")));

  // A name without an ending is replaced by one made of the given number and the address's ending
  // in lower case. The seven-letter ending is not accepted and gives way to the kind's own, mp4. A
  // name with an ending is kept, trimmed.
  EXPECT_EQ(io::mediaFileName(QStringLiteral("http://h/v/abc.MOV"), QStringLiteral("video"), QStringLiteral("clip"), 42),
            QStringLiteral("Pavlor_42.mov"));
  EXPECT_EQ(io::mediaFileName(QStringLiteral("http://h/v/abc.longext"), QStringLiteral("video"), QString(), 42),
            QStringLiteral("Pavlor_42.mp4"));
  EXPECT_EQ(io::mediaFileName(QStringLiteral("http://h/v/abc"), QStringLiteral("image"), QStringLiteral(" a.png "), 42),
            QStringLiteral("a.png"));
}

TEST(Folders, SizeAndClear) {
  QTemporaryDir dir;
  EXPECT_EQ(io::bridgeDirSize(dir.filePath(QStringLiteral("missing"))), 0);
  QDir(dir.path()).mkpath(QStringLiteral("sub/deeper"));
  QFile a(dir.filePath(QStringLiteral("a")));
  ASSERT_TRUE(a.open(QIODevice::WriteOnly));
  a.write(QByteArray(10, 'a'));
  a.close();
  QFile b(dir.filePath(QStringLiteral("sub/deeper/b")));
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  b.write(QByteArray(5, 'b'));
  b.close();
  // The link must not be followed: the total is 10 + 5 = 15, where counting its target again would
  // give 25.
  QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("link")));
  EXPECT_EQ(io::bridgeDirSize(dir.path()), 15);
  io::bridgeClearDir(dir.path());
  EXPECT_TRUE(QDir(dir.path()).exists());
  // Hidden and System are asked for as well, because Qt lists a link whose target is gone only
  // with System, and "link" would be one if it were left behind.
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// ---- downloads

// An HTTP server on 127.0.0.1 that can refuse, drop the connection half
// way, or stop sending without closing.
class FileServer : public QObject {
 public:
  // Both drop and stall announce the whole length and send half of the body; drop then closes,
  // stall keeps the connection open. With noLength no size is announced and closing marks the end.
  enum class Mode { full, refuse, drop, stall, noLength };
  // Read when a request is answered, so a test can change mode and body between downloads.
  Mode mode = Mode::full;
  QByteArray body;

  FileServer() {
    // Port 0 lets the system choose a free port, which url() then reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so all of them are taken.
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
          if (!s->readAll().contains("\r\n\r\n")) return;
          answer(s);
        });
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/f/x.bin").arg(server_.serverPort()); }

 private:
  void answer(QTcpSocket* s) {
    if (mode == Mode::refuse) {
      s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!");
      return;
    }
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (mode != Mode::noLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (mode == Mode::noLength) head += "Connection: close\r\n";
    s->write(head + "\r\n");
    if (mode == Mode::full || mode == Mode::noLength) {
      s->write(body);
      // Qt writes out what is still pending before it closes, so the client gets the whole body.
      if (mode == Mode::noLength) s->disconnectFromHost();
      return;
    }
    s->write(body.left(body.size() / 2));
    // Pushes the half body out, so that the client has something in hand before the connection
    // closes or goes silent.
    s->flush();
    if (mode == Mode::drop) s->disconnectFromHost();
  }

  QTcpServer server_;
};

// What a download reported. Each progress pair holds the bytes received and the total, where a
// total of 0 means that the length is not known yet.
struct Outcome {
  bool done = false;
  bool ok = false;
  QString path;
  std::vector<std::pair<qint64, qint64>> progress;
};

// Hidden files are included so that a partial file under a dotted name would show. A folder that
// does not exist gives an empty list too.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

TEST(Folders, OnTheFreedesktopBaseAndOneWallpaper) {
  QTemporaryDir home;
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
  // Both bases are pointed into a temporary folder, so the test does not touch the user's own data
  // or cache. The old values are put back at the end.
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
  EXPECT_EQ(io::bridgeDownloadsDir(), home.filePath(QStringLiteral("data/Pavlor/PavlorDownloads")));
  EXPECT_EQ(io::bridgeCacheDir(), home.filePath(QStringLiteral("cache/Pavlor/PavlorMedia")));
  EXPECT_TRUE(QFileInfo(io::bridgeWallpaperFolder()).isDir());

  // Empty content is not kept and gives an empty name.
  EXPECT_EQ(io::bridgeKeepWallpaper({}, QStringLiteral("jpg")), QString());
  const QString first = io::bridgeKeepWallpaper(QByteArray("one"), QStringLiteral("jpg"));
  EXPECT_TRUE(first.startsWith(QLatin1String("chat-")));
  const QString second = io::bridgeKeepWallpaper(QByteArray("two"), QStringLiteral("png"));
  // Keeping a second wallpaper removes the first, even though the endings differ.
  EXPECT_EQ(entries(io::bridgeWallpaperFolder()), QStringList{second});

  // The "../" in the name must not lead out of the cache folder.
  const QString kept = io::bridgeWriteCache(QStringLiteral("../a.bin"), QByteArray("x"));
  EXPECT_EQ(QFileInfo(kept).absolutePath(), io::bridgeCacheDir());
  // A file that is already kept gives its own path back and the suggested name is not used. An
  // empty path stays empty.
  EXPECT_EQ(io::bridgeKeepFile(kept, QStringLiteral("b.bin")), kept);
  EXPECT_EQ(io::bridgeKeepFile(QString(), QStringLiteral("b.bin")), QString());
  for (const auto& [name, old] : {std::pair{"XDG_DATA_HOME", oldData}, std::pair{"XDG_CACHE_HOME", oldCache}}) {
    // qgetenv() returns an empty array for a variable that is not set, so an empty old value is
    // put back by unsetting it.
    if (old.isEmpty()) {
      qunsetenv(name);
    } else {
      qputenv(name, old);
    }
  }
}

// Sets environment variables for one scope and puts back what was there.
class EnvironmentFor {
 public:
  // Each name should be listed once, since the old values are put back in the same order in which
  // they were taken.
  explicit EnvironmentFor(std::vector<std::pair<const char*, QByteArray>> values) {
    for (const auto& [name, value] : values) {
      // The old value is noted before the new one is set. qgetenv() alone cannot tell an unset
      // variable from an empty one, so that is asked separately.
      old_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
      qputenv(name, value);
    }
  }
  ~EnvironmentFor() {
    for (const auto& [name, value] : old_) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> old_;
};

TEST(Folders, WithoutAUsableBaseTheyAreInTheProcesssOwnFolder) {
  // Relative bases are to be ignored. A folder of a fixed name in the shared
  // temporary folder could be made first, and read, by anyone.
  QTemporaryDir work;
  // Returns to the previous working folder on every way out of the test, including a failed
  // assertion. It is declared after the temporary folder and so runs before that folder is
  // deleted.
  struct Back {
    QString folder;
    ~Back() { QDir::setCurrent(folder); }
  } back{QDir::currentPath()};
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  const QString shared = QDir(QDir::tempPath()).filePath(QStringLiteral("Pavlor"));
  // The shared folder may exist already for other reasons, so its absence is checked at the end
  // only if it was absent here.
  const bool sharedWasThere = QFileInfo::exists(shared);
  {
    const EnvironmentFor bases({{"XDG_DATA_HOME", "relative/data"}, {"XDG_CACHE_HOME", "relative/cache"}});
    const QString own = engine::PrivateFolder::shared().path();
    ASSERT_FALSE(own.isEmpty());
    // Each of these functions makes its folder on demand, so one call is enough to see both where
    // it lies and that it exists.
    for (const QString& folder :
         {io::bridgeDownloadsDir(), io::bridgeCacheDir(), io::bridgeUpdatesDir(), io::bridgeWallpaperFolder(),
          QFileInfo(io::bridgeWriteCache(QStringLiteral("a.bin"), QByteArray("x"))).absolutePath()}) {
      EXPECT_TRUE(folder.startsWith(own + QLatin1Char('/'))) << folder.toStdString();
      EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
    // This process's own folder, which only its user may enter.
    struct stat info {};
    // lstat() does not follow links, so a link in the folder's place would fail the directory
    // check. The mask 0777 leaves the permission bits, which must allow the owner and nobody else.
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(own).fileName().startsWith(QStringLiteral("pavlor-files-%1").arg(::getpid())));
  }
  // A relative base that was used after all would have made this folder under the working folder
  // set above.
  EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("relative"))));
  if (!sharedWasThere) EXPECT_FALSE(QFileInfo::exists(shared));
}

class Downloads : public FakeHost {
 protected:
  void start(const QString& name, io::DownloadLimits limits = {}) {
    // The task is kept in the fixture so that it stays alive while the test spins, and a second
    // start replaces the first. The empty argument after the folder is the owner's token: these
    // downloads belong to no scope.
    task_.emplace(io::bridgeRunDownload(
        server_.url(), name, [this](qint64 r, qint64 t) { outcome_.progress.emplace_back(r, t); },
        [this](bool ok, const QString& path) {
          outcome_.done = true;
          outcome_.ok = ok;
          outcome_.path = path;
        },
        dir_.path(), {}, limits));
  }
  bool finished() { return test_support::spinUntil([this] { return outcome_.done; }); }

  QTemporaryDir dir_;
  FileServer server_;
  Outcome outcome_;
  std::optional<QCoro::Task<void>> task_;
};

TEST_F(Downloads, CompletesWithProgressUnderAFreeName) {
  server_.body = QByteArray(400 * 1024, 'z');
  // Scatters changing values over the body so that a chunk that was lost, repeated or misplaced
  // would show in the comparison.
  for (int i = 0; i < server_.body.size(); i += 997) server_.body[i] = char(i % 251);
  QFile existing(dir_.filePath(QStringLiteral("x.bin")));
  // An empty file under the wanted name forces the download to choose "x (1).bin" and must itself
  // remain.
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  start(QStringLiteral("x.bin"));
  ASSERT_TRUE(finished());
  EXPECT_TRUE(outcome_.ok);
  EXPECT_EQ(outcome_.path, dir_.filePath(QStringLiteral("x (1).bin")));
  QFile landed(outcome_.path);
  ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
  EXPECT_EQ(landed.readAll(), server_.body);
  ASSERT_FALSE(outcome_.progress.empty());
  // The total is known from the first report on, taken from the announced length, and the last
  // report has both numbers at 409600.
  EXPECT_EQ(outcome_.progress.front().second, server_.body.size());
  EXPECT_EQ(outcome_.progress.back(), std::make_pair(qint64(server_.body.size()), qint64(server_.body.size())));
  EXPECT_EQ(entries(dir_.path()), (QStringList{QStringLiteral("x (1).bin"), QStringLiteral("x.bin")}));
}

TEST_F(Downloads, WithoutALengthTheEndReportsTheCount) {
  server_.mode = FileServer::Mode::noLength;
  server_.body = QByteArray(5000, 'q');
  start(QStringLiteral("n.bin"));
  ASSERT_TRUE(finished());
  EXPECT_TRUE(outcome_.ok);
  // The total stays 0 while the length is unknown. The last report uses the number of bytes
  // received for both values.
  EXPECT_EQ(outcome_.progress.front().second, 0);
  EXPECT_EQ(outcome_.progress.back(), std::make_pair(qint64(5000), qint64(5000)));
}

TEST_F(Downloads, FailuresLeaveNothingBehind) {
  for (FileServer::Mode mode : {FileServer::Mode::refuse, FileServer::Mode::drop}) {
    // Clears the outcome of the round before; a done left at true would make finished() return at
    // once.
    outcome_ = {};
    server_.mode = mode;
    server_.body = QByteArray(64 * 1024, 'd');
    start(QStringLiteral("gone.bin"));
    ASSERT_TRUE(finished());
    EXPECT_FALSE(outcome_.ok);
    EXPECT_EQ(outcome_.path, QString());
    EXPECT_EQ(entries(dir_.path()), QStringList());
  }
}

TEST_F(Downloads, AStalledServerIsGivenUp) {
  FakeClock clock;
  server_.mode = FileServer::Mode::stall;
  server_.body = QByteArray(64 * 1024, 's');
  io::DownloadLimits limits;
  // The limit is measured on the fake clock, so the test needs no real waiting: 4 s is under 5 s
  // and nothing happens, 2 s more makes 6 s and the download is given up.
  limits.idleLimit = 5s;
  limits.timers = &clock;
  start(QStringLiteral("stall.bin"), limits);
  // Waits for the first bytes, so that what is timed is a transfer that stopped and not one that
  // has yet to begin.
  ASSERT_TRUE(test_support::spinUntil([this] { return !outcome_.progress.empty(); }));
  clock.advance(4s);
  test_support::drainEvents();
  EXPECT_FALSE(outcome_.done);
  clock.advance(2s);
  ASSERT_TRUE(finished());
  EXPECT_FALSE(outcome_.ok);
  EXPECT_EQ(entries(dir_.path()), QStringList());
}

TEST_F(Downloads, AnOwnerGoneMidTransferHearsNothingMore) {
  struct Heard {
    int progress = 0;
    int done = 0;
  };
  struct Owner {
    // First, so that it is cancelled after the rest is gone: a callback
    // that still ran would touch freed memory.
    OwnerScope scope;
    std::unique_ptr<Heard> heard = std::make_unique<Heard>();
  };
  // The server sends half and then goes silent, so there is progress to see, and the transfer
  // cannot finish before the owner is gone.
  server_.mode = FileServer::Mode::stall;
  server_.body = QByteArray(64 * 1024, 'h');
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "owner destroyed" : "scope cancelled");
    auto owner = std::make_unique<Owner>();
    // Freed together with the owner, so in the round that destroys it the pointer must not be read
    // afterwards; the checks below are skipped there.
    Heard* heard = owner->heard.get();
    QCoro::Task<void> running = io::bridgeRunDownload(
        server_.url(), QStringLiteral("held.bin"), [heard](qint64, qint64) { ++heard->progress; },
        [heard](bool, const QString&) { ++heard->done; }, dir_.path(), owner->scope.token());
    ASSERT_TRUE(test_support::spinUntil([&] { return heard->progress > 0; }));
    const int reports = heard->progress;
    if (destroy) {
      owner.reset();  // AddressSanitizer reports any later touch
    } else {
      owner->scope.cancel();
    }
    // The task itself still has to end after the cancelling, and its partial file has to be gone
    // by then.
    ASSERT_TRUE(test_support::spinUntil([&] { return running.isReady(); }, 60000));
    test_support::drainEvents();
    if (!destroy) {
      EXPECT_EQ(heard->progress, reports);
      EXPECT_EQ(heard->done, 0);
    }
    EXPECT_EQ(entries(dir_.path()), QStringList());
  }

  // A scope already cancelled starts nothing.
  OwnerScope gone;
  // The token is taken before the cancelling, as an owner's late call would hold it. Neither
  // callback may run, and the target folder must not even be made.
  const ScopeToken stale = gone.token();
  gone.cancel();
  bool called = false;
  QCoro::Task<void> late = io::bridgeRunDownload(
      server_.url(), QStringLiteral("late.bin"), [&](qint64, qint64) { called = true; },
      [&](bool, const QString&) { called = true; }, dir_.filePath(QStringLiteral("late")), stale);
  ASSERT_TRUE(test_support::spinUntil([&] { return late.isReady(); }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("late"))));
}

// Addresses and answers a download must refuse: each ends in onDone(false,
// "") and leaves no file.
TEST_F(FakeHost, HostileDownloadsFailWithoutAFile) {
  RawHttpServer raw;
  const QByteArray big(5000, 'b');
  raw.respond = [&](const RawHttpServer::Request& r) -> QByteArray {
    if (r.target == "/nostatus") return "not an http answer\r\n\r\nbody";
    if (r.target == "/tofile") return "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n";
    if (r.target == "/todata") return "HTTP/1.1 302 Found\r\nLocation: data:,hello\r\nContent-Length: 0\r\n\r\n";
    if (r.target == "/toweb") return "HTTP/1.1 302 Found\r\nLocation: /big\r\nContent-Length: 0\r\n\r\n";
    if (r.target == "/big") return RawHttpServer::reply(200, big, "application/octet-stream");
    // No length and no end: only the cap stops it.
    if (r.target == "/endless") return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + big;
    return RawHttpServer::reply(404, "no");
  };
  // The cap of 1000 bytes is below the 5000 of the body. The second value says whether TLS is
  // required, as the plain http case below shows by setting it to true.
  const io::DownloadLimits small{1000, false};
  struct Case {
    const char* what;
    QString url;
    io::DownloadLimits limits;
  } cases[] = {
      {"data address", QStringLiteral("data:,hello"), {}},
      {"local file", QStringLiteral("file:///etc/hostname"), {}},
      {"ftp", QStringLiteral("ftp://127.0.0.1/x.bin"), {}},
      {"empty", QString(), {}},
      {"relative", QStringLiteral("f/x.bin"), {}},
      {"no host", QStringLiteral("http:///x.bin"), {}},
      {"plain http where TLS is required", QStringLiteral("http://example.invalid/x.deb"), {io::kMediaDownloadCap, true}},
      {"answer without a status", raw.url(QStringLiteral("/nostatus")), {}},
      {"redirect to a local file", raw.url(QStringLiteral("/tofile")), {}},
      {"redirect to a data address", raw.url(QStringLiteral("/todata")), {}},
      {"announced length above the cap", raw.url(QStringLiteral("/big")), small},
      {"redirected to a body above the cap", raw.url(QStringLiteral("/toweb")), small},
      {"streamed body above the cap", raw.url(QStringLiteral("/endless")), small},
  };
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("in"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Collects all calls instead of the last one, so that a failure reported twice would be seen;
    // draining the events below gives a second call time to arrive.
    std::vector<std::pair<bool, QString>> done;
    QCoro::Task<void> running = io::bridgeRunDownload(
        c.url, QStringLiteral("x.bin"), {}, [&](bool ok, const QString& path) { done.emplace_back(ok, path); }, folder,
        {}, c.limits);
    ASSERT_TRUE(test_support::spinUntil([&] { return running.isReady(); }, 60000));
    test_support::drainEvents();
    EXPECT_EQ(done, (std::vector<std::pair<bool, QString>>{{false, QString()}}));
    EXPECT_EQ(entries(folder), QStringList());
  }

  // The same redirect within the web, under the default cap, lands.
  std::optional<std::pair<bool, QString>> landed;
  // Shows that redirects are followed as such: the same address failed above because of the small
  // cap and not because it redirects.
  runTask(io::bridgeRunDownload(raw.url(QStringLiteral("/toweb")), QStringLiteral("x.bin"), {},
                                [&](bool ok, const QString& path) { landed.emplace(ok, path); }, folder));
  ASSERT_TRUE(landed && landed->first);
  QFile file(landed->second);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), big);
}

TEST_F(Downloads, AHostileNameStaysInItsFolder) {
  server_.body = QByteArray("payload");
  start(QStringLiteral("../../.ssh/authorized_keys\u202E"));
  ASSERT_TRUE(finished());
  ASSERT_TRUE(outcome_.ok);
  const QFileInfo info(outcome_.path);
  // The slashes in the name must not be followed, so the file has to lie directly in the target
  // folder.
  EXPECT_EQ(info.absolutePath(), QDir(dir_.path()).absolutePath());
  EXPECT_FALSE(info.fileName().startsWith(QLatin1Char('.')));
  EXPECT_EQ(entries(dir_.path()), QStringList{info.fileName()});
}

TEST_F(Downloads, CopyOfferedOnlyForPicturesAndVideos) {
  // The result is a text to show, and nullopt, as for the picture below, means that the copy was
  // made. A kind other than picture or video gets the text.
  EXPECT_EQ(runTask(io::bridgeCopyMedia(hostMedia(), server_.url(), QStringLiteral("file"), QStringLiteral("a.bin"))),
            std::optional<QString>(l10n::L(QStringLiteral("这台设备还不能复制图片和视频"))));
  server_.body = QByteArray("picture");
  answer_ = [](const engine::MethodCall& call, engine::MethodResult& r) {
    // Checked while the host is being asked, the moment at which the file has to be complete and
    // readable.
    EXPECT_EQ(call.method, "copyFile");
    const QString path = call.arguments.find("path")->asQString();
    // In the owner-only folder, never in a shared one.
    EXPECT_EQ(QFileInfo(path).path(), engine::PrivateFolder::shared().path() + QStringLiteral("/copy"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("picture"));
    r.success();
  };
  // The slash in the suggested name must not create a subfolder; the handler's check of the folder
  // covers this.
  EXPECT_EQ(runTask(io::bridgeCopyMedia(hostMedia(), server_.url(), QStringLiteral("image"), QStringLiteral("a/b.png"))), std::nullopt);
}

// The download crosses to the host as the path of a file in the private
// folder, not as bytes, and goes once the host answered.
TEST_F(Downloads, SaveHandsTheHostThePathOfTheDownload) {
  server_.body = QByteArray(300 * 1024, 's');
  // Pairs a host answer with what the user is shown: nullopt after a success, and an empty string
  // after cancelling, which is no success but needs no message.
  struct Case {
    std::function<void(engine::MethodResult&)> host;
    std::optional<QString> shown;
  };
  const std::vector<Case> cases = {
      {[](engine::MethodResult& r) { r.success(); }, std::nullopt},
      {[](engine::MethodResult& r) { r.error("cancelled", "cancelled"); }, QString()},
  };
  for (const Case& c : cases) {
    QString handed;
    answer_ = [&](const engine::MethodCall& call, engine::MethodResult& r) {
      EXPECT_EQ(call.method, "saveMedia");
      // The list of keys is exact, so a picture sent along as bytes would fail here.
      EXPECT_EQ(keysOf(call.arguments), (std::vector<std::string>{"path", "kind", "name"}));
      handed = call.arguments.find("path")->asQString();
      EXPECT_EQ(QFileInfo(handed).path(), engine::PrivateFolder::shared().path() + QStringLiteral("/save"));
      QFile f(handed);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), server_.body);
      c.host(r);
    };
    EXPECT_EQ(runTask(io::bridgeSaveMedia(hostMedia(), server_.url(), QStringLiteral("image"), QStringLiteral("a.png"), nullptr)),
              c.shown);
    ASSERT_FALSE(handed.isEmpty());
    // The file has to stay until the host has answered and go after that, also when the user
    // cancelled.
    EXPECT_TRUE(test_support::spinUntil([&] { return !QFile::exists(handed); }));
  }
  // With the server refusing, the download fails first, so the host must not be asked at all and
  // the folder for saving has to be empty.
  calls_.clear();
  server_.mode = FileServer::Mode::refuse;
  EXPECT_EQ(runTask(io::bridgeSaveMedia(hostMedia(), server_.url(), QStringLiteral("image"), QStringLiteral("a.png"), nullptr)),
            std::optional<QString>(l10n::L(QStringLiteral("下载失败"))));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(entries(engine::PrivateFolder::shared().path() + QStringLiteral("/save")), QStringList());
}

// A host that cannot save leaves the picture to the browser: through the
// opener the save was handed, and through nothing else.
TEST_F(Downloads, AHostThatCannotSaveHandsTheAddressToTheOpenerGiven) {
  // answer_ stays unset, so the host refuses saveMedia as not implemented, which is the condition
  // for turning to the browser.
  server_.body = QByteArray("picture");
  const QString url = server_.url();
  struct Case {
    const char* what;
    bool handed;
    bool opens;
    std::optional<QString> shown;
  };
  const Case cases[] = {
      {"the browser takes it", true, true, std::nullopt},
      {"the browser does not open", true, false, l10n::L(QStringLiteral("保存失败"))},
      {"no opener handed", false, true, l10n::L(QStringLiteral("保存失败"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FakeDesktop desktop;
    desktop.launcher.answer = c.opens;
    // All rows share one fixture, so the call log is emptied before the exact count below.
    calls_.clear();
    EXPECT_EQ(runTask(io::bridgeSaveMedia(hostMedia(), url, QStringLiteral("image"), QStringLiteral("a.png"),
                                          c.handed ? &desktop.urls : nullptr)),
              c.shown);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].method, "saveMedia");
    // In the last row the launcher would accept the address, but no opener was handed over, so it
    // must not have been asked.
    EXPECT_EQ(desktop.launcher.launched, c.handed ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
  }
}

// A peer names the files it sends; the save panel is offered the name
// cleaned, with its extension, never a path, a hidden name or hidden
// direction marks.
TEST_F(Downloads, TheSavePanelIsOfferedACleanedName) {
  server_.body = QByteArray("picture");
  QString offered;
  answer_ = [&](const engine::MethodCall& call, engine::MethodResult& r) {
    offered = call.arguments.find("name")->asQString();
    r.success();
  };
  // Rows check properties of the name and not its exact spelling, so the way of cleaning may
  // change as long as these rules hold.
  struct Case {
    QString name;
    std::function<void(const QString&)> check;
  };
  // With 300 letters and the ending this is 304 bytes, above the 255 checked below. The name has
  // to be cut in front of ".jpg".
  const QString longName = QString(300, u'x') + QStringLiteral(".jpg");
  const std::vector<Case> cases = {
      {QStringLiteral("../../x.jpg"), [](const QString& n) {
         EXPECT_FALSE(n.contains(u'/'));
         EXPECT_FALSE(n.startsWith(u'.'));
         EXPECT_TRUE(n.endsWith(QStringLiteral("x.jpg")));
       }},
      {QStringLiteral(".bashrc"), [](const QString& n) { EXPECT_FALSE(n.startsWith(u'.')) << n.toStdString(); }},
      {QStringLiteral("photo") + QChar(0x202E) + QStringLiteral("gpj.exe"), [](const QString& n) {
         EXPECT_FALSE(n.contains(QChar(0x202E)));
         EXPECT_TRUE(n.endsWith(QStringLiteral(".exe")));
       }},
      {longName, [](const QString& n) {
         EXPECT_LE(n.toUtf8().size(), 255);
         EXPECT_TRUE(n.endsWith(QStringLiteral(".jpg")));
       }},
  };
  // Stored media URLs are moved onto the API root: here, this server.
  const QUrl here(server_.url());
  // The root is this server with its own port, so moving the address onto it still leads to the
  // same file.
  const Endpoints endpoints(
      {QStringLiteral("http://127.0.0.1:%1").arg(here.port()), QStringLiteral("127.0.0.1"), QString()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.left(40).toStdString());
    offered.clear();
    EXPECT_EQ(runTask(platform_bridge::saveMedia(hostMedia(), endpoints, server_.url(), QStringLiteral("image"), c.name,
                                                 nullptr)),
              std::nullopt);
    // Makes sure that the host was asked; most checks on an empty name would pass without proving
    // anything.
    ASSERT_FALSE(offered.isEmpty());
    c.check(offered);
  }
}

// ---- desktop inbox

class InboxHost : public engine::StreamHandler {
 public:
  // Holds on to the sink, through which the test then sends events as the host would. The sink is
  // null while nobody listens, and the counters tell how often the application began and stopped.
  std::optional<engine::StreamHandlerError> onListen(const EncodableValue&, std::unique_ptr<engine::EventSink> events) override {
    sink = std::move(events);
    ++listens;
    return std::nullopt;
  }
  std::optional<engine::StreamHandlerError> onCancel(const EncodableValue&) override {
    sink.reset();
    ++cancels;
    return std::nullopt;
  }
  std::unique_ptr<engine::EventSink> sink;
  int listens = 0;
  int cancels = 0;
};

TEST_F(FakeHost, DropsReachTheNewestConversation) {
  // Declared before the channel, which is given its address, so it is destroyed after it.
  InboxHost handler;
  engine::EventChannel channel(&host_, native_channels::kInbox);
  channel.setStreamHandler(&handler);
  QTemporaryDir dir;
  QFile disk(dir.filePath(QStringLiteral("d.png")));
  ASSERT_TRUE(disk.open(QIODevice::WriteOnly));
  disk.write(QByteArray(77, 'p'));
  disk.close();

  std::vector<bool> hovers;
  QList<PickedFile> dropped;
  int a = 0;
  int b = 0;
  DesktopInbox inbox({appEnds_->channels.inbox(), appEnds_->channels.inboxPull()});
  // The addresses of a and b serve only to tell the owners apart; their values are not used.
  inbox.listen(&a, [&](const QList<PickedFile>&) { ADD_FAILURE() << "old owner"; }, {});
  inbox.listen(&b, [&](const QList<PickedFile>& f) { dropped += f; }, [&](bool h) { hovers.push_back(h); });
  // An owner that has been replaced cannot end the listening of the one after it.
  inbox.stop(&a);
  EXPECT_EQ(inbox.owner(), &b);
  // Each listen() subscribes anew, so the host sees two. Events are sent only after the second,
  // since the first sink is given up in between.
  ASSERT_TRUE(test_support::spinUntil([&] { return handler.sink != nullptr && handler.listens == 2; }));

  handler.sink->success(engine::encodableMap({{"hover", true}}));
  // Has neither a hover nor a file, so it must not add a hover report; the list checked below
  // holds just true and false.
  handler.sink->success(engine::encodableMap({{"files", engine::EncodableList{}}}));
  // Two of the four entries survive. The first keeps its name and its size given as text although
  // its path does not exist. The second has no name or size, so it becomes "file" and takes its 77
  // bytes from the disk. The one with neither name nor path and the one that is no map are
  // dropped.
  engine::EncodableList maps{
      engine::encodableMap({{"name", "a.txt"}, {"path", "/nowhere/a.txt"}, {"size", "2048"}, {"type", "text/plain"}}),
      engine::encodableMap({{"name", ""}, {"path", disk.fileName()}, {"type", nullptr}}),
      engine::encodableMap({{"name", ""}, {"path", ""}}),
      EncodableValue("not a map"),
  };
  handler.sink->success(engine::encodableMap({{"hover", false}, {"files", maps}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return !dropped.isEmpty(); }));
  EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
  ASSERT_EQ(dropped.size(), 2);
  EXPECT_EQ(dropped[0].name, QStringLiteral("a.txt"));
  EXPECT_EQ(dropped[0].size, 2048);
  EXPECT_EQ(dropped[0].type, QStringLiteral("text/plain"));
  EXPECT_EQ(dropped[1].name, QStringLiteral("file"));
  EXPECT_EQ(dropped[1].size, 77);
  EXPECT_EQ(dropped[1].type, QString());
  // Dropping a file takes its path and size, not its content.
  EXPECT_TRUE(dropped[1].bytes.isEmpty());

  inbox.stop(&b);
  EXPECT_FALSE(inbox.listening());
  // One for the older listener handed over, one for the stop.
  EXPECT_TRUE(test_support::spinUntil([&] { return handler.cancels == 2; }));

  // The window going ends what its inbox listened to.
  {
    DesktopInbox window({appEnds_->channels.inbox(), appEnds_->channels.inboxPull()});
    window.listen(&a, [&](const QList<PickedFile>&) { ADD_FAILURE() << "window gone"; }, {});
    // The subscription has to reach the host before the window goes, or there would be nothing to
    // cancel and the third cancel would not come.
    ASSERT_TRUE(test_support::spinUntil([&] { return handler.sink != nullptr; }));
  }
  EXPECT_TRUE(test_support::spinUntil([&] { return handler.cancels == 3 && !handler.sink; }));
}

TEST_F(FakeHost, PasteGivesPickedFilesOrNothing) {
  // An inbox without channels answers at once with an empty list, and so does one whose host has
  // no handler yet, as in the next check.
  EXPECT_TRUE(runTask(DesktopInbox().pasted()).isEmpty()) << "no channel";
  auto inbox = std::make_unique<DesktopInbox>(DesktopInbox::Ends{appEnds_->channels.inbox(), appEnds_->channels.inboxPull()});
  EXPECT_TRUE(runTask(inbox->pasted()).isEmpty()) << "nobody answers";
  engine::SharedMethodResult held;
  engine::MethodChannel pull(&host_, native_channels::kInboxPull);
  pull.setMethodCallHandler([&](const engine::MethodCall& call, engine::SharedMethodResult r) {
    EXPECT_EQ(call.method, "paste");
    held = std::move(r);
  });
  // The inbox goes while the host is still to answer.
  auto pasting = inbox->pasted();
  ASSERT_TRUE(test_support::spinUntil([&] { return held != nullptr; }));
  // The waiting paste must not depend on the inbox it was started from, because the answer comes
  // only after the inbox is gone.
  inbox.reset();
  held->success(EncodableValue(engine::EncodableList{
      engine::encodableMap({{"name", "pavlor-paste-1.png"}, {"path", "/tmp/none.png"}, {"type", "image/png"}, {"size", 12}})}));
  const QList<PickedFile> pasted = runTask(std::move(pasting));
  ASSERT_EQ(pasted.size(), 1);
  EXPECT_EQ(pasted[0].name, QStringLiteral("pavlor-paste-1.png"));
  EXPECT_EQ(pasted[0].size, 12);
}

// ---- pickers

QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile f(path);
  // Setting the length without writing data lets the file system keep the file sparse, so sizes
  // around 1 GiB are cheap. A failure gives an empty path.
  if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return {};
  return path;
}

TEST_F(FakeHost, PickersKeepSmallFilesInMemoryAndRefuseHugeOnes) {
  QTemporaryDir dir;
  QStringList chosen;
  // The chooser refers to chosen, so each step below only changes that list. A coroutine lambda
  // reads its captures from the lambda object, which has to outlive the coroutine; the panel keeps
  // it.
  panel.emplace([&](files::ChooserKind, int) -> QCoro::Task<files::Chosen> { co_return files::Chosen{chosen, {}}; },
                hostMedia());

  // Exactly at the limit the file is still read into memory. One byte more, in the next step, and
  // only its size and path are carried, with bytes left empty.
  chosen = {sparseFile(dir, QStringLiteral("edge.png"), files::kInMemoryBytes)};
  std::optional<PickedFile> edge = runTask(panel->pickOne(QStringLiteral("image/*")));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->bytes.size(), files::kInMemoryBytes);
  EXPECT_EQ(edge->type, QStringLiteral("image/png"));

  chosen = {sparseFile(dir, QStringLiteral("over.MOV"), files::kInMemoryBytes + 1)};
  // The host is asked for the length of the video, and its 7 ends up in seconds. The ending .MOV
  // is recognised in capitals and gives video/mp4.
  answer_ = [](const engine::MethodCall& call, engine::MethodResult& r) {
    EXPECT_EQ(call.method, "videoSeconds");
    r.success(EncodableValue(std::int32_t{7}));
  };
  std::optional<PickedFile> over = runTask(panel->pickOne(QStringLiteral("image/*,video/*")));
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->bytes.isEmpty());
  EXPECT_EQ(over->size, files::kInMemoryBytes + 1);
  EXPECT_EQ(over->type, QStringLiteral("video/mp4"));
  EXPECT_EQ(over->seconds, 7);

  // The largest size allowed is itself accepted. An ending without a known type falls back to
  // application/octet-stream.
  chosen = {sparseFile(dir, QStringLiteral("big.iso"), files::kMaxFileBytes)};
  std::optional<PickedFile> big = runTask(panel->pickOne(QStringLiteral("file")));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, files::kMaxFileBytes);
  EXPECT_EQ(big->type, QStringLiteral("application/octet-stream"));

  chosen = {sparseFile(dir, QStringLiteral("huge.iso"), files::kMaxFileBytes + 1)};
  try {
    // The exception thrown while picking comes out of runTask(), so the line after it is reached
    // only if the file was accepted.
    runTask(panel->pickOne(QStringLiteral("file")));
    ADD_FAILURE() << "a file above 1 GiB was taken";
  } catch (const files::PickException& e) {
    EXPECT_EQ(e.message(), l10n::L(QStringLiteral("文件不能超过 1 GB")));
  }

  // An empty choice, as after closing the panel, gives nullopt and no error.
  chosen.clear();
  EXPECT_EQ(runTask(panel->pickOne(QStringLiteral("file"))), std::nullopt);
}

TEST_F(FakeHost, SeveralPicksStopAtTheLimit) {
  QTemporaryDir dir;
  QStringList chosen;
  // The chooser returns all 12 files although it is told the limit of 9, so the panel itself has
  // to cut the list: 9 files are kept and the other 3 are reported in more.
  for (int i = 0; i < 12; ++i) chosen.append(sparseFile(dir, QStringLiteral("p%1.jpg").arg(i), 10));
  int asked = 0;
  panel.emplace([&](files::ChooserKind kind, int max) -> QCoro::Task<files::Chosen> {
    ++asked;
    EXPECT_EQ(kind, files::ChooserKind::media);
    EXPECT_EQ(max, 9);
    co_return files::Chosen{chosen, {}};
  }, hostMedia());
  const platform_bridge::PickedFiles picked = runTask(panel->pickMany(9));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(picked.files.size(), 9);
  EXPECT_EQ(picked.more, 3);
  EXPECT_EQ(picked.files[0].type, QStringLiteral("image/jpeg"));
}

}  // namespace
