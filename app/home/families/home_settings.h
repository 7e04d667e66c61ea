#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/session/home_page_state.h"

// The settings sections of the home: which section the detail pane shows
// beside the settings list, the openers that show a section there or push
// its page in the one-pane layout, what runs after a section closes or is
// replaced, and the alert settings the notifications page changes.
class HomeSettings : public HomeFamily {
 public:
  explicit HomeSettings(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // The sections in their order.
  static const QStringList& sections();

  // Shows `section` in the detail pane; a section it replaces gets its
  // after-step.
  void showSettings(const QString& section);
  // Closes the shown section with the page's result ("" for none).
  void closeSettings(const QString& result);
  void afterSettings(const QString& section, const QString& result);
  // The opener of a settings row: the section beside the list in two
  // panes, else the pushed page, and what follows when it closes.
  QCoro::Task<void> openSection(QString section);

  // The notifications page's four changes.
  void setAlerts(bool on);
  void setBanners(bool on);
  void setAlertSound(const QString& name);
  void setRingSound(const QString& name);

 private:
  QCoro::Task<void> reloadThen(bool friends);
  HomePageState& hub_;
};
