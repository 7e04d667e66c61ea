/*
 * Draws the bar above the chat list: a title with an optional subtitle on the left, and on the
 * right a plus button, a downloads button and a pill that shows when the link has failed.
 * Header::setInputs drives it: it stores the inputs, decides which children show, then has place()
 * position them from the right edge, and painting ends the title before the leftmost one.
 * Visibility therefore has to be settled before place() runs. The header's buttons look up their
 * callbacks when tapped, so the latest inputs apply without rebuilding them.
 */
#include "home/views/chat_list_header.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <utility>

#include "home/views/chat_list_marks.h"
#include "media/file_views.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_tip.h"
#include "core/im_gateway.h"

using l10n::L;

namespace {

QColor redWash(double alpha) {
  QColor c = Zk::danger();
  c.setAlphaF(alpha);
  return c;
}


// The pill is a button to assistive technology, which hears it appear.
QAccessibleInterface* badgeAccessible(const QString& className, QObject* object) {
  // Qt offers this process-wide factory objects of other classes too, so null passes them on to
  // the next factory. The string must match the class name in the meta-object, or the pill loses
  // its button role.
  if (className != QLatin1String("LinkBadge") || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Button);
}

}  // namespace

LinkBadge::LinkBadge(QWidget* parent) : ZkWidget(parent) {
  // The static initialiser runs on the first badge, and that one registration serves later badges
  // too.
  static const bool factory = [] {
    QAccessible::installFactory(badgeAccessible);
    return true;
  }();
  (void)factory;
  setObjectName(QStringLiteral("linkBadge"));
  setCursor(Qt::PointingHandCursor);
  hide();
}

// The callback, focus policy and tip are refreshed even when the state is unchanged, since the
// retry function may differ. The early return then keeps a repeated failed state from being
// announced again. Without a retry function the pill takes no keyboard focus.
void LinkBadge::setState(LinkState state, std::function<void()> onRetry) {
  onRetry_ = std::move(onRetry);
  setFocusPolicy(onRetry_ ? Qt::StrongFocus : Qt::NoFocus);
  zk_tip::set(this, onRetry_ ? L(QStringLiteral("点按重新连接")) : QString());
  if (state == state_) return;
  state_ = state;
  const bool failed = state == LinkState::failed;
  setAccessibleName(failed ? L(QStringLiteral("网络连接异常")) : QString());
  setVisible(failed);
  updateGeometry();
  if (failed) {
    // A live region: the failure is announced when it appears.
    QAccessibleEvent alert(this, QAccessible::Alert);
    // The name is set and the pill shown before this point, so the alert reaches assistive
    // technology with text to read.
    QAccessible::updateAccessibility(&alert);
    emit announced(accessibleName());
  }
}

QSize LinkBadge::sizeHint() const {
  if (state_ != LinkState::failed) return {0, 0};
  const QFontMetricsF fm(zk_style::font(12, 600));
  // Left margin 10, icon 14, gap 4, text, right margin 10. paintEvent relies on the same sums: its
  // text starts at 28 and is 38 narrower than the pill.
  const double w = 10 + 14 + 4 + fm.horizontalAdvance(L(QStringLiteral("网络连接异常"))) + 10;
  return {px(w), px(28)};
}

