#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/private_folder.h"
#include "tests/host/media_channel_fixture.h"
#include "tests/host/private_bus.h"
#include "host/qv_notes.h"
#include "host/qv_sound.h"
#include "tests/support/test_support.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

// A notification service of our own on a private bus: it numbers what it is
// shown and remembers what is closed. It tells its capabilities, refuses to,
// or holds the answer until released.
class FakeNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  enum class Capabilities { answer, refuse, hold };
  // Refusing is the default, so a test that cares about capabilities has to set the mode itself.
  Capabilities mode = Capabilities::refuse;
  QStringList capabilities = {"body", "actions"};
  // Counts each question, including refused and held ones, so a test can tell whether the host
  // kept an earlier answer.
  int capabilityCalls = 0;
  std::vector<QDBusMessage> held;

  // Answers every held capability question on `bus`.
  void release(QDBusConnection& bus) {
    // The list is emptied before the replies go out, so a second release cannot answer the same
    // question twice. `bus` has to be the connection on which the questions came in.
    for (const QDBusMessage& question : std::exchange(held, {})) bus.send(question.createReply(capabilities));
  }

  // What one Notify call carried, less the program name, icon name and timeout, which no test
  // looks at.
  struct Shown {
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };
  std::vector<Shown> shown;
  std::vector<uint> closedIds;
  // Starts at 1 because a `replaces` of 0 means that nothing is replaced.
  uint next = 1;

 public slots:
  // The parameter types form the D-Bus signature that incoming calls are matched against, so the
  // unnamed ones have to stay, in this order.
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back({replaces, summary, body, actions, hints});
    // A replacement keeps its id and uses up no number: after ids 1 and 2, a call replacing 2
    // returns 2, and the next new one gets 3.
    return replaces != 0 ? replaces : next++;
  }
  void CloseNotification(uint id) { closedIds.push_back(id); }
  QStringList GetCapabilities() {
    ++capabilityCalls;
    if (mode == Capabilities::refuse) {
      // Once an error is sent, Qt D-Bus ignores the slot's return value, so falling through to the
      // return below does no harm.
      sendErrorReply(QDBusError::NotSupported, "no capabilities here");
    } else if (mode == Capabilities::hold) {
      // Stops Qt from replying when the slot returns. The message is copied here because message()
      // is only valid during the call, and release() needs it to build the reply.
      setDelayedReply(true);
      held.push_back(message());
    }
    return capabilities;
  }
};

// Hears the launcher-entry signal.
class BadgeListener : public QObject {
  Q_OBJECT
 public:
  std::vector<std::pair<QString, QVariantMap>> updates;
 public slots:
  void update(const QString& uri, const QVariantMap& props) { updates.emplace_back(uri, props); }
};

// A web server on the loopback that answers each path as told; a path it
// was not told about is never answered.
class PictureServer : public QObject {
 public:
  struct Answer {
    int status;
    QByteArray body;
  };
  std::map<QString, Answer> answers;
  // Every path requested, in order, including those that get no answer.
  QStringList asked;

