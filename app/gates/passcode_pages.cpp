/*
 * Builds the pages that set, check, change and turn off the app's numeric passcode. Each page ends
 * by recording one optional answer, and the coroutine that pushed it onto the page stack waits for
 * that answer, closes the page and hands the answer on. Entry depends on the lock's state: an
 * enabled lock asks for the passcode before its settings appear, otherwise an introduction leads
 * through setting one and then to the settings. Digits from the pad and the keyboard take the same
 * callbacks into the page, which keeps the typed code and pushes the resulting state back into the
 * frame that draws it. The lock object is shared by the pages and can outlive or predecease them,
 * so code that resumes after a wait checks its guarded pointers before touching a page.
 */
#include "gates/passcode_pages.h"

#include <algorithm>
#include <chrono>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "core/shared_task.h"
#include "gates/app_lock.h"
#include "gates/lock_screen.h"
#include "kit/l10n.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_hero_parts.h"
#include "kit/zk_label.h"
#include "kit/page_stack.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// Both values carry a full alpha byte, which fromRgba keeps, so the keys are opaque. The frame
// copies the colour into the pad, so a theme change has to pass it on again through
// PadFrame::restyle().
QColor keyFill(const QvTheme& t) { return QColor::fromRgba(t.dark ? 0xFF2A3342 : 0xFFEEF1F5); }

// A radio mark for the delay rows.
class RadioMark : public ZkWidget {
 public:
  // The state is fixed for the mark's lifetime; a new selection shows because the settings page
  // rebuilds its rows with new marks.
  explicit RadioMark(bool on, QWidget* parent = nullptr) : ZkWidget(parent), on_(on) {
    // Lets a click on the mark reach the row beneath it, which holds the tap handler.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override { return QSize(px(22), px(22)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    // The inset keeps the outline inside the widget: at scale 1 the 22-pixel square leaves a
    // 19-pixel circle, and half of the 1.6-pixel pen fits in the 1.5-pixel margin.
    const QRectF r = QRectF(rect()).adjusted(1.5 * s, 1.5 * s, -1.5 * s, -1.5 * s);
    const QvTheme& t = *theme();
    if (on_) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::accent(t));
      p.drawEllipse(r);
      p.setPen(QPen(Qt::white, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath tick;
      tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
      tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
      tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.36);
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    } else {
      p.setPen(QPen(Zk::line(t), 1.6 * s));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(r);
    }
  }

 private:
  bool on_;
};

// The header of the settings page: the emblem and what is set.
class LockHeader : public ZkWidget {
 public:
  // The digit count is copied here, so a changed passcode length shows only once the settings page
  // builds a new header.
  LockHeader(int digits, QWidget* parent = nullptr) : ZkWidget(parent), digits_(digits) {}
  QSize sizeHint() const override { return QSize(px(300), px(148)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    const QvTheme& t = *theme();
    const QRectF emblem(width() / 2.0 - 30 * s, 14 * s, 60 * s, 60 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::brandGradient(emblem));
    p.drawEllipse(emblem);
    lock_screen::paintLock(p, emblem.adjusted(16 * s, 16 * s, -16 * s, -16 * s), Qt::white);
    p.setPen(Zk::ink(t));
    p.setFont(zk_style::font(18 * s, 600));
    p.drawText(QRectF(0, 86 * s, width(), 26 * s), Qt::AlignCenter, L(QStringLiteral("锁屏密码已开启")));
    p.setPen(Zk::sub(t));
    p.setFont(zk_style::font(14 * s, 400));
    p.drawText(QRectF(0, 114 * s, width(), 22 * s), Qt::AlignCenter, L(QStringLiteral("%s 位数字密码"), digits_));
  }

 private:
  int digits_;
};

// Font, scale and text colour are read once at creation. A label therefore does not follow a theme
// or scale change by itself; the settings page's restyle() replaces it with a new one.
ZkLabel* noteLabel(const QString& text) {
  auto* label = new ZkLabel(text);
  label->setWordWrap(true);
  label->setContentsMargins(28, 2, 28, 6);
  const QvThemeRef t = app_theme::currentTheme();
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Zk::sub(*t));
  label->setPalette(pal);
  label->setFont(zk_style::font(13 * app_theme::appDeskScale().value(), 400));
  return label;
}

}  // namespace

// ------------------------------------------------------------ LockPage

