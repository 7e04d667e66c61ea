// The media painter's resolving: frames and pictures that arrive late,
// after the bubble's message changed or after the painter went, and the
// painted list's live cells.

#include <QPainter>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include "conversation/message_list.h"
#include "core/clock.h"
#include "core/shared_task.h"
#include "fake_video_player.h"
#include "frame_host.h"
#include "kit/app_theme.h"
#include "kit/net_image_io.h"
#include "core/endpoints.h"
#include "media/media_bubbles.h"
#include "media/media_origin.h"
#include "test_support.h"

namespace {

using media_test::jpegOf;
namespace R = media_bubble_rules;

// Builds a message with no width or height, so its ratio must come from the decoded picture or
// frame unless a test sets them. Empty bytes leave localBytes unset and not set to an empty array,
// which keeps "holds no bytes" distinct.
TextMessage media(const QString& id, const QString& kind, const QString& url, QByteArray bytes = {}) {
  TextMessage m;
  m.id = id;
  m.sendID = QStringLiteral("ann");
  m.mediaKind = kind;
  m.mediaURL = url;
  m.mediaName = kind == QLatin1String("video") ? QStringLiteral("walk.mp4") : QStringLiteral("view.jpg");
  m.mediaSize = 4000;
  if (!bytes.isEmpty()) m.localBytes = bytes;
  return m;
}

// Wraps one message as the painter's input, as a list row would. The theme and the status are read
// at the time of the call, so a message changed afterwards needs new arguments. Album tests
// replace items themselves.
ForeignBubbles::Args argsOf(const TextMessage& m, ForeignBubbles::Kind kind = ForeignBubbles::Kind::visual) {
  ForeignBubbles::Args a;
  a.kind = kind;
  a.items = {m};
  a.time = QStringLiteral("10:00");
  a.theme = app_theme::currentTheme();
  a.status = m.localStatus;
  return a;
}

// Gives each test its own host for frames, whose answers a test can hold back, fail or count.
class MediaPainter : public ::testing::Test {
 protected:
  void TearDown() override {
    // Queued results are delivered while the host still exists, since the fixture's members are
    // destroyed after TearDown. Then the fetch hook, which is shared by the process and set by one
    // of the tests, is cleared.
    test_support::drainEvents();
    net_image_io::setFetch({});
  }
  media_test::FrameHost host;
};

// A service on this machine without an API root: stored URLs keep the
// loopback port they name, so the addresses below stay unanswered.
const Endpoints& loopback() {
  // Static, so the reference handed to painters and judges stays valid through every test.
  static const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
  return endpoints;
}

// An address of its own that nobody answers: a fetch from it fails, and
// what an earlier case kept of another address cannot show.
QString deadUrl(const QString& name) {
  static int made = 0;
  return QStringLiteral("http://127.0.0.1:9/openim/%1/%2").arg(++made).arg(name);
}

// Destroys the painter while its frame request is open. The frame must still reach the shared
// cache, and the callback of the dead painter must stay silent.
TEST_F(MediaPainter, ALateFrameLandsInTheCacheAfterThePainterWent) {
  host.holding = true;
  const TextMessage v = media(QStringLiteral("v1"), QStringLiteral("video"), deadUrl(QStringLiteral("a.mp4")));
  auto painter = std::make_unique<MediaBubbles>(loopback());
  painter->setHostMedia(host.media());
  int told = 0;
  painter->setChanged([&](const QStringList&, bool) { ++told; });
  painter->measure(argsOf(v), 400);
  // The request has to be waiting at the host before the painter goes, otherwise no late answer
  // would exist to test.
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  painter.reset();
  host.release();
  const QString key = visual_media::mediaCacheKey(v);
  ASSERT_TRUE(test_support::spinUntil([&] { return visual_media::cachedFrame(key).has_value(); }));
  // Gives a wrongly queued notification the chance to run before the counter is read; without it
  // the check could pass too early.
  test_support::drainEvents();
  EXPECT_EQ(told, 0);
}

// Keeps the message id and changes the URL, so two requests for two cache keys are open for one
// bubble. The first answer may fill the cache but must not touch what the bubble shows.
TEST_F(MediaPainter, LateResultsForAnotherKeyChangeNothingShownButStayCached) {
  host.holding = true;
  MediaBubbles painter{loopback()};
  painter.setHostMedia(host.media());
  QStringList told;
  painter.setChanged([&](const QStringList& ids, bool) { told << ids; });
  const TextMessage first = media(QStringLiteral("v1"), QStringLiteral("video"), deadUrl(QStringLiteral("a.mp4")));
  painter.measure(argsOf(first), 400);
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  // The bubble now shows another video: the first frame is not its own.
  TextMessage second = first;
  second.mediaURL = deadUrl(QStringLiteral("b.mp4"));
  painter.measure(argsOf(second), 400);
  // Both requests are now held in the order they were made: the front belongs to the first video,
  // the back to the second.
  ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 2; }));
  host.holding = false;
  const auto firstAnswer = host.held.front();
  host.answer(firstAnswer);
  ASSERT_TRUE(test_support::spinUntil(
      [&] { return visual_media::cachedFrame(visual_media::mediaCacheKey(first)).has_value(); }));
  test_support::drainEvents();
  EXPECT_TRUE(told.isEmpty());
  EXPECT_FALSE(painter.stackOf(argsOf(second)).picture);
  // The host's frame is 64 by 36, a ratio of about 1.78, and it is stored under the key of the
  // video it was asked for.
  EXPECT_DOUBLE_EQ(visual_media::ratioOf(visual_media::mediaCacheKey(first)).value_or(0), 64.0 / 36.0);
  // Its own frame then shows, with the ratio it brings.
  host.answer(host.held.back());
  ASSERT_TRUE(test_support::spinUntil([&] { return !told.isEmpty(); }));
  EXPECT_TRUE(told.contains(QStringLiteral("v1")));
  EXPECT_DOUBLE_EQ(painter.ratioOf(second).value_or(0), 64.0 / 36.0);
}

