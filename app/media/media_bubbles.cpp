/*
 * Measures, paints and hit-tests photo, video, album and file bubbles. The rules in
 * media_bubble_rules choose sizes and layers; this code turns them into rectangles and strokes.
 * measure() gives a row its size, and paint(), hit() and cells() then rebuild the same layout from
 * the rectangle they are given, so the arithmetic has to agree in both directions. What is known
 * of a message's picture lives in seen_, filled by resolve() and read through seen(). Loads run
 * asynchronously: picture() and askFrame() start them, and their endings update seen_ and call
 * tell(), which asks for a new measure only when a bubble's ratio was just learned.
 */
#include "media/media_bubbles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/l10n.h"
#include "kit/stamped_text.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "media/download_center.h"
#include "media/file_views.h"
#include "media/files.h"
#include "media/media_origin.h"
#include "media/visual_media.h"

using l10n::L;
namespace R = media_bubble_rules;
using Load = R::Load;
using Mark = R::VisualStack::Mark;

namespace {

constexpr double kSide = 10;           // the caption's and sender line's side padding
constexpr double kCaptionSize = 15.5;  // the caption
constexpr double kStampSize = 11;
constexpr double kQuoteSize = 13;
// Not used by the painting here: cells() hands both radii to its caller, while album cells are
// clipped to plain rectangles and a single picture to the bubble's outline.
constexpr double kPictureRadius = 14, kCellRadius = 6;
constexpr double kFileThumb = 46;
// Twice kFileThumb; paintFile() passes it to each thumbnail provider it builds.
constexpr int kFileDecode = 92;

const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
// Black at alpha 0x8C, that is 140 of 255 or about 55 %, so white text stays readable on a bright
// picture.
const QColor kPill = QColor::fromRgba(0x8C000000);

bool isVideo(const TextMessage& m) { return m.mediaKind == QLatin1String("video"); }

// Rounded up so that a box sized from it is not a fraction too narrow; the painters still add 1 to
// the text rectangle against clipping.
double textW(const QFont& f, const QString& s) { return std::ceil(QFontMetricsF(f).horizontalAdvance(s)); }
double lineH(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

// The stamp row: views, "已编辑 ", the time and the state mark.
struct StampFace {
  QString views, time, status;
  bool edited = false;
  int ticks = 0;
  bool onMedia = false;
  QColor color, doubleTick;

  // Collects what the stamp shows. With `onMedia` the stamp lies on the dark pill over a picture
  // and is white whatever the theme; otherwise it sits in the caption and takes the bubble's
  // colours.
  static StampFace of(const ForeignBubbles::Args& a, bool onMedia) {
    StampFace s;
    s.views = a.views;
    s.time = a.time;
    s.status = a.status;
    s.edited = a.edited;
    // Ticks belong to one's own messages; for others the count is forced to 0, which also keeps
    // markWidth() from reserving room for them.
    s.ticks = a.mine ? a.checks : 0;
    s.onMedia = onMedia;
    const bool dark = a.theme && a.theme->dark;
    if (onMedia) s.color = Qt::white;
    else if (dark && a.mine) s.color = QColor(255, 255, 255, 178);
    else s.color = Zk::stampGrey();
    s.doubleTick = onMedia ? QColor(Qt::white) : Zk::accentMine(*a.theme);
    return s;
  }
  QString words() const { return (edited ? L(QStringLiteral("已编辑 ")) : QString()) + time; }
  // The gap plus the mark, and it must match the offsets in paint(): 4 + 12 for the turning ring,
  // 2 + 16 for the icons. A status outranks the ticks, so a pending message with two ticks takes
  // 16, not 18.
  double markWidth() const {
    if (status == QLatin1String("pending")) return 4 + 12;
    if (status == QLatin1String("failed") || ticks > 0) return 2 + 16;
    return 0;
  }
  // The same sum that paint() walks through with x: 14 for the eye, 2 gap, the count, 4 gap, then
  // the words and the mark. A view count 10 wide, words 30 wide and one tick give 30 + 30 + 18 =
  // 78. The height is at least 16 so that the icons fit.
  QSizeF size() const {
    const QFont f = zk_style::font(kStampSize);
    double w = 0;
    if (!views.isEmpty()) w += 14 + 2 + textW(f, views) + 4;
    w += textW(f, words()) + markWidth();
    return QSizeF(w, std::max(16.0, lineH(f)));
  }
  // Paints with its top left at `at`; answers the retry mark's rect.
  QRectF paint(QPainter& p, QPointF at, double turn) const {
    const QFont f = zk_style::font(kStampSize);
    const double h = size().height();
    double x = at.x();
    p.save();
    p.setFont(f);
    p.setPen(color);
    if (!views.isEmpty()) {
      zk_icons::paint(p, zk_icons::Icon::eye, QRectF(x, at.y() + (h - 14) / 2, 14, 14), color);
      // The eye's 14 plus its gap of 2, as counted in size().
      x += 16;
      p.drawText(QRectF(x, at.y(), textW(f, views) + 1, h), Qt::AlignLeft | Qt::AlignVCenter, views);
      x += textW(f, views) + 4;
    }
    const QString w = words();
    p.setPen(color);
    p.drawText(QRectF(x, at.y(), textW(f, w) + 1, h), Qt::AlignLeft | Qt::AlignVCenter, w);
    x += textW(f, w);
    QRectF retry;
    if (status == QLatin1String("pending")) {
      const QRectF ring(x + 4, at.y() + (h - 12) / 2, 12, 12);
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
      // the ring turn clockwise. `turn` is in whole turns: 0.25 starts at -1440, a quarter further
      // on. The arc spans 270°, and the inset of 0.8 is half the pen, which keeps the stroke
      // inside the 12 × 12 box.
      p.drawArc(ring.adjusted(0.8, 0.8, -0.8, -0.8), static_cast<int>(-turn * 360 * 16), 270 * 16);
    } else if (status == QLatin1String("failed")) {
      // Set for a failed message alone; in the other cases the answer is a null rect. hit() finds
      // this mark again as the last 16 of the stamp's width, so nothing may be drawn to its right.
      retry = QRectF(x + 2, at.y() + (h - 16) / 2, 16, 16);
      zk_icons::paint(p, zk_icons::Icon::error, retry,
                      onMedia ? QColor::fromRgba(0xFFFF8A80) : QColor::fromRgba(0xFFE53935));
    } else if (ticks > 0) {
      const QRectF mark(x + 2, at.y() + (h - 16) / 2, 16, 16);
      if (ticks == 1) zk_icons::paint(p, zk_icons::Icon::check, mark, onMedia ? QColor(Qt::white) : color);
      else zk_icons::paint(p, zk_icons::Icon::doubleCheck, mark, doubleTick);
    }
    p.restore();
    return retry;
  }
};

// A child on the dark translucent plate: radius 9, padding 7 × 3.
QRectF pillAround(QSizeF content, QPointF topLeft) { return QRectF(topLeft, content + QSizeF(14, 6)); }
// Leaves the painter without a pen; whoever writes on the plate sets one afterwards.
void paintPill(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(kPill);
  p.drawRoundedRect(r, 9, 9);
}

void paintSpinner(QPainter& p, QPointF centre, double side, double stroke, double turn) {
  p.save();
  p.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // `side` is the outer diameter, stroke included: 28 with a stroke of 2.4 gives an arc rectangle
  // of 25.6.
  const QRectF r(centre.x() - side / 2 + stroke / 2, centre.y() - side / 2 + stroke / 2, side - stroke, side - stroke);
  p.drawArc(r, static_cast<int>(-turn * 360 * 16), 270 * 16);
  p.restore();
}

// The failure marks: a crossed-out camera for videos, a broken picture for photos.
void paintFailureMark(QPainter& p, QPointF centre, bool video) {
  p.save();
  // The marks are drawn on a 24 × 24 grid and enlarged 1.5 times to 36 × 36; moving back by 18
  // first centres them. The scale also widens the pen, from 1.6 to 2.4.
  p.translate(centre - QPointF(18, 18));
  p.scale(36.0 / 24.0, 36.0 / 24.0);
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (video) {
    p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    QPainterPath lens;
    lens.moveTo(15.5, 10.5);
    lens.lineTo(21.5, 7);
    lens.lineTo(21.5, 17);
    lens.lineTo(15.5, 13.5);
    p.drawPath(lens);
    p.drawLine(QPointF(3, 3), QPointF(21, 21));
  } else {
    QPainterPath frame;
    frame.moveTo(11, 3.5);
    frame.lineTo(3.5, 3.5);
    frame.lineTo(3.5, 20.5);
    frame.lineTo(9.5, 20.5);
    frame.moveTo(14, 3.5);
    frame.lineTo(20.5, 3.5);
    frame.lineTo(20.5, 20.5);
    frame.lineTo(12.5, 20.5);
    // The crack between the halves.
    frame.moveTo(11, 3.5);
    frame.lineTo(13, 8.5);
    frame.lineTo(10.5, 12.5);
    frame.lineTo(13, 16.5);
    frame.lineTo(11.5, 20.5);
    p.drawPath(frame);
    p.drawEllipse(QPointF(16.5, 8), 1.5, 1.5);
    QPainterPath hill;
    hill.moveTo(3.5, 17);
    hill.lineTo(7, 13);
    hill.lineTo(10, 16);
    p.drawPath(hill);
  }
  p.restore();
}

void paintPlayMark(QPainter& p, QPointF centre, double side) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 110));
  p.drawEllipse(centre, side / 2, side / 2);
  // The triangle is laid out for a disc of 44; the album's 36 gives k = 0.82. It reaches 6 to the
  // left and 10 to the right, which brings its centroid, at -0.67, close to the disc's centre.
  const double k = side / 44.0;
  QPainterPath tri;
  tri.moveTo(centre + QPointF(-6 * k, -9 * k));
  tri.lineTo(centre + QPointF(10 * k, 0));
  tri.lineTo(centre + QPointF(-6 * k, 9 * k));
  tri.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(tri);
  p.restore();
}

