/*
 * Shows a list of posts of varying height while making cards only for those on or near the screen.
 * measure() finds or guesses the heights, stack() turns them into tops and a scroll range, and
 * place() moves, makes and drops cards to match the scroll position. What is too slow for one turn
 * is left to idleStep(), which queueIdle() repeats until no height is a guess and the nearby cards
 * are made. measured_, heights_, exact_ and tops_ run in parallel by index. Whoever changes a
 * height must call stack() before place(), and take the anchor first if the reader's place is to
 * hold.
 */
#include "moments/moment_feed_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QElapsedTimer>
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
// Fixed, so a change of the footer's text never alters the scroll range.
constexpr int kFooterHeight = 96;
// What a post not yet laid out is taken to need.
constexpr int kEstimate = 160;
// Posts laid out the first time in one idle turn, and how long such a turn
// may hold the event loop before the next frame is due.
constexpr int kSlice = 4;
// 4 ms, a part of the roughly 16 ms a frame lasts at 60 Hz.
constexpr qint64 kIdleBudgetNs = 4'000'000;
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
  // Hands the list's task back, so the pull's ring stays until that refresh has ended.
  pull_ = new MomentPull(this, [this] { return list_.refresh(); });
  // The end is looked for once the scroll step has been painted: a page
  // asked for (and one answered at once) is taken in a turn of its own.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // Many scroll steps in one turn lead to a single check, which reads the scroll bar when it
    // runs and so sees the latest position.
    if (nearEndQueued_) return;
    nearEndQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      nearEndQueued_ = false;
      list_.nearEnd(verticalScrollBar()->maximum() - verticalScrollBar()->value());
    });
  });
  // The view paints all of its background itself.
  viewport()->setAutoFillBackground(false);
  // Both use the footer and its children, so they come after those are made.
  measure();
  place();
}

// Takes ownership: the header before it is deleted, and the new one becomes a child of the
// viewport. Null removes the header; the current header must not be passed again.
void MomentFeedView::setHeader(QWidget* header) {
  delete header_;
  header_ = header;
  if (header_) {
    header_->setParent(viewport());
    // A widget given a new parent is hidden until it is shown.
    header_->show();
  }
  measure();
  place();
}

int MomentFeedView::headerHeight() const {
  if (!header_) return 0;
  const int width = viewport()->width();
  return header_->hasHeightForWidth() ? header_->heightForWidth(width) : header_->sizeHint().height();
}

int MomentFeedView::cardWidth() const { return std::max(1, viewport()->width() - 2 * kSide); }

// Counted from the top of the whole content, header included, not from the screen; -1 when the
// post is not in the list.
int MomentFeedView::postTop(const QString& id) const {
  for (int i = 0; i < measured_.size() && i < tops_.size(); ++i) {
    if (measured_[i].id == id) return headerHeight() + tops_[i];
  }
  return -1;
}

// Call it before heights or the scroll range change, since it reads where the cards stand now.
// `at` is negative for a card partly above the screen.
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

// A card whose top was at 1000 with the bar at 1020 has `at` = -20; if new posts push it to 1300,
// the bar goes to 1320 and the card stays where it was. A reader still within the header is left
// there, so new posts come into view.
void MomentFeedView::restore(const Anchor& kept) {
  if (!kept.pastHeader || kept.id.isEmpty()) return;
  const int top = postTop(kept.id);
  if (top >= 0) verticalScrollBar()->setValue(top - kept.at);
}

void MomentFeedView::listChanged() {
  const Anchor kept = anchor();
  measure();
  // setValue() runs place() only if the value changes, so listChanged() calls place() itself
  // afterwards.
  restore(kept);
  place();
}

