#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "kit/zk_overlays.h"
#include "social/group_pages_rules.h"

class QAbstractButton;
class QCheckBox;
class QPlainTextEdit;
class QVBoxLayout;
class ZkLabel;
class ZkTextField;

// A group's name and introduction, edited. It only collects them: the
// caller saves, and ignores an answer whose name is empty. Enter in the
// name takes "保存", Escape cancels.
class GroupProfileDialog : public ZkRoute {
  Q_OBJECT

 public:
  GroupProfileDialog(QWidget* context, const QString& name, const QString& intro);

  ZkTextField* nameField() const { return name_; }
  QPlainTextEdit* introField() const { return intro_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  ZkTextField* name_ = nullptr;
  QPlainTextEdit* intro_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

// Friends to invite into a group, picked from `friends` in the order
// given and filtered by the search text; the answer lists the chosen IDs
// in the order chosen, including those the filter hides.
class InviteDialog : public ZkRoute {
  Q_OBJECT

 public:
  InviteDialog(QWidget* context, QList<Person> friends);

  ZkTextField* searchField() const { return query_; }
  QAbstractButton* inviteButton() const { return invite_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  // The boxes listed now, by user ID in the order shown.
  QList<QCheckBox*> boxes() const;
  QCheckBox* boxOf(const QString& userID) const;
  const QStringList& chosen() const { return chosen_; }
  // The centred text shown when nobody matches; "" while friends are listed.
  QString emptyShown() const;

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  void relist();

  QList<Person> friends_;
  QStringList chosen_;
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  ZkTextField* query_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* scroll_ = nullptr;
  ZkLabel* empty_ = nullptr;
  QAbstractButton* invite_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

namespace info_pages {

// None when cancelled.
QCoro::Task<std::optional<GroupProfile>> askGroupProfile(QWidget* context, QString name, QString intro);
QCoro::Task<std::optional<QStringList>> askInvite(QWidget* context, QList<Person> friends);

}  // namespace info_pages
