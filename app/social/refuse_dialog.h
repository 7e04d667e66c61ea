#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"

class QAbstractButton;
class QCheckBox;
class ZkCard;
class ZkLabel;

// The answer of the refusal dialog.
struct RefuseChoice {
  bool block = false;
};

// The question before a friend request is refused: the chat goes, and the
// requester may be blocked as well. Space toggles the box, Escape cancels.
// The requester's name is plain text, cut when long.
class RefuseDialog : public ZkRoute {
  Q_OBJECT

 public:
  RefuseDialog(QWidget* context, const QString& name);

  QCheckBox* blockBox() const { return block_; }
  QAbstractButton* refuseButton() const { return refuse_; }
  QAbstractButton* cancelButton() const { return cancel_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  void restate();

  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QCheckBox* block_ = nullptr;
  ZkLabel* hint_ = nullptr;
  QAbstractButton* refuse_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

namespace stranger {

// Shows the refusal dialog for `name` over `context`'s window; none when cancelled.
QCoro::Task<std::optional<RefuseChoice>> askRefuseRequest(QWidget* context, QString name);

}  // namespace stranger
