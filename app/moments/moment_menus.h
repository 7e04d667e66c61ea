#pragma once

#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"
#include "moments/moment_records.h"

class EmojiPanel;
class MomentsHub;
class QAbstractButton;
class QPlainTextEdit;

// One row of a post's action menu; `danger` rows are red and the first of
// them has the menu's only divider above it.
template <typename T>
struct MomentMenuItem {
  T value;
  zk_icons::Icon icon;
  QString label;  // already translated
  bool danger = false;
};

namespace moment_menus {
// Where the divider goes: before this row, -1 for none.
template <typename T>
int dividerBefore(const QList<MomentMenuItem<T>>& items) {
  for (int i = 0; i < items.size(); ++i)
    if (items[i].danger) return i == 0 ? -1 : i;
  return -1;
}
}  // namespace moment_menus

// The chosen row's value; none when the menu was dismissed.
template <typename T>
QCoro::Task<std::optional<T>> showMomentMenu(QWidget* context, QRectF anchor, QList<MomentMenuItem<T>> items) {
  const int divider = moment_menus::dividerBefore(items);
  QList<QWidget*> rows;
  for (int i = 0; i < items.size(); ++i) {
    if (i == divider) rows.append(new ZkMenuDivider);
    rows.append(ZkMenuAction::closing(items[i].icon, items[i].label, items[i].value, items[i].danger));
  }
  co_return co_await zk_style::showAnchoredMenu<T>(context, anchor, std::move(rows));
}

// The view's box, or `part` of it, in its window's coordinates, where the
// kit's anchored menus hang from; the empty rectangle at the origin for a
// view that is not laid out.
QRectF momentAnchor(const QWidget* view);
QRectF momentAnchor(const QWidget* view, const QRectF& part);

// The smiley while the keyboard is in use, the keyboard while the emoji
// panel is shown; its tip says which.
class MomentEmojiToggle : public QAbstractButton {
 public:
  explicit MomentEmojiToggle(QWidget* parent = nullptr);
  void setPanelShown(bool shown);
  bool panelShown() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool panel_ = false;
};

// The comment sheet at the bottom of the window: one to five lines, at most
// 500 characters, Enter sends and Shift+Enter breaks the line. The emoji
// button trades the keyboard for the emoji panel under the row and back.
// It forgets its text when dismissed.
class MomentInputSheet : public ZkRoute {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 500;
  static constexpr int kEmojiHeight = 280;
  // `text`: what the field opens with.
  MomentInputSheet(QWidget* context, const QString& hint, const QString& text = QString());

  QPlainTextEdit* field() const { return field_; }
  QAbstractButton* sendButton() const { return send_; }
  QAbstractButton* emojiButton() const { return emoji_; }
  // Made the first time it is asked for.
  EmojiPanel* emojiPanel() const { return panel_; }
  bool emojiShown() const { return emojiShown_; }
  // Closes with the trimmed text when there is any.
  void send();
  // Shows the emoji panel and lets the keyboard go, or hides the panel and
  // gives the field the keyboard again.
  void toggleEmoji();

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void edited();
  void showEmoji(bool shown);

  QWidget* body_ = nullptr;
  QPlainTextEdit* field_ = nullptr;
  QAbstractButton* emoji_ = nullptr;
  QAbstractButton* send_ = nullptr;
  EmojiPanel* panel_ = nullptr;
  bool emojiShown_ = false;
  QString kept_;
};

// The trimmed comment, none when the sheet was dismissed. The field opens
// with `text`.
QCoro::Task<std::optional<QString>> showMomentInput(QWidget* context, QString hint, QString text = QString());

// Puts `text` over the field's selection (at the end without one) when the
// result stays within `max` characters; false when it would not.
bool insertMomentText(QPlainTextEdit* field, const QString& text, int max);

// Asks, deletes and announces the removal; true once deleted. A refusal is
// toasted on the page while it is shown.
QCoro::Task<bool> deleteMoment(QWidget* context, MomentsHub* hub, Moment moment);
// Asks for the reason and reports the post, or its comment when given.
QCoro::Task<void> reportMoment(QWidget* context, MomentsHub* hub, Moment moment,
                               std::optional<MomentComment> comment = std::nullopt);
// Hands the post's share message to the chats the user picks.
void forwardMoment(const MomentsHub& hub, const Moment& moment);
