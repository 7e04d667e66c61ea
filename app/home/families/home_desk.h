#pragma once

#include <QString>

#include "home/ports/desk_keys.h"
#include "home/session/home_page_state.h"

// The desktop keys of the home: stepping through the chats, the searches,
// the settings, paste and typing into the open chat, and the note of every
// input for the desktop-activity state.
class HomeDesk : public DeskKeys {
 public:
  explicit HomeDesk(HomePageState& hub) : hub_(hub) {}

  bool deskKey(const DeskKey& key) override;
  // Opens the next (+1) or previous (-1) chat of the list as shown.
  void stepChat(int delta);
  void noteInput() override;
  // The open chat is on screen (not covered by the list, a side page or a
  // settings section).
  bool chatOnScreen() const;

 private:
  HomePageState& hub_;
};
