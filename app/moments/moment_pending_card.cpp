/*
 * Shows a post that is still being sent, or whose send failed, as a card of its own. The
 * constructor makes child widgets for the avatar and for whatever text, media and link the draft
 * holds, and these stay the same for the card's life. inputs() sums up the draft for the layout
 * code, relayout() keeps the result in layout_ and places the children by it, and painting and
 * clicks use those same rectangles. The draft is shared with its holder, so refresh() has to
 * follow a change of its status. Retrying and discarding are passed on to the hub.
 */
#include "moments/moment_pending_card.h"

#include <QMouseEvent>
#include <QPainter>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "moments/moment_card.h"
#include "moments/moment_media.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

const zk_metrics::MomentCard& kCard = zk_metrics::momentCard;

}  // namespace

MomentPendingCard::MomentPendingCard(MomentsHub* hub, std::shared_ptr<MomentDraft> entry, QWidget* parent)
    : QWidget(parent), hub_(hub), entry_(std::move(entry)) {
  setObjectName(QStringLiteral("momentPendingCard"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const auto [face, name] = hub_ ? hub_->me() : std::pair<QString, QString>();
  // The card lays out in pixels while the avatar paints through the interface
  // scale: given in the scale's units it fills its slot and no more.
  avatar_ = new ZkAvatar(name, kCard.avatarRadius / app_theme::appDeskScale().value(), face, std::nullopt, false, this);
  // Clicks on the avatar fall through to the card.
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!entry_->text.trimmed().isEmpty()) {
    text_ = new MomentText(hub_->urls(), hub_->line().endpoints(), entry_->text, true, {}, this);
    // Unfolding changes the card's height, so the parent layout has to ask for it again after the
    // children have moved.
    connect(text_, &MomentText::toggled, this, [this] {
      relayout();
      updateGeometry();
    });
  }
  MomentMedia::Source source;
  if (entry_->video) {
    // The local first frame stands for the video; nothing is fetched.
    source.video = MomentVideo{QString(), QString(), static_cast<double>(entry_->seconds), entry_->width, entry_->height};
    source.videoCover = entry_->thumb;
  } else {
    for (const PickedFile& picture : entry_->pictures) source.localBytes.append(picture.bytes);
  }
  // A video wins over pictures, as in inputs(); the two must agree, or the layout would make room
  // for media that has no widget.
  if (source.video || !source.localBytes.isEmpty()) media_ = new MomentMedia(std::move(source), this);
  if (entry_->link) link_ = new MomentLinkCard(hub_->urls(), hub_->line().endpoints(), *entry_->link, {}, this);
  // Comes last because it places the children made above, and inputs() asks text_ whether it is
  // unfolded.
  relayout();
}

moment_card::Inputs MomentPendingCard::inputs() const {
  moment_card::Inputs in;
  const auto [face, name] = hub_ ? hub_->me() : std::pair<QString, QString>();
  in.author = {hub_ ? hub_->session().userID : QString(), name};
  // Text of nothing but spaces counts as none, matching the constructor, which makes no text_ for
  // it. Other text goes in untrimmed.
  in.text = entry_->text.trimmed().isEmpty() ? QString() : entry_->text;
  in.expanded = text_ && text_->expanded();
  if (entry_->video) {
    in.video = MomentVideo{QString(), QString(), static_cast<double>(entry_->seconds), entry_->width, entry_->height};
  } else {
    in.localCount = static_cast<int>(entry_->pictures.size());
  }
  in.link = entry_->link.has_value();
  in.pending = true;
  in.failed = entry_->failed;
  in.error = entry_->error;
  return in;
}

int MomentPendingCard::heightForWidth(int width) const {
  // Rounded up so that the last row is not cut: 120.2 becomes 121.
  return static_cast<int>(std::ceil(moment_card::heightFor(inputs(), width)));
}

QSize MomentPendingCard::sizeHint() const { return QSize(360, heightForWidth(360)); }

void MomentPendingCard::refresh() {
  relayout();
  updateGeometry();
}

void MomentPendingCard::relayout() {
  // A widget not yet sized may be 0 wide; the layout is given at least 1.
  layout_ = *moment_card::cachedLayout(inputs(), std::max(1, width()));
  avatar_->setGeometry(layout_.avatar.toAlignedRect());
  if (text_) text_->setGeometry(layout_.textRect.toAlignedRect());
  if (media_) media_->setGeometry(QRectF(layout_.media.topLeft(), QSizeF(layout_.width, layout_.media.height())).toAlignedRect());
  if (link_) link_->setGeometry(layout_.link.toAlignedRect());
  update();
}

void MomentPendingCard::resizeEvent(QResizeEvent*) { relayout(); }

void MomentPendingCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  const moment_card::Layout& l = layout_;
  l.name.paint(p, l.nameAt, Zk::brand());
  p.setFont(zk_style::font(kCard.smallSize));
  if (!entry_->failed) {
    // A ring three quarters round: under way, for however long it takes.
    p.setPen(QPen(Zk::sub(t), kCard.ringStroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock: the arc starts at twelve
    // and runs 270 degrees round, leaving the upper right quarter open.
    p.drawArc(l.ring.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
    p.setPen(Zk::sub(t));
    p.drawText(l.status, Qt::AlignLeft | Qt::AlignVCenter, l.statusText);
    return;
  }
  p.setPen(Zk::danger());
  p.drawText(l.status, Qt::AlignLeft | Qt::AlignVCenter, l.statusText);
  p.setPen(Zk::brand());
  p.drawText(l.retry, Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("重试")));
  p.setPen(Zk::sub(t));
  p.drawText(l.discard, Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("删除")));
}

void MomentPendingCard::mouseReleaseEvent(QMouseEvent* e) {
  // The retry and discard words are painted only on a failed card, so clicks count only then.
  if (e->button() != Qt::LeftButton || !entry_->failed) return;
  if (layout_.retry.contains(e->position())) retry();
  else if (layout_.discard.contains(e->position())) discard();
}

void MomentPendingCard::retry() {
  if (hub_ && entry_->failed) hub_->retry(entry_);
}

QCoro::Task<bool> MomentPendingCard::discard() {
  // The card may be deleted while the question is open. self lives in the coroutine, so it can be
  // tested afterwards, and must be tested before the member hub_ is read.
  QPointer<MomentPendingCard> self(this);
  const bool yes = co_await zk_style::showZkConfirm(this, L(QStringLiteral("这条朋友圈还没有发出去，删除后不能恢复。")),
                                                    L(QStringLiteral("删除")), L(QStringLiteral("不发了？")), std::nullopt,
                                                    true);
  if (!yes || !self || !hub_) co_return false;
  hub_->discard(entry_);
  co_return true;
}