LockPage::LockPage(AppLock& lock, QString title, QWidget* parent)
    : ZkWidget(parent), lock_(&lock), titleSource_(std::move(title)),
      outcome_(std::make_shared<async_detail::Outcome<std::optional<bool>>>()) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // The bar asks for the title through a callback, so a repaint is enough to pick up a new title
  // or language. Its back action finishes the page without giving a result.
  bar_ = new ZkAppBar([this] { return this->title(); }, [this] { finish(); }, {}, this);
  bar_->setObjectName(QStringLiteral("bar"));
  placeBar();
}

// A page destroyed while someone waits on it still has to answer, or the waiting coroutine would
// never resume. dying_ is set first because push() reads it on resuming, to avoid closing a page
// that is already being destroyed.
LockPage::~LockPage() {
  dying_ = true;
  finish();
}

void LockPage::setTitle(QString title) {
  titleSource_ = std::move(title);
  bar_->update();
}

// The source string is stored untranslated and looked up on each call, which is what makes the
// title follow a language change.
QString LockPage::title() const { return L(titleSource_); }

void LockPage::restyle() {
  bar_->update();
  placeContent();
}

// Only the first answer counts; later calls, including the one from the destructor, return at
// once. So finish(true) followed by destruction still reports true.
void LockPage::finish(std::optional<bool> result) {
  if (finished_) return;
  finished_ = true;
  answer_ = result;
  // The local reference keeps the outcome alive through succeed(), even if resuming the waiter
  // leads to this page and its member being destroyed. No member is touched after that call.
  auto outcome = outcome_;
  outcome->succeed(result);
}

QCoro::Task<std::optional<bool>> LockPage::result() {
  return async_detail::awaitOutcome<std::optional<bool>, false>(outcome_);
}

int LockPage::barHeight() const { return px(zk_metrics::appBar.height); }

QRect LockPage::contentRect() const { return rect().adjusted(0, barHeight(), 0, 0); }

void LockPage::placeBar() { bar_->setGeometry(0, 0, width(), barHeight()); }

void LockPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void LockPage::resizeEvent(QResizeEvent*) {
  placeBar();
  placeContent();
}

// The pad frame ignores keys it has no use for, so Escape typed while the frame has focus travels
// up to this handler.
void LockPage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    finish();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// ------------------------------------------------------------ PadFrame

PadFrame::PadFrame(Options options, QWidget* parent) : ZkWidget(parent), options_(std::move(options)) {
  setFocusPolicy(Qt::StrongFocus);
  // Four dots and the key size of 64 below are starting values: the owning page sets the real
  // length, and place() sets the key size from the window height.
  dots_ = new PasscodeDots(4, 0, Zk::ink(*theme()), this);
  PasscodePad::Options pad;
  pad.onDigit = options_.onDigit;
  pad.onDelete = options_.onDelete;
  pad.ink = Zk::ink(*theme());
  pad.fill = keyFill(*theme());
  pad.keySize = 64;
  pad.side = options_.side;
  pad_ = new PasscodePad(pad, this);
}

void PadFrame::setHeading(QString heading) {
  heading_ = std::move(heading);
  update();
}
void PadFrame::setLength(int length) { dots_->setCount(length); }
// The delete key is enabled only while there is a digit to take back.
void PadFrame::setEntered(int entered) {
  dots_->setFilled(entered);
  pad_->setCanDelete(entered > 0);
}
void PadFrame::setError(std::optional<QString> error) {
  error_ = std::move(error);
  update();
}
void PadFrame::setChoice(std::optional<int> digits) {
  // An unchanged choice skips the layout, which matters because the setting page passes the choice
  // again after each digit.
  if (choice_ == digits) return;
  choice_ = digits;
  // The choice row takes 50 units of height, so showing or hiding it moves everything. With room
  // to spare, showing it raises the top by 25 and lowers the pad by 25.
  place();
  update();
}
void PadFrame::shake() { dots_->shake(); }

// Works in unscaled units from the window's height, not the frame's. At scale 1 a 700-pixel window
// gives (700 - 380) / 4.8 = 66.67, cut to 66; 600 gives 45.8, raised to the minimum of 54; 800
// gives 87.5, held at 74.
int PadFrame::keySizeFor(int windowHeight) const {
  return static_cast<int>(std::clamp((windowHeight / scale() - 380) / 4.8, 54.0, 74.0));
}

// Returns the unscaled offset that centres the whole stack vertically, or 0 when the stack is
// taller than the frame. Without the choice row the fixed parts add up to 184; with 64-unit keys
// the pad adds 312.32, so a 700-unit frame starts at (700 - 496.32) / 2 = 101.84. place(),
// choiceRect() and paintEvent() repeat these heights, so a change to one has to be made in all of
// them.
double PadFrame::top() const {
  const double k = pad_->keySize();
  const double h = 24 + 40 + 14 + 26 + 22 + 18 + 40 + (choice_ ? 50 : 0) + 4.88 * k;
  return std::max(0.0, (height() / scale() - h) / 2);
}

