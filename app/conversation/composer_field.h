#pragma once

#include <functional>

#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextEdit>

#include "conversation/composer_keys.h"
#include "conversation/conversation_inputs.h"
#include "kit/zk_style_views.h"

// Paints "@" + a known name in the mention colour while the user types;
// the text itself is never changed. Nothing is coloured while an input
// method composes, so the preedit reads as the input method draws it.
class MentionHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit MentionHighlighter(QTextDocument* doc);
  void setDraft(MentionDraft* draft) { draft_ = draft; }
  void setColor(const QColor& color) { color_ = color; }
  // What the last pass coloured, [start, end) within each block.
  const QList<QPair<int, int>>& coloured() const { return coloured_; }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QPointer<MentionDraft> draft_;
  QColor color_;
  QList<QPair<int, int>> coloured_;
};

// The composer's text field: one to four lines, the text kept in step with
// the shared draft. Its keys go first to the pane's key table; a line
// break arriving by any other route is caught by the pane's edit filter.
class ComposerField : public QTextEdit {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<bool(const composer_keys::Key&)> onKey;
    std::function<bool(const QString& before, const QString& after, int caret, bool modifierHeld)> keepEdit;
    // The context menu's one entry of our own: its label, or "" for none.
    std::function<QString()> pasteMediaLabel;
    std::function<void()> onPasteMedia;
  };

  explicit ComposerField(QWidget* parent = nullptr);
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void setDraft(MentionDraft* draft);
  void setHint(const QString& hint);
  void setMentionColor(const QColor& color);
  bool composing() const { return !preedit_.isEmpty(); }
  MentionHighlighter* highlighter() const { return highlighter_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The context menu as it would open, for tests.
  QMenu* makeMenu();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void onEdited();
  void onCaret();
  void fromDraft();
  void fitLines();

  Hooks hooks_;
  QPointer<MentionDraft> draft_;
  MentionHighlighter* highlighter_ = nullptr;
  QString shown_;  // the text last accepted
  QString preedit_;
  Qt::KeyboardModifiers keyMods_;  // of the key being handled, else none
  bool syncing_ = false;
  QMetaObject::Connection draftConnection_;
  QMetaObject::Connection caretConnection_;
};

// The mention suggestions over the bottom of the list: 52 px rows, at most
// 286 px high, scrolling beyond. It never takes the focus, so a tap leaves
// the keyboard in the composer.
class MentionPanel : public ZkWidget {
  Q_OBJECT

 public:
  explicit MentionPanel(QWidget* parent = nullptr);
  void set(const QList<Mention>& rows, int highlight, std::function<void(const Mention&)> onPick,
           std::function<void(int)> onHover);
  const QList<Mention>& rows() const { return rows_; }
  int highlight() const { return highlight_; }
  int panelHeight() const;
  double offset() const { return offset_; }
  double viewport() const;
  void scrollTo(double offset);
  // The second line of a row.
  static QString detail(const Mention& m);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  int rowAt(QPointF pos) const;
  QList<Mention> rows_;
  int highlight_ = 0;
  double offset_ = 0;
  std::function<void(const Mention&)> onPick_;
  std::function<void(int)> onHover_;
};
