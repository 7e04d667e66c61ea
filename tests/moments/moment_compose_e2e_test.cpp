// Writing a post end to end against the local service: text, a reminded
// friend and an audience by tag with two pictures, shown pending at the top
// of the feed and sent in the service's key order; then a 40 s video that
// is trimmed first and posted with its cover.
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "../social/social_support.h"
#include "core/endpoints.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "local_service.h"
#include "moment_compose_fixture.h"
#include "moments/moment_audience_page.h"
#include "moments/moment_friend_picker.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "moments_feed.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;

namespace {

// Drives the real compose page, hub and outbox against a LocalService running in the test process,
// and checks both the request that leaves through FakeHttp and the posts the service stores. SetUp
// registers two accounts as friends and shows the first one's feed on a page stack; compose() puts
// a page above it. Each test then publishes, waits for the outbox to empty and reads the sent body
// back through created(). FakeWork answers the media steps, so no real video is decoded or cut.
QByteArray frameOf(const QColor& colour, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Lists the keys in the object's own iteration order. The expected list starts clientID, text,
// images, which is not alphabetical, so the comparison only holds while Json keeps insertion
// order; a key-sorting type would fail it.
QStringList keysOf(const Json& object) {
  QStringList out;
  for (auto it = object.begin(); it != object.end(); ++it) out << QString::fromStdString(it.key());
  return out;
}

class ComposeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    // The service must be listening before the endpoints are built, because baseUrl() goes into
    // them and every client below is constructed from them.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    http.forward = true;
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    // The friendship is entered on both sides, straight into the service's state, so no request
    // and acceptance have to be played first.
    inbox.friends[ann.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({ann.userID, QString(), 1});
    social = std::make_unique<SocialApi>(NetLine(http, systemClock(), endpoints), ann);
    MomentsCallbacks home;
    home.me = [] { return std::make_pair(QString(), QStringLiteral("ann")); };
    home.friends = [this] {
      Person p;
      p.userID = bob.userID;
      p.nickname = QStringLiteral("bob");
      return QList<Person>{p};
    };
    hub = std::make_unique<MomentsHub>(home, ann, *social, net.line);
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // The feed and the stack are raw pointers owned through the window's widget tree; the fixture
    // never deletes them itself.
    feed = new MomentsPage(*hub, QString(), false);
    stack->replaceAll(feed, {QStringLiteral("/")});
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // The window goes first because its pages were built with a reference to the hub. Events are
    // drained in between so that work still queued for those pages runs while the hub exists.
    window.reset();
    test_support::drainEvents();
    hub.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // Creates the account in the service's state and issues a token for it there, so the session is
  // valid without a login request.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  MomentComposePage& compose(QList<PickedFile> files = {}) {
    auto* page = new MomentComposePage(*hub, std::move(files), systemClock(), fake.work());
    stack->show(page, page->routeOptions());
    test_support::drainEvents();
    return *page;
  }
  // The body of the post the service was asked to create.
  Json created() const {
    // Takes the latest request to that path; with none sent the index is negative and the result
    // is a null Json. Tests therefore wait until the post has left before looking into the body.
    const int i = http.last(QStringLiteral("/moments/post"));
    return i < 0 ? Json() : http.sent[i].body();
  }

  localservice::LocalService service;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  compose_test::FakeWork fake;
  Session ann, bob;
  std::unique_ptr<SocialApi> social;
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  MomentsPage* feed = nullptr;
};

TEST_F(ComposeE2E, APostWithPicturesForATagReachesTheServiceWhileItsCardWaitsAtTheTop) {
  // The tag is saved on the service before the page opens, so the audience page can load it; the
  // id that comes back is the one later expected in the body.
  const QList<MomentTag> tags = runTask(MomentsApi(ann, net.line).saveTag(QString(), {bob.userID}, QStringLiteral("同事")));
  ASSERT_EQ(tags.size(), 1);
  MomentComposePage& page = compose();
  page.field()->setPlainText(QStringLiteral("周末的照片"));

  QTest::mouseClick(page.mentionRow(), Qt::LeftButton);
  test_support::drainEvents();
  auto* picker = qobject_cast<MomentFriendPicker*>(stack->top());
  ASSERT_NE(picker, nullptr);
  picker->toggle(bob.userID);
  picker->done();
  test_support::drainEvents();

  QTest::mouseClick(page.audienceRow(), Qt::LeftButton);
  test_support::drainEvents();
  auto* audience = qobject_cast<MomentAudiencePage*>(stack->top());
  ASSERT_NE(audience, nullptr);
  audience->edit().choose(QStringLiteral("include"));
  // The tag list arrives some time after the include choice, so the test waits for it before
  // toggling a tag in it.
  ASSERT_TRUE(test_support::spinUntil([&] { return !audience->edit().tagList().isEmpty(); }, 20000));
  audience->edit().toggleTag(tags[0].id);
  audience->done();
  test_support::drainEvents();
  ASSERT_EQ(page.audienceSummary(), QStringLiteral("部分可见 · 同事"));

  page.add({compose_test::picture(1, Qt::red), compose_test::picture(2, Qt::blue)});
  test_support::drainEvents();
  // The service holds the post until the card was seen waiting.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/moments/post")); };
  // Publishing returns to the feed at once, while the request is still held: the page does not
  // wait for the service's answer.
  page.publish();
  EXPECT_EQ(stack->top(), feed);
  ASSERT_TRUE(test_support::spinUntil([&] { return http.last(QStringLiteral("/moments/post")) >= 0; }, 20000));
  test_support::drainEvents();
  // With the answer held back, the outbox entry cannot finish, so exactly one pending card must be
  // on the feed. Without the hold the card could be gone before this check.
  ASSERT_EQ(feed->pendingCards().size(), 1);

  const Json body = created();
  EXPECT_EQ(keysOf(body), (QStringList{"clientID", "text", "images", "video", "link", "visibility", "users", "tags",
                                       "mentions"}));
  EXPECT_EQ(body["text"], "周末的照片");
  EXPECT_EQ(body["images"].size(), 2u);
  // Parts the post does not use are still sent: video and link as null, users as an empty array.
  // The key list above counts on their being present.
  EXPECT_TRUE(body["video"].is_null());
  EXPECT_TRUE(body["link"].is_null());
  EXPECT_EQ(body["visibility"], "include");
  EXPECT_TRUE(body["users"].empty());
  EXPECT_EQ(body["tags"], Json::array({tags[0].id.toStdString()}));
  EXPECT_EQ(body["mentions"], Json::array({bob.userID.toStdString()}));

  // Lets the held request through to the service; only then can the outbox entry complete and the
  // stored post be checked.
  http.pass(http.last(QStringLiteral("/moments/post")));
  ASSERT_TRUE(test_support::spinUntil([&] { return hub->outbox().value().entries.isEmpty(); }, 20000));
  const auto& posts = localservice::MomentsFeed::of(service.state()).posts;
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts[0].mentions, QStringList{bob.userID});
}

