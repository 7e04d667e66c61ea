// The network image disk cache against a loopback HTTP server.
#include <memory>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "kit/bubble_pictures.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "test_line.h"
#include "test_support.h"

#include <qcoro/qcorotask.h>

namespace {

// A tiny HTTP/1.1 server on 127.0.0.1: answers each path with a preset
// status and body and counts the requests per path.
class LoopbackHttp : public QObject {
 public:
  // Port 0 lets the system pick a free port, so tests running side by side do not collide; url()
  // reads the chosen port back. The server answers from the same event loop as the client, so
  // nothing moves until a test spins that loop.
  LoopbackHttp() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can stand for several waiting sockets, so the queue is emptied
      // each time.
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        // The server stays the parent of its sockets, so without this they would pile up until the
        // whole server is destroyed.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  // Setting a path again replaces its answer. A path that was never set answers 404.
  void set(const QString& path, int status, QByteArray body) { routes_[path] = {status, std::move(body)}; }
  // value() gives 0 for a path nobody asked for and, unlike operator[], adds no entry.
  int hits(const QString& path) const { return hits_.value(path); }

 private:
  // A request may arrive in several reads, so the bytes are gathered until the blank line that
  // ends the headers. From a first line such as "GET /a.png HTTP/1.1" the second word, "/a.png",
  // becomes the key; a query would stay part of it. No request body is read.
  void answer(QTcpSocket* s) {
    buffers_[s] += s->readAll();
    if (!buffers_[s].contains("\r\n\r\n")) return;
    const QByteArray line = buffers_.take(s).split('\r').first();
    const QString path = QString::fromLatin1(line.split(' ').value(1));
    // Counted before the route is looked up, so requests that end in 404 count as hits too.
    hits_[path] += 1;
    const auto route = routes_.value(path, {404, QByteArray()});
    // The length tells the client where the body ends, and the close makes each request open a
    // connection of its own.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(route.first) + " X\r\nContent-Length: " +
                       QByteArray::number(route.second.size()) + "\r\nConnection: close\r\n\r\n" + route.second;
    s->write(reply);
    // The socket closes only after the reply still in its write buffer has been sent.
    s->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QString, QPair<int, QByteArray>> routes_;
  QHash<QString, int> hits_;
  // Keyed by socket so that half-read requests on parallel connections do not mix; take() removes
  // the entry once the headers are complete.
  QHash<QTcpSocket*, QByteArray> buffers_;
};

// PNG is lossless, so a test can compare a decoded pixel with the fill colour exactly.
QByteArray png(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// What run() leaves behind. The status stays -1 when nothing was thrown, holds the loader's status
// for a NetImageLoadError and is -2 for any other exception. The value is set only on success.
template <typename T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  int status = -1;
};

// Starts the task and returns without waiting; the caller spins the event loop until out.done. The
// inner lambda captures nothing and takes both arguments as parameters, because parameters are
// kept in the coroutine frame while captures would die with the temporary lambda. The outcome is
// held by pointer, so it must live until done is set.
template <typename T>
void run(QCoro::Task<T> task, Outcome<T>& out) {
  [](QCoro::Task<T> task, Outcome<T>* out) -> QCoro::Task<void> {
    try {
      out->value = co_await std::move(task);
    } catch (const net_image_io::NetImageLoadError& e) {
      out->status = e.status();
    } catch (...) {
      out->status = -2;
    }
    // Set last, after either the value or the status, so whoever sees done can read the rest.
    out->done = true;
  }(std::move(task), &out);
}

class NetImageCache : public ::testing::Test {
 protected:
  // The loader's line, folder and rewrite are shared by the whole process, so each test sets them
  // anew. Memory is cleared as well, or a picture kept by an earlier test could answer without a
  // request.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    net_image_io::install(line_.line);
    net_image_io::setFolderForTests(dir_.path() + QStringLiteral("/images"));
    // Loopback URLs as they are: the service's rewrite is not under test.
    net_image_io::setMediaRewrite([](const QString& url) { return url; });
    net_image::clearMemory();
  }
  // Runs before the fixture's members are destroyed, so the loader lets go of line_ while it still
  // exists.
  void TearDown() override {
    net_image_io::install(std::nullopt);
    net_image_io::setMediaRewrite({});
    net_image_io::setFolderForTests(QString());
  }
  // Builds the path with the loader's own naming function, so the tests look for the very file the
  // cache would write.
  QString fileFor(const QString& url) const {
    return dir_.path() + QStringLiteral("/images/") + net_image_io::diskImageName(url);
  }
  // Turns the asynchronous load into a blocking call by spinning the event loop. A failure gives a
  // null image and its status; after a success the status reads -1. The file may still be
  // unwritten when this returns, so tests that look at the disk wait for it separately.
  QImage load(const QString& url, int* status = nullptr) {
    Outcome<QImage> out;
    run(net_image_io::loadImage(url, 0), out);
    EXPECT_TRUE(test_support::spinUntil([&] { return out.done; }));
    if (status) *status = out.status;
    return out.value.value_or(QImage());
  }

