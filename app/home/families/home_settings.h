#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/ports/settings_sections.h"
#include "home/session/home_page_state.h"

// The settings sections of the home: which section the detail pane shows
// beside the settings list, the openers that show a section there or push
// its page in the one-pane layout, what runs after a section closes or is
// replaced, and the alert settings the notifications page changes.
class HomeSettings : public SettingsSections {
 public:
  explicit HomeSettings(HomePageState& hub) : hub_(hub) {}

  // The sections in their order.
  static const QStringList& sections();

  void closeSettings() override;
  void showSettings(const QString& section) override;
  void settingsClosed(const QString& result) override;
  QCoro::Task<void> openSettings(QString section) override;
  QCoro::Task<void> openMyProfile() override;
  void afterSettings(const QString& section, const QString& result);

  // The notifications page's four changes.
  void setAlerts(bool on) override;
  void setBanners(bool on) override;
  void setAlertSound(const QString& name) override;
  void setRingSound(const QString& name) override;

 private:
  // The opener of a settings row: the section beside the list in two
  // panes, else the pushed page, and what follows when it closes. Ends by
  // OwnerGone once the hub went.
  QCoro::Task<void> openSection(QString section);
  QCoro::Task<void> reloadThen(bool friends);
  QCoro::Task<void> pushProfile();
  HomePageState& hub_;
};
