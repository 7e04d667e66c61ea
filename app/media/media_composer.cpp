/*
 * Shows picked files in a sheet where they are previewed, edited, captioned and handed to a send
 * callback. The sheet holds the drafts in items_, the page index current_ and one preview player;
 * its small widgets read these through a pointer to the sheet and report clicks back to it.
 * Changes to a draft lead to refresh(), which updates texts and buttons, then retarget() for the
 * preview height and place() for the geometry. Decoding, video loading, tool pages and encoding
 * finish later, so their code checks that the sheet still stands before it touches a draft.
 */
#include "media/media_composer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent>

#include "kit/app_theme.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "media/crop_page.h"
#include "media/markup_page.h"
#include "media/media_export_io.h"
#include "media/video_source_io.h"
#include "media/video_trim_page.h"

using l10n::L;
namespace rules = media_composer_rules;

namespace {

// Sizes are in unscaled units: logical() or a scaled painter turns them into widget pixels.
// heightMs is a time, and gridColumns and captionMaxLines are counts.
struct Look {
  double cardMax = 440, margin = 16, radius = 20, elevation = 6;
  double header = 52, headerButton = 48, counter = 26, options = 64, optionHeight = 44;
  double grid = 180, gridColumns = 8, emojiSize = 24;
  double send = 48, captionPad = 8, lineHeight = 22, captionMaxLines = 4;
  int heightMs = 160;
  QColor barrier = QColor(0, 0, 0, 138);  // 54 %
  QColor accent = QColor::fromRgba(0xFF1A7FFB);
  QColor accentBusy = QColor::fromRgba(0xFF0D66E8);
  QColor panel = QColor::fromRgba(0xFF213049);
  QColor dark = QColor::fromRgba(0xFF0B0F17);
  QColor darkPage = QColor::fromRgba(0xFF161C27);
};
const Look kLook{};

double scaleNow() { return ZkRoute::scale(); }
// Scales a box by rounding its edges, not its size, so that boxes which touch before scaling still
// touch after it. At scale 1.5 a box from 1 to 2 becomes 2 to 3, one pixel wide, and its neighbour
// starts at 3; rounding the width by itself would give 2 and overlap.
QRect logical(QRectF r) {
  const double s = scaleNow();
  const int x = static_cast<int>(std::lround(r.x() * s)), y = static_cast<int>(std::lround(r.y() * s));
  return QRect(x, y, static_cast<int>(std::lround(r.right() * s)) - x, static_cast<int>(std::lround(r.bottom() * s)) - y);
}

// The largest side a page's picture is decoded to: the card at its widest
// on a dense screen, never the camera's full frame.
constexpr int kPreviewEdge = 1080;

// A failed read leaves a null image and a ratio of 0, which decode() takes as no ratio known.
struct Decoded {
  QImage image;
  double ratio = 0;
};

// Read on a worker: only the header for the ratio, then the picture
// scaled down while decoding.
Decoded decodePreview(const QByteArray& bytes, const QString& path) {
  // The buffer is declared after the reader but used by it, so both must stay in this scope until
  // read() has returned.
  QImageReader reader;
  QBuffer buffer;
  if (!bytes.isEmpty()) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else if (!path.isEmpty()) {
    reader.setFileName(path);
  } else {
    return {};
  }
  reader.setAutoTransform(true);
  // size() comes from the header and is the stored size, before any rotation. It is turned first
  // so that the limit applies to the picture as it will be shown.
  QSize size = reader.size();
  if (size.isValid() && !size.isEmpty()) {
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
    if (std::max(size.width(), size.height()) > kPreviewEdge) {
      QSize scaled = size.scaled(kPreviewEdge, kPreviewEdge, Qt::KeepAspectRatio);
      // The scaled size is applied before the rotation, so it has to be turned back. A stored 4000
      // x 3000 picture with a quarter turn becomes 3000 x 4000, is limited to 810 x 1080 and is
      // asked for as 1080 x 810; after the turn it reads as 810 x 1080, ratio 0.75.
      if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) scaled.transpose();
      reader.setScaledSize(scaled);
    }
  }
  Decoded out;
  out.image = reader.read();
  // Measured on the decoded picture, so rotation is already in it.
  if (!out.image.isNull() && out.image.height() > 0) out.ratio = double(out.image.width()) / out.image.height();
  return out;
}

