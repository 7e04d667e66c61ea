// Uploads end to end: the three steps against the local service's object
// store, a 200 MB file streamed from disk by a process of its own, and the
// refusals and transport failures of each step.
#include <cstring>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent>

#include "../core/raw_http_server.h"
#include "core/net_client.h"
#include "object_storage.h"
#include "service_e2e.h"
#include "social/upload_form.h"

using namespace social_test;
using namespace std::chrono_literals;

namespace {

QByteArray sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

// Hashing 200 MB is real work: on a worker, waited for through the loop.
QByteArray sha256OnWorker(const QString& path) {
  QFuture<QByteArray> digest = QtConcurrent::run([path] { return sha256Of(path); });
  EXPECT_TRUE(test_support::spinUntil([&digest] { return digest.isFinished(); }));
  return digest.result();
}

// Writes `mib` MiB whose every MiB differs (so a lost, doubled or swapped
// chunk changes the digest) and answers their digest.
QByteArray writeFile(const QString& path, int mib) {
  QFuture<QByteArray> written = QtConcurrent::run([path, mib] {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QByteArray();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < mib; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      if (file.write(block) != block.size()) return QByteArray();
      hash.addData(block);
    }
    return hash.result();
  });
  EXPECT_TRUE(test_support::spinUntil([&written] { return written.isFinished(); }));
  return written.result();
}

// The digest of what a GET of `url` answers, read as it arrives.
struct Download {
  int status = 0;
  qint64 bytes = 0;
  QByteArray digest;
};

Download fetch(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  Download out;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    const QByteArray chunk = reply->readAll();
    out.bytes += chunk.size();
    hash.addData(chunk);
  });
  EXPECT_TRUE(test_support::spinUntil([reply] { return reply->isFinished(); }));
  const QByteArray rest = reply->readAll();
  out.bytes += rest.size();
  hash.addData(rest);
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.digest = hash.result();
  delete reply;
  return out;
}

QString keyOf(const QString& url) { return QUrl(url).path().mid(QStringLiteral("/openim/").size()); }

// A storage that takes the connection and drops it at the first bytes.
class CuttingServer : public QObject {
 public:
  CuttingServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->abort(); });
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// A storage that takes the form at its own pace. Early: it answers 200 as
// soon as the request's head is in and reads nothing more, as a proxy that
// answers before the body went through. Paced: it reads a little at a time,
// moves the fake clock on by a second for every MiB taken, and answers 200
// once the whole body is in.
class PacedStorage : public QObject {
 public:
  enum class Mode { early, paced };
  PacedStorage(Mode mode, FakeClock& clock) : mode_(mode), clock_(clock) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Little is taken from the connection until read: the client feels
        // the pace.
        socket->setReadBufferSize(256 * 1024);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  bool answered = false;
  qint64 bodyRead = 0;

 private:
  void read(QTcpSocket* socket) {
    if (mode_ == Mode::early && answered) return;  // reads nothing more
    const QByteArray chunk = socket->readAll();
    if (length_ < 0) {
      head_ += chunk;
      const qsizetype end = head_.indexOf("\r\n\r\n");
      if (end < 0) return;
      length_ = 0;
      for (const QByteArray& line : head_.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:")) length_ = line.mid(15).trimmed().toLongLong();
      }
      bodyRead = head_.size() - end - 4;
      if (mode_ == Mode::early) {
        answered = true;
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
        return;
      }
    } else {
      bodyRead += chunk.size();
    }
    while (bodyRead - paid_ >= kMiB) {
      paid_ += kMiB;
      clock_.advance(std::chrono::seconds(1));
    }
    if (bodyRead >= length_ && !answered) {
      answered = true;
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    }
  }

  static constexpr qint64 kMiB = 1 << 20;
  Mode mode_;
  FakeClock& clock_;
  QTcpServer server_;
  QByteArray head_;
  qint64 length_ = -1;
  qint64 paid_ = 0;
};

