// The outbox against a stand-in feed client, stand-in uploads and host work
// and a fake clock: resuming after a failed upload, the retry rule, the
// names files are stored under, the time limits, and the hub going while
// a post is on its way.
#include <memory>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using namespace std::chrono_literals;
using moments_hub::MomentUploadWork;

namespace {

// The lengths are given explicitly, 4 + 4 bytes here and 11 below. Neither is a complete picture,
// so both suit only tests whose shrinking and measuring are faked; being different, they also show
// whether the original or the shrunk bytes were uploaded.
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0jpeg", 8);
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1A\npng", 11);

// Uploads, shrinking, measuring and frames as the test decides: answered
// at once unless `decide` holds or fails one. Uploads end with their
// owner's scope as real ones do.
class FakeWork : public MomentUploadWork {
 public:
  // One record per call, kept after the call has ended. The reply is shared with the waiting
  // coroutine, which lets a test settle it later or see how it ended.
  struct Upload {
    QByteArray bytes;
    QString type, name, path;
    qint64 size = 0;
    std::chrono::milliseconds limit{0};
    std::shared_ptr<async_detail::Outcome<QString>> reply;
  };
  // hold leaves the reply unsettled. refuse and drop differ in the exception thrown: a
  // ChatApiException stands at once, while an HttpFailure is given a second attempt by the retry
  // rule.
  enum class Step { answer, hold, refuse, drop };

  // How the next upload of `name` ends; answered by default.
  std::function<Step(const Upload&)> decide;
  // An empty array is a result too: the shrink ran but gave no picture, which fails the post. The
  // default turns whatever it is given into kJpeg, so picture names in these tests usually end up
  // as .jpg.
  std::function<std::optional<QByteArray>(const QByteArray&)> shrunk = [](const QByteArray&) { return kJpeg; };
  bool holdShrink = false;
  bool realShrink = false;  // the worker's own, reading files from disk
  bool holdSize = false;
  bool holdFrame = false;
  std::optional<platform_bridge_io::VideoFrame> frame = platform_bridge_io::VideoFrame{kJpeg, 640, 360};
  // The interface's methods are const, so what they record has to be mutable.
  mutable QList<Upload> uploads;
  mutable int frames = 0;
  mutable int shrinksEnded = 0;
  mutable QStringList framesAt;
  // This and the two below keep the latest call's outcome only. Holding two calls of one kind at
  // once would put the first out of reach of release and answerLate.
  mutable std::shared_ptr<async_detail::Outcome<std::optional<QByteArray>>> heldShrink;
  mutable std::shared_ptr<async_detail::Outcome<QSize>> heldSize;
  mutable std::shared_ptr<async_detail::Outcome<std::optional<platform_bridge_io::VideoFrame>>> heldFrame;

  QStringList names() const {
    QStringList out;
    for (const Upload& u : uploads) out << u.name;
    return out;
  }
  // Ends what the test left held, so no coroutine is left waiting.
  void release() const {
    // Goes through every recorded upload, answered ones included, so it relies on Outcome
    // accepting a second settlement.
    for (const Upload& u : uploads) u.reply->fail(std::make_exception_ptr(net_client::HttpFailure("gone", false)));
    if (heldShrink) heldShrink->succeed(std::nullopt);
    if (heldSize) heldSize->succeed(QSize());
    if (heldFrame) heldFrame->succeed(std::nullopt);
  }
  // Ends what was held as if the work went well, only later.
  void answerLate() const {
    for (const Upload& u : uploads) u.reply->succeed(QStringLiteral("https://store.test/late"));
    if (heldShrink) heldShrink->succeed(kJpeg);
    if (heldSize) heldSize->succeed(QSize(40, 30));
    if (heldFrame) heldFrame->succeed(frame);
  }

