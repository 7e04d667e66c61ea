/*
 * Builds the report form and turns it into a single reason text. The chips and the note both feed
 * reason(): a change to either runs restate(), which refreshes the counter and enables the send
 * button only while reason() has something to give. Sending and cancelling both end in pop(), with
 * the text or without one, and ask() awaits that as an optional string. The note is held to its
 * limit by keeping the last accepted text and putting it back when a change goes over.
 */
#include "social/report_dialog.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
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
  // Keeps the source text beside the translated one: the label follows the interface language,
  // while reason() reports source_, which stays the same in every language.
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
        // Ignoring the event passes it on to the parent widgets, and so up to the dialog.
        e->ignore();
        return;
      default:
        QAbstractButton::keyPressEvent(e);
    }
  }

 public:
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Leaves 14 on either side of the centred text. At 32 high the outline is drawn 30 high with a
    // radius of 15, so its ends are half circles.
    return {fm.horizontalAdvance(text()) + 28, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    // The outline is centred on this edge: the focus pen, 2 wide, reaches 1 outwards and would be
    // cut off without the inset.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = Zk::accent(t);
    QColor chosen = accent;
    chosen.setAlphaF(0.16);
    p.setPen(hasFocus() ? QPen(accent, 2) : QPen(isChecked() ? chosen : Zk::line(t), 1));
    p.setBrush(isChecked() ? chosen : Zk::field(t));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(isChecked() ? accent : Zk::ink(t));
    p.drawText(box, Qt::AlignCenter, text());
  }

 private:
  QString source_;
};

// The chips in rows, 8 apart both ways, as many to a row as fit.
class ChipWrap : public QWidget {
 public:
  static constexpr int kGap = 8;
  using QWidget::QWidget;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return lay(width, false); }
  QSize sizeHint() const override { return QSize(320, lay(320, false)); }

 protected:
  void resizeEvent(QResizeEvent*) override { lay(width(), true); }

 private:
  // Measures and places with the same steps, so the height promised by heightForWidth is the one
  // resizeEvent fills; with `move` false no chip is touched. At width 320, chips 100, 100 and 120
  // wide start at 0 and 108, then 216 + 120 = 336 passes the edge, so the third opens a row at y =
  // 40 and the height comes to 72.
  int lay(int width, bool move) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* chip : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QSize hint = chip->sizeHint();
      // Without the x > 0 test a chip wider than the whole row would wrap even at its start and
      // leave a gap above itself.
      if (x > 0 && x + hint.width() > width) {
        x = 0;
        y += line + kGap;
        line = 0;
      }
      if (move) chip->setGeometry(x, y, hint.width(), hint.height());
      x += hint.width() + kGap;
      line = std::max(line, hint.height());
    }
    return y + line;
  }
};

