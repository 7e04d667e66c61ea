/*
 * Builds a static page in one column: a hero card with badge, starred title and message count,
 * then a band, then the shared media if given. Everything is laid out once in the constructor from
 * its arguments, and afterwards the page only paints its background.
 */
#include "social/info_pages_saved.h"

#include <QPainter>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_hero_parts.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/info_pages_parts.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// The round accent badge with the white folder.
class FolderBadge : public ZkWidget {
 public:
  // Fixed in both directions, so the layout never stretches the circle into an ellipse.
  FolderBadge() { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return QSize(px(72), px(72)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter s(this, scale());
    QPainter& p = s.p;
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::accent(*theme()));
    p.drawEllipse(QRectF(0, 0, 72, 72));
    // The 32-unit icon starts at 20 because (72 - 32) / 2 = 20 centres it in the badge; painting
    // uses unscaled units, while sizeHint gives scaled ones.
    zk_icons::paint(p, zk_icons::Icon::folder, QRectF(20, 20, 32, 32), Qt::white);
  }
};

}  // namespace

SavedInfoPage::SavedInfoPage(int count, QWidget* sharedTabs, QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("savedInfoPage"));
  const zk_hero::Frame frame = zk_hero::frame(this, [] { return L(QStringLiteral("收藏夹")); });
  QVBoxLayout* lay = frame.column;

  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(px(10));
  auto* badge = new FolderBadge;
  badge->setObjectName(QStringLiteral("savedBadge"));
  inner->addWidget(badge, 0, Qt::AlignHCenter);
  inner->addLayout(
      zk_hero::starredTitle(L(QStringLiteral("收藏夹")), QStringLiteral("savedTitle"), QStringLiteral("savedStar")));
  // The colour is passed as a function that reads the current theme whenever it is called, not as
  // a fixed value.
  auto* line = new ZkText(L(QStringLiteral("%s 条消息"), qint64(count)), 14, 400,
                          [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
  line->setObjectName(QStringLiteral("savedCount"));
  inner->addWidget(line);
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("savedCard"));
  lay->addWidget(card);
  auto* band = new ZkBand;
  band->setObjectName(QStringLiteral("savedBand"));
  lay->addWidget(band);
  if (sharedTabs) lay->addWidget(sharedTabs);
  // The stretch takes the spare height, so the content stays at the top of a tall window.
  lay->addStretch(1);
  zk_hero::finish(frame);
}

void SavedInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