// Returns one half of the 220-unit switch in widget pixels, empty while no choice is offered. In a
// 400-pixel frame at scale 1 the four-digit half starts at x = 90 and the six-digit half at x =
// 200, each 110 wide. Painting and hit testing both use it, so they agree.
QRect PadFrame::choiceRect(int digits) const {
  if (!choice_) return {};
  const double s = scale();
  const double y = top() + 24 + 40 + 14 + 26 + 22 + 18 + 40;
  const double w = 220;
  const double x = width() / s / 2 - w / 2 + (digits == 6 ? w / 2 : 0);
  return QRectF(x * s, y * s, w / 2 * s, 34 * s).toAlignedRect();
}

void PadFrame::place() {
  const double s = scale();
  // The key size has to be set before top() is called, since top() reads it back from the pad to
  // work out the stack's height.
  pad_->setKeySize(keySizeFor(window()->height()));
  const double y0 = top();
  const QSize dh = dots_->sizeHint();
  dots_->setGeometry(QRect((width() - dh.width()) / 2, static_cast<int>((y0 + 24 + 40 + 14 + 26 + 22) * s),
                           dh.width(), dh.height()));
  const double padTop = y0 + 24 + 40 + 14 + 26 + 22 + 18 + 40 + (choice_ ? 50 : 0);
  const QSize ph = pad_->sizeHint();
  pad_->setGeometry(QRect((width() - ph.width()) / 2, static_cast<int>(padTop * s), ph.width(), ph.height()));
}

void PadFrame::restyle() {
  dots_->setColor(Zk::ink(*theme()));
  pad_->setColors(Zk::ink(*theme()), keyFill(*theme()));
  place();
}

void PadFrame::resizeEvent(QResizeEvent*) { place(); }

void PadFrame::showEvent(QShowEvent*) {
  // The layout depends on the height of the window the frame sits in, so it is worked out again on
  // each show along with the colours. Taking focus then lets digits be typed without a click
  // first.
  restyle();
  setFocus(Qt::OtherFocusReason);
}

void PadFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const QvTheme& t = *theme();
  const double y0 = top();
  lock_screen::paintLock(p, QRectF(width() / 2.0 - 20 * s, (y0 + 24) * s, 40 * s, 40 * s), Zk::accent(t));
  p.setPen(Zk::ink(t));
  p.setFont(zk_style::font(18 * s, 600));
  p.drawText(QRectF(0, (y0 + 24 + 40 + 14) * s, width(), 26 * s), Qt::AlignCenter, heading_);
  if (error_) {
    p.setPen(Zk::danger());
    p.setFont(zk_style::font(14 * s, 400));
    // The message has its own 40-unit slot between the dots and the choice row, so showing or
    // clearing an error moves nothing.
    p.drawText(QRectF(0, (y0 + 24 + 40 + 14 + 26 + 22 + 18) * s, width(), 40 * s), Qt::AlignCenter, *error_);
  }
  if (choice_) {
    const QRectF four = choiceRect(4), six = choiceRect(6);
    const QRectF whole = four.united(six);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(whole, whole.height() / 2, whole.height() / 2);
    // The selected half is drawn 2 units smaller on each side, over the track that spans both
    // halves.
    const QRectF picked = (*choice_ == 6 ? six : four).adjusted(2 * s, 2 * s, -2 * s, -2 * s);
    p.setBrush(Zk::accent(t));
    p.drawRoundedRect(picked, picked.height() / 2, picked.height() / 2);
    p.setFont(zk_style::font(14 * s, 500));
    p.setPen(*choice_ == 4 ? QColor(Qt::white) : Zk::ink(t));
    p.drawText(four, Qt::AlignCenter, L(QStringLiteral("4 位数字")));
    p.setPen(*choice_ == 6 ? QColor(Qt::white) : Zk::ink(t));
    p.drawText(six, Qt::AlignCenter, L(QStringLiteral("6 位数字")));
  }
}

void PadFrame::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace) {
    if (options_.onDelete) options_.onDelete();
    return;
  }
  if (const auto d = lock_screen::typedDigit(e)) {
    if (options_.onDigit) options_.onDigit(*d);
    return;
  }
  // Passes an unused key to the parent page, where Escape closes it.
  e->ignore();
}

