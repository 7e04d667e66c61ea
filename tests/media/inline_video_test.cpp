// Inline videos: which layers keep a player and which one plays, and the
// director and layers on the fake clock with fake players.

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "core/clock.h"
#include "core/endpoints.h"
#include "fake_video_player.h"
#include "media/inline_video.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// The middle the picker measures from is y = 500. Distances in the cases are fractions of this
// height, so 0.35 H is 350.
const QSizeF kScreen(400, 1000);  // H = 1000

// A box 200 high whose centre lies `centre` from the top.
QRectF boxAt(double centre, double height = 200) { return {100, centre - height / 2, 200, height}; }

// Each case checks two results: the set of boxes that may hold a player and the single index that
// may play, with -1 for none. In the first case the centres 300 and 550 lie 200 and 50 from the
// middle, so both are kept and index 1 plays.
TEST(PickInlineVideos, KeepsTheNearestAndPlaysTheOneNearestTheMiddle) {
  struct Case {
    const char* what;
    std::vector<std::optional<QRectF>> rects;
    std::vector<bool> current;  // empty: all current
    std::set<int> keep;
    int primary;
  };
  // Visibility is the share of the box's own height: 525 of 750 is 70 %, 575 of 750 about 77 %.
  // For boxes off the screen the gap to the nearer edge counts: the one centred at 1600 starts at
  // 1500, a gap of 500, while tops of 2200 and -1300 leave gaps of 1200 and 1100 and get nothing.
  // A box that merely touches a side edge, such as x from -300 to 0, is not on the screen.
  const Case cases[] = {
      {"two on screen: the nearer the middle plays", {boxAt(300), boxAt(550)}, {}, {0, 1}, 1},
      {"a tie keeps the earlier", {boxAt(400), boxAt(600)}, {}, {0, 1}, 0},
      // 70 % visible (225 of 750 above the top), its centre 0.35 H from the middle.
      {"70 % visible at 0.35 H is kept but does not play", {QRectF(100, -225, 200, 750)}, {}, {0}, -1},
      {"... and plays at 0.3 H", {QRectF(100, -175, 200, 750)}, {}, {0}, 0},
      {"half a screen below is kept when few rank before it", {boxAt(500), boxAt(1600)}, {}, {0, 1}, 0},
      {"... and not when three do", {boxAt(200), boxAt(500), boxAt(800), boxAt(1600)}, {}, {0, 1, 2}, 1},
      {"1.2 screens below gets nothing", {QRectF(100, 2200, 200, 200)}, {}, {}, -1},
      {"above the screen counts its gap too", {QRectF(100, -700, 200, 200), QRectF(100, -1300, 200, 200)}, {}, {0}, -1},
      {"a non-current route never plays", {boxAt(500)}, {false}, {0}, -1},
      {"... and another may", {boxAt(500), boxAt(700)}, {false, true}, {0, 1}, 1},
      {"empty, beside the screen or not measured", {QRectF(100, 500, 0, 100), QRectF(-300, 400, 300, 200), std::nullopt,
                                                     QRectF(400, 400, 100, 100)}, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty list is widened to one true per box, so the picker gets as many page flags as
    // rects.
    const InlinePick pick = pickInlineVideos(c.rects, kScreen, c.current.empty() ? std::vector<bool>(c.rects.size(), true) : c.current);
    EXPECT_EQ(pick.keep, c.keep);
    EXPECT_EQ(pick.primary, c.primary);
  }
}

TEST(PickInlineVideos, KeepsAtMostFour) {
  std::vector<std::optional<QRectF>> rects;
  // Tops run from 0 to 1650 in steps of 150, so the first seven boxes are at least partly on the
  // screen, more than may be kept.
  for (int i = 0; i < 12; ++i) rects.push_back(QRectF(100, i * 150, 200, 140));
  const InlinePick pick = pickInlineVideos(rects, kScreen, std::vector<bool>(rects.size(), true));
  EXPECT_LE(pick.keep.size(), 4u);
  // This also fails when nothing is picked to play, since -1 is not an index that can be kept.
  EXPECT_TRUE(pick.keep.count(pick.primary));
}

// A painted list's cell hosting a layer: its box, its page and its tab.
struct Cell {
  // Empty stands for a cell that has not been measured.
  std::optional<QRectF> rect;
  bool current = true;
  bool ticker = true;
  int repaints = 0;
  // Declared last, so it is destroyed first, while the fields its callbacks read still exist.
  std::unique_ptr<InlineVideoLayer> layer;

  // The callbacks capture this cell, so a test changes what the layer sees by just writing to
  // rect, current or ticker. It also means a placed cell must not move in memory, which is why the
  // fixture holds cells by pointer.
  void place(InlineVideos& director, const QString& url) {
    InlineVideoLayer::Host host;
    host.rect = [this] { return rect; };
    host.routeCurrent = [this] { return current; };
    host.tickerOn = [this] { return ticker; };
    host.changed = [this] { ++repaints; };
    layer = std::make_unique<InlineVideoLayer>(director, std::move(host), url);
  }
};

class InlineDirector : public ::testing::Test {
 protected:
  // The director takes the clock, the service and the players, so these are declared before it.
  // The cells come after it and are destroyed first, taking their layers away while the director
  // is still there.
  InlineDirector() : director(clock, service, players.makers(), [] { return std::optional<QSizeF>(kScreen); }) {}

  // Cells down the screen, 200 high each, from `top`.
  void placeCells(int count, double top = 0, double step = 250) {
    for (int i = 0; i < count; ++i) {
      cells.push_back(std::make_unique<Cell>());
      cells.back()->rect = QRectF(100, top + i * step, 200, 200);
      // Numbering restarts at v0 with each call, so tests can name the first cell's address
      // outright.
      cells.back()->place(director, QStringLiteral("https://media.example/v%1.mp4").arg(i));
    }
  }
  // Lets the queued resumptions of finished loads run, then judges.
  void tick(std::chrono::milliseconds by = 300ms) {
    // Events are drained on both sides of the clock: before, so the judgement sees loads that have
    // ended, and after, so work it queued has run when the test looks. Tests that need a playing
    // video tick twice, as the player is made in the first and expected to play by the second.
    test_support::drainEvents();
    clock.advance(by);
    test_support::drainEvents();
  }
  // The cast holds because the director makes its players through the fakes. The result is null
  // while the layer has no player, so check it before use.
  FakeVideoPlayer* playerOf(const Cell& cell) { return static_cast<FakeVideoPlayer*>(cell.layer->player()); }

  FakeClock clock;
  FakePlayers players;
  const Endpoints service{Endpoints::Config::built()};
  InlineVideos director;
  std::vector<std::unique_ptr<Cell>> cells;
};

TEST_F(InlineDirector, JudgesWithOneTimerExactlyWhileLayersExist) {
  EXPECT_FALSE(director.judging());
  placeCells(3);
  EXPECT_TRUE(director.judging());
  tick(0ms);  // the judgement after the first frame
  // Three layers share the one timer.
  EXPECT_EQ(clock.pendingTimers(), 1);
  EXPECT_EQ(director.layerCount(), 3);
  cells.pop_back();
  cells.pop_back();
  EXPECT_TRUE(director.judging());
  cells.clear();
  EXPECT_FALSE(director.judging());
  // No tick comes between, so the going of the last layer must itself stop the timer.
  EXPECT_EQ(clock.pendingTimers(), 0);
  placeCells(1);
  EXPECT_TRUE(director.judging());
  tick(0ms);
  EXPECT_EQ(clock.pendingTimers(), 1);
}

TEST_F(InlineDirector, PlaysOneMutedLoopingVideoAndNeverHoldsMoreThanFourPlayers) {
  // Tops start at -1500 to 750, and ten steps of 150 bring them to 0 to 2250. Every cell is thus
  // on the screen at some point, and players have to be given up and made anew on the way.
  placeCells(10, -1500);
  for (int step = 0; step < 10; ++step) {
    tick();
    for (const auto& cell : cells) cell->rect = cell->rect->translated(0, 150);  // scrolling
    EXPECT_LE(players.live(), 4) << "step " << step;
    EXPECT_LE(players.playing(), 1) << "step " << step;
  }
  tick();
  // The last shift leaves centres at 100, 350, 600 and 850 on the screen. The one at 600 is
  // nearest the middle and fully visible, so exactly one video has to play.
  EXPECT_EQ(players.playing(), 1);
  for (const auto& p : players.made) {
    if (p->disposed) continue;
    EXPECT_EQ(p->volume, 0);
    EXPECT_TRUE(p->looping);
  }
}

TEST_F(InlineDirector, AHiddenTabOrAnotherPageStopsPlaying) {
  // A top of 400 and a height of 200 put the centre at 500, right in the middle, so position alone
  // never keeps this cell from playing.
  placeCells(1, 400);
  tick();
  tick();
  ASSERT_TRUE(playerOf(*cells[0]) && playerOf(*cells[0])->playing());
  EXPECT_TRUE(cells[0]->layer->wantPlay());

  // A page pushed above: paused, but prepared (the viewer takes over).
  cells[0]->current = false;
  tick();
  ASSERT_TRUE(playerOf(*cells[0]));
  EXPECT_FALSE(playerOf(*cells[0])->playing());

  // Inside a hidden tab it counts as absent: dropped.
  cells[0]->ticker = false;
  tick();
  EXPECT_EQ(cells[0]->layer->player(), nullptr);
  EXPECT_EQ(players.live(), 0);
}

TEST_F(InlineDirector, TheBackgroundPausesAndTheForegroundResumesWithinOneJudgement) {
  placeCells(1, 400);
  tick();
  tick();
  FakeVideoPlayer* player = playerOf(*cells[0]);
  ASSERT_TRUE(player && player->playing());
  director.setApplicationActive(false);
  // Checked without a tick: the pause must not wait for the next judgement.
  EXPECT_FALSE(player->playing());
  tick();
  EXPECT_FALSE(player->playing()) << "judged again in the background";
  director.setApplicationActive(true);
  tick();
  EXPECT_TRUE(player->playing());
  EXPECT_EQ(playerOf(*cells[0]), player) << "the same player goes on";
}

TEST_F(InlineDirector, AFailedUrlIsNotTriedAgainUntilItChanges) {
  players.load = FakeVideoPlayer::Load::fail;
  placeCells(1, 400);
  tick();
  EXPECT_TRUE(cells[0]->layer->failed());
  EXPECT_EQ(players.made.size(), 1u);
  EXPECT_TRUE(players.made[0]->disposed);
  tick();
  tick();
  // Two more judgements find the same failed address in the middle of the screen and must not make
  // another player for it.
  EXPECT_EQ(players.made.size(), 1u);

  players.load = FakeVideoPlayer::Load::succeed;
  cells[0]->layer->setUrl(QStringLiteral("https://media.example/other.mp4"));
  EXPECT_FALSE(cells[0]->layer->failed());
  tick();
  tick();
  EXPECT_EQ(players.made.size(), 2u);
  EXPECT_TRUE(players.made[1]->playing());
}

TEST_F(InlineDirector, OnlyWebAddressesReachANetworkPlayer) {
  for (const char* url : {"file:///home/me/v.mp4", "fd:3", "rtsp://cam.example/v", ""}) {
    SCOPED_TRACE(url);
    cells.clear();
    placeCells(1, 400);
    // The address is replaced before the first tick, so the web address from placeCells never gets
    // a player and the empty list at the end covers all four rounds.
    cells[0]->layer->setUrl(QString::fromLatin1(url));
    tick();
    EXPECT_TRUE(cells[0]->layer->failed());
  }
  EXPECT_TRUE(players.made.empty());
}

TEST_F(InlineDirector, AFinishedDownloadIsPlayedFromItsFile) {
  // The key matches the address placeCells gives its first cell, and it is in place before the
  // judgement that makes the player.
  players.downloads.insert(QStringLiteral("https://media.example/v0.mp4"), QStringLiteral("/cache/v0.mp4"));
  placeCells(1, 400);
  tick();
  ASSERT_EQ(players.made.size(), 1u);
  EXPECT_EQ(players.made[0]->source, QStringLiteral("file:/cache/v0.mp4"));
}

TEST_F(InlineDirector, ABootEndingAfterItsLayerWentDisposesItsPlayer) {
  players.load = FakeVideoPlayer::Load::hold;
  // Tops of 0, 300 and 600 keep all three cells on the screen, so each has a player loading when
  // the test takes its layer's interest away.
  placeCells(3, 0, 300);
  tick();
  ASSERT_EQ(players.made.size(), 3u);
  EXPECT_TRUE(cells[0]->layer->booting());

  // One layer goes (its cell scrolled away), one is dropped (hidden tab),
  // one changes its URL, all while their players load.
  cells[0].reset();
  cells[1]->ticker = false;
  tick();
  EXPECT_FALSE(cells[1]->layer->booting());
  cells[2]->layer->setUrl(QStringLiteral("https://media.example/next.mp4"));
  // All three loads succeed, yet none is wanted any more. There was no tick since the URL changed,
  // so the third cell has not got its new player yet.
  for (int i = 0; i < 3; ++i) players.made[i]->release(true);
  test_support::drainEvents();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(players.made[i]->disposed) << i;
  EXPECT_EQ(cells[1]->layer->player(), nullptr);
  EXPECT_EQ(cells[2]->layer->player(), nullptr);
  EXPECT_FALSE(cells[2]->layer->failed());

  // A load failing after its layer went touches nothing.
  tick();
  // The fourth player belongs to the third cell's new address. The hidden cell gets none and the
  // first is gone, and this load is held as well.
  ASSERT_EQ(players.made.size(), 4u);
  cells[2].reset();
  players.made[3]->release(false);
  test_support::drainEvents();
  EXPECT_TRUE(players.made[3]->disposed);
}

TEST_F(InlineDirector, TheViewerTakesThePositionOnce) {
  placeCells(1, 400);
  tick();
  tick();
  FakeVideoPlayer* player = playerOf(*cells[0]);
  ASSERT_TRUE(player);
  EXPECT_FALSE(cells[0]->layer->shown()) << "nothing drawn before the video moves";
  player->reach(7000);
  EXPECT_TRUE(cells[0]->layer->shown());
  EXPECT_EQ(director.takePosition(QStringLiteral("https://media.example/v0.mp4")), 7000);
  // Taking the position clears it, so a second viewer starts from 0, just as for an address that
  // has no layer.
  EXPECT_EQ(director.takePosition(QStringLiteral("https://media.example/v0.mp4")), 0);
  EXPECT_EQ(director.takePosition(QStringLiteral("https://media.example/none.mp4")), 0);
}

TEST_F(InlineDirector, DrawsTheFrameAndTheMutedBadgeOnlyOnceTheVideoMoves) {
  placeCells(1, 400);
  tick();
  tick();
  QImage canvas(200, 200, QImage::Format_RGB32);
  auto draw = [&] {
    // Each draw starts from black, so red in the second picture cannot be left over from an
    // earlier one.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    cells[0]->layer->paint(painter, QRectF(0, 0, 200, 200), InlineVideoLayer::Fit::cover);
  };
  draw();
  EXPECT_EQ(canvas.pixel(100, 100), QColor(Qt::black).rgb()) << "the thumbnail shows through";
  playerOf(*cells[0])->reach(40);
  draw();
  EXPECT_EQ(canvas.pixel(100, 100), QColor(Qt::red).rgb());
  // The speaker-off badge sits 8 from the left and bottom.
  EXPECT_NE(canvas.pixel(19, 181), QColor(Qt::red).rgb());
  // The corner opposite the badge still shows the plain frame, so the badge did not cover or tint
  // the whole cell.
  EXPECT_EQ(canvas.pixel(190, 10), QColor(Qt::red).rgb());
}

}  // namespace