  PictureServer() {
    // Port 0 lets the system pick a free one; url() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

 private:
  void answer(QTcpSocket* socket) {
    // Peeking leaves the bytes in place, so a request head that arrives in pieces is looked at
    // again from its start on the next readyRead.
    const QByteArray head = socket->peek(8192);
    if (!head.contains("\r\n\r\n")) return;
    socket->readAll();
    // The second word of the request line: "GET /face.png HTTP/1.1" gives "/face.png".
    const QString path = QString::fromLatin1(head.split(' ').value(1));
    asked << path;
    const auto it = answers.find(path);
    // The connection stays open without a reply, which leaves the client to run into its own time
    // limit.
    if (it == answers.end()) return;
    socket->write("HTTP/1.1 " + QByteArray::number(it->second.status) + " X\r\nContent-Length: " +
                  QByteArray::number(it->second.body.size()) + "\r\nConnection: close\r\n\r\n" + it->second.body);
    socket->disconnectFromHost();
  }
  QTcpServer server_;
};

QImage imageOf(const QByteArray& jpeg) { return QImage::fromData(jpeg, "JPEG"); }

// Where the letter's white strokes are, in a coarse grid, so two avatars can
// be told to show the same character whatever their colours.
std::vector<bool> strokes(const QImage& image) {
  std::vector<bool> cells;
  // Samples the middle of each 8 by 8 cell: a 192 by 192 avatar gives 24 by 24, or 576 samples.
  for (int y = 4; y < image.height(); y += 8) {
    for (int x = 4; x < image.width(); x += 8) {
      const QColor c = image.pixelColor(x, y);
      // White needs all three channels high, so the lowest one decides. The ground 0xA695E7 has a
      // green of 149 and does not count as a stroke.
      cells.push_back(std::min({c.red(), c.green(), c.blue()}) > 200);
    }
  }
  return cells;
}

// How many cells two stroke maps disagree on; the edges of a stroke blend
// into different grounds, so the same letter differs in a few.
long differing(const QByteArray& a, const QByteArray& b) {
  const std::vector<bool> x = strokes(imageOf(a));
  const std::vector<bool> y = strokes(imageOf(b));
  long count = 0;
  // Stops at the shorter map, so images that failed to load compare as equal; a caller has to
  // check that there is something in them.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) count += x[i] != y[i] ? 1 : 0;
  return count;
}

class NotesTest : public MediaChannelTest {
 protected:
  static void SetUpTestSuite() { address = private_bus::start(daemon); }
  // The names have to match those used in SetUp, since connections are closed by name.
  static void TearDownTestSuite() { private_bus::stop(daemon, {"notes-test-client", "notes-test-service"}); }

