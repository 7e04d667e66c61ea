/*
 * Turns key presses into home actions: stepping through chats, search, a tab switch, escape, and
 * pasting or typing into the open conversation. Keys pass a fixed order of checks, from the lock
 * screen through calls and dialogs to the shortcuts, and plain text comes last. Presses also count
 * as activity, which can start the desk's liveness tick.
 */
#include "home/families/home_desk.h"
#include "home/session/traffic_store.h"

#include "home/ports/liveness.h"
#include "home/ports/escaping.h"
#include "home/ports/opening.h"
#include "home/session/home_keys.h"
#include "home/views/home_order.h"
#include "conversation/conversation_inputs.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/startup_store.h"
#include "home/session/home_composer.h"

// An active key is not enough: its thread must exist as the active one, and the window must have
// the chat in view.
bool HomeDesk::chatOnScreen() const {
  const HomePageState& hub = hub_;
  if (!hub.ui().activeKey || !hub_.keys().active()) return false;
  return hub.window().chatInView(hub.ui().routes);
}

bool HomeDesk::deskKey(const DeskKey& key) {
  HomePageState& hub = hub_;
  using Code = DeskKey::Code;
  using Event = DeskKey::Event;
  // Behind the lock screen a key is not even input.
  if (hub.lock().locked()) return false;
  // Noted before the checks below, so releases, keys during a call and keys under a dialog count
  // as activity too.
  noteInput();
  if (key.event == Event::up) return false;
  if (!hub.shown()) return false;
  if (hub.calls().inCall() && !hub.calls().minimized()) return false;
  // A page, dialog or menu over the home takes the keys.
  if (hub.window().somethingAbove()) return false;

  const bool tab = key.code == Code::tab || key.code == Code::backtab;
  int step = 0;
  // Control with backtab steps back even when shift is not reported; control with plain tab steps
  // forward.
  if (tab && key.control) step = key.shift || key.code == Code::backtab ? -1 : 1;
  else if (key.code == Code::pageDown && key.control) step = 1;
  else if (key.code == Code::pageUp && key.control) step = -1;
  else if (key.code == Code::down && key.alt && !key.control) step = 1;
  else if (key.code == Code::up && key.alt && !key.control) step = -1;
  // Stepping comes before the check for a down event, so an event that is neither up nor down
  // still steps, while the shortcuts below need a down.
  if (step != 0) {
    stepChat(step);
    return true;
  }
  if (key.event != Event::down) return false;

  if (key.control && !key.shift && !key.alt) {
    switch (key.code) {
      case Code::f:
        if (chatOnScreen()) {
          hub.update([&] { ++hub.ui().searchSerial; });
        } else {
          hub.update([&] {
            hub.ui().routes.setTab(0);
            hub.ui().routes.closeSide();
            ++hub.ui().search.focusSerial;
          });
        }
        return true;
      case Code::comma:
        hub.update([&] {
          hub.ui().routes.setTab(2);
          hub.ui().routes.closeSide();
        });
        return true;
      case Code::v:
        if (!chatOnScreen() || key.typingInField) return false;
        // Without a conversation pane nothing is pasted, yet the key counts as used.
        if (ChatPane* pane = hub.ui().composer.hooks.conversation) pane->deskPaste();
        return true;
      default:
        return false;
    }
  }
  if (key.code == Code::escape) {
    if (key.control && !key.shift && !key.alt) return false;
    if (key.typingInField) return false;
    return hub.families().escaping().escape();
  }
  if (!chatOnScreen() || key.text.isEmpty() || key.control || key.alt || key.typingInField) return false;
  const char16_t first = key.text.at(0).unicode();
  // Control characters are not typed text: a carriage return (0x0D) is turned away, while "a"
  // (0x61) goes to the pane.
  if (first < 0x20 || first == 0x7F) return false;
  ChatPane* pane = hub.ui().composer.hooks.conversation;
  return pane && pane->deskType(key.text);
}

void HomeDesk::stepChat(int delta) {
  HomePageState& hub = hub_;
  // Steps through the list as filtered by the current query, so chats it leaves out are skipped.
  const QList<const Thread*> list = HomeOrder(hub).sortedThreads(hub.ui().search.listQuery);
  if (list.isEmpty()) return;
  qsizetype at = -1;
  if (hub.ui().activeKey) {
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (list[i]->key() == *hub.ui().activeKey) {
        at = i;
        break;
      }
    }
  }
  const qsizetype n = list.size();
  // Wraps at both ends; adding n keeps the remainder from going negative. With five chats, a step
  // forward from 4 gives 0, and a step back from 0 gives -1, then 4. When the active chat is not
  // in the list, forward starts at the first and back at the last.
  const qsizetype to = at < 0 ? (delta < 0 ? n - 1 : 0) : ((at + delta) % n + n) % n;
  const QString key = list[to]->key();
  hub.families().opening().openThread(key, true);
}

void HomeDesk::noteInput() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.traffic().noteInput(hub.timers().nowMs());
  // The tick is asked for when the desk does not count as active even after this input was noted,
  // and only with the application in the foreground.
  if (!hub.traffic().deskActive() && hub.startup().foreground()) hub.families().liveness().tickDesk();
}
