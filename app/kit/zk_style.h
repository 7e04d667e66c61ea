#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QPair>
#include <QString>

#include "core/notifier.h"
#include "kit/app_theme.h"
#include "kit/stamped_text.h"

// A two-colour gradient that settings rows, tiles and lock pages paint
// their icon squares with.
struct ZkTone {
  QColor from;
  QColor to;

  // From top-left to bottom-right of `rect`.
  QLinearGradient gradient(const QRectF& rect) const;

  static const ZkTone blue, indigo, orange, grey, pink, red, teal, green;
};

// The palette: every view takes its colours from here, each a pair chosen
// by the brightness of the theme the view paints under.
class Zk {
 public:
  static bool darkOf(const QvTheme& t) { return t.dark; }

  static QColor line(const QvTheme& t);
  static QColor surface(const QvTheme& t);
  static QColor sub(const QvTheme& t);
  static QColor ink(const QvTheme& t);
  static QColor theirs(const QvTheme& t);
  static QColor mine(const QvTheme& t);
  static QColor accent(const QvTheme& t);
  static QColor accentMine(const QvTheme& t);
  static QColor field(const QvTheme& t);
  static QColor faint(const QvTheme& t);
  static QColor page(const QvTheme& t);
  static QColor card(const QvTheme& t);
  static QColor hover(const QvTheme& t);
  static QColor hoverWash(const QvTheme& t);
  static QColor pick(const QvTheme& t);

  // Fixed colours.
  static QColor brand() { return QColor::fromRgba(0xFF1A7FFB); }
  static QColor danger() { return QColor::fromRgba(0xFFE53935); }
  static QColor deletedGrey() { return QColor::fromRgba(0xFF9AA4AE); }
  static QColor stampGrey() { return QColor::fromRgba(0xFF8893A3); }
  // The brand gradient from the top-left to the bottom-right of `rect`.
  static QLinearGradient brandGradient(const QRectF& rect);

  static const std::array<QColor, 7>& avatarColors();
  static QColor avatarColor(const QString& name);
  static int avatarColorIndex(const QString& name);
  static QString initial(const QString& name);
};

// The typed style table: sizes and fonts of the kit's views, in logical
// pixels. Paint code reads these instead of scattering numbers.
namespace zk_metrics {

struct Bubble {
  double maxWidth = 480;
  QMarginsF padding{10, 6, 10, 4};
  double marginTight = 4, marginFar = 56, marginNear = 12, marginVertical = 2;
  double bodySize = 15.5, lineHeight = 1.25;
  double stampSize = 11, stampIcon = 16, spinner = 12, spinnerStroke = 1.6;
  double senderSize = 13, senderGap = 2;
  double noticeIcon = 16, noticeGap = 3;
  double quoteSize = 13, quoteRadius = 8, quoteBorder = 3;
  QMarginsF quotePadding{8, 4, 8, 4};
  double quoteGap = 4;
  double tail = 6;
};
inline constexpr Bubble bubble{};

struct Row {
  double tile = 30, tileGap = 14, titleSize = 16, subtitleSize = 13, valueSize = 15, valueMax = 170;
  double chevron = 22, minHeight = 52;
  QMarginsF padding{14, 8, 10, 8};
};
inline constexpr Row row{};

struct Group {
  double radius = 16, titleSize = 13, titleGap = 12;
};
inline constexpr Group group{};

struct AppBar {
  double height = 52, leading = 52, backIcon = 24, titleSize = 17;
  int titleWeight = 600;
  // The title keeps at least this much clear of either edge, so it stays
  // centred whether or not the bar has a back button.
  double titleSide = 60;
  double actionsEnd = 8, actionGap = 4;
};
inline constexpr AppBar appBar{};

// A post of the friends' feed and one still on its way.
struct MomentCard {
  QMarginsF padding{14, 12, 14, 12};
  double avatarRadius = 21, avatarGap = 10;
  double nameSize = 15, authorNameSize = 16, nameLineHeight = 1.35;
  int nameWeight = 600;
  double textSize = 16, textLineHeight = 1.4;
  int foldLines = 6;
  double toggleSize = 15;
  int toggleWeight = 500;
  double smallSize = 13, audienceIcon = 15, footerHeight = 22, footerGap = 10;
  double moreWidth = 34, moreHeight = 22, moreRadius = 4, moreIcon = 20;
  double boxRadius = 4, heartIcon = 15, heartGap = 4, lineSize = 15, lineHeight = 1.35;
  QMarginsF boxPadding{8, 6, 8, 6};
  double dividerGap = 5;
  double nameGap = 4, gap = 8, linkHeight = 60;
  double ring = 12, ringStroke = 1.6;
};
inline constexpr MomentCard momentCard{};

}  // namespace zk_metrics

namespace zk_style {

// A font of the kit's text families at `size` logical pixels.
QFont font(double size, int weight = 400);
// A text style in one call.
ZkTextStyle textStyle(QColor color, double size, int weight = 400, double height = 0);

// Corner radii of a bubble: top-left, top-right, bottom-right, bottom-left.
struct Corners {
  double topLeft, topRight, bottomRight, bottomLeft;
  bool operator==(const Corners&) const = default;
};
Corners zkBubbleRadius(bool mine, std::optional<double> round = {}, std::optional<double> tail = {});
// The outline of `r` with these corners, each capped at half the shorter side.
QPainterPath cornersPath(const QRectF& r, const Corners& k);

QColor bubbleSelectionColor(const QvTheme& t, bool mine);
QColor linkColor(const QvTheme& t, bool mine = false);
QColor mentionColor(const QvTheme& t, bool mine = false);

// The name the service gives deleted accounts, in any language.
bool isDeletedName(const QString& name);
// Decode width of an avatar picture for a radius and device pixel ratio.
int avatarPixels(double radius, double devicePixelRatio);

// Links found in plain text.
struct FoundLink {
  int start = 0;
  int end = 0;
  QString text;
  bool operator==(const FoundLink&) const = default;
};
QList<FoundLink> findLinks(const QString& text);
QString linkTarget(const QString& link);
// Splits plain runs into plain runs and link runs; `styleFor` maps a run's
// style to its link style.
ZkRuns linkSpans(const ZkRuns& spans, const std::function<ZkTextStyle(const ZkTextStyle&)>& styleFor);

// Mentions: ranges are [start, end) in UTF-16 units.
using Range = QPair<int, int>;
QList<Range> mentionRanges(const QString& text, const QStringList& names);

struct MentionDisplay {
  QStringList ids;
  QList<Range> ranges;
  QString text;
};
// `entries`: (user ID, name as written after "@"); `nameOf` gives the
// member's current name or "".
MentionDisplay mentionDisplay(const QString& text, const QList<QPair<QString, QString>>& entries,
                              const std::function<QString(const QString&)>& nameOf);
// Runs of a text with its mentions in `mentionStyle`. With `tappable` a
// mention with an ID is one tap target.
ZkRuns mentionSpans(const QString& text, const QList<Range>& ranges, const ZkTextStyle& base,
                    const ZkTextStyle& mentionStyle, const QStringList& ids, bool tappable);

}  // namespace zk_style
