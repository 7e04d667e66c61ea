#include "social/info_pages_saved.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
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
  FolderBadge() { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return QSize(px(72), px(72)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter s(this, scale());
    QPainter& p = s.p;
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::accent(*theme()));
    p.drawEllipse(QRectF(0, 0, 72, 72));
    zk_icons::paint(p, zk_icons::Icon::folder, QRectF(20, 20, 32, 32), Qt::white);
  }
};

// A small accent star after the title.
class Star : public ZkWidget {
 public:
  Star() { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return QSize(px(20), px(20)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter s(this, scale());
    zk_icons::paint(s.p, zk_icons::Icon::star, QRectF(0, 0, 20, 20), Zk::accent(*theme()));
  }
};

}  // namespace

SavedInfoPage::SavedInfoPage(int count, QWidget* sharedTabs, QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("savedInfoPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("收藏夹")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  QScrollArea* scroll = info_pages_parts::pageScroll(this);
  outer->addWidget(scroll, 1);

  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));

  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(px(10));
  auto* badge = new FolderBadge;
  badge->setObjectName(QStringLiteral("savedBadge"));
  inner->addWidget(badge, 0, Qt::AlignHCenter);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(px(6));
  titleRow->addStretch(1);
  auto* title = new ZkText(L(QStringLiteral("收藏夹")), 22, 700, [] { return Zk::ink(*app_theme::currentTheme()); });
  title->setObjectName(QStringLiteral("savedTitle"));
  titleRow->addWidget(title);
  auto* star = new Star;
  star->setObjectName(QStringLiteral("savedStar"));
  titleRow->addWidget(star, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  inner->addLayout(titleRow);
  auto* line = new ZkText(L(QStringLiteral("%s 条消息"), qint64(count)), 14, 400,
                          [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
  line->setObjectName(QStringLiteral("savedCount"));
  inner->addWidget(line);
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("savedCard"));
  lay->addWidget(card);
  auto* band = new info_pages_parts::Band;
  band->setObjectName(QStringLiteral("savedBand"));
  lay->addWidget(band);
  if (sharedTabs) lay->addWidget(sharedTabs);
  lay->addStretch(1);
  scroll->setWidget(column);
  column->setAutoFillBackground(false);
}

void SavedInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
