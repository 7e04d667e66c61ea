#include "home/pages/add_friend_page.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "gates/gate_parts.h"
#include "home/families/add_friend_flow.h"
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

AddFriendPage::AddFriendPage(NetLine line, SocialApi social, QString initialID,
                             std::function<void(const Person&)> onOpenChat, QWidget* parent)
    : ZkWidget(parent),
      flow_(new AddFriendFlow(line, std::move(social), this)),
      onOpenChat_(std::move(onOpenChat)),
      initialID_(std::move(initialID)) {
  setObjectName(QStringLiteral("addFriendPage"));
  const QPointer<AddFriendPage> self(this);
  bar_ = new ZkAppBar([] { return L(QStringLiteral("添加好友")); },
                      [self] {
                        if (self) PageStack::closePage(self);
                      },
                      {}, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar_);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(px(20), px(12), px(20), px(20));
  body->setSpacing(px(12));
  column->addLayout(body);
  column->addStretch(1);

  const auto sub = [self] { return self ? Zk::sub(*self->theme()) : QColor(); };
  body->addWidget(new GateLabel([] { return L(QStringLiteral("输入对方的用户 ID。邮箱不公开，不能用来搜索。")); }, 14, 400,
                                sub, Qt::AlignLeft, this));
  id_ = new ZkTextField(L(QStringLiteral("用户 ID")), zk_icons::Icon::person, this);
  id_->setObjectName(QStringLiteral("idField"));
  id_->setText(initialID_);
  body->addWidget(id_);
  lookup_ = new GateButton(
      [self] {
        return L(self && self->flow_->lookingUp() ? QStringLiteral("查找中") : QStringLiteral("查找"));
      },
      44, false, this);
  lookup_->setObjectName(QStringLiteral("lookup"));
  body->addWidget(lookup_);
  error_ = new GateLabel([self] { return self ? self->flow_->error().value_or(QString()) : QString(); }, 14, 400,
                         [] { return Zk::danger(); }, Qt::AlignLeft, this);
  error_->setObjectName(QStringLiteral("error"));
  body->addWidget(error_);

  card_ = new QWidget(this);
  auto* cardColumn = new QVBoxLayout(card_);
  cardColumn->setContentsMargins(0, px(4), 0, 0);
  cardColumn->setSpacing(px(12));
  auto* who = new QHBoxLayout;
  who->setSpacing(px(12));
  cardLayout_ = who;
  auto* names = new QVBoxLayout;
  names->setSpacing(px(2));
  name_ = new GateLabel(
      [self] { return self && self->flow_->person() ? self->flow_->person()->title() : QString(); }, 16, 700,
      [self] { return self ? Zk::ink(*self->theme()) : QColor(); }, Qt::AlignLeft, card_);
  publicID_ = new GateLabel(
      [self] {
        if (!self || !self->flow_->person()) return QString();
        const Person& p = *self->flow_->person();
        return L(QStringLiteral("用户 ID %s"), qv_id::qvPublicId(p.customID, p.userID));
      },
      13, 400, sub, Qt::AlignLeft, card_);
  names->addWidget(name_);
  names->addWidget(publicID_);
  who->addLayout(names, 1);
  cardColumn->addLayout(who);
  greeting_ = new ZkTextField(L(QStringLiteral("打招呼，对方同意后会成为第一条消息")), std::nullopt, card_);
  greeting_->setObjectName(QStringLiteral("greetingField"));
  cardColumn->addWidget(greeting_);
  request_ = new GateButton([self] { return self ? self->flow_->requestLabel() : QString(); }, 44, false, card_);
  request_->setObjectName(QStringLiteral("request"));
  cardColumn->addWidget(request_);
  message_ = new GateButton([self] { return self ? self->flow_->messageLabel() : QString(); }, 44, true, card_);
  message_->setObjectName(QStringLiteral("message"));
  cardColumn->addWidget(message_);
  body->addWidget(card_);

  connect(id_, &QLineEdit::returnPressed, this, &AddFriendPage::runLookup);
  connect(lookup_, &QAbstractButton::clicked, this, &AddFriendPage::runLookup);
  connect(greeting_, &QLineEdit::returnPressed, this, &AddFriendPage::runSend);
  connect(request_, &QAbstractButton::clicked, this, &AddFriendPage::runSend);
  connect(message_, &QAbstractButton::clicked, this, [this] {
    if (flow_->person() && flow_->messageEnabled() && onOpenChat_) onOpenChat_(*flow_->person());
  });
  connect(flow_, &AddFriendFlow::changed, this, &AddFriendPage::sync);
  connect(flow_, &AddFriendFlow::sent, this, [this] { PageStack::closePage(this, true); });
  setFocusProxy(id_);
  sync();
}

AddFriendPage::~AddFriendPage() {
  // The flow's requests end before the views they would update.
  disconnect(flow_, nullptr, this, nullptr);
  delete flow_;
}

void AddFriendPage::showEvent(QShowEvent*) {
  if (started_) return;
  started_ = true;
  id_->setFocus(Qt::OtherFocusReason);
  // A given ID is looked up after the first frame, while the page is shown.
  if (initialID_.trimmed().isEmpty()) return;
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) runLookup();
  });
}

void AddFriendPage::runLookup() { flow_->lookup(id_->text()); }

void AddFriendPage::runSend() {
  if (!flow_->requestEnabled()) return;
  flow_->send(greeting_->text());
}

void AddFriendPage::sync() {
  lookup_->setEnabled(!flow_->lookingUp());
  lookup_->refresh();
  error_->setVisible(flow_->error().has_value() && !flow_->error()->isEmpty());
  error_->refresh();
  const std::optional<Person>& p = flow_->person();
  card_->setVisible(p.has_value());
  if (p) {
    const QString key = p->title() + QChar(u'\n') + p->faceURL;
    if (key != avatarFor_ || !avatar_) {
      delete avatar_;
      avatar_ = new ZkAvatar(p->title(), 24, p->faceURL, std::nullopt, false, card_);
      cardLayout_->insertWidget(0, avatar_);
      avatarFor_ = key;
    }
  }
  name_->refresh();
  publicID_->refresh();
  request_->setEnabled(flow_->requestEnabled());
  request_->refresh();
  message_->setVisible(flow_->messageShown());
  message_->setEnabled(flow_->messageEnabled());
  message_->refresh();
}

QString AddFriendPage::errorShown() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

QString AddFriendPage::personShown() const {
  if (!card_->isVisibleTo(this)) return QString();
  return name_->text() + QChar(u'\n') + publicID_->text();
}

QString AddFriendPage::requestText() const { return flow_->requestLabel(); }

QString AddFriendPage::messageText() const { return message_->isVisibleTo(this) ? flow_->messageLabel() : QString(); }

void AddFriendPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
