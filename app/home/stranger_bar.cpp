/*
 * Draws the bar that tells how a friend request with a stranger stands and, when the stranger
 * asked, offers buttons to refuse or accept. The state picks the text, the icon and whether
 * buttons exist. `relayout` cuts the text to the width the buttons leave and places them;
 * `paintEvent` then draws that stored text. `heightForWidth`, `relayout` and `paintEvent` share
 * the same fonts, line limits and spacing, so a change to one must be made in the others too.
 */
#include "home/stranger_bar.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/app_theme.h"

using l10n::L;

namespace {

constexpr double kPadX = 14, kPadY = 10, kIcon = 34, kGap = 10, kButtonH = 30, kButtonGap = 8;
constexpr int kNameLines = 2;

// The weight affects where lines break, so measuring and drawing must pass the same `bold`.
QFont nameFont(bool bold) { return zk_style::font(14, bold ? 600 : 400); }
QFont noteFont() { return zk_style::font(12); }

// At most `lines` lines of `text` in `width`, the last cut with an ellipsis
// when more would follow. Plain text: newlines are spaces here.
QString elideLines(QString text, const QFont& font, double width, int lines) {
  // A newline in the result marks a line break made here, and callers count them to get the number
  // of lines. One left over from a name would break the text at the wrong place.
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QFontMetricsF fm(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList out;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    // Text remains after the last line allowed, so everything from this line's start is elided to
    // the width. Passing `part` alone would fit and show no ellipsis.
    if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      out << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    } else {
      out << part.trimmed();
    }
  }
  layout.endLayout();
  return out.join(QLatin1Char('\n'));
}

// A button of the bar: a red text one (refuse) or a filled blue one
// (accept, which spins instead of its label while busy). Enter presses it
// as Space does.
class BarButton : public QAbstractButton {
 public:
  BarButton(const QString& label, bool filled, QWidget* parent) : QAbstractButton(parent), filled_(filled) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  void setSpinning(bool on) {
    // The timer doubles as the spinning flag: it exists just while the button spins.
    if (on == (spin_ != nullptr)) return;
    if (!on) {
      delete spin_;
      spin_ = nullptr;
      update();
      return;
    }
    spin_ = new QTimer(this);
    spin_->setInterval(40);
    connect(spin_, &QTimer::timeout, this, [this] {
      // 0.045 of a turn every 40 ms makes about 22 steps, or 0.9 seconds, per full turn. `fmod`
      // keeps the value below 1.
      turn_ = std::fmod(turn_ + 0.045, 1.0);
      update();
    });
    spin_->start();
  }
  QSize sizeHint() const override {
    // The 28 leaves 14 pixels on either side of the centred label.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 28, int(kButtonH)};
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      // Accepted so that the key does not travel on to the parent widget as well.
      e->accept();
      if (isEnabled()) click();
      return;
    }
    QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double fade = isEnabled() ? 1.0 : 0.5;
    if (filled_) {
      QColor fill = Zk::brand();
      fill.setAlphaF(fade);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    } else if (hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hover(t));
      p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    if (hasFocus()) {
      // The ring is white on the filled button, where it lies over the fill, and red on the text
      // one. Its radius shrinks by the same 2 pixels as its box, so it stays parallel to the outer
      // edge.
      p.setPen(QPen(filled_ ? QColor(Qt::white) : Zk::danger(), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(2, 2, -2, -2), box.height() / 2 - 2, box.height() / 2 - 2);
    }
    if (spin_) {
      const double d = 14;
      const QRectF mark(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
      // Moves the origin to the centre of the mark and back, so the icon spins in place and not
      // about the button's corner.
      p.translate(mark.center());
      p.rotate(turn_ * 360);
      p.translate(-mark.center());
      zk_icons::paint(p, zk_icons::Icon::spinner, mark, Qt::white);
      return;
    }
    QColor ink = filled_ ? QColor(Qt::white) : Zk::danger();
    ink.setAlphaF(fade);
    p.setPen(ink);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter, text());
  }

