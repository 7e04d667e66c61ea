/*
 * Shows a searchable column of channels and builds it anew whenever the channels or the search
 * text change. rebuild() filters and orders them through channel_pages::listedChannels, then puts
 * either a centred note or fresh rows into the scroll area. A tap on a row goes through pick(),
 * which calls onOpen or closes the page with the channel. The constructor has to create the search
 * field, its row and the scroll area before its first rebuild(), which uses all three.
 */
#include "channels/channel_list_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "channels/channel_pages.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/list_page_parts.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "kit/zk_tip.h"

using l10n::L;

namespace {

constexpr double kAvatarRadius = 22;
constexpr double kHairlineIndent = 56;

// Asks for the theme at each call, so a colour picked while painting follows a theme change at the
// next repaint.
QColor current(QColor (*pick)(const QvTheme&)) { return pick(*app_theme::currentTheme()); }

// The bar's one icon action, with its tip.
class BarIcon : public QAbstractButton {
 public:
  BarIcon(zk_icons::Icon icon, const QString& tip, QWidget* parent = nullptr) : QAbstractButton(parent), icon_(icon) {
    zk_tip::set(this, tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(40, 40);
  }
  // The bar places its actions by their hints.
  QSize sizeHint() const override { return QSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The whole 40 by 40 button takes the click; 10 off each side leaves a 20 by 20 glyph in its
    // middle.
    const QRectF box = QRectF(rect()).adjusted(10, 10, -10, -10);
    zk_icons::paint(p, icon_, box, current(&Zk::ink));
  }

 private:
  zk_icons::Icon icon_;
};

// The middle of a row: the kind's glyph before the title in semibold on
// one line, the kind and the subscribers below.
class RowText : public ZkWidget {
 public:
  RowText(const ChannelInfo& channel)
      : title_(channel.title()), line_(channel_pages::channelSubtitle(channel)), isPublic_(channel.isPublic) {
    // Lets the mouse reach the ChannelRow beneath, whose release handler does the picking.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return QSize(px(160), px(44)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter s(this, scale());
    QPainter& p = s.p;
    p.setRenderHint(QPainter::Antialiasing);
    // The width in unscaled units, to match the fixed offsets below: 300 wide at a scale of 1.5
    // gives 200, of which the title has 180 after the 20 kept for the glyph.
    const double w = width() / scale();
    const QvTheme& t = *theme();
    zk_icons::paint(p, isPublic_ ? zk_icons::Icon::megaphone : zk_icons::Icon::lock, QRectF(0, 4, 15, 15), Zk::sub(t));
    const QFont titleFont = zk_style::font(15.5, 600);
    p.setFont(titleFont);
    p.setPen(Zk::ink(t));
    const QRectF title(20, 0, w - 20, 22);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, title.width()));
    const QFont lineFont = zk_style::font(12.5);
    p.setFont(lineFont);
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(0, 24, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(lineFont).elidedText(line_, Qt::ElideRight, w));
  }

 private:
  QString title_, line_;
  bool isPublic_;
};

// One channel: its face, the text, the owner's mark; a tap picks it.
class ChannelRow : public ZkWidget {
 public:
  ChannelRow(const ChannelInfo& channel, std::function<void()> onTap) : onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(px(12), px(10), px(14), px(10));
    lay->setSpacing(px(12));
    lay->addWidget(new ZkAvatar(channel.title(), kAvatarRadius, channel.face), 0, Qt::AlignVCenter);
    lay->addWidget(new RowText(channel), 1, Qt::AlignVCenter);
    if (channel.role == u"owner")
      lay->addWidget(list_page_parts::ownMark(QStringLiteral("channelMine")), 0, Qt::AlignVCenter);
  }

 protected:
  // Qt sends the release to the widget that was pressed even when the pointer has left it, so the
  // position is checked: dragging off the row before letting go picks nothing.
  void mouseReleaseEvent(QMouseEvent* e) override {
    ZkWidget::mouseReleaseEvent(e);
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

ChannelListPage::ChannelListPage(Inputs in, QWidget* parent) : ZkWidget(parent), in_(std::move(in)) {
  setObjectName(QStringLiteral("channelListPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  std::function<void()> back;
  if (in_.onClose) back = [close = in_.onClose] { close(); };
  add_ = new BarIcon(zk_icons::Icon::plus, L(QStringLiteral("新建频道")));
  add_->setObjectName(QStringLiteral("channelCreate"));
  connect(add_, &QAbstractButton::clicked, this, [this] {
    if (in_.onCreate) in_.onCreate();
  });
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("频道")); }, std::move(back), {add_}, this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  const list_page_parts::SearchRow search = list_page_parts::addSearchRow(outer, this, QStringLiteral("channelSearch"));
  searchRow_ = search.row;
  search_ = search.field;
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  scroll_ = list_page_parts::plainScroll(this);
  outer->addWidget(scroll_, 1);
  rebuild();
}

bool ChannelListPage::searchShown() const { return !in_.channels.isEmpty(); }

void ChannelListPage::setChannels(QList<ChannelInfo> channels) {
  // An equal list stops here, which keeps the present rows instead of building the same ones
  // again.
  if (channels == in_.channels) return;
  in_.channels = std::move(channels);
  rebuild();
}

// Goes through the field, whose textChanged signal runs rebuild(); setting the text it already
// holds emits nothing and rebuilds nothing.
void ChannelListPage::setQuery(const QString& text) { search_->setText(text); }

void ChannelListPage::pick(const ChannelInfo& channel) {
  if (in_.onOpen) {
    in_.onOpen(channel);
    return;
  }
  PageStack::closePage(this, channel);
}

// Renews listed_ and centred_ along with the widgets, so listed() and centredText() agree with
// what is on the screen.
void ChannelListPage::rebuild() {
  // Goes by the unfiltered channels: a query that matches nothing must leave the field there to be
  // changed.
  searchRow_->setVisible(searchShown());
  listed_ = channel_pages::listedChannels(in_.channels, search_->text());
  centred_.clear();
  QWidget* column = nullptr;
  // Tested before listed_, which is empty in this case too; the other order would answer "no
  // match" to a user who has no channels.
  if (in_.channels.isEmpty()) {
    centred_ = L(QStringLiteral("还没有频道。点右上角加号可以新建频道。"));
    column = list_page_parts::centredNote(centred_, QStringLiteral("channelsEmpty"));
  } else if (listed_.isEmpty()) {
    centred_ = L(QStringLiteral("没有找到"));
    column = list_page_parts::centredNote(centred_, QStringLiteral("channelsNoMatch"));
  } else {
    QList<QWidget*> rows;
    // Each tap handler holds a guarded pointer, null once the page is gone, and its own copy of
    // the channel, so it does not depend on listed_, which the next rebuild replaces.
    const QPointer<ChannelListPage> self(this);
    for (const ChannelInfo& channel : std::as_const(listed_)) {
      auto* row = new ChannelRow(channel, [self, channel] {
        if (self) self->pick(channel);
      });
      row->setObjectName(QStringLiteral("channelRow"));
      row->setAccessibleName(channel.title());
      rows << row;
    }
    column = list_page_parts::rowsColumn(rows, kHairlineIndent);
  }
  // The scroll area owns the column and deletes the one it held before, rows included, so no
  // pointer to a row may be kept across a rebuild.
  scroll_->setWidget(column);
  // Has to follow setWidget, which switches the column's background filling on.
  column->setAutoFillBackground(false);
}

void ChannelListPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
