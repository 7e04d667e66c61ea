/*
 * Keeps the state of one open conversation pane and reaches the view through the callbacks in
 * host_. create() comes first, then update() with a whole new set of inputs as often as needed,
 * then remove(); update() does nothing before create() or after remove(). Each update compares new
 * inputs with old ones and refreshes the rows, search hits, history slice, pin and mention panel
 * from them. prepare() rebuilds the rows in shown_, which jumps, edge loading and arrival counting
 * read, so it must follow changes to the messages, the slice or the search mode. Steps that need a
 * finished layout wait for a frame, and both these and the answers to slow requests are dropped if
 * the thread has changed or the pane is gone.
 */
#include "conversation/conversation_state.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "conversation/chat_lines.h"
#include "conversation/chat_rows.h"
#include "core/conversation_id.h"
#include "threads/thread.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "core/desktop_inbox.h"

using namespace std::chrono_literals;

namespace conversation_state {

// Compares ids in order and nothing else: a pin whose other fields changed still counts as the
// same, while two pins in swapped order do not.
bool samePins(const QList<GroupPin>& a, const QList<GroupPin>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id) return false;
  }
  return true;
}

}  // namespace conversation_state

namespace {

// An empty list gives no id, which lets noteArrivals() tell a first load of history from messages
// that arrive later.
std::optional<QString> lastID(const QList<TextMessage>& messages) {
  if (messages.isEmpty()) return std::nullopt;
  return messages.last().id;
}

}  // namespace

ConversationState::ConversationState(PaneHost host, TimerSource& timers, QObject* parent)
    : QObject(parent), host_(std::move(host)), timers_(timers) {}

// remove() returns at once when it has already run or create() never did, so an earlier explicit
// call does no harm here.
ConversationState::~ConversationState() { remove(); }

void ConversationState::create(ConversationInputs inputs) {
  if (created_) return;
  created_ = true;
  in_ = std::move(inputs);
  if (in_.dust) in_.dust->attach(this, host_.disintegrate);
  if (in_.hooks) in_.hooks->conversation = host_.pane;
  // noteArrivals() compares this with a message's send time, so only the user's own messages sent
  // from now on pull the view to the bottom.
  openedAt = timers_.nowMs();
  // Messages present at opening are taken as seen and are not counted as arrivals.
  lastSeenID = lastID(in_.messages);
  watchDraft();
  focusComposerSoon();
  QPointer<ConversationState> self(this);
  // The inbox it listens to is the one it stops, whatever inputs come later.
  drops_ = in_.drops;
  if (drops_) {
    drops_->listen(
        this,
        [self](const QList<PickedFile>& files) {
          // Read at drop time: the thread on screen may have changed, and a
          // chat the user may not post to has no composer for files.
          if (!self || self->removed_) return;
          conversation_inputs::invoke(self->in_.onComposeFiles, files);
        },
        [self](bool hovering) {
          // Repeated hover reports with the same value stop here, so dragging across the pane does
          // not repaint it over and over.
          if (!self || self->removed_ || hovering == self->dropHover) return;
          self->dropHover = hovering;
          if (self->host_.repaint) self->host_.repaint();
        });
  }
  prepare();
}

void ConversationState::update(ConversationInputs next) {
  if (!created_ || removed_) return;
  // The old inputs are kept aside for comparison while in_ already holds the new ones, so every
  // helper called below works on the new inputs.
  ConversationInputs prev = std::move(in_);
  in_ = std::move(next);
  const bool sameThread = in_.threadKey == prev.threadKey;

  if (in_.dust != prev.dust) {
    if (prev.dust) prev.dust->detach(this);
    if (in_.dust) in_.dust->attach(this, host_.disintegrate);
  }
  // A changed pin list makes the chosen index meaningless. This must come before flashPin(), which
  // may set the index again for the new list.
  if (!sameThread || !conversation_state::samePins(in_.pins, prev.pins)) pinIndex.reset();
  if (!in_.pinFlash.isEmpty() && in_.pinFlash != prev.pinFlash && sameThread) flashPin(in_.pinFlash);
  if (in_.hooks != prev.hooks) {
    // The hook is cleared only while it still points to this pane; another pane may have put
    // itself there in the meantime.
    if (prev.hooks && prev.hooks->conversation == host_.pane) prev.hooks->conversation = nullptr;
    if (in_.hooks) in_.hooks->conversation = host_.pane;
  }
  if (in_.draft != prev.draft) {
    watchDraft();
  }

  if (sameThread) {
    // Old messages may leave memory (the thread keeps a window); paging up
    // brings them back.
    if (noOlder && in_.messages.size() < prev.messages.size()) noOlder = false;
    // Focus moves only when editing begins. Checking the current value alone would take the focus
    // back on every update during an edit.
    if (in_.editing && !prev.editing && host_.focusComposer) host_.focusComposer();
    if (!in_.replyLabel.isEmpty() && (in_.replyName != prev.replyName || in_.replyLabel != prev.replyLabel) &&
        host_.focusComposer) {
      host_.focusComposer();
    }
    // The tick, not the target, shows that a jump is wanted, so asking for the same message twice
    // jumps twice.
    const bool jumpAsked = in_.jumpTick != prev.jumpTick && !in_.jumpTarget.isEmpty();
    // When one update both opens the search and asks for a jump, the search wins: the slice is not
    // armed here and the jump is not queued below.
    if (jumpAsked && in_.searchTick == prev.searchTick) {
      // armSlice() ends with prepare(), so this branch needs no call of its own.
      armSlice(in_.jumpTarget);
    } else {
      // The new messages may have filled the gap next to the slice, so it is widened before the
      // rows are rebuilt.
      growSlice();
      prepare();
    }
    if (searching) recompute();
    // Reads shown_ to decide which arrivals count, so it has to come after prepare().
    noteArrivals();
    queueMentionCheck();
    if (in_.searchTick != prev.searchTick) {
      afterFrameSameThread([this] { openSearch(); });
    } else if (jumpAsked) {
      afterFrameSameThread([this] {
        // The newest request, read now: another may have come meanwhile.
        if (!in_.jumpTarget.isEmpty()) jumpTo(in_.jumpTarget);
      });
    }
  } else {
    focusComposerSoon();
    openedAt = timers_.nowMs();
    // From here on, everything that belonged to the previous thread is dropped: mention panel,
    // search, slice, scroll anchor and arrival counters. The mark of a history load under way
    // stays, since loadEdge() clears it when its answer comes.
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
    anchorID.reset();
    anchorY.reset();
    // Another thread's service hits never reach this one's search.
    farTimer_.cancel();
    farHits_.clear();
    farQuery_.clear();
    lastSeenID = lastID(in_.messages);
    newBelow = 0;
    showJumpDown = false;
    // A check queued for the old thread will do nothing when it runs, so the mark is lifted to let
    // the new thread queue its own.
    mentionCheckQueued = false;
    prepare();
    queueMentionCheck();
  }
}

