#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QIcon>
#include "kit/zk_label.h"
#include <QRectF>
#include <QString>

#include "kit/input_limits.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"

class QLineEdit;
class QPainter;

// The small views the sign-in gate's pages share: their line icons, the
// filled field with its leading icon and the notice box.
namespace auth_parts {

enum class Glyph { mailRead, globe, error, eyeOpen, eyeShut };

// Paints `glyph` as a line drawing filling the square `box`.
void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color);

// An icon drawn at whatever size and pixel ratio it is shown at, in the
// colour `color` gives at that moment, so a theme change needs no new icon.
QIcon icon(Glyph glyph, std::function<QColor()> color);

// The gate's text field: the kit's filled field with the hint passed
// through the translation, its input limits and `leading` at its start.
QLineEdit* field(const QString& name, const QString& hint, const QvInputLimits& limits,
                 std::optional<zk_icons::Icon> leading, QWidget* parent);
// A code field for a code row, which gives it its hint and limits.
QLineEdit* codeField();
// Hides the field's text behind an eye button at its end that flips it.
void addEye(QLineEdit* field);

// The notice box: red with an error mark for an error, else the info in
// the secondary colour with an opened-mail mark; hidden when both are empty.
// Its colours and sizes follow theme and scale changes.
class AuthNotice : public ZkLabel {
 public:
  explicit AuthNotice(QWidget* parent = nullptr);
  void show(const QString& error, const QString& info);
  bool isError() const { return error_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void restyle();
  bool error_ = false;
};

}  // namespace auth_parts