void paintBrokenCover(QPainter& p, const QRectF& box, bool compact) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 153));
  p.drawRect(box);
  const QFont f = zk_style::font(compact ? 11 : 13, 600);
  p.setFont(f);
  p.setPen(Qt::white);
  const QString text = L(QStringLiteral("打不开这个文件"));
  const QRectF room = box.adjusted(6, 0, -6, 0);
  const QFontMetricsF fm(f);
  // Room for two lines around the centre. The text is first elided to twice the line width and
  // then wrapped into the band, so a long translation ends in an ellipsis.
  const double two = 2 * fm.height();
  const QRectF band(room.left(), box.center().y() - two / 2, room.width(), two);
  p.drawText(band, Qt::AlignCenter | Qt::TextWordWrap, fm.elidedText(text, Qt::ElideRight, 2 * room.width()));
  p.restore();
}

// The picture whole inside `box` (contain) or filling it (cover).
QRectF fitted(QSizeF picture, const QRectF& box, bool cover) {
  // An empty size would divide by zero below.
  if (picture.isEmpty()) return box;
  // For a 400 × 300 picture and a 46 × 46 box, contain takes the smaller factor 0.115 and gives 46
  // × 34.5; cover takes the larger, 0.153, and gives about 61 × 46. A covering result overhangs
  // the box, so its caller sets a clip first.
  const double k = cover ? std::max(box.width() / picture.width(), box.height() / picture.height())
                         : std::min(box.width() / picture.width(), box.height() / picture.height());
  const QSizeF s = picture * k;
  return QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
}

// Three box blurs in a row come close to a Gaussian of `sigma`.
void boxBlur(QImage& img, int radius) {
  // A radius of 0 would average each pixel with itself alone.
  if (radius < 1) return;
  const int w = img.width(), h = img.height();
  // One row or column of results. They can't go straight into the image, because the sliding
  // window still has to subtract the old values it has passed.
  std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> QRgb& {
        // Past either end the border pixel repeats, so the edges neither darken nor turn
        // transparent.
        i = std::clamp(i, 0, n - 1);
        return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i] : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
      };
      // The sums of alpha, red, green and blue over the window around pixel 0. Moving the window
      // costs one pixel in and one out, so the work per pixel does not grow with the radius.
      int sum[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        const QRgb c = at(i);
        sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
      }
      const int span = 2 * radius + 1;
      // With radius 1 and the values 10, 40, 70 the first sum is 10 + 10 + 40 = 60, giving 20.
      // Then 10 leaves and 70 enters: 120 gives 40. Then 10 leaves and the repeated 70 enters: 180
      // gives 60.
      for (int i = 0; i < n; ++i) {
        // Averaging raw channels suits the premultiplied image that haze() passes: no colour sum
        // exceeds the alpha sum, so the result remains a valid premultiplied pixel.
        line[static_cast<size_t>(i)] = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
        const QRgb out = at(i - radius), in = at(i + radius + 1);
        sum[0] += qAlpha(in) - qAlpha(out), sum[1] += qRed(in) - qRed(out);
        sum[2] += qGreen(in) - qGreen(out), sum[3] += qBlue(in) - qBlue(out);
      }
      for (int i = 0; i < n; ++i) at(i) = line[static_cast<size_t>(i)];
    }
  };
  // A two-dimensional box blur splits into a pass along the rows and one along the columns.
  pass(true);
  pass(false);
}

