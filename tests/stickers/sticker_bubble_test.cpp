/*
 * Checks how sticker messages are drawn and how they answer taps. The first tests paint single
 * rows into an image and then ask the bubble object for its layout, hits and artwork, so a row has
 * to be painted before its artwork is looked up. The last two put a whole conversation pane on
 * screen and click or resize it. Animation and tap delays run on a fake clock that the tests
 * advance, while loading the artwork is awaited on the real event loop.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QStyleHints>
#include <QTest>

#include "../conversation/conv_fixture.h"
#include "conversation/conversation.h"
#include "conversation/message_list.h"
#include "conversation/sticker_bubbles.h"
#include "core/clock.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "sticker_fakes.h"
#include "stickers/sticker_view.h"
#include "test_support.h"

using l10n::L;

namespace {

// Waits in real time for loading to finish; the fake clock stands still meanwhile, so an animation
// does not move on during the wait.
bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }

// `mine` swaps sender and receiver. The text is the sticker's fallback, and the sticker itself
// travels in the card.
TextMessage stickerMessage(const QString& id, const Sticker& s, bool mine, const QString& status = QString()) {
  TextMessage m = conv_test::message(id, mine ? QStringLiteral("me") : QStringLiteral("ann"),
                                     mine ? QStringLiteral("ann") : QStringLiteral("me"), s.fallback(), 1);
  m.card = s.toCard();
  m.localStatus = status;
  return m;
}

ForeignBubbles::Args argsOf(const TextMessage& m, bool mine, int checks = 0) {
  ForeignBubbles::Args a;
  a.kind = ForeignBubbles::Kind::sticker;
  a.items = {m};
  a.mine = mine;
  a.time = QStringLiteral("12:30");
  a.checks = checks;
  a.status = m.localStatus;
  a.theme = app_theme::defaultTheme(false);
  return a;
}

// Measures at a width of 400 and paints with a margin of 10 on each side. `box` hands back the
// painted rectangle, so that layout and hit tests use the same coordinates. Several tests call
// this only for its effect on the bubbles and ignore the picture.
QImage paintedRow(const StickerBubbles& b, const ForeignBubbles::Args& a, QRectF* box = nullptr) {
  const QSizeF s = b.measure(a, 400);
  QImage image(static_cast<int>(s.width()) + 20, static_cast<int>(s.height()) + 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  const QRectF rect(10, 10, s.width(), s.height());
  b.paint(p, rect, a);
  if (box) *box = rect;
  return image;
}

TEST(StickerBubble, TheStampShowsTheRingTheRetryMarkOrTheTicks) {
  StickerFiles files;
  FakeClock clock;
  StickerBubbles bubbles(files.endpoints, clock);
  const Sticker s = files.add(QStringLiteral("st"), QStringLiteral("webp"));
  // The stamp pill's pictures differ by state; only the failed one has a
  // mark a tap reaches.
  QHash<QString, QImage> stamps;
  struct Case {
    QString name, status;
    int checks;
  };
  // The last case pairs a pending status with two ticks, to show that the status wins over the
  // checks.
  for (const Case& c : {Case{"pending", "pending", 0}, Case{"failed", "failed", 0}, Case{"sent", "", 1},
                        Case{"read", "", 2}, Case{"pendingChecked", "pending", 2}}) {
    const TextMessage m = stickerMessage(c.name, s, true, c.status);
    const ForeignBubbles::Args a = argsOf(m, true, c.checks);
    QRectF rect;
    const QImage row = paintedRow(bubbles, a, &rect);
    const StickerBubbles::Layout l = bubbles.layout(a, rect);
    EXPECT_NEAR(l.stamp.right(), l.sticker.right() - 2, 0.01);
    EXPECT_NEAR(l.stamp.bottom(), l.sticker.bottom() - 2, 0.01);
    // Cut to whole pixels around the stamp, so the comparisons below cover the pill and little
    // else of the row.
    stamps[c.name] = row.copy(l.stamp.toAlignedRect());
    // Probes 8 pixels in from the stamp's right edge at half its height, where the failed state
    // has its retry mark.
    const RowHit hit = bubbles.hit(a, rect, l.stamp.topRight() + QPointF(-8, l.stamp.height() / 2));
    EXPECT_EQ(hit.kind == RowHit::retry, c.name == u"failed") << c.name.toStdString();
  }
  EXPECT_NE(stamps["sent"], stamps["read"]);
  EXPECT_NE(stamps["pending"], stamps["sent"]);
  // A pending sticker shows its ring and no ticks, whatever the checks say.
  EXPECT_EQ(stamps["pending"], stamps["pendingChecked"]);
  // The failed mark is red.
  const QImage failed = stamps["failed"];
  // One clearly red pixel on the stamp's middle line is enough; the limits leave room for smoothed
  // edges.
  bool red = false;
  for (int x = 0; x < failed.width(); ++x) {
    const QColor c = failed.pixelColor(x, failed.height() / 2);
    red = red || (c.red() > 180 && c.green() < 100 && c.blue() < 100);
  }
  EXPECT_TRUE(red);
}

TEST(StickerBubble, DoubleTapRestartsOnlyAnimatedStickers) {
  StickerFiles files;
  FakeClock clock;
  StickerBubbles bubbles(files.endpoints, clock);
  const Sticker still = files.add(QStringLiteral("still"), QStringLiteral("webp"));
  const Sticker webp = files.add(QStringLiteral("webp"), QStringLiteral("anim"));
  const Sticker tgs = files.add(QStringLiteral("tgs"), QStringLiteral("tgs"));
  const TextMessage ms = stickerMessage("ms", still, false);
  const TextMessage mw = stickerMessage("mw", webp, false);
  const TextMessage mt = stickerMessage("mt", tgs, false);
  // Painting creates the artwork that `artOf` and `replay` work on below.
  for (const TextMessage* m : {&ms, &mw, &mt}) paintedRow(bubbles, argsOf(*m, false));
  EXPECT_FALSE(bubbles.replay("ms"));
  EXPECT_EQ(bubbles.replays("ms"), 0);

  StickerArt* art = bubbles.artOf("mw");
  ASSERT_TRUE(wait([&] { return art->state() == StickerArt::State::ready; }));
  const QImage first = art->current();
  // Moves far enough to leave the first frame; otherwise the return to it after the replay would
  // prove nothing.
  clock.advance(std::chrono::milliseconds(170));
  ASSERT_NE(art->current(), first);
  EXPECT_TRUE(bubbles.replay("mw"));
  paintedRow(bubbles, argsOf(mw, false));
  // The artwork is fetched again after the replay and repaint, because the earlier pointer may no
  // longer be the one in use.
  ASSERT_TRUE(wait([&] { return bubbles.artOf("mw")->state() == StickerArt::State::ready; }));
  EXPECT_EQ(bubbles.artOf("mw")->current(), first);

  StickerArt* lottie = bubbles.artOf("mt");
  ASSERT_TRUE(wait([&] { return lottie->state() == StickerArt::State::ready; }));
  EXPECT_TRUE(bubbles.replay("mt"));
  EXPECT_EQ(bubbles.replays("mt"), 1);
  paintedRow(bubbles, argsOf(mt, false));
  // Replaying a Lottie sticker gives the row a new artwork object. The old pointer is only
  // compared here and must not be dereferenced.
  EXPECT_NE(bubbles.artOf("mt"), lottie);
  EXPECT_EQ(bubbles.artOf("mt")->prepares(), 1);
}

TEST(StickerBubble, RowsOffScreenStopAndResumeWhenPaintedAgain) {
  StickerFiles files;
  FakeClock clock;
  StickerBubbles bubbles(files.endpoints, clock);
  const Sticker webp = files.add(QStringLiteral("w2"), QStringLiteral("anim"));
  const TextMessage a = stickerMessage("a", webp, false);
  const TextMessage b = stickerMessage("b", webp, false);
  paintedRow(bubbles, argsOf(a, false));
  paintedRow(bubbles, argsOf(b, false));
  // Both messages carry the same sticker, yet each plays on its own, so the count is two.
  ASSERT_TRUE(wait([&] { return bubbles.playing() == 2; }));
  // Only `a` stays on screen.
  for (int i = 0; i < 4; ++i) {
    // Four steps of 100 ms with only `a` repainted: a row that is no longer painted is taken as
    // off screen and stops, but keeps its artwork.
    clock.advance(std::chrono::milliseconds(100));
    paintedRow(bubbles, argsOf(a, false));
  }
  EXPECT_EQ(bubbles.playing(), 1);
  EXPECT_FALSE(bubbles.artOf("b")->playing());
  paintedRow(bubbles, argsOf(b, false));
  EXPECT_TRUE(bubbles.artOf("b")->playing());
}

TEST(StickerBubble, TheQuoteOfADeletedMessageTakesNoTap) {
  StickerFiles files;
  FakeClock clock;
  StickerBubbles bubbles(files.endpoints, clock);
  const Sticker s = files.add(QStringLiteral("q"), QStringLiteral("webp"));
  const TextMessage m = stickerMessage("q", s, true);
  // The second text is the translated notice for a deleted message, and that text alone makes the
  // quote ignore taps.
  for (const QString& text : {QStringLiteral("the quoted words"), L(QStringLiteral("原消息已删除"))}) {
    ForeignBubbles::Args a = argsOf(m, true);
    a.quoteName = QStringLiteral("Ann");
    a.quoteStamp = text;
    // Uses the full width of 400 and not the measured one, so the alignment check below can see an
    // own message's quote sit at the right edge.
    const QRectF rect(0, 0, 400, bubbles.measure(a, 400).height());
    const StickerBubbles::Layout l = bubbles.layout(a, rect);
    ASSERT_FALSE(l.quote.isNull());
    EXPECT_LE(l.quote.width(), StickerBubbles::kQuoteMax);
    EXPECT_NEAR(l.sticker.top(), l.quote.bottom() + 4, 0.01);
    EXPECT_NEAR(l.quote.right(), rect.right(), 0.01);
    const bool tappable = bubbles.hit(a, rect, l.quote.center()).kind == RowHit::quote;
    EXPECT_EQ(tappable, text == QStringLiteral("the quoted words"));
  }
}

// The list around the bubble: a tap opens the pack, at once for a still
// sticker and only once a double tap can no longer come for an animated one.
TEST(StickerBubble, ATapOpensThePackAfterTheDoubleTapIntervalOnAnAnimatedSticker) {
  StickerFiles files;
  FakeClock clock;
  const Sticker still = files.add(QStringLiteral("s1"), QStringLiteral("webp"));
  const Sticker anim = files.add(QStringLiteral("a1"), QStringLiteral("anim"));
  ConversationInputs in = conv_test::inputsFor(conv_test::Kind::friendChat);
  in.messages = {stickerMessage("m1", still, false), stickerMessage("m2", anim, false)};
  // The second message gets a later place and time, so the still sticker stays in row 0 and the
  // animated one in row 1.
  in.messages[1].seq = 2;
  in.messages[1].sendTime += 1000;
  QStringList opened;
  in.onOpenPack = [&](const QString& pack) { opened << pack; };
  Conversation pane(in, nullptr, clock);
  pane.resize(420, 700);
  pane.show();
  test_support::drainEvents();
  auto* list = qobject_cast<MessageList*>(pane.part("messageListSlot"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rowCount(), 2);
  auto centreOf = [&](int i) { return list->bodyRect(i)->center().toPoint(); };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(0));
  EXPECT_EQ(opened, QStringList{StickerFiles::kPack});
  opened.clear();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(1));
  EXPECT_TRUE(opened.isEmpty());
  // The interval comes from the platform's settings, so the test does not depend on a fixed
  // number; one millisecond more puts the clock past it.
  clock.advance(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1));
  EXPECT_EQ(opened, QStringList{StickerFiles::kPack});
  // While messages are being selected, a tap opens nothing.
  opened.clear();
  in.selected = {QStringLiteral("m1")};
  pane.setInputs(in);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(0));
  // Gives a delayed tap ample time to fire, so the empty list does not just mean that it was
  // checked too early.
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(opened.isEmpty());
}

TEST(StickerBubble, TheStickerSideFollowsTheWindowAcrossSevenHundred) {
  StickerFiles files;
  FakeClock clock;
  const Sticker s = files.add(QStringLiteral("side"), QStringLiteral("webp"));
  ConversationInputs in = conv_test::inputsFor(conv_test::Kind::friendChat);
  in.messages = {stickerMessage("m1", s, false)};
  Conversation pane(in, nullptr, clock);
  // The switch at 700 is in unscaled units, so the width is multiplied by the scale and the
  // heights are divided by it again.
  pane.resize(699 * ZkRoute::scale(), 700);
  pane.show();
  test_support::drainEvents();
  auto* list = qobject_cast<MessageList*>(pane.part("messageListSlot"));
  ASSERT_NE(list, nullptr);
  const double scale = ZkRoute::scale();
  EXPECT_NEAR(list->bodyRect(0)->height() / scale, 164, 1);
  // `resize` takes whole pixels and cuts the fraction, which could land just under 700; the extra
  // pixel keeps the width on the upper side. The row then grows from 164 to 184.
  pane.resize(700 * scale + 1, 700);
  test_support::drainEvents();
  EXPECT_NEAR(list->bodyRect(0)->height() / scale, 184, 1);
}

}  // namespace