  void SetUp() override {
    // A skip in SetUp still runs TearDown, which is why that one checks `service` before using it.
    if (address.isEmpty()) GTEST_SKIP() << "no private bus";
    QVNative::reset();
    // Destroying a QDBusConnection object does not close the connection. It lives on under its
    // name until the suite ends, so whatever a test registers on it must be undone in TearDown.
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "notes-test-client"));
    service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "notes-test-service"));
    ASSERT_TRUE(client->isConnected() && service->isConnected());
    QVNotes::shared().useBus(*client);
    // Notifications here are heard as beeps: no sound file is loaded for them.
    QVSound::setFolder(soundless.path());
    connectMedia();
    appMedia->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "openThread") opened.push_back(call.arguments.asString());
      result->success();
    });
  }
  void TearDown() override {
    if (service) {
      // Takes the service off the bus, so that the next test starts without one until it calls
      // serve(), and `fake` is no longer exported when it is destroyed.
      service->unregisterObject(QVNotes::kPath);
      service->unregisterService(QVNotes::kService);
    }
    appMedia.reset();
    QVNotes::shared().resetForTest();
    QVSound::setFolder({});
    QVNative::reset();
  }

  void serve() {
    // The object goes up before the name, so anyone who sees the service appear can already call
    // it. A failed ASSERT here leaves only this helper, and the test carries on.
    ASSERT_TRUE(service->registerObject(QVNotes::kPath, &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service->registerService(QVNotes::kService));
  }

  // Sends what a notification service emits when a notification is clicked. The id is not checked
  // against `fake.shown`, so tests can also send ids that were never given out.
  void click(uint id, const QString& action = "default") {
    QDBusMessage signal = QDBusMessage::createSignal(QVNotes::kPath, "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << action;
    service->send(signal);
  }

  static inline QProcess* daemon = nullptr;
  static inline QString address;
  std::unique_ptr<QDBusConnection> client;
  std::unique_ptr<QDBusConnection> service;
  QTemporaryDir soundless;
  FakeNotifications fake;
  std::vector<std::string> opened;
};

TEST_F(NotesTest, PermissionFollowsTheServicesPresence) {
  EXPECT_EQ(call("notifyState").value, EncodableValue("denied"));
  EXPECT_EQ(call("requestNotify").value, EncodableValue("denied"));
  // Nothing to show it to: still answered, nothing breaks.
  EXPECT_TRUE(call("notify", engine::encodableMap({{"title", "x"}})).ok());
  // The service appears on the same connection midway, so the answer has to come from a fresh look
  // and not from the earlier "denied".
  serve();
  EXPECT_EQ(call("notifyState").value, EncodableValue("granted"));
  EXPECT_EQ(call("requestNotify").value, EncodableValue("granted"));
}

TEST_F(NotesTest, AThreadsNotificationReplacesItsLastAndAClickOpensIt) {
  serve();
  EXPECT_TRUE(call("notify", EncodableValue()).ok());  // every default
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.shown.size() == 1; }));
  EXPECT_EQ(fake.shown[0].summary, "Pavlor");
  EXPECT_EQ(fake.shown[0].body, "");
  EXPECT_EQ(fake.shown[0].actions, (QStringList{"default", ""}));
  EXPECT_EQ(fake.shown[0].hints.value("suppress-sound"), QVariant(true));

  // This one gets id 2. The sound is a number instead of a text, and the notification must still
  // be shown.
  call("notify", engine::encodableMap({{"title", "Ann"}, {"body", "hi"}, {"thread", "u:42"}, {"sound", 3}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.shown.size() == 2; }));
  EXPECT_EQ(fake.shown[1].replaces, 0u);
  // The wait above only proves that the service got the call. The host learns id 2 from the reply,
  // and it needs that id before the next post can replace it.
  test_support::drainEvents();
  call("notify", engine::encodableMap({{"title", "Ann"}, {"body", "again"}, {"thread", "u:42"}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.shown.size() == 3; }));
  EXPECT_EQ(fake.shown[2].replaces, 2u);  // the thread's earlier one
  test_support::drainEvents();

  // Another program's id and other actions open nothing.
  click(99);
  click(2, "reply");
  click(1);  // no thread and a plain title: raises only
  test_support::drainEvents();
  // Sent last on the same connection, so the three clicks above arrive before it; anything they
  // opened would stand ahead of "u:42" in `opened`.
  click(2);
  ASSERT_TRUE(test_support::spinUntil([&] { return !opened.empty(); }));
  test_support::drainEvents();
  EXPECT_EQ(opened, std::vector<std::string>{"u:42"});
  EXPECT_EQ(call("takeAlert").value, EncodableValue("u:42"));
  // Taking the alert clears it, so the second call finds nothing.
  EXPECT_EQ(call("takeAlert").value, EncodableValue(""));
}

TEST_F(NotesTest, ClearingClosesOneThreadOrEverything) {
  serve();
  // The last has no thread; its title, which looks like a key, stands in.
  const std::vector<std::pair<QString, QString>> posts = {{"Ann", "u:1"}, {"Team", "g:2"}, {"u:7", ""}};
  for (const auto& [title, thread] : posts) call("notify", engine::encodableMap({{"title", title}, {"thread", thread}}));
  // Asks the host and not the fake, because clearing needs the ids from the replies. Posts are
  // numbered in order, so id 3 belongs to the last one.
  ASSERT_TRUE(test_support::spinUntil([&] { return QVNotes::shared().targetOf(3) == "u:7"; }));
  EXPECT_EQ(QVNotes::shared().targetOf(1), "u:1");
  EXPECT_EQ(QVNotes::shared().targetOf(2), "g:2");
  call("clearAlerts", engine::encodableMap({{"thread", "g:2"}}));
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.closedIds.size() == 1; }));
  EXPECT_EQ(fake.closedIds, std::vector<uint>{2});
  call("clearAlerts", engine::encodableMap({{"thread", 5}}));  // not a text: every one
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.closedIds.size() == 3; }));
  // Clearing everything closes 1 and 3 but not 2 again, so an id is forgotten once it has been
  // closed.
  EXPECT_EQ(fake.closedIds, (std::vector<uint>{2, 1, 3}));
}

