#pragma once

#include <optional>

#include <QPointer>

#include "home/families/android_push_guide.h"
#include "home/pages/settings_pages.h"

class HomePageState;
class PageStack;

// The push-health guide: the phone's settings that decide whether alerts
// arrive in time, each with its state and a way into the system settings,
// the one-tap run, the keep-alive switch and the maker's manual steps. It
// reads the settings again on every return to the foreground.
class AndroidPushGuidePage : public SettingsPageBase {
  Q_OBJECT

 public:
  // The tutorial link goes out through `urls`, moved onto the server of
  // `endpoints`; both outlive the page.
  // `hostKeeps`: whether the host keeps push settings worth asking about.
  AndroidPushGuidePage(const UrlOpener& urls, const Endpoints& endpoints, platform_bridge_io::HostMedia media,
                       std::optional<AndroidPushHealth> health, QWidget* parent = nullptr, bool hostKeeps = false);
  PushGuide& guide() { return *guide_; }
  // The application came back to the foreground.
  void returned();

  // The window's opener of the guide ("keepalive" targets): reads the
  // health and, while `hub` is shown, a record came back and `root`
  // still stands, pushes the guide over `root` (the window's navigator);
  // nothing otherwise.
  static void open(QPointer<HomePageState> hub, QPointer<PageStack> root);

 protected:
  void rebuild() override;

 private:
  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  PushGuide* guide_;
};
