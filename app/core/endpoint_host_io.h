#pragma once

#include <QString>
#include <QStringList>

// The build's configuration of where the service lives. Every value is a
// build setting (CMake cache variables of the same names), compiled into
// this file only, so changing one rebuilds one file.
namespace endpoint_host_io {

// PAVLOR_API_ROOT: base URL of the service behind one web front; empty
// means the API host's direct ports.
QString defaultApiRoot();
// PAVLOR_API_HOST: host name of the service.
QString defaultApiHost();
// PAVLOR_SITE_HOST: host name of the service's public web site.
QString defaultSite();
// PAVLOR_ROUTE_DOMAINS / PAVLOR_ROUTE_FLAT_DOMAINS: the interchangeable
// routing domains in their built-in order, and those of them that serve
// every sub-service on the domain itself. Both empty by default.
QStringList routeDomains();
QStringList flatRouteDomains();
// PAVLOR_SUPPORT_EMAIL: the support contact shown in support lines.
QString supportAddress();
// PAVLOR_GEOLOCATION_URL: the public IP-geolocation endpoint that tells this
// device's network place; empty by default, and then nothing is asked.
QString geolocationAddress();
// PAVLOR_LIVEKIT_URL: the call room server used when a call ticket names
// none; empty by default, and then it is derived from the API host.
QString livekitAddress();

}  // namespace endpoint_host_io
