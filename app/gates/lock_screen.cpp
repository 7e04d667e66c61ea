/*
 * Covers a window with a passcode screen while the app lock is locked and keeps the pages beneath
 * from taking input. AppLockLayer follows the lock's signals: cover() lays a LockScreen over the
 * window, disables the other children and installs event filters, and uncover() undoes this.
 * Inside the screen, LockBody collects digits from the PasscodePad or the keyboard, shows them in
 * PasscodeDots and hands a full code to AppLock, whose change signal in turn reaches the layer.
 * The forgotten-passcode path asks for consent, signs out and then turns the lock off. Much of
 * this runs in coroutines or queued calls, so widgets and the lock are held through QPointer and
 * checked again after each wait that they may not outlive.
 */
#include "gates/lock_screen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <qcoro/qcorotimer.h>

#include "core/local_store.h"
#include "gates/app_lock.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_tip.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

constexpr int kShakeMs = 420;
constexpr int kFadeMs = 120;
constexpr auto kBioDelay = 250ms;

// Expects 0 to 9, as the table is indexed without a check. The 1 has a blank rather than letters,
// yet its digit is placed as on the other lettered keys; the 0 is drawn centred and its entry is
// not painted.
const char* lettersOf(int digit) {
  static const char* const letters[] = {"", " ", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
  return letters[digit];
}

}  // namespace

// ------------------------------------------------------------ symbols

