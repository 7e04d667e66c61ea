#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/text_message.h"

// Sending media: the attach menu, the media composer and its album, one
// picked file, the delivery of an echoed media message and its retry.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // The media composer over the picked files; ends when it closed.
  virtual QCoro::Task<void> openComposer(QList<PickedFile> files) = 0;
  // "" once the file is on its way, else why it was refused.
  virtual QCoro::Task<QString> sendPicked(QString kind, PickedFile file) = 0;
  // A failed media message sent again (the upload's retry).
  virtual QCoro::Task<void> retryMedia(QString key, TextMessage message) = 0;
  // The attach menu at the attach button's rectangle.
  virtual QCoro::Task<void> attachSheet(std::function<QRectF()> anchor) = 0;
  // The media composer's send: "" when sent, else why not.
  virtual QCoro::Task<QString> sendAlbum(QList<PickedFile> files, QString caption) = 0;
  // The delivery of one echoed media message; ends when it has ended.
  virtual QCoro::Task<void> dispatchMedia(QString key, TextMessage message, QByteArray bytes, QString kind,
                                          QString name, qint64 size, QString type, QString path,
                                          QString uploadedURL) = 0;
};
