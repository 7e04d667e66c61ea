// The scan page against the local service, a fake camera, a fake host and
// the fake clock: what closes it, what holds a text back for 3 s, what a
// picture answers, and a page that went while its card was resolved.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "fake_picker.h"
#include "core/platform_bridge.h"
#include "fake_host.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "service_e2e.h"
#include "social/qr_camera.h"
#include "social/qr_content_sheet.h"
#include "social/qr_matrix.h"
#include "social/qr_scan.h"

namespace {

using namespace std::chrono_literals;

// What the test sees of its camera, which goes with the page.
struct CameraState {
  // Set by open() before the page exists; it makes start() report a failure in place of running.
  bool noCamera = false;
  bool running = false;
  int starts = 0;
};

// Stands in for the camera. The page owns it and destroys it on closing, so everything a test
// reads later, such as whether the camera was stopped, is written to a CameraState the fixture
// owns. The reference must outlive the page.
class FakeFrames : public QrFrameSource {
 public:
  explicit FakeFrames(CameraState& state) : state_(state) {}
  void start() override {
    // A failing start is counted too. The state is settled before failed() goes out, so a slot
    // called directly from the emit already sees the camera as not running.
    ++state_.starts;
    state_.running = !state_.noCamera;
    if (state_.noCamera) emit failed();
  }
  void stop() override { state_.running = false; }
  void show(const QImage& image) { emit frame(image); }

 private:
  CameraState& state_;
};

// Draws a code the decoder can read back: 6 pixels a module and a white margin of 4 modules on
// each side, which is the + 8. A code of 21 modules gives (21 + 8) * 6 = 174 pixels a side, with
// its first module at (24, 24). The text must be one encode() accepts, since the result is read
// without a check.
QImage codeOf(const QString& text) {
  const std::optional<qr_matrix::QrModules> m = qr_matrix::encode(text);
  const int module = 6;
  QImage image(QSize(m->size + 8, m->size + 8) * module, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < m->size; ++y)
    for (int x = 0; x < m->size; ++x)
      if (m->at(x, y)) p.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
  return image;
}

// Builds the list of strings the fake host answers a "readQr" call with, in the order given.
engine::EncodableValue texts(const QStringList& list) {
  engine::EncodableList out;
  for (const QString& t : list) out.emplace_back(t.toStdString());
  return engine::EncodableValue(out);
}

class QrScanTest : public social_test::ServiceE2E {
 protected:
  // What the user picks from the computer, and where web addresses go.
  test_support::FakePicker files;
  test_support::FakeDesktop desktop;
  // The base fixture goes first: it starts the service, and account() and the endpoints depend on
  // that. The base page lies under every scan page, so a test can tell that nothing else was left
  // on the stack.
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 800);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    base = new QWidget;
    stack->replaceAll(base, {QStringLiteral("/")});
    window->show();
    me = account(QStringLiteral("amy"));
    friendOf = account(QStringLiteral("bob"));
    // The host name is the one ServiceE2E puts in its endpoints.
    userLink = QStringLiteral("https://pavlor.example/?u=") + friendOf.userID;
    // The picker's answer is decided at each call: an empty pickedPath means the user cancelled.
    // The call is counted before that, so a test can wait for a cancelled pick as well.
    files.one = [this](QString) -> QCoro::Task<std::optional<PickedFile>> {
      ++picks;
      if (pickedPath.isEmpty()) co_return std::nullopt;
      co_return PickedFile{QStringLiteral("code.png"), QStringLiteral("image/png"), {}, 0, pickedPath};
    };
  }
  // The window goes first, and any page and camera left in it, while the clock, host and endpoints
  // they were given still exist. The base then moves the clock on by an hour, with no page left to
  // react.
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    ServiceE2E::TearDown();
  }

  // The page pushed over the window; `result` ends with what it closed with.
  void open(bool noCamera = false) {
    // Assigned in place because FakeFrames keeps a reference to this very object. A test that
    // opens several pages starts each with no starts counted.
    cam = CameraState{noCamera, false, 0};
    auto made = std::make_unique<FakeFrames>(cam);
    // Taken before ownership moves into the tools; it is valid only as long as the page keeps its
    // source.
    frames = made.get();
    QrScanPage::Tools tools;
    tools.frames = std::move(made);
    tools.clock = &clock;
    tools.files = &files;
    tools.urls = &desktop.urls;
    tools.media = host.media();
    tools.endpoints = &endpoints;
    SocialApi social(netLine, me);
    // The lambda carries its own copy of the API, so it does not depend on this function's locals
    // after open() returns. The clock in the tools is the fake one, while the service calls go by
    // netLine with its limits on real time.
    result = social_test::track(scanQvQr(
        base, [social](QString code) mutable { return social.cardOwner(std::move(code)); }, std::move(tools)));
    test_support::drainEvents();
    page = qobject_cast<QrScanPage*>(stack->top());
    ASSERT_TRUE(page);
  }
  // A frame showing `text`, read to its end on the worker.
  void camera(const QString& text) {
    // The page may close on what it read, and its reader with it.
    const QPointer<QrFrameReader> reader = page->findChild<QrFrameReader*>();
    frames->show(codeOf(text));
    ASSERT_TRUE(test_support::spinUntil([&] { return !reader || !reader->reading(); }));
    test_support::drainEvents();
  }
  // A closed sheet stays a child of the window until its deferred deletion runs, so popped ones
  // are skipped here, while sheetsMade() counts them.
  QrContentSheet* sheet() const {
    for (QrContentSheet* s : window->findChildren<QrContentSheet*>())
      if (!s->popped()) return s;
    return nullptr;
  }
  int sheetsMade() const { return static_cast<int>(window->findChildren<QrContentSheet*>().size()); }
  // Needs an open sheet. The deferred deletions are sent by hand, as plain event processing may
  // leave them waiting. It also waits for the page to stop being busy, since a text read before
  // that would be ignored.
  void closeSheet() {
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(test_support::spinUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return sheetsMade() == 0 && !page->busy();
    }));
  }
  // A picture file the picker hands over, holding `text`'s code.
  void picture(const QString& text) {
    // The same file is overwritten each time, and setting the path is what turns the next pick
    // from a cancel into a choice.
    pickedPath = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(codeOf(text).save(pickedPath, "PNG"));
  }
  // Returns once the page has reacted in some way. Being busy counts, so a test that expects the
  // page to close still waits for result->done itself. A cancelled pick gives none of these signs
  // and must not go through here.
  void pick() {
    page->albumButton()->click();
    ASSERT_TRUE(test_support::spinUntil([&] {
      // result->done is tested first: after the page has closed it may be deleted, and the later
      // terms would reach through a stale pointer.
      return result->done || page->error() || page->busy() || sheet();
    }));
    test_support::drainEvents();
  }
  // The service runs in this process, so a card put here is known to it without a request.
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }

  FakeHost host;
  QTemporaryDir dir;
  std::unique_ptr<QWidget> window;
  // The stack is a child of the window, and page and frames belong to what open() last pushed.
  // None of these raw pointers may be used once their owner is gone.
  PageStack* stack = nullptr;
  QWidget* base = nullptr;
  QrScanPage* page = nullptr;
  FakeFrames* frames = nullptr;
  CameraState cam;
  Session me, friendOf;
  QString userLink;
  QString pickedPath;
  int picks = 0;
  std::shared_ptr<social_test::Ended<std::optional<QString>>> result;
};

