/*
 * Draws one post as a card and carries out what taps on it ask for. A layout computed from the
 * current post and the card's width places the child views and tells painting and tapping where
 * each part lies. A request that changes the post runs in a coroutine; the post it returns
 * replaces post_, rebuilds the views and goes to the hub. The card and its text each draw into a
 * cached pixmap, which must be cleared for a change it does not compare itself. Presses run down,
 * moved, up, and the release decides whether it was a tap.
 */
#include "moments/moment_card.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/ports/url_opener.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

const zk_metrics::MomentCard& kCard = zk_metrics::momentCard;
// How far a press may wander and still be a tap or a long press.
constexpr double kSlop = 8;

}  // namespace

// ------------------------------------------------------------ MomentPress

void MomentPress::down(QPointF at, std::function<void()> hold) {
  at_ = at;
  held_ = false;
  down_ = true;
  // The release and the timer share held_: it is set before hold runs, so a release that comes
  // after a long press no longer counts as a tap.
  timer_ = timers_.singleShot(QvLongPress::kHold, [this, hold = std::move(hold)] {
    held_ = true;
    if (hold) hold();
  });
}

// The distance is horizontal plus vertical travel: 4 right and 4 down make 8 and keep the press, 5
// and 4 make 9 and end it. Clearing down_ makes the later release no tap, even if the pointer
// comes back. Moves without a press are ignored, which matters for views that track the hovering
// mouse.
void MomentPress::moved(QPointF at) {
  if (down_ && (at - at_).manhattanLength() > kSlop) {
    timer_.cancel();
    down_ = false;
  }
}

bool MomentPress::up() {
  timer_.cancel();
  // Read before the flags are reset below. A release with no press before it, after a drag or
  // after the hold fired gives false.
  const bool tap = down_ && !held_;
  down_ = false;
  held_ = false;
  return tap;
}

// ------------------------------------------------------------ MomentPaintCache

void MomentPaintCache::prepare(QWidget* view, const QString& extra, const std::function<void(QPainter&)>& draw) {
  const qreal ratio = view->devicePixelRatioF();
  // The pixmap is sized in device pixels, so a view of 300 by 200 at a ratio of 1.5 gets 450 by
  // 300. With the ratio set on the pixmap, draw still works in the view's own coordinates.
  const QSize pixels = (QSizeF(view->size()) * ratio).toSize();
  // A view without a size leaves the cache as it was, so paint has to allow for a pixmap that is
  // still null.
  if (pixels.isEmpty()) return;
  const QvThemeRef theme = app_theme::currentTheme();
  if (!pixmap_.isNull() && pixmap_.size() == pixels && pixmap_.devicePixelRatio() == ratio && theme_ == theme &&
      extra_ == extra)
    return;
  pixmap_ = QPixmap(pixels);
  pixmap_.setDevicePixelRatio(ratio);
  pixmap_.fill(Qt::transparent);
  QPainter p(&pixmap_);
  draw(p);
  // Holding the shared pointer keeps the drawn theme alive, so a new theme cannot take its address
  // and pass for it in the comparison above.
  theme_ = theme;
  extra_ = extra;
}

void MomentPaintCache::paint(QWidget* view, const QString& extra, const std::function<void(QPainter&)>& draw) {
  prepare(view, extra, draw);
  if (pixmap_.isNull()) return;
  QPainter p(view);
  p.drawPixmap(QPointF(0, 0), pixmap_);
}

// ------------------------------------------------------------ MomentText

MomentText::MomentText(const UrlOpener& urls, const Endpoints& endpoints, QString text, bool fold,
                       std::function<void()> longPress, QWidget* parent, TimerSource& timers)
    : QWidget(parent),
      urls_(urls),
      endpoints_(endpoints),
      text_(std::move(text)), fold_(fold), longPress_(std::move(longPress)), press_(timers) {
  setObjectName(QStringLiteral("momentText"));
  // Moves must arrive without a button held, or the cursor would not change over links and the
  // fold toggle.
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The height follows from the width through heightForWidth, which is why the vertical policy is
  // fixed and a changed fold has to call updateGeometry.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  relayout();
}

