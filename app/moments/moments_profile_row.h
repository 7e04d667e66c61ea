#pragma once

#include <functional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

class MomentsHub;
class MomentPicture;
struct Person;

// The "朋友圈" row of another person's profile: the latest thumbnails,
// loaded once each time the row appears, and a tap that opens the person's
// moments. A failed load leaves the row without thumbnails, silently.
class MomentsProfileRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kThumbs = 4;
  MomentsProfileRow(MomentsHub* hub, QString userID, std::function<void()> open, QWidget* parent = nullptr);

  const QStringList& thumbs() const { return thumbs_; }
  QList<MomentPicture*> pictures() const { return pictures_; }
  QSize sizeHint() const override;

 signals:
  void thumbsChanged();

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void load();
  void place();

  QPointer<MomentsHub> hub_;
  QString userID_;
  std::function<void()> open_;
  QStringList thumbs_;
  QList<MomentPicture*> pictures_;
  bool appeared_ = false;
  int generation_ = 0;
};

namespace moments_profile_row {

// What a profile page of `person` makes its feed row with: the row opens
// the person's moments through the hub. Absent while the hub opens no
// person's moments, so the page offers no row that leads nowhere.
std::function<QWidget*()> forPeer(MomentsHub* hub, const Person& person);

// The profile page's menu of the feed's permissions for the person: "block"
// (they do not see my posts) and "mute" (I do not see theirs), each ticked
// as the settings hold it; a choice turns it over with one setting.
// Absent without a hub.
std::function<void(QWidget* anchor)> menuForPeer(MomentsHub* hub, const Person& person);

}  // namespace moments_profile_row