namespace lock_screen {

// Draws on a grid of 24 units per box width, as do the other symbols here, so the strokes grow
// with the box. The box is taken to be square.
void paintLock(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double u = box.width() / 24.0;
  QPen pen(color, 2.0 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  QPainterPath shackle;
  shackle.moveTo(o + QPointF(7.5 * u, 11 * u));
  shackle.lineTo(o + QPointF(7.5 * u, 7.5 * u));
  // Starts at the left (180 degrees) and sweeps clockwise over the top to the right side, ending
  // at x = 7.5 + 9 = 16.5, where the second leg goes down.
  shackle.arcTo(QRectF(o + QPointF(7.5 * u, 3 * u), QSizeF(9 * u, 9 * u)), 180, -180);
  shackle.lineTo(o + QPointF(16.5 * u, 11 * u));
  p.drawPath(shackle);
  p.drawRoundedRect(QRectF(o + QPointF(5 * u, 11 * u), QSizeF(14 * u, 10 * u)), 2.2 * u, 2.2 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(o + QPointF(12 * u, 15.5 * u), 1.4 * u, 1.4 * u);
  p.restore();
}

void paintFingerprint(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double u = box.width() / 24.0;
  p.setPen(QPen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.topLeft() + QPointF(12 * u, 13 * u);
  // Four concentric arcs with radii of 2.5, 5.1, 7.7 and 10.3 units. Start and span shrink
  // together so that each arc stays symmetrical about the vertical: the first runs from 200 to -20
  // degrees, the last from 176 to 4.
  for (int i = 0; i < 4; ++i) {
    const double r = (2.5 + 2.6 * i) * u;
    const int start = 200 - i * 8;
    const int span = -(220 - i * 16);
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start * 16, span * 16);
  }
  p.drawLine(c + QPointF(0, -0.5 * u), c + QPointF(0, 4 * u));
  p.restore();
}

void paintFace(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double u = box.width() / 24.0;
  p.setPen(QPen(color, 1.7 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  // The four corners of the frame.
  const double a = 3 * u, b = 21 * u, l = 5 * u;
  p.drawLine(o + QPointF(a, a + l), o + QPointF(a, a));
  p.drawLine(o + QPointF(a, a), o + QPointF(a + l, a));
  p.drawLine(o + QPointF(b - l, a), o + QPointF(b, a));
  p.drawLine(o + QPointF(b, a), o + QPointF(b, a + l));
  p.drawLine(o + QPointF(a, b - l), o + QPointF(a, b));
  p.drawLine(o + QPointF(a, b), o + QPointF(a + l, b));
  p.drawLine(o + QPointF(b - l, b), o + QPointF(b, b));
  p.drawLine(o + QPointF(b, b), o + QPointF(b, b - l));
  // Eyes, nose and smile.
  p.drawLine(o + QPointF(9 * u, 9 * u), o + QPointF(9 * u, 10.5 * u));
  p.drawLine(o + QPointF(15 * u, 9 * u), o + QPointF(15 * u, 10.5 * u));
  p.drawLine(o + QPointF(12 * u, 9 * u), o + QPointF(12 * u, 13 * u));
  // The sweep from 200 to 340 degrees passes through 270, the bottom of the ellipse, which makes
  // the arc curve as a smile.
  p.drawArc(QRectF(o + QPointF(8.5 * u, 12 * u), QSizeF(7 * u, 4 * u)), 200 * 16, 140 * 16);
  p.restore();
}

void paintBackspace(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double u = box.width() / 24.0;
  p.setPen(QPen(color, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  QPainterPath shape;
  shape.moveTo(o + QPointF(8 * u, 5 * u));
  shape.lineTo(o + QPointF(21 * u, 5 * u));
  shape.lineTo(o + QPointF(21 * u, 19 * u));
  shape.lineTo(o + QPointF(8 * u, 19 * u));
  shape.lineTo(o + QPointF(2 * u, 12 * u));
  shape.closeSubpath();
  p.drawPath(shape);
  p.drawLine(o + QPointF(11.5 * u, 9 * u), o + QPointF(17 * u, 15 * u));
  p.drawLine(o + QPointF(17 * u, 9 * u), o + QPointF(11.5 * u, 15 * u));
  p.restore();
}

// Goes by the typed text rather than the key code, so the number row and the numeric keypad both
// work. Only a single ASCII digit counts; digits of other scripts and longer texts give nullopt.
std::optional<QString> typedDigit(const QKeyEvent* e) {
  const QString text = e->text();
  if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9')) return text;
  return std::nullopt;
}

// The strings are taken by value because the coroutine may outlive the caller's copies while it
// waits for the answer.
QCoro::Task<bool> confirm(QWidget* context, QString title, QString message, QString action) {
  // No question means no consent.
  if (!context) co_return false;
  auto asking =
      zk_style::showZkConfirm(context, std::move(message), std::move(action), std::move(title), std::nullopt, true);
  const bool yes = co_await std::move(asking);
  co_return yes;
}

// Minutes are not padded and seconds are: 65 gives "1:05" and 600 gives "10:00".
QString waitText(int seconds) {
  const QString clock =
      QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return L(QStringLiteral("输错次数太多，请 %s 后再试"), clock);
}

}  // namespace lock_screen

// ------------------------------------------------------------ PasscodeDots

PasscodeDots::PasscodeDots(int count, int filled, QColor color, QWidget* parent)
    : ZkWidget(parent), count_(std::max(count, 0)), filled_(std::clamp(filled, 0, count_)), color_(color) {
  for (int i = 0; i < count_; ++i) level_.append(i < filled_ ? 1.0 : 0.0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A new count sets the levels at once, without a fade, and drops filled dots beyond the new end. A
// fade still running is harmless, as its handler checks the bounds of both lists.
void PasscodeDots::setCount(int count) {
  count = std::max(count, 0);
  if (count == count_) return;
  count_ = count;
  filled_ = std::min(filled_, count_);
  level_.clear();
  for (int i = 0; i < count_; ++i) level_.append(i < filled_ ? 1.0 : 0.0);
  updateGeometry();
  update();
}

void PasscodeDots::setFilled(int filled) {
  filled = std::clamp(filled, 0, count_);
  if (filled == filled_) return;
  filled_ = filled;
  // The fade starts from the levels as they are on screen, so a digit typed during a fade
  // continues from there without a jump.
  const QList<double> from = level_;
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(kFadeMs);
  }
  fade_->stop();
  // The earlier handler holds an older starting list; left connected, it would write its own
  // levels alongside the new one.
  QObject::disconnect(fade_, &QVariantAnimation::valueChanged, this, nullptr);
  QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this, from](const QVariant& v) {
    const double t = v.toDouble();
    for (int i = 0; i < level_.size() && i < from.size(); ++i) {
      const double target = i < filled_ ? 1.0 : 0.0;
      // Linear blend between start and target: a dot going from 0 to 1 stands at 0.5 when t is
      // 0.5. Dots whose state does not change keep their level.
      level_[i] = from[i] + (target - from[i]) * t;
    }
    update();
  });
  fade_->start();
}

void PasscodeDots::setColor(QColor color) {
  color_ = color;
  update();
}

double PasscodeDots::shakeOffset(double v) {
  return std::sin(5 * std::numbers::pi * v) * 14 * (1 - v);
}

// Stopping before starting makes a second wrong entry restart the shake from its beginning.
void PasscodeDots::shake() {
  if (!shake_) {
    shake_ = new QVariantAnimation(this);
    shake_->setStartValue(0.0);
    shake_->setEndValue(1.0);
    shake_->setDuration(kShakeMs);
    QObject::connect(shake_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // By now shaking() is false, so this last repaint puts the row back at its resting place.
    QObject::connect(shake_, &QVariantAnimation::finished, this, [this] { update(); });
  }
  shake_->stop();
  shake_->start();
}

bool PasscodeDots::shaking() const { return shake_ && shake_->state() == QAbstractAnimation::Running; }

// Each dot takes a cell of 32, and 16 more on each side leave room for the shake, whose swing
// stays below 14. Four dots ask for 160 by 18 logical pixels.
QSize PasscodeDots::sizeHint() const { return QSize(px(count_ * 32 + 2 * 16), px(14 + 4)); }

void PasscodeDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  // At rest v is 1, for which shakeOffset() gives no displacement.
  const double v = shaking() ? shake_->currentValue().toDouble() : 1.0;
  const double rowWidth = count_ * 32 * s;
  const double x0 = (width() - rowWidth) / 2 + shakeOffset(v) * s;
  const double y = height() / 2.0;
  for (int i = 0; i < count_; ++i) {
    // A cell is a gap of 9, a dot of 14 and another gap of 9, so the centre lies 16 in. With four
    // dots in a width of 160 at scale 1, the centres fall at 32, 64, 96 and 128.
    const QPointF c(x0 + (9 + 7 + i * 32) * s, y);
    const double r = 7 * s;
    const double ring = 1.6 * s;
    p.setPen(QPen(color_, ring));
    p.setBrush(Qt::NoBrush);
    // Reducing the radius by half the stroke puts the ring's outer edge at 7, the same as the
    // filled disc, so a dot does not grow as it fills.
    p.drawEllipse(c, r - ring / 2, r - ring / 2);
    if (level_[i] > 0) {
      QColor fill = color_;
      fill.setAlphaF(fill.alphaF() * level_[i]);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(c, r, r);
    }
  }
}

// ------------------------------------------------------------ PasscodePad

PasscodePad::PasscodePad(Options options, QWidget* parent) : ZkWidget(parent), options_(std::move(options)) {
  // The pad becomes the parent of the side widget and so deletes it along with itself.
  if (options_.side) options_.side->setParent(this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setMouseTracking(true);
  placeSide();
}

void PasscodePad::setCanDelete(bool on) {
  if (options_.canDelete == on) return;
  options_.canDelete = on;
  update();
}

// A new key size moves the slots, so the side widget is placed again as well as the layout being
// told.
void PasscodePad::setKeySize(double size) {
  if (options_.keySize == size) return;
  options_.keySize = size;
  updateGeometry();
  placeSide();
  update();
}

void PasscodePad::setColors(QColor ink, QColor fill) {
  options_.ink = ink;
  options_.fill = fill;
  update();
}

// Three keys with two gaps of 0.3 k across, and four rows of 1.22 k down, where k is the key size.
// For k = 72 that is 259.2 by 351.36 logical pixels. keyRect() relies on the same proportions.
QSize PasscodePad::sizeHint() const {
  const double k = options_.keySize;
  return QSize(px(3 * k + 2 * 0.3 * k), px(4 * (k + 0.22 * k)));
}

// Maps a key name to its square on a grid of four rows by three columns; painting, hit testing and
// the side widget all use it. "5" gives row (5 - 1) / 3 = 1 and column (5 - 1) % 3 = 1. An unknown
// name converts to 0 and yields an empty rectangle.
QRect PasscodePad::keyRect(const QString& key) const {
  int row = 0, col = 0;
  if (key == QLatin1String("del")) {
    row = 3;
    col = 2;
  } else if (key == QLatin1String("0")) {
    row = 3;
    col = 1;
  } else if (key == QLatin1String("side")) {
    row = 3;
    col = 0;
  } else {
    const int d = key.toInt();
    if (d < 1 || d > 9) return {};
    row = (d - 1) / 3;
    col = (d - 1) % 3;
  }
  const double s = scale();
  const double k = options_.keySize;
  // Worked out in logical pixels and scaled at the end. The grid is centred across the widget's
  // width but starts at its top edge.
  const double x = (width() / s - (3 * k + 0.6 * k)) / 2 + col * (k + 0.3 * k);
  const double y = row * (k + 0.22 * k);
  return QRectF(x * s, y * s, k * s, k * s).toAlignedRect();
}

// Keys are round to the touch as they are to the eye: a point counts when its distance from the
// centre is within the radius, so corners and gaps give an empty string. The side slot is not in
// the list, since the widget there takes its own mouse events.
QString PasscodePad::keyAt(QPoint pos) const {
  static const QStringList keys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "del"};
  for (const QString& key : keys) {
    if (key == QLatin1String("del") && !options_.canDelete) continue;
    const QRect r = keyRect(key);
    const QPointF c = QRectF(r).center();
    const double dx = pos.x() - c.x(), dy = pos.y() - c.y();
    if (dx * dx + dy * dy <= (r.width() / 2.0) * (r.width() / 2.0)) return key;
  }
  return {};
}

// Centres the side widget on its slot at its own preferred size. It has to run again whenever the
// pad's width, the key size or the scale changes.
void PasscodePad::placeSide() {
  if (!options_.side) return;
  const QRect slot = keyRect(QStringLiteral("side"));
  const QSize hint = options_.side->sizeHint();
  options_.side->setGeometry(QRect(QPoint(slot.center().x() - hint.width() / 2, slot.center().y() - hint.height() / 2),
                                hint));
}

void PasscodePad::resizeEvent(QResizeEvent*) { placeSide(); }

void PasscodePad::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const double k = options_.keySize * s;
  for (int d = 0; d <= 9; ++d) {
    const QString key = QString::number(d);
    const QRectF r = keyRect(key);
    p.setPen(Qt::NoPen);
    p.setBrush(options_.fill);
    p.drawEllipse(r);
    // The pressed wash is laid over the normal fill, so the key's base colour still shows through.
    if (pressed_ == key) {
      QColor wash = options_.ink;
      wash.setAlphaF(0.18);
      p.setBrush(wash);
      p.drawEllipse(r);
    }
    p.setPen(options_.ink);
    const QString letters = QString::fromLatin1(lettersOf(d));
    QFont digitFont = zk_style::font(0.42 * k, 400);
    p.setFont(digitFont);
    // The 0 is centred alone in its circle and skips the two-line layout below.
    if (d == 0) {
      p.drawText(r, Qt::AlignCenter, key);
      continue;
    }
    const QFontMetricsF dm(digitFont);
    QFont letterFont = zk_style::font(0.13 * k, 600);
    letterFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6 * s);
    const QFontMetricsF lm(letterFont);
    // Digit and letters are centred as one block; taking 0.9 of the digit's line height draws the
    // letters closer to it.
    const double total = dm.height() * 0.9 + lm.height();
    const double top = r.center().y() - total / 2;
    p.drawText(QRectF(r.left(), top, r.width(), dm.height() * 0.9), Qt::AlignCenter, key);
    p.setFont(letterFont);
    p.drawText(QRectF(r.left(), top + dm.height() * 0.9, r.width(), lm.height()), Qt::AlignHCenter | Qt::AlignTop,
               letters);
  }
  if (options_.canDelete) {
    const QRectF r = keyRect(QStringLiteral("del"));
    if (pressed_ == QLatin1String("del")) {
      QColor wash = options_.ink;
      wash.setAlphaF(0.12);
      p.setPen(Qt::NoPen);
      p.setBrush(wash);
      p.drawEllipse(r);
    }
    const double icon = 0.34 * k;
    lock_screen::paintBackspace(p, QRectF(r.center().x() - icon / 2, r.center().y() - icon / 2, icon, icon),
                                options_.ink);
  }
}

// Only remembers and highlights the key; the release decides whether it counts. A press in a gap
// stores an empty name.
void PasscodePad::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mousePressEvent(e);
  pressed_ = keyAt(e->position().toPoint());
  update();
}

// A key counts when press and release land on the same one, so sliding off cancels it. The pressed
// state is cleared before the callback runs, and the callback comes last, so nothing here reads
// the pad after it.
void PasscodePad::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mouseReleaseEvent(e);
  const QString key = std::exchange(pressed_, QString());
  update();
  if (key.isEmpty() || keyAt(e->position().toPoint()) != key) return;
  if (key == QLatin1String("del")) {
    if (options_.onDelete) options_.onDelete();
  } else if (options_.onDigit) {
    options_.onDigit(key);
  }
}

// The delete key is painted rather than a widget of its own, so its tooltip is found by position.
// Elsewhere on the pad a tip still showing is hidden.
bool PasscodePad::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (options_.canDelete && keyAt(help->pos()) == QLatin1String("del")) {
      zk_tip::show(help->globalPos(), L(QStringLiteral("删除")), this);
    } else {
      zk_tip::hide();
      e->ignore();
    }
    return true;
  }
  if (e->type() == app_theme::scaleChangeEvent()) placeSide();
  return ZkWidget::event(e);
}

