#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "kit/zk_style_views.h"

class MomentRing;
class MomentsHub;
class QSlider;
class QSpacerItem;
class QAbstractButton;
class ZkLabel;

// The header of a person's moments: the cover picture (the gradient
// without one), the name and avatar over its lower edge and the bio
// below. The own cover changes on a tap: a picked picture is framed on the
// crop page, shrunk, uploaded and saved; `onCover` hears the new URL.
class MomentCover : public ZkWidget {
  Q_OBJECT

 public:
  MomentCover(MomentsHub& hub, QString userID, QString name, QString face, QString cover, QString bio,
              std::function<void(const QString&)> onCover, std::function<void()> onAvatar = {},
              QWidget* parent = nullptr);

  bool mine() const { return mine_; }
  bool busy() const { return busy_; }
  // Turns over the veil while a new cover is on its way.
  MomentRing* busyRing() const { return ring_; }
  // The area a tap changes the cover in.
  QRect coverRect() const;
  // Takes a picked file through framing, upload and saving.
  QCoro::Task<void> useFile(std::optional<PickedFile> file, std::optional<QString> error);
  // The anchored menu with its one row, "更换封面".
  QCoro::Task<void> change();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void setBusy(bool busy);

  MomentsHub& hub_;
  QString name_, face_, cover_, bio_;
  bool mine_;
  std::function<void(const QString&)> onCover_;
  bool busy_ = false;
  QWidget* picture_ = nullptr;
  QWidget* avatar_ = nullptr;
  MomentRing* ring_ = nullptr;
  ZkLabel* bioLabel_ = nullptr;
  OwnerScope scope_;
};

// Frames a picked picture as the cover: drag to move it, Ctrl and the
// wheel or a pinch to zoom, the slider too. Ends with the framing as PNG
// bytes, or with nothing when left.
class MomentCoverCropPage : public ZkWidget {
  Q_OBJECT

 public:
  MomentCoverCropPage(QByteArray bytes, QString name, QString face, QWidget* parent = nullptr);

  const std::optional<QImage>& image() const { return image_; }
  const std::optional<QString>& error() const { return error_; }
  double zoom() const { return zoom_; }
  QPointF offset() const { return offset_; }
  QAbstractButton* useButton() const { return use_; }
  QSlider* slider() const { return slider_; }
  // The name and avatar over the preview, where the cover shows them.
  QWidget* nameRow() const { return preview_; }
  // Where the framed picture shows on the page.
  QRectF frameRect() const;
  // The frame: the page's width by the cover's height.
  QSizeF frame() const;
  // Moves the picture by `by` and zooms it by `factor` around `focal`
  // (in page pixels): the point of the picture under it stays there.
  void gesture(QPointF by, double factor, QPointF focal);
  void setZoom(double zoom);
  QCoro::Task<void> save();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  QCoro::Task<void> load(QByteArray bytes);
  void refresh();

  QString name_;
  std::optional<QImage> image_;
  std::optional<QString> error_;
  double zoom_ = 1;
  double startZoom_ = 1;
  QPointF offset_;
  QPointF last_;
  bool busy_ = false;
  QAbstractButton* use_ = nullptr;
  QSlider* slider_ = nullptr;
  ZkLabel* message_ = nullptr;
  QWidget* preview_ = nullptr;
  QWidget* bar_ = nullptr;
  QSpacerItem* previewRoom_ = nullptr;
  MomentRing* loadingRing_ = nullptr;
  OwnerScope scope_;
};
