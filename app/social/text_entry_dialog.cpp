/*
 * Builds a card around one text field and turns the way it is closed into an optional string. The
 * usual way in is the static ask, which opens the dialog and waits for its result; cancelling pops
 * without a value, saving pops with the text. The save button and, where enabled, Enter both lead
 * to save, which shapes the text, lets the check refuse it and closes only on acceptance. A
 * refusal goes through setError, which also lays the card out again.
 */
#include "social/text_entry_dialog.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "social/dialog_buttons.h"

using l10n::L;

namespace {
constexpr int kWidth = 340;
}  // namespace

TextEntryDialog::TextEntryDialog(QWidget* context, Ask ask)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), ask.backdropCloses, 150, false}), ask_(std::move(ask)) {
  setObjectName(QStringLiteral("textEntryDialog"));
  card_ = new ZkCard({20, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  rows_ = column;
  column->setContentsMargins(24, 22, 16, 12);
  column->setSpacing(10);
  const QvTheme& t = *app_theme::currentTheme();

  auto* heading = new ZkLabel(ask_.title, body_);
  QFont headFont = heading->font();
  headFont.setPixelSize(18);
  headFont.setWeight(QFont::DemiBold);
  heading->setFont(headFont);
  heading->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(t).name()));
  column->addWidget(heading);
  if (!ask_.explanation.isEmpty()) {
    auto* note = new ZkLabel(ask_.explanation, body_);
    note->setObjectName(QStringLiteral("entryExplanation"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
    column->addWidget(note);
  }
  field_ = new ZkTextField(ask_.hint, std::nullopt, body_);
  field_->setObjectName(QStringLiteral("entryField"));
  if (ask_.maxLength > 0) field_->setMaxLength(ask_.maxLength);
  field_->setText(ask_.text);
  column->addWidget(field_);
  if (ask_.counted && ask_.maxLength > 0) {
    auto* counter = new ZkLabel(QString(), body_);
    counter->setObjectName(QStringLiteral("entryCounter"));
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
    const int most = ask_.maxLength;
    // Counts UTF-16 units, as QLineEdit's own limit does, so many emoji count as 2. Five letters
    // with a limit of 20 show "5/20".
    const auto count = [this, counter, most] { counter->setText(QStringLiteral("%1/%2").arg(field_->text().size()).arg(most)); };
    // The text was set before the signal is connected, so the first count has to be made by hand.
    count();
    connect(field_, &QLineEdit::textChanged, counter, count);
    column->addWidget(counter);
  }
  error_ = new ZkLabel(QString(), body_);
  error_->setObjectName(QStringLiteral("entryError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::danger().name()));
  error_->hide();
  column->addWidget(error_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  auto* save = dialog_buttons::textButton(ask_.saveLabel.isEmpty() ? L(QStringLiteral("保存")) : ask_.saveLabel,
                                          Zk::accent(t), 700, body_);
  cancel->setObjectName(QStringLiteral("entryCancel"));
  save->setObjectName(QStringLiteral("entrySave"));
  actions->addWidget(cancel);
  actions->addWidget(save);
  column->addLayout(actions);
  cancel_ = cancel;
  save_ = save;
  QWidget::setTabOrder(field_, cancel);
  QWidget::setTabOrder(cancel, save);
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  // The local variable `save` hides the method, hence `this->`. The call is virtual, so a derived
  // dialog's override runs.
  connect(save, &QAbstractButton::clicked, this, [this] { this->save(); });
  if (ask_.enterSaves) connect(field_, &QLineEdit::returnPressed, this, [this] { this->save(); });
  addBox(card_);
}

// Asks isHidden rather than isVisible: a label inside a dialog not yet shown is not visible, but
// its error still counts.
QString TextEntryDialog::error() const { return error_->isHidden() ? QString() : error_->text(); }

QWidget* TextEntryDialog::errorLabel() const { return error_; }

void TextEntryDialog::setError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
  field_->setError(!text.isEmpty());
  // The error row changes the card's height. Before the body is shown there is no placement to
  // correct.
  if (body_->isVisible()) place();
}

void TextEntryDialog::save() {
  // A second click or Enter can arrive after the dialog has closed; it must not answer again.
  if (popped()) return;
  // The check below sees this shaped answer, not the raw text, so what is checked is exactly what
  // is returned.
  const QString answer = ask_.answerOf ? ask_.answerOf(field_->text()) : field_->text();
  if (ask_.check) {
    if (const std::optional<QString> refusal = ask_.check(answer)) {
      setError(*refusal);
      return;
    }
  }
  pop(answer);
}

QWidget* TextEntryDialog::firstFocus() const { return field_; }

void TextEntryDialog::keyPressEvent(QKeyEvent* e) {
  // QLineEdit lets Return travel on to its parent, so it is stopped here before the route can act
  // on it. With the focus on a button the key goes through as usual.
  if (!ask_.enterSaves && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && field_->hasFocus()) return;
  ZkRoute::keyPressEvent(e);
}

void TextEntryDialog::place() { dialog_buttons::placeCard(*this, *card_, *body_, kWidth); }

QCoro::Task<std::optional<QString>> TextEntryDialog::ask(QWidget* context, Ask ask) {
  // A null context gets the same answer as a cancelled dialog.
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new TextEntryDialog(context, std::move(ask));
  dialog->open();
  const std::any answer = co_await dialog->result();
  // Saving an empty field answers "", which callers must keep apart from none.
  co_return zk_style::answerAs<QString>(answer);
}