  QCoro::Task<QString> upload(SocialApi api, QByteArray bytes, QString type, QString name, QString path, qint64 size,
                              std::chrono::milliseconds limit) const override {
    auto reply = std::make_shared<async_detail::Outcome<QString>>();
    // Recorded before decide is asked, so decide sees the finished record and a test can count the
    // upload however it ends.
    uploads.append({bytes, type, name, path, size, limit, reply});
    const Step step = decide ? decide(uploads.last()) : Step::answer;
    if (step == Step::answer) reply->succeed(QStringLiteral("https://store.test/") + name);
    if (step == Step::refuse) reply->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("上传失败"))));
    if (step == Step::drop) reply->fail(std::make_exception_ptr(net_client::HttpFailure("reset", false)));
    // Stays in a local for the whole wait. When the owner's scope is cancelled it fails the reply,
    // which wakes the coroutine below; a held upload would otherwise outlive its hub.
    const ScopeHook hook = api.scope().onCancel([reply] { reply->fail(std::make_exception_ptr(ScopeCancelled())); });
    QString url = co_await async_detail::OutcomeWaiter<QString, false>(reply);
    co_return url;
  }
  QCoro::Task<std::optional<QByteArray>> shrink(QByteArray bytes, QString path) const override {
    // The count rises only once the real shrink has come back, even if whoever asked is gone by
    // then, so a test can wait for the worker to finish.
    if (realShrink) {
      auto out = co_await MomentUploadWork::shrink(std::move(bytes), std::move(path));
      ++shrinksEnded;
      co_return out;
    }
    // A fresh outcome per call: one settled by an earlier call would answer this one at once and
    // defeat holdShrink.
    heldShrink = std::make_shared<async_detail::Outcome<std::optional<QByteArray>>>();
    if (!holdShrink) heldShrink->succeed(shrunk(bytes));
    auto out = co_await async_detail::OutcomeWaiter<std::optional<QByteArray>, false>(heldShrink);
    co_return out;
  }
  QCoro::Task<QSize> imageSize(QByteArray) const override {
    heldSize = std::make_shared<async_detail::Outcome<QSize>>();
    if (!holdSize) heldSize->succeed(QSize(40, 30));
    QSize out = co_await async_detail::OutcomeWaiter<QSize, false>(heldSize);
    co_return out;
  }
  QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrame(QByteArray, QString) const override {
    // Counted on entry, so a held frame request is seen as well as an answered one.
    ++frames;
    heldFrame = std::make_shared<async_detail::Outcome<std::optional<platform_bridge_io::VideoFrame>>>();
    if (!holdFrame) heldFrame->succeed(frame);
    auto out = co_await async_detail::OutcomeWaiter<std::optional<platform_bridge_io::VideoFrame>, false>(heldFrame);
    co_return out;
  }
  QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrameAt(QString url) const override {
    framesAt << url;
    co_return std::nullopt;
  }
};

// The bytes are kPng whatever the name and type say, so the naming rules can be tested on their
// own.
PickedFile picture(const QString& name, const QString& type = QStringLiteral("image/png")) {
  PickedFile f;
  f.name = name;
  f.type = type;
  f.bytes = kPng;
  return f;
}

Json createdPost(const QString& id) { return Json{{"id", id.toStdString()}, {"text", "hi"}, {"mine", true}}; }

class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    // The hub gets a plain pointer to work, which the fixture owns and which must outlive it.
    hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line, &work);
    QObject::connect(hub.get(), &MomentsHub::change, [this](const MomentChange& c) { heard << c; });
    // The tests compare redraws with an earlier reading and never with a fixed number, so it
    // doesn't matter how many times a step publishes the outbox.
    hub->outbox().subscribe(hub.get(), [this](const MomentsHub::Outbox&) { ++redraws; });
  }
  // Everything held is answered and every open request replied to while the hub still exists, so
  // the sends can run to their end. The language is reset last, since messages may still be made
  // until then.
  void TearDown() override {
    work.release();
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    settle();
    // Done here and not left to the destructor: heard and redraws are declared after hub, so they
    // would be destroyed before it while its callbacks still write to them. Does nothing if the
    // test has already reset it.
    hub.reset();
    settle();
    l10n::qvApplyLang(std::nullopt);
  }

  std::shared_ptr<MomentDraft> draft(QList<PickedFile> pictures = {}) {
    auto d = std::make_shared<MomentDraft>(clock);
    clock.advance(1ms);  // a fresh client ID for the next one
    d->text = QStringLiteral("hello");
    d->pictures = std::move(pictures);
    return d;
  }
  // Refers into the hub's current value, so it must not be called once the hub is reset, nor the
  // result kept across a change.
  const QList<std::shared_ptr<MomentDraft>>& entries() { return hub->outbox().value().entries; }
  void answerCreate(const Json& post) {
    // The index is negative when no create was sent. A failed ASSERT here leaves only this helper;
    // the calling test goes on.
    const int i = http.last(QStringLiteral("/moments/post"));
    ASSERT_GE(i, 0);
    http.reply(i, ok(post));
    settle();
  }

  // The order of these members matters: net, social and the hub are built from the ones above them
  // and are destroyed before them.
  FakeClock clock;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, clock, endpoints};
  FakeWork work;
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, clock, endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  QList<MomentChange> heard;
  int redraws = 0;
};

