/*
 * Asks whether to refuse a friend request and whether to block the requester as well. The checkbox
 * drives the wording: each toggle runs restate, which rewrites the hint and the confirm button and
 * places the card again. Confirming pops the route with a RefuseChoice, cancelling pops it with no
 * value, and askRefuseRequest turns that result into an optional for its caller.
 */
#include "social/refuse_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "social/dialog_buttons.h"

using l10n::L;

namespace {

constexpr int kWidth = 340;
// A name longer than this is cut: the question must stay on screen.
constexpr qsizetype kNamePoints = 48;

// Line breaks become spaces first, so that a name cannot spread the question over extra lines.
QString cutName(QString name) {
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Counted in code points rather than UTF-16 units, so the cut never splits a surrogate pair. A
  // name of 49 points keeps 48 and gains the ellipsis.
  const QList<uint> points = name.toUcs4();
  if (points.size() <= kNamePoints) return name;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kNamePoints) + QStringLiteral("…");
}

}  // namespace

RefuseDialog::RefuseDialog(QWidget* context, const QString& name)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("refuseDialog"));
  card_ = new ZkCard({20, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(24, 22, 16, 12);
  column->setSpacing(10);
  // The label colours below are fixed from this reading of the theme; the card's colour comes from
  // a callable that reads the theme when asked.
  const QvTheme& t = *app_theme::currentTheme();

  auto* heading = new ZkLabel(L(QStringLiteral("拒绝好友申请")), body_);
  QFont headFont = heading->font();
  headFont.setPixelSize(18);
  headFont.setWeight(QFont::DemiBold);
  heading->setFont(headFont);
  heading->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(t).name()));
  column->addWidget(heading);

  // The name is the peer's own text: a plain label, wrapped anywhere.
  auto* text = new ZkLabel(L(QStringLiteral("拒绝后会清除和「%s」的会话。"), cutName(name)), body_);
  text->setObjectName(QStringLiteral("refuseText"));
  text->setWordWrap(true);
  // An unbroken name wraps anywhere rather than widening the card.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setStyleSheet(QStringLiteral("color:%1;font-size:14px;").arg(Zk::sub(t).name()));
  column->addWidget(text);

  block_ = new QCheckBox(L(QStringLiteral("同时拉黑对方")), body_);
  block_->setObjectName(QStringLiteral("refuseBlock"));
  block_->setFocusPolicy(Qt::StrongFocus);
  block_->setStyleSheet(QStringLiteral("QCheckBox{color:%1;font-size:14px;}").arg(Zk::ink(t).name()));
  column->addWidget(block_);
  hint_ = new ZkLabel(QString(), body_);
  hint_->setObjectName(QStringLiteral("refuseHint"));
  hint_->setWordWrap(true);
  hint_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
  column->addWidget(hint_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  // Made without a text, like the hint above; restate at the end of the constructor gives both
  // their first words.
  auto* refuse = dialog_buttons::textButton(QString(), Zk::danger(), 700, body_);
  cancel->setObjectName(QStringLiteral("refuseCancel"));
  refuse->setObjectName(QStringLiteral("refuseConfirm"));
  actions->addWidget(cancel);
  actions->addWidget(refuse);
  column->addLayout(actions);
  cancel_ = cancel;
  refuse_ = refuse;
  // Focus starts on the box and passes cancel before it reaches the refusal.
  QWidget::setTabOrder(block_, cancel);
  QWidget::setTabOrder(cancel, refuse);
  connect(block_, &QCheckBox::toggled, this, [this] { restate(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  // The box is read at the click, so the answer holds its state at that moment.
  connect(refuse, &QAbstractButton::clicked, this, [this] { pop(RefuseChoice{block_->isChecked()}); });
  // Needs block_, hint_ and refuse_ to exist, so it has to stay behind their creation.
  restate();
  addBox(card_);
}

void RefuseDialog::restate() {
  const bool block = block_->isChecked();
  hint_->setText(block ? L(QStringLiteral("对方以后不能再给你发消息。"))
                       : L(QStringLiteral("不拉黑的话，对方以后还可以再打招呼。")));
  refuse_->setText(block ? L(QStringLiteral("拒绝并拉黑")) : L(QStringLiteral("拒绝")));
  // The new words may wrap to another number of lines, so the card is measured again. During
  // construction the body is not visible yet and this is skipped.
  if (body_->isVisible()) place();
}

QWidget* RefuseDialog::firstFocus() const { return block_; }

void RefuseDialog::place() { dialog_buttons::placeCard(*this, *card_, *body_, kWidth); }

namespace stranger {

QCoro::Task<std::optional<RefuseChoice>> askRefuseRequest(QWidget* context, QString name) {
  // A missing context or window gives the same answer as a cancel, so the caller does not refuse
  // anything unasked.
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new RefuseDialog(context, name);
  dialog->open();
  const std::any answer = co_await dialog->result();
  co_return zk_style::answerAs<RefuseChoice>(answer);
}

}  // namespace stranger
