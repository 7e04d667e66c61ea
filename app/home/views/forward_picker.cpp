/*
 * Shows a page for choosing the threads to forward something to, and hands the choice back to a
 * waiting caller. `present` opens a route, as a centred card or a bottom sheet, and awaits its
 * result; an answer with no list in it becomes an empty list. The selection, tab and query live in
 * the picker's model, and the child views keep a reference to the picker, read that model when
 * they paint and send taps back through `toggle` and `setTab`. After a change to the model the
 * picker must run `sync()`, since the views hold laid-out copies of the lines and chips.
 */
#include "home/views/forward_picker.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <optional>
#include <utility>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>

#include "gates/gate_parts.h"
#include "home/views/chat_list.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "kit/zk_tip.h"
#include "home/session/home_window.h"
#include "threads/thread.h"

using gate_parts::GateButton;
using gate_parts::GateLabel;
using l10n::L;

namespace {

// These sizes are logical pixels and must be multiplied by the scale before use; the two times
// further down are milliseconds and are used as they are.
constexpr double kRow = 60;
constexpr double kHeader = 30;
constexpr double kChip = 32;
constexpr double kChipTitle = 120;
constexpr int kStripMs = 200;
constexpr int kEaseMs = 160;

double logicalScale() { return ZkRoute::scale(); }
// Rounds up, so a small positive size never becomes 0: at a scale of 1.25, 13 gives 16.25 and so
// 17.
int lpx(double logical) { return int(std::ceil(logical * logicalScale())); }
// Looked up on each call instead of being kept, so a paint uses the theme of that moment. It
// dereferences at once, so a current theme must exist.
const QvTheme& themeNow() { return *app_theme::currentTheme(); }

QString tabLabel(ForwardTab tab) {
  switch (tab) {
    case ForwardTab::recent:
      return L(QStringLiteral("最近"));
    case ForwardTab::friends:
      return L(QStringLiteral("好友"));
    // Groups leaves the switch for the return below it, which gives the function a result on every
    // path.
    case ForwardTab::groups:
      break;
  }
  return L(QStringLiteral("群聊"));
}

// `level` runs from 0 for unpicked to 1 for picked; the values between are the steps of the easing
// in `ForwardTargetList::tickLevel`.
void paintTick(QPainter& p, const QRectF& box, double level) {
  const QvTheme& t = themeNow();
  zk_icons::paintChoiceMark(p, box, level, Zk::faint(t), Zk::accent(t), logicalScale());
}

// A round close mark; tooltip "关闭".
class CloseMark : public QAbstractButton {
 public:
  explicit CloseMark(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("forwardClose"));
    zk_tip::set(this, L(QStringLiteral("关闭")));
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not by a click, so pressing it with the mouse does not take the focus
    // from the search field.
    setFocusPolicy(Qt::TabFocus);
  }
  QSize sizeHint() const override { return {lpx(32), lpx(32)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = themeNow();
    // The disc marks keyboard focus as well as the pointer; without it a Tab user could not see
    // where the focus is.
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hover(t));
      p.drawEllipse(QRectF(rect()));
    }
    // The mark takes 55% of the width and is centred: a 32 px button has a 17.6 px mark with 7.2
    // px on each side.
    const double side = width() * 0.55;
    zk_icons::paint(p, zk_icons::Icon::close,
                    QRectF((width() - side) / 2, (height() - side) / 2, side, side), Zk::sub(t));
  }
};

// A magnifier for the search field's leading action.
QIcon searchIcon() {
  const int side = 64;
  QPixmap pix(side, side);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Zk::sub(themeNow()), 6, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QRectF(12, 12, 30, 30));
  p.drawLine(QPointF(38, 38), QPointF(52, 52));
  // The painter must be finished before the pixmap is handed to the icon, as a pixmap should not
  // be copied while it is painted on.
  p.end();
  return QIcon(pix);
}

}  // namespace

// ------------------------------------------------------------ the strip

