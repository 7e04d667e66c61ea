/*
 * Keeps a text edit and a mention draft in step, and draws the list a mention is picked from.
 * Edits and caret moves in the widget are written to the draft, whose signals come back through
 * fromDraft; syncing_ stops either direction from echoing into the other. A key press goes to the
 * onKey hook first, and a text change it causes then goes to keepEdit, which may undo it. The
 * highlighter colours by the draft's book, so it is rerun when the book, the colour or the
 * composing state may have changed. The panel knows no draft: it shows the rows it was given and
 * reports through callbacks.
 */
#include "conversation/composer_field.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include "kit/l10n.h"
#include "kit/zk_style.h"

using l10n::L;

// ---------------------------------------------------------------- highlighter

MentionHighlighter::MentionHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {}

void MentionHighlighter::highlightBlock(const QString& text) {
  // A full pass starts at block 0, so the list begins empty there. The offsets appended below
  // count from the start of their own block, not of the document.
  if (currentBlock().blockNumber() == 0) coloured_.clear();
  if (!draft_ || draft_->composing() || !text.contains(QLatin1Char('@'))) return;
  QStringList keys;
  for (const MentionBook::Entry& e : draft_->book.near(text)) keys << e.key;
  if (keys.isEmpty()) return;
  QTextCharFormat mention;
  mention.setForeground(color_);
  for (const auto& [start, end] : zk_style::mentionRanges(text, keys)) {
    // The end is exclusive: a range of 3 to 7 colours four characters.
    setFormat(start, end - start, mention);
    coloured_.append({start, end});
  }
}

// ---------------------------------------------------------------- field

namespace {

constexpr int kMaxLines = 4;

composer_keys::Code codeOf(int key, Qt::KeyboardModifiers mods) {
  using composer_keys::Code;
  switch (key) {
    case Qt::Key_Return: return Code::enter;
    // Qt names the keypad's Enter Key_Enter and marks it as from the keypad.
    case Qt::Key_Enter: return mods.testFlag(Qt::KeypadModifier) ? Code::keypadEnter : Code::enter;
    case Qt::Key_Tab: return Code::tab;
    case Qt::Key_Escape: return Code::escape;
    case Qt::Key_Up: return Code::up;
    case Qt::Key_Down: return Code::down;
    case Qt::Key_V: return Code::v;
    default: return Code::other;
  }
}

}  // namespace

ComposerField::ComposerField(QWidget* parent) : QTextEdit(parent) {
  // Pasted formatting is dropped, so toPlainText() carries all that the draft needs.
  setAcceptRichText(false);
  // Tab then arrives in keyPressEvent, where the hook can take it, instead of moving the focus.
  setTabChangesFocus(false);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  highlighter_ = new MentionHighlighter(document());
  connect(this, &QTextEdit::textChanged, this, &ComposerField::onEdited);
  connect(this, &QTextEdit::cursorPositionChanged, this, &ComposerField::onCaret);
  // A selection can change through its anchor alone while the caret stays put, so both signals are
  // followed.
  connect(this, &QTextEdit::selectionChanged, this, &ComposerField::onCaret);
  // The document's size also changes when a new width rewraps the text, with no edit at all.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &ComposerField::fitLines);
  fitLines();
}

void ComposerField::setDraft(MentionDraft* draft) {
  if (draft == draft_) return;
  // The old draft is cut off first, or its later changes would still call fromDraft. A null draft
  // leaves the text on display as it is, since fromDraft then returns at once.
  disconnect(draftConnection_);
  disconnect(caretConnection_);
  draft_ = draft;
  highlighter_->setDraft(draft);
  if (draft) {
    draftConnection_ = connect(draft, &MentionDraft::changed, this, &ComposerField::fromDraft);
    caretConnection_ = connect(draft, &MentionDraft::selectionMoved, this, &ComposerField::fromDraft);
  }
  fromDraft();
}

void ComposerField::setHint(const QString& hint) {
  if (placeholderText() != hint) setPlaceholderText(hint);
}

void ComposerField::setMentionColor(const QColor& color) {
  highlighter_->setColor(color);
  highlighter_->rehighlight();
}

