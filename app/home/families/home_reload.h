#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "core/serial_queue.h"
#include "home/ports/reloading.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"

namespace home_reload {

// Whether a failure text names a network problem, in any wording the
// service or the transport uses, or in the interface language.
bool looksNetwork(const QString& text);

}  // namespace home_reload

// The reload family: brings the account's friends, requests, groups,
// profile and blacklist in step with the service, then runs the slower
// follow-up work (the tail) one tail after another.
class HomeReload : public Reloading {
 public:
  explicit HomeReload(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> reload(bool quiet, bool waitTail) override;
  // Runs after every tail started before it has ended.
  QCoro::Task<void> reloadTail();
  void hintNetwork() override;

  // What the six fetches brought; what was not fetched is none.
  struct Fetched {
    QList<Person> friends;
    QList<FriendRequest> incoming;
    QList<GroupRoom> groups;
    Person me;
    std::optional<QList<Person>> blacklist;
    std::optional<QList<FriendRequest>> outgoing;
  };
  // The bookkeeping rebuilt from what was fetched, in one repaint.
  void rebuild(const Fetched& fetched, const QSet<QString>& blocked, const QSet<QString>& blockedBy);

 private:
  // The reload itself; it ends by the owner going, which `reload` keeps
  // from its callers.
  QCoro::Task<void> fetchAndRebuild(bool quiet, bool waitTail);
  QCoro::Task<void> runTail();

  HomePageState& hub_;
  SerialQueue tails_;
  std::optional<qint64> lastNetHint_;  // when the network hint was last shown
};
