/*
 * Shows the message hits below the chat list's search and feeds the home window's keys to the
 * desktop key handler. ChatSearchBelow::setInputs compares the new section data with the data on
 * show, and rebuild replaces the rows when the two differ; a tapped row looks up its callback in
 * in_ at that moment. DeskKeyFilter sits on the application, picks out the events of the page's
 * own window and hands keys on as a DeskKey. The answer of deskKey decides whether the focused
 * widget still gets the key.
 */
#include "home/views/home_search_views.h"

#include <utility>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "home/ports/desk_keys.h"
#include "home/pages/home_page.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/chat_search_views.h"
#include "social/message_hit.h"

using l10n::L;

namespace {

// A round mark in the accent blue with a white figure: a person with a
// lens, or a folder.
void paintRoundMark(QPainter& p, const QRectF& circle, bool folder) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xFF2F7BF6));
  p.drawEllipse(circle);
  // Both figures are laid out on a circle 48 units wide, and u scales them: a circle 24 wide gives
  // u = 0.5, so the folder's left edge at 13 units lands 6.5 in.
  const double u = circle.width() / 48;
  const QPointF o = circle.topLeft();
  if (folder) {
    QPainterPath f;
    f.moveTo(o + QPointF(13 * u, 16 * u));
    f.lineTo(o + QPointF(21 * u, 16 * u));
    f.lineTo(o + QPointF(24 * u, 19 * u));
    f.lineTo(o + QPointF(35 * u, 19 * u));
    f.lineTo(o + QPointF(35 * u, 32 * u));
    f.lineTo(o + QPointF(13 * u, 32 * u));
    f.closeSubpath();
    p.fillPath(f, Qt::white);
    return;
  }
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(o + QPointF(14 * u, 12 * u), QSizeF(10 * u, 10 * u)));
  QPainterPath body;
  body.moveTo(o + QPointF(10 * u, 34 * u));
  body.cubicTo(o + QPointF(10 * u, 26 * u), o + QPointF(28 * u, 26 * u), o + QPointF(28 * u, 34 * u));
  body.closeSubpath();
  p.fillPath(body, Qt::white);
  // The lens is an outline, so the brush goes off and a round-capped pen comes on after the filled
  // head and body are done.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 2.2 * u, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QRectF(o + QPointF(27 * u, 22 * u), QSizeF(8 * u, 8 * u)));
  p.drawLine(o + QPointF(34 * u, 29 * u), o + QPointF(38 * u, 33 * u));
}

// A painted avatar of the saved messages: the folder on blue.
class FolderAvatar : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintRoundMark(p, QRectF(rect()), true);
  }
};

// The row that looks the query up as a user ID.
class FindIdRow : public QAbstractButton {
 public:
  FindIdRow(QString id, QWidget* parent) : QAbstractButton(parent), id_(std::move(id)) {
    setObjectName(QStringLiteral("findById"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(L(QStringLiteral("按 ID 查找用户「%s」"), id_));
  }
  // The hint is in scaled pixels while paintEvent draws in unscaled units: at a scale of 1.25 the
  // row is 300 by 80 pixels, and the painter still works on a plane 240 by 64.
  QSize sizeHint() const override {
    const double s = app_theme::appDeskScale().value();
    return QSize(int(240 * s), int(64 * s));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double s = app_theme::appDeskScale().value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s, s);
    const QvTheme& t = *app_theme::currentTheme();
    const double w = width() / s;
    if (underMouse() || hasFocus()) p.fillRect(QRectF(0, 0, w, 64), Zk::line(t));
    paintRoundMark(p, QRectF(16, 8, 48, 48), false);
    p.setPen(Zk::ink(t));
    const QFont f = zk_style::font(15, 600);
    p.setFont(f);
    // Text starts at 76 (margin 16, mark 48, gap 12) and stops 16 short of the right edge. A row
    // narrower than 92 units gets a room of 0, not a negative width.
    const double room = std::max(0.0, w - 76 - 16);
    p.drawText(QRectF(76, 0, room, 64), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(text(), Qt::ElideRight, room));
  }
  // The hover fill is decided by underMouse() while painting, so entering and leaving have to ask
  // for a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  QString id_;
};

// A centred line of text: the no-result text, or the load-more button.
class CentredText : public QAbstractButton {
 public:
  CentredText(const QString& text, bool button, QWidget* parent) : QAbstractButton(parent), button_(button) {
    setText(text);
    if (button_) {
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::TabFocus);
    } else {
      // The no-result line shares the class but must not behave like a button: it takes no focus
      // and lets the mouse through.
      setFocusPolicy(Qt::NoFocus);
      setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  QSize sizeHint() const override {
    const double s = app_theme::appDeskScale().value();
    return QSize(int(240 * s), int((button_ ? 44 : 14 + 36) * s));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double s = app_theme::appDeskScale().value();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(s, s);
    const QvTheme& t = *app_theme::currentTheme();
    p.setPen(button_ ? Zk::accent(t) : Zk::sub(t));
    p.setFont(zk_style::font(14, button_ ? 600 : 400));
    p.drawText(QRectF(0, 0, width() / s, height() / s), Qt::AlignCenter, text());
  }

 private:
  bool button_;
};

}  // namespace

ChatSearchBelow::ChatSearchBelow(QWidget* parent) : ZkWidget(parent), box_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("chatSearchBelow"));
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(0);
}

