/*
 * Drives the inbox from both sides within one process: drag events sent to a widget must reach the
 * app as stream events, and a paste call must return what the clipboard holds. Two linked
 * messengers stand for host and app, with InboxBridge answering on the host side. Files arrive as
 * copies in the bridge's own folder, described by name, path, type and size. Drops need listen()
 * first, while paste works without it. The bridge is shared by the tests, so teardown has to end
 * its stream.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "host/inbox_bridge.h"
#include "host/qv_drop.h"
#include "tests/support/test_support.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The two messengers are joined before any channel is built on them, so what is sent on one
    // end has a way to the other.
    engine::BinaryMessenger::connectPair(&host, &app);
    inbox = std::make_unique<engine::EventChannel>(&host, "pavlor/inbox");
    inbox->setStreamHandler(&InboxBridge::shared());
    pull = std::make_unique<engine::MethodChannel>(&host, "pavlor/inbox/pull");
    pull->setMethodCallHandler(&InboxBridge::handlePull);
    appPull = std::make_unique<engine::MethodChannel>(&app, "pavlor/inbox/pull");
    QVDrop::install(&view);
  }
  void TearDown() override {
    // The app's stream goes first, then the bridge is told directly that nobody listens. The
    // bridge outlives the fixture, and a listener left in it would carry over into the next test.
    stream.reset();
    InboxBridge::shared().onCancel({});
  }
  void listen() {
    stream = std::make_unique<engine::EventStream>(&app, "pavlor/inbox");
    stream->listen({}, [this](const EncodableValue& e) { events.push_back(e); });
    // The request has to travel to the host first. A drop sent before the bridge is listening
    // would be accepted but produce no events.
    ASSERT_TRUE(test_support::spinUntil([] { return InboxBridge::shared().listening(); }));
  }
  // Returns the full path; the file is closed as the function ends, so callers find the bytes on
  // disk.
  QString write(const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  // The caller owns the result: drag tests hold it in a unique_ptr, and paste tests hand it to the
  // clipboard, which takes ownership.
  static QMimeData* filesData(const QStringList& paths) {
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
  }
  // Sends one drag over the view; answers whether it was accepted.
  bool drag(QEvent::Type type, const QMimeData* data) {
    if (type == QEvent::DragEnter) {
      QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&view, &e);
      return e.isAccepted();
    }
    // A leave event carries no data, so `data` is not used here and may be null.
    if (type == QEvent::DragLeave) {
      QDragLeaveEvent e;
      QApplication::sendEvent(&view, &e);
      return e.isAccepted();
    }
    QDropEvent e(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &e);
    return e.isAccepted();
  }
  // Turns the asynchronous call into a plain one by running the event loop until the answer lands
  // in `got`. Without an answer in time it returns a "timeout" error.
  MethodResponse paste() {
    std::optional<MethodResponse> got;
    appPull->invokeMethod("paste", {}, [&](MethodResponse r) { got = std::move(r); });
    EXPECT_TRUE(test_support::spinUntil([&] { return got.has_value(); }));
    return got.value_or(MethodResponse::error("timeout", ""));
  }
  static void expectCopy(const EncodableValue& map, const QString& source, const char* type) {
    const QString name = QFileInfo(source).fileName();
    EXPECT_EQ(map.find("name")->asQString(), name);
    const QString path = map.find("path")->asQString();
    // The copy is called "pavlor-", 36 characters of hex digits and hyphens, then the source name.
    // The name is escaped so that the dot in "report.pdf" matches a dot alone.
    const QRegularExpression pattern("^pavlor-[0-9a-f-]{36}-" + QRegularExpression::escape(name) + "$");
    EXPECT_TRUE(pattern.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).path(), InboxBridge::shared().folder());
    EXPECT_EQ(map.find("type")->asString(), type);
    EXPECT_EQ(map.find("size")->asInteger(), QFileInfo(source).size());
  }

  QTemporaryDir dir;
  QWidget view;
  engine::BinaryMessenger host;
  engine::BinaryMessenger app;
  std::unique_ptr<engine::EventChannel> inbox;
  std::unique_ptr<engine::MethodChannel> pull;
  std::unique_ptr<engine::MethodChannel> appPull;
  std::unique_ptr<engine::EventStream> stream;
  std::vector<EncodableValue> events;
};

TEST_F(InboxTest, DroppedFilesArriveAsPrivateCopiesInDropOrder) {
  listen();
  const QString pdf = write("report.pdf", "%PDF-1.4 twelve");
  const QString bare = write("fixture_without_ending", "no extension");
  std::unique_ptr<QMimeData> text(new QMimeData());
  text->setText("just words");
  // This refusal must leave no event behind, since events[0] below has to come from the first drag
  // with files.
  EXPECT_FALSE(drag(QEvent::DragEnter, text.get()));  // refused, and no hover

  std::unique_ptr<QMimeData> files(filesData({pdf, bare}));
  EXPECT_TRUE(drag(QEvent::DragEnter, files.get()));
  drag(QEvent::DragLeave, nullptr);
  EXPECT_TRUE(drag(QEvent::DragEnter, files.get()));
  EXPECT_TRUE(drag(QEvent::Drop, files.get()));
  // Five events: enter and leave give hover true and false, the second enter gives true, and the
  // drop gives false and then the list.
  ASSERT_TRUE(test_support::spinUntil([&] { return events.size() == 5; }));
  EXPECT_EQ(events[0], engine::encodableMap({{"hover", true}}));
  EXPECT_EQ(events[1], engine::encodableMap({{"hover", false}}));
  EXPECT_EQ(events[2], engine::encodableMap({{"hover", true}}));
  EXPECT_EQ(events[3], engine::encodableMap({{"hover", false}}));  // before the files
  const EncodableValue* list = events[4].find("files");
  ASSERT_TRUE(list != nullptr && list->isList() && list->asList().size() == 2);
  expectCopy(list->asList()[0], pdf, "application/pdf");
  expectCopy(list->asList()[1], bare, "");
  // Qt keeps the group's rights in 0x0070 and everyone else's in 0x0007, so the mask checks both
  // and ignores the owner's.
  EXPECT_EQ(QFile::permissions(InboxBridge::shared().folder()) & 0x0077, 0);  // private folder
}

TEST_F(InboxTest, WithoutAListenerADropIsAcceptedButSendsAndCopiesNothing) {
  const QString pdf = write("a.pdf", "x");
  // The folder may already hold copies from other tests, so the count is compared with its earlier
  // value and not with zero.
  const qsizetype before = QDir(InboxBridge::shared().folder()).entryList(QDir::Files).size();
  std::unique_ptr<QMimeData> files(filesData({pdf}));
  EXPECT_TRUE(drag(QEvent::DragEnter, files.get()));
  EXPECT_TRUE(drag(QEvent::Drop, files.get()));
  test_support::drainEvents();
  EXPECT_EQ(QDir(InboxBridge::shared().folder()).entryList(QDir::Files).size(), before);
}

TEST_F(InboxTest, PasteTakesPicturesAndMoviesOnly) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString heic = write("IMG.HEIC", "pretend heic");
  const QString pdf = write("doc.pdf", "%PDF");
  clipboard->setMimeData(filesData({pdf, heic}));
  MethodResponse r = paste();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.asList().size(), 1u);  // capitals count; the PDF is not pasted
  expectCopy(r.value.asList()[0], heic, "image/heif");

  // A screenshot: picture data only.
  auto* shot = new QMimeData();
  QImage image(10, 7, QImage::Format_RGB32);
  image.fill(Qt::green);
  // No file stands behind this data, so the bridge has to make up a name and write the PNG itself.
  shot->setImageData(image);
  clipboard->setMimeData(shot);
  r = paste();
  ASSERT_EQ(r.value.asList().size(), 1u);
  const EncodableValue& map = r.value.asList()[0];
  EXPECT_TRUE(QRegularExpression("^pavlor-paste-[0-9a-f-]{36}\\.png$").match(map.find("name")->asQString()).hasMatch());
  EXPECT_EQ(map.find("type")->asString(), "image/png");
  EXPECT_EQ(QImage(map.find("path")->asQString()).size(), QSize(10, 7));

  // A movie held as data.
  auto* movie = new QMimeData();
  // The literal is split because "\x18f" would be read as one longer hex number. The length is
  // given because of the zero bytes: 4 + 8 = 12, the size expected below.
  movie->setData("video/mp4", QByteArray("\0\0\0\x18" "ftypmp42", 12));
  clipboard->setMimeData(movie);
  r = paste();
  ASSERT_EQ(r.value.asList().size(), 1u);
  EXPECT_TRUE(r.value.asList()[0].find("name")->asQString().endsWith(".mp4"));
  EXPECT_EQ(r.value.asList()[0].find("size")->asInteger(), 12);

  auto* words = new QMimeData();
  words->setText("hello");
  clipboard->setMimeData(words);
  // Nothing to paste is a successful answer with an empty list, for plain words as for an empty
  // clipboard.
  EXPECT_EQ(paste().value, EncodableValue(engine::EncodableList{}));
  clipboard->clear();
  EXPECT_EQ(paste().value, EncodableValue(engine::EncodableList{}));
}

}  // namespace