void LinkBadge::paintEvent(QPaintEvent*) {
  if (state_ != LinkState::failed) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  p.scale(s, s);
  const QRectF r(0, 0, width() / s, height() / s);
  p.setPen(hasFocus() ? QPen(Zk::danger(), 1.2) : Qt::NoPen);
  p.setBrush(redWash(0.12));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  chat_list::paintWifiOff(p, QRectF(10, r.center().y() - 7, 14, 14), Zk::danger());
  p.setPen(Zk::danger());
  p.setFont(zk_style::font(12, 600));
  p.drawText(QRectF(28, 0, r.width() - 38, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
             L(QStringLiteral("网络连接异常")));
}

void LinkBadge::retry() {
  if (state_ == LinkState::failed && onRetry_) onRetry_();
}

void LinkBadge::mouseReleaseEvent(QMouseEvent* e) {
  // The widget that got the press also gets the release, so dragging off the pill before letting
  // go cancels the tap.
  if (rect().contains(e->position().toPoint())) retry();
}

void LinkBadge::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    retry();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- Header

namespace {

// A round icon button of the header.
class HeaderButton : public ZkWidget {
 public:
  HeaderButton(std::function<void(QPainter&, const QRectF&, const QColor&)> icon, QString tip,
               std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), icon_(std::move(icon)), onTap_(std::move(onTap)) {
    zk_tip::set(this, tip);
    setAccessibleName(tip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the hover wash in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override { return {px(40), px(40)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    p.scale(s, s);
    const QRectF r(0, 0, width() / s, height() / s);
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hoverWash(*theme()));
      p.drawEllipse(r.adjusted(2, 2, -2, -2));
    }
    // The 24-unit icon box is centred: in a 40-unit button it spans 8 to 32, inside the wash
    // circle that spans 2 to 38.
    icon_(p, QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)), Zk::accent(*theme()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && onTap_) {
      onTap_();
      return;
    }
    ZkWidget::keyPressEvent(e);
  }

 private:
  std::function<void(QPainter&, const QRectF&, const QColor&)> icon_;
  std::function<void()> onTap_;
};

// An arrow above a tray line, measured from the box edges. For a box from 8 to 32 the shaft runs
// from y 12 to 24, the head's arms start at y 19, and the tray lies at y 28 from x 13 to 27.
void paintDownload(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double x = r.center().x();
  p.drawLine(QPointF(x, r.top() + 4), QPointF(x, r.bottom() - 8));
  p.drawLine(QPointF(x - 5, r.bottom() - 13), QPointF(x, r.bottom() - 8));
  p.drawLine(QPointF(x + 5, r.bottom() - 13), QPointF(x, r.bottom() - 8));
  p.drawLine(QPointF(r.left() + 5, r.bottom() - 4), QPointF(r.right() - 5, r.bottom() - 4));
  p.restore();
}

}  // namespace

Header::Header(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("homeHeader"));
  badge_ = new LinkBadge(this);
  downloads_ = new HeaderButton(
      paintDownload, L(QStringLiteral("下载列表")),
      [this] {
        if (in_.onDownloads) in_.onDownloads();
      },
      this);
  downloads_->setObjectName(QStringLiteral("downloads"));
  plus_ = new HeaderButton(
      chat_list::paintPlus, L(QStringLiteral("新建")), [this] { openMenu(); }, this);
  plus_->setObjectName(QStringLiteral("plus"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Header::setInputs(Inputs in) {
  in_ = std::move(in);
  // Without a link state the badge is told online, which keeps it hidden.
  badge_->setState(in_.link.value_or(LinkState::online), in_.onRetry);
  if (in_.downloads && !followsCentre_) {
    // The centre's own button takes the plain one's place once.
    followsCentre_ = true;
    delete downloads_;
    downloads_ = new DownloadsButton(*in_.downloads, [this] {
      if (in_.onDownloads) in_.onDownloads();
    }, this);
    downloads_->setObjectName(QStringLiteral("downloads"));
    // The centre's changes can alter what the button shows, so the row is laid out again each
    // time.
    connect(in_.downloads, &DownloadCenter::changed, this, &Header::place);
  }
  if (followsCentre_) {
    // hasDownloads is consulted for the plain button alone; here the header just hides the button
    // when there is no callback to run.
    if (!in_.onDownloads) downloads_->hide();
  } else {
    downloads_->setVisible(in_.onDownloads && in_.hasDownloads && in_.hasDownloads());
  }
  plus_->setVisible(in_.onAddFriend || in_.onCreateGroup || in_.onScan);
  place();
  update();
}

QSize Header::sizeHint() const { return {px(320), px(56)}; }

// Lists the labels under the same conditions and in the same order as openMenu() adds its items;
// change the two together.
QStringList Header::menuEntries() const {
  QStringList out;
  if (in_.onScan) out << L(QStringLiteral("扫一扫"));
  if (in_.onAddFriend) out << L(QStringLiteral("添加好友"));
  if (in_.onCreateGroup) out << L(QStringLiteral("创建新群"));
  if (in_.onCreateChannel) out << L(QStringLiteral("新建频道"));
  return out;
}

void Header::openMenu() {
  if (!plus_->isVisible() || !window()) return;
  // The menu is placed in the window, so the anchor is in its coordinates.
  const QRectF anchor(plus_->mapTo(window(), QPoint(0, 0)), plus_->size());
  QList<QWidget*> items;
  auto add = [&](zk_icons::Icon icon, const char* label, const std::function<void()>& run) {
    if (!run) return;
    items << ZkMenuAction::closing(icon, L(QString::fromUtf8(label)), run);
  };
  add(zk_icons::Icon::qr, "扫一扫", in_.onScan);
  add(zk_icons::Icon::person, "添加好友", in_.onAddFriend);
  add(zk_icons::Icon::person, "创建新群", in_.onCreateGroup);
  add(zk_icons::Icon::megaphone, "新建频道", in_.onCreateChannel);
  // The menu closes first, then the chosen entry runs.
  [](QPointer<Header> self, QRectF anchor, QList<QWidget*> items) -> QCoro::Task<void> {
    // Header, anchor and items arrive as parameters, not captures: a coroutine keeps its
    // parameters in its frame, while the temporary lambda is gone after the first suspension.
    auto chosen = co_await zk_style::showAnchoredMenu<std::function<void()>>(self, anchor, std::move(items));
    // The header may be destroyed while the menu is open, and a dismissed menu yields no choice;
    // in both cases nothing runs.
    if (!self || !chosen || !*chosen) co_return;
    (*chosen)();
  }(this, anchor, std::move(items));
}

// Works in unscaled units and converts back for setGeometry. At scale 1 and size 320 by 56, a
// 40-unit plus button lands at x 272, y 8, and the next button ends at 268. Hidden children take
// no room.
void Header::place() {
  const double s = scale();
  const double w = width() / s, h = height() / s;
  double right = w - 8;
  auto put = [&](QWidget* b) {
    // isVisible() is false until the header itself is on screen; isVisibleTo() lets the children
    // be placed before that.
    if (!b->isVisible() && !b->isVisibleTo(this)) return;
    if (b->isHidden()) return;
    const QSize hint = b->sizeHint();
    right -= hint.width() / s;
    b->setGeometry(int(right * s), int((h - hint.height() / s) / 2 * s), hint.width(), hint.height());
    right -= 4;
  };
  put(plus_);
  put(downloads_);
  if (!badge_->isHidden()) put(badge_);
}

void Header::resizeEvent(QResizeEvent*) { place(); }

void Header::restyle() {
  updateGeometry();
  place();
}

void Header::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = scale();
  p.scale(s, s);
  const QvTheme& t = *theme();
  const double h = height() / s;
  double end = width() / s - 8;
  // Reads the positions place() has set. With the plus button alone at x 272, the text must end by
  // 266.
  for (QWidget* b : {plus_, downloads_, static_cast<QWidget*>(badge_)})
    if (!b->isHidden()) end = std::min(end, b->x() / s - 6);
  QFont title = zk_style::font(24, 800);
  title.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  const QFontMetricsF fm(title);
  const double titleLeft = 16;
  double titleWidth = fm.horizontalAdvance(in_.title);
  // Any link state, even online, suppresses the subtitle.
  const bool showSub = !in_.link && in_.subtitle && !in_.subtitle->isEmpty();
  QString sub;
  double subWidth = 0;
  if (showSub) {
    const QFontMetricsF sm(zk_style::font(13));
    // The title claims its width first and the subtitle is elided into the rest: with the end at
    // 266 and a title 100 wide, 142 remain. The title shrinks only when it does not fit itself.
    const double room = std::max(0.0, end - titleLeft - titleWidth - 8);
    sub = sm.elidedText(*in_.subtitle, Qt::ElideRight, room);
    subWidth = sm.horizontalAdvance(sub);
  }
  titleWidth = std::min(titleWidth, end - titleLeft - (showSub ? subWidth + 8 : 0));
  p.setFont(title);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(titleLeft, 0, titleWidth, h), Qt::AlignVCenter | Qt::AlignLeft,
             fm.elidedText(in_.title, Qt::ElideRight, titleWidth));
  if (showSub) {
    p.setFont(zk_style::font(13));
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(titleLeft + titleWidth + 8, 0, subWidth + 1, h), Qt::AlignVCenter | Qt::AlignLeft, sub);
  }
}

// ---------------------------------------------------------------- ChatListView
