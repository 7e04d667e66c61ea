#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "core/notifier.h"

// Where the thumbnails of a message stand on screen, so that the media
// viewer's flights leave from and land on them, and which message the
// viewer shows, so that its thumbnails step aside meanwhile.
//
// "Screen" is the main window's content: the viewer is an overlay covering
// the window, and rectangles are in the window's coordinates.

struct MediaOrigin {
  QRectF rect;
  double radius = 0;
};

// The largest rect of width / height `ratio` centred in `rect`; `rect`
// itself for a ratio of 0 or less or an empty rect.
QRectF containedRect(const QRectF& rect, double ratio);

// The current rectangle of a place a thumbnail stands (a widget, or a cell
// of a painted list); none while it is not placed or not visible.
using SiteRect = std::function<std::optional<QRectF>()>;

// The registry of anchor sites by media key. UI thread only.
class MediaOrigins {
 public:
  // Registers `site` (compared by identity) under `key` with the latest
  // radius and aspect (width / height of a letterboxed picture in its box);
  // an earlier registration of the site under the key goes. An empty key
  // registers nothing.
  void add(const QString& key, const void* site, SiteRect rect, std::optional<double> aspect, double radius);
  // Removes the site's registration under `key`; a key left without sites goes.
  void remove(const QString& key, const void* site);
  // The best placed site of `key` on a screen of `screenSize`, or none.
  std::optional<MediaOrigin> peek(const QString& key, QSizeF screenSize) const;

  int sitesOf(const QString& key) const;
  bool has(const QString& key) const { return _anchors.contains(key); }

  // The key of the media the viewer shows, "" for none.
  Notifier<QString>& inViewer() { return _inViewer; }

 private:
  struct Anchor {
    const void* site;
    SiteRect rect;
    std::optional<double> aspect;
    double radius;
  };
  QHash<QString, std::vector<Anchor>> _anchors;
  Notifier<QString> _inViewer;
};

// The process's registry: thumbnails of one message in any pane and the
// one viewer meet there.
MediaOrigins& mediaOrigins();
Notifier<QString>& mediaInViewer();
std::optional<MediaOrigin> peekMediaOrigin(const QString& key, QSizeF screenSize);