// ------------------------------------------------------------ BioButton

BioButton::BioButton(bool face, std::function<QString()> name, std::function<QColor()> ink, double size,
                     std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), face_(face), name_(std::move(name)), ink_(std::move(ink)), size_(size), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  restyle();
}

// Asks for the name again, so the tooltip and the accessible name follow a change of language. The
// ink needs no such step because paintEvent() asks for it each time.
void BioButton::restyle() {
  const QString name = name_();
  zk_tip::set(this, name);
  setAccessibleName(name);
  update();
}

QSize BioButton::sizeHint() const { return QSize(px(size_), px(size_)); }

void BioButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double icon = std::min(width(), height()) * 0.5;
  const QRectF box(width() / 2.0 - icon / 2, height() / 2.0 - icon / 2, icon, icon);
  if (face_) {
    lock_screen::paintFace(p, box, ink_());
  } else {
    lock_screen::paintFingerprint(p, box, ink_());
  }
}

// A tap counts on release and only inside the button, so dragging off before letting go does
// nothing.
void BioButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

// ------------------------------------------------------------ the lock screen

namespace {

// The lock body: the column with the emblem, the dots, the message or
// countdown, the keypad and the forgotten-passcode button.
class LockBody : public ZkWidget {
 public:
  LockBody(AppLock* lock, ForgottenPasscode forgotten, QWidget* parent);
  ~LockBody() override;

