#include "conversation/conversation_state.h"

#include <QPointer>

#include "conversation/chat_rows.h"
#include "core/desktop_inbox.h"

using namespace std::chrono_literals;

namespace conversation_state {

bool samePins(const QList<GroupPin>& a, const QList<GroupPin>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id) return false;
  }
  return true;
}

}  // namespace conversation_state

namespace {

std::optional<QString> lastID(const QList<TextMessage>& messages) {
  if (messages.isEmpty()) return std::nullopt;
  return messages.last().id;
}

}  // namespace

ConversationState::ConversationState(PaneHost host, TimerSource& timers, QObject* parent)
    : QObject(parent), host_(std::move(host)), timers_(timers) {}

ConversationState::~ConversationState() { remove(); }

void ConversationState::create(ConversationInputs inputs) {
  if (created_) return;
  created_ = true;
  in_ = std::move(inputs);
  if (in_.dust) in_.dust->attach(this, host_.disintegrate);
  if (in_.hooks) in_.hooks->conversation = host_.pane;
  openedAt = timers_.nowMs();
  lastSeenID = lastID(in_.messages);
  if (in_.draft) draftConnection_ = connect(in_.draft, &MentionDraft::changed, this, [this] { onDraft(); });
  focusComposerSoon();
  QPointer<ConversationState> self(this);
  desktop_inbox::listenDesktopInbox(
      this,
      [self](const QList<PickedFile>& files) {
        // Read at drop time: the thread on screen may have changed, and a
        // chat the user may not post to has no composer for files.
        if (!self || self->removed_) return;
        conversation_inputs::invoke(self->in_.onComposeFiles, files);
      },
      [self](bool hovering) {
        if (!self || self->removed_ || hovering == self->dropHover) return;
        self->dropHover = hovering;
        if (self->host_.repaint) self->host_.repaint();
      });
  prepare();
}

void ConversationState::update(ConversationInputs next) {
  if (!created_ || removed_) return;
  ConversationInputs prev = std::move(in_);
  in_ = std::move(next);
  const bool sameThread = in_.threadKey == prev.threadKey;

  if (in_.dust != prev.dust) {
    if (prev.dust) prev.dust->detach(this);
    if (in_.dust) in_.dust->attach(this, host_.disintegrate);
  }
  if (!sameThread || !conversation_state::samePins(in_.pins, prev.pins)) pinIndex.reset();
  if (!in_.pinFlash.isEmpty() && in_.pinFlash != prev.pinFlash && sameThread) flashPin(in_.pinFlash);
  if (in_.hooks != prev.hooks) {
    if (prev.hooks && prev.hooks->conversation == host_.pane) prev.hooks->conversation = nullptr;
    if (in_.hooks) in_.hooks->conversation = host_.pane;
  }
  if (in_.draft != prev.draft) {
    disconnect(draftConnection_);
    if (in_.draft) draftConnection_ = connect(in_.draft, &MentionDraft::changed, this, [this] { onDraft(); });
  }

  if (sameThread) {
    if (in_.editing && !prev.editing && host_.focusComposer) host_.focusComposer();
    if (!in_.replyLabel.isEmpty() && (in_.replyName != prev.replyName || in_.replyLabel != prev.replyLabel) &&
        host_.focusComposer) {
      host_.focusComposer();
    }
    noteArrivals();
    queueMentionCheck();
    if (in_.searchTick != prev.searchTick) {
      afterFrameSameThread([this] { openSearch(); });
    } else if (in_.jumpTick != prev.jumpTick && !in_.jumpTarget.isEmpty()) {
      if (host_.armSlice) host_.armSlice(in_.jumpTarget);
      afterFrameSameThread([this] {
        // The newest request, read now: another may have come meanwhile.
        if (!in_.jumpTarget.isEmpty() && host_.jumpTo) host_.jumpTo(in_.jumpTarget);
      });
    }
  } else {
    focusComposerSoon();
    openedAt = timers_.nowMs();
    mentionIndex = 0;
    tokenKey.clear();
    mentionClosedAt = -1;
    searching = false;
    hits.clear();
    hitIndex = 0;
    hitID.reset();
    searchText.clear();
    sliceLo.reset();
    sliceHi.reset();
    noOlder = false;
    lastSeenID = lastID(in_.messages);
    newBelow = 0;
    showJumpDown = false;
    mentionCheckQueued = false;
    queueMentionCheck();
  }
  prepare();
}

