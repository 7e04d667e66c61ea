#include "moments/moment_feed_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "moments/moment_card.h"
#include "moments/moment_feed_parts.h"
#include "moments/moment_list.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {
constexpr int kFooterHeight = 96;
// What a post not yet laid out is taken to need.
constexpr int kEstimate = 160;
// Posts laid out the first time in one turn of the event loop.
constexpr int kSlice = 4;
}  // namespace

MomentFeedView::MomentFeedView(MomentsHub& hub, MomentList& list, QString emptyText, QWidget* parent)
    : QAbstractScrollArea(parent), hub_(hub), list_(list), emptyText_(std::move(emptyText)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(40);
  footer_ = new QWidget(viewport());
  auto* column = new QVBoxLayout(footer_);
  footerText_ = new ZkLabel(footer_);
  footerText_->setAlignment(Qt::AlignCenter);
  footerText_->setWordWrap(true);
  retry_ = new QPushButton(L(QStringLiteral("重试")), footer_);
  retry_->setFlat(true);
  ring_ = new MomentRing(24, {}, footer_);
  column->addWidget(ring_, 0, Qt::AlignHCenter);
  column->addWidget(footerText_);
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  connect(retry_, &QPushButton::clicked, this, [this] { list_.refresh(); });
  connect(&list_, &MomentList::changed, this, &MomentFeedView::listChanged);
  pull_ = new MomentPull(this, [this] { return list_.refresh(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    list_.nearEnd(verticalScrollBar()->maximum() - value);
  });
  measure();
}

void MomentFeedView::setHeader(QWidget* header) {
  delete header_;
  header_ = header;
  if (header_) {
    header_->setParent(viewport());
    header_->show();
  }
  measure();
}

int MomentFeedView::headerHeight() const {
  if (!header_) return 0;
  const int width = viewport()->width();
  return header_->hasHeightForWidth() ? header_->heightForWidth(width) : header_->sizeHint().height();
}

int MomentFeedView::cardWidth() const { return std::max(1, viewport()->width() - 2 * kSide); }

int MomentFeedView::postTop(const QString& id) const {
  const QList<Moment>& posts = list_.posts();
  for (int i = 0; i < posts.size() && i < tops_.size(); ++i) {
    if (posts[i].id == id) return headerHeight() + tops_[i];
  }
  return -1;
}

MomentFeedView::Anchor MomentFeedView::anchor() const {
  // The topmost card on screen and how far it sits from the top; the cards
  // still stand where the last placing put them.
  Anchor out;
  for (auto it = cards_.cbegin(); it != cards_.cend(); ++it) {
    const QRect box = it.value()->geometry();
    if (box.bottom() < 0) continue;
    if (out.id.isEmpty() || box.top() < out.at) {
      out.id = it.key();
      out.at = box.top();
    }
  }
  out.pastHeader = verticalScrollBar()->value() > headerHeight();
  return out;
}

void MomentFeedView::restore(const Anchor& kept) {
  if (!kept.pastHeader || kept.id.isEmpty()) return;
  const int top = postTop(kept.id);
  if (top >= 0) verticalScrollBar()->setValue(top - kept.at);
}

void MomentFeedView::listChanged() {
  const Anchor kept = anchor();
  measure();
  restore(kept);
  place();
}

void MomentFeedView::measure() {
  if (measuredWidth_ != cardWidth()) {
    known_.clear();
    measuredWidth_ = cardWidth();
  }
  measureSome();
  const QList<Moment>& posts = list_.posts();
  tops_.clear();
  heights_.clear();
  int y = kGap;
  bool unknown = false;
  for (const Moment& post : posts) {
    const auto found = known_.constFind(post.id);
    const bool exact = found != known_.cend() && found->second == post;
    unknown = unknown || !exact;
    const int h = exact ? found->first : kEstimate;
    tops_.append(y);
    heights_.append(h);
    y += h + kGap;
  }
  postsHeight_ = y;
  updateFooter();
  const int content = headerHeight() + postsHeight_ + kFooterHeight;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
  if (unknown && !sliceQueued_) {
    sliceQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      sliceQueued_ = false;
      const Anchor kept = anchor();
      measure();
      restore(kept);
      place();
    });
  }
  place();
}