 private:
  bool filled_;
  QTimer* spin_ = nullptr;
  double turn_ = 0;
};

}  // namespace

StrangerBarView::StrangerBarView(StrangerBar bar, QWidget* parent) : ZkWidget(parent), bar_(std::move(bar)) {
  setObjectName(QStringLiteral("strangerBar"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without this flag a parent layout would not ask `heightForWidth`, and wrapped text could be
  // cut off.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (bar_.state == StrangerState::asked) {
    auto* refuse = new BarButton(L(QStringLiteral("拒绝")), false, this);
    auto* accept = new BarButton(L(QStringLiteral("通过")), true, this);
    refuse->setObjectName(QStringLiteral("strangerRefuse"));
    accept->setObjectName(QStringLiteral("strangerAccept"));
    refuse->setEnabled(!bar_.busy);
    accept->setEnabled(!bar_.busy);
    accept->setSpinning(bar_.busy);
    QWidget::setTabOrder(refuse, accept);
    connect(refuse, &QAbstractButton::clicked, this, [this] {
      // The callback may be unset, and `busy` is tested again here besides disabling the button.
      if (bar_.refuse && !bar_.busy) bar_.refuse();
    });
    connect(accept, &QAbstractButton::clicked, this, [this] {
      if (bar_.accept && !bar_.busy) bar_.accept();
    });
    refuse_ = refuse;
    accept_ = accept;
  }
  // Must come after the buttons are made, as their widths decide how much room the text gets.
  relayout();
}

QString StrangerBarView::line() const {
  switch (bar_.state) {
    case StrangerState::asked:
      return L(QStringLiteral("「%s」请求添加你为好友"), bar_.name);
    case StrangerState::waiting:
      return L(QStringLiteral("已发送好友申请，对方通过后你们就是好友了"));
    case StrangerState::refused:
      return L(QStringLiteral("对方没有通过你的好友申请，再发消息会重新申请"));
    case StrangerState::fresh:
      // Leaves the switch for the return below it, so the function ends in a return whatever the
      // value.
      break;
  }
  return L(QStringLiteral("你们还不是好友，你发的第一条消息会作为好友申请发给对方"));
}

QString StrangerBarView::note() const {
  return bar_.state == StrangerState::asked ? L(QStringLiteral("直接回复也会通过申请")) : QString();
}

double StrangerBarView::textWidth(int w) const {
  double buttons = 0;
  // The buttons are made together, so testing `refuse_` covers `accept_` too.
  if (refuse_) buttons = refuse_->sizeHint().width() + kButtonGap + accept_->sizeHint().width() + kGap;
  // At a width of 360 without buttons, 360 - 28 - 34 - 10 leaves 288 for the text. The floor of 40
  // keeps the width positive in a very narrow bar.
  return std::max(40.0, w - 2 * kPadX - kIcon - kGap - buttons);
}

int StrangerBarView::heightForWidth(int w) const {
  const bool asked = bar_.state == StrangerState::asked;
  const QString shown = elideLines(line(), nameFont(asked), textWidth(w), asked ? kNameLines : 3);
  double h = QFontMetricsF(nameFont(asked)).lineSpacing() * (shown.count(QLatin1Char('\n')) + 1);
  if (asked) h += 2 + QFontMetricsF(noteFont()).lineSpacing();
  // The icon sets the least height: 34 + 20 + 1 = 55. The extra 1 is for the line drawn along the
  // bottom edge.
  return int(std::ceil(std::max(h, std::max(kIcon, kButtonH)) + 2 * kPadY + 1));
}

QSize StrangerBarView::sizeHint() const { return {360, heightForWidth(360)}; }

void StrangerBarView::resizeEvent(QResizeEvent*) { relayout(); }

void StrangerBarView::restyle() {
  relayout();
  update();
}

void StrangerBarView::relayout() {
  const bool asked = bar_.state == StrangerState::asked;
  nameShown_ = elideLines(line(), nameFont(asked), textWidth(width()), asked ? kNameLines : 3);
  if (refuse_) {
    const QSize a = accept_->sizeHint(), r = refuse_->sizeHint();
    const int y = (height() - int(kButtonH)) / 2;
    // Placed from the right edge inwards: `refuse_` takes its place from `accept_->x()`, so
    // `accept_` has to be set first.
    accept_->setGeometry(int(width() - kPadX - a.width()), y, a.width(), int(kButtonH));
    refuse_->setGeometry(int(accept_->x() - kButtonGap - r.width()), y, r.width(), int(kButtonH));
  }
  // Tells the parent layout to ask for the height again, since the text may now take another
  // number of lines.
  updateGeometry();
  update();
}

void StrangerBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  const QRectF r = rect();
  const bool asked = bar_.state == StrangerState::asked;
  if (asked) {
    QLinearGradient wash(r.topLeft(), r.topRight());
    wash.setColorAt(0, t.dark ? QColor(0x1A, 0x3A, 0x5E) : QColor(0xE6, 0xF1, 0xFF));
    wash.setColorAt(1, t.dark ? QColor(0x16, 0x2A, 0x40) : QColor(0xF3, 0xF8, 0xFF));
    p.fillRect(r, wash);
  } else {
    p.fillRect(r, Zk::surface(t));
  }
  p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), Zk::line(t));

  // The mark: a person-add tile in `asked`, else a line icon.
  const QRectF mark(kPadX, (r.height() - kIcon) / 2, kIcon, kIcon);
  if (asked) {
    ZkTile::paintTile(p, mark, zk_icons::Icon::person, ZkTone::blue);
  } else {
    const bool refused = bar_.state == StrangerState::refused;
    const QRectF inner = mark.adjusted(8, 8, -8, -8);
    zk_icons::paint(p, refused ? zk_icons::Icon::info : zk_icons::Icon::person, inner,
                    refused ? Zk::sub(t) : Zk::accent(t));
  }
  // The plus badge is left out once the request was refused. The disc beneath it hides the part of
  // the icon it covers.
  if (bar_.state != StrangerState::refused) {
    const QRectF plus(mark.right() - 12, mark.bottom() - 12, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(asked ? QColor(Qt::white) : Zk::surface(t));
    p.drawEllipse(plus);
    zk_icons::paint(p, zk_icons::Icon::plus, plus.adjusted(2, 2, -2, -2), Zk::accent(t));
  }

  const double x = mark.right() + kGap;
  const double w = textWidth(width());
  // The text block, one to three lines plus the note in `asked`, is centred as a whole, with the 2
  // pixel gap that `heightForWidth` also counts.
  const QFontMetricsF nameMetrics(nameFont(asked));
  const int lines = int(nameShown_.count(QLatin1Char('\n'))) + 1;
  double textH = nameMetrics.lineSpacing() * lines;
  if (asked) textH += 2 + QFontMetricsF(noteFont()).lineSpacing();
  double y = (r.height() - textH) / 2;
  p.setFont(nameFont(asked));
  p.setPen(Zk::ink(t));
  // `nameShown_` already holds its line breaks, so no word wrap is asked for. `TextDontClip` lets
  // glyphs that reach past the measured box show in full.
  p.drawText(QRectF(x, y, w, nameMetrics.lineSpacing() * lines), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
             nameShown_);
  if (asked) {
    y += nameMetrics.lineSpacing() * lines + 2;
    p.setFont(noteFont());
    p.setPen(Zk::sub(t));
    // The note has a single line, so it is elided while painting and needs nothing stored by
    // `relayout`.
    p.drawText(QRectF(x, y, w, QFontMetricsF(noteFont()).lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
               QFontMetricsF(noteFont()).elidedText(note(), Qt::ElideRight, w));
  }
}
