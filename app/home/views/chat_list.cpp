#include "home/views/chat_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCache>
#include <QElapsedTimer>
#include <QPixmap>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>
#include <cmath>

#include "kit/app_theme.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/zk_menus.h"
#include "kit/zk_text_field.h"
#include "kit/zk_tip.h"

using l10n::L;

namespace {

constexpr double kRow = 72, kAvatar = 54, kPadX = 12, kTextLeft = kPadX + kAvatar + 12, kRightPad = 14;
constexpr double kSection = 32, kEmpty = 280, kPullFire = 120;
// Of a 16 ms frame, what laying out rows that come into view may take.
constexpr qint64 kLayoutBudgetMs = 6;

QColor accentWash(const QvTheme& t, double alpha) {
  QColor c = Zk::accent(t);
  c.setAlphaF(alpha);
  return c;
}

QColor redWash(double alpha) {
  QColor c = Zk::danger();
  c.setAlphaF(alpha);
  return c;
}

// Small marks of the list; the artwork is ours.
void paintStar(QPainter& p, const QRectF& r, const QColor& c) {
  QPainterPath star;
  const QPointF o = r.center();
  for (int i = 0; i < 10; ++i) {
    const double rad = (i % 2 ? 0.22 : 0.5) * r.width();
    const double a = -M_PI / 2 + i * M_PI / 5;
    const QPointF pt(o.x() + rad * std::cos(a), o.y() + rad * std::sin(a));
    i ? star.lineTo(pt) : star.moveTo(pt);
  }
  star.closeSubpath();
  p.fillPath(star, c);
}

void paintPin(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const double w = r.width();
  p.drawRoundedRect(QRectF(r.left() + 0.3 * w, r.top() + 0.08 * w, 0.4 * w, 0.38 * w), 1.5, 1.5);
  p.drawLine(QPointF(r.left() + 0.18 * w, r.top() + 0.52 * w), QPointF(r.right() - 0.18 * w, r.top() + 0.52 * w));
  p.drawLine(QPointF(r.center().x(), r.top() + 0.52 * w), QPointF(r.center().x(), r.bottom() - 0.04 * w));
  p.restore();
}

void paintFolder(QPainter& p, const QRectF& r, const QColor& c) {
  QPainterPath f;
  const double w = r.width(), h = r.height();
  f.moveTo(r.left() + 0.08 * w, r.top() + 0.22 * h);
  f.lineTo(r.left() + 0.4 * w, r.top() + 0.22 * h);
  f.lineTo(r.left() + 0.5 * w, r.top() + 0.32 * h);
  f.lineTo(r.right() - 0.08 * w, r.top() + 0.32 * h);
  f.lineTo(r.right() - 0.08 * w, r.bottom() - 0.2 * h);
  f.lineTo(r.left() + 0.08 * w, r.bottom() - 0.2 * h);
  f.closeSubpath();
  p.fillPath(f, c);
}

void paintWifiOff(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QPointF o(r.center().x(), r.bottom() - 0.15 * r.height());
  for (double k : {0.3, 0.55, 0.8}) {
    const double rad = k * r.width() / 2 * 1.6;
    p.drawArc(QRectF(o.x() - rad, o.y() - rad, 2 * rad, 2 * rad), 45 * 16, 90 * 16);
  }
  p.drawLine(r.topLeft() + QPointF(0.1 * r.width(), 0.1 * r.height()),
             r.bottomRight() - QPointF(0.1 * r.width(), 0.05 * r.height()));
  p.restore();
}

void paintPlus(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
  const QPointF o = r.center();
  const double a = 0.32 * r.width();
  p.drawLine(o - QPointF(a, 0), o + QPointF(a, 0));
  p.drawLine(o - QPointF(0, a), o + QPointF(0, a));
  p.restore();
}

void paintRing(QPainter& p, const QRectF& r, const QColor& c, int phase) {
  p.save();
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(r.adjusted(1, 1, -1, -1), -phase * 30 * 16, 270 * 16);
  p.restore();
}

// A round avatar drawn once per look and size in device pixels, so a
// scrolled list blits it instead of filling, clipping and scaling again.
QPixmap avatarDisc(const QString& name, const QColor& color, const QImage& picture, const QString& pictureKey,
                   int side) {
  static QCache<QString, QPixmap> discs(8 << 20);
  const QString key = (picture.isNull() ? QStringLiteral("i|%1|%2").arg(color.rgba()).arg(Zk::initial(name))
                                        : QStringLiteral("f|") + pictureKey) +
                      QChar(u'|') + QString::number(side);
  if (const QPixmap* hit = discs.object(key)) return *hit;
  QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
  disc.fill(Qt::transparent);
  QPainter p(&disc);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF circle(0, 0, side, side);
  QPainterPath clip;
  clip.addEllipse(circle);
  p.setPen(Qt::NoPen);
  if (picture.isNull()) {
    p.setBrush(color);
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(0.36 * side, 600));
    p.drawText(circle, Qt::AlignCenter, Zk::initial(name));
  } else {
    p.setClipPath(clip);
    const QSizeF img = picture.size();
    const double k = std::max(side / img.width(), side / img.height());
    const QSizeF drawn = img * k;
    p.drawImage(QRectF(circle.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), picture);
  }
  p.end();
  auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(disc)));
  const QPixmap out = *pixmap;
  discs.insert(key, pixmap, side * side * 4);
  return out;
}

void paintAvatar(QPainter& p, const QRectF& circle, const QString& name, const QString& face, int colorIndex,
                 QWidget* owner) {
  p.setPen(Qt::NoPen);
  if (zk_style::isDeletedName(name)) {
    p.setBrush(Zk::deletedGrey());
    p.drawEllipse(circle);
    const double side = 0.55 * circle.width();
    zk_icons::paint(p, zk_icons::Icon::noEntry,
                    QRectF(circle.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white);
    return;
  }
  const auto& colors = Zk::avatarColors();
  const QColor color =
      colorIndex >= 0 && colorIndex < int(colors.size()) ? colors[colorIndex] : Zk::avatarColor(name);
  const double deviceScale = owner->devicePixelRatioF() * p.transform().m11();
  const int side = std::max(1, int(std::lround(circle.width() * deviceScale)));
  QImage picture;
  const QString url = face.trimmed();
  if (url.startsWith(QLatin1String("http"))) {
    const int decode = zk_style::avatarPixels(circle.width() / 2, deviceScale);
    picture = net_image::cached(url, decode);
    if (picture.isNull()) {
      QPointer<QWidget> self(owner);
      // Asked once per paint at most; the cache answers the next paint.
      net_image::netImageSized(url, decode, owner, [self](const QImage&) {
        if (self) self->update();
      });
    }
  }
  QPixmap disc = avatarDisc(name, color, picture, url, side);
  disc.setDevicePixelRatio(deviceScale);
  p.drawPixmap(circle.topLeft(), disc);
}

// Lays `text` out once into `out` for painting at `scale`, cut with an
// ellipsis to `room`; its width. Shaping is the costly step (colour emoji
// are decoded for their advances), so a text that fits is shaped once, and
// a long one is first cut to what could ever show.
double shapeLine(ZkStaticText& out, QString text, const QFont& font, const QTransform& scale, double room) {
  room = std::max(0.0, room);
  // No shown character is narrower than half a pixel per code unit.
  const qsizetype bound = qsizetype(room * 2) + 16;
  if (text.size() > bound) {
    qsizetype cut = bound;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text.truncate(cut);
  }
  auto prepare = [&](const QString& t) {
    out = ZkStaticText(t);
    out.prepare(scale, font);
    return out.size().width();
  };
  const double width = prepare(text);
  if (width <= room || text.isEmpty()) return width;
  return prepare(QFontMetricsF(font).elidedText(text, Qt::ElideRight, room));
}

ChatListView::TypingPainter& typingPainter() {
  static ChatListView::TypingPainter painter;
  return painter;
}

}  // namespace