// The caption's runs: mentions, then links, in the caption's style.
ZkRuns captionRuns(const ForeignBubbles::Args& a, const QString& shown, int shift) {
  const QvTheme& t = *a.theme;
  const ZkTextStyle base = zk_style::textStyle(t.dark ? QColor(Qt::white) : QColor::fromRgba(0xFF15202D),
                                               kCaptionSize, 400, 1.25);
  // Starts from the caption's style so that size and line height stay equal along the line; colour
  // and weight are what set a mention apart.
  ZkTextStyle mention = base;
  mention.color = zk_style::mentionColor(t, a.mine);
  mention.weight = 500;
  QList<zk_style::Range> ranges;
  QStringList ids;
  for (int i = 0; i < a.mentionRanges.size(); ++i) {
    // The ranges count from the start of the untrimmed text, so the leading space removed by
    // trimming is taken off. In "  @Ann hi" the range 2..6 with shift 2 becomes 0..4.
    const int s = a.mentionRanges[i].first - shift, e = a.mentionRanges[i].second - shift;
    // A range that begins in the trimmed space, runs past the shown text or is empty is dropped
    // whole. Its id is skipped with it, which keeps `ranges` and `ids` in step.
    if (s < 0 || e > shown.size() || s >= e) continue;
    ranges << zk_style::Range(s, e);
    // value() gives an empty id when there are fewer ids than ranges.
    ids << a.mentionIds.value(i);
  }
  const ZkRuns runs = zk_style::mentionSpans(shown, ranges, base, mention, ids, true);
  const QColor link = zk_style::linkColor(t, a.mine);
  // The link style is made from the run it falls in, so only colour and underline change.
  return zk_style::linkSpans(runs, [link](const ZkTextStyle& s) {
    ZkTextStyle out = s;
    out.color = link;
    out.underline = true;
    return out;
  });
}

// The shown caption and where it starts in the display text.
QPair<QString, int> trimmedWithShift(const QString& text) {
  // Counts the leading space that trimmed() removes, since the mention ranges need it. For a text
  // of nothing but spaces the count is the whole length and the shown text is empty.
  int start = 0;
  while (start < text.size() && text[start].isSpace()) ++start;
  return {text.trimmed(), start};
}

}  // namespace

// Where the parts of a photo, video or album bubble stand, from its top left.
struct MediaBubbles::Layout {
  QSizeF size;
  // A null rect means the part is absent; painting and hit testing both test for that.
  QRectF sender, quote, picture, caption;
  // Filled for albums, in the order of the items, so a cell's index is also its item's.
  std::vector<QRectF> cells;
  bool hasCaption = false;
  StampedText text;
  StampedText::Geometry geometry;
  StampFace stamp;
  QRectF stampAt;  // the stamp's own box; over the picture inside its pill
  // Null when there is a caption, as the stamp then stands in the text.
  QRectF pill;
  QString quoteText;
};

MediaBubbles::MediaBubbles(const Endpoints& endpoints, DownloadCenter* downloads, QObject* parent)
    : QObject(parent), endpoints_(endpoints), downloads_(downloads) {
  if (downloads) {
    // The slot is not told which download changed, so it reports all file rows noted by
    // measureFile(). Before a file row has been measured there is nobody to tell.
    connect(downloads, &DownloadCenter::changed, this, [this] {
      // The status line may grow: the rows are measured again.
      if (!fileRows_.isEmpty()) tell(QStringList(fileRows_.begin(), fileRows_.end()), true);
    });
  }
}

MediaBubbles::~MediaBubbles() = default;

// ---------------------------------------------------------------- resolving

MediaBubbles::Seen& MediaBubbles::seen(const TextMessage& m, bool probe) const {
  // Finds or creates the record of a message's picture. `probe` matters only when the record is
  // resolved anew: it lets a late video frame repaint the row without measuring it again, which
  // suits albums, whose cells don't depend on a picture's ratio.
  const QString key = visual_media::mediaCacheKey(m);
  // The address stands for the bytes' identity and is only compared here, which saves comparing
  // whole pictures.
  const char* bytes = m.localBytes ? m.localBytes->constData() : nullptr;
  auto it = seen_.find(m.id);
  if (it == seen_.end()) {
    // The entry must exist before resolve() runs, because that may reach picture(), which looks up
    // the media key by message id.
    it = seen_.insert(m.id, Seen{});
    resolve(*it, m, probe);
  } else if (it->url != m.mediaURL || it->key != key || it->bytes != bytes) {
    // Only a new picture makes the bubble look again; ticks and texts only repaint.
    resolve(*it, m, probe);
  }
  return *it;
}

void MediaBubbles::resolve(Seen& s, const TextMessage& m, bool probe) const {
  // Taken before the record is reset. The last decoded picture, or the one kept from an earlier
  // change, is carried over so that an album cell can go on showing it while the new one loads.
  QImage previous = s.source ? s.source->cached() : QImage();
  if (previous.isNull()) previous = s.previous;
  // Clears the ratio, the source and the failed-frame flag together, so nothing of the former
  // picture leaks into the new one.
  s = Seen{};
  s.previous = std::move(previous);
  s.id = m.id;
  s.url = m.mediaURL;
  s.key = visual_media::mediaCacheKey(m);
  s.bytes = m.localBytes ? m.localBytes->constData() : nullptr;
  s.video = isVideo(m);
  // The size in the message wins, provided both sides are at least 1: 1920 × 1080 gives 1.78. It
  // is shared under the media key; without it, a ratio already learned for that key is used.
  if (m.mediaWidth >= 1 && m.mediaHeight >= 1) {
    s.ratio = static_cast<double>(m.mediaWidth) / static_cast<double>(m.mediaHeight);
    visual_media::keepRatio(s.key, *s.ratio);
  } else {
    s.ratio = visual_media::ratioOf(s.key);
  }
  if (s.video) {
    // A cached frame makes the picture available at once. Otherwise the source stays empty, which
    // picture() reports as Load::none, until askFrame() ends.
    if (const auto frame = visual_media::cachedFrame(s.key)) {
      s.source = visual_media::frameProviderOf(s.key, *frame);
      if (!s.ratio && frame->height > 0) s.ratio = static_cast<double>(frame->width) / frame->height;
      if (s.ratio) visual_media::keepRatio(s.key, *s.ratio);
    } else {
      // The task starts right away and runs on without its handle being kept; its result arrives
      // through seen_ and tell().
      askFrame(m, probe);
    }
    return;
  }
  // Local bytes are stored under the media key, so that a later state of the message without them
  // still finds them. An empty array counts as no bytes.
  QByteArray bytes = m.localBytes.value_or(QByteArray());
  if (!bytes.isEmpty()) visual_media::keepSentBytes(s.key, bytes);
  else bytes = visual_media::sentBytesOf(s.key).value_or(QByteArray());
  s.source = visual_media::photoOf(s.key, bytes, m.mediaURL);
  // The size probe: the picture's own size once it is decoded.
  if (!s.ratio && s.source) picture(s.source, s.id, nullptr);
}

