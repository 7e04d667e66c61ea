/*
 * Builds user links and reads user IDs or card codes back out of QR texts and links. Each reader
 * trims its text, tries the forms it knows in a fixed order and returns the first that fits, or
 * none. A query value that fails its pattern does not end the search, as the path is still tried
 * where the link allows it.
 */
#include "social/qv_id.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "core/endpoints.h"
#include "core/link_read.h"
#include "core/im_records.h"
#include "kit/l10n.h"

namespace qv_id {
namespace {

const QString kQrPrefix = QStringLiteral("pavlor:u:");

// match() alone accepts a hit anywhere in the text, so a pattern passed here needs its own ^ and
// $.
bool matchesWhole(const QString& text, const QRegularExpression& pattern) { return pattern.match(text).hasMatch(); }

const QRegularExpression& customIdPattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{4,16}$"));
  return pattern;
}

const QRegularExpression& linkedUserPattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
  return pattern;
}

const QRegularExpression& cardCodePattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{12,32}$"));
  return pattern;
}

using link_read::isAppScheme;
using link_read::isWebHost;
using link_read::isWebScheme;
using link_read::parsed;
using link_read::queryValue;

// The decoded path segments; "/" and "" have none.
QStringList segments(const QUrl& url) {
  // Split while still encoded, then decoded part by part, so an escaped slash stays inside its
  // segment: "/u/a%2Fb" gives "u" and "a/b".
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  if (path.isEmpty()) return {};
  QStringList out;
  for (const QString& part : path.split(QLatin1Char('/'))) out << QUrl::fromPercentEncoding(part.toUtf8());
  return out;
}

}  // namespace

bool isCustomId(const QString& text) { return matchesWhole(text, customIdPattern()); }

QString qvPublicId(const QString& customID, const QString& userID) { return im_records::publicId(customID, userID); }

std::optional<QString> qvCustomIdError(const QString& text) {
  // Only the trimmed text is judged: " ab12 " gives no error, though isCustomId refuses it as it
  // stands.
  const QString t = text.trimmed();
  if (t.isEmpty() || isCustomId(t)) return std::nullopt;
  return l10n::L(QStringLiteral("自定义 ID 只能用 4 到 16 位英文或数字"));
}

// The ID is percent-encoded so that it cannot start another parameter: "a&b" becomes "a%26b".
QString qvUserLink(const Endpoints& endpoints, const QString& id) {
  return endpoints.page(QStringLiteral("/")) + QStringLiteral("?u=") +
         QString::fromUtf8(QUrl::toPercentEncoding(id.trimmed()));
}

std::optional<QString> qvQrUserID(const Endpoints& endpoints, const QString& text) {
  const QString t = text.trimmed();
  // Tried before any URL parsing. Whatever follows the prefix is the ID, with no check of its
  // length or characters.
  if (t.startsWith(kQrPrefix)) {
    const QString rest = t.mid(kQrPrefix.size()).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    return rest;
  }
  const std::optional<QUrl> url = parsed(t);
  if (!url) return std::nullopt;
  const QString scheme = url->scheme().toLower();
  const QString host = url->host().toLower();
  const bool ours = (isWebScheme(scheme) && isWebHost(host, endpoints)) ||
                    (isAppScheme(scheme) && host == QLatin1String("open"));
  if (ours) {
    const QString u = queryValue(*url, QStringLiteral("u")).trimmed();
    if (matchesWhole(u, linkedUserPattern())) return u;
  }
  const QStringList parts = segments(*url);
  if (parts.size() >= 2 && parts[0] == QLatin1String("u") &&
      (host.isEmpty() || host.contains(QLatin1String("pavlor")))) {
    const QString id = parts[1].trimmed();
    if (!id.isEmpty()) return id;
  }
  return std::nullopt;
}

std::optional<QString> qvCardCode(const Endpoints& endpoints, const QString& text) {
  const std::optional<QUrl> url = parsed(text.trimmed());
  if (!url) return std::nullopt;
  const QString scheme = url->scheme().toLower();
  const bool web = isWebScheme(scheme) && isWebHost(url->host(), endpoints);
  // The query form is read from web and app links, the path form further down from web links only.
  if (web || isAppScheme(scheme)) {
    const QString c = queryValue(*url, QStringLiteral("c"));
    if (matchesWhole(c, cardCodePattern())) return c;
  }
  if (web) {
    const QStringList parts = segments(*url);
    // Exactly two segments: "/c/" and a code with a slash behind it splits into three, the last
    // one empty, and is refused.
    if (parts.size() == 2 && parts[0] == QLatin1String("c") && matchesWhole(parts[1], cardCodePattern())) {
      return parts[1];
    }
  }
  return std::nullopt;
}

}  // namespace qv_id
