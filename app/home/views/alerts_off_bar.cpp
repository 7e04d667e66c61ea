/*
 * Draws and drives a slim strip that asks for notification permission or, once alerts are allowed,
 * offers the push guide. check() reads the host's permission and push health in a coroutine and
 * stores the answers in the bar, and refresh() then shows or hides the strip from them. A click on
 * the close square goes to dismiss(), one elsewhere to act(). Measuring and painting both work in
 * unscaled units and have to agree on fonts, gaps and wording.
 */
#include "home/views/alerts_off_bar.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "home/pages/android_push_guide_page.h"
#include "kit/page_stack.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "kit/app_theme.h"

using l10n::L;

namespace {

// Closing the bar is remembered by its window, as a marker child that ends
// with it: every account shown there keeps it closed, a new window asks
// again.
QString closedMark() { return QStringLiteral("alertsOffBarClosed"); }

// heightForWidth() subtracts these from the width while paintEvent() and closeRect() place things
// with them, so a gap added in one has to be added in the others.
constexpr double kMargin = 12, kPad = 10, kIcon = 18, kGap = 8, kClose = 28;

QFont messageFont() { return zk_style::font(13); }
QFont actionFont() { return zk_style::font(13, 600); }

}  // namespace

AlertsOffBar::AlertsOffBar(const UrlOpener& urls, const Endpoints& endpoints, platform_bridge_io::HostMedia media,
                           QWidget* parent, bool hostKeeps)
    : ZkWidget(parent), urls_(urls), endpoints_(endpoints), media_(media), hostKeeps_(hostKeeps) {
  setObjectName(QStringLiteral("alertsOffBar"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::PointingHandCursor);
  zk_tip::set(this, QString());
  // Hidden until the first check has finished, because nothing is known before the host has
  // answered.
  hide();
  // A permission changed in the system's settings shows on the return.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) check();
  });
  check();
}

bool AlertsOffBar::dismissed() const {
  return window()->findChild<QObject*>(closedMark(), Qt::FindDirectChildrenOnly) != nullptr;
}

// banners_ starts false, so neither form shows before the first check ends. status_ keeps the two
// forms apart: default and denied belong here, other values to the tip. Only this form obeys the
// window's closed mark.
bool AlertsOffBar::permissionShowing() const {
  return banners_ && (status_ == u"default" || status_ == u"denied") && !dismissed();
}

bool AlertsOffBar::tipShowing() const {
  return banners_ && status_ != u"default" && status_ != u"denied" && !tipDone_;
}

bool AlertsOffBar::showing() const { return permissionShowing() || tipShowing(); }

void AlertsOffBar::check() { runCheck(QPointer<AlertsOffBar>(this)); }

// Static, with the bar held through a QPointer, because the bar may be destroyed while the host is
// answering; self is tested after each wait before it is used again. The results are stored
// together after both waits, so a new status is not painted beside old health.
QCoro::Task<void> AlertsOffBar::runCheck(QPointer<AlertsOffBar> self) {
  auto asking = platform_bridge_io::bridgeNotificationStatus(self->media_);
  const QString status = co_await std::move(asking);
  if (!self) co_return;
  auto reading = AndroidPushHealth::read(self->media_, self->hostKeeps_);
  const std::optional<AndroidPushHealth> health = co_await std::move(reading);
  if (!self) co_return;
  self->status_ = status;
  self->banners_ = LocalStore::readBanners();
  self->health_ = health;
  // No reading at all counts as healthy, so the tip needs a reading with at least one of the three
  // flags off.
  const bool healthy = !health || (health->notify && health->channel && health->battery);
  self->tipDone_ = healthy || LocalStore::readPushGuideSeen();
  self->refresh();
}

void AlertsOffBar::closeTip() {
  tipDone_ = true;
  LocalStore::savePushGuideSeen();
  refresh();
}

void AlertsOffBar::act() { runAct(QPointer<AlertsOffBar>(this)); }

QCoro::Task<void> AlertsOffBar::runAct(QPointer<AlertsOffBar> self) {
  if (!self || !self->showing()) co_return;
  // Following the tip also uses it up: it is saved as seen and the strip hides before the guide
  // opens.
  if (self->tipShowing()) {
    const std::optional<AndroidPushHealth> health = self->health_;
    self->closeTip();
    if (PageStack* stack = PageStack::of(self)) stack->show(new AndroidPushGuidePage(self->urls_, self->endpoints_, self->media_, health, nullptr, self->hostKeeps_), {QStringLiteral("/push-guide")});
    co_return;
  }
  if (self->status_ == u"denied") {
    platform_bridge_io::bridgeOpenNotificationSettings(self->media_);
    co_return;
  }
  // Here status_ is default, so the system can still be asked. An answer of denied leads straight
  // on to the settings, and the new check brings the strip up to date either way.
  auto asking = platform_bridge_io::bridgeRequestNotifications(self->media_);
  const QString answer = co_await std::move(asking);
  if (!self) co_return;
  if (answer == u"denied") platform_bridge_io::bridgeOpenNotificationSettings(self->media_);
  self->check();
}

