/*
 * Stands up a MediaViewer whose surroundings the test controls, and notes what the viewer asks of
 * them. make() passes the items and the callbacks from services() to a new viewer, and open() then
 * moves the fake clock past the opening flight. A test steers with key() and advance(), which
 * drain events before they return, and reads the results from the noted lists. The callbacks look
 * at the fixture's members when called, so positions, origins and held answers may change while
 * the viewer lives. Picture fetching and mediaInViewer() are shared beyond one viewer, so SetUp
 * and TearDown reset them around each test.
 */
#pragma once

// The media viewer over fakes: the fake clock and players, a download list
// of a few paths, save and copy that answer when the test says, origins by
// key and noted toasts. No picture comes from the network.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "core/clock.h"
#include "core/shared_task.h"
#include "fake_video_player.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "media/media_viewer.h"
#include "test_support.h"

namespace viewer_test {

using namespace std::chrono_literals;

inline const QSize kWindow(400, 800);

// An answer the test gives when it likes.
template <typename T>
struct Held {
  // Shared with the waiting task: copies of a Held answer the same wait, while assigning a new
  // Held gives later calls a fresh answer.
  std::shared_ptr<async_detail::Outcome<T>> outcome = std::make_shared<async_detail::Outcome<T>>();
  QCoro::Task<T> wait() { return async_detail::awaitOutcome<T, false>(outcome); }
};

inline QByteArray png(QColor colour, QSize size = {64, 64}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

inline TextMessage picture(const QString& id, const QString& text = {}) {
  TextMessage m;
  m.id = id;
  m.sendID = QStringLiteral("u2");
  m.sendTime = 1000;
  m.mediaKind = QStringLiteral("image");
  m.mediaURL = QStringLiteral("https://media.example/") + id + QStringLiteral(".jpg");
  m.mediaName = id + QStringLiteral(".jpg");
  m.mediaWidth = 400;
  m.mediaHeight = 400;
  m.text = text;
  return m;
}

inline TextMessage clip(const QString& id, const QString& url = {}) {
  TextMessage m = picture(id);
  m.mediaKind = QStringLiteral("video");
  // Tests for null, not empty, so a caller can pass an empty but non-null URL and have it kept.
  m.mediaURL = url.isNull() ? QStringLiteral("https://media.example/") + id + QStringLiteral(".mp4") : url;
  m.mediaName = QString();
  m.mediaSize = 4096;
  return m;
}

class MediaViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediaInViewer().set(QString());
    // No picture comes from the network here: every fetch answers 404.
    net_image_io::setFolderForTests(folder.path());
    net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
      co_return net_image_io::FetchReply{404, {}};
    });
  }
  void TearDown() override {
    // The viewer goes first, while the clock, players and callbacks it uses still stand; the drain
    // then runs what its end left queued, before the fetch is taken away.
    viewer.reset();
    test_support::drainEvents();
    mediaInViewer().set(QString());
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
  }

  MediaViewerServices services() {
    MediaViewerServices s;
    s.timers = &clock;
    s.restore = [this]() -> QCoro::Task<void> {
      // Looked at when restore is called, so a test that wants to hold it must set restoreHeld
      // before then; otherwise restore finishes at once.
      if (restoreHeld) co_await restoreHeld->wait();
    };
    s.cachedPath = [this](const QString& url) -> std::optional<QString> {
      if (!players.downloads.contains(url)) return std::nullopt;
      return players.downloads.value(url);
    };
    s.warmCache = [this](const QString& url, const QString& name, qint64 size) {
      // A clip has no name, so its entry ends in two bars and 4096.
      warmed << url + QStringLiteral("|") + name + QStringLiteral("|") + QString::number(size);
    };
    s.fetch = [](QString, ScopeToken) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
    s.save = [this](QString url, QString kind, QString) -> QCoro::Task<std::optional<QString>> {
      // Noted before the wait, so a test can see the request while its answer is still open.
      saves << kind + QStringLiteral(":") + url;
      co_return co_await saveHeld.wait();
    };
    s.copy = [this](QString url, QString kind, QString) -> QCoro::Task<std::optional<QString>> {
      copies << kind + QStringLiteral(":") + url;
      co_return co_await copyHeld.wait();
    };
    s.players = players.makers();
    // take() removes the entry: a second ask for the same URL gets 0, as does an unknown one.
    s.takePosition = [this](const QString& url) { return positions.take(url); };
    s.peekOrigin = [this](const QString& key, QSizeF) -> std::optional<MediaOrigin> {
      if (!origins.contains(key)) return std::nullopt;
      return origins.value(key);
    };
    s.toast = [this](QWidget*, const QString& text) { toasts << text; };
    return s;
  }

  void make(QList<TextMessage> items, int start = 0, bool readOnly = false) {
    MediaViewerInputs in;
    in.items = std::move(items);
    in.initialIndex = start;
    in.nameOf = [](const QString& id) { return QStringLiteral("name of ") + id; };
    in.timeOf = [](qint64) { return QStringLiteral("12:00"); };
    in.readOnly = readOnly;
    in.onReply = [this](const TextMessage& m) { replied << m.id; };
    in.onForward = [this](const TextMessage& m) { forwarded << m.id; };
    viewer = std::make_unique<MediaViewer>(std::move(in), services());
    viewer->resize(kWindow);
    viewer->show();
    test_support::drainEvents();
  }
  // Runs the opening flight to its end.
  void open(QList<TextMessage> items, int start = 0, bool readOnly = false) {
    make(std::move(items), start, readOnly);
    advance(400ms);
    // A failed ASSERT leaves only open(); the calling test runs on.
    ASSERT_TRUE(viewer->opened());
  }
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    test_support::drainEvents();
  }
  void key(int k, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    // Only the press is sent, straight to the viewer whatever has the focus; repeat marks it as
    // coming from a held key.
    QKeyEvent press(QEvent::KeyPress, k, mods, QString(), repeat);
    QCoreApplication::sendEvent(viewer.get(), &press);
    test_support::drainEvents();
  }
  // The cast is unchecked and relies on the viewer having been made with players.makers(); a null
  // video() stays null.
  FakeVideoPlayer* player() const { return static_cast<FakeVideoPlayer*>(viewer->video()); }

  QTemporaryDir folder;
  FakeClock clock;
  FakePlayers players;
  std::optional<Held<void>> restoreHeld;
  Held<std::optional<QString>> saveHeld;
  Held<std::optional<QString>> copyHeld;
  QHash<QString, qint64> positions;
  QHash<QString, MediaOrigin> origins;
  QStringList warmed, saves, copies, toasts, replied, forwarded;
  // Declared last so that it is destroyed before the clock and players it points to.
  std::unique_ptr<MediaViewer> viewer;
};

}  // namespace viewer_test
