#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"
#include "moments/moment_detail.h"
#include "moments/moment_inbox.h"

class MomentCard;
class MomentPull;
class MomentRing;
class MomentsHub;
class QAbstractButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ZkLabel;

// A post on its own page: its card in detail mode, the post's menu and,
// while the post takes comments, the bar that writes one.
class MomentDetailPage : public ZkWidget {
  Q_OBJECT

 public:
  // `initial`: the post as the opener has it, shown until it is loaded.
  MomentDetailPage(MomentsHub& hub, QString postID, std::optional<Moment> initial, QWidget* parent = nullptr);

  MomentDetail& detail() { return detail_; }
  MomentCard* card() const { return card_; }
  QAbstractButton* moreButton() const { return more_; }
  QPushButton* commentBar() const { return bar_; }
  ZkLabel* message() const { return message_; }
  MomentRing* ring() const { return ring_; }
  MomentPull* pull() const { return pull_; }

  QCoro::Task<void> comment();
  QCoro::Task<void> menu();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void shown();

  MomentsHub& hub_;
  MomentDetail detail_;
  QAbstractButton* more_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  MomentCard* card_ = nullptr;
  ZkLabel* message_ = nullptr;
  MomentRing* ring_ = nullptr;
  MomentPull* pull_ = nullptr;
  QPushButton* bar_ = nullptr;
};

// The moments inbox: who liked, commented on or mentioned the user's
// posts, unread ones on the selected colour. A row opens its post.
class MomentsInboxPage : public ZkWidget {
  Q_OBJECT

 public:
  explicit MomentsInboxPage(MomentsHub& hub, QWidget* parent = nullptr);

  MomentInbox& inbox() { return inbox_; }
  // The rows now shown, in order.
  QList<QWidget*> rows() const;
  ZkLabel* message() const { return message_; }
  // Turns while the first page loads.
  MomentRing* ring() const { return ring_; }
  MomentPull* pull() const { return pull_; }
  // What a tap on the row of `notice` does.
  void openNotice(const MomentNotice& notice);
  // What a tap on its avatar does: the person's profile.
  void openActor(const MomentNotice& notice);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void shown();
  // Pulled past its top: the first page again, never while it first loads.
  QCoro::Task<void> pulled();

  MomentsHub& hub_;
  MomentInbox inbox_;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  ZkLabel* message_ = nullptr;
  MomentRing* ring_ = nullptr;
  MomentPull* pull_ = nullptr;
};
