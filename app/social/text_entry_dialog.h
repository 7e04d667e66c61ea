#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"

class QAbstractButton;
class QVBoxLayout;
class ZkCard;
class ZkLabel;
class ZkTextField;

// A question for one short line of text: a title, an optional explanation,
// the field and "取消" / "保存". Enter saves as the button does. A check
// may refuse the text: its message shows under the field and the dialog
// stays open. A dialog that does more with the line than answer it
// overrides `save` and adds its own rows.
class TextEntryDialog : public ZkRoute {
  Q_OBJECT

 public:
  struct Ask {
    QString title;
    QString explanation;
    QString hint;
    QString text;
    int maxLength = 0;
    // The save button's label; "保存" when "".
    QString saveLabel;
    // Whether a tap beside the card closes the dialog.
    bool backdropCloses = true;
    // Whether Enter in the field saves; when not, it stays in the field.
    bool enterSaves = true;
    // A "used/most" count under the field, with `maxLength`.
    bool counted = false;
    // The text as the dialog answers it (the field's own text when unset).
    std::function<QString(const QString&)> answerOf;
    // A message refusing the answer, none to accept it.
    std::function<std::optional<QString>(const QString&)> check;
  };

  TextEntryDialog(QWidget* context, Ask ask);

  ZkTextField* field() const { return field_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  // The refusal shown under the field; "" when none.
  QString error() const;
  virtual void save();

  // Opens the dialog over `context`'s window: the answer, none when cancelled.
  static QCoro::Task<std::optional<QString>> ask(QWidget* context, Ask ask);

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  void keyPressEvent(QKeyEvent* e) override;
  // The card's rows from the title down to the buttons.
  QVBoxLayout* rows() const { return rows_; }
  QWidget* errorLabel() const;
  // Shows `text` under the field, or hides the line when "".
  void setError(const QString& text);

 private:
  Ask ask_;
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  ZkTextField* field_ = nullptr;
  ZkLabel* error_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};
