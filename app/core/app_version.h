#pragma once

#include <QList>
#include <QString>

// The build's version text and the comparison of version texts used by the
// update check.
namespace app_version {

// An edition letter and major.minor.patch.
QString qvBuildVersion();

// The integer parts of a version text: one leading "T" or "Z" dropped,
// split on ".", parts that are no integer skipped.
QList<long long> qvVersionParts(const QString& text);
// -1, 0 or 1; a missing part counts as 0.
int qvCompareVersions(const QString& a, const QString& b);
// True when `latest` is a newer major, or a newer minor of the same major;
// patches never force a download.
bool qvMustDownload(const QString& current, const QString& latest);

}  // namespace app_version
