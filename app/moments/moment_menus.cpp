/*
 * Holds the text sheet for moments and the actions on a post: delete, report and forward. Typing
 * runs through edited(), which enforces the length limit and resizes the sheet through place();
 * the emoji panel inserts through insertMomentText(), which lands in edited() as well. send()
 * closes the sheet with the trimmed text, and showMomentInput() awaits that result. Delete and
 * report are coroutines that hold the page and the hub weakly, since either may go while a dialog
 * or a request is pending.
 */
#include "moments/moment_menus.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "kit/app_theme.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_tip.h"
#include "moments/moment_share.h"
#include "moments/moments_hub.h"
#include "social/report_dialog.h"
#include "stickers/emoji_panel.h"

using l10n::L;

namespace {

const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
constexpr int kMaxLines = 5;
// Set on a field once it has held the caret: from then on its cursor is
// where the user left it, even at the start and without the focus (the
// emoji panel takes the focus to let the keyboard go).
constexpr char kCaretHeld[] = "momentCaretHeld";

// The paper plane, in the accent colour while there is something to send.
class SendButton : public QAbstractButton {
 public:
  explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
    // Without a focus policy a click leaves the caret in the field, so typing can go on.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QColor c = isEnabled() ? kAccent : Zk::faint(t);
    // A rounded paper plane pointing right.
    const QRectF b = QRectF(rect()).adjusted(10, 10, -10, -10);
    QPainterPath plane;
    plane.moveTo(b.left(), b.top() + b.height() * 0.1);
    plane.lineTo(b.right(), b.center().y());
    plane.lineTo(b.left(), b.bottom() - b.height() * 0.1);
    plane.lineTo(b.left() + b.width() * 0.18, b.center().y());
    plane.closeSubpath();
    p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c);
    p.drawPath(plane);
  }
};

}  // namespace

// Takes no focus, so toggling the panel moves the focus only where toggleEmoji() says. The call to
// setPanelShown() gives the button its first tip.
MomentEmojiToggle::MomentEmojiToggle(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(40, 40);
  setPanelShown(false);
}

// The icon and the tip name what a click brings, not what is showing: a keyboard while the panel
// is up, a smiley otherwise.
void MomentEmojiToggle::setPanelShown(bool shown) {
  panel_ = shown;
  zk_tip::set(this, shown ? L(QStringLiteral("键盘")) : L(QStringLiteral("表情")));
  update();
}

void MomentEmojiToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = Zk::sub(*app_theme::currentTheme());
  const QRectF b = QRectF(rect()).adjusted(9, 9, -9, -9);
  if (!panel_) {
    zk_icons::paint(p, zk_icons::Icon::smiley, b, c);
    return;
  }
  // An outlined keyboard: a rounded body, two rows of keys, a space bar.
  const QRectF body = b.adjusted(0, b.height() * 0.2, 0, -b.height() * 0.2);
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(body, 2.5, 2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // The keys are laid out in units of an eleventh of the body: four keys start at 1.5, 3.7, 5.9
  // and 8.1 units, so the last ends at 9.1.
  const double key = body.width() / 11;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 4; ++i) {
      p.drawRect(QRectF(body.left() + key * (1.5 + i * 2.2), body.top() + key * (1.5 + row * 2), key, key));
    }
  }
  p.drawRect(QRectF(body.left() + key * 3, body.bottom() - key * 2.2, key * 5, key));
}

// A null view gets an empty part here and is turned away by the overload.
QRectF momentAnchor(const QWidget* view) { return momentAnchor(view, view ? QRectF(view->rect()) : QRectF()); }

QRectF momentAnchor(const QWidget* view, const QRectF& part) {
  // A view with no size or not yet created has no usable position, so the caller gets an empty
  // rectangle.
  if (!view || view->size().isEmpty() || !view->testAttribute(Qt::WA_WState_Created)) return {};
  // The anchored menu places itself in the window: a screen position would
  // put it off by wherever the window stands.
  return part.translated(QPointF(view->mapTo(view->window(), QPoint(0, 0))));
}

