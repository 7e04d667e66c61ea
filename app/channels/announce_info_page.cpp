/*
 * Builds the announcements' information page once, in the constructor, from top to bottom: hero
 * card, mute row, band and, when given, the shared media. The count is written into its text there
 * and is not updated later. A tap on the mute row runs toggleMute(), which flips the page's own
 * state, moves the switch and then tells the owner through onMute.
 */
#include "channels/announce_info_page.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_hero_parts.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// Looks the theme up at each call. The texts get it wrapped in a lambda instead of a finished
// colour, so asking again after a theme change gives the new one.
QColor current(QColor (*pick)(const QvTheme&)) { return pick(*app_theme::currentTheme()); }

// The round blue badge with the white megaphone.
class MegaphoneBadge : public ZkWidget {
 public:
  MegaphoneBadge() { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return QSize(px(72), px(72)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter s(this, scale());
    QPainter& p = s.p;
    p.setPen(Qt::NoPen);
    p.setBrush(ZkTone::blue.gradient(QRectF(0, 0, 72, 72)));
    p.drawEllipse(QRectF(0, 0, 72, 72));
    // A 32-unit icon with 20 units on each side fills the 72 of the circle, so it sits in the
    // centre.
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(20, 20, 32, 32), Qt::white);
  }
};

}  // namespace

AnnounceInfoPage::AnnounceInfoPage(Inputs in, QWidget* parent)
    : ZkWidget(parent), onMute_(std::move(in.onMute)), muted_(in.muted) {
  setObjectName(QStringLiteral("announceInfoPage"));
  const zk_hero::Frame frame = zk_hero::frame(this, [] { return L(QStringLiteral("官方公告")); });
  QVBoxLayout* lay = frame.column;

  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(px(8));
  auto* badge = new MegaphoneBadge;
  badge->setObjectName(QStringLiteral("announceBadge"));
  inner->addWidget(badge, 0, Qt::AlignHCenter);
  inner->addLayout(zk_hero::starredTitle(L(QStringLiteral("官方公告")), QStringLiteral("announceTitle"),
                                         QStringLiteral("announceStar")));
  inner->addWidget(new ZkText(L(QStringLiteral("频道")), 14, 400, [] { return current(&Zk::sub); }, 0, Qt::AlignHCenter));
  auto* count = new ZkText(L(QStringLiteral("%s 条消息"), qint64(in.count)), 14, 400, [] { return current(&Zk::sub); },
                           0, Qt::AlignHCenter);
  count->setObjectName(QStringLiteral("announceCount"));
  inner->addWidget(count);
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("announceCard"));
  lay->addWidget(card);

  auto* mark = new ZkSwitchMark(muted_);
  mark_ = mark;
  // The row keeps this callback, so it holds the page weakly and a tap after the page is gone does
  // nothing.
  const QPointer<AnnounceInfoPage> self(this);
  ZkRow::Options o;
  o.icon = zk_icons::Icon::bellOff;
  o.title = L(QStringLiteral("免打扰"));
  o.trailing = mark;
  o.onTap = [self] {
    if (self) self->toggleMute();
  };
  auto* row = new ZkRow(std::move(o));
  row->setObjectName(QStringLiteral("announceMute"));
  lay->addWidget(new ZkGroup({row}));
  auto* band = new ZkBand;
  band->setObjectName(QStringLiteral("announceBand"));
  lay->addWidget(band);
  if (in.sharedTabs) lay->addWidget(in.sharedTabs);
  // Takes the spare height, so the rows above stay at the top.
  lay->addStretch(1);
  zk_hero::finish(frame);
}

void AnnounceInfoPage::toggleMute() {
  muted_ = !muted_;
  // The cast holds because mark_ is set only in the constructor, to a ZkSwitchMark.
  static_cast<ZkSwitchMark*>(mark_)->setOn(muted_);
  // Called last, so an owner that reads muted() from the callback gets the new value. The callback
  // may be empty.
  if (onMute_) onMute_(muted_);
}

void AnnounceInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