// Centres the picture in the box with its proportions kept. By default it lies wholly inside; with
// `cover` it fills the box and may reach beyond it, so the caller has to clip.
void paintFitted(QPainter& p, const QImage& image, const QRectF& box, bool cover = false) {
  if (image.isNull() || box.isEmpty()) return;
  const QSizeF shown =
      QSizeF(image.size()).scaled(box.size(), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  p.drawImage(QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image);
}

void paintSpeaker(QPainter& p, const QRectF& box, const QColor& color) {
  // The shape is drawn on a grid of 24 units across the box, so it scales with the box's width.
  const double u = box.width() / 24;
  QPainterPath body;
  body.moveTo(box.left() + 3 * u, box.top() + 9 * u);
  body.lineTo(box.left() + 7 * u, box.top() + 9 * u);
  body.lineTo(box.left() + 12 * u, box.top() + 5 * u);
  body.lineTo(box.left() + 12 * u, box.top() + 19 * u);
  body.lineTo(box.left() + 7 * u, box.top() + 15 * u);
  body.lineTo(box.left() + 3 * u, box.top() + 15 * u);
  body.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(body);
  p.setPen(QPen(color, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree. Starting at -60 and spanning 120 puts both sound waves
  // symmetrically around the right-hand side.
  p.drawArc(QRectF(box.left() + 9 * u, box.top() + 8 * u, 8 * u, 8 * u), -60 * 16, 120 * 16);
  p.drawArc(QRectF(box.left() + 7 * u, box.top() + 4 * u, 14 * u, 16 * u), -60 * 16, 120 * 16);
}

void paintSendMark(QPainter& p, const QRectF& box, const QColor& color) {
  const double u = box.width() / 24;
  QPainterPath plane;
  plane.moveTo(box.left() + 3 * u, box.top() + 4 * u);
  plane.lineTo(box.left() + 21 * u, box.top() + 12 * u);
  plane.lineTo(box.left() + 3 * u, box.top() + 20 * u);
  plane.lineTo(box.left() + 6 * u, box.top() + 12 * u);
  plane.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(plane);
}

void paintDots(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // In a box 22 wide the dots have a radius of about 1.8 and their centres lie about 6.3 apart.
  const double r = box.width() / 12;
  for (int i = -1; i <= 1; ++i) p.drawEllipse(box.center() + QPointF(i * box.width() / 3.5, 0), r, r);
}

// Draws three quarters of a ring. `turn` counts whole turns from 0 to 1, and the minus sign makes
// it run clockwise, as positive angles go anticlockwise here.
void paintSpin(QPainter& p, const QRectF& box, double turn, const QColor& color) {
  p.setPen(QPen(color, box.width() / 9, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(box, static_cast<int>(-turn * 360 * 16), 270 * 16);
}

// The full layout is dark whatever the theme, so it takes white; the card takes the theme's ink.
QColor inkOn(bool dark) { return dark ? QColor(Qt::white) : Zk::ink(*app_theme::currentTheme()); }

// A round icon button of the header and the caption row.
class IconButton : public QAbstractButton {
 public:
  using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  // The painter receives a centred square of 22 scaled units and the colour to use, already faded
  // when the button is disabled, so it needs no knowledge of the button's state.
  IconButton(Painter paint, bool dark, QWidget* parent) : QAbstractButton(parent), paint_(std::move(paint)), dark_(dark) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scaleNow();
    const double side = 22 * s;
    QColor c = inkOn(dark_);
    if (!isEnabled()) c.setAlphaF(0.35);
    if (hasFocus()) {
      p.setPen(QPen(Zk::brand(), 2));
      p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
    paint_(p, QRectF(QPointF(width() - side, height() - side) / 2, QSizeF(side, side)), c);
  }

 private:
  Painter paint_;
  bool dark_;
};

// A labelled tool button of the full layout's header.
class TextButton : public QAbstractButton {
 public:
  TextButton(QString label, QWidget* parent) : QAbstractButton(parent) {
    setText(std::move(label));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 90));
    p.setFont(zk_style::font(15 * scaleNow(), 600));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

class TextLine : public QWidget {
 public:
  TextLine(double size, int weight, bool dark, QWidget* parent)
      : QWidget(parent), size_(size), weight_(weight), dark_(dark) {
    // Lets clicks through to whatever lies below, as the line just shows text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(QString text) {
    // refresh() sets the texts on each change of state; an equal text costs no repaint.
    if (text == text_) return;
    text_ = std::move(text);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor c = inkOn(dark_);
    // Weight also decides the strength of the colour: the counter (500) is drawn at 60 %, the
    // title (600) in full.
    if (weight_ < 600) c.setAlphaF(0.6);
    p.setPen(c);
    p.setFont(zk_style::font(size_ * scaleNow(), weight_));
    p.drawText(rect(), Qt::AlignCenter, p.fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  double size_;
  int weight_;
  bool dark_;
};

// The caption: plain multi-line text whose keys go past the sheet's rule
// first.
class CaptionField : public QPlainTextEdit {
 public:
  CaptionField(MediaComposer* sheet, QWidget* parent) : QPlainTextEdit(parent), sheet_(sheet) {
    setObjectName(QStringLiteral("mediaCaption"));
    setPlaceholderText(L(QStringLiteral("添加说明…")));
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
  }
  // 1 to 4 lines.
  int lines() const {
    // The layout of a plain text edit gives its document height in lines, not pixels, so the value
    // can be used as a count, wrapped lines included. An empty text still counts as 1 and ten
    // lines count as 4, after which the field scrolls.
    const int n = static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height()));
    return std::clamp(n, 1, static_cast<int>(kLook.captionMaxLines));
  }
  // Preedit text is what an input method is still composing. captionKey() hands this state to the
  // rule that decides whether a key sends.
  bool composing() const {
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // True means the sheet has used the key, so it must not reach the editor, where Enter would
    // also insert a line break.
    if (sheet_->captionKey(e->key(), e->modifiers())) {
      e->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QPlainTextEdit::focusInEvent(e);
    // Focus changes go to the sheet because losing focus closes the emoji grid.
    sheet_->captionFocus(true);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QPlainTextEdit::focusOutEvent(e);
    sheet_->captionFocus(false);
  }

 private:
  MediaComposer* sheet_;
};

}  // namespace

// The pages of previews: the current one in the middle, its neighbours
// peeking in at the sides when there are several. A drag or a click on a
// neighbour turns the page.
class ComposerPages : public QWidget {
 public:
  ComposerPages(MediaComposer* sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {
    setObjectName(QStringLiteral("mediaPages"));
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(220);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      pos_ = v.toDouble();
      update();
    });
  }
  // Starts from the position shown now, so a page turn during another one goes on from there
  // without a jump.
  void moveTo(int index) {
    anim_->stop();
    anim_->setStartValue(pos_);
    anim_->setEndValue(double(index));
    anim_->start();
  }
  // With several files a page takes 88 % of the width, which leaves room for the neighbours'
  // edges; a single file takes it all.
  double fraction() const { return sheet_->items().size() > 1 ? 0.88 : 1.0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = scaleNow();
    p.scale(s, s);
    const QSizeF area = QSizeF(size()) / s;
    const double pageW = area.width() * fraction();
    // The left edge of page 0, with the current page centred. At a width of 440 a page is 387.2
    // wide and the margin 26.4; at pos_ 1 page 0 starts at -360.8, so its last 26.4 units show at
    // the left and page 1 starts at 26.4.
    const double left0 = (area.width() - pageW) / 2 - (pos_ + drag_ / pageW) * pageW;
    const int n = static_cast<int>(sheet_->items().size());
    const bool full = !sheet_->compact();
    const double side = full ? (n > 1 ? 8 : 16) : (n > 1 ? 4 : 12);
    for (int i = 0; i < n; ++i) {
      const QRectF page(left0 + i * pageW, 0, pageW, area.height());
      // Pages wholly outside the widget are skipped, so many files cost no more painting than a
      // few.
      if (page.right() < 0 || page.left() > area.width()) continue;
      const QRectF box = page.adjusted(side, full ? 8 : 0, -side, full ? -8 : 0);
      paintPage(p, i, box);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    press_ = e->position();
    drag_ = 0;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!press_ || sheet_->items().size() < 2) return;
    // The sign is turned round: pulling to the left gives a positive drag, which means towards the
    // next page. The division brings it to the unscaled units of paintEvent.
    drag_ = -(e->position().x() - press_->x()) / scaleNow();
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!press_) return;
    const double moved = drag_;
    const QPointF at = e->position() / scaleNow();
    press_.reset();
    drag_ = 0;
    const double pageW = width() / scaleNow() * fraction();
    int target = sheet_->currentIndex();
    // More than a fifth of a page turns it by one, however far the drag went; with pages 387.2
    // wide that is about 77 units. Less than 4 units counts as a click, and anything between falls
    // back to the page it came from.
    if (std::abs(moved) > pageW / 5) {
      target += moved > 0 ? 1 : -1;
    } else if (std::abs(moved) < 4) {
      const double left = (width() / scaleNow() - pageW) / 2;
      // A click counts here when it lands in the margin beside the current page, where a neighbour
      // shows. The target may be -1 or one past the end; showPage() clamps it.
      if (at.x() < left) target -= 1;
      if (at.x() > left + pageW) target += 1;
    }
    if (target != sheet_->currentIndex()) sheet_->showPage(target);
    update();
  }

 private:
  void paintPage(QPainter& p, int i, const QRectF& box) {
    const MediaDraft& d = sheet_->items().at(i);
    const bool full = !sheet_->compact();
    const QvTheme& t = *app_theme::currentTheme();
    QPainterPath clip;
    clip.addRoundedRect(box, 14, 14);
    // Saved so that the rounded clip ends with this page and does not cut off the next one.
    p.save();
    p.setClipPath(clip);
    p.fillRect(box, full ? kLook.darkPage : Zk::sub(t).lighter(175));
    const QColor mark = full ? QColor(255, 255, 255, 150) : Zk::sub(t);
    if (d.kind == u"file") {
      const QRectF icon(box.center().x() - 28, box.top() + 22, 56, 56);
      zk_icons::paint(p, zk_icons::Icon::file, icon, mark);
      p.setPen(inkOn(full));
      p.setFont(zk_style::font(15, 600));
      const QRectF nameBox(box.left() + 20, icon.bottom() + 10, box.width() - 40, 44);
      QString name = d.name;
      const QFontMetricsF m(p.font());
      // The name may fill two lines. A longer one is cut in the middle, which keeps its start and
      // its extension readable; the 8 units leave slack for the wrap.
      if (m.horizontalAdvance(name) > nameBox.width() * 2) name = m.elidedText(name, Qt::ElideMiddle, nameBox.width() * 2 - 8);
      p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, name);
      p.setPen(mark);
      p.setFont(zk_style::font(13));
      p.drawText(QRectF(box.left(), nameBox.bottom() + 2, box.width(), 20), Qt::AlignCenter,
                 rules::fileSizeText(d.length()));
    } else if (d.kind == u"video") {
      const VideoPlayerRef& player = sheet_->previewPlayer();
      // The sheet has one player, and it belongs to the current page. Other video pages, and this
      // one until its first frame, show the icon.
      const QImage frame = i == sheet_->currentIndex() && player ? player->currentFrame() : QImage();
      if (!frame.isNull()) {
        p.fillRect(box, Qt::black);
        // An aspect not yet known is drawn as a square rather than dividing the box by nothing.
        const double r = player->aspect() > 0 ? player->aspect() : 1.0;
        const QSizeF fit = QSizeF(r, 1).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center() - QPointF(fit.width(), fit.height()) / 2, fit), frame);
      } else {
        zk_icons::paint(p, zk_icons::Icon::videoCam, QRectF(box.center() - QPointF(24, 24), QSizeF(48, 48)), mark);
      }
    } else {
      // The picture is null while its decoding runs and after it failed; both show the icon.
      const QImage image = sheet_->picture(i);
      if (!image.isNull()) {
        paintFitted(p, image, box);
      } else {
        zk_icons::paint(p, zk_icons::Icon::photoLibrary, QRectF(box.center() - QPointF(24, 24), QSizeF(48, 48)), mark);
      }
    }
    p.restore();
  }

  MediaComposer* sheet_;
  QVariantAnimation* anim_;
  double pos_ = 0;
  double drag_ = 0;
  std::optional<QPointF> press_;
};

