#pragma once

#include <functional>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The network pictures a painter of bubbles shows: asked for while a row is
// painted, decoded off the UI thread by the image cache, and told back as
// the rows to repaint. Every row that asked while a picture loads is told,
// not just the first. A picture that failed is not asked for again, so a
// broken address does not refetch on every repaint. Nothing is told once
// the loader is gone. UI thread only.
class BubblePictures {
 public:
  // `arrived` gets the rows that showed the picture's stand-in.
  using Arrived = std::function<void(const QStringList& rowIDs)>;
  explicit BubblePictures(Arrived arrived) : arrived_(std::move(arrived)) {}
  BubblePictures(const BubblePictures&) = delete;
  BubblePictures& operator=(const BubblePictures&) = delete;

  // The picture at `width` pixels when it is in memory; otherwise a null
  // image, and row `rowID` is told once it comes or fails. Addresses that
  // are not "http" are never fetched.
  QImage picture(const QString& url, int width, const QString& rowID);
  bool failed(const QString& url) const { return failed_.contains(url); }

 private:
  void settle(const QString& key, const QString& url, bool ok);

  Arrived arrived_;
  // The rows waiting, by the picture's address and width.
  QHash<QString, QSet<QString>> waiting_;
  QSet<QString> failed_;
  // Last: the answers bound to it stop before the rest goes.
  QObject context_;
};
