#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QString>

#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"

class QSlider;
class StickerEditorPage;

// The sticker editor's widgets: its stage, trim bar, toolbar buttons, text
// buttons and the sheet its questions rise in. Only for app/stickers.
namespace sticker_editor_parts {

// The editor's accent, fixed in both themes.
inline QColor accent() { return QColor::fromRgba(0xFF1A7FFB); }

// The tool icons the kit's set lacks, drawn in a 24 px box.
enum class ToolIcon { crop, wand, undo, square, freeCrop, text, addReaction };
void paintToolIcon(QPainter& p, ToolIcon icon, const QRectF& box, const QColor& color);

// The square with the picture, the text layers and their handles, and the
// dimming of a running job.
class Stage : public ZkWidget {
  Q_OBJECT

 public:
  explicit Stage(StickerEditorPage* page);
  // The square and the content box, in this widget's pixels.
  QRectF square() const;
  QRectF content() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int layerAt(QPointF at) const;
  bool spinning() const;

  StickerEditorPage* page_;
  int pressed_ = -1;
  QPointF last_;
  bool moved_ = false;
  double turn_ = 0;
};

// The start and length sliders of a video.
class TrimBar : public ZkWidget {
  Q_OBJECT

 public:
  explicit TrimBar(StickerEditorPage* page);
  void sync();
  QSize sizeHint() const override;
  QSlider* startSlider() const { return start_; }
  QSlider* lengthSlider() const { return length_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  StickerEditorPage* page_;
  QSlider* start_ = nullptr;
  QSlider* length_ = nullptr;
  bool syncing_ = false;
};

// One toolbar button: an icon (or an emoji glyph) over a label; greyed and
// inert without an action, in the accent when highlighted.
class Tool : public QAbstractButton {
  Q_OBJECT

 public:
  Tool(ToolIcon icon, QString label, std::function<void()> onTap, bool active, QString glyph,
       QWidget* parent = nullptr);
  bool active() const { return active_; }
  const QString& glyph() const { return glyph_; }
  QColor color() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ToolIcon icon_;
  bool active_;
  QString glyph_;
};

// A text button: plain in a colour, or filled with the accent.
class TextPress : public QAbstractButton {
  Q_OBJECT

 public:
  TextPress(QString label, QColor color, bool filled = false, int weight = 500, QWidget* parent = nullptr);
  void setColor(QColor color) {
    color_ = color;
    update();
  }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QColor color_;
  bool filled_;
  int weight_;
};

// A modal sheet rising from the bottom of the window in the kit's surface
// colour with a drag handle; `height` 0 takes the body's own height.
class Sheet : public ZkRoute {
  Q_OBJECT

 public:
  Sheet(QWidget* context, double height, bool handle);
  // The sheet takes `body`; call once, before `open`.
  void setBody(QWidget* body);
  QWidget* body() const { return body_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  double height_;
  bool handle_;
  QWidget* box_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace sticker_editor_parts
