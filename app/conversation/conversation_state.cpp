#include "conversation/conversation_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "conversation/chat_rows.h"
#include "core/desktop_inbox.h"
#include "core/desktop_inbox_io.h"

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
  watchDraft();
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
    watchDraft();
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
  disconnect(caretConnection_);
}

void ConversationState::watchDraft() {
  disconnect(draftConnection_);
  disconnect(caretConnection_);
  if (!in_.draft) return;
  draftConnection_ = connect(in_.draft, &MentionDraft::changed, this, [this] { onDraft(); });
  // The token, and with it the panel, follows the caret too.
  caretConnection_ = connect(in_.draft, &MentionDraft::selectionMoved, this, [this] { repaint(); });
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

void ConversationState::repaint() {
  if (!removed_ && host_.repaint) host_.repaint();
}

void ConversationState::onDraft() {
  if (removed_ || !in_.draft) return;
  const QString text = in_.draft->text();
  QPointer<ConversationState> self(this);
  conversation_inputs::invoke(in_.onDraftChanged, text);
  if (!self || removed_) return;
  conversation_inputs::invoke(in_.onTyping);
  if (!self || removed_) return;
  const std::optional<mention_book::Token> token = mentionToken();
  const QString key = token ? QString::number(token->start) + QLatin1Char(':') + token->query : QString();
  if (key != tokenKey) {
    if (token) conversation_inputs::invoke(in_.onLoadMentionPool);
    if (!self || removed_) return;
    tokenKey = key;
    mentionIndex = 0;
    if (!token || token->start != mentionClosedAt) mentionClosedAt = -1;
    if (host_.mentionScroll && host_.mentionScroll() && host_.scrollMentions) host_.scrollMentions(0);
  }
  repaint();
}

bool ConversationState::recentlySent() const { return timers_.nowMs() - lastSendAt < composer_keys::kSendEcho; }

bool ConversationState::onComposerKey(const composer_keys::Key& key) {
  using composer_keys::Action;
  if (removed_) return false;
  composer_keys::Key k = key;
  const QList<Mention> rows = visibleMentions();
  k.panelShows = !rows.isEmpty() && in_.selected.isEmpty();
  k.searching = searching;
  k.textEmpty = !in_.draft || in_.draft->text().isEmpty();
  k.composing = k.composing || (in_.draft && in_.draft->composing());
  switch (composer_keys::actionFor(k)) {
    case Action::none:
      return false;
    case Action::paste:
      pasteDesktop().then([] {});
      return true;
    case Action::nextMention:
      moveMention(1, static_cast<int>(rows.size()));
      return true;
    case Action::previousMention:
      moveMention(static_cast<int>(rows.size()) - 1, static_cast<int>(rows.size()));
      return true;
    case Action::pickMention:
      lastSendAt = timers_.nowMs();
      pickMention(rows[mentionHighlight(static_cast<int>(rows.size()))]);
      return true;
    case Action::closePanel: {
      const std::optional<mention_book::Token> token = mentionToken();
      mentionClosedAt = token ? token->start : -2;
      repaint();
      return true;
    }
    case Action::closeSearch:
      deskEscape();
      return true;
    case Action::escape: {
      const std::function<bool()> escape = in_.onEscape;
      return escape && escape();
    }
    case Action::editLast: {
      const std::function<bool()> editLast = in_.onEditLast;
      return editLast && editLast();
    }
    case Action::send:
      lastSendAt = timers_.nowMs();
      conversation_inputs::invoke(in_.onSend);
      return true;
  }
  return false;
}

bool ConversationState::keepEdit(const QString& before, const QString& after, int caret, bool modifierHeld) {
  if (modifierHeld) return true;
  if (!composer_keys::bareNewline(before, after, caret)) return true;
  if (!recentlySent()) {
    // Sent once the edit is over: the field is still applying it now.
    QPointer<ConversationState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self || self->removed_) return;
          conversation_inputs::invoke(self->in_.onSend);
        },
        Qt::QueuedConnection);
  }
  return false;
}

