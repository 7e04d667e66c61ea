// Photos, videos, albums and files that one account sends another over
// the local service, painted in the receiver's list: the host's real media
// services read the frames over HTTP, the real players run the inline
// video, pictures are fetched and decoded on workers, and a photo without
// sizes takes its height once its picture is in.
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "conversation/message_list.h"
#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/qv_media_export.h"
#include "host/qv_native.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "media/download_center.h"
#include "media/inline_video.h"
#include "media/media_bubbles.h"
#include "media/video_source_io.h"
#include "kit/net_image_io.h"
#include "media/visual_media.h"
#include "object_storage.h"
#include "test_line.h"
#include "test_support.h"

// The host's video reading and the players leave allocations of their
// libraries behind that only a symbolizer can match; the painter's own
// lifetimes are leak-checked with fakes in media_bubbles_tests.
extern "C" const char* pavlor_test_asan_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

using localservice::ObjectStorage;
using test_support::spinUntil;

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

QCoro::Task<void> sendInto(QCoro::Task<TextMessage> task, std::shared_ptr<std::optional<bool>> sent) {
  try {
    co_await task;
    *sent = true;
  } catch (...) {
    *sent = false;
  }
}

QCoro::Task<void> ignore(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

class MediaBubblesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QVMediaExport::useMediaBackend(); }

  void SetUp() override {
    QVNative::reset();
    engine::BinaryMessenger::connectPair(&host_, &app_);
    QVNative::registerMessenger(&host_);
    // The host's own media services answer, counted and held on demand.
    QVNative::media()->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult r) {
      if (call.method == "videoFrame") {
        const engine::EncodableValue* url = call.arguments.find("url");
        ++frameCalls_[url && url->isString() ? url->asQString() : QString()];
        if (holding_) {
          held_.push_back({call, r});
          return;
        }
      }
      QVNative::handleMedia(call, r);
    });
    appEnds_ = std::make_unique<AppEnds>(&app_);
    port_ = service_.listen();
    endpoints = Endpoints({service_.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    net_image_io::install(line_.line);
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    gateways_.clear();
    test_support::drainEvents();
    appEnds_.reset();
    QVNative::reset();
    net_image_io::install(std::nullopt);
    l10n::qvApplyLang(std::nullopt);
  }

  QString put(const QString& name, const QByteArray& bytes, const QString& type) {
    ObjectStorage::of(service_.state()).put(QStringLiteral("openim/") + name, bytes, type);
    return QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port_).arg(name);
  }

  Session account(const QString& name) {
    auto& state = service_.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  ImGateway& online(const Session& session, QList<TextMessage>* inbox = nullptr) {
    gateways_.push_back(std::make_unique<ImGateway>(session, endpoints));
    ImGateway& g = *gateways_.back();
    if (inbox) QObject::connect(&g, &ImGateway::messages, &g, [inbox](const TextMessage& m) { *inbox << m; });
    ignore(g.connect());
    EXPECT_TRUE(spinUntil([&g] { return g.alive(); }));
    return g;
  }

  // B sends each in turn; A's list is what A's gateway heard.
  QList<TextMessage> sendToA(const QList<ImGateway::MediaOptions>& media, int texts = 0) {
    const Session a = account(QStringLiteral("ann"));
    const Session b = account(QStringLiteral("bob"));
    myID_ = a.userID;
    QList<TextMessage> inbox;
    online(a, &inbox);
    ImGateway& gb = online(b);
    for (ImGateway::MediaOptions m : media) {
      m.recvUserID = a.userID;
      auto sent = std::make_shared<std::optional<bool>>();
      sendInto(gb.sendMedia(m), sent);
      EXPECT_TRUE(spinUntil([&] { return sent->has_value(); }));
      EXPECT_TRUE(sent->value_or(false)) << m.kind.toStdString();
    }
    for (int i = 0; i < texts; ++i) {
      ImGateway::TextOptions o;
      o.recvUserID = a.userID;
      auto sent = std::make_shared<std::optional<bool>>();
      sendInto(gb.sendText(QStringLiteral("line %1").arg(i), o), sent);
      EXPECT_TRUE(spinUntil([&] { return sent->has_value(); }));
    }
    const int expected = static_cast<int>(media.size()) + texts;
    EXPECT_TRUE(spinUntil([&] { return inbox.size() == expected; }));
    return inbox;
  }

  // Two one-second clips of a moving test picture, stored on the service.
  std::optional<QStringList> clips() {
    QStringList urls;
    for (int i = 0; i < 2; ++i) {
      const QString path = folder_.filePath(QStringLiteral("clip%1.mp4").arg(i));
      if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x180:rate=25:duration=2"), "-c:v", "libx264",
                   "-g", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path})) {
        return std::nullopt;
      }
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
      urls << put(QStringLiteral("clip%1.mp4").arg(i), f.readAll(), QStringLiteral("video/mp4"));
    }
    return urls;
  }

  // The album of three photos and two videos.
  QList<ImGateway::MediaOptions> album(const QStringList& videos) {
    QList<ImGateway::MediaOptions> out;
    const QColor tones[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 5; ++i) {
      ImGateway::MediaOptions m;
      m.albumId = QStringLiteral("album");
      m.albumIndex = i;
      m.albumCount = 5;
      if (i < 3) {
        m.kind = QStringLiteral("image");
        m.url = put(QStringLiteral("p%1.jpg").arg(i), jpeg(640, 480, tones[i]), QStringLiteral("image/jpeg"));
        m.width = 640;
        m.height = 480;
      } else {
        m.kind = QStringLiteral("video");
        m.url = videos[i - 3];
        m.width = 320;
        m.height = 180;
        m.seconds = 2;
      }
      m.size = 1000;
      out << m;
    }
    return out;
  }

  ConversationInputs inputs(const QList<TextMessage>& rows) const {
    ConversationInputs in;
    in.myID = myID_;
    in.messages = rows;
    return in;
  }

  struct Held {
    engine::MethodCall call;
    engine::SharedMethodResult result;
  };

  engine::BinaryMessenger host_, app_;
  std::unique_ptr<AppEnds> appEnds_;
  localservice::LocalService service_;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the pictures are fetched through, as the application hands it over.
  test_line::Real line_{systemClock(), endpoints};
  quint16 port_ = 0;
  QTemporaryDir folder_;
  std::vector<std::unique_ptr<ImGateway>> gateways_;
  QString myID_;
  QHash<QString, int> frameCalls_;
  bool holding_ = false;
  std::vector<Held> held_;
};