MomentInputSheet::MomentInputSheet(QWidget* context, const QString& hint, const QString& text)
    : ZkRoute(context, Options{QColor(0, 0, 0, 60), true, 150, false}) {
  setObjectName(QStringLiteral("momentInput"));
  const QvTheme& t = *app_theme::currentTheme();
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("momentInputBody"));
  body_->setAutoFillBackground(true);
  QPalette pal = body_->palette();
  pal.setColor(QPalette::Window, Zk::surface(t));
  body_->setPalette(pal);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* rowBox = new QWidget(body_);
  column->addWidget(rowBox);
  auto* row = new QHBoxLayout(rowBox);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(6);
  field_ = new QPlainTextEdit(rowBox);
  field_->setObjectName(QStringLiteral("momentInputField"));
  field_->setPlaceholderText(hint);
  field_->setTabChangesFocus(true);
  field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setFrameShape(QFrame::NoFrame);
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border-radius:20px;padding:4px 10px;}")
                            .arg(Zk::field(t).name(), Zk::ink(t).name()));
  field_->installEventFilter(this);
  field_->viewport()->installEventFilter(this);
  row->addWidget(field_, 1);
  emoji_ = new MomentEmojiToggle(rowBox);
  emoji_->setObjectName(QStringLiteral("momentInputEmoji"));
  row->addWidget(emoji_, 0, Qt::AlignBottom);
  connect(emoji_, &QAbstractButton::clicked, this, [this] { toggleEmoji(); });
  send_ = new SendButton(rowBox);
  send_->setObjectName(QStringLiteral("momentInputSend"));
  send_->setEnabled(false);
  row->addWidget(send_, 0, Qt::AlignBottom);
  connect(send_, &QAbstractButton::clicked, this, [this] { send(); });
  connect(field_, &QPlainTextEdit::textChanged, this, [this] { edited(); });
  // Comes after send_ exists and textChanged is connected: setting the text runs edited(), which
  // records it in kept_, enables the button and sizes the sheet. The caret then goes to the end,
  // as setPlainText() leaves it at the start.
  if (!text.isEmpty()) {
    field_->setPlainText(text);
    field_->moveCursor(QTextCursor::End);
  }
  addBox(body_);
}

QWidget* MomentInputSheet::firstFocus() const { return field_; }

void MomentInputSheet::place() {
  const QFontMetricsF fm(field_->font());
  // A QPlainTextEdit's document reports its height in lines, not pixels, wrapped lines included.
  // With a line spacing of 20, three lines give a field of 76 and, without the panel, a body of
  // 92; a single line gives 36 and is raised to 40.
  const int lines = std::clamp(static_cast<int>(field_->document()->size().height()), 1, kMaxLines);
  const int fieldH = static_cast<int>(std::ceil(lines * fm.lineSpacing())) + 16;
  field_->setFixedHeight(std::max(fieldH, 40));
  const int h = field_->height() + 16 + (emojiShown_ ? kEmojiHeight : 0);
  // Anchored to the bottom edge, so the sheet grows upwards as lines or the panel are added.
  body_->setGeometry(0, height() - h, width(), h);
}

void MomentInputSheet::toggleEmoji() {
  if (emojiShown_) {
    showEmoji(false);
    field_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Taking the focus from the field lets the keyboard go before the panel
  // takes its place.
  field_->clearFocus();
  showEmoji(true);
}

// The panel is built on first use and then only hidden or shown. place() has to run last, because
// the body's height depends on emojiShown_.
void MomentInputSheet::showEmoji(bool shown) {
  if (shown == emojiShown_) return;
  emojiShown_ = shown;
  if (shown && !panel_) {
    // The panel's callback holds the sheet weakly, so a late pick does nothing once the sheet is
    // gone.
    const QPointer<MomentInputSheet> self(this);
    panel_ = new EmojiPanel(
        [self](const QString& emoji) {
          if (self) insertMomentText(self->field_, emoji, kMaxLength);
        },
        body_);
    panel_->setObjectName(QStringLiteral("momentInputEmojiPanel"));
    panel_->setFixedHeight(kEmojiHeight);
    body_->layout()->addWidget(panel_);
  }
  if (panel_) panel_->setVisible(shown);
  static_cast<MomentEmojiToggle*>(emoji_)->setPanelShown(shown);
  place();
}

// kept_ is the last text within the limit, counted in graphemes, so an emoji made of several code
// points counts once. An edit that goes over is undone whole: a long paste is dropped, not cut
// short.
void MomentInputSheet::edited() {
  const QString now = field_->toPlainText();
  if (graphemes::count(now) > kMaxLength) {
    // Typed or pasted past the limit: the field keeps what it had.
    const QSignalBlocker block(field_);
    field_->setPlainText(kept_);
    field_->moveCursor(QTextCursor::End);
  } else {
    kept_ = now;
  }
  send_->setEnabled(!kept_.trimmed().isEmpty());
  send_->update();
  place();
}

void MomentInputSheet::send() {
  const QString text = field_->toPlainText().trimmed();
  // popped() stops a second click or Enter from answering twice while the sheet is closing.
  if (text.isEmpty() || popped()) return;
  pop(text);
}

bool MomentInputSheet::eventFilter(QObject* watched, QEvent* e) {
  // A tap on the field brings the keyboard back in place of the panel.
  if (watched == field_->viewport() && e->type() == QEvent::MouseButtonPress && emojiShown_) showEmoji(false);
  if (watched == field_ && e->type() == QEvent::FocusIn) field_->setProperty(kCaretHeld, true);
  if (watched == field_ && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && !(key->modifiers() & Qt::ShiftModifier) && !field_->textCursor().block().text().isNull()) {
      // Repeats from a held Enter are swallowed, so they neither send nor add new lines.
      if (key->isAutoRepeat()) return true;
      send();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      pop();
      return true;
    }
  }
  return ZkRoute::eventFilter(watched, e);
}