// The height of `lines` lines of `edit`'s font inside its frame.
int linesHeight(const QPlainTextEdit* edit, int lines) {
  const QFontMetrics fm(edit->font());
  const int margins = static_cast<int>(std::ceil(edit->document()->documentMargin() * 2)) + edit->frameWidth() * 2 +
                      edit->contentsMargins().top() + edit->contentsMargins().bottom();
  return fm.lineSpacing() * lines + margins + 16;
}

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

  auto* chips = new ChipWrap(body_);
  chips->setObjectName(QStringLiteral("reportReasons"));
  const QStringList reasons = ReportApi::reasons();
  for (qsizetype i = 0; i < reasons.size(); ++i) {
    auto* chip = new ReasonChip(reasons[i], chips);
    chip->setObjectName(QStringLiteral("reason%1").arg(i));
    chips_ << chip;
  }
  // One reason at a time, and the picked one tapped again drops it. Not
  // a button group: an exclusive one keeps all but one reason out of the
  // arrows' way, and never lets the last one go.
  for (QAbstractButton* chip : std::as_const(chips_)) {
    connect(chip, &QAbstractButton::toggled, this, [this, chip](bool on) {
      // Unchecking the chip picked before emits its toggled(false), which only runs restate() once
      // more and so cannot loop.
      if (on) {
        for (QAbstractButton* other : std::as_const(chips_)) {
          if (other != chip) other->setChecked(false);
        }
      }
      restate();
    });
  }
  column->addWidget(chips);

  note_ = new QPlainTextEdit(body_);
  note_->setObjectName(QStringLiteral("reportNote"));
  note_->setPlaceholderText(L(QStringLiteral("写下举报原因（选填）")));
  note_->setTabChangesFocus(true);
  note_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  note_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:1px solid %3;border-radius:10px;"
                                      "padding:4px 6px;font-size:14px;}")
                           .arg(Zk::field(t).name(QColor::HexArgb), Zk::ink(t).name(), Zk::line(t).name(QColor::HexArgb)));
  note_->setFixedHeight(linesHeight(note_, 2));
  note_->installEventFilter(this);
  connect(note_, &QPlainTextEdit::textChanged, this, [this] { noteChanged(); });
  column->addWidget(note_);
  counter_ = new ZkLabel(QString(), body_);
  counter_->setObjectName(QStringLiteral("reportCounter"));
  counter_->setAlignment(Qt::AlignRight);
  counter_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
  column->addWidget(counter_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  auto* send = dialog_buttons::textButton(L(QStringLiteral("提交")), Zk::danger(), 700, body_);
  // Nothing to send: greyed, in the plain weight.
  send->setStyleSheet(send->styleSheet() + QStringLiteral("QPushButton:disabled{color:%1;font-weight:400;}")
                                               .arg(Zk::faint(t).name()));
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
  // Each call links one control to the next, so all of them must exist by now.
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  // `send` names the local button here, so the method needs this->.
  connect(send, &QAbstractButton::clicked, this, [this] { this->send(); });
  addBox(card_);
  // Writes the first counter text and greys the send button. It uses counter_ and send_, so it has
  // to come after both are made.
  restate();
}

void ReportDialog::noteChanged() {
  const QString text = note_->toPlainText();
  // size() counts UTF-16 units, so many emoji take two of the 300. With 295 kept, pasting 10 makes
  // 305 and none of the ten goes in.
  if (text.size() > kNoteMax) {
    // Refused as a whole: the note stays as it was, the caret where it was.
    const QSignalBlocker quiet(note_);
    // Without the blocker this would emit textChanged and call noteChanged again from inside
    // itself.
    note_->setPlainText(kept_);
    QTextCursor cursor = note_->textCursor();
    cursor.setPosition(std::min(keptCursor_, int(kept_.size())));
    note_->setTextCursor(cursor);
  } else {
    kept_ = text;
    keptCursor_ = note_->textCursor().position();
  }
  // Two lines at least, five at most; beyond that the note scrolls.
  const int lines = std::clamp(int(std::lround(note_->document()->size().height())), 2, 5);
  const int height = linesHeight(note_, lines);
  if (note_->height() != height) {
    note_->setFixedHeight(height);
    if (body_->isVisible()) place();
  }
  restate();
}

void ReportDialog::restate() {
  counter_->setText(QStringLiteral("%1/%2").arg(kept_.size()).arg(kNoteMax));
  send_->setEnabled(!reason().isEmpty());
}

void ReportDialog::send() {
  const QString text = reason();
  // Enter gets here without passing through the send button, so greying the button does not stop
  // it; this test does.
  if (!text.isEmpty()) pop(text);
}

QString ReportDialog::reason() const {
  QString picked;
  for (QAbstractButton* chip : chips_) {
    // The cast is valid because the constructor puts nothing but ReasonChips into chips_.
    if (chip->isChecked()) picked = static_cast<const ReasonChip*>(chip)->source();
  }
  const QString note = note_->toPlainText().trimmed();
  // The note alone, the reason alone, or both: "其他" with the note " abc " gives "其他：abc". A note
  // of blanks counts as none.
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
    else send();
    return;
  }
  ZkRoute::keyPressEvent(e);
}

bool ReportDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched == note_ && e->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(e);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & Qt::ControlModifier)) {
      send();
      // Returning true keeps the edit from handling the same key press as well.
      return true;
    }
  }
  return ZkRoute::eventFilter(watched, e);
}

QCoro::Task<std::optional<QString>> ReportDialog::ask(QWidget* context, QString title) {
  // Without a window there is nothing to show the dialog over, which counts as cancelled.
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new ReportDialog(context, title);
  dialog->open();
  const std::any answer = co_await dialog->result();
  co_return zk_style::answerAs<QString>(answer);
}
