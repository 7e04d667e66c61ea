// The viewer over a chat's album whose photos come from the local
// service's object storage: a click on a cell flies out of that cell and
// lifts it while shown, the pictures load over HTTP, Ctrl+S saves the
// picture where the (stand-in) save dialog says and Ctrl+C puts it on the
// clipboard through the host's media services, paging moves the lifted
// cell, and Escape lands back on the cell shown, which shows again. Then
// the same between two accounts in the receiver's home window, with the
// real players and download centre: the video continues where its inline
// copy stood and plays from the cache the next time, and the viewer's
// Forward and Reply act on the item shown.

#include <algorithm>
#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "conversation/message_list.h"
#include "core/endpoints.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "home/ports/opening.h"
#include "home/views/forward_picker.h"
#include "home_window_fixture.h"
#include "host/qv_media_export.h"
#include "host/qv_native.h"
#include "inbox_state.h"
#include "kit/page_stack.h"
#include "local_service.h"
#include "media/download_center.h"
#include "media/inline_video.h"
#include "media/media_bubbles.h"
#include "media/media_origin.h"
#include "media/media_viewer.h"
#include "media/video_source_io.h"
#include "kit/net_image_io.h"
#include "media/visual_media.h"
#include "object_storage.h"
#include "test_line.h"
#include "test_support.h"

// The host's video reading and the players leave allocations of their
// libraries behind that only a symbolizer can match; the viewer's own
// lifetimes are leak-checked with fakes in media_viewer_tests.
extern "C" const char* pavlor_test_asan_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

using localservice::ObjectStorage;
using namespace std::chrono_literals;

QByteArray jpeg(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return bytes;
}

class MediaViewerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = service_.listen();
    endpoints = Endpoints({service_.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    net_image_io::install(line_.line);
    mediaInViewer().set(QString());
    // The host's media services answer the application's save and copy.
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&hostSide_, &appSide_);
    QVNative::registerMessenger(&hostSide_);
    appEnds_ = std::make_unique<AppEnds>(&appSide_);
    QVMediaExport::setSaveChooser([this](const QString&, std::function<void(const QString&)> done) {
      done(saveTo_.filePath(QStringLiteral("saved.jpg")));
    });
  }
  void TearDown() override {
    test_support::drainEvents();
    QVMediaExport::setSaveChooser({});
    appEnds_.reset();
    QVNative::reset();
    net_image_io::install(std::nullopt);
    mediaInViewer().set(QString());
  }
  QString put(const QString& name, const QByteArray& bytes) {
    ObjectStorage::of(service_.state()).put(QStringLiteral("openim/") + name, bytes, QStringLiteral("image/jpeg"));
    return QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port_).arg(name);
  }

  localservice::LocalService service_;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the pictures are fetched through, as the application hands it over.
  test_line::Real line_{systemClock(), endpoints};
  quint16 port_ = 0;
  QTemporaryDir saveTo_;
  engine::BinaryMessenger hostSide_, appSide_;
  std::unique_ptr<AppEnds> appEnds_;
};

