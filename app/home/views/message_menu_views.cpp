/*
 * Builds the widgets of a message's menu: the action rows, the block of people who have seen the
 * message, and the strip of quick reactions. menuItems walks the entries in order and slots the
 * readers block in at the top or after a named entry; reactionRow makes the strip on its own. No
 * widget acts on the message itself: a click calls zk_style::closeRoute with a word that tells
 * what was chosen. The returned widgets have no parent, so the caller must place or delete them.
 */
#include "home/views/message_menu_views.h"

#include <cmath>
#include <memory>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>

#include "home/views/chat_list.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_menus.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "core/read_times.h"
#include "home/session/home_window.h"

using l10n::L;

namespace {

// Five readers show five faces; from the sixth on, the row shows five faces and "...".
constexpr int kReaderFaces = 5;

// A five-pointed star: filled for a favourite sticker, outlined otherwise.
void paintStar(QPainter& p, const QRectF& box, const QColor& color, bool filled) {
  QPolygonF star;
  const QPointF c = box.center();
  const double outer = box.width() * 0.45;
  const double inner = outer * 0.42;
  // Ten points, 36 degrees apart, alternate between tip and notch. The first angle is -90 degrees,
  // which points up because y grows downwards. In a box 20 wide the tips lie 9 from the centre and
  // the notches 3.78.
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = -M_PI / 2 + i * M_PI / 5;
    star << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
  }
  // The painter belongs to the caller, so the hint, pen and brush set here must not leak into what
  // it draws next.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
  p.drawPolygon(star);
  p.restore();
}

// Looks the name up in three steps: the two star names, the table of kit icons, then the painter
// of the chat list.
void paintIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color) {
  using zk_icons::Icon;
  static const QHash<QString, Icon> kit{{QStringLiteral("reply"), Icon::reply},
                                         {QStringLiteral("forward"), Icon::chevronRight},
                                         {QStringLiteral("copy"), Icon::copy},
                                         {QStringLiteral("save"), Icon::download},
                                         {QStringLiteral("edit"), Icon::pencil},
                                         {QStringLiteral("select"), Icon::check},
                                         {QStringLiteral("kick"), Icon::close},
                                         {QStringLiteral("mute"), Icon::speakerOff},
                                         {QStringLiteral("unmute"), Icon::megaphone},
                                         {QStringLiteral("report"), Icon::error},
                                         {QStringLiteral("pack"), Icon::folder},
                                         {QStringLiteral("retry"), Icon::spinner}};
  if (icon == u"star" || icon == u"starFilled") return paintStar(p, box, color, icon == u"starFilled");
  const auto it = kit.constFind(icon);
  if (it != kit.cend()) return zk_icons::paint(p, *it, box, color);
  // unpin borrows the picture of pin; other names go on unchanged.
  chat_list::paintActionIcon(p, icon == u"unpin" ? QStringLiteral("pin") : icon, box, color);
}

QWidget* row(const HomeMenuEntry& e) {
  // The tap handler needs the action that is only being constructed with it, so it holds a shared
  // slot that is filled afterwards. Copies of the handler share the slot and see the filling too.
  // If the action is gone by then, the QPointer is null and the tap does nothing.
  auto holder = std::make_shared<QPointer<ZkMenuAction>>();
  // Copied because e is only borrowed for this call, while the handlers live as long as the row.
  const QString icon = e.icon, word = e.word;
  auto* action = new ZkMenuAction(
      [icon](QPainter& p, const QRectF& box, const QColor& color) { paintIcon(p, icon, box, color); }, e.label,
      [holder, word] {
        if (*holder) zk_style::closeRoute(*holder, word);
      },
      e.danger);
  action->setObjectName(QStringLiteral("menu_") + word);
  *holder = action;
  return action;
}

