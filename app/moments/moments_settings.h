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
#include "core/json_read.h"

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
  // A press outside the name field takes the focus from it.
  void mousePressEvent(QMouseEvent* e) override;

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

// The feed's privacy: who may not see my posts, whose posts I do not see,
// how far back friends may look, whether strangers see my latest ten, and
// the tags. Each change is saved at once, one at a time.
class MomentsPrivacyPage : public SettingsPageBase {
  Q_OBJECT

 public:
  explicit MomentsPrivacyPage(MomentsHub& hub, QWidget* parent = nullptr);

  const std::optional<MomentPrefs>& prefs() const { return prefs_; }
  const std::optional<QString>& error() const { return error_; }
  bool saving() const { return saving_; }
  QCoro::Task<void> load();
  QCoro::Task<void> save(json_read::Json changes);
  QCoro::Task<void> pickRange();
  QCoro::Task<void> openList(QString kind);

 protected:
  void rebuild() override;

 private:
  MomentsHub& hub_;
  std::optional<MomentPrefs> prefs_;
  std::optional<QString> error_;
  bool saving_ = false;
};

// The block ("block") or mute ("mute") list: "添加" edits it through the
// friend picker and a row's "移除" takes one person off. Saves are not
// queued: the last answer to arrive is shown.
class MomentPeoplePage : public SettingsPageBase {
  Q_OBJECT

 public:
  MomentPeoplePage(MomentsHub& hub, QString kind, QWidget* parent = nullptr);

  const QList<MomentPerson>& people() const { return people_; }
  bool loading() const { return loading_; }
  const QList<QWidget*>& rows() const { return rows_; }
  QCoro::Task<void> load();
  QCoro::Task<void> save(json_read::Json changes);
  QCoro::Task<void> edit();
  void removePerson(const QString& userID);

 protected:
  void rebuild() override;

 private:
  QString title() const;

  MomentsHub& hub_;
  QString kind_;
  QList<MomentPerson> people_;
  bool loading_ = true;
  QList<QWidget*> rows_;
};