TEST_F(Outbox, ARetryAfterAFailedPictureUploadsOnlyWhatIsLeftAndCreatesOnce) {
  int refusals = 0;
  work.decide = [&](const FakeWork::Upload& u) {
    // The counter moves only for two.jpg, because && stops at other names. Its first upload is
    // refused and its second answered, so an automatic second attempt would succeed and the entry
    // would never show as failed.
    return u.name == u"two.jpg" && refusals++ == 0 ? FakeWork::Step::refuse : FakeWork::Step::answer;
  };
  auto entry = draft({picture("one.png"), picture("two.png"), picture("three.png")});
  hub->publish(entry);
  settle();
  EXPECT_EQ(work.names(), QStringList({"one.jpg", "two.jpg"})) << "strictly in order, none after the failure";
  EXPECT_EQ(http.count(QStringLiteral("/moments/post")), 0);
  ASSERT_EQ(entries(), QList<std::shared_ptr<MomentDraft>>{entry});
  EXPECT_TRUE(entry->failed);
  EXPECT_EQ(entry->error, QStringLiteral("上传失败")) << "the service's refusal stands, not retried";
  EXPECT_EQ(entry->uploaded.keys(), QList<int>{0});
  const int before = redraws;

  // The flags clear inside the call, before settle, so a card can redraw as sending right away.
  hub->retry(entry);
  EXPECT_FALSE(entry->failed);
  EXPECT_TRUE(entry->error.isEmpty());
  settle();
  EXPECT_GT(redraws, before) << "a change of an entry's fields is heard";
  // The list runs on from the first attempt: two names before the failure and two after, with
  // one.jpg not repeated.
  EXPECT_EQ(work.names(), QStringList({"one.jpg", "two.jpg", "two.jpg", "three.jpg"}));
  ASSERT_EQ(http.count(QStringLiteral("/moments/post")), 1);
  const Json body = http.sent[http.last(QStringLiteral("/moments/post"))].body();
  ASSERT_EQ(body["images"].size(), 3u);
  EXPECT_EQ(body["images"][0], (Json{{"url", "https://store.test/one.jpg"}, {"w", 40}, {"h", 30}}));
  EXPECT_EQ(body["images"][2]["url"], "https://store.test/three.jpg");
  // Compares the order of the keys as well as the set. The expected order is not alphabetical, so
  // a body type that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"clientID", "text", "images", "video", "link", "visibility", "users",
                                            "tags", "mentions"}));
  // The entry keeps its client ID through the retry, so both attempts stand for the same post.
  EXPECT_EQ(body["clientID"], entry->clientID.toStdString());

  answerCreate(createdPost(QStringLiteral("p1")));
  EXPECT_TRUE(entries().isEmpty());
  ASSERT_EQ(heard.size(), 1);
  EXPECT_TRUE(heard[0].created);
  EXPECT_EQ(heard[0].moment->id, QStringLiteral("p1"));
}