  void digit(const QString& d);
  void remove();
  QCoro::Task<void> forgot();
  int keySizeFor(int windowHeight) const;
  int contentHeight() const;
  // Sizes the keys for the window's height and keeps the column scrollable.
  void fit(int windowHeight, int viewportHeight);
  // Own dialogs are opened while this is set.
  std::function<void(bool)> adopting;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void showEvent(QShowEvent*) override;
  void restyle() override;

 private:
  QCoro::Task<void> check(QString code);
  void startTick();
  // The countdown during a lockout, else the message, else "".
  QString line() const;
  // Repaints and tells assistive technology what the line now says.
  void showLine();
  void onLock();
  void rebuildPad();
  void place();
  QRectF column() const;

  // Held weakly because the lock belongs to others and may go first; the methods check it before
  // use.
  QPointer<AppLock> lock_;
  ForgottenPasscode forgotten_;
  QString entered_;
  // Set while a code is being tried; digits and deletions are ignored meanwhile, so the entry
  // cannot change under the check.
  bool checking_ = false;
  // Set once the sign-out is confirmed and not cleared again. It swaps the keypad and the button
  // for the progress ring and blocks further input.
  bool signingOut_ = false;
  // Tries left before a lockout, shown after a wrong passcode.
  std::optional<int> triesLeft_;
  // The lock epoch for which onLock() has already decided about the biometric prompt, so that
  // repeated change signals do not prompt again.
  int seenEpoch_ = -1;
  bool shownOnce_ = false;
  PasscodeDots* dots_;
  PasscodePad* pad_ = nullptr;
  bool padHasSide_ = false;
  QPushButton* forgot_;
  QVariantAnimation* spin_;
  TimerHandle tick_;
  TimerHandle bioDelay_;
};

}  // namespace

// The full-window lock: the backdrop gradient and a scrollable body.
class LockScreen : public ZkWidget {
 public:
  LockScreen(AppLock* lock, ForgottenPasscode forgotten, QWidget* parent) : ZkWidget(parent) {
    // Mouse events the screen leaves unhandled end here instead of passing on to the parent
    // window.
    setAttribute(Qt::WA_NoMousePropagation);
    setAutoFillBackground(false);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the scroll area must both stay transparent, or they would hide the gradient
    // painted by this widget.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    body_ = new LockBody(lock, std::move(forgotten), nullptr);
    body_->adopting = [this](bool on) { adopting_ = on; };
    scroll_->setWidget(body_);
    // Must follow setWidget(), which turns on the background fill of the widget it receives.
    body_->setAutoFillBackground(false);
  }
  QWidget* body() const { return body_; }
  bool adopting() const { return adopting_; }
  QList<QPointer<QWidget>>& own() { return own_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    scroll_->setGeometry(rect());
    // The scroll area has no frame and no horizontal bar, so the viewport is as high as the screen
    // and one height serves for both.
    body_->fit(height(), height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const bool dark = theme()->dark;
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor::fromRgba(dark ? 0xFF1C2B4D : 0xFF5A9BFF));
    g.setColorAt(1, QColor::fromRgba(dark ? 0xFF0A1228 : 0xFF2D64DC));
    p.fillRect(rect(), g);
  }
  // Directional focus moves stop at the lock screen's edges.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  QScrollArea* scroll_;
  LockBody* body_;
  bool adopting_ = false;
  QList<QPointer<QWidget>> own_;
};

