/*
 * Shows the friends' feed and one person's moments, each as a title row above a scrolling view
 * whose header carries the cover, the notice banner and the cards of posts being sent. Each page
 * owns a MomentList that fetches through the hub; its changes rebuild the cover when what it shows
 * differs, and changes of the hub's badge and outbox update the header. FeedHeader lays out its
 * children by hand, so a change of its height must be followed by the view's headerResized(). Both
 * constructors wire everything up first and start the list last.
 */
#include "moments/moments_page.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_tip.h"
#include "kit/zk_style.h"
#include "moments/moment_cover_frame.h"
#include "moments/moment_cover.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_pages.h"
#include "moments/moment_menus.h"
#include "moments/moment_pending_card.h"
#include "moments/moments_compose.h"
#include "moments/moment_privacy.h"
#include "moments/moments_settings.h"
#include "kit/zk_app_bar.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

// The tab's title row: the height of the row, and of the shade that
// darkens the cover under it (the desktop has no status bar above it).
constexpr int kTopRow = 56;
// 16 more than the title row, so the shade fades out below the title and not at its edge.
constexpr int kShade = 72;

// The shade over the top of the cover, from 40 % black to nothing, with the
// title in white. Taps go through to the cover under it.
class TabShade : public ZkWidget {
 public:
  explicit TabShade(QWidget* parent = nullptr) : ZkWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    title_ = new ZkLabel(L(QStringLiteral("朋友圈")), this);
    title_->setFont(zk_style::font(24, 800));
    title_->setStyleSheet(QStringLiteral("color:white;background:transparent"));
  }

 protected:
  // The title keeps to the left half, which leaves the right to the buttons the header places
  // there.
  void resizeEvent(QResizeEvent*) override { title_->setGeometry(16, 0, width() / 2, kTopRow); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    // An alpha of 102 out of 255 is the 40 %.
    g.setColorAt(0, QColor(0, 0, 0, 102));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), g);
  }

 private:
  ZkLabel* title_;
};

