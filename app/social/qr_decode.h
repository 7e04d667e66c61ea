#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

// Reading QR codes off pictures and camera frames, away from the UI thread.
namespace qr_decode {

// A picked picture is read only up to this many bytes; a larger one holds
// no code as far as the page is concerned.
constexpr qint64 kMostPictureBytes = 50LL * 1024 * 1024;

// The sizes a picture of `full` pixels is tried at, in order: itself only
// when its longer side is at most 2000, then 1200 and 800 on the longer
// side when smaller than it, the aspect kept.
QList<QSize> candidateSizes(QSize full);

// The first text a QR reader finds in the picture; blocking.
std::optional<QString> decodeNow(const QByteArray& bytes);
// The same on a worker.
QCoro::Task<std::optional<QString>> decodeQrPicture(QByteArray bytes);

// The first QR text in one camera frame; blocking. A frame that cannot be
// converted gives none.
std::optional<QString> readFrame(const QImage& frame);

// The file's bytes, at most `kMostPictureBytes`; empty when larger or
// unreadable. On a worker.
QCoro::Task<QByteArray> readPictureFile(QString path);

}  // namespace qr_decode
