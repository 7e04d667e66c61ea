/*
 * Splits version texts into integers and compares them part by part, so 1.10 ranks above 1.9,
 * which a plain text comparison would reverse.
 */
#include "core/app_version.h"

#include <algorithm>

#include "core/json_read.h"

namespace app_version {

QString qvBuildVersion() { return QStringLiteral("Z1.1.74"); }

QList<long long> qvVersionParts(const QString& text) {
  QString t = text;
  if (t.startsWith(QLatin1Char('T')) || t.startsWith(QLatin1Char('Z'))) t.remove(0, 1);
  QList<long long> parts;
  for (const QString& part : t.split(QLatin1Char('.'))) {
    std::int64_t value = 0;
    if (json_read::parseInteger(part.toStdString(), value)) parts << static_cast<long long>(value);
  }
  return parts;
}

int qvCompareVersions(const QString& a, const QString& b) {
  const QList<long long> pa = qvVersionParts(a);
  const QList<long long> pb = qvVersionParts(b);
  const qsizetype n = std::max(pa.size(), pb.size());
  for (qsizetype i = 0; i < n; ++i) {
    // The shorter list is padded with zeros: "Z1.2" and "Z1.2.0" compare equal.
    const long long x = pa.value(i, 0);
    const long long y = pb.value(i, 0);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool qvMustDownload(const QString& current, const QString& latest) {
  const QList<long long> c = qvVersionParts(current);
  const QList<long long> l = qvVersionParts(latest);
  // Differing majors settle it before the minors are looked at, so 2.0 never has to download 1.9.
  // From 1.1.74, 1.1.80 is optional but 1.2.0 is forced.
  if (c.value(0, 0) != l.value(0, 0)) return c.value(0, 0) < l.value(0, 0);
  return c.value(1, 0) < l.value(1, 0);
}

}  // namespace app_version