TEST_F(Outbox, AVideoUploadedBeforeAFailedCreateIsNotUploadedAgain) {
  auto entry = draft();
  PickedFile clip;
  clip.name = QStringLiteral("clip.mov");
  clip.type = QStringLiteral("video/quicktime");
  clip.path = QStringLiteral("/tmp/clip.mov");
  // Both a path and bytes are given, and the path must win: the upload then carries empty bytes,
  // the path and the stated size of 5000.
  clip.bytes = QByteArray("bytes held too");
  clip.size = 5000;
  entry->video = clip;
  entry->seconds = 12;
  hub->publish(entry);
  settle();
  ASSERT_EQ(work.uploads.size(), 2);
  const FakeWork::Upload& video = work.uploads[0];
  // A .mov goes up under an .mp4 name and type, although the bytes are those of the file as it is.
  EXPECT_EQ(video.name, QStringLiteral("clip.mp4"));
  EXPECT_EQ(video.type, QStringLiteral("video/mp4"));
  EXPECT_TRUE(video.bytes.isEmpty()) << "streamed from its file";
  EXPECT_EQ(video.path, clip.path);
  EXPECT_EQ(video.size, 5000);
  EXPECT_EQ(video.limit, 180s);
  EXPECT_EQ(work.uploads[1].name, QStringLiteral("cover.jpg"));
  EXPECT_EQ(work.uploads[1].limit, 30s);
  // The refusal comes after both uploads have finished, so the entry fails with its video address
  // already stored, and the retry has only the create left to do.
  http.reply(http.last(QStringLiteral("/moments/post")), QByteArray(R"({"errCode":1400,"errMsg":"QvMomentBusy"})"));
  settle();
  ASSERT_TRUE(entry->failed);
  EXPECT_FALSE(entry->error.isEmpty());
  EXPECT_EQ(entry->videoUrl, QStringLiteral("https://store.test/clip.mp4"));

  hub->retry(entry);
  settle();
  EXPECT_EQ(work.uploads.size(), 2) << "neither the video nor its cover again";
  const Json body = http.sent[http.last(QStringLiteral("/moments/post"))].body();
  // Compares the serialized text, so key order and number form count: 12 seconds must be written
  // as 12.0. The 640 by 360 is the size of the fake host frame.
  EXPECT_EQ(body["video"].dump(),
            R"({"url":"https://store.test/clip.mp4","cover":"https://store.test/cover.jpg","seconds":12.0,"w":640,"h":360})");
  answerCreate(createdPost(QStringLiteral("v1")));
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(Outbox, TheVideoFrameComesFromTheThumbElseTheHostAndACoverFailureIsNoFailure) {
  // frames counts requests to the host for a frame and coverTries the uploads of cover.jpg. The
  // width tells the source apart: 320 is set on the entry, 640 comes from the host.
  struct Case {
    const char* name;
    bool thumb;
    FakeWork::Step cover;
    int frames;
    int coverTries;
    const char* coverUrl;
    int w;
  };
  const Case cases[] = {
      {"the composer's frame", true, FakeWork::Step::answer, 0, 1, "https://store.test/cover.jpg", 320},
      {"the host's frame", false, FakeWork::Step::answer, 1, 1, "https://store.test/cover.jpg", 640},
      {"a refused cover", false, FakeWork::Step::refuse, 1, 1, "", 640},
      {"a dropped cover, tried twice", false, FakeWork::Step::drop, 1, 2, "", 640},
  };
  for (const Case& c : cases) {
    // One fixture serves all the cases, so the records of the last one have to go before names and
    // counts are read again.
    work.uploads.clear();
    work.frames = 0;
    work.decide = [&](const FakeWork::Upload& u) { return u.name == u"cover.jpg" ? c.cover : FakeWork::Step::answer; };
    auto entry = draft();
    PickedFile clip;
    clip.name = QStringLiteral("clip.MP4");
    clip.bytes = QByteArray("video");
    entry->video = clip;
    if (c.thumb) {
      entry->thumb = kJpeg;
      entry->width = 320;
      entry->height = 180;
    }
    hub->publish(entry);
    settle();
    EXPECT_EQ(work.uploads.first().name, QStringLiteral("clip.MP4")) << c.name;
    // No size was set on the file, so the length of "video", 5 bytes, is used.
    EXPECT_EQ(work.uploads.first().size, 5) << c.name << ": the byte count without a size";
    EXPECT_EQ(work.frames, c.frames) << c.name;
    EXPECT_EQ(work.names().count(QStringLiteral("cover.jpg")), c.coverTries) << c.name;
    const int i = http.last(QStringLiteral("/moments/post"));
    // A cover that fails, even twice, leaves an empty address in the post and does not stop it.
    ASSERT_GE(i, 0) << c.name << ": the post goes on";
    const Json video = http.sent[i].body()["video"];
    EXPECT_EQ(video["cover"], c.coverUrl) << c.name;
    EXPECT_EQ(video["w"], c.w) << c.name;
    // Takes this entry out of the outbox, so the next case starts with none on its way.
    answerCreate(createdPost(QStringLiteral("v")));
  }
}

TEST_F(Outbox, TheRetryRule) {
  struct Case {
    const char* name;
    // Attempt n runs the nth function, so a row lists at least as many as calls. A spare one at
    // the end, as in the refusal row, would turn a wrong extra attempt into a visible success.
    std::vector<std::function<void()>> attempts;  // each throws or returns
    int calls;
    const char* outcome;  // "7", or the failure's text
  };
  auto refuse = [] { throw ChatApiException(QStringLiteral("refused")); };
  auto drop = [] { throw net_client::HttpFailure(QStringLiteral("dropped"), false); };
  auto late = [] { throw TimeoutError(); };
  auto fine = [] {};
  const Case cases[] = {
      {"a first success", {fine}, 1, "7"},
      {"a refusal stands", {refuse, fine}, 1, "refused"},
      {"a dropped connection runs again", {drop, fine}, 2, "7"},
      {"a time limit runs again, and the second failure stands", {late, drop, fine}, 2, "dropped"},
      {"a refusal the second time stands", {drop, refuse}, 2, "refused"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    // A coroutine lambda finds its captures in the lambda object, not in its own frame, so action
    // is a named local that lives until the run has settled.
    auto action = [&c, &calls]() -> QCoro::Task<int> {
      c.attempts[calls++]();
      co_return 7;
    };
    auto run = track(moment_outbox::twice<int>(action));
    settle();
    ASSERT_TRUE(run->done) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    // Brings all three endings down to one text: the returned 7, the message of a service refusal,
    // or what() of any other exception.
    QString outcome;
    if (run->value) outcome = QString::number(*run->value);
    else if (auto refusal = run->refusal()) outcome = refusal->message;
    else {
      try {
        std::rethrow_exception(run->error);
      } catch (const std::exception& e) {
        outcome = QString::fromUtf8(e.what());
      }
    }
    EXPECT_EQ(outcome, QString::fromUtf8(c.outcome)) << c.name;
  }
}

TEST_F(Outbox, TheNamesFilesAreStoredUnder) {
  struct Case {
    QString name, type;
    QByteArray shrunk;  // empty: not shrunk at all
    QString storedName, storedType;
  };
  // A GIF, known by its name or its type, is not shrunk and keeps its name. A JPEG result replaces
  // the last extension only, so a.b.png becomes a.b.jpg; without a stem or without an extension
  // the name is photo.jpg. In the last row the shrink hands back the original bytes, and name and
  // type stay.
  const Case cases[] = {
      {"anim.GIF", "", {}, "anim.GIF", "image/jpeg"},
      {"pic", "image/gif", {}, "pic", "image/gif"},
      {"shot.png", "image/png", kJpeg, "shot.jpg", "image/jpeg"},
      {"shot", "image/png", kJpeg, "photo.jpg", "image/jpeg"},
      {".png", "image/png", kJpeg, "photo.jpg", "image/jpeg"},
      {"a.b.png", "image/png", kJpeg, "a.b.jpg", "image/jpeg"},
      {"", "", kJpeg, "photo.jpg", "image/jpeg"},
      {"big.png", "image/png", kPng, "big.png", "image/png"},
  };
  for (const Case& c : cases) {
    work.uploads.clear();
    // For the GIF rows this would return empty bytes, which count as an unreadable picture, so a
    // GIF that was shrunk after all would fail its case.
    work.shrunk = [&c](const QByteArray&) { return c.shrunk; };
    PickedFile file = picture(c.name, c.type);
    auto up = track(moments_hub::uploadPicture(social, file, clock, work));
    settle();
    ASSERT_TRUE(up->value) << c.name.toStdString();
    ASSERT_EQ(work.uploads.size(), 1);
    EXPECT_EQ(work.uploads[0].name, c.storedName) << c.name.toStdString();
    EXPECT_EQ(work.uploads[0].type, c.storedType) << c.name.toStdString();
    EXPECT_EQ(work.uploads[0].bytes, c.shrunk.isEmpty() ? kPng : c.shrunk) << c.name.toStdString();
    EXPECT_EQ(work.uploads[0].limit, 60s);
  }
  // An .mp4 ending is kept in any letter case. Another extension is replaced, and a name lacking a
  // stem or an extension becomes video.mp4.
  const std::pair<const char*, const char*> videos[] = {
      {"clip.MP4", "clip.MP4"}, {"clip.mov", "clip.mp4"}, {".mov", "video.mp4"}, {"", "video.mp4"}, {"clip", "video.mp4"}};
  for (const auto& [given, stored] : videos) EXPECT_EQ(moments_hub::videoName(given), stored) << given;
}

TEST_F(Outbox, SlowOrUnreadablePicturesOnTheFakeClock) {
  // Shrinking past its minute fails the post with a retry; nothing is read back.
  work.holdShrink = true;
  auto slow = draft({picture("one.png")});
  hub->publish(slow);
  settle();
  // Stops a second short of the limit: at 59 s the post is still going, and the further second
  // makes the full 60.
  clock.advance(59s);
  settle();
  EXPECT_FALSE(slow->failed);
  clock.advance(1s);
  settle();
  EXPECT_TRUE(slow->failed);
  EXPECT_EQ(slow->error, QStringLiteral("图片处理太久，点一下重试"));
  EXPECT_TRUE(work.uploads.isEmpty());
  work.heldShrink->succeed(kJpeg);  // late: dropped
  settle();
  EXPECT_TRUE(work.uploads.isEmpty());

  // Not a picture at all.
  work.holdShrink = false;
  // The shrink does answer this time, but with no bytes, which gives a different message from the
  // time limit above.
  work.shrunk = [](const QByteArray&) { return QByteArray(); };
  auto broken = draft({picture("notes.txt")});
  hub->publish(broken);
  settle();
  EXPECT_EQ(broken->error, QStringLiteral("图片打不开"));

  // A size that takes over 10 s goes up as 0 x 0.
  work.shrunk = [](const QByteArray&) { return kJpeg; };
  work.holdSize = true;
  auto unmeasured = draft({picture("one.png")});
  hub->publish(unmeasured);
  settle();
  // Measuring comes before the upload, so nothing has gone up while the size is still awaited.
  EXPECT_TRUE(work.uploads.isEmpty());
  // Unlike the shrink limit, this one is no failure: the post goes on without a size. The two
  // earlier entries never reached a create, so the last one sent is this entry's.
  clock.advance(10s);
  settle();
  const int i = http.last(QStringLiteral("/moments/post"));
  ASSERT_GE(i, 0);
  EXPECT_EQ(http.sent[i].body()["images"][0], (Json{{"url", "https://store.test/one.jpg"}, {"w", 0}, {"h", 0}}));
}

TEST_F(Outbox, APictureFileGoneBeforeARetryFailsAgainAndStaysRetryable) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("shot.png"));
  {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path));
  }
  // The faked shrink never looks at the path, so only the real one can notice that the file is
  // missing.
  work.realShrink = true;
  work.decide = [](const FakeWork::Upload&) { return FakeWork::Step::refuse; };
  PickedFile onDisk;
  onDisk.name = QStringLiteral("shot.png");
  onDisk.type = QStringLiteral("image/png");
  onDisk.path = path;
  auto entry = draft({onDisk});
  hub->publish(entry);
  // The worker runs in real time on its own thread, so the test has to spin the event loop; moving
  // the fake clock would not bring the answer.
  ASSERT_TRUE(test_support::spinUntil([&] { return entry->failed; }, 20000));
  EXPECT_EQ(entry->error, QStringLiteral("上传失败"));
  ASSERT_EQ(work.uploads.size(), 1) << "read from its file";

  // Uploads would succeed from here on, so a failure can only come from reading the file.
  work.decide = {};
  ASSERT_TRUE(QFile::remove(path));
  for (int attempt = 0; attempt < 2; ++attempt) {
    hub->retry(entry);
    // retry clears the flag before it returns, so this waits for a new failure and is not
    // satisfied by the old one. The second round shows that a failed retry can itself be retried.
    ASSERT_TRUE(test_support::spinUntil([&] { return entry->failed; }, 20000));
    EXPECT_EQ(entry->error, QStringLiteral("图片打不开"));
    EXPECT_EQ(entries(), QList<std::shared_ptr<MomentDraft>>{entry});
  }
  EXPECT_EQ(work.uploads.size(), 1);
  EXPECT_EQ(http.count(QStringLiteral("/moments/post")), 0);
}