void PadFrame::mouseReleaseEvent(QMouseEvent* e) {
  if (choice_ && e->button() == Qt::LeftButton && options_.onChoice) {
    for (int digits : {4, 6}) {
      if (choiceRect(digits).contains(e->position().toPoint())) {
        options_.onChoice(digits);
        return;
      }
    }
  }
  ZkWidget::mouseReleaseEvent(e);
}

// ------------------------------------------------------------ PasscodeSetPage

PasscodeSetPage::PasscodeSetPage(AppLock& lock, QWidget* parent)
    : LockPage(lock, lock.enabled() ? QStringLiteral("修改锁屏密码") : QStringLiteral("设置锁屏密码"), parent),
      digits_(lock.enabled() ? lock.digits() : 4) {
  PadFrame::Options options;
  options.onDigit = [this](const QString& d) { digit(d); };
  options.onDelete = [this] { remove(); };
  options.onChoice = [this](int digits) { choose(digits); };
  frame_ = new PadFrame(options, this);
  // Focus given to the page goes on to the frame, which handles the digit keys.
  setFocusProxy(frame_);
  refresh();
}

void PasscodeSetPage::placeContent() {
  if (frame_) frame_->setGeometry(contentRect());
}

void PasscodeSetPage::restyle() {
  LockPage::restyle();
  if (frame_) refresh();
}

// Derives the whole display from the page's fields, so each change of state ends with this call.
// An empty first_ means the first entry, which offers the length choice; once it is filled, the
// heading asks for the repeat and the choice disappears.
void PasscodeSetPage::refresh() {
  frame_->setHeading(first_.isEmpty() ? L(QStringLiteral("输入新的 %s 位数字密码"), digits_)
                                      : L(QStringLiteral("再输入一次")));
  frame_->setLength(digits_);
  frame_->setEntered(static_cast<int>(entered_.size()));
  frame_->setError(mismatch_ ? std::optional<QString>(L(QStringLiteral("两次输入的密码不一致，请重新设置")))
                             : std::nullopt);
  frame_->setChoice(first_.isEmpty() ? std::optional<int>(digits_) : std::nullopt);
}

void PasscodeSetPage::choose(int digits) {
  // The length is fixed once a first code is held, because the repeat must be compared with a code
  // of the same length.
  if (!first_.isEmpty() || saving_ || (digits != 4 && digits != 6)) return;
  digits_ = digits;
  entered_.clear();
  mismatch_ = false;
  refresh();
}

void PasscodeSetPage::digit(const QString& d) {
  // A full entry refuses more digits, which also covers the pause after the last one.
  if (saving_ || entered_.size() >= digits_) return;
  entered_ += d;
  mismatch_ = false;
  refresh();
  if (entered_.size() < digits_) return;
  // The wait is as long as the dots' fade, so the last dot is seen filling before the page moves
  // on. With a length of 4, the fourth digit starts it, and remove() refuses to work while it
  // runs, so complete() does not meet an entry shortened by the delete key.
  pause_ = lock().timers().singleShot(120ms, [this] { complete(); });
}

void PasscodeSetPage::remove() {
  if (entered_.isEmpty() || saving_ || pause_.active()) return;
  entered_.chop(1);
  refresh();
}

// Runs once per full entry. The first time it moves the code to first_ and asks for it again; the
// second time it compares the two. For example, 1234 then 1234 is saved, while 1234 then 1235
// drops both codes and starts over.
QCoro::Task<void> PasscodeSetPage::complete() {
  if (first_.isEmpty()) {
    // The exchange empties entered_ in the same step, so the dots are clear for the repeat.
    first_ = std::exchange(entered_, QString());
    refresh();
    co_return;
  }
  if (entered_ == first_) {
    // Blocks digits, deletion and the length choice while the save is under way.
    saving_ = true;
    QPointer<PasscodeSetPage> self(this);
    auto setting = lock().setPasscode(entered_);
    co_await std::move(setting);
    // The page may have been destroyed during the save, so no member can be used before this
    // check.
    if (!self) co_return;
    first_.clear();
    entered_.clear();
    finish(true);
    co_return;
  }
  frame_->shake();
  first_.clear();
  entered_.clear();
  // Set before refresh(), which shows the message; it stays until the next digit is typed or a
  // length is chosen. The chosen length is kept.
  mismatch_ = true;
  refresh();
}

// ------------------------------------------------------------ PasscodeCheckPage

