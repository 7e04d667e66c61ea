// The channel card as a chat shows it: the same card read by its sender and
// its receiver, cards of a joined channel, the retry mark of a failed card
// and the copy rule, with pictures in both appearances saved in the build
// folder under channel_gallery as card_*.png.
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "channels/channel_card.h"
#include "channels/channel_card_bubble.h"
#include "home/families/home_message_menu.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "test_support.h"

namespace {

using l10n::L;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::near;

// Written out here instead of being read from the theme, so the painted pixels are compared with
// fixed values.
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
const QColor kRed = QColor::fromRgba(0xFFE53935);
const QString kJoined = QStringLiteral("ch-00000000000a");
const QString kOther = QStringLiteral("ch-00000000000b");

// A public card gets a code and a private one a ticket, never both. The default id is one the
// fixture does not count as joined.
ChannelCard card(bool isPublic, QString id = kOther) {
  ChannelCard c;
  c.channelID = std::move(id);
  c.name = QStringLiteral("Night trains");
  c.subs = 1200;
  c.isPublic = isPublic;
  if (isPublic) c.code = QStringLiteral("trains");
  else c.ticket = QStringLiteral("tk-1");
  c.about = QStringLiteral("Timetables and photos of sleeper services across the continent, every week.");
  return c;
}

// The service the cards' links name.
Endpoints service() { return Endpoints(Endpoints::Config::built()); }

// Tests build args() from a card, paint() them into an image and use layoutOf() to find where each
// part lies in it. Args keep the theme and colours current when they are built, so an appearance
// has to be set before args() is called.
class CardBubble : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    folder = QDir::current().filePath(QStringLiteral("channel_gallery"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The bubbles learn through this callback whether a channel is joined. One id answers yes, so
    // a test picks the joined state by the id it gives the card.
    bubbles.setJoined([](const QString& id) { return id == kJoined; });
  }
  void TearDown() override {
    // Appearance and language outlive a single test, so both are put back here.
    appearance(false);
    l10n::qvApplyLang(std::nullopt);
  }
  static void appearance(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  static ForeignBubbles::Args args(const ChannelCard& c, bool mine, QString status = {}, int checks = 0,
                                   QString sender = {}) {
    TextMessage m;
    m.id = QStringLiteral("m-1");
    m.card = c.toCard();
    m.text = c.fallback(service());
    ForeignBubbles::Args a;
    a.kind = ForeignBubbles::Kind::channelCard;
    a.items = {m};
    a.mine = mine;
    a.time = QStringLiteral("09:41");
    a.status = std::move(status);
    a.checks = checks;
    a.sender = std::move(sender);
    // The side of the chat decides both the skin and the bubble colour. They have to be switched
    // together, or marks would be drawn for the wrong background.
    a.theme = mine ? app_theme::mineSkin(app_theme::currentTheme()) : app_theme::currentTheme();
    a.color = mine ? Zk::mine(*app_theme::currentTheme()) : Zk::theirs(*app_theme::currentTheme());
    return a;
  }
  // The bubble is measured for at most 400 wide and painted 10 in from the top left, hence the
  // image width of 420 and the 20 added to the height. The rectangle comes back through `where`
  // because layout positions are relative to its corner.
  QImage paint(const ForeignBubbles::Args& a, QRectF& where) const {
    const QSizeF s = bubbles.measure(a, 400);
    QImage image(420, static_cast<int>(s.height()) + 20, QImage::Format_ARGB32);
    // A middle grey sets the surroundings apart from the bubble in both appearances.
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&image);
    where = QRectF(10, 10, s.width(), s.height());
    bubbles.paint(p, where, a);
    // Qt requires painting to end before the image is handed on.
    p.end();
    return image;
  }
  // The card is read back out of the message and dereferenced unchecked, so this is for messages
  // whose card can be read. The width must be the one that was painted, or the parts would not
  // line up with the pixels.
  ChannelCardBubbles::Layout layoutOf(const ForeignBubbles::Args& a, const QRectF& r) const {
    return bubbles.layout(a, *ChannelCard::from(a.items.first().card), r.width());
  }

  ChannelCardBubbles bubbles;
  QString folder;
};

TEST_F(CardBubble, TheKindLineAndTheStripTellWhoseTurnItIs) {
  struct Case {
    const char* name;
    ChannelCard card;
    bool mine;
    const char* kind;
    const char* strip;
    bool accent;
  };
  // The kind line depends on public or private and, for a private card, on the side. The strip
  // asks first whether the channel is joined: then it reads the same for all and loses its accent.
  // Otherwise the sender of a private card is told to wait, and the rest get an accented call to
  // act.
  const Case cases[] = {
      {"my private invitation", card(false), true, "私有频道邀请", "等待对方加入", false},
      {"the same invitation received", card(false), false, "邀请你加入私有频道", "加入频道", true},
      {"a public card, either side", card(true), false, "公开频道", "查看频道", true},
      {"my public card", card(true), true, "公开频道", "查看频道", true},
      {"joined, public, mine", card(true, kJoined), true, "公开频道", "已加入，点开查看", false},
      {"joined, private, received", card(false, kJoined), false, "邀请你加入私有频道", "已加入，点开查看", false},
      {"joined, private, mine", card(false, kJoined), true, "私有频道邀请", "已加入，点开查看", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChannelCardBubbles::kindLine(c.card, c.mine), L(QString::fromUtf8(c.kind)));
    const auto strip = bubbles.strip(c.card, c.mine);
    EXPECT_EQ(strip.label, L(QString::fromUtf8(c.strip)));
    EXPECT_EQ(strip.accent, c.accent);
    // The strip is painted as it reads: an accent fill or a faint wash.
    const auto a = args(c.card, c.mine);
    QRectF r;
    const QImage shot = paint(a, r);
    const QRect stripBox = layoutOf(a, r).strip.translated(r.topLeft()).toAlignedRect();
    // The most frequent colour in the strip is its fill, as the label covers less. The comparison
    // works both ways: without an accent the fill must also not come near it.
    EXPECT_EQ(near(dominant(shot, stripBox), kAccent, 12), c.accent);
  }
}

TEST_F(CardBubble, OnlyPlainMessagesWithAChannelCardAreCards) {
  // Each variant below changes one field of this accepted message, so a refusal can be traced to
  // that field.
  TextMessage m = args(card(true), false).items.first();
  EXPECT_EQ(bubbles.cardKind(m), ForeignBubbles::Kind::channelCard);
  EXPECT_TRUE(bubbles.framed(ForeignBubbles::Kind::channelCard));
  TextMessage service = m;
  service.serviceKind = QStringLiteral("joined");
  TextMessage media = m;
  media.mediaKind = QStringLiteral("image");
  TextMessage other = m;
  // The type is right but the id is malformed, so the card is not recognised.
  other.card = QStringLiteral(R"({"type":"channel","channelID":"not-a-channel"})");
  for (const TextMessage& x : {service, media, other}) EXPECT_EQ(bubbles.cardKind(x), std::nullopt);
}

TEST_F(CardBubble, PeerTextStaysWithinItsLinesAndAFaceWithoutAddressIsAnInitial) {
  // The name and about text are far beyond what fits and the face is no web address. The card must
  // then be exactly as tall as an ordinary one, with the about text cut to two lines that end in
  // an ellipsis. The ordinary card's about text is itself a long sentence; a short one might make
  // a lower card.
  ChannelCard c = card(false);
  c.name = QString(5000, QChar(u'长'));
  c.about = QString(400, QChar(u'字'));
  c.face = QStringLiteral("file:///etc/passwd");
  const auto a = args(c, false);
  const double tall = bubbles.measure(a, 400).height();
  EXPECT_EQ(bubbles.measure(args(card(false), false), 400).height(), tall);
  QRectF r;
  const QImage shot = paint(a, r);
  const auto l = layoutOf(a, r);
  EXPECT_EQ(l.aboutLines.size(), 2);
  EXPECT_TRUE(l.aboutLines.last().endsWith(QChar(0x2026)));
  // Twelve above the centre, the probe meets the avatar's fill and not the initial drawn in the
  // middle. Its colour is derived from the name.
  const QPoint centre = (l.avatar.center() + r.topLeft() + QPointF(0, -12)).toPoint();
  EXPECT_TRUE(near(picture_probes::at(shot, centre), Zk::avatarColor(c.name), 8));

  // A blank name is shown, and the avatar named, as "频道".
  c.name = QStringLiteral("  ");
  EXPECT_EQ(ChannelCardBubbles::shownName(c), L(QStringLiteral("频道")));
  const auto blank = args(c, false);
  const QImage unnamed = paint(blank, r);
  const QPoint at = (layoutOf(blank, r).avatar.center() + r.topLeft() + QPointF(0, -12)).toPoint();
  EXPECT_TRUE(near(picture_probes::at(unnamed, at), Zk::avatarColor(L(QStringLiteral("频道"))), 8));
}

TEST_F(CardBubble, TheStampMarksOwnCardsAloneAndTheRedMarkRetries) {
  struct Case {
    const char* name;
    bool mine;
    const char* status;
    int checks;
    bool red, ticks;
  };
  // A failed card also has two checks, to show that the failure mark replaces the ticks. A pending
  // one shows neither. On a received card the status and checks are set but must leave no mark.
  const Case cases[] = {
      {"mine failed", true, "failed", 2, true, false},
      {"mine read", true, "", 2, false, true},
      {"mine pending", true, "pending", 0, false, false},
      {"received, whatever it says", false, "failed", 2, false, false},
  };
  for (const bool dark : {false, true}) {
    appearance(dark);
    const QvTheme& t = *app_theme::currentTheme();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      const auto a = args(card(false), c.mine, QString::fromUtf8(c.status), c.checks,
                          c.mine ? QString() : QStringLiteral("Bob"));
      QRectF r;
      const QImage shot = paint(a, r);
      // Spaces become underscores and commas are dropped, so "received, whatever it says" in dark
      // is saved as card_received_whatever_it_says_dark.png.
      EXPECT_TRUE(shot.save(QDir(folder).filePath(
          QStringLiteral("card_%1_%2.png").arg(QString::fromUtf8(c.name).replace(u' ', u'_').remove(u','),
                                               dark ? "dark" : "light"))));
      EXPECT_TRUE(near(dominant(shot, r.toAlignedRect()), c.mine ? Zk::mine(t) : Zk::theirs(t), 3));
      const auto l = layoutOf(a, r);
      // The mark takes the last 16 of the stamp's width. The box is cut to that part so the time
      // beside it is not counted.
      const QRect mark = QRectF(l.stamp.right() - 16, l.stamp.top(), 16, l.stamp.height())
                             .translated(r.topLeft())
                             .toAlignedRect();
      // Smoothed edges blend into the bubble, so colours match within 30 and a handful of pixels
      // has to be exceeded, not an exact number.
      EXPECT_EQ(countNear(shot, mark, kRed, 30) > 10, c.red);
      EXPECT_EQ(countNear(shot, mark, Zk::accentMine(*a.theme), 30) > 4, c.ticks);
      // Eight in from the right is the middle of the 16 wide mark. A press there retries if the
      // card failed; elsewhere on the card, or without the red mark, it opens the channel.
      const QPointF onMark = r.topLeft() + QPointF(l.stamp.right() - 8, l.stamp.center().y());
      EXPECT_EQ(bubbles.hit(a, r, onMark).kind, c.red ? RowHit::retry : RowHit::open);
      EXPECT_EQ(bubbles.hit(a, r, r.topLeft() + l.name.center()).kind, RowHit::open);
    }
  }
}

TEST_F(CardBubble, OnlyAPublicCardWithItsCodeIsCopied) {
  // Public but without its code, this card has nothing another person could use, so copying gives
  // an empty string just as for a private card.
  ChannelCard noCode = card(true);
  noCode.code.clear();
  struct Case {
    const char* name;
    ChannelCard card;
    bool copied;
  };
  const Case cases[] = {
      {"public with code", card(true), true},
      {"public without code", noCode, false},
      {"private", card(false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextMessage m = args(c.card, false).items.first();
    // What is copied is the card's fallback text, the same text args() puts in the message.
    EXPECT_EQ(HomeMessageMenu::copyTextOf(service(), m), c.copied ? c.card.fallback(service()) : QString());
  }
}

}  // namespace
