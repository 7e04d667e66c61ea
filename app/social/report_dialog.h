#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"

class QAbstractButton;
class QLineEdit;
class ZkCard;

// The report dialog: five reasons as chips, an optional note and the two
// buttons. Arrows move between the controls, Space picks a reason, Enter
// sends (or cancels on the cancel button), Escape cancels. The answer is
// the reason as sent: the reason's source text, with the note after "："
// when one is written; "" when nothing was picked or written.
class ReportDialog : public ZkRoute {
  Q_OBJECT

 public:
  ReportDialog(QWidget* context, const QString& title);

  QString reason() const;
  const QList<QAbstractButton*>& chips() const { return chips_; }
  QLineEdit* note() const { return note_; }
  QAbstractButton* sendButton() const { return send_; }
  QAbstractButton* cancelButton() const { return cancel_; }

  // Shows the dialog over `context`'s window; the reason, or none when
  // cancelled.
  static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString title);

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QList<QAbstractButton*> chips_;
  QLineEdit* note_ = nullptr;
  QAbstractButton* send_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};
