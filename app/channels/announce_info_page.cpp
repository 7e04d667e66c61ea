#include "channels/announce_info_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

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
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(20, 20, 32, 32), Qt::white);
  }
};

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

// The switch at the end of the mute row; the row takes the taps.
class SwitchMark : public ZkWidget {
 public:
  explicit SwitchMark(bool on) : on_(on) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  QSize sizeHint() const override { return QSize(px(46), px(28)); }
  void setOn(bool on) {
    on_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    const QRectF r = QRectF(rect()).adjusted(1 * s, 1 * s, -1 * s, -1 * s);
    const QvTheme& t = *theme();
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? Zk::accent(t) : Zk::line(t));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double d = r.height() - 4 * s;
    const double x = on_ ? r.right() - 2 * s - d : r.left() + 2 * s;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2 * s, d, d));
  }

 private:
  bool on_;
};

// The thick separator above the shared media.
class Band : public ZkWidget {
 public:
  Band() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return QSize(px(100), px(8)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Zk::line(*theme()));
  }
};

}  // namespace

AnnounceInfoPage::AnnounceInfoPage(Inputs in, QWidget* parent)
    : ZkWidget(parent), onMute_(std::move(in.onMute)), muted_(in.muted) {
  setObjectName(QStringLiteral("announceInfoPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("官方公告")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll, 1);

  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));

  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(px(8));
  auto* badge = new MegaphoneBadge;
  badge->setObjectName(QStringLiteral("announceBadge"));
  inner->addWidget(badge, 0, Qt::AlignHCenter);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(px(6));
  titleRow->addStretch(1);
  auto* title = new ZkText(L(QStringLiteral("官方公告")), 22, 700, [] { return current(&Zk::ink); });
  title->setObjectName(QStringLiteral("announceTitle"));
  titleRow->addWidget(title);
  auto* star = new Star;
  star->setObjectName(QStringLiteral("announceStar"));
  titleRow->addWidget(star, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  inner->addLayout(titleRow);
  inner->addWidget(new ZkText(L(QStringLiteral("频道")), 14, 400, [] { return current(&Zk::sub); }, 0, Qt::AlignHCenter));
  auto* count = new ZkText(L(QStringLiteral("%s 条消息"), qint64(in.count)), 14, 400, [] { return current(&Zk::sub); },
                           0, Qt::AlignHCenter);
  count->setObjectName(QStringLiteral("announceCount"));
  inner->addWidget(count);
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("announceCard"));
  lay->addWidget(card);

  auto* mark = new SwitchMark(muted_);
  mark_ = mark;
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
  auto* band = new Band;
  band->setObjectName(QStringLiteral("announceBand"));
  lay->addWidget(band);
  if (in.sharedTabs) lay->addWidget(in.sharedTabs);
  lay->addStretch(1);
  scroll->setWidget(column);
  column->setAutoFillBackground(false);
}

void AnnounceInfoPage::toggleMute() {
  muted_ = !muted_;
  static_cast<SwitchMark*>(mark_)->setOn(muted_);
  if (onMute_) onMute_(muted_);
}

void AnnounceInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
