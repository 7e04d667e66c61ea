#include "social/info_pages_dialogs.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "kit/zk_text_field.h"
#include "social/dialog_buttons.h"

using l10n::L;

namespace {

constexpr int kProfileWidth = 380;
constexpr int kInviteWidth = 360;
constexpr int kInviteListHeight = 420;

int lpx(double logical) { return static_cast<int>(std::lround(logical * ZkRoute::scale())); }

ZkLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new ZkLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(lpx(20));
  f.setWeight(QFont::Bold);
  label->setFont(f);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(*app_theme::currentTheme()).name()));
  return label;
}

ZkLabel* fieldLabel(const QString& text, QWidget* parent) {
  auto* label = new ZkLabel(text, parent);
  label->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;")
                           .arg(Zk::sub(*app_theme::currentTheme()).name())
                           .arg(lpx(13)));
  return label;
}

// The height of `lines` lines of `edit`'s font inside its frame.
int linesHeight(const QPlainTextEdit* edit, int lines) {
  const QFontMetrics fm(edit->font());
  const int margins = static_cast<int>(std::ceil(edit->document()->documentMargin() * 2)) + edit->frameWidth() * 2 +
                      edit->contentsMargins().top() + edit->contentsMargins().bottom();
  return fm.lineSpacing() * lines + margins + lpx(12);
}

// One friend of the invite list: the box first, then the avatar, the title
// and the user ID; a click anywhere on the row toggles the box.
class FriendRow : public QWidget {
 public:
  FriendRow(const Person& person, bool checked, std::function<void(bool)> onToggle, QWidget* parent)
      : QWidget(parent) {
    const QvTheme& t = *app_theme::currentTheme();
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(lpx(4), lpx(4), lpx(4), lpx(4));
    lay->setSpacing(lpx(10));
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("invite:") + person.userID);
    box_->setFocusPolicy(Qt::StrongFocus);
    box_->setChecked(checked);
    lay->addWidget(box_);
    lay->addWidget(new ZkAvatar(person.title(), 20, person.faceURL, std::nullopt, false, this));
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* title = new ZkLabel(person.title(), this);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(Zk::ink(t).name()).arg(lpx(15)));
    auto* id = new ZkLabel(person.userID, this);
    id->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(Zk::sub(t).name()).arg(lpx(12)));
    for (ZkLabel* l : {title, id}) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(title);
    text->addWidget(id);
    lay->addLayout(text, 1);
    QObject::connect(box_, &QCheckBox::toggled, this, [onToggle = std::move(onToggle)](bool on) { onToggle(on); });
  }
  QCheckBox* box() const { return box_; }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { box_->toggle(); }

 private:
  QCheckBox* box_;
};

}  // namespace

// ------------------------------------------------------------ profile

