#pragma once

#include <optional>

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/account_standing.h"
#include "gates/account_guard.h"
#include "home/session/turn_fields.h"

// What the service last told of the account's standing and of the people
// and groups it deals with, what this device knows of the account's other
// devices, and whether an account switch runs. One per home state; nothing
// of it is saved.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class StandingStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Mine = 1 << 0,
    Peers = 1 << 1,
    Groups = 1 << 2,   // the holds and the administration's mutes
    Devices = 1 << 3,  // the last touch of this device's record and the devices known
    Switching = 1 << 4,
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  // `createdAt`: when the home state was made, which counts as the last
  // touch of this device's record.
  explicit StandingStore(qint64 createdAt, QObject* parent = nullptr);

  // ---- the account's own standing and its peers'
  const AccountStanding& myStanding() const { return now().myStanding; }
  const QHash<QString, AccountStanding>& peerStandings() const { return now().peerStandings; }
  void setMyStanding(const AccountStanding& standing);
  void setPeerStandings(const QHash<QString, AccountStanding>& standings);
  void setPeerStanding(const QString& userID, const AccountStanding& standing);

  // ---- groups: the hold of each held group ("locked", "frozen", ...;
  // never empty) and the members muted by the service's administration
  const QMap<QString, QString>& groupHolds() const { return now().groupHolds; }
  const QHash<QString, QSet<QString>>& adminMuted() const { return now().adminMuted; }
  // The service's answer for the groups asked: it replaces what was known.
  void takeGroupHolds(const QHash<QString, GroupHold>& answer);
  // One group's hold; an empty `hold` lifts it.
  void setGroupHold(const QString& groupID, const QString& hold);

  // ---- the account's devices as this device knows them
  qint64 deviceTouchedAt() const { return now().deviceTouchedAt; }
  void setDeviceTouchedAt(qint64 ms);
  bool devicesSeen() const { return now().devicesSeen; }
  const QSet<QString>& knownDevices() const { return now().knownDevices; }
  // Takes the IDs of the account's devices as now listed. Answers the IDs
  // known before, or none when these are the first listed.
  std::optional<QSet<QString>> swapKnownDevices(const QSet<QString>& ids);

  // ---- an account switch runs: a second one does not start
  bool switching() const { return now().switching; }
  void setSwitching(bool on);

 signals:
  void changed(StandingStore::Parts parts);

 private:
  struct Fields {
    AccountStanding myStanding;
    QHash<QString, AccountStanding> peerStandings;
    QMap<QString, QString> groupHolds;
    QHash<QString, QSet<QString>> adminMuted;
    qint64 deviceTouchedAt = 0;
    bool devicesSeen = false;
    QSet<QString> knownDevices;
    bool switching = false;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(StandingStore::Parts)