// The posts touching low .. high as a half-open index range, with both bounds counted from below
// the header. With tops 10, 180, 350 and heights of 160, 175 .. 400 starts at post 0, skips it
// because it ends at 170, and gives {1, 3}.
std::pair<int, int> MomentFeedView::postsWithin(int low, int high) const {
  const int n = static_cast<int>(tops_.size());
  int from = static_cast<int>(std::upper_bound(tops_.cbegin(), tops_.cend(), low) - tops_.cbegin()) - 1;
  // A bound above the first post gives -1, taken as 0.
  from = std::max(0, from);
  while (from < n && tops_[from] + heights_[from] <= low) ++from;
  const int to = static_cast<int>(std::lower_bound(tops_.cbegin(), tops_.cend(), high) - tops_.cbegin());
  return {from, std::max(from, to)};
}

void MomentFeedView::measure() {
  const QList<Moment>& posts = list_.posts();
  bool fresh = !posts.isSharedWith(measured_) || posts.size() != measured_.size();
  if (measuredWidth_ != cardWidth()) {
    // Text wraps differently at another width, so every height known so far is void.
    known_.clear();
    measuredWidth_ = cardWidth();
    fresh = true;
  }
  if (fresh) {
    // Most changes (a flag, the footer) leave the posts as they were; only
    // a new list is looked up again.
    measured_ = posts;
    heights_.clear();
    exact_.clear();
    unknown_ = 0;
    for (const Moment& post : posts) {
      const auto found = known_.constFind(post.id);
      // A height is reused only if the whole post is equal to the one it was measured for; an
      // edited post goes back to the estimate until it is laid out again.
      const bool exact = found != known_.cend() && found->second == post;
      heights_.append(exact ? found->first : kEstimate);
      exact_.append(exact);
      unknown_ += exact ? 0 : 1;
    }
  }
  // postsWithin() searches tops_, so the guessed heights are stacked before asking which posts are
  // on screen.
  stack();
  // The posts on screen are laid out at once: a guessed height there
  // would show. The rest follow between frames.
  const int header = headerHeight();
  const int value = verticalScrollBar()->value();
  const auto [from, to] = postsWithin(value - header, value - header + viewport()->height());
  bool laid = false;
  for (int i = from; i < to; ++i) {
    if (exact_[i]) continue;
    measureAt(i);
    laid = true;
  }
  if (laid) stack();
  updateFooter();
  queueIdle();
}

void MomentFeedView::stack() {
  tops_.resize(heights_.size());
  int y = kGap;
  for (int i = 0; i < heights_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + kGap;
  }
  // Includes the gap after the last post; an empty list still takes one gap.
  postsHeight_ = y;
  const int content = headerHeight() + postsHeight_ + kFooterHeight;
  verticalScrollBar()->setPageStep(viewport()->height());
  // A smaller range can pull the scroll value down, which runs place() from here through
  // scrollContentsBy(); tops_ and postsHeight_ therefore have to be complete first.
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

// Sets the height but not the tops: the caller stacks once after all its measurements.
void MomentFeedView::measureAt(int index) {
  const Moment& post = measured_[index];
  const int h = static_cast<int>(std::ceil(MomentCard::heightFor(hub_, post, false, cardWidth())));
  known_.insert(post.id, {h, post});
  heights_[index] = h;
  // Counted down only on the first measurement, so unknown_ stays the number of false entries in
  // exact_.
  if (!exact_[index]) {
    exact_[index] = true;
    --unknown_;
  }
}

// Queues one idle turn if a height is still guessed or a post within a screen of the view has no
// card. With neither missing nothing is queued, which is what ends the chain of turns.
void MomentFeedView::queueIdle() {
  if (idleQueued_) return;
  bool missing = unknown_ > 0;
  if (!missing) {
    const int header = headerHeight();
    const int value = verticalScrollBar()->value();
    const int screen = viewport()->height();
    // Three screens in all: the one shown, one above and one below.
    const auto [from, to] = postsWithin(value - header - screen, value - header + 2 * screen);
    for (int i = from; i < to && !missing; ++i) {
      const QString& id = measured_[i].id;
      missing = !cards_.contains(id) && !ready_.contains(id);
    }
  }
  if (!missing) return;
  idleQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    idleQueued_ = false;
    idleStep();
  });
}

