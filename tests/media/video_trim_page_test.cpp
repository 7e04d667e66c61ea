// The video trim page: its span rules, the strip's gestures, playback kept
// within the span, the export to the host and the ways it can be left.
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "fake_video_player.h"
#include "media/media_work.h"
#include "media/video_trim_page.h"
#include "media/video_trim_rules.h"

namespace {

using engine::EncodableValue;
using video_trim::Drag;

// Times are milliseconds cut down to whole seconds: 65,432 is 65 s and so 1:05, while 999 is still
// 0:00. Minutes stop at 99, which turns the 100 minutes of 6,000,000 into 99:00, and a negative
// time reads as zero.
TEST(VideoTrimRules, ClockAndDragModes) {
  EXPECT_EQ(video_trim::clock(65'432), QStringLiteral("1:05"));
  EXPECT_EQ(video_trim::clock(6'000'000), QStringLiteral("99:00"));
  EXPECT_EQ(video_trim::clock(-5), QStringLiteral("0:00"));
  EXPECT_EQ(video_trim::clock(999), QStringLiteral("0:00"));

  // A strip of 1000 px over 1000 ms: x is ms.
  struct Case {
    qint64 start, end;
    double x;
    Drag want;
    const char* why;
  };
  // The start handle is tried first, with a close reach of 28 px: at 120 the end is 10 px away and
  // the start 20, yet the start wins. Beyond that the nearer handle is taken, and a tie goes to
  // the start. The last two rows mark the wider reach: at 48 px a handle is still taken, at 49 px
  // the drag moves the playhead.
  const Case cases[] = {
      {100, 130, 120, Drag::start, "within 28 px of the start, though the end is nearer"},
      {100, 180, 140, Drag::start, "40 px from both"},
      {100, 200, 160, Drag::end, "60 from the start, 40 from the end"},
      {100, 220, 160, Drag::play, "60 from both"},
      {100, 300, 52, Drag::start, "48 px before the start"},
      {100, 300, 349, Drag::play, "49 px past the end"},
  };
  for (const Case& c : cases) {
    const video_trim::Span span{c.start, c.end, 1000, 0};
    EXPECT_EQ(video_trim::dragAt(span, c.x, 1000), c.want) << c.why;
  }
}

class VideoTrimPageTest : public editing_test::EditingPages {
 protected:
  // Opens a page on a fake player of the given length and returns once loading has ended, well or
  // badly. With a maxMs of 0 there is no limit, so the span starts out as the whole video.
  VideoTrimPage* openPage(qint64 durationMs, qint64 maxMs, FakeVideoPlayer::Load load = FakeVideoPlayer::Load::succeed,
                          qint64 size = 0, QString quality = QStringLiteral("original")) {
    auto* page = new VideoTrimPage(
        {QStringLiteral("/videos/a.mp4"), std::move(quality), size, maxMs}, hostMedia(),
        [this, durationMs, load](const QString& path) {
          auto p = std::make_shared<FakeVideoPlayer>(path, load);
          p->duration = durationMs;
          // Shared with the page, so a test can still ask the player whether it was disposed after
          // the page itself is gone.
          players.push_back(p);
          return p;
        });
    push(page);
    // A held load ends only when the test releases it, so waiting for it here could not succeed.
    if (load != FakeVideoPlayer::Load::hold) EXPECT_TRUE(settleUntil([&] { return !page->loading(); }));
    return page;
  }
  // The player made last. openPage must have run first, since back() on an empty vector is
  // undefined.
  FakeVideoPlayer& player() { return *players.back(); }
  // Sends a full drag along the strip, as the mouse does.
  void dragAlong(VideoTrimPage* page, double fromMs, double toMs) {
    const video_trim::Span& s = page->span();
    const QRectF strip = page->stripRect();
    // Mouse events use the page's coordinates while xOf counts from the strip's left edge, so that
    // edge is added. Cutting to whole pixels can shift the time slightly.
    const auto at = [&](double ms) {
      return QPoint(int(strip.left() + video_trim::xOf(s, qint64(ms), strip.width())), int(strip.center().y()));
    };
    QTest::mousePress(page, Qt::LeftButton, {}, at(fromMs));
    // A move has no button of its own: the held one goes into the button state, by which a drag
    // differs from a mere hover.
    QMouseEvent move(QEvent::MouseMove, at(toMs), page->mapToGlobal(at(toMs)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(page, &move);
    QTest::mouseRelease(page, Qt::LeftButton, {}, at(toMs));
  }
  // Parks the answer to a trim so that the test decides when and how the export ends. Other calls,
  // such as the one for thumbnails, are answered at once with nothing.
  Handler holdTrim() {
    return [this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "trim") {
        held.push_back(result);
      } else {
        result->success();
      }
    };
  }

  std::vector<std::shared_ptr<FakeVideoPlayer>> players;
  // Trim answers still owed, in the order the page asked; a test completes one by calling
  // success() on it.
  std::vector<engine::SharedMethodResult> held;
  QTemporaryDir folder;
};

TEST_F(VideoTrimPageTest, AVideoShorterThanTheShortestSpanCountsAsFourHundredMs) {
  VideoTrimPage* page = openPage(300, 0);
  EXPECT_EQ(page->span().duration, 400);
  EXPECT_EQ(page->span().start, 0);
  EXPECT_EQ(page->span().end, 400);
  // All three times are below one second, so the 400 ms end is cut to 0:00 as well.
  EXPECT_EQ(page->clockText(), QStringLiteral("0:00 – 0:00   0:00"));
  EXPECT_EQ(page->maxText(), QString());
  EXPECT_TRUE(player().looping);
  EXPECT_TRUE(player().playing());
  EXPECT_EQ(player().volume, 1);
}

TEST_F(VideoTrimPageTest, AMaximumLengthBoundsTheSpanAndTheOtherEndFollows) {
  VideoTrimPage* page = openPage(60'000, 30'000, FakeVideoPlayer::Load::succeed, 60'000'000);
  EXPECT_EQ(page->span().end, 30'000);
  EXPECT_EQ(page->maxText(), QStringLiteral("最长 30 秒"));
  // The span holds half the video: the original size shown is half.
  EXPECT_EQ(page->chipSizes().first(), QStringLiteral("29 MB"));

  // The end stays at 30,000 here: a start dragged towards it is stopped at 30,000 - 400 = 29,600,
  // although the pointer goes on to 40,000.
  dragAlong(page, 0, 40'000);
  EXPECT_EQ(page->span().start, 29'600) << "the start stops 400 ms before the end";
  EXPECT_EQ(page->span().end, 30'000);
  EXPECT_EQ(page->dragMode(), Drag::none);
  EXPECT_EQ(player().positionMs(), 29'600) << "a handle's drag ends at the span's start";

  // The start back to 0, then the end far out.
  page->beginDrag(video_trim::xOf(page->span(), page->span().start, page->stripRect().width()));
  // Both handles are now 400 ms apart and so nearly on top of each other; the start can still be
  // grabbed because its close reach is tried before the end's.
  ASSERT_EQ(page->dragMode(), Drag::start);
  // This makes the span 0 to 30,000, exactly the maximum, so the end need not move.
  page->dragTo(0);
  page->endDrag();
  ASSERT_EQ(page->span().start, 0);
  const double w = page->stripRect().width();
  page->beginDrag(video_trim::xOf(page->span(), page->span().end, w));
  ASSERT_EQ(page->dragMode(), Drag::end);
  // A span of 0 to 50,000 would be 20,000 ms over the maximum. The dragged handle keeps its place
  // and the start is pulled along to 50,000 - 30,000 = 20,000.
  page->dragTo(video_trim::xOf(page->span(), 50'000, w));
  EXPECT_EQ(page->span().end, 50'000);
  EXPECT_EQ(page->span().start, 20'000);
  page->endDrag();
}

TEST_F(VideoTrimPageTest, PlaybackStaysInTheSpanExceptWhileDragging) {
  VideoTrimPage* page = openPage(60'000, 0);
  const double w = page->stripRect().width();
  page->beginDrag(0);
  page->dragTo(video_trim::xOf(page->span(), 10'000, w));
  // 2,000 lies far before the new start of 10,000. Outside a drag the page would send the player
  // back to the start.
  player().reach(2'000);  // suspended while a handle moves
  EXPECT_EQ(player().positionMs(), 2'000);
  page->endDrag();
  ASSERT_EQ(page->span().start, 10'000);
  struct Case {
    qint64 at, after;
  };
  // The span is 10,000 to 60,000. A playing position up to 240 ms before the start is tolerated
  // (9,760 stays), one more millisecond is corrected (9,759 goes to 10,000), and arriving at the
  // end also returns to the start.
  for (const Case& c : {Case{9'800, 9'800}, Case{9'760, 9'760}, Case{9'759, 10'000}, Case{30'000, 30'000},
                        Case{60'000, 10'000}}) {
    player().reach(c.at);
    EXPECT_EQ(player().positionMs(), c.after) << c.at;
  }
  player().pause();
  player().reach(58'000);  // paused: left alone
  EXPECT_EQ(player().positionMs(), 58'000);

  // Play within 80 ms of the end starts over; further from it, goes on.
  player().seek(59'919);
  // The player was paused above, so this press plays: 59,919 is 81 ms before the end and playback
  // goes on from there. The next press pauses again, which the 59,920 case needs, being exactly 80
  // ms from the end.
  page->togglePlay();
  EXPECT_EQ(player().positionMs(), 59'919);
  page->togglePlay();
  player().seek(59'920);
  page->togglePlay();
  EXPECT_EQ(player().positionMs(), 10'000);
  EXPECT_TRUE(player().playing());

  // Scrubbing the playhead keeps within the span and plays on from there.
  page->beginDrag(video_trim::xOf(page->span(), 40'000, w));
  // 40,000 is far from both handles, so the press takes the playhead. The scrub to 2,000 below is
  // then held at the span's start, 10,000.
  ASSERT_EQ(page->dragMode(), Drag::play);
  page->dragTo(video_trim::xOf(page->span(), 2'000, w));
  EXPECT_EQ(player().positionMs(), 10'000);
  page->dragTo(video_trim::xOf(page->span(), 45'000, w));
  page->endDrag();
  EXPECT_NEAR(player().positionMs(), 45'000, 100);
  EXPECT_TRUE(player().playing());
  page->tapStrip(video_trim::xOf(page->span(), 1'000, w));
  EXPECT_EQ(player().positionMs(), 10'000) << "a tap before the span seeks to its start";
}

TEST_F(VideoTrimPageTest, ExportAsksTheHostForTheSpanAndClosesWithTheClip) {
  const QString made = folder.filePath(QStringLiteral("made.mp4"));
  {
    QFile f(made);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'c'));
  }
  // Set before the page opens, because the page asks for its thumbnails on opening. The clip named
  // in the answer has to exist: a path with no file behind it counts as a failed export.
  handler = [&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method != "trim") return result->success();
    result->success(engine::encodableMap({{"path", EncodableValue(made.toStdString())},
                                          {"seconds", EncodableValue::integer(20)}}));
  };
  VideoTrimPage* page = openPage(60'000, 0, FakeVideoPlayer::Load::succeed, 0, QStringLiteral("high"));
  const double w = page->stripRect().width();
  page->beginDrag(0);
  page->dragTo(video_trim::xOf(page->span(), 10'000, w));
  page->endDrag();
  // The strip's right edge is the end of the video, where the end handle still stands. After this
  // drag the span is 10,000 to 30,000, the 20 s the host reports.
  page->beginDrag(w);
  page->dragTo(video_trim::xOf(page->span(), 30'000, w));
  page->endDrag();
  page->selectQuality(QStringLiteral("low"));
  page->toggleMute();
  EXPECT_EQ(player().volume, 0);
  page->exportClip();
  EXPECT_TRUE(page->exporting());
  EXPECT_EQ(page->actionText(), QStringLiteral("处理中"));
  page->exportClip();  // a second press does nothing
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  // Still one call, although exportClip() ran twice: the press made during the export was dropped,
  // not queued.
  ASSERT_EQ(named("trim").size(), 1u);
  const EncodableValue args = named("trim").front().arguments;
  EXPECT_EQ(args.find("path")->asQString(), QStringLiteral("/videos/a.mp4"));
  EXPECT_EQ(args.find("startMs")->asInteger(), 10'000);
  EXPECT_EQ(args.find("endMs")->asInteger(), 30'000);
  EXPECT_EQ(args.find("quality")->asQString(), QStringLiteral("low"));
  EXPECT_TRUE(args.find("mute")->asBool());
  // The pointer form of any_cast gives null when the page closed with nothing or with another
  // type, so the assertion fails instead of an exception being thrown.
  const TrimmedClip* clip = std::any_cast<TrimmedClip>(&ended->value);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->path, made);
  EXPECT_EQ(clip->seconds, 20);
  EXPECT_TRUE(clip->mute);
  EXPECT_EQ(clip->quality, QStringLiteral("low"));
  // Thumbnails are asked for once per page; moving the handles and changing the quality ask for no
  // new ones.
  EXPECT_EQ(named("videoThumbs").size(), 1u);
}

TEST_F(VideoTrimPageTest, ASpanBelowTheShortestIsAskedAsTheShortest) {
  VideoTrimPage* page = openPage(60'000, 300);
  // The maximum of 300 ms wins over the shortest span on the page, but the export still asks for 0
  // to 400.
  EXPECT_EQ(page->span().end, 300);
  handler = holdTrim();
  page->exportClip();
  ASSERT_TRUE(settleUntil([&] { return !held.empty(); }));
  EXPECT_EQ(named("trim").front().arguments.find("endMs")->asInteger(), 400);
  // An answer without a clip ends the export too, so no call is left open when the test ends.
  held.front()->success();
  ASSERT_TRUE(settleUntil([&] { return !page->exporting(); }));
}

TEST_F(VideoTrimPageTest, AFailedExportKeepsTheChoicesAndSaysSo) {
  handler = [](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method == "trim") return result->error("export", "broken");
    result->success();
  };
  VideoTrimPage* page = openPage(60'000, 0);
  page->selectQuality(QStringLiteral("medium"));
  page->exportClip();
  ASSERT_TRUE(settleUntil([&] { return !page->exporting(); }));
  EXPECT_EQ(page->error(), QStringLiteral("这段视频处理失败"));
  EXPECT_EQ(page->quality(), QStringLiteral("medium"));
  EXPECT_EQ(page->span().end, 60'000);
  EXPECT_FALSE(ended->done);
  // The host answering no file is the same failure; a retry clears the text meanwhile.
  handler = holdTrim();
  // The error must be gone as soon as the retry starts, before the host has answered.
  page->exportClip();
  EXPECT_EQ(page->error(), std::nullopt);
  ASSERT_TRUE(settleUntil([&] { return !held.empty(); }));
  held.front()->success(engine::encodableMap({{"path", EncodableValue("/nonexistent.mp4")}}));
  ASSERT_TRUE(settleUntil([&] { return !page->exporting(); }));
  EXPECT_EQ(page->error(), QStringLiteral("这段视频处理失败"));
}

TEST_F(VideoTrimPageTest, ClosingWhileTheHostTrimsAnswersNothingAndDeletesTheLateClip) {
  handler = holdTrim();
  VideoTrimPage* page = openPage(60'000, 0);
  page->exportClip();
  ASSERT_TRUE(settleUntil([&] { return !held.empty(); }));
  page->close();  // refused while exporting
  test_support::drainEvents();
  EXPECT_FALSE(ended->done);
  const QPointer<VideoTrimPage> watched(page);
  // Replacing the stack's pages destroys the page even though close() was refused. Its opener must
  // still get an end, one without a value.
  stack->replaceAll(new QWidget);
  reap();
  ASSERT_FALSE(watched);
  EXPECT_TRUE(ended->done);
  EXPECT_FALSE(ended->value.has_value());
  EXPECT_TRUE(player().disposed);
  const QString late = folder.filePath(QStringLiteral("late.mp4"));
  {
    QFile f(late);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("clip");
  }
  // The answer comes when no page is left to take the clip. What waits for it must not touch the
  // destroyed page, and must delete the file, which would otherwise stay on disk with no owner.
  held.front()->success(engine::encodableMap({{"path", EncodableValue(late.toStdString())}}));
  ASSERT_TRUE(settleUntil([&] { return !QFile::exists(late); }));
}

TEST_F(VideoTrimPageTest, AFileThatIsNoVideoSaysSoAndCanBeLeft) {
  VideoTrimPage* page = openPage(60'000, 0, FakeVideoPlayer::Load::fail);
  EXPECT_EQ(page->error(), QStringLiteral("这段视频打不开"));
  EXPECT_TRUE(player().disposed);
  // With no video loaded an export is refused before anything reaches the host.
  page->exportClip();
  EXPECT_TRUE(named("trim").empty());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(page, &escape);
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  EXPECT_FALSE(ended->value.has_value());
}

TEST_F(VideoTrimPageTest, LeavingWhileThePlayerLoadsDisposesItLater) {
  VideoTrimPage* page = openPage(60'000, 0, FakeVideoPlayer::Load::hold);
  EXPECT_TRUE(page->loading());
  page->close();
  ASSERT_TRUE(settleUntil([&] { return ended->done; }));
  reap();
  // The load ends only after the page has gone. The player must be disposed then, or it would live
  // on with no page to stop it.
  player().release(true);
  test_support::drainEvents();
  EXPECT_TRUE(player().disposed);
}

TEST_F(VideoTrimPageTest, ThumbnailsThatDecodeFillTheStrip) {
  handler = [](const engine::MethodCall& call, engine::SharedMethodResult result) {
    if (call.method != "videoThumbs") return result->success();
    engine::EncodableList list;
    QImage frame(96, 54, QImage::Format_RGB32);
    frame.fill(Qt::darkGreen);
    const QByteArray jpeg = editing_test::encoded(frame, "JPG");
    const auto bytes = [](const QByteArray& b) { return EncodableValue(engine::EncodableBytes(b.begin(), b.end())); };
    for (int i = 0; i < 3; ++i) list.emplace_back(bytes(jpeg));
    // Bytes that do not decode are skipped without spoiling the rest, so four answers give three
    // thumbnails.
    list.emplace_back(bytes(QByteArray("not a picture")));
    result->success(EncodableValue(list));
  };
  VideoTrimPage* page = openPage(60'000, 0);
  ASSERT_TRUE(settleUntil([&] { return page->thumbCount() == 3; }));
}

}  // namespace