  QTemporaryDir dir_;
  // Stands before line_, which is built from it. Members are destroyed in reverse order, so the
  // line goes before its clock.
  FakeClock clock_;
  // The build's service addresses: no line here is pointed at a service of the test's.
  Endpoints endpoints{Endpoints::Config::built()};
  // The real client, its limits on the test's clock.
  test_line::Real line_{clock_, endpoints};
  LoopbackHttp http_;
};

}  // namespace

TEST(NetImageNames, HashAndTail) {
  // A fixed value pins the hash: with another function, pictures already on disk would no longer
  // be found under their names.
  EXPECT_EQ(net_image_io::hashName(QStringLiteral("abc")), QStringLiteral("n18e05de6fabea8b5"));
  EXPECT_EQ(net_image_io::diskImageName(QStringLiteral("abc")), QStringLiteral("n18e05de6fabea8b5-abc"));
  const QString a = QStringLiteral("https://one.example/p/x.png?s=1");
  const QString b = QStringLiteral("https://two.example/p/x.png?s=1");
  // Path and query are equal here and only the host differs, so it is the hash that keeps the two
  // files apart.
  EXPECT_NE(net_image_io::diskImageName(a), net_image_io::diskImageName(b));
  // The tail leaves out the host and turns "/", "?" and "=" into "_", while the dot stays.
  EXPECT_TRUE(net_image_io::diskImageName(a).endsWith(QStringLiteral("-_p_x.png_s_1")));

  // 120 characters of path and query are kept whole; 121 keep the last 100.
  const QString base = QStringLiteral("https://h.example");
  const QString p120 = QStringLiteral("/") + QString(119, QLatin1Char('a'));
  const QString p121 = QStringLiteral("/b") + QString(119, QLatin1Char('a'));
  EXPECT_TRUE(net_image_io::diskImageName(base + p120).endsWith(QStringLiteral("-_") + QString(119, QLatin1Char('a'))));
  // The hash holds no hyphen, so the first one marks where the tail begins. The "_b" at the front
  // falls outside the last 100 characters, which leaves only the letter a.
  const QString cut = net_image_io::diskImageName(base + p121);
  EXPECT_EQ(cut.mid(cut.indexOf(QLatin1Char('-')) + 1), QString(100, QLatin1Char('a')));
}

TEST_F(NetImageCache, FetchesOnceThenServesFromDisk) {
  http_.set(QStringLiteral("/a.png"), 200, png(8, 4, Qt::red));
  const QString url = http_.url(QStringLiteral("/a.png"));
  QImage first = load(url);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(8, 4));
  // The load can finish before the file is saved, so the file is awaited before the second load
  // has to find it.
  ASSERT_TRUE(test_support::spinUntil([&] { return QFileInfo::exists(fileFor(url)); }));
  EXPECT_EQ(load(url).pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(http_.hits(QStringLiteral("/a.png")), 1);
  // No temporaries remain after the rename.
  EXPECT_EQ(QDir(dir_.path() + QStringLiteral("/images")).entryList(QDir::Files).size(), 1);
}

