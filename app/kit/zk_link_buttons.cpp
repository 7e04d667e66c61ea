/*
 * Makes a row of two icon buttons, one for the QR code and one for copying, each running its own
 * callback when clicked. The row is returned without a parent, so the caller has to put it in a
 * layout or own it.
 */
#include "kit/zk_link_buttons.h"

#include <utility>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"

using l10n::L;

namespace {

// A round icon button at the end of the link row.
class LinkButton : public QAbstractButton {
 public:
  // `onTap` is called without a test, so it must not be empty. The button draws no words, so the
  // tip also serves as its accessible name.
  LinkButton(zk_icons::Icon icon, const QString& tip, bool washOnHover, std::function<void()> onTap)
      : icon_(icon), wash_(washOnHover) {
    zk_tip::set(this, tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 34);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    if (wash_ && (underMouse() || isDown())) {
      p.setPen(Qt::NoPen);
      QColor wash = Zk::accent(t);
      wash.setAlphaF(0.12);
      p.setBrush(wash);
      // One pixel inside the edge, so the smoothed rim of the disc is not cut off.
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // Eight pixels off each side of the 34 leave an icon of 18.
    zk_icons::paint(p, icon_, QRectF(rect()).adjusted(8, 8, -8, -8), Zk::accent(t));
  }

 private:
  zk_icons::Icon icon_;
  bool wash_;
};

}  // namespace

namespace zk_link_buttons {

QWidget* make(const QString& name, std::function<void()> onQr, std::function<void()> onCopy, bool washOnHover) {
  auto* buttons = new QWidget;
  auto* h = new QHBoxLayout(buttons);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  auto* qr = new LinkButton(zk_icons::Icon::qr, L(QStringLiteral("二维码")), washOnHover, std::move(onQr));
  qr->setObjectName(name + QStringLiteral("Qr"));
  auto* copy = new LinkButton(zk_icons::Icon::copy, L(QStringLiteral("复制")), washOnHover, std::move(onCopy));
  copy->setObjectName(name + QStringLiteral("Copy"));
  h->addWidget(qr);
  h->addWidget(copy);
  return buttons;
}

}  // namespace zk_link_buttons
