#include "home/families/home_escape.h"

#include "home/ports/liveness.h"
#include "home/ports/settings_sections.h"
#include "home/ports/side_pages.h"
#include "home/ports/edits.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "media/voice_playback.h"

bool HomeEscape::escape() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return false;
  HomeNav& nav = hub.nav;
  const bool twoPanes = hub.window().twoPanes();
  // 1. The pane's own layer (its search) first.
  if (hub.activeKey && hub.composer.hooks.conversation && hub.composer.hooks.conversation->deskEscape()) return true;
  if (!hub.selected.isEmpty()) {
    hub.update([&] { hub.selected.clear(); });
    return true;
  }
  if (hub.editing) {
    hub.families().edits().cancelEdit();
    return true;
  }
  if (hub.replyTo) {
    hub.update([&] { hub.replyTo.reset(); });
    return true;
  }
  if (hub.composer.smileOpen) {
    hub.update([&] { hub.composer.smileOpen = false; });
    return true;
  }
  if (twoPanes && nav.sidePage) {
    hub.families().side().closeSide();
    return true;
  }
  if (!twoPanes || nav.tab != 2 || !nav.settingsSection) {
    if (!hub.activeKey) return false;
    if (!twoPanes && !nav.chatPushed) return false;
    if (twoPanes) {
      closeChat();
    } else {
      leaveChat();
    }
    return true;
  }
  hub.families().settings().closeSettings();
  return true;
}

void HomeEscape::leaveChat() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.voice().clear();
  const std::optional<QString> back = hub.nav.returnTo;
  hub.update([&] {
    HomeNav& nav = hub.nav;
    hub.composer.smileOpen = false;
    nav.chatPushed = false;
    nav.returnTo.reset();
    if (back == u"friends") {
      nav.tab = 1;
      nav.sidePage.reset();
      hub.activeKey.reset();
    } else if (back == u"groups") {
      nav.tab = 1;
      hub.activeKey.reset();
      if (hub.window().twoPanes()) nav.sidePage = nav.channelsLayer ? QStringLiteral("channels") : QStringLiteral("groups");
    }
  });
  hub.families().liveness().tickPresence(false);
}

void HomeEscape::closeChat() {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  if (Thread* open = hub.keys().editActive(); open && !hub.editing)
    open->draft = hub.composer.heldDraft.value_or(hub.composer.draft.text());
  hub.composer.heldDraft.reset();
  hub.voice().clear();
  hub.update([&] {
    hub.selected.clear();
    hub.editing.reset();
    hub.replyTo.reset();
    hub.composer.smileOpen = false;
    hub.nav.chatPushed = false;
    hub.activeKey.reset();
  });
  hub.families().liveness().tickPresence(false);
  hub.cache().remember();
}

void HomeEscape::closeGroupsLayer() {
  HomePageState& hub = hub_;
  if (!hub.nav.groupsLayer) return;
  hub.update([&] {
    hub.nav.groupsLayer = false;
    hub.nav.channelsLayer = false;
    if (hub.nav.returnTo == u"groups" && !hub.nav.chatPushed) hub.nav.returnTo.reset();
  });
}