PasscodeCheckPage::PasscodeCheckPage(AppLock& lock, QWidget* parent)
    : LockPage(lock, QStringLiteral("锁屏密码"), parent) {
  PadFrame::Options options;
  options.onDigit = [this](const QString& d) { digit(d); };
  options.onDelete = [this] { remove(); };
  // The biometric button is decided once, at construction: without biometric unlock the pad gets
  // no side view.
  if (lock.bio()) {
    // The button reads the name again later, so the callback guards against a lock that has gone
    // and then gives an empty name.
    QPointer<AppLock> alive(&lock);
    options.side = new BioButton(
        lock.bioKind() == QLatin1String("face"), [alive] { return alive ? alive->bioName() : QString(); },
        [] { return Zk::ink(*app_theme::currentTheme()); }, 52, [this] { bio(); });
  }
  frame_ = new PadFrame(options, this);
  frame_->setHeading(L(QStringLiteral("输入当前密码")));
  frame_->setLength(lock.digits());
  setFocusProxy(frame_);
}

void PasscodeCheckPage::placeContent() {
  if (frame_) frame_->setGeometry(contentRect());
}

void PasscodeCheckPage::restyle() {
  LockPage::restyle();
  if (!frame_) return;
  // The frame stores finished text, not a source string, so a language change needs the heading
  // and any visible error set again.
  frame_->setHeading(L(QStringLiteral("输入当前密码")));
  // The only error this page shows.
  if (frame_->error()) frame_->setError(L(QStringLiteral("密码不对")));
}

void PasscodeCheckPage::showEvent(QShowEvent* e) {
  LockPage::showEvent(e);
  // The biometric question comes up by itself on the first show only; when the page is shown
  // again, the user has to tap the button.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (!lock().bio()) return;
  QPointer<PasscodeCheckPage> self(this);
  // Queued so that the show event is finished before the biometric request starts.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->bio();
      },
      Qt::QueuedConnection);
}

QCoro::Task<void> PasscodeCheckPage::bio() {
  QPointer<PasscodeCheckPage> self(this);
  auto asking = lock().confirmWithBio();
  const bool passed = co_await std::move(asking);
  // A refusal changes nothing and leaves the pad ready for the passcode. If the passcode was
  // accepted meanwhile, finish() ignores this second answer.
  if (passed && self) finish(true);
}

void PasscodeCheckPage::digit(const QString& d) {
  if (checking_ || entered_.size() >= lock().digits()) return;
  entered_ += d;
  frame_->setError(std::nullopt);
  frame_->setEntered(static_cast<int>(entered_.size()));
  // The check starts on the last digit without a pause, and there is no confirm key.
  if (entered_.size() == lock().digits()) check(entered_);
}

void PasscodeCheckPage::remove() {
  if (entered_.isEmpty() || checking_) return;
  entered_.chop(1);
  frame_->setEntered(static_cast<int>(entered_.size()));
}

// The code is taken by value because the coroutine can be suspended while it is still needed.
// entered_ keeps its digits during the check, so the dots stay filled, and checking_ blocks typing
// and deletion until the answer arrives.
QCoro::Task<void> PasscodeCheckPage::check(QString code) {
  checking_ = true;
  QPointer<PasscodeCheckPage> self(this);
  auto matching = lock().matches(std::move(code));
  const bool right = co_await std::move(matching);
  if (!self) co_return;
  checking_ = false;
  if (right) {
    finish(true);
    co_return;
  }
  frame_->shake();
  // A wrong code empties the entry so that a new attempt starts from the first digit; the error
  // stays until that digit is typed.
  entered_.clear();
  frame_->setEntered(0);
  frame_->setError(L(QStringLiteral("密码不对")));
}

// ------------------------------------------------------------ AppLockIntroPage