// Follows one failed frame through two bubbles: a received video, which leaves the cover to the
// inline layer, and a failed send of the same video, which shows the failure mark and gets no
// inline layer.
TEST_F(MediaPainter, AFailedFrameIsAskedOnceAndShowsTheMarkOrTheInlineVideo) {
  host.frame.reset();
  MediaBubbles painter{loopback()};
  painter.setHostMedia(host.media());
  int told = 0;
  painter.setChanged([&](const QStringList&, bool) { ++told; });
  const TextMessage v = media(QStringLiteral("v1"), QStringLiteral("video"), deadUrl(QStringLiteral("a.mp4")));
  painter.measure(argsOf(v), 400);
  // A failed frame is reported as a change too, so the bubble can move on from loading.
  ASSERT_TRUE(test_support::spinUntil([&] { return told > 0; }));
  R::VisualStack s = painter.stackOf(argsOf(v));
  EXPECT_EQ(s.mark, R::VisualStack::Mark::none);  // left to the inline video
  EXPECT_TRUE(s.inlineLayer);
  EXPECT_FALSE(s.brokenCover);
  // A failed send of it: the crossed-out camera under the veil.
  TextMessage failed = v;
  // The id is new but the URL is the same, so this bubble finds the failure already kept and the
  // host sees no second request.
  failed.id = QStringLiteral("v2");
  failed.localStatus = QStringLiteral("failed");
  ForeignBubbles::Args fa = argsOf(failed);
  painter.measure(fa, 400);
  ASSERT_TRUE(test_support::spinUntil([&] { return painter.stackOf(fa).brokenCover; }));
  s = painter.stackOf(fa);
  EXPECT_EQ(s.mark, R::VisualStack::Mark::failure);
  EXPECT_FALSE(s.inlineLayer);
  EXPECT_EQ(host.frameCalls, 1);  // kept per key: not asked again
}

