// The questions the sticker editor asks over the window: the emoji a
// sticker carries and the text of a layer.
#include <array>
#include <cmath>

#include <QLineEdit>
#include <QPainter>
#include <QSlider>

#include "kit/app_theme.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "stickers/emoji_panel.h"
#include "stickers/sticker_editor.h"
#include "stickers/sticker_editor_parts.h"

using l10n::L;
using namespace sticker_editor_parts;

namespace {

const QvTheme& current() { return *app_theme::currentTheme(); }

// The emoji sheet's body: its title over the panel.
class EmojiSheetBody : public ZkWidget {
 public:
  EmojiSheetBody() {
    setObjectName(QStringLiteral("stickerEmojiSheet"));
    // The pick closes the route with a QString, the type pickStickerEmoji reads the answer as; the
    // two must change together.
    panel_ = new EmojiPanel([this](const QString& emoji) { zk_style::closeRoute(this, emoji); }, this);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkWidget::resizeEvent(e);
    // The panel starts below the 30 unit title painted above it; the height is floored at 0 for a
    // body shorter than that strip.
    panel_->setGeometry(0, px(36), width(), std::max(0, height() - px(36)));
  }
  void paintEvent(QPaintEvent*) override {
    // Painting is in unscaled units, hence the width divided by the scale below.
    ScaledPainter sp(this, scale());
    sp.p.setFont(zk_style::font(15, 600));
    sp.p.setPen(Zk::ink(current()));
    sp.p.drawText(QRectF(16, 0, width() / scale() - 32, 30), Qt::AlignVCenter | Qt::AlignLeft,
                  L(QStringLiteral("选择对应的表情符号")));
  }

 private:
  EmojiPanel* panel_;
};

// White comes first and equals StickerText's default colour, so a new layer opens with a swatch
// already ringed.
const std::array<QRgb, 8>& swatches() {
  static const std::array<QRgb, 8> colors{0xFFFFFFFF, 0xFF000000, 0xFFFF4D4F, 0xFFFFC53D,
                                          0xFF52C41A, 0xFF3390EC, 0xFFEB2F96, 0xFF9254DE};
  return colors;
}

// A round colour button. It does not track clicks itself: TextSheetBody::choose sets the ring on
// one swatch and clears it on the others.
class Swatch : public QAbstractButton {
 public:
  Swatch(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    setObjectName(QStringLiteral("stickerSwatch"));
    setCursor(Qt::PointingHandCursor);
  }
  void setChosen(bool chosen) {
    chosen_ = chosen;
    update();
  }
  bool chosen() const { return chosen_; }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = ZkRoute::scale();
    const QRectF r = QRectF(rect()).adjusted(1.5 * k, 1.5 * k, -1.5 * k, -1.5 * k);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(r);
    const double ring = chosen_ ? 3 : 1.5;
    const QColor ringColor =
        chosen_ ? accent() : QColor::fromRgba(current().dark ? 0x14FFFFFF : 0xFFE4E9F0);
    p.setPen(QPen(ringColor, ring * k));
    p.setBrush(Qt::NoBrush);
    // Moved inwards by half the pen's width, so the ring stays within the filled disc instead of
    // spilling past its edge.
    p.drawEllipse(r.adjusted(ring * k / 2, ring * k / 2, -ring * k / 2, -ring * k / 2));
  }

 private:
  QColor color_;
  bool chosen_ = false;
};

