#include "moments/moments_page.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_tip.h"
#include "kit/zk_style.h"
#include "moments/moment_cover_frame.h"
#include "moments/moment_cover.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_pages.h"
#include "moments/moment_pending_card.h"
#include "moments/moments_compose.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

// The header above the posts: the cover and the banner of new notices
// below it.
class FeedHeader : public ZkWidget {
 public:
  FeedHeader(ZkLabel* banner, std::function<void()> onBanner, QWidget* parent = nullptr)
      : ZkWidget(parent), banner_(banner), onBanner_(std::move(onBanner)) {
    banner_->setParent(this);
  }
  void setCover(MomentCover* cover) {
    delete cover_;
    cover_ = cover;
    cover_->setParent(this);
    cover_->show();
    resizeEvent(nullptr);
  }
  MomentCover* cover() const { return cover_; }
  // One card per post on its way, newest first, in the posts' frame.
  void setPending(MomentsHub& hub, const MomentsHub::Outbox& outbox) {
    QHash<const MomentDraft*, MomentPendingCard*> kept;
    QList<MomentPendingCard*> order;
    for (const auto& entry : outbox.entries) {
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
    pending_ = std::move(kept);
    order_ = std::move(order);
    resizeEvent(nullptr);
  }
  const QList<MomentPendingCard*>& pending() const { return order_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    int h = cover_ ? cover_->heightForWidth(width) : 0;
    if (!banner_->isHidden()) h += banner_->sizeHint().height() + 8;
    for (MomentPendingCard* card : order_) h += MomentFeedView::kGap + card->heightForWidth(cardWidth(width));
    return h;
  }
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int cover = cover_ ? cover_->heightForWidth(width()) : 0;
    if (cover_) cover_->setGeometry(0, 0, width(), cover);
    const QSize hint = banner_->sizeHint();
    banner_->setGeometry((width() - hint.width()) / 2, cover, hint.width(), hint.height());
    int y = cover + (!banner_->isHidden() ? hint.height() + 8 : 0);
    for (MomentPendingCard* card : order_) {
      y += MomentFeedView::kGap;
      const int h = card->heightForWidth(cardWidth(width()));
      card->setGeometry(MomentFeedView::kSide, y, cardWidth(width()), h);
      y += h;
    }
  }
  static int cardWidth(int width) { return std::max(1, width - 2 * MomentFeedView::kSide); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!banner_->isHidden() && banner_->geometry().contains(e->position().toPoint()) && onBanner_) onBanner_();
  }

 private:
  ZkLabel* banner_;
  MomentCover* cover_ = nullptr;
  QHash<const MomentDraft*, MomentPendingCard*> pending_;
  QList<MomentPendingCard*> order_;
  std::function<void()> onBanner_;
};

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
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  auto* title = new ZkLabel(L(QStringLiteral("朋友圈")), bar);
  bell_ = new QToolButton(bar);
  zk_tip::set(bell_, L(QStringLiteral("消息")));
  bell_->setAutoRaise(true);
  camera_ = new QToolButton(bar);
  zk_tip::set(camera_, L(QStringLiteral("发朋友圈")));
  camera_->setAutoRaise(true);
  camera_->hide();
  row->addWidget(title, 1);
  row->addWidget(bell_);
  row->addWidget(camera_);
  column->addWidget(bar);

  view_ = new MomentFeedView(hub_, list_,
                             L(QStringLiteral("朋友们发的朋友圈会出现在这里。点右上角的相机发第一条，也可以只发文字。")),
                             this);
  banner_ = new ZkLabel;
  banner_->setCursor(Qt::PointingHandCursor);
  banner_->hide();
  header_ = new FeedHeader(banner_, [this] {
    if (onInbox_) onInbox_();
  });
  view_->setHeader(header_);
  showCover(QString());
  connect(&list_, &MomentList::changed, this, [this] {
    const QString cover = list_.profile() ? list_.profile()->cover : QString();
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
  pendingChanged();
  badgeChanged();

  setOnCompose([this] { moments_compose::composeMoment(camera_, hub_); });

  list_.start();
  hub_.clearNewPosts();
  list_.refresh();
  // The cache is read on the next turn, so the first page is already
  // asked for; a page that comes first wins.
  QTimer::singleShot(0, this, [this] { list_.restore(hub_.readCache()); });
}

void MomentsPage::showCover(const QString& cover) {
  shownCover_ = cover;
  const auto [face, name] = hub_.me();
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
  view_->headerResized();
}

QList<QWidget*> MomentsPage::pendingCards() const {
  QList<QWidget*> out;
  for (MomentPendingCard* card : static_cast<FeedHeader*>(header_)->pending()) out.append(card);
  return out;
}

void MomentsPage::setOnCompose(std::function<void()> compose) {
  onCompose_ = std::move(compose);
  camera_->setVisible(static_cast<bool>(onCompose_));
}

void MomentsPage::setOnOpen(std::function<void(const Moment&)> open) { view_->setOpen(std::move(open)); }

void MomentsPage::badgeChanged() {
  const int unread = hub_.badgeUnread();
  bell_->setText(unread > 0 ? QString::number(unread) : QString());
  banner_->setText(L(QStringLiteral("%s 条新消息"), unread));
  const bool shown = unread >= 1;
  if (banner_->isHidden() == shown) {
    banner_->setVisible(shown);
    view_->headerResized();
  }
}
