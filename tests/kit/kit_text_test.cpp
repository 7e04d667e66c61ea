// Text rules of the view kit: emoji runs, links, mentions, the stamped
// paragraph and the palette's name-derived values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kit/emoji_data.h"
#include "kit/stamped_text.h"
#include "kit/zk_style.h"

using zk_style::Range;

namespace {

// Gathers only the texts of the runs, so a test can join them and compare the result with its
// input.
QStringList texts(const ZkRuns& runs) {
  QStringList out;
  for (const auto& r : runs) out << r.text;
  return out;
}

}  // namespace

TEST(EmojiRuns, SplitsClustersAndKeepsSequencesWhole) {
  ZkTextStyle base;
  // Empty text still gives one run, so whoever lays out the result has at least one to work with.
  EXPECT_EQ(emoji_data::emojiSpans(QString(), base).size(), 1);
  EXPECT_EQ(emoji_data::emojiSpans(QStringLiteral("plain"), base).size(), 1);

  // Each of these three samples consists of several code points but is drawn as one symbol, so
  // splitting by code point would tear it apart.
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");
  const QString keycap = QString::fromUtf8("1\xEF\xB8\x8F\xE2\x83\xA3");
  const ZkRuns runs = emoji_data::emojiSpans(family + flag + QStringLiteral("ab") + keycap, base);
  // Neighbouring emoji share a run, so the family and the flag form the first, "ab" the second and
  // the keycap the third.
  ASSERT_EQ(runs.size(), 3);
  EXPECT_EQ(runs[0].text, family + flag);
  EXPECT_TRUE(runs[0].style.emoji);
  EXPECT_EQ(runs[1].text, QStringLiteral("ab"));
  EXPECT_FALSE(runs[1].style.emoji);
  EXPECT_EQ(runs[2].text, keycap);  // the digit goes with its keycap
  EXPECT_TRUE(runs[2].style.emoji);

  // Symbols that count as emoji, and the text-presentation selector.
  for (const char* s : {"\xC2\xA9", "\xC2\xAE", "\xE3\x80\xB0", "\xE2\x8C\x9A", "\xE2\x9D\xA4\xEF\xB8\x8E"}) {
    EXPECT_TRUE(emoji_data::hasEmoji(QString::fromUtf8(s))) << s;
  }
  // Characters outside ASCII are not emoji for that reason alone.
  EXPECT_FALSE(emoji_data::hasEmoji(QStringLiteral("中文 text")));
}

// Closing brackets and full stops at the end are trimmed off a link. An address without a scheme
// gets https, or http if it is a bare IP address, while a scheme already there is kept as typed,
// capitals included. The shape alone decides, so report.pdf counts as a link and a.b does not. In
// a mail address, only the part behind the @ is found.
TEST(Links, FindsTrimsAndTargets) {
  struct Case {
    const char* text;
    QStringList found;
    QStringList targets;
  };
  const QList<Case> cases{
      {"see (https://a.com/x).", {"https://a.com/x"}, {"https://a.com/x"}},
      {"https://a.com/\xE4\xBD\xA0\xE5\xA5\xBD next", {"https://a.com/\xE4\xBD\xA0\xE5\xA5\xBD"}, {}},
      {"go 10.0.0.1:8080/p?q=1 now", {"10.0.0.1:8080/p?q=1"}, {"http://10.0.0.1:8080/p?q=1"}},
      {"example.com", {"example.com"}, {"https://example.com"}},
      {"HTTPS://X.ORG/A", {"HTTPS://X.ORG/A"}, {"HTTPS://X.ORG/A"}},
      {"a.b is no link", {}, {}},
      {"open report.pdf", {"report.pdf"}, {"https://report.pdf"}},
      {"mail bob@mail.example.org", {"mail.example.org"}, {}},
      {"\xE8\xAE\xBF\xE9\x97\xAE" "abc.com\xE3\x80\x82", {"abc.com"}, {}},
      // The rule's whitespace is Unicode's: an ideographic space ends a link.
      {"https://a.com/x\xE3\x80\x80tail", {"https://a.com/x"}, {}},
      {"https://a.com/x\xC2\xA0tail", {"https://a.com/x"}, {}},
  };
  for (const Case& c : cases) {
    // Decoded first, because start and end count QString characters and not bytes.
    const QString text = QString::fromUtf8(c.text);
    QStringList found;
    QStringList targets;
    for (const auto& l : zk_style::findLinks(text)) {
      found << l.text;
      targets << zk_style::linkTarget(l.text);
      // The end is exclusive: cutting the text from start to end must give exactly the link's own
      // text.
      EXPECT_EQ(text.mid(l.start, l.end - l.start), l.text);
    }
    QStringList want;
    for (const auto& f : c.found) want << QString::fromUtf8(f.toUtf8());
    EXPECT_EQ(found, want) << c.text;
    // An empty target list means that the targets are not checked in this case, not that there are
    // none.
    if (!c.targets.isEmpty()) {
      EXPECT_EQ(targets, c.targets) << c.text;
    }
  }
}

