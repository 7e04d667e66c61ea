/*
 * Holds its state in `TurnFields`, which has to compare old and new values. Methods that change a
 * container therefore copy it, alter the copy and assign it whole. Work asked for piles up until a
 * `take` method hands it over and empties it, and `differing` sorts the changes of a turn into
 * parts.
 */
#include "home/session/traffic_store.h"

#include <tuple>

TrafficStore::TrafficStore(QObject* parent)
    : QObject(parent), fields_(this, [this](const Fields& heard, const Fields& now) {
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

bool TrafficStore::takeReload() { return assign(&Fields::reloadWanted, false); }

void TrafficStore::addWipe(const QString& conversationID) {
  if (now().pendingWipes.contains(conversationID)) return;
  QSet<QString> next = now().pendingWipes;
  next.insert(conversationID);
  assign(&Fields::pendingWipes, std::move(next));
}

QSet<QString> TrafficStore::takeWipes() {
  // A copy, not a reference: the next line replaces the set that `now()` refers to.
  QSet<QString> wipes = now().pendingWipes;
  assign(&Fields::pendingWipes, QSet<QString>());
  return wipes;
}

void TrafficStore::noteReaction(const QString& target, const QString& emoji, qint64 at) {
  assign(&Fields::lastReaction, target + u'|' + emoji);
  // The same emoji on the same message again differs by its time alone, which is enough to raise
  // `Flashes`.
  assign(&Fields::lastReactionAt, at);
}

void TrafficStore::notePinEdit(const QString& threadKey, const QString& target) {
  // One counter serves all threads. A first edit of m1 marks `m1|1`, and a second one `m1|2`.
  const int n = now().pinEditCounter + 1;
  assign(&Fields::pinEditCounter, n);
  QHash<QString, QString> next = now().pinEditMarks;
  next.insert(threadKey, target + u'|' + QString::number(n));
  assign(&Fields::pinEditMarks, std::move(next));
}

void TrafficStore::setOlderFloor(const QString& conversationID, qint64 seq) {
  // -1 stands for no floor here, so setting -1 for an unknown conversation stores nothing.
  if (now().olderFloor.value(conversationID, -1) == seq) return;
  QHash<QString, qint64> next = now().olderFloor;
  next.insert(conversationID, seq);
  assign(&Fields::olderFloor, std::move(next));
}

void TrafficStore::dropOlderFloor(const QString& conversationID) {
  if (!now().olderFloor.contains(conversationID)) return;
  QHash<QString, qint64> next = now().olderFloor;
  next.remove(conversationID);
  assign(&Fields::olderFloor, std::move(next));
}

// `pinEditCounter` is not compared: it moves only in `notePinEdit`, which changes `pinEditMarks`
// as well.
TrafficStore::Parts TrafficStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (std::tie(a.reloadWanted, a.pendingWipes) != std::tie(b.reloadWanted, b.pendingWipes)) parts |= Part::Asked;
  if (std::tie(a.lastReaction, a.lastReactionAt, a.pinEditMarks) !=
      std::tie(b.lastReaction, b.lastReactionAt, b.pinEditMarks))
    parts |= Part::Flashes;
  if (a.olderFloor != b.olderFloor) parts |= Part::History;
  if (std::tie(a.lastInputAt, a.deskActive, a.hereTarget) != std::tie(b.lastInputAt, b.deskActive, b.hereTarget))
    parts |= Part::Activity;
  return parts;
}
