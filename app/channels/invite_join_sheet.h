#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"

class QAbstractButton;
class ZkCard;
struct ChannelInfo;

namespace channel_pages {

// What the join sheet shows and the join its button runs.
struct InviteJoinSheet {
  QString title;
  QString face;
  QString subtitle;
  QString about;
  QString action;
  std::function<QCoro::Task<void>()> join;
};

// The sheet at the bottom of the window that shows a group or channel
// before joining it. Its button runs the join, busy meanwhile; a refusal
// of the service is toasted with the sheet kept open. Enter joins, Escape
// and "取消" close it.
class InviteJoinRoute : public ZkRoute {
  Q_OBJECT

 public:
  InviteJoinRoute(QWidget* context, InviteJoinSheet sheet);

  bool busy() const { return busy_; }
  QAbstractButton* joinButton() const { return join_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  // The card the sheet is drawn on, for pictures of it.
  QWidget* card() const;
  // Runs the join once; a second press while it runs is dropped.
  void startJoin();

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void setBusy(bool on);

  InviteJoinSheet sheet_;
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QAbstractButton* join_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  bool busy_ = false;
};

// Shows the sheet over `context`'s window; true only once joined.
QCoro::Task<bool> showInviteJoinSheet(QWidget* context, InviteJoinSheet sheet);
// The sheet filled for a channel: its title and face, kind and
// subscribers, about text and "加入频道".
InviteJoinSheet channelJoinSheet(const ChannelInfo& channel, std::function<QCoro::Task<void>()> join);
QCoro::Task<bool> showChannelJoinSheet(QWidget* context, ChannelInfo channel, std::function<QCoro::Task<void>()> join);

}  // namespace channel_pages
