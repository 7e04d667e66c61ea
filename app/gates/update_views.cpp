/*
 * Shows update prompts and ties them to one shared AppUpdate. The page and the bar keep no copy of
 * its state: both subscribe to its info, progress and ready values and read the current ones again
 * on a change. A click or key press leads through runOpen() to AppUpdate::open(). The window hooks
 * run the other way, letting AppUpdate ask whether a window is showing, put up a confirmation or
 * show a toast.
 */
#include "gates/update_views.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "gates/app_update.h"
#include "gates/gate_parts.h"
#include "kit/l10n.h"
#include "kit/qv_logo.h"
#include "kit/zk_overlays.h"

using gate_parts::px;
using l10n::L;

namespace {

// Callers drop the returned task. A QCoro task starts running at the call and carries on after its
// handle is gone, so the opening needs no owner; `update` is held by reference and has to outlive
// it.
QCoro::Task<void> runOpen(AppUpdate& update) {
  auto opening = update.open();
  co_await std::move(opening);
}

// Calls `follow` whenever the update's state changes, while `view` lives.
template <typename View, typename Follow>
void subscribeAll(AppUpdate& update, View* view, Follow follow) {
  // Each subscription gets its own copy of `follow`. The new value is ignored because the
  // followers read the current state from the update itself.
  update.info().subscribe(view, [follow](const auto&) { follow(); });
  update.progress().subscribe(view, [follow](const auto&) { follow(); });
  update.ready().subscribe(view, [follow](const auto&) { follow(); });
}

}  // namespace

// ---------------------------------------------------------- ForceUpdatePage

ForceUpdatePage::ForceUpdatePage(AppUpdate& update, QWidget* parent) : ZkWidget(parent), update_(update) {
  // The getters below capture this pointer, so they need the update alive but not the page.
  AppUpdate* u = &update_;
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(px(24), px(24), px(24), px(24));
  auto* column = new QWidget(this);
  column->setMaximumWidth(px(400));
  outer->addWidget(column);
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(12));
  lay->addStretch(1);

  auto* logo = new QvLogo(88, 20, column);
  lay->addWidget(logo, 0, Qt::AlignHCenter);
  lay->addSpacing(px(8));
  auto ink = [] { return Zk::ink(*gate_parts::theme()); };
  auto sub = [] { return Zk::sub(*gate_parts::theme()); };
  lay->addWidget(new gate_parts::GateLabel([] { return L(QStringLiteral("需要下载新版本")); }, 22, 700, ink,
                                           Qt::AlignHCenter, column));
  lay->addWidget(new gate_parts::GateLabel(
      [] { return L(QStringLiteral("这个版本太旧，需要重新下载才能继续使用。")); }, 15, 400, sub, Qt::AlignHCenter,
      column));
  lay->addSpacing(px(8));
  current_ = new gate_parts::VersionRow([] { return L(QStringLiteral("当前版本")); },
                                        [] { return AppUpdateInfo::current(); }, ink, column);
  latest_ = new gate_parts::VersionRow(
      [] { return L(QStringLiteral("最新版本")); },
      [u] {
        const auto& info = u->info().value();
        // With no known release the row shows a dash instead of reading an empty value.
        return info ? info->version : QStringLiteral("—");
      },
      [] { return Zk::brand(); }, column);
  lay->addWidget(current_);
  lay->addWidget(latest_);
  lay->addSpacing(px(16));
  button_ = new gate_parts::GateButton([u] { return u->buttonText(); }, 52, false, column);
  connect(button_, &QAbstractButton::clicked, this, [u] { runOpen(*u); });
  lay->addWidget(button_);
  lay->addStretch(1);
  subscribeAll(update_, this, [this] { follow(); });
}

void ForceUpdatePage::follow() {
  current_->update();
  latest_->update();
  button_->refresh();
}

void ForceUpdatePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

// ------------------------------------------------------------- AppUpdateBar