// Fetches a video's frame and files it with the bubble. The message is taken by value because the
// coroutine outlives the caller's reference.
QCoro::Task<void> MediaBubbles::askFrame(TextMessage message, bool probe) const {
  // Taken before the wait: this painter may be destroyed meanwhile, and the check after co_await
  // must come before any member is touched.
  const AliveToken alive = alive_.token();
  ++framesAsked_;
  const QString id = message.id;
  const QString key = visual_media::mediaCacheKey(message);
  // The frame lands in the shared cache whoever waits for it.
  const std::optional<visual_media::VideoFrame> frame = co_await visual_media::videoFrameOf(media_, message, endpoints_);
  if (!alive) co_return;
  // Looked up afresh, since seen_ may have changed during the wait. If the entry is gone or shows
  // another picture, the frame may still teach the shared ratio but must not touch the bubble.
  auto it = seen_.find(id);
  if (it == seen_.end() || it->key != key) {
    // Other bubbles of the same video take their size at once.
    if (frame && frame->width > 0 && frame->height > 0 && !visual_media::ratioOf(key)) {
      visual_media::keepRatio(key, static_cast<double>(frame->width) / frame->height);
    }
    co_return;
  }
  Seen& s = *it;
  bool relayout = false;
  // A frame without width or height counts as failed; it could give no ratio.
  if (!frame || frame->width <= 0 || frame->height <= 0) {
    s.frameFailed = true;
  } else {
    s.source = visual_media::frameProviderOf(key, *frame);
    // A known ratio is kept even if the frame's differs, so a bubble already laid out does not
    // jump. Only a ratio learned here asks for a new measure, and not for a probe.
    if (!s.ratio) {
      s.ratio = static_cast<double>(frame->width) / frame->height;
      relayout = !probe;
    }
    visual_media::keepRatio(key, *s.ratio);
  }
  // Also told after a failure, so that the bubble can show its mark.
  tell({id}, relayout);
}

Load MediaBubbles::picture(const PictureRef& source, const QString& id, QImage* out) const {
  // Answers the state of a source and starts its load when needed, so merely asking has an effect.
  // The order is: in memory, failed, already loading, new. `out` is written only with Load::ready.
  if (!source) return Load::none;
  const QImage now = source->cached();
  if (!now.isNull()) {
    if (out) *out = now;
    // A picture already in memory tells its size at once.
    auto it = seen_.find(id);
    // The source must still be the entry's own; otherwise the size of another picture could become
    // this bubble's ratio.
    if (it != seen_.end() && !it->ratio && it->source == source && now.height() > 0) {
      it->ratio = static_cast<double>(now.width()) / now.height();
      visual_media::keepRatio(it->key, *it->ratio);
    }
    return Load::ready;
  }
  // Failures are remembered by key, because a caller may pass a new provider object with each
  // paint; without this, every repaint would start the load again.
  if (source->failed() || failed_.contains(source->key())) return Load::failed;
  // Loads are joined by key as well: a second bubble with the same picture is added to the waiting
  // ids instead of loading it twice.
  auto it = loading_.find(source->key());
  if (it != loading_.end()) {
    it->ids.insert(id);
    return Load::loading;
  }
  Waiting w;
  w.ids.insert(id);
  const auto seenIt = seen_.constFind(id);
  // Kept from the start of the load, as the bubble may show something else by its end. Without a
  // record the key is empty, and loaded() then learns no ratio.
  w.mediaKey = seenIt != seen_.constEnd() ? seenIt->key : QString();
  // Entered before load() is called, so that even an immediate answer finds its waiting bubbles.
  loading_.insert(source->key(), w);
  ++loads_;
  const QString key = source->key();
  // The context is this painter: a load ending after it went calls nothing.
  source->load(
      const_cast<MediaBubbles*>(this), [this, key](const QImage& img) { loaded(key, img, !img.isNull()); },
      [this, key] { loaded(key, QImage(), false); });
  return Load::loading;
}

void MediaBubbles::loaded(const QString& providerKey, const QImage& image, bool ok) const {
  // Removed before tell(), so that a repaint does not find the picture still loading.
  const Waiting w = loading_.take(providerKey);
  if (!ok) failed_.insert(providerKey);
  bool relayout = false;
  if (ok && image.width() > 0 && image.height() > 0) {
    const double ratio = static_cast<double>(image.width()) / image.height();
    // Learned for the key the load started with, whatever the bubbles show now.
    if (!w.mediaKey.isEmpty() && !visual_media::ratioOf(w.mediaKey)) visual_media::keepRatio(w.mediaKey, ratio);
    for (const QString& id : w.ids) {
      auto it = seen_.find(id);
      // Skips bubbles that are gone, show another picture by now or already have a ratio. Any left
      // over get their true shape here, and only then are the rows measured again.
      if (it == seen_.end() || it->key != w.mediaKey || it->ratio) continue;
      it->ratio = ratio;
      relayout = true;
    }
  }
  // All waiting bubbles are told, after a failure too; if no size changed they are merely
  // repainted.
  tell(QStringList(w.ids.begin(), w.ids.end()), relayout);
}

// Asking is not free of effects: a message seen for the first time may start a load or a frame
// request.
std::optional<double> MediaBubbles::ratioOf(const TextMessage& message) const { return seen(message, false).ratio; }

// ------------------------------------------------------------------ layout

R::VisualInputs MediaBubbles::inputsOf(const Args& a, const Seen& s) const {
  // value(0) yields a default message for an empty list instead of reading past its end.
  const TextMessage& m = a.items.value(0);
  R::VisualInputs in;
  in.video = s.video;
  in.hasUrl = !m.mediaURL.isEmpty();
  in.status = a.status;
  in.frameFailed = s.frameFailed;
  // Starts the load if none is under way, so even a question about the stack sets the picture
  // going.
  in.picture = picture(s.source, s.id, nullptr);
  in.seconds = m.mediaSeconds;
  in.hasCaption = !R::visualCaption(a.caption, m).isEmpty();
  return in;
}

R::VisualStack MediaBubbles::stackOf(const Args& a) const {
  if (a.items.isEmpty()) return {};
  return R::visualStack(inputsOf(a, seen(a.items.first(), false)));
}

namespace {

// The sender line, quote box and caption every framed bubble shares.
void headParts(const ForeignBubbles::Args& a, double width, bool hasQuote, const QString& quoteText, double& y,
               QRectF& sender, QRectF& quote) {
  // Places the sender line and quote box from the top and moves `y` to where the next part begins.
  // A part that is missing keeps its null rect and takes no height.
  if (!a.sender.isEmpty()) {
    const double h = lineH(zk_style::font(13, 600));
    sender = QRectF(kSide, 6, width - 2 * kSide, h);
    y = sender.bottom() + (hasQuote ? 0 : 6);
  }
  if (hasQuote) {
    const QFont nf = zk_style::font(kQuoteSize, 600), tf = zk_style::font(kQuoteSize);
    // The padding: 5 above the text, where painting begins, and 5 below.
    double h = 10;
    if (!a.quoteName.isEmpty()) h += lineH(nf);
    if (!quoteText.isEmpty()) {
      // The width left for text: 8 outside on both sides, the bar of 3, then 8 before and 6 after
      // the text. paintFrameAndHead() arrives at the same width; if they differed, the measured
      // lines would not match the drawn ones.
      const double inner = width - 16 - 3 - 14;
      const QRectF b = QFontMetricsF(tf).boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, quoteText);
      // A long quote counts as two lines at most, as many as are painted.
      h += std::min(b.height(), 2 * lineH(tf));
    }
    quote = QRectF(8, y + 6, width - 16, h);
    y = quote.bottom() + 6;
  }
}

}  // namespace

