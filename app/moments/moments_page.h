#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"
#include "moments/moment_feed_parts.h"
#include "moments/moment_list.h"

class MomentFeedView;
class MomentsHub;
class ZkLabel;
class QToolButton;

// The friends' feed: the own cover, the new-notice banner and the posts of
// the user and the user's friends, from the feed cache at once and then
// from the service. As the home screen's tab it has no title bar.
class MomentsPage : public ZkWidget {
  Q_OBJECT

 public:
  MomentsPage(MomentsHub& hub, QString bio, bool asTab, QWidget* parent = nullptr);

  // What the bell and the banner open; what the camera starts (the camera
  // shows only with one).
  void setOnInbox(std::function<void()> open) { onInbox_ = std::move(open); }
  void setOnCompose(std::function<void()> compose);
  void setOnOpen(std::function<void(const Moment&)> open);

  MomentList& list() { return list_; }
  MomentFeedView* view() const { return view_; }
  QToolButton* bell() const { return bell_; }
  QToolButton* camera() const { return camera_; }
  ZkLabel* banner() const { return banner_; }
  // The title over the cover on the tab, in the bar on a side page.
  QWidget* titleRow() const { return titleRow_; }
  // The cover URL the header shows now; "" for the gradient.
  const QString& shownCover() const { return shownCover_; }
  // The cards of the posts on their way, newest first.
  QList<QWidget*> pendingCards() const;

 private:
  void badgeChanged();
  void showCover(const QString& cover);
  // The list's profile cover, else the settings' cached one.
  QString coverNow() const;
  QCoro::Task<void> restoreCache();

  MomentsHub& hub_;
  QString bio_;
  bool asTab_;
  MomentList list_;
  MomentFeedView* view_ = nullptr;
  MomentIconButton* bell_ = nullptr;
  MomentIconButton* camera_ = nullptr;
  QWidget* titleRow_ = nullptr;
  ZkLabel* banner_ = nullptr;
  QWidget* header_ = nullptr;
  QString shownCover_;
  std::function<void()> onInbox_;
  std::function<void()> onCompose_;
};

class MomentCover;
class ZkAppBar;

// One person's posts under their cover, within what that person's settings
// let the viewer see. On the user's own page the bar holds the camera and
// a menu of the inbox and the privacy settings, and the posts on their
// way show first.
class UserMomentsPage : public ZkWidget {
  Q_OBJECT

 public:
  // `name`, `face` and `bio` as the opener knows them ("" for none);
  // `fromProfile` when opened from that person's profile page.
  UserMomentsPage(MomentsHub& hub, QString userID, QString name, QString face, QString bio, bool fromProfile,
                  QWidget* parent = nullptr);

  bool mine() const;
  QString shownName() const;
  QString shownFace() const;
  QString footer() const;
  QString title() const;
  // What the camera starts (the camera shows only with one, on the own page).
  void setOnCompose(std::function<void()> compose);
  // A tap on the person, on the cover or a card; nothing on the own page.
  void openOwner();
  QCoro::Task<void> ownMenu();

  MomentList& list() { return list_; }
  MomentFeedView* view() const { return view_; }
  ZkAppBar* bar() const { return bar_; }
  QToolButton* camera() const { return camera_; }
  QToolButton* menuButton() const { return menu_; }
  MomentCover* cover() const;
  QList<QWidget*> pendingCards() const;

 private:
  void listChanged();
  void showCover();

  MomentsHub& hub_;
  QString userID_, name_, face_, bio_;
  bool fromProfile_;
  MomentList list_;
  ZkAppBar* bar_ = nullptr;
  MomentFeedView* view_ = nullptr;
  QToolButton* camera_ = nullptr;
  QToolButton* menu_ = nullptr;
  QWidget* header_ = nullptr;
  ZkLabel* banner_ = nullptr;
  // What the cover was made from: the shown name, picture and cover URL.
  QStringList coverOf_;
  std::function<void()> onCompose_;
};
