#pragma once

#include <optional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "home/session/turn_fields.h"

// What the account's incoming traffic left for later in this session: work
// staging asked for (a reload, conversations to clear on the server), the
// last reaction and pin edit the open chat shows a flash of, how far back
// history was pulled, and the activity told to the service. Nothing of it
// is saved.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class TrafficStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Asked = 1 << 0,      // the reload and the wipes staging asked for
    Flashes = 1 << 1,    // the reaction burst and the pin edit marks
    History = 1 << 2,    // the floors of the pulls of older messages
    Activity = 1 << 3,   // input, the desktop activity and the presence target
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  explicit TrafficStore(QObject* parent = nullptr);

  // ---- work staging asks for, done once the staging is over
  void askReload() { assign(&Fields::reloadWanted, true); }
  // Whether a reload was asked; the ask is taken.
  bool takeReload();
  // A conversation to clear on the server.
  void addWipe(const QString& conversationID);
  bool wipesWaiting() const { return !now().pendingWipes.isEmpty(); }
  // The conversations waiting to be cleared; none wait afterwards.
  QSet<QString> takeWipes();

  // ---- what the open chat flashes
  // "<message ID>|<emoji>" of the last reaction someone else sent, and when.
  const QString& lastReaction() const { return now().lastReaction; }
  qint64 lastReactionAt() const { return now().lastReactionAt; }
  void noteReaction(const QString& target, const QString& emoji, qint64 at);
  // "<message ID>|<n>" of the last edit of a thread's latest pin: a new
  // value each time, so the same pin edited twice flashes twice.
  QString pinEditMark(const QString& threadKey) const { return now().pinEditMarks.value(threadKey); }
  void notePinEdit(const QString& threadKey, const QString& target);

  // ---- history: the lowest sequence pulled of a conversation
  qint64 olderFloor(const QString& conversationID, qint64 otherwise) const {
    return now().olderFloor.value(conversationID, otherwise);
  }
  void setOlderFloor(const QString& conversationID, qint64 seq);
  void dropOlderFloor(const QString& conversationID);

  // ---- activity
  qint64 lastInputAt() const { return now().lastInputAt; }
  void noteInput(qint64 at) { assign(&Fields::lastInputAt, at); }
  // Whether desktop activity was last told active.
  bool deskActive() const { return now().deskActive; }
  void setDeskActive(bool active) { assign(&Fields::deskActive, active); }
  // The peer last told "here".
  const std::optional<QString>& hereTarget() const { return now().hereTarget; }
  void setHereTarget(std::optional<QString> peer) { assign(&Fields::hereTarget, std::move(peer)); }

 signals:
  void changed(TrafficStore::Parts parts);

 private:
  struct Fields {
    bool reloadWanted = false;
    QSet<QString> pendingWipes;
    QString lastReaction;
    qint64 lastReactionAt = 0;
    QHash<QString, QString> pinEditMarks;
    int pinEditCounter = 0;
    QHash<QString, qint64> olderFloor;
    qint64 lastInputAt = 0;
    bool deskActive = false;
    std::optional<QString> hereTarget;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TrafficStore::Parts)
