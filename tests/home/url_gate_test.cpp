// Nothing but a web address leaves the program: every way a peer's address
// can go out (a tap on a picture, video or file, the save fallback, a link
// in a message, the picture loader, the HTTP client) against addresses of
// other schemes, direct or behind a redirect.
#include <functional>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/net_client_io.h"
#include "core/platform_bridge.h"
#include "fake_desktop.h"
#include "engine/private_folder.h"
#include "fake_host.h"
#include "home/families/home_media.h"
#include "home_fixture.h"
#include "kit/net_image_io.h"
#include "raw_http_server.h"
#include "rows_fixture.h"

namespace {

using namespace std::chrono_literals;

QByteArray png() {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Runs a task to its end in the event loop and keeps what it threw.
template <typename T>
struct Ran {
  std::optional<T> value;
  bool failed = false;
};

template <typename T>
Ran<T> runOut(QCoro::Task<T> task) {
  Ran<T> out;
  bool done = false;
  [](QCoro::Task<T> t, Ran<T>& o, bool& d) -> QCoro::Task<void> {
    try {
      o.value = co_await std::move(t);
    } catch (...) {
      o.failed = true;
    }
    d = true;
  }(std::move(task), out, done);
  EXPECT_TRUE(test_support::spinUntil([&] { return done; }, 60000));
  return out;
}

void runOut(QCoro::Task<void> task) {
  bool done = false;
  [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
    co_await std::move(t);
    d = true;
  }(std::move(task), done);
  EXPECT_TRUE(test_support::spinUntil([&] { return done; }, 60000));
}

// A network pool that counts the requests made on it.
class CountingPool : public QNetworkAccessManager {
 public:
  int made = 0;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
    ++made;
    return QNetworkAccessManager::createRequest(op, request, data);
  }
};

TEST(UrlGateRule, WebAddressesWithAHostOnly) {
  struct Case {
    const char* url;
    bool web;
  } cases[] = {
      {"https://example.org/a", true},  {"HTTP://Example.org", true},       {"HtTpS://example.org:8443/x?y", true},
      {"https:///nohost", false},       {"http:", false},                   {"//example.org/x", false},
      {"/local/path", false},           {"file:///etc/hostname", false},    {"FILE://host/share/x", false},
      {"smb://files.example/x", false}, {"sftp://files.example/x", false},  {"data:,hello", false},
      {"javascript:alert(1)", false},   {"vnd.tool://run/payload", false},  {"mailto:a@example.org", false},
      {"ftp://example.org/x", false},   {"https://exa mple.org/", false},   {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlOpener::isWebAddress(QString::fromLatin1(c.url)), c.web) << c.url;
  }
}

TEST(UrlGateRule, OnlyOurOwnKindOfMailAddressGoesToTheMailProgram) {
  test_support::FakeLauncher desktop;
  const UrlOpener urls(desktop);
  EXPECT_TRUE(urls.openMail(QUrl(QStringLiteral("mailto:support@example.org?subject=Ann%20(u1)"))));
  EXPECT_TRUE(urls.openMail(QUrl(QStringLiteral("mailto:support@example.org"))));
  for (const char* refused : {"mailto:support@example.org?attach=/home/u/.ssh/id_rsa",
                              "mailto:support@example.org?subject=x&body=y", "mailto:a@example.org,b@example.org",
                              "mailto:?to=a@example.org", "https://example.org/", "file:///etc/hostname"}) {
    EXPECT_FALSE(urls.openMail(QUrl(QString::fromLatin1(refused)))) << refused;
  }
  EXPECT_EQ(desktop.launched.size(), 2);
}

// Only a regular file named by an absolute path opens, as a file address;
// the desktop hears of nothing else.
TEST(UrlGateRule, OnlyOurOwnFilesOpenAsFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString package = dir.filePath(QStringLiteral("pavlor-2.0.0.deb"));
  QFile file(package);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("package");
  file.close();

  test_support::FakeDesktop desktop;
  EXPECT_TRUE(desktop.urls.openOwnFile(package));
  EXPECT_EQ(desktop.launcher.launched, QList<QUrl>{QUrl::fromLocalFile(package)});
  desktop.launcher.launched.clear();
  for (const QString& refused : {QString(), QStringLiteral("pavlor-2.0.0.deb"), dir.path(),
                                 dir.filePath(QStringLiteral("missing.deb")), QStringLiteral("https://example.org/x"),
                                 QUrl::fromLocalFile(package).toString()}) {
    EXPECT_FALSE(desktop.urls.openOwnFile(refused)) << refused.toStdString();
  }
  EXPECT_TRUE(desktop.launcher.launched.isEmpty());
  desktop.launcher.answer = false;
  EXPECT_FALSE(desktop.urls.openOwnFile(package)) << "nothing could open it";
}

class UrlGateTable : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Stored media addresses are moved onto the API root: here, this server.
    endpoints = Endpoints({server.url(), QStringLiteral("127.0.0.1"), QString()});
    net_image_io::setFolderForTests(files.filePath(QStringLiteral("images")));
    // The loader's own fetch, recorded: the shared client is the test's here.
    net_image_io::setFetch([this](QString url, int timeoutMs) -> QCoro::Task<net_image_io::FetchReply> {
      asked << url;
      net_client::HttpRequest request;
      request.url = QUrl(url);
      const net_client::HttpResponse response =
          co_await net_client_io::sendOnce(std::move(request), std::chrono::milliseconds(timeoutMs), systemClock());
      co_return net_image_io::FetchReply{response.status, response.body};
    });
    // The account's opener is the test's.
    HomeEnvironment env = environment();
    env.urls = &desktop.urls;
    env.media = host.media();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("u1")), QString(), false,
                                          std::move(env));
    media = std::make_unique<HomeMedia>(*hub);

    // A picture on this machine that no address may make the program read.
    secret = files.filePath(QStringLiteral("secret.png"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(picture);
    file.close();
    server.respond = [this](const RawHttpServer::Request& r) -> QByteArray {
      if (r.target == "/tofile") {
        return "HTTP/1.1 302 Found\r\nLocation: " + QUrl::fromLocalFile(secret).toEncoded() +
               "\r\nContent-Length: 0\r\n\r\n";
      }
      if (r.target == "/pic.png") return RawHttpServer::reply(200, picture, "image/png");
      return RawHttpServer::reply(404, "no");
    };
    host.missing.insert(QStringLiteral("saveMedia"));
  }
  void TearDown() override {
    media.reset();
    hub.reset();
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    HomeTest::TearDown();
  }

  TextMessage tapped(const char* kind, const QString& url) {
    TextMessage m = home_fixture::text(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("u1"), 1000);
    m.mediaKind = QString::fromLatin1(kind);
    m.mediaURL = url;
    m.mediaName = QStringLiteral("invoice.pdf");
    return m;
  }

  // The ways out, each run to its end on `url`.
  struct Way {
    const char* name;
    std::function<void(const QString& url)> go;
  };
  std::vector<Way> ways() {
    return {
        {"picture tap", [this](const QString& url) { runOut(media->openMedia(tapped("image", url))); }},
        {"file tap", [this](const QString& url) { runOut(media->openMedia(tapped("file", url))); }},
        // The account's save, which hands the host's refusal on to the
        // account's opener.
        {"save fallback",
         [this](const QString& url) {
           saved = runOut(media->platform.save(url, QStringLiteral("image"), QStringLiteral("a.png"))).value;
         }},
        {"text link",
         [this](const QString& url) {
           rows_test::ListHost list(clock);
           list.in.links = &desktop.links;
           list.set({conv_test::message(QStringLiteral("lnk"), QStringLiteral("ann"), QStringLiteral("g"),
                                        QStringLiteral("see ") + url + QStringLiteral(" now"), 9, rows_test::kDay)});
           list.show();
           // Only what the message shows as a link can be tapped.
           list.click(QStringLiteral("lnk"), RowHit::link);
         }},
        {"picture loader",
         [this](const QString& url) {
           const auto loaded = runOut(net_image_io::loadImage(url, 0));
           if (loaded.value && !loaded.value->isNull()) ++images;
         }},
        {"net client send",
         [this](const QString& url) {
           net_client::HttpRequest request;
           request.url = QUrl(url);
           auto answered = runOut(net_client_io::sendOn(pool, std::move(request), 10s, systemClock()));
           if (answered.value) sent = answered.value;
         }},
    };
  }

  // What reached the outside for the last way.
  void clear() {
    launched.clear();
    host.calls.clear();
    asked.clear();
    pool->made = 0;
    server.requests.clear();
    images = 0;
    sent.reset();
    saved.reset();
  }
  QStringList openedFiles() const {
    return QDir(engine::PrivateFolder::shared().path() + QStringLiteral("/open")).entryList(QDir::Files);
  }

  FakeHost host;
  RawHttpServer server;
  QTemporaryDir files;
  const QByteArray picture = png();
  QString secret;
  std::unique_ptr<HomePageState> hub;
  std::unique_ptr<HomeMedia> media;
  std::shared_ptr<CountingPool> pool = std::make_shared<CountingPool>();

  test_support::FakeDesktop desktop;
  QList<QUrl>& launched = desktop.launcher.launched;
  QStringList asked;
  int images = 0;
  std::optional<net_client::HttpResponse> sent;
  std::optional<std::optional<QString>> saved;
};

