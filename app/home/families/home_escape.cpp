/*
 * Closes one layer of the home screen per Escape press and carries out leaving or closing a chat.
 * escape() tests the layers in a fixed order and stops at the first one open, returning true if
 * the key was used. closeChat puts unsent text back into the thread and clears the active chat;
 * leaveChat goes back to where the chat was opened from.
 */
#include "home/families/home_escape.h"

#include "home/ports/liveness.h"
#include "home/ports/settings_sections.h"
#include "home/ports/side_pages.h"
#include "home/ports/edits.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "media/voice_playback.h"
#include "home/session/home_routes.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/home_composer.h"

bool HomeEscape::escape() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return false;
  const HomeRoutes& routes = hub.ui().routes;
  const bool twoPanes = hub.window().twoPanes();
  // 1. The pane's own layer (its search) first.
  if (hub.ui().activeKey && hub.ui().composer.hooks.conversation && hub.ui().composer.hooks.conversation->deskEscape()) return true;
  if (!hub.ui().selected.isEmpty()) {
    hub.update([&] { hub.ui().selected.clear(); });
    return true;
  }
  if (hub.ui().editing) {
    hub.families().edits().cancelEdit();
    return true;
  }
  if (hub.ui().replyTo) {
    hub.update([&] { hub.ui().replyTo.reset(); });
    return true;
  }
  if (hub.ui().composer.smileOpen) {
    hub.update([&] { hub.ui().composer.smileOpen = false; });
    return true;
  }
  // Comes after the composer's layers, so an edit or a reply is cancelled before a side page
  // closes.
  if (routes.sidePage()) {
    hub.families().side().closeSide();
    return true;
  }
  if (routes.tab() != 2 || !routes.settingsSection()) {
    if (!hub.ui().activeKey) return false;
    // In one pane a chat can be active without being on screen; Escape then has nothing to close.
    if (!twoPanes && !routes.chatShown()) return false;
    if (twoPanes) {
      closeChat();
    } else {
      leaveChat();
    }
    return true;
  }
  // Escape is taken, and the section stays while it finishes a write.
  if (!hub.window().sectionMayLeave()) return true;
  hub.families().settings().closeSettings();
  return true;
}

void HomeEscape::leaveChat() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.voice().clear();
  // Read before the update, which clears it.
  const std::optional<QString> back = hub.ui().routes.returnTo();
  hub.update([&] {
    HomeRoutes& routes = hub.ui().routes;
    hub.ui().composer.smileOpen = false;
    routes.popChat();
    routes.setReturnTo(std::nullopt);
    if (back == u"friends") {
      routes.setTab(1);
      routes.closeSide();
      // Only a return to friends or groups drops the active chat; otherwise leaving keeps it.
      hub.ui().activeKey.reset();
    } else if (back == u"groups") {
      routes.setTab(1);
      hub.ui().activeKey.reset();
      if (hub.window().twoPanes())
        routes.openSide(routes.listsChannels() ? QStringLiteral("channels") : QStringLiteral("groups"));
    }
  });
  hub.families().liveness().tickPresence(false);
}

void HomeEscape::closeChat() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  // Must run while the chat is still active. During an edit the composer holds the edited message,
  // which must not become the draft; a held draft takes precedence over the visible text.
  if (Thread* open = hub.keys().editActive(); open && !hub.ui().editing)
    open->draft = hub.ui().composer.heldDraft.value_or(hub.ui().composer.draft.text());
  hub.ui().composer.heldDraft.reset();
  hub.voice().clear();
  hub.update([&] {
    hub.ui().dropMessageHolds();
    hub.ui().composer.smileOpen = false;
    hub.ui().routes.popChat();
    hub.ui().activeKey.reset();
  });
  hub.families().liveness().tickPresence(false);
  hub.cache().remember();
}

void HomeEscape::closeGroupsLayer() {
  HomePageState& hub = hub_;
  if (!hub.ui().routes.groupsLayer()) return;
  hub.update([&] { hub.ui().routes.closeGroupsLayer(); });
}