// The header above the posts: the cover and the banner of new notices
// below it.
class FeedHeader : public ZkWidget {
 public:
  FeedHeader(ZkLabel* banner, std::function<void()> onBanner, QWidget* parent = nullptr)
      : ZkWidget(parent), banner_(banner), onBanner_(std::move(onBanner)) {
    // The page makes the label and keeps a pointer to change its text, but from here the header is
    // its parent and deletes it.
    banner_->setParent(this);
  }
  // Takes over `cover`, which must not be null, and deletes the one before, so pointers from
  // cover() end here.
  void setCover(MomentCover* cover) {
    delete cover_;
    cover_ = cover;
    cover_->setParent(this);
    // A child added to a parent that is already on screen stays hidden until it is shown.
    cover_->show();
    // The new cover is the topmost child, so the shade and the buttons must be raised above it
    // again.
    raiseTop();
    // The layout lives in resizeEvent, which does not use its argument; calling it with null
    // places the children anew though the size is unchanged.
    resizeEvent(nullptr);
  }
  MomentCover* cover() const { return cover_; }
  // The tab's row over the cover: the shade with the title, and the
  // buttons above it.
  void setTop(QWidget* shade, QList<QWidget*> buttons) {
    top_ = shade;
    top_->setParent(this);
    buttons_ = std::move(buttons);
    for (QWidget* b : buttons_) b->setParent(this);
    raiseTop();
  }
  // One card per post on its way, newest first, in the posts' frame.
  void setPending(MomentsHub& hub, const MomentsHub::Outbox& outbox) {
    QHash<const MomentDraft*, MomentPendingCard*> kept;
    QList<MomentPendingCard*> order;
    for (const auto& entry : outbox.entries) {
      // Cards are matched by draft and taken out of the old map, so what is left in it afterwards
      // has no post in the outbox. With cards for A and B and an outbox of C, A: A's card is kept,
      // C gets a new one and B's is deleted.
      MomentPendingCard* card = pending_.take(entry.get());
      if (!card) {
        card = new MomentPendingCard(&hub, entry, this);
        card->show();
      } else {
        card->update();
      }
      kept.insert(entry.get(), card);
      order.append(card);
    }
    qDeleteAll(pending_);
    // The map finds a card by its draft but has no order of its own; `order_` keeps the outbox's
    // order for the layout.
    pending_ = std::move(kept);
    order_ = std::move(order);
    resizeEvent(nullptr);
  }
  const QList<MomentPendingCard*>& pending() const { return order_; }
  // A button of the top row came or went.
  void placeTop() { resizeEvent(nullptr); }
  bool hasHeightForWidth() const override { return true; }
  // Must add up the same parts as resizeEvent: the cover, the banner with 8 below it when shown,
  // and a gap before each card. If the two differ, the last cards are cut off or a blank strip
  // remains.
  int heightForWidth(int width) const override {
    int h = cover_ ? cover_->heightForWidth(width) : 0;
    // isHidden() tells whether the banner itself was hidden; isVisible() would also be false while
    // the page is not yet on screen.
    if (!banner_->isHidden()) h += banner_->sizeHint().height() + 8;
    for (MomentPendingCard* card : order_) h += MomentFeedView::kGap + card->heightForWidth(cardWidth(width));
    return h;
  }
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int cover = cover_ ? cover_->heightForWidth(width()) : 0;
    if (cover_) cover_->setGeometry(0, 0, width(), cover);
    if (top_) {
      top_->setGeometry(0, 0, width(), kShade);
      int x = width() - 8;
      // Buttons are placed from the right edge inward, last one first, and hidden ones take no
      // room. At a width of 400 with buttons 40 wide, the camera lies at 352 and the bell at 312;
      // with the camera hidden the bell moves to 352.
      for (auto it = buttons_.crbegin(); it != buttons_.crend(); ++it) {
        if ((*it)->isHidden()) continue;
        const QSize hint = (*it)->sizeHint();
        x -= hint.width();
        (*it)->setGeometry(x, (kTopRow - hint.height()) / 2, hint.width(), hint.height());
      }
    }
    const QSize hint = banner_->sizeHint();
    // Placed even while hidden, so its place is right when it is shown; only a visible banner
    // pushes the cards down.
    banner_->setGeometry((width() - hint.width()) / 2, cover, hint.width(), hint.height());
    int y = cover + (!banner_->isHidden() ? hint.height() + 8 : 0);
    for (MomentPendingCard* card : order_) {
      y += MomentFeedView::kGap;
      const int h = card->heightForWidth(cardWidth(width()));
      card->setGeometry(MomentFeedView::kSide, y, cardWidth(width()), h);
      y += h;
    }
  }
  void raiseTop() {
    // The feed's plain page and the person's page have no row over the cover.
    if (!top_) return;
    top_->raise();
    for (QWidget* b : buttons_) b->raise();
  }
  // At least 1, so that a header not yet laid out does not ask a card for a height at a negative
  // width.
  static int cardWidth(int width) { return std::max(1, width - 2 * MomentFeedView::kSide); }
  // A parent paints before its children, so the pill lies under the banner's label, whose
  // background is transparent.
  void paintEvent(QPaintEvent*) override {
    if (banner_->isHidden()) return;
    // The banner's pill with its chat-bubble mark.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF pill = QRectF(banner_->geometry()).adjusted(0, 4, 0, -4);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::card(t));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // The mark starts 12 from the left and is 16 wide, so it ends at 28; the label's left margin
    // of 34 keeps the text clear of it.
    zk_icons::paint(p, zk_icons::Icon::chat, QRectF(pill.left() + 12, pill.center().y() - 8, 16, 16), Zk::accent(t));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The click is judged by the banner's rectangle in the header's own coordinates. The callback
    // may be empty, as on the person's page.
    if (!banner_->isHidden() && banner_->geometry().contains(e->position().toPoint()) && onBanner_) onBanner_();
  }

 private:
  ZkLabel* banner_;
  MomentCover* cover_ = nullptr;
  QWidget* top_ = nullptr;
  QList<QWidget*> buttons_;
  QHash<const MomentDraft*, MomentPendingCard*> pending_;
  QList<MomentPendingCard*> order_;
  std::function<void()> onBanner_;
};