TEST_F(MediaViewerE2E, AnAlbumCellFliesOutAndBack) {
  const QColor tones[] = {Qt::red, Qt::green, Qt::blue};
  QList<TextMessage> rows;
  QByteArray uploaded[3];
  for (int i = 0; i < 3; ++i) {
    uploaded[i] = jpeg(640, 480, tones[i]);
    TextMessage m;
    m.id = QStringLiteral("al%1").arg(i);
    m.sendID = QStringLiteral("bo");
    m.sendTime = 1'700'000'000'000 + i;
    m.mediaAlbumID = QStringLiteral("album");
    m.mediaAlbumIndex = i;
    m.mediaKind = QStringLiteral("image");
    m.mediaURL = put(QStringLiteral("p%1.jpg").arg(i), uploaded[i]);
    m.mediaWidth = 640;
    m.mediaHeight = 480;
    rows << m;
  }
  // The painter outlives the window whose list paints through it.
  MediaBubbles painter{line_.line.endpoints()};
  painter.setHostMedia(appEnds_->media());
  QWidget window;
  window.resize(460, 800);
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->setGeometry(window.rect());
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.messages = rows;
  auto* list = new MessageList(nullptr);
  MediaViewer* viewer = nullptr;
  std::optional<MediaOrigin> tappedFrom;
  in.onOpenMedia = [&](const TextMessage& m) {
    MediaViewerInputs v;
    v.items = rows;
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].id == m.id) v.initialIndex = i;
    }
    tappedFrom = peekMediaOrigin(m.id, QSizeF(window.size()));
    viewer = MediaViewer::open(list, std::move(v), MediaViewerServices::standard(appEnds_->media(), nullptr, nullptr, line_.line));
  };
  list->setForeign(&painter);
  list->setRows(in, rows, {});
  stack->show(list);
  window.show();
  ASSERT_TRUE(test_support::spinUntil([&] { return list->cellInViewport(QStringLiteral("al1")).has_value(); }));
  test_support::drainEvents();

  int at = -1;
  for (int i = 0; i < list->rows().size(); ++i) {
    if (list->rows()[i].id == u"al0" || list->rows()[i].id == u"album") at = i;
  }
  ASSERT_GE(at, 0);
  const std::optional<QPoint> tile = list->pointOf(at, RowHit::tile, 1);
  ASSERT_TRUE(tile);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *tile);
  test_support::drainEvents();
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(tappedFrom) << "the cell is an anchor of the flight";
  // The flight starts on the cell, which steps aside while the viewer shows it.
  const QRectF cell = list->cellInViewport(QStringLiteral("al1")).value();
  // However far a loaded machine let it go, it lies on the way from the cell
  // to the middle of the window.
  const double from = tappedFrom->rect.center().x(), to = window.width() / 2.0;
  const double x = viewer->flight().rect.center().x();
  EXPECT_GE(x, std::min(from, to) - 1);
  EXPECT_LE(x, std::max(from, to) + 1);
  EXPECT_EQ(mediaInViewer().value(), "al1");
  EXPECT_GT(cell.width(), 0);
  ASSERT_TRUE(test_support::spinUntil([&] { return viewer->opened(); }));
  ASSERT_TRUE(test_support::spinUntil([&] {
    return viewer->currentPane() && viewer->currentPane()->source() == PhotoPane::Source::network &&
           !viewer->currentPane()->shownImage().isNull();
  }));
  const QImage shown = viewer->currentPane()->shownImage();
  EXPECT_GT(shown.pixelColor(shown.width() / 2, shown.height() / 2).green(), 200);

  // Ctrl+S: the file saved is the one uploaded, byte for byte.
  QKeyEvent save(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
  QCoreApplication::sendEvent(viewer, &save);
  const QString saved = saveTo_.filePath(QStringLiteral("saved.jpg"));
  ASSERT_TRUE(test_support::spinUntil([&] { return QFileInfo(saved).size() == uploaded[1].size(); }));
  QFile savedFile(saved);
  ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(savedFile.readAll(), uploaded[1]);
  // Ctrl+C: the picture itself on the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QCoreApplication::sendEvent(viewer, &copy);
  ASSERT_TRUE(test_support::spinUntil([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage();
  }));
  const QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
  ASSERT_EQ(copied.size(), QSize(640, 480));
  EXPECT_GT(copied.pixelColor(320, 240).green(), 200);

  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QCoreApplication::sendEvent(viewer, &right);
  ASSERT_TRUE(test_support::spinUntil([&] { return viewer->index() == 2 && mediaInViewer().value() == "al2"; }));

  QPointer<MediaViewer> alive(viewer);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(viewer, &escape);
  ASSERT_TRUE(viewer->closing());
  const std::optional<MediaOrigin> third = peekMediaOrigin(QStringLiteral("al2"), QSizeF(window.size()));
  ASSERT_TRUE(third);
  ASSERT_TRUE(test_support::spinUntil([&] { return mediaInViewer().value().isEmpty(); }));
  test_support::drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive) << "the route went";
}

bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// B's home window over the local service, with the download centre, the
// inline videos and the players the application has, and the host's media
// services on the channel.
class AlbumBetweenAccountsE2E : public home_fixture::HomeWindowE2E {
 protected:
  static void SetUpTestSuite() { QVMediaExport::useMediaBackend(); }
  void SetUp() override {
    HomeWindowE2E::SetUp();
    mediaInViewer().set(QString());
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&hostSide_, &appSide_);
    QVNative::registerMessenger(&hostSide_);
    appEnds_ = std::make_unique<AppEnds>(&appSide_);
    QVMediaExport::setSaveChooser([this](const QString&, std::function<void(const QString&)> done) {
      done(saveTo_.filePath(QStringLiteral("saved.jpg")));
    });
    QDir(folder_.path()).mkpath(QStringLiteral("d"));
    store_ = std::make_unique<PrefStore>(folder_.filePath(QStringLiteral("prefs.db")));
    DownloadCenter::Setup setup;
    setup.store = store_.get();
    setup.endpoints = &endpoints;
    setup.downloadsDir = [d = folder_.filePath(QStringLiteral("d"))] { return d; };
    setup.cacheDir = setup.downloadsDir;
    center_ = std::make_unique<DownloadCenter>(setup);
    downloads.centre = center_.get();
    DownloadCenter* center = center_.get();
    // The application's makers, noting what each player opens.
    VideoPlayerMakers makers =
        video_source_io::applicationMakers([center](const QString& url) { return center->cachedPath(url).value_or(QString()); });
    makers.forPath = [this, made = makers.forPath](const QString& path) {
      opened << QStringLiteral("file ") + path;
      return made(path);
    };
    makers.forAddress = [this, made = makers.forAddress](const QString& address) {
      opened << QStringLiteral("stream ") + address;
      return made(address);
    };
    videos_ = std::make_unique<InlineVideos>(systemClock(), endpoints, std::move(makers),
                                             [this] { return std::optional<QSizeF>(QSizeF(window->size())); });
    moreEnvironment = [this](HomeEnvironment& env) {
      env.videos = videos_.get();
      env.media = appEnds_->media();
    };
  }
  void TearDown() override {
    HomeWindowE2E::TearDown();
    videos_.reset();
    center_.reset();
    store_.reset();
    QVMediaExport::setSaveChooser({});
    appEnds_.reset();
    QVNative::reset();
    mediaInViewer().set(QString());
  }
  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }
  QString put(const QString& name, const QByteArray& bytes, const QString& type) {
    ObjectStorage::of(service.state()).put(QStringLiteral("openim/") + name, bytes, type);
    return QStringLiteral("%1/openim/openim/%2").arg(service.baseUrl(), name);
  }
  // Real work (players, decoding, transfers) runs on its own clock.
  bool settle(const std::function<bool()>& done) { return drive(done, 0ms); }

  // The viewer over the window once a click on `cell` of the album row opened it.
  MediaViewer* click(MessageList& list, const QString& albumRow, int cell) {
    int at = -1;
    for (int i = 0; i < list.rows().size(); ++i) {
      if (list.rows()[i].id == albumRow) at = i;
    }
    const std::optional<QPoint> tile = at >= 0 ? list.pointOf(at, RowHit::tile, cell) : std::nullopt;
    if (!tile) return nullptr;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, *tile);
    MediaViewer* viewer = nullptr;
    settle([&] { return (viewer = find<MediaViewer>()) != nullptr && !viewer->closing(); });
    return viewer;
  }
  // Waits until the viewer's route went.
  bool gone(QPointer<MediaViewer> viewer) {
    return settle([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !viewer;
    });
  }
  static void key(QWidget* to, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &press);
  }
  static void press(MediaViewer* viewer, const char* button) {
    auto* b = qobject_cast<QAbstractButton*>(viewer->part(button));
    ASSERT_TRUE(b) << button;
    ASSERT_TRUE(b->isEnabled()) << button;
    b->click();
  }
  // `id`'s cell as the list paints it, the viewer above it left out.
  static QImage cellShot(MessageList& list, const QString& id) {
    const QRect box = list.cellInViewport(id).value_or(QRectF()).toAlignedRect();
    return box.isEmpty() ? QImage() : list.viewport()->grab(box).toImage();
  }
  // Whether the list paints `id`'s cell in `tone` at its middle.
  static bool cellShows(MessageList& list, const QString& id, QColor tone) {
    const QImage shot = cellShot(list, id);
    if (shot.isNull()) return false;
    const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    return std::abs(c.red() - tone.red()) < 40 && std::abs(c.green() - tone.green()) < 40 &&
           std::abs(c.blue() - tone.blue()) < 40;
  }
  // The inline player of `id`'s cell.
  static VideoPlayer* inlinePlayer(const MessageList& list, const QString& id) {
    for (const auto& [cellId, cell] : list.liveCells()) {
      if (cellId == id && cell->layer) return cell->layer->player();
    }
    return nullptr;
  }

  QTemporaryDir folder_;
  QTemporaryDir saveTo_;
  std::unique_ptr<PrefStore> store_;
  std::unique_ptr<DownloadCenter> center_;
  // What the players were made to open, in order: "file <path>" or
  // "stream <address>".
  QStringList opened;
  // The application's one judge of inline videos, as the context makes it.
  std::unique_ptr<InlineVideos> videos_;
  engine::BinaryMessenger hostSide_, appSide_;
  std::unique_ptr<AppEnds> appEnds_;
};

