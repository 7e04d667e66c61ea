// The viewer's picture page: where its picture comes from, the one pull of
// the bytes after a failed load, and the zoom that goes with the page.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "core/shared_task.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "media/media_viewer_rules.h"
#include "media/photo_pane.h"
#include "test_support.h"

namespace mv = media_viewer_rules;

namespace {

// Builds small pictures in memory and feeds them to the picture page through its three sources:
// local bytes, a finished download's path and the network. A failed network picture leads to a
// single pull of the bytes, which the tests can answer, refuse or hold. Decoding and fetching
// finish later, so tests spin until the page reports the state they need. The encoder here
// supplies real PNG bytes, and the helper after it alters the declared size.
QByteArray png(QColor colour, QSize size = {64, 48}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A PNG whose header declares `w` by `h` pixels over a tiny body.
QByteArray declaredPng(quint32 w, quint32 h) {
  QByteArray bytes = png(Qt::red, {4, 4});
  // PNG numbers are stored highest byte first: 60000 is 0x0000EA60 and is written as 00 00 EA 60.
  auto put32 = [&bytes](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  // Width and height follow the 8-byte signature, the 4-byte chunk length and the 4-byte type,
  // which puts them at bytes 16 and 20.
  put32(16, w);
  put32(20, h);
  // The header chunk's CRC over its type and data (bytes 12..28).
  quint32 crc = 0xFFFFFFFFu;
  // This covers 17 bytes, the 4 of the type and the 13 of the header data. Without a matching
  // checksum a decoder could reject the picture as damaged, and the declared size would never be
  // tested.
  for (int i = 12; i < 29; ++i) {
    crc ^= quint8(bytes[i]);
    // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, crc ^ 0xFFFFFFFFu);
  return bytes;
}

class PhotoPaneTest : public ::testing::Test {
 protected:
  // The picture store is pointed at a temporary folder and the fetch is replaced, so no test
  // touches the network or a picture kept from earlier runs.
  void SetUp() override {
    net_image_io::setFolderForTests(folder.path());
    net_image_io::setFetch([this](QString url, int) -> QCoro::Task<net_image_io::FetchReply> {
      ++pictureFetches;
      // An address nobody has put in the served table answers 404, which is how tests make the
      // network picture fail.
      co_return net_image_io::FetchReply{served.contains(url) ? 200 : 404, served.value(url)};
    });
  }
  // The page goes first and its remaining work is drained while the fake fetch and folder are
  // still in place. Clearing the memory store keeps one test's pictures from answering the next
  // test's requests.
  void TearDown() override {
    pane.reset();
    test_support::drainEvents();
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
  }

  PhotoPaneSources sources() {
    PhotoPaneSources s;
    // This stands for the download list: a path means the file has finished downloading, and no
    // value sends the page on to the network.
    s.cachedPath = [this](const QString& url) -> std::optional<QString> {
      if (!files.contains(url)) return std::nullopt;
      return files.value(url);
    };
    s.fetch = [this](QString url, ScopeToken) -> QCoro::Task<std::optional<QByteArray>> {
      // The pull is noted before it waits, so the list counts pulls begun, including one that is
      // still held.
      pulls << url;
      if (held) co_await async_detail::awaitOutcome<void, false>(held);
      // No value tells the page that the pull failed, unlike bytes that arrive but cannot be
      // decoded.
      if (!pulled.contains(url)) co_return std::nullopt;
      co_return pulled.value(url);
    };
    return s;
  }
  void make(const QString& url, std::optional<QByteArray> bytes = std::nullopt) {
    pane = std::make_unique<PhotoPane>(QStringLiteral("m1"), url, std::move(bytes), PictureRef(), sources());
    pane->resize(200, 300);
    pane->show();
  }
  // Waits for the worker's decode or the fetch to settle.
  bool settles(const std::function<bool()>& done) { return test_support::spinUntil(done); }

  QTemporaryDir folder;
  QHash<QString, QString> files;
  QHash<QString, QByteArray> pulled;
  QHash<QString, QByteArray> served;
  QStringList pulls;
  // When set, a pull waits for it.
  std::shared_ptr<async_detail::Outcome<void>> held;
  int pictureFetches = 0;
  std::unique_ptr<PhotoPane> pane;
};

TEST_F(PhotoPaneTest, SourcesInOrder) {
  const QString url = QStringLiteral("https://media.example/a.jpg");
  const QString path = folder.filePath(QStringLiteral("a.png"));
  struct Case {
    const char* what;
    QString url;
    std::optional<QByteArray> bytes;
    bool file;
    PhotoPane::Source source;
  };
  // The order is bytes, file, network. Empty bytes are passed over instead of being shown as a
  // broken picture, and an address that is not a web one leaves no source at all.
  const Case cases[] = {
      {"local bytes first", url, png(Qt::red), true, PhotoPane::Source::bytes},
      {"empty bytes count as none", url, QByteArray(), true, PhotoPane::Source::file},
      {"the finished download", url, std::nullopt, true, PhotoPane::Source::file},
      {"the network picture", url, std::nullopt, false, PhotoPane::Source::network},
      {"no URL and no bytes", QString(), std::nullopt, false, PhotoPane::Source::none},
      {"not a web address", QStringLiteral("file:///etc/passwd"), std::nullopt, false, PhotoPane::Source::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.clear();
    if (c.file) files.insert(url, path);
    // The file at this path is never written: the source is settled from what is on offer, before
    // anything is loaded.
    pane = std::make_unique<PhotoPane>(QStringLiteral("m1"), c.url, c.bytes, PictureRef(), sources());
    EXPECT_EQ(pane->source(), c.source);
  }
  // The page left from the last case has no source, so it shows the failure at once and has
  // nothing to pull.
  EXPECT_TRUE(pane->showsFailure());
  EXPECT_TRUE(pulls.isEmpty());
}

TEST_F(PhotoPaneTest, ShowsTheDecodedPictureAtItsShownSize) {
  make(QString(), png(Qt::blue, {2000, 1000}));
  ASSERT_TRUE(settles([&] { return !pane->shownImage().isNull(); }));
  const QImage shown = pane->shownImage();
  // Decoded near the 200 device pixels shown, not at 2000.
  EXPECT_LE(shown.width(), 512);
  EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::blue));
  EXPECT_FALSE(pane->showsFailure());
}

TEST_F(PhotoPaneTest, OnePullAfterAFailedLoadThenTheFailureStays) {
  const QString url = QStringLiteral("https://media.example/broken.jpg");
  // The network picture fails; the pulled bytes are no picture either.
  pulled.insert(url, QByteArray("<html>not found</html>"));
  make(url);
  // All three conditions are needed: the failure may show before the pull has begun or while it is
  // still running.
  ASSERT_TRUE(settles([&] { return pane->showsFailure() && !pane->pulling() && pulls.size() == 1; }));
  EXPECT_EQ(pane->source(), PhotoPane::Source::pulled);
  // Nothing more is fetched, whatever is drawn or resized.
  pane->resize(300, 300);
  pane->repaint();
  test_support::drainEvents();
  // A second pull here would mean that every redraw of a broken picture could start another
  // download.
  EXPECT_EQ(pulls.size(), 1);
  EXPECT_TRUE(pane->showsFailure());
}

TEST_F(PhotoPaneTest, PulledBytesShowWhenTheNetworkPictureFails) {
  const QString url = QStringLiteral("https://media.example/b.jpg");
  pulled.insert(url, png(Qt::green));
  // The address is absent from the served table, so the first load gets a 404 and the picture can
  // come only from the pull.
  make(url);
  ASSERT_TRUE(settles([&] { return !pane->shownImage().isNull(); }));
  EXPECT_EQ(pulls, QStringList{url});
  EXPECT_EQ(pane->shownImage().pixelColor(1, 1), QColor(Qt::green));
}

TEST_F(PhotoPaneTest, AChangedSourcePullsAgain) {
  const QString first = QStringLiteral("https://media.example/c.jpg");
  const QString second = QStringLiteral("https://media.example/d.jpg");
  make(first);
  ASSERT_TRUE(settles([&] { return pane->pullFailed(); }));
  EXPECT_EQ(pulls, QStringList{first});
  // The limit of one pull belongs to the source, not to the page, so a new address earns its own
  // attempt.
  pane->setMedia(second, std::nullopt);
  ASSERT_TRUE(settles([&] { return pane->pullFailed(); }));
  EXPECT_EQ(pulls, (QStringList{first, second}));
}

TEST_F(PhotoPaneTest, LeavingTheCurrentPageResetsTheZoom) {
  make(QString(), png(Qt::red));
  std::vector<bool> told;
  pane->onZoomChanged = [&](bool z) { told.push_back(z); };
  pane->setActive(true);
  pane->zoomBy(1.25);
  pane->zoomBy(1.25);
  EXPECT_TRUE(pane->zoomed());
  // Two steps of 1.25 multiply to 1.5625.
  EXPECT_NEAR(mv::scaleOf(pane->transform()), 1.5625, 1e-9);
  pane->setActive(false);
  EXPECT_FALSE(pane->zoomed());
  EXPECT_TRUE(pane->transform().isIdentity());
  // The second step reports nothing, because the page was already zoomed: the callback tells
  // changes of state, not each change of scale.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // A zoom of 1.03 stays on screen but counts as not zoomed.
  pane->setActive(true);
  pane->zoomBy(1.03);
  EXPECT_FALSE(pane->zoomed());
  EXPECT_NEAR(mv::scaleOf(pane->transform()), 1.03, 1e-9);
}

TEST_F(PhotoPaneTest, APictureDeclaringEnormousSizesFailsWithoutAPull) {
  // At 60000 by 60000 the picture would need 3.6 billion pixels, about 14 GB at four bytes each,
  // so it has to fail without being decoded in full.
  make(QString(), declaredPng(60000, 60000));
  ASSERT_TRUE(settles([&] { return pane->showsFailure(); }));
  EXPECT_TRUE(pane->shownImage().isNull());
  EXPECT_TRUE(pulls.isEmpty()) << "local bytes are never pulled";
}

TEST_F(PhotoPaneTest, APaneClosedDuringItsPullChangesNothing) {
  const QString url = QStringLiteral("https://media.example/e.jpg");
  pulled.insert(url, png(Qt::green));
  // This must be set before the page is made, since the pull checks for it when it starts.
  held = std::make_shared<async_detail::Outcome<void>>();
  make(url);
  ASSERT_TRUE(settles([&] { return pane->pulling(); }));
  pane.reset();
  // The pull resumes with a good picture after its page is gone; the result has to be dropped
  // without touching the destroyed page.
  held->succeed();
  test_support::drainEvents();
  EXPECT_EQ(pulls, QStringList{url});
}

TEST_F(PhotoPaneTest, NewBytesUnderTheSameMessageShowThemselves) {
  make(QString(), png(Qt::red));
  ASSERT_TRUE(settles([&] { return !pane->shownImage().isNull(); }));
  // The address is empty both times, so the bytes alone must be enough for the page to notice the
  // change.
  pane->setMedia(QString(), png(Qt::green));
  ASSERT_TRUE(settles([&] {
    const QImage now = pane->shownImage();
    // Waiting for any picture would not do, because the old red one may still be showing.
    return !now.isNull() && now.pixelColor(1, 1) == QColor(Qt::green);
  }));
}

}  // namespace