TEST_F(NetImageCache, BrokenAndEmptyCopiesAreFetchedAgain) {
  http_.set(QStringLiteral("/b.png"), 200, png(4, 4, Qt::blue));
  const QString url = http_.url(QStringLiteral("/b.png"));
  // Nothing has been saved yet, so the folder is made by hand before a bad copy is planted in it.
  QDir().mkpath(dir_.path() + QStringLiteral("/images"));
  // The second round truncates the good file saved by the first, so the empty copy is tried under
  // the same name.
  for (const QByteArray& stored : {QByteArray("not a picture"), QByteArray()}) {
    QFile f(fileFor(url));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(stored);
    f.close();
    const int before = http_.hits(QStringLiteral("/b.png"));
    EXPECT_FALSE(load(url).isNull());
    EXPECT_EQ(http_.hits(QStringLiteral("/b.png")), before + 1);
    // The planted copies are 13 and 0 bytes long and a PNG is longer than 20, so the size proves
    // the replacement. Waiting also keeps a late save from landing on the next round's planted
    // file.
    ASSERT_TRUE(test_support::spinUntil([&] { return QFileInfo(fileFor(url)).size() > 20; }));
  }
}

TEST_F(NetImageCache, ErrorsCarryTheStatusAndSaveNothing) {
  const QString url = http_.url(QStringLiteral("/missing.png"));
  int status = -1;
  EXPECT_TRUE(load(url, &status).isNull());
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(QFileInfo::exists(fileFor(url)));
  load(url, &status);
  // Two loads made two requests, so this layer does not remember a failure.
  EXPECT_EQ(http_.hits(QStringLiteral("/missing.png")), 2);

  // A body that does not decode is not saved.
  http_.set(QStringLiteral("/junk.png"), 200, "junk");
  EXPECT_TRUE(load(http_.url(QStringLiteral("/junk.png")), &status).isNull());
  // Gives a wrongly queued save the chance to happen before its absence is checked.
  test_support::drainEvents();
  EXPECT_FALSE(QFileInfo::exists(fileFor(http_.url(QStringLiteral("/junk.png")))));

  // No server at all: status 0.
  QTcpServer closed;
  // Listening and closing again yields a port number on which nothing answers, so the connection
  // is refused.
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  load(QStringLiteral("http://127.0.0.1:%1/x.png").arg(port), &status);
  EXPECT_EQ(status, 0);
}

TEST_F(NetImageCache, ConcurrentBytesShareOneRequestAndOneTrimIsScheduled) {
  http_.set(QStringLiteral("/c.png"), 200, png(2, 2, Qt::green));
  const QString url = http_.url(QStringLiteral("/c.png"));
  Outcome<QByteArray> a, b, c;
  // All three start before the event loop runs again, so the later two arrive while the first
  // request is still open.
  run(net_image_io::netBytesOf(url), a);
  run(net_image_io::netBytesOf(url), b);
  run(net_image_io::netBytesOf(url), c);
  ASSERT_TRUE(test_support::spinUntil([&] { return a.done && b.done && c.done; }));
  ASSERT_TRUE(a.value && b.value && c.value);
  EXPECT_EQ(*a.value, *b.value);
  EXPECT_EQ(http_.hits(QStringLiteral("/c.png")), 1);

  http_.set(QStringLiteral("/d.png"), 200, png(2, 2, Qt::green));
  load(http_.url(QStringLiteral("/d.png")));
  ASSERT_TRUE(test_support::spinUntil([&] { return net_image_io::trimScheduled(); }));
  test_support::drainEvents();
  // Two pictures have been fetched by now, yet the clock holds a single timer: saves share one
  // pending trim.
  EXPECT_EQ(clock_.pendingTimers(), 1);
}