class ForwardStrip : public ZkWidget {
 public:
  ForwardStrip(ForwardPicker& picker, QWidget* parent) : ZkWidget(parent), picker_(picker) {
    setObjectName(QStringLiteral("forwardStrip"));
    setCursor(Qt::PointingHandCursor);
  }
  // Lays the chips out left to right in the order of `picked()`. It must run after every change of
  // the selection, because painting and hit testing use these stored boxes and indexes.
  void rebuild() {
    chips_.clear();
    double x = 0;
    const QFont f = zk_style::font(13 * scale(), 500);
    const QFontMetricsF fm(f);
    for (int index : picker_.model().picked()) {
      const Thread& t = picker_.model().candidates()[index];
      // The 2 px of slack covers the gap between the fractional measure here and the whole-pixel
      // metrics that elide in `paintEvent`, so a short title is not cut. Longer titles stop at the
      // 120 limit.
      const double title = std::min(std::ceil(fm.horizontalAdvance(t.title)) + 2, kChipTitle * scale());
      // Padding, face, gap, title, gap, close mark, padding. At scale 1 a title measured at 50 is
      // given 52, so the chip is 6+20+6+52+6+12+8 = 110 wide and the next one starts at 118.
      const double w = px(6) + px(20) + px(6) + title + px(6) + px(12) + px(8);
      chips_.append({QRectF(x, 0, w, px(kChip)), index, title});
      x += w + px(8);
    }
    // The scroll area does not resize this widget, so the size set here is what gives the scroll
    // bar its range. With no chips the width stays at 1 and not 0.
    resize(std::max(1, int(std::ceil(x))), px(kChip));
    update();
  }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    const QFont f = zk_style::font(13 * scale(), 500);
    for (const Chip& c : chips_) {
      const Thread& thread = picker_.model().candidates()[c.index];
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::field(t));
      p.drawRoundedRect(c.box, c.box.height() / 2, c.box.height() / 2);
      const QRectF face(c.box.left() + px(6), c.box.top() + (c.box.height() - px(20)) / 2, px(20), px(20));
      chat_list::paintAvatar(p, face, thread.title, thread.face, thread.color, this);
      p.setFont(f);
      p.setPen(Zk::ink(t));
      const QRectF text(face.right() + px(6), c.box.top(), c.title, c.box.height());
      p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetrics(f).elidedText(thread.title, Qt::ElideRight, int(c.title)));
      const QRectF mark(text.right() + px(6), c.box.center().y() - px(6), px(12), px(12));
      zk_icons::paint(p, zk_icons::Icon::close, mark, Zk::sub(t));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    for (const Chip& c : chips_) {
      if (c.box.contains(e->position())) {
        // The whole chip is the target, not just its close mark. The return must follow at once:
        // `toggle` runs `sync()`, which clears and refills `chips_` while this loop is still
        // standing on it.
        picker_.toggle(c.index);
        return;
      }
    }
  }

 private:
  struct Chip {
    QRectF box;
    int index;
    double title;
  };
  ForwardPicker& picker_;
  QList<Chip> chips_;
};

// ------------------------------------------------------------ the summary

class ForwardSummary : public ZkWidget {
 public:
  ForwardSummary(ForwardPicker& picker, QString subject, QWidget* parent)
      : ZkWidget(parent), picker_(picker), subject_(std::move(subject)) {
    setObjectName(QStringLiteral("forwardSummary"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QString line() const { return picker_.model().summaryText(); }
  // The height depends on how the subject wraps, so it is worked out for the present width, or for
  // 400 logical pixels while the width is still 0. An empty subject adds no lines.
  QSize sizeHint() const override {
    const QFontMetricsF sub(zk_style::font(13 * scale(), 400));
    const int lines = subject_.isEmpty() ? 0 : subjectLines(width() > 0 ? width() : px(400)).size();
    return {px(200), int(px(10) + px(20) + lines * sub.lineSpacing() + px(10))};
  }
  // Makes the layout ask `heightForWidth`, so the box grows when a narrower page wraps the subject
  // to a second line.
  bool hasHeightForWidth() const override { return true; }
  // Must agree with `paintEvent`, which starts the subject 30 down (8 + 22, here 10 + 20). At
  // scale 1 with a line spacing of 18, one subject line gives 58 and two give 76.
  int heightForWidth(int w) const override {
    const QFontMetricsF sub(zk_style::font(13 * scale(), 400));
    return int(px(10) + px(20) + subjectLines(w).size() * sub.lineSpacing() + px(10));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    QColor wash = Zk::accent(t);
    // A dark theme gets twice the opacity of a light one for the accent wash behind the text.
    wash.setAlphaF(t.dark ? 0.16f : 0.08f);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), px(10), px(10));
    p.setBrush(Zk::accent(t));
    p.drawRoundedRect(QRectF(0, 0, px(4), height()), px(2), px(2));
    const double left = px(14);
    const double room = width() - left - px(10);
    const QFont head = zk_style::font(14 * scale(), 600);
    p.setFont(head);
    p.setPen(Zk::accent(t));
    p.drawText(QRectF(left, px(8), room, px(22)), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(head).elidedText(line(), Qt::ElideRight, int(room)));
    const QFont sub = zk_style::font(13 * scale(), 400);
    p.setFont(sub);
    p.setPen(Zk::sub(t));
    const QFontMetricsF fm(sub);
    double y = px(8) + px(22);
    // Wraps with the same function that `heightForWidth` counts with, so the painted lines match
    // the height that was asked for.
    for (const QString& l : subjectLines(width())) {
      p.drawText(QRectF(left, y, room, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, l);
      y += fm.lineSpacing();
    }
  }

 private:
  // At most two lines, the second cut with an ellipsis.
  QStringList subjectLines(int w) const {
    const QFont sub = zk_style::font(13 * scale(), 400);
    const QFontMetrics fm(sub);
    // Takes off the same 14 left and 10 right as `paintEvent`. The floor of 1 keeps the measure
    // positive for a very narrow box.
    const int room = std::max(1, int(w - px(14) - px(10)));
    QStringList out;
    QString rest = subject_;
    // Line breaks become spaces, so a subject of several paragraphs flows as one text and the
    // limit of two lines holds.
    rest.replace(u'\n', u' ');
    while (!rest.isEmpty() && out.size() < 2) {
      // The second line takes all that is left and is elided, which ends the loop whatever the
      // length of the subject.
      if (out.size() == 1) {
        out << fm.elidedText(rest, Qt::ElideRight, room);
        break;
      }
      // Starts from the whole rest and drops one character at a time until it fits, so the break
      // may fall inside a word. It stops at 1, so even a box narrower than one character uses up
      // text and the loop moves on.
      int n = int(rest.size());
      while (n > 1 && fm.horizontalAdvance(rest.left(n)) > room) --n;
      out << rest.left(n);
      rest = rest.mid(n);
    }
    return out;
  }
  ForwardPicker& picker_;
  QString subject_;
};

// ------------------------------------------------------------ the tab bar

ForwardTabBar::ForwardTabBar(ForwardPicker& picker, QWidget* parent) : ZkWidget(parent), picker_(picker) {
  setObjectName(QStringLiteral("forwardTabs"));
  // Takes the focus by click as well as Tab, which the Left and Right keys need.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(kEaseMs);
  slide_->setEasingCurve(zk_style::zkCurve(zk_style::ZkCurve::easeOut));
  // `at_` is the place of the highlighted plate counted in tabs, with a fraction while it slides:
  // 0.5 is halfway between the first and second.
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    at_ = v.toDouble();
    update();
  });
}