double heightOf(MessageList& list, const QString& id) {
  for (const MessageList::Box& b : list.placedBoxes()) {
    if (b.id == id) return b.height;
  }
  return -1.0;
}

// The inline players of the list's cells: how many exist, and the cell
// whose player plays ("" for none; several joined by a comma).
struct Players {
  int live = 0;
  QStringList playing;
};
Players playersOf(const MessageList& list) {
  Players out;
  for (const auto& [id, cell] : list.liveCells()) {
    if (!cell->layer || !cell->layer->player()) continue;
    ++out.live;
    if (cell->layer->player()->playing()) out.playing << id;
  }
  return out;
}

TEST_F(MediaBubblesE2E, WhatBSendsADrawsInAsList) {
  const std::optional<QStringList> videos = clips();
  if (!videos) GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  InlineVideos director(systemClock(), line_.line.endpoints(), video_source_io::applicationMakers(),
                        [] { return std::optional<QSizeF>(QSizeF(460, 700)); });
  QList<ImGateway::MediaOptions> media = album(*videos);
  ImGateway::MediaOptions photo;
  photo.kind = QStringLiteral("image");
  photo.url = put(QStringLiteral("wide.jpg"), jpeg(800, 400, Qt::darkYellow), QStringLiteral("image/jpeg"));
  photo.width = 0;  // no sizes: the picture tells
  photo.size = 2000;
  media << photo;
  QByteArray pdf("%PDF-1.4\n");
  pdf.append(QByteArray(3 * 1024 * 1024, 'x'));
  ImGateway::MediaOptions file;
  file.kind = QStringLiteral("file");
  file.name = QStringLiteral("report.pdf");
  file.size = pdf.size();
  file.url = put(QStringLiteral("report.pdf"), pdf, QStringLiteral("application/pdf"));
  media << file;
  const QList<TextMessage> rows = sendToA(media, 30);
  ASSERT_EQ(rows.size(), 37);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rows[i].mediaAlbumID, QStringLiteral("album")) << i;
  const QString albumRow = rows[0].id;
  const QString photoRow = rows[5].id;
  const TextMessage& pdfMessage = rows[6];
  ASSERT_EQ(rows[5].mediaWidth, 0);

  PrefStore store(folder_.filePath(QStringLiteral("prefs.db")));
  QDir(folder_.path()).mkpath(QStringLiteral("d"));
  DownloadCenter::Setup setup;
  setup.store = &store;
  setup.endpoints = &endpoints;
  setup.downloadsDir = [d = folder_.filePath(QStringLiteral("d"))] { return d; };
  setup.cacheDir = setup.downloadsDir;
  DownloadCenter center(setup);
  {
    MediaBubbles painter(line_.line.endpoints(), &center);
    painter.setHostMedia(appEnds_->media());
    MessageList list(nullptr);
    list.setForeign(&painter);
    list.setInlineVideos(&director);
    list.resize(460, 700);
    list.setRows(inputs(rows), rows, {});
    list.setPosition({albumRow, 0});
    const double before = heightOf(list, photoRow);
    list.show();

    // Both frames come from the host, read over HTTP.
    for (int i = 3; i < 5; ++i) {
      const QString key = visual_media::mediaCacheKey(rows[i]);
      ASSERT_TRUE(spinUntil([&] { return visual_media::cachedFrame(key).has_value(); })) << i;
      EXPECT_EQ(visual_media::cachedFrame(key)->width, 320);
    }
    // The photo without sizes takes the height of its 2:1 picture, once.
    ASSERT_TRUE(spinUntil([&] { return heightOf(list, photoRow) != before; }));
    EXPECT_DOUBLE_EQ(before - heightOf(list, photoRow), 255 - 170);
    const double after = heightOf(list, photoRow);
    test_support::drainEvents();
    EXPECT_EQ(heightOf(list, photoRow), after);

    // Five items: a row of two over a row of three.
    std::vector<QRectF> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(list.cellInViewport(rows[i].id).value_or(QRectF()));
    EXPECT_DOUBLE_EQ(cells[0].top(), cells[1].top());
    EXPECT_DOUBLE_EQ(cells[2].top(), cells[4].top());
    EXPECT_GT(cells[2].top(), cells[0].bottom());
    EXPECT_GT(cells[0].width(), cells[2].width());

    // One cell plays, and it moves: two grabs of it differ.
    ASSERT_TRUE(spinUntil([&] { return playersOf(list).playing.size() == 1; }));
    EXPECT_LE(playersOf(list).live, 4);
    const QString playing = playersOf(list).playing.first();
    EXPECT_TRUE(playing == rows[3].id || playing == rows[4].id) << playing.toStdString();
    const QRect box = list.cellInViewport(playing).value_or(QRectF()).toAlignedRect();
    ASSERT_FALSE(box.isEmpty());
    const QImage first = list.viewport()->grab(box).toImage();
    ASSERT_TRUE(spinUntil([&] { return list.viewport()->grab(box).toImage() != first; }));
    EXPECT_EQ(playersOf(list).playing.size(), 1);

    // The album scrolled away takes the play with it; back, it plays again.
    list.scrollToBottom();
    ASSERT_TRUE(spinUntil([&] { return playersOf(list).playing.isEmpty(); }));
    EXPECT_FALSE(list.cellInViewport(rows[3].id));
    list.setPosition({albumRow, 0});
    ASSERT_TRUE(spinUntil([&] { return playersOf(list).playing.size() == 1; }));
    EXPECT_LE(playersOf(list).live, 4);
    // Each frame was asked for once, away and back.
    for (int i = 3; i < 5; ++i) EXPECT_EQ(frameCalls_.value(rows[i].mediaURL), 1) << i;

    // The file row: size and type, then the file page's download (which
    // knows the size) turns it blue with its ring and the received part of
    // the total, then it says the file is here.
    EXPECT_EQ(painter.fileStatusOf(pdfMessage).text, QStringLiteral("3.0 MB · PDF"));
    const DownloadRef item = center.start(pdfMessage.mediaURL, pdfMessage.mediaName, pdfMessage.mediaSize);
    const media_bubble_rules::FileStatus running = painter.fileStatusOf(pdfMessage);
    EXPECT_TRUE(running.running);
    EXPECT_TRUE(running.text.endsWith(QStringLiteral(" / 3.0 MB"))) << running.text.toStdString();
    EXPECT_TRUE(running.ring.has_value());
    const int renders = list.renders();
    ASSERT_TRUE(spinUntil([&] { return item->state == DownloadState::done; }));
    test_support::drainEvents();
    list.repaint();
    EXPECT_GT(list.renders(), renders);
    EXPECT_EQ(painter.fileStatusOf(pdfMessage).text, QStringLiteral("已下载 · 3.0 MB"));
    list.setForeign(nullptr);
  }
}

TEST_F(MediaBubblesE2E, AConversationClosedWhileTheHostHoldsAFrameIsLeftAlone) {
  const std::optional<QStringList> videos = clips();
  if (!videos) GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
  const QList<TextMessage> rows = sendToA(album(*videos));
  ASSERT_EQ(rows.size(), 5);
  holding_ = true;
  {
    MediaBubbles painter{line_.line.endpoints()};
    painter.setHostMedia(appEnds_->media());
    MessageList list(nullptr);
    list.setForeign(&painter);
    list.resize(460, 700);
    list.setRows(inputs(rows), rows, {});
    list.show();
    ASSERT_TRUE(spinUntil([&] { return held_.size() == 2; }));
  }
  for (Held& h : std::exchange(held_, {})) QVNative::handleMedia(h.call, h.result);
  for (int i = 3; i < 5; ++i) {
    const QString key = visual_media::mediaCacheKey(rows[i]);
    ASSERT_TRUE(spinUntil([&] { return visual_media::cachedFrame(key).has_value(); })) << i;
  }
  test_support::drainEvents();
}

}  // namespace
