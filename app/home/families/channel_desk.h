#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "channels/channel_records.h"
#include "social/invite_api.h"

// What opening channels and acting on their posts ask of the window the
// home is shown in: threads brought on screen, the sheets and questions,
// the composer and the selection. Each question's task keeps nothing of
// the desk once the call returned, so a caller checks its own owner after
// the wait.
class ChannelDesk {
 public:
  virtual ~ChannelDesk() = default;

  // -- opening
  // The channel's thread on screen in the chats tab (one pane slides it
  // in); the thread exists.
  virtual void showThread(const QString& channelID) = 0;
  // The open conversation scrolls to the message.
  virtual void jumpTo(const QString& messageID) = 0;
  virtual QCoro::Task<InviteTarget> ticketInfo(QString ticket) = 0;
  virtual QCoro::Task<InviteTarget> ticketAccept(QString ticket) = 0;
  // The join sheet of the channel; true only once `join` ended.
  virtual QCoro::Task<bool> joinSheet(ChannelInfo channel, std::function<QCoro::Task<void>()> join) = 0;

  // -- posting
  virtual QString composerText() const = 0;
  // The thread's draft, the composer field and the reply target go; the
  // composer's panel closes.
  virtual void clearComposer(const QString& channelID) = 0;
  virtual void leaveEdit() = 0;
  // An edit went through: the edit target, the thread's draft and the
  // composer field go.
  virtual void editSaved(const QString& channelID) = 0;
  virtual void setEditSaving(bool on) = 0;
  virtual void clearSelection() = 0;
  // Removes a message from every thread (with its mention and a reply
  // target that is it).
  virtual void dropMessage(const QString& clientMessageID) = 0;
  // The open conversation's dust over those rows; at once without one.
  virtual QCoro::Task<void> playDust(QStringList clientMessageIDs) = 0;
  // A question in danger style.
  virtual QCoro::Task<bool> confirmDanger(QString title, QString text, QString action) = 0;
  virtual QCoro::Task<std::optional<QString>> reportReason(QString title) = 0;
  virtual void checkStanding() = 0;
  // The conversation animates each new value once.
  virtual void noteOwnReaction(const QString& messageID, const QString& emoji, qint64 atMs) = 0;
  virtual void refreshRail() = 0;
};
