/*
 * Draws the request list's own widgets: a two-tab bar, a row with an avatar, a name and wrapped
 * detail lines, and the small spinner and button handed out through applies_parts. The tab bar
 * reports a left click through its callback and leaves the chosen tab for setCurrent to change. A
 * row breaks its text in one place, shown, for the width textRoom leaves; both the height it asks
 * for and what it paints come from there, so they agree. Bar and row paint in unscaled units,
 * while child geometry and size hints are in widget pixels.
 */
#include "social/social_pages_applies_parts.h"

#include <algorithm>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

using l10n::L;

namespace {

// Unscaled units. Text starts 16 + 2 * 22 + 12 = 72 from the left edge, and a row is at least 2 *
// 22 + 2 * 12 = 68 high.
constexpr double kPadX = 16, kPadY = 12, kAvatarRadius = 22, kGap = 12;
constexpr double kNameHeight = 22, kLineHeight = 18;

QFont nameFont() { return zk_style::font(15, 600); }
QFont lineFont() { return zk_style::font(13); }

// Faces come from the web only; anything else keeps the coloured disc.
QString webFace(const QString& url) {
  // Trimmed before the test, since a leading space would fail the prefix check; the trimmed text
  // is also what is returned.
  const QString u = url.trimmed();
  return u.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
                 u.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             ? u
             : QString();
}

// A sign that something is on its way, centred in its box; one that
// expands fills what it is given.
class Spinner : public ZkWidget {
 public:
  // side is the size of the glyph and box that of the hint, both unscaled; px is applied only when
  // they are used.
  Spinner(double side, double box, bool expand) : side_(side), box_(box) {
    if (expand) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  QSize sizeHint() const override { return QSize(px(box_), px(box_)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = px(side_);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    Zk::accent(*theme()));
  }

 private:
  double side_;
  double box_;
};

// "同意" filled in the accent, or "拒绝" as text. Enter presses it as
// Space does.
class ApplyButton : public QAbstractButton {
 public:
  ApplyButton(const QString& label, bool filled) : filled_(filled) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Set here because sizeHint measures the label with font(), so the weight must be in place
    // before a layout asks.
    setFont(zk_style::font(14, filled ? 600 : 400));
  }
  QSize sizeHint() const override {
    // Leaves 14 pixels at each side of the label: a text 30.6 wide is cut to 30 and gives a width
    // of 58.
    return QSize(int(QFontMetricsF(font()).horizontalAdvance(text())) + 28, 32);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Only a key that pressOnEnter did not take reaches the base class, which handles Space.
    if (!overlay_parts::pressOnEnter(*this, *e)) QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (filled_) {
      p.setPen(Qt::NoPen);
      p.setBrush(isDown() ? Zk::accent(t).darker(115) : Zk::accent(t));
      p.drawRoundedRect(box, 8, 8);
    } else if (isDown() || underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hover(t));
      p.drawRoundedRect(box, 8, 8);
    }
    p.setFont(font());
    p.setPen(filled_ ? QColor(Qt::white) : Zk::sub(t));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool filled_;
};

}  // namespace

// ---- the tabs