MediaBubbles::Layout MediaBubbles::visualLayout(const Args& a, double offered) const {
  Layout l;
  const TextMessage& m = a.items.value(0);
  const Seen& s = seen(m, false);
  // The picture sets the bubble's width; sender, quote and caption adapt to it.
  const QSizeF box = R::visualBoxSize(s.ratio, R::visualAvailable(offered, a.withAvatar));
  const double width = box.width();
  const bool hasQuote = R::visualHasQuote(a.quoteName, m);
  l.quoteText = a.quoteStamp;
  double y = 0;
  headParts(a, width, hasQuote, l.quoteText, y, l.sender, l.quote);
  l.picture = QRectF(0, y, width, box.height());
  y = l.picture.bottom();
  // The text goes in untrimmed because the mention ranges count from its real start. The choice
  // between caption and message text must agree with visualCaption(), which the layer rules use.
  const auto [shown, shift] = trimmedWithShift(a.caption.trimmed().isEmpty() ? m.text : a.caption);
  l.hasCaption = !shown.isEmpty();
  // Without a caption the stamp moves onto the picture and turns white.
  l.stamp = StampFace::of(a, !l.hasCaption);
  const QSizeF stamp = l.stamp.size();
  if (l.hasCaption) {
    // The text is given the stamp's size, and its layout answers where the stamp goes.
    l.text = StampedText(captionRuns(a, shown, shift), stamp);
    l.geometry = l.text.layout(width - 2 * kSide);
    l.caption = QRectF(kSide, y + 6, width - 2 * kSide, l.geometry.size.height());
    l.stampAt = QRectF(l.caption.topLeft() + l.geometry.stampAt, stamp);
    y = l.caption.bottom() + 5;
  } else {
    // The pill is the stamp plus 14 × 6 of padding and stays 6 from the right and bottom edges. A
    // 40 × 16 stamp on a picture 340 wide and 255 high gives a 54 × 22 pill at x 280, 227 below
    // the picture's top.
    l.pill = pillAround(stamp, QPointF(l.picture.right() - 6 - stamp.width() - 14,
                                       l.picture.bottom() - 6 - stamp.height() - 6));
    // Steps over the pill's padding of 7 × 3.
    l.stampAt = QRectF(l.pill.topLeft() + QPointF(7, 3), stamp);
  }
  l.size = QSizeF(width, y);
  return l;
}

MediaBubbles::Layout MediaBubbles::albumLayout(const Args& a, double offered) const {
  Layout l;
  const double W = R::albumWidth(offered, a.withAvatar);
  // The album shows its items' own quote text, not the row's quote line.
  l.quoteText = R::albumQuoteText(a.items);
  const bool hasQuote = !a.quoteName.isEmpty() || !l.quoteText.isEmpty();
  double y = 0;
  headParts(a, W, hasQuote, l.quoteText, y, l.sender, l.quote);
  const int n = static_cast<int>(a.items.size());
  // The grid counts from its own top left, so the cells are moved down below the sender and quote.
  // It has at most nine cells, even for a longer list of items.
  for (const QRectF& c : R::albumGrid(n, W)) l.cells.push_back(c.translated(0, y));
  l.picture = QRectF(0, y, W, R::albumGridHeight(n, W));
  y = l.picture.bottom();
  // Makes the choice of albumCaption() but keeps the leading space, which the mention ranges are
  // counted with.
  QString text = a.caption;
  if (text.trimmed().isEmpty()) {
    for (const TextMessage& x : a.items) {
      if (!x.text.trimmed().isEmpty()) {
        text = x.text;
        break;
      }
    }
  }
  const auto [shown, shift] = trimmedWithShift(text);
  l.hasCaption = !shown.isEmpty();
  l.stamp = StampFace::of(a, !l.hasCaption);
  const QSizeF stamp = l.stamp.size();
  if (l.hasCaption) {
    l.text = StampedText(captionRuns(a, shown, shift), stamp);
    l.geometry = l.text.layout(W - 2 * kSide);
    l.caption = QRectF(kSide, y + 6, W - 2 * kSide, l.geometry.size.height());
    l.stampAt = QRectF(l.caption.topLeft() + l.geometry.stampAt, stamp);
    y = l.caption.bottom() + 5;
  } else if (!l.cells.empty()) {
    // The stamp sits in the corner of the last cell, which is the album's bottom right.
    const QRectF last = l.cells.back();
    l.pill = pillAround(stamp, QPointF(last.right() - 6 - stamp.width() - 14, last.bottom() - 6 - stamp.height() - 6));
    l.stampAt = QRectF(l.pill.topLeft() + QPointF(7, 3), stamp);
  }
  l.size = QSizeF(W, y);
  return l;
}

QSizeF MediaBubbles::measure(const Args& a, double maxWidth) const {
  if (a.items.isEmpty()) return {};
  switch (a.kind) {
    case Kind::visual: return visualLayout(a, maxWidth).size;
    case Kind::album: {
      // Looks up the pictures of the visible items while measuring, which can start frame requests
      // before the first paint. The layout itself needs none of the answers.
      for (const TextMessage& x : a.items.mid(0, R::kAlbumMax)) seen(x, true);
      return albumLayout(a, maxWidth).size;
    }
    case Kind::file: return measureFile(a, maxWidth);
    default: return {};
  }
}

// ------------------------------------------------------------------- paint

