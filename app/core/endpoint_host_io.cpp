/*
 * Converts build-time string settings into Qt strings and lists. The guards below give a macro a
 * fallback literal when the build does not define it, so the accessors can convert it without a
 * check at run time. The accessors hold no state and convert anew on each call; the two domain
 * lists share one splitter.
 */
#include "core/endpoint_host_io.h"

#ifndef PAVLOR_API_ROOT
#define PAVLOR_API_ROOT ""
#endif
#ifndef PAVLOR_API_HOST
#define PAVLOR_API_HOST "127.0.0.1"
#endif
#ifndef PAVLOR_SITE_HOST
#define PAVLOR_SITE_HOST ""
#endif
#ifndef PAVLOR_ROUTE_DOMAINS
#define PAVLOR_ROUTE_DOMAINS ""
#endif
#ifndef PAVLOR_ROUTE_FLAT_DOMAINS
#define PAVLOR_ROUTE_FLAT_DOMAINS ""
#endif
#ifndef PAVLOR_LIVEKIT_URL
#define PAVLOR_LIVEKIT_URL ""
#endif
#ifndef PAVLOR_SUPPORT_EMAIL
#define PAVLOR_SUPPORT_EMAIL ""
#endif

namespace endpoint_host_io {
namespace {

// CMake lists arrive joined by ","; blanks and empty entries are dropped.
QStringList domainList(const char* joined) {
  QStringList out;
  for (const QString& part : QString::fromUtf8(joined).split(QLatin1Char(','))) {
    const QString d = part.trimmed().toLower();
    // Compared after trimming and lowering, so the first occurrence keeps its place: "B, a,,b"
    // gives "b", "a".
    if (!d.isEmpty() && !out.contains(d)) out << d;
  }
  return out;
}

}  // namespace

QString defaultApiRoot() { return QString::fromUtf8(PAVLOR_API_ROOT); }
QString defaultApiHost() { return QString::fromUtf8(PAVLOR_API_HOST); }
QString defaultSite() { return QString::fromUtf8(PAVLOR_SITE_HOST); }
QStringList routeDomains() { return domainList(PAVLOR_ROUTE_DOMAINS); }
QStringList flatRouteDomains() { return domainList(PAVLOR_ROUTE_FLAT_DOMAINS); }
QString supportAddress() { return QString::fromUtf8(PAVLOR_SUPPORT_EMAIL); }
QString geolocationAddress() { return QString::fromUtf8(PAVLOR_GEOLOCATION_URL); }
QString livekitAddress() { return QString::fromUtf8(PAVLOR_LIVEKIT_URL).trimmed(); }

}  // namespace endpoint_host_io