// Folds afresh for the width asked about and leaves folded_ alone, since a parent may ask about
// widths the view never gets. Rounding up keeps the last line whole: 120.2 becomes 121.
int MomentText::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(moment_card::foldText(text_, fold_, expanded_, width).height));
}

QSize MomentText::sizeHint() const { return QSize(300, heightForWidth(300)); }

void MomentText::toggle() {
  if (!folded().overflows) return;
  // Flipped before the signal goes out: the card answers toggled by laying itself out again and
  // reads expanded() while doing so.
  expanded_ = !expanded_;
  relayout();
  updateGeometry();
  emit toggled();
}

void MomentText::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  relayout();
  updateGeometry();
}

void MomentText::relayout() {
  // Laid out when it is next painted or asked about: a text made before
  // its card has a width is not laid out at a width it never shows at.
  foldedFor_ = -1;
  // The cached drawing compares size, theme and extra text but not the fold, so a new fold at an
  // unchanged size would keep showing the old picture.
  painted_.clear();
  update();
}

const moment_card::Folded& MomentText::folded() const {
  // Taken as at least 1, so the stale mark -1 can never match a real width and a view without a
  // width still folds.
  const int width = std::max(1, this->width());
  if (foldedFor_ != width) {
    folded_ = moment_card::foldText(text_, fold_, expanded_, width);
    foldedFor_ = width;
  }
  return folded_;
}

// Positions are in the view's own coordinates, which are also the text's, because draw paints the
// text at the origin.
QString MomentText::linkAt(QPointF local) const {
  const QString link = folded().text.keyAt(local);
  return link.isEmpty() ? QString() : zk_style::linkTarget(link);
}

// Qt holds back the resize event of a hidden widget until it is shown, which can be after the card
// has handed over its fold. Only a different width drops the fold; a change of height alone keeps
// it, and the paint cache notices the new size by itself.
void MomentText::resizeEvent(QResizeEvent*) {
  // A fold handed over for this width stays.
  if (foldedFor_ != std::max(1, width())) relayout();
}

// The width must be the one the view has now or is about to have. With any other, folded() finds a
// mismatch and folds the text again, so a wrong width costs time but shows no wrong text.
void MomentText::useFolded(const moment_card::Folded& folded, int width) {
  folded_ = folded;
  foldedFor_ = width;
  painted_.clear();
  update();
}

void MomentText::changeEvent(QEvent* e) {
  // The fold holds the toggle's wording as finished text, so it has to be made again in the new
  // language.
  if (e->type() == QEvent::LanguageChange) relayout();
  QWidget::changeEvent(e);
}

void MomentText::draw(QPainter& p) const {
  const QvTheme& t = *app_theme::currentTheme();
  const moment_card::Folded& folded = this->folded();
  folded.text.paint(p, QPointF(0, 0), Zk::ink(t));
  if (!folded.toggle.isEmpty()) {
    p.setFont(zk_style::font(kCard.toggleSize, kCard.toggleWeight));
    p.setPen(Zk::brand());
    p.drawText(folded.toggleRect, Qt::AlignLeft | Qt::AlignVCenter, folded.toggle);
  }
}

void MomentText::paintEvent(QPaintEvent*) {
  painted_.paint(this, QString(), [this](QPainter& p) { draw(p); });
}

void MomentText::prepaint() {
  painted_.prepare(this, QString(), [this](QPainter& p) { draw(p); });
}

