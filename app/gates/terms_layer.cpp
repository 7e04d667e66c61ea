/*
 * Covers the application's pages with an agreement screen for as long as the gate needs an answer.
 * TermsLayer follows the gate's changed signal and creates, refreshes or deletes the screen to
 * match. On the screen the tick enables the agree button, whose click awaits the gate's accept();
 * the notification from there brings control back to the layer, which removes the screen and
 * enables the pages again. The screen can therefore vanish while its own coroutine waits, which is
 * why agree() works through a QPointer.
 */
#include "gates/terms_layer.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QScrollArea>

#include "gates/gate_parts.h"
#include "gates/terms.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"

using gate_parts::px;
using l10n::L;

namespace {

// The agreement line: a tick box and its text, both toggling.
class TickRow : public QAbstractButton {
 public:
  explicit TickRow(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  bool hasHeightForWidth() const override { return true; }
  // The height follows the wrapped text plus px(8) above and below, but never less than px(44), so
  // a short label still leaves a comfortable target. The lower bound of 1 keeps the measuring
  // width positive in a row narrower than the text's indent.
  int heightForWidth(int w) const override {
    const QFontMetrics m(font15());
    const QRect r = m.boundingRect(QRect(0, 0, std::max(1, w - px(36)), 10000), Qt::TextWordWrap, label());
    return std::max(px(44), r.height() + px(16));
  }
  QSize sizeHint() const override { return {px(300), heightForWidth(px(300))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *gate_parts::theme();
    const double box = px(20);
    const QRectF tick(px(2), (height() - box) / 2, box, box);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::brand());
      p.drawRoundedRect(tick, px(5), px(5));
      zk_icons::paint(p, zk_icons::Icon::check, tick.adjusted(px(2), px(2), -px(2), -px(2)), Qt::white);
    } else {
      p.setPen(QPen(isEnabled() ? Zk::sub(t) : Zk::faint(t), px(1.6)));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(tick.adjusted(1, 1, -1, -1), px(5), px(5));
    }
    if (hasFocus()) {
      p.setPen(QPen(Zk::accent(t), px(1.5)));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), px(8), px(8));
    }
    p.setPen(Zk::ink(t));
    p.setFont(font15());
    p.drawText(rect().adjusted(px(36), px(8), -px(4), -px(8)), Qt::AlignVCenter | Qt::TextWordWrap, label());
  }
  bool event(QEvent* e) override {
    // Label and font are looked up at each use, but the layout keeps the old size until told.
    // Without this call a longer translation or a larger scale would be cut off.
    if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent()) updateGeometry();
    return QAbstractButton::event(e);
  }

 private:
  static QFont font15() { return zk_style::font(15 * gate_parts::scale()); }
  static QString label() { return L(QStringLiteral("我已阅读并同意更新后的用户协议和隐私政策")); }
};

}  // namespace

// -------------------------------------------------------- TermsUpdateScreen

TermsUpdateScreen::TermsUpdateScreen(const UrlOpener& urls, TermsGate& gate, std::function<void()> quit,
                                     QWidget* parent)
    : ZkWidget(parent), gate_(gate) {
  setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(px(24), px(32), px(24), px(32));
  auto* column = new QWidget(holder);
  column->setMaximumWidth(px(440));
  row->addWidget(column);
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(12));
  // Together with the stretch at the end this centres the column while the window is tall enough;
  // otherwise the scroll area takes over.
  lay->addStretch(1);

  class DocMark : public ZkWidget {
   public:
    using ZkWidget::ZkWidget;
    QSize sizeHint() const override { return {px(64), px(64)}; }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      QColor wash = Zk::brand();
      wash.setAlphaF(0.14);
      p.setBrush(wash);
      p.drawEllipse(QRectF(rect()));
      // The symbol takes 56 % of the width and is centred: in a mark 100 wide it is 56 wide and
      // starts at 22.
      const double s = width() * 0.56;
      gate_parts::paintDocument(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), Zk::brand());
    }
  };
  lay->addWidget(new DocMark(column), 0, Qt::AlignHCenter);
  auto ink = [] { return Zk::ink(*gate_parts::theme()); };
  auto sub = [] { return Zk::sub(*gate_parts::theme()); };
  lay->addWidget(new gate_parts::GateLabel([] { return L(QStringLiteral("协议条款有更新，请点击查看")); }, 21, 700,
                                           ink, Qt::AlignHCenter, column));
  // The version is read from the gate whenever the function runs, not captured here, so refresh()
  // can show one published while the screen is open.
  text_ = new gate_parts::GateLabel(
      [gate = &gate_] {
        return L(QStringLiteral("用户协议和隐私政策已更新为 %s 版。勾选同意后才能继续使用 Pavlor。"), gate->termsVersion());
      },
      15, 400, sub, Qt::AlignHCenter, column);
  lay->addWidget(text_);
  lay->addSpacing(px(4));
  termsLink_ = new gate_parts::LinkRow([] { return L(QStringLiteral("用户协议")); }, column);
  privacyLink_ = new gate_parts::LinkRow([] { return L(QStringLiteral("隐私政策")); }, column);
  // The link handlers keep bare pointers, so the opener and the gate's endpoints must stay valid
  // as long as the screen.
  const UrlOpener* opener = &urls;
  const Endpoints* endpoints = &gate_.line().endpoints();
  connect(termsLink_, &QAbstractButton::clicked, this,
          [opener, endpoints] { terms::openLegalPage(*opener, QStringLiteral("terms"), *endpoints); });
  connect(privacyLink_, &QAbstractButton::clicked, this,
          [opener, endpoints] { terms::openLegalPage(*opener, QStringLiteral("privacy"), *endpoints); });
  lay->addWidget(termsLink_);
  lay->addWidget(privacyLink_);
  tickRow_ = new TickRow(column);
  // Runs for clicks and for setChecked() alike, and is where agreed_ follows the tick. It uses
  // agree_, which is created further down, so the row must not be toggled before that.
  connect(tickRow_, &QAbstractButton::toggled, this, [this](bool on) {
    agreed_ = on;
    agree_->setEnabled(agreed_ && !busy_);
  });
  lay->addWidget(tickRow_);
  lay->addSpacing(px(8));
  agree_ = new gate_parts::GateButton([] { return L(QStringLiteral("同意并继续")); }, 52, false, column);
  agree_->setEnabled(false);
  connect(agree_, &QAbstractButton::clicked, this, [this] { agree(QPointer<TermsUpdateScreen>(this)); });
  lay->addWidget(agree_);
  quit_ = new gate_parts::GateButton([] { return L(QStringLiteral("不同意并退出")); }, 44, true, column);
  connect(quit_, &QAbstractButton::clicked, this, [this, quit = std::move(quit)] {
    if (!busy_ && quit) quit();
  });
  lay->addWidget(quit_);
  lay->addStretch(1);
  scroll->setWidget(holder);
  holder->setAutoFillBackground(false);  // the scroll area turned it on; the screen paints
}

