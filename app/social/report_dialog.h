#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"

class QAbstractButton;
class QPlainTextEdit;
class ZkCard;
class ZkLabel;

// The report dialog: five reasons as wrapping chips, an optional note of
// a few lines and the two buttons. Arrows move between the controls,
// Space picks a reason (or drops the picked one), Escape cancels. In the
// note Enter starts a new line and Ctrl+Enter sends; elsewhere Enter sends
// (or cancels on the cancel button). Sending needs something to send. The
// answer is the reason as sent: the reason's source text, with the note
// after "：" when one is written.
class ReportDialog : public ZkRoute {
  Q_OBJECT

 public:
  ReportDialog(QWidget* context, const QString& title);

  static constexpr int kNoteMax = 300;

  QString reason() const;
  const QList<QAbstractButton*>& chips() const { return chips_; }
  QPlainTextEdit* note() const { return note_; }
  ZkLabel* counter() const { return counter_; }
  QAbstractButton* sendButton() const { return send_; }
  QAbstractButton* cancelButton() const { return cancel_; }

  // Shows the dialog over `context`'s window; the reason, or none when
  // cancelled.
  static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString title);

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void noteChanged();
  void restate();
  void send();

  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QList<QAbstractButton*> chips_;
  QPlainTextEdit* note_ = nullptr;
  ZkLabel* counter_ = nullptr;
  QString kept_;
  int keptCursor_ = 0;
  QAbstractButton* send_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};
