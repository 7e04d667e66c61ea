#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The settings sections: shown on the right stack (beside the list, or
// over it in one pane), closed by the pane with the page's result, opened
// from the settings rows, and the notifications page's changes of the
// alert settings.
class SettingsSections {
 public:
  virtual ~SettingsSections() = default;
  // Closes the shown section without a result.
  virtual void closeSettings() = 0;
  // Shows `section` in the detail pane; a section it replaces gets its
  // after-step.
  virtual void showSettings(const QString& section) = 0;
  // The pane closed the shown section with the page's result ("" for none).
  virtual void settingsClosed(const QString& result) = 0;
  // The opener of a settings row; ends quietly once the hub went.
  virtual QCoro::Task<void> openSettings(QString section) = 0;
  // The own profile pushed as a page, whatever the panes; the home reloads
  // once it closed. Ends quietly once the hub went.
  virtual QCoro::Task<void> openMyProfile() = 0;
  virtual void setAlerts(bool on) = 0;
  virtual void setBanners(bool on) = 0;
  virtual void setAlertSound(const QString& name) = 0;
  virtual void setRingSound(const QString& name) = 0;
};