AppUpdateBar::AppUpdateBar(AppUpdate& update, QMargins insets, QWidget* parent)
    : ZkWidget(parent), update_(update), insets_(insets) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  subscribeAll(update_, this, [this] { follow(); });
  // Sets the starting state, since a newer version may be known before the bar exists.
  setVisible(update_.info().value().has_value());
}

void AppUpdateBar::follow() {
  setVisible(update_.info().value().has_value());
  // The size hint depends on whether a version is known, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QString AppUpdateBar::text() const { return update_.barText(); }

QSize AppUpdateBar::sizeHint() const {
  if (!update_.info().value()) return {0, 0};
  // The insets are part of the widget's size: 16 left and right with 8 above and below ask for
  // px(232) by px(60).
  return {px(200 + insets_.left() + insets_.right()), px(44 + insets_.top() + insets_.bottom())};
}

void AppUpdateBar::paintEvent(QPaintEvent*) {
  const auto& info = update_.info().value();
  if (!info) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar = QRectF(rect()).adjusted(px(insets_.left()), px(insets_.top()), -px(insets_.right()),
                                             -px(insets_.bottom()));
  p.setPen(Qt::NoPen);
  p.setBrush(info->forced ? Zk::danger() : Zk::brand());
  p.drawRoundedRect(bar, px(12), px(12));
  if (hasFocus()) {
    p.setPen(QPen(QColor(255, 255, 255, 170), px(1.5)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bar.adjusted(2, 2, -2, -2), px(10), px(10));
  }
  const double icon = px(20);
  const QRectF iconBox(bar.left() + px(14), bar.center().y() - icon / 2, icon, icon);
  if (info->forced) {
    gate_parts::paintAlertMark(p, iconBox, Qt::white);
  } else {
    gate_parts::paintUpdateMark(p, iconBox, Qt::white);
  }
  p.setPen(Qt::white);
  p.setFont(zk_style::font(15 * scale(), 600));
  // Ends 14 units short of the bar's right edge, matching the icon's left margin. With px() at 1:1
  // and a bar 300 wide starting at 0, the icon spans 14 to 34 and the text 44 to 286.
  const QRectF textBox(iconBox.right() + px(10), bar.top(), bar.right() - iconBox.right() - px(24), bar.height());
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

void AppUpdateBar::mouseReleaseEvent(QMouseEvent* e) {
  // A press that is dragged off the widget before release opens nothing. The test covers the whole
  // widget, insets included.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    runOpen(update_);
    return;
  }
  ZkWidget::mouseReleaseEvent(e);
}

void AppUpdateBar::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    runOpen(update_);
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// ------------------------------------------------------------------ hooks

namespace update_views {

namespace {

QCoro::Task<bool> offerOver(QPointer<QWidget> window, AppUpdateInfo info) {
  // A window already gone counts as a refusal.
  if (!window) co_return false;
  co_return co_await zk_style::showZkConfirm(
      window,
      L(QStringLiteral("Pavlor %s 已经下载好了。点「现在安装」后 Pavlor 会退出并打开系统的软件安装程序，"
                       "按提示安装完成后再打开 Pavlor。"),
        info.version),
      L(QStringLiteral("现在安装")), L(QStringLiteral("新版本已下载")), L(QStringLiteral("稍后安装")));
}

}  // namespace

void installWindowHooks(AppUpdate& update, QWidget* window) {
  // The hooks may be called after the window is destroyed. The guarded pointer is null by then, so
  // the window counts as not visible, the offer is declined and the toast is dropped.
  QPointer<QWidget> held(window);
  update.setWindowHooks([held] { return held && held->isVisible(); },
                        [held](AppUpdateInfo info) { return offerOver(held, std::move(info)); },
                        [held](const QString& text) {
                          if (held) zk_style::showCenterToast(held, text);
                        });
}

}  // namespace update_views
