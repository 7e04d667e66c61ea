/*
 * Keeps the account's and its peers' standings, group holds and mutes, known devices and the
 * switching flag, none of which it saves. Whole answers replace what is held, while the
 * single-entry setters edit a copy; either way differing turns the turn's net change into one
 * signal.
 */
#include "home/session/standing_store.h"

#include <tuple>
#include "core/account_standing.h"

StandingStore::StandingStore(qint64 createdAt, QObject* parent)
    : QObject(parent),
      fields_(
          this,
          [this](const Fields& heard, const Fields& now) {
            if (const Parts parts = differing(heard, now)) emit changed(parts);
          },
          [createdAt] {
            // Seeds the starting value itself, so createdAt is in place from construction instead
            // of arriving as a change.
            Fields fields;
            fields.deviceTouchedAt = createdAt;
            return fields;
          }()) {}

void StandingStore::setMyStanding(const AccountStanding& standing) { assign(&Fields::myStanding, standing); }

void StandingStore::setPeerStandings(const QHash<QString, AccountStanding>& standings) {
  assign(&Fields::peerStandings, standings);
}

void StandingStore::setPeerStanding(const QString& userID, const AccountStanding& standing) {
  QHash<QString, AccountStanding> next = now().peerStandings;
  next.insert(userID, standing);
  assign(&Fields::peerStandings, std::move(next));
}

// Replaces both maps, so a group absent from the answer loses its hold and mutes. A group g1 with
// an empty hold and u1 muted gets no groupHolds entry, but adminMuted holds g1 with u1.
void StandingStore::takeGroupHolds(const QHash<QString, GroupHold>& answer) {
  QMap<QString, QString> holds;
  QHash<QString, QSet<QString>> muted;
  for (auto it = answer.cbegin(); it != answer.cend(); ++it) {
    if (!it->hold.isEmpty()) holds.insert(it.key(), it->hold);
    muted.insert(it.key(), it->adminMuted);
  }
  assign(&Fields::groupHolds, std::move(holds));
  assign(&Fields::adminMuted, std::move(muted));
}

void StandingStore::setGroupHold(const QString& groupID, const QString& hold) {
  QMap<QString, QString> next = now().groupHolds;
  // An empty hold means none, so the entry is removed, matching takeGroupHolds. The group's mutes
  // stay untouched.
  if (hold.isEmpty()) {
    next.remove(groupID);
  } else {
    next.insert(groupID, hold);
  }
  assign(&Fields::groupHolds, std::move(next));
}

void StandingStore::setDeviceTouchedAt(qint64 ms) { assign(&Fields::deviceTouchedAt, ms); }

std::optional<QSet<QString>> StandingStore::swapKnownDevices(const QSet<QString>& ids) {
  std::optional<QSet<QString>> before;
  // Copied before the assigns overwrite it. A first call with {A} answers nullopt, and a second
  // with {A, B} answers {A}; devicesSeen separates never listed from listed as empty.
  if (now().devicesSeen) before = now().knownDevices;
  assign(&Fields::devicesSeen, true);
  assign(&Fields::knownDevices, ids);
  return before;
}

void StandingStore::setSwitching(bool on) { assign(&Fields::switching, on); }

StandingStore::Parts StandingStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (a.myStanding != b.myStanding) parts |= Part::Mine;
  if (a.peerStandings != b.peerStandings) parts |= Part::Peers;
  if (std::tie(a.groupHolds, a.adminMuted) != std::tie(b.groupHolds, b.adminMuted)) parts |= Part::Groups;
  if (std::tie(a.deviceTouchedAt, a.devicesSeen, a.knownDevices) !=
      std::tie(b.deviceTouchedAt, b.devicesSeen, b.knownDevices))
    parts |= Part::Devices;
  if (a.switching != b.switching) parts |= Part::Switching;
  return parts;
}