// Brings the plate to the model's tab. It jumps when it has no place yet (`at_` below 0) or when
// the bar is hidden, as during construction or a search, and slides otherwise.
void ForwardTabBar::follow() {
  const double to = static_cast<int>(picker_.model().tab());
  if (at_ < 0 || !isVisible()) {
    slide_->stop();
    at_ = to;
    update();
    return;
  }
  if (to == at_) return;
  slide_->stop();
  // Starts from where the plate stands now, so a tab change in the middle of a slide goes on from
  // there without a jump back.
  slide_->setStartValue(at_);
  slide_->setEndValue(to);
  slide_->start();
}

QSize ForwardTabBar::sizeHint() const { return {px(300), px(36)}; }

void ForwardTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(hasFocus() ? QPen(Zk::accent(t), 1.4 * scale()) : Qt::NoPen);
  p.setBrush(Zk::field(t));
  p.drawRoundedRect(all, px(10), px(10));
  const double w = all.width() / 3;
  const ForwardTab tabs[3] = {ForwardTab::recent, ForwardTab::friends, ForwardTab::groups};
  for (int i = 0; i < 3; ++i) {
    const QRectF seg(all.left() + i * w + px(3), all.top() + px(3), w - px(6), all.height() - px(6));
    const bool current = picker_.model().tab() == tabs[i];
    // The plate is painted in the first pass, before the labels; painted later it would cover the
    // ones already drawn. It is the first segment moved by `place` widths: at 1.5 with 100 px
    // segments it sits 150 px to the right.
    if (i == 0) {
      const double place = at_ < 0 ? static_cast<int>(picker_.model().tab()) : at_;
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::surface(t));
      p.drawRoundedRect(seg.translated(place * w, 0), px(8), px(8));
    }
    const QFont f = zk_style::font(14 * scale(), current ? 600 : 400);
    p.setFont(f);
    p.setPen(current ? Zk::ink(t) : Zk::sub(t));
    const QString label = tabLabel(tabs[i]);
    const int badge = picker_.model().badge(tabs[i]);
    const double textW = QFontMetricsF(f).horizontalAdvance(label);
    const QString count = QString::number(badge);
    const QFont bf = zk_style::font(11 * scale(), 600);
    // At least as wide as it is high, so a single digit gets a round badge, and wider with longer
    // numbers: a 20 px number gives 28. A count of 0 takes no room.
    const double badgeW = badge > 0 ? std::max<double>(px(16), QFontMetricsF(bf).horizontalAdvance(count) + px(8)) : 0;
    const double full = textW + (badge > 0 ? px(4) + badgeW : 0);
    // Label and badge are centred as one group. A 28 px label with a 16 px badge is 28+4+16 = 48
    // wide and starts 24 left of the centre.
    const double x = seg.center().x() - full / 2;
    p.drawText(QRectF(x, seg.top(), textW + 1, seg.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    if (badge > 0) {
      const QRectF b(x + textW + px(4), seg.center().y() - px(8), badgeW, px(16));
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::accent(t));
      p.drawRoundedRect(b, px(8), px(8));
      p.setFont(bf);
      p.setPen(Qt::white);
      p.drawText(b, Qt::AlignCenter, count);
    }
  }
}

void ForwardTabBar::mousePressEvent(QMouseEvent* e) {
  // A zero width is turned away here because the next line divides by it.
  if (e->button() != Qt::LeftButton || width() <= 0) return;
  // Maps the press to a third of the bar: x = 250 in a 300 px bar gives 2.5 and so tab 2. The
  // clamp holds presses on the very edge. The cast needs the enum values to run 0, 1, 2 in the
  // order in which the tabs are painted.
  const int i = std::clamp(int(e->position().x() * 3 / width()), 0, 2);
  picker_.setTab(static_cast<ForwardTab>(i));
}

