#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "kit/zk_settings.h"
#include "moments/moment_audience.h"

class MomentsHub;
class QPushButton;
class ZkTextField;

// The feed's one multi-select list of friends, searched by title or ID.
// "完成" closes the page with the picked IDs (a QStringList) in the friend
// list's order; going back closes it with nothing.
class MomentFriendPicker : public SettingsPageBase {
  Q_OBJECT

 public:
  // `limit` 0 or below picks any number.
  MomentFriendPicker(MomentsHub& hub, QString title, QStringList picked, int limit, QWidget* parent = nullptr);

  const MomentFriendPick& pick() const { return pick_; }
  ZkTextField* search() const { return search_; }
  QPushButton* doneButton() const { return done_; }
  // The friends listed now, in order.
  const QList<QWidget*>& rows() const { return rows_; }
  void toggle(const QString& userID);
  void done();

 protected:
  void rebuild() override;
  // A press outside the search field takes the focus from it.
  void mousePressEvent(QMouseEvent* e) override;

 private:
  MomentsHub& hub_;
  MomentFriendPick pick_;
  QPushButton* done_ = nullptr;
  ZkTextField* search_ = nullptr;
  QList<QWidget*> rows_;
};

namespace moment_pickers {
// Pushes the picker on the stack `from` lies in; none when it was left
// by going back, or when there is no stack.
QCoro::Task<std::optional<QStringList>> pickFriends(QWidget* from, MomentsHub& hub, QString title,
                                                     QStringList picked, int limit = 0);
}  // namespace moment_pickers