TEST_F(NotesTest, TheBadgeCountGoesToTheLauncher) {
  BadgeListener listener;
  // The empty service and path match any sender. The signal is heard on the service's connection,
  // so it really crosses the bus.
  ASSERT_TRUE(service->connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &listener,
                               SLOT(update(QString, QVariantMap))));
  struct Case {
    EncodableValue count;
    qint64 sent;
    bool visible;
  };
  // Fractions are dropped, 5000 is sent as 1000, and negative numbers, texts and null become 0.
  // The badge is visible only when the sent count is above 0.
  const std::vector<Case> cases = {{7, 7, true},       {0, 0, false},       {-3, 0, false},   {999, 999, true},
                                   {5000, 1000, true}, {2.9, 2, true},      {"7", 0, false},  {EncodableValue(), 0, false}};
  for (const Case& c : cases) {
    EXPECT_TRUE(call("setBadge", engine::encodableMap({{"count", c.count}})).ok());
  }
  // Each call sends one update, zeros included, so updates and cases pair up by index.
  ASSERT_TRUE(test_support::spinUntil([&] { return listener.updates.size() == cases.size(); }));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(listener.updates[i].first, QVNotes::kLauncherUri);
    EXPECT_EQ(listener.updates[i].second.value("count").toLongLong(), cases[i].sent) << i;
    EXPECT_EQ(listener.updates[i].second.value("count-visible").toBool(), cases[i].visible) << i;
  }
}

TEST(LetterAvatar, ColourFollowsTheWholeNameAndTheLetterItsFirstCharacter) {
  struct Case {
    QString name;
    // 0 means that the colour is not checked for this name.
    QRgb colour;
    QString sameLetterAs;  // a name that must draw the same character
  };
  // "A" and "Ann" share a letter but not a colour. The family emoji is several code points joined
  // into one character, which has to be drawn whole and not cut after the first.
  const std::vector<Case> cases = {
      {"A", 0xA695E7, "Ann"},
      {"Ann", 0x65AADD, "A"},
      {" ann", 0xEE7AAE, "A"},  // spaces count for the colour, the letter is uppercased
      {"\n张三", 0, "张"},
      {"👩‍👩‍👧 home", 0, "👩‍👩‍👧"},
  };
  for (const Case& c : cases) {
    const std::optional<QByteArray> jpeg = QVNotes::letterJPEG(c.name);
    ASSERT_TRUE(jpeg) << c.name.toStdString();
    const QImage image = imageOf(*jpeg);
    EXPECT_EQ(image.size(), QSize(192, 192)) << c.name.toStdString();
    if (c.colour != 0) {
      const QColor corner = image.pixelColor(3, 3);
      const QColor want = QColor::fromRgb(c.colour);
      // JPEG shifts colours slightly, so the three channel differences may add up to 12. The
      // corner pixel lies on the ground, away from the letter.
      EXPECT_LE(std::abs(corner.red() - want.red()) + std::abs(corner.green() - want.green()) +
                    std::abs(corner.blue() - want.blue()),
                12)
          << c.name.toStdString();
    }
    const std::vector<bool> drawn = strokes(image);
    // Two blank pictures would pass the comparison below, so more than 20 of the 576 cells must be
    // white first.
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), true), 20) << c.name.toStdString();
    EXPECT_LE(differing(*jpeg, *QVNotes::letterJPEG(c.sameLetterAs)), 4) << c.name.toStdString();
  }
  // The counter-check: different characters differ in more than 10 cells, which gives the limit of
  // 4 above its meaning.
  EXPECT_GT(differing(*QVNotes::letterJPEG("张"), *QVNotes::letterJPEG("三")), 10);
  EXPECT_GT(differing(*QVNotes::letterJPEG("A"), *QVNotes::letterJPEG("B")), 10);
  for (const QString blank : {"", "  ", "\n\t"}) EXPECT_FALSE(QVNotes::letterJPEG(blank));
}