class Uploads : public ServiceE2E {
 protected:
  localservice::ObjectStorage& storage() { return localservice::ObjectStorage::of(service.state()); }

  // The body of the last request to `path`.
  Json lastBody(const QString& path) const {
    for (qsizetype i = service.requestLog().size() - 1; i >= 0; --i) {
      if (service.requestLog()[i].path == path) return service.requestLog()[i].json();
    }
    return Json();
  }
};

TEST_F(Uploads, BytesAndChannelFilesComeBackFromTheirUrls) {
  const Session ann = account(QStringLiteral("ann"));
  SocialApi api(netLine, ann);
  const QByteArray bytes = "a picture's bytes";
  const QString url = runTask(api.uploadBytes(bytes, QStringLiteral("image/png"), QStringLiteral("my photo 照片.png")));
  const QString name = QString::fromStdString(lastBody(QStringLiteral("/api/object/initiate_form_data"))["name"]);
  EXPECT_TRUE(name.startsWith(ann.userID + QStringLiteral("/"))) << name.toStdString();
  EXPECT_TRUE(name.endsWith(QStringLiteral("-0-my_photo___.png"))) << name.toStdString();
  EXPECT_TRUE(keyOf(url).startsWith(QStringLiteral("openim/direct/"))) << url.toStdString();
  EXPECT_TRUE(keyOf(url).endsWith(QStringLiteral(".png")));
  const Download got = fetch(url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.digest, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));

  // On a connection that began with another request the HTTP front has
  // it, and still answers the object.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, service.port());
  QByteArray answers;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answers += socket.readAll(); });
  socket.write("GET /absent HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(test_support::spinUntil([&] { return answers.contains("404 page not found"); }));
  socket.write("GET " + QUrl(url).path().toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(test_support::spinUntil([&] { return answers.endsWith(bytes); })) << answers.toStdString();
  EXPECT_TRUE(answers.contains("HTTP/1.1 200"));

  // The second upload of the same file differs in its counter.
  runTask(api.uploadBytes(bytes, QStringLiteral("image/png"), QStringLiteral("my photo 照片.png")));
  const QString second = QString::fromStdString(lastBody(QStringLiteral("/api/object/initiate_form_data"))["name"]);
  EXPECT_TRUE(second.endsWith(QStringLiteral("-1-my_photo___.png"))) << second.toStdString();
  EXPECT_EQ(api.uploadCounter(), 2);

  const QString face = runTask(api.uploadChannelBytes(QStringLiteral("c1"), "face", QStringLiteral("image/jpeg"),
                                                      QStringLiteral("face 1.jpg")));
  EXPECT_EQ(lastBody(QStringLiteral("/svc/channel/upload"))["name"], "face_1.jpg");
  EXPECT_EQ(lastBody(QStringLiteral("/svc/channel/upload/done"))["channelID"], "c1");
  EXPECT_TRUE(keyOf(face).startsWith(QStringLiteral("openim/channel/c1/"))) << face.toStdString();
  EXPECT_EQ(fetch(face).digest, QCryptographicHash::hash("face", QCryptographicHash::Sha256));
}

TEST_F(Uploads, TwoHundredMegabytesStreamFromDiskInAProcessOfItsOwn) {
  constexpr int kMiB = 200;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.bin"));
  const QByteArray digest = writeFile(path, kMiB);
  ASSERT_FALSE(digest.isEmpty());

  const Session ann = account(QStringLiteral("ann"));
  QProcess probe;
  probe.setProcessChannelMode(QProcess::SeparateChannels);
  probe.start(QStringLiteral(UPLOAD_PROBE), {service.baseUrl(), ann.userID, ann.token, path,
                                            QString::number(qint64(kMiB) << 20)});
  ASSERT_TRUE(test_support::spinUntil([&probe] { return probe.state() == QProcess::NotRunning; }, 280000));
  const QByteArray out = probe.readAllStandardOutput();
  ASSERT_EQ(probe.exitCode(), 0) << out.toStdString() << probe.readAllStandardError().toStdString();
  QHash<QByteArray, QByteArray> report;
  for (const QByteArray& line : out.split('\n')) {
    const qsizetype space = line.indexOf(' ');
    if (space > 0) report.insert(line.left(space), line.mid(space + 1));
  }
  const QString url = QString::fromUtf8(report.value("url"));

  const QString stored = storage().pathOf(keyOf(url));
  ASSERT_FALSE(stored.isEmpty()) << url.toStdString();
  EXPECT_EQ(QFileInfo(stored).size(), qint64(kMiB) << 20);
  EXPECT_EQ(sha256OnWorker(stored), digest);
  const Download got = fetch(url);
  EXPECT_EQ(got.bytes, qint64(kMiB) << 20);
  EXPECT_EQ(got.digest, digest);

  const qint64 growthKb = report.value("rss_peak_kb").toLongLong() - report.value("rss_before_kb").toLongLong();
  EXPECT_LT(growthKb, 30 * 1024) << out.toStdString();
  RecordProperty("rss_growth_kb", QString::number(growthKb).toStdString());
  RecordProperty("upload_ms", report.value("ms").toStdString());
  std::printf("200 MiB upload: resident memory grew %lld KiB, took %s ms\n", static_cast<long long>(growthKb),
              report.value("ms").constData());
}

TEST_F(Uploads, TheStoreChecksNamesSizesAndPolicies) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  SocialApi api(netLine, ann);
  Json foreign = {{"name", (bob.userID + QStringLiteral("/x.png")).toStdString()}, {"contentType", "image/png"},
                  {"group", ""}, {"size", 3}};
  const QUrl initiate = netLine.endpoints().im(QStringLiteral("/object/initiate_form_data"));
  EXPECT_EQ(codeOf(api.data(initiate, foreign, ann.token)), 1002);
  Json empty = {{"name", (ann.userID + QStringLiteral("/x.png")).toStdString()}, {"contentType", "image/png"},
                {"group", ""}, {"size", 0}};
  EXPECT_EQ(codeOf(api.data(initiate, empty, ann.token)), 1001);

  // A file shorter than the size it was announced with is refused at
  // completion.
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("short.bin")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("12345");
  file.close();
  EXPECT_EQ(codeOf(api.uploadBytes(QByteArray(), QStringLiteral("a/b"), QStringLiteral("s.bin"), file.fileName(), 10)),
            90007);

  // A form whose policy the service did not issue is refused by storage.
  const Json prepared = runTask(api.data(initiate,
                                         Json{{"name", (ann.userID + QStringLiteral("/p.bin")).toStdString()},
                                              {"contentType", "a/b"}, {"group", ""}, {"size", 2}},
                                         ann.token));
  Json forged = prepared["formData"];
  forged["policy"] = "forged";
  const QUrl form(netLine.endpoints().media(QString::fromStdString(prepared["url"])));
  const auto refused = refusalOf(upload_form::postForm(form, forged, QStringLiteral("file"), QStringLiteral("p.bin"), "ab",
                                                       QString(), 60s, ScopeToken(), netLine.timers()));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, QStringLiteral("上传失败"));
  EXPECT_FALSE(storage().objects.contains(QString::fromStdString(prepared["formData"]["key"])));
}