void ConversationState::remove() {
  if (!created_ || removed_) return;
  // Set before the rest, so a callback that comes back in during the clean-up finds the pane
  // already removed.
  removed_ = true;
  pinFlashTimer_.cancel();
  farTimer_.cancel();
  highlightTimers_.clear();
  if (in_.hooks && in_.hooks->conversation == host_.pane) in_.hooks->conversation = nullptr;
  if (drops_) drops_->stop(this);
  if (in_.dust) in_.dust->detach(this);
  disconnect(draftConnection_);
  disconnect(caretConnection_);
}

void ConversationState::watchDraft() {
  // Dropping the old connections first keeps one pair at most, however often the draft is
  // replaced. With no draft, none remain.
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
  repaint();
  // The search may be closed again before the frame is done, so the flag is read once more before
  // the focus moves.
  afterFrameSameThread([this] {
    if (searching && host_.focusSearch) host_.focusSearch();
  });
}

void ConversationState::closeSearch() {
  if (removed_) return;
  farTimer_.cancel();
  farHits_.clear();
  farQuery_.clear();
  searching = false;
  hits.clear();
  hitIndex = 0;
  hitID.reset();
  searchText.clear();
  prepare();
  repaint();
  // Has to follow the reset of searching, because the composer is not focused while a search is
  // open.
  focusComposerSoon();
}

// Local matching and the check for outdated server answers both use this form, so " Foo " and
// "foo" are the same query.
QString ConversationState::query() const { return searchText.trimmed().toLower(); }

// Loaded messages are searched at once and the server later. The jump goes to the hit that was
// current if it still matches, otherwise to the first one.
void ConversationState::setSearchQuery(const QString& text) {
  if (removed_ || !searching || text == searchText) return;
  searchText = text;
  recompute();
  repaint();
  if (!hits.isEmpty()) jumpTo(hits[hitIndex]);
  searchFarSoon();
}

// The query must already be lower case and not empty, since an empty one is contained in every
// text; recompute() sees to both. The sender's name counts too, so a query found in a name matches
// that person's messages whatever their text.
bool ConversationState::matchesQuery(const TextMessage& m, const QString& q) const {
  static const QStringList never = {QStringLiteral("react"), QStringLiteral("typing"), QStringLiteral("group_join")};
  if (never.contains(m.serviceKind)) return false;
  QString searched;
  if (m.serviceKind == QLatin1String("ttl")) {
    searched = zk_style::ttlLine(m.text);
  } else if (m.isMedia()) {
    searched = m.mediaLabel() + QLatin1Char(' ') + m.mediaName;
  } else {
    searched = m.text;
  }
  if (searched.toLower().contains(q)) return true;
  const auto face = in_.faces.constFind(m.sendID);
  return face != in_.faces.constEnd() && face->name.toLower().contains(q);
}