// ---------------------------------------------------------------- LinkBadge

namespace {

// The pill is a button to assistive technology, which hears it appear.
QAccessibleInterface* badgeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("LinkBadge") || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Button);
}

}  // namespace

LinkBadge::LinkBadge(QWidget* parent) : ZkWidget(parent) {
  static const bool factory = [] {
    QAccessible::installFactory(badgeAccessible);
    return true;
  }();
  (void)factory;
  setObjectName(QStringLiteral("linkBadge"));
  setCursor(Qt::PointingHandCursor);
  hide();
}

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
    QAccessible::updateAccessibility(&alert);
    emit announced(accessibleName());
  }
}

QSize LinkBadge::sizeHint() const {
  if (state_ != LinkState::failed) return {0, 0};
  const QFontMetricsF fm(zk_style::font(12, 600));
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
  paintWifiOff(p, QRectF(10, r.center().y() - 7, 14, 14), Zk::danger());
  p.setPen(Zk::danger());
  p.setFont(zk_style::font(12, 600));
  p.drawText(QRectF(28, 0, r.width() - 38, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
             L(QStringLiteral("网络连接异常")));
}

void LinkBadge::retry() {
  if (state_ == LinkState::failed && onRetry_) onRetry_();
}

void LinkBadge::mouseReleaseEvent(QMouseEvent* e) {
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
      paintPlus, L(QStringLiteral("新建")), [this] { openMenu(); }, this);
  plus_->setObjectName(QStringLiteral("plus"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Header::setInputs(Inputs in) {
  in_ = std::move(in);
  badge_->setState(in_.link.value_or(LinkState::online), in_.onRetry);
  downloads_->setVisible(in_.onDownloads && in_.hasDownloads && in_.hasDownloads());
  plus_->setVisible(in_.onAddFriend || in_.onCreateGroup || in_.onScan);
  place();
  update();
}

QSize Header::sizeHint() const { return {px(320), px(56)}; }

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
    auto chosen = co_await zk_style::showAnchoredMenu<std::function<void()>>(self, anchor, std::move(items));
    if (!self || !chosen || !*chosen) co_return;
    (*chosen)();
  }(this, anchor, std::move(items));
}

void Header::place() {
  const double s = scale();
  const double w = width() / s, h = height() / s;
  double right = w - 8;
  auto put = [&](QWidget* b) {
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
  for (QWidget* b : {plus_, downloads_, static_cast<QWidget*>(badge_)})
    if (!b->isHidden()) end = std::min(end, b->x() / s - 6);
  QFont title = zk_style::font(24, 800);
  title.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  const QFontMetricsF fm(title);
  const double titleLeft = 16;
  double titleWidth = fm.horizontalAdvance(in_.title);
  const bool showSub = !in_.link && in_.subtitle && !in_.subtitle->isEmpty();
  QString sub;
  double subWidth = 0;
  if (showSub) {
    const QFontMetricsF sm(zk_style::font(13));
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

void ChatListView::setTypingPainter(TypingPainter painter) { typingPainter() = std::move(painter); }

ChatListView::ChatListView(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("chatList"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Fingers swipe rows, tap them and pan the list.
  setAttribute(Qt::WA_AcceptTouchEvents);
  setAccessibleName(L(QStringLiteral("聊天")));
  typingTimer_.setInterval(400);
  connect(&typingTimer_, &QTimer::timeout, this, [this] { tickTyping(); });
  pullReset_.setSingleShot(true);
  pullReset_.setInterval(400);
  connect(&pullReset_, &QTimer::timeout, this, [this] { pull_ = 0; });
  spinTimer_.setInterval(50);
  connect(&spinTimer_, &QTimer::timeout, this, [this] {
    ++spin_;
    update(QRect(0, 0, width(), px(48)));
  });
  swipe_ = new ChatSwipe(this);
  connect(swipe_, &ChatSwipe::offsetChanged, this, [this](const QString& key) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == key) updateRow(i);
  });
  connect(swipe_, &ChatSwipe::openChanged, this, [this](const QString& key) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == key) updateRow(i);
  });
  // A wheel swipe without scroll phases ends when its events stop.
  wheelEnd_.setSingleShot(true);
  wheelEnd_.setInterval(150);
  connect(&wheelEnd_, &QTimer::timeout, this, [this] { endWheelSwipe(); });
}

void ChatListView::syncSwipe() {
  QList<ChatSwipe::RowInfo> rows;
  rows.reserve(in_.rows.size());
  for (const ChatRow& r : in_.rows) rows.append({r.key, r.builtIn});
  swipe_->setRows(rows, width() / scale() - (in_.split ? 12 : 0));
}

QList<ChatListView::SwipeButton> ChatListView::swipeButtons(const ChatRow& row) {
  QList<SwipeButton> out;
  if (!row.builtIn)
    out.append({QStringLiteral("delete"), L(row.group ? QStringLiteral("退出") : QStringLiteral("删除")), Zk::danger()});
  out.append({QStringLiteral("mute"), L(row.muted ? QStringLiteral("打开通知") : QStringLiteral("免打扰")),
              QColor::fromRgba(0xFF9AA4AE)});
  out.append({QStringLiteral("hide"), L(QStringLiteral("移除")), Zk::brand()});
  return out;
}

void ChatListView::setInputs(Inputs in) {
  const QString focusKey = focus_ >= 0 && focus_ < in_.rows.size() ? in_.rows[focus_].key : QString();
  in_ = std::move(in);
  revisions_.resize(in_.rows.size());
  for (int i = 0; i < in_.rows.size(); ++i) revisions_[i] = in_.rows[i].revision();
  // The focus follows its thread through a reorder.
  focus_ = -1;
  if (!focusKey.isEmpty()) {
    for (int i = 0; i < in_.rows.size(); ++i)
      if (in_.rows[i].key == focusKey) focus_ = i;
  }
  // Layouts of threads no longer listed go.
  if (cache_.size() > in_.rows.size() * 2 + 64) {
    QSet<QString> keys;
    for (const ChatRow& r : in_.rows) keys.insert(r.key);
    for (auto it = cache_.begin(); it != cache_.end();) it = keys.contains(it.key()) ? std::next(it) : cache_.erase(it);
  }
  const bool anyTyping =
      std::any_of(in_.rows.cbegin(), in_.rows.cend(), [](const ChatRow& r) { return !r.typing.isEmpty(); });
  if (anyTyping && !typingTimer_.isActive()) typingTimer_.start();
  if (!anyTyping) typingTimer_.stop();
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
  syncSwipe();
  placeBelow();
  update();
}

void ChatListView::setRowOffset(const QString& key, double dx) {
  if (dx == 0)
    offsets_.remove(key);
  else
    offsets_.insert(key, dx);
  for (int i = 0; i < in_.rows.size(); ++i)
    if (in_.rows[i].key == key) updateRow(i);
}

double ChatListView::rowHeight() const { return kRow + (in_.split ? 2 : 0); }

double ChatListView::viewHeight() const { return height() / scale(); }

// The "聊天" header heads the matching threads only when there are any.
double ChatListView::topOf(int row) const {
  return (in_.searching && !in_.rows.isEmpty() ? kSection : 0) + row * rowHeight();
}

double ChatListView::contentHeight() const {
  const bool rows = !in_.rows.isEmpty();
  double h = 0;
  if (rows)
    h = topOf(int(in_.rows.size()));
  else if (!in_.searching)
    h = kEmpty;
  if (in_.searching && in_.searchBelow) h += in_.searchBelow->sizeHint().height() / scale();
  return h + in_.bottomInset;
}

double ChatListView::maxScroll() const { return std::max(0.0, contentHeight() - viewHeight()); }

QRect ChatListView::rowRect(int row) const {
  const double s = scale();
  const double y = topOf(row) - scroll_;
  return QRectF(0, y * s, width(), rowHeight() * s).toAlignedRect();
}

int ChatListView::rowAt(QPointF logical) const {
  const double y = logical.y() + scroll_ - (in_.searching && !in_.rows.isEmpty() ? kSection : 0);
  if (y < 0) return -1;
  const int row = int(y / rowHeight());
  return row < in_.rows.size() ? row : -1;
}

void ChatListView::scrollTo(double y) {
  const double to = std::clamp(y, 0.0, maxScroll());
  if (to == scroll_) return;
  scroll_ = to;
  placeBelow();
  update();
  emit scrolled();
}

void ChatListView::placeBelow() {
  if (!in_.searchBelow) return;
  QWidget* below = in_.searchBelow;
  if (!in_.searching) {
    below->hide();
    return;
  }
  if (below->parentWidget() != this) below->setParent(this);
  const double s = scale();
  const double y = topOf(int(in_.rows.size())) - scroll_;
  below->setGeometry(0, int(y * s), width(), below->sizeHint().height());
  below->show();
}

bool ChatListView::laidOut(int row) const {
  const auto it = cache_.constFind(in_.rows[row].key);
  if (it == cache_.cend()) return false;
  const Layout& l = *it;
  const double s = scale();
  return l.revision == revisions_[row] && l.width == width() / s && l.lang == int(l10n::qvLang()) &&
         l.dark == theme()->dark && l.scale == s && l.split == in_.split;
}

ChatListView::Layout& ChatListView::layoutOf(int row) {
  const ChatRow& r = in_.rows[row];
  Layout& l = cache_[r.key];
  if (laidOut(row)) return l;
  const QvThemeRef t = theme();
  const double s = scale();
  const double w = width() / s;
  const int lang = int(l10n::qvLang());
  const quint64 rev = revisions_[row];
  ++layouts_;
  l = Layout{};
  l.revision = rev;
  l.width = w;
  l.lang = lang;
  l.dark = t->dark;
  l.scale = s;
  l.split = in_.split;
  const double inset = in_.split ? 6 : 0;
  const double right = w - inset - kRightPad;
  const double left = inset + kTextLeft;

  const QTransform scaled = QTransform::fromScale(s, s);

  // Right column: the time over the marks; no cap on the row's count.
  l.timeWidth = r.time.isEmpty() ? 0 : shapeLine(l.time, r.time, zk_style::font(13), scaled, 1e9);
  double marks = 0;
  if (r.muted) marks += 15 + 4;
  if (r.pinned) marks += 15 + 4;
  if (r.mentioned) marks += 20 + 4;
  if (r.unread > 0) {
    l.pillWidth = std::max(22.0, shapeLine(l.pill, QString::number(r.unread), zk_style::font(12, 600), scaled, 1e9) + 14);
    marks += l.pillWidth;
  }
  const double column = std::max(l.timeWidth, marks);

  // Title line.
  const double titleRoom = right - column - 8 - left - (r.channel ? 21 : 0) - (r.starred ? 20 : 0);
  l.titleWidth = shapeLine(l.title, r.title, zk_style::font(16, 600), scaled, titleRoom);

  // Second line: the marks before it, then typing, the draft or the preview.
  double lineLeft = left;
  if (r.delivery != 0) lineLeft += 16;
  if (!r.senderLabel.isEmpty()) lineLeft += 22;
  l.lineLeft = lineLeft;
  const QFont lineFont = zk_style::font(15);
  double room = std::max(0.0, right - marks - 8 - lineLeft);
  const QString draft = r.draft.trimmed();
  if (r.typing.isEmpty() && !draft.isEmpty()) {
    room = std::max(0.0, room - shapeLine(l.draftMark, L(QStringLiteral("草稿：")), lineFont, scaled, room));
    QString oneLine = draft;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shapeLine(l.line, oneLine, lineFont, scaled, room);
  } else if (r.typing.isEmpty()) {
    shapeLine(l.line, r.preview, lineFont, scaled, room);
  }
  return l;
}

ChatListView::Shown ChatListView::shown(int row) {
  Shown out;
  if (row < 0 || row >= in_.rows.size()) return out;
  const ChatRow& r = in_.rows[row];
  const Layout& l = layoutOf(row);
  const QvTheme& t = *theme();
  out.title = l.title.text();
  out.line = (l.draftMark.text().isEmpty() ? QString() : l.draftMark.text()) + l.line.text();
  out.draftMark = !l.draftMark.text().isEmpty();
  out.time = l.time.text();
  out.pill = l.pill.text();
  const bool grey = r.muted && !r.mentioned;
  out.timeColor = r.unread > 0 && !grey ? Zk::accent(t) : Zk::sub(t);
  out.pillColor = grey ? Zk::sub(t) : Zk::accent(t);
  return out;
}

void ChatListView::paintRow(QPainter& p, const QvTheme& t, int row, const QRectF& slot) {
  const ChatRow& r = in_.rows[row];
  Layout& l = layoutOf(row);
  ++painted_;
  const double inset = in_.split ? 6 : 0;
  QRectF box = in_.split ? slot.adjusted(6, 1, -6, -1) : slot;
  p.save();
  if (in_.split) {
    QPainterPath clip;
    clip.addRoundedRect(box, 14, 14);
    p.setClipPath(clip, Qt::IntersectClip);
  }
  const double revealed = swipe_->offset(r.key);
  if (revealed > 0) {
    paintButtons(p, r, box, revealed);
    p.translate(-revealed, 0);
  }
  const double dx = offsets_.value(r.key);
  // Background: current over pinned; hover and keyboard focus wash over either.
  QColor fill = Zk::surface(t);
  if (r.current)
    fill = Zk::pick(t);
  else if (r.pinned)
    fill = QColor::fromRgbF(fill.redF() * 0.94 + Zk::accent(t).redF() * 0.06,
                            fill.greenF() * 0.94 + Zk::accent(t).greenF() * 0.06,
                            fill.blueF() * 0.94 + Zk::accent(t).blueF() * 0.06);
  p.fillRect(box, fill);
  if ((row == hover_ || (row == focus_ && hasFocus())) && !r.current) p.fillRect(box, Zk::hoverWash(t));
  if (row == focus_ && hasFocus()) {
    p.setPen(QPen(accentWash(t, 0.6), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), in_.split ? 13 : 4, in_.split ? 13 : 4);
  }
  if (!r.current && !in_.split) p.fillRect(QRectF(72, slot.bottom() - 1, slot.width() - 72, 1), Zk::line(t));
  p.translate(dx, 0);

  const double top = box.top() + (box.height() - kRow) / 2;
  // Avatar or the built-in icon.
  const QRectF avatar(inset + kPadX, top + (kRow - kAvatar) / 2, kAvatar, kAvatar);
  if (r.icon != ChatRow::Icon::none) {
    QLinearGradient g(avatar.topLeft(), avatar.bottomRight());
    if (r.icon == ChatRow::Icon::campaign) {
      g.setColorAt(0, QColor::fromRgba(0xFFFFB347));
      g.setColorAt(1, QColor::fromRgba(0xFFFF7043));
    } else {
      g = Zk::brandGradient(avatar);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(avatar);
    const QRectF icon(avatar.center() - QPointF(13, 13), QSizeF(26, 26));
    if (r.icon == ChatRow::Icon::campaign)
      zk_icons::paint(p, zk_icons::Icon::megaphone, icon, Qt::white);
    else
      paintFolder(p, icon, Qt::white);
  } else {
    paintAvatar(p, avatar, r.title, r.face, r.colorIndex, this);
  }
  if (const QString mark = r.autoDeleteDays > 0 ? zk_style::autoDeleteMark(r.autoDeleteDays) : QString();
      !mark.isEmpty()) {
    // The kit's auto-delete badge in its large form, over the avatar's
    // corner and 2 px outside it.
    const bool three = mark.size() >= 3;
    const QFont f = zk_style::font(three ? 8 : 10, 700);
    const double w = std::max(22.0, QFontMetricsF(f).horizontalAdvance(mark) + 2 * (three ? 4 : 2));
    const QRectF badge(avatar.right() + 2 - w, avatar.bottom() + 2 - 22, w, 22);
    const QColor ink = QColor::fromRgba(0xFF0F1623);
    p.setBrush(Qt::white);
    p.setPen(QPen(ink, 1.2));
    const QRectF pill = badge.adjusted(0.6, 0.6, -0.6, -0.6);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(ink);
    p.setFont(f);
    p.drawText(pill, Qt::AlignCenter, mark);
  }

  const double right = box.right() - kRightPad - (in_.split ? 0 : inset);
  // Title line.
  double x = inset + kTextLeft;
  const double titleY = top + 13;
  if (r.channel) {
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(x, titleY + 2, 17, 17), Zk::sub(t));
    x += 21;
  }
  p.setPen(zk_style::isDeletedName(r.title) ? Zk::deletedGrey() : Zk::ink(t));
  p.setFont(zk_style::font(16, 600));
  p.drawStaticText(QPointF(x, titleY), l.title);
  if (r.starred) paintStar(p, QRectF(x + l.titleWidth + 4, titleY + 3, 15, 15), Zk::accent(t));

  // Right column: time at the top, marks at the bottom.
  const bool grey = r.muted && !r.mentioned;
  if (!r.time.isEmpty()) {
    p.setPen(r.unread > 0 && !grey ? Zk::accent(t) : Zk::sub(t));
    p.setFont(zk_style::font(13));
    p.drawStaticText(QPointF(right - l.timeWidth, top + 15), l.time);
  }
  const double marksBottom = top + 15 + 42;
  double mx = right;
  if (r.unread > 0) {
    const QRectF pill(mx - l.pillWidth, marksBottom - 22, l.pillWidth, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(grey ? Zk::sub(t) : Zk::accent(t));
    p.drawRoundedRect(pill, 11, 11);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(12, 600));
    const QSizeF ts = l.pill.size();
    p.drawStaticText(QPointF(pill.center().x() - ts.width() / 2, pill.center().y() - ts.height() / 2), l.pill);
    mx -= l.pillWidth + 4;
  }
  if (r.mentioned) {
    const QRectF at(mx - 20, marksBottom - 21, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::accent(t));
    p.drawEllipse(at);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(13, 700));
    p.drawText(at.adjusted(0, -1, 0, -1), Qt::AlignCenter, QStringLiteral("@"));
    mx -= 24;
  }
  if (r.pinned) {
    paintPin(p, QRectF(mx - 15, marksBottom - 18, 15, 15), Zk::sub(t));
    mx -= 19;
  }
  if (r.muted) {
    zk_icons::paint(p, zk_icons::Icon::speakerOff, QRectF(mx - 15, marksBottom - 18, 15, 15), Zk::sub(t));
    mx -= 19;
  }

  // Second line.
  const double lineY = top + 40;
  double lx = inset + kTextLeft;
  if (r.delivery != 0) {
    const QRectF mark(lx, lineY + 4, 12, 12);
    if (r.delivery == -1)
      paintRing(p, mark, Zk::sub(t), spin_);
    else if (r.delivery == -2)
      zk_icons::paint(p, zk_icons::Icon::error, mark.adjusted(-1, -1, 1, 1), Zk::danger());
    else if (r.delivery == 1)
      zk_icons::paint(p, zk_icons::Icon::check, mark.adjusted(-1, -1, 1, 1), Zk::sub(t));
    else
      zk_icons::paint(p, zk_icons::Icon::doubleCheck, mark.adjusted(-1, -1, 1, 1), Zk::accent(t));
    lx += 16;
  }
  if (!r.senderLabel.isEmpty()) {
    paintAvatar(p, QRectF(lx, lineY + 1, 18, 18), r.senderLabel, r.senderFace, -1, this);
    lx += 22;
  }
  if (!r.typing.isEmpty()) {
    const QRectF area(lx, lineY, std::max(0.0, mx - 8 - lx), 20);
    if (typingPainter()) {
      typingPainter()(p, area, r.typing, typingPhase_, t);
    } else {
      p.setPen(Zk::accent(t));
      p.setFont(zk_style::font(15));
      const QString dots = QString(typingPhase_ % 3 + 1, QLatin1Char('.'));
      const QString text =
          r.typing.join(QStringLiteral("、")) + QLatin1Char(' ') + L(QStringLiteral("正在输入")) + dots;
      p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, area.width()));
    }
  } else {
    p.setFont(zk_style::font(15));
    if (!l.draftMark.text().isEmpty()) {
      p.setPen(Zk::danger());
      p.drawStaticText(QPointF(lx, lineY), l.draftMark);
      lx += l.draftMark.size().width();
      p.setPen(Zk::sub(t));
    } else {
      p.setPen(Zk::sub(t));
    }
    p.drawStaticText(QPointF(lx, lineY), l.line);
  }
  p.restore();
}