void MomentFeedView::idleStep() {
  // Laying a card out the first time is costly (colour emoji, a long
  // thread of comments): a few each turn, those near the screen first, and
  // a card made ahead once the turn has time left, so that scrolling only
  // moves cards already made.
  QElapsedTimer spent;
  spent.start();
  // Taken before any height changes, so that restore() can hold the reader's place after the new
  // stacking.
  const Anchor kept = anchor();
  const int n = static_cast<int>(measured_.size());
  const int header = headerHeight();
  const int value = verticalScrollBar()->value();
  const int screen = viewport()->height();
  const auto [from, to] = postsWithin(value - header - screen, value - header + 2 * screen);
  const auto [shownFrom, shownTo] = postsWithin(value - header, value - header + screen);
  // Near the screen, downwards first (where a reader goes), then the rest.
  QList<int> order;
  for (int i = shownFrom; i < to; ++i) order.append(i);
  for (int i = shownFrom - 1; i >= from; --i) order.append(i);
  int done = 0;
  // Asked before each step, so a single slow card may run past the budget but no other is begun
  // after it.
  auto timeLeft = [&] { return done < kSlice && spent.nsecsElapsed() < kIdleBudgetNs; };
  for (int i : std::as_const(order)) {
    if (!timeLeft()) break;
    if (exact_[i]) continue;
    measureAt(i);
    ++done;
  }
  bool made = false;
  // If nothing was measured, a card is made whatever the clock says, so a turn does not pass
  // without progress.
  if (done == 0 || timeLeft()) {
    for (int i : std::as_const(order)) {
      const Moment& post = measured_[i];
      if (!exact_[i] || cards_.contains(post.id) || ready_.contains(post.id)) continue;
      // Its top may be out of date, as heights measured above are not stacked yet; place()
      // corrects it at the end of this turn.
      MomentCard* card = makeCard(post, QRect(kSide, header + tops_[i] - value, cardWidth(), heights_[i]));
      card->prepaint();
      ready_.insert(post.id, card);
      made = true;
      // One card a turn at most.
      break;
    }
  }
  // What time is left goes to posts further off, first those below and then those above, so the
  // scroll range comes closer to the true one.
  for (int i = to; i < n && unknown_ > 0 && timeLeft(); ++i) {
    if (exact_[i]) continue;
    measureAt(i);
    ++done;
  }
  for (int i = from - 1; i >= 0 && unknown_ > 0 && timeLeft(); --i) {
    if (exact_[i]) continue;
    measureAt(i);
    ++done;
  }
  if (done > 0) {
    stack();
    updateFooter();
    restore(kept);
  }
  if (done > 0 || made) place();
  queueIdle();
}

void MomentFeedView::setFooter(QString footer) {
  footer_text_ = std::move(footer);
  updateFooter();
}

// Only cards made from now on get these values; those already made keep what they were given.
void MomentFeedView::setOwner(QString ownerID, std::function<void()> ownerTap) {
  ownerID_ = std::move(ownerID);
  ownerTap_ = std::move(ownerTap);
}

// With posts, the footer shows the ring while a cursor says there is more, and the closing text
// otherwise. Without posts it shows the ring while loading, then the error or the empty text.
// footer_text_ is the caller's text, footerText_ the label that shows it.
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
  // The button is offered only when a failure left nothing to show.
  retry_->setVisible(none && !list_.loading() && list_.error().has_value());
  ring_->setVisible(none ? list_.loading() : !list_.cursor().isEmpty());
  footerText_->setVisible(!text.isEmpty());
}

