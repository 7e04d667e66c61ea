/*
 * Decides whether a URL belongs to the app and takes values out of it. The scheme is tested first:
 * web links must also match a host from Endpoints, while the app's own schemes are enough alone.
 * Comparisons run in lower case.
 */
#include "core/link_read.h"

#include <QStringList>
#include <QUrlQuery>

#include "core/endpoints.h"

#ifndef PAVLOR_LINK_SCHEME
#define PAVLOR_LINK_SCHEME "pavlor"
#endif

namespace link_read {

bool isWebHost(const QString& host, const Endpoints& endpoints) {
  const QString h = host.toLower();
  if (h.isEmpty()) return false;
  const QString site = endpoints.site().trimmed().toLower();
  const QString api = endpoints.host().trimmed().toLower();
  // An empty setting matches nothing, and a subdomain other than www does not match the site.
  return (!site.isEmpty() && (h == site || h == QStringLiteral("www.") + site)) || (!api.isEmpty() && h == api);
}

bool isWebScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  return s == QLatin1String("https") || s == QLatin1String("http");
}

bool isAppScheme(const QString& scheme) {
  static const QString buildScheme = QString::fromUtf8(PAVLOR_LINK_SCHEME).toLower();
  const QString s = scheme.toLower();
  // An empty build scheme must not match a URL that has no scheme.
  return s == QLatin1String("pavlor-test") || (!buildScheme.isEmpty() && s == buildScheme);
}

bool isOwnLink(const QUrl& url, const Endpoints& endpoints) {
  return (isWebScheme(url.scheme()) && isWebHost(url.host(), endpoints)) || isAppScheme(url.scheme());
}

std::optional<QUrl> parsed(const QString& text) {
  // Blank text makes an empty URL, which is invalid and gives none.
  const QUrl url(text.trimmed(), QUrl::TolerantMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString queryValue(const QUrl& url, const QString& key) {
  const QStringList values = QUrlQuery(url).allQueryItemValues(key, QUrl::FullyDecoded);
  return values.isEmpty() ? QString() : values.last();
}

}  // namespace link_read