void ConversationState::remove() {
  if (!created_ || removed_) return;
  removed_ = true;
  pinFlashTimer_.cancel();
  if (in_.hooks && in_.hooks->conversation == host_.pane) in_.hooks->conversation = nullptr;
  desktop_inbox::stopDesktopInbox(this);
  if (in_.dust) in_.dust->detach(this);
  disconnect(draftConnection_);
}

void ConversationState::openSearch() {
  if (removed_) return;
  searching = true;
  prepare();
  if (host_.repaint) host_.repaint();
  if (host_.focusSearch) host_.focusSearch();
}

void ConversationState::closeSearch() {
  if (removed_) return;
  searching = false;
  hits.clear();
  hitIndex = 0;
  hitID.reset();
  searchText.clear();
  prepare();
  if (host_.repaint) host_.repaint();
  focusComposerSoon();
}

void ConversationState::prepare() {
  shown_ = chat_rows::windowed(in_.messages, sliceLo, sliceHi, searching);
  reactions_ = in_.channelChips ? *in_.channelChips
                                : chat_rows::indexReactions(in_.messages, in_.reactionsAllowed, in_.myID, in_.faces);
  edited_ = in_.channelEdited ? *in_.channelEdited : chat_rows::indexEdited(in_.messages);
}

void ConversationState::flashPin(const QString& mark) {
  const QString id = mark.section(QLatin1Char('|'), 0, 0);
  qsizetype at = -1;
  for (qsizetype i = 0; i < in_.pins.size(); ++i) {
    if (in_.pins[i].id == id) at = i;
  }
  if (at < 0) return;
  if (at == in_.pins.size() - 1) {
    pinIndex.reset();
  } else {
    pinIndex = static_cast<int>(at);
  }
  pinFlash = true;
  pinFlashTimer_ = timers_.singleShot(1600ms, [this] {
    pinFlash = false;
    if (!removed_ && host_.repaint) host_.repaint();
  });
}

void ConversationState::queueMentionCheck() {
  if (mentionCheckQueued || !host_.afterFrame) return;
  mentionCheckQueued = true;
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  host_.afterFrame([self, key] {
    if (!self || self->removed_) return;
    self->mentionCheckQueued = false;
    if (self->in_.threadKey == key && self->host_.checkMentions) self->host_.checkMentions();
  });
}

void ConversationState::noteArrivals() {
  const std::optional<QString> newest = lastID(in_.messages);
  if (newest == lastSeenID) return;
  lastSeenID = newest;
  if (host_.noteArrivals) host_.noteArrivals();
}

void ConversationState::afterFrameSameThread(std::function<void()> step) {
  if (!host_.afterFrame) return;
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  host_.afterFrame([self, key, step = std::move(step)] {
    if (!self || self->removed_) return;
    if (self->in_.threadKey != key) return;
    step();
  });
}

void ConversationState::focusComposerSoon() {
  afterFrameSameThread([this] {
    if (!searching && host_.focusComposer) host_.focusComposer();
  });
}

void ConversationState::onDraft() {
  if (removed_ || !in_.draft) return;
  const QString text = in_.draft->text();
  QPointer<ConversationState> self(this);
  conversation_inputs::invoke(in_.onDraftChanged, text);
  if (!self || removed_) return;
  conversation_inputs::invoke(in_.onTyping);
}