// The mute toggle and the four quality choices of a video.
class ComposerOptions : public QWidget {
 public:
  ComposerOptions(MediaComposer* sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {
    setObjectName(QStringLiteral("mediaOptions"));
    setCursor(Qt::PointingHandCursor);
  }
  QRectF muteBox() const { return QRectF(0, (height() / scaleNow() - 44) / 2, 44, 44); }
  // Four equal boxes share what the mute button leaves. In a row 408 wide the first starts at 50,
  // each is (408 - 50 - 18) / 4 = 85 wide, and the last runs from 323 to 408. Painting and clicks
  // both use this, so they cannot disagree.
  QRectF choiceBox(int i) const {
    const double w = width() / scaleNow();
    const double gap = 6, left = 44 + gap;
    const double cw = (w - left - 3 * gap) / 4;
    return QRectF(left + i * (cw + gap), (height() / scaleNow() - 44) / 2, cw, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (sheet_->items().isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scaleNow();
    p.scale(s, s);
    const MediaDraft& d = sheet_->items().at(sheet_->currentIndex());
    const QRectF mute = muteBox();
    p.setPen(Qt::NoPen);
    p.setBrush(d.muted ? kLook.accent : kLook.panel);
    p.drawRoundedRect(mute, 12, 12);
    const QRectF icon(mute.center() - QPointF(11, 11), QSizeF(22, 22));
    if (d.muted) {
      zk_icons::paint(p, zk_icons::Icon::speakerOff, icon, Qt::white);
    } else {
      paintSpeaker(p, icon, Qt::white);
    }
    // Label, quality key and size text are matched by index, so this list has to keep the order of
    // rules::qualityKeys().
    static const QStringList labels{QStringLiteral("原图"), QStringLiteral("高"), QStringLiteral("中"),
                                    QStringLiteral("低")};
    const QStringList sizes = sheet_->qualitySizes();
    for (int i = 0; i < 4; ++i) {
      const QRectF box = choiceBox(i);
      const bool on = rules::qualityKeys().at(i) == d.quality;
      p.setPen(Qt::NoPen);
      p.setBrush(on ? kLook.accent : kLook.panel);
      p.drawRoundedRect(box, 12, 12);
      p.setPen(Qt::white);
      p.setFont(zk_style::font(13, 600));
      p.drawText(box.adjusted(0, 4, 0, -box.height() / 2), Qt::AlignHCenter | Qt::AlignBottom, L(labels.at(i)));
      p.setPen(QColor(255, 255, 255, on ? 179 : 97));
      p.setFont(zk_style::font(10.5));
      // value() gives an empty text for an index past the end, so a short list of sizes draws
      // nothing instead of failing.
      p.drawText(box.adjusted(2, box.height() / 2 + 1, -2, -2), Qt::AlignHCenter | Qt::AlignTop,
                 p.fontMetrics().elidedText(sizes.value(i), Qt::ElideRight, static_cast<int>(box.width() - 4)));
    }
  }
  // Clicks are passed on without a check of the state; toggleMute() and chooseQuality() ignore
  // them while the sheet is busy.
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPointF at = e->position() / scaleNow();
    if (muteBox().contains(at)) {
      sheet_->toggleMute();
      return;
    }
    for (int i = 0; i < 4; ++i) {
      if (choiceBox(i).contains(at)) sheet_->chooseQuality(rules::qualityKeys().at(i));
    }
  }

 private:
  MediaComposer* sheet_;
};

// The 40 emoji at hand, 8 to a row.
class ComposerGrid : public QWidget {
 public:
  ComposerGrid(MediaComposer* sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {
    setObjectName(QStringLiteral("mediaEmoji"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QRectF cellBox(int i) const {
    const double w = width() / scaleNow(), h = height() / scaleNow();
    // Rounds up to whole rows: 40 emoji give (40 + 7) / 8 = 5 rows, each 36 high in a grid 180
    // high. The column count is written as 8 here and as gridColumns in Look; the two must change
    // together.
    const int rows = (static_cast<int>(rules::gridEmoji().size()) + 7) / 8;
    const double cw = w / kLook.gridColumns, ch = h / rows;
    return QRectF((i % 8) * cw, (i / 8) * ch, cw, ch);
  }
  int cellAt(QPointF at) const {
    for (int i = 0; i < rules::gridEmoji().size(); ++i) {
      if (cellBox(i).contains(at)) return i;
    }
    return -1;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double s = scaleNow();
    p.scale(s, s);
    QFont f = zk_style::font(kLook.emojiSize);
    // The application's own emoji families come first and the platforms' fonts follow as
    // fallbacks. Duplicates are removed with the first place kept.
    QStringList families{emoji_data::emojiFamily()};
    families << emoji_data::emojiFamilies();
    families << QStringLiteral("Apple Color Emoji") << QStringLiteral("Noto Color Emoji")
             << QStringLiteral("Segoe UI Emoji");
    families.removeDuplicates();
    f.setFamilies(families);
    // The painter is already scaled, so the size is set unscaled.
    f.setPixelSize(static_cast<int>(kLook.emojiSize));
    p.setFont(f);
    p.setPen(inkOn(!sheet_->compact()));
    const QStringList& cells = rules::gridEmoji();
    for (int i = 0; i < cells.size(); ++i) p.drawText(cellBox(i), Qt::AlignCenter, cells.at(i));
  }
  // Press and release work as a pair: the press holds the grid open against a loss of focus, and
  // the release ends the hold, also when it lands on no cell and passes -1.
  void mousePressEvent(QMouseEvent*) override { sheet_->pressEmoji(); }
  void mouseReleaseEvent(QMouseEvent* e) override { sheet_->tapEmoji(cellAt(e->position() / scaleNow())); }

 private:
  MediaComposer* sheet_;
};

// The round send button: the send mark, or a spinner while sending.
class ComposerSendButton : public QAbstractButton {
 public:
  ComposerSendButton(MediaComposer* sheet, QWidget* parent) : QAbstractButton(parent), sheet_(sheet) {
    setObjectName(QStringLiteral("mediaSend"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  // The part of a turn the spinner has made, from 0 to 1; the sheet's spinner_ timer advances it.
  double turn = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(sheet_->busy() ? kLook.accentBusy : kLook.accent);
    p.drawEllipse(r);
    const double side = r.width() * (sheet_->busy() ? 0.4 : 0.46);
    const QRectF mark(r.center() - QPointF(side, side) / 2, QSizeF(side, side));
    if (sheet_->busy()) {
      paintSpin(p, mark, turn, Qt::white);
    } else {
      paintSendMark(p, mark.translated(side * 0.06, 0), Qt::white);
    }
  }

 private:
  MediaComposer* sheet_;
};

// ------------------------------------------------------------------ sheet

MediaComposer::MediaComposer(QWidget* context, QList<PickedFile> files, bool compact, Send send,
                             platform_bridge_io::HostMedia media, PlayerMaker makePlayer)
    : ZkRoute(context, Options{compact ? kLook.barrier : QColor(Qt::transparent), false, 150, false}),
      compact_(compact),
      send_(std::move(send)),
      media_(media),
      makePlayer_(std::move(makePlayer)) {
  setObjectName(QStringLiteral("mediaComposer"));
  // Must be set before build(), which opens the first video through it.
  if (!makePlayer_) makePlayer_ = [](const QString& path) { return video_source_io::controllerForPath(path); };
  // Files beyond kMaxFiles are dropped without a message.
  for (const PickedFile& f : files.mid(0, kMaxFiles)) items_ << MediaDraft::from(f);
  build();
}

MediaComposer::~MediaComposer() {
  // Makes openings under way outdated before the player goes. One that is still waiting finds the
  // sheet gone and disposes of its own player.
  ++openings_;
  dropPlayer();
}

void MediaComposer::build() {
  // The two layouts differ from here on: the card follows the theme and has a menu button, while
  // the full layout is dark, has square corners and no shadow, and shows tool buttons. menu_ is
  // set in the first and toolButtons_ filled in the second, so code shared by both has to test
  // them.
  const bool dark = !compact_;
  card_ = new ZkCard({compact_ ? kLook.radius : 0, compact_ ? kLook.elevation : 0, QColor(0, 0, 0, 64),
                      [dark] { return dark ? kLook.dark : app_theme::currentTheme()->dialog; }},
                     this);
  scroll_ = new QScrollArea(card_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("mediaBody"));
  scroll_->setWidget(body_);
  // The card paints the fill; the scroll area would cover its corners.
  body_->setAutoFillBackground(false);

  close_ = new IconButton([](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, zk_icons::Icon::close, b, c); },
                          dark, body_);
  close_->setObjectName(QStringLiteral("mediaClose"));
  zk_tip::set(close_, L(QStringLiteral("关闭")));
  connect(close_, &QAbstractButton::clicked, this, [this] { closeSheet(); });
  titleLine_ = new TextLine(17, 600, dark, body_);
  if (compact_) {
    menu_ = new IconButton(&paintDots, dark, body_);
    menu_->setObjectName(QStringLiteral("mediaMenu"));
    zk_tip::set(menu_, L(QStringLiteral("更多")));
    connect(menu_, &QAbstractButton::clicked, this, [this] { openMenu(); });
  } else {
    auto* markupButton = new IconButton(
        [](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, zk_icons::Icon::pencil, b, c); }, dark, body_);
    zk_tip::set(markupButton, L(QStringLiteral("批注")));
    connect(markupButton, &QAbstractButton::clicked, this, [this] { markup(); });
    auto* cropButton = new IconButton(
        [](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, zk_icons::Icon::roundedSquare, b, c); }, dark,
        body_);
    zk_tip::set(cropButton, L(QStringLiteral("裁剪")));
    connect(cropButton, &QAbstractButton::clicked, this, [this] { crop(); });
    auto* trimButton = new TextButton(L(QStringLiteral("剪辑")), body_);
    // Trimming goes through crop() too, which looks at the kind of the current draft.
    connect(trimButton, &QAbstractButton::clicked, this, [this] { crop(); });
    // refresh() and place() address these by position: 0 markup, 1 crop, 2 trim.
    toolButtons_ = {markupButton, cropButton, trimButton};
  }
  pages_ = new ComposerPages(this, body_);
  counter_ = new TextLine(13, 500, dark, body_);
  counter_->setObjectName(QStringLiteral("mediaCounter"));
  options_ = new ComposerOptions(this, body_);
  grid_ = new ComposerGrid(this, body_);
  caption_ = new CaptionField(this, body_);
  emojiToggle_ = new IconButton(
      [](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, zk_icons::Icon::smiley, b, c); }, dark, body_);
  emojiToggle_->setObjectName(QStringLiteral("mediaEmojiToggle"));
  // Taking no focus leaves the caret in the caption while the button is clicked.
  emojiToggle_->setFocusPolicy(Qt::NoFocus);
  // The hold starts at the press, before the click arrives. Were the grid closed by a focus change
  // in between, the click would open it again instead of closing it.
  connect(emojiToggle_, &QAbstractButton::pressed, this, [this] { keepGrid_ = true; });
  connect(emojiToggle_, &QAbstractButton::clicked, this, [this] { toggleEmoji(); });
  sendButton_ = new ComposerSendButton(this, body_);
  connect(sendButton_, &QAbstractButton::clicked, this, [this] { submit(); });
  // Another line of text makes the bottom row taller, so the whole sheet is laid out again.
  connect(caption_, &QPlainTextEdit::textChanged, this, [this] { place(); });
  {
    const QvTheme& t = *app_theme::currentTheme();
    // The theme's colours are written with their alpha, which the short form of name() would drop.
    const QString fill = dark ? QStringLiteral("#1E2633") : t.fieldFill.name(QColor::HexArgb);
    const QString ink = dark ? QStringLiteral("white") : Zk::ink(t).name(QColor::HexArgb);
    caption_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; border-radius: 18px; "
                                           "padding: 2px 8px; font-size: 15px; }")
                                .arg(fill, ink));
  }

  heightAnim_ = new QVariantAnimation(this);
  heightAnim_->setDuration(kLook.heightMs);
  heightAnim_->setEasingCurve(QEasingCurve::OutCubic);
  // Each step of the animation lays the sheet out again with the height in between; place() reads
  // shownHeight_.
  connect(heightAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownHeight_ = v.toDouble();
    place();
  });
  spinner_ = new QTimer(this);
  spinner_->setInterval(16);
  connect(spinner_, &QTimer::timeout, this, [this] {
    auto* b = static_cast<ComposerSendButton*>(sendButton_);
    // A step of 0.016 every 16 ms makes one turn a second, and the remainder keeps the value below
    // 1.
    b->turn = std::fmod(b->turn + 0.016, 1.0);
    b->update();
  });
  addBox(card_);

  // Opening: the first video plays, every picture is decoded on a worker.
  started_ = true;
  openVideo();
  for (int i = 0; i < items_.size(); ++i) decode(i);
  shownHeight_ = previewHeight();
  refresh();
}

QCoro::Task<void> MediaComposer::show(QWidget* context, QList<PickedFile> files, bool compact, Send send,
                                      platform_bridge_io::HostMedia media, PlayerMaker makePlayer) {
  // Without a window to lie over or a file to show, nothing opens and the caller goes on at once.
  if (!context || !context->window() || files.isEmpty()) co_return;
  auto* route = new MediaComposer(context, std::move(files), compact, std::move(send), media, std::move(makePlayer));
  route->open();
  // The caller is resumed when the route has its result, so awaiting show() means waiting for the
  // sheet to end.
  co_await route->result();
}

// ------------------------------------------------------------------ state

QList<PickedFile> MediaComposer::files() const {
  QList<PickedFile> out;
  for (const MediaDraft& d : items_) out << d.picked();
  return out;
}

QString MediaComposer::title() const { return rules::title(items_); }

// Empty for a single file; on the second of three it reads 2/3.
QString MediaComposer::counter() const {
  if (items_.size() < 2) return QString();
  return QString::number(current_ + 1) + u'/' + QString::number(items_.size());
}

double MediaComposer::previewHeight() const {
  if (items_.isEmpty()) return 160;
  // Until the video has loaded there is no player and the ratio goes in as 0; the player's changed
  // signal leads back here through retarget() once it is known.
  const double ratio = player_ ? player_->aspect() : 0.0;
  return rules::compactPreviewHeight(items_.at(current_), ratio, QSizeF(size()) / scale());
}

QStringList MediaComposer::tools() const {
  if (items_.isEmpty()) return {};
  const QString& kind = items_.at(current_).kind;
  if (kind == u"image") return {L(QStringLiteral("批注")), L(QStringLiteral("裁剪"))};
  if (kind == u"video") return {L(QStringLiteral("剪辑"))};
  return {};
}

QStringList MediaComposer::qualitySizes() const {
  QStringList out;
  if (items_.isEmpty()) return out;
  // The length is passed on when a player has loaded the video; before that the rule gets none and
  // has the draft alone to go by.
  const std::optional<qint64> ms = player_ ? std::optional<qint64>(player_->durationMs()) : std::nullopt;
  for (const QString& q : rules::qualityKeys()) out << rules::qualitySize(items_.at(current_), q, ms);
  return out;
}

QString MediaComposer::caption() const { return caption_->toPlainText(); }
void MediaComposer::setCaption(const QString& text) { caption_->setPlainText(text); }
QWidget* MediaComposer::firstFocus() const { return caption_; }

void MediaComposer::toast(const QString& text) { zk_style::showCenterToast(this, text); }

// The order matters: place() skips hidden tool buttons, so their visibility is set first, and
// retarget() goes before it because it may set the height place() uses.
void MediaComposer::refresh() {
  if (items_.isEmpty()) return;
  static_cast<TextLine*>(titleLine_)->setText(title());
  static_cast<TextLine*>(counter_)->setText(counter());
  const QString& kind = items_.at(current_).kind;
  if (menu_) menu_->setEnabled(!busy_);
  if (!toolButtons_.isEmpty()) {
    toolButtons_[0]->setVisible(kind == u"image");
    toolButtons_[1]->setVisible(kind == u"image");
    toolButtons_[2]->setVisible(kind == u"video");
    for (QAbstractButton* b : toolButtons_) b->setEnabled(!busy_);
  }
  close_->setEnabled(!busy_);
  retarget();
  place();
  pages_->update();
  options_->update();
  sendButton_->update();
}

void MediaComposer::retarget() {
  const double target = previewHeight();
  // The player's changed signal calls this again and again. An animation already heading for the
  // same height is left to run, as restarting it each time would keep it from arriving.
  if (heightAnim_->state() == QAbstractAnimation::Running && std::abs(heightAnim_->endValue().toDouble() - target) < 0.5)
    return;
  if (heightAnim_->state() != QAbstractAnimation::Running && std::abs(shownHeight_ - target) < 0.5) return;
  // Before the sheet has a size there is nothing to move from.
  if (size().isEmpty()) {
    shownHeight_ = target;
    return;
  }
  heightAnim_->stop();
  // A new target in mid-animation continues from the height on screen.
  heightAnim_->setStartValue(shownHeight_);
  heightAnim_->setEndValue(target);
  heightAnim_->start();
}

void MediaComposer::setBusy(bool on) {
  // Set before refresh(), which reads it to disable the buttons. The spinner's timer runs just
  // while the sheet is busy.
  busy_ = on;
  if (on) {
    spinner_->start();
  } else {
    spinner_->stop();
  }
  refresh();
}

// ------------------------------------------------------------------ pictures

void MediaComposer::decode(int index) {
  const MediaDraft& d = items_.at(index);
  if (d.kind != u"image" || (d.bytes.isEmpty() && d.path.isEmpty())) return;
  // Each decoding takes a new serial and stores it with the page. If an edit starts a second one
  // for the same page, the first finds another serial on its return and is dropped, whichever ends
  // first.
  const quint64 serial = ++serials_;
  // The old picture goes at once, so the page shows its icon until the new one is ready.
  pictures_[index] = Picture{QImage(), serial};
  ++decoding_;
  // The watcher is a child of the sheet, so if the sheet is deleted first, the handler does not
  // run.
  auto* watcher = new QFutureWatcher<Decoded>(this);
  connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, index, serial] {
    const Decoded got = watcher->result();
    watcher->deleteLater();
    // Counted down before the checks below, so outdated results leave the count right too.
    --decoding_;
    if (pictures_.value(index).serial != serial || popped()) return;
    pictures_[index].image = got.image;
    // Only the card sizes itself by the picture.
    if (compact_ && got.ratio > 0) items_[index].ratio = got.ratio;
    refresh();
  });
  // The arguments are copied for the worker, which therefore never reads the draft while the UI
  // thread changes it.
  watcher->setFuture(QtConcurrent::run(decodePreview, d.bytes, d.path));
}