// The form's other ends, each stood in for by a server that misbehaves.
class UploadFaults : public Uploads {
 protected:
  void SetUp() override {
    Uploads::SetUp();
    http.forward = false;
    answerSteps();
  }
  // The service's two steps answer `prepare` and `complete`.
  void answerSteps() {
    http.answer = [this](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      if (r.url.path().endsWith(QStringLiteral("/object/initiate_form_data"))) return net_client::HttpResponse{200, ok(prepare)};
      if (r.url.path().endsWith(QStringLiteral("/object/complete_form_data"))) return net_client::HttpResponse{200, ok(complete)};
      return std::nullopt;
    };
  }
  // Storage at `root`: a loopback storage URL is moved onto the API root.
  void storageAt(const QString& root) {
    endpoints = Endpoints({root, QStringLiteral("127.0.0.1"), QString()});
  }

  Json prepare = {{"url", "http://127.0.0.1:9/openim"}, {"file", "file"},
                  {"formData", {{"key", "openim/direct/x/k.bin"}, {"policy", "p"}}}, {"id", "u1"}};
  Json complete = {{"url", "http://elsewhere.example/other"}};
  // Its limits run on the test's clock.
  test_line::Routed onClock{http, clock, endpoints};
  SocialApi api{onClock.line, Session{QStringLiteral("1000000001"), QStringLiteral("t"), QString(), QString()}};
};

