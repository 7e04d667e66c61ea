/*
 * Answers from the image cache while a row paints, and otherwise starts one load per width and
 * address, collecting the rows that ask meanwhile. settle then removes that entry and reports its
 * rows.
 */
#include "kit/bubble_pictures.h"

#include "kit/net_image.h"

QImage BubblePictures::picture(const QString& url, int width, const QString& rowID) {
  if (!url.startsWith(QLatin1String("http"))) return {};
  const QImage image = net_image::cached(url, width);
  if (!image.isNull() || failed_.contains(url)) return image;
  const QString key = QString::number(width) + QLatin1Char('|') + url;
  auto found = waiting_.find(key);
  if (found != waiting_.end()) {
    found->insert(rowID);
    return {};
  }
  waiting_.insert(key, {rowID});
  net_image::netImageSized(
      url, width, &context_, [this, key, url](const QImage&) { settle(key, url, true); },
      [this, key, url](int) { settle(key, url, false); });
  return {};
}

void BubblePictures::settle(const QString& key, const QString& url, bool ok) {
  const QSet<QString> rows = waiting_.take(key);
  // Failure is kept by address alone, so one failed width also stops later loads of that address
  // at other widths.
  if (!ok) failed_.insert(url);
  if (arrived_ && !rows.isEmpty()) arrived_(QStringList(rows.begin(), rows.end()));
}
