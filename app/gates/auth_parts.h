#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QRectF>
#include <QString>

#include "kit/input_limits.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"

class QLineEdit;
class QPainter;

// The small views the sign-in gate's pages share: their line icons, the
// filled field with its leading icon, the notice box and the page bar.
namespace auth_parts {

enum class Glyph { mailRead, globe, error, eyeOpen, eyeShut, back };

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
class AuthNotice : public QLabel {
 public:
  explicit AuthNotice(QWidget* parent = nullptr);
  void show(const QString& error, const QString& info);
  bool isError() const { return error_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  bool error_ = false;
};

// The bar at the top of a pushed page: a back arrow, the title in the
// middle, and an optional action at the end.
class AuthBar : public ZkWidget {
 public:
  AuthBar(std::function<QString()> title, std::function<void()> back, QWidget* action = nullptr,
          QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString title() const { return title_(); }
  QAbstractButton* backButton() const { return back_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  void place();
  std::function<QString()> title_;
  QAbstractButton* back_ = nullptr;
  QWidget* action_ = nullptr;
};

}  // namespace auth_parts
