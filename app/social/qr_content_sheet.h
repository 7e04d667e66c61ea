#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "social/qr_content.h"
#include "social/qr_sheet.h"

class UrlOpener;

// The sheet showing a foreign QR code's content, to copy or, for a web
// address, to open in the browser.
class QrContentSheet : public QrSheet {
  Q_OBJECT

 public:
  QrContentSheet(QWidget* context, qr_content::QrContent content);

  const qr_content::QrContent& content() const { return content_; }
  QAbstractButton* copyButton() const { return copy_; }
  QAbstractButton* mainButton() const { return main_; }

 private:
  qr_content::QrContent content_;
  QAbstractButton* copy_ = nullptr;
  QAbstractButton* main_ = nullptr;
};

// Shows the content of `text` and completes when the sheet has closed
// (and, for "用浏览器打开", the link was handed to `urls`, which outlives
// the sheet; none opens nothing).
QCoro::Task<void> showQrContent(QWidget* context, QString text, const UrlOpener* urls);

// The icon of a content kind, painted into `box`.
void paintQrKindIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color);
