#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/net_line.h"
#include "core/notifier.h"

class UrlOpener;
namespace app_update_detail {
class State;
}

// A newer version the manifest announced.
struct AppUpdateInfo {
  QString version;  // major.minor.patch, no edition letter
  bool forced = false;
  QString url;     // where the package is downloaded from
  QString sha256;  // the package's digest in lower-case hex; "" when not announced

  // The running version, major.minor.patch without the edition letter.
  static QString current();

  bool operator==(const AppUpdateInfo&) const = default;
};

// What the update needs outside itself: the desktop's opener, the window's
// install offer and toasts, and quitting. Production uses the desktop; the
// views install the window's half once a window exists; tests use fakes.
struct UpdateHost {
  // Hands a downloaded package to the system's installer; false when
  // nothing could open it. The package is never run by this program.
  std::function<bool(const QString& path)> openPath;
  // Opens an address in the browser; false on failure.
  std::function<bool(const QUrl& url)> openUrl;
  std::function<void()> quit;
  // Whether a window is there to show the install offer.
  std::function<bool()> canOffer;
  // Asks the user to install `info` now; true when confirmed.
  std::function<QCoro::Task<bool>(AppUpdateInfo info)> offer;
  // Tells the user something went wrong.
  std::function<void(const QString& text)> say;

  // The desktop's, with addresses and the downloaded package going out
  // through `urls`, which outlives the host.
  static UpdateHost desktop(const UrlOpener& urls);
};

// The update check, the background download of the package and its
// installation. The application's context makes the one the window shows;
// work still running when it goes (a check, a download, an offer) ends
// without touching anything.
class AppUpdate {
 public:
  static constexpr qint64 kPauseMs = 300'000;
  static constexpr std::chrono::milliseconds kPeriod{1'800'000};
  static constexpr std::chrono::milliseconds kTimeout{8'000};
  static constexpr std::chrono::milliseconds kQuitDelay{800};
  // The largest package downloaded; an installer package of this program
  // is a small fraction of it.
  static constexpr qint64 kMaxPackageBytes = 512LL * 1024 * 1024;
  static inline const QString kPendingKey = QStringLiteral("pavlor.update.pending");

  // The manifest comes through `line`, whose timers run all time here;
  // both outlive the update.
  explicit AppUpdate(NetLine line);
  ~AppUpdate();
  AppUpdate(const AppUpdate&) = delete;
  AppUpdate& operator=(const AppUpdate&) = delete;

  // The newer or required version of the last successful check, or none.
  Notifier<std::optional<AppUpdateInfo>>& info() const;
  // The fraction of the running download, none when none runs.
  Notifier<std::optional<double>>& progress() const;
  // The path of a downloaded package of the current version, or none.
  Notifier<std::optional<QString>>& ready() const;

  // Tidies a stale pending record, checks, then checks every 1800 s and
  // whenever the application becomes active. Later calls do nothing.
  void start();
  // The latest version the manifest names, or none when the check failed.
  // Unless forced, at most one request per 300 s; a throttled check answers
  // the known version.
  QCoro::Task<std::optional<QString>> check(bool force = false);
  // The user's update action (the forced-update page, the bar, the version
  // page).
  QCoro::Task<void> open();
  // The application became active again.
  void didResume();

  // The forced-update page's button and the update bar's text for the
  // current download state.
  QString buttonText() const;
  QString barText() const;

  // Whether `info` is installed from a downloaded package rather than
  // through the browser: a ".deb" path on a secure (or loopback) address.
  static bool inApp(const AppUpdateInfo& info, const Endpoints& endpoints);
  // Where packages are kept: the cache folder's "PavlorUpdates" (created);
  // "" when it cannot be made.
  static QString updatesDir();

  struct Pending {
    QString version;
    QString path;
    qint64 id = -1;
  };
  static std::optional<Pending> readPending();

  void setHost(UpdateHost host);
  // Installs only the window's half of the host (offer and toasts).
  void setWindowHooks(std::function<bool()> canOffer, std::function<QCoro::Task<bool>(AppUpdateInfo)> offer,
                      std::function<void(const QString&)> say);

 private:
  std::unique_ptr<app_update_detail::State> s_;
};