// `upright` turns the glyph a quarter: the three dots stand.
QIcon glyph(zk_icons::Icon icon, bool upright = false) {
  QPixmap pm(40, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The canvas is turned about its centre: 20, 20 is moved to the origin, turned by 90 degrees and
  // moved back.
  if (upright) {
    p.translate(20, 20);
    p.rotate(90);
    p.translate(-20, -20);
  }
  zk_icons::paint(p, icon, QRectF(6, 6, 28, 28), Zk::ink(*app_theme::currentTheme()));
  return QIcon(pm);
}

}  // namespace

MomentsPage::MomentsPage(MomentsHub& hub, QString bio, bool asTab, QWidget* parent)
    : ZkWidget(parent),
      hub_(hub),
      bio_(std::move(bio)),
      asTab_(asTab),
      list_(hub, [](MomentsApi& api, QString cursor) { return api.feed(std::move(cursor)); }, {}, true) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // As a tab the buttons lie on the cover and are white; otherwise an invalid colour is passed,
  // which names none.
  const QColor onCover = asTab_ ? QColor(Qt::white) : QColor();
  bell_ = new MomentIconButton(zk_icons::Icon::bell, onCover);
  zk_tip::set(bell_, L(QStringLiteral("消息")));
  camera_ = new MomentIconButton(zk_icons::Icon::camera, onCover);
  zk_tip::set(camera_, L(QStringLiteral("发朋友圈")));
  camera_->hide();
  if (!asTab_) {
    auto* bar = new ZkAppBar([] { return L(QStringLiteral("朋友圈")); }, {}, {bell_, camera_}, this);
    titleRow_ = bar;
    column->addWidget(bar);
    // The bar shows what it is given; the camera waits for a composer.
    camera_->hide();
  }

  view_ = new MomentFeedView(hub_, list_,
                             L(QStringLiteral("朋友们发的朋友圈会出现在这里。点右上角的相机发第一条，也可以只发文字。")),
                             this);
  banner_ = new ZkLabel;
  banner_->setCursor(Qt::PointingHandCursor);
  banner_->setContentsMargins(34, 10, 14, 10);
  banner_->setStyleSheet(QStringLiteral("background:transparent"));
  banner_->hide();
  // `onInbox_` is set further down; the callback reads it at the click, so the order does not
  // matter.
  auto* header = new FeedHeader(banner_, [this] {
    if (onInbox_) onInbox_();
  });
  header_ = header;
  if (asTab_) {
    auto* shade = new TabShade;
    titleRow_ = shade;
    header->setTop(shade, {bell_, camera_});
  }
  view_->setHeader(header_);
  // The first cover comes from what is known already, before the list has answered.
  showCover(coverNow());
  connect(&list_, &MomentList::changed, this, [this] {
    const QString cover = coverNow();
    // The list changes far more often than the cover, so the cover is rebuilt only when its
    // address differs.
    if (cover != shownCover_) showCover(cover);
  });
  // Pages open on the stack the feed lies in.
  onInbox_ = [this] {
    if (PageStack* stack = PageStack::of(this)) stack->show(new MomentsInboxPage(hub_));
  };
  view_->setOpen([this](const Moment& post) {
    if (PageStack* stack = PageStack::of(this)) stack->show(new MomentDetailPage(hub_, post.id, post));
  });
  column->addWidget(view_, 1);

  connect(bell_, &QToolButton::clicked, this, [this] {
    if (onInbox_) onInbox_();
  });
  connect(camera_, &QToolButton::clicked, this, [this] {
    if (onCompose_) onCompose_();
  });
  connect(&hub_.badge(), &NotifierBase::changed, this, &MomentsPage::badgeChanged);
  auto pendingChanged = [this] {
    static_cast<FeedHeader*>(header_)->setPending(hub_, hub_.outbox().value());
    view_->headerResized();
  };
  connect(&hub_.outbox(), &NotifierBase::changed, this, pendingChanged);
  // Both handlers run once by hand, since the hub's outbox and badge may hold something from
  // before this page was made.
  pendingChanged();
  badgeChanged();

  setOnCompose([this] { moments_compose::composeMoment(camera_, hub_); });

  // Started only now, when the view, the header and the connections stand. The calls below are not
  // awaited: the tasks run on by themselves, so the cache and the first page are fetched side by
  // side.
  list_.start();
  hub_.clearNewPosts();
  restoreCache();
  list_.refresh();
}