// Time moves only where the test advances it. "hello" is shown at 0, held back at 2900 ms, and
// shown again at 5901 ms, which is 3001 ms after it was last seen.
TEST_F(QrScanTest, AForeignCodeIsShownOnceThenHeldBackForThreeSeconds) {
  open();
  EXPECT_TRUE(cam.running);
  camera(QStringLiteral("hello"));
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheet()->content().rows.first().second, QStringLiteral("hello"));
  // While the sheet is open the page is busy: a user card is ignored, not queued.
  camera(userLink);
  camera(QStringLiteral("hello"));
  EXPECT_EQ(sheetsMade(), 1);
  closeSheet();
  // Had the user link been queued, closing the sheet would have released it and ended the scan
  // with bob's ID.
  EXPECT_FALSE(result->done);

  clock.advance(2900ms);
  camera(QStringLiteral("hello"));
  EXPECT_FALSE(sheet());
  // Another text is handled at once.
  camera(QStringLiteral("other"));
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheet()->content().rows.first().second, QStringLiteral("other"));
  closeSheet();
  clock.advance(3001ms);
  camera(QStringLiteral("hello"));
  EXPECT_TRUE(sheet());
  closeSheet();
  camera(userLink);
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::optional<QString>(friendOf.userID));
  // Readable although the page has closed, because the camera's state lives in the fixture.
  EXPECT_FALSE(cam.running);
}