namespace {

enum class PointIcon { quiet, device, signOut };

void paintPointIcon(QPainter& p, PointIcon icon, const QRectF& box, const QColor& color) {
  p.save();
  // Icons are drawn on a 24-unit grid. In the introduction's 36-unit tile with 7 units of inset,
  // the box is 22 wide, so one grid unit is about 0.92 pixels at scale 1.
  const double u = box.width() / 24.0;
  const QPointF o = box.topLeft();
  p.setPen(QPen(color, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case PointIcon::quiet: {
      QPainterPath bell;
      bell.moveTo(o + QPointF(6 * u, 17 * u));
      bell.lineTo(o + QPointF(6 * u, 11 * u));
      bell.cubicTo(o + QPointF(6 * u, 5 * u), o + QPointF(18 * u, 5 * u), o + QPointF(18 * u, 11 * u));
      bell.lineTo(o + QPointF(18 * u, 17 * u));
      bell.closeSubpath();
      p.drawPath(bell);
      p.drawLine(o + QPointF(10.5 * u, 20 * u), o + QPointF(13.5 * u, 20 * u));
      p.drawLine(o + QPointF(4 * u, 4 * u), o + QPointF(20 * u, 20 * u));
      break;
    }
    case PointIcon::device:
      p.drawRoundedRect(QRectF(o + QPointF(7 * u, 3 * u), QSizeF(10 * u, 18 * u)), 2 * u, 2 * u);
      p.drawLine(o + QPointF(11 * u, 18 * u), o + QPointF(13 * u, 18 * u));
      break;
    case PointIcon::signOut:
      p.drawLine(o + QPointF(10 * u, 4 * u), o + QPointF(5 * u, 4 * u));
      p.drawLine(o + QPointF(5 * u, 4 * u), o + QPointF(5 * u, 20 * u));
      p.drawLine(o + QPointF(5 * u, 20 * u), o + QPointF(10 * u, 20 * u));
      p.drawLine(o + QPointF(10 * u, 12 * u), o + QPointF(20 * u, 12 * u));
      p.drawLine(o + QPointF(16 * u, 8 * u), o + QPointF(20 * u, 12 * u));
      p.drawLine(o + QPointF(20 * u, 12 * u), o + QPointF(16 * u, 16 * u));
      break;
  }
  p.restore();
}

struct Point {
  PointIcon icon;
  const char16_t* text;
};

// The texts are source strings, translated on each paint. buttonRect() counts on three entries of
// 58 units each, so adding or removing one means changing that sum too.
const Point kPoints[] = {
    {PointIcon::quiet, u"通知只显示发消息的人或群名，不显示消息内容。"},
    {PointIcon::device, u"密码只保存在这台设备上，不会同步，换手机不会带过去。"},
    {PointIcon::signOut, u"忘记密码只能退出这台设备上的全部账号，再重新登录。"},
};

constexpr double kIntroWidth = 420;

}  // namespace

AppLockIntroPage::AppLockIntroPage(AppLock& lock, QWidget* parent)
    : LockPage(lock, QStringLiteral("锁屏密码"), parent) {}

void AppLockIntroPage::placeContent() { update(); }

double AppLockIntroPage::contentTop() const { return zk_metrics::appBar.height + 28; }

// Returns unscaled units; callers multiply by the scale. The button sits 408 units below
// contentTop(), the sum of the steps paintEvent() takes above it, so the two must change together.
// A 400-unit page gives a width of 352 starting at 24; an 800-unit page gives the full 420
// starting at 190.
QRectF AppLockIntroPage::buttonRect() const {
  const double s = scale();
  const double w = std::min(kIntroWidth, width() / s - 48);
  return QRectF((width() / s - w) / 2, contentTop() + 96 + 20 + 30 + 64 + 3 * 58 + 24, w, 48);
}

void AppLockIntroPage::paintEvent(QPaintEvent* e) {
  // Fills the page background first; the rest is painted over it.
  LockPage::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const QvTheme& t = *theme();
  double y = contentTop();
  const QRectF emblem(width() / 2.0 - 48 * s, y * s, 96 * s, 96 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::brandGradient(emblem));
  p.drawEllipse(emblem);
  lock_screen::paintLock(p, emblem.adjusted(26 * s, 26 * s, -26 * s, -26 * s), Qt::white);
  y += 96 + 20;
  p.setPen(Zk::ink(t));
  p.setFont(zk_style::font(22 * s, 600));
  p.drawText(QRectF(0, y * s, width(), 30 * s), Qt::AlignCenter, L(QStringLiteral("锁屏密码")));
  y += 30;
  const double w = std::min(kIntroWidth, width() / s - 48);
  const double x = (width() / s - w) / 2;
  p.setPen(Zk::sub(t));
  p.setFont(zk_style::font(15 * s, 400));
  p.drawText(QRectF(x * s, (y + 8) * s, w * s, 52 * s), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             L(QStringLiteral("开启后，离开 Pavlor 一段时间再回来，需要输入密码或用面容、指纹解锁。")));
  y += 64;
  for (const Point& point : kPoints) {
    const QRectF tile(x * s, (y + 6) * s, 36 * s, 36 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(tile, 10 * s, 10 * s);
    paintPointIcon(p, point.icon, tile.adjusted(7 * s, 7 * s, -7 * s, -7 * s), Zk::accent(t));
    p.setPen(Zk::ink(t));
    p.setFont(zk_style::font(14.5 * s, 400));
    p.drawText(QRectF((x + 50) * s, y * s, (w - 50) * s, 48 * s), Qt::AlignVCenter | Qt::TextWordWrap,
               L(QString::fromUtf16(point.text)));
    // The same 58 units per point are assumed in buttonRect().
    y += 58;
  }
  const QRectF b = buttonRect();
  const QRectF button(b.left() * s, b.top() * s, b.width() * s, b.height() * s);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::brandGradient(button));
  p.drawRoundedRect(button, 12 * s, 12 * s);
  p.setPen(Qt::white);
  p.setFont(zk_style::font(16 * s, 600));
  p.drawText(button, Qt::AlignCenter, L(QStringLiteral("设置锁屏密码")));
}

void AppLockIntroPage::mouseReleaseEvent(QMouseEvent* e) {
  const double s = scale();
  const QRectF b = buttonRect();
  if (e->button() == Qt::LeftButton &&
      QRectF(b.left() * s, b.top() * s, b.width() * s, b.height() * s).contains(e->position())) {
    start();
    return;
  }
  ZkWidget::mouseReleaseEvent(e);
}

QCoro::Task<void> AppLockIntroPage::start() {
  QPointer<AppLockIntroPage> self(this);
  // The parent is noted before the wait, so the settings page can be opened from it rather than
  // from this page, which is about to close.
  QPointer<QWidget> context = parentWidget();
  AppLock* lockPtr = &lock();
  auto setting = passcode_pages::push(this, new PasscodeSetPage(*lockPtr));
  const std::optional<bool> saved = co_await std::move(setting);
  // Going back from the setting page gives no true answer and leaves the introduction in place.
  // The finished() check covers an introduction that was closed while the setting page was open.
  if (saved != true || !self || self->finished()) co_return;
  // The introduction makes way for the settings.
  passcode_pages::push(context ? context.data() : this, new AppLockSettingsPage(*lockPtr));
  // Finishing comes after the settings page has been pushed, and it lets the push() that showed
  // the introduction close it.
  self->finish();
}

// ------------------------------------------------------------ AppLockSettingsPage

AppLockSettingsPage::AppLockSettingsPage(AppLock& lock, QWidget* parent)
    : LockPage(lock, QStringLiteral("锁屏密码"), parent) {
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Rows hold the values they were built with, so a change in the lock shows only through a
  // rebuild.
  connect(&lock, &AppLock::changed, this, [this] { rebuild(); });
  rebuild();
}

void AppLockSettingsPage::placeContent() { scroll_->setGeometry(contentRect()); }

void AppLockSettingsPage::restyle() {
  // Rebuilt on the next turn: the change is still being sent through the
  // rows this would delete.
  QPointer<AppLockSettingsPage> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->rebuild();
        self->placeContent();
      },
      Qt::QueuedConnection);
}

