#pragma once

#include <functional>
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

// The pane's own state, kept across the home state's repaints and across
// thread switches: the search, the history window, the pin bar, the
// mention suggestions and the arrivals below the fold. It owns no account
// data; it applies the rules for a new set of inputs and tells its view
// what to do through `PaneHost`.
class ConversationState : public QObject {
  Q_OBJECT

 public:
  // What the state asks of the view that shows it.
  struct PaneHost {
    ChatPane* pane = nullptr;
    DustRelay::Routine disintegrate;
    // Runs `step` once the next frame is laid out.
    std::function<void(std::function<void()> step)> afterFrame;
    std::function<void()> focusComposer;
    std::function<void()> focusSearch;
    std::function<void()> repaint;
    // The list's part of a jump and of the history window; later parts of
    // the list fill these in.
    std::function<void(const QString& id)> armSlice;
    std::function<void(const QString& id)> jumpTo;
    std::function<void()> checkMentions;
    std::function<void()> noteArrivals;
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

  bool pinFlashRunning() const { return pinFlashTimer_.active(); }
  bool created() const { return created_; }

 private:
  void prepare();
  void flashPin(const QString& mark);
  void queueMentionCheck();
  void noteArrivals();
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
  bool created_ = false;
  bool removed_ = false;
  QList<TextMessage> shown_;
  QHash<QString, QList<ReactionChip>> reactions_;
  QSet<QString> edited_;
  QMetaObject::Connection draftConnection_;
  QMetaObject::Connection caretConnection_;
  TimerHandle pinFlashTimer_;
};

namespace conversation_state {

// Two pin lists are the same when they name the same messages in order.
bool samePins(const QList<GroupPin>& a, const QList<GroupPin>& b);

}  // namespace conversation_state