void ForwardTabBar::keyPressEvent(QKeyEvent* e) {
  const int at = static_cast<int>(picker_.model().tab());
  if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
    // Stops at the ends and does not wrap: Left on the first tab asks for the first tab again.
    const int to = std::clamp(at + (e->key() == Qt::Key_Left ? -1 : 1), 0, 2);
    picker_.setTab(static_cast<ForwardTab>(to));
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// ------------------------------------------------------------ the list

ForwardTargetList::ForwardTargetList(ForwardPicker& picker, QWidget* parent) : ZkWidget(parent), picker_(picker) {
  setObjectName(QStringLiteral("forwardList"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // One animation serves all rows, so one tick eases at a time; `ticking_` holds the candidate
  // index of that row and is -1 when none does.
  tick_ = new QVariantAnimation(this);
  tick_->setDuration(kEaseMs);
  tick_->setStartValue(0.0);
  tick_->setEndValue(1.0);
  connect(tick_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(tick_, &QVariantAnimation::finished, this, [this] { ticking_ = -1; });
}

// Call it after the model has changed, since `tickLevel` takes the direction from the new state. A
// tick still easing for another row goes straight to its final level, because `ticking_` no longer
// names it.
void ForwardTargetList::easeTick(int index) {
  if (!isVisible()) return;
  tick_->stop();
  ticking_ = index;
  tick_->start();
}

double ForwardTargetList::tickLevel(int index) const {
  const bool on = picker_.model().isPicked(index);
  if (index != ticking_ || tick_->state() != QAbstractAnimation::Running) return on ? 1.0 : 0.0;
  const double v = tick_->currentValue().toDouble();
  // The animation always runs from 0 to 1, and a row that was just unpicked reads it backwards: at
  // 0.25 a picked row shows 0.25 and an unpicked one 0.75.
  return on ? v : 1.0 - v;
}

// Takes a fresh copy of the model's lines and stores the top of each, so `tops_` and `lines_` must
// stay the same length. At scale 1 a header followed by two rows gives tops 0, 30 and 90 and a
// height of 150.
void ForwardTargetList::rebuild() {
  lines_ = picker_.model().lines();
  tops_.clear();
  int y = 0;
  for (const auto& l : lines_) {
    tops_ << y;
    y += px(l.isHeader() ? kHeader : kRow);
  }
  height_ = y;
  // A shorter list can leave the keyboard row past the end; it is then dropped, so no later lookup
  // goes out of range.
  if (current_ >= lines_.size()) current_ = -1;
  // The scroll area sets only the width of the list; this fixed height is what makes it scroll.
  setFixedHeight(std::max(1, height_));
  update();
}

QSize ForwardTargetList::sizeHint() const { return {px(300), std::max(1, height_)}; }

// `line` is a place in `lines_`, not a candidate index. Out of range gives a null rectangle, which
// `setCurrent` tests for.
QRect ForwardTargetList::lineRect(int line) const {
  if (line < 0 || line >= lines_.size()) return {};
  return QRect(0, tops_[line], width(), px(lines_[line].isHeader() ? kHeader : kRow));
}

// Turns the current line into the candidate index the model works with, or -1 when there is no
// current line. Callers must check for that before they toggle.
int ForwardTargetList::currentIndex() const {
  if (current_ < 0 || current_ >= lines_.size()) return -1;
  return lines_[current_].index;
}

void ForwardTargetList::setCurrent(int line) {
  current_ = line;
  update();
  // Keep the row in view of the scroll area around the list.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    // The direct parent is the scroll area's viewport, so the search has to go further up.
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
      const QRect r = lineRect(line);
      // The margin is half a row and one pixel around the centre, so the whole row comes into
      // view: 31 px each way for a 60 px row.
      if (!r.isNull()) area->ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + 1);
      break;
    }
  }
}

void ForwardTargetList::focusInEvent(QFocusEvent* e) {
  // Focus from the keyboard with no current row goes to the first one, so there is something to
  // see and act on. A mouse focus is left alone, as the release over a row sets the current one
  // itself.
  if (current_ < 0 && e->reason() != Qt::MouseFocusReason) step(1);
  update();
}

void ForwardTargetList::step(int by) {
  int at = current_;
  for (;;) {
    at += by;
    if (at < 0 || at >= lines_.size()) return;
    if (!lines_[at].isHeader()) break;
  }
  setCurrent(at);
}

void ForwardTargetList::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  const double s = scale();
  const QRect dirty = e->rect();
  for (int i = 0; i < lines_.size(); ++i) {
    const QRect r = lineRect(i);
    // Lines outside the exposed area are skipped, so scrolling a long list does not paint its
    // avatars and titles all over again.
    if (!r.intersects(dirty)) continue;
    const auto& l = lines_[i];
    if (l.isHeader()) {
      p.setFont(zk_style::font(12 * s, 600));
      p.setPen(Zk::accent(t));
      p.drawText(QRectF(r).adjusted(px(20), 0, -px(20), 0), Qt::AlignLeft | Qt::AlignBottom, l.header);
      continue;
    }
    const Thread& thread = picker_.model().candidates()[l.index];
    const bool picked = picker_.model().isPicked(l.index);
    if (picked) {
      QColor tint = Zk::accent(t);
      tint.setAlphaF(t.dark ? 0.16f : 0.07f);
      p.fillRect(r, tint);
    }
    // Painted over the tint of a picked row and under the contents, so a row can show both states.
    // Without the focus the current row is not marked.
    if (i == current_ && hasFocus()) p.fillRect(r, Zk::hover(t));
    const QRectF face(px(20), r.top() + px(10), px(40), px(40));
    chat_list::paintAvatar(p, face, thread.title, thread.face, thread.color, this);
    const double box = px(22);
    const QRectF tick(width() - px(20) - box, r.top() + (r.height() - box) / 2, box, box);
    const double left = face.right() + px(12);
    const double room = tick.left() - px(12) - left;
    const QFont title = zk_style::font(16 * s, 500);
    p.setFont(title);
    p.setPen(Zk::ink(t));
    // The title takes 9 to 31 of the 60 px row and the line under it 31 to 51; the 40 px face sits
    // at 10 to 50 beside them.
    p.drawText(QRectF(left, r.top() + px(9), room, px(22)), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title).elidedText(thread.title, Qt::ElideRight, int(room)));
    const QFont small = zk_style::font(13 * s, 400);
    p.setFont(small);
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(left, r.top() + px(31), room, px(20)), Qt::AlignLeft | Qt::AlignVCenter,
               thread.isGroup ? L(QStringLiteral("群组")) : L(QStringLiteral("好友")));
    paintTick(p, tick, tickLevel(l.index));
  }
}