TEST_F(NotesTest, TheSendersPictureOrLetterTravelsAsAnImageHint) {
  serve();
  QTemporaryDir temp;
  PictureServer web;
  QImage wide(800, 400, QImage::Format_RGB32);
  wide.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  wide.save(&buffer, "PNG");
  // "/missing" carries a perfectly good picture, so only its 404 status can make the host turn it
  // down.
  web.answers = {{"/face.png", {200, png}},
                 {"/big.png", {200, png}},
                 {"/missing", {404, png}},
                 {"/text", {200, "not a picture"}},
                 {"/empty", {200, {}}}};
  enum class Shows { nothing, picture, letter };
  struct Case {
    QString icon;
    QString faceName;
    Shows shows;
  };
  // A usable picture wins over the letter, the letter steps in when fetching fails, and without a
  // name to draw there is no hint at all.
  const std::vector<Case> cases = {
      {web.url("/face.png"), "", Shows::picture},
      {web.url("/face.png"), "Ann", Shows::picture},
      {"", "Ann", Shows::letter},
      {web.url("/missing"), "Ann", Shows::letter},
      {web.url("/text"), "Ann", Shows::letter},
      {web.url("/empty"), "Ann", Shows::letter},
      {web.url("/slow"), "Ann", Shows::letter},    // never answered: the time limit
      {web.url("/big.png"), "Ann", Shows::letter},  // over the size limit
      {"HTTP" + web.url("/face.png").mid(4), "Ann", Shows::letter},
      {"file://" + temp.path() + "/x.png", "Ann", Shows::letter},
      {"", "   ", Shows::nothing},
      {web.url("/missing"), "", Shows::nothing},
  };
  // "/big.png" serves the same bytes as "/face.png". A limit of exactly png.size() lets them
  // through and one byte less does not, so the limit itself is still allowed.
  for (const Case& c : cases) {
    // Only the picture of the big one's size is over the limit.
    QVNotes::shared().setFaceLimitsForTest(300, c.icon.endsWith("/big.png") ? png.size() - 1 : png.size());
    // `fake.shown` keeps growing over the cases, so each one waits for a single new entry. It must
    // come even when the picture fails.
    const size_t before = fake.shown.size();
    call("notify", engine::encodableMap({{"title", "Ann"}, {"icon", c.icon}, {"faceName", c.faceName}}));
    ASSERT_TRUE(test_support::spinUntil([&] { return fake.shown.size() == before + 1; })) << c.icon.toStdString();
    const QVariant hint = fake.shown.back().hints.value("image-path");
    if (c.shows == Shows::nothing) {
      EXPECT_FALSE(hint.isValid()) << c.icon.toStdString();
      continue;
    }
    // Only this user may read a peer's picture.
    const QString file = QUrl(hint.toString()).toLocalFile();
    EXPECT_EQ(QFileInfo(file).path(), engine::PrivateFolder::shared().path());
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("qv-face-")) << file.toStdString();
    EXPECT_TRUE(file.endsWith(".jpg")) << file.toStdString();
    const QImage face(file, "JPEG");
    // The size tells which image was used: the 800 by 400 picture is scaled to a longer side of
    // 512, giving 512 by 256, while a letter is 192 by 192.
    EXPECT_EQ(face.size(), c.shows == Shows::picture ? QSize(512, 256) : QSize(192, 192)) << c.icon.toStdString();
  }
  // Capitals and other schemes are never fetched.
  EXPECT_EQ(web.asked, (QStringList{"/face.png", "/face.png", "/missing", "/text", "/empty", "/slow", "/big.png",
                                    "/missing"}));
}