// Closing the tip is saved through LocalStore; closing the permission form only marks the window.
// The dismissed() test keeps a second marker from being added.
void AlertsOffBar::dismiss() {
  if (tipShowing()) return closeTip();
  if (!dismissed()) (new QObject(window()))->setObjectName(closedMark());
  refresh();
}

// The geometry is renewed too, since another message or action label can wrap to another height.
void AlertsOffBar::refresh() {
  setVisible(showing());
  updateGeometry();
  update();
}

QString AlertsOffBar::message() const {
  if (tipShowing()) return L(QStringLiteral("新消息提醒不及时、不在屏幕顶部弹出？检查一下这几项设置。"));
  return status_ == u"denied" ? L(QStringLiteral("通知已关闭，收不到新消息提醒。"))
                              : L(QStringLiteral("开启通知，及时收到新消息。"));
}

QString AlertsOffBar::actionLabel() const {
  if (tipShowing()) return L(QStringLiteral("去设置"));
  return status_ == u"denied" ? L(QStringLiteral("去设置")) : L(QStringLiteral("开启"));
}

int AlertsOffBar::heightForWidth(int w) const {
  const double width = w / scale();
  // With width 375 and an action label 30 wide this gives 375 - 24 - 20 - 18 - 8 - 8 - 30 - 8 - 28
  // = 231. paintEvent() ends up with 235, because closeRect() sits 4 further right; measuring the
  // narrower column keeps the drawn text within the counted lines.
  const double text = width - 2 * kMargin - 2 * kPad - kIcon - kGap - kGap -
                      std::ceil(QFontMetricsF(actionFont()).horizontalAdvance(actionLabel())) - kGap - kClose;
  const QRectF box = QFontMetricsF(messageFont())
                         .boundingRect(QRectF(0, 0, std::max(40.0, text), 1000), Qt::TextWordWrap, message());
  // At least 28 + 20 + 8 = 56 units; the last 8 are the 4 that paintEvent() leaves free above and
  // below the strip.
  return px(std::max(kClose, std::ceil(box.height())) + 2 * kPad + 8);
}

QSize AlertsOffBar::sizeHint() const {
  const int w = width() > 1 ? width() : px(375);
  return QSize(w, heightForWidth(w));
}

QRectF AlertsOffBar::closeRect() const {
  const double w = width() / scale(), h = height() / scale();
  return QRectF(w - kMargin - kPad - kClose + 4, (h - kClose) / 2, kClose, kClose);
}

void AlertsOffBar::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  const double w = width() / scale(), h = height() / scale();
  const bool denied = status_ == u"denied";
  const QColor tone = denied ? Zk::danger() : Zk::brand();
  const QRectF strip(kMargin, 4, w - 2 * kMargin, h - 8);
  QColor tint = tone;
  tint.setAlphaF(t.dark ? 0.18f : 0.09f);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawRoundedRect(strip, 12, 12);
  const QRectF icon(strip.left() + kPad, (h - kIcon) / 2, kIcon, kIcon);
  zk_icons::paint(p, denied ? zk_icons::Icon::bellOff : zk_icons::Icon::bell, icon, tone);
  const QRectF close = closeRect();
  // Only the glyph shrinks, to 14 units; the click target stays the full 28.
  zk_icons::paint(p, zk_icons::Icon::close, close.adjusted(7, 7, -7, -7), Zk::sub(t));
  const double aw = std::ceil(QFontMetricsF(actionFont()).horizontalAdvance(actionLabel()));
  const QRectF action(close.left() - kGap - aw, 0, aw, h);
  p.setFont(actionFont());
  p.setPen(tone);
  p.drawText(action, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, actionLabel());
  const QRectF text(icon.right() + kGap, strip.top(), std::max(0.0, action.left() - kGap - icon.right() - kGap),
                    strip.height());
  p.setFont(messageFont());
  p.setPen(Zk::ink(t));
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, message());
}

void AlertsOffBar::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the bar does nothing, so a press can be taken back by dragging off it.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (closeRect().contains(e->position() / scale())) {
    dismiss();
    return;
  }
  act();
}

bool AlertsOffBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    // The close button's tooltip.
    const auto* help = static_cast<QHelpEvent*>(e);
    zk_tip::set(this, closeRect().contains(QPointF(help->pos()) / scale()) ? L(QStringLiteral("关闭")) : QString());
  }
  // The wording is looked up anew at each measuring and painting, so asking for both is enough.
  if (e->type() == QEvent::LanguageChange) {
    updateGeometry();
    update();
  }
  return ZkWidget::event(e);
}