TEST_F(UrlGateTable, NothingButTheWebLeaves) {
  const QString pictureData =
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(picture.toBase64());
  struct Hostile {
    const char* what;
    QString url;
    bool redirect = false;
  };
  const std::vector<Hostile> hostile = {
      {"a local file", QUrl::fromLocalFile(secret).toString()},
      {"a share", QStringLiteral("smb://files.example/share/invoice.pdf")},
      {"inline data", pictureData},
      {"a program's own scheme", QStringLiteral("vnd.example-tool://run/payload")},
      {"a web address sent on to a local file", server.url(QStringLiteral("/tofile")), true},
  };
  const QStringList before = openedFiles();
  for (const Way& way : ways()) {
    for (const Hostile& h : hostile) {
      SCOPED_TRACE(std::string(way.name) + ": " + h.what);
      clear();
      way.go(h.url);
      test_support::drainEvents();
      // The desktop hears of web addresses only, and of no file.
      for (const QUrl& url : std::as_const(launched)) {
        EXPECT_TRUE(UrlOpener::isWebAddress(url)) << url.toString().toStdString();
      }
      EXPECT_TRUE(host.named("openWith").isEmpty());
      EXPECT_TRUE(host.named("saveMedia").isEmpty());
      EXPECT_EQ(openedFiles(), before);
      // Nothing was read from this machine.
      EXPECT_EQ(images, 0);
      EXPECT_FALSE(sent && sent->body == picture);
      if (!h.redirect) {
        // Refused before any request was made. (A message may still show
        // a part of such an address as a web link, which goes as one.)
        if (std::string(way.name) != "text link") EXPECT_TRUE(launched.isEmpty());
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(pool->made, 0);
        EXPECT_TRUE(server.requests.isEmpty());
      }
    }
  }

  // The web still goes, each way as it should.
  const QString web = server.url(QStringLiteral("/pic.png"));
  std::map<std::string, std::function<void()>> wentOut = {
      // A picture shows in the window's own viewer: nothing goes to the
      // desktop, also without a window to show it in.
      {"picture tap",
       [&] {
         EXPECT_TRUE(host.named("openWith").isEmpty());
         EXPECT_TRUE(launched.isEmpty());
       }},
      {"file tap",
       [&] {
         const auto opened = host.named("openWith");
         ASSERT_EQ(opened.size(), 1);
         EXPECT_TRUE(opened[0].text("path").endsWith(QStringLiteral("/invoice.pdf")) ||
                     opened[0].text("path").contains(QStringLiteral("/invoice (")));
       }},
      {"save fallback",
       [&] {
         EXPECT_EQ(launched, QList<QUrl>{QUrl(web)});
         EXPECT_EQ(saved, std::optional<std::optional<QString>>(std::optional<QString>()));
       }},
      {"text link", [&] { EXPECT_EQ(launched, QList<QUrl>{QUrl(web)}); }},
      {"picture loader", [&] { EXPECT_EQ(images, 1); }},
      {"net client send", [&] { EXPECT_TRUE(sent && sent->status == 200 && sent->body == picture); }},
  };
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.name);
    clear();
    way.go(web);
    test_support::drainEvents();
    wentOut.at(way.name)();
  }
  // And a secure address in a message goes to the browser as it is.
  clear();
  for (const Way& way : ways()) {
    if (std::string(way.name) == "text link") way.go(QStringLiteral("https://example.org/x"));
  }
  EXPECT_EQ(launched, QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))});
}

}  // namespace
