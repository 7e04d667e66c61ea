/*
 * Builds the version page's texts in plain functions that keep no changing state. Words are
 * translated as a text is built, except in the change log, whose lines stay in source form until
 * the page shows them.
 */
#include "gates/version_info.h"

#include <QDateTime>

#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "kit/l10n.h"

using l10n::L;

namespace version_info {

QString termsAgreement(const QString& acceptedVersion, std::int64_t acceptedAtMs) {
  if (acceptedAtMs < 1 || acceptedVersion.isEmpty()) return L(QStringLiteral("这台设备还没有确认过协议"));
  // The day is taken in the device's time zone: 1700000000000 reads 2023-11-14 in UTC and
  // 2023-11-15 in UTC+8.
  const QDate day = QDateTime::fromMSecsSinceEpoch(acceptedAtMs).toLocalTime().date();
  const QString date = QStringLiteral("%1-%2-%3")
                           .arg(day.year())
                           .arg(day.month(), 2, 10, QLatin1Char('0'))
                           .arg(day.day(), 2, 10, QLatin1Char('0'));
  return L(QStringLiteral("%s 已同意 %s 版"), date, acceptedVersion);
}

QString supportMail(const QString& nickname, const QString& userID) {
  const QString name = nickname.trimmed();
  const QString id = userID.trimmed();
  QString subject;
  if (!name.isEmpty() && !id.isEmpty()) {
    subject = name + QStringLiteral(" (") + id + QLatin1Char(')');
  } else {
    // With both blank the subject stays empty and the link carries none.
    subject = name.isEmpty() ? id : name;
  }
  const QString base = QStringLiteral("mailto:") + endpoint_host_io::supportAddress();
  if (subject.isEmpty()) return base;
  // Encoding keeps characters such as & in a nickname from being read as part of the link: "Ann"
  // with id 42 gives Ann%20%2842%29.
  return base + QStringLiteral("?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject));
}

QString serviceLine(const Endpoints& endpoints) {
  QString host = QUrl(endpoints.apiRoot()).host();
  // QUrl finds no host in text that lacks a scheme or leading slashes.
  if (host.isEmpty()) host = endpoints.host();
  return L(QStringLiteral("测试服务")) + QStringLiteral(" · ") + host;
}

QString productHeading() { return QStringLiteral("Pavlor ") + L(QStringLiteral("测试")); }

QString siteLabel(const QString& path, const Endpoints& endpoints) { return endpoints.site() + path; }

const QList<ChangeLogEntry>& changeLog() {
  static const QList<ChangeLogEntry> entries = {
      {QStringLiteral("1.1.74"),
       {QStringLiteral("「谁看过」弹窗重新设计：带关闭按钮，按看的先后排列，并显示每个人几点看的"),
        QStringLiteral("群主和管理员可在 群资料 → 权限 里设置「谁看过最多显示」（全部、最先看的 10／30／50 "
                       "人）和「群人数超过多少不显示谁看过」")}},
  };
  return entries;
}

}  // namespace version_info