QImage MediaBubbles::haze(QSizeF size, bool dark, double dpr) const {
  // Drawn at a quarter of the size: the blur leaves nothing finer to keep.
  const QSize small(std::max(1, static_cast<int>(std::ceil(size.width() * dpr / 4))),
                    std::max(1, static_cast<int>(std::ceil(size.height() * dpr / 4))));
  // Bubbles of equal reduced size and theme share one image.
  const QString key = QStringLiteral("%1x%2:%3").arg(small.width()).arg(small.height()).arg(dark);
  auto it = hazes_.constFind(key);
  if (it != hazes_.constEnd()) return *it;
  QImage img(small, QImage::Format_ARGB32_Premultiplied);
  img.fill(QColor::fromRgba(dark ? 0xFF243140 : 0xFFD5DEE8));
  {
    // In its own block so that the painter has finished before the blur reads and writes the
    // pixels directly.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = small.width(), h = small.height();
    p.setBrush(QColor::fromRgba(0xAA1A7FFB));
    p.drawEllipse(QRectF(-0.2 * w, -0.15 * h, 0.7 * w, 0.7 * h));
    p.setBrush(QColor(255, 255, 255, dark ? 60 : 140));
    p.drawEllipse(QRectF(0.4 * w, 0.4 * h, 0.7 * w, 0.7 * h));
  }
  // σ 18 in logical pixels is σ 18 × dpr / 4 here; three boxes of that
  // spread make the Gaussian.
  const double sigma = 18 * dpr / 4;
  // Three boxes of width w have the variance 3 (w² − 1) / 12; solved for w, the radius is (w − 1)
  // / 2. At dpr 1 sigma is 4.5, w is 9.06 and the radius 4; at dpr 2 sigma is 9, w is 18.03 and
  // the radius 9.
  const int radius = static_cast<int>(std::round((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2));
  for (int i = 0; i < 3; ++i) boxBlur(img, radius);
  // A plain bound: the cache is emptied as a whole once it holds 49 images, and is refilled as
  // bubbles are painted.
  if (hazes_.size() > 48) hazes_.clear();
  hazes_.insert(key, img);
  return img;
}

void MediaBubbles::paint(QPainter& p, const QRectF& rect, const Args& a) const {
  if (a.items.isEmpty()) return;
  switch (a.kind) {
    case Kind::visual: paintVisual(p, rect, a); break;
    case Kind::album: paintAlbum(p, rect, a); break;
    case Kind::file: paintFile(p, rect, a); break;
    default: break;
  }
}

namespace {

void paintFrameAndHead(QPainter& p, const QRectF& rect, const ForeignBubbles::Args& a, const QRectF& sender,
                       const QRectF& quote, const QString& quoteText) {
  const QvTheme& t = *a.theme;
  p.setPen(Qt::NoPen);
  // A valid colour in the arguments overrides the theme's bubble colour.
  p.setBrush(a.color.isValid() ? a.color : (a.mine ? Zk::mine(t) : Zk::theirs(t)));
  p.drawPath(zk_style::cornersPath(rect, zk_style::zkBubbleRadius(a.mine)));
  if (!sender.isNull()) {
    const QFont f = zk_style::font(13, 600);
    const QColor accent = a.mine ? Zk::accentMine(t) : Zk::accent(t);
    const QRectF r = sender.translated(rect.topLeft());
    const double w = std::min(textW(f, a.sender), r.width());
    p.setFont(f);
    p.setPen(accent);
    p.drawText(QRectF(r.left(), r.top(), w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(a.sender, Qt::ElideRight, r.width()));
    if (!a.role.isEmpty()) {
      const QString shown = L(a.role);
      const QSizeF ts = RoleTag::measure(shown);
      // The tag is drawn whole or not at all: a name of 100 and a tag of 30 need 138, so in a line
      // of 130 the tag is left out.
      if (w + 8 + ts.width() <= r.width()) {
        RoleTag::paintTag(p, QRectF(r.left() + w + 8, r.center().y() - ts.height() / 2, ts.width(), ts.height()),
                          shown, t);
      }
    }
  }
  if (!quote.isNull()) {
    const QRectF q = quote.translated(rect.topLeft());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, t.dark ? 51 : 20));
    p.drawRoundedRect(q, 8, 8);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(q, 8, 8);
    // Rounds the bar's left corners with the box. Intersecting keeps the bubble's own clip in
    // force.
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(QRectF(q.left(), q.top(), 3, q.height()), kAccent);
    p.restore();
    double y = q.top() + 5;
    const double x = q.left() + 3 + 8, w = q.right() - 6 - x;
    if (!a.quoteName.isEmpty()) {
      const QFont f = zk_style::font(kQuoteSize, 600);
      p.setFont(f);
      p.setPen(kAccent);
      p.drawText(QRectF(x, y, w, lineH(f)), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(f).elidedText(a.quoteName, Qt::ElideRight, w));
      y += lineH(f);
    }
    if (!quoteText.isEmpty()) {
      const QFont f = zk_style::font(kQuoteSize);
      const QFontMetricsF fm(f);
      p.setFont(f);
      p.setPen(QColor::fromRgba(t.dark ? 0xFFD2D8DE : 0xFF687588));
      // At most two lines, the second cut with an ellipsis.
      QString first = quoteText, rest;
      const QRectF one = fm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, quoteText);
      // Taller than one line means the text wraps; the extra 1 absorbs rounding in the font
      // metrics.
      if (one.height() > lineH(f) + 1) {
        // The first line is cut by characters, not at a word, and keeps at least one. The
        // remainder goes to the second line, where it is elided.
        int cut = quoteText.size();
        while (cut > 1 && fm.horizontalAdvance(quoteText.left(cut)) > w) --cut;
        first = quoteText.left(cut);
        rest = quoteText.mid(cut).trimmed();
      }
      p.drawText(QRectF(x, y, w, lineH(f)), Qt::AlignLeft | Qt::AlignVCenter, first);
      if (!rest.isEmpty()) {
        p.drawText(QRectF(x, y + lineH(f), w, lineH(f)), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(rest, Qt::ElideRight, w));
      }
    }
  }
}

}  // namespace

void MediaBubbles::paintVisual(QPainter& p, const QRectF& rect, const Args& a) const {
  const TextMessage& m = a.items.first();
  const Seen& s = seen(m, false);
  // The offered width that gives back the box's own width.
  Layout l = visualLayout(a, rect.width() + (a.withAvatar ? 4 : 12) + 56);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape = zk_style::cornersPath(rect, zk_style::zkBubbleRadius(a.mine));
  // Gives the picture the bubble's rounded corners, since it reaches right to the edge.
  p.setClipPath(shape, Qt::IntersectClip);
  paintFrameAndHead(p, rect, a, l.sender, l.quote, l.quoteText);
  const QRectF box = l.picture.translated(rect.topLeft());
  // While the viewer shows this picture, its place stays empty here; the frame, caption and stamp
  // are still drawn.
  const bool lifted = !mediaInViewer().value().isEmpty() && mediaInViewer().value() == m.id;
  if (!lifted) {
    QImage img;
    R::VisualInputs in = inputsOf(a, s);
    // Asked again to get the pixels, and the state is replaced along with them, so that the stack
    // and `img` come from one answer.
    in.picture = picture(s.source, s.id, &img);
    const R::VisualStack st = R::visualStack(in);
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Besides standing in for a missing picture, the haze fills the margins when the picture's
    // shape differs from the box.
    const bool drawHaze = st.placeholder || (st.picture && R::hazeBehind(box.size(), s.ratio));
    if (drawHaze) {
      p.save();
      // The haze is a quarter of its final size, so it needs smoothing when enlarged.
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(box, haze(box.size(), a.theme->dark, dpr));
      p.restore();
    }
    if (st.picture) {
      p.save();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.setClipRect(box, Qt::IntersectClip);
      p.drawImage(fitted(img.size(), box, false), img);
      p.restore();
    }
    if (st.mark == Mark::spinner) paintSpinner(p, box.center(), 28, 2.4, a.turn);
    if (st.mark == Mark::failure) paintFailureMark(p, box.center(), s.video);
    if (st.playBadge) paintPlayMark(p, box.center(), 44);
    if (st.durationPill) {
      const QFont f = zk_style::font(kStampSize);
      const QString label = R::clock(m.mediaSeconds);
      const QRectF pill = pillAround(QSizeF(textW(f, label), lineH(f)), box.topLeft() + QPointF(8, 8));
      paintPill(p, pill);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(pill, Qt::AlignCenter, label);
    }
    if (st.brokenCover) paintBrokenCover(p, box, false);
  }
  // The plate goes under the stamp, so it has to be painted first.
  if (!l.pill.isNull()) {
    paintPill(p, l.pill.translated(rect.topLeft()));
  }
  if (l.hasCaption) l.text.paint(p, l.caption.topLeft() + rect.topLeft());
  l.stamp.paint(p, l.stampAt.topLeft() + rect.topLeft(), a.turn);
  p.restore();
}

