/*
 * Checks the helpers that read a file's kind from its name, write its size as a label and fetch a
 * picture's bytes. The label tests are plain tables of input and expected text. The fetch test
 * runs the real fetching code over an HTTP client that answers from a script, so it sees both the
 * result and the request that was sent. fetched() turns the event loop until the coroutine has
 * ended, which lets an ordinary test use it.
 */
#include "media/files.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "core/net_client.h"
#include "test_support.h"

namespace {

TEST(FileLabels, ExtensionsAndViewableKinds) {
  struct Case {
    const char* name;
    const char* extension;
    const char* kind;
  } cases[] = {
      {"archive.tar.gz", "gz", ""},
      {"photo.jpeg2000", "", ""},  // 7 characters: no extension
      {"README", "", ""},
      {"name.", "", ""},
      {"Holiday.JPEG", "jpeg", "image"},
      {"clip.webm", "webm", "video"},
      {"slides.number", "", ""},  // 6 characters
      {"notes.pages", "pages", ""},
      {".bmp", "bmp", "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An extension has 1 to 5 characters and comes back in lower case; anything else gives an
    // empty string. A name that is only ".bmp" still has one.
    EXPECT_EQ(files::fileExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension));
    EXPECT_EQ(files::viewableKind(QString::fromUtf8(c.name)), QString::fromUtf8(c.kind));
  }
}

TEST(FileLabels, SizeLabels) {
  const qint64 kib = 1024;
  struct Case {
    qint64 bytes;
    const char* label;
  } cases[] = {
      {-5, ""},
      {0, ""},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {150 * kib, "150 KB"},
      {100 * kib - 1, "100.0 KB"},  // below 100 before rounding: one decimal
      {kib * kib, "1.0 MB"},
      {5 * kib * kib * kib * kib, "5120 GB"},
  };
  // From 1 KB on there is one decimal below 100 and none from there up. The choice is made before
  // rounding, so 99.999 KB reads "100.0 KB". GB is the largest unit, which is why 5 * 1024 GB
  // reads "5120 GB".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(files::fileSizeLabel(c.bytes), QString::fromUtf8(c.label));
  }
}

// What a fetch ends with, once it has.
std::optional<QByteArray> fetched(NetLine line, const QString& url) {
  std::optional<QByteArray> out;
  bool ended = false;
  // The lambda captures nothing and takes all it needs as parameters: those live in the
  // coroutine's own frame, while captures would live in the lambda object. The two references
  // point at locals that the wait below keeps in place.
  auto run = [](NetLine l, QString u, std::optional<QByteArray>& o, bool& e) -> QCoro::Task<void> {
    o = co_await files::fetchMediaBytes(l, std::move(u));
    e = true;
  };
  auto running = run(line, url, out, ended);
  EXPECT_TRUE(test_support::spinUntil([&] { return ended; }));
  return out;
}

// Answers every request from a script and remembers what it was asked.
class ScriptedHttp : public net_client::HttpClient {
 public:
  std::function<net_client::HttpResponse()> answer;
  std::optional<net_client::HttpRequest> asked;
  int requests = 0;
  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request, std::chrono::milliseconds) override {
    ++requests;
    // Noted before answer() is called, since the script may throw and the request should be known
    // even then.
    asked = request;
    co_return answer();
  }
};

TEST(FetchMediaBytes, TakesOnlyAWholeAnswerWithinItsCap) {
  ScriptedHttp http;
  // The pictures' addresses are foreign: no service's need naming.
  const Endpoints noService{Endpoints::Config{}};
  const NetLine line(http, systemClock(), noService);
  // An empty body with status 200 gives no value, just like a refusal, so a caller never gets an
  // empty picture. The last case throws as a client does when a body passes the cap; the exception
  // must end as no value too, although its status is 200.
  struct Case {
    const char* what;
    std::function<net_client::HttpResponse()> answer;
    std::optional<QByteArray> want;
  } cases[] = {
      {"body", [] { return net_client::HttpResponse{200, "picture"}; }, QByteArray("picture")},
      {"empty", [] { return net_client::HttpResponse{200, {}}; }, std::nullopt},
      {"refused", [] { return net_client::HttpResponse{404, "nope"}; }, std::nullopt},
      {"too large",
       []() -> net_client::HttpResponse {
         throw net_client::HttpFailure(QStringLiteral("big"), net_client::HttpFailure::Kind::tooLarge, 200);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http.answer = c.answer;
    EXPECT_EQ(fetched(line, QStringLiteral("https://cdn.example/pic.jpg")), c.want);
    ASSERT_TRUE(http.asked);
    // The cap travels with the request, so the client can stop an oversized body itself.
    EXPECT_EQ(http.asked->maxBody, files::kFetchedMediaCap);
  }
  const int before = http.requests;
  EXPECT_EQ(fetched(line, QString()), std::nullopt);
  EXPECT_EQ(http.requests, before) << "no address, no request";
}

}  // namespace