void ChatSearchBelow::setInputs(Inputs in) {
  // Compared before the move below overwrites in_. built_ forces the first build even when the
  // first data equals an empty SearchBelow. With equal data the new callbacks are still stored,
  // and the existing rows use them.
  const bool same = built_ && in.below == in_.below;
  in_ = std::move(in);
  if (same) return;
  rebuild();
}

void ChatSearchBelow::restyle() {
  // Before the first setInputs there are no rows to refresh, and building here would show a
  // section nobody asked for.
  if (built_) rebuild();
}

void ChatSearchBelow::rebuild() {
  built_ = true;
  // The old rows may be running the tap that led here.
  while (QLayoutItem* item = box_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // takeAt() only detaches the layout item. The widget stays a child of this one, so it is
      // hidden now and not left on show until the deferred delete runs.
      w->hide();
      w->deleteLater();
    }
    // The item belongs to the caller after takeAt(). The spacer at the end has no widget, so for
    // it this is the whole cleanup.
    delete item;
  }
  const SearchBelow& b = in_.below;
  // The handlers below keep a guarded pointer and their own copy of the ID or hit, never b,
  // because b refers into in_ and changes with the next setInputs.
  QPointer<ChatSearchBelow> self(this);
  if (b.findById) {
    auto* row = new FindIdRow(b.query, this);
    const QString id = b.query;
    connect(row, &QAbstractButton::clicked, this, [self, id] {
      if (self && self->in_.onFindId) self->in_.onFindId(id);
    });
    box_->addWidget(row);
  }
  // The messages header is there in every state, even without hits; only its spinner depends on
  // loading.
  box_->addWidget(new SearchSection(L(QStringLiteral("消息")), b.loading ? new SearchSpinner : nullptr, this));
  for (const SearchTile& tile : b.tiles) {
    MessageHitTile::Inputs t;
    if (tile.saved) {
      t.avatar = new FolderAvatar;
    } else {
      std::optional<QColor> color;
      // An index outside the palette, such as -1, passes no colour to ZkAvatar and never reads
      // past the list.
      if (tile.color >= 0 && tile.color < int(Zk::avatarColors().size())) color = Zk::avatarColors()[tile.color];
      t.avatar = new ZkAvatar(tile.title, 24, tile.face, color);
    }
    t.title = tile.title;
    t.time = tile.time;
    t.sender = tile.sender;
    t.line = tile.line;
    t.query = b.query;
    const MessageHit hit = tile.hit;
    t.onTap = [self, hit] {
      if (self && self->in_.onOpenHit) self->in_.onOpenHit(hit);
    };
    box_->addWidget(new MessageHitTile(std::move(t), this));
  }
  if (b.noResult) {
    auto* none = new CentredText(L(QStringLiteral("没有找到相关消息")), false, this);
    none->setObjectName(QStringLiteral("noHits"));
    box_->addWidget(none);
  }
  if (b.more) {
    auto* more = new CentredText(L(QStringLiteral("加载更多")), true, this);
    more->setObjectName(QStringLiteral("moreHits"));
    connect(more, &QAbstractButton::clicked, this, [self] {
      if (self && self->in_.onMore) self->in_.onMore();
    });
    box_->addWidget(more);
  }
  box_->addSpacing(px(24));
  // activate() settles the layout at once so that sizeHint() counts the new rows. updateGeometry()
  // tells a parent layout about the new hint, and resize() sets the height directly for a parent
  // without one.
  box_->activate();
  updateGeometry();
  resize(width(), sizeHint().height());
}

