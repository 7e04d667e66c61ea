#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "engine/method_channel.h"

// The media services behind "pavlor/media" that work on files and pictures.
// Each answers its call exactly once, on the UI thread; heavy work runs on
// the shared thread pool. None answers with an error unless stated.
class QVMediaExport {
 public:
  QVMediaExport() = delete;

  // JPEG bytes of the picture in `data` (or, when `data` is absent, in the
  // file at `path`), its longest edge at most `maxEdge`; null when there is
  // no picture. Quality is kept within 0.4 to 0.95.
  static void compressImage(const QString& path, const std::optional<QByteArray>& data, std::int64_t maxEdge,
                            double quality, engine::SharedMethodResult result);
  // The texts of the QR codes in the picture, empty ones left out.
  static void readQr(const QByteArray& data, engine::SharedMethodResult result);

  // The poster frame of a video given as bytes, a web address or a local
  // path: {"bytes": JPEG, "width", "height"} within 720 x 720, or null.
  static void videoFrame(const QString& url, const std::optional<QByteArray>& bytes, engine::SharedMethodResult result);
  // Up to `count` JPEG frames within 96 x 96, spread from the start to the end.
  static void thumbs(const QString& path, std::int64_t count, engine::SharedMethodResult result);
  // The length in whole seconds, 0 when unknown.
  static void videoSeconds(const QString& path, engine::SharedMethodResult result);

  // Asks where to save: the save dialog starting at `suggested` (a path in
  // the Downloads folder), then `done` with the chosen path, "" when the user
  // dismissed it. Replaceable so that tests need no dialog.
  using SaveChooser = std::function<void(const QString& suggested, std::function<void(const QString& chosen)> done)>;
  static void setSaveChooser(SaveChooser chooser);
  // Hands a file to the desktop's opener; replaceable for tests.
  using Opener = std::function<bool(const QUrl& file)>;
  static void setOpener(Opener opener);

  // Copies the downloaded file at `path` where the user chooses, off the UI
  // thread; errors "save" (also for a missing or empty file) and "cancelled".
  // The file stays: it belongs to the caller.
  static void saveMedia(const QString& path, const QString& kind, const QString& name,
                        engine::SharedMethodResult result);
  // The name the save dialog suggests for `name` and `kind`.
  static QString suggestedName(const QString& name, const QString& kind, qint64 nowMs);
  // The folder the save dialog starts in.
  static QString downloadsFolder();
  // Puts the file, and for "image" its picture, on the clipboard; error
  // "missing". The picture is read and encoded off the UI thread.
  static void copyFile(const QString& path, const QString& kind, engine::SharedMethodResult result);
  // Opens the file with the desktop's default program; error "open". Files
  // that are programs themselves are refused: the desktop would run them.
  static void openWith(const QString& path, engine::SharedMethodResult result);
  static bool runsCode(const QString& path);

  // The most frames one "videoThumbs" call takes: a filmstrip needs a dozen,
  // and a count from a faulty caller must not take the machine's memory.
  static inline constexpr std::int64_t kMostThumbs = 1000;
};
