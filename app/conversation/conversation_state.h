#pragma once

#include <functional>
#include <list>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "conversation/composer_keys.h"
#include "conversation/conversation_inputs.h"
#include "conversation/mention_book.h"
#include "core/clock.h"
#include "social/message_hit.h"

// The pane's own state, kept across the home state's repaints and across
// thread switches: the search, the history window, the pin bar, the
// mention suggestions and the arrivals below the fold. It owns no account
// data; it applies the rules for a new set of inputs and tells its view
// what to do through `PaneHost`.
class ConversationState : public QObject {
  Q_OBJECT

 signals:
  // A jump begins, for the pane's observers.
  void jumping(const QString& id);

 public:
  // What the state asks of the view that shows it.
  struct ScrollMetrics {
    double offset = 0;
    double maxOffset = 0;
    double viewport = 0;
  };
  struct PlacedRow {
    QString id;
    double top = 0;
    double height = 0;
  };
  struct PaneHost {
    ChatPane* pane = nullptr;
    DustRelay::Routine disintegrate;
    // Runs `step` once the next frame is laid out.
    std::function<void(std::function<void()> step)> afterFrame;
    std::function<void()> focusComposer;
    std::function<void()> focusSearch;
    std::function<void()> repaint;
    // The list, in its own terms: offsets count from the newest end (0
    // shows the newest row at the bottom edge) in logical pixels; boxes are
    // in the list's coordinates (0 its top edge). Without `scroll` the list
    // has no position yet.
    std::function<std::optional<ScrollMetrics>()> scroll;
    std::function<void(double offset)> jumpToOffset;
    // Positive: toward older rows.
    std::function<void(double delta)> scrollBy;
    // Eases to `offset` in `ms` with an ease-out cubic, then calls `done`.
    std::function<void(double offset, int ms, std::function<void()> done)> animateToOffset;
    // The rows laid out around the view, oldest first.
    std::function<QList<PlacedRow>()> placedRows;
    // The offset that brings a row's bottom edge to the list's bottom edge,
    // as far as the layout knows the heights; none when it is no row.
    std::function<std::optional<double>(const QString& id)> offsetOfRow;
    // Eases a laid-out row to 45 % of the free height from the bottom in
    // 320 ms, then calls `done`.
    std::function<void(const QString& id, std::function<void()> done)> revealRow;
    std::function<void(const QString& text)> toast;
    // The composer's field: whether it is on screen and whether it holds
    // the keyboard focus.
    std::function<bool()> composerAttached;
    std::function<bool()> composerFocused;
    // The mention panel's list: its offset and viewport height, or none
    // while it has no scroll position; and a jump to an offset.
    std::function<std::optional<std::pair<double, double>>()> mentionScroll;
    std::function<void(double offset)> scrollMentions;
  };

  explicit ConversationState(PaneHost host, TimerSource& timers = systemClock(), QObject* parent = nullptr);
  ~ConversationState() override;

  // The state comes into being with its first inputs.
  void create(ConversationInputs inputs);
  // The home state repainted with `next`.
  void update(ConversationInputs next);
  // The pane goes: everything the home state owns is handed back.
  void remove();

  const ConversationInputs& inputs() const { return in_; }

  // The rows, reaction chips and edited set of the current inputs,
  // computed once per change and shared by every row.
  const QList<TextMessage>& shown() const { return shown_; }
  const QHash<QString, QList<ReactionChip>>& reactions() const { return reactions_; }
  const QSet<QString>& edited() const { return edited_; }

  void openSearch();
  void closeSearch();
  // The query field changed.
  void setSearchQuery(const QString& text);
  // The query as it is compared: trimmed, lower-cased.
  QString query() const;
  void recompute();
  bool matchesQuery(const TextMessage& message, const QString& q) const;
  void stepHit(int delta);
  // The service's last answer for the query on screen, in answer order.
  const QList<MessageHit>& farHits() const { return farHits_; }
  bool farSearchPending() const { return farTimer_.active(); }

  // The history window and the list's position.
  bool visibleMessage(const TextMessage& message) const;
  void armSlice(const QString& id);
  void growSlice();
  void onHistoryEdge();
  void onScrolled();
  void rememberAnchor();
  void restoreAnchor();
  bool scrolledUp() const;
  void goBottom();