// Passes a picture from one painter to another through the shared cache. The first decodes the
// sent bytes; the second gets the same message without bytes and must find the picture by its URL.
TEST_F(MediaPainter, ACopyWithoutBytesShowsTheSentBytesAndFetchesNothing) {
  MediaBubbles painter{loopback()};
  painter.setHostMedia(host.media());
  int told = 0;
  painter.setChanged([&](const QStringList&, bool) { ++told; });
  TextMessage sent = media(QStringLiteral("p1"), QStringLiteral("image"), deadUrl(QStringLiteral("p.jpg")),
                           jpegOf(200, 100, Qt::red));
  painter.measure(argsOf(sent), 400);
  ASSERT_TRUE(test_support::spinUntil([&] { return painter.stackOf(argsOf(sent)).picture; }));
  // The server's copy: same URL, no bytes, no sizes.
  MediaBubbles other{loopback()};
  other.setHostMedia(host.media());
  TextMessage copy = sent;
  copy.localBytes.reset();
  other.measure(argsOf(copy), 400);
  ASSERT_TRUE(test_support::spinUntil([&] { return other.stackOf(argsOf(copy)).picture; }));
  EXPECT_EQ(other.loadsStarted(), 0);  // the bytes' picture was in memory already
  // The copy carries no width or height; 2.0 comes from the decoded 200 by 100 picture.
  EXPECT_DOUBLE_EQ(other.ratioOf(copy).value_or(0), 2.0);
}

// Changes a message while its picture is still being decoded. Each ratio must end up under the key
// its own decode began with: 3.0 for the first URL, 1.0 for the second.
TEST_F(MediaPainter, TheProbeKeepsItsRatioUnderTheKeyItStartedWith) {
  MediaBubbles painter{loopback()};
  painter.setHostMedia(host.media());
  const TextMessage p = media(QStringLiteral("p1"), QStringLiteral("image"), deadUrl(QStringLiteral("probe.jpg")),
                              jpegOf(300, 100));
  // With no ratio known yet the box is 340 wide, although 600 is offered.
  EXPECT_DOUBLE_EQ(painter.measure(argsOf(p), 600).width(), 340);
  // The message changes before its picture is decoded.
  TextMessage moved = p;
  moved.mediaURL = deadUrl(QStringLiteral("probe-moved.jpg"));
  moved.localBytes = jpegOf(100, 100);
  // Called with no event loop run since the first measure, so the result of the first decode
  // cannot have been delivered yet.
  painter.measure(argsOf(moved), 600);
  ASSERT_TRUE(test_support::spinUntil([&] { return visual_media::ratioOf(visual_media::mediaCacheKey(p)).has_value(); }));
  EXPECT_DOUBLE_EQ(*visual_media::ratioOf(visual_media::mediaCacheKey(p)), 3.0);
  ASSERT_TRUE(test_support::spinUntil([&] { return painter.ratioOf(moved).has_value(); }));
  EXPECT_DOUBLE_EQ(*painter.ratioOf(moved), 1.0);
}