// One round quick-reaction button.
class ReactionButton : public QAbstractButton {
 public:
  explicit ReactionButton(const QString& emoji, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText(emoji);
    setFixedSize(44, 44);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(emoji);
    // The word carries the emoji itself after "react:", so one prefix serves all reactions.
    connect(this, &QAbstractButton::clicked, this, [this] { zk_style::closeRoute(this, QStringLiteral("react:") + text()); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The grey disc marks keyboard focus as well as hover; this paintEvent replaces the style's
    // drawing, so nothing else would show the focus.
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(128, 128, 128, 48));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    QFont f;
    f.setFamilies(emoji_data::emojiFamilies());
    f.setPixelSize(26);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// The readers block: the caption and either the first faces, clickable, or
// the line saying nobody has seen it.
QList<QWidget*> readersBlock(const QList<SeenReader>& readers) {
  QList<QWidget*> out;
  // Divider and caption come in both cases; only what follows depends on there being readers.
  out << new ZkMenuDivider;
  auto* caption = new ZkLabel(L(QStringLiteral("谁看过")));
  caption->setObjectName(QStringLiteral("readersCaption"));
  caption->setContentsMargins(16, 4, 16, 2);
  caption->setFont(zk_style::font(12));
  caption->setStyleSheet(QStringLiteral("color: #8a8f99;"));
  out << caption;
  if (readers.isEmpty()) {
    auto* none = new ZkLabel(L(QStringLiteral("还没有其他人看过")));
    none->setObjectName(QStringLiteral("readersNone"));
    none->setContentsMargins(16, 2, 16, 8);
    none->setFont(zk_style::font(14));
    out << none;
    return out;
  }
  class FacesRow : public QAbstractButton {
   public:
    FacesRow() { connect(this, &QAbstractButton::clicked, this, [this] { zk_style::closeRoute(this, QStringLiteral("readers")); }); }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 40); }

   protected:
    // QAbstractButton leaves paintEvent pure, so a body is required. The avatars inside paint
    // themselves.
    void paintEvent(QPaintEvent*) override {}
  };
  auto* faces = new FacesRow;
  faces->setObjectName(QStringLiteral("readersFaces"));
  faces->setFocusPolicy(Qt::TabFocus);
  auto* lay = new QHBoxLayout(faces);
  lay->setContentsMargins(16, 4, 16, 8);
  lay->setSpacing(4);
  for (int i = 0; i < readers.size() && i < kReaderFaces; ++i) {
    auto* face = new ZkAvatar(readers[i].name, 14, readers[i].faceURL);
    // Faces and dots let the mouse through, so a click on one lands on the row and the strip acts
    // as a single button.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(face);
  }
  if (readers.size() > kReaderFaces) {
    auto* more = new ZkLabel(QStringLiteral("..."));
    more->setStyleSheet(QStringLiteral("color: #8a8f99;"));
    more->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(more);
  }
  lay->addStretch(1);
  out << faces;
  return out;
}

}  // namespace

namespace message_menu_views {

QList<QWidget*> menuItems(const MessageMenuContent& content) {
  QList<QWidget*> items;
  // An empty readersAfter puts the readers block first; otherwise it follows the entry with that
  // word, and without such an entry it does not appear. Unset readers means no block, while an
  // empty list still gives the block with its "nobody" line.
  if (content.readers && content.readersAfter.isEmpty()) items << readersBlock(*content.readers);
  for (const HomeMenuEntry& e : content.entries) {
    // Only the entry's own divider is added here, as the readers block brings one along.
    if (e.dividerBefore) items << new ZkMenuDivider;
    items << row(e);
    if (content.readers && e.word == content.readersAfter) items << readersBlock(*content.readers);
  }
  return items;
}

QWidget* reactionRow(const QStringList& reactions) {
  if (reactions.isEmpty()) return nullptr;
  auto* strip = new QWidget;
  strip->setObjectName(QStringLiteral("reactionRow"));
  auto* lay = new QHBoxLayout(strip);
  lay->setContentsMargins(4, 2, 4, 2);
  lay->setSpacing(2);
  // Adding a button to the layout makes it a child of strip, so deleting strip deletes the
  // buttons.
  for (const QString& e : reactions) lay->addWidget(new ReactionButton(e));
  return strip;
}

}  // namespace message_menu_views