  // Jumps and unread mentions.
  void jumpTo(const QString& id);
  bool revealJumped(const QString& id);
  void jumpToQuote(const TextMessage& message);
  void nextMention();
  void checkMentionsInView();

  // The pin bar: the shown pin's index (the newest without a choice), a
  // tap on the bar, and a pin chosen from its list.
  int shownPin() const;
  void tapPin();
  void choosePin(const QString& id);

  // The composer's keys; true when handled, false to let the field have it.
  bool onComposerKey(const composer_keys::Key& key);
  // The filter over every edit of the composer text: false when the new
  // text must be dropped and the old one kept. A bare newline is dropped
  // and sends once, unless a key sent just before.
  bool keepEdit(const QString& before, const QString& after, int caret, bool modifierHeld);
  bool recentlySent() const;
  // Typing, paste and Escape routed from the window.
  bool deskType(const QString& text);
  void deskPaste();
  bool deskEscape();
  QCoro::Task<> pasteDesktop();

  std::optional<mention_book::Token> mentionToken() const;
  QList<Mention> visibleMentions() const;
  QList<Mention> mentionMatches(const QString& query) const;
  void pickMention(const Mention& m);
  void moveMention(int delta, int count);
  // The pointer entered a row of the panel.
  void hoverMention(int row);
  // The highlighted row, clamped to the panel's list.
  int mentionHighlight(int count) const;

  // The pane's own fields.
  bool dropHover = false;
  QString searchText;
  std::optional<QString> hitID;
  std::optional<QString> jumpedID;
  std::optional<QString> liftedID;
  std::optional<int> pinIndex;
  bool pinFlash = false;
  bool searching = false;
  int hitIndex = 0;
  QStringList hits;
  qint64 openedAt = 0;
  int mentionIndex = 0;
  QString tokenKey;
  int mentionClosedAt = -1;
  qint64 lastSendAt = -1'000'000;
  std::optional<QString> lastSeenID;
  int newBelow = 0;
  bool showJumpDown = false;
  bool mentionCheckQueued = false;
  bool loadingEdge = false;
  bool noOlder = false;
  std::optional<qint64> sliceLo, sliceHi;

  std::optional<QString> anchorID;
  std::optional<double> anchorY;

  bool pinFlashRunning() const { return pinFlashTimer_.active(); }
  bool created() const { return created_; }

 private:
  void prepare();
  void flashPin(const QString& mark);
  void queueMentionCheck();
  void noteArrivals();
  void searchFarSoon();
  QCoro::Task<> askFar(QString q);
  QCoro::Task<> loadEdge(qint64 seq, bool older);
  QCoro::Task<> loadHitThenJump(MessageHit hit, QString reveal);
  void finishJump(const QString& reveal);
  void toastJump();
  void goBottomRest();
  // The open thread's server conversation ID.
  bool ofOpenThread(const MessageHit& hit) const;
  // Runs `step` after the frame while this state lives and still shows the
  // thread it was asked for.
  void afterFrameSameThread(std::function<void()> step);
  void focusComposerSoon();
  void onDraft();
  void watchDraft();
  // Replaces the selection (the end without one) and puts the caret after.
  void insertAtCaret(const QString& text);
  void repaint();

  PaneHost host_;
  TimerSource& timers_;
  ConversationInputs in_;
  std::shared_ptr<DesktopInbox> drops_;
  bool created_ = false;
  bool removed_ = false;
  QList<TextMessage> shown_;
  QHash<QString, QList<ReactionChip>> reactions_;
  QSet<QString> edited_;
  QMetaObject::Connection draftConnection_;
  QMetaObject::Connection caretConnection_;
  TimerHandle pinFlashTimer_;
  QList<MessageHit> farHits_;
  QString farQuery_;
  TimerHandle farTimer_;
  std::list<TimerHandle> highlightTimers_;
};

namespace conversation_state {

// Two pin lists are the same when they name the same messages in order.
bool samePins(const QList<GroupPin>& a, const QList<GroupPin>& b);

}  // namespace conversation_state