QSize ChatSearchBelow::sizeHint() const { return QSize(px(240), box_->sizeHint().height()); }

void ChatSearchBelow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

namespace home_search_views {

bool typingInField() {
  // Climbs from the focused widget because the focus may sit on a child of an editor. The window
  // itself is still tested, then the climb ends, so a field in an outer window does not count.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w))
      return true;
    if (w->isWindow()) break;
  }
  return false;
}

}  // namespace home_search_views

// The page is the parent, so the filter is deleted with it. An application filter is offered the
// events of other objects too, which is why eventFilter rejects most of them early.
DeskKeyFilter::DeskKeyFilter(HomePage* page) : QObject(page), page_(page) { qApp->installEventFilter(this); }

DeskKeyFilter::~DeskKeyFilter() {
  // qApp is null once the application object is gone, and then there is nothing to unregister
  // from.
  if (qApp) qApp->removeEventFilter(this);
}

namespace {

// Keys outside the table become other and still reach deskKey with their text and modifiers. Qt
// reports Shift+Tab as Key_Backtab, hence its own code.
DeskKey::Code codeOf(int key) {
  using Code = DeskKey::Code;
  switch (key) {
    case Qt::Key_Tab: return Code::tab;
    case Qt::Key_Backtab: return Code::backtab;
    case Qt::Key_PageUp: return Code::pageUp;
    case Qt::Key_PageDown: return Code::pageDown;
    case Qt::Key_Up: return Code::up;
    case Qt::Key_Down: return Code::down;
    case Qt::Key_F: return Code::f;
    case Qt::Key_Comma: return Code::comma;
    case Qt::Key_V: return Code::v;
    case Qt::Key_Escape: return Code::escape;
    default: return Code::other;
  }
}

bool isPointer(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove: return true;
    default: return false;
  }
}

}  // namespace

bool DeskKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // Pointer events are only noted and pass on. A key event returns the answer of deskKey, and true
  // keeps it from the widgets.
  const QEvent::Type type = event->type();
  const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
  if (!key && !isPointer(type)) return false;
  // Each event passes the window first and then the widgets it is handed
  // on to: read at the window only, so nothing is taken twice.
  if (!watched->isWindowType() || !page_) return false;
  QWidget* top = page_->window();
  // Only the native window of the page's top-level widget matches, so keys typed in a separate
  // dialog window are left alone. Without a native window windowHandle() is null and nothing
  // matches.
  if (!top || static_cast<QObject*>(top->windowHandle()) != watched) return false;
  HomePageState* hub = page_->state();
  if (!hub || !hub->shown()) return false;
  if (!key) {
    hub->families().desk().noteInput();
    return false;
  }
  const auto* e = static_cast<QKeyEvent*>(event);
  // A repeat's release comes before each repeated press; only the last
  // release is the key going up.
  if (type == QEvent::KeyRelease && e->isAutoRepeat()) return false;
  DeskKey k;
  // A held key arrives as one down, a repeat for each further press and one up, as the releases in
  // between were dropped above.
  k.event = type == QEvent::KeyRelease ? DeskKey::Event::up
            : e->isAutoRepeat()         ? DeskKey::Event::repeat
                                        : DeskKey::Event::down;
  k.code = codeOf(e->key());
  const Qt::KeyboardModifiers m = e->modifiers();
  k.control = m.testFlag(Qt::ControlModifier);
  k.shift = m.testFlag(Qt::ShiftModifier);
  k.alt = m.testFlag(Qt::AltModifier);
  k.text = e->text();
  // Asked before the key is handed on, so it describes the focus the key was pressed under and not
  // one the key may move to.
  k.typingInField = home_search_views::typingInField();
  return hub->families().desk().deskKey(k);
}