void ForwardTargetList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  for (int i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].isHeader() && lineRect(i).contains(e->position().toPoint())) {
      // Set before the toggle so that the repaint already has the new current row. After `toggle`
      // the loop must not go on, because `sync()` has replaced `lines_`.
      current_ = i;
      picker_.toggle(lines_[i].index);
      return;
    }
  }
}

void ForwardTargetList::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Down:
      step(1);
      return;
    case Qt::Key_Up: {
      const int before = current_;
      step(-1);
      // If the step changed nothing, this was the first row or there is none above, and Up leaves
      // the list for the search field.
      if (current_ == before && picker_.searchField()) picker_.searchField()->setFocus(Qt::BacktabFocusReason);
      return;
    }
    case Qt::Key_Space:
      if (currentIndex() >= 0) picker_.toggle(currentIndex());
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With a single choice Enter picks and sends in one go; a row already picked is not toggled,
      // as that would unpick it. With several choices, or with Ctrl held, the key goes to the base
      // class instead.
      if (!ctrl && !picker_.model().multiple() && currentIndex() >= 0) {
        if (!picker_.model().isPicked(currentIndex())) picker_.toggle(currentIndex());
        picker_.confirm();
        return;
      }
      break;
    default:
      break;
  }
  ZkWidget::keyPressEvent(e);
}

// ------------------------------------------------------------ the page

