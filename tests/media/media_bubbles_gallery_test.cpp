// Photos, videos, albums and file rows in one painted list, light and
// dark, written as PNG files into the build folder and checked at the
// points that tell the states apart.
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "conversation/message_list.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "frame_host.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "media/download_center.h"
#include "media/media_bubbles.h"
#include "media/visual_media.h"
#include "test_support.h"

namespace io = platform_bridge_io;
using media_test::jpegOf;

namespace {

// Wraps a frame the test already holds as a task, the form keepFrame takes. The frame comes in by
// value, so the coroutine owns its copy and the caller's variable may go out of scope.
QCoro::Task<std::optional<visual_media::VideoFrame>> ready(visual_media::VideoFrame f) { co_return f; }

const QString kDead = QStringLiteral("http://127.0.0.1:9/openim/");

// Collects the messages of the gallery in the order they are added, with rising times and sequence
// numbers, so both theme passes lay out the same rows.
struct Rows {
  qint64 t = 1'700'000'000'000;
  QList<TextMessage> list;
  // The returned reference points into the list and holds only until the next add, since appending
  // may move the elements. That is why the test fills each message inside its own small block.
  TextMessage& add(const QString& id, const QString& from, const QString& kind) {
    TextMessage m;
    m.id = id;
    m.sendID = from;
    m.recvID = from == QLatin1String("me") ? QStringLiteral("ann") : QStringLiteral("me");
    m.mediaKind = kind;
    // The step is added before the value is stored, so the first message is sent at
    // 1'700'000'060'000 and the others follow a minute apart.
    m.sendTime = t += 60'000;
    // Read before the message is appended, so the numbers start at 1.
    m.seq = list.size() + 1;
    list << m;
    return list.last();
  }
  // Adds n items from ann that share one album id. Item ids are the album id plus the index, so
  // "a3-" with three items gives a3-0, a3-1 and a3-2, the names the cell checks below ask for.
  void album(const QString& id, int n, const QString& caption, const QString& quote) {
    const QColor tones[] = {QColor(0xE5, 0x73, 0x73), QColor(0x64, 0xB5, 0xF6), QColor(0x81, 0xC7, 0x84),
                            QColor(0xFF, 0xB7, 0x4D), QColor(0xBA, 0x68, 0xC8)};
    for (int i = 0; i < n; ++i) {
      // Every fourth item is a video: index 3 in the albums of five and seven, indexes 3 and 7 in
      // the album of ten, none in the albums of two and three.
      TextMessage& m = add(id + QString::number(i), QStringLiteral("ann"), i % 4 == 3 ? "video" : "image");
      m.mediaAlbumID = id;
      m.mediaAlbumIndex = i;
      // Videos get picture bytes too. The five tones repeat, so item 5 has the tone of item 0
      // again.
      m.localBytes = jpegOf(160, 120, tones[i % 5]);
      if (m.mediaKind == QLatin1String("video")) {
        m.mediaURL = kDead + id + QString::number(i) + QStringLiteral(".mp4");
        m.mediaSeconds = 75;
      }
      // The caption and the quote sit on the first item alone; the other items leave both fields
      // as they were created.
      if (i == 0) {
        m.text = caption;
        m.quoteText = quote;
        if (!quote.isEmpty()) m.quoteName = QStringLiteral("Bo");
      }
    }
  }
};

TEST(MediaBubblesGallery, EveryStateLightAndDark) {
  // The language is process-wide state, as is the theme mode set further down; both are put back
  // at the end so that later tests don't inherit them.
  l10n::qvApplyLang(l10n::QvLang::zh);
  media_test::FrameHost host;
  host.frame.reset();  // frames asked of the host fail; the shown ones are cached
  QTemporaryDir root;
  PrefStore store(root.filePath(QStringLiteral("prefs.db")));
  QDir(root.path()).mkpath(QStringLiteral("d"));
  struct Transfer {
    QString name, folder;
    io::Progress progress;
    io::Done done;
  };
  // Declared before the download center, so it outlives it: the run callback below writes into
  // this vector by reference.
  std::vector<Transfer> transfers;
  DownloadCenter::Setup setup;
  setup.store = &store;
  setup.downloadsDir = [d = root.filePath(QStringLiteral("d"))] { return d; };
  setup.cacheDir = [d = root.filePath(QStringLiteral("d"))] { return d; };
  // Stands in for the network. It records the callbacks and returns at once, so a transfer moves
  // only when the test calls progress or done itself.
  setup.run = [&](QString, QString name, io::Progress progress, io::Done done, QString folder,
                  ScopeToken) -> QCoro::Task<void> {
    transfers.push_back({name, folder, std::move(progress), std::move(done)});
    co_return;
  };
  DownloadCenter center(setup);
  center.start(kDead + QStringLiteral("big.zip"), QStringLiteral("big.zip"), 0);
  center.start(kDead + QStringLiteral("done.pdf"), QStringLiteral("done.pdf"), 0);
  // Both transfers must have been recorded before they are used by index below.
  ASSERT_TRUE(test_support::spinUntil([&] { return transfers.size() == 2; }));
  // Leaves big.zip at 3 of 8 MiB, or 37.5 percent, for the rest of the test; its done callback is
  // not called.
  transfers[0].progress(3 * 1024 * 1024, 8 * 1024 * 1024);
  {
    // The file is really written, into the folder the center passed to run, so the path handed to
    // done names an existing file. Its text is 8 bytes long, matching the progress call and the
    // mediaSize of the row "got".
    QFile out(transfers[1].folder + QStringLiteral("/done.pdf"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4");
    out.close();
    transfers[1].progress(8, 0);
    transfers[1].done(true, out.fileName());
  }

  Rows r;
  {
    TextMessage& m = r.add("cap", "me", "image");
    m.localBytes = jpegOf(400, 300, Qt::red);
    m.mediaWidth = 400;
    m.mediaHeight = 300;
    m.text = QStringLiteral("湖边的傍晚 https://example.org/lake");
    m.isRead = true;
  }
  {
    TextMessage& m = r.add("pil", "ann", "image");
    m.localBytes = jpegOf(300, 300, QColor(0x43, 0xA0, 0x47));
    m.mediaWidth = m.mediaHeight = 300;
  }
  {
    TextMessage& m = r.add("pen", "me", "image");
    m.localBytes = jpegOf(300, 200, QColor(0x29, 0x79, 0xFF));
    m.localStatus = QStringLiteral("pending");
  }
  {
    TextMessage& m = r.add("fai", "me", "image");
    m.localBytes = jpegOf(300, 200, QColor(0xFF, 0xC1, 0x07));
    m.mediaWidth = 300;
    m.mediaHeight = 200;
    m.localStatus = QStringLiteral("failed");
  }
  {
    // Neither bytes nor a URL: there is no picture to find for this video, only the failed state
    // to paint.
    TextMessage& m = r.add("bro", "me", "video");
    m.mediaSeconds = 12;
    m.localStatus = QStringLiteral("failed");
  }
  {
    TextMessage& m = r.add("vid", "ann", "video");
    m.mediaURL = kDead + QStringLiteral("vid.mp4");
    m.mediaSeconds = 605;
    visual_media::VideoFrame f{jpegOf(320, 180, QColor(0x5C, 0x6B, 0xC0)), 320, 180};
    // The cache key is taken from the message, so the URL has to be set before this call; a key
    // made earlier could differ from the one the painter looks up.
    visual_media::keepFrame(visual_media::mediaCacheKey(m), ready(f));
  }
  // No bytes, no width or height, and an address that fails, so its ratio stays unknown in both
  // passes.
  r.add("unk", "ann", "image").mediaURL = kDead + QStringLiteral("unknown.jpg");
  r.album(QStringLiteral("a2-"), 2, {}, {});
  r.album(QStringLiteral("a3-"), 3, QStringLiteral("三张照片"), {});
  r.album(QStringLiteral("a5-"), 5, {}, QStringLiteral("去年的合影"));
  r.album(QStringLiteral("a7-"), 7, QStringLiteral("七张"), QStringLiteral("引用的话"));
  r.album(QStringLiteral("a10-"), 10, {}, {});
  {
    TextMessage& m = r.add("pdf", "ann", "file");
    m.mediaName = QStringLiteral("quarterly-report-final-version.pdf");
    m.mediaSize = 2 * 1024 * 1024;
  }
  {
    TextMessage& m = r.add("img", "me", "file");
    m.mediaName = QStringLiteral("sketch.png");
    m.mediaSize = 64 * 1024;
    QImage pic(120, 80, QImage::Format_RGB32);
    pic.fill(QColor(0xEF, 0x53, 0x50));
    // The picture is encoded in memory, so this file row carries real PNG bytes although its kind
    // is "file".
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    pic.save(&b, "PNG");
    m.localBytes = bytes;
  }
  {
    // The URL is the one given to center.start above, which ties this row to the running transfer;
    // the size equals the total reported there.
    TextMessage& m = r.add("run", "ann", "file");
    m.mediaName = QStringLiteral("big.zip");
    m.mediaURL = kDead + QStringLiteral("big.zip");
    m.mediaSize = 8 * 1024 * 1024;
  }
  {
    TextMessage& m = r.add("got", "ann", "file");
    m.mediaName = QStringLiteral("done.pdf");
    m.mediaURL = kDead + QStringLiteral("done.pdf");
    m.mediaSize = 8;
  }

  // Placed under the working directory and not in the temporary one, which is deleted when the
  // test ends.
  const QString folder = QDir::current().filePath(QStringLiteral("media_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Indexed by the theme flag: 0 is light, 1 is dark. It outlives the loop so that the two passes
  // can be compared.
  QColor unknownCorner[2];
  // A service on this machine: the dead loopback addresses stay dead.
  const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
  for (const bool dark : {false, true}) {
    // The mode has to be in force and the themes rebuilt before the painter, the probe and the
    // page colour below read the current theme.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // Created before the list, so it is destroyed after it; the list paints through this pointer.
    MediaBubbles painter(endpoints, &center);
    painter.setHostMedia(host.media());
    ConversationInputs in;
    in.myID = QStringLiteral("me");
    in.messages = r.list;
    in.downloads = &center;
    MessageList list(nullptr);
    list.setForeign(&painter);
    // Very tall, so that the cells checked below lie in the viewport together and one shot covers
    // them.
    list.resize(460, 6400);
    list.setRows(in, r.list, {});
    list.show();
    // Pictures decode on workers; the shot waits until they are in.
    const TextMessage& last = r.list[r.list.size() - 5];
    ForeignBubbles::Args probe;
    probe.kind = ForeignBubbles::Kind::visual;
    probe.items = {r.list[0]};
    probe.theme = app_theme::currentTheme();
    ASSERT_TRUE(test_support::spinUntil([&] { return painter.stackOf(probe).picture; }));
    // The condition is never true, so this runs the event loop for the full 1500 ms; the result is
    // ignored on purpose.
    test_support::spinUntil([&] { return false; }, 1500);  // the rest, and the dead address failing
    (void)last;
    list.setPosition({r.list.last().id, 0});
    test_support::drainEvents();
    QImage shot(list.size(), QImage::Format_ARGB32);
    const QvTheme& t = *app_theme::currentTheme();
    // A new QImage has undefined pixels, and render is called without DrawWindowBackground, so the
    // page colour has to be laid down first.
    shot.fill(Zk::page(t));
    list.render(&shot, {}, {}, QWidget::DrawChildren);
    const QString name = QStringLiteral("media_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(shot.save(QDir(folder).filePath(name)));

    // Sizes in the viewport include the desk scale; dividing by it gives the unscaled sizes the
    // checks are written in.
    const double k = app_theme::appDeskScale().value();
    // A missing cell is reported with its id and yields an empty rectangle, so the other checks
    // still run.
    auto cell = [&](const QString& id) {
      const std::optional<QRectF> c = list.cellInViewport(id);
      EXPECT_TRUE(c) << id.toStdString();
      return c.value_or(QRectF());
    };
    // Takes the pixel at a fraction of the box: 0.5, 0.5 is its centre, 0.1, 0.9 a point near the
    // bottom left corner.
    auto at = [&](const QRectF& box, double fx, double fy) {
      return shot.pixelColor(QPointF(box.left() + fx * box.width(), box.top() + fy * box.height()).toPoint());
    };
    // A photo with its caption: the picture fills its 4:3 box.
    const QRectF cap = cell(QStringLiteral("cap"));
    // The 400 by 300 photo gives 340 * 300 / 400 = 255.
    EXPECT_NEAR(cap.width() / k, 340, 0.5);
    EXPECT_NEAR(cap.height() / k, 255, 0.5);
    const QColor red = at(cap, 0.3, 0.5);
    // JPEG does not keep colours exactly, so the colour checks use bounds and not equality.
    EXPECT_GT(red.red(), 220);
    EXPECT_LT(red.green(), 40);
    // The stamp pill darkens the picture's bottom right corner only.
    const QRectF pil = cell(QStringLiteral("pil"));
    const QColor pillAt = shot.pixelColor((pil.bottomRight() - QPointF(10, 10) * k).toPoint());
    const QColor open = at(pil, 0.5, 0.5);
    EXPECT_LT(pillAt.green(), open.green() - 40) << name.toStdString();
    // A failed video under the veil: dark in the middle.
    EXPECT_LT(at(cell(QStringLiteral("bro")), 0.5, 0.3).lightness(), 90);
    // A failed photo holding its bytes shows them.
    EXPECT_GT(at(cell(QStringLiteral("fai")), 0.2, 0.5).red(), 200);
    // The unknown ratio stands in a 4:3 box on the haze.
    const QRectF unk = cell(QStringLiteral("unk"));
    EXPECT_NEAR(unk.height() / unk.width(), 0.75, 0.01);
    unknownCorner[dark] = at(unk, 0.1, 0.9);
    // The ten-item album shows nine cells; the one of three a wide cell over two squares.
    EXPECT_TRUE(list.cellInViewport(QStringLiteral("a10-8")));
    EXPECT_FALSE(list.cellInViewport(QStringLiteral("a10-9")));
    const QRectF wide = cell(QStringLiteral("a3-0")), left = cell(QStringLiteral("a3-1"));
    // The height is 0.62 of the width, capped at 220: a width of 300 would give 186, and from
    // about 355 on the cap holds.
    EXPECT_NEAR(wide.height() / k, std::min(0.62 * wide.width() / k, 220.0), 0.5);
    EXPECT_NEAR(left.width(), left.height(), 0.5);
    EXPECT_NEAR(left.top() - wide.bottom(), 1.5 * k, 0.5);
  }
  // The haze takes the theme's tone.
  EXPECT_GT(unknownCorner[0].lightness(), unknownCorner[1].lightness() + 60);
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  app_theme::rebuildThemes();
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