void MomentText::mousePressEvent(QMouseEvent* e) {
  // A right click acts at once on the press, without waiting for the hold time.
  if (e->button() == Qt::RightButton) {
    press_.cancel();
    if (longPress_) longPress_();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // The hold runs later from a timer, when the view may be gone: the card deletes and recreates
  // its text view on each rebuild.
  QPointer<MomentText> self(this);
  press_.down(e->position(), [self] {
    if (self && self->longPress_) self->longPress_();
  });
}

void MomentText::mouseMoveEvent(QMouseEvent* e) {
  press_.moved(e->position());
  const bool pointing = !linkAt(e->position()).isEmpty() || folded().toggleRect.contains(e->position());
  setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MomentText::mouseReleaseEvent(QMouseEvent* e) {
  // The button is tested first, so releasing another button does not end a left press that is
  // still going on.
  if (e->button() != Qt::LeftButton || !press_.up()) return;
  // The toggle goes before links, and links before the plain tap, so one release does exactly one
  // thing.
  if (folded().toggleRect.contains(e->position())) {
    toggle();
    return;
  }
  const QString link = linkAt(e->position());
  if (!link.isEmpty()) {
    urls_.openWebAddress(endpoints_.media(link));
    return;
  }
  if (onTap_) onTap_();
}

// ------------------------------------------------------------ MomentCard

MomentCard::MomentCard(MomentsHub* hub, Moment post, bool detail, std::function<void()> open, QString ownerID,
                       std::function<void()> ownerTap, QWidget* parent, TimerSource& timers)
    : QWidget(parent),
      hub_(hub),
      post_(post),
      handed_(std::move(post)),
      detail_(detail),
      open_(std::move(open)),
      ownerID_(std::move(ownerID)),
      ownerTap_(std::move(ownerTap)),
      timers_(timers),
      press_(timers) {
  // post_ is declared before handed_ in the class, so it copies the parameter before handed_ moves
  // from it. Swapping the declarations would leave post_ with a moved-from post.
  setObjectName(QStringLiteral("momentCard"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  rebuild();
}

MomentCard::~MomentCard() = default;

// Needs a live hub, which callers check first, again after each wait that comes before the call.
// The token ties the requests to this card's scope.
MomentsApi MomentCard::api() const { return MomentsApi(hub_->api().session(), hub_->line(), scope_.token()); }

void MomentCard::setPost(const Moment& post) {
  // Compared with what the page last handed over, not with post_. If a post came with 3 likes and
  // a like made it 4 here, the page handing over 3 again changes nothing, while 5 is taken.
  if (post == handed_) return;
  handed_ = post;
  post_ = post;
  rebuild();
}

moment_card::Inputs MomentCard::inputs() const {
  const MomentsHub* hub = hub_.data();
  auto nameOf = [hub](const MomentPerson& p) { return hub ? hub->name(p) : p.nickname; };
  // Whether the text is expanded is kept in the text view alone; reading it here keeps the card's
  // layout and the text's own fold in step.
  return moment_card::inputsOf(post_, nameOf, detail_, momentTime(post_.at, systemClock()), text_ && text_->expanded());
}

// Measures without making a card and takes the text as not expanded. A card the reader has
// expanded gives its own height through heightForWidth.
double MomentCard::heightFor(const MomentsHub& hub, const Moment& post, bool detail, double width) {
  auto nameOf = [&hub](const MomentPerson& p) { return hub.name(p); };
  return moment_card::heightFor(moment_card::inputsOf(post, nameOf, detail, momentTime(post.at, systemClock()), false),
                                width);
}

int MomentCard::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(moment_card::heightFor(inputs(), width)));
}

QSize MomentCard::sizeHint() const { return QSize(360, heightForWidth(360)); }

void MomentCard::rebuild() {
  // Read before the text view is deleted below; the new view gets it back, so a like does not fold
  // a text the reader had opened.
  const bool expanded = text_ && text_->expanded();
  // A like or a comment leaves the media and the link as they were: the
  // pictures and an inline video keep playing instead of starting again.
  const bool sameMedia = media_ && post_.images == mediaImages_ && post_.video == mediaVideo_;
  const bool sameLink = link_ && post_.link == linkShown_;
  // A card not on screen yet shows its parts with itself, once they have
  // their places: shown now, each would first be sized by its own hint.
  const bool shown = isVisible();
  // These are children of the card, but it deletes them itself: left to the parent, the old views
  // would stay on screen under the new ones until the card went.
  delete avatar_;
  delete text_;
  avatar_ = nullptr;
  text_ = nullptr;
  if (!sameMedia) {
    delete media_;
    media_ = nullptr;
  }
  if (!sameLink) {
    delete link_;
    link_ = nullptr;
  }
  if (hub_) {
    // The card lays out in pixels while the avatar paints through the
    // interface scale: given in the scale's units it fills its slot and no more.
    avatar_ = new ZkAvatar(hub_->name(post_.author), kCard.avatarRadius / app_theme::appDeskScale().value(), hub_->face(post_.author), std::nullopt, false, this);
    // Presses on the avatar fall through to the card, where tapAt finds them by the layout's
    // avatar rectangle.
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (shown) avatar_->show();
  }
  if (!post_.text.trimmed().isEmpty()) {
    QPointer<MomentCard> self(this);
    text_ = new MomentText(hub_->urls(), hub_->line().endpoints(), post_.text, !detail_, [self] {
      if (self) self->copy(self->post_.text);
    }, this, timers_);
    text_->setExpanded(expanded);
    text_->setOnTap([self] {
      if (self) self->open();
    });
    // The text has already changed its fold by now. The card moves what lies below it and then
    // tells its parent about the new height.
    connect(text_, &MomentText::toggled, this, [this] {
      relayout();
      updateGeometry();
    });
    if (shown) text_->show();
  }
  if (!media_ && (!post_.images.isEmpty() || post_.video)) {
    MomentMedia::Source source;
    source.mediaKey = QStringLiteral("moment-") + post_.id;
    source.pictures = post_.images;
    source.video = post_.video;
    if (hub_) source.shown = hub_->shownPictures();
    QPointer<MomentCard> self(this);
    // Reads post_ when the media is opened, not when this is made: the media view can outlive
    // several versions of the post, as it is kept while its pictures and video stay equal.
    source.open = [self](int index) {
      if (self && self->hub_) openMomentMedia(self, *self->hub_, self->post_, index);
    };
    media_ = new MomentMedia(std::move(source), this);
    if (shown) media_->show();
    // Remembered for the comparison at the top of the next rebuild, which decides whether this
    // view may stay.
    mediaImages_ = post_.images;
    mediaVideo_ = post_.video;
  }
  if (!link_ && post_.link) {
    link_ = new MomentLinkCard(hub_->urls(), hub_->line().endpoints(), *post_.link, {}, this);
    if (shown) link_->show();
    linkShown_ = post_.link;
  }
  // A card made before it is given its size is laid out once it has one.
  if (testAttribute(Qt::WA_Resized)) {
    relayout();
  } else {
    layout_ = {};
    painted_.clear();
    update();
  }
  updateGeometry();
}

const moment_card::Layout& MomentCard::cardLayout() const {
  const int width = std::max(1, this->width());
  // A layout for another width is replaced on demand. A changed post at the same width is not
  // noticed here, so code that changes post_ has to go through rebuild.
  if (layout_.width != width) layout_ = *moment_card::cachedLayout(inputs(), width);
  return layout_;
}

void MomentCard::relayout() {
  layout_ = *moment_card::cachedLayout(inputs(), std::max(1, width()));
  // The cache cannot tell that the post changed, since a new comment or name need not alter the
  // size, the theme or the time.
  painted_.clear();
  if (avatar_) avatar_->setGeometry(layout_.avatar.toAlignedRect());
  if (text_) {
    const QRect box = layout_.textRect.toAlignedRect();
    // A box has whole pixels while the layout may not. A text 240.5 wide starting at 60 gets a box
    // 241 wide; the fold made for 240.5 is then not handed over, and the view folds for 241
    // itself.
    text_->setGeometry(box);
    // The layout folded the text at its exact width: the view shows that.
    if (layout_.text && box.width() == layout_.textRect.width()) text_->useFolded(*layout_.text, box.width());
  }
  if (media_) media_->setGeometry(QRectF(layout_.media.topLeft(), QSizeF(layout_.width, layout_.media.height())).toAlignedRect());
  if (link_) link_->setGeometry(layout_.link.toAlignedRect());
  update();
}

void MomentCard::resizeEvent(QResizeEvent*) { relayout(); }

void MomentCard::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) relayout();
  // Colours move nothing, so a repaint is enough and the layout stays.
  if (e->type() == QEvent::PaletteChange) {
    painted_.clear();
    update();
  }
  QWidget::changeEvent(e);
}

