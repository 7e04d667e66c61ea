#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/net_line.h"

// The on-disk cache of pictures shown from URLs: one file per picture in
// the cache folder "images", written whole under a temporary name and then
// renamed, refreshed only when missing or broken, trimmed once per run.
namespace net_image_io {

// A picture that could not be loaded: the HTTP status (0 when no reply
// came) and the URL asked.
class NetImageLoadError : public std::runtime_error {
 public:
  NetImageLoadError(int status, QString url);
  int status() const { return status_; }
  const QString& url() const { return url_; }

 private:
  int status_;
  QString url_;
};

struct FetchReply {
  int status = 0;
  QByteArray body;
};
// One GET of a URL with a time-out; raises on a transport failure or time-out.
using Fetch = std::function<QCoro::Task<FetchReply>(QString url, int timeoutMs)>;

// The cache folder: the media cache folder + "/images", computed once; ""
// while the media cache folder cannot be made.
QString folder();
// The client pictures are fetched through, the timers the trim is
// scheduled on and the endpoints stored media URLs are moved onto, which
// outlive the cache's use of them: the application hands its own once at
// start. Each install begins a run of its own: a trim still waiting on the
// timers before is dropped and the next save schedules one. None fetches
// nothing, schedules no trim and leaves URLs as they are.
void install(std::optional<NetLine> line);
// Test seams: the folder, the fetch (default: a GET through the installed
// client) and the media URL rewrite (default: the installed line's
// endpoints). Empty values restore the defaults.
void setFolderForTests(const QString& folder);
void setFetch(Fetch fetch);
void setMediaRewrite(std::function<QString(const QString&)> rewrite);

// The picture in `bytes`, `width` pixels wide when given (0 = as stored);
// a null image when they hold none. Slow: call it on a worker.
QImage decodeSized(const QByteArray& bytes, int width);

// The file name of a URL: its hash, "-", its path and query made safe.
QString diskImageName(const QString& url);
// 64-bit FNV-1a of the UTF-16 units, signed hex with "n" for the minus.
QString hashName(const QString& text);

// The picture's bytes: from the cache, else fetched and saved. Callers for
// the same URL while a request runs share it.
QCoro::Task<QByteArray> netBytesOf(QString url);
// The picture decoded `width` pixels wide (0 = as stored), from the cache,
// else fetched; raises NetImageLoadError when it cannot be had.
QCoro::Task<QImage> loadImage(QString url, int width = 0);

// Brings the folder down to 320 MiB when above 400 MiB, oldest first, and
// removes temporaries older than an hour. `nowMs` is the wall clock.
void trimDiskImages(const QString& folder, qint64 nowMs);
// True once a trim has been scheduled since the last install.
bool trimScheduled();

}  // namespace net_image_io