void MomentFeedView::measureSome() {
  // Laying a card out the first time is costly (colour emoji above all):
  // a few each turn, those on screen first, the rest on the next turns.
  const QList<Moment>& posts = list_.posts();
  const int value = verticalScrollBar()->value();
  const int header = headerHeight();
  const double width = cardWidth();
  QList<int> order;
  for (int i = 0; i < posts.size() && i < tops_.size(); ++i) {
    const int top = header + tops_[i];
    if (top + heights_[i] > value && top < value + viewport()->height()) order.append(i);
  }
  for (int i = 0; i < posts.size(); ++i) {
    if (!order.contains(i)) order.append(i);
  }
  int done = 0;
  for (int i : order) {
    if (done >= kSlice) break;
    const Moment& post = posts[i];
    const auto found = known_.constFind(post.id);
    if (found != known_.cend() && found->second == post) continue;
    known_.insert(post.id, {static_cast<int>(std::ceil(MomentCard::heightFor(hub_, post, false, width))), post});
    ++done;
  }
}

void MomentFeedView::setFooter(QString footer) {
  footer_text_ = std::move(footer);
  updateFooter();
}

void MomentFeedView::setOwner(QString ownerID, std::function<void()> ownerTap) {
  ownerID_ = std::move(ownerID);
  ownerTap_ = std::move(ownerTap);
}

void MomentFeedView::updateFooter() {
  const bool none = list_.posts().isEmpty();
  QString text;
  if (!none) {
    const QString end = footer_text_.isEmpty() ? L(QStringLiteral("没有更多了")) : footer_text_;
    text = list_.cursor().isEmpty() ? end : QString();
  } else if (!list_.loading()) {
    text = list_.error() ? *list_.error() : emptyText_;
    if (!footer_text_.isEmpty()) text += QStringLiteral("\n") + footer_text_;
  }
  footerText_->setText(text);
  retry_->setVisible(none && !list_.loading() && list_.error().has_value());
  ring_->setVisible(none ? list_.loading() : !list_.cursor().isEmpty());
  footerText_->setVisible(!text.isEmpty());
}

void MomentFeedView::place() {
  const int value = verticalScrollBar()->value();
  const int width = viewport()->width();
  const int header = headerHeight();
  if (header_) header_->setGeometry(0, -value, width, header);
  footer_->setGeometry(0, header + postsHeight_ - value, width, kFooterHeight);
  const QList<Moment>& posts = list_.posts();
  const int low = value, high = value + viewport()->height();
  QHash<QString, MomentCard*> kept;
  for (int i = 0; i < posts.size(); ++i) {
    const int top = header + tops_[i];
    if (top + heights_[i] <= low || top >= high) continue;
    const Moment& post = posts[i];
    MomentCard* card = cards_.take(post.id);
    if (!card) {
      card = new MomentCard(&hub_, post, false, [this, id = post.id] {
        for (const Moment& p : list_.posts())
          if (p.id == id && open_) open_(p);
      }, ownerID_, ownerTap_);
      card->setParent(viewport());
      card->show();
    } else {
      card->setPost(post);
    }
    card->setGeometry(kSide, top - value, cardWidth(), heights_[i]);
    kept.insert(post.id, card);
  }
  for (MomentCard* gone : std::as_const(cards_)) gone->deleteLater();
  for (MomentCard* gone : std::as_const(cards_)) gone->hide();
  cards_ = std::move(kept);
  viewport()->update();
}

void MomentFeedView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  measure();
}

void MomentFeedView::scrollContentsBy(int, int) { place(); }

void MomentFeedView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  p.fillRect(viewport()->rect(), Zk::page(t));
  for (MomentCard* card : std::as_const(cards_)) {
    const QRectF frame = QRectF(card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(path, Zk::card(t));
    if (Zk::darkOf(t)) p.strokePath(path, QPen(QColor(255, 255, 255, 20), 1));
  }
}