// The switch of the outline row.
class Toggle : public QAbstractButton {
 public:
  explicit Toggle(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("stickerTextOutline"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = ZkRoute::scale();
    // The track sits at the right end and the label takes the rest, so a click anywhere along the
    // row toggles it.
    const QRectF track(width() - 46 * k, (height() - 26 * k) / 2, 46 * k, 26 * k);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? accent() : Zk::line(current()));
    p.drawRoundedRect(track, 13 * k, 13 * k);
    p.setBrush(Qt::white);
    // The 22 unit knob keeps a 2 unit margin in the 26 unit track at both ends: 24 back from the
    // right when on, 2 from the left when off.
    const double x = isChecked() ? track.right() - 24 * k : track.left() + 2 * k;
    p.drawEllipse(QRectF(x, track.top() + 2 * k, 22 * k, 22 * k));
    p.setFont(zk_style::font(15 * k));
    p.setPen(Zk::ink(current()));
    p.drawText(QRectF(0, 0, track.left(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

// The text sheet's body, top to bottom: title, field with its counter,
// swatches, size, outline, buttons.
class TextSheetBody : public ZkWidget {
 public:
  explicit TextSheetBody(const std::optional<StickerText>& layer) : existing_(layer.has_value()) {
    setObjectName(QStringLiteral("stickerTextSheet"));
    const StickerText start = layer.value_or(StickerText{});
    color_ = start.color;
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("stickerTextField"));
    field_->setPlaceholderText(L(QStringLiteral("输入文字")));
    field_->setFrame(false);
    field_->setText(start.text);
    kept_ = start.text;
    // Connected after the first setText, because edited() uses `confirm_`, which does not exist
    // yet at this point.
    connect(field_, &QLineEdit::textChanged, this, [this] { edited(); });
    for (QRgb c : swatches()) {
      auto* s = new Swatch(QColor::fromRgba(c), this);
      connect(s, &QAbstractButton::clicked, this, [this, s] { choose(s->color()); });
      swatches_.append(s);
    }
    size_ = new QSlider(Qt::Horizontal, this);
    size_->setObjectName(QStringLiteral("stickerTextSize"));
    // Thousandths of the sticker's width, so 0.07 to 0.24; the default 0.13 is 130. The range is
    // set before the value, as the slider would otherwise clamp it to its initial maximum of 99.
    size_->setRange(70, 240);
    size_->setValue(static_cast<int>(std::lround(start.size * 1000)));
    outline_ = new Toggle(this);
    outline_->setText(L(QStringLiteral("描边")));
    outline_->setChecked(start.outline);
    if (existing_) {
      delete_ = new TextPress(L(QStringLiteral("删除文字")), QColor::fromRgba(0xFFE53935), false, 500, this);
      delete_->setObjectName(QStringLiteral("stickerTextDelete"));
      // Deleting answers with a layer of empty text. confirm() never sends a blank text, so the
      // caller can tell the two apart, while cancelling passes no value.
      connect(delete_, &QAbstractButton::clicked, this, [this] { zk_style::closeRoute(this, StickerText{}); });
    }
    cancel_ = new TextPress(L(QStringLiteral("取消")), Zk::sub(current()), false, 500, this);
    cancel_->setObjectName(QStringLiteral("stickerTextCancel"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { zk_style::closeRoute(this); });
    confirm_ = new TextPress(L(QStringLiteral("确定")), accent(), true, 600, this);
    confirm_->setObjectName(QStringLiteral("stickerTextConfirm"));
    connect(confirm_, &QAbstractButton::clicked, this, [this] { confirm(); });
    // These two bring the rings, the confirm button and the counter in line with the starting
    // values, and need the swatches and `confirm_` to be built.
    choose(color_);
    edited();
    setFocusProxy(field_);
  }

  // Sheet takes this height because editStickerText passes 0. At 360 units the swatches fit one
  // row and the buttons end at 284; a second row moves that to 324, still inside 330.
  QSize sizeHint() const override { return QSize(px(360), px(330)); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkWidget::resizeEvent(e);
    const double k = scale();
    auto at = [k](double x, double y, double w, double h) {
      return QRect(static_cast<int>(std::lround(x * k)), static_cast<int>(std::lround(y * k)),
                   static_cast<int>(std::lround(w * k)), static_cast<int>(std::lround(h * k)));
    };
    const double w = width() / k;
    field_->setGeometry(at(16, 40, w - 32, 44));
    // Rebuilt at each resize because the radius and padding are in pixels and follow the scale.
    field_->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:none;border-radius:%3px;padding:0 %4px;}")
                              .arg(Zk::field(current()).name(QColor::HexArgb), Zk::ink(current()).name())
                              .arg(static_cast<int>(std::lround(12 * k)))
                              .arg(static_cast<int>(std::lround(12 * k))));
    double x = 16;
    double y = 110;
    for (Swatch* s : swatches_) {
      // Wraps before a swatch would cross the right margin: at width 300 six fit, and the seventh,
      // ending at 286 past 284, opens a new row.
      if (x + 30 > w - 16) {
        x = 16;
        y += 40;
      }
      s->setGeometry(at(x, y, 30, 30));
      x += 40;
    }
    y += 44;
    // Remembered for paintEvent, which draws the size label beside the slider and cannot know how
    // many swatch rows came before.
    sizeTop_ = y;
    size_->setGeometry(at(60, y, w - 76, 30));
    y += 40;
    outline_->setGeometry(at(16, y, w - 32, 40));
    y += 52;
    const double bw = 86;
    confirm_->setGeometry(at(w - 16 - bw, y, bw, 38));
    cancel_->setGeometry(at(w - 16 - 2 * bw - 8, y, bw, 38));
    if (delete_) delete_->setGeometry(at(8, y, 100, 38));
  }

  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    QPainter& p = sp.p;
    const QvTheme& t = current();
    const double w = width() / scale();
    p.setFont(zk_style::font(16, 600));
    p.setPen(Zk::ink(t));
    p.drawText(QRectF(16, 4, w - 32, 28), Qt::AlignVCenter | Qt::AlignLeft,
               existing_ ? L(QStringLiteral("修改文字")) : L(QStringLiteral("添加文字")));
    p.setFont(zk_style::font(12));
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(16, 86, w - 32, 18), Qt::AlignVCenter | Qt::AlignRight,
               QStringLiteral("%1/%2").arg(graphemes::count(kept_)).arg(sticker_editor::kMaxTextLength));
    p.setFont(zk_style::font(14));
    p.drawText(QRectF(16, sizeTop_, 44, 30), Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("大小")));
  }

