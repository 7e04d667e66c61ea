#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "kit/zk_settings.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;
class QPushButton;
class ZkLabel;
class ZkTextField;

// The account's tags, as the service lists them; a row edits its tag and
// "新建" makes one.
class MomentTagsPage : public SettingsPageBase {
  Q_OBJECT

 public:
  explicit MomentTagsPage(MomentsHub& hub, QWidget* parent = nullptr);

  const QList<MomentTag>& tags() const { return tags_; }
  bool loading() const { return loading_; }
  const QList<QWidget*>& rows() const { return rows_; }
  QCoro::Task<void> load();
  // Edits `tag`, or makes a new one without it.
  QCoro::Task<void> open(std::optional<MomentTag> tag = std::nullopt);

 protected:
  void rebuild() override;

 private:
  MomentsHub& hub_;
  QList<MomentTag> tags_;
  bool loading_ = true;
  QList<QWidget*> rows_;
  OwnerScope scope_;
  MomentsApi api_;
};

// One tag's name and members. A save or a delete closes the page with the
// service's whole new tag list (a QList<MomentTag>); going back closes it
// with nothing and sends nothing.
class MomentTagEditPage : public SettingsPageBase {
  Q_OBJECT

 public:
  static constexpr int kNameLength = 20;

  MomentTagEditPage(MomentsHub& hub, std::optional<MomentTag> tag, QWidget* parent = nullptr);

  ZkTextField* nameField() const { return name_; }
  QPushButton* saveButton() const { return save_; }
  const QStringList& members() const { return members_; }
  // The member chips, in order.
  const QList<QPushButton*>& chips() const { return chips_; }
  bool saving() const { return saving_; }
  QString label(const QString& userID) const;
  QCoro::Task<void> pick();
  QCoro::Task<void> save();
  QCoro::Task<void> remove();

 protected:
  void rebuild() override;

 private:
  MomentsHub& hub_;
  std::optional<MomentTag> tag_;
  ZkTextField* name_ = nullptr;
  QPushButton* save_ = nullptr;
  ZkLabel* counter_ = nullptr;
  QStringList members_;
  QList<QPushButton*> chips_;
  bool saving_ = false;
  OwnerScope scope_;
  MomentsApi api_;
};