QCoro::Task<std::optional<QString>> showMomentInput(QWidget* context, QString hint, QString text) {
  auto* sheet = new MomentInputSheet(context, hint, text);
  sheet->open();
  const std::any answer = co_await sheet->result();
  // This `text` is the sheet's answer and hides the parameter of the same name. An answer that
  // holds no QString, as after Escape, becomes nullopt.
  if (const auto* text = std::any_cast<QString>(&answer)) co_return *text;
  co_return std::nullopt;
}

// Replaces the selection or inserts at the caret, and returns false with the field untouched when
// insertWithin() gives no result, so the text is never cut to fit.
bool insertMomentText(QPlainTextEdit* field, const QString& text, int max) {
  if (!field) return false;
  // A field nobody has touched also reports position 0, so 0 alone doesn't prove a chosen caret.
  // Focus, the kCaretHeld mark, a selection or a position past 0 does; otherwise -1 is passed for
  // both ends.
  const QTextCursor cursor = field->textCursor();
  const bool selected =
      field->hasFocus() || field->property(kCaretHeld).toBool() || cursor.hasSelection() || cursor.position() > 0;
  const auto result = graphemes::insertWithin(field->toPlainText(), selected ? cursor.anchor() : -1,
                                              selected ? cursor.position() : -1, text, max);
  if (!result) return false;
  field->setPlainText(result->text);
  // setPlainText() sends the caret back to the start, so it is set again behind the inserted text.
  QTextCursor c = field->textCursor();
  c.setPosition(static_cast<int>(result->caret));
  field->setTextCursor(c);
  return true;
}

// The moment is taken by value because the coroutine still needs its ID after suspending. The hub
// drops the post only once the server call has succeeded.
QCoro::Task<bool> deleteMoment(QWidget* context, MomentsHub* hub, Moment moment) {
  QPointer<QWidget> page(context);
  QPointer<MomentsHub> owner(hub);
  const bool yes = co_await zk_style::showZkConfirm(context, L(QStringLiteral("删除后，朋友们也看不到这条朋友圈了。")),
                                                    L(QStringLiteral("删除")), L(QStringLiteral("删除这条朋友圈？")),
                                                    std::nullopt, true);
  // Everything may have changed while the question was open, so both pointers are checked before
  // the hub is used.
  if (!yes || !page || !owner || owner->disposed()) co_return false;
  try {
    co_await owner->api().deletePost(moment.id);
  } catch (const ChatApiException& e) {
    if (page) zk_style::showCenterToast(page, e.message);
    co_return false;
  } catch (const ScopeCancelled&) {
    co_return false;
  }
  // Only the hub matters here: if the page closed during the request, the post must still leave
  // the hub's lists.
  if (!owner) co_return false;
  owner->removed(moment.id);
  co_return true;
}

QCoro::Task<void> reportMoment(QWidget* context, MomentsHub* hub, Moment moment, std::optional<MomentComment> comment) {
  QPointer<QWidget> page(context);
  QPointer<MomentsHub> owner(hub);
  const QString title = comment ? L(QStringLiteral("举报这条评论")) : L(QStringLiteral("举报这条朋友圈"));
  const std::optional<QString> reason = co_await ReportDialog::ask(context, title);
  // A blank reason counts as backing out. The trim is only for this test; the reason is sent as
  // typed.
  if (!reason || reason->trimmed().isEmpty() || !page || !owner || owner->disposed()) co_return;
  try {
    // The post's ID goes along even when a comment is reported.
    co_await owner->api().report(comment ? comment->id : QString(), moment.id, *reason);
  } catch (const ChatApiException& e) {
    if (page) zk_style::showCenterToast(page, e.message);
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (page) zk_style::showCenterToast(page, L(QStringLiteral("已提交举报，我们会尽快处理")));
}

void forwardMoment(const MomentsHub& hub, const Moment& moment) {
  // forwardMany may be unset, and then nothing happens; otherwise the post goes out as a list of
  // one message.
  if (hub.home().forwardMany) hub.home().forwardMany({momentShareMessage(hub, moment)});
}
