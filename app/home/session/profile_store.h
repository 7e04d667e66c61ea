#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "core/im_records.h"
#include "core/saved_accounts.h"
#include "home/session/turn_fields.h"

// The account's own profile as the service last told it, its alert
// settings, the accounts saved on this device, the list pane's width and
// this device's record. One per home state.
//
// Mutators keep what is stored on this device in step: a setting that is
// kept across starts is saved by the mutator that changes it. A mutator
// handed the value the store already holds changes nothing, saves nothing
// and tells no one. Observers hear `changed` once at the end of an
// event-loop turn, with the parts that differ from what they last heard.
class ProfileStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Identity = 1 << 0,  // nickname, bio, face, custom ID, findable, the two policies
    Accounts = 1 << 1,
    Alerts = 1 << 2,  // the two switches and the two sounds
    ListWidth = 1 << 3,
    Device = 1 << 4,  // this device's ID, its record's state and join time, the device list
    Kicked = 1 << 5,
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  // `userID` is the account's: what is saved per account is saved under it.
  explicit ProfileStore(QString userID, QObject* parent = nullptr);

  // ---- own profile
  const QString& myNick() const { return now().myNick; }
  const QString& myBio() const { return now().myBio; }
  const QString& myFace() const { return now().myFace; }
  const QString& myCustomId() const { return now().myCustomId; }
  bool myFindable() const { return now().myFindable; }
  const QString& myAddPolicy() const { return now().myAddPolicy; }
  const QString& myGroupInvite() const { return now().myGroupInvite; }
  // The own record the service returned: the profile fields and the
  // account's device list.
  void takeOwn(const Person& own);
  void setMyNick(const QString& nick);
  void setMyBio(const QString& bio);

  // ---- the accounts saved on this device
  const QList<SavedAccount>& accounts() const { return now().accounts; }
  void setAccounts(const QList<SavedAccount>& accounts);
  // Drops the saved account of `email` (as `SavedAccount::sameAccount` matches it).
  void dropAccount(const QString& email);

  // ---- alert settings, saved on this device for every account
  bool soundOn() const { return now().soundOn; }
  bool notifyOn() const { return now().notifyOn; }
  const QString& messageSound() const { return now().messageSound; }
  const QString& ringSound() const { return now().ringSound; }
  // Takes the saved settings; the sounds as names the host knows.
  void restoreAlerts();
  void setAlerts(bool on);
  void setBanners(bool on);
  void setAlertSound(const QString& name);
  void setRingSound(const QString& name);

  // ---- the width of the thread list, chosen with the split grip
  const std::optional<double>& listWidth() const { return now().listWidth; }
  void restoreListWidth();
  // A drag's step: held, not saved.
  void setListWidth(double width);
  // The drag's end: the width held is saved.
  void keepListWidth();

  // ---- this device's record
  const std::optional<QString>& deviceId() const { return now().deviceId; }
  const QList<LoginDevice>& devices() const { return now().devices; }
  bool deviceNoted() const { return now().deviceNoted; }
  qint64 joinedAt() const { return now().joinedAt; }
  void setDeviceId(const std::optional<QString>& id);
  void setDevices(const QList<LoginDevice>& devices);
  // Once written, the record stays written for this home state.
  void markDeviceNoted();
  // The join time saved for this account on this device.
  void restoreJoinedAt();
  // The join time the registry told; saved when it differs.
  void noteJoinedAt(qint64 ms);

  // A forced sign-out has begun. It cannot be taken back.
  bool wasKicked() const { return now().wasKicked; }
  void markKicked();

 signals:
  void changed(ProfileStore::Parts parts);

 private:
  struct Fields {
    QString myNick;
    QString myBio;
    QString myFace;
    QString myCustomId;
    bool myFindable = true;
    QString myAddPolicy = QStringLiteral("verify");
    QString myGroupInvite = QStringLiteral("open");
    QList<SavedAccount> accounts;
    bool soundOn = true;
    bool notifyOn = true;
    QString messageSound = QStringLiteral("msg_ceres");
    QString ringSound = QStringLiteral("ring_atria");
    std::optional<double> listWidth;
    std::optional<QString> deviceId;
    QList<LoginDevice> devices;
    bool deviceNoted = false;
    qint64 joinedAt = 0;
    bool wasKicked = false;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  QString userID_;
  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ProfileStore::Parts)
