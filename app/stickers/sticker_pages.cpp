// The store page, the sheet of one pack and the report of a pack.
#include "stickers/sticker_pages.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/owner_scope.h"
#include "core/ports/url_opener.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_style.h"
#include "kit/zk_tip.h"
#include "media/editing_views.h"
#include "social/report_dialog.h"
#include "social/social_api.h"
#include "stickers/sticker_editor_parts.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_shelf.h"
#include "stickers/sticker_view.h"

using l10n::L;
using sticker_pages::PackAction;

namespace sticker_pages {

// Rethrows the stored exception to get its type back: a ChatApiException shows its own message,
// while a null pointer or any other type falls through to the general network text.
QString errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ChatApiException& e) {
    return e.message;
  } catch (...) {
  }
  return L(QStringLiteral("网络异常，请检查"));
}

// The first match wins, so an official pack that is also mine reads as official. The number is
// pack.count, not the length of the stickers list.
QString packLine(const StickerPack& pack) {
  QString line = L(QStringLiteral("%s 个表情")).replace(QStringLiteral("%s"), QString::number(pack.count));
  if (pack.official) return line + QStringLiteral(" · ") + L(QStringLiteral("官方"));
  if (pack.fromTelegram()) return line + QStringLiteral(" · ") + L(QStringLiteral("来自 Telegram"));
  if (pack.mine) return line + QStringLiteral(" · ") + L(QStringLiteral("我创建的"));
  return line;
}

// A credit name takes the place of the origin that packLine would add; the count stays in both.
QString storeSubtitle(const StickerPack& pack) {
  if (pack.credit.name.isEmpty()) return packLine(pack);
  return L(QStringLiteral("%s 个表情")).replace(QStringLiteral("%s"), QString::number(pack.count)) +
         QStringLiteral(" · ") + pack.credit.name;
}

// One preview per 64 units, held between 5 and 8: 336 gives 5.25 and so 5, while 600 gives 9 and
// is cut to 8. StoreRow divides by the result, so the lower bound matters.
int previewCount(double rowWidth) { return std::clamp(static_cast<int>(std::floor(rowWidth / 64)), 5, 8); }

// Four columns at least, however narrow the sheet; 624 / 72 = 8.67 makes 8.
int sheetColumns(double width) { return std::max(4, static_cast<int>(std::floor(width / 72))); }

// Lets through only http and https addresses that name a host. A relative path has no scheme and a
// mailto: address has another one, so both are refused.
bool opensCreditUrl(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

// A yes from the shelf is final. A no falls back on the flag the pack itself carries, and an unset
// flag counts as not installed.
bool installed(const StickerShelf& shelf, const std::optional<StickerPack>& pack) {
  if (!pack) return false;
  if (shelf.has(pack->id)) return true;
  return pack->installed.value_or(false);
}

// My own pack can be added while it is not installed and edited once it is; removal is offered
// only for packs of others.
PackAction actionFor(const std::optional<StickerPack>& pack, bool installed) {
  if (!pack) return PackAction::none;
  if (pack->mine && installed) return PackAction::edit;
  return installed ? PackAction::remove : PackAction::add;
}

}  // namespace sticker_pages

namespace {

const QvTheme& current() { return *app_theme::currentTheme(); }

// Each value takes the first %s still in the text. Values beyond the placeholders are dropped, and
// placeholders beyond the values stay as they are.
QString filled(QString text, const QStringList& values) {
  for (const QString& v : values) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, v);
  }
  return text;
}

// A turning progress ring of a given diameter.
class Ring : public ZkWidget {
 public:
  Ring(double size, QColor color = QColor(), QWidget* parent = nullptr)
      : ZkWidget(parent), size_(size), color_(color) {
    setObjectName(QStringLiteral("stickerRing"));
    setFixedSize(px(size), px(size));
    // Being a child of the ring, the timer ends with it. Steps of 0.06 every 50 ms make a full
    // turn in about 0.83 s.
    auto* turner = new QTimer(this);
    turner->setInterval(50);
    connect(turner, &QTimer::timeout, this, [this] {
      turn_ = std::fmod(turn_ + 0.06, 1.0);
      update();
    });
    turner->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const QColor c = color_.isValid() ? color_ : Zk::accent(current());
    // The radius ends two units inside the edge: a ring of 24 is centred at 12 with radius 10.
    editing_views::paintSpinner(sp.p, QPointF(size_ / 2, size_ / 2), size_ / 2 - 2, turn_, c);
  }

 private:
  double size_;
  QColor color_;
  double turn_ = 0;
};

