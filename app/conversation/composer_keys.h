#pragma once

#include <QString>

// The composer's keys on the desktop, as a table without a widget: the
// field turns each key event into a `Key` and performs the answer.
namespace composer_keys {

enum class Event { down, repeat, up };
enum class Code { other, enter, keypadEnter, tab, escape, up, down, v };

struct Key {
  Event event = Event::down;
  Code code = Code::other;
  bool shift = false;
  bool control = false;  // Control or Command
  bool option = false;
  bool composing = false;  // an input method's preedit is not empty
  bool panelShows = false;
  bool searching = false;
  bool textEmpty = false;
};

enum class Action {
  none,            // ignored: the field takes the key
  paste,           // files or text from the desktop
  nextMention,
  previousMention,
  pickMention,
  closePanel,
  closeSearch,
  escape,    // the home state's chain; handled only when it answers true
  editLast,  // handled only when it answers true
  send,
};

Action actionFor(const Key& key);

// Whether an edit from `before` to `after` (caret at `caret` afterwards)
// only added one line break just before the caret.
bool bareNewline(const QString& before, const QString& after, int caret);

// A second send from the same Enter arriving as text is dropped within
// this many ms.
inline constexpr qint64 kSendEcho = 300;

}  // namespace composer_keys
