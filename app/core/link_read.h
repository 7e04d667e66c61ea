#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class Endpoints;

// Reading links that point back into the app: web links on the service's own
// hosts, and links of the app's own schemes.
namespace link_read {

// The web site's host, its www form and the API host of `endpoints`,
// compared in lower case.
bool isWebHost(const QString& host, const Endpoints& endpoints);

// "http" or "https".
bool isWebScheme(const QString& scheme);

// "pavlor-test", or the deep-link scheme this build registers with the desktop.
bool isAppScheme(const QString& scheme);

// A web link on the service's hosts, or any link of the app's schemes.
bool isOwnLink(const QUrl& url, const Endpoints& endpoints);

// The trimmed text as a URL; none when it does not parse.
std::optional<QUrl> parsed(const QString& text);

// The decoded value of a query parameter ("" when absent); a repeated
// parameter counts with its last value.
QString queryValue(const QUrl& url, const QString& key);

}  // namespace link_read