void MediaBubbles::paintAlbum(QPainter& p, const QRectF& rect, const Args& a) const {
  // Adds back what albumWidth() takes off: a bubble 340 wide beside an avatar offers 400, and 400
  // − 4 − 56 is 340 again.
  Layout l = albumLayout(a, rect.width() + (a.withAvatar ? 4 : 12) + 56);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(zk_style::cornersPath(rect, zk_style::zkBubbleRadius(a.mine)), Qt::IntersectClip);
  paintFrameAndHead(p, rect, a, l.sender, l.quote, l.quoteText);
  const QString lifted = mediaInViewer().value();
  for (size_t i = 0; i < l.cells.size(); ++i) {
    const TextMessage& item = a.items[static_cast<int>(i)];
    // The item open in the viewer is skipped, and the bubble's colour shows in its cell.
    if (!lifted.isEmpty() && lifted == item.id) continue;
    const QRectF cell = l.cells[i].translated(rect.topLeft());
    Seen& s = seen(item, true);
    QImage img;
    const Load got = picture(s.source, s.id, &img);
    // The former picture is let go once there is no load to wait for; until then it fills the
    // cell, so a changed item does not flash the plain colour.
    if (got != Load::loading) s.previous = QImage();
    if (got == Load::loading && !s.previous.isNull()) img = s.previous;
    p.save();
    // The covering picture overhangs its cell and would otherwise paint over its neighbours.
    p.setClipRect(cell, Qt::IntersectClip);
    if (!img.isNull()) {
      // Covering the cell, drawn fast: the cells are small and many.
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      p.drawImage(fitted(img.size(), cell, true), img);
    } else {
      p.fillRect(cell, QColor::fromRgba(a.theme->dark ? 0xFF1F2B38 : 0xFFDDE5EC));
    }
    p.restore();
    if (isVideo(item)) {
      paintPlayMark(p, cell.center(), 36);
      const QString len = R::albumClock(item.mediaSeconds);
      if (!len.isEmpty()) {
        const QFont f = zk_style::font(kStampSize, 600);
        const QRectF pill = pillAround(QSizeF(textW(f, len), lineH(f)), cell.topLeft() + QPointF(6, 6));
        paintPill(p, pill);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, len);
      }
    }
    if (R::albumItemBroken(item)) paintBrokenCover(p, cell, true);
  }
  if (!l.pill.isNull()) paintPill(p, l.pill.translated(rect.topLeft()));
  if (l.hasCaption) l.text.paint(p, l.caption.topLeft() + rect.topLeft());
  l.stamp.paint(p, l.stampAt.topLeft() + rect.topLeft(), a.turn);
  p.restore();
}

// ---------------------------------------------------------------- file row

namespace {

std::optional<R::FileProgress> progressOf(const DownloadRef& item) {
  if (!item) return std::nullopt;
  R::FileProgress d;
  d.running = item->state == DownloadState::running;
  d.done = item->state == DownloadState::done;
  d.listed = item->listed;
  d.received = item->received;
  d.total = item->total;
  return d;
}

}  // namespace

media_bubble_rules::FileStatus MediaBubbles::fileStatusOf(const TextMessage& m) const {
  const DownloadRef item = downloads_ && !m.mediaURL.isEmpty() ? downloads_->find(m.mediaURL) : DownloadRef();
  return R::fileStatus(progressOf(item), m.mediaSize, m.mediaName);
}

QSizeF MediaBubbles::measureFile(const Args& a, double maxWidth) const {
  const TextMessage& m = a.items.first();
  // Notes the row so that a download change can have it measured again.
  fileRows_.insert(m.id);
  const QFont nf = zk_style::font(15, 500), sf = zk_style::font(13);
  const QString name = m.mediaName.isEmpty() ? L(QStringLiteral("文件")) : m.mediaName;
  const DownloadRef item = downloads_ && !m.mediaURL.isEmpty() ? downloads_->find(m.mediaURL) : DownloadRef();
  const R::FileStatus st = R::fileStatus(progressOf(item), m.mediaSize, m.mediaName);
  // The wider of the name and status line, capped by the text width allowed. With 120, 80 and a
  // cap of 200 the row is 46 + 10 + 120 = 176 wide.
  const double text = std::min(a.textWidth, std::max(textW(nf, name), textW(sf, st.text)));
  return QSizeF(std::min(maxWidth, kFileThumb + 10 + text), kFileThumb);
}

void MediaBubbles::paintFile(QPainter& p, const QRectF& r, const Args& a) const {
  const TextMessage& m = a.items.first();
  const QvTheme& t = *a.theme;
  const DownloadRef item = downloads_ && !m.mediaURL.isEmpty() ? downloads_->find(m.mediaURL) : DownloadRef();
  const R::FileStatus st = R::fileStatus(progressOf(item), m.mediaSize, m.mediaName);
  const QRectF thumb(r.left(), r.top() + (r.height() - kFileThumb) / 2, kFileThumb, kFileThumb);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The picture of an image-named file, else its badge.
  const bool hasBytes = m.localBytes && !m.localBytes->isEmpty();
  const std::optional<QString> remembered = visual_media::rememberedMediaFile(m.mediaURL);
  std::optional<QString> downloaded;
  // The download centre is asked only when neither bytes nor a remembered file exist, as those are
  // preferred anyway.
  if (!hasBytes && !remembered && downloads_ && !m.mediaURL.isEmpty()) downloaded = downloads_->cachedPath(m.mediaURL);
  const R::FileThumb source = R::fileThumb(m.mediaName, hasBytes, remembered.has_value(), downloaded.has_value(),
                                           m.mediaURL);
  PictureRef provider;
  const QString key = visual_media::mediaCacheKey(m);
  switch (source) {
    case R::FileThumb::bytes:
      // A provider is built at each paint; the prefix in its name tells apart bytes, file and
      // network for the same media key.
      provider = std::make_shared<PictureProvider>(QStringLiteral("file:b:") + key, PictureProvider::Source::bytes,
                                                   *m.localBytes, QString(), kFileDecode);
      break;
    case R::FileThumb::remembered:
    case R::FileThumb::downloaded:
      provider = std::make_shared<PictureProvider>(QStringLiteral("file:f:") + key, PictureProvider::Source::file,
                                                   QByteArray(), remembered ? *remembered : *downloaded, kFileDecode);
      break;
    case R::FileThumb::network:
      provider = std::make_shared<PictureProvider>(QStringLiteral("file:u:") + key, PictureProvider::Source::url,
                                                   QByteArray(), m.mediaURL, kFileDecode);
      break;
    case R::FileThumb::badge: break;
  }
  QImage img;
  // For a badge the provider is empty, which gives Load::none and so leads to the badge branch
  // below.
  const Load got = picture(provider, m.id, &img);
  // A loading picture shows as a plain plate. A failed one falls back to the badge.
  if (got == Load::ready || got == Load::loading) {
    QPainterPath clip;
    clip.addRoundedRect(thumb, 8, 8);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(thumb, t.dark ? QColor(0x2A, 0x35, 0x42) : QColor(0xEE, 0xF1, 0xF4));
    if (got == Load::ready) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(fitted(img.size(), thumb, false), img);
    }
    p.restore();
  } else {
    paintFileBadge(p, thumb, m.mediaName);
  }
  if (st.running) {
    const QRectF ring = thumb.adjusted(8, 8, -8, -8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(thumb.adjusted(4, 4, -4, -4));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 90), 3));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // Starts at 90°, the top, and runs clockwise through the negative span: a quarter done is
    // -1440 sixteenths. With an unknown total, a quarter arc circles with `turn` instead.
    if (st.ring) p.drawArc(ring, 90 * 16, static_cast<int>(-*st.ring * 360 * 16));
    else p.drawArc(ring, static_cast<int>(-a.turn * 360 * 16), 90 * 16);
  }
  const double x = thumb.right() + 10, w = r.right() - x;
  const QFont nf = zk_style::font(15, 500), sf = zk_style::font(13);
  const double nameH = std::ceil(15 * 1.25);
  const QString name = m.mediaName.isEmpty() ? L(QStringLiteral("文件")) : middleEllipsis(m.mediaName, QFontMetricsF(nf), w);
  // Centres the two lines and the gap of 3 as one block on the thumbnail: 19 + 3 + 16 makes 38, so
  // the name starts 19 above the middle.
  const double top = thumb.center().y() - (nameH + 3 + lineH(sf)) / 2;
  p.setFont(nf);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(x, top, w + 1, nameH), Qt::AlignLeft | Qt::AlignVCenter, name);
  p.setFont(sf);
  p.setPen(st.running ? kAccent : Zk::sub(t));
  p.drawText(QRectF(x, top + nameH + 3, w + 1, lineH(sf)), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(sf).elidedText(st.text, Qt::ElideRight, w));
  p.restore();
}