TEST_F(Outbox, NewestFirstDiscardSilentAndAPostWithoutAnIdAnnouncesNothing) {
  work.decide = [](const FakeWork::Upload&) { return FakeWork::Step::refuse; };
  auto first = draft({picture("a.png")});
  auto second = draft({picture("b.png")});
  hub->publish(first);
  hub->publish(second);
  // Checked before settle: publish puts the entry in the outbox at once, ahead of older ones.
  ASSERT_EQ(entries(), (QList<std::shared_ptr<MomentDraft>>{second, first}));
  settle();
  ASSERT_TRUE(first->failed && second->failed);
  // Baselines taken after both sends have failed, so any request or upload counted later would
  // come from discard.
  const qsizetype requests = http.sent.size();
  const qsizetype uploads = work.uploads.size();
  hub->discard(first);
  settle();
  EXPECT_EQ(entries(), QList<std::shared_ptr<MomentDraft>>{second});
  EXPECT_EQ(http.sent.size(), requests);
  EXPECT_EQ(work.uploads.size(), uploads);

  work.decide = {};
  hub->retry(second);
  settle();
  // An empty ID still counts as accepted: the entry leaves the outbox, but there is no post to
  // announce.
  answerCreate(Json{{"id", ""}, {"text", "hello"}});
  EXPECT_TRUE(entries().isEmpty()) << "the service took it";
  EXPECT_TRUE(heard.isEmpty()) << "no post to show";
}