TEST_F(UploadFaults, RefusalsBeforeAndAfterTheForm) {
  // Nothing to upload: refused before any request.
  const auto nothing = refusalOf(api.uploadBytes(QByteArray(), QStringLiteral("a/b"), QStringLiteral("f")));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->message, QStringLiteral("没有可以上传的文件"));
  EXPECT_TRUE(http.sent.isEmpty());

  for (const char* missing : {"url", "formData"}) {
    Json reply = prepare;
    reply.erase(missing);
    http.answer = [reply](const net_client::HttpRequest&) { return std::optional(net_client::HttpResponse{200, ok(reply)}); };
    const auto unready = refusalOf(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f")));
    ASSERT_TRUE(unready) << missing;
    EXPECT_EQ(unready->message, QStringLiteral("上传没有准备好")) << missing;
  }

  RawHttpServer storage;
  storage.respond = [](const RawHttpServer::Request&) { return RawHttpServer::reply(403, "<Error/>", "application/xml"); };
  storageAt(storage.url());
  answerSteps();
  const auto forbidden = refusalOf(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f")));
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->message, QStringLiteral("上传失败"));
  EXPECT_EQ(http.count(QStringLiteral("/object/complete_form_data")), 0);
  ASSERT_EQ(storage.requests.size(), 1);
  EXPECT_EQ(storage.requests[0].target, "/openim");
  EXPECT_TRUE(storage.requests[0].body.contains("name=\"key\"\r\n\r\nopenim/direct/x/k.bin\r\n"));
  EXPECT_TRUE(storage.requests[0].body.contains("name=\"file\"; filename=\"f\""));

  // A key in the form gives the object URL, whatever the completion says.
  storage.respond = [](const RawHttpServer::Request&) { return RawHttpServer::reply(204, ""); };
  const QString url = runTask(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f")));
  EXPECT_EQ(url, api.line().endpoints().objectUrl(QStringLiteral("openim/direct/x/k.bin")));
  EXPECT_EQ(http.sent.last().body()["id"], "u1");
  prepare["formData"].erase("key");
  EXPECT_EQ(runTask(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f"))), "http://elsewhere.example/other");
  complete = Json::object();
  const auto nowhere = refusalOf(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f")));
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->message, QStringLiteral("上传没有返回地址"));
}

// Failures of the form post itself are the transport's, not refusals.
template <typename T>
std::optional<net_client::HttpFailure> transportFailure(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const net_client::HttpFailure& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

TEST_F(UploadFaults, ACutConnectionIsATransportFailure) {
  CuttingServer storage;
  storageAt(storage.url());
  const auto cut = transportFailure(api.uploadBytes(QByteArray(64 * 1024, 'x'), QStringLiteral("a/b"), QStringLiteral("f")));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->timedOut());
  EXPECT_EQ(http.count(QStringLiteral("/object/complete_form_data")), 0);
}

TEST_F(UploadFaults, AStorageThatNeverAnswersTimesOutOnTheClock) {
  RawHttpServer storage;
  storage.respond = [](const RawHttpServer::Request&) { return QByteArray(); };
  storageAt(storage.url());
  auto upload = track(api.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f"), QString(), 0, 90s));
  ASSERT_TRUE(test_support::spinUntil([&storage] { return !storage.requests.isEmpty(); }));
  clock.advance(89s);
  settle();
  EXPECT_FALSE(upload->done);
  clock.advance(1s);
  // The network thread tells of the form going out on its own time; told
  // after the storage saw it, the silence counts from then. Either way the
  // upload ends on the clock, never before the limit.
  if (!test_support::spinUntil([&upload] { return upload->done; }, 2000)) clock.advance(90s);
  ASSERT_TRUE(test_support::spinUntil([&upload] { return upload->done; }));
  try {
    std::rethrow_exception(upload->error);
  } catch (const net_client::HttpFailure& e) {
    EXPECT_TRUE(e.timedOut());
  } catch (...) {
    ADD_FAILURE() << "not a transport failure";
  }
}

// A storage that answers before it took the whole form stored a part of
// it at best: no success, and the service is not told it is complete.
TEST_F(UploadFaults, AnAnswerBeforeTheWholeFormWentIsAFailure) {
  PacedStorage storage(PacedStorage::Mode::early, clock);
  storageAt(storage.url());
  const QByteArray big(24 << 20, 'u');
  auto upload = track(api.uploadBytes(big, QStringLiteral("a/b"), QStringLiteral("f"), QString(), 0, 20s));
  ASSERT_TRUE(test_support::spinUntil([&storage] { return storage.answered; }));
  test_support::drainEvents();
  // Whatever the client makes of the early answer, it never counts as
  // delivered; a client still waiting to send the rest stalls.
  if (!upload->done) clock.advance(21s);
  ASSERT_TRUE(test_support::spinUntil([&upload] { return upload->done; }));
  EXPECT_LT(storage.bodyRead, big.size());
  EXPECT_TRUE(upload->error);
  try {
    std::rethrow_exception(upload->error);
  } catch (const net_client::HttpFailure&) {
  } catch (...) {
    ADD_FAILURE() << "not a transport failure";
  }
  EXPECT_EQ(http.count(QStringLiteral("/object/complete_form_data")), 0);
}

// The limit is on silence: a form that keeps moving takes as long as it
// needs, here well over the limit in all (a second per MiB, 48 s in all,
// against 20 s without progress).
TEST_F(UploadFaults, ASlowButSteadyFormOutlastsTheIdleLimit) {
  PacedStorage storage(PacedStorage::Mode::paced, clock);
  storageAt(storage.url());
  const QByteArray big(48 << 20, 's');
  const qint64 start = clock.nowMs();
  auto upload = track(api.uploadBytes(big, QStringLiteral("a/b"), QStringLiteral("f"), QString(), 0, 20s));
  ASSERT_TRUE(test_support::spinUntil([&upload] { return upload->done; }, 120000));
  EXPECT_FALSE(upload->error);
  EXPECT_EQ(upload->value.value_or(QString()), api.line().endpoints().objectUrl(QStringLiteral("openim/direct/x/k.bin")));
  EXPECT_GE(storage.bodyRead, big.size());
  EXPECT_GE(clock.nowMs() - start, 40000);
  EXPECT_EQ(http.count(QStringLiteral("/object/complete_form_data")), 1);
}

TEST_F(UploadFaults, AnOwnerThatGoesMidFormEndsTheUpload) {
  RawHttpServer storage;
  storage.respond = [](const RawHttpServer::Request&) { return QByteArray(); };
  storageAt(storage.url());
  auto owner = std::make_unique<OwnerScope>();
  SocialApi owned(api.line(), api.session(), owner->token());
  auto upload = track(owned.uploadBytes("x", QStringLiteral("a/b"), QStringLiteral("f")));
  ASSERT_TRUE(test_support::spinUntil([&storage] { return !storage.requests.isEmpty(); }));
  owner.reset();
  ASSERT_TRUE(test_support::spinUntil([&upload] { return upload->done; }));
  EXPECT_TRUE(upload->cancelled());
  EXPECT_EQ(http.count(QStringLiteral("/object/complete_form_data")), 0);
  // The form's connection is closed, not left hanging.
  EXPECT_TRUE(test_support::spinUntil([&storage] { return storage.disconnects == 1; }));
}

}  // namespace
