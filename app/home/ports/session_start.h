#pragma once

#include <qcoro/qcorotask.h>

enum class LinkState;

// The start-up of the account's home (the local, then the remote stage),
// the gateway link, the catch-up after a drop, the poll and the list's
// pull-to-refresh.
class SessionStart {
 public:
  virtual ~SessionStart() = default;
  virtual QCoro::Task<void> boot() = 0;
  virtual void onLinkState(LinkState state) = 0;
  // A quiet catch-up; one at a time, a second asked while one runs does
  // nothing. `show` shows the indicator.
  virtual QCoro::Task<void> catchUp(bool show) = 0;
  virtual void retryLink() = 0;
  virtual QCoro::Task<void> pullToRefresh() = 0;
  virtual void onNetwork(bool usable) = 0;
  // The link went down since it was last up.
  virtual bool linkDropped() const = 0;
  // The link is up again: answers whether it had dropped, and forgets it.
  virtual bool linkBackUp() = 0;
  // The 8 s poll runs from the end of the remote stage until the session
  // ends or the hub goes.
  virtual bool polling() const = 0;
  virtual void stopPolling() = 0;
};