void ConversationState::recompute() {
  const QString q = query();
  QStringList next;
  if (!q.isEmpty()) {
    bool hasCreate = false;
    // The ids of all loaded messages, matching or not. A server hit for one of them is left out
    // below, so the local test decides about everything in memory.
    QSet<QString> held;
    for (const TextMessage& m : in_.messages) {
      hasCreate = hasCreate || m.serviceKind == QLatin1String("create");
      held.insert(m.id);
    }
    // Walks backwards so the newest match comes first; server hits are appended after the local
    // ones.
    for (auto it = in_.messages.crbegin(); it != in_.messages.crend(); ++it) {
      if (home_page::shownInChat(*it, in_.messages, hasCreate) && matchesQuery(*it, q)) next << it->id;
    }
    // Server hits stay stored while the user types on, and join the list only when they answer
    // exactly this query.
    if (farQuery_ == q) {
      const QSet<QString> local(next.cbegin(), next.cend());
      for (const MessageHit& hit : farHits_) {
        if (!local.contains(hit.clientMsgID) && !held.contains(hit.clientMsgID) && !next.contains(hit.clientMsgID)) {
          next << hit.clientMsgID;
        }
      }
    }
  }
  // The selection is kept by id, because positions shift. With hits c, b, a and b selected at
  // index 1, a new match d gives d, c, b, a and the index becomes 2.
  std::optional<QString> current;
  if (!hits.isEmpty()) current = hits[std::clamp(hitIndex, 0, static_cast<int>(hits.size()) - 1)];
  hits = next;
  if (hits.isEmpty()) {
    hitIndex = 0;
    hitID.reset();
    return;
  }
  const qsizetype at = current ? hits.indexOf(*current) : -1;
  // A hit that no longer matches hands the selection to the first one.
  hitIndex = at < 0 ? 0 : static_cast<int>(at);
  hitID = hits[hitIndex];
}

// Each keystroke restarts the 400 ms wait, so quick typing leads to one request. Cancelling comes
// before the empty check, so clearing the field also stops a request that was still waiting.
void ConversationState::searchFarSoon() {
  farTimer_.cancel();
  const QString q = query();
  if (q.isEmpty() || !in_.onSearchServer) return;
  farTimer_ = timers_.singleShot(400ms, [this, q] { askFar(q).then([] {}); });
}

bool ConversationState::ofOpenThread(const MessageHit& hit) const {
  return !in_.threadKey.isEmpty() && conversation_id::threadKey(hit.conversationID, in_.myID) == in_.threadKey;
}

QCoro::Task<> ConversationState::askFar(QString q) {
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  // A copy of the callback, since update() may replace in_ while the answer is awaited.
  const auto search = in_.onSearchServer;
  QList<MessageHit> answer;
  try {
    auto got = co_await search(q);
    answer = std::move(got);
  } catch (...) {
    // A failed search has no hits; the local ones stand alone.
  }
  if (!self || self->removed_ || !self->searching) co_return;
  // An answer for an older query, or asked in another thread, is dropped.
  if (self->query() != q || self->in_.threadKey != key) co_return;
  const bool wasEmpty = self->hits.isEmpty();
  self->farQuery_ = q;
  self->farHits_.clear();
  QSet<QString> seen;
  for (const MessageHit& hit : answer) {
    // Hits without an id, repeated hits and hits from other conversations are skipped, as the
    // answer need not be limited to this thread.
    if (hit.clientMsgID.isEmpty() || seen.contains(hit.clientMsgID) || !self->ofOpenThread(hit)) continue;
    seen.insert(hit.clientMsgID);
    self->farHits_ << hit;
  }
  self->recompute();
  self->repaint();
  // Jumps only when there was nothing to show before, so a late answer does not pull the user away
  // from a local hit.
  if (wasEmpty && !self->hits.isEmpty()) self->jumpTo(self->hits[self->hitIndex]);
}

// Stepping stops at both ends and does not wrap around. Since the newest hit comes first, a
// positive delta leads to older loaded messages.
void ConversationState::stepHit(int delta) {
  const int i = hitIndex + delta;
  if (i < 0 || i >= hits.size()) return;
  hitIndex = i;
  repaint();
  jumpTo(hits[i]);
}

// ------------------------------------------------------- history window

bool ConversationState::visibleMessage(const TextMessage& message) const {
  // The filter also wants to know whether the thread holds a "create" message anywhere, so each
  // call scans the whole list.
  bool hasCreate = false;
  for (const TextMessage& m : in_.messages) hasCreate = hasCreate || m.serviceKind == QLatin1String("create");
  return home_page::shownInChat(message, in_.messages, hasCreate);
}