void MomentCard::paintEvent(QPaintEvent*) {
  // The time is the one thing drawn that changes without a new layout.
  const QString time = momentTime(post_.at, systemClock());
  painted_.paint(this, time, [this, &time](QPainter& p) { draw(p, time); });
}

// The time is part of the cache's key. If its wording changes between this call and the first
// paint, the card is drawn again then.
void MomentCard::prepaint() {
  const QString time = momentTime(post_.at, systemClock());
  painted_.prepare(this, time, [this, &time](QPainter& p) { draw(p, time); });
  if (text_) text_->prepaint();
}

void MomentCard::draw(QPainter& p, const QString& time) const {
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  // A null rectangle in the layout means that the part is absent; the checks below and those in
  // tapAt must agree on this, or something undrawn could be tapped.
  const moment_card::Layout& l = cardLayout();
  l.name.paint(p, l.nameAt, Zk::brand());
  if (!l.mentions.isEmpty()) l.mentions.paint(p, l.mentionsAt, Zk::sub(t));
  p.setFont(zk_style::font(kCard.smallSize));
  p.setPen(Zk::sub(t));
  p.drawText(l.time, Qt::AlignLeft | Qt::AlignVCenter, time);
  if (!l.audience.isNull()) {
    const zk_icons::Icon mark = post_.visibility == QLatin1String("private") ? zk_icons::Icon::lock : zk_icons::Icon::people;
    zk_icons::paint(p, mark, l.audience, Zk::sub(t));
  }
  if (!l.remove.isNull()) {
    p.setPen(Zk::brand());
    p.drawText(l.remove, Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("删除")));
  }
  if (!l.more.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(l.more, kCard.moreRadius, kCard.moreRadius);
    const double icon = kCard.moreIcon;
    zk_icons::paint(p, zk_icons::Icon::moreHoriz, QRectF(l.more.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)),
                    Zk::brand());
  }
  if (!l.box.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(l.box, kCard.boxRadius, kCard.boxRadius);
    if (!l.likes.isEmpty()) {
      zk_icons::paint(p, zk_icons::Icon::heartOutline, l.heart, Zk::brand());
      l.likes.paint(p, l.likesAt, Zk::ink(t));
    }
    if (!l.divider.isNull()) p.fillRect(l.divider, Zk::line(t));
    for (int i = 0; i < l.comments.size(); ++i) {
      const QRectF row = l.commentRows[i];
      // The text starts inside the row by the box's left padding; tapAt subtracts the same offset
      // when it looks up names, so change both together.
      l.comments[i].paint(p, QPointF(row.left() + kCard.boxPadding.left(), row.top()), Zk::ink(t));
    }
  }
}