void chat_list::paintAvatar(QPainter& p, const QRectF& circle, const QString& name, const QString& face,
                            int colorIndex, QWidget* owner) {
  ::paintAvatar(p, circle, name, face, colorIndex, owner);
}

void chat_list::paintActionIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double u = box.width() / 20;
  if (icon == QLatin1String("delete")) {
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 5 * u), QPointF(c.x() + 7 * u, c.y() - 5 * u));
    p.drawLine(QPointF(c.x() - 2.5 * u, c.y() - 7.5 * u), QPointF(c.x() + 2.5 * u, c.y() - 7.5 * u));
    p.drawRoundedRect(QRectF(c.x() - 5 * u, c.y() - 5 * u, 10 * u, 13 * u), 1.5 * u, 1.5 * u);
    p.drawLine(QPointF(c.x() - 1.7 * u, c.y() - 1 * u), QPointF(c.x() - 1.7 * u, c.y() + 5 * u));
    p.drawLine(QPointF(c.x() + 1.7 * u, c.y() - 1 * u), QPointF(c.x() + 1.7 * u, c.y() + 5 * u));
  } else if (icon == QLatin1String("notificationsOff") || icon == QLatin1String("notifications")) {
    QPainterPath bell;
    bell.moveTo(c.x() - 6.5 * u, c.y() + 4 * u);
    bell.lineTo(c.x() - 5 * u, c.y() + 1.5 * u);
    bell.lineTo(c.x() - 5 * u, c.y() - 2 * u);
    bell.cubicTo(c.x() - 5 * u, c.y() - 8 * u, c.x() + 5 * u, c.y() - 8 * u, c.x() + 5 * u, c.y() - 2 * u);
    bell.lineTo(c.x() + 5 * u, c.y() + 1.5 * u);
    bell.lineTo(c.x() + 6.5 * u, c.y() + 4 * u);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(QPointF(c.x() - 2 * u, c.y() + 6.5 * u), QPointF(c.x() + 2 * u, c.y() + 6.5 * u));
    if (icon == QLatin1String("notificationsOff")) p.drawLine(QPointF(c.x() - 8 * u, c.y() - 8 * u), QPointF(c.x() + 8 * u, c.y() + 8 * u));
  } else if (icon == QLatin1String("pin")) {
    p.drawLine(QPointF(c.x() - 4 * u, c.y() - 7 * u), QPointF(c.x() + 4 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 7 * u), QPointF(c.x() - 3 * u, c.y() - 1 * u));
    p.drawLine(QPointF(c.x() + 3 * u, c.y() - 7 * u), QPointF(c.x() + 3 * u, c.y() - 1 * u));
    p.drawLine(QPointF(c.x() - 6 * u, c.y() + 1 * u), QPointF(c.x() + 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 1 * u), QPointF(c.x() - 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() + 3 * u, c.y() - 1 * u), QPointF(c.x() + 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x(), c.y() + 1 * u), QPointF(c.x(), c.y() + 8 * u));
  } else if (icon == QLatin1String("photo")) {
    p.drawRoundedRect(QRectF(c.x() - 8 * u, c.y() - 6.5 * u, 16 * u, 13 * u), 2 * u, 2 * u);
    p.drawEllipse(QPointF(c.x() - 3 * u, c.y() - 2 * u), 1.6 * u, 1.6 * u);
    QPainterPath hills;
    hills.moveTo(c.x() - 8 * u, c.y() + 5 * u);
    hills.lineTo(c.x() - 2 * u, c.y() + 0.5 * u);
    hills.lineTo(c.x() + 2 * u, c.y() + 3.5 * u);
    hills.lineTo(c.x() + 4.5 * u, c.y() + 1.5 * u);
    hills.lineTo(c.x() + 8 * u, c.y() + 5 * u);
    p.drawPath(hills);
  } else if (icon == QLatin1String("camera")) {
    p.drawRoundedRect(QRectF(c.x() - 8 * u, c.y() - 4.5 * u, 16 * u, 11.5 * u), 2 * u, 2 * u);
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 4.5 * u), QPointF(c.x() - 1.5 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 1.5 * u, c.y() - 7 * u), QPointF(c.x() + 1.5 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() + 1.5 * u, c.y() - 7 * u), QPointF(c.x() + 3 * u, c.y() - 4.5 * u));
    p.drawEllipse(QPointF(c.x(), c.y() + 1 * u), 3.2 * u, 3.2 * u);
  } else if (icon == QLatin1String("video")) {
    p.drawRoundedRect(QRectF(c.x() - 8.5 * u, c.y() - 5 * u, 11.5 * u, 10 * u), 2 * u, 2 * u);
    QPainterPath lens;
    lens.moveTo(c.x() + 3 * u, c.y() - 1.5 * u);
    lens.lineTo(c.x() + 8.5 * u, c.y() - 4.5 * u);
    lens.lineTo(c.x() + 8.5 * u, c.y() + 4.5 * u);
    lens.lineTo(c.x() + 3 * u, c.y() + 1.5 * u);
    p.drawPath(lens);
  } else if (icon == QLatin1String("file")) {
    QPainterPath sheet;
    sheet.moveTo(c.x() - 6 * u, c.y() - 8 * u);
    sheet.lineTo(c.x() + 2 * u, c.y() - 8 * u);
    sheet.lineTo(c.x() + 6 * u, c.y() - 4 * u);
    sheet.lineTo(c.x() + 6 * u, c.y() + 8 * u);
    sheet.lineTo(c.x() - 6 * u, c.y() + 8 * u);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.drawLine(QPointF(c.x() + 2 * u, c.y() - 8 * u), QPointF(c.x() + 2 * u, c.y() - 4 * u));
    p.drawLine(QPointF(c.x() + 2 * u, c.y() - 4 * u), QPointF(c.x() + 6 * u, c.y() - 4 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() + 1 * u), QPointF(c.x() + 3 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() + 4.5 * u), QPointF(c.x() + 3 * u, c.y() + 4.5 * u));
  } else if (icon == QLatin1String("logout")) {
    p.drawLine(QPointF(c.x() - 1 * u, c.y() - 7 * u), QPointF(c.x() - 7 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 7 * u), QPointF(c.x() - 7 * u, c.y() + 7 * u));
    p.drawLine(QPointF(c.x() - 7 * u, c.y() + 7 * u), QPointF(c.x() - 1 * u, c.y() + 7 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y()), QPointF(c.x() + 7 * u, c.y()));
    p.drawLine(QPointF(c.x() + 4 * u, c.y() - 3 * u), QPointF(c.x() + 7 * u, c.y()));
    p.drawLine(QPointF(c.x() + 4 * u, c.y() + 3 * u), QPointF(c.x() + 7 * u, c.y()));
  } else {
    QPainterPath eye;
    eye.moveTo(c.x() - 8 * u, c.y());
    eye.quadTo(c.x(), c.y() - 8 * u, c.x() + 8 * u, c.y());
    eye.quadTo(c.x(), c.y() + 8 * u, c.x() - 8 * u, c.y());
    p.drawPath(eye);
    p.drawEllipse(c, 2.5 * u, 2.5 * u);
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 7 * u), QPointF(c.x() + 7 * u, c.y() + 7 * u));
  }
  p.restore();
}