namespace {

LockBody::LockBody(AppLock* lock, ForgottenPasscode forgotten, QWidget* parent)
    : ZkWidget(parent), lock_(lock), forgotten_(std::move(forgotten)) {
  setFocusPolicy(Qt::StrongFocus);
  setObjectName(QStringLiteral("LockBody"));
  // Without a lock, four dots are shown as a stand-by length.
  dots_ = new PasscodeDots(lock_ ? lock_->digits() : 4, 0, Qt::white, this);
  forgot_ = new QPushButton(L(QStringLiteral("忘记密码？")), this);
  forgot_->setFlat(true);
  // Tab can reach the button but a click does not focus it, so typed digits keep going to the
  // body.
  forgot_->setFocusPolicy(Qt::TabFocus);
  forgot_->setCursor(Qt::PointingHandCursor);
  QObject::connect(forgot_, &QPushButton::clicked, this, [this] { forgot(); });
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(900);
  // Loops without end, one turn in 900 ms, once forgot() starts it.
  spin_->setLoopCount(-1);
  QObject::connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // The first restyle runs before a keypad exists, which is why place() and contentHeight() allow
  // for a null pad.
  restyle();
  rebuildPad();
  if (lock_) {
    QObject::connect(lock_, &AppLock::changed, this, [this] {
      dots_->setCount(lock_->digits());
      rebuildPad();
      onLock();
      showLine();
    });
  }
}

// Both timers come from the lock's own timer source and capture this body, so they are cancelled
// before it goes.
LockBody::~LockBody() {
  tick_.cancel();
  bioDelay_.cancel();
}

void LockBody::restyle() {
  forgot_->setFont(zk_style::font(15 * scale(), 500));
  forgot_->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.85); border: none; background: "
                                        "transparent; padding: 6px 12px; } QPushButton:focus { text-decoration: "
                                        "underline; }"));
  forgot_->setText(L(QStringLiteral("忘记密码？")));
  place();
  showLine();
}

// Shares out the height left after about 330 logical pixels for the rest of the column. A window
// of 640 gives 310 / 4.8, cut to 64; one of 800 reaches the upper limit of 78, and one of 560 is
// held at 56.
int LockBody::keySizeFor(int windowHeight) const {
  const double logical = windowHeight / scale();
  return static_cast<int>(std::clamp((logical - 330) / 4.8, 56.0, 78.0));
}

// Brings the pad in line with the lock and the current entry. The lighter path keeps the existing
// pad, so a key held down survives an ordinary change signal.
void LockBody::rebuildPad() {
  const bool showBio = lock_ && lock_->bio();
  const int key = keySizeFor(window() ? window()->height() : 800);
  // The pad is rebuilt only when its side button comes or goes.
  if (pad_ && padHasSide_ == showBio) {
    pad_->setKeySize(key);
    pad_->setCanDelete(!entered_.isEmpty());
    return;
  }
  delete pad_;
  PasscodePad::Options options;
  options.onDigit = [this](const QString& d) { digit(d); };
  options.onDelete = [this] { remove(); };
  options.ink = Qt::white;
  options.fill = QColor(255, 255, 255, 46);
  options.keySize = key;
  options.canDelete = !entered_.isEmpty();
  if (showBio) {
    // The button's functions hold the lock weakly and not the body, so each asks whether the lock
    // is still there before using it.
    QPointer<AppLock> lock = lock_;
    options.side = new BioButton(
        lock_->bioKind() == QLatin1String("face"), [lock] { return lock ? lock->bioName() : QString(); },
        [] { return QColor(Qt::white); }, key * 0.8, [lock] {
          if (lock) lock->tryBio();
        });
  }
  pad_ = new PasscodePad(options, this);
  padHasSide_ = showBio;
  // A child added to a parent already on screen stays hidden until shown, so the new pad needs
  // this call.
  pad_->setVisible(!signingOut_);
  place();
}

// The content column in logical pixels: at most 340 wide and centred. When the content is taller
// than the widget, top stays at 0 so that nothing starts above the edge.
QRectF LockBody::column() const {
  const double s = scale();
  const double w = std::min(340.0, width() / s);
  const double h = contentHeight() / s;
  const double top = std::max(0.0, (height() / s - h) / 2);
  return QRectF((width() / s - w) / 2, top, w, h);
}

// The fixed parts add up to 272, and the keypad's four rows add 4.88 times the key size: with keys
// of 64 that is about 584 logical pixels. During the sign-out a block of 96 replaces the keypad.
// place() and paintEvent() repeat these distances, so a change to one has to be made in all three.
int LockBody::contentHeight() const {
  const double k = pad_ ? pad_->keySize() : 72;
  return px(24 + 64 + 16 + 28 + 18 + 18 + 44 + (signingOut_ ? 96 : 4.88 * k) + 44 + 16);
}

// Walks down the column in logical pixels and scales at the end. From the column's top, the dots
// start at 150 and the keypad at 212; the band of 44 between 168 and 212 is left for the message
// that paintEvent() draws.
void LockBody::place() {
  const double s = scale();
  const QRectF c = column();
  double y = c.top() + 24 + 64 + 16 + 28 + 18;
  const QSize dh = dots_->sizeHint();
  dots_->setGeometry(QRect(static_cast<int>((width() - dh.width()) / 2.0), static_cast<int>(y * s), dh.width(),
                           dh.height()));
  y += 18 + 44;
  if (pad_) {
    const QSize ph = pad_->sizeHint();
    pad_->setGeometry(QRect(static_cast<int>((width() - ph.width()) / 2.0), static_cast<int>(y * s), ph.width(),
                            ph.height()));
    y += signingOut_ ? 96 : ph.height() / s;
  }
  const QSize fh = forgot_->sizeHint();
  // The button is centred in a band of 44, whatever its own height is.
  forgot_->setGeometry(QRect(static_cast<int>((width() - fh.width()) / 2.0),
                             static_cast<int>(y * s + (px(44) - fh.height()) / 2.0), fh.width(), fh.height()));
  forgot_->setVisible(!signingOut_);
}