TEST_F(Outbox, TheHubRemovedMidUploadEndsItsWork) {
  work.decide = [](const FakeWork::Upload&) { return FakeWork::Step::hold; };
  auto entry = draft({picture("a.png"), picture("b.png")});
  hub->publish(entry);
  settle();
  // Only the first picture is under way, since the second waits for it to finish.
  ASSERT_EQ(work.uploads.size(), 1);
  hub.reset();
  settle();
  // Only the scope hook in FakeWork::upload can have failed this reply, so the scope the hub
  // handed to the upload ended with the hub, although the fixture's social is still there.
  EXPECT_TRUE(work.uploads[0].reply->failed()) << "the upload ended with its owner";
  EXPECT_EQ(work.uploads.size(), 1) << "no further picture";
  // The upload's time limit must go with it; a timer left behind would still fire after the hub is
  // gone.
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_FALSE(entry->failed) << "no one is told of a failure";
  EXPECT_TRUE(http.sent.isEmpty());
}

TEST_F(Outbox, TheHubGoneMidStepLeavesNothingWaitingAndLateWorkTouchesNothing) {
  // Each step held by work that answers only after the hub, and its clock,
  // are gone. The post's chain must end with the hub: nothing of it holds
  // the entry or a timer, and the late answer reaches none of it.
  enum class Held { shrink, size, upload, frame, create };
  const Held cases[] = {Held::shrink, Held::size, Held::upload, Held::frame, Held::create};
  for (const Held held : cases) {
    SCOPED_TRACE(static_cast<int>(held));
    // Declared first in the round so that it outlives the hub and can answer after it.
    FakeWork slow;
    slow.holdShrink = held == Held::shrink;
    slow.holdSize = held == Held::size;
    slow.holdFrame = held == Held::frame;
    if (held == Held::upload) slow.decide = [](const FakeWork::Upload&) { return FakeWork::Step::hold; };
    // Clock, line and hub are owned separately from the fixture's, so each round can destroy the
    // hub first and the clock next, before the held work answers.
    auto timers = std::make_unique<FakeClock>();
    auto through = std::make_unique<test_line::Routed>(http, *timers, endpoints);
    auto owner = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, through->line, &slow);
    QList<MomentChange> told;
    QObject::connect(owner.get(), &MomentsHub::change, [&told](const MomentChange& c) { told << c; });
    auto entry = std::make_shared<MomentDraft>(*timers);
    entry->text = QStringLiteral("hello");
    if (held == Held::frame) {
      PickedFile clip;
      clip.name = QStringLiteral("clip.mp4");
      clip.bytes = QByteArray("mp4", 3);
      entry->video = clip;
    } else if (held != Held::create) {
      entry->pictures = {picture("a.png"), picture("b.png")};
    }
    owner->publish(entry);
    settle();
    // Which of the three is above zero depends on the step held, so the sum only shows that the
    // send really started and did not finish.
    ASSERT_GT(timers->pendingTimers() + slow.uploads.size() + http.sent.size(), 0) << "a step is under way";
    const qsizetype requests = http.sent.size();
    EXPECT_EQ(requests, held == Held::create ? 1 : 0);

    owner.reset();
    settle();
    // The outbox and a running send would each hold a reference besides the test's own. A count of
    // 1 shows that both have let go, before anything held has answered.
    EXPECT_EQ(entry.use_count(), 1) << "the send still waits";
    EXPECT_EQ(timers->pendingTimers(), 0);

    // Taken after the hub is gone and before the late answers, so any rise belongs to a send that
    // went on.
    const qsizetype uploads = slow.uploads.size();
    const int frames = slow.frames;
    timers.reset();
    slow.answerLate();
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok(createdPost(QStringLiteral("late"))));
    }
    settle();
    EXPECT_EQ(slow.uploads.size(), uploads) << "no further upload";
    EXPECT_EQ(slow.frames, frames);
    EXPECT_FALSE(entry->failed) << "no one is told of a failure";
    // The late answers were successes, so a send still alive would have stored an address in the
    // entry.
    EXPECT_TRUE(entry->uploaded.isEmpty());
    EXPECT_FALSE(entry->uploadedVideo);
    EXPECT_EQ(http.sent.size(), requests);
    EXPECT_TRUE(told.isEmpty()) << "no post announced";
    // All rounds share the fixture's http, and the request count expected above starts from zero
    // each time.
    http.sent.clear();
  }
}