AppliesTabs::AppliesTabs(std::function<void(int)> onPick, QWidget* parent)
    : ZkWidget(parent), onPick_(std::move(onPick)) {
  setObjectName(QStringLiteral("appliesTabs"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppliesTabs::setCurrent(int tab) {
  // Setting the tab does not call onPick_, so an owner can call this from inside that callback
  // without a loop.
  if (current_ == tab) return;
  current_ = tab;
  update();
}

QSize AppliesTabs::sizeHint() const { return QSize(px(240), px(44)); }

QRect AppliesTabs::tabRect(int index) const {
  // The second tab gets the odd pixel: a width of 241 splits into 120 and 121, so no column of the
  // bar belongs to neither tab.
  const int half = width() / 2;
  return QRect(index == 0 ? 0 : half, 0, index == 0 ? half : width() - half, height());
}

void AppliesTabs::paintEvent(QPaintEvent*) {
  const double s = scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / s;
  const double h = height() / s;
  p.fillRect(QRectF(0, 0, w, h), Zk::card(t));
  const QString labels[2] = {L(QStringLiteral("别人加我")), L(QStringLiteral("我添加的"))};
  for (int i = 0; i < 2; ++i) {
    const bool chosen = i == current_;
    const QFont f = zk_style::font(15, chosen ? 600 : 400);
    p.setFont(f);
    p.setPen(chosen ? Zk::accent(t) : Zk::sub(t));
    const QRectF box(i == 0 ? 0 : w / 2, 0, w / 2, h);
    p.drawText(box, Qt::AlignCenter, labels[i]);
    if (chosen) {
      const double textWidth = QFontMetricsF(f).horizontalAdvance(labels[i]);
      // The underline is as wide as the label, measured in the heavier font the chosen tab is
      // drawn with.
      p.fillRect(QRectF(box.center().x() - textWidth / 2, h - 3, textWidth, 3), Zk::accent(t));
    }
  }
  // Dividing by the scale makes the line one widget pixel thick at any zoom.
  p.fillRect(QRectF(0, h - 1 / s, w, 1 / s), Zk::line(t));
}

void AppliesTabs::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Whatever lies outside the first tab counts as the second, so the next line must test the whole
  // bar: a release after dragging off it picks nothing. A click on the tab already chosen is
  // reported too.
  const int picked = tabRect(0).contains(e->position().toPoint()) ? 0 : 1;
  if (rect().contains(e->position().toPoint()) && onPick_) onPick_(picked);
}

// ---- one row

ApplyRow::ApplyRow(QString name, QString face, QStringList lines, QWidget* trailing, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)), lines_(std::move(lines)), trailing_(trailing) {
  // Reads name_, not name, because the parameter was moved from in the initialiser list.
  avatar_ = new ZkAvatar(name_, kAvatarRadius, webFace(face), std::nullopt, false, this);
  avatar_->setObjectName(QStringLiteral("applyAvatar"));
  // The row owns the trailing widget from here on. Null is allowed and gives its room to the text.
  if (trailing_) trailing_->setParent(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(name_);
}

// Unscaled width left for text. At 360 with no trailing widget it is 360 - 72 - 16 = 272; a
// trailing widget 70 wide at scale 1 takes 82 more and leaves 190. A row too narrow for its parts
// gives 0, not a negative width.
double ApplyRow::textRoom(double width) const {
  const double left = kPadX + 2 * kAvatarRadius + kGap;
  const double end = trailing_ ? trailing_->sizeHint().width() / scale() + kGap : 0;
  return std::max(0.0, width - left - end - kPadX);
}

QStringList ApplyRow::shown(double width) const {
  // Every line wraps; beyond the fourth shown line the rest is cut.
  QString text = lines_.join(QChar::LineSeparator);
  // The pair must go first; replaced one character at a time it would become two breaks and show
  // an empty line. QTextLayout breaks at LineSeparator, not at a plain newline.
  text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  text.replace(QLatin1Char('\r'), QChar::LineSeparator);
  const QFont font = lineFont();
  const QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList out;
  while (out.size() < kMostLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides where the line ends, so it must be set before the start and length are
    // read.
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    // On the last line allowed with text still left, everything from its start is joined with
    // spaces and elided, so the ellipsis stands for all that was cut. A text that ends exactly
    // here takes the usual path.
    if (out.size() == kMostLines - 1 && end < text.size()) {
      QString rest = text.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      out << metrics.elidedText(rest, Qt::ElideRight, width);
      break;
    }
    QString part = text.mid(line.textStart(), line.textLength());
    // A line that ended at a separator still carries it; it marks the break and is not to be
    // drawn.
    part.remove(QChar::LineSeparator);
    out << part;
  }
  layout.endLayout();
  return out;
}

QStringList ApplyRow::shownLines() const { return shown(textRoom(width() / scale())); }

// With one line the text needs 22 + 2 + 18 = 42, less than the avatar's 44, so the row is 44 + 24
// = 68 high. Four lines need 96 and give 120.
int ApplyRow::heightForWidth(int width) const {
  const double lines = double(shown(textRoom(width / scale())).size());
  const double text = kNameHeight + 2 + lines * kLineHeight;
  return px(std::max(2 * kAvatarRadius, text) + 2 * kPadY);
}

QSize ApplyRow::sizeHint() const { return QSize(px(320), heightForWidth(px(360))); }

void ApplyRow::resizeEvent(QResizeEvent*) {
  const int side = px(2 * kAvatarRadius);
  avatar_->setGeometry(px(kPadX), (height() - side) / 2, side, side);
  if (trailing_) {
    const QSize hint = trailing_->sizeHint();
    // The trailing widget keeps its hinted size, the same width textRoom set aside for it.
    trailing_->setGeometry(width() - px(kPadX) - hint.width(), (height() - hint.height()) / 2, hint.width(),
                           hint.height());
  }
}

void ApplyRow::paintEvent(QPaintEvent*) {
  const double s = scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / s;
  const double h = height() / s;
  const double room = textRoom(w);
  const double left = kPadX + 2 * kAvatarRadius + kGap;
  p.fillRect(QRectF(0, 0, w, h), Zk::card(t));
  const QStringList lines = shown(room);
  const double block = kNameHeight + 2 + lines.size() * kLineHeight;
  // Centres name and lines as one block, never above the padding: in a row 68 high with one line,
  // y is (68 - 42) / 2 = 13.
  double y = std::max(kPadY, (h - block) / 2);
  const QFont name = nameFont();
  p.setFont(name);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(left, y, room, kNameHeight), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(name).elidedText(name_, Qt::ElideRight, room));
  y += kNameHeight + 2;
  p.setFont(lineFont());
  p.setPen(Zk::sub(t));
  for (const QString& line : lines) {
    p.drawText(QRectF(left, y, room, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += kLineHeight;
  }
  p.fillRect(QRectF(left, h - 1 / s, w - left, 1 / s), Zk::line(t));
}

namespace applies_parts {

// Made without a parent, so the caller must put it in a layout or another widget that takes
// ownership.
QWidget* spinner(double side, double box, bool expand) { return new Spinner(side, box, expand); }

QAbstractButton* button(const QString& label, bool filled) { return new ApplyButton(label, filled); }

}  // namespace applies_parts
