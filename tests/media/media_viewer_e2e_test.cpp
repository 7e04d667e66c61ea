// The viewer over a chat's album whose photos come from the local
// service's object storage: a click on a cell flies out of that cell and
// lifts it while shown, the pictures load over HTTP, Ctrl+S saves the
// picture where the (stand-in) save dialog says and Ctrl+C puts it on the
// clipboard through the host's media services, paging moves the lifted
// cell, and Escape lands back on the cell shown, which shows again.

#include <algorithm>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "conversation/message_list.h"
#include "core/endpoints.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "host/qv_media_export.h"
#include "host/qv_native.h"
#include "kit/page_stack.h"
#include "local_service.h"
#include "media/media_bubbles.h"
#include "media/media_origin.h"
#include "media/media_viewer.h"
#include "media/visual_media.h"
#include "object_storage.h"
#include "test_support.h"

namespace {

using localservice::ObjectStorage;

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
    Endpoints::configure({service_.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    visual_media::resetForTests();
    mediaInViewer().set(QString());
    // The host's media services answer the application's save and copy.
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&hostSide_, &appSide_);
    QVNative::registerMessenger(&hostSide_);
    native_channels::install(&appSide_);
    QVMediaExport::setSaveChooser([this](const QString&, std::function<void(const QString&)> done) {
      done(saveTo_.filePath(QStringLiteral("saved.jpg")));
    });
  }
  void TearDown() override {
    test_support::drainEvents();
    QVMediaExport::setSaveChooser({});
    native_channels::install(nullptr);
    QVNative::reset();
    Endpoints::resetConfig();
    visual_media::resetForTests();
    mediaInViewer().set(QString());
  }
  QString put(const QString& name, const QByteArray& bytes) {
    ObjectStorage::of(service_.state()).put(QStringLiteral("openim/") + name, bytes, QStringLiteral("image/jpeg"));
    return QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port_).arg(name);
  }

  localservice::LocalService service_;
  quint16 port_ = 0;
  QTemporaryDir saveTo_;
  engine::BinaryMessenger hostSide_, appSide_;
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
  MediaBubbles painter;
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
    viewer = MediaViewer::open(list, std::move(v), MediaViewerServices::standard(nullptr));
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

}  // namespace
