#pragma once

#include <qcoro/qcorotask.h>

#include "core/im_gateway.h"
#include "home/session/home_page_state.h"

// The start-up family: the local and the remote stage, the gateway link,
// the catch-up after a drop, the 8 s poll and the list's pull-to-refresh.
class HomeStartup : public HomeFamily {
 public:
  explicit HomeStartup(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  QCoro::Task<void> boot();
  QCoro::Task<void> bootRemote();
  // Any failure is swallowed: the gateway redials by itself.
  QCoro::Task<void> connect();
  // One at a time; a second asked while one runs does nothing.
  QCoro::Task<void> catchUp(bool quiet, bool show);
  void onLinkState(LinkState state);
  void onNetwork(bool online);
  void retryLink();
  QCoro::Task<void> pullToRefresh();
  QCoro::Task<void> pollTick();
  // The recent history of every conversation staged as pulled: threads
  // for the conversations, recalled messages dropped, then one save.
  // Throws what the pull throws.
  QCoro::Task<void> pullHistory();

 private:
  HomePageState& hub_;
};
