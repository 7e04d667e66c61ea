#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/text_message.h"
#include "kit/page_stack.h"
#include "kit/zk_style_views.h"
#include "social/group_room.h"
#include "social/social_api.h"

class QAbstractButton;
class QPlainTextEdit;
class QScrollArea;
class ZkAppBar;
class ZkLabel;

// What the picture viewer is given for a notice's pictures.
struct NoticeViewing {
  QList<TextMessage> items;
  int index = 0;
  std::function<QString(const TextMessage&)> nameOf;
  std::function<QString(const TextMessage&)> timeOf;
};

// What the notice page asks of the feed's composer and of the window: the
// pictures come through the feed's picker and upload, and open in the
// window's viewer.
struct NoticePictures {
  // At most `limit` files; none when dismissed.
  std::function<QCoro::Task<QList<PickedFile>>(QWidget* context, int limit)> pick;
  // One picked picture into storage through `api` (the page's, so a page
  // that closes ends its upload).
  std::function<QCoro::Task<NoticeImage>(SocialApi api, PickedFile file)> upload;
  // The relative time line of the viewer for a time in ms.
  std::function<QString(qint64)> timeOf;
  std::function<void(NoticeViewing)> view;
};

// The notice of one group: members read it, staff write, replace or clear
// it on the same page. The page re-reads the group as it opens and hands a
// published group to its opener, which keeps its own copy and announces
// the notice; the page itself changes nothing of the home.
class GroupNoticePage : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    SocialApi api;
    GroupRoom group;
    bool canEdit = false;
    std::function<QString(const QString& userID)> nameOf;
    // Awaited after a publish, with the group it returned.
    std::function<QCoro::Task<void>(GroupRoom)> onPublished;
    // Once, with the group as the page re-read it.
    std::function<void(GroupRoom)> onChanged;
    NoticePictures pictures;
  };
  explicit GroupNoticePage(Inputs in, QWidget* parent = nullptr);
  ~GroupNoticePage() override;

  // How the page goes on a stack: a back that would drop a change asks
  // first, and none leaves while a publish runs.
  PageOptions routeOptions();
  // The back rule: true lets the page go; a refused back asks whether to
  // drop the change unless a publish runs.
  bool allowsPop();

  void edit();
  void cancel();
  void addPictures();
  void publish();
  // Removes picture `index` of the editor's grid: the kept ones first.
  void removePicture(int index);
  void view(int index);

  const GroupRoom& group() const { return group_; }
  bool editing() const { return editing_; }
  bool busy() const { return busy_; }
  bool dirty() const;
  const QString& progress() const { return progress_; }
  const QList<NoticeImage>& kept() const { return kept_; }
  const QList<PickedFile>& picked() const { return picked_; }
  QPlainTextEdit* editor() const { return field_; }
  QAbstractButton* cancelAction() const { return cancel_; }
  QAbstractButton* publishAction() const { return publish_; }
  QAbstractButton* editAction() const { return edit_; }
  // The stamp line as it reads now ("" when none).
  QString stamp() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  void rebuild();
  void syncActions();
  void countText();
  QWidget* reading();
  QWidget* writing();
  static QCoro::Task<void> runRefresh(QPointer<GroupNoticePage> self);
  static QCoro::Task<void> runCancel(QPointer<GroupNoticePage> self);
  static QCoro::Task<void> runAdd(QPointer<GroupNoticePage> self);
  static QCoro::Task<void> runPublish(QPointer<GroupNoticePage> self);

  Inputs in_;
  SocialApi api_;
  GroupRoom group_;
  bool editing_ = false;
  bool busy_ = false;
  QString progress_;
  QList<NoticeImage> kept_;
  QList<PickedFile> picked_;

  ZkAppBar* bar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> column_;
  QPlainTextEdit* field_ = nullptr;
  ZkLabel* counter_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* publish_ = nullptr;
  QAbstractButton* edit_ = nullptr;
  // Last: the page's requests end before the rest of it goes.
  OwnerScope scope_;
};
