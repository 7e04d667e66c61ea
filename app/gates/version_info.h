#pragma once

#include <cstdint>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

class Endpoints;

// The texts of the version page that need no window.
namespace version_info {

// "这台设备还没有确认过协议", or who accepted which terms version when.
QString termsAgreement(const QString& acceptedVersion, std::int64_t acceptedAtMs);
// The mail link to support, its subject naming the user when known.
QString supportMail(const QString& nickname, const QString& userID);
// The service line: the edition's service word and the API host of
// `endpoints`.
QString serviceLine(const Endpoints& endpoints);
// "Pavlor" and the edition word.
QString productHeading();
// The web site's host followed by `path`.
QString siteLabel(const QString& path, const Endpoints& endpoints);

struct ChangeLogEntry {
  QString version;      // without the edition letter
  QStringList lines;    // source texts
};
// Newest first.
const QList<ChangeLogEntry>& changeLog();

}  // namespace version_info