// ------------------------------------------------------------- hits, cells

int MediaBubbles::tileAt(const Args& a, const QRectF& rect, QPointF pos) const {
  // A single picture counts as tile 0 over its whole bubble, caption included.
  if (a.kind == Kind::visual) return rect.contains(pos) ? 0 : -1;
  if (a.kind != Kind::album) return -1;
  const Layout l = albumLayout(a, rect.width() + (a.withAvatar ? 4 : 12) + 56);
  for (size_t i = 0; i < l.cells.size(); ++i) {
    if (l.cells[i].translated(rect.topLeft()).contains(pos)) return static_cast<int>(i);
  }
  return -1;
}

RowHit MediaBubbles::hit(const Args& a, const QRectF& rect, QPointF pos) const {
  if (a.kind == Kind::file) return rect.contains(pos) ? RowHit{RowHit::open, {}, -1} : RowHit{RowHit::box, {}, -1};
  if (!rect.contains(pos)) return {RowHit::box, {}, -1};
  Layout l = a.kind == Kind::album ? albumLayout(a, rect.width() + (a.withAvatar ? 4 : 12) + 56)
                                   : visualLayout(a, rect.width() + (a.withAvatar ? 4 : 12) + 56);
  // The layout counts from the bubble's top left, so the point is moved into its coordinates.
  const QPointF at = pos - rect.topLeft();
  if (a.status == QLatin1String("failed")) {
    // The mark is the last 16 of the stamp, widened by 4 on each side to 24 for easier hitting. It
    // is tested first because it lies over the picture or the caption, which would otherwise take
    // the click.
    const double markX = l.stampAt.right() - 16;
    if (QRectF(markX - 4, l.stampAt.top() - 4, 24, l.stampAt.height() + 8).contains(at)) return {RowHit::retry, {}, -1};
  }
  if (!l.sender.isNull() && l.sender.contains(at)) return {RowHit::sender, {}, -1};
  if (!l.quote.isNull() && l.quote.contains(at)) return {RowHit::quote, {}, -1};
  if (a.kind == Kind::album) {
    // A point in the gap between cells matches none and ends as a plain hit on the box.
    for (size_t i = 0; i < l.cells.size(); ++i) {
      if (l.cells[i].contains(at)) return {RowHit::tile, {}, static_cast<int>(i)};
    }
  } else if (l.picture.contains(at)) {
    return {RowHit::open, {}, -1};
  }
  if (l.hasCaption && l.caption.contains(at)) {
    const int index = l.text.indexAt(at - l.caption.topLeft());
    // A point beside the text may give no index; it then counts as the caption's body rather than
    // as a mention or link.
    const int run = index >= 0 ? l.text.runAt(index) : -1;
    if (run >= 0) {
      const ZkRun& z = l.text.runs()[run];
      if (!z.mentionId.isEmpty()) return {RowHit::mention, z.mentionId, index};
      if (!z.link.isEmpty()) return {RowHit::link, z.link, index};
    }
    return {RowHit::body, {}, index};
  }
  return {RowHit::box, {}, -1};
}

QList<ForeignBubbles::Cell> MediaBubbles::cells(const Args& a, const QRectF& rect) const {
  QList<Cell> out;
  if (a.items.isEmpty()) return out;
  const double offered = rect.width() + (a.withAvatar ? 4 : 12) + 56;
  if (a.kind == Kind::visual) {
    const TextMessage& m = a.items.first();
    const Seen& s = seen(m, false);
    const Layout l = visualLayout(a, offered);
    Cell c;
    c.id = m.id;
    // The URL is set only when the layer rules call for an inline layer; otherwise the cell
    // carries just its place and shape.
    if (stackOf(a).inlineLayer) c.url = m.mediaURL;
    c.rect = l.picture.translated(rect.topLeft());
    c.radius = kPictureRadius;
    c.aspect = s.ratio;
    out << c;
  } else if (a.kind == Kind::album) {
    const Layout l = albumLayout(a, offered);
    const bool pending = a.status == QLatin1String("pending");
    for (size_t i = 0; i < l.cells.size(); ++i) {
      const TextMessage& item = a.items[static_cast<int>(i)];
      Cell c;
      c.id = item.id;
      // A video item passes on its URL unless the album is still being sent.
      if (isVideo(item) && !item.mediaURL.isEmpty() && !pending) c.url = item.mediaURL;
      c.rect = l.cells[i].translated(rect.topLeft());
      c.radius = kCellRadius;
      c.cover = true;
      out << c;
    }
  }
  return out;
}

bool MediaBubbles::animated(const Args& a) const {
  if (a.items.isEmpty()) return false;
  // The stamp's ring turns for as long as the message is pending.
  if (a.status == QLatin1String("pending")) return true;
  if (a.kind == Kind::visual) return stackOf(a).mark == Mark::spinner;
  if (a.kind == Kind::file) {
    const TextMessage& m = a.items.first();
    const DownloadRef item = downloads_ && !m.mediaURL.isEmpty() ? downloads_->find(m.mediaURL) : DownloadRef();
    // Only a download of unknown length draws the circling arc; a known total fills the ring by
    // progress and needs no ticking.
    return item && item->state == DownloadState::running && item->total < 1;
  }
  // Album cells have no spinner of their own, so a sent album stands still even while its pictures
  // load.
  return false;
}