void ChatListView::paintButtons(QPainter& p, const ChatRow& r, const QRectF& box, double revealed) {
  const QList<SwipeButton> buttons = swipeButtons(r);
  double x = box.right() - buttons.size() * ChatSwipe::kButton;
  p.save();
  p.setClipRect(QRectF(box.right() - revealed, box.top(), revealed, box.height()), Qt::IntersectClip);
  for (const SwipeButton& b : buttons) {
    const QRectF cell(x, box.top(), ChatSwipe::kButton, box.height());
    p.fillRect(cell, b.color);
    const double stack = 20 + 4 + 16;
    const double top = cell.center().y() - stack / 2;
    const QString icon = b.word == u"delete" ? QStringLiteral("delete")
                       : b.word == u"mute"   ? (r.muted ? QStringLiteral("notificationsOff") : QStringLiteral("notifications"))
                                             : QStringLiteral("visibilityOff");
    chat_list::paintActionIcon(p, icon, QRectF(cell.center().x() - 10, top, 20, 20), Qt::white);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(12, 600));
    p.drawText(QRectF(cell.left(), top + 24, cell.width(), 16), Qt::AlignCenter, b.label);
    x += ChatSwipe::kButton;
  }
  p.restore();
}

QString ChatListView::buttonAt(int row, QPointF logical) const {
  if (row < 0 || row >= in_.rows.size()) return {};
  const ChatRow& r = in_.rows[row];
  if (!swipe_->isOpen(r.key)) return {};
  const double right = width() / scale() - (in_.split ? 6 : 0);
  const double revealed = swipe_->offset(r.key);
  if (logical.x() < right - revealed || logical.x() >= right) return {};
  const QList<SwipeButton> buttons = swipeButtons(r);
  const int index = int((logical.x() - (right - buttons.size() * ChatSwipe::kButton)) / ChatSwipe::kButton);
  return index >= 0 && index < buttons.size() ? buttons[index].word : QString();
}