TEST_F(AlbumBetweenAccountsE2E, BOpensTheAlbumASentPagesSavesCopiesWatchesForwardsAndReplies) {
  const QString clipPath = folder_.filePath(QStringLiteral("walk.mp4"));
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=20", "-c:v", "libx264", "-g", "12",
               "-pix_fmt", "yuv420p", "-movflags", "+faststart", clipPath})) {
    GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  }
  const Session amy = account(QStringLiteral("amy"));
  const Session bob = account(QStringLiteral("bob"));
  const Session cyan = account(QStringLiteral("cyan"));
  befriend(amy, bob);
  befriend(bob, cyan);
  QList<TextMessage> cyanHeard;
  ImGateway& toCyan = online(cyan);
  QObject::connect(&toCyan, &ImGateway::messages, &toCyan, [&](const TextMessage& m) {
    if (!m.mediaKind.isEmpty()) cyanHeard << m;
  });
  open(bob, QSize(900, 800));
  ASSERT_TRUE(drive([&] { return hub().people().friends().size() == 2; }, 0ms));

  // A sends three photos and the clip as one album.
  QFile clipFile(clipPath);
  ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly));
  const QString clipUrl = put(QStringLiteral("walk.mp4"), clipFile.readAll(), QStringLiteral("video/mp4"));
  const QColor tones[] = {Qt::red, Qt::green, Qt::blue};
  QByteArray uploaded[3];
  ImGateway& fromAmy = online(amy);
  for (int i = 0; i < 4; ++i) {
    ImGateway::MediaOptions m;
    m.recvUserID = bob.userID;
    m.albumId = QStringLiteral("walk-album");
    m.albumIndex = i;
    m.albumCount = 4;
    if (i < 3) {
      uploaded[i] = jpeg(640, 480, tones[i]);
      m.kind = QStringLiteral("image");
      m.url = put(QStringLiteral("p%1.jpg").arg(i), uploaded[i], QStringLiteral("image/jpeg"));
      m.width = 640;
      m.height = 480;
      m.size = uploaded[i].size();
    } else {
      m.kind = QStringLiteral("video");
      m.name = QStringLiteral("walk.mp4");
      m.url = clipUrl;
      m.width = 320;
      m.height = 180;
      m.seconds = 20;
      m.size = clipFile.size();
    }
    auto sending = social_test::track(fromAmy.sendMedia(m));
    ASSERT_TRUE(settle([&] { return sending->done; })) << i;
  }
  const QString chat = QStringLiteral("u:") + amy.userID;
  ASSERT_TRUE(drive([&] {
    const Thread* t = hub().threads().find(chat);
    return t && t->messages.size() == 4;
  }));
  QList<TextMessage> sent = hub().threads().find(chat)->messages;
  std::sort(sent.begin(), sent.end(),
            [](const TextMessage& l, const TextMessage& r) { return l.mediaAlbumIndex < r.mediaAlbumIndex; });
  hub().families().opening().openThread(chat, false);
  test_support::drainEvents();
  MessageList* list = find<MessageList>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(settle([&] { return list->cellInViewport(sent[3].id).has_value(); }));
  const QString albumRow = [&] {
    for (const auto& row : list->rows()) {
      for (const TextMessage& m : sent) {
        if (row.id == m.id || row.id == m.mediaAlbumID) return row.id;
      }
    }
    return QString();
  }();
  ASSERT_FALSE(albumRow.isEmpty());

  // The clip plays muted in its cell for a while before the viewer opens.
  ASSERT_TRUE(settle([&] {
    VideoPlayer* p = inlinePlayer(*list, sent[3].id);
    return p && p->playing() && p->positionMs() > 1500;
  }));

  // A click on the second cell flies out of it; the cell steps aside.
  ASSERT_TRUE(cellShows(*list, sent[1].id, Qt::green));
  const std::optional<MediaOrigin> from = peekMediaOrigin(sent[1].id, QSizeF(window->size()));
  ASSERT_TRUE(from);
  MediaViewer* viewer = click(*list, albumRow, 1);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->index(), 1);
  if (!viewer->opened()) {
    // However far a loaded machine let it go, it lies on the way from the
    // cell to the middle of the window.
    const double x = viewer->flight().rect.center().x(), to = window->width() / 2.0;
    EXPECT_GE(x, std::min(from->rect.center().x(), to) - 1);
    EXPECT_LE(x, std::max(from->rect.center().x(), to) + 1);
  }
  ASSERT_TRUE(settle([&] { return mediaInViewer().value() == sent[1].id; }));
  EXPECT_TRUE(settle([&] { return !cellShows(*list, sent[1].id, Qt::green); })) << "the cell is transparent while shown";
  ASSERT_TRUE(settle([&] { return viewer->opened(); }));

  // Right: the third picture, from the service.
  key(viewer, Qt::Key_Right);
  ASSERT_TRUE(settle([&] {
    return viewer->index() == 2 && viewer->currentPane() && !viewer->currentPane()->shownImage().isNull();
  }));
  const QImage third = viewer->currentPane()->shownImage();
  EXPECT_GT(third.pixelColor(third.width() / 2, third.height() / 2).blue(), 200);
  EXPECT_TRUE(settle([&] { return cellShows(*list, sent[1].id, Qt::green); })) << "the second cell shows again";

  // Ctrl+S saves the file uploaded, byte for byte.
  QKeyEvent save(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
  QCoreApplication::sendEvent(viewer, &save);
  const QString saved = saveTo_.filePath(QStringLiteral("saved.jpg"));
  ASSERT_TRUE(settle([&] { return QFileInfo(saved).size() == uploaded[2].size() && !viewer->saving(); }));
  QFile savedFile(saved);
  ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(savedFile.readAll(), uploaded[2]);
  // Ctrl+C puts the picture itself on the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QCoreApplication::sendEvent(viewer, &copy);
  ASSERT_TRUE(settle([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasImage() && !viewer->copying();
  }));
  const QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
  ASSERT_EQ(copied.size(), QSize(640, 480));
  EXPECT_GT(copied.pixelColor(320, 240).blue(), 200);

  // Right again: the video goes on from where its inline copy stood, and
  // one automatic download of it starts.
  VideoPlayer* inlineCopy = inlinePlayer(*list, sent[3].id);
  ASSERT_TRUE(inlineCopy);
  ASSERT_TRUE(settle([&] { return !inlineCopy->playing(); })) << "the inline copy pauses under the viewer";
  const qint64 inlineAt = inlineCopy->positionMs();
  ASSERT_GT(inlineAt, 1000);
  key(viewer, Qt::Key_Right);
  ASSERT_TRUE(settle([&] {
    VideoPlayer* v = viewer->video();
    return viewer->index() == 3 && v && v->initialised() && v->playing() && v->positionMs() > 0;
  }));
  EXPECT_FALSE(viewer->videoFailed());
  // The seek lands on a key frame at most half a second before the mark.
  EXPECT_GE(viewer->video()->positionMs(), inlineAt - 600);
  int entries = 0;
  for (const DownloadRef& d : center_->items()) {
    if (d->url == clipUrl) {
      ++entries;
      EXPECT_FALSE(d->listed);
    }
  }
  EXPECT_EQ(entries, 1);

  // Escape flies back into the video's cell, which shows again.
  EXPECT_EQ(mediaInViewer().value(), sent[3].id);
  const QImage lifted = cellShot(*list, sent[3].id);
  ASSERT_FALSE(lifted.isNull());
  key(viewer, Qt::Key_Escape);
  EXPECT_TRUE(viewer->closing());
  EXPECT_TRUE(peekMediaOrigin(sent[3].id, QSizeF(window->size()))) << "the flight lands on the cell";
  ASSERT_TRUE(gone(viewer));
  EXPECT_TRUE(mediaInViewer().value().isEmpty());
  EXPECT_TRUE(settle([&] { return cellShot(*list, sent[3].id) != lifted; }));

  // Once its download is in, the video opens again from the file, so the
  // viewer asks the service for nothing. (The inline copy plays on from its
  // stream, and may fetch more of it meanwhile: the service's count of GETs
  // cannot tell whose they are, what the players were made to open can.)
  ASSERT_TRUE(settle([&] { return center_->cachedPath(clipUrl).has_value(); }));
  ASSERT_TRUE(settle([&] { return inlineCopy->playing() && inlineCopy->positionMs() > inlineAt + 1000; }));
  opened.clear();
  viewer = click(*list, albumRow, 3);
  ASSERT_TRUE(viewer);
  ASSERT_EQ(viewer->index(), 3);
  ASSERT_TRUE(settle([&] { return viewer->video() && viewer->video()->initialised() && viewer->video()->playing(); }));
  EXPECT_EQ(opened, QStringList{QStringLiteral("file ") + *center_->cachedPath(clipUrl)});

  // Forward closes the viewer and forwards that item alone.
  press(viewer, "forward");
  EXPECT_TRUE(viewer->closing());
  ForwardPicker* picker = nullptr;
  ASSERT_TRUE(settle([&] { return (picker = find<ForwardPicker>()) != nullptr; }));
  int target = -1;
  for (int i = 0; i < picker->model().candidates().size(); ++i) {
    if (picker->model().candidates()[i].id == cyan.userID) target = i;
  }
  ASSERT_GE(target, 0);
  picker->toggle(target);
  picker->confirm();
  ASSERT_TRUE(gone(viewer));
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty() && !cyanHeard.isEmpty(); }));
  test_support::drainEvents();
  ASSERT_EQ(cyanHeard.size(), 1);
  EXPECT_EQ(cyanHeard[0].mediaKind, QStringLiteral("video"));
  EXPECT_EQ(cyanHeard[0].mediaURL, clipUrl);

  // Reply on the first picture closes the viewer and quotes it.
  ASSERT_TRUE(settle([&] { return find<ForwardPicker>() == nullptr && mediaInViewer().value().isEmpty(); }));
  // The forward showed the chat it went to; back to A's.
  hub().families().opening().openThread(chat, false);
  list = find<MessageList>();
  ASSERT_TRUE(settle([&] { return list->cellInViewport(sent[0].id).has_value(); }));
  viewer = click(*list, albumRow, 0);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(settle([&] { return viewer->opened(); }));
  press(viewer, "reply");
  EXPECT_TRUE(viewer->closing());
  ASSERT_TRUE(hub().ui().replyTo);
  EXPECT_EQ(hub().ui().replyTo->id, sent[0].id);
  ASSERT_TRUE(gone(viewer));
}

}  // namespace