namespace {

// The loaded seqs (above 0) of a thread, ascending and distinct.
QList<qint64> loadedSeqs(const QList<TextMessage>& thread) {
  QList<qint64> out;
  for (const TextMessage& m : thread) {
    if (m.seq > 0) out << m.seq;
  }
  // Sorting comes first because std::unique only removes equal neighbours.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Where the run of loaded seqs without a gap down from the highest starts.
qint64 newestRunStart(const QList<qint64>& seqs) {
  // The list must not be empty; both callers check that. For 3, 4, 8, 9, 10 the walk goes down
  // from 10 and stops at 8, as 7 is not there.
  qsizetype i = seqs.size() - 1;
  while (i > 0 && seqs[i - 1] == seqs[i] - 1) --i;
  return seqs[i];
}

}  // namespace

void ConversationState::armSlice(const QString& id) {
  const auto target = std::find_if(in_.messages.cbegin(), in_.messages.cend(), [&](const TextMessage& m) { return m.id == id; });
  const QList<qint64> seqs = loadedSeqs(in_.messages);
  // No slice is needed when the target already belongs to the newest unbroken run, and none can be
  // made without a target that has a seq.
  if (target == in_.messages.cend() || target->seq <= 0 || seqs.isEmpty() || target->seq >= newestRunStart(seqs)) {
    sliceLo.reset();
    sliceHi.reset();
  } else {
    // The slice reaches 30 seqs to each side and never below 1. With 40 to 60 and 200 to 300
    // loaded, target 50 gives 20 to 80, target 250 gives no slice.
    sliceLo = target->seq > 30 ? target->seq - 30 : 1;
    sliceHi = target->seq + 30;
    growSlice();
  }
  prepare();
}

// Stretches both ends over neighbouring loaded seqs and drops the slice once it meets the newest
// run. With a slice of 20 to 80, loading 81 to 199 next to 200 to 300 moves the upper end to 300,
// and the newest run now starts at 81, so the slice is cleared.
void ConversationState::growSlice() {
  if (!sliceLo || !sliceHi) return;
  const QList<qint64> seqs = loadedSeqs(in_.messages);
  if (seqs.isEmpty()) return;
  const QSet<qint64> loaded(seqs.cbegin(), seqs.cend());
  while (loaded.contains(*sliceLo - 1)) --*sliceLo;
  while (loaded.contains(*sliceHi + 1)) ++*sliceHi;
  if (*sliceHi + 1 >= newestRunStart(seqs)) {
    sliceLo.reset();
    sliceHi.reset();
  }
}

void ConversationState::onHistoryEdge() {
  if (removed_ || loadingEdge || !host_.scroll || !in_.onLoadNeighbor) return;
  const std::optional<ScrollMetrics> at = host_.scroll();
  // Offset 0 is the newest end and maxOffset the oldest. A position beyond the oldest end, as
  // during overscroll, does not start a load.
  if (!at || at->offset > at->maxOffset + 0.5) return;
  // Runs on every scroll step: the ends of the rows' seqs in one pass.
  qint64 lowest = 0, highest = 0, newest = 0;
  for (const TextMessage& m : shown_) {
    if (m.seq <= 0) continue;
    lowest = lowest == 0 ? m.seq : std::min(lowest, m.seq);
    highest = std::max(highest, m.seq);
  }
  if (highest == 0) return;
  for (const TextMessage& m : in_.messages) newest = std::max(newest, m.seq);
  // With a maxOffset of 1000, older messages are asked for above offset 720. Content that barely
  // scrolls, 48 or less, asks for nothing.
  const bool older = !noOlder && at->maxOffset > 48 && at->offset > at->maxOffset - 280;
  // Newer messages can be missing only inside a slice, and only while something loaded has a
  // higher seq than the rows shown.
  const bool newer = sliceLo && sliceHi && highest < newest && at->offset < 96;
  if (!older && !newer) return;
  // Scrolling calls this again and again, so the mark must be set before the request starts to
  // keep it to one at a time.
  loadingEdge = true;
  // Newer rows come in at the offset 0 end and would shift what the user is reading, so a row is
  // remembered to put back. Older rows join at the far end and need no anchor.
  if (!older) rememberAnchor();
  loadEdge(older ? lowest : highest, older).then([] {});
}

QCoro::Task<> ConversationState::loadEdge(qint64 seq, bool older) {
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  const auto load = in_.onLoadNeighbor;
  // Here 0 for an older load means the start of history is reached, and 1 for a newer load means
  // the anchor is to be restored. A failure counts as 2, which does neither, so a later scroll can
  // ask again.
  int answer = 2;
  try {
    const int got = co_await load(seq, older);
    answer = got;
  } catch (...) {
    answer = 2;
  }
  if (!self || self->removed_) co_return;
  self->loadingEdge = false;
  // Asked for another thread: only the in-flight mark was this pane's.
  if (self->in_.threadKey != key) co_return;
  if (older && answer == 0) self->noOlder = true;
  if (older || answer != 1) {
    self->anchorID.reset();
    self->anchorY.reset();
    co_return;
  }
  // The new rows have no place before the next frame, so the shift can only be measured after it.
  self->afterFrameSameThread([self] { self->restoreAnchor(); });
}

void ConversationState::rememberAnchor() {
  anchorID.reset();
  anchorY.reset();
  if (!host_.scroll || !host_.scroll() || !host_.placedRows) return;
  // Takes the row whose top is nearest the middle of the view. With a viewport of 600 and tops at
  // 120, 280 and 410, the distances to 300 are 180, 20 and 110, so the second row is kept.
  const double middle = host_.scroll()->viewport / 2;
  std::optional<double> best;
  for (const PlacedRow& row : host_.placedRows()) {
    const double distance = std::abs(row.top - middle);
    if (best && distance >= *best) continue;
    best = distance;
    anchorID = row.id;
    anchorY = row.top;
  }
}

void ConversationState::restoreAnchor() {
  // Taking the values out clears them, so an anchor is used once even if the row is not found.
  const std::optional<QString> id = std::exchange(anchorID, std::nullopt);
  const std::optional<double> y = std::exchange(anchorY, std::nullopt);
  if (!id || !y || !host_.scroll || !host_.scroll() || !host_.placedRows || !host_.scrollBy) return;
  for (const PlacedRow& row : host_.placedRows()) {
    if (row.id != *id) continue;
    // A row remembered at 280 and now at 430 gives 150, so the view scrolls by -150. Shifts under
    // one unit are ignored.
    const double d = row.top - *y;
    // Moving the row up by d brings newer rows in: toward offset 0.
    if (std::abs(d) >= 1) host_.scrollBy(-d);
    return;
  }
}

bool ConversationState::scrolledUp() const {
  // Inside a slice the offset may be 0 while newer messages exist beyond it, so a slice always
  // counts as scrolled up.
  if (sliceLo && sliceHi) return true;
  if (!host_.scroll) return false;
  const std::optional<ScrollMetrics> at = host_.scroll();
  return at && at->offset > 160;
}

void ConversationState::onScrolled() {
  if (removed_) return;
  const bool up = scrolledUp();
  // Repaints only when the button changes or a count of new messages has to be cleared at the
  // bottom, not on every scroll step.
  if (up != showJumpDown || (!up && newBelow > 0)) {
    showJumpDown = up;
    if (!up) newBelow = 0;
    repaint();
  }
  queueMentionCheck();
}

void ConversationState::goBottom() {
  if (removed_) return;
  // Offset 0 of a slice is not the end of the thread. The slice goes first, and the scroll waits
  // until the full rows are laid out.
  if (sliceLo || sliceHi) {
    sliceLo.reset();
    sliceHi.reset();
    prepare();
    repaint();
    afterFrameSameThread([this] { goBottomRest(); });
    return;
  }
  goBottomRest();
}

void ConversationState::goBottomRest() {
  if (removed_ || !host_.scroll) return;
  const std::optional<ScrollMetrics> at = host_.scroll();
  if (!at) return;
  newBelow = 0;
  showJumpDown = false;
  repaint();
  // From far away the view first jumps to one viewport above the end, so the animation stays
  // short. With a viewport of 600, offset 5000 jumps to 600 first, while 1500 is animated all the
  // way.
  if (at->offset > 3 * at->viewport && host_.jumpToOffset) host_.jumpToOffset(at->viewport);
  if (host_.animateToOffset) host_.animateToOffset(0, 260, {});
}

// ------------------------------------------------------------ jumps

void ConversationState::jumpTo(const QString& id) {
  if (removed_) return;
  emit jumping(id);
  QString reveal = id;
  const auto row = std::find_if(shown_.cbegin(), shown_.cend(), [&](const TextMessage& m) { return m.id == id; });
  // A message of an album is replaced by the first shown message of the same album, and that id is
  // the one revealed.
  if (row != shown_.cend() && !row->mediaAlbumID.isEmpty()) {
    for (const TextMessage& m : shown_) {
      if (m.mediaAlbumID == row->mediaAlbumID) {
        reveal = m.id;
        break;
      }
    }
  }
  const bool found = std::any_of(shown_.cbegin(), shown_.cend(), [&](const TextMessage& m) { return m.id == reveal; });
  // A hit known only from the server has to be loaded before there is a row to go to. Anything
  // else not among the rows ends in the notice of finishJump().
  if (!found) {
    const auto far = std::find_if(farHits_.cbegin(), farHits_.cend(), [&](const MessageHit& h) { return h.clientMsgID == reveal; });
    if (far != farHits_.cend() && ofOpenThread(*far) && in_.onLoadHit) {
      loadHitThenJump(*far, reveal).then([] {});
      return;
    }
  }
  finishJump(reveal);
}

QCoro::Task<> ConversationState::loadHitThenJump(MessageHit hit, QString reveal) {
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  const auto load = in_.onLoadHit;
  bool loaded = false;
  try {
    const bool got = co_await load(hit);
    loaded = got;
  } catch (...) {
    loaded = false;
  }
  if (!self || self->removed_ || self->in_.threadKey != key) co_return;
  if (!loaded) {
    self->toastJump();
    co_return;
  }
  // finishJump() looks in shown_, which gets the loaded message through update(), so it waits for
  // a frame.
  self->afterFrameSameThread([self, reveal] { self->finishJump(reveal); });
}

// Tries the offset given by the layout first, then probes around that place, and shows a notice if
// the row never appears.
void ConversationState::finishJump(const QString& reveal) {
  if (removed_) return;
  const bool found = std::any_of(shown_.cbegin(), shown_.cend(), [&](const TextMessage& m) { return m.id == reveal; });
  if (found) {
    // The layout knows where the row lies, within the heights it has not
    // measured yet; the probe below covers what that misses.
    if (host_.offsetOfRow && host_.jumpToOffset) {
      if (const std::optional<double> o = host_.offsetOfRow(reveal)) host_.jumpToOffset(*o);
    }
    if (revealJumped(reveal)) return;
    const std::optional<ScrollMetrics> at = host_.scroll ? host_.scroll() : std::nullopt;
    if (at && host_.jumpToOffset) {
      // Probes in turn on both sides, always measured from the same start. With a viewport of 600
      // the steps are +420, -420, +840, -840 and so on up to 10080. Steps of 0.7 viewport overlap,
      // so a row between two stops is not skipped.
      for (int k = 1; k <= 24; ++k) {
        for (const double sign : {1.0, -1.0}) {
          host_.jumpToOffset(std::clamp(at->offset + sign * 0.7 * at->viewport * k, 0.0, at->maxOffset));
          if (revealJumped(reveal)) return;
        }
      }
    }
  }
  toastJump();
}

// False means the row is not laid out at the moment, which tells finishJump() to keep probing.
// True means the reveal has begun; the highlight's 1.5 seconds start when the host reports back.
bool ConversationState::revealJumped(const QString& id) {
  if (removed_ || !host_.placedRows || !host_.revealRow) return false;
  const QList<PlacedRow> placed = host_.placedRows();
  if (std::none_of(placed.cbegin(), placed.cend(), [&](const PlacedRow& r) { return r.id == id; })) return false;
  hitID = id;
  jumpedID = id;
  repaint();
  QPointer<ConversationState> self(this);
  host_.revealRow(id, [self, id] {
    if (!self || self->removed_) return;
    // Finished timers are cleared out so the list does not grow with each jump. Running ones stay,
    // as each ends the highlight of its own row.
    for (auto it = self->highlightTimers_.begin(); it != self->highlightTimers_.end();) {
      it = it->active() ? std::next(it) : self->highlightTimers_.erase(it);
    }
    self->highlightTimers_.push_back(self->timers_.singleShot(1500ms, [self, id] {
      if (!self || self->removed_) return;
      bool changed = false;
      // The id is compared because a later jump may have marked another row, whose highlight must
      // not be cut short. The hit list and its index stay, so stepping goes on from the same
      // place.
      if (self->hitID == id) {
        self->hitID.reset();
        changed = true;
      }
      if (self->jumpedID == id) {
        self->jumpedID.reset();
        changed = true;
      }
      if (changed) self->repaint();
    }));
  });
  return true;
}

void ConversationState::toastJump() {
  if (!removed_ && host_.toast) host_.toast(l10n::L(QStringLiteral("这条内容不在当前记录里")));
}

void ConversationState::jumpToQuote(const TextMessage& message) {
  if (removed_) return;
  const QString q = message.quoteMsgID;
  // Quotes of announcements and channel posts have no message in this thread to jump to, so they
  // are sorted out first and opened through their own callbacks.
  if (q.startsWith(QLatin1String("ann:")) ||
      (message.quoteName.contains(l10n::L(QStringLiteral("官方公告"))) &&
       message.quoteText == l10n::L(QStringLiteral("查看详情")))) {
    conversation_inputs::invoke(in_.onOpenAnnounce, q.isEmpty() ? QStringLiteral("welcome") : q);
    return;
  }
  if (q.startsWith(QLatin1String("chp:"))) {
    conversation_inputs::invoke(in_.onOpenChannelQuote, q);
    return;
  }
  if (message.quoteText.isEmpty()) return;
  std::optional<TextMessage> quoted;
  if (!q.isEmpty()) {
    for (const TextMessage& m : in_.messages) {
      if (m.id == q) {
        quoted = m;
        break;
      }
    }
    if (!quoted) return;
  } else {
    // Without an id the newest message with the same text is taken, compared both as plain text
    // and as the label a quote would show.
    for (auto it = in_.messages.crbegin(); it != in_.messages.crend(); ++it) {
      if (it->text == message.quoteText || chat_lines::quoteLabel(*it) == message.quoteText) {
        quoted = *it;
        break;
      }
    }
  }
  if (!quoted) {
    if (host_.toast) host_.toast(l10n::L(QStringLiteral("原消息不在当前记录里")));
    return;
  }
  const QString id = quoted->id;
  // The slice is moved around the message first, so the row is there after the frame. A message
  // without a seq cannot anchor a slice and is looked up among the present rows.
  if (quoted->seq > 0) {
    armSlice(id);
    repaint();
    afterFrameSameThread([this, id] { jumpTo(id); });
    return;
  }
  jumpTo(id);
}

void ConversationState::nextMention() {
  if (removed_ || in_.unreadMentions.isEmpty()) return;
  // Copied before the callback, which may bring in new inputs with a shorter list.
  const QString id = in_.unreadMentions.first();
  QPointer<ConversationState> self(this);
  conversation_inputs::invoke(in_.onSeeMention, id);
  if (!self || removed_) return;
  armSlice(id);
  repaint();
  afterFrameSameThread([this, id] { jumpTo(id); });
}

void ConversationState::checkMentionsInView() {
  if (removed_ || in_.unreadMentions.isEmpty() || !in_.onSeeMention || !host_.scroll || !host_.placedRows) return;
  const std::optional<ScrollMetrics> at = host_.scroll();
  if (!at || at->viewport <= 0) return;
  QHash<QString, PlacedRow> boxes;
  for (const PlacedRow& row : host_.placedRows()) boxes.insert(row.id, row);
  // A copy, and the callbacks run only after the scan, because each may replace the inputs or
  // remove the pane.
  const QStringList mentions = in_.unreadMentions;
  QStringList seen;
  for (const QString& id : mentions) {
    const auto box = boxes.constFind(id);
    if (box == boxes.constEnd() || box->height <= 0) continue;
    // More than 16 units of the row must be in view. With a viewport of 600, a row at -30 with
    // height 50 counts as seen, since 20 of it shows, and a row starting at 590 does not.
    if (box->top + box->height > 16 && box->top < at->viewport - 16) seen << id;
  }
  QPointer<ConversationState> self(this);
  for (const QString& id : seen) {
    conversation_inputs::invoke(in_.onSeeMention, id);
    if (!self || removed_) return;
  }
}

// ------------------------------------------------------------ pin bar

int ConversationState::shownPin() const {
  // Gives -1 when there are no pins, and the last pin when none was chosen.
  if (in_.pins.isEmpty()) return -1;
  const int last = static_cast<int>(in_.pins.size()) - 1;
  return pinIndex ? std::clamp(*pinIndex, 0, last) : last;
}

void ConversationState::tapPin() {
  const int shown = shownPin();
  if (removed_ || shown < 0) return;
  const GroupPin pin = in_.pins[shown];
  // Counted before the callback, which may change the pins.
  const int count = static_cast<int>(in_.pins.size());
  QPointer<ConversationState> self(this);
  conversation_inputs::invoke(in_.onOpenPinned, pin);
  if (!self || removed_ || count < 2) return;
  // Each tap moves to the pin before and from the first back to the last: with three pins the
  // order is 2, 1, 0, 2.
  if (shown == 0) {
    pinIndex.reset();
  } else {
    pinIndex = shown - 1;
  }
  repaint();
}

void ConversationState::choosePin(const QString& id) {
  if (removed_) return;
  // If the id is not among the pins, the bar falls back to the last one.
  pinIndex.reset();
  for (qsizetype i = 0; i < in_.pins.size(); ++i) {
    if (in_.pins[i].id == id) pinIndex = static_cast<int>(i);
  }
  repaint();
  jumpTo(id);
}

// Reactions and edits are indexed from all loaded messages, not just the slice, so one that lies
// outside it still reaches its row. Values given for a channel replace the computed ones.
void ConversationState::prepare() {
  shown_ = chat_rows::windowed(in_.messages, sliceLo, sliceHi, searching);
  reactions_ = in_.channelChips ? *in_.channelChips
                                : chat_rows::indexReactions(in_.messages, in_.reactionsAllowed, in_.myID, in_.faces);
  edited_ = in_.channelEdited ? *in_.channelEdited : chat_rows::indexEdited(in_.messages);
}

void ConversationState::flashPin(const QString& mark) {
  // Only the part before the bar is the id: "m7|3" flashes pin m7. update() compares the whole
  // mark, so a different ending lets the same pin flash again.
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
  // One check per frame is enough however many scroll steps ask for it, and none is queued when
  // there is nothing to report or no one to tell.
  if (mentionCheckQueued || !host_.afterFrame || in_.unreadMentions.isEmpty() || !in_.onSeeMention) return;
  mentionCheckQueued = true;
  QPointer<ConversationState> self(this);
  const QString key = in_.threadKey;
  host_.afterFrame([self, key] {
    if (!self || self->removed_) return;
    self->mentionCheckQueued = false;
    if (self->in_.threadKey == key) self->checkMentionsInView();
  });
}

void ConversationState::noteArrivals() {
  if (in_.messages.isEmpty()) return;
  const QString newest = in_.messages.last().id;
  if (lastSeenID == newest) return;
  const std::optional<QString> old = std::exchange(lastSeenID, newest);
  if (!old) return;
  // Arrivals start after the last message seen: with a, b, c, d and b seen, c and d are new. If
  // that message is no longer loaded, only the newest one counts.
  qsizetype from = in_.messages.size() - 1;
  for (qsizetype i = in_.messages.size() - 1; i >= 0; --i) {
    if (in_.messages[i].id == *old) {
      from = i + 1;
      break;
    }
  }
  QSet<QString> rows;
  for (const TextMessage& m : shown_) rows.insert(m.id);
  bool mineNow = false;
  int others = 0;
  for (qsizetype i = from; i < in_.messages.size(); ++i) {
    const TextMessage& m = in_.messages[i];
    // Service messages and messages without a row do not count.
    if (!rows.contains(m.id) || !m.serviceKind.isEmpty()) continue;
    if (m.sendID == in_.myID) {
      // An own message from before the pane was opened may turn up late; it must not move the
      // view.
      mineNow = mineNow || m.sendTime >= openedAt;
    } else {
      ++others;
    }
  }
  // The user's own new message takes the view to the bottom, so the count for the jump button is
  // not needed then.
  if (mineNow) {
    afterFrameSameThread([this] { goBottom(); });
    return;
  }
  if (others > 0 && scrolledUp()) {
    newBelow += others;
    showJumpDown = true;
  }
}

// Runs the step after the next frame, provided the pane still exists and shows the thread it was
// queued in. Without a frame callback from the host the step is dropped, not run at once.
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
  // Each callback below may remove or destroy this object, so that is checked after every one
  // before a member is touched.
  QPointer<ConversationState> self(this);
  conversation_inputs::invoke(in_.onDraftChanged, text);
  if (!self || removed_) return;
  conversation_inputs::invoke(in_.onTyping);
  if (!self || removed_) return;
  const std::optional<mention_book::Token> token = mentionToken();
  // Start and query together identify the token: "hey @an" gives "4:an". The highlight goes back
  // to the first row only when this changes.
  const QString key = token ? QString::number(token->start) + QLatin1Char(':') + token->query : QString();
  if (key != tokenKey) {
    if (token) conversation_inputs::invoke(in_.onLoadMentionPool);
    if (!self || removed_) return;
    tokenKey = key;
    mentionIndex = 0;
    // A panel closed by the user stays closed while typing goes on in the same token, and may open
    // again for one that starts elsewhere.
    if (!token || token->start != mentionClosedAt) mentionClosedAt = -1;
    if (host_.mentionScroll && host_.mentionScroll() && host_.scrollMentions) host_.scrollMentions(0);
  }
  repaint();
}

