#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "kit/zk_overlays.h"

class QAbstractButton;
class ZkTextField;

// The send sheet over picked files: at most nine thumbnails, a caption,
// cancel and send. Enter in the caption sends, Escape cancels. Its send
// answers "" when the files went out (the sheet closes) or why not (shown
// as a toast; the sheet stays).
class MediaComposer : public ZkRoute {
  Q_OBJECT

 public:
  using Send = std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)>;
  static constexpr int kMaxFiles = 9;

  MediaComposer(QWidget* context, QList<PickedFile> files, bool compact, Send send);

  // Shows the sheet over `context`'s window; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, QList<PickedFile> files, bool compact, Send send);

  const QList<PickedFile>& files() const { return files_; }
  QString caption() const;
  void setCaption(const QString& text);
  // What the send button does.
  void submit();

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  QCoro::Task<void> sending(QString caption, QList<PickedFile> files);

  QList<PickedFile> files_;
  bool compact_;
  Send send_;
  bool busy_ = false;
  ZkCard* card_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* tiles_ = nullptr;
  ZkTextField* caption_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* sendButton_ = nullptr;
};
