// Photos, videos and albums in the painted list against the local
// service's object storage and the host's real media services: frames the
// host reads over HTTP, pictures fetched and decoded on workers, and a
// photo without sizes that takes its height once its picture is in.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "conversation/message_list.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "host/qv_native.h"
#include "kit/l10n.h"
#include "media/download_center.h"
#include "local_service.h"
#include "media/media_bubbles.h"
#include "media/visual_media.h"
#include "object_storage.h"
#include "test_support.h"

// The host's video reading leaves allocations of its libraries behind that
// only a symbolizer can match; the painter's own lifetimes are leak-checked
// with fakes in media_bubbles_tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

using localservice::ObjectStorage;

bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray jpeg(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return bytes;
}

class MediaBubblesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&host_, &app_);
    QVNative::registerMessenger(&host_);
    native_channels::install(&app_);
    port_ = service_.listen();
    Endpoints::configure({service_.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    visual_media::resetForTests();
  }
  void TearDown() override {
    test_support::drainEvents();
    native_channels::install(nullptr);
    QVNative::reset();
    Endpoints::resetConfig();
    visual_media::resetForTests();
  }
  QString put(const QString& name, const QByteArray& bytes, const QString& type) {
    ObjectStorage::of(service_.state()).put(QStringLiteral("openim/") + name, bytes, type);
    return QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port_).arg(name);
  }

  engine::BinaryMessenger host_, app_;
  localservice::LocalService service_;
  quint16 port_ = 0;
  QTemporaryDir folder_;
};

TEST_F(MediaBubblesE2E, AnAlbumOfPhotosAndVideosAndAPhotoWithoutSizes) {
  QStringList clips;
  for (int i = 0; i < 2; ++i) {
    const QString path = folder_.filePath(QStringLiteral("clip%1.mp4").arg(i));
    if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x180:rate=25:duration=1"), "-c:v", "libx264",
                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", path})) {
      GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    clips << put(QStringLiteral("clip%1.mp4").arg(i), f.readAll(), QStringLiteral("video/mp4"));
  }
  QList<TextMessage> rows;
  qint64 t = 1'700'000'000'000;
  const QColor tones[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 5; ++i) {
    TextMessage m;
    m.id = QStringLiteral("al%1").arg(i);
    m.sendID = QStringLiteral("bo");
    m.sendTime = t += 1000;
    m.mediaAlbumID = QStringLiteral("album");
    m.mediaAlbumIndex = i;
    if (i < 3) {
      m.mediaKind = QStringLiteral("image");
      m.mediaURL = put(QStringLiteral("p%1.jpg").arg(i), jpeg(640, 480, tones[i]), QStringLiteral("image/jpeg"));
      m.mediaWidth = 640;
      m.mediaHeight = 480;
    } else {
      m.mediaKind = QStringLiteral("video");
      m.mediaURL = clips[i - 3];
      m.mediaSeconds = 1;
    }
    rows << m;
  }
  TextMessage photo;
  photo.id = QStringLiteral("nosize");
  photo.sendID = QStringLiteral("bo");
  photo.sendTime = t += 1000;
  photo.mediaKind = QStringLiteral("image");
  photo.mediaURL = put(QStringLiteral("wide.jpg"), jpeg(800, 400, Qt::darkYellow), QStringLiteral("image/jpeg"));
  rows << photo;

  MediaBubbles painter;
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.messages = rows;
  MessageList list(nullptr);
  list.setForeign(&painter);
  list.resize(460, 1000);
  list.setRows(in, rows, {});
  auto heightOf = [&](const QString& id) {
    for (const MessageList::Box& b : list.placedBoxes()) {
      if (b.id == id) return b.height;
    }
    return -1.0;
  };
  const double before = heightOf(QStringLiteral("nosize"));
  list.show();
  // Both frames come from the host, read over HTTP.
  for (int i = 3; i < 5; ++i) {
    const QString key = visual_media::mediaCacheKey(rows[i]);
    ASSERT_TRUE(test_support::spinUntil([&] { return visual_media::cachedFrame(key).has_value(); })) << i;
    EXPECT_EQ(visual_media::cachedFrame(key)->width, 320);
  }
  // The photo without sizes takes the height of its 2:1 picture, once.
  ASSERT_TRUE(test_support::spinUntil([&] { return heightOf(QStringLiteral("nosize")) != before; }));
  EXPECT_DOUBLE_EQ(before - heightOf(QStringLiteral("nosize")), 255 - 170);
  const double after = heightOf(QStringLiteral("nosize"));
  test_support::drainEvents();
  EXPECT_EQ(heightOf(QStringLiteral("nosize")), after);
  // Five items: a row of two over a row of three.
  std::vector<QRectF> cells;
  for (int i = 0; i < 5; ++i) cells.push_back(list.cellInViewport(QStringLiteral("al%1").arg(i)).value_or(QRectF()));
  EXPECT_DOUBLE_EQ(cells[0].top(), cells[1].top());
  EXPECT_DOUBLE_EQ(cells[2].top(), cells[4].top());
  EXPECT_GT(cells[2].top(), cells[0].bottom());
  EXPECT_GT(cells[0].width(), cells[2].width());
  // The album's photos arrive over the network and show.
  ForeignBubbles::Args a;
  a.kind = ForeignBubbles::Kind::visual;
  a.items = {photo};
  a.theme = app_theme::currentTheme();
  EXPECT_TRUE(painter.stackOf(a).picture);
  list.setForeign(nullptr);
}

TEST_F(MediaBubblesE2E, AFileRowFollowsItsDownload) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  PrefStore store(folder_.filePath(QStringLiteral("prefs.db")));
  QDir(folder_.path()).mkpath(QStringLiteral("d"));
  DownloadCenter::Setup setup;
  setup.store = &store;
  setup.downloadsDir = [d = folder_.filePath(QStringLiteral("d"))] { return d; };
  setup.cacheDir = setup.downloadsDir;
  DownloadCenter center(setup);
  QByteArray pdf("%PDF-1.4\n");
  pdf.append(QByteArray(3 * 1024 * 1024, 'x'));
  TextMessage file;
  file.id = QStringLiteral("pdf");
  file.sendID = QStringLiteral("bo");
  file.sendTime = 1'700'000'000'000;
  file.mediaKind = QStringLiteral("file");
  file.mediaName = QStringLiteral("report.pdf");
  file.mediaSize = pdf.size();
  file.mediaURL = put(QStringLiteral("report.pdf"), pdf, QStringLiteral("application/pdf"));

  MediaBubbles painter(&center);
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.messages = {file};
  MessageList list(nullptr);
  list.setForeign(&painter);
  list.resize(460, 400);
  list.setRows(in, {file}, {});
  list.show();
  test_support::drainEvents();
  EXPECT_EQ(painter.fileStatusOf(file).text, QStringLiteral("3.0 MB · PDF"));
  // The file page's download: the row turns blue with its ring, then says it is here.
  const DownloadRef item = center.start(file.mediaURL, file.mediaName, file.mediaSize);
  const media_bubble_rules::FileStatus running = painter.fileStatusOf(file);
  EXPECT_TRUE(running.running);
  EXPECT_TRUE(running.ring.has_value());
  const int renders = list.renders();
  ASSERT_TRUE(test_support::spinUntil([&] { return item->state == DownloadState::done; }));
  test_support::drainEvents();
  list.repaint();
  EXPECT_GT(list.renders(), renders);
  EXPECT_EQ(painter.fileStatusOf(file).text, QStringLiteral("已下载 · 3.0 MB"));
  list.setForeign(nullptr);
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