// The key size is set first because contentHeight() reads it. The minimum height then makes the
// body fill the viewport when there is room and makes the scroll area scroll when there is not.
void LockBody::fit(int windowHeight, int viewportHeight) {
  if (pad_) pad_->setKeySize(keySizeFor(windowHeight));
  setMinimumHeight(std::max(contentHeight(), viewportHeight));
  place();
}

void LockBody::resizeEvent(QResizeEvent*) { place(); }

void LockBody::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const QRectF c = column();
  // The emblem.
  const QRectF emblem(((c.left() + c.width() / 2) - 32) * s, (c.top() + 24) * s, 64 * s, 64 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 46));
  p.drawEllipse(emblem);
  lock_screen::paintLock(p, emblem.adjusted(18 * s, 18 * s, -18 * s, -18 * s), Qt::white);
  // The title.
  p.setPen(Qt::white);
  p.setFont(zk_style::font(20 * s, 600));
  const double titleTop = c.top() + 24 + 64 + 16;
  p.drawText(QRectF(0, titleTop * s, width(), 28 * s), Qt::AlignCenter, L(QStringLiteral("输入锁屏密码")));
  // The message line: the countdown, else the message.
  const double lineTop = titleTop + 28 + 18 + 18;
  if (const QString line = this->line(); !line.isEmpty()) {
    p.setPen(QColor(255, 255, 255, 230));
    p.setFont(zk_style::font(14 * s, 400));
    p.drawText(QRectF(c.left() * s, lineTop * s, c.width() * s, 44 * s), Qt::AlignCenter | Qt::TextWordWrap, line);
  }
  // Painted in the 96 left by the hidden keypad: the ring covers 8 to 36 and the text 48 to 72.
  if (signingOut_) {
    const double top = lineTop + 44;
    const QRectF ring(width() / 2.0 - 14 * s, (top + 8) * s, 28 * s, 28 * s);
    p.setPen(QPen(Qt::white, 2.6 * s, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Positive angles run anticlockwise in Qt, so the minus sign makes the ring turn clockwise.
    p.drawArc(ring, static_cast<int>(-spin_->currentValue().toDouble() * 16), 270 * 16);
    p.setFont(zk_style::font(14 * s, 400));
    p.drawText(QRectF(0, (top + 48) * s, width(), 24 * s), Qt::AlignCenter, L(QStringLiteral("正在退出所有账号…")));
  }
}

// A running lockout comes before the tries left. With neither, the line is empty and paintEvent()
// draws nothing.
QString LockBody::line() const {
  if (lock_ && lock_->waitLeft() > 0) return lock_screen::waitText(lock_->waitLeft());
  return triesLeft_ ? L(QStringLiteral("密码不对，还可以试 %s 次"), *triesLeft_) : QString();
}

void LockBody::showLine() {
  setAccessibleDescription(line());
  update();
}

// Offers the keyboard the same two actions as the pad. Other keys are ignored here and so pass on
// to the parent.
void LockBody::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace) {
    remove();
    e->accept();
    return;
  }
  if (const auto d = lock_screen::typedDigit(e)) {
    digit(*d);
    e->accept();
    return;
  }
  e->ignore();
}

// Does its work on the first show only. startTick() picks up a lockout that was already running
// when the screen opened.
void LockBody::showEvent(QShowEvent*) {
  if (shownOnce_) return;
  shownOnce_ = true;
  startTick();
  showLine();
  // Queued so that focus and the biometric prompt wait until the code now showing the screen has
  // finished; the body may be gone by then.
  QPointer<LockBody> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->setFocus(Qt::OtherFocusReason);
        self->onLock();
      },
      Qt::QueuedConnection);
}

// Adds one digit and, at full length, starts the check by itself: with a four-digit code, the
// fourth digit does it. During a lockout the digit is dropped and the dots shake. Typing also
// clears the message about the last wrong try.
void LockBody::digit(const QString& d) {
  if (checking_ || signingOut_ || !lock_) return;
  if (lock_->waitLeft() > 0) {
    dots_->shake();
    return;
  }
  if (entered_.size() < lock_->digits()) {
    entered_ += d;
    triesLeft_.reset();
    dots_->setFilled(static_cast<int>(entered_.size()));
    if (pad_) pad_->setCanDelete(true);
    showLine();
  }
  if (entered_.size() >= lock_->digits()) check(entered_);
}

// Tries the code and, if it is wrong, resets the entry. The code is passed by value, as entered_
// is cleared while this coroutine still exists.
QCoro::Task<void> LockBody::check(QString code) {
  checking_ = true;
  QPointer<LockBody> self(this);
  QPointer<AppLock> lock = lock_;
  auto trying = lock->tryPasscode(std::move(code));
  const bool opened = co_await std::move(trying);
  // Opening the lock can remove this screen during the wait, so no member may be touched before
  // this test.
  if (!self) co_return;
  checking_ = false;
  if (opened || !lock) co_return;
  dots_->shake();
  entered_.clear();
  dots_->setFilled(0);
  if (pad_) pad_->setCanDelete(false);
  if (lock->waitLeft() > 0) {
    triesLeft_.reset();
  } else {
    // The remainder counts the failures since the last full round. Were the limit 5, then 7
    // failures would leave 5 - 2 = 3 tries.
    triesLeft_ = AppLock::kTriesPerLockout - lock->failures() % AppLock::kTriesPerLockout;
  }
  // A wrong try may just have begun a lockout, and this starts its countdown.
  startTick();
  showLine();
}

