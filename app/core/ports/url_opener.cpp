/*
 * Checks addresses and files before the desktop sees them. Each open method returns false at the
 * first test that fails, so the launcher's own answer comes back only for a target that passed
 * them all. The text forms parse strictly, then share the checks of the QUrl forms.
 */
#include "core/ports/url_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

bool SystemLauncher::launch(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool UrlOpener::isWebAddress(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
         scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

bool UrlOpener::isWebAddress(const QString& url) { return isWebAddress(QUrl(url, QUrl::StrictMode)); }

bool UrlOpener::openWebAddress(const QUrl& url) const {
  if (!isWebAddress(url)) return false;
  return launcher_.launch(url);
}

bool UrlOpener::openWebAddress(const QString& url) const { return openWebAddress(QUrl(url, QUrl::StrictMode)); }

bool UrlOpener::openMail(const QUrl& mailto) const {
  if (!mailto.isValid() || mailto.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return false;
  const QString to = mailto.path();
  // path() decodes percent escapes, so a second recipient behind "%2C" is found like one behind a
  // plain comma.
  if (to.isEmpty() || to.contains(QLatin1Char(',')) || !to.contains(QLatin1Char('@'))) return false;
  for (const auto& item : QUrlQuery(mailto).queryItems()) {
    if (item.first.compare(QLatin1String("subject"), Qt::CaseInsensitive) != 0) return false;
  }
  return launcher_.launch(mailto);
}

bool UrlOpener::openOwnFile(const QString& path) const {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  const QFileInfo file(path);
  // A folder or a path that names nothing stops here.
  if (!file.isFile()) return false;
  return launcher_.launch(QUrl::fromLocalFile(file.absoluteFilePath()));
}
