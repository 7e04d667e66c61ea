// The media viewer on the fake clock with fake players, a fake download
// list and fake save and copy: opening, keys, paging, the close, the
// dismissal, the video page and leaving it mid-wait.

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "kit/l10n.h"
#include "media_viewer_fixture.h"

using namespace std::chrono_literals;
namespace mv = media_viewer_rules;
using l10n::L;

namespace {

using namespace viewer_test;

// Drives the real viewer through keys, pointer events and direct calls, then reads back its state
// and what the fakes recorded. Time moves only when a test advances it, so a check made before an
// advance sees the middle of a flight and one made after it sees the settled state. Saves, copies,
// the download list's restore and the player's load can be held open, which lets a test page away
// or destroy the viewer mid-wait and then deliver the answer. Cases that loop reset the viewer and
// the shared records first, since the fixture outlives each pass.
TEST_F(MediaViewerTest, OpensFromTheMiddleWithoutAnOriginAndHidesTheThumbnail) {
  make({picture("a"), picture("b")}, 1);
  const mv::Flight first = viewer->flight();
  // The fit of a square between the bars (52 above, 48 below) on 400 x 800.
  const QRectF fit = mv::fitRect(QSizeF(kWindow), {0, 52, 0, 48}, 1);
  EXPECT_NEAR(first.rect.width(), fit.width() * 0.28, 1e-6);
  EXPECT_EQ(first.rect.center(), fit.center());
  EXPECT_DOUBLE_EQ(first.radius, 14);
  EXPECT_EQ(mediaInViewer().value(), "b");
  // Paging is refused while the picture flies.
  key(Qt::Key_Left);
  advance(400ms);
  EXPECT_TRUE(viewer->opened());
  EXPECT_EQ(viewer->index(), 1);
  // Only the item shown is warmed, not its neighbour "a". An entry reads address, name and size,
  // and the picture's size here is 0.
  EXPECT_EQ(warmed, QStringList{"https://media.example/b.jpg|b.jpg|0"});
}

// An index past either end is pulled to the nearest item: with two items, 9 becomes 1 and -3
// becomes 0.
TEST_F(MediaViewerTest, StartIndexIsClamped) {
  make({picture("a"), picture("b")}, 9);
  EXPECT_EQ(viewer->index(), 1);
  viewer.reset();
  make({picture("a"), picture("b")}, -3);
  EXPECT_EQ(viewer->index(), 0);
}

TEST_F(MediaViewerTest, KeysPageAndCloseOnce) {
  open({picture("a"), picture("b"), picture("c")});
  key(Qt::Key_Right);
  // Both presses arrive before the clock moves, so the second finds the first step still running
  // and is dropped: the index ends at 1, not 2.
  key(Qt::Key_Right, {}, true);  // a held arrow is honoured, but one step runs at a time
  advance(300ms);
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_EQ(mediaInViewer().value(), "b");
  key(Qt::Key_End);
  advance(300ms);
  EXPECT_EQ(viewer->index(), 2);
  key(Qt::Key_PageDown);  // nothing beyond the last
  advance(300ms);
  EXPECT_EQ(viewer->index(), 2);
  key(Qt::Key_Home);
  advance(300ms);
  EXPECT_EQ(viewer->index(), 0);

  int closed = 0;
  QObject::connect(viewer.get(), &MediaViewer::closed, [&] { ++closed; });
  // Three Escapes, one of them a repeat, must still give a single closed signal, as the count
  // below checks.
  key(Qt::Key_Escape);
  key(Qt::Key_Escape, {}, true);
  key(Qt::Key_Escape);
  EXPECT_TRUE(viewer->closing());
  // Paging is refused once the close has begun, so the item flying back stays the one that was
  // shown.
  key(Qt::Key_Right);
  advance(400ms);
  EXPECT_EQ(viewer->index(), 0);
  EXPECT_EQ(closed, 1);
  // The finished close empties the shared key, the value that says which item the viewer is
  // showing.
  EXPECT_EQ(mediaInViewer().value(), "");
}

TEST_F(MediaViewerTest, SaveAndCopyFromTheKeys) {
  open({picture("a"), clip("v")});
  key(Qt::Key_S, Qt::ControlModifier);
  // The first save is still held, so this press must not start another; the list below keeps one
  // entry for three presses.
  key(Qt::Key_S, Qt::ControlModifier);       // while saving
  key(Qt::Key_S, Qt::ControlModifier, true);  // a repeat
  EXPECT_EQ(saves, QStringList{"image:https://media.example/a.jpg"});
  EXPECT_TRUE(viewer->saving());
  // The answer has three forms: no value means saved and gives the success toast, an empty string
  // gives no toast, and any other text is shown unchanged.
  saveHeld.outcome->succeed(std::nullopt);
  test_support::drainEvents();
  EXPECT_FALSE(viewer->saving());
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("已保存"))});

  struct Answer {
    std::optional<QString> given;
    QStringList toasts;
  };
  const Answer answers[] = {{QString(), {}}, {QStringLiteral("保存失败"), {"保存失败"}}};  // an error as it is
  for (const Answer& a : answers) {
    toasts.clear();
    // The earlier answer has been used up, so each pass starts from a fresh one for its own save.
    saveHeld = {};
    key(Qt::Key_S, Qt::ControlModifier);
    saveHeld.outcome->succeed(a.given);
    test_support::drainEvents();
    EXPECT_EQ(toasts, a.toasts);
  }

  toasts.clear();
  key(Qt::Key_C, Qt::ControlModifier);
  // Copying uses the same convention as saving: no value is success.
  copyHeld.outcome->succeed(std::nullopt);
  test_support::drainEvents();
  EXPECT_EQ(copies, QStringList{"image:https://media.example/a.jpg"});
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("图片已复制，可以粘贴到任何会话"))});

  // The same key on the second item, a video, must give the video's wording, so the text follows
  // the item shown at the time.
  key(Qt::Key_Right);
  advance(300ms);
  toasts.clear();
  copyHeld = {};
  key(Qt::Key_C, Qt::ControlModifier);
  copyHeld.outcome->succeed(std::nullopt);
  test_support::drainEvents();
  EXPECT_EQ(toasts, QStringList{L(QStringLiteral("视频已复制，可以粘贴到任何会话"))});
}

