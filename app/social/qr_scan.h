#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/endpoints.h"
#include "core/platform_bridge_media.h"
#include "kit/zk_style_views.h"
#include "social/qr_camera.h"

class FilePicker;
class QAbstractButton;
class UrlOpener;
class QrFrameReader;
class TimerSource;
class ZkLabel;

// What the scan page reads from, for tests to replace.
struct QrScanTools {
  // The camera; the system's default when none is given.
  std::unique_ptr<QrFrameSource> frames;
  // For the 3 s a handled text is held back; the system's when none.
  TimerSource* clock = nullptr;
  // Where a picture is chosen and where a foreign web address opens;
  // none picks nothing and opens nothing.
  FilePicker* files = nullptr;
  const UrlOpener* urls = nullptr;
  // The host that reads codes in a chosen picture first; with none the
  // page's own decoder reads them.
  platform_bridge_io::HostMedia media;
  // The service whose web links are the system's own; with none only the
  // app's own schemes are.
  const Endpoints* endpoints = nullptr;
};

// The scan page: the camera's preview under a mask with its window, and a
// button that reads a picture from the files. It closes with the first of
// the system's own codes it reads: "join:" + code, "group:" + code,
// "expired:", or a user ID (a card's owner once `resolveCard` named it).
// Foreign codes show their content while the page stays.
class QrScanPage : public ZkWidget {
  Q_OBJECT

 public:
  // The user ID behind a card code; throws ChatApiException.
  using ResolveCard = std::function<QCoro::Task<QString>(QString code)>;
  using Tools = QrScanTools;

  QrScanPage(ResolveCard resolveCard, Tools tools = {}, QWidget* parent = nullptr);
  ~QrScanPage() override;

  // One text read from the camera or a picture.
  void hit(const QString& text);
  // Picks a picture and reads the codes in it.
  void album();

  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }
  // What the preview says when there is no camera; empty while it runs.
  QString cameraError() const;
  QAbstractButton* albumButton() const { return album_; }
  QAbstractButton* closeButton() const { return close_; }
  QrFrameSource* frames() const { return frames_.get(); }
  // The window in the mask, for a page `size` large.
  static QRectF windowRect(QSizeF size);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void restyle() override;

 private:
  QCoro::Task<void> handling(QString text);
  QCoro::Task<void> reading();
  void finish(const QString& result);
  void refresh();
  qint64 now() const;

  ResolveCard resolveCard_;
  std::unique_ptr<QrFrameSource> frames_;
  TimerSource* clock_;
  FilePicker* files_;
  platform_bridge_io::HostMedia media_;
  const UrlOpener* urls_;
  Endpoints endpoints_;
  QrFrameReader* reader_ = nullptr;
  QImage preview_;
  bool cameraFailed_ = false;
  bool busy_ = false;
  bool closed_ = false;
  std::optional<QString> error_;
  QString last_;
  qint64 ignoreUntil_ = 0;
  QAbstractButton* close_ = nullptr;
  QAbstractButton* album_ = nullptr;
  ZkLabel* errorLine_ = nullptr;
  ZkLabel* cameraLine_ = nullptr;
};

// Pushes the scan page over `context`'s window; the text it closed with,
// none when the user closed it.
QCoro::Task<std::optional<QString>> scanQvQr(QWidget* context, QrScanPage::ResolveCard resolveCard,
                                             QrScanPage::Tools tools = {});