QCoro::Task<void> MomentsPage::restoreCache() {
  // The page may be closed while the cache is read, and `list_` goes with it.
  QPointer<MomentsPage> self(this);
  // A first page that comes before the cache is read wins: `restore` then
  // leaves the list as it is.
  const QList<json_read::Json> cached = co_await hub_.readCache();
  if (self) list_.restore(cached);
}

// The profile that came with the list goes first, then the settings the hub has cached; "" when
// neither is known.
QString MomentsPage::coverNow() const {
  if (list_.profile() && !list_.profile()->cover.isEmpty()) return list_.profile()->cover;
  if (hub_.cachedPrefs()) return hub_.cachedPrefs()->cover;
  return QString();
}

void MomentsPage::showCover(const QString& cover) {
  // Noted first, so that the next change of the list is compared with the cover now being built.
  shownCover_ = cover;
  const auto [face, name] = hub_.me();
  // A tap on the owner opens the account's own moments with an empty name and face, because
  // UserMomentsPage takes the own ones from the hub.
  auto* view = new MomentCover(
      hub_, hub_.session().userID, name, face, cover, bio_,
      [this](const QString& url) {
        // A fresh profile keeps the new cover until the next page.
        MomentProfile fresh;
        fresh.cover = url;
        list_.setProfile(fresh);
      },
      [this] { hub_.openUserMoments(hub_.session().userID, QString(), QString()); });
  static_cast<FeedHeader*>(header_)->setCover(view);
  // After setCover, since the view has to measure the header with the new cover in it.
  view_->headerResized();
}

QList<QWidget*> MomentsPage::pendingCards() const {
  QList<QWidget*> out;
  // The cards belong to the header and last only until an outbox change drops their posts.
  for (MomentPendingCard* card : static_cast<FeedHeader*>(header_)->pending()) out.append(card);
  return out;
}

void MomentsPage::setOnCompose(std::function<void()> compose) {
  onCompose_ = std::move(compose);
  camera_->setVisible(static_cast<bool>(onCompose_));
  // The camera came or went, so the row over the cover is laid out again; without such a row this
  // changes nothing there.
  static_cast<FeedHeader*>(header_)->placeTop();
}

void MomentsPage::setOnOpen(std::function<void(const Moment&)> open) { view_->setOpen(std::move(open)); }

void MomentsPage::badgeChanged() {
  const int unread = hub_.badgeUnread();
  bell_->setCount(unread);
  banner_->setText(L(QStringLiteral("%s 条新消息"), unread));
  const bool shown = unread >= 1;
  // True when the banner's state is not the wanted one. Going from 0 to 3 unread finds it hidden
  // though it should show; going back to 0 finds the opposite. Only then does the header's height
  // change.
  if (banner_->isHidden() == shown) {
    banner_->setVisible(shown);
    view_->headerResized();
  }
}