// One line or a wrapped paragraph of painted plain text.
class Text : public ZkWidget {
 public:
  Text(QString text, double size, int weight, QColor color, Qt::Alignment align = Qt::AlignLeft, bool wrap = true,
       std::function<void()> onTap = {})
      : text_(std::move(text)), size_(size), weight_(weight), color_(color), align_(align), wrap_(wrap),
        onTap_(std::move(onTap)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (onTap_) setCursor(Qt::PointingHandCursor);
  }
  const QString& text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  // Has to measure with the same font, scale and wrapping as paintEvent draws with, or wrapped
  // lines get cut off. A text that does not wrap is one line high at any width.
  int heightForWidth(int w) const override {
    const QFontMetricsF m(zk_style::font(size_ * scale(), weight_));
    if (!wrap_) return static_cast<int>(std::ceil(m.lineSpacing())) + 2;
    // The height of 10000 only leaves the paragraph room to grow; the rectangle that comes back is
    // the space really used.
    const QRectF r = m.boundingRect(QRectF(0, 0, std::max(1, w), 10000), Qt::TextWordWrap, text_);
    return static_cast<int>(std::ceil(r.height())) + 2;
  }
  QSize sizeHint() const override { return QSize(px(200), heightForWidth(px(200))); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(zk_style::font(size_ * scale(), weight_));
    p.setPen(color_);
    if (wrap_) {
      p.drawText(rect(), Qt::TextWordWrap | align_ | Qt::AlignTop, text_);
    } else {
      // Elided on each paint, so the cut follows the present width while text() keeps the full
      // string.
      const QString shown = p.fontMetrics().elidedText(text_, Qt::ElideRight, width());
      p.drawText(rect(), align_ | Qt::AlignVCenter, shown);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press dragged off the text before release does nothing.
    if (onTap_ && rect().contains(e->position().toPoint())) onTap_();
  }

 private:
  QString text_;
  double size_;
  int weight_;
  QColor color_;
  Qt::Alignment align_;
  bool wrap_;
  std::function<void()> onTap_;
};

// The store's large card: a toned icon tile over a label of two lines.
class BigAction : public QAbstractButton {
 public:
  BigAction(zk_icons::Icon icon, QString label, ZkTone tone, std::function<void()> onTap)
      : icon_(icon), tone_(tone) {
    setText(std::move(label));
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("stickerBigAction"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 104 units hold the label, which starts at 56 and has 40 for its two lines, with 8 left
    // below.
    setFixedHeight(static_cast<int>(std::lround(104 * ZkRoute::scale())));
    if (onTap) connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    // The painter works in unscaled units, so the pixel size is divided by the scale first. The
    // half-unit inset keeps the border inside the widget.
    const QRectF r(0.5, 0.5, width() / k - 1, height() / k - 1);
    // Only the dark theme gets an outline; a width of 1 / k comes out as one pixel after scaling.
    sp.p.setPen(current().dark ? QPen(Zk::line(current()), 1 / k) : QPen(Qt::NoPen));
    sp.p.setBrush(Zk::card(current()));
    sp.p.drawRoundedRect(r, 16, 16);
    ZkTile::paintTile(sp.p, QRectF(14, 14, 36, 36), icon_, tone_);
    sp.p.setFont(zk_style::font(14, 600));
    sp.p.setPen(Zk::ink(current()));
    sp.p.drawText(QRectF(14, 56, r.width() - 28, 40), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
  }

 private:
  zk_icons::Icon icon_;
  ZkTone tone_;
};

// A row's add or remove pill; a change of state fades over 180 ms.
class Pill : public QAbstractButton {
 public:
  explicit Pill(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("stickerPill"));
    setCursor(Qt::PointingHandCursor);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(180);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  // Takes the state to show and fades only when installed really changes. Calling it again with
  // the same values is harmless, which StickerStorePage::restate relies on, as it calls this for
  // every row.
  void setState(bool installed, bool inFlight) {
    setEnabled(!inFlight);
    setText(installed ? L(QStringLiteral("已添加")) : L(QStringLiteral("添加")));
    if (installed != installed_) {
      was_ = installed_;
      installed_ = installed;
      // The first call sets the starting state, so a row built for an installed pack shows at once
      // without a fade.
      if (known_) fade_->start();
    }
    known_ = true;
    inFlight_ = inFlight;
    update();
  }
  bool installedLook() const { return installed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    // Outside a running fade the new look is painted alone at full strength.
    const double t = fade_->state() == QAbstractAnimation::Running ? fade_->currentValue().toDouble() : 1.0;
    // The old look fades out beneath the new one: 45 ms into the 180 the two stand at 0.75 and
    // 0.25 under linear easing, the default of QVariantAnimation.
    if (t < 1) paintLook(sp.p, was_, 1 - t);
    paintLook(sp.p, installed_, t);
  }

 private:
  void paintLook(QPainter& p, bool installed, double opacity) {
    const double k = ZkRoute::scale();
    const QRectF r(0.5, 0.5, width() / k - 1, height() / k - 1);
    // A pill in flight is disabled but keeps full strength, so that only one disabled for another
    // reason looks dimmed.
    p.setOpacity(opacity * (isEnabled() || inFlight_ ? 1.0 : 0.5));
    p.setFont(zk_style::font(13, 600));
    if (installed) {
      p.setPen(QPen(Zk::line(current()), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      zk_icons::paint(p, zk_icons::Icon::check, QRectF(10, (r.height() - 14) / 2, 14, 14), Zk::sub(current()));
      p.setPen(Zk::sub(current()));
      p.drawText(r.adjusted(22, 0, 0, 0), Qt::AlignCenter, L(QStringLiteral("已添加")));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::accent(current()));
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      if (inFlight_) {
        // The phase is a constant, so this arc stands still until the state changes.
        editing_views::paintSpinner(p, r.center(), 7, 0.25, Qt::white);
      } else {
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, L(QStringLiteral("添加")));
      }
    }
    p.setOpacity(1);
  }

  QVariantAnimation* fade_;
  bool installed_ = false;
  bool was_ = false;
  bool known_ = false;
  bool inFlight_ = false;
};

// One pack of the store: title, subtitle, pill and a strip of stickers.
class StoreRow : public ZkWidget {
 public:
  // endpoints is kept by reference and must outlive the row, because resizeEvent creates views
  // from it later. The pack is copied, so the row does not depend on the page's lists.
  StoreRow(const Endpoints& endpoints, const StickerPack& pack, std::function<void()> onToggle,
           std::function<void()> onOpen)
      : endpoints_(endpoints), pack_(pack), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("stickerStoreRow"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pill_ = new Pill(this);
    connect(pill_, &QAbstractButton::clicked, this, std::move(onToggle));
  }
  const StickerPack& pack() const { return pack_; }
  Pill* pill() const { return pill_; }
  void setState(bool installed, bool inFlight) { pill_->setState(installed, inFlight); }
  int shownPreviews() const { return static_cast<int>(strip_.size()); }

  bool hasHeightForWidth() const override { return true; }
  // Adds up what the row stacks: 12 above, 22 title, 18 subtitle, 8 gap, the strip and 10 below.
  // At 360 units inner is 336, five previews are 67.2 each, and the row is 137.2 high. resizeEvent
  // and paintEvent use the same numbers, so they have to change together.
  int heightForWidth(int w) const override {
    const double inner = w / scale() - 24;
    return px(12 + 22 + 18 + 8 + inner / sticker_pages::previewCount(inner) + 10);
  }
  QSize sizeHint() const override { return QSize(px(360), heightForWidth(px(360))); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkWidget::resizeEvent(e);
    const double k = scale();
    const double w = width() / k;
    pill_->setGeometry(QRectF((w - 12 - 84) * k, 14 * k, 84 * k, 32 * k).toRect());
    const double inner = w - 24;
    const int n = sticker_pages::previewCount(inner);
    // Packs that bring no preview list show the first of their stickers instead.
    const QList<Sticker>& source = pack_.preview.isEmpty() ? pack_.stickers : pack_.preview;
    const int shown = static_cast<int>(std::min<qsizetype>(n, source.size()));
    // Divides by the places in the strip, not by the stickers shown, so a pack of two gets
    // previews as large as those of the rows around it.
    const double side = inner / n;
    // A StickerView gets its size when it is made, so a new side means new views. A resize that
    // leaves the width alone computes the same side and keeps them.
    if (shown != static_cast<int>(strip_.size()) || side != side_) {
      qDeleteAll(strip_);
      strip_.clear();
      for (int i = 0; i < shown; ++i) {
        auto* view = new StickerView(endpoints_, source[i], side - 8, true, this);
        view->show();
        strip_.append(view);
      }
      side_ = side;
    }
    for (int i = 0; i < static_cast<int>(strip_.size()); ++i) {
      // 60 is where title and subtitle end, 12 + 22 + 18 + 8; the 4 on each side make up for the
      // view being 8 smaller than its place.
      strip_[i]->setGeometry(QRectF((12 + i * side + 4) * k, (60 + 4) * k, (side - 8) * k, (side - 8) * k).toRect());
    }
  }
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const double w = width() / scale();
    sp.p.setFont(zk_style::font(16, 600));
    sp.p.setPen(Zk::ink(current()));
    // 96 keeps the text clear of the pill: 84 for its width and 12 between the two.
    const QRectF title(12, 12, w - 24 - 96, 22);
    sp.p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                  QFontMetricsF(sp.p.font()).elidedText(pack_.shownTitle(), Qt::ElideRight, title.width()));
    sp.p.setFont(zk_style::font(13));
    sp.p.setPen(Zk::sub(current()));
    const QRectF sub(12, 34, w - 24 - 96, 18);
    sp.p.drawText(sub, Qt::AlignLeft | Qt::AlignVCenter,
                  QFontMetricsF(sp.p.font()).elidedText(sticker_pages::storeSubtitle(pack_), Qt::ElideRight,
                                                        sub.width()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onOpen_) onOpen_();
  }

 private:
  const Endpoints& endpoints_;
  StickerPack pack_;
  std::function<void()> onOpen_;
  Pill* pill_;
  QList<StickerView*> strip_;
  double side_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- store

StickerStorePage::StickerStorePage(std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                   std::optional<sticker_pages::Send> onSend, QWidget* parent)
    : ZkWidget(parent), shelf_(std::move(shelf)), social_(social), onSend_(std::move(onSend)) {
  setObjectName(QStringLiteral("stickerStore"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* mine = new sticker_editor_parts::TextPress(L(QStringLiteral("我的表情")), Zk::accent(current()));
  mine->setObjectName(QStringLiteral("stickerMyStickers"));
  zk_tip::set(mine, L(QStringLiteral("我的表情")));
  connect(mine, &QAbstractButton::clicked, this, [this] {
    // Outside a PageStack the button does nothing.
    if (PageStack* stack = PageStack::of(this)) stack->push(new MyStickersPage(shelf_, social_, onSend_));
  });
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("表情包")); }, [this] { PageStack::closePage(this); },
                           {mine}, this);
  outer->addWidget(bar);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  // The viewport gets the wheel events that eventFilter counts.
  scroll_->viewport()->installEventFilter(this);
  outer->addWidget(scroll_, 1);
  if (shelf_) connect(shelf_.get(), &StickerShelf::changed, this, &StickerStorePage::restate);
  // Comes last because it needs scroll_. With no list yet it shows the ring; the loading itself
  // waits for showEvent.
  rebuild();
}

StickerStorePage::~StickerStorePage() = default;

void StickerStorePage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // Only the first show loads; coming back to the page keeps the lists it has.
  if (std::exchange(started_, true)) return;
  reload();
}

void StickerStorePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void StickerStorePage::restyle() { rebuild(); }

// A wheel pulled down past the top of the list reloads, as a pull-down
// does on a touch screen.
bool StickerStorePage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == scroll_->viewport() && e->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(e);
    // Only wheel turns upwards at the very top add up; a turn down, or one made further down the
    // list, starts the count again.
    if (scroll_->verticalScrollBar()->value() == 0 && wheel->angleDelta().y() > 0) {
      pull_ += wheel->angleDelta().y();
      // A common wheel notch is 120, so two notches reload.
      if (pull_ >= 240 && !reloading_) {
        pull_ = 0;
        reload();
      }
    } else {
      pull_ = 0;
    }
  }
  return ZkWidget::eventFilter(watched, e);
}