void ChatListView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QvTheme& t = *theme();
  p.fillRect(e->rect(), Zk::surface(t));
  const double s = scale();
  p.scale(s, s);
  const double w = width() / s;
  const QRectF dirty(e->rect().x() / s, e->rect().y() / s, e->rect().width() / s, e->rect().height() / s);
  if (in_.searching && !in_.rows.isEmpty()) {
    const QRectF section(0, -scroll_, w, kSection);
    if (section.intersects(dirty)) {
      p.setPen(Zk::sub(t));
      p.setFont(zk_style::font(13, 600));
      p.drawText(section.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("聊天")));
    }
  }
  if (const QString text = emptyText(); !text.isEmpty()) {
    p.setPen(Zk::sub(t));
    p.setFont(zk_style::font(14));
    p.drawText(QRectF(0, -scroll_, w, kEmpty), Qt::AlignCenter, text);
  }
  const double h = rowHeight();
  const int first = std::max(0, int((dirty.top() + scroll_ - topOf(0)) / h));
  // Rows are laid out within a part of the frame; the rest show their
  // background this frame and are laid out in the next ones.
  QElapsedTimer spent;
  spent.start();
  bool deferred = false;
  for (int i = first; i < in_.rows.size(); ++i) {
    const QRectF slot(0, topOf(i) - scroll_, w, h);
    if (slot.top() > dirty.bottom()) break;
    if (!slot.intersects(dirty)) continue;
    if (!laidOut(i) && spent.elapsed() >= kLayoutBudgetMs && i > first) {
      deferred = true;
      continue;
    }
    paintRow(p, t, i, slot);
  }
  if (deferred && !layoutQueued_) {
    layoutQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          layoutQueued_ = false;
          update();
        },
        Qt::QueuedConnection);
  }
  if (refreshing_ || pull_ > 0) {
    const double k = refreshing_ ? 1 : std::min(1.0, pull_ / kPullFire);
    const QRectF spinner(w / 2 - 12, 10, 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::card(t));
    p.drawEllipse(spinner.adjusted(-6, -6, 6, 6));
    p.setPen(QPen(Zk::accent(t), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(spinner, -spin_ * 40 * 16, int(300 * k) * 16);
  }
}

QString ChatListView::emptyText() const {
  if (!in_.rows.isEmpty() || in_.searching) return {};
  return in_.trimmedQuery.isEmpty() ? L(QStringLiteral("会话会出现在这里")) : L(QStringLiteral("没有找到"));
}

void ChatListView::resizeEvent(QResizeEvent*) {
  scroll_ = std::clamp(scroll_, 0.0, maxScroll());
  syncSwipe();
  placeBelow();
}

void ChatListView::restyle() {
  placeBelow();
  update();
}

void ChatListView::wheelEvent(QWheelEvent* e) {
  const double s = scale();
  // A horizontal trackpad scroll swipes the row under the pointer.
  const QPointF pixels = e->pixelDelta();
  if (!wheelSwipe_.isEmpty() || (std::abs(pixels.x()) > std::abs(pixels.y()) && pixels.x() != 0)) {
    e->accept();
    if (wheelSwipe_.isEmpty()) {
      const int row = rowAt(e->position() / s);
      if (row < 0) return;
      wheelSwipe_ = in_.rows[row].key;
      samples_.clear();
      swipeX_ = 0;
      swipe_->dragStart(wheelSwipe_);
    }
    const double dx = pixels.x() / s;
    if (dx != 0) {
      swipeX_ += dx;
      trackSwipe(swipeX_, e->timestamp());
      swipe_->dragUpdate(wheelSwipe_, dx);
    }
    if (e->phase() == Qt::ScrollEnd || e->phase() == Qt::ScrollMomentum)
      endWheelSwipe();
    else
      wheelEnd_.start();
    return;
  }
  double dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() / s : e->angleDelta().y() / 120.0 * 3 * 24;
  if (dy == 0) {
    e->ignore();
    return;
  }
  e->accept();
  if (dy > 0 && scroll_ <= 0 && !refreshing_) {
    // Past the top: the desktop's pull to refresh.
    pull_ += dy;
    pullReset_.start();
    if (pull_ >= kPullFire) {
      pull_ = 0;
      startRefresh();
    }
    update(QRect(0, 0, width(), px(48)));
    return;
  }
  pull_ = 0;
  scrollTo(scroll_ - dy);
}

void ChatListView::startRefresh() {
  if (refreshing_ || !in_.onRefresh) return;
  runRefresh();
}

QCoro::Task<void> ChatListView::runRefresh() {
  QPointer<ChatListView> self(this);
  auto refresh = in_.onRefresh;
  refreshing_ = true;
  spinTimer_.start();
  update();
  co_await refresh();
  if (!self) co_return;
  refreshing_ = false;
  spinTimer_.stop();
  update();
}

void ChatListView::updateRow(int row) {
  if (row >= 0 && row < in_.rows.size()) update(rowRect(row));
}

void ChatListView::tickTyping() {
  ++typingPhase_;
  // Only the rows with a typing line repaint.
  const double s = scale();
  for (int i = 0; i < in_.rows.size(); ++i) {
    if (in_.rows[i].typing.isEmpty()) continue;
    const QRect r = rowRect(i);
    if (r.bottom() < 0 || r.top() > height()) continue;
    update(QRect(0, r.top() + px(36), width(), int(std::ceil(24 * s))));
  }
}

void ChatListView::ensureVisible(int row) {
  if (row < 0) return;
  const double top = topOf(row), bottom = top + rowHeight();
  const double view = viewHeight() - in_.bottomInset;
  if (top < scroll_)
    scrollTo(top);
  else if (bottom > scroll_ + view)
    scrollTo(bottom - view);
}

void ChatListView::moveFocus(int to) {
  if (in_.rows.isEmpty()) return;
  const int old = focus_;
  focus_ = std::clamp(to, 0, int(in_.rows.size()) - 1);
  updateRow(old);
  ensureVisible(focus_);
  updateRow(focus_);
}

void ChatListView::keyPressEvent(QKeyEvent* e) {
  const double page = std::max(rowHeight(), viewHeight() - rowHeight());
  switch (e->key()) {
    case Qt::Key_Down:
      moveFocus(focus_ < 0 ? 0 : focus_ + 1);
      return;
    case Qt::Key_Up:
      moveFocus(focus_ < 0 ? 0 : focus_ - 1);
      return;
    case Qt::Key_Home:
      scrollTo(0);
      return;
    case Qt::Key_End:
      scrollTo(maxScroll());
      return;
    case Qt::Key_PageDown:
      scrollTo(scroll_ + page);
      return;
    case Qt::Key_PageUp:
      scrollTo(scroll_ - page);
      return;
    case Qt::Key_F5:
      startRefresh();
      return;
    case Qt::Key_Escape:
      if (!swipe_->openKey().isEmpty()) {
        swipe_->shut(swipe_->openKey());
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (focus_ >= 0 && focus_ < in_.rows.size() && in_.onOpen) in_.onOpen(in_.rows[focus_].key);
      return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
      if (e->key() == Qt::Key_F10 && !(e->modifiers() & Qt::ShiftModifier)) break;
      if (focus_ >= 0 && focus_ < in_.rows.size() && in_.onMenu) {
        const QRect r = rowRect(focus_);
        in_.onMenu(in_.rows[focus_].key, QRect(mapToGlobal(r.center()), QSize(1, 1)));
      }
      return;
    default:
      break;
  }
  ZkWidget::keyPressEvent(e);
}

void ChatListView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  if ((e->buttons() & Qt::LeftButton) && pointerMoved(at, e->timestamp(), false)) return;
  const int row = rowAt(at);
  if (row == hover_) return;
  updateRow(hover_);
  hover_ = row;
  updateRow(hover_);
}

bool ChatListView::pointerMoved(QPointF at, quint64 stamp, bool pans) {
  const QPointF moved = at - pressAt_;
  // A press moving sideways more than it moves down becomes a swipe.
  if (swiping_.isEmpty() && !panning_ && pressed_ >= 0 && pressed_ < in_.rows.size() && std::abs(moved.x()) > 8 &&
      std::abs(moved.x()) > std::abs(moved.y())) {
    swiping_ = in_.rows[pressed_].key;
    swipeX_ = pressAt_.x();
    samples_.clear();
    trackSwipe(swipeX_, stamp);
    swipe_->dragStart(swiping_);
  }
  if (!swiping_.isEmpty()) {
    const double dx = at.x() - swipeX_;
    swipeX_ = at.x();
    trackSwipe(swipeX_, stamp);
    swipe_->dragUpdate(swiping_, dx);
    return true;
  }
  // A finger moving down more than sideways pans the list.
  if (pans && !panning_ && std::abs(moved.y()) > 8) {
    panning_ = true;
    pressed_ = -1;
    panY_ = pressAt_.y();
  }
  if (panning_) {
    scrollTo(scroll_ - (at.y() - panY_));
    panY_ = at.y();
    return true;
  }
  return false;
}

void ChatListView::trackSwipe(double x, quint64 at) {
  samples_.append({at, x});
  while (samples_.size() > 2 && at - samples_.front().at > 100) samples_.removeFirst();
}

// px/s over the last 100 ms of movement; a pointer that stood still
// before its release flings nothing.
double ChatListView::swipeVelocity(quint64 releasedAt) const {
  if (samples_.size() < 2) return 0;
  const Sample& last = samples_.back();
  if (releasedAt > last.at + 40) return 0;
  const Sample& first = samples_.front();
  const double span = double(last.at - first.at);
  return span > 0 ? (last.x - first.x) / span * 1000 : 0;
}

void ChatListView::endWheelSwipe() {
  wheelEnd_.stop();
  const QString key = std::exchange(wheelSwipe_, QString());
  if (key.isEmpty()) return;
  const quint64 last = samples_.isEmpty() ? 0 : samples_.back().at;
  swipe_->dragEnd(key, swipeVelocity(last));
  samples_.clear();
}

bool ChatListView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return touched(static_cast<QTouchEvent*>(e));
    default:
      break;
  }
  // Escape reaches an open row before any window shortcut takes it.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape && !swipe_->openKey().isEmpty()) {
      e->accept();
      return true;
    }
  }
  return ZkWidget::event(e);
}