// Goes through the tick row so that box, agreed_ and button change together through the toggled
// handler. While an acceptance is running the call is ignored.
void TermsUpdateScreen::setAgreed(bool on) {
  if (busy_) return;
  tickRow_->setChecked(on);
}

// Derives the enabled states from agreed_ and busy_ again. With busy_ set all three controls are
// off, even if the box is ticked.
void TermsUpdateScreen::refresh() {
  text_->refresh();
  tickRow_->setEnabled(!busy_);
  agree_->setEnabled(agreed_ && !busy_);
  quit_->setEnabled(!busy_);
}

QCoro::Task<void> TermsUpdateScreen::agree(QPointer<TermsUpdateScreen> self) {
  if (!self || !self->agreed_ || self->busy_) co_return;
  // Set before the wait, so a second call returns at the check above instead of accepting twice.
  self->busy_ = true;
  self->refresh();
  auto accepting = self->gate_.accept();
  const bool kept = co_await std::move(accepting);
  // The layer may have deleted the screen during the wait; nothing of it may be touched then.
  if (!self) co_return;
  self->busy_ = false;
  self->refresh();
  // The acceptance holds for this run either way; say that it may not
  // survive a restart.
  if (!kept && self->window()) zk_style::showCenterToast(self->window(), L(QStringLiteral("保存失败")));
}

void TermsUpdateScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

// --------------------------------------------------------------- TermsLayer

TermsLayer::TermsLayer(const UrlOpener& urls, TermsGate& gate, QWidget* child, std::function<void()> quit,
                       QWidget* parent)
    : QWidget(parent), urls_(urls), gate_(gate), child_(child), quit_(std::move(quit)) {
  if (!quit_) quit_ = [] { QCoreApplication::quit(); };
  if (child_) child_->setParent(this);
  connect(&gate_, &TermsGate::changed, this, [this] { sync(); });
  // The signal reports only later changes, so a gate that already needs an answer has to be picked
  // up here.
  sync();
}

// Brings the screen in line with the gate and may be called at any time. Needed without a screen
// builds one, a screen no longer needed is deleted, and a screen still needed is only refreshed,
// which keeps the user's tick. With neither, nothing happens.
void TermsLayer::sync() {
  const bool needed = gate_.needed();
  if (needed && !screen_) {
    if (child_) {
      // Focus leaves the pages first, so no key typed from now on lands
      // in them.
      if (QWidget* focused = child_->focusWidget()) focused->clearFocus();
      child_->setEnabled(false);
    }
    screen_ = new TermsUpdateScreen(urls_, gate_, quit_, this);
    // No layout manages the screen, and a resize event may not follow soon, so it gets its size
    // here.
    screen_->setGeometry(rect());
    screen_->show();
    screen_->raise();
    screen_->setFocus();
  } else if (!needed && screen_) {
    // Deleted at once; an agree() still waiting finds its pointer cleared and ends.
    delete screen_.data();
    if (child_) child_->setEnabled(true);
  } else if (screen_) {
    screen_->refresh();
  }
}

void TermsLayer::resizeEvent(QResizeEvent*) {
  // Child and screen both fill the layer, so the pages keep the right size even while covered.
  if (child_) child_->setGeometry(rect());
  if (screen_) screen_->setGeometry(rect());
}
