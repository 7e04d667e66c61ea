/*
 * Paints a centred placeholder: a blue tile with a white bubble, and under it a one-line hint on a
 * half-transparent pill. EmptyChat has no drawing of its own; it fills itself with a ZkWallpaper
 * that is given the painted front. The front derives its geometry from the widget size and scale()
 * on every paint, so it keeps no state that could go stale.
 */
#include "conversation/empty_chat.h"

#include <QBoxLayout>
#include <QPainter>

#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"

namespace {

// The blue tile with a chat bubble, then the hint on a translucent plate.
class EmptyChatFront : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double tile = 64 * scale();
    const QString hint = l10n::L(QStringLiteral("选择一个聊天开始发消息"));
    const QFont font = zk_style::font(14 * scale());
    const QFontMetricsF fm(font);
    const double plateW = fm.horizontalAdvance(hint) + 28 * scale();
    const double plateH = fm.height() + 14 * scale();
    // Tile, gap and plate are centred as one block. At scale 1 with a height of 600 and a plate 30
    // high, top is (600 - 64 - 16 - 30) / 2 = 245.
    const double top = (height() - tile - 16 * scale() - plateH) / 2;
    const QRectF tileRect((width() - tile) / 2, top, tile, tile);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tileRect, 18 * scale(), 18 * scale());
    p.fillPath(tilePath, ZkTone::blue.gradient(tileRect));
    // A chat bubble: a rounded body and its tail.
    const QRectF body = tileRect.adjusted(tile * 0.24, tile * 0.26, -tile * 0.24, -tile * 0.34);
    QPainterPath bubble;
    bubble.addRoundedRect(body, body.height() * 0.4, body.height() * 0.4);
    QPainterPath tail;
    // The tail starts 2 pixels inside the body, so the two shapes overlap and united() gives one
    // outline without a seam.
    tail.moveTo(body.left() + body.width() * 0.22, body.bottom() - 2);
    tail.lineTo(body.left() + body.width() * 0.12, body.bottom() + tile * 0.12);
    tail.lineTo(body.left() + body.width() * 0.42, body.bottom() - 2);
    tail.closeSubpath();
    p.fillPath(bubble.united(tail), Qt::white);

    const QRectF plate((width() - plateW) / 2, tileRect.bottom() + 16 * scale(), plateW, plateH);
    QPainterPath platePath;
    platePath.addRoundedRect(plate, plateH / 2, plateH / 2);
    QColor wash = Zk::card(*theme());
    wash.setAlphaF(0.72);
    p.fillPath(platePath, wash);
    p.setFont(font);
    p.setPen(Zk::sub(*theme()));
    p.drawText(plate, Qt::AlignCenter, hint);
  }
};

}  // namespace

EmptyChat::EmptyChat(QWidget* parent) : ZkWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ZkWallpaper(new EmptyChatFront));
}
