#pragma once

#include <QString>

#include "home/session/home_page_state.h"

// A key event of the window as the desktop keys read it. Control is the
// platform's command key; the Super key is not read.
struct DeskKey {
  enum class Event { down, repeat, up };
  enum class Code { other, tab, backtab, pageUp, pageDown, up, down, f, comma, v, escape };
  Event event = Event::down;
  Code code = Code::other;
  bool control = false;
  bool shift = false;
  bool alt = false;
  QString text;  // the character the key types, if any
  bool typingInField = false;  // the focus is in a text field or inside one
};

// The desktop keys of the home: stepping through the chats, the searches,
// the settings, paste and typing into the open chat, and the note of every
// input for the desktop-activity state.
class HomeDesk : public HomeFamily {
 public:
  explicit HomeDesk(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // True when the key was handled and goes no further.
  bool deskKey(const DeskKey& key);
  // Opens the next (+1) or previous (-1) chat of the list as shown.
  void stepChat(int delta);
  void noteInput();
  // The open chat is on screen (not covered by the list, a side page or a
  // settings section).
  bool chatOnScreen() const;

 private:
  HomePageState& hub_;
};
