#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/text_message.h"
#include "home/families/channel_desk.h"
#include "home/families/home_channels.h"
#include "home/session/home_window.h"
#include "channels/channel_records.h"

// What the menu of a channel post is built from.
struct ChannelMenuFacts {
  bool owner = false;
  bool joined = false;
  bool reactions = false;  // the channel allows them
  bool forwards = false;   // the channel lets subscribers forward
  qint64 seq = 0;
  bool hasText = false;             // trimmed text not empty
  QString saveLabel;                // "" when nothing of the album can be saved
  QString copyMediaKind;            // the tile's kind when it can be copied, else ""
  bool editable = false;
  bool pinned = false;              // this post is the channel's pinned one
};

namespace channel_menu {

// The reaction row and the entries in their order; each entry's word is
// what the menu answers with.
MessageMenuContent content(const ChannelMenuFacts& facts, const QStringList& reactionSet);

}  // namespace channel_menu

// The owner's posts and everybody's actions on them: text split into
// posts one after another, media posted after their upload, edits within
// the hour, pins, deletions behind a question; subscribers' reactions and
// reports. Refusals by rule send nothing; a failure of the service is
// toasted and changes nothing but a text post's echo, which is marked
// failed for the retry.
class ChannelPosting {
 public:
  static constexpr qint64 kEditWindowMs = 3'600'000;

  ChannelPosting(ChannelApi& api, ChannelFamily& family, ChannelHome& home, ChannelDesk& desk,
                 TimerSource& timers = systemClock());
  ChannelPosting(const ChannelPosting&) = delete;
  ChannelPosting& operator=(const ChannelPosting&) = delete;

  QCoro::Task<void> sendChannelText(QString channelID, QString text);
  QCoro::Task<void> dispatchChannelText(QString channelID, TextMessage message);
  // A media echo whose file is uploaded to `url`; false when the service
  // refused the post (the refusal toasted).
  QCoro::Task<bool> postChannelMedia(QString channelID, TextMessage message, QString url, qint64 size);
  void placeChannelPost(const QString& channelID, const ChannelPost& post);
  bool canEditChannelPost(const QString& channelID, const TextMessage& message) const;
  QCoro::Task<void> commitChannelEdit(QString channelID, TextMessage message);
  QCoro::Task<void> deleteChannelPosts(QString channelID, QList<TextMessage> messages);
  QCoro::Task<void> pinChannelPost(QString channelID, qint64 seq);
  QCoro::Task<void> reactChannel(QString channelID, TextMessage message, QString emoji);
  QCoro::Task<void> reportChannelPost(QString channelID, TextMessage message);

 private:
  bool live() const { return home_.live(); }
  bool owns(const QString& channelID) const;
  // Replaces the message with the ID in the channel's thread.
  void markFailed(const QString& channelID, const QString& id);

  ChannelApi& api_;
  ChannelFamily& family_;
  ChannelHome& home_;
  ChannelDesk& desk_;
  TimerSource& timers_;
  // Last, so it goes first.
  AliveGuard alive_;
};
