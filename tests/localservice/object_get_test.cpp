// Downloads from the local service's object storage: byte ranges as S3
// answers them (through the storage port, and through the HTTP front that
// a kept connection begun with an API call reaches), the per-key GET
// counter, and GETs held or cut mid-body.

#include <gtest/gtest.h>

#include <QTcpSocket>

#include "local_service.h"
#include "object_storage.h"
#include "test_support.h"

namespace {

using localservice::ObjectStorage;

// What parse() made of the bytes so far. A status of 0 means the header block was not complete
// yet, and the body may be only the part that has arrived.
struct Answer {
  int status = 0;
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  bool ended = false;  // the server closed the connection
};

// Can be called again and again on a growing buffer. Lines are split at the line feed alone;
// trimmed() drops the carriage return left on each header value. From "HTTP/1.1 206 Partial
// Content" the second word gives 206.
Answer parse(const QByteArray& raw) {
  Answer a;
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (end < 0) return a;
  const QList<QByteArray> lines = raw.left(end).split('\n');
  a.status = lines.value(0).split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) a.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  a.body = raw.mid(end + 4);
  return a;
}

// Talks to the listening service over real sockets on a single port. What the first request on a
// connection asks for decides who serves it, so get() opens with the download itself and
// getAfterCall() with an API call. The tests steer the storage and read its counters directly
// through storage().
class ObjectGet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listen(), 0);
    // The pattern repeats every 251 bytes, so a slice taken from a wrong offset shows: byte 500000
    // has the value 8, and a shift of 4096 would change each value.
    for (int i = 0; i < kSize; ++i) content.append(static_cast<char>(i % 251));
    // The download path is "/openim/" followed by this key, which is why "openim" appears twice in
    // the URLs.
    storage().put(QStringLiteral("openim/clip.mp4"), content, QStringLiteral("video/mp4"));
  }

  ObjectStorage& storage() { return ObjectStorage::of(service.state()); }

  // Sends one request; reads until the server closes or `enough` holds.
  Answer get(const QByteArray& path, const QByteArray& range = {},
             const std::function<bool(const QByteArray&)>& enough = {}) {
    QByteArray raw;
    bool closed = false;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), service.port());
    EXPECT_TRUE(test_support::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.isEmpty()) request += "Range: " + range + "\r\n";
    socket.write(request + "\r\n");
    // Connected after the write but before the event loop runs again, so neither signal can be
    // missed. An error counts as closed too, or the wait would run on after a broken connection.
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    EXPECT_TRUE(test_support::spinUntil([&] {
      raw += socket.readAll();
      // Without `enough` only a close ends the wait, so get() relies on the server closing after
      // its answer.
      return closed || (enough && enough(raw));
    }));
    // Picks up bytes that arrived together with the close, after the last read in the loop.
    raw += socket.readAll();
    Answer a = parse(raw);
    a.ended = closed;
    // This is QObject's disconnect: it detaches the handlers, which refer to locals, before the
    // socket is torn down. It does not close the connection; the socket's destructor does.
    socket.disconnect();
    return a;
  }

  // The same download on a connection whose first request was an API
  // call: it reaches the HTTP front, not the storage port.
  Answer getAfterCall(const QByteArray& path, const QByteArray& range = {}) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), service.port());
    EXPECT_TRUE(test_support::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The connection stays open here, so the end of a reply is told by its Content-Length instead
    // of a close.
    auto exchange = [&](const QByteArray& request) {
      socket.write(request + "\r\n");
      QByteArray raw;
      EXPECT_TRUE(test_support::spinUntil([&] {
        raw += socket.readAll();
        const Answer a = parse(raw);
        // The status test is needed: with nothing received, an empty body against a missing length
        // is 0 >= 0 and would end the wait at once.
        return a.status != 0 && a.body.size() >= a.headers.value("content-length").toLongLong();
      }));
      return parse(raw);
    };
    EXPECT_EQ(exchange("GET /no/such/call HTTP/1.1\r\nHost: 127.0.0.1\r\n").status, 404);
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.isEmpty()) request += "Range: " + range + "\r\n";
    return exchange(request);
  }

  static constexpr int kSize = 1000000;
  localservice::LocalService service;
  QByteArray content;
};