TEST_F(Outbox, TheHubGoneWhileTheWorkerShrinksEndsTheSendBeforeTheWorkerAnswers) {
  // The worker's own shrink answers from its thread whenever it is done:
  // the send must not wait for it, nor go on to upload once it answers.
  work.realShrink = true;
  QImage image(1200, 900, QImage::Format_RGB32);
  // Fills the picture with varying colours, so the worker has a real image of 1200 by 900 to
  // decode.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  PickedFile big = picture("big.png");
  // Replaces the placeholder bytes, which the real shrink could not decode, with a true PNG.
  big.bytes.clear();
  QBuffer buffer(&big.bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  // Two pictures, so a send that went on after the first shrink would have a second one to start.
  auto entry = draft({big, big});
  hub->publish(entry);
  // No settle between publish and reset: the shrink has to be started by publish itself, and the
  // hub goes while it is still unanswered.
  hub.reset();
  settle();
  EXPECT_EQ(entry.use_count(), 1) << "the send still waits";
  EXPECT_EQ(clock.pendingTimers(), 0);

  // Also keeps the fixture alive until the worker has answered, since the fake's coroutine still
  // has to write its count into work.
  ASSERT_TRUE(test_support::spinUntil([&] { return work.shrinksEnded == 1; }, 20000));
  settle();
  EXPECT_TRUE(work.uploads.isEmpty());
  EXPECT_FALSE(entry->failed);
  EXPECT_TRUE(http.sent.isEmpty());
}

}  // namespace
