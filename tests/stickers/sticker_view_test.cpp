/*
 * Exercises how a sticker gets from its bytes to the screen: the sizing and format rules, the art
 * that loads and paints one sticker, and the shared cache of compositions. Tests put bytes into a
 * fake file source, call set on an art and spin until its state changes, while the source counts
 * the requests per address. Animation time comes from a clock moved by hand, but frames are made
 * on the global thread pool, so a new one may need a wait after the clock moves. To show that
 * nothing more arrives, a test empties the pool first and the event queue second.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QThreadPool>

#include "../core/run_task.h"
#include "core/clock.h"
#include "kit/app_theme.h"
#include "sticker_fakes.h"
#include "stickers/sticker_lottie.h"
#include "stickers/sticker_view.h"
#include "test_support.h"

namespace {

namespace F = localservice::sticker_files;
using sticker_lottie::Composition;

// Spins the event loop in real time: loading and rendering do not follow the fake clock, so moving
// that clock would not finish them.
bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }

// The image starts fully transparent, so any pixel with alpha afterwards was painted by the art;
// inkIn counts on this.
QImage painted(const StickerArt& art, double side) {
  QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  art.paint(p, QRectF(0, 0, side, side), *app_theme::defaultTheme(false));
  return image;
}

// Counts pixels with any alpha at all, faint edges included. QRect's bottom and right are the last
// row and column inside it, hence the <= in both loops. The area must lie within the image.
int inkIn(const QImage& image, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return n;
}

// The longer side fills the box and the shorter one is centred: 512x256 in 164 scales to 164x82,
// leaving (164 - 82) / 2 = 41 above and below. A sticker without a size takes the whole square.
// The chat side steps from 164 to 184 at a window width of exactly 700.
TEST(StickerViewRules, TheContentKeepsTheStickersShapeAndTheChatSideFollowsTheWindow) {
  struct Case {
    int w, h;
    QRectF box;
  };
  for (const Case& c : {Case{512, 256, QRectF(0, 41, 164, 82)}, Case{256, 512, QRectF(41, 0, 82, 164)},
                        Case{512, 512, QRectF(0, 0, 164, 164)}, Case{0, 0, QRectF(0, 0, 164, 164)}}) {
    Sticker s;
    s.w = c.w;
    s.h = c.h;
    EXPECT_EQ(sticker_view::contentBox(s, QRectF(0, 0, 164, 164)), c.box) << c.w << "x" << c.h;
  }
  EXPECT_EQ(sticker_view::stickerSide(699), 164);
  EXPECT_EQ(sticker_view::stickerSide(700), 184);
}

// Only one of the four tgs combinations avoids the composition: a still view that has a thumbnail
// to show instead. A still view without one must load the composition to have a picture at all.
TEST(StickerViewRules, ACompositionPlaysForTgsUnlessAStillViewHasAThumbnail) {
  struct Case {
    QString fmt;
    bool still, thumb, composition;
  };
  for (const Case& c : {Case{"tgs", false, false, true}, Case{"tgs", false, true, true}, Case{"tgs", true, false, true},
                        Case{"tgs", true, true, false}, Case{"webp", false, false, false},
                        Case{"webp", true, true, false}}) {
    Sticker s;
    s.fmt = c.fmt;
    s.thumb = c.thumb ? QStringLiteral("t") : QString();
    EXPECT_EQ(sticker_view::usesComposition(s, c.still), c.composition) << c.fmt.toStdString() << c.still << c.thumb;
  }
}

// prepares() counts how often the art starts loading anew. It goes 1, 1, 1, 2, 3 through the
// calls: first set, new size, same key with another emoji, still flag turned off, new key.
TEST(StickerArtTest, PreparesAgainForANewKeyOrStillFlagButNotForANewSize) {
  StickerFiles files;
  FakeClock clock;
  const Sticker a = files.add(QStringLiteral("a"), QStringLiteral("webp"), true);
  const Sticker b = files.add(QStringLiteral("b"), QStringLiteral("webp"), true, 2);
  StickerArt art(files.endpoints, clock);
  art.set(a, 66, true);
  EXPECT_EQ(art.prepares(), 1);
  ASSERT_TRUE(wait([&] { return art.state() == StickerArt::State::ready; }));
  // The thumbnail, decoded at the displayed width.
  EXPECT_EQ(files.asked.value(a.thumbUrl(files.endpoints)), 1);
  EXPECT_EQ(files.asked.value(a.url(files.endpoints)), 0);
  EXPECT_EQ(art.current().width(), 66);
  art.set(a, 120, true);
  EXPECT_EQ(art.prepares(), 1);
  Sticker sameKey = a;
  sameKey.emoji = QStringLiteral("🐱");
  art.set(sameKey, 120, true);
  EXPECT_EQ(art.prepares(), 1);
  art.set(a, 120, false);
  EXPECT_EQ(art.prepares(), 2);
  // The thumbnail stays on screen while the full picture loads.
  EXPECT_EQ(art.state(), StickerArt::State::ready);
  // The state is ready throughout, so it cannot tell when the full picture lands. The width can:
  // the thumbnail was 66 wide, the full picture is 256.
  ASSERT_TRUE(wait([&] { return files.asked.value(a.url(files.endpoints)) == 1 && art.current().width() == 256; }));
  art.set(b, 120, false);
  EXPECT_EQ(art.prepares(), 3);
}

TEST(StickerArtTest, AStillTgsWithAThumbnailLoadsNoCompositionAndWithoutOneStandsAtAThird) {
  StickerFiles files;
  FakeClock clock;
  const Sticker withThumb = files.add(QStringLiteral("t1"), QStringLiteral("tgs"), true);
  StickerArt thumbArt(files.endpoints, clock);
  thumbArt.set(withThumb, 66, true);
  EXPECT_FALSE(thumbArt.composition());
  ASSERT_TRUE(wait([&] { return thumbArt.state() == StickerArt::State::ready; }));
  // The thumbnail alone was fetched: neither the tgs file nor a cache entry was asked for.
  EXPECT_EQ(files.asked.value(withThumb.url(files.endpoints)), 0);
  EXPECT_TRUE(sticker_lottie::cachedUrls().isEmpty());

  const Sticker bare = files.add(QStringLiteral("t2"), QStringLiteral("tgs"));
  StickerArt still(files.endpoints, clock);
  still.set(bare, 128, true);
  EXPECT_TRUE(still.composition());
  ASSERT_TRUE(wait([&] { return still.state() == StickerArt::State::ready; }));
  EXPECT_FALSE(still.moving());
  // The disc slides from a quarter to three quarters over 30 frames: at a
  // third of the way (frame 10 of 0..29) it stands left of the middle.
  const QImage shown = still.current();
  const QImage before = shown;
  // A still view must ignore the clock, so half a second passes and the picture has to be the
  // same.
  clock.advance(std::chrono::milliseconds(500));
  test_support::drainEvents();
  EXPECT_EQ(still.current(), before);
  // 128 * (0.25 + 0.5 * 10 / 29) is about 54, the middle of the disc at frame 10. Pixel 96 is
  // three quarters across, where the disc ends its slide, and must still be empty.
  const double x = 128 * (0.25 + 0.5 * 10.0 / 29.0);
  EXPECT_GT(qAlpha(shown.pixel(static_cast<int>(x), 64)), 200);
  EXPECT_EQ(qAlpha(shown.pixel(96, 64)), 0);
}

TEST(StickerArtTest, AnAnimationMovesOnTheClockAndStopsWhileNotPlaying) {
  StickerFiles files;
  FakeClock clock;
  const Sticker s = files.add(QStringLiteral("m"), QStringLiteral("tgs"));
  StickerArt art(files.endpoints, clock);
  art.set(s, 128, false);
  ASSERT_TRUE(wait([&] { return art.state() == StickerArt::State::ready; }));
  EXPECT_TRUE(art.moving());
  const QImage first = art.current();
  clock.advance(std::chrono::milliseconds(200));
  // The clock only makes a new frame due; its render comes back later, so the change is waited for
  // rather than checked at once.
  ASSERT_TRUE(wait([&] { return art.current() != first; }));
  art.setPlaying(false);
  // A frame already on its way may still land; nothing after it.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
  // Taken after the pool and the queue are empty. Taken any earlier, a late frame could replace it
  // and look like movement during the pause.
  const QImage paused = art.current();
  clock.advance(std::chrono::milliseconds(300));
  test_support::drainEvents();
  EXPECT_EQ(art.current(), paused);
}

// Unlike a composition, this kind changes frame as the clock moves, with no wait between the
// advance and the check, and restart puts the first frame back at once.
TEST(StickerArtTest, AnAnimatedWebpPlaysItsFramesAndRestartsFromTheFirst) {
  StickerFiles files;
  FakeClock clock;
  const Sticker s = files.add(QStringLiteral("w"), QStringLiteral("anim"));
  StickerArt art(files.endpoints, clock);
  art.set(s, 128, false);
  ASSERT_TRUE(wait([&] { return art.state() == StickerArt::State::ready; }));
  const QImage first = art.current();
  clock.advance(std::chrono::milliseconds(170));
  EXPECT_NE(art.current(), first);
  art.restart();
  EXPECT_EQ(art.current(), first);
}

// The cache holds 80 compositions ordered from least to most recently asked for. 81 addresses are
// asked for, s0 twice, so that both the limit and the effect of a repeated request show.
TEST(CompositionCache, KeepsTheEightyMostRecentAndDropsFailures) {
  StickerFiles files;
  const QByteArray tgs = F::lottieTgs(1);
  auto url = [](int i) { return QStringLiteral("https://cdn.test/s%1.tgs").arg(i); };
  for (int i = 0; i < 81; ++i) files.files[url(i)] = tgs;
  // Each load runs to its end before the test does.
  int ended = 0;
  // The address is taken by value because the coroutine outlives the call that starts it. The
  // counter is reached through the lambda itself, so both must live until the last load ends,
  // which the wait on ended ensures. Failures are swallowed so that they count as ended too.
  auto ask = [&ended](QString u) -> QCoro::Task<void> {
    try {
      co_await sticker_lottie::stickerComposition(u);
    } catch (...) {
    }
    ++ended;
  };
  for (int i = 0; i < 80; ++i) ask(url(i));
  // Asking again makes it the most recent: the next one drops s1, not s0.
  ask(url(0));
  ask(url(80));
  // Read before any wait: an entry takes its place when it is asked for, not when its download
  // finishes. With s1 dropped and s0 moved up, s2 is now the oldest.
  QStringList held = sticker_lottie::cachedUrls();
  EXPECT_EQ(held.size(), 80);
  EXPECT_TRUE(held.contains(url(0)));
  EXPECT_FALSE(held.contains(url(1)));
  EXPECT_EQ(held.last(), url(80));
  EXPECT_EQ(held.first(), url(2));
  // 82 requests ended, 80 in the loop and two after it, but only 81 addresses were fetched, as
  // both requests for s0 share one download.
  ASSERT_TRUE(wait([&] { return files.asked.size() == 81 && ended == 82; }));

  // A failed download leaves the cache, so the next view fetches again.
  const QString missing = QStringLiteral("https://cdn.test/gone.tgs");
  EXPECT_ANY_THROW(runTask(sticker_lottie::stickerComposition(missing)));
  // The entry may go slightly after the exception arrives, so its removal is waited for; asking
  // sooner could meet the failed entry again.
  ASSERT_TRUE(wait([&] { return !sticker_lottie::cachedUrls().contains(missing); }));
  EXPECT_EQ(files.asked.value(missing), 1);
  EXPECT_ANY_THROW(runTask(sticker_lottie::stickerComposition(missing)));
  EXPECT_EQ(files.asked.value(missing), 2);
  // A good one stays, shared: no second download.
  std::shared_ptr<Composition> c = runTask(sticker_lottie::stickerComposition(url(0)));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->frames(), 30);
  // Equal pointers mean both callers hold the very same composition, not two parsed from the same
  // bytes.
  EXPECT_EQ(runTask(sticker_lottie::stickerComposition(url(0))), c);
  EXPECT_EQ(files.asked.value(url(0)), 1);
}

TEST(CompositionCache, LoadsGzipAndPlainJsonAndRefusesBombsAndOtherJson) {
  const std::optional<QByteArray> plain = sticker_lottie::unpack(F::lottieTgs(1));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(sticker_lottie::looksLikeLottie(*plain));
  // One byte over the inflate limit, yet under 64 KiB when packed, so the refusal has to come from
  // the size after unpacking and not from the download's size.
  const QByteArray bomb = F::gzip(QByteArray(sticker_lottie::kInflateCap + 1, ' '));
  EXPECT_LT(bomb.size(), 64 * 1024);
  EXPECT_FALSE(sticker_lottie::unpack(bomb));
  // Unpacking judges only the gzip stream and its size: a thousand spaces pass here, although they
  // are no animation.
  EXPECT_TRUE(sticker_lottie::unpack(F::gzip(QByteArray(1000, ' '))));
  // Half of the stream unpacks to well under the limit, so it is refused for being cut short, not
  // for its size.
  EXPECT_FALSE(sticker_lottie::unpack(bomb.left(bomb.size() / 2)));
  // Each text misses one demand: op as a string, no layers, an array at the top, no JSON at all,
  // and layers as an object.
  for (const char* json : {R"({"w":1,"h":1,"fr":30,"op":"30","layers":[]})", R"({"w":1,"h":1,"fr":30,"op":30})",
                           R"([1,2])", "not json", R"({"w":1,"h":1,"fr":30,"op":30,"layers":{}})"}) {
    EXPECT_FALSE(sticker_lottie::looksLikeLottie(json)) << json;
  }

  StickerFiles files;
  FakeClock clock;
  struct Case {
    QString name;
    QByteArray bytes;
    StickerArt::State state;
  };
  // "no frames" has all the fields of an animation, but ip and op are both 0, so there is nothing
  // to play and it ends broken as well.
  const QList<Case> cases{
      {"gzip", F::lottieTgs(1), StickerArt::State::ready},
      {"plain", *plain, StickerArt::State::ready},
      {"bomb", bomb, StickerArt::State::broken},
      {"other json", F::gzip(R"({"hello":"world"})"), StickerArt::State::broken},
      {"no frames", R"({"w":10,"h":10,"fr":30,"ip":0,"op":0,"layers":[]})", StickerArt::State::broken},
  };
  for (const Case& c : cases) {
    Sticker s;
    // The case's name serves as the key, which gives each case its own address and keeps it from
    // meeting an earlier case's composition in the cache.
    s.key = c.name;
    s.fmt = QStringLiteral("tgs");
    s.anim = true;
    files.files[s.url(files.endpoints)] = c.bytes;
    StickerArt art(files.endpoints, clock);
    art.set(s, 96, false);
    // Waits for either outcome, so a wrong one fails on the comparison below, with both states
    // printed, instead of running out the wait.
    ASSERT_TRUE(wait([&] { return art.state() != StickerArt::State::loading; })) << c.name.toStdString();
    EXPECT_EQ(art.state(), c.state) << c.name.toStdString();
  }
}

TEST(StickerArtTest, ABrokenPictureShowsTheMarkWithItsTextOnlyFromNinetySix) {
  StickerFiles files;
  FakeClock clock;
  Sticker s;
  s.key = QStringLiteral("lost");
  files.files[s.url(files.endpoints)] = "not a picture";
  for (const double side : {95.0, 96.0}) {
    StickerArt art(files.endpoints, clock);
    art.set(s, side, false);
    ASSERT_TRUE(wait([&] { return art.state() == StickerArt::State::broken; }));
    const QImage shot = painted(art, side);
    // The face sits in the middle; the text, when there, under it.
    EXPECT_GT(inkIn(shot, QRect(side / 2 - 5, side / 2 - 14, 10, 10)), 0);
    // The band starts 14 below the middle, under the face, and stops short of the bottom edge: for
    // a side of 96 it covers rows 62 to 94 of 0 to 95.
    const int below = inkIn(shot, QRect(0, static_cast<int>(side / 2 + 14), static_cast<int>(side), static_cast<int>(side / 2 - 15)));
    if (side < 96) EXPECT_EQ(below, 0);
    else EXPECT_GT(below, 20);
  }
  // Failures are not remembered: the next art downloads again.
  EXPECT_EQ(files.asked.value(s.url(files.endpoints)), 2);
}

TEST(CompositionFrames, ViewsOfOneSizeShareEachRender) {
  StickerFiles files;
  const QString url = QStringLiteral("https://cdn.test/shared.tgs");
  files.files[url] = F::lottieTgs(1);
  std::shared_ptr<Composition> c = runTask(sticker_lottie::stickerComposition(url));
  ASSERT_TRUE(c);
  // Each request names an object that stands for its view; once that object is destroyed, its
  // callback must not run.
  QObject a, b;
  int got = 0;
  c->request(5, QSize(64, 64), &a, [&](const QImage& i) { got += i.isNull() ? 0 : 1; });
  c->request(5, QSize(64, 64), &b, [&](const QImage& i) { got += i.isNull() ? 0 : 1; });
  ASSERT_TRUE(wait([&] { return got == 2; }));
  EXPECT_EQ(c->renders(), 1);
  EXPECT_FALSE(c->ready(5, QSize(64, 64)).isNull());
  // A view gone before its frame came costs no render.
  {
    QObject gone;
    c->request(6, QSize(64, 64), &gone, [](const QImage&) { ADD_FAILURE() << "called after its view went"; });
    c->request(7, QSize(64, 64), &gone, [](const QImage&) { ADD_FAILURE() << "called after its view went"; });
  }
  // A live request made after the abandoned ones gives the test something to wait for, while a
  // wrong call for frames 6 or 7 would report a failure.
  c->request(8, QSize(64, 64), &a, [&](const QImage&) { ++got; });
  ASSERT_TRUE(wait([&] { return got == 3; }));
  // Frames 5 and 8 account for two renders, so just one of the abandoned frames 6 and 7 was
  // rendered and the other was dropped.
  EXPECT_EQ(c->renders(), 3);
}

}  // namespace

namespace {

// Covers the three ways of loading at once: a composition, an animated picture and a still
// thumbnail. All three arts are destroyed right after set, before the event loop has run.
TEST(StickerArtTest, AViewGoneWhileItsStickerLoadsTakesNothingWhenItLands) {
  StickerFiles files;
  FakeClock clock;
  const Sticker tgs = files.add(QStringLiteral("gone1"), QStringLiteral("tgs"));
  const Sticker webp = files.add(QStringLiteral("gone2"), QStringLiteral("anim"));
  const Sticker still = files.add(QStringLiteral("gone3"), QStringLiteral("webp"), true);
  {
    StickerArt a(files.endpoints, clock), b(files.endpoints, clock), c(files.endpoints, clock);
    a.set(tgs, 96, false);
    b.set(webp, 96, false);
    c.set(still, 66, true);
  }
  ASSERT_TRUE(wait([&] { return files.asked.size() == 3; }));
  // Work in the pool ends first and its results are delivered second; in the other order a result
  // could land after the test had stopped looking.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
  // The loads finished for whoever asks next.
  StickerArt again(files.endpoints, clock);
  again.set(tgs, 96, false);
  ASSERT_TRUE(wait([&] { return again.state() == StickerArt::State::ready; }));
  // The new art took the composition whose load the destroyed one had begun, so the file was
  // fetched just once.
  EXPECT_EQ(files.asked.value(tgs.url(files.endpoints)), 1);
}

}  // namespace