int MomentCard::commentAt(QPointF at) const {
  for (int i = 0; i < cardLayout().commentRows.size(); ++i)
    if (cardLayout().commentRows[i].contains(at)) return i;
  return -1;
}

void MomentCard::mousePressEvent(QMouseEvent* e) {
  // The comment is found where the press began, not where the pointer is when the hold fires. A
  // long press off the comments gives -1 and opens nothing.
  const int row = commentAt(e->position());
  if (e->button() == Qt::RightButton) {
    press_.cancel();
    if (row >= 0) commentMenu(row);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  pressedComment_ = row;
  QPointer<MomentCard> self(this);
  press_.down(e->position(), [self, row] {
    if (self && row >= 0) self->commentMenu(row);
  });
}

void MomentCard::mouseMoveEvent(QMouseEvent* e) { press_.moved(e->position()); }

void MomentCard::mouseReleaseEvent(QMouseEvent* e) {
  // A drag or a press already used for the comment menu ends here, so the menu's release does not
  // also reply or open the post.
  if (e->button() != Qt::LeftButton || !press_.up()) return;
  tapAt(e->position());
}

void MomentCard::tapAt(QPointF at) {
  // This refers to layout_, which an action may replace by rebuilding the card. That is why a
  // branch returns straight after acting and copies the user id out first.
  const moment_card::Layout& l = cardLayout();
  if (l.avatar.contains(at)) return person(post_.author.userID);
  // Names are looked up in the text's own coordinates: with the name drawn at (60, 10), a tap at
  // (75, 18) asks about (15, 8). The likes and comments below do the same from their own corners.
  if (const QString who = l.name.keyAt(at - l.nameAt); !who.isEmpty()) return person(who);
  if (l.time.contains(at)) return open();
  if (!l.remove.isNull() && l.remove.contains(at)) {
    remove();
    return;
  }
  if (!l.more.isNull() && l.more.contains(at)) {
    more();
    return;
  }
  if (!l.likes.isEmpty()) {
    if (const QString who = l.likes.keyAt(at - l.likesAt); !who.isEmpty()) return person(who);
  }
  if (const int row = commentAt(at); row >= 0) {
    // For a row starting at 60 with a padding of, say, 8, a tap at 100 asks about 32 in the
    // comment's text.
    const QPointF inRow = at - QPointF(l.commentRows[row].left() + kCard.boxPadding.left(), l.commentRows[row].top());
    if (const QString who = l.comments[row].keyAt(inRow); !who.isEmpty()) return person(who);
    tapComment(row);
    return;
  }
  // A tap in the box that hit no name or comment does nothing, so a near miss does not open the
  // post.
  if (l.box.contains(at)) return;
  open();
}

void MomentCard::open() {
  if (!detail_ && open_) open_();
}

void MomentCard::person(const QString& userID) {
  // On the owner's own page this must not fall through to the profile, even when no ownerTap_ was
  // given. Without an owner the check is skipped.
  if (!ownerID_.isEmpty() && ownerID_ == userID) {
    if (ownerTap_) ownerTap_();
    return;
  }
  if (hub_ && hub_->home().openPerson) hub_->home().openPerson(this, userID);
}

// Empty text shows nothing, which lets callers pass on a refusal without testing whether there was
// one.
void MomentCard::toast(const QString& text) {
  if (!text.isEmpty()) zk_style::showCenterToast(this, text);
}

void MomentCard::copy(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  toast(L(QStringLiteral("已复制")));
}

// handed_ stays as it is on purpose: it records the page's copy, not the card's. The post is moved
// into the hub last, after the card has taken its own copy.
void MomentCard::apply(Moment moment) {
  post_ = moment;
  rebuild();
  if (hub_) hub_->updated(std::move(moment));
}

QCoro::Task<void> MomentCard::like() {
  // Blocks a second tap while the first is on its way; both would read the same post_.liked and
  // send the same request.
  if (liking_ || !hub_) co_return;
  liking_ = true;
  // The card can be deleted during the wait below, so after it self is tested before any member is
  // touched.
  QPointer<MomentCard> self(this);
  MomentsApi feed = api();
  const QString id = post_.id;
  const bool on = !post_.liked;
  std::optional<Moment> fresh;
  QString refusal;
  try {
    fresh = co_await feed.like(id, on);
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (...) {
    // An unexpected error still has to release the guard, or the card would take no more likes.
    if (self) self->liking_ = false;
    throw;
  }
  if (!self) co_return;
  liking_ = false;
  if (fresh) apply(std::move(*fresh));
  else toast(refusal);
}

QCoro::Task<void> MomentCard::comment(std::optional<MomentComment> reply) {
  if (!hub_) co_return;
  QPointer<MomentCard> self(this);
  const QString hint = reply ? L(QStringLiteral("回复 %s"), hub_->name(reply->user)) : L(QStringLiteral("评论"));
  const QString replyTo = reply ? reply->id : QString();
  // A draft kept for one reply target is not offered when writing to another.
  const QString kept = kept_.replyTo == replyTo ? kept_.text : QString();
  const std::optional<QString> typed = co_await showMomentInput(this, hint, kept);
  // The hub is tested again, since it may have gone while the input was open and api() needs it.
  if (!self || !hub_) co_return;
  // Input of nothing but spaces trims to empty and is treated like a dismissal, so no blank
  // comment is sent.
  const QString text = typed ? typed->trimmed() : QString();
  if (text.isEmpty()) {
    // Dismissed: the sheet forgot it, and so does the card.
    if (kept_.replyTo == replyTo) kept_ = {};
    co_return;
  }
  MomentsApi feed = api();
  std::optional<Moment> fresh;
  QString refusal;
  try {
    fresh = co_await feed.comment(post_.id, text, replyTo);
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!self) co_return;
  if (!fresh) {
    // What was typed waits for the next try instead of being lost.
    kept_ = {replyTo, text};
    toast(refusal);
    co_return;
  }
  kept_ = {};
  apply(std::move(*fresh));
}

QCoro::Task<void> MomentCard::tapComment(int index) {
  if (index < 0 || index >= post_.comments.size()) co_return;
  // A copy, because an answer arriving during the wait can replace post_ and its list of comments.
  const MomentComment c = post_.comments[index];
  // Another person's comment is answered directly where the post allows it; one's own, or any on a
  // post that does not, opens the menu instead.
  if (!c.mine && post_.canInteract) co_await comment(c);
  else co_await commentMenu(index);
}

QCoro::Task<void> MomentCard::commentMenu(int index) {
  // The index has to fit both lists: the post gives the comment, the layout gives the row the menu
  // is anchored to.
  if (index < 0 || index >= post_.comments.size() || index >= cardLayout().commentRows.size()) co_return;
  QPointer<MomentCard> self(this);
  const MomentComment c = post_.comments[index];
  const QRectF anchor = momentAnchor(this, cardLayout().commentRows[index]);
  const std::optional<QString> chosen =
      co_await showMomentMenu<QString>(this, anchor, moment_card::commentItems(post_, c));
  if (!self || !chosen) co_return;
  // Acts on the copy made before the menu opened; the index may point to a different comment by
  // now.
  if (*chosen == u"reply") co_await comment(c);
  else if (*chosen == u"copy") copy(c.text);
  else if (*chosen == u"report") co_await report(c);
  else if (*chosen == u"delete") co_await deleteComment(c);
}

// The comment is taken by value because a coroutine's reference parameter could dangle once the
// caller has returned, and its id is still needed after the wait.
QCoro::Task<void> MomentCard::deleteComment(MomentComment comment) {
  if (!hub_) co_return;
  QPointer<MomentCard> self(this);
  MomentsApi feed = api();
  std::optional<Moment> fresh;
  try {
    fresh = co_await feed.deleteComment(comment.id);
  } catch (const ChatApiException& e) {
    if (self) self->toast(e.message);
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!self) co_return;
  if (fresh) {
    apply(std::move(*fresh));
    co_return;
  }
  // Without the post back only this card can follow: the others learn of
  // it when they next read the post.
  post_ = moment_card::withoutComment(post_, comment.id);
  rebuild();
}

QCoro::Task<void> MomentCard::more() {
  QPointer<MomentCard> self(this);
  const QRectF anchor = momentAnchor(this, cardLayout().more);
  const std::optional<QString> chosen = co_await showMomentMenu<QString>(this, anchor, moment_card::moreItems(post_));
  // Unlike the comment menu, the actions below use post_ as it is when the choice is made, so a
  // like follows the newest state.
  if (!self || !chosen) co_return;
  if (*chosen == u"like") co_await like();
  else if (*chosen == u"comment") co_await comment();
  else if (*chosen == u"forward") forward();
  else if (*chosen == u"copy") copy(post_.text);
  else if (*chosen == u"report") co_await report();
  else if (*chosen == u"delete") co_await remove();
}

QCoro::Task<void> MomentCard::report(std::optional<MomentComment> comment) {
  if (!hub_) co_return;
  co_await reportMoment(this, hub_, post_, std::move(comment));
}

QCoro::Task<void> MomentCard::remove() {
  if (!hub_) co_return;
  QPointer<MomentCard> self(this);
  const bool gone = co_await deleteMoment(this, hub_, post_);
  // In a list the card has nothing more to do here; closing a page concerns only the detail view.
  if (!gone || !self || !detail_) co_return;
  // The detail page closes once its post is gone, when its stack can let
  // it go.
  PageStack* stack = PageStack::holding(this);
  QWidget* page = stack ? stack->top() : nullptr;
  // The top page must contain this card: another page may have been opened over it during the
  // wait, and popping would close that one instead.
  if (stack && page && stack->canPop() && page->isAncestorOf(this)) stack->pop();
}

void MomentCard::forward() {
  if (hub_) forwardMoment(*hub_, post_);
}