TEST(Links, EmojiEndsALinkAndTappableMentionsStayWhole) {
  ZkTextStyle base;
  ZkTextStyle mention = base;
  mention.weight = 500;
  // The name behind the @ looks like a domain on purpose, so it could be taken for a link. The
  // range 0 to 6 covers "@a.com" with its @.
  const QString text = QString::fromUtf8("@a.com hi https://x.io/a\xF0\x9F\x98\x80/b");
  const QList<Range> ranges{{0, 6}};
  auto linkStyle = [](const ZkTextStyle& s) {
    ZkTextStyle l = s;
    l.underline = true;
    return l;
  };
  // A tappable mention is one target and never becomes a link.
  ZkRuns runs = zk_style::linkSpans(zk_style::mentionSpans(text, ranges, base, mention, {"u1"}, true), linkStyle);
  ASSERT_GE(runs.size(), 4);
  EXPECT_TRUE(runs[0].mention);
  EXPECT_EQ(runs[0].mentionId, QStringLiteral("u1"));
  EXPECT_TRUE(runs[0].link.isEmpty());
  QStringList links;
  for (const auto& r : runs)
    if (!r.link.isEmpty()) links << r.text;
  // The link stops in front of the emoji, and the "/b" behind it does not become part of it or a
  // link of its own.
  EXPECT_EQ(links, QStringList{QStringLiteral("https://x.io/a")});

  // Without a tap the mention's text is open to links.
  runs = zk_style::linkSpans(zk_style::mentionSpans(text, ranges, base, mention, {"u1"}, false), linkStyle);
  links.clear();
  for (const auto& r : runs)
    if (!r.link.isEmpty()) links << r.text;
  EXPECT_EQ(links, (QStringList{QStringLiteral("a.com"), QStringLiteral("https://x.io/a")}));
  // However the runs are split, joined together they must give the input again, with nothing lost
  // or doubled.
  EXPECT_EQ(texts(runs).join(QString()), text);
}

TEST(Mentions, RangesPreferLongestNamesWithoutWordBoundaries) {
  // "Al" is listed first and also fits the start of "@Alice", so longer names must be tried before
  // shorter ones. The ranges include the @ and exclude the end: "@Alice" runs from 3 to 9 and
  // "@Al" from 14 to 17.
  EXPECT_EQ(zk_style::mentionRanges(QStringLiteral("hi @Alice and @Al"), {"Al", "Alice"}),
            (QList<Range>{{3, 9}, {14, 17}}));
  // Letters directly before the @ or after the name do not prevent a match.
  EXPECT_EQ(zk_style::mentionRanges(QStringLiteral("x@Alicex"), {"Alice"}), (QList<Range>{{1, 7}}));
  // A name of nothing but spaces is skipped, or an @ followed by two spaces would count as a
  // mention.
  EXPECT_TRUE(zk_style::mentionRanges(QStringLiteral("@  x"), {"  "}).isEmpty());
  // Spaces around a name belong to it: "@ Bo " is five characters long, hence 0 to 5.
  EXPECT_EQ(zk_style::mentionRanges(QStringLiteral("@ Bo x"), {" Bo "}), (QList<Range>{{0, 5}}));
  EXPECT_TRUE(zk_style::mentionRanges(QStringLiteral("@nobody"), {"Alice"}).isEmpty());
}

TEST(Mentions, DisplayRewritesToCurrentNames) {
  // Each entry pairs an id with the name as it stands in the text; the callback gives the name
  // that id has now.
  const QList<QPair<QString, QString>> entries{{"u1", "old"}};
  auto d = zk_style::mentionDisplay(QStringLiteral("@old hi"), entries,
                                    [](const QString&) { return QStringLiteral("New"); });
  EXPECT_EQ(d.text, QStringLiteral("@New hi"));
  // The range is counted in the rewritten text, not in the original.
  EXPECT_EQ(d.ranges, (QList<Range>{{0, 4}}));
  EXPECT_EQ(d.ids, QStringList{"u1"});
  // A blank current name keeps the old one in place, and it is still marked as a mention. "@x" has
  // no entry, so it gets no range.
  d = zk_style::mentionDisplay(QStringLiteral("@old hi @x"), entries, [](const QString&) { return QStringLiteral("  "); });
  EXPECT_EQ(d.text, QStringLiteral("@old hi @x"));
  EXPECT_EQ(d.ranges, (QList<Range>{{0, 4}}));
}

