#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/net_line.h"
#include "home/families/android_push_guide.h"
#include "kit/zk_settings.h"
#include "kit/zk_style_views.h"

class FilePicker;
class OwnerScope;
class UrlOpener;
class HomePage;
class HomePageState;
class QScrollArea;
class QVBoxLayout;
class ZkAppBar;
struct HomePages;

// The section "notifications and sounds": the two switches, the state of
// the system's permission with a way to grant it, and the two sounds.
class NotificationsPage : public SettingsPageBase {
  Q_OBJECT

 public:
  struct Inputs {
    bool alerts = true;
    bool banners = true;
    QString sound;
    QString ring;
    std::function<void(bool)> onAlerts;
    std::function<void(bool)> onBanners;
    std::function<void(const QString&)> onSound;
    std::function<void(const QString&)> onRing;
  };
  // The push guide it opens sends its links out through `urls`, moved
  // onto the server of `endpoints`; both outlive the page.
  // `hostKeeps`: whether the host keeps push settings worth asking about.
  NotificationsPage(Inputs in, const UrlOpener& urls, const Endpoints& endpoints, platform_bridge_io::HostMedia media, QWidget* parent = nullptr,
                    bool hostKeeps = false);
  // The host's new inputs: the switches follow them; a sound name follows
  // only when it changed from the previous input.
  void setInputs(Inputs in);
  const QString& status() const { return status_; }
  const std::optional<AndroidPushHealth>& health() const { return health_; }
  const QString& shownSound() const { return sound_; }
  const QString& shownRing() const { return ring_; }
  // The permission row's button, when the row shows.
  void fixPermission();
  // Runs the system check now (also on every return to the foreground).
  void check();
  // Opens the picker of message sounds (ring false) or ringtones.
  void openPicker(bool ring);

 protected:
  void rebuild() override;

 private:
  static QCoro::Task<void> runCheck(QPointer<NotificationsPage> self);
  static QCoro::Task<void> runFix(QPointer<NotificationsPage> self);
  static QCoro::Task<void> runGuide(QPointer<NotificationsPage> self);
  Inputs in_;
  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  platform_bridge_io::HostMedia media_;
  bool hostKeeps_;
  QString sound_;
  QString ring_;
  QString status_;
  std::optional<AndroidPushHealth> health_;
};

// The list one sound is chosen from, with a preview on every tap. Closing
// it stops the preview.
class SoundPickerPage : public SettingsPageBase {
  Q_OBJECT

 public:
  // The sounds play through `media`.
  SoundPickerPage(QString title, QStringList sounds, QString selected, std::function<void(const QString&)> onPick,
                  platform_bridge_io::HostMedia media, QWidget* parent = nullptr);
  ~SoundPickerPage() override;
  const QString& selected() const { return selected_; }
  void tap(const QString& name);

 protected:
  void rebuild() override;

 private:
  QStringList sounds_;
  QString selected_;
  std::function<void(const QString&)> onPick_;
  platform_bridge_io::HostMedia media_;
};

// The interface language: four rows, each in its own words.
class LanguagePage : public SettingsPageBase {
  Q_OBJECT

 public:
  // The mails of a choice run under `mails`, which outlives the page, and
  // go through `line`: a newer choice cancels the mails of an older one.
  LanguagePage(OwnerScope& mails, NetLine line, QWidget* parent = nullptr);
  // Applies, stores and tells the service for every saved account.
  void choose(int lang);

 protected:
  void rebuild() override;

 private:
  OwnerScope& mails_;
  NetLine line_;
};

// The interface size: one row per step, the current one chosen.
class DeskScalePicker : public ZkWidget {
  Q_OBJECT

 public:
  explicit DeskScalePicker(QWidget* parent = nullptr);
  static const QList<double>& steps();
  static QString label(double step);
  static void choose(double step);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QList<SettingsRadioRow*> rows() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void rebuild();
  QPointer<ZkGroup> group_;
  bool pending_ = false;
};

// The appearance: the theme rows inside the chat-skin section, then the
// interface size.
class AppearancePage : public SettingsPageBase {
  Q_OBJECT

 public:
  // Own wallpapers are picked through `files`, which outlives the page.
  explicit AppearancePage(FilePicker& files, QWidget* parent = nullptr);
  static void chooseTheme(int mode);
  DeskScalePicker* scalePicker() const;

 protected:
  void rebuild() override;

 private:
  FilePicker& files_;
};

namespace settings_pages {

// The page of a section of the account's home, or none when that page is
// not part of the application yet.
QWidget* settingsChild(HomePage& page, const QString& section);
// Whether a section's page can be made.
bool available(const QString& section);
// Puts the settings tab and the sections (beside the list or pushed in
// one pane) into the home window's pages.
void install(HomePages& pages);

}  // namespace settings_pages