void ComposerField::fromDraft() {
  if (syncing_ || !draft_) return;
  syncing_ = true;
  const QString text = draft_->text();
  // setPlainText resets the caret and the undo history, so it runs only when the texts differ.
  if (toPlainText() != text) setPlainText(text);
  // shown_ is the last text both sides agreed on; onEdited compares against it and falls back to
  // it.
  shown_ = text;
  const int size = static_cast<int>(text.size());
  const int start = draft_->selectionStart(), end = draft_->selectionEnd();
  QTextCursor c = textCursor();
  // Offsets that are negative or past the end leave the caret where it is.
  if (start >= 0 && end >= 0 && start <= size && end <= size) {
    if (c.anchor() != start || c.position() != end) {
      c.setPosition(start);
      c.setPosition(end, QTextCursor::KeepAnchor);
      setTextCursor(c);
    }
  }
  // The book may have changed with the thread.
  highlighter_->rehighlight();
  syncing_ = false;
}

void ComposerField::onEdited() {
  if (syncing_) return;
  const QString now = toPlainText();
  // textChanged is also emitted for changes of format alone, which are no edit.
  if (now == shown_) return;
  const int caret = textCursor().position();
  // keyMods_ holds the modifiers of the key press being handled; the live keyboard state covers
  // edits that arrive by another way.
  const Qt::KeyboardModifiers held = keyMods_ | QGuiApplication::keyboardModifiers();
  const bool modifierHeld = held & (Qt::ShiftModifier | Qt::ControlModifier);
  if (hooks_.keepEdit && !hooks_.keepEdit(shown_, now, caret, modifierHeld)) {
    // The line break never enters the text.
    syncing_ = true;
    setPlainText(shown_);
    QTextCursor c = textCursor();
    // The caret steps back over the refused character: Enter in "ab" after the "a" gives caret 2,
    // and the restored text gets caret 1.
    c.setPosition(std::clamp(caret - 1, 0, static_cast<int>(shown_.size())));
    setTextCursor(c);
    syncing_ = false;
    return;
  }
  shown_ = now;
  if (!draft_) return;
  syncing_ = true;
  const QTextCursor c = textCursor();
  // The draft takes the lower offset first, so a selection dragged back from 5 to 2 is passed as
  // 2, 5.
  draft_->setText(now, std::min(c.anchor(), c.position()), std::max(c.anchor(), c.position()));
  syncing_ = false;
}

void ComposerField::onCaret() {
  // The caret can move before onEdited has passed on the new text. Without the comparison, new
  // offsets would be paired with the draft's old text.
  if (syncing_ || !draft_ || toPlainText() != draft_->text()) return;
  syncing_ = true;
  const QTextCursor c = textCursor();
  draft_->setText(draft_->text(), std::min(c.anchor(), c.position()), std::max(c.anchor(), c.position()));
  syncing_ = false;
}

void ComposerField::keyPressEvent(QKeyEvent* e) {
  // The input method owns every key while it composes.
  if (composing()) {
    e->accept();
    return;
  }
  composer_keys::Key key;
  key.event = e->isAutoRepeat() ? composer_keys::Event::repeat : composer_keys::Event::down;
  key.code = codeOf(e->key(), e->modifiers());
  key.shift = e->modifiers().testFlag(Qt::ShiftModifier);
  key.control = e->modifiers().testFlag(Qt::ControlModifier);
  key.option = e->modifiers().testFlag(Qt::AltModifier);
  if (hooks_.onKey && hooks_.onKey(key)) {
    e->accept();
    return;
  }
  // Set before the insertion below, because onEdited runs inside it and reads these modifiers;
  // cleared again at the end.
  keyMods_ = e->modifiers();
  const bool enter = key.code == composer_keys::Code::enter || key.code == composer_keys::Code::keypadEnter;
  if (enter && key.control && !key.shift) {
    // The field itself breaks the line only for Shift; Control (Command)
    // does the same here.
    textCursor().insertText(QStringLiteral("\n"));
    e->accept();
  } else if (enter && key.event == composer_keys::Event::repeat && !key.shift) {
    e->accept();  // a held Enter neither sends again nor breaks lines
  } else {
    QTextEdit::keyPressEvent(e);
  }
  keyMods_ = Qt::NoModifier;
}