// Blocked during a check as well, since the dots then stand for the code being tried.
void LockBody::remove() {
  if (entered_.isEmpty() || checking_) return;
  entered_.chop(1);
  dots_->setFilled(static_cast<int>(entered_.size()));
  if (pad_) pad_->setCanDelete(!entered_.isEmpty());
}

// Cancelling first keeps at most one countdown going. It repaints once a second and, when the wait
// is over, stops itself and clears the line.
void LockBody::startTick() {
  tick_.cancel();
  if (!lock_ || lock_->waitLeft() <= 0) return;
  tick_ = lock_->timers().repeating(1s, [this] {
    if (lock_ && lock_->waitLeft() > 0) {
      showLine();
      return;
    }
    tick_.cancel();
    triesLeft_.reset();
    showLine();
  });
}

// Decides once per lock epoch whether to offer biometrics. An epoch is recorded only after the
// visibility and lifecycle tests pass, so a lock that happens in the background is still handled
// when a later change signal finds the app resumed.
void LockBody::onLock() {
  if (!isVisible() || !lock_ || !lock_->locked() || lock_->lockEpoch() == seenEpoch_) return;
  if (lock_->lifecycle() != AppLock::Lifecycle::resumed) return;
  seenEpoch_ = lock_->lockEpoch();
  if (!lock_->useBio() || lock_->bioKind().isEmpty()) return;
  // The state is tested again after the delay, as the passcode may have opened the lock in the
  // meantime.
  bioDelay_ = lock_->timers().singleShot(kBioDelay, [this] {
    if (isVisible() && lock_ && lock_->locked()) lock_->tryBio();
  });
}

// Asks for consent, signs out, shows the sign-in page and then turns the lock off, in that order.
// Until the consent is given nothing is changed, and a refusal leaves the entry as it was.
QCoro::Task<void> LockBody::forgot() {
  if (signingOut_) co_return;
  QPointer<LockBody> self(this);
  QPointer<AppLock> lock = lock_;
  // The sign-in page is the window's to show even when the lock screen
  // went meanwhile.
  const ForgottenPasscode forgotten = forgotten_;
  auto reading = LocalStore::readAccounts();
  const QList<SavedAccount> accounts = co_await std::move(reading);
  if (!self) co_return;
  const QString title = L(QStringLiteral("忘记锁屏密码？"));
  QString message, action;
  if (accounts.isEmpty()) {
    message = L(QStringLiteral("锁屏密码只保存在这台设备上，无法找回。继续的话会关闭锁屏密码，并清除本机记住的邮箱和缓存。"));
    action = L(QStringLiteral("继续"));
  } else {
    message = L(QStringLiteral(
                    "锁屏密码只保存在这台设备上，无法找回。继续的话，这台设备上已登录的 %s "
                    "个账号会全部退出，并清除记住的邮箱、本机聊天记录和缓存，之后需要重新输入邮箱和密码登录。"),
                static_cast<int>(accounts.size()));
    action = L(QStringLiteral("全部退出"));
  }
  // A QCoro task starts running when it is called, so confirm() gets as far as its first wait
  // within these lines. Widgets added to the window in that span are taken as the lock's own by
  // the layer's event filter and are not disabled; the flag is dropped before the wait so that
  // later ones are not.
  if (adopting) adopting(true);
  auto asking = lock_screen::confirm(this, title, message, action);
  if (self && adopting) adopting(false);
  const bool confirmed = co_await std::move(asking);
  // The last test of the body. After the first wait below, only the local copies are used, so the
  // sign-out completes even if the screen is destroyed.
  if (!confirmed || !self) co_return;
  signingOut_ = true;
  if (pad_) pad_->hide();
  forgot_->hide();
  spin_->start();
  place();
  update();
  if (forgotten.signOutEverywhere) {
    auto signing = forgotten.signOutEverywhere();
    co_await std::move(signing);
  } else {
    // Without a sign-out function from the owner, the locally stored data is still cleared.
    auto forgetting = LocalStore::forgetEverything();
    co_await std::move(forgetting);
  }
  if (forgotten.showSignIn) forgotten.showSignIn();
  // Let the sign-in page draw before the lock opens onto it.
  QTimer frame;
  frame.setSingleShot(true);
  frame.start(0);
  co_await frame;
  if (lock) {
    auto turning = lock->turnOff();
    co_await std::move(turning);
  }
}

}  // namespace

// ------------------------------------------------------------ AppLockLayer

AppLockLayer::AppLockLayer(QWidget* child, AppLock& lock, ForgottenPasscode forgotten, QWidget* parent)
    : QWidget(parent), lock_(&lock), forgotten_(std::move(forgotten)), child_(child) {
  child_->setParent(this);
  child_->show();
  connect(lock_, &AppLock::changed, this, [this] { sync(); });
  connect(lock_, &AppLock::focusDropped, this, [this] { sync(); });
  // Queued so that the first sync() runs after the constructor has returned and the caller could
  // put the layer into its window; cover() relies on window().
  QPointer<AppLockLayer> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->sync();
      },
      Qt::QueuedConnection);
}

