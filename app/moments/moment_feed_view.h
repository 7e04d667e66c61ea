#pragma once

#include <functional>

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include "moments/moment_records.h"

class MomentCard;
class MomentList;
class MomentPull;
class MomentRing;
class MomentsHub;
class ZkLabel;
class QPushButton;

// The posts of a list as one scroll area: a card exists only while its
// post is on screen or about to be (a screen above and below, made one at a
// time between frames so a scroll step only moves them), each post's height
// comes from the card's height for the width (remembered by the card), and
// the place read is kept as a post and the distance into it, so posts put
// first or appended never move what the reader sees. A header scrolls above
// the posts; a footer below them shows the paging ring, the end text, or
// the empty, loading and error states with "重试".
class MomentFeedView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kSide = 10;
  static constexpr int kGap = 5;
  static constexpr int kRadius = 18;

  MomentFeedView(MomentsHub& hub, MomentList& list, QString emptyText, QWidget* parent = nullptr);

  // Owned by the view from here on.
  void setHeader(QWidget* header);
  void setOpen(std::function<void(const Moment&)> open) { open_ = std::move(open); }
  // The end text in place of "没有更多了", also under the empty text; ""
  // for none.
  void setFooter(QString footer);
  // On a person's page: whose page it is, and what a tap on them does.
  void setOwner(QString ownerID, std::function<void()> ownerTap);
  // The header's height changed.
  void headerResized() {
    measure();
    place();
  }

  // The cards on screen now, by post ID.
  const QHash<QString, MomentCard*>& cards() const { return cards_; }
  // The cards made ahead of the scroll, off screen, by post ID.
  const QHash<QString, MomentCard*>& readyCards() const { return ready_; }
  // The post's top in the scrolled content; -1 when it is not listed.
  int postTop(const QString& id) const;
  ZkLabel* footerText() const { return footerText_; }
  QPushButton* retryButton() const { return retry_; }
  // Turns while the first page loads into an empty list, and below the
  // posts while more pages remain.
  MomentRing* footerRing() const { return ring_; }
  // Pulled past its top, the list loads its first page again.
  MomentPull* pull() const { return pull_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  struct Anchor {
    QString id;
    int at = 0;
    bool pastHeader = false;
  };
  Anchor anchor() const;
  void restore(const Anchor& kept);
  void listChanged();
  // Heights for the current width and posts, the posts on screen laid out
  // at once and the rest later; the scroll range follows.
  void measure();
  // The posts' tops from their heights, and the scroll range.
  void stack();
  // Lays out the post at `index` for the current width.
  void measureAt(int index);
  // The indexes of the posts that meet the content rows [low, high).
  std::pair<int, int> postsWithin(int low, int high) const;
  // What is left for the idle turns: posts to lay out, cards to make ahead.
  void queueIdle();
  void idleStep();
  // Places the header, the footer and the cards on screen, making and
  // dropping cards as posts come into view and leave it.
  void place();
  MomentCard* makeCard(const Moment& post, const QRect& at);
  int headerHeight() const;
  int cardWidth() const;
  void updateFooter();

  MomentsHub& hub_;
  MomentList& list_;
  QString emptyText_;
  std::function<void(const Moment&)> open_;
  QString footer_text_;
  QString ownerID_;
  std::function<void()> ownerTap_;
  QPointer<QWidget> header_;
  QWidget* footer_ = nullptr;
  ZkLabel* footerText_ = nullptr;
  QPushButton* retry_ = nullptr;
  MomentRing* ring_ = nullptr;
  MomentPull* pull_ = nullptr;
  // The posts the heights below are for: shared with the list's own while
  // it has not changed.
  QList<Moment> measured_;
  QList<int> tops_;     // of each post, below the header
  QList<int> heights_;  // of each post's card
  QList<bool> exact_;   // laid out, not guessed
  int unknown_ = 0;     // posts still guessed
  int postsHeight_ = 0;
  QHash<QString, MomentCard*> cards_;
  QHash<QString, MomentCard*> ready_;
  // Each post's measured height at `measuredWidth_`, with the post it was
  // measured for.
  QHash<QString, std::pair<int, Moment>> known_;
  int measuredWidth_ = -1;
  bool idleQueued_ = false;
  bool nearEndQueued_ = false;
};