// ------------------------------------------------------------------ preview player

void MediaComposer::dropPlayer() {
  if (!player_) return;
  // player_ is emptied and the signals are cut before dispose(), so nothing set off by disposing
  // can paint or lay out with a player that is going away.
  const VideoPlayerRef old = std::exchange(player_, nullptr);
  QObject::disconnect(old.get(), nullptr, this, nullptr);
  old->dispose();
}

QCoro::Task<void> MediaComposer::openVideo() {
  // Every opening takes a number; only the newest may show its player, so
  // openings that end out of order never leave a second one running.
  const quint64 mine = ++openings_;
  dropPlayer();
  // Shows the page without a player straight away, also when the new page is no video and the
  // function ends below.
  refresh();
  if (items_.isEmpty()) co_return;
  const int index = current_;
  const MediaDraft& d = items_.at(index);
  if (d.kind != u"video" || d.path.isEmpty()) co_return;
  VideoPlayerRef player = makePlayer_(d.path);
  if (!player) co_return;
  QPointer<MediaComposer> self(this);
  try {
    auto loading = player->initialise();
    co_await std::move(loading);
    // The sheet is tested first, since the other two conditions read its members. A player that
    // comes too late is disposed of here because it was never stored in player_.
    if (!self || mine != openings_ || popped()) {
      player->dispose();
      co_return;
    }
    player->setLooping(true);
    // Read after the wait, so a mute toggled while the video was loading counts; toggleMute() had
    // no player to tell then.
    player->setVolume(items_.at(index).muted ? 0 : 1);
    player->play();
  } catch (const std::exception&) {
    // A video that cannot be loaded gives no message: the page keeps its icon and the file can
    // still be sent.
    player->dispose();
    co_return;
  }
  player_ = player;
  connect(player.get(), &VideoPlayer::changed, this, [this] {
    // A new frame needs a repaint, and a newly known aspect may need another height.
    pages_->update();
    retarget();
  });
  MediaDraft& item = items_[index];
  const qint64 whole = player->durationMs() / 1000;
  // Whole seconds, rounded down: 12,900 ms gives 12. A clip under one second gives 0 and leaves
  // the draft's own value alone.
  if (whole > 0) item.seconds = whole;
  rules::lighten(item);
  refresh();
}