// Fetches both store lists. One reload runs at a time, and the local shelf pointer holds the shelf
// through the wait even if the page goes.
QCoro::Task<void> StickerStorePage::reload() {
  if (reloading_ || !shelf_) co_return;
  const QPointer<StickerStorePage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  reloading_ = true;
  // With a list on screen this puts the ring above it. Without one, the page keeps the status box
  // it already shows.
  if (official_) rebuild();
  std::optional<std::pair<QList<StickerPack>, QList<StickerPack>>> lists;
  std::exception_ptr failure;
  try {
    auto asking = shelf->api().store();
    lists = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  // The page may have been closed during the wait, so no member may be touched before this test.
  if (!self) co_return;
  reloading_ = false;
  if (lists) {
    featured_ = std::move(lists->first);
    official_ = std::move(lists->second);
    error_.clear();
  } else {
    // The lists are left alone, so a failed refresh still shows the earlier ones; rebuild shows
    // error_ only while there is no official list.
    error_ = sticker_pages::errorText(failure);
  }
  rebuild();
}

// Adds or removes one pack. The pack comes by value, so it lasts through the wait even if a
// rebuild deletes the row that was pressed. inFlight_ turns away a second press for the same ID,
// while other packs can go on side by side.
QCoro::Task<void> StickerStorePage::toggle(StickerPack pack) {
  if (!shelf_ || inFlight_.contains(pack.id)) co_return;
  const QPointer<StickerStorePage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  inFlight_.insert(pack.id);
  restate();
  std::exception_ptr failure;
  try {
    // Asks the shelf at this moment rather than the pill, whose look may be older.
    if (shelf->has(pack.id)) {
      auto removing = shelf->uninstall(pack.id);
      co_await std::move(removing);
    } else {
      auto adding = shelf->install(pack);
      co_await std::move(adding);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Taken out on success and failure alike, or the pill would stay disabled.
  inFlight_.remove(pack.id);
  restate();
  if (failure) zk_style::showCenterToast(this, sticker_pages::errorText(failure));
}

// Makes a row and records it in rows_, where restate and pill look for it. The callbacks hold
// copies of the pack and a guarded page pointer, so they do not rely on the lists that reload
// replaces.
QWidget* StickerStorePage::rowOf(const StickerPack& pack) {
  const QPointer<StickerStorePage> self(this);
  auto* row = new StoreRow(
      social_.line().endpoints(), pack, [self, pack] { if (self) self->toggle(pack); },
      [self, pack] {
        if (self) showStickerPack(self, self->shelf_, self->social_, StickerPackOpen{{}, {}, pack, self->onSend_});
      });
  // Read from the page's own state, so a row made anew in the middle of an install still shows it
  // in flight.
  row->setState(shelf_ && shelf_->has(pack.id), inFlight_.contains(pack.id));
  rows_.append(row);
  return row;
}

// Updates the pills in place without making rows anew, which keeps the fades and the scroll
// position. A pack listed under both headings has both its rows updated.
void StickerStorePage::restate() {
  for (const QPointer<QWidget>& w : std::as_const(rows_)) {
    // The cast holds because rowOf is the only one to fill rows_, and with StoreRow objects.
    auto* row = static_cast<StoreRow*>(w.data());
    if (row) row->setState(shelf_ && shelf_->has(row->pack().id), inFlight_.contains(row->pack().id));
  }
}

// Builds the whole list anew from official_, featured_, error_ and reloading_, and swaps it in at
// the end. Those members have to be up to date before the call.
void StickerStorePage::rebuild() {
  // Read first, because setWidget below deletes the content this position belongs to.
  const int at = scroll_->verticalScrollBar()->value();
  rows_.clear();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("stickerStoreList"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(px(4), px(8), px(4), px(16));
  column->setSpacing(px(8));
  // This ring stands for a refresh over a list already shown; the first load has its own ring in
  // the box below.
  if (reloading_ && official_) column->addWidget(new Ring(24), 0, Qt::AlignHCenter);

  const QPointer<StickerStorePage> self(this);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(px(12), 0, px(12), 0);
  actions->setSpacing(px(12));
  actions->addWidget(new BigAction(zk_icons::Icon::camera, L(QStringLiteral("创建表情包")), ZkTone::blue, [self] {
    if (self) createStickerPack(self, self->shelf_, self->social_);
  }));
  actions->addWidget(
      new BigAction(zk_icons::Icon::download, L(QStringLiteral("导入 Telegram 表情包")), ZkTone::teal, [self] {
        if (self) importTelegramPack(self, self->shelf_, self->social_);
      }));
  column->addLayout(actions);

  // Three cases: no answer yet gives the ring or the error with a retry button, a list with packs
  // gives a group, and an empty list gives no heading at all.
  if (!official_) {
    auto* box = new QWidget;
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, px(16), 0, px(16));
    if (error_.isEmpty()) {
      inner->addWidget(new Ring(24), 0, Qt::AlignHCenter);
    } else {
      inner->addWidget(new Text(error_, 14, 400, Zk::sub(current()), Qt::AlignHCenter));
      auto* retry = new sticker_editor_parts::TextPress(L(QStringLiteral("重试")), Zk::accent(current()));
      retry->setObjectName(QStringLiteral("stickerStoreRetry"));
      connect(retry, &QAbstractButton::clicked, this, [self] {
        if (self) self->reload();
      });
      inner->addWidget(retry, 0, Qt::AlignHCenter);
      retry_ = retry;
    }
    column->addWidget(new ZkGroup({box}, L(QStringLiteral("官方热门"))));
  } else if (!official_->isEmpty()) {
    QList<QWidget*> rows;
    // Official rows come before featured ones in rows_, so pill() finds the official row of a pack
    // that is in both.
    for (const StickerPack& pack : std::as_const(*official_)) rows << rowOf(pack);
    column->addWidget(new ZkGroup(rows, L(QStringLiteral("官方热门")), 12));
  }
  if (!featured_.isEmpty()) {
    QList<QWidget*> rows;
    for (const StickerPack& pack : std::as_const(featured_)) rows << rowOf(pack);
    column->addWidget(new ZkGroup(rows, L(QStringLiteral("推荐")), 12));
  }
  auto* note = new Text(L(QStringLiteral("官方表情包的美术来自 Microsoft Fluent Emoji（MIT 许可）和 Google Noto Emoji "
                                         "Animation（CC BY 4.0 许可）。")),
                        12, 400, Zk::sub(current()), Qt::AlignLeft, true, [self] {
                          // The note doubles as the way to the credits page, which takes a null
                          // opener when there is no shelf.
                          if (!self) return;
                          if (PageStack* stack = PageStack::of(self)) {
                            stack->push(new StickerCreditsPage(self->social_.line().endpoints(),
                                                               self->shelf_ ? self->shelf_->urls() : nullptr));
                          }
                        });
  note->setObjectName(QStringLiteral("stickerArtNote"));
  note->setContentsMargins(px(16), 0, px(16), 0);
  auto* noteBox = new QWidget;
  auto* noteRow = new QHBoxLayout(noteBox);
  noteRow->setContentsMargins(px(16), 0, px(16), 0);
  noteRow->addWidget(note);
  column->addWidget(noteBox);
  column->addStretch(1);
  scroll_->setWidget(content);  // the old list goes with it
  content_ = content;
  scroll_->verticalScrollBar()->setValue(at);
}

// The first row with the ID, or null when the pack has none.
QAbstractButton* StickerStorePage::pill(const QString& packID) const {
  for (const QPointer<QWidget>& w : rows_) {
    auto* row = static_cast<StoreRow*>(w.data());
    if (row && row->pack().id == packID) return row->pill();
  }
  return nullptr;
}

QAbstractButton* StickerStorePage::retryButton() const { return retry_; }

QStringList StickerStorePage::rowIDs() const {
  QStringList out;
  for (const QPointer<QWidget>& w : rows_) {
    if (w) out << static_cast<StoreRow*>(w.data())->pack().id;
  }
  return out;
}

// ---------------------------------------------------------------- sheet

namespace {

// The sheet's surface: top corners of 18 with the drag handle.
class SheetBox : public ZkWidget {
 public:
  explicit SheetBox(QWidget* parent) : ZkWidget(parent) { setObjectName(QStringLiteral("stickerPackSheet")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const double w = width() / scale(), h = height() / scale();
    QPainterPath path;
    // The path runs 18 past the bottom edge, so the lower corners fall outside the widget and only
    // the upper ones look round.
    path.addRoundedRect(QRectF(0, 0, w, h + 18), 18, 18);
    sp.p.setPen(Qt::NoPen);
    sp.p.setBrush(Zk::surface(current()));
    sp.p.drawPath(path);
    sp.p.setBrush(Zk::line(current()));
    // Ends at 12, within the top margin of 18 that rebuild sets, so the header never covers it.
    sp.p.drawRoundedRect(QRectF((w - 36) / 2, 8, 36, 4), 2, 2);
  }
};

// A round icon button of the header.
class IconPress : public QAbstractButton {
 public:
  IconPress(zk_icons::Icon icon, QString tip, QWidget* parent = nullptr) : QAbstractButton(parent), icon_(icon) {
    zk_tip::set(this, tip);
    setCursor(Qt::PointingHandCursor);
    const int side = static_cast<int>(std::lround(40 * ZkRoute::scale()));
    setFixedSize(side, side);
  }
  // Drawn as three dots when no icon fits: the menu's ellipsis.
  bool dots = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    const QColor c = isEnabled() ? Zk::ink(current()) : Zk::faint(current());
    if (dots) {
      sp.p.setPen(Qt::NoPen);
      sp.p.setBrush(c);
      // Dots at 14, 20 and 26, centred in the button's 40 units.
      for (int i = -1; i <= 1; ++i) sp.p.drawEllipse(QPointF(20 + i * 6, 20), 2, 2);
    } else {
      zk_icons::paint(sp.p, icon_, QRectF(10, 10, 20, 20), c);
    }
  }

 private:
  zk_icons::Icon icon_;
};

// The sheet's wide button in one of its three looks.
class ActionPress : public QAbstractButton {
 public:
  // Look and busy state are fixed for the button's life; the sheet makes a new one in each
  // rebuild.
  ActionPress(PackAction kind, QString label, bool busy) : kind_(kind), busy_(busy) {
    setText(std::move(label));
    setObjectName(QStringLiteral("stickerPackAction"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(static_cast<int>(std::lround(48 * ZkRoute::scale())));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    const QRectF r(0.5, 0.5, width() / k - 1, height() / k - 1);
    // A busy button is disabled too, but keeps its full strength.
    sp.p.setOpacity(isEnabled() || busy_ ? 1.0 : 0.5);
    QColor ink = Qt::white;
    if (kind_ == PackAction::edit) {
      QColor tonal = Zk::accent(current());
      tonal.setAlphaF(0.14);
      sp.p.setPen(Qt::NoPen);
      sp.p.setBrush(tonal);
      ink = Zk::accent(current());
    } else if (kind_ == PackAction::remove) {
      sp.p.setPen(QPen(Zk::danger(), 1));
      sp.p.setBrush(Qt::NoBrush);
      ink = Zk::danger();
    } else {
      sp.p.setPen(Qt::NoPen);
      sp.p.setBrush(Zk::accent(current()));
    }
    sp.p.drawRoundedRect(r, 12, 12);
    // Only adding swaps the label for an arc; a removal under way keeps its text.
    if (busy_ && kind_ == PackAction::add) {
      editing_views::paintSpinner(sp.p, r.center(), 9, 0.25, Qt::white);
      return;
    }
    sp.p.setFont(zk_style::font(15, 600));
    sp.p.setPen(ink);
    sp.p.drawText(r, Qt::AlignCenter, text());
  }

 private:
  PackAction kind_;
  bool busy_;
};

// The grid's scroller asks for the grid's whole height, so the sheet grows
// with its pack; below that it keeps one row and scrolls the rest.
class GridScroll : public QScrollArea {
 public:
  explicit GridScroll(int row) : row_(row) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // QScrollArea limits its own height hint to some lines of text, which would cut a large pack
  // short, so the grid's height replaces it. The grid needs its fixed height before the sheet is
  // laid out.
  QSize sizeHint() const override { return QSize(QScrollArea::sizeHint().width(), content()); }
  // Lets the layout squeeze the grid down to one row, so that header and button stay visible in a
  // low window. A grid lower than that asks for no more than it has.
  QSize minimumSizeHint() const override { return QSize(0, std::min(content(), row_)); }

 private:
  int content() const { return widget() ? widget()->height() : 0; }
  int row_;
};

// One sticker of the grid.
class Cell : public QAbstractButton {
 public:
  Cell(const Endpoints& endpoints, const Sticker& sticker, double extent, QWidget* parent)
      : QAbstractButton(parent) {
    setObjectName(QStringLiteral("stickerPackCell"));
    setCursor(Qt::PointingHandCursor);
    const double k = ZkRoute::scale();
    setFixedSize(static_cast<int>(extent * k), static_cast<int>(extent * k));
    view_ = new StickerView(endpoints, sticker, extent - 10, true, this);
    // Five units free on each side, matching the extent - 10 given to the view.
    view_->setGeometry(QRectF(5 * k, 5 * k, (extent - 10) * k, (extent - 10) * k).toRect());
    // Without this the view would lie over the button and could take its clicks.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Nothing is painted at rest, so the sheet's surface shows through.
    if (!isDown() && !underMouse()) return;
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    sp.p.setPen(Qt::NoPen);
    sp.p.setBrush(Zk::hoverWash(current()));
    sp.p.drawRoundedRect(QRectF(0, 0, width() / k, height() / k), 12, 12);
  }

 private:
  StickerView* view_;
};

}  // namespace

StickerPackSheet::StickerPackSheet(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                   StickerPackOpen open)
    : ZkRoute(context, Options{Qt::transparent, true, 180, false}),
      context_(context),
      shelf_(std::move(shelf)),
      social_(social),
      open_(std::move(open)) {
  setObjectName(QStringLiteral("stickerPackRoute"));
  // A known pack without stickers, such as one from a listing, is not shown yet; the ring stands
  // in until load() brings the full one.
  if (open_.known && !open_.known->stickers.isEmpty()) pack_ = open_.known;
  box_ = new SheetBox(this);
  addBox(box_);
  column_ = new QVBoxLayout(box_);
  // Needs pack_, box_ and column_, so it comes last.
  rebuild();
}

void StickerPackSheet::showEvent(QShowEvent* e) {
  ZkRoute::showEvent(e);
  // Loads once, on the first show, even when a known pack is already on the sheet.
  if (std::exchange(started_, true)) return;
  load();
}

void StickerPackSheet::place() {
  const double k = scale();
  // At scale 1 a window of 1000 by 800 gives a sheet 640 wide, starting at 180 and at most 656
  // high.
  const int wide = std::min(width(), static_cast<int>(std::lround(640 * k)));
  const int most = static_cast<int>(height() * 0.82);
  // The sheet is as tall as what it shows, up to its share of the window.
  column_->invalidate();
  // The plain hint does not know the real width, so wrapped text such as the credit is measured
  // again for it.
  int high = column_->totalSizeHint().height();
  if (column_->hasHeightForWidth()) high = std::max(high, column_->totalHeightForWidth(wide));
  // The window's share has the last word, even over the layout's minimum.
  high = std::min(std::max(high, column_->totalMinimumSize().height()), most);
  box_->setGeometry((width() - wide) / 2, height() - high, wide, high);
}

// Asks for the full pack by ID, or by the known pack's ID when none was given, and hands the name
// along as well. Success replaces what is shown; failure only sets error_.
QCoro::Task<void> StickerPackSheet::load() {
  if (!shelf_) co_return;
  const QPointer<StickerPackSheet> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  QString id = open_.packID;
  if (id.isEmpty() && open_.known) id = open_.known->id;
  std::optional<StickerPack> got;
  std::exception_ptr failure;
  try {
    auto asking = shelf->api().pack(id, open_.name);
    got = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  // popped() matters beside the pointer: a sheet that is closing may still exist and must not be
  // built or placed again.
  if (!self || popped()) co_return;
  if (got) {
    pack_ = std::move(got);
  } else {
    // With a known pack on the sheet this changes nothing to see, since the sad face needs pack_
    // to be empty.
    error_ = sticker_pages::errorText(failure);
  }
  rebuild();
  place();
}

// Without a pack the title is general while loading and empty after a failure, where the body
// tells what went wrong.
QString StickerPackSheet::title() const {
  if (pack_) return pack_->shownTitle();
  return error_.isEmpty() ? L(QStringLiteral("表情包")) : QString();
}

// Ring, sad face and pack exclude one another: a pack hides both, and otherwise error_ decides.
bool StickerPackSheet::showsRing() const { return !pack_ && error_.isEmpty(); }
bool StickerPackSheet::showsSadFace() const { return !pack_ && !error_.isEmpty(); }

// Worked out from shelf and pack on every call rather than stored, so it cannot lag behind either.
PackAction StickerPackSheet::action() const {
  return shelf_ ? sticker_pages::actionFor(pack_, sticker_pages::installed(*shelf_, pack_)) : PackAction::none;
}

QAbstractButton* StickerPackSheet::actionButton() const { return action_; }
QAbstractButton* StickerPackSheet::menuButton() const { return menu_; }

QList<QAbstractButton*> StickerPackSheet::cells() const {
  QList<QAbstractButton*> out;
  for (const QPointer<QAbstractButton>& c : cells_) {
    if (c) out << c.data();
  }
  return out;
}

// Takes everything out of the column and builds header and body again from pack_, error_ and
// busy_. It does not place the sheet; a caller whose change can alter the height calls place()
// afterwards.
void StickerPackSheet::rebuild() {
  const double k = scale();
  // Only shown rows take room: the new ones show at once so the sheet can
  // take its height from them, the old ones hide until they go.
  const auto showNew = qScopeGuard([this] {
    // The guard runs on the early return for the status body as well as at the end. Widgets put
    // away with hide() carry the explicit flag and stay hidden, while new ones lack it.
    for (QWidget* w : box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    }
  });
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deferred, because the action button may be in the middle of the click that led here
      // through toggle().
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) {
          inner->widget()->hide();
          inner->widget()->deleteLater();
        }
        delete inner;
      }
    }
    delete item;
  }
  // The old cells live on until the event loop deletes them, so cells() must forget them now.
  cells_.clear();
  column_->setContentsMargins(static_cast<int>(8 * k), static_cast<int>(18 * k), static_cast<int>(8 * k),
                              static_cast<int>(12 * k));
  column_->setSpacing(static_cast<int>(6 * k));
  const QPointer<StickerPackSheet> self(this);

  auto* header = new QHBoxLayout;
  auto* close = new IconPress(zk_icons::Icon::close, L(QStringLiteral("关闭")));
  close->setObjectName(QStringLiteral("stickerPackClose"));
  connect(close, &QAbstractButton::clicked, this, [self] {
    if (self) self->pop();
  });
  header->addWidget(close);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = new Text(this->title(), 17, 600, Zk::ink(current()), Qt::AlignHCenter, false);
  title->setObjectName(QStringLiteral("stickerPackTitle"));
  titles->addWidget(title);
  if (pack_) titles->addWidget(new Text(sticker_pages::packLine(*pack_), 12.5, 400, Zk::sub(current()),
                                        Qt::AlignHCenter, false));
  header->addLayout(titles, 1);
  auto* menu = new IconPress(zk_icons::Icon::info, L(QStringLiteral("更多")));
  menu->dots = true;
  menu->setObjectName(QStringLiteral("stickerPackMenu"));
  // Report, link and edit all need the pack, so the menu waits for it.
  menu->setEnabled(pack_.has_value());
  connect(menu, &QAbstractButton::clicked, this, [self] {
    if (self) self->menu();
  });
  menu_ = menu;
  header->addWidget(menu);
  column_->addLayout(header);

  if (!pack_) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("stickerPackStatus"));
    body->setFixedHeight(static_cast<int>(220 * k));
    auto* inner = new QVBoxLayout(body);
    inner->addStretch(1);
    if (error_.isEmpty()) {
      inner->addWidget(new Ring(24), 0, Qt::AlignHCenter);
    } else {
      auto* face = new Text(QStringLiteral("☹"), 40, 400, Zk::sub(current()), Qt::AlignHCenter, false);
      face->setObjectName(QStringLiteral("stickerPackSadFace"));
      inner->addWidget(face);
      inner->addWidget(new Text(error_, 14, 400, Zk::sub(current()), Qt::AlignHCenter));
    }
    inner->addStretch(1);
    column_->addWidget(body);
    // The former button is waiting for deletion, so actionButton() must not hand it out.
    action_ = nullptr;
    return;
  }

  // Width in unscaled units, less the column's margins of 8 on both sides; before the sheet has a
  // width, the full 640 is assumed. 640 gives avail 624, c 8 and e = (624 - 16) / 8 = 76.
  const double avail = std::min(width() > 0 ? width() : 640.0 * k, 640.0 * k) / k - 16;
  const int c = sticker_pages::sheetColumns(avail);
  const double e = (avail - 16) / c;
  auto* grid = new QWidget;
  grid->setObjectName(QStringLiteral("stickerPackGrid"));
  // Rounds up: 10 stickers in 8 columns take 2 rows, which at 76 each makes a grid of 152.
  const int rows = static_cast<int>((pack_->stickers.size() + c - 1) / c);
  grid->setFixedHeight(static_cast<int>(std::ceil(rows * e * k)));
  for (int i = 0; i < pack_->stickers.size(); ++i) {
    // A copy, because load() and toggle() can replace pack_ while a cell's handler still exists.
    const Sticker sticker = pack_->stickers[i];
    auto* cell = new Cell(social_.line().endpoints(), sticker, e, grid);
    // The 8 on the left is half of the 16 taken off above, so the cells sit centred.
    cell->move(QPointF((8 + (i % c) * e) * k, (i / c) * e * k).toPoint());
    connect(cell, &QAbstractButton::clicked, this, [self, sticker] {
      if (self) self->preview(sticker);
    });
    cells_.append(cell);
  }
  auto* scroll = new GridScroll(static_cast<int>(e * k));
  scroll->setObjectName(QStringLiteral("stickerPackScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(grid);
  // Stops the stretch factor from pulling the scroller beyond its grid, which would leave a gap
  // under the last row.
  scroll->setMaximumHeight(grid->height());
  column_->addWidget(scroll, 1);

  if (!pack_->credit.name.isEmpty()) {
    const QString url = pack_->credit.url;
    std::function<void()> onTap;
    const UrlOpener* urls = shelf_ ? shelf_->urls() : nullptr;
    if (!url.isEmpty() && urls) {
      // Both raw pointers come from the shelf and must stay valid as long as the credit line can
      // be tapped. The address is checked at the tap, and a refused one leaves the tap without
      // effect.
      onTap = [url, urls, endpoints = &shelf_->endpoints()] {
        if (sticker_pages::opensCreditUrl(url)) urls->openWebAddress(endpoints->media(url));
      };
    }
    auto* credit = new Text(filled(L(QStringLiteral("美术：%s · %s 许可")), {pack_->credit.name, pack_->credit.license}),
                            11.5, 400, Zk::sub(current()), Qt::AlignHCenter, true, onTap);
    credit->setObjectName(QStringLiteral("stickerPackCredit"));
    column_->addWidget(credit);
  }

  const PackAction kind = action();
  QString label;
  if (kind == PackAction::edit) label = L(QStringLiteral("编辑表情包"));
  if (kind == PackAction::remove) label = L(QStringLiteral("移除表情包"));
  if (kind == PackAction::add) label = filled(L(QStringLiteral("添加 %s 个表情")), {QString::number(pack_->count)});
  auto* button = new ActionPress(kind, label, busy_);
  // Removal asks only that nothing is running, adding also needs stickers in the pack, and editing
  // stays enabled.
  if (kind == PackAction::remove) button->setEnabled(!busy_);
  if (kind == PackAction::add) button->setEnabled(!busy_ && !pack_->stickers.isEmpty());
  // The kind is captured, so a click follows the label on the button rather than a state that
  // changed after it was drawn.
  connect(button, &QAbstractButton::clicked, this, [self, kind] {
    if (!self) return;
    if (kind == PackAction::edit) {
      self->editPack();
      return;
    }
    self->toggle();
  });
  action_ = button;
  column_->addWidget(button);
}

// Installs or removes the shown pack, with busy_ keeping a second click out until the shelf has
// answered. On failure pack_ stays as it was and the toast gives the reason.
QCoro::Task<void> StickerPackSheet::toggle() {
  if (!pack_ || busy_ || !shelf_) co_return;
  const QPointer<StickerPackSheet> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  const StickerPack pack = *pack_;
  // Settled before the wait: once the shelf has done its work installed() would give the opposite
  // answer, and both the toast and the new flag depend on the old one.
  const bool removing = sticker_pages::installed(*shelf, pack_);
  busy_ = true;
  // Shows the busy button at once, before the shelf is asked.
  rebuild();
  std::exception_ptr failure;
  try {
    if (removing) {
      auto asking = shelf->uninstall(pack.id);
      co_await std::move(asking);
    } else {
      auto asking = shelf->install(pack);
      co_await std::move(asking);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A sheet closed meanwhile gives no toast, though the shelf has still carried out the change.
  if (!self || popped()) co_return;
  busy_ = false;
  if (failure) {
    zk_style::showCenterToast(this, sticker_pages::errorText(failure));
  } else {
    // The pack gets its new state too, because installed() falls back on the pack's flag when the
    // shelf does not have it; a stale yes would go on offering removal.
    pack_ = pack.copyWith(!removing);
    zk_style::showCenterToast(this, removing ? L(QStringLiteral("已移除表情包")) : L(QStringLiteral("已添加表情包")));
  }
  rebuild();
  place();
}

// Offers the link for any pack, then editing for my own or reporting for those of others. The pack
// is copied, so the choice applies to the one the menu was opened for.
QCoro::Task<void> StickerPackSheet::menu() {
  if (!pack_ || !shelf_) co_return;
  const QPointer<StickerPackSheet> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  const StickerPack pack = *pack_;
  QList<ZkChoice<QString>> choices{{QStringLiteral("link"), L(QStringLiteral("复制链接"))}};
  if (pack.mine) {
    choices.append({QStringLiteral("edit"), L(QStringLiteral("编辑表情包"))});
  } else {
    choices.append({QStringLiteral("report"), L(QStringLiteral("举报")), true});
  }
  auto asking = zk_style::showZkChoices(this, choices, pack.shownTitle());
  const std::optional<QString> chosen = co_await std::move(asking);
  // No choice means the menu was dismissed.
  if (!self || popped() || !chosen) co_return;
  if (*chosen == u"link") {
    QGuiApplication::clipboard()->setText(pack.link(social_.line().endpoints()));
    zk_style::showCenterToast(this, L(QStringLiteral("链接已复制")));
  } else if (*chosen == u"edit") {
    // editPack closes this sheet, so nothing after it may use a member.
    co_await editPack();
  } else if (*chosen == u"report") {
    // The shelf pointer held above keeps the shelf alive while the report is asked for and filed.
    co_await reportStickerPack(this, shelf->api(), pack);
  }
}

QCoro::Task<void> StickerPackSheet::editPack() {
  if (!pack_ || !shelf_) co_return;
  // The page goes on the stack the sheet was opened over; the sheet closes
  // first, since it belongs to that page.
  PageStack* stack = context_ ? PageStack::of(context_) : nullptr;
  // Made before pop(), while the members it is given can still be relied on. From then on only the
  // locals stack and page are used.
  auto* page = new StickerPackEditPage(shelf_, social_, *pack_, false);
  pop();
  if (!stack) {
    // With no stack to take the page over, nobody else would delete it.
    delete page;
    co_return;
  }
  co_await stack->push(page);
}

QCoro::Task<void> StickerPackSheet::preview(Sticker sticker) {
  if (!shelf_) co_return;
  const QPointer<StickerPackSheet> self(this);
  std::optional<std::function<void()>> onSend;
  // Two tests: the option may be unset, or hold an empty function, which would throw when called.
  if (open_.onSend && *open_.onSend) {
    const sticker_pages::Send send = *open_.onSend;
    // Holds its own copy of send, so the sticker is sent even when the sheet has gone by then; if
    // it is still there, it closes first.
    onSend = [self, send, sticker] {
      if (self) self->pop();
      send(sticker);
    };
  }
  co_await sticker_panel::showStickerPreview(this, social_.line().endpoints(), shelf_.get(), sticker, onSend);
}

// Opens the sheet and finishes only when the sheet delivers its result, so a caller can wait for
// it to close. Without a context or a shelf it returns at once and opens nothing.
QCoro::Task<void> showStickerPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                  StickerPackOpen open) {
  if (!context || !context->window() || !shelf) co_return;
  auto* sheet = new StickerPackSheet(context, std::move(shelf), social, std::move(open));
  sheet->open();
  co_await sheet->result();
}

// Asks for a reason, files it and tells how it went. The api reference is used after the dialog's
// wait, so the caller has to keep it valid until the task ends.
QCoro::Task<void> reportStickerPack(QWidget* context, StickerApi& api, StickerPack pack) {
  const QPointer<QWidget> page(context);
  auto asking = ReportDialog::ask(context, L(QStringLiteral("举报表情包")));
  const std::optional<QString> reason = co_await std::move(asking);
  // A dismissed dialog and an empty reason both end here without filing, as does a page that was
  // closed or hidden meanwhile.
  if (!reason || reason->isEmpty() || !page || !page->isVisible()) co_return;
  // Success is assumed, and the catch below replaces the text if filing fails.
  QString toast = L(QStringLiteral("已提交举报，我们会尽快处理"));
  try {
    auto filing = api.report(pack.id, *reason);
    co_await std::move(filing);
  } catch (...) {
    toast = sticker_pages::errorText(std::current_exception());
  }
  // Tested again because filing is a second wait, during which the page can go too; the report
  // itself is filed either way.
  if (page && page->isVisible()) zk_style::showCenterToast(page, toast);
}
