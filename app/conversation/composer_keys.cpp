/*
 * Maps one key event and the composer's state to an action, and recognises an edit that only added
 * a line break; neither function keeps any state.
 */
#include "conversation/composer_keys.h"

namespace composer_keys {

Action actionFor(const Key& k) {
  if (k.event == Event::up) return Action::none;
  if (k.composing) return Action::none;
  const bool down = k.event == Event::down;
  const bool bare = !k.shift && !k.control && !k.option;
  const bool enter = k.code == Code::enter || k.code == Code::keypadEnter;
  if (k.code == Code::v && down && k.control && !k.shift) return Action::paste;
  // Arrows also act on repeats here, but picking and closing need a fresh press. A repeated Enter
  // falls through to none.
  if (k.panelShows) {
    if (k.code == Code::down) return Action::nextMention;
    if (k.code == Code::up) return Action::previousMention;
    if ((enter || k.code == Code::tab) && down) return Action::pickMention;
    if (k.code == Code::escape && down) return Action::closePanel;
  }
  if (k.code == Code::escape && down && bare) return k.searching ? Action::closeSearch : Action::escape;
  if (k.code == Code::up && down && bare && k.textEmpty) return Action::editLast;
  if (enter && down && !k.shift && !k.control) return Action::send;
  return Action::none;
}

bool bareNewline(const QString& before, const QString& after, int caret) {
  if (after.size() != before.size() + 1) return false;
  if (caret < 1 || caret > after.size() || after[caret - 1] != QLatin1Char('\n')) return false;
  // For "ab" becoming "a\nb" with the caret at 2, removing index 1 gives "ab" again, so the answer
  // is true.
  QString without = after;
  without.remove(caret - 1, 1);
  return without == before;
}

}  // namespace composer_keys