TEST(Palette, AvatarColourAndInitial) {
  // Fixed colours pin the mapping from name to colour, so a person keeps the same avatar colour.
  // An empty name has a colour too.
  EXPECT_EQ(Zk::avatarColor(QString()), QColor::fromRgba(0xFFE17076));
  EXPECT_EQ(Zk::avatarColor(QStringLiteral("ab")), QColor::fromRgba(0xFFEE7AAE));
  EXPECT_EQ(Zk::initial(QString()), QStringLiteral("?"));
  EXPECT_EQ(Zk::initial(QStringLiteral("   ")), QStringLiteral("?"));
  // The leading space is skipped and the letter is raised to a capital.
  EXPECT_EQ(Zk::initial(QStringLiteral(" bob")), QStringLiteral("B"));
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  // The initial is the first visible symbol, not the first code unit, so a joined emoji comes back
  // whole.
  EXPECT_EQ(Zk::initial(family + QStringLiteral("x")), family);

  QvTheme unset;
  // A theme with no bubble colour of its own falls back to a fixed one, chosen by its dark flag.
  EXPECT_EQ(Zk::mine(unset), QColor::fromRgba(0xFFDDEDFF));
  unset.dark = true;
  EXPECT_EQ(Zk::mine(unset), QColor::fromRgba(0xFF1F5BCE));
}

// The tail corner is 6 or the bubble's radius, whichever is smaller: radius 4 gives 4 all round,
// radius 18 gives 6 at the tail. The flag decides whether the tail is the third corner or the
// fourth.
TEST(BubbleCorners, TailNeverExceedsRadius) {
  auto k = zk_style::zkBubbleRadius(true, 4.0);
  EXPECT_EQ(k, (zk_style::Corners{4, 4, 4, 4}));
  k = zk_style::zkBubbleRadius(true, 18.0);
  EXPECT_EQ(k, (zk_style::Corners{18, 18, 6, 18}));
  k = zk_style::zkBubbleRadius(false, 18.0);
  EXPECT_EQ(k, (zk_style::Corners{18, 18, 18, 6}));
}

TEST(StampedText, ArrangesTheStampByTheRealTextEnd) {
  const QSizeF stamp(40, 16);
  // Fits on the last line.
  auto g = StampedText::arrange(300, QSizeF(100, 20), stamp, 100);
  EXPECT_TRUE(g.stampInline);
  // The text ends at 100, and a gap of 10 and a stamp of 40 bring the width to 150, well within
  // 300. The stamp starts at 110, its bottom edge 1 above the bottom of the text: 20 - 16 - 1 = 3.
  EXPECT_EQ(g.size, QSizeF(150, 20));
  EXPECT_EQ(g.stampAt, QPointF(110, 3));
  // Ends within gap + stamp of the limit: the stamp goes below, overlapping by 1.
  g = StampedText::arrange(300, QSizeF(295, 40), stamp, 260);
  EXPECT_FALSE(g.stampInline);
  EXPECT_EQ(g.size, QSizeF(295, 56));
  EXPECT_EQ(g.stampAt.y(), 39);
  // Unbounded always fits; a width that is not a number never does.
  EXPECT_TRUE(StampedText::arrange(std::numeric_limits<double>::infinity(), QSizeF(1e4, 20), stamp, 1e4).stampInline);
  // A comparison with NaN is false, so the test for fitting must be written so that false means
  // below.
  EXPECT_FALSE(StampedText::arrange(std::nan(""), QSizeF(10, 20), stamp, 10).stampInline);
  // Empty text.
  g = StampedText::arrange(300, QSizeF(0, 20), stamp, 0);
  // The gap is kept even without text: 0 + 10 + 40 = 50.
  EXPECT_EQ(g.size.width(), 50);
}

TEST(StampedText, LaysOutRealText) {
  ZkTextStyle style;
  style.height = 1.25;
  const QSizeF stamp(40, 16);
  StampedText one({ZkRun{QStringLiteral("hello"), style}}, stamp);
  const auto& g1 = one.layout(400);
  EXPECT_TRUE(g1.stampInline);
  // One line of text, so the width is the text plus gap and stamp. The slack of 1 leaves room for
  // rounding in the font's measurements.
  EXPECT_NEAR(g1.size.width(), g1.body.width() + 10 + 40, 1.0);

  // Many lines with a short last line: width is the widest line and the
  // stamp stands at the paragraph's right edge.
  StampedText many({ZkRun{QStringLiteral("a fairly long line of words that wraps around several times here ok"), style}},
                   stamp);
  const auto& g2 = many.layout(160);
  // Makes sure the text really wrapped at 160, otherwise the checks below would say nothing about
  // several lines.
  EXPECT_GT(g2.body.height(), 40);
  EXPECT_LE(g2.size.width(), 160);
  // The stamp's right edge meets the right edge of the whole block, wherever the last line ends.
  EXPECT_NEAR(g2.stampAt.x() + 40, g2.size.width(), 0.01);

  // A trailing line break leaves an empty last line where the stamp fits.
  StampedText broken({ZkRun{QStringLiteral("line\n"), style}}, stamp);
  const auto& g3 = broken.layout(400);
  EXPECT_TRUE(g3.stampInline);
  // The last line is the empty one behind the break, so its end is 0 and not the end of "line".
  EXPECT_EQ(g3.lastEnd, 0);
  // More than one line's height, so the empty line takes up room in the body.
  EXPECT_GT(g3.body.height(), 30);
}
