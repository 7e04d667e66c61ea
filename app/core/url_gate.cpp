#include "core/url_gate.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace url_gate {
namespace {

Launcher& launcher() {
  static Launcher installed;
  return installed;
}

bool launch(const QUrl& url) {
  if (launcher()) return launcher()(url);
  return QDesktopServices::openUrl(url);
}

}  // namespace

bool isWebAddress(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
         scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

bool isWebAddress(const QString& url) { return isWebAddress(QUrl(url, QUrl::StrictMode)); }

bool openWebAddress(const QUrl& url) {
  if (!isWebAddress(url)) return false;
  return launch(url);
}

bool openWebAddress(const QString& url) { return openWebAddress(QUrl(url, QUrl::StrictMode)); }

bool openMail(const QUrl& mailto) {
  if (!mailto.isValid() || mailto.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return false;
  const QString to = mailto.path();
  if (to.isEmpty() || to.contains(QLatin1Char(',')) || !to.contains(QLatin1Char('@'))) return false;
  for (const auto& item : QUrlQuery(mailto).queryItems()) {
    if (item.first.compare(QLatin1String("subject"), Qt::CaseInsensitive) != 0) return false;
  }
  return launch(mailto);
}

void setLauncher(Launcher open) { launcher() = std::move(open); }

}  // namespace url_gate