TEST_F(ObjectGet, RangesAreAnsweredAsObjectStorageDoes) {
  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    qint64 first;
    // -1 marks a refused range, for which length and body are not checked.
    qint64 length;
  };
  // The suffix form counts from the end: "bytes=-16" starts at 1000000 - 16 = 999984.
  const Case cases[] = {
      {"", 200, "", 0, kSize},
      {"bytes=0-99", 206, "bytes 0-99/1000000", 0, 100},
      {"bytes=500000-500009", 206, "bytes 500000-500009/1000000", 500000, 10},
      {"bytes=999990-", 206, "bytes 999990-999999/1000000", 999990, 10},
      {"bytes=-16", 206, "bytes 999984-999999/1000000", 999984, 16},
      // A last byte beyond the end is the end.
      {"bytes=999999-2000000", 206, "bytes 999999-999999/1000000", 999999, 1},
      {"bytes=1000000-", 416, "bytes */1000000", 0, -1},
      {"bytes=-0", 416, "bytes */1000000", 0, -1},
      // Not one plain range: the whole object.
      {"bytes=0-1,5-9", 200, "", 0, kSize},
      {"items=0-9", 200, "", 0, kSize},
  };
  for (const bool afterCall : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.range) + (afterCall ? " after an API call" : " through the storage port"));
      const Answer a = afterCall ? getAfterCall("/openim/openim/clip.mp4", c.range)
                                 : get("/openim/openim/clip.mp4", c.range);
      EXPECT_EQ(a.status, c.status);
      // A missing header reads as a null array, which equals an empty one, so "" in the table
      // expects no Content-Range.
      EXPECT_EQ(a.headers.value("content-range"), QByteArray(c.contentRange));
      if (c.length >= 0) {
        EXPECT_EQ(a.headers.value("content-length").toLongLong(), c.length);
        EXPECT_EQ(a.body, content.mid(c.first, c.length));
        EXPECT_EQ(a.headers.value("accept-ranges"), "bytes");
      }
    }
  }
  // Ten cases over two ways in make 20 GETs. Only the five answered with 206 count as partial,
  // twice each; refused and ignored ranges do not.
  EXPECT_EQ(storage().getsOf(QStringLiteral("openim/clip.mp4")), 20);
  EXPECT_EQ(storage().partialGetsOf(QStringLiteral("openim/clip.mp4")), 10);
}

TEST_F(ObjectGet, CountsGetsPerKeyAndMissingObjects) {
  EXPECT_EQ(get("/openim/openim/none.mp4").status, 404);
  EXPECT_EQ(get("/openim/openim/none.mp4", "bytes=0-9").status, 404);
  EXPECT_EQ(getAfterCall("/openim/openim/none.mp4", "bytes=0-9").status, 404);
  get("/openim/openim/clip.mp4", "bytes=0-9");
  // A GET for a missing key is counted too, by either way in, but even with a Range it is not a
  // partial one.
  EXPECT_EQ(storage().getsOf(QStringLiteral("openim/none.mp4")), 3);
  EXPECT_EQ(storage().getsOf(QStringLiteral("openim/clip.mp4")), 1);
  EXPECT_EQ(storage().partialGetsOf(QStringLiteral("openim/none.mp4")), 0);
}

TEST_F(ObjectGet, AHeldGetStopsMidBodyAndKeepsTheConnection) {
  storage().stopGets = ObjectStorage::GetStop::hold;
  storage().stopGetsAfter = 4096;
  // A held download neither finishes nor closes, so the wait needs its own end: 4096 bytes after
  // the blank line. The exact body comparison then shows that no more was sent.
  const Answer a = get("/openim/openim/clip.mp4", {}, [](const QByteArray& raw) {
    const qsizetype end = raw.indexOf("\r\n\r\n");
    return end >= 0 && raw.size() - end - 4 >= 4096;
  });
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, content.left(4096));
  EXPECT_FALSE(a.ended);
  EXPECT_EQ(storage().heldGets(), 1);

  // Later downloads run whole once the switch is off.
  storage().stopGets = ObjectStorage::GetStop::none;
  EXPECT_EQ(get("/openim/openim/clip.mp4").body.size(), kSize);
}

TEST_F(ObjectGet, ACutGetEndsMidBody) {
  storage().stopGets = ObjectStorage::GetStop::cut;
  // Counted in body bytes sent, not from the object's start: with the range beginning at 100, the
  // body is bytes 100 to 300099, while Content-Length still announces all 999900.
  storage().stopGetsAfter = 300000;
  const Answer a = get("/openim/openim/clip.mp4", "bytes=100-");
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.headers.value("content-length").toLongLong(), kSize - 100);
  EXPECT_EQ(a.body, content.mid(100, 300000));
  EXPECT_EQ(storage().heldGets(), 0);
}

}  // namespace
