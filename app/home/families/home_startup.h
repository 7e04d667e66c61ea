#pragma once

#include <qcoro/qcorotask.h>

#include "core/im_gateway.h"
#include "home/ports/session_start.h"
#include "home/session/home_page_state.h"

// The start-up family: the local and the remote stage, the gateway link,
// the catch-up after a drop, the 8 s poll and the list's pull-to-refresh.
class HomeStartup : public SessionStart {
 public:
  explicit HomeStartup(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> boot() override;
  void onLinkState(LinkState state) override;
  QCoro::Task<void> catchUp(bool show) override;
  void retryLink() override;
  QCoro::Task<void> pullToRefresh() override;
  // Drops the device family's network place first: it is looked up again.
  void onNetwork(bool usable) override;
  bool linkDropped() const override { return linkDropped_; }
  bool linkBackUp() override;
  bool polling() const override { return poll_.active(); }
  void stopPolling() override { poll_.cancel(); }

  // The catch-up's indicator is asked for.
  bool syncing() const { return syncing_; }

 private:
  TimerHandle poll_;
  // The work behind the methods of the same name; each ends by the owner
  // going, which those keep from their callers.
  QCoro::Task<void> runBoot();
  QCoro::Task<void> refresh();
  QCoro::Task<void> bootRemote();
  // Any failure is swallowed: the gateway redials by itself.
  QCoro::Task<void> connect();
  // One at a time; a second asked while one runs does nothing.
  QCoro::Task<void> runCatchUp(bool quiet, bool show);
  QCoro::Task<void> pollTick();

  HomePageState& hub_;
  bool linkDropped_ = true;
  bool syncing_ = false;
  // The poll's turns, each counted for what it does every few turns.
  int standingTicks_ = 0;
  int reloadTicks_ = 0;
  int channelTicks_ = 0;
  int badgeTicks_ = 0;
};