// The file itself holds "unused", so bob's ID can come only from the host's list. Both orders must
// give it: the user link wins over "hello" even when it is listed second.
TEST_F(QrScanTest, APictureLeadsWithItsOwnCodeWhateverTheHostsOrder) {
  for (const bool userFirst : {false, true}) {
    SCOPED_TRACE(userFirst);
    open();
    picture(QStringLiteral("unused"));
    host.values[QStringLiteral("readQr")] =
        texts(userFirst ? QStringList{userLink, QStringLiteral("hello")} : QStringList{QStringLiteral("hello"), userLink});
    pick();
    ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, std::optional<QString>(friendOf.userID));
    EXPECT_TRUE(cam.starts > 0);
    // The closed page has to be deleted before the next round, which resets the CameraState its
    // camera refers to.
    test_support::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The clock does not move between the camera's "hello" and the picture's, so a second camera frame
// would still be held back here.
TEST_F(QrScanTest, APictureIsNeverHeldBackByTheCamerasLastText) {
  open();
  camera(QStringLiteral("hello"));
  closeSheet();
  picture(QStringLiteral("hello"));
  host.values[QStringLiteral("readQr")] = texts({QStringLiteral("hello")});
  pick();
  EXPECT_TRUE(sheet());
}

// hit() hands the page a text directly, without a frame or the decoder. The two links carry the
// card code in both accepted forms, the path /c/ and the query c=.
TEST_F(QrScanTest, CardCodesAreResolvedAndAnUnknownOneLeavesThePageOpen) {
  inbox().cards.insert(QStringLiteral("card-abcdef-123"), friendOf.userID);
  open();
  const QString gone = QStringLiteral("https://pavlor.example/c/card-gone-00000");
  page->hit(gone);
  ASSERT_TRUE(test_support::spinUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(*page->error(), QStringLiteral("这张名片已失效"));
  EXPECT_FALSE(page->busy());
  EXPECT_FALSE(result->done);
  // Held back for 3 s: the service is not asked again.
  const int asked = requestsSince(0, QStringLiteral("/svc/card/resolve"));
  page->hit(gone);
  test_support::drainEvents();
  EXPECT_EQ(requestsSince(0, QStringLiteral("/svc/card/resolve")), asked);
  // A different text is not held back, though the clock has stood still since the failure. The
  // page closes with the card owner's ID, not with the card code.
  page->hit(QStringLiteral("https://pavlor.example/?c=card-abcdef-123"));
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::optional<QString>(friendOf.userID));
}

TEST_F(QrScanTest, InvitationsCloseAtOnce) {
  const QString code = QStringLiteral("Ab_-123456");
  // A link with both join and group counts as a join, the application's own scheme works like a
  // web address, and a channel link closes with "expired:" and nothing after it.
  const std::pair<QString, QString> cases[] = {
      {"https://pavlor.example/?join=" + code + "&group=" + code, "join:" + code},
      {"pavlor-test://x?group=" + code, "group:" + code},
      {"https://pavlor.example/?channel=ch-0123456789ab", "expired:"},
  };
  for (const auto& [text, want] : cases) {
    open();
    page->hit(text);
    ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, std::optional<QString>(want));
  }
}

// The picture really holds the user link, so after the host's failure only reading the file can
// give bob's ID. The count shows that the host was asked, and asked once.
TEST_F(QrScanTest, AFailingHostLeavesThePictureToTheDecoder) {
  open();
  picture(userLink);
  host.failing << QStringLiteral("readQr");
  pick();
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::optional<QString>(friendOf.userID));
  EXPECT_EQ(host.named("readQr").size(), 1);
}

TEST_F(QrScanTest, APictureWithoutACodeSaysSoAndCancellingSaysNothing) {
  open();
  // Clicked directly and not through pick(), which would wait for a sign that a cancelled choice
  // does not give. pickedPath is still empty, so the picker answers with nothing.
  page->albumButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return picks == 1; }));
  test_support::drainEvents();
  EXPECT_FALSE(page->error());
  pickedPath = dir.filePath(QStringLiteral("plain.png"));
  QImage blank(300, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  ASSERT_TRUE(blank.save(pickedPath, "PNG"));
  pick();
  EXPECT_EQ(page->error(), std::optional<QString>(QStringLiteral("图片里没有找到二维码")));
  EXPECT_FALSE(result->done);
}

// The fake reports its failure from within start(), so the message is already there when open()
// returns.
TEST_F(QrScanTest, WithoutACameraThePreviewSaysSoAndPicturesStillWork) {
  open(true);
  EXPECT_EQ(page->cameraError(), QStringLiteral("没有可用的摄像头"));
  picture(userLink);
  pick();
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::optional<QString>(friendOf.userID));
}

// Covering the page stops the camera and uncovering it starts it again; closing must stop it once
// more. The answer is then present but empty, which is how a scan given up differs from one still
// running.
TEST_F(QrScanTest, TheCameraStopsWhileCoveredAndTheCloseButtonGivesNothing) {
  open();
  EXPECT_TRUE(cam.running);
  auto* over = new QWidget;
  stack->show(over, {QStringLiteral("/over")});
  test_support::drainEvents();
  EXPECT_FALSE(cam.running);
  stack->close(over);
  test_support::drainEvents();
  EXPECT_TRUE(cam.running);
  page->closeButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::nullopt);
  EXPECT_FALSE(cam.running);
}

TEST_F(QrScanTest, ThePageClosedWhileACardIsResolvedTouchesNothing) {
  inbox().cards.insert(QStringLiteral("card-abcdef-123"), friendOf.userID);
  // Keeps the resolve request pending, so the page can be closed at exactly that point. The other
  // requests are still forwarded.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/card/resolve"); };
  open();
  page->hit(QStringLiteral("https://pavlor.example/c/card-abcdef-123"));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.count(QStringLiteral("/svc/card/resolve")) == 1; }));
  page->closeButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return result->done; }));
  EXPECT_EQ(*result->value, std::nullopt);
  // The page must really be destroyed before the answer is let through; otherwise the test would
  // only cover a closed page that still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test_support::drainEvents();
  EXPECT_FALSE(window->findChild<QrScanPage*>());
  // The late answer now reaches a lookup whose page is gone. It must neither show a toast nor
  // change the stack.
  http.pass(http.last(QStringLiteral("/svc/card/resolve")));
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_FALSE(zk_style::testing::toastShown());
  EXPECT_EQ(stack->top(), base);
}

}  // namespace