GroupProfileDialog::GroupProfileDialog(QWidget* context, const QString& name, const QString& intro)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("groupProfileDialog"));
  const QvTheme& t = *app_theme::currentTheme();
  card_ = new ZkCard({18, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  auto* scroll = new QScrollArea(card_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  body_ = scroll;
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(lpx(22), lpx(20), lpx(16), lpx(12));
  column->setSpacing(lpx(8));
  column->addWidget(heading(L(QStringLiteral("群资料")), inner));
  column->addSpacing(lpx(6));
  column->addWidget(fieldLabel(L(QStringLiteral("群名称")), inner));
  name_ = new ZkTextField(L(QStringLiteral("填写群名称")), std::nullopt, inner);
  name_->setObjectName(QStringLiteral("groupName"));
  name_->setText(name);
  column->addWidget(name_);
  column->addSpacing(lpx(4));
  column->addWidget(fieldLabel(L(QStringLiteral("群简介")), inner));
  intro_ = new QPlainTextEdit(inner);
  intro_->setObjectName(QStringLiteral("groupIntro"));
  intro_->setPlaceholderText(L(QStringLiteral("写一点群介绍，也可以留空")));
  intro_->setPlainText(intro);
  intro_->setTabChangesFocus(true);
  intro_->setMinimumHeight(linesHeight(intro_, 3));
  intro_->setMaximumHeight(linesHeight(intro_, 5));
  column->addWidget(intro_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, inner);
  auto* save = dialog_buttons::textButton(L(QStringLiteral("保存")), Zk::accent(t), 700, inner);
  cancel->setObjectName(QStringLiteral("profileCancel"));
  save->setObjectName(QStringLiteral("profileSave"));
  actions->addWidget(cancel);
  actions->addWidget(save);
  column->addLayout(actions);
  scroll->setWidget(inner);
  inner->setAutoFillBackground(false);
  cancel_ = cancel;
  save_ = save;
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(save, &QAbstractButton::clicked, this,
          [this] { pop(info_pages::profileAnswer(name_->text(), intro_->toPlainText())); });
  connect(name_, &QLineEdit::returnPressed, save, &QAbstractButton::click);
  // The introduction grows with its text from three lines to five.
  connect(intro_->document(), &QTextDocument::contentsChanged, this, [this] {
    const int lines = std::clamp(intro_->document()->lineCount(), 3, 5);
    intro_->setFixedHeight(linesHeight(intro_, lines));
    if (isVisible()) place();
  });
  addBox(card_);
}

QWidget* GroupProfileDialog::firstFocus() const { return name_; }

void GroupProfileDialog::place() {
  const int w = std::min(lpx(kProfileWidth), std::max(0, width() - lpx(48)));
  auto* scroll = static_cast<QScrollArea*>(body_);
  QWidget* inner = scroll->widget();
  inner->setFixedWidth(w);
  inner->adjustSize();
  const int h = std::min(inner->sizeHint().height(), std::max(0, height() - lpx(48)));
  const QRect box((width() - w) / 2, (height() - h) / 2, w, h);
  card_->setCard(box);
  body_->setGeometry(QRect(card_->inner().topLeft(), QSize(w, h)));
}

// ------------------------------------------------------------- invite

InviteDialog::InviteDialog(QWidget* context, QList<Person> friends)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}), friends_(std::move(friends)) {
  setObjectName(QStringLiteral("inviteDialog"));
  const QvTheme& t = *app_theme::currentTheme();
  card_ = new ZkCard({18, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(lpx(22), lpx(20), lpx(16), lpx(12));
  column->setSpacing(lpx(10));
  column->addWidget(heading(L(QStringLiteral("邀请好友")), body_));

  auto* content = new QWidget(body_);
  content->setFixedSize(lpx(kInviteWidth), lpx(kInviteListHeight));
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(lpx(8));
  query_ = new ZkTextField(L(QStringLiteral("搜索")), zk_icons::Icon::search, content);
  query_->setObjectName(QStringLiteral("inviteSearch"));
  query_->setFixedHeight(lpx(36));
  lay->addWidget(query_);
  auto* scroll = new QScrollArea(content);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  scroll->setWidget(list_);
  // The dialog's colour shows through.
  list_->setAutoFillBackground(false);
  scroll_ = scroll;
  lay->addWidget(scroll, 1);
  empty_ = new ZkLabel(L(QStringLiteral("没有找到")), content);
  empty_->setObjectName(QStringLiteral("inviteEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(Zk::sub(t).name()).arg(lpx(14)));
  lay->addWidget(empty_, 1);
  column->addWidget(content);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  auto* invite = dialog_buttons::textButton(L(QStringLiteral("邀请")), Zk::accent(t), 700, body_);
  cancel->setObjectName(QStringLiteral("inviteCancel"));
  invite->setObjectName(QStringLiteral("inviteConfirm"));
  actions->addWidget(cancel);
  actions->addWidget(invite);
  column->addLayout(actions);
  cancel_ = cancel;
  invite_ = invite;
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(invite, &QAbstractButton::clicked, this, [this] {
    if (!chosen_.isEmpty()) pop(chosen_);
  });
  connect(query_, &QLineEdit::textChanged, this, [this] { relist(); });
  connect(query_, &QLineEdit::returnPressed, invite, &QAbstractButton::click);
  relist();
  addBox(card_);
}

void InviteDialog::relist() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  int shown = 0;
  for (const Person& person : std::as_const(friends_)) {
    if (!info_pages::inviteMatches(person, query_->text())) continue;
    const QString id = person.userID;
    rows_->addWidget(new FriendRow(person, chosen_.contains(id),
                                   [this, id](bool on) {
                                     info_pages::setChosen(chosen_, id, on);
                                     invite_->setEnabled(!chosen_.isEmpty());
                                   },
                                   list_));
    ++shown;
  }
  rows_->addStretch(1);
  empty_->setVisible(shown == 0);
  scroll_->setVisible(shown > 0);
  invite_->setEnabled(!chosen_.isEmpty());
}

QList<QCheckBox*> InviteDialog::boxes() const {
  QList<QCheckBox*> out;
  for (int i = 0; i < rows_->count(); ++i) {
    if (auto* row = dynamic_cast<FriendRow*>(rows_->itemAt(i)->widget())) out << row->box();
  }
  return out;
}

QCheckBox* InviteDialog::boxOf(const QString& userID) const {
  for (QCheckBox* box : boxes()) {
    if (box->objectName() == QStringLiteral("invite:") + userID) return box;
  }
  return nullptr;
}

QString InviteDialog::emptyShown() const { return boxes().isEmpty() ? empty_->text() : QString(); }

QWidget* InviteDialog::firstFocus() const { return query_; }

void InviteDialog::place() {
  body_->adjustSize();
  const QSize size = body_->sizeHint();
  const QRect box((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  card_->setCard(box);
  body_->setGeometry(QRect(card_->inner().topLeft(), size));
}

namespace info_pages {

QCoro::Task<std::optional<GroupProfile>> askGroupProfile(QWidget* context, QString name, QString intro) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new GroupProfileDialog(context, name, intro);
  dialog->open();
  const std::any answer = co_await dialog->result();
  co_return zk_style::answerAs<GroupProfile>(answer);
}

QCoro::Task<std::optional<QStringList>> askInvite(QWidget* context, QList<Person> friends) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new InviteDialog(context, std::move(friends));
  dialog->open();
  const std::any answer = co_await dialog->result();
  co_return zk_style::answerAs<QStringList>(answer);
}

}  // namespace info_pages
