#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "kit/leave_guard.h"
#include "social/social_api.h"
#include "social/social_pages_base.h"

class QAbstractButton;

class ZkLabel;
#include "kit/zk_text_field.h"

// The own profile: avatar, nickname, bio, the custom ID and the account's
// e-mail. Closes with "true" after a save, with "true" or "" (whether a
// new avatar was stored) from its arrow.
class EditProfilePage : public AccountPage, public LeaveGuard {
  Q_OBJECT

 public:
  // The square picture cut out of a picked file, as PNG; none when left.
  using Crop = std::function<QCoro::Task<std::optional<QByteArray>>(QWidget* over, PickedFile file, QString title)>;
  struct Inputs {
    SocialApi social;
    QString nickname;
    QString bio;
    QString userID;
    QString email;
    QString faceURL;
    Crop crop;  // the centred square when unset
    // Shows the avatar large; the button hides when unset.
    std::function<void(QWidget* over, QString url, QString name)> openFace;
    std::function<void(QWidget* over, QString nickname, QString publicID)> showQr;
    // Makes `child` the target that opens the picture picker; no picker
    // when unset.
    std::function<QWidget*(QWidget* child, std::function<void(std::optional<PickedFile>, std::optional<QString>)>)>
        imagePick;
  };
  explicit EditProfilePage(Inputs in, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  bool changed() const { return changed_; }
  const QString& error() const { return error_; }
  const QString& customID() const { return customID_; }
  const QString& faceURL() const { return faceURL_; }
  QString publicID() const;
  QString shownName() const;
  QString bioText() const;
  ZkTextField* nicknameField() const { return nickname_; }
  QPlainTextEdit* bioField() const { return bio_; }
  QAbstractButton* doneButton() const { return done_; }
  // Whether the system's back may close the page now.
  bool mayLeave() const override { return !busy_; }

  void save();
  void leave();
  void editCustom();
  void copyID();
  void showQr();
  // The picker's answer.
  void picked(std::optional<PickedFile> file, std::optional<QString> error);

 protected:
  void rebuild() override;

 private:
  QCoro::Task<void> loadCustom();
  QCoro::Task<void> saving();
  QCoro::Task<void> useAvatar(PickedFile file);
  QCoro::Task<void> editingCustom();
  void setBusy(bool on);

  Inputs in_;
  QString faceURL_;
  QString customID_;
  bool busy_ = false;
  bool changed_ = false;
  QString error_;
  QAbstractButton* done_ = nullptr;
  // The fields and the picker outlive the column's rebuilds: a pick
  // under way still finds its target.
  QPointer<QWidget> pick_;
  QPointer<QWidget> face_;
  QPointer<ZkTextField> nickname_;
  QPointer<QPlainTextEdit> bio_;
  // Last: requests end before the rest goes.
  OwnerScope scope_;
};

namespace profile_page {

// A picture file larger than this is not read for an avatar.
inline constexpr qint64 kMostAvatarBytes = 40LL * 1024 * 1024;

// The custom ID dialog: the trimmed new ID ("" clears it), none when
// cancelled.
QCoro::Task<std::optional<QString>> showCustomIdEditor(QWidget* context, QString current);

// The centre square of a picture as 512 x 512 PNG, cut on a worker; none
// when the file is not a picture.
QCoro::Task<std::optional<QByteArray>> centreSquare(PickedFile file);

}  // namespace profile_page