ForwardPicker::ForwardPicker(ForwardPick pick, bool inSheet, QWidget* parent)
    : ZkWidget(parent), pick_(std::move(pick)), model_(pick_.targets, pick_.max), inSheet_(inSheet) {
  // `model_` is built from `pick_`, so `pick_` must be declared before it in the class: members
  // are initialised in the order of declaration, not in the order written here.
  setObjectName(QStringLiteral("forwardPicker"));
  const auto ink = [] { return Zk::ink(themeNow()); };
  const auto sub = [] { return Zk::sub(themeNow()); };
  auto* column = new QVBoxLayout(this);
  // The sheet needs less space on top because the route already places the picker below the drag
  // handle.
  column->setContentsMargins(px(20), px(inSheet ? 4 : 18), px(20), px(16));
  column->setSpacing(px(10));

  auto* head = new QHBoxLayout;
  head->setSpacing(px(8));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(px(2));
  const QString title = pick_.title;
  titles->addWidget(new GateLabel([title] { return title; }, 18, 700, ink, Qt::AlignLeft, this));
  // The labels are given functions instead of text and colour, so `refresh()` in `sync()` is
  // enough to show the model's new state.
  counter_ = new GateLabel([this] { return model_.counterText(); }, 13, 400,
                           [this] { return model_.picked().isEmpty() ? Zk::sub(themeNow()) : Zk::accent(themeNow()); },
                           Qt::AlignLeft, this);
  counter_->setObjectName(QStringLiteral("forwardCounter"));
  counter_->setVisible(model_.multiple());
  titles->addWidget(counter_);
  head->addLayout(titles, 1);
  close_ = new CloseMark(this);
  head->addWidget(close_, 0, Qt::AlignTop);
  column->addLayout(head);

  search_ = new ZkTextField(L(QStringLiteral("搜索")), std::nullopt, this);
  search_->setObjectName(QStringLiteral("forwardSearch"));
  search_->addAction(searchIcon(), QLineEdit::LeadingPosition);
  // Lets `eventFilter` see the keys before the text field uses them.
  search_->installEventFilter(this);
  column->addWidget(search_);

  tabs_ = new ForwardTabBar(*this, this);
  column->addWidget(tabs_);

  allRow_ = new QWidget(this);
  auto* all = new QHBoxLayout(allRow_);
  all->setContentsMargins(0, 0, 0, 0);
  total_ = new GateLabel([this] { return L(QStringLiteral("共 %s 个"), model_.listed().size()); }, 13, 400, sub,
                         Qt::AlignLeft | Qt::AlignVCenter, allRow_);
  all->addWidget(total_, 1);
  auto* allButton = new QPushButton(allRow_);
  allButton->setObjectName(QStringLiteral("forwardSelectAll"));
  allButton->setFlat(true);
  allButton->setCursor(Qt::PointingHandCursor);
  allButton->setFocusPolicy(Qt::TabFocus);
  selectAll_ = allButton;
  all->addWidget(allButton);
  column->addWidget(allRow_);

  listScroll_ = new QScrollArea(this);
  listScroll_->setFrameShape(QFrame::NoFrame);
  // The list follows the width of the viewport, while its height comes from
  // `ForwardTargetList::rebuild`.
  listScroll_->setWidgetResizable(true);
  listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listScroll_->setFocusPolicy(Qt::NoFocus);
  listScroll_->viewport()->setAutoFillBackground(false);
  list_ = new ForwardTargetList(*this);
  list_->setAutoFillBackground(false);
  // The scroll area takes ownership of the list, which was made without a parent.
  listScroll_->setWidget(list_);
  // The rows run to the box's edges.
  column->addWidget(listScroll_, 1);
  empty_ = new GateLabel([this] { return model_.emptyText(); }, 14, 400, sub, Qt::AlignCenter, this);
  empty_->setObjectName(QStringLiteral("forwardEmpty"));
  // Has the same stretch as the list. `sync()` shows one of the two, so the message fills the room
  // the list leaves and the footer keeps its place.
  column->addWidget(empty_, 1);

  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("forwardFooter"));
  auto* foot = new QVBoxLayout(footer);
  foot->setContentsMargins(0, px(10), 0, 0);
  foot->setSpacing(px(8));
  stripScroll_ = new QScrollArea(footer);
  stripScroll_->setObjectName(QStringLiteral("forwardStripScroll"));
  stripScroll_->setFrameShape(QFrame::NoFrame);
  stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll_->setFocusPolicy(Qt::NoFocus);
  // With the scroll bars off and the height fixed at one chip, chips that do not fit run off
  // sideways; `scrollStripToEnd` brings the last one into view.
  stripScroll_->setFixedHeight(px(kChip));
  stripScroll_->viewport()->setAutoFillBackground(false);
  stripView_ = new ForwardStrip(*this, stripScroll_);
  stripView_->setAutoFillBackground(false);
  stripScroll_->setWidget(stripView_);
  foot->addWidget(stripScroll_);
  summary_ = new ForwardSummary(*this, pick_.subject, footer);
  foot->addWidget(summary_);
  const QString note = pick_.note;
  note_ = new GateLabel([note] { return note; }, 12, 400, sub, Qt::AlignLeft, footer);
  note_->setObjectName(QStringLiteral("forwardNote"));
  note_->setVisible(!note.isEmpty());
  foot->addWidget(note_);
  confirm_ = new GateButton([this] { return model_.confirmLabel(pick_.action); }, 48, false, footer);
  confirm_->setObjectName(QStringLiteral("forwardConfirm"));
  foot->addWidget(confirm_);
  column->addWidget(footer);

  stripAnim_ = new QVariantAnimation(this);
  stripAnim_->setDuration(kStripMs);
  stripAnim_->setEasingCurve(zk_style::zkCurve(zk_style::ZkCurve::easeOut));
  connect(stripAnim_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { stripScroll_->horizontalScrollBar()->setValue(v.toInt()); });

  connect(close_, &QAbstractButton::clicked, this, [this] { dismiss(); });
  connect(allButton, &QAbstractButton::clicked, this, [this] { pickAll(); });
  connect(confirm_, &QAbstractButton::clicked, this, [this] { confirm(); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setQuery(text);
    sync();
  });
  setFocusProxy(search_);
  // Must come after all widgets are made, since it touches nearly all of them. `follow` then sets
  // the plate without a slide, as the bar is not visible yet.
  sync();
  tabs_->follow();
}

// Brings the widgets in line with the model without changing it. Any new code that alters the
// model has to call it afterwards.
void ForwardPicker::sync() {
  const bool searching = model_.searching();
  const QList<int> listed = model_.listed();
  tabs_->setVisible(!searching);
  tabs_->update();
  // Selecting all makes sense only with several choices allowed and something listed, so the whole
  // row hides otherwise.
  allRow_->setVisible(model_.multiple() && !listed.isEmpty());
  // The constructor makes this label, `empty_` and `counter_` as `GateLabel`; the unchecked casts
  // depend on that.
  static_cast<GateLabel*>(total_)->refresh();
  selectAll_->setText(model_.allListedPicked() ? L(QStringLiteral("取消全选")) : L(QStringLiteral("全选")));
  // Set anew each time so that the colours and font size follow the theme and scale. The focus
  // colour is written with its alpha, which the plain name of a colour would drop.
  selectAll_->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:4px 6px;font-size:%2px;}"
                                           "QPushButton:focus{background:%3;border-radius:6px;}")
                                .arg(Zk::accent(themeNow()).name())
                                .arg(lpx(13))
                                .arg(Zk::hover(themeNow()).name(QColor::HexArgb)));
  list_->rebuild();
  listScroll_->setVisible(!listed.isEmpty());
  empty_->setVisible(listed.isEmpty());
  static_cast<GateLabel*>(empty_)->refresh();
  static_cast<GateLabel*>(counter_)->refresh();
  stripScroll_->setVisible(model_.multiple() && !model_.picked().isEmpty());
  stripView_->rebuild();
  summary_->updateGeometry();
  summary_->update();
  confirm_->setEnabled(!model_.picked().isEmpty());
  confirm_->refresh();
}

