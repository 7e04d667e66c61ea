#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "kit/foreign_bubbles.h"
#include "core/im_gateway.h"
#include "core/net_line.h"
#include "core/picked_file.h"
#include "core/platform_bridge_media.h"
#include "core/text_message.h"
#include "conversation/mention_book.h"
#include "social/group_room.h"

class DesktopInbox;
class InlineVideos;
class LinkOpener;
namespace native_gesture_stub {
class MicHold;
}
class UrlOpener;
class QWidget;
class VoicePlayback;
class DownloadCenter;
class StickerShelf;
struct MessagePeek;
struct MessageHit;
struct Sticker;
struct MomentShare;
struct ChannelCard;

// One group member's read position, for the ticks and the seen-by list.
struct Seen {
  QString userID;
  QString name;
  QString face;
  qint64 readSeq = 0;
  bool operator==(const Seen&) const = default;
};

// A display name and face URL by user ID.
struct Face {
  QString name;
  QString face;
  bool operator==(const Face&) const = default;
};

// One reaction chip under a message.
struct ReactionChip {
  struct Person {
    QString face;
    QString name;
    bool operator==(const Person&) const = default;
  };
  QString emoji;
  QList<Person> people;
  bool mine = false;
  int count = 0;  // channel posts only; a chat counts `people`
  bool operator==(const ReactionChip&) const = default;
};

// What the home state reaches of the open pane: Escape, typing and paste
// on the desktop while no text field has the focus.
class ChatPane {
 public:
  virtual bool deskEscape() = 0;
  // False when the pane does not take the typing (searching, recording).
  virtual bool deskType(const QString& character) = 0;
  virtual void deskPaste() = 0;

 protected:
  ~ChatPane() = default;
};

// The home state's one back-pointer to the pane on screen. The pane sets
// and clears it itself, so a removed pane is never left registered.
struct ChatHooks {
  ChatPane* conversation = nullptr;
};

// The relay through which the home state plays the deletion effect on the
// pane on screen; the pane gives it its routine and takes it back. The
// deleting routines await `play` and delete when it returns.
class DustRelay {
 public:
  using Routine = std::function<QCoro::Task<>(QStringList ids)>;
  void attach(const void* owner, Routine routine) {
    owner_ = owner;
    routine_ = std::move(routine);
  }
  // Only the pane that attached last detaches.
  void detach(const void* owner) {
    if (owner_ != owner) return;
    owner_ = nullptr;
    routine_ = nullptr;
  }
  bool attached(const void* owner) const { return owner != nullptr && owner_ == owner; }
  bool hasTarget() const { return static_cast<bool>(routine_); }
  // Completes when the pane's run has returned, or at once when no pane
  // plays it. The relay may go while it runs.
  QCoro::Task<> play(QStringList ids) const {
    if (!routine_) co_return;
    // A copy: the pane may detach while it runs.
    const Routine routine = routine_;
    QCoro::Task<> run = routine(std::move(ids));
    co_await std::move(run);
  }

 private:
  const void* owner_ = nullptr;
  Routine routine_;
};

// The composer's text, shared by the home state and the pane: the text,
// the selection (-1 without one), whether an input method is composing,
// and the open thread's mention book, which the home state sets on every
// repaint.
class MentionDraft : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QString& text() const { return text_; }
  int selectionStart() const { return selStart_; }
  int selectionEnd() const { return selEnd_; }
  bool composing() const { return composing_; }
  // The text with the caret at its end.
  void setText(const QString& text) { setText(text, static_cast<int>(text.size()), static_cast<int>(text.size())); }
  void setText(const QString& text, int selStart, int selEnd) {
    const bool same = text == text_ && selStart == selStart_ && selEnd == selEnd_;
    const bool textChanged = text != text_;
    text_ = text;
    selStart_ = selStart;
    selEnd_ = selEnd;
    if (same) return;
    if (textChanged) {
      emit changed();
    } else {
      emit selectionMoved();
    }
  }
  void setComposing(bool composing) {
    if (composing == composing_) return;
    composing_ = composing;
    emit selectionMoved();
  }

  MentionBook book;

 signals:
  void changed();
  // The caret moved or a composition began or ended; the text is the same.
  void selectionMoved();

 private:
  QString text_;
  int selStart_ = -1;
  int selEnd_ = -1;
  bool composing_ = false;
};