void ComposerField::inputMethodEvent(QInputMethodEvent* e) {
  const bool was = composing();
  preedit_ = e->preeditString();
  // The draft learns the composing state before the base class applies the event, since that can
  // run onEdited and the highlighter, which skips colouring while composing.
  if (draft_) draft_->setComposing(composing());
  QTextEdit::inputMethodEvent(e);
  if (was != composing()) highlighter_->rehighlight();
}

// The caller owns the menu. An empty label, or no label hook, leaves the standard menu without the
// extra item.
QMenu* ComposerField::makeMenu() {
  QMenu* menu = createStandardContextMenu();
  const QString label = hooks_.pasteMediaLabel ? hooks_.pasteMediaLabel() : QString();
  if (!label.isEmpty()) {
    menu->addSeparator();
    QAction* paste = menu->addAction(label);
    paste->setObjectName(QStringLiteral("pasteMedia"));
    QPointer<ComposerField> self(this);
    connect(paste, &QAction::triggered, this, [self] {
      if (!self) return;
      // Called through a local copy, so the function outlives a change of hooks_ made while it
      // runs.
      const std::function<void()> onPaste = self->hooks_.onPasteMedia;
      if (onPaste) onPaste();
    });
  }
  return menu;
}

void ComposerField::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = makeMenu();
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

QSize ComposerField::sizeHint() const {
  const QFontMetricsF fm(font());
  const double margin = document()->documentMargin();
  const double text = std::max(0.0, document()->size().height() - 2 * margin);
  // The 0.01 absorbs rounding: a ratio of 2.005 stays two lines instead of becoming three. Empty
  // text still gets one line, and beyond kMaxLines the field scrolls.
  const int lines = std::clamp(static_cast<int>(std::ceil(text / fm.lineSpacing() - 0.01)), 1, kMaxLines);
  // The frame and the sheet's padding: what the widget has around its
  // viewport.
  const int around = std::max(2 * frameWidth(), height() - viewport()->height());
  return QSize(120, static_cast<int>(std::ceil(lines * fm.lineSpacing() + 2 * margin)) + around);
}

void ComposerField::fitLines() {
  const int h = sizeHint().height();
  // Setting the height only on a difference keeps layout and resize from triggering each other
  // needlessly.
  if (height() != h) setFixedHeight(h);
}

// ---------------------------------------------------------------- panel

namespace {

constexpr double kRow = mention_book::kRowHeight;

}  // namespace

MentionPanel::MentionPanel(QWidget* parent) : ZkWidget(parent) {
  // A click on the panel leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void MentionPanel::set(const QList<Mention>& rows, int highlight, std::function<void(const Mention&)> onPick,
                       std::function<void(int)> onHover) {
  rows_ = rows;
  highlight_ = highlight;
  onPick_ = std::move(onPick);
  onHover_ = std::move(onHover);
  // A shorter list pulls the offset back so that no blank space shows below the last row. The
  // inner max keeps the upper bound at 0 when the rows don't fill the panel.
  offset_ = std::clamp(offset_, 0.0, std::max(0.0, rows_.size() * kRow - viewport()));
  update();
}

int MentionPanel::panelHeight() const {
  return px(std::min(kRow * static_cast<double>(rows_.size()), mention_book::kMaxPanelHeight));
}

// The visible height in unscaled units, the same units as kRow and offset_.
double MentionPanel::viewport() const { return height() / scale(); }

void MentionPanel::scrollTo(double offset) {
  offset_ = std::clamp(offset, 0.0, std::max(0.0, rows_.size() * kRow - viewport()));
  update();
}

QString MentionPanel::detail(const Mention& m) {
  if (m.userID == mention_book::kEveryoneID) return L(QStringLiteral("提醒群里的每一个人"));
  // The name is left out when it is empty or would only repeat the label.
  if (m.name.isEmpty() || m.name == m.label) return QStringLiteral("ID ") + m.userID;
  return L(QStringLiteral("昵称 %s · ID %s"), m.name, m.userID);
}