TEST_F(MediaViewerTest, ReadOnlyWithholdsSavingAndCopying) {
  open({picture("a")}, 0, true);
  key(Qt::Key_S, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(saves.isEmpty());
  EXPECT_TRUE(copies.isEmpty());
  // The two buttons are withheld differently: save stays in the bar but disabled, while copy is
  // taken out altogether. Asking for visibility relative to the viewer leaves aside whether the
  // viewer's own window is on screen.
  EXPECT_TRUE(viewer->part("save")->isVisibleTo(viewer.get()));
  EXPECT_FALSE(viewer->part("save")->isEnabled());
  EXPECT_FALSE(viewer->part("copy")->isVisibleTo(viewer.get()));
}

TEST_F(MediaViewerTest, ASaveEndingAfterTheViewerWentShowsNothing) {
  open({picture("a")});
  key(Qt::Key_S, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  // Both tasks are still waiting when the viewer is destroyed. One then succeeds and the other
  // brings an error text, so neither kind of late answer may reach the toasts.
  viewer.reset();
  saveHeld.outcome->succeed(std::nullopt);
  copyHeld.outcome->succeed(QStringLiteral("复制失败"));
  test_support::drainEvents();
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(MediaViewerTest, TheCloseLandsOnTheLiveThumbnailOrShrinksInPlace) {
  origins.insert("a", MediaOrigin{{20, 600, 80, 80}, 6});
  open({picture("a"), picture("b")});
  // Paged to an item whose thumbnail lies wholly off screen.
  origins.insert("b", MediaOrigin{{20, -400, 80, 80}, 6});
  // The thumbnail of "b" spans y from -400 to -320, above the window, so the close has nowhere
  // visible to land. It shrinks about its own centre to 0.52 of the starting width instead.
  key(Qt::Key_Right);
  advance(300ms);
  key(Qt::Key_Escape);
  // Read before the clock moves, this is the flight's starting rectangle, the base for the 0.52
  // below.
  const QRectF from = viewer->flight().rect;
  advance(300ms);
  const mv::Flight end = viewer->flight();
  EXPECT_NEAR(end.rect.width(), from.width() * 0.52, 1e-6);
  EXPECT_EQ(end.rect.center(), from.center());
  EXPECT_DOUBLE_EQ(end.radius, 12);
  EXPECT_EQ(mediaInViewer().value(), "");

  viewer.reset();
  open({picture("a"), picture("b")});
  // The close begins while the thumbnail of "a" is still recorded at (20, 600); landing at (40,
  // 500) shows that the target is not fixed at this moment.
  key(Qt::Key_Escape);
  // The thumbnail moved during the flight: the target is looked up again.
  origins.insert("a", MediaOrigin{{40, 500, 80, 80}, 6});
  advance(300ms);
  const QRectF landed = viewer->flight().rect;
  EXPECT_NEAR(landed.x(), 40, 1e-6);
  EXPECT_NEAR(landed.y(), 500, 1e-6);
  EXPECT_NEAR(landed.width(), 80, 1e-6);
  EXPECT_DOUBLE_EQ(viewer->flight().radius, 6);
}

TEST_F(MediaViewerTest, DismissDrags) {
  struct Case {
    const char* what;
    QPointF drag;
    QPointF velocity;
    bool closes;
  };
  // The cases sit on both sides of the limits. A drag of 88 stays and 89 closes; at 88, a speed of
  // 761 px/s is enough by itself. Direction matters too: down and either side can close, but an
  // upward drag does not, however long or fast.
  const Case cases[] = {
      {"down 89", {0, 89}, {}, true},
      {"down 88", {0, 88}, {}, false},
      {"down 88 at 761 px/s", {0, 88}, {0, 761}, true},
      {"sideways 89", {89, 0}, {}, true},
      {"sideways at -761 px/s", {10, 0}, {-761, 0}, true},
      {"up 400 flung up", {0, -400}, {0, -2000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer.reset();
    open({picture("a")});
    // The bars go away as soon as the drag starts, before it is known whether it will close.
    viewer->dismissUpdate(c.drag);
    EXPECT_FALSE(viewer->chrome());
    viewer->dismissEnd(c.velocity);
    EXPECT_EQ(viewer->closing(), c.closes);
    advance(300ms);
    if (!c.closes) {
      // A refused drag returns to exactly zero once the snap back has run.
      EXPECT_EQ(viewer->drag(), QPointF());
    }
  }
  // An upward drag barely moves the picture.
  viewer.reset();
  open({picture("a")});
  viewer->dismissUpdate({0, -100});
  // Upward movement is scaled by 0.28, so -100 becomes -28.
  EXPECT_NEAR(viewer->drag().y(), -28, 1e-9);

  // Nothing while opening, zoomed, scrubbing or closing.
  viewer.reset();
  // The opening flight has not been advanced, so this drag arrives while the viewer is still
  // opening. The scrubbing case needs a video and is checked in PlayPauseStepAndScrub.
  make({picture("a")});
  viewer->dismissUpdate({0, 200});
  EXPECT_EQ(viewer->drag(), QPointF());
  advance(400ms);
  viewer->zoom(1.25);
  EXPECT_TRUE(viewer->zoomed());
  viewer->dismissUpdate({0, 200});
  // The distance and speed would each close an unzoomed picture; zoomed, neither counts.
  viewer->dismissEnd({0, 2000});
  EXPECT_FALSE(viewer->closing());
  viewer->zoom(0);
  viewer->commitClose();
  viewer->dismissUpdate({0, 200});
  EXPECT_EQ(viewer->drag(), QPointF());
}

TEST_F(MediaViewerTest, ZoomKeysAndPagingAwayReset) {
  open({picture("a"), picture("b")});
  for (int i = 0; i < 4; ++i) key(Qt::Key_Plus);
  ASSERT_TRUE(viewer->currentPane());
  // Each plus multiplies the scale by 1.25, and four of them give 1.25 x 1.25 x 1.25 x 1.25 =
  // 2.44140625.
  EXPECT_NEAR(mv::scaleOf(viewer->currentPane()->transform()), 2.44140625, 1e-9);
  EXPECT_TRUE(viewer->zoomed());
  // The keys still page; the page left goes back to the whole picture.
  key(Qt::Key_Right);
  advance(300ms);
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_FALSE(viewer->zoomed());
  key(Qt::Key_Left);
  advance(300ms);
  // Coming back to the first picture shows that its zoom was dropped on leaving, not kept for the
  // return.
  EXPECT_NEAR(mv::scaleOf(viewer->currentPane()->transform()), 1, 1e-9);
  // The equals key zooms in like plus, so no Shift is needed on layouts where the two share a key.
  key(Qt::Key_Equal);
  EXPECT_TRUE(viewer->zoomed());
  key(Qt::Key_0);
  EXPECT_FALSE(viewer->zoomed());
  EXPECT_TRUE(viewer->currentPane()->transform().isIdentity());
}

TEST_F(MediaViewerTest, OnlyTheHoveredPageButtonShowsWithTheBarsHidden) {
  // Starting on the middle of three items gives both buttons a page to go to, so only the bars and
  // the pointer decide which one shows.
  open({picture("a"), picture("b"), picture("c")}, 1);
  auto* previous = viewer->part("previousPage");
  auto* next = viewer->part("nextPage");
  advance(200ms);
  // The attribute stands for hidden here: a button that carries it lets the mouse through to the
  // media beneath instead of taking the click.
  EXPECT_FALSE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));
  viewer->toggleChrome();
  advance(300ms);
  EXPECT_FALSE(viewer->chrome());
  EXPECT_TRUE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(next->testAttribute(Qt::WA_TransparentForMouseEvents));
  // At x = 380 in a window 400 wide the pointer is near the right edge, which counts as side 1 and
  // brings back only the next button.
  viewer->pointerAt(QPointF(380, 400));
  advance(200ms);
  EXPECT_EQ(viewer->hoverSide(), 1);
  EXPECT_FALSE(next->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));
  // A tap on the media while dragged more than 8 does not bring the bars back.
  viewer->dismissUpdate({0, 20});
  viewer->toggleChrome();
  EXPECT_FALSE(viewer->chrome());
}

TEST_F(MediaViewerTest, TheSubtitleCountsTheItems) {
  // Painted by the bar; the rule itself is in the rules' tests. Here the
  // single item shows no page buttons and no edge strip.
  open({picture("a")});
  EXPECT_FALSE(viewer->part("previousPage")->isVisibleTo(viewer.get()));
  EXPECT_FALSE(viewer->part("edge")->isVisibleTo(viewer.get()));
  viewer->dismissUpdate({89, 0});  // a single item's sideways drag dismisses
  // With no speed at release, the distance alone decides: 89 is just over the 88 that still snaps
  // back.
  viewer->dismissEnd({});
  EXPECT_TRUE(viewer->closing());
}

// ---- video

TEST_F(MediaViewerTest, AVideoResumesFromItsInlinePosition) {
  struct Case {
    const char* what;
    qint64 inlineAt;
    qint64 starts;
  };
  // The clip lasts 60000 ms. A position of 12000 is resumed as it is, but 59500 lies in the last
  // second, where resuming would end almost at once, so playback starts from 0.
  const Case cases[] = {{"12 s", 12000, 12000}, {"within the last second", 59500, 0}, {"none", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer.reset();
    players.made.clear();
    // The position is stored under the video's address, so it must be in place before the viewer
    // opens and looks it up.
    positions.insert("https://media.example/v.mp4", c.inlineAt);
    open({clip("v")});
    ASSERT_TRUE(player());
    EXPECT_EQ(player()->positionMs(), c.starts);
    EXPECT_TRUE(player()->playing());
    // The player is given the address after playableAddress has processed it, while the warm below
    // records the plain one.
    EXPECT_EQ(player()->source, playableAddress(services().endpoints, "https://media.example/v.mp4"));
    EXPECT_EQ(warmed, QStringList{"https://media.example/v.mp4|video.mp4|4096"});
    warmed.clear();
    advance(100ms);
    EXPECT_TRUE(viewer->painted());
  }
}

TEST_F(MediaViewerTest, ACachedFilePlaysWithoutAWarm) {
  players.downloads.insert("https://media.example/v.mp4", "/cache/v.mp4");
  open({clip("v")});
  ASSERT_TRUE(player());
  // The finished download wins over the network: the player gets the local path, and there is
  // nothing left to warm.
  EXPECT_EQ(player()->source, "file:/cache/v.mp4");
  EXPECT_TRUE(warmed.isEmpty());
  EXPECT_EQ(players.made.size(), 1u);
}

TEST_F(MediaViewerTest, VideosThatCannotPlay) {
  struct Case {
    const char* what;
    QString url;
    FakeVideoPlayer::Load load;
    size_t made;
  };
  // The last column is how many players get made. The first two addresses are refused before a
  // player or a warm exists; in the third a player is made and its load fails.
  const Case cases[] = {
      {"an empty URL", QStringLiteral(""), FakeVideoPlayer::Load::succeed, 0},
      {"not a web address", QStringLiteral("file:///etc/passwd"), FakeVideoPlayer::Load::succeed, 0},
      {"the network fails", QStringLiteral("https://media.example/v.mp4"), FakeVideoPlayer::Load::fail, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer.reset();
    players.made.clear();
    players.load = c.load;
    warmed.clear();
    open({clip("v", c.url)});
    EXPECT_TRUE(viewer->videoFailed());
    EXPECT_EQ(viewer->video(), nullptr);
    EXPECT_EQ(players.made.size(), c.made);
    // The player whose load failed must be let go too, not merely hidden behind the failure state.
    EXPECT_EQ(players.live(), 0);
    if (c.made == 0) EXPECT_TRUE(warmed.isEmpty());
  }
}

TEST_F(MediaViewerTest, PlayPauseStepAndScrub) {
  open({clip("v")});
  FakeVideoPlayer* p = player();
  ASSERT_TRUE(p);
  key(Qt::Key_Space);
  EXPECT_FALSE(p->playing());
  // 59800 of 60000 counts as the end, so the next play restarts from 0 instead of running out the
  // last 200 ms.
  p->reach(59800);
  key(Qt::Key_K);  // at the end: starts again
  EXPECT_TRUE(p->playing());
  EXPECT_EQ(p->positionMs(), 0);

  p->reach(3000);
  key(Qt::Key_Left);  // a single video: the arrows step
  // The step stops at the clip's start here, and at its end of 60000 below.
  EXPECT_EQ(p->positionMs(), 0);
  p->reach(58000);
  key(Qt::Key_Right);
  EXPECT_EQ(p->positionMs(), 60000);
  key(Qt::Key_Plus);  // not consumed, nothing zooms
  EXPECT_EQ(viewer->index(), 0);

  // A scrub begun paused stays paused; it seeks at most every 120 ms.
  key(Qt::Key_Space);
  ASSERT_FALSE(p->playing());
  viewer->scrubStart(1000);
  EXPECT_TRUE(viewer->scrubbing());
  viewer->scrubChange(2000);
  EXPECT_EQ(p->positionMs(), 2000);
  advance(50ms);
  // Only 50 ms have passed since the seek to 2000, so this change is held back. After 80 ms more,
  // 130 in all, the change to 4000 goes through.
  viewer->scrubChange(3000);
  EXPECT_EQ(p->positionMs(), 2000);
  advance(80ms);
  viewer->scrubChange(4000);
  EXPECT_EQ(p->positionMs(), 4000);
  viewer->dismissUpdate({0, 200});
  EXPECT_EQ(viewer->drag(), QPointF());
  // The end always seeks, even though no time has passed since the seek to 4000; otherwise the
  // last position chosen could be lost.
  viewer->scrubEnd(4500);
  EXPECT_FALSE(viewer->scrubbing());
  EXPECT_EQ(p->positionMs(), 4500);
  EXPECT_FALSE(p->playing());

  key(Qt::Key_Space);
  // Begun while playing, a scrub pauses the player and its end resumes it, the opposite of the
  // paused scrub above.
  viewer->scrubStart(100);
  EXPECT_FALSE(p->playing());
  viewer->scrubEnd(200);
  EXPECT_TRUE(p->playing());
}

TEST_F(MediaViewerTest, ThePageChangingDuringInitialiseNeitherPlaysNorFails) {
  players.load = FakeVideoPlayer::Load::hold;
  open({clip("v"), picture("b")});
  ASSERT_EQ(players.made.size(), 1u);
  key(Qt::Key_Right);
  advance(300ms);
  ASSERT_EQ(viewer->index(), 1);
  // The load succeeds only after the page has changed. The player must then be dropped without
  // starting, and the picture now shown must not take on a video's failure.
  players.made[0]->release(true);
  test_support::drainEvents();
  EXPECT_EQ(players.playing(), 0);
  EXPECT_EQ(players.live(), 0);
  EXPECT_FALSE(viewer->videoFailed());
  EXPECT_EQ(viewer->video(), nullptr);
}

TEST_F(MediaViewerTest, ClosedWhileRestoringOrInitialising) {
  // During the download list's restore.
  restoreHeld.emplace();
  open({clip("v")});
  // No player is made until the download list has been restored, because a finished file in it
  // would change the source.
  EXPECT_TRUE(players.made.empty());
  viewer.reset();
  // The restore finishes for a viewer that is gone, so it must not go on to make a player.
  restoreHeld->outcome->succeed();
  test_support::drainEvents();
  EXPECT_TRUE(players.made.empty());
  EXPECT_TRUE(toasts.isEmpty());
  // Without this the second half would wait on the restore again and never reach the player's
  // load.
  restoreHeld.reset();

  // During the player's initialise.
  players.load = FakeVideoPlayer::Load::hold;
  open({clip("v")});
  ASSERT_EQ(players.made.size(), 1u);
  viewer.reset();
  // Even a successful load must not leave a player running or alive once its viewer has been
  // destroyed.
  players.made[0]->release(true);
  test_support::drainEvents();
  EXPECT_EQ(players.playing(), 0);
  EXPECT_EQ(players.live(), 0);
}

TEST_F(MediaViewerTest, RemovalClearsOnlyItsOwnKey) {
  open({picture("a"), picture("b")});
  EXPECT_EQ(mediaInViewer().value(), "a");
  viewer.reset();
  EXPECT_EQ(mediaInViewer().value(), "a");  // until the next frame
  // The clearing is deferred, so it runs only when events are handled. By then the key may belong
  // to another viewer, and it is cleared only if it still holds this viewer's own item.
  test_support::drainEvents();
  EXPECT_EQ(mediaInViewer().value(), "");

  open({picture("a")});
  mediaInViewer().set(QStringLiteral("other"));  // a second viewer's
  viewer.reset();
  test_support::drainEvents();
  EXPECT_EQ(mediaInViewer().value(), "other");
}

TEST_F(MediaViewerTest, ReplyAndForwardActOnTheItemShown) {
  open({picture("a"), picture("b")});
  key(Qt::Key_Right);
  advance(300ms);
  QTest::mouseClick(viewer->part("reply"), Qt::LeftButton);
  QTest::mouseClick(viewer->part("forward"), Qt::LeftButton);
  // The viewer opened on "a" and paged, so "b" shows that the buttons read the current item when
  // clicked.
  EXPECT_EQ(replied, QStringList{"b"});
  EXPECT_EQ(forwarded, QStringList{"b"});
}

// The pointer on the media: a click toggles the bars, a vertical drag
// dismisses, a sideways drag of a list pages.
TEST_F(MediaViewerTest, PointerGesturesOnTheMedia) {
  open({picture("a"), picture("b")});
  QWidget* media = viewer->part("media");
  ASSERT_TRUE(media);
  quint64 at = 1000;
  // The screen's pointer, which stays put while the media follows a drag.
  const QPointF screen = media->mapToGlobal(QPointF());
  // The global position is built from the screen point taken once above. Mapping it anew for each
  // event would add the media's own movement to the drag. Timestamps advance 20 ms per event,
  // which fixes the speed of every gesture.
  auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, screen + pos, Qt::LeftButton, buttons, Qt::NoModifier);
    e.setTimestamp(at += 20);
    QCoreApplication::sendEvent(media, &e);
  };
  auto drag = [&](QPointF from, QPointF by, int steps) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // With zero steps the loop is skipped, so nothing is divided by zero and the press and release
    // make a plain click.
    for (int i = 1; i <= steps; ++i) send(QEvent::MouseMove, from + by * (double(i) / steps), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    test_support::drainEvents();
  };
  const QPointF middle(200, 300);
  drag(middle, {}, 0);
  EXPECT_FALSE(viewer->chrome());
  drag(middle, {}, 0);
  EXPECT_TRUE(viewer->chrome());

  // Sideways: the pager follows and settles on the next page.
  drag(middle, {-250, 0}, 10);
  // The drag covers 250 of the window's 400, and goes to the pager because the list has a second
  // item; it must not count as a dismissal.
  advance(300ms);
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_FALSE(viewer->closing());

  // Down slowly by 60: snaps back; by 120: closes.
  drag(middle, {0, 60}, 10);
  // Sixty in ten steps is 6 per 20 ms, or 300 px/s: under both the distance and the speed limits.
  EXPECT_FALSE(viewer->closing());
  advance(300ms);
  EXPECT_EQ(viewer->drag(), QPointF());
  // This one moves 12 per 20 ms, or 600 px/s, still under the speed limit, so it is the distance
  // of 120 that closes.
  drag(middle, {0, 120}, 10);
  EXPECT_TRUE(viewer->closing());
}

}  // namespace