void ChatListView::leaveEvent(QEvent*) {
  updateRow(hover_);
  hover_ = -1;
}

void ChatListView::mousePressEvent(QMouseEvent* e) {
  // Secondary clicks reach the menu through the long-press wrapper.
  pointerPressed(e->position() / scale(), e->button() == Qt::LeftButton);
}

void ChatListView::menuAt(QPointF global) {
  // The finger that held the row for its menu moves nothing afterwards.
  pressed_ = -1;
  touchId_.reset();
  panning_ = false;
  const int row = rowAt(mapFromGlobal(global) / scale());
  if (row < 0 || !in_.onMenu) return;
  in_.onMenu(in_.rows[row].key, QRect(global.toPoint(), QSize(1, 1)));
}

void ChatListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    pointerReleased(e->position() / scale(), e->timestamp());
    return;
  }
  pressed_ = -1;
}

void ChatListView::pointerPressed(QPointF at, bool primary) {
  pressAt_ = at;
  swiping_.clear();
  panning_ = false;
  pressed_ = primary ? rowAt(pressAt_) : -1;
}

void ChatListView::pointerReleased(QPointF at, quint64 stamp) {
  panning_ = false;
  if (!swiping_.isEmpty()) {
    const QString key = std::exchange(swiping_, QString());
    pressed_ = -1;
    swipe_->dragEnd(key, swipeVelocity(stamp));
    samples_.clear();
    return;
  }
  const int row = rowAt(at);
  if (row >= 0 && row == pressed_) {
    pressed_ = -1;
    const QString key = in_.rows[row].key;
    // An open row: its buttons act once it sprang shut; a click on the
    // row itself only closes it.
    if (const QString word = buttonAt(row, at); !word.isEmpty()) {
      QPointer<ChatListView> self(this);
      swipe_->closeThen(key, [self, key, word] {
        if (self && self->in_.onAction) self->in_.onAction(key, word);
      });
      return;
    }
    if (swipe_->offset(key) > ChatSwipe::kCovered) {
      swipe_->tapCovered(key);
      return;
    }
    if (in_.onOpen) in_.onOpen(key);
    return;
  }
  pressed_ = -1;
}