void ConversationState::insertAtCaret(const QString& text) {
  MentionDraft* draft = in_.draft;
  const QString old = draft->text();
  int start = draft->selectionStart();
  int end = draft->selectionEnd();
  if (start < 0 || end < 0 || start > old.size() || end > old.size()) {
    start = end = static_cast<int>(old.size());
  }
  if (start > end) std::swap(start, end);
  const int caret = start + static_cast<int>(text.size());
  draft->setText(old.left(start) + text + old.mid(end), caret, caret);
}

bool ConversationState::deskType(const QString& text) {
  if (removed_ || searching || in_.recording || !in_.draft) return false;
  if (!host_.composerAttached || !host_.composerAttached()) return false;
  insertAtCaret(text);
  if (host_.focusComposer) host_.focusComposer();
  return true;
}

void ConversationState::deskPaste() {
  if (removed_ || searching || in_.recording || !in_.draft) return;
  if (!host_.composerAttached || !host_.composerAttached()) return;
  if (host_.focusComposer) host_.focusComposer();
  pasteDesktop().then([] {});
}

bool ConversationState::deskEscape() {
  if (removed_ || !searching) return false;
  closeSearch();
  return true;
}

QCoro::Task<> ConversationState::pasteDesktop() {
  QPointer<ConversationState> self(this);
  const QList<PickedFile> files = co_await desktop_inbox_io::pullClipboardFiles();
  if (!self || self->removed_) co_return;
  if (!files.isEmpty()) {
    // Read now: the thread on screen may have changed while the host
    // answered.
    conversation_inputs::invoke(self->in_.onComposeFiles, files);
    co_return;
  }
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty() || !self->in_.draft) co_return;
  self->insertAtCaret(text);
}

std::optional<mention_book::Token> ConversationState::mentionToken() const {
  if (!in_.isGroup || in_.mentionPool.isEmpty() || !in_.draft) return std::nullopt;
  return mention_book::token(in_.draft->text(), in_.draft->selectionStart(), in_.draft->selectionEnd());
}

QList<Mention> ConversationState::visibleMentions() const {
  const std::optional<mention_book::Token> token = mentionToken();
  if (!token || mentionClosedAt == token->start) return {};
  if (!host_.composerFocused || !host_.composerFocused()) return {};
  if (in_.recording || in_.hasVoiceDraft) return {};
  return mentionMatches(token->query);
}

QList<Mention> ConversationState::mentionMatches(const QString& query) const {
  return mention_book::matches(query, in_.mentionPool, in_.messages);
}

int ConversationState::mentionHighlight(int count) const {
  if (count <= 0) return 0;
  return std::clamp(mentionIndex, 0, count - 1);
}

void ConversationState::pickMention(const Mention& m) {
  const std::optional<mention_book::Token> token = mentionToken();
  if (!token || !in_.draft) return;
  const QString old = in_.draft->text();
  const QString inserted = QLatin1Char('@') + m.label + QLatin1Char(' ');
  const int caretAt = in_.draft->selectionStart();
  const int caret = token->start + static_cast<int>(inserted.size());
  in_.draft->setText(old.left(token->start) + inserted + old.mid(caretAt), caret, caret);
  if (!removed_ && host_.focusComposer) host_.focusComposer();
}

void ConversationState::moveMention(int delta, int count) {
  if (count <= 0) return;
  mentionIndex = mention_book::moved(mentionIndex, delta, count);
  repaint();
  afterFrameSameThread([this] {
    if (!host_.mentionScroll || !host_.scrollMentions) return;
    const auto scroll = host_.mentionScroll();
    if (!scroll) return;
    const double next = mention_book::scrollFor(mentionIndex, scroll->first, scroll->second);
    if (next != scroll->first) host_.scrollMentions(next);
  });
}

void ConversationState::hoverMention(int row) {
  if (row == mentionIndex) return;
  mentionIndex = row;
  repaint();
}