void MediaComposer::showPage(int index) {
  if (items_.isEmpty()) return;
  index = std::clamp(index, 0, static_cast<int>(items_.size()) - 1);
  if (index == current_) return;
  // Set before openVideo(), which loads the video of the current page and lets the old player go
  // even when the new page has none.
  current_ = index;
  static_cast<ComposerPages*>(pages_)->moveTo(index);
  openVideo();
}

// ------------------------------------------------------------------ choices

void MediaComposer::closeSheet() {
  // Escape and the close button both come through here, so neither can close the sheet while it is
  // sending.
  if (busy_) return;
  pop();
}

void MediaComposer::chooseQuality(const QString& quality) {
  if (busy_ || items_.isEmpty() || items_.at(current_).kind != u"video") return;
  MediaDraft& d = items_[current_];
  d.quality = quality;
  d.qualityChosen = true;
  // A clip encoded before has the old quality, so clearing `ready` lets send() look at this video
  // again.
  d.ready = false;
  refresh();
}

void MediaComposer::toggleMute() {
  if (busy_ || items_.isEmpty() || items_.at(current_).kind != u"video") return;
  MediaDraft& d = items_[current_];
  d.muted = !d.muted;
  // The sound setting is part of the encoding, so an earlier clip no longer fits. The preview
  // follows at once through its volume.
  d.ready = false;
  if (player_) player_->setVolume(d.muted ? 0 : 1);
  refresh();
}

