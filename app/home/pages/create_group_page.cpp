/*
 * Shows a name field above a scrolling list of friends and asks a CreateGroupFlow to make the
 * group. The flow holds the chosen friends, the error and the running state; the widgets only
 * mirror them. A click on a row, the button or Return goes to the flow, whose changed signal runs
 * sync(), which copies the state back into the rows, the error label and the button. When the flow
 * reports the group as created, the page closes with that result.
 */
#include "home/pages/create_group_page.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include "gates/gate_parts.h"
#include "home/families/create_group_flow.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "social/qv_id.h"

using gate_parts::GateButton;
using gate_parts::GateLabel;
using gate_parts::Spinner;
using l10n::L;

// The row doesn't tick itself: it reports a toggle through `onToggle` and waits for setTicked(),
// so the tick always shows what the owner decided.
TickRow::TickRow(const Person& person, std::function<void()> onToggle, QWidget* parent)
    : ZkWidget(parent),
      userID_(person.userID),
      title_(person.title()),
      line_(qv_id::qvPublicId(person.customID, person.userID)),
      onToggle_(std::move(onToggle)) {
  setObjectName(QStringLiteral("tickRow"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  auto* avatar = new ZkAvatar(title_, 20, person.faceURL, std::nullopt, false, this);
  // Mouse events over the face go straight to the row, so the avatar is part of the click area.
  avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  avatar->setGeometry(px(20), px(10), px(40), px(40));
}

QSize TickRow::sizeHint() const { return {px(320), px(60)}; }

void TickRow::setTicked(bool ticked) {
  // sync() calls this for every row on each change; the check leaves repainting to the rows whose
  // tick really moved.
  if (ticked_ == ticked) return;
  ticked_ = ticked;
  update();
}

void TickRow::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hasFocus()) p.fillRect(rect(), Zk::hover(t));
  const double s = scale();
  const double left = px(72);
  const double boxSide = px(22);
  // The mark is placed from the right edge and the text gets what is left. At scale 1 in a 320 by
  // 60 row the box starts at x = 320 - 20 - 22 = 278 and y = (60 - 22) / 2 = 19, and the text runs
  // from 72 for 278 - 12 - 72 = 194 pixels before it is elided.
  const QRectF box(width() - px(20) - boxSide, (height() - boxSide) / 2, boxSide, boxSide);
  QFont title = zk_style::font(16 * s, 500);
  p.setFont(title);
  p.setPen(Zk::ink(t));
  const double textWidth = box.left() - px(12) - left;
  p.drawText(QRectF(left, px(9), textWidth, px(22)), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(title).elidedText(title_, Qt::ElideRight, int(textWidth)));
  QFont small = zk_style::font(13 * s, 400);
  p.setFont(small);
  p.setPen(Zk::sub(t));
  const QString line = L(QStringLiteral("用户 ID %s"), line_);
  p.drawText(QRectF(left, px(31), textWidth, px(20)), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(small).elidedText(line, Qt::ElideRight, int(textWidth)));
  // The tick: a filled disc with a check when chosen, else a ring.
  zk_icons::paintChoiceMark(p, box, ticked_ ? 1.0 : 0.0, Zk::faint(t), Zk::accent(t), s);
}

void TickRow::mouseReleaseEvent(QMouseEvent* e) {
  // The release must still lie inside the row, so dragging off before letting go cancels the
  // click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onToggle_) onToggle_();
}