MomentCard* MomentFeedView::makeCard(const Moment& post, const QRect& at) {
  // Keeps the id and looks the post up when tapped, so open_ gets its current state; a post no
  // longer in the list opens nothing.
  auto* card = new MomentCard(&hub_, post, false, [this, id = post.id] {
    for (const Moment& p : list_.posts())
      if (p.id == id && open_) open_(p);
  }, ownerID_, ownerTap_, viewport());
  // Sized before it shows: laid out once, at its width.
  card->setGeometry(at);
  card->show();
  return card;
}

// Sorts the existing cards anew: those needed are taken out of cards_ and ready_ into `shown` and
// `ahead`, and whatever remains in the old maps is dropped. Safe to repeat, as it works only from
// the scroll value and the stacked heights.
void MomentFeedView::place() {
  const int value = verticalScrollBar()->value();
  const int width = viewport()->width();
  const int screen = viewport()->height();
  const int header = headerHeight();
  if (header_) header_->setGeometry(0, -value, width, header);
  footer_->setGeometry(0, header + postsHeight_ - value, width, kFooterHeight);
  QHash<QString, MomentCard*> shown;
  QHash<QString, MomentCard*> ahead;
  auto take = [this](const QString& id) {
    MomentCard* card = cards_.take(id);
    return card ? card : ready_.take(id);
  };
  const auto [from, to] = postsWithin(value - header, value - header + screen);
  for (int i = from; i < to; ++i) {
    const Moment& post = measured_[i];
    // Cards are keyed by id, so a post listed twice gets one card, at its first place.
    if (shown.contains(post.id)) continue;
    const QRect box(kSide, header + tops_[i] - value, cardWidth(), heights_[i]);
    MomentCard* card = take(post.id);
    if (!card) {
      card = makeCard(post, box);
    } else {
      // A card kept from before may hold an older state of the post.
      card->setPost(post);
      card->setGeometry(box);
    }
    shown.insert(post.id, card);
  }
  // Cards a screen above and below stay made, off screen, for the next
  // steps of the scroll; those further away go.
  const auto [nearFrom, nearTo] = postsWithin(value - header - screen, value - header + 2 * screen);
  for (int i = nearFrom; i < nearTo; ++i) {
    if (i >= from && i < to) continue;
    const Moment& post = measured_[i];
    if (shown.contains(post.id) || ahead.contains(post.id)) continue;
    MomentCard* card = take(post.id);
    // None is made here, which keeps a scroll step short; idleStep() makes the missing ones.
    if (!card) continue;
    card->setPost(post);
    card->setGeometry(kSide, header + tops_[i] - value, cardWidth(), heights_[i]);
    ahead.insert(post.id, card);
  }
  // Deleted by the event loop, not at once, because this may be running from a handler of the card
  // itself; hide() takes it off the screen straight away.
  for (MomentCard* gone : std::as_const(cards_)) gone->deleteLater();
  for (MomentCard* gone : std::as_const(cards_)) gone->hide();
  for (MomentCard* gone : std::as_const(ready_)) gone->deleteLater();
  for (MomentCard* gone : std::as_const(ready_)) gone->hide();
  cards_ = std::move(shown);
  ready_ = std::move(ahead);
  // The card backgrounds are painted by the view, so they must be redrawn wherever the cards have
  // moved.
  viewport()->update();
  queueIdle();
}

void MomentFeedView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  measure();
  place();
}

// Moves the header, cards and footer to the new scroll value instead of shifting the viewport's
// pixels.
void MomentFeedView::scrollContentsBy(int, int) { place(); }

void MomentFeedView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  p.fillRect(viewport()->rect(), Zk::page(t));
  // Only the cards on screen need a background; those in ready_ lie outside the view.
  for (MomentCard* card : std::as_const(cards_)) {
    // Half a pixel inwards puts the 1 pixel outline on whole pixels, so it stays sharp.
    const QRectF frame = QRectF(card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(path, Zk::card(t));
    if (Zk::darkOf(t)) p.strokePath(path, QPen(QColor(255, 255, 255, 20), 1));
  }
}
