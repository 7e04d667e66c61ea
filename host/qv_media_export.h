#pragma once

#include <QByteArray>
#include <QString>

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
};