void TickRow::keyPressEvent(QKeyEvent* e) {
  // Auto-repeat is left out so that holding Space toggles once instead of flickering; the repeats
  // go on to the base class like other keys.
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    if (onToggle_) onToggle_();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// paintEvent() tints the row by hasFocus(), so both focus changes need a repaint.
void TickRow::focusInEvent(QFocusEvent*) { update(); }
void TickRow::focusOutEvent(QFocusEvent*) { update(); }

CreateGroupPage::CreateGroupPage(SocialApi social, QList<Person> friends, QWidget* parent)
    : ZkWidget(parent), flow_(new CreateGroupFlow(std::move(social), std::move(friends), this)) {
  setObjectName(QStringLiteral("createGroupPage"));
  // The closures handed to the child widgets hold the page weakly and do nothing, or give an empty
  // text or colour, once it is gone.
  const QPointer<CreateGroupPage> self(this);
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("创建群组")); },
                           [self] {
                             if (self) PageStack::closePage(self);
                           },
                           {}, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  auto* top = new QVBoxLayout;
  top->setContentsMargins(px(20), px(12), px(20), px(8));
  top->setSpacing(px(10));
  name_ = new ZkTextField(L(QStringLiteral("群名称")), std::nullopt, this);
  name_->setObjectName(QStringLiteral("nameField"));
  top->addWidget(name_);
  const auto sub = [self] { return self ? Zk::sub(*self->theme()) : QColor(); };
  top->addWidget(new GateLabel([] { return L(QStringLiteral("选择好友。也可以先不选，建成空群。")); }, 14, 400, sub,
                               Qt::AlignLeft, this));
  // The label takes a getter, not a text, which is why sync() refreshes it after the flow's error
  // changes.
  error_ = new GateLabel([self] { return self ? self->flow_->error().value_or(QString()) : QString(); }, 14, 400,
                         [] { return Zk::danger(); }, Qt::AlignLeft, this);
  error_->setObjectName(QStringLiteral("error"));
  top->addWidget(error_);
  column->addLayout(top);

  // Without friends a centred hint takes the stretching space of the list. `rows_` then stays
  // empty, so sync() has no ticks to set, and the name field and button work as usual.
  if (flow_->friends().isEmpty()) {
    empty_ = new GateLabel([] { return L(QStringLiteral("还没有好友，可以先建空群")); }, 14, 400, sub, Qt::AlignCenter,
                           this);
    column->addWidget(empty_, 1);
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const Person& person : flow_->friends()) {
      const QString id = person.userID;
      auto* row = new TickRow(person, [self, id] {
        if (self) self->flow_->toggle(id);
      });
      rows->addWidget(row);
      rows_ << row;
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading its rows
    // apart.
    rows->addStretch(1);
    scroll->setWidget(list);
    // setWidget() switches the background fill on again, so it has to be turned off after that
    // call; otherwise the list would cover the page colour.
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
  }
  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(px(20), px(8), px(20), px(20));
  create_ = new GateButton(
      [self] { return L(self && self->flow_->creating() ? QStringLiteral("创建中") : QStringLiteral("创建")); }, 46,
      false, this);
  create_->setObjectName(QStringLiteral("create"));
  bottom->addWidget(create_);
  column->addLayout(bottom);

  // Button and Return take the same path. The name is passed as typed, and what comes of it
  // returns through the flow's signals.
  connect(create_, &QAbstractButton::clicked, this, [this] { flow_->create(name_->text()); });
  connect(name_, &QLineEdit::returnPressed, this, [this] { flow_->create(name_->text()); });
  connect(flow_, &CreateGroupFlow::changed, this, &CreateGroupPage::sync);
  connect(flow_, &CreateGroupFlow::created, this,
          [this](const CreatedGroup& result) { PageStack::closePage(this, result); });
  setFocusProxy(name_);
  // The first pass sets the starting state, such as the hidden error label, before the flow has
  // sent any signal.
  sync();
}

// The flow is ended here, while the page's members still exist, rather than later with the other
// children. Disconnecting first keeps a signal sent during its destruction from reaching sync().
CreateGroupPage::~CreateGroupPage() {
  disconnect(flow_, nullptr, this, nullptr);
  delete flow_;
}

void CreateGroupPage::showEvent(QShowEvent*) {
  // Only the first show moves the focus to the name; when the page is shown again, the focus stays
  // where the user left it.
  if (started_) return;
  started_ = true;
  name_->setFocus(Qt::OtherFocusReason);
}

void CreateGroupPage::sync() {
  for (TickRow* row : rows_) row->setTicked(flow_->chosen(row->userID()));
  error_->setVisible(flow_->error().has_value());
  error_->refresh();
  create_->setEnabled(!flow_->creating());
  create_->refresh();
}

// isVisibleTo() asks whether the label is hidden within the page, so an error counts even while
// the page itself is not on screen.
QString CreateGroupPage::errorShown() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

QString CreateGroupPage::emptyShown() const { return empty_ ? empty_->text() : QString(); }

void CreateGroupPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