// What the home state gives the open pane on every repaint, in the order
// the pane declares them. Callbacks call back into the home state; an
// optional one is absent where its action does not apply, and the control
// that uses it is then hidden or inactive.
struct ConversationInputs {
  using Action = std::function<void()>;
  template <typename... A>
  using Callback = std::function<void(A...)>;

  QString title;
  QString subtitle;
  bool peerOnline = false;
  LinkState link = LinkState::connecting;
  bool catchingUp = false;
  Action onRetryLink;
  QStringList typers;
  bool isGroup = false;
  int otherUnread = 0;
  QString myID;
  QString face;
  bool isSaved = false;
  bool readOnly = false;
  QString channelID;
  bool muted = false;
  std::optional<Action> onToggleMute;
  std::optional<Action> onJoinChannel;
  std::optional<QHash<QString, QList<ReactionChip>>> channelChips;
  std::optional<QSet<QString>> channelEdited;
  std::optional<QHash<QString, int>> channelViews;
  std::optional<Callback<qint64>> onSawPost;
  Callback<QString> onOpenChannelQuote;
  Callback<const ChannelCard&> onOpenChannelCard;
  std::function<bool(const QString&)> channelJoined;
  int colorIndex = -1;
  QList<GroupPin> pins;
  QString pinFlash;
  QString groupNotice;
  QList<NoticeImage> noticeImages;
  std::optional<Action> onOpenNotice;
  int autoDeleteDays = 0;
  Action onOpenAutoDelete;
  bool mayUnpin = false;
  QString threadKey;
  int searchTick = 0;
  std::function<QCoro::Task<QList<MessageHit>>(QString)> onSearchServer;
  std::function<QCoro::Task<bool>(MessageHit)> onLoadHit;
  QString jumpTarget;
  int jumpTick = 0;
  QList<TextMessage> messages;
  MentionDraft* draft = nullptr;
  QList<Mention> mentionPool;
  std::function<std::tuple<QStringList, QList<QPair<int, int>>, QString>(const TextMessage&)> mentionView;
  std::optional<Action> onLoadMentionPool;
  bool editBusy = false;
  bool recording = false;
  QString blockNote;
  qint64 mutedUntil = 0;
  Action onRepaint;
  bool strangerLocked = false;
  QString strangerNote;
  // The banner of a stranger chat, made by the home state under the header.
  std::optional<std::function<QWidget*()>> strangerBar;
  bool blocked = false;
  bool replyOff = false;
  QString replyName;
  QString replyLabel;
  bool smileOpen = false;
  std::function<QString(qint64)> clock;
  std::function<QString(const QString&)> senderLabel;
  Action onSend;
  std::optional<TextMessage> pasted;
  Action onDropPasted;
  std::optional<Action> onPasteMedia;
  QString clipKey;
  // The in-app media clip as the composer sees it; absent without one.
  struct Clip {
    QString mediaKind;
    qint64 copiedAt = 0;
    QSet<QString> usedIn;  // thread keys it was pasted into
    Action quiet;          // the offer's close button
  };
  std::optional<Clip> clip;
  Callback<const TextMessage&> onPickTile;
  Callback<const TextMessage&> onRetry;
  Callback<const QString&> onDraftChanged;
  Action onTyping;
  Action onAddFriend;
  Action onOpenInfo;
  Callback<const TextMessage&, const MessagePeek&> onMessageMenu;
  Callback<const TextMessage&> onReply;
  Action onToggleSmile;
  Action onCloseSmile;
  // The header menu button's rectangle on screen.
  Callback<QRectF> onChatMenu;
  Callback<const QString&> onCall;
  Callback<const TextMessage&> onOpenGroupCard;
  Callback<const MomentShare&> onOpenMoment;
  std::function<QString(const MomentShare&)> momentName;
  // The painter of shared posts, made once for the pane with the naming it
  // follows; none leaves them to the stand-in.
  std::function<std::unique_ptr<ForeignBubbles>(std::function<QString(const MomentShare&)> nameOf)> momentBubbles;
  Callback<const QString&> onOpenAnnounce;
  std::function<bool(const QString&)> groupKnown;
  bool reactionsAllowed = true;
  QList<Seen> seen;
  QSet<QString> mutedMembers;
  QHash<QString, Face> faces;
  Callback<const TextMessage&, const QString&> onToggleReaction;
  Callback<const TextMessage&> onOpenMedia;
  Action onClearReply;
  Callback<std::function<QRectF()>> onAttach;
  std::optional<Callback<const QList<PickedFile>&>> onComposeFiles;
  Action onRecordStart;
  Callback<std::optional<PickedFile>, std::optional<QString>> onRecorded;
  std::optional<Callback<const GroupPin&>> onUnpin;
  Callback<const GroupPin&> onOpenPinned;
  std::function<QCoro::Task<int>(qint64, bool)> onLoadNeighbor;
  bool editing = false;
  QString editText;
  Action onCancelEdit;
  bool hasVoiceDraft = false;
  int voiceSeconds = 0;
  VoicePlayback* voice = nullptr;
  // The download centre file rows follow; none leaves them without one.
  DownloadCenter* downloads = nullptr;
  // Where a tapped link of a message text goes; none opens nothing.
  LinkOpener* links = nullptr;
  // The judge of the window's inline videos, which outlives the pane; none
  // plays none over the list.
  InlineVideos* videos = nullptr;
  // The window's hold-to-record state, read when the composer is made;
  // none gives the composer one of its own.
  native_gesture_stub::MicHold* micHold = nullptr;
  // The host's media channel: the viewer's save and copy, and the
  // composer's own hold when there is no window's.
  platform_bridge_io::HostMedia media;
  // How a picture saved from the viewer leaves where the host cannot save
  // it; none lets nothing out.
  const UrlOpener* urls = nullptr;
  // What the viewer fetches full pictures through; none fetches nothing.
  std::optional<NetLine> line;
  Action onPlayDraft;
  Action onDiscardDraft;
  Action onSendDraft;
  QSet<QString> selected;
  Callback<const TextMessage&> onToggleSelect;
  Action onClearSelection;
  Action onDeleteSelected;
  Action onForwardSelected;
  std::optional<Callback<const QString&>> onOpenMember;
  QStringList unreadMentions;
  std::optional<Callback<const QString&>> onSeeMention;
  DustRelay* dust = nullptr;
  // What the window hears of files dropped on it or pasted; shared, as the
  // pane may go a turn after the window. None hears nothing.
  std::shared_ptr<DesktopInbox> drops;
  QString reactionBurst;
  QHash<QString, QString> roles;
  qint64 reactionBurstAt = 0;
  std::optional<Action> onLeave;
  ChatHooks* hooks = nullptr;
  std::function<bool()> onEscape;
  std::function<bool()> onEditLast;
  StickerShelf* stickers = nullptr;
  std::optional<Callback<const Sticker&>> onSendSticker;
  Callback<const QString&> onOpenPack;
  Action onOpenMyStickers;
  Action onOpenStickerStore;
};

namespace conversation_inputs {

// Calls a callback of the inputs through a copy: a callback may repaint the
// home state, which hands the pane new inputs, and with them drops the old
// callback, before it returns. Absent callbacks do nothing.
template <typename R, typename... P, typename... A>
void invoke(const std::function<R(P...)>& callback, A&&... args) {
  const std::function<R(P...)> copy = callback;
  if (copy) copy(std::forward<A>(args)...);
}
template <typename R, typename... P, typename... A>
void invoke(const std::optional<std::function<R(P...)>>& callback, A&&... args) {
  if (callback) invoke(*callback, std::forward<A>(args)...);
}

}  // namespace conversation_inputs