bool ConversationState::recentlySent() const { return timers_.nowMs() - lastSendAt < composer_keys::kSendEcho; }

// Returns true when the key was used here and the field should not handle it. The state the
// decision depends on is filled in first; the choice itself is made by actionFor().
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
      // The time is noted so that a newline the same key press still puts into the field is
      // dropped by keepEdit() instead of sending the message.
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
      // Called through a copy, as the handler may lead to an update that replaces in_ while it
      // runs.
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
  // Returning false tells the field to refuse the edit. That happens only for a bare newline typed
  // without a modifier, which means send.
  if (modifierHeld) return true;
  if (!composer_keys::bareNewline(before, after, caret)) return true;
  // Right after a send by key the newline is just its echo: it is refused without sending a second
  // time.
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
  // The draft must not be null; callers check it. Replaces the selection: "hello" with 1 to 3
  // selected and "XY" inserted becomes "hXYlo" with the caret at 3.
  MentionDraft* draft = in_.draft;
  const QString old = draft->text();
  int start = draft->selectionStart();
  int end = draft->selectionEnd();
  // A selection outside the text is ignored and the new text goes to the end.
  if (start < 0 || end < 0 || start > old.size() || end > old.size()) {
    start = end = static_cast<int>(old.size());
  }
  if (start > end) std::swap(start, end);
  const int caret = start + static_cast<int>(text.size());
  draft->setText(old.left(start) + text + old.mid(end), caret, caret);
}