bool ChatListView::touched(QTouchEvent* e) {
  if (e->type() == QEvent::TouchCancel) {
    // The system took the touch: a swipe settles where its offset says.
    if (!swiping_.isEmpty()) swipe_->dragEnd(std::exchange(swiping_, QString()), 0);
    samples_.clear();
    touchId_.reset();
    pressed_ = -1;
    panning_ = false;
    return true;
  }
  // One finger drives the list; the others are ignored until it lifts.
  for (const QEventPoint& point : e->points()) {
    const QPointF at = mapFromGlobal(point.globalPosition()) / scale();
    if (point.state() == QEventPoint::Pressed) {
      if (touchId_) continue;
      touchId_ = point.id();
      pointerPressed(at, true);
      continue;
    }
    if (!touchId_ || *touchId_ != point.id()) continue;
    if (point.state() == QEventPoint::Updated) {
      pointerMoved(at, e->timestamp(), true);
    } else if (point.state() == QEventPoint::Released) {
      touchId_.reset();
      pointerReleased(at, e->timestamp());
    }
  }
  e->accept();
  return true;
}

void ChatListView::focusInEvent(QFocusEvent*) {
  if (focus_ < 0 && !in_.rows.isEmpty()) focus_ = std::clamp(rowAt(QPointF(0, 0)), 0, int(in_.rows.size()) - 1);
  updateRow(focus_);
}

