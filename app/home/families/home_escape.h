#pragma once

#include "home/session/home_page_state.h"

// Escape and leaving: the home screen closes things in layers, the
// innermost first, and leaves or closes the chat by the layout.
class HomeEscape : public HomeFamily {
 public:
  explicit HomeEscape(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // Closes the innermost open thing; false when nothing was open.
  bool escape();
  // One pane: leaves the shown chat for the return point.
  void leaveChat();
  // Two panes: closes the open chat, keeping its draft.
  void closeChat();
  void closeGroupsLayer();

 private:
  HomePageState& hub_;
};