// Before the start hands the cache a line it reaches nothing; a line
// handed later serves, and its trim waits on that line's timers.
TEST_F(NetImageCache, PicturesComeOnlyThroughTheLineHandedIn) {
  net_image_io::install(std::nullopt);
  http_.set(QStringLiteral("/n.png"), 200, png(2, 2, Qt::blue));
  const QString url = http_.url(QStringLiteral("/n.png"));
  int status = -1;
  EXPECT_TRUE(load(url, &status).isNull());
  // The same status as for an unreachable server, and the zero hits below show that no request
  // went out.
  EXPECT_EQ(status, 0);
  Outcome<QByteArray> bytes;
  run(net_image_io::netBytesOf(url), bytes);
  ASSERT_TRUE(test_support::spinUntil([&] { return bytes.done; }));
  // An empty value after done means the task ended in an exception.
  EXPECT_FALSE(bytes.value);
  EXPECT_EQ(http_.hits(QStringLiteral("/n.png")), 0);

  FakeClock later;
  test_line::Real line(later, endpoints);
  net_image_io::install(line.line);
  // Handing in a line schedules nothing by itself; the trim comes with the load below.
  EXPECT_FALSE(net_image_io::trimScheduled());
  EXPECT_FALSE(load(url).isNull());
  EXPECT_EQ(http_.hits(QStringLiteral("/n.png")), 1);
  ASSERT_TRUE(test_support::spinUntil([&] { return net_image_io::trimScheduled(); }));
  test_support::drainEvents();
  EXPECT_EQ(later.pendingTimers(), 1);
  EXPECT_EQ(clock_.pendingTimers(), 0);
  // The fixture's line comes back before this one goes.
  net_image_io::install(line_.line);
  EXPECT_EQ(later.pendingTimers(), 0) << "the trim of the line before is dropped";
}

TEST_F(NetImageCache, MemoryCacheSharesLoadsAndForgetsFailures) {
  http_.set(QStringLiteral("/m.png"), 200, png(40, 20, Qt::yellow));
  const QString url = http_.url(QStringLiteral("/m.png"));
  QObject context;
  int ready = 0;
  QSize size;
  // Same address and width three times: one request serves all of them, yet each callback is still
  // called.
  for (int i = 0; i < 3; ++i) net_image::netImageSized(url, 10, &context, [&](const QImage& im) { ++ready; size = im.size(); });
  ASSERT_TRUE(test_support::spinUntil([&] { return ready == 3; }));
  EXPECT_EQ(size, QSize(10, 5));  // decoded at the asked width
  EXPECT_EQ(http_.hits(QStringLiteral("/m.png")), 1);
  EXPECT_FALSE(net_image::cached(url, 10).isNull());

  int errors = 0;
  const QString gone = http_.url(QStringLiteral("/gone.png"));
  // The comparison adds 1 for a 404 and 0 for any other status, so a wrong status would leave the
  // wait unfinished.
  net_image::netImageSized(gone, 10, &context, {}, [&](int status) { errors += status == 404; });
  ASSERT_TRUE(test_support::spinUntil([&] { return errors == 1; }));
  net_image::netImageSized(gone, 10, &context, {}, [&](int status) { errors += status == 404; });
  ASSERT_TRUE(test_support::spinUntil([&] { return errors == 2; }));
  // The memory cache asks again after a failure, unlike BubblePictures in the next test.
  EXPECT_EQ(http_.hits(QStringLiteral("/gone.png")), 2);
}