void ChatListView::focusOutEvent(QFocusEvent*) { updateRow(focus_); }

void ChatListView::focusKey(const QString& key) {
  for (int i = 0; i < in_.rows.size(); ++i) {
    if (in_.rows[i].key != key) continue;
    moveFocus(i);
    setFocus(Qt::OtherFocusReason);
    return;
  }
}

// ---------------------------------------------------------------- ChatList

namespace {

// The list field's Escape: a field holding text is emptied and keeps the
// focus; an empty one gives the focus up. Either way the key stops here.
class SearchEscape : public QObject {
 public:
  SearchEscape(QLineEdit* field, std::function<void()> cleared) : QObject(field), field_(field), cleared_(std::move(cleared)) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Escape) return false;
    if (!field_->text().isEmpty()) {
      field_->clear();
      cleared_();
    } else {
      field_->clearFocus();
    }
    return true;
  }

 private:
  QLineEdit* field_;
  std::function<void()> cleared_;
};

}  // namespace

ChatList::ChatList(QWidget* parent, TimerSource& timers) : ZkWidget(parent) {
  setObjectName(QStringLiteral("chatListTab"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  header_ = new Header(this);
  search_ = new ZkTextField(L(QStringLiteral("搜索")), std::nullopt, this);
  search_->setObjectName(QStringLiteral("listSearch"));
  new SearchEscape(search_, [this] {
    if (in_.onClearQuery) in_.onClearQuery();
  });
  alerts_ = new QWidget(this);
  alerts_->setObjectName(QStringLiteral("alertsOffSlot"));
  auto* alertsBox = new QVBoxLayout(alerts_);
  alertsBox->setContentsMargins(0, 0, 0, 0);
  view_ = new ChatListView(this);
  // A touch held on a row, or a secondary click, opens the row's menu at
  // the pointer.
  auto at = std::make_shared<QPointF>();
  QvLongPress::Handlers press;
  press.onLongPressStart = [at](QPointF global) { *at = global; };
  press.onLongPress = [this, at] { view_->menuAt(*at); };
  press.onRightClick = [this](QPointF global, QPointF) { view_->menuAt(global); };
  longPress_ = new QvLongPress(view_, std::move(press), this, timers);
  auto* searchRow = new QWidget(this);
  auto* searchBox = new QVBoxLayout(searchRow);
  searchBox->setContentsMargins(px(12), px(2), px(12), px(6));
  searchBox->addWidget(search_);
  box->addWidget(header_);
  box->addWidget(searchRow);
  box->addWidget(alerts_);
  box->addWidget(longPress_, 1);
  // Tab order: search field, list, then whatever follows the tab body.
  setTabOrder(search_, view_);
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (in_.onQuery) in_.onQuery(text);
  });
}

void ChatList::setInputs(Inputs in) {
  in_ = std::move(in);
  Header::Inputs h;
  h.title = L(QStringLiteral("聊天"));
  h.subtitle = in_.ownName;
  h.link = in_.link;
  h.onRetry = in_.onRetry;
  h.onAddFriend = in_.onAddFriend;
  h.onScan = in_.onScan;
  h.onCreateGroup = in_.onCreateGroup;
  h.onCreateChannel = in_.onCreateChannel;
  h.onDownloads = in_.onDownloads;
  h.hasDownloads = in_.hasDownloads;
  header_->setInputs(std::move(h));
  if (search_->text() != in_.query) search_->setText(in_.query);
  ChatListView::Inputs list = in_.list;
  if (!list.onAction) list.onAction = in_.onAction;
  list.trimmedQuery = in_.query.trimmed();
  list.searching = list.searchBelow && !list.trimmedQuery.isEmpty();
  view_->setInputs(std::move(list));
}