UserMomentsPage::UserMomentsPage(MomentsHub& hub, QString userID, QString name, QString face, QString bio,
                                 bool fromProfile, QWidget* parent)
    : ZkWidget(parent),
      hub_(hub),
      userID_(std::move(userID)),
      name_(std::move(name)),
      face_(std::move(face)),
      bio_(std::move(bio)),
      fromProfile_(fromProfile),
      list_(
          hub, [id = userID_](MomentsApi& api, QString cursor) { return api.user(id, std::move(cursor)); },
          [id = userID_](const Moment& post) { return post.author.userID == id; }, false) {
  setObjectName(QStringLiteral("userMomentsPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QList<QWidget*> actions;
  // Only the account's own page has a camera and a menu, which is why other methods test the two
  // pointers before they use them.
  if (mine()) {
    camera_ = new QToolButton;
    camera_->setObjectName(QStringLiteral("userMomentsCamera"));
    zk_tip::set(camera_, L(QStringLiteral("发朋友圈")));
    camera_->setAutoRaise(true);
    camera_->setIcon(glyph(zk_icons::Icon::camera));
    camera_->setIconSize(QSize(24, 24));
    camera_->hide();
    menu_ = new QToolButton;
    menu_->setObjectName(QStringLiteral("userMomentsMenu"));
    menu_->setAutoRaise(true);
    menu_->setIcon(glyph(zk_icons::Icon::moreHoriz, true));
    menu_->setIconSize(QSize(24, 24));
    actions << camera_ << menu_;
    connect(camera_, &QToolButton::clicked, this, [this] {
      if (onCompose_) onCompose_();
    });
    connect(menu_, &QToolButton::clicked, this, [this] { ownMenu(); });
  }
  // The callbacks below are held by other objects and may be called when the page is already gone,
  // so they go through this pointer.
  const QPointer<UserMomentsPage> self(this);
  bar_ = new ZkAppBar([self] { return self ? self->title() : QString(); },
                      [self] {
                        if (self) PageStack::closePage(self);
                      },
                      actions, this);
  column->addWidget(bar_);
  // The bar shows what it is given; the camera waits for a composer.
  if (camera_) camera_->hide();
  view_ = new MomentFeedView(hub_, list_,
                             mine() ? L(QStringLiteral("还没有发过朋友圈。点右上角的相机发第一条。"))
                                    : L(QStringLiteral("没有可以看的朋友圈")),
                             this);
  view_->setOwner(userID_, [self] {
    if (self) self->openOwner();
  });
  // The header needs a label to measure, but this page has no notices, so the banner stays hidden
  // and its callback is empty.
  banner_ = new ZkLabel;
  banner_->hide();
  header_ = new FeedHeader(banner_, {});
  view_->setHeader(header_);
  view_->setOpen([this](const Moment& post) {
    if (PageStack* stack = PageStack::of(this)) stack->show(new MomentDetailPage(hub_, post.id, post));
  });
  column->addWidget(view_, 1);
  showCover();
  connect(&list_, &MomentList::changed, this, &UserMomentsPage::listChanged);
  // Posts on their way are the account's own, so another person's page does not follow the outbox.
  if (mine()) {
    auto pendingChanged = [this] {
      static_cast<FeedHeader*>(header_)->setPending(hub_, hub_.outbox().value());
      view_->headerResized();
    };
    connect(&hub_.outbox(), &NotifierBase::changed, this, pendingChanged);
    pendingChanged();
    setOnCompose([this] { moments_compose::composeMoment(camera_, hub_); });
  }
  list_.start();
  list_.refresh();
}

bool UserMomentsPage::mine() const { return userID_ == hub_.session().userID; }

QString UserMomentsPage::shownName() const {
  if (mine()) return hub_.me().second;
  MomentPerson person;
  person.userID = userID_;
  // Once a profile is known its nickname replaces the name the opener passed in; hub_.name() then
  // settles what is shown.
  person.nickname = list_.profile() ? list_.profile()->nickname : name_;
  return hub_.name(person);
}

QString UserMomentsPage::shownFace() const {
  if (mine()) return hub_.me().first;
  // An empty face in the profile does not hide the one the opener gave.
  if (list_.profile() && !list_.profile()->faceURL.isEmpty()) return list_.profile()->faceURL;
  return face_;
}

// The line below the posts that says why there may be no more. It is empty until a profile is
// known and on the own page; the limit for people who are not friends goes before the range the
// owner chose.
QString UserMomentsPage::footer() const {
  const std::optional<MomentProfile>& profile = list_.profile();
  if (!profile || mine()) return QString();
  if (profile->limited) return L(QStringLiteral("非朋友最多显示最近十条朋友圈"));
  // A range this client does not know reads as no limit.
  const QString range = moment_privacy::currentRange(MomentPrefs{QString(), profile->range, true, {}, {}});
  if (range != u"all") return L(QStringLiteral("朋友仅展示%s的朋友圈"), momentRangeLabel(range));
  return QString();
}

QString UserMomentsPage::title() const { return mine() ? L(QStringLiteral("我的朋友圈")) : shownName(); }

void UserMomentsPage::setOnCompose(std::function<void()> compose) {
  onCompose_ = std::move(compose);
  if (camera_) camera_->setVisible(static_cast<bool>(onCompose_));
}

void UserMomentsPage::openOwner() {
  if (mine()) return;
  // The profile is where the user came from, so going back to it avoids opening it a second time.
  if (fromProfile_) {
    PageStack::closePage(this);
    return;
  }
  if (hub_.home().openPerson) hub_.home().openPerson(this, userID_);
}

QCoro::Task<void> UserMomentsPage::ownMenu() {
  if (!menu_) co_return;
  using zk_icons::Icon;
  QList<MomentMenuItem<QString>> items{{QStringLiteral("inbox"), Icon::bell, L(QStringLiteral("消息")), false},
                                       {QStringLiteral("privacy"), Icon::lock, L(QStringLiteral("朋友圈设置")), false}};
  QPointer<UserMomentsPage> self(this);
  const std::optional<QString> chosen = co_await showMomentMenu<QString>(this, momentAnchor(menu_), items);
  // The page may have closed while the menu was open, so `self` is tested before `this` is used
  // again.
  if (!self || !chosen) co_return;
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  if (*chosen == u"inbox") stack->show(new MomentsInboxPage(hub_));
  else if (*chosen == u"privacy") stack->show(new MomentsPrivacyPage(hub_));
}

MomentCover* UserMomentsPage::cover() const { return static_cast<FeedHeader*>(header_)->cover(); }

QList<QWidget*> UserMomentsPage::pendingCards() const {
  QList<QWidget*> out;
  for (MomentPendingCard* card : static_cast<FeedHeader*>(header_)->pending()) out.append(card);
  return out;
}

void UserMomentsPage::listChanged() {
  view_->setFooter(footer());
  // The bar asks title() for its text, so a repaint is enough to show a name that came with the
  // profile.
  bar_->update();
  const QString coverURL = list_.profile() ? list_.profile()->cover : QString();
  // The cover shows these three values; it is rebuilt when one of them differs from what the last
  // one was built with.
  if (coverOf_ != QStringList{shownName(), shownFace(), coverURL}) showCover();
}

void UserMomentsPage::showCover() {
  const QString coverURL = list_.profile() ? list_.profile()->cover : QString();
  coverOf_ = {shownName(), shownFace(), coverURL};
  const QPointer<UserMomentsPage> self(this);
  // Left empty on the own page, where there is no other profile to open.
  std::function<void()> onOwner;
  if (!mine()) {
    onOwner = [self] {
      if (self) self->openOwner();
    };
  }
  auto* view = new MomentCover(
      hub_, userID_, coverOf_[0], coverOf_[1], coverURL, bio_,
      [this](const QString& url) {
        // A fresh profile keeps the new cover until the next page.
        MomentProfile fresh;
        // shownName() and shownFace() read the profile as soon as there is one, so the nickname
        // and face are carried over; otherwise a new cover would blank them.
        if (list_.profile()) {
          fresh.nickname = list_.profile()->nickname;
          fresh.faceURL = list_.profile()->faceURL;
        }
        fresh.cover = url;
        list_.setProfile(fresh);
      },
      onOwner);
  static_cast<FeedHeader*>(header_)->setCover(view);
  view_->headerResized();
}
