/*
 * Keeps the account's own profile, alert settings, saved accounts, list width and device record in
 * one Fields value, and signals the parts that changed once per turn. Settings move both ways: the
 * restore methods read LocalStore into the fields without writing back, while the setters for
 * alerts, sounds and join time save only when assign reports a change. Restoring first therefore
 * matters, as until then a setter compares against the defaults.
 */
#include "home/session/profile_store.h"

#include <tuple>

#include "core/local_store.h"
#include "media/sounds.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"

ProfileStore::ProfileStore(QString userID, QObject* parent)
    : QObject(parent), userID_(std::move(userID)), fields_(this, [this](const Fields& heard, const Fields& now) {
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

// Eight assigns in one turn still give one signal. The device list belongs to Part::Device, so a
// single call can raise both Identity and Device.
void ProfileStore::takeOwn(const Person& own) {
  assign(&Fields::myNick, own.nickname);
  assign(&Fields::myBio, own.bio);
  assign(&Fields::myFace, own.faceURL);
  assign(&Fields::myCustomId, own.customID);
  assign(&Fields::devices, own.devices);
  assign(&Fields::myFindable, own.findable);
  assign(&Fields::myAddPolicy, own.addPolicy);
  assign(&Fields::myGroupInvite, own.groupInvite);
}

void ProfileStore::setMyNick(const QString& nick) { assign(&Fields::myNick, nick); }

void ProfileStore::setMyBio(const QString& bio) { assign(&Fields::myBio, bio); }

void ProfileStore::setAccounts(const QList<SavedAccount>& accounts) { assign(&Fields::accounts, accounts); }

void ProfileStore::dropAccount(const QString& email) {
  QList<SavedAccount> kept = now().accounts;
  kept.removeIf([&](const SavedAccount& a) { return a.sameAccount(email); });
  assign(&Fields::accounts, std::move(kept));
}

void ProfileStore::restoreAlerts() {
  assign(&Fields::soundOn, LocalStore::readAlerts());
  assign(&Fields::notifyOn, LocalStore::readBanners());
  // The saved name passes through qvMessageSound before it is held, so the field may differ from
  // what is stored; the stored value is left as it was.
  assign(&Fields::messageSound, sounds::qvMessageSound(LocalStore::readAlertSound()));
  assign(&Fields::ringSound, sounds::qvRingSound(LocalStore::readRingSound()));
}

void ProfileStore::setAlerts(bool on) {
  // With the default of true still held, setAlerts(true) writes nothing, while setAlerts(false)
  // changes the field and saves.
  if (assign(&Fields::soundOn, on)) LocalStore::saveAlerts(on);
}

void ProfileStore::setBanners(bool on) {
  if (assign(&Fields::notifyOn, on)) LocalStore::saveBanners(on);
}

void ProfileStore::setAlertSound(const QString& name) {
  if (assign(&Fields::messageSound, name)) LocalStore::saveAlertSound(name);
}

void ProfileStore::setRingSound(const QString& name) {
  if (assign(&Fields::ringSound, name)) LocalStore::saveRingSound(name);
}

void ProfileStore::restoreListWidth() {
  // With no saved width the field is left alone, so it stays empty on a fresh store.
  if (const std::optional<double> width = LocalStore::readListWidth()) assign(&Fields::listWidth, width);
}

// Runs for each step of a drag, so it leaves the disk alone; keepListWidth writes the final width
// once.
void ProfileStore::setListWidth(double width) { assign(&Fields::listWidth, std::optional<double>(width)); }

void ProfileStore::keepListWidth() {
  // Without a width ever restored or set there is nothing to dereference or save.
  if (now().listWidth) LocalStore::saveListWidth(*now().listWidth);
}

void ProfileStore::setDeviceId(const std::optional<QString>& id) { assign(&Fields::deviceId, id); }

void ProfileStore::setDevices(const QList<LoginDevice>& devices) { assign(&Fields::devices, devices); }

void ProfileStore::markDeviceNoted() { assign(&Fields::deviceNoted, true); }

void ProfileStore::restoreJoinedAt() { assign(&Fields::joinedAt, qint64(LocalStore::deviceJoinedAt(userID_))); }

void ProfileStore::noteJoinedAt(qint64 ms) {
  // Compares with the time held, so after restoreJoinedAt an unchanged answer costs no write.
  if (assign(&Fields::joinedAt, ms)) LocalStore::saveDeviceJoinedAt(userID_, ms);
}

void ProfileStore::markKicked() { assign(&Fields::wasKicked, true); }

// Every field of Fields is compared under one part; a new field needs a place here, or observers
// are not told of it.
ProfileStore::Parts ProfileStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (std::tie(a.myNick, a.myBio, a.myFace, a.myCustomId, a.myFindable, a.myAddPolicy, a.myGroupInvite) !=
      std::tie(b.myNick, b.myBio, b.myFace, b.myCustomId, b.myFindable, b.myAddPolicy, b.myGroupInvite))
    parts |= Part::Identity;
  if (a.accounts != b.accounts) parts |= Part::Accounts;
  if (std::tie(a.soundOn, a.notifyOn, a.messageSound, a.ringSound) !=
      std::tie(b.soundOn, b.notifyOn, b.messageSound, b.ringSound))
    parts |= Part::Alerts;
  if (a.listWidth != b.listWidth) parts |= Part::ListWidth;
  if (std::tie(a.deviceId, a.devices, a.deviceNoted, a.joinedAt) !=
      std::tie(b.deviceId, b.devices, b.deviceNoted, b.joinedAt))
    parts |= Part::Device;
  if (a.wasKicked != b.wasKicked) parts |= Part::Kicked;
  return parts;
}