void ForwardPicker::scrollStripToEnd() {
  // After the frame: the strip has its new width only once laid out.
  QTimer::singleShot(0, this, [this] {
    if (!stripScroll_->isVisible()) return;
    QScrollBar* bar = stripScroll_->horizontalScrollBar();
    stripAnim_->stop();
    stripAnim_->setStartValue(bar->value());
    stripAnim_->setEndValue(bar->maximum());
    stripAnim_->start();
  });
}

void ForwardPicker::toggle(int index) {
  QString toast;
  const QList<int> before = model_.picked();
  const bool added = model_.toggle(index, &toast);
  // Comparing the lists catches every change, a removal included, and skips a tap that left the
  // selection as it was. The easing starts before `sync()` so that the repaint finds it running.
  if (model_.picked() != before) list_->easeTick(index);
  sync();
  // Shown after `sync()`, so the page behind the message already has its final state.
  if (!toast.isEmpty()) zk_style::showCenterToast(this, toast);
  if (added) scrollStripToEnd();
}

void ForwardPicker::pickAll() {
  // Ctrl+A gets here even when the button is hidden, so a single choice must be turned away here.
  if (!model_.multiple()) return;
  QString toast;
  const bool added = model_.pickAll(&toast);
  sync();
  if (!toast.isEmpty()) zk_style::showCenterToast(this, toast);
  if (added) scrollStripToEnd();
}

void ForwardPicker::setTab(ForwardTab tab) {
  // The model changes first, then the list is rebuilt, and last the plate slides to the tab the
  // model now names.
  model_.setTab(tab);
  sync();
  tabs_->follow();
}

void ForwardPicker::confirm() {
  // Ctrl+Enter comes here without passing through the disabled button, so an empty selection is
  // stopped here too.
  if (model_.picked().isEmpty()) return;
  zk_style::closeRoute(this, model_.result());
}

// Closes without a value, which `present` turns into an empty list.
void ForwardPicker::dismiss() { zk_style::closeRoute(this); }

bool ForwardPicker::eventFilter(QObject* watched, QEvent* e) {
  if (watched == search_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    if (k->key() == Qt::Key_Down) {
      // The focus reason matters: `ForwardTargetList::focusInEvent` chooses a first row for any
      // reason but the mouse. Down is swallowed even when nothing is listed.
      if (!model_.listed().isEmpty()) list_->setFocus(Qt::TabFocusReason);
      return true;
    }
    // Without this Ctrl+A would select the text in the field. These keys go to the page's own
    // handler, so they act the same wherever the focus is; plain Enter is left to the field.
    if (ctrl && (k->key() == Qt::Key_A || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
      keyPressEvent(k);
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      dismiss();
      return true;
    }
  }
  return ZkWidget::eventFilter(watched, e);
}

void ForwardPicker::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (ctrl && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    confirm();
    return;
  }
  if (ctrl && e->key() == Qt::Key_A) {
    pickAll();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void ForwardPicker::paintEvent(QPaintEvent*) {
  // The footer's thin top border.
  QPainter p(this);
  // Found by the object name set in the constructor, so the two must change together. The footer
  // is a direct child, so its `y()` is already in the page's coordinates.
  if (QWidget* footer = findChild<QWidget*>(QStringLiteral("forwardFooter"))) {
    p.fillRect(QRect(0, footer->y(), width(), std::max(1, px(0.5))), Zk::line(*theme()));
  }
}

QString ForwardPicker::counterShown() const {
  // Asks whether the label would show within the page, not whether it is on screen, so the answer
  // is also right before the page is opened.
  return counter_->isVisibleTo(this) ? static_cast<GateLabel*>(counter_)->text() : QString();
}
QString ForwardPicker::summaryShown() const { return summary_->line(); }
QString ForwardPicker::confirmShown() const { return model_.confirmLabel(pick_.action); }
QString ForwardPicker::emptyShown() const {
  return empty_->isVisibleTo(this) ? static_cast<GateLabel*>(empty_)->text() : QString();
}
QString ForwardPicker::totalShown() const {
  return allRow_->isVisibleTo(this) ? static_cast<GateLabel*>(total_)->text() : QString();
}

// ------------------------------------------------------------ the route

namespace {

// The sheet's box: the surface with rounded top corners and a drag
// handle; dragged down far enough, it closes.
class SheetBox : public QWidget {
 public:
  explicit SheetBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("forwardSheet")); }
  // Set by the route that makes the box. It may be empty, and the release handler checks for that.
  std::function<void()> onDragAway;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = themeNow();
    const double r = lpx(18);
    QPainterPath box;
    // Starts and ends at the bottom corners, which stay square because the sheet stands on the
    // window's lower edge.
    box.moveTo(0, height());
    box.lineTo(0, r);
    box.quadTo(0, 0, r, 0);
    box.lineTo(width() - r, 0);
    box.quadTo(width(), 0, width(), r);
    box.lineTo(width(), height());
    box.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::surface(t));
    p.drawPath(box);
    p.setBrush(Zk::faint(t));
    const QRectF handle(width() / 2.0 - lpx(18), lpx(8), lpx(36), lpx(4));
    p.drawRoundedRect(handle, handle.height() / 2, handle.height() / 2);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A drag starts only in the top 24 logical pixels, which hold the handle (8 to 12).
    if (e->position().y() <= lpx(24)) pressY_ = e->globalPosition().y();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Decided on release, as the box does not follow the pointer: a sheet 800 high closes after
    // more than 200 px down. Global positions measure the pointer's travel on the screen.
    if (pressY_ && e->globalPosition().y() - *pressY_ > height() / 4.0 && onDragAway) onDragAway();
    pressY_.reset();
  }

 private:
  std::optional<double> pressY_;
};