TEST_F(ComposeE2E, ALongVideoIsTrimmedAndPostedWithItsCover) {
  // The player reports 40000 ms, which is over the 30000 ms limit the page passes to the trimmer,
  // so this clip has to be trimmed before it can be posted.
  fake.ms[QStringLiteral("/clips/forty.mp4")] = 40000;
  TrimmedClip clip;
  clip.bytes = QByteArray(200'000, 'v');
  clip.seconds = 30;
  clip.path = QString();
  fake.trimmed = clip;
  // The fake hands out this frame as the cover, and its size is what the body must carry: w 72 and
  // h 128.
  fake.frame = platform_bridge_io::VideoFrame{frameOf(Qt::darkCyan, 72, 128), 72, 128};
  // The picked file has a path and a size but no bytes; the 200,000 bytes come only with the
  // trimmed clip.
  PickedFile forty{QStringLiteral("forty.mp4"), QStringLiteral("video/mp4"), QByteArray(), 0,
                   QStringLiteral("/clips/forty.mp4"), 80'000'000, QString()};
  MomentComposePage& page = compose({forty});
  // A cover shows that the media steps are through, so the trim count and the length can be
  // checked right after. The length is then the trimmed clip's 30 s, not the original 40 s.
  ASSERT_TRUE(test_support::spinUntil([&] { return page.cover().has_value(); }, 20000));
  ASSERT_EQ(fake.trims.size(), 1);
  EXPECT_EQ(fake.trims[0].maxMs, 30000);
  EXPECT_EQ(page.seconds(), 30);
  page.publish();

  ASSERT_TRUE(test_support::spinUntil([&] { return hub->outbox().value().entries.isEmpty(); }, 20000));
  const Json body = created();
  ASSERT_TRUE(body["video"].is_object());
  EXPECT_EQ(body["video"]["seconds"], 30.0);
  EXPECT_EQ(body["video"]["w"], 72);
  EXPECT_EQ(body["video"]["h"], 128);
  EXPECT_FALSE(body["video"]["cover"].get<std::string>().empty()) << "the cover went up";
  EXPECT_TRUE(body["images"].empty());
  EXPECT_EQ(localservice::MomentsFeed::of(service.state()).posts.size(), 1);
}

}  // namespace