void MediaComposer::toggleEmoji() {
  keepGrid_ = true;
  emojiOpen_ = !emojiOpen_;
  // The hold begun at the press ends here; from now on a loss of focus closes the grid again.
  keepGrid_ = false;
  if (emojiOpen_) caption_->setFocus(Qt::OtherFocusReason);
  refresh();
}

void MediaComposer::pressEmoji() { keepGrid_ = true; }

void MediaComposer::tapEmoji(int cell) {
  keepGrid_ = false;
  if (cell < 0 || cell >= rules::gridEmoji().size()) return;
  // The emoji goes to the end of the caption, wherever the caret was, and the caret follows it.
  // The grid stays open for the next one.
  QTextCursor end(caption_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(rules::gridEmoji().at(cell));
  caption_->setTextCursor(end);
  caption_->setFocus(Qt::OtherFocusReason);
}

void MediaComposer::captionFocus(bool focused) {
  // The grid lives as long as the caption has focus. keepGrid_ excuses a loss caused by pressing
  // the toggle or the grid itself.
  if (keepGrid_ || focused || !emojiOpen_ || popped()) return;
  emojiOpen_ = false;
  refresh();
}

// Returns whether the key was used up. This holds even when submit() does nothing because a send
// is running, so the key does not end up in the text.
bool MediaComposer::captionKey(int key, Qt::KeyboardModifiers modifiers) {
  if (!rules::captionSends(compact_, key, modifiers, static_cast<CaptionField*>(caption_)->composing())) return false;
  submit();
  return true;
}

void MediaComposer::keyPressEvent(QKeyEvent* e) {
  // Accepted even while busy, so the base class does not see Escape and cannot act on it.
  if (e->key() == Qt::Key_Escape) {
    closeSheet();
    e->accept();
    return;
  }
  ZkRoute::keyPressEvent(e);
}

void MediaComposer::resizeEvent(QResizeEvent* e) {
  ZkRoute::resizeEvent(e);
  if (toolStack_) toolStack_->setGeometry(rect());
  // A new window size is taken at once; only page changes animate.
  if (!heightAnim_) return;
  heightAnim_->stop();
  shownHeight_ = previewHeight();
  place();
}

// ------------------------------------------------------------------ tools

QCoro::Task<void> MediaComposer::openMenu() {
  if (busy_) co_return;
  QList<QWidget*> rows;
  const QString& kind = items_.at(current_).kind;
  if (kind == u"image") {
    rows << ZkMenuAction::closing(zk_icons::Icon::pencil, L(QStringLiteral("批注")), QStringLiteral("markup"));
    rows << ZkMenuAction::closing(zk_icons::Icon::roundedSquare, L(QStringLiteral("裁剪")), QStringLiteral("crop"));
  } else if (kind == u"video") {
    rows << ZkMenuAction::closing(zk_icons::Icon::videoCam, L(QStringLiteral("剪辑")), QStringLiteral("crop"));
  }
  // A plain file has no tools, so no menu opens.
  if (rows.isEmpty()) co_return;
  QPointer<MediaComposer> self(this);
  const QRectF anchor(menu_->mapTo(window(), QPoint(0, 0)), menu_->size());
  const std::optional<QString> word = co_await zk_style::showAnchoredMenu<QString>(this, anchor, rows);
  // The sheet may have gone while the menu was open, and no word means it was dismissed.
  if (!self || !word) co_return;
  if (*word == u"markup") {
    markup();
  } else {
    crop();
  }
}

QCoro::Task<std::any> MediaComposer::pushPage(QWidget* page) {
  if (!toolStack_) {
    toolStack_ = new PageStack(this);
    // An empty page lies at the bottom of the stack, so a count of 1 means no tool is open.
    toolStack_->replaceAll(new QWidget);
  }
  toolStack_->setGeometry(rect());
  toolStack_->setVisible(true);
  toolStack_->raise();
  // Held on its own because the sheet, and the stack with it, may be deleted during the wait.
  const QPointer<PageStack> stack = toolStack_;
  auto pushing = stack->push(page);
  std::any answer = co_await std::move(pushing);
  // The stack covers the whole sheet and would take its clicks if it stayed visible with no tool
  // on it.
  if (stack && stack->pageCount() <= 1) stack->hide();
  co_return answer;
}

QCoro::Task<void> MediaComposer::markup() {
  if (busy_ || items_.isEmpty()) co_return;
  // Remembered across the wait, so the edit goes to the picture that was opened, not to whichever
  // page is current afterwards.
  const int index = current_;
  const MediaDraft& d = items_.at(index);
  if (d.kind == u"video" || d.bytes.isEmpty()) co_return;
  QPointer<MediaComposer> self(this);
  auto pushing = pushPage(new MarkupPage(d.bytes));
  const std::any answer = co_await std::move(pushing);
  if (!self || popped() || index >= items_.size()) co_return;
  // The pointer form of any_cast gives null for an empty answer or another type, so leaving the
  // page without a result changes nothing.
  if (const auto* png = std::any_cast<QByteArray>(&answer); png && !png->isEmpty()) {
    // Comes before decode(), which reads the picture from the draft.
    rules::takeEdit(items_[index], *png);
    decode(index);
    refresh();
  }
}

QCoro::Task<void> MediaComposer::crop() {
  if (busy_ || items_.isEmpty()) co_return;
  const int index = current_;
  const MediaDraft& d = items_.at(index);
  QPointer<MediaComposer> self(this);
  if (d.kind == u"video") {
    if (d.path.isEmpty()) {
      toast(L(QStringLiteral("这个视频暂时不能剪辑")));
      co_return;
    }
    // The preview rests while the trim page plays the same video with a player of its own.
    if (player_) player_->pause();
    VideoTrimPage::Inputs in{d.path, d.quality, d.length(), 0};
    auto pushing = pushPage(new VideoTrimPage(in, media_, makePlayer_));
    const std::any answer = co_await std::move(pushing);
    if (!self || popped() || index >= items_.size()) co_return;
    const auto* clip = std::any_cast<TrimmedClip>(&answer);
    if (!clip) {
      // Leaving without a clip resumes the preview, provided its page is still the current one.
      if (player_ && index == current_) player_->play();
      co_return;
    }
    if (index == current_) {
      // Drops an opening still under way and the running player before the draft is changed.
      // openVideo() would do both as well, but only after takeTrim().
      ++openings_;
      dropPlayer();
    }
    rules::takeTrim(items_[index], *clip);
    if (index == current_) {
      openVideo();
    } else {
      refresh();
    }
    co_return;
  }
  if (d.kind != u"image") co_return;
  if (d.bytes.isEmpty()) {
    toast(L(QStringLiteral("这张图片还不能裁剪")));
    co_return;
  }
  auto pushing = pushPage(new FrameCropPage(d.bytes));
  const std::any answer = co_await std::move(pushing);
  if (!self || popped() || index >= items_.size()) co_return;
  if (const auto* png = std::any_cast<QByteArray>(&answer); png && !png->isEmpty()) {
    rules::takeEdit(items_[index], *png);
    decode(index);
    refresh();
  }
}

// ------------------------------------------------------------------ sending

void MediaComposer::submit() { send(); }

// Prepares the videos one after another, then hands caption and files to the callback. The sheet
// stays busy throughout, which blocks a second send; a failure clears that and leaves the sheet
// open with its drafts, so the user can try again.
QCoro::Task<void> MediaComposer::send() {
  if (busy_ || popped() || !send_ || items_.isEmpty()) co_return;
  setBusy(true);
  QPointer<MediaComposer> self(this);
  for (MediaDraft& d : items_) rules::lighten(d);
  refresh();
  for (int i = 0; i < items_.size(); ++i) {
    const MediaDraft& d = items_.at(i);
    // `ready` marks a video that needs no more work, so a second attempt after a failure does not
    // go through it again.
    if (d.kind != u"video" || d.path.isEmpty() || d.ready) continue;
    if (!rules::needsTranscode(d)) {
      items_[i].ready = true;  // goes as picked
      continue;
    }
    std::optional<TrimmedClip> clip;
    try {
      // Start 0 and the whole length in milliseconds, so 12 seconds go in as 12000. An unknown
      // length goes in as 0.
      auto encoding = media_export_io::trimClip(media_, d.path, 0, d.seconds >= 1 ? d.seconds * 1000 : 0, d.quality, d.muted);
      clip = co_await std::move(encoding);
    } catch (const std::exception&) {
      // An exception and an empty answer are treated alike below.
      clip.reset();
    }
    if (!self || popped()) {
      // Nobody will send it: the clip must not stay behind in the folder.
      if (clip && !clip->path.isEmpty()) media_export_io::removeFiles({clip->path});
      co_return;
    }
    if (!clip) {
      setBusy(false);
      toast(L(QStringLiteral("视频处理失败，换一段再发")));
      co_return;
    }
    // The draft is looked up by index again, as the wait lies between this and the reference taken
    // above.
    rules::takeTranscode(items_[i], *clip);
  }
  if (!self || popped()) co_return;
  // Read after the encoding, so text typed in the meantime is sent too.
  const QString text = caption_->toPlainText().trimmed();
  const QList<PickedFile> out = files();
  // A copy in the coroutine's own frame: the callback has to outlive the wait even if the sheet,
  // and send_ with it, is deleted before the answer.
  const Send handOver = send_;
  auto sending = handOver(text, out);
  const QString answer = co_await std::move(sending);
  if (!self || popped()) co_return;
  // An empty answer means sent and closes the sheet; any other text is the reason it failed and is
  // shown.
  if (answer.isEmpty()) {
    pop();
    co_return;
  }
  setBusy(false);
  toast(answer);
}

// ------------------------------------------------------------------ layout

void MediaComposer::place() {
  if (!card_ || items_.isEmpty()) return;
  const double s = scale();
  const QSizeF window = QSizeF(size()) / s;
  const Look& k = kLook;
  const MediaDraft& d = items_.at(current_);
  const bool video = d.kind == u"video";
  const double lineH = k.lineHeight;
  // 22 per line plus 9 above and below: one line gives 40, four give 106. The row is at least as
  // high as the send button, so it measures 64 with one line and 122 with four.
  const double captionH = static_cast<CaptionField*>(caption_)->lines() * lineH + 2 * 9;
  const double rowH = std::max(k.send, captionH) + 2 * k.captionPad;
  const double counterH = items_.size() > 1 ? k.counter : 0;
  const double optionsH = video ? k.options : 0;
  const double gridH = emojiOpen_ ? k.grid : 0;

  double w = window.width(), cardH = window.height(), previewH = 0, bodyH = 0;
  QRectF cardBox(0, 0, w, cardH);
  if (compact_) {
    w = rules::cardWidth(window.width());
    previewH = shownHeight_ > 0 ? shownHeight_ : previewHeight();
    bodyH = k.header + previewH + counterH + optionsH + gridH + rowH;
    // The card is as high as its content but keeps 16 free above and below. A video with a 300
    // high preview needs 52 + 300 + 64 + 64 = 480; in a window 460 high the card gets 428 and its
    // content scrolls.
    cardH = std::min(bodyH, std::max(0.0, window.height() - 2 * k.margin));
    cardBox = QRectF((window.width() - w) / 2, (window.height() - cardH) / 2, w, cardH);
  } else {
    // Here the preview takes what the other rows leave: 684 for a single photo in a window 800
    // high. It never goes below 120.
    previewH = std::max(120.0, window.height() - k.header - counterH - optionsH - gridH - rowH);
    bodyH = window.height();
  }
  card_->setCard(logical(cardBox));
  const QRect inner = card_->inner();
  scroll_->setGeometry(inner);
  const bool scrolls = bodyH > cardH + 0.5;
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // When scrolling, the body keeps its full height and gives up the width of the scroll bar, so
  // the send button does not lie beneath it.
  body_->resize(inner.width() - (scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0),
                scrolls ? static_cast<int>(std::lround(bodyH * s)) : inner.height());
  // Measured from the real body, as the card's inner box and the scroll bar may have made it
  // narrower than w.
  const double bw = body_->width() / s;

  double y = 0;
  close_->setGeometry(logical({4, y + 2, k.headerButton, k.headerButton}));
  if (compact_) {
    menu_->setVisible(!tools().isEmpty());
    menu_->setGeometry(logical({bw - 4 - k.headerButton, y + 2, k.headerButton, k.headerButton}));
    // The same margin on both sides, 56, keeps the title centred and clear of both buttons.
    titleLine_->setGeometry(logical({k.headerButton + 8, y, bw - 2 * (k.headerButton + 8), k.header}));
  } else {
    double right = bw - 8;
    for (int i = static_cast<int>(toolButtons_.size()) - 1; i >= 0; --i) {
      QAbstractButton* b = toolButtons_.at(i);
      // isHidden() tells what refresh() asked for, whereas isVisible() would also be false for all
      // of them until the sheet itself is shown.
      if (b->isHidden()) continue;
      const double bwide = i == 2 ? 64 : k.headerButton;
      right -= bwide;
      b->setGeometry(logical({right, y + 2, bwide, k.headerButton}));
    }
    // The wider side sets both margins, so the title stays centred: 104 with the two picture
    // tools, 72 with the trim button, and 56 with none.
    const double side = std::max(bw - right, k.headerButton + 8);
    titleLine_->setGeometry(logical({side, y, bw - 2 * side, k.header}));
  }
  y += k.header;
  pages_->setGeometry(logical({0, y, bw, previewH}));
  y += previewH;
  counter_->setVisible(counterH > 0);
  counter_->setGeometry(logical({0, y, bw, counterH}));
  y += counterH;
  options_->setVisible(video);
  // Four units higher than the boxes above and below, 52 in all; ComposerOptions centres its 44
  // high boxes in that.
  options_->setGeometry(logical({16, y + (k.options - k.optionHeight) / 2 - 4, bw - 32, k.optionHeight + 8}));
  y += optionsH;
  grid_->setVisible(emojiOpen_);
  grid_->setGeometry(logical({12, y, bw - 24, gridH}));
  y += gridH;
  const double rowTop = y + k.captionPad;
  const double toggle = 40;
  // From the right: 12 margin, 48 send button, 4 gap, 40 toggle, 4 gap. The caption runs from 12
  // to bw - 108, and the toggle starts at bw - 104. All three are centred on the taller of button
  // and caption.
  caption_->setGeometry(logical({12, rowTop + (std::max(k.send, captionH) - captionH) / 2, bw - 12 - toggle - k.send - 20, captionH}));
  emojiToggle_->setGeometry(logical({bw - 12 - k.send - 4 - toggle, rowTop + (std::max(k.send, captionH) - toggle) / 2, toggle, toggle}));
  sendButton_->setGeometry(logical({bw - 12 - k.send, rowTop + (std::max(k.send, captionH) - k.send) / 2, k.send, k.send}));
}