int MentionPanel::rowAt(QPointF pos) const {
  // floor, not a plain cast, makes a point just above the first row give -1 instead of row 0.
  const int row = static_cast<int>(std::floor((pos.y() / scale() + offset_) / kRow));
  return row >= 0 && row < rows_.size() ? row : -1;
}

void MentionPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale(), scale());
  const QvTheme& t = *theme();
  const double w = width() / scale();
  p.fillRect(QRectF(0, 0, w, viewport()), Zk::surface(t));
  p.setPen(Zk::line(t));
  p.drawLine(QPointF(0, 0), QPointF(w, 0));
  const QFont label = zk_style::font(15, 500);
  const QFont small = zk_style::font(12.5);
  for (int i = 0; i < rows_.size(); ++i) {
    const double top = i * kRow - offset_;
    if (top + kRow < 0 || top > viewport()) continue;
    const Mention& m = rows_[i];
    if (i == highlight_) p.fillRect(QRectF(0, top, w, kRow), Zk::pick(t));
    const QRectF disc(16, top + (kRow - 34) / 2, 34, 34);
    p.setPen(Qt::NoPen);
    if (m.userID == mention_book::kEveryoneID) {
      p.setBrush(Zk::accent(t));
      p.drawEllipse(disc);
      // Two heads: the group.
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(disc.center().x() - 8, disc.top() + 9, 7, 7));
      p.drawEllipse(QRectF(disc.center().x() + 1, disc.top() + 9, 7, 7));
      p.drawRoundedRect(QRectF(disc.center().x() - 10, disc.top() + 18, 20, 7), 3.5, 3.5);
    } else {
      p.setBrush(Zk::avatarColor(m.label));
      p.drawEllipse(disc);
      p.setPen(Qt::white);
      p.setFont(zk_style::font(14, 600));
      p.drawText(disc, Qt::AlignCenter, m.label.left(1).toUpper());
    }
    const double right = w - 16;
    double textRight = right;
    if (!m.role.isEmpty()) {
      const QFontMetricsF fm(small);
      const double rw = fm.horizontalAdvance(m.role);
      p.setFont(small);
      p.setPen(Zk::sub(t));
      p.drawText(QRectF(right - rw, top, rw, kRow), Qt::AlignVCenter | Qt::AlignRight, m.role);
      // The role narrows both text lines: with a width of 300 and a role 30 wide, the text ends at
      // 242 and is 180 wide.
      textRight = right - rw - 12;
    }
    const QRectF text(62, top + 8, textRight - 62, 20);
    p.setFont(label);
    p.setPen(Zk::ink(t));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(label).elidedText(m.label, Qt::ElideRight, text.width()));
    p.setFont(small);
    p.setPen(Zk::sub(t));
    const QRectF second(62, top + 28, textRight - 62, 16);
    p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(small).elidedText(detail(m), Qt::ElideRight, second.width()));
  }
}

void MentionPanel::mouseMoveEvent(QMouseEvent* e) {
  const int row = rowAt(e->position());
  if (row >= 0 && row != highlight_ && onHover_) {
    // The copy stays valid if the callback calls set(), which replaces onHover_.
    const std::function<void(int)> hover = onHover_;
    hover(row);
  }
  e->accept();
}

void MentionPanel::mousePressEvent(QMouseEvent* e) { e->accept(); }

void MentionPanel::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Letting go outside the panel cancels the pick.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  const int row = rowAt(e->position());
  if (row < 0 || !onPick_) return;
  const std::function<void(const Mention&)> pick = onPick_;
  pick(rows_[row]);
}

void MentionPanel::wheelEvent(QWheelEvent* e) {
  // One wheel notch is 120, so it scrolls by one row; turning up lowers the offset, and scrollTo
  // keeps it in range.
  scrollTo(offset_ - e->angleDelta().y() / 120.0 * kRow);
  e->accept();
}