class ForwardRoute : public ZkRoute {
 public:
  ForwardRoute(QWidget* context, ForwardPick pick, bool sheet)
      : ZkRoute(context, Options{QColor(0, 0, 0, 120), true, 200, false}), sheet_(sheet) {
    setObjectName(QStringLiteral("forwardRoute"));
    if (sheet_) {
      auto* box = new SheetBox(this);
      box->onDragAway = [this] { pop(); };
      box_ = box;
    } else {
      box_ = new ZkCard({18, 8, QColor(0, 0, 0, 70), [] { return Zk::surface(themeNow()); }}, this);
    }
    // The picker is a child of the box, so the box has to exist first and its geometry in
    // `place()` is relative to the box.
    picker_ = new ForwardPicker(std::move(pick), sheet_, box_);
    addBox(box_);
  }

 protected:
  void place() override {
    const double s = scale();
    if (sheet_) {
      // The sheet covers 92% of the height: in a window 800 high it is 736 and starts at 64. The
      // picker gets what is left under the 20 px handle strip.
      const int h = int(std::lround(height() * 0.92));
      box_->setGeometry(0, height() - h, width(), h);
      const int handle = lpx(20);
      picker_->setGeometry(0, handle, width(), h - handle);
      return;
    }
    // Holds because the constructor makes a `ZkCard` whenever it is not a sheet.
    auto* card = static_cast<ZkCard*>(box_);
    const int w = int(std::lround(460 * s));
    // The limits in `dialogHeight` are logical, so the height is divided by the scale and
    // multiplied back: 900 px at 1.5 is 600 logical, 84% of that is 504, and the card becomes 756
    // px.
    const int h = int(std::lround(forward_picker::dialogHeight(height() / s) * s));
    const QRect r((width() - w) / 2, (height() - h) / 2, w, h);
    card->setCard(r);
    // `inner()` is read after `setCard`, so the picker is placed by the new card and not the last
    // one.
    picker_->setGeometry(QRect(card->inner().topLeft(), r.size()));
  }
  QWidget* firstFocus() const override { return picker_->searchField(); }
  void paintSnapshot(QPainter& p, int index, const QPixmap& shot) override {
    if (!sheet_) {
      ZkRoute::paintSnapshot(p, index, shot);
      return;
    }
    // The sheet rises from the bottom edge.
    const double v = zk_style::zkCurve(zk_style::ZkCurve::easeOutCubic).valueForProgress(value());
    // At 0 the picture starts at the lower edge, out of sight; at 1 it is where `place()` puts the
    // box. For a 736 box in an 800 window, an eased value of 0.5 draws it at 432.
    p.drawPixmap(QPointF(0, height() - box_->height() * v), shot);
  }

 private:
  bool sheet_;
  QWidget* box_ = nullptr;
  ForwardPicker* picker_ = nullptr;
};

}  // namespace

namespace forward_picker {

// The width is in logical pixels, so callers divide by the scale first; exactly 600 is already a
// dialog.
bool asDialog(double windowWidth) { return windowWidth >= 600; }

// 84% of the window within 360 to 720: 500 gives 420, 400 would give 336 and is raised to 360,
// 1000 would give 840 and is cut to 720.
double dialogHeight(double windowHeight) { return std::clamp(windowHeight * 0.84, 360.0, 720.0); }

QCoro::Task<QList<Thread>> present(QWidget* context, ForwardPick pick) {
  if (!context || !context->window()) co_return QList<Thread>{};
  QWidget* window = context->window();
  // Decided once, when the picker opens; a window resized later keeps the sheet or card it got.
  const bool sheet = !asDialog(window->width() / ZkRoute::scale());
  // The route is also the receiver in the connection made next, so if it goes first the connection
  // ends with it and the lambda cannot run on a dead pointer.
  auto* route = new ForwardRoute(context, std::move(pick), sheet);
  // The page that asked may go first (a sign-out): its picker goes with it.
  QObject::connect(context, &QObject::destroyed, route, [route] { route->pop(); });
  route->open();
  // The caller is suspended here until the route closes. `context` may be destroyed in the
  // meantime, so nothing below may use it.
  const std::any answer = co_await route->result();
  co_return zk_style::answerAs<QList<Thread>>(answer).value_or(QList<Thread>{});
}

}  // namespace forward_picker
