#pragma once

#include <QList>
#include <QMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/read_times.h"
#include "kit/zk_overlays.h"

class QAbstractButton;
class QScrollArea;
class ReadersList;

// Who has seen one message, over a dimmed window: the count of all
// readers, then the first `limit` of them (all when `limit` is not
// positive) in the order given, with the time each read it where known.
// A tap on the dimmed part or the cross closes it.
class ReadersDialog : public ZkRoute {
  Q_OBJECT

 public:
  ReadersDialog(QWidget* context, QList<SeenReader> readers, int limit);

  static constexpr int kMaxWidth = 380;
  static constexpr int kMaxHeight = 560;

  // The readers listed, fewer than given when a limit cuts them.
  int listed() const;
  QAbstractButton* closeButton() const { return close_; }
  QScrollArea* scroll() const { return scroll_; }
  QRect cardRect() const;

 protected:
  void place() override;

 private:
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* header_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ReadersList* list_ = nullptr;
};

// One reader: the face, the name cut to one line, the double tick and,
// when known, when they read it.
class ReaderRow : public QWidget {
  Q_OBJECT

 public:
  ReaderRow(const SeenReader& reader, qint64 now, QWidget* parent = nullptr);
  const SeenReader& reader() const { return reader_; }
  // The read time as shown; "" when none is known.
  QString timeLabel() const { return time_; }

  static constexpr int kHeight = 52;

 private:
  SeenReader reader_;
  QString time_;
};

// The rows of the dialog, made as they come into view so that a long list
// opens at once.
class ReadersList : public QWidget {
  Q_OBJECT

 public:
  ReadersList(QList<SeenReader> readers, bool more, QWidget* parent = nullptr);
  int count() const { return int(readers_.size()); }
  int contentHeight() const;
  // Makes the rows that lie within `top` .. `top + height`.
  void reveal(int top, int height);
  QSize sizeHint() const override;

  static constexpr int kMoreHeight = 36;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QList<SeenReader> readers_;
  QMap<int, ReaderRow*> rows_;
  qint64 now_;
};

namespace readers_dialog {

// Opens the dialog over `context`'s window; ends when it closes.
QCoro::Task<void> showReadersDialog(QWidget* context, QList<SeenReader> readers, int limit);

}  // namespace readers_dialog