TEST_F(NotesTest, BodiesAreEscapedWhereTheServiceReadsMarkup) {
  serve();
  struct Case {
    QString body;
    QString escaped;
  };
  // An ampersand is escaped even where it already starts an entity: "&lt;" becomes "&amp;lt;", so
  // the reader sees the characters as they were typed. Quotes stay as they are.
  const std::vector<Case> bodies = {
      {R"(<a href="https://example.org/x">tap</a>)", R"(&lt;a href="https://example.org/x"&gt;tap&lt;/a&gt;)"},
      {R"(<img src="file:///etc/hostname">)", R"(&lt;img src="file:///etc/hostname"&gt;)"},
      {R"(<img src="/dev/zero">)", R"(&lt;img src="/dev/zero"&gt;)"},
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"&lt;", "&amp;lt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&lt;b&gt; is already text", "&amp;lt;b&amp;gt; is already text"},
      {"no markup, 你好", "no markup, 你好"},
  };
  struct Service {
    FakeNotifications::Capabilities mode;
    QStringList capabilities;
    bool escapes;
    int asks;  // capability questions for the whole table
  };
  // An answer is kept for the following posts, hence one question for all eight bodies; a refusal
  // is not kept, hence eight.
  const std::vector<Service> services = {
      {FakeNotifications::Capabilities::answer, {"body", "body-markup", "actions"}, true, 1},
      {FakeNotifications::Capabilities::answer, {"body", "actions"}, false, 1},
      // No answer: escaped to be safe, and asked again each time.
      {FakeNotifications::Capabilities::refuse, {}, true, static_cast<int>(bodies.size())},
  };
  // Inside this loop `service` is the table's row and hides the fixture's bus connection of the
  // same name.
  for (const Service& service : services) {
    QVNotes::shared().useBus(*client);  // forgets what the last service said
    fake.mode = service.mode;
    fake.capabilities = service.capabilities;
    fake.capabilityCalls = 0;
    fake.shown.clear();
    // One at a time, so that each one would ask if nothing was kept.
    for (size_t i = 0; i < bodies.size(); ++i) {
      call("notify", engine::encodableMap({{"title", "<b>Ann</b>"}, {"body", bodies[i].body}, {"sound", "none"}}));
      ASSERT_TRUE(test_support::spinUntil([&] { return fake.shown.size() == i + 1; }));
    }
    for (size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(fake.shown[i].body, service.escapes ? bodies[i].escaped : bodies[i].body)
          << service.capabilities.join(',').toStdString() << " " << bodies[i].body.toStdString();
      EXPECT_EQ(fake.shown[i].summary, "<b>Ann</b>");  // a summary is never markup
    }
    EXPECT_EQ(fake.capabilityCalls, service.asks);
  }
}

// The notes object goes while the service holds its capability answer and
// while the bus still owes it the permission answer: neither answer may
// touch it, and nothing it waited to post is posted.
TEST_F(NotesTest, NotesGoneWhileTheirAnswersArePending) {
  serve();
  fake.mode = FakeNotifications::Capabilities::hold;
  // An object of its own, since the shared one cannot be destroyed in the middle of a test.
  auto notes = std::make_unique<QVNotes>();
  notes->useBus(*client);
  notes->notify("Ann", "hi", "", "u:1", "");
  notes->notify("Bob", "yo", "", "", "");
  // From here the capability question is known to be with the service, so the posts are waiting
  // for its answer.
  ASSERT_TRUE(test_support::spinUntil([&] { return fake.held.size() == 1; }));
  std::optional<QString> state;
  // No events run between this question and the reset, so its answer cannot be delivered while the
  // object is still there.
  notes->state([&state](const QString& s) { state = s; });
  notes.reset();

  fake.release(*service);
  // The service answers in order: once this answer is in, the held one
  // has reached the client too.
  fake.mode = FakeNotifications::Capabilities::answer;
  // Asked on the same connection the destroyed object used, since the order of replies only holds
  // within one connection.
  QDBusPendingCallWatcher later(client->asyncCall(QDBusMessage::createMethodCall(
      QVNotes::kService, QVNotes::kPath, "org.freedesktop.Notifications", "GetCapabilities")));
  ASSERT_TRUE(test_support::spinUntil([&] { return later.isFinished(); }));
  test_support::drainEvents();
  EXPECT_TRUE(fake.shown.empty());
  EXPECT_FALSE(state.has_value());
}

}  // namespace

#include "notes_test.moc"