// A bubble painter's pictures: every row that showed a stand-in hears of
// the picture once, a failure is kept, and a loader that went hears nothing.
TEST_F(NetImageCache, BubblePicturesTellEveryWaitingRowOnceAndKeepFailures) {
  http_.set(QStringLiteral("/face.png"), 200, png(20, 20, Qt::red));
  const QString face = http_.url(QStringLiteral("/face.png"));
  const QString gone = http_.url(QStringLiteral("/gone.png"));
  QStringList told;
  BubblePictures pictures([&](const QStringList& rows) { told += rows; });

  // Row r1 asks twice and must be told once. The file address of r4 is not loaded and its row is
  // not told, which leaves r1, r2 and r3.
  EXPECT_TRUE(pictures.picture(face, 10, QStringLiteral("r1")).isNull());
  EXPECT_TRUE(pictures.picture(face, 10, QStringLiteral("r2")).isNull());
  EXPECT_TRUE(pictures.picture(face, 10, QStringLiteral("r1")).isNull());
  EXPECT_TRUE(pictures.picture(gone, 10, QStringLiteral("r3")).isNull());
  EXPECT_TRUE(pictures.picture(QStringLiteral("file:///etc/passwd"), 10, QStringLiteral("r4")).isNull());
  ASSERT_TRUE(test_support::spinUntil([&] { return told.size() == 3; }));
  // Reaching three is not enough: a fourth, unwanted notice would show up only after the remaining
  // events have run.
  test_support::drainEvents();
  // The two addresses may finish in either order, so the rows are sorted before the comparison.
  told.sort();
  EXPECT_EQ(told, (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}));
  EXPECT_EQ(http_.hits(QStringLiteral("/face.png")), 1);

  told.clear();
  const QImage shown = pictures.picture(face, 10, QStringLiteral("r1"));
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(10, 10));
  EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::red));
  EXPECT_TRUE(pictures.failed(gone));
  EXPECT_TRUE(pictures.picture(gone, 10, QStringLiteral("r3")).isNull());
  test_support::drainEvents();
  EXPECT_EQ(http_.hits(QStringLiteral("/gone.png")), 1) << "a failed picture is not fetched on every repaint";
  EXPECT_TRUE(told.isEmpty());

  // The painter goes while its picture loads.
  http_.set(QStringLiteral("/late.png"), 200, png(4, 4, Qt::blue));
  auto leaving = std::make_unique<BubblePictures>([&](const QStringList& rows) { told += rows; });
  leaving->picture(http_.url(QStringLiteral("/late.png")), 4, QStringLiteral("r5"));
  leaving.reset();
  // The load outlives the painter and still fills the memory cache. That is the moment a notice to
  // r5 would have come.
  ASSERT_TRUE(test_support::spinUntil([&] { return !net_image::cached(http_.url(QStringLiteral("/late.png")), 4).isNull(); }));
  test_support::drainEvents();
  EXPECT_TRUE(told.isEmpty());
}

TEST(NetImageTrim, KeepsTheNewestUnderTheLimit) {
  QTemporaryDir dir;
  const qint64 mib = 1024 * 1024;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  auto make = [&](const QString& name, qint64 size, qint64 ageMs) {
    QFile f(dir.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));  // sparse: no real disk use
    // Set after the resize, which would otherwise renew the modification time.
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(now - ageMs), QFileDevice::FileModificationTime);
  };
  // 401 MiB in 401 files, file i is i minutes old: the oldest go.
  for (int i = 0; i < 401; ++i) make(QStringLiteral("f%1").arg(i), mib, qint64(i) * 60'000);
  // Two leftovers of unfinished saves: the one two hours old goes, the one ten minutes old may
  // still be in use and stays.
  make(QStringLiteral("old.123.part"), 10, 2 * 3'600'000);
  make(QStringLiteral("young.456.part"), 10, 10 * 60'000);
  net_image_io::trimDiskImages(dir.path(), now);
  QDir d(dir.path());
  EXPECT_FALSE(d.exists(QStringLiteral("old.123.part")));
  EXPECT_TRUE(d.exists(QStringLiteral("young.456.part")));
  EXPECT_TRUE(d.exists(QStringLiteral("f0")));
  EXPECT_FALSE(d.exists(QStringLiteral("f400")));
  qint64 total = 0;
  for (const QFileInfo& fi : d.entryInfoList(QDir::Files)) total += fi.size();
  EXPECT_LE(total, 320 * mib);
  // With the 10 bytes of the young part file, 320 whole files would exceed the upper bound and 318
  // would miss this one, so exactly 319 files of 1 MiB remain.
  EXPECT_GT(total, 319 * mib);

  QTemporaryDir small;
  // At 399 MiB nothing is removed, although that is above the 320 MiB a trim leaves behind: the
  // limit that starts a trim and the size it trims to are different.
  for (int i = 0; i < 399; ++i) {
    QFile f(small.path() + QStringLiteral("/g%1").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(mib));
  }
  net_image_io::trimDiskImages(small.path(), now);
  EXPECT_EQ(QDir(small.path()).entryList(QDir::Files).size(), 399);
}
