#include "social/report_dialog.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "social/dialog_buttons.h"
#include "social/report_api.h"

using l10n::L;

namespace {

constexpr int kWidth = 360;

// A reason: a rounded chip, filled with the accent when picked.
class ReasonChip : public QAbstractButton {
 public:
  ReasonChip(const QString& source, QWidget* parent) : QAbstractButton(parent), source_(source) {
    setText(L(source));
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  const QString& source() const { return source_; }

 protected:
  // Arrows move through the whole dialog, as everywhere in it, rather
  // than picking the neighbouring reason.
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
        e->ignore();
        return;
      default:
        QAbstractButton::keyPressEvent(e);
    }
  }

 public:
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 28, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = Zk::accent(t);
    p.setPen(hasFocus() ? QPen(accent, 2) : QPen(Zk::line(t), 1));
    p.setBrush(isChecked() ? accent : Zk::field(t));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(isChecked() ? QColor(Qt::white) : Zk::ink(t));
    p.drawText(box, Qt::AlignCenter, text());
  }

 private:
  QString source_;
};

}  // namespace

ReportDialog::ReportDialog(QWidget* context, const QString& title)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("reportDialog"));
  card_ = new ZkCard({20, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(24, 22, 16, 12);
  column->setSpacing(12);

  const QvTheme& t = *app_theme::currentTheme();
  auto* heading = new ZkLabel(title, body_);
  QFont headFont = heading->font();
  headFont.setPixelSize(18);
  headFont.setWeight(QFont::DemiBold);
  heading->setFont(headFont);
  heading->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(t).name()));
  column->addWidget(heading);

  auto* chips = new QWidget(body_);
  auto* grid = new QGridLayout(chips);
  grid->setContentsMargins(0, 0, 8, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  const QStringList reasons = ReportApi::reasons();
  for (qsizetype i = 0; i < reasons.size(); ++i) {
    auto* chip = new ReasonChip(reasons[i], chips);
    chip->setObjectName(QStringLiteral("reason%1").arg(i));
    grid->addWidget(chip, static_cast<int>(i / 3), static_cast<int>(i % 3));
    chips_ << chip;
  }
  // One reason at a time. Not a button group: an exclusive one keeps all
  // but one reason out of the arrows' way.
  for (QAbstractButton* chip : std::as_const(chips_)) {
    connect(chip, &QAbstractButton::toggled, this, [this, chip](bool on) {
      if (!on) return;
      for (QAbstractButton* other : std::as_const(chips_)) {
        if (other != chip) other->setChecked(false);
      }
    });
  }
  column->addWidget(chips);

  note_ = new QLineEdit(body_);
  note_->setObjectName(QStringLiteral("reportNote"));
  note_->setPlaceholderText(L(QStringLiteral("写下举报原因（选填）")));
  note_->setMaxLength(200);
  note_->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:10px;"
                                      "padding:8px 10px;font-size:14px;}")
                           .arg(Zk::field(t).name(QColor::HexArgb), Zk::ink(t).name(), Zk::line(t).name(QColor::HexArgb)));
  column->addWidget(note_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  auto* send = dialog_buttons::textButton(L(QStringLiteral("提交")), Zk::accent(t), 600, body_);
  cancel->setObjectName(QStringLiteral("reportCancel"));
  send->setObjectName(QStringLiteral("reportSend"));
  actions->addWidget(cancel);
  actions->addWidget(send);
  column->addLayout(actions);
  cancel_ = cancel;
  send_ = send;
  // Reasons, the note, then the buttons: the order the arrows walk.
  QList<QWidget*> order(chips_.cbegin(), chips_.cend());
  order << note_ << cancel << send;
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(send, &QAbstractButton::clicked, this, [this] { pop(reason()); });
  addBox(card_);
}

QString ReportDialog::reason() const {
  QString picked;
  for (QAbstractButton* chip : chips_) {
    if (chip->isChecked()) picked = static_cast<const ReasonChip*>(chip)->source();
  }
  const QString note = note_->text().trimmed();
  if (picked.isEmpty()) return note;
  return note.isEmpty() ? picked : picked + QStringLiteral("：") + note;
}

QWidget* ReportDialog::firstFocus() const {
  if (chips_.isEmpty()) return note_;
  return chips_.first();
}

void ReportDialog::place() { dialog_buttons::placeCard(*this, *card_, *body_, kWidth); }

void ReportDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    if (QApplication::focusWidget() == cancel_) pop();
    else pop(reason());
    return;
  }
  ZkRoute::keyPressEvent(e);
}

QCoro::Task<std::optional<QString>> ReportDialog::ask(QWidget* context, QString title) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new ReportDialog(context, title);
  dialog->open();
  const std::any answer = co_await dialog->result();
  co_return zk_style::answerAs<QString>(answer);
}
