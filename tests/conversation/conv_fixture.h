/*
 * Builds conversation inputs and messages by hand, so tests can open a pane without a home screen
 * behind it. A test picks a Kind and calls inputsFor(), which fills the common fields, hooks up
 * counting callbacks when a Calls is given, and then sets what differs for that kind. The result
 * is a plain value the test may go on changing before it builds the pane. The callbacks write
 * through the raw Calls pointer, so that object has to outlive the inputs and the copies made of
 * them.
 */
#pragma once

// Hand-filled inputs of the conversation pane, one set per kind of thread,
// as the home screen fills them.
#include <QDateTime>

#include "conversation/conversation_inputs.h"
#include "kit/l10n.h"

namespace conv_test {

// A new kind also needs its name in kindName(), a place in kKinds and a case in inputsFor();
// nothing here ties the four together.
enum class Kind { saved, announcements, group, friendChat, stranger, ownChannel, subscribedChannel, previewChannel };

inline const char* kindName(Kind k) {
  switch (k) {
    case Kind::saved: return "saved";
    case Kind::announcements: return "announcements";
    case Kind::group: return "group";
    case Kind::friendChat: return "friend";
    case Kind::stranger: return "stranger";
    case Kind::ownChannel: return "own_channel";
    case Kind::subscribedChannel: return "subscribed_channel";
    case Kind::previewChannel: return "preview_channel";
  }
  // Reached only by a value outside the enum, since the switch covers each of the eight kinds.
  return "";
}

// Lets a test loop over the kinds, in the order of the enum.
inline constexpr Kind kKinds[] = {Kind::saved,      Kind::announcements,     Kind::group,         Kind::friendChat,
                                  Kind::stranger,   Kind::ownChannel,        Kind::subscribedChannel, Kind::previewChannel};

// Messages made with the default share one send time in milliseconds, so seq is what orders them
// unless the caller passes its own times.
inline TextMessage message(const QString& id, const QString& from, const QString& to, const QString& text, qint64 seq,
                           qint64 sendTime = 1'700'000'000'000) {
  TextMessage m;
  m.id = id;
  m.sendID = from;
  m.recvID = to;
  m.text = text;
  m.seq = seq;
  m.sendTime = sendTime;
  return m;
}

// What a test counts of the callbacks.
struct Calls {
  // Plain counters starting at 0. They only grow, so a test that reuses one Calls has to compare
  // against the earlier value.
  int toggleMute = 0, join = 0, retry = 0, info = 0, autoDelete = 0, leave = 0, clearSelection = 0, addFriend = 0;
  int composeFiles = 0, draftChanged = 0, typing = 0, chatMenu = 0;
};

// With calls left null the general handlers stay unset, so the pane sees inputs without them.
// Handlers tied to a kind are set in either case and just skip the count.
inline ConversationInputs inputsFor(Kind kind, Calls* calls = nullptr) {
  using l10n::L;
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.link = LinkState::online;
  in.colorIndex = 2;
  in.reactionsAllowed = true;
  // Formats in local time, so the text shown for a message depends on the time zone of the
  // machine.
  in.clock = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm")); };
  in.channelJoined = [](const QString&) { return false; };
  if (calls) {
    in.onRetryLink = [calls] { ++calls->retry; };
    in.onOpenInfo = [calls] { ++calls->info; };
    in.onOpenAutoDelete = [calls] { ++calls->autoDelete; };
    in.onClearSelection = [calls] { ++calls->clearSelection; };
    in.onAddFriend = [calls] { ++calls->addFriend; };
    in.onDraftChanged = [calls](const QString&) { ++calls->draftChanged; };
    in.onTyping = [calls] { ++calls->typing; };
    in.onChatMenu = [calls](QRectF) { ++calls->chatMenu; };
  }
  // Shared by the kinds that accept files. It checks the pointer itself because it is installed
  // even without a Calls.
  auto composeFiles = [calls](const QList<PickedFile>&) {
    if (calls) ++calls->composeFiles;
  };
  switch (kind) {
    case Kind::saved:
      in.title = L(QStringLiteral("收藏夹"));
      in.subtitle = L(QStringLiteral("%s 条消息"), 2);
      in.isSaved = true;
      in.threadKey = QStringLiteral("u:me");
      // Sender and receiver are both "me", and the two messages match the number 2 in the
      // subtitle.
      in.messages = {message(QStringLiteral("s1"), QStringLiteral("me"), QStringLiteral("me"), QStringLiteral("note"), 1),
                     message(QStringLiteral("s2"), QStringLiteral("me"), QStringLiteral("me"), QStringLiteral("link"), 2)};
      in.onComposeFiles = composeFiles;
      break;
    case Kind::announcements:
      in.title = L(QStringLiteral("官方公告"));
      in.subtitle = L(QStringLiteral("频道"));
      // Read-only, and no compose handler is set for this kind: its one callback here is the mute
      // switch.
      in.readOnly = true;
      in.muted = true;
      in.threadKey = QStringLiteral("u:pavlor-official");
      in.onToggleMute = [calls] {
        if (calls) ++calls->toggleMute;
      };
      break;
    case Kind::group:
      in.title = QStringLiteral("周末登山队");
      // The mute mark is only part of the subtitle's text; the muted flag is not set for the
      // group.
      in.subtitle = L(QStringLiteral("%s 位成员%s"), 12, L(QStringLiteral(" · 禁言")));
      in.isGroup = true;
      in.threadKey = QStringLiteral("g:hike");
      in.autoDeleteDays = 7;
      in.seen = {Seen{QStringLiteral("ann"), QStringLiteral("Ann"), {}, 3}};
      in.onComposeFiles = composeFiles;
      break;
    case Kind::friendChat:
      in.title = QStringLiteral("Lena");
      in.subtitle = L(QStringLiteral("在线"));
      in.peerOnline = true;
      in.threadKey = QStringLiteral("u:lena");
      // Replaces the colour index 2 set for all kinds above.
      in.colorIndex = 3;
      in.onComposeFiles = composeFiles;
      break;
    case Kind::stranger:
      in.title = QStringLiteral("Zed");
      in.subtitle = L(QStringLiteral("还不是好友"));
      in.threadKey = QStringLiteral("u:zed");
      // The lock is what holds back writing, so the file handler is still installed and a test can
      // lift the lock without adding one.
      in.strangerLocked = true;
      in.strangerNote = L(QStringLiteral("对方只接收好友的消息"));
      in.onComposeFiles = composeFiles;
      break;
    // The three channel kinds share title, identifiers and subtitle and differ only in rights: the
    // owner can write and gets the file handler, the subscriber can switch mute, and the preview
    // can join.
    case Kind::ownChannel:
    case Kind::subscribedChannel:
    case Kind::previewChannel:
      in.title = QStringLiteral("Daily Photo");
      in.subtitle = L(QStringLiteral("公开频道")) + QStringLiteral(" · ") + L(QStringLiteral("%s 位订阅者"), 1200);
      in.channelID = QStringLiteral("ch-0123456789ab");
      in.threadKey = QStringLiteral("u:ch-0123456789ab");
      in.readOnly = kind != Kind::ownChannel;
      // Assigned as empty containers instead of being passed over, which only the channel kinds do
      // here.
      in.channelChips = QHash<QString, QList<ReactionChip>>();
      in.channelEdited = QSet<QString>();
      in.channelViews = QHash<QString, int>();
      if (kind == Kind::ownChannel) in.onComposeFiles = composeFiles;
      if (kind == Kind::subscribedChannel) {
        in.onToggleMute = [calls] {
          if (calls) ++calls->toggleMute;
        };
      }
      if (kind == Kind::previewChannel) {
        in.onJoinChannel = [calls] {
          if (calls) ++calls->join;
        };
      }
      break;
  }
  return in;
}

}  // namespace conv_test
