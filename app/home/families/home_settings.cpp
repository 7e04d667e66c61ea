/*
 * Opens and closes the settings sections and brings the home up to date once one is left. Closing
 * a section, replacing it with another and returning from the pushed profile page lead to one
 * follow-up step, which picks the reload by section name. The setters store a choice in the
 * profile and, where something outside it depends on the choice, pass it on. Work starts only
 * while the hub is shown.
 */
#include "home/families/home_settings.h"

#include <memory>
#include <utility>

#include "calls/call_native.h"
#include "home/ports/devices.h"
#include "home/ports/reloading.h"
#include "home/ports/friends.h"
#include "home/session/home_cache.h"
#include "home/ports/friend_actions.h"
#include "home/session/hub_guard.h"
#include "home/session/profile_store.h"
#include "core/chat_api.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"

// Static, so the returned reference stays valid. The follow-up and opening code compare section
// names as literals, so a renamed section has to change there too.
const QStringList& HomeSettings::sections() {
  static const QStringList names{QStringLiteral("profile"),   QStringLiteral("notifications"),
                                 QStringLiteral("security"),  QStringLiteral("devices"),
                                 QStringLiteral("privacy"),   QStringLiteral("blacklist"),
                                 QStringLiteral("appearance"), QStringLiteral("language"),
                                 QStringLiteral("downloads"), QStringLiteral("version")};
  return names;
}

void HomeSettings::showSettings(const QString& section) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // Read before the update, which puts the new section in its place.
  const std::optional<QString> noted = hub.ui().routes.settingsSection();
  hub.update([&] {
    hub.ui().routes.closeSide();
    hub.ui().routes.openSection(section);
  });
  // Moving from privacy to language counts as leaving privacy and runs its reload; opening the
  // same section again does not. The empty result means no e-mail change is reported.
  if (noted && *noted != section) afterSettings(*noted, QString());
}

void HomeSettings::closeSettings() { settingsClosed(QString()); }

void HomeSettings::settingsClosed(const QString& result) {
  HomePageState& hub = hub_;
  // With no section open there is nothing to follow up, so a second close does nothing.
  if (!hub.shown() || !hub.ui().routes.settingsSection()) return;
  // Copied, because closing the section clears the route it is read from.
  const QString section = *hub.ui().routes.settingsSection();
  hub.update([&] { hub.ui().routes.closeSection(); });
  afterSettings(section, result);
}

void HomeSettings::afterSettings(const QString& section, const QString& result) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // An empty result or an unchanged address falls through to the plain reload.
  if (section == u"security" && !result.isEmpty() && result != hub.session().email) {
    // The e-mail changed: the account's home starts again under its new
    // address; the window replaces this state a turn later.
    Session moved = hub.session();
    moved.email = result;
    hub.window().openHome(moved, QString(), false);
    return;
  }
  // Both reloads are started without being awaited, so closing a section does not wait for them.
  // Sections not named here, such as language, reload nothing.
  if (section == u"privacy") {
    reloadThen(true);
  } else if (section == u"profile" || section == u"blacklist" || section == u"devices" || section == u"security") {
    reloadThen(false);
  }
}

QCoro::Task<void> HomeSettings::reloadThen(bool friends) {
  HomePageState& hub = hub_;
  const OwnerBound live = hub_guard::whileShown(hub);
  auto reloading = hub.families().reloading().reload(false, true);
  // The friends are synced after the reload, and not at all if the hub stops being shown during
  // it.
  co_await live(std::move(reloading));
  if (friends) {
    auto syncing = hub.families().friends().syncFriends();
    co_await std::move(syncing);
  }
}

QCoro::Task<void> HomeSettings::openSettings(QString section) {
  return owner_bound::quietly(openSection(std::move(section)));
}

QCoro::Task<void> HomeSettings::openMyProfile() { return owner_bound::quietly(pushProfile()); }

QCoro::Task<void> HomeSettings::pushProfile() {
  HomePageState& hub = hub_;
  const OwnerBound live = hub_guard::whileShown(hub);
  if (!hub.shown()) co_return;
  auto pushing = hub.window().pushSettings(QStringLiteral("profile"));
  const std::optional<QString> pushed = co_await live(std::move(pushing));
  // Without a value from the pushed page there is no reload.
  if (pushed) afterSettings(QStringLiteral("profile"), QString());
}

QCoro::Task<void> HomeSettings::openSection(QString section) {
  HomePageState& hub = hub_;
  const OwnerBound live = hub_guard::whileShown(hub);
  if (!hub.shown()) co_return;
  if (section == u"devices") {
    // The section shows this device's record as the service has it now.
    if (!hub.profile().deviceId()) co_return;
    auto syncing = hub.families().devices().syncDevice();
    co_await live(std::move(syncing));
    // The sync may have found this device signed out; the section is then not opened.
    if (hub.profile().wasKicked()) co_return;
  }
  // The blacklist hands back the hidden chat it was left for.
  if (section == u"blacklist") {
    co_await live(hub.families().friendActions().openBlacklist());
    co_return;
  }
  // The section goes on the right stack, beside the list or over it.
  showSettings(section);
}

void HomeSettings::setAlerts(bool on) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // Stored first, since the sync takes no argument and has to find the new value in place.
  hub.profile().setAlerts(on);
  hub.cache().syncPushPrefs();
}

void HomeSettings::setBanners(bool on) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // Unlike alerts and the alert sound, this starts no sync of the push preferences.
  hub.profile().setBanners(on);
}

void HomeSettings::setAlertSound(const QString& name) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.profile().setAlertSound(name);
  hub.cache().syncPushPrefs();
}

void HomeSettings::setRingSound(const QString& name) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.profile().setRingSound(name);
  // Without a native call host the name is just kept in the profile.
  if (CallNative* host = hub.callNative()) host->setRingtone(name);
}
