#pragma once

#include <QString>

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

// The window's one keyboard route, and the note of every input for the
// desktop-activity state.
class DeskKeys {
 public:
  virtual ~DeskKeys() = default;
  // True when the key was handled and goes no further.
  virtual bool deskKey(const DeskKey& key) = 0;
  // Any key or pointer input reached the window.
  virtual void noteInput() = 0;
};