// Swaps an album item from local bytes to a server URL whose fetch is held open. The cell must go
// on painting the old red picture and not fall back to the placeholder.
TEST_F(MediaPainter, AnAlbumCellKeepsItsPictureWhileANewOneLoads) {
  // A fetch that answers only when the test ends: the new picture stays loading.
  auto answer = std::make_shared<async_detail::Outcome<void>>();
  net_image_io::setFetch([answer](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
    co_await async_detail::awaitOutcome<void, false>(answer);
    co_return net_image_io::FetchReply{404, {}};
  });
  // The counter in deadUrl starts again with each process; a random id also rules out a picture
  // stored under the same address by an earlier run.
  const QString held = QStringLiteral("http://127.0.0.1:9/openim/%1/").arg(QUuid::createUuid().toString(QUuid::Id128));
  MediaBubbles painter{loopback()};
  painter.setHostMedia(host.media());
  TextMessage first = media(QStringLiteral("a1"), QStringLiteral("image"), {}, jpegOf(100, 100, Qt::red));
  TextMessage second = media(QStringLiteral("a2"), QStringLiteral("image"), {}, jpegOf(100, 100, Qt::blue));
  ForeignBubbles::Args a = argsOf(first, ForeignBubbles::Kind::album);
  a.items = {first, second};
  const QSizeF size = painter.measure(a, 400);
  QImage canvas(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  // A quarter of the way across falls in the left cell, the red one; the blue picture is in the
  // right half.
  const QPoint inFirst(size.width() / 4, size.height() / 2);
  auto paint = [&] {
    // Wiping the canvas first matters: red left from an earlier pass would otherwise hide a cell
    // that painted nothing.
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    painter.paint(p, QRectF(QPointF(), size), a);
  };
  // Decoding finishes in its own time, so every poll paints afresh and looks at the pixel. The
  // bounds allow for JPEG's colour loss.
  ASSERT_TRUE(test_support::spinUntil([&] {
    paint();
    const QColor c = canvas.pixelColor(inFirst);
    return c.red() > 200 && c.blue() < 80;
  }));
  // Uploaded: the item now names its server copy and holds no bytes.
  a.items[0].localBytes.reset();
  a.items[0].mediaURL = held + QStringLiteral("a1.jpg");
  a.items[0].mediaWidth = a.items[0].mediaHeight = 100;
  // The first pass meets the changed item, the drain delivers whatever that queued, and the second
  // pass shows what the cell has settled on.
  paint();
  test_support::drainEvents();
  paint();
  const QColor shown = canvas.pixelColor(inFirst);
  EXPECT_GT(shown.red(), 200) << "the old picture, not the placeholder: " << shown.name().toStdString();
  EXPECT_LT(shown.blue(), 80);
  // Without this the test would also pass if the painter had simply failed to notice the new URL.
  EXPECT_GE(painter.loadsStarted(), 1) << "the new picture is on its way";
  // Lets the waiting fetch finish with its 404 before the test ends, so no coroutine stays
  // suspended.
  answer->succeed();
}

// ------------------------------------------------------------ in the list

struct MediaList {
  // Frames are asked of the host answering on `media`.
  explicit MediaList(platform_bridge_io::HostMedia media) : list(nullptr) {
    painter.setHostMedia(media);
    list.resize(460, 640);
    list.setForeign(&painter);
    in.isGroup = false;
    in.myID = QStringLiteral("me");
    in.onOpenMedia = [this](const TextMessage& m) { opened << m.id; };
    in.onPickTile = [this](const TextMessage& m) { picked << m.id; };
  }
  // The body runs before any member is destroyed, so the list lets go of the painter while both
  // are whole.
  ~MediaList() { list.setForeign(nullptr); }
  // The inputs and the list must get the same rows; calling it again with unchanged rows hands
  // them over afresh, which the judge test uses.
  void set(const QList<TextMessage>& rows) {
    in.messages = rows;
    list.setRows(in, rows, {});
  }
  // Declared before the list, so it is destroyed after it.
  MediaBubbles painter{loopback()};
  ConversationInputs in;
  MessageList list;
  QStringList opened, picked;
};

// Shows that a row without a stored size changes its height once, when its picture is decoded, and
// that the reading position still names the same message afterwards.
TEST_F(MediaPainter, ARowTakesItsRatioOnceAndKeepsThePlace) {
  MediaList l{host.media()};
  TextMessage photo = media(QStringLiteral("p1"), QStringLiteral("image"), {}, jpegOf(400, 100));
  photo.sendTime = 1'700'000'000'000;
  TextMessage after = media(QStringLiteral("p2"), QStringLiteral("image"), {}, jpegOf(100, 100));
  // This row's size is known from the start, so the photo above it is the one whose height has to
  // be learned.
  after.mediaWidth = after.mediaHeight = 100;
  after.sendTime = photo.sendTime + 1000;
  l.set({photo, after});
  auto heightOf = [&](const QString& id) {
    for (const MessageList::Box& b : l.list.placedBoxes()) {
      if (b.id == id) return b.height;
    }
    // No real box has a negative height, so this value means the row is not placed.
    return -1.0;
  };
  // Laid out before the picture is decoded: 4:3 on the haze.
  const double first = heightOf(QStringLiteral("p1"));
  l.list.show();
  ASSERT_TRUE(test_support::spinUntil([&] { return heightOf(QStringLiteral("p1")) != first; }));
  const double learned = heightOf(QStringLiteral("p1"));
  // At a width of 340 the unknown 4:3 box is 255 high. A 4:1 picture would be 85, below the
  // minimum, so 160 is used and the row shrinks by 95.
  EXPECT_DOUBLE_EQ(first - learned, 255 - 160);  // 4:3 while unknown, then 4:1 gives the lowest box
  const auto position = l.list.position();
  // Any further change would arrive here; the height and the position must both survive it.
  test_support::drainEvents();
  EXPECT_EQ(heightOf(QStringLiteral("p1")), learned);
  EXPECT_EQ(l.list.position().id, position.id);
}

// Closes a whole list, painter included, while a frame is held. The answer must still fill the
// cache, and the cell must have left no anchor behind.
TEST_F(MediaPainter, AListClosedWhileTheHostHoldsAFrameIsLeftAlone) {
  host.holding = true;
  // Lives outside the inner block because its cache key is needed after the list is gone.
  TextMessage v = media(QStringLiteral("v1"), QStringLiteral("video"), deadUrl(QStringLiteral("held.mp4")));
  v.sendTime = 1'700'000'000'000;
  {
    MediaList l{host.media()};
    l.set({v});
    l.list.show();
    ASSERT_TRUE(test_support::spinUntil([&] { return host.held.size() == 1; }));
  }
  host.release();
  const QString key = visual_media::mediaCacheKey(v);
  ASSERT_TRUE(test_support::spinUntil([&] { return visual_media::cachedFrame(key).has_value(); }));
  test_support::drainEvents();
  EXPECT_FALSE(mediaOrigins().has(QStringLiteral("v1")));
}

// Follows the life of an album's cells: they appear with one anchor each and a layer for the
// videos, answer a click, and drop both anchors and layers when scrolled out.
TEST_F(MediaPainter, PlacedVideoCellsHoldAnchorsAndInlineLayersUntilTheyLeave) {
  FakeClock clock;
  // Created before the list, which holds a plain pointer to it, and so destroyed after it.
  InlineVideos director(clock, loopback());
  MediaList l{host.media()};
  l.list.setInlineVideos(&director);
  QList<TextMessage> rows;
  for (int i = 0; i < 3; ++i) {
    // Items 0 and 2 are videos and item 1 is an image, which gives three cells but two layers.
    TextMessage v = media(QStringLiteral("a%1").arg(i), i == 1 ? QStringLiteral("image") : QStringLiteral("video"),
                          deadUrl(QStringLiteral("%1.mp4").arg(i)));
    v.mediaAlbumID = QStringLiteral("al");
    v.sendTime = 1'700'000'000'000 + i;
    rows << v;
  }
  // Thirty later text rows fill the thread below the album, so that scrolling to the bottom takes
  // its cells out of the live set.
  for (int i = 0; i < 30; ++i) {
    TextMessage t;
    t.id = QStringLiteral("t%1").arg(i);
    t.sendID = QStringLiteral("ann");
    t.text = QStringLiteral("line %1").arg(i);
    t.sendTime = 1'700'000'100'000 + i;
    rows << t;
  }
  l.set(rows);
  l.list.show();
  // Brings the album into view before the cells are counted.
  l.list.setPosition({QStringLiteral("a0"), 0});
  test_support::drainEvents();
  int layers = 0;
  for (const auto& [id, cell] : l.list.liveCells()) layers += cell->layer ? 1 : 0;
  EXPECT_EQ(l.list.liveCells().size(), 3u);
  EXPECT_EQ(layers, 2);  // the two videos
  EXPECT_EQ(director.layerCount(), 2);
  // The image is counted here as well: anchors do not depend on a cell having an inline layer.
  for (const QString id : {"a0", "a1", "a2"}) EXPECT_EQ(mediaOrigins().sitesOf(id), 1) << id.toStdString();
  const std::optional<QRectF> cell = l.list.cellInViewport(QStringLiteral("a1"));
  ASSERT_TRUE(cell);
  // A press on a cell names its item; the tap opens it.
  QTest::mouseClick(l.list.viewport(), Qt::LeftButton, Qt::NoModifier, cell->center().toPoint());
  test_support::drainEvents();
  // Comparing whole lists also catches a click that is reported twice or that reaches a
  // neighbouring cell.
  EXPECT_EQ(l.picked, QStringList{QStringLiteral("a1")});
  EXPECT_EQ(l.opened, QStringList{QStringLiteral("a1")});
  // Scrolled far away, the cells leave.
  l.list.scrollToBottom();
  test_support::drainEvents();
  EXPECT_TRUE(l.list.liveCells().empty());
  EXPECT_EQ(director.layerCount(), 0);
  EXPECT_FALSE(mediaOrigins().has(QStringLiteral("a0")));
}

// Counts row renders around a change of the viewer's item. Three photos are on show and one is
// named, so exactly one row may be rendered again.
TEST_F(MediaPainter, TheViewerRepaintsOnlyTheRowsOfItsPicture) {
  MediaList l{host.media()};
  QList<TextMessage> rows;
  for (int i = 0; i < 3; ++i) {
    TextMessage p = media(QStringLiteral("p%1").arg(i), QStringLiteral("image"), {}, jpegOf(120, 90));
    p.mediaWidth = 120;
    p.mediaHeight = 90;
    p.sendTime = 1'700'000'000'000 + i;
    rows << p;
  }
  l.set(rows);
  l.list.show();
  // A picture arriving later would cause a render of its own and spoil the count, so the first
  // photo is awaited before counting starts.
  ASSERT_TRUE(test_support::spinUntil([&] { return l.painter.stackOf(argsOf(rows[0])).picture; }));
  test_support::drainEvents();
  // Flushes paints that are still due, so the count read next is a steady base.
  l.list.repaint();
  const int before = l.list.renders();
  mediaInViewer().set(QStringLiteral("p1"));
  test_support::drainEvents();
  l.list.repaint();
  // The repaint covers the whole widget, yet the count rises by one: the other two rows are shown
  // without being rendered again.
  EXPECT_EQ(l.list.renders() - before, 1);
  // The viewer's item is shared by the process, so it is emptied for the tests that follow.
  mediaInViewer().set(QString());
  test_support::drainEvents();
}

// A list plays inline videos only through the judge it was handed; a new
// judge takes over every video cell.
TEST_F(MediaPainter, VideoCellsHoldLayersOfTheJudgeTheListWasHanded) {
  using namespace std::chrono_literals;
  // Time moves only through advance, so play decisions don't depend on how fast the test runs.
  FakeClock clock;
  FakePlayers players;
  // Both judges are created before the list and so outlive it. The size they are given is the 460
  // by 640 the list is resized to.
  InlineVideos first(clock, loopback(), players.makers(), [] { return std::optional<QSizeF>(QSizeF(460, 640)); });
  InlineVideos second(clock, loopback(), players.makers(), [] { return std::optional<QSizeF>(QSizeF(460, 640)); });
  MediaList l{host.media()};
  TextMessage v = media(QStringLiteral("v1"), QStringLiteral("video"), deadUrl(QStringLiteral("judged.mp4")));
  v.mediaWidth = 1600;
  v.mediaHeight = 900;
  v.sendTime = 1'700'000'000'000;
  // Counts the layers held by the list's cells, to be set against the count each judge keeps
  // itself.
  auto layers = [&] {
    int n = 0;
    for (const auto& [id, cell] : l.list.liveCells()) n += cell->layer ? 1 : 0;
    return n;
  };
  l.set({v});
  l.list.show();
  test_support::drainEvents();
  // The cell must be live at this point, otherwise having no layers would prove nothing.
  ASSERT_FALSE(l.list.liveCells().empty());
  EXPECT_EQ(layers(), 0);
  // Time passes as it does in the play test below, yet without a judge no player is made.
  clock.advance(900ms);
  EXPECT_EQ(static_cast<int>(players.made.size()), 0);

  l.list.setInlineVideos(&first);
  // The same rows are set again so that the existing video cell is bound to the judge just handed
  // over.
  l.set({v});
  test_support::drainEvents();
  EXPECT_EQ(layers(), 1);
  EXPECT_EQ(first.layerCount(), 1);

  l.list.setInlineVideos(&second);
  // The old judge loses its layers at the handover itself, before any rows are set again.
  EXPECT_EQ(first.layerCount(), 0);
  l.set({v});
  test_support::drainEvents();
  EXPECT_EQ(second.layerCount(), 1);
  l.list.setInlineVideos(nullptr);
  EXPECT_EQ(second.layerCount(), 0);
}

// Runs eight videos through one judge and checks three limits as the list scrolls: one plays, at
// most four players are live, and each video's frame is asked of the host once.
TEST_F(MediaPainter, OneCellPlaysAtMostFourHoldPlayersAndFramesAreAskedOnce) {
  using namespace std::chrono_literals;
  FakeClock clock;
  FakePlayers players;
  InlineVideos director(clock, loopback(), players.makers(), [] { return std::optional<QSizeF>(QSizeF(460, 720)); });
  {
    MediaList l{host.media()};
    l.list.setInlineVideos(&director);
    l.list.resize(460, 720);
    QList<TextMessage> rows;
    for (int i = 0; i < 8; ++i) {
      TextMessage v = media(QStringLiteral("v%1").arg(i), QStringLiteral("video"),
                            QStringLiteral("https://media.example/openim/%1.mp4").arg(i));
      // With sizes given, the row heights are fixed from the start and no late ratio shifts the
      // list under the scrolling below.
      v.mediaWidth = 1600;
      v.mediaHeight = 900;
      v.mediaSeconds = 30;
      v.sendTime = 1'700'000'000'000 + i;
      rows << v;
    }
    l.set(rows);
    l.list.show();
    test_support::drainEvents();
    // Moves the clock 900 ms in three steps and drains after each, so work queued by one step is
    // done before the next begins.
    auto judge = [&] {
      for (int i = 0; i < 3; ++i) {
        clock.advance(300ms);
        test_support::drainEvents();
      }
    };
    judge();
    // The list of made players keeps disposed ones as well, so these are skipped. An empty string
    // means nothing plays, which is why the first source is checked for emptiness.
    auto playingSource = [&] {
      for (const auto& p : players.made) {
        if (!p->disposed && p->playing()) return p->source;
      }
      return QString();
    };
    EXPECT_EQ(players.playing(), 1);
    EXPECT_LE(players.live(), 4);
    const QString first = playingSource();
    EXPECT_FALSE(first.isEmpty());
    // Up the thread: another video comes to the middle and takes the play.
    l.list.scrollBy(600);
    test_support::drainEvents();
    judge();
    EXPECT_EQ(players.playing(), 1);
    EXPECT_LE(players.live(), 4);
    EXPECT_NE(playingSource(), first);
    // Away to the top and back: no frame is asked twice.
    const int asked = host.frameCalls;
    EXPECT_EQ(asked, 8);
    l.list.setPosition({QStringLiteral("v0"), 0});
    test_support::drainEvents();
    l.list.scrollToBottom();
    test_support::drainEvents();
    EXPECT_EQ(host.frameCalls, asked);
  }
}

}  // namespace