// Creates the whole column anew from the lock's current state instead of updating rows in place.
// Row callbacks hold guarded pointers, since a row does not keep the lock or the page alive.
void AppLockSettingsPage::rebuild() {
  AppLock& l = lock();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("LockSettingsContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(0);
  column->addWidget(new LockHeader(l.digits()));

  QList<QWidget*> delays;
  for (int seconds : AppLock::kAfterChoices) {
    ZkRow::Options row;
    row.title = passcode_pages::awayLabel(seconds);
    // The mark is on only for an exact match: if the stored delay is not among the offered
    // choices, no row is marked.
    row.trailing = new RadioMark(l.after() == seconds);
    QPointer<AppLock> lock = &l;
    row.onTap = [lock, seconds] {
      if (lock) lock->setAfter(seconds);
    };
    auto* view = new ZkRow(row);
    view->setObjectName(QStringLiteral("after-%1").arg(seconds));
    delays << view;
  }
  column->addWidget(new ZkGroup(delays, L(QStringLiteral("自动锁定"))));
  column->addWidget(noteLabel(L(QStringLiteral("离开 Pavlor（切到后台或别的应用）超过这个时间，回来时要输入密码。"))));

  // The row depends on a sensor kind being reported, not on the switch, so biometric unlock can be
  // turned back on after being turned off.
  if (!l.bioKind().isEmpty()) {
    ZkRow::Options row;
    row.title = L(QStringLiteral("用%s解锁"), l.bioName());
    row.trailing = new ZkSwitchMark(l.useBio());
    QPointer<AppLock> lock = &l;
    row.onTap = [lock] {
      if (lock) lock->setBio(!lock->useBio());
    };
    auto* view = new ZkRow(row);
    view->setObjectName(QStringLiteral("bio"));
    column->addWidget(new ZkGroup({view}, L(QStringLiteral("解锁方式"))));
  }

  ZkRow::Options change;
  change.title = L(QStringLiteral("修改锁屏密码"));
  QPointer<AppLockSettingsPage> self(this);
  change.onTap = [self] {
    if (self) self->change();
  };
  auto* changeRow = new ZkRow(change);
  changeRow->setObjectName(QStringLiteral("change"));
  ZkRow::Options off;
  off.title = L(QStringLiteral("关闭锁屏密码"));
  off.danger = true;
  off.onTap = [self] {
    if (self) self->askTurnOff();
  };
  auto* offRow = new ZkRow(off);
  offRow->setObjectName(QStringLiteral("off"));
  column->addWidget(new ZkGroup({changeRow, offRow}, L(QStringLiteral("密码"))));
  column->addWidget(
      noteLabel(L(QStringLiteral("锁屏后，通知只显示发消息的人或群名，不显示内容。密码只保存在这台设备上，不会同步到其他设备。"))));
  column->addStretch(1);
  // The column follows the page's width; the groups wrap their rows to it.
  for (int i = 0; i < column->count(); ++i) {
    if (QWidget* w = column->itemAt(i)->widget()) {
      // Ignoring the width hint keeps a long title or note from making the column wider than the
      // view, where it would be cut off because the horizontal scroll bar is disabled. The height
      // policy is kept, and the stretch at the end has no widget and is skipped.
      w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
    }
  }
  scroll_->setWidget(content);  // the old content goes
}

QCoro::Task<void> AppLockSettingsPage::change() {
  auto pushing = passcode_pages::push(this, new PasscodeSetPage(lock()));
  co_await std::move(pushing);
}

QCoro::Task<void> AppLockSettingsPage::askTurnOff() {
  QPointer<AppLockSettingsPage> self(this);
  QPointer<AppLock> lock = &this->lock();
  auto asking = lock_screen::confirm(this, L(QStringLiteral("关闭锁屏密码")),
                                     L(QStringLiteral("关闭后，打开 Pavlor 不再需要密码，通知会重新显示消息内容。")),
                                     L(QStringLiteral("关闭")));
  const bool yes = co_await std::move(asking);
  // The question can outlast both the page and the lock, so both are checked before the passcode
  // is turned off.
  if (!yes || !self || !lock) co_return;
  auto turning = lock->turnOff();
  co_await std::move(turning);
  // With the passcode off there is nothing left to set, so the page closes. After this second wait
  // only the page is needed, so only it is checked.
  if (self) self->finish();
}

// ------------------------------------------------------------ entry

namespace passcode_pages {

// Shows the page, waits for its answer, closes it and returns the answer. Callers that ignore the
// returned task still get this, because a QCoro task starts at once and runs on after its handle
// is dropped. A context outside any page stack gives an empty answer.
QCoro::Task<std::optional<bool>> push(QWidget* context, LockPage* page) {
  QPointer<LockPage> shown(page);
  PageStack* stack = PageStack::holding(context);
  if (!stack) {
    // Nothing would own the page, so it is never shown.
    delete page;
    co_return std::nullopt;
  }
  stack->show(page);
  auto waiting = page->result();
  const std::optional<bool> answer = co_await std::move(waiting);
  // While ~LockPage is running, the guarded pointer is not yet cleared, so it alone cannot tell
  // that the page is on its way out; dying() covers that moment. A page that is already gone needs
  // no closing.
  if (shown && !shown->dying()) PageStack::closePage(shown);
  co_return answer;
}

QCoro::Task<void> openAppLockSettings(QWidget* context, AppLock& l) {
  // Comes before the pages are created, since they ask the lock about biometrics while being
  // built.
  l.refreshBio();
  QPointer<QWidget> caller(context);
  QPointer<AppLock> alive(&l);
  if (l.enabled()) {
    auto checking = push(context, new PasscodeCheckPage(l));
    const std::optional<bool> passed = co_await std::move(checking);
    // Anything but a true answer, including going back, ends here without showing the settings.
    // The check page has already been closed by push() at this point, so the settings take its
    // place.
    if (passed != true || !caller || !alive) co_return;
    push(caller, new AppLockSettingsPage(l));
    co_return;
  }
  push(context, new AppLockIntroPage(l));
}

// Values other than 0, 60 and 300 get the 30-minute text. A new delay such as 600 would be
// labelled as 30 minutes until it has its own case.
QString awayLabel(int seconds) {
  switch (seconds) {
    case 0:
      return L(QStringLiteral("立即"));
    case 60:
      return L(QStringLiteral("离开 1 分钟后"));
    case 300:
      return L(QStringLiteral("离开 5 分钟后"));
    default:
      return L(QStringLiteral("离开 30 分钟后"));
  }
}

}  // namespace passcode_pages