// The lock screen is a child of the window and not of this layer, so it would otherwise stay
// behind on top of the window.
AppLockLayer::~AppLockLayer() {
  qApp->removeEventFilter(this);
  if (window_) window_->removeEventFilter(this);
  if (screen_ && screen_->parent() != this) delete screen_;
}

QWidget* AppLockLayer::lockScreen() const { return screen_; }

void AppLockLayer::resizeEvent(QResizeEvent*) { child_->setGeometry(rect()); }

// Compares the lock's state with the presence of a screen, so repeated signals for the same state
// do nothing.
void AppLockLayer::sync() {
  const bool locked = lock_ && lock_->locked();
  if (locked && !screen_) {
    cover();
  } else if (!locked && screen_) {
    uncover();
  }
}

// Builds the screen as a child of the window so that it covers everything there, not just this
// layer's area. The filters go in last, after the screen itself has been added.
void AppLockLayer::cover() {
  window_ = window();
  screen_ = new LockScreen(lock_, forgotten_, window_);
  screen_->setGeometry(window_->rect());
  // Whatever the pages opened over the window goes under the lock and takes
  // no input until it opens.
  for (QObject* o : window_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Widgets that were disabled before are skipped and not recorded, so uncover() does not enable
    // something the pages had switched off.
    if (!w || w == screen_ || w->isWindow() || !w->isEnabled()) continue;
    w->setEnabled(false);
    disabled_.append(w);
  }
  // The child may already be disabled through a parent handled in the loop; then it has no entry
  // of its own.
  if (child_->isEnabled()) {
    child_->setEnabled(false);
    disabled_.append(child_);
  }
  screen_->show();
  screen_->raise();
  static_cast<LockScreen*>(screen_.data())->body()->setFocus(Qt::OtherFocusReason);
  window_->installEventFilter(this);
  qApp->installEventFilter(this);
}

void AppLockLayer::uncover() {
  qApp->removeEventFilter(this);
  if (window_) window_->removeEventFilter(this);
  if (screen_) {
    screen_->hide();
    // The call can come from within the screen's own code, such as a passcode check that has just
    // succeeded, so deletion waits for the event loop.
    screen_->deleteLater();
  }
  // Cleared at once, so that a new lock before the deletion gets a screen of its own.
  screen_ = nullptr;
  // The list is emptied before anything is enabled, and widgets destroyed while locked are skipped
  // through their null pointers.
  for (const QPointer<QWidget>& w : std::exchange(disabled_, {})) {
    if (w) w->setEnabled(true);
  }
}

// Climbs the parents of an object until it meets the screen or one of the adopted dialogs. The
// dialogs need their own list because they are children of the window and not of the screen.
bool AppLockLayer::insideLock(const QObject* o) const {
  if (!screen_) return false;
  auto* screen = static_cast<LockScreen*>(screen_.data());
  for (const QObject* at = o; at; at = at->parent()) {
    if (at == screen) return true;
    for (const QPointer<QWidget>& own : screen->own()) {
      if (own && at == own) return true;
    }
  }
  return false;
}

// Raising is put off until the current event is over, and the pending flag folds several requests
// into one. The adopted dialogs are raised after the screen and in the order they were added, so
// the newest ends on top.
void AppLockLayer::raiseLock() {
  if (raisePending_) return;
  raisePending_ = true;
  QPointer<AppLockLayer> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->raisePending_ = false;
        if (!self->screen_) return;
        self->screen_->raise();
        // The lock's own dialogs stay above it.
        for (const QPointer<QWidget>& own : static_cast<LockScreen*>(self->screen_.data())->own()) {
          if (own) own->raise();
        }
      },
      Qt::QueuedConnection);
}

// Installed on the window to follow its size and new children, and on the application to see
// events bound for other objects. Returning true drops an event. Events of the window itself
// arrive through both filters, so that branch has to bear running twice.
bool AppLockLayer::eventFilter(QObject* watched, QEvent* e) {
  if (!screen_ || !window_) return false;
  auto* screen = static_cast<LockScreen*>(screen_.data());
  if (watched == window_) {
    if (e->type() == QEvent::Resize) screen_->setGeometry(window_->rect());
    if (e->type() == QEvent::ChildAdded) {
      auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child());
      if (w && w != screen_ && !w->isWindow()) {
        // A widget added while the lock opens its own dialog is recorded as belonging to it. Any
        // other is disabled, remembered for uncover() and put below the lock.
        if (screen->adopting()) {
          screen->own().append(w);
        } else {
          if (w->isEnabled()) {
            w->setEnabled(false);
            disabled_.append(w);
          }
          raiseLock();
        }
      }
    }
    return false;
  }
  switch (e->type()) {
    case QEvent::ZOrderChange: {
      auto* w = qobject_cast<QWidget*>(watched);
      // A sibling raised by page code could end up above the lock. Moves of the lock and its
      // dialogs are left out, or raiseLock() would keep triggering itself.
      if (w && w->parentWidget() == window_ && !insideLock(w)) raiseLock();
      return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::InputMethod: {
      // Input for anything in this window but the lock is dropped, also
      // shortcuts whose owners live under the lock.
      const QObject* owner = watched;
      if (!watched->isWidgetType() && watched->parent()) owner = watched->parent();
      const QWidget* w = nullptr;
      // Finds the nearest widget at or above the receiver; a shortcut object, for example, is
      // judged by the widget that owns it.
      for (const QObject* at = owner; at && !w; at = at->parent()) {
        if (at->isWidgetType()) w = static_cast<const QWidget*>(at);
      }
      // Receivers with no widget above them and widgets of other windows are let through, as the
      // lock covers just this window.
      if (!w || w->window() != window_.data()) return false;
      return !insideLock(w);
    }
    default:
      return false;
  }
}