 private:
  void edited() {
    const QString now = field_->text();
    // Counted in graphemes, as the counter shows it, so a QLineEdit maximum length, which counts
    // UTF-16 units, would not match.
    if (graphemes::count(now) > sticker_editor::kMaxTextLength) {
      // Typed or pasted past the limit: the field keeps what it had.
      const QSignalBlocker block(field_);
      // Signals are blocked here because setText would otherwise call edited() again from within
      // itself.
      field_->setText(kept_);
    } else {
      kept_ = now;
    }
    // Text of spaces alone counts as blank, the same test paintStickerTexts uses to skip a layer.
    confirm_->setEnabled(!kept_.trimmed().isEmpty());
    update();
  }

  void choose(QColor color) {
    color_ = color;
    // A layer's colour outside the palette rings no swatch but stays in `color_` and is sent back
    // unless another is picked.
    for (Swatch* s : swatches_) s->setChosen(s->color() == color);
  }

  void confirm() {
    // Guards the answer itself, so that an empty text keeps its one meaning, deletion.
    if (kept_.trimmed().isEmpty()) return;
    StickerText answer;
    answer.text = kept_.trimmed();
    // The centre is not set, so it holds StickerText's defaults even when an existing layer was
    // edited; this sheet answers only for text, size, colour and outline.
    answer.size = size_->value() / 1000.0;
    answer.color = color_;
    answer.outline = outline_->isChecked();
    zk_style::closeRoute(this, answer);
  }

  bool existing_;
  QColor color_;
  // The last text accepted within the limit; the counter and the answer use it, not the field.
  QString kept_;
  QLineEdit* field_ = nullptr;
  QList<Swatch*> swatches_;
  QSlider* size_ = nullptr;
  Toggle* outline_ = nullptr;
  TextPress* delete_ = nullptr;
  TextPress* cancel_ = nullptr;
  TextPress* confirm_ = nullptr;
  // In unscaled units, like the other positions in paintEvent.
  double sizeTop_ = 0;
};

}  // namespace

// Opens a sheet of fixed height and suspends until it closes; the optional is filled only by an
// emoji picked in the panel.
QCoro::Task<std::optional<QString>> pickStickerEmoji(QWidget* context) {
  auto* sheet = new Sheet(context, 340, true);
  sheet->setBody(new EmojiSheetBody);
  sheet->open();
  const std::any answer = co_await sheet->result();
  co_return zk_style::answerAs<QString>(answer);
}

// Without `layer` the sheet adds a text, with one it edits it and offers deletion. The result has
// three cases: no value when cancelled, a layer with empty text when deleted, and otherwise the
// confirmed, trimmed text with its style.
QCoro::Task<std::optional<StickerText>> editStickerText(QWidget* context, std::optional<StickerText> layer) {
  auto* sheet = new Sheet(context, 0, false);
  // The body goes in before open(), as Sheet requires, and its size hint decides the height.
  sheet->setBody(new TextSheetBody(layer));
  sheet->open();
  const std::any answer = co_await sheet->result();
  co_return zk_style::answerAs<StickerText>(answer);
}