// False leaves the typed text to the caller, which is the case during a search or a recording, or
// without a composer on screen.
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

// Tells whether there was a search to close, so the caller can use the key for something else if
// not.
bool ConversationState::deskEscape() {
  if (removed_ || !searching) return false;
  closeSearch();
  return true;
}

QCoro::Task<> ConversationState::pasteDesktop() {
  QPointer<ConversationState> self(this);
  QList<PickedFile> files;
  // The local pointer keeps the inbox alive while its answer is awaited. Files take priority; the
  // clipboard's text is used only when there are none.
  if (const std::shared_ptr<DesktopInbox> drops = drops_) files = co_await drops->pasted();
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
  // Mentions exist only in groups with someone to mention, so elsewhere an @ stays plain text.
  if (!in_.isGroup || in_.mentionPool.isEmpty() || !in_.draft) return std::nullopt;
  return mention_book::token(in_.draft->text(), in_.draft->selectionStart(), in_.draft->selectionEnd());
}

QList<Mention> ConversationState::visibleMentions() const {
  const std::optional<mention_book::Token> token = mentionToken();
  // No rows means no panel: that is the case without a token, after the user closed it, without
  // focus in the composer, and during a recording or with a voice draft.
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
  // The index may be left over from a longer list: 5 with three rows gives 2.
  return std::clamp(mentionIndex, 0, count - 1);
}

void ConversationState::pickMention(const Mention& m) {
  const std::optional<mention_book::Token> token = mentionToken();
  if (!token || !in_.draft) return;
  const QString old = in_.draft->text();
  // Replaces everything from the @ to the caret. In "hey @an" with the caret at 7, picking the
  // label Anna gives "hey @Anna " and puts the caret at 10, after the space.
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
  // Scrolling waits for the frame and reads the index then, so after several quick moves it
  // follows the latest one.
  afterFrameSameThread([this] {
    if (!host_.mentionScroll || !host_.scrollMentions) return;
    const auto scroll = host_.mentionScroll();
    if (!scroll) return;
    const double next = mention_book::scrollFor(mentionIndex, scroll->first, scroll->second);
    if (next != scroll->first) host_.scrollMentions(next);
  });
}

void ConversationState::hoverMention(int row) {
  // Mouse moves within one row do not repaint.
  if (row == mentionIndex) return;
  mentionIndex = row;
  repaint();
}
