#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>

#include "core/text_message.h"
#include "home/session/home_routes.h"
#include "social/message_hit.h"

// The composer's state is in home_composer.h: it holds the conversation's
// draft and hooks, which most users of the window's state never touch.
struct HomeComposer;

// The list search: the field's text, the message hits of the query last
// searched (newest first) and where that search stands. Each new
// `focusSerial` puts the cursor into the list field after the frame.
struct HomeListSearch {
  QString listQuery;
  QList<MessageHit> hits;
  QString hitsQuery;
  bool hitsLoading = false;
  bool hitsMore = false;
  int focusSerial = 0;
};

// What the window shows of the account: the open chat, the navigation, the
// composer, the selection and the searches. The account's data is in the
// hub's stores; this is the window's, made by the page and kept apart so
// that no account record depends on what happens to be on screen.
class HomeUiState {
 public:
  std::optional<QString> activeKey;
  // The routes of both panes; the window hosts them.
  HomeRoutes routes;
  std::optional<TextMessage> replyTo;
  std::optional<TextMessage> editing;
  QSet<QString> selected;
  // A thread to open once the list holds it.
  std::optional<QString> pendingOpen;
  // Shared with the conversation pane, which may go a turn after the state
  // it reads.
  std::shared_ptr<HomeComposer> composerShare;
  HomeComposer& composer;
  // Each new `jumpSerial` brings the message `jumpId` into view; each new
  // `searchSerial` opens the in-chat search.
  QString jumpId;
  int jumpSerial = 0;
  int searchSerial = 0;
  // A share or forward from an information page opened another chat; the
  // page's closing then does nothing else.
  bool revealed = false;
  HomeListSearch search;

  HomeUiState();
  HomeUiState(const HomeUiState&) = delete;
  HomeUiState& operator=(const HomeUiState&) = delete;

  bool isOpen(const QString& key) const { return activeKey && *activeKey == key; }
  // The open chat leaves the screen; one pane shows the list again.
  void closeChat() {
    activeKey.reset();
    routes.popChat();
  }
  // Closes the open chat when it is `key`; true when it was.
  bool closeChatIf(const QString& key) {
    if (!isOpen(key)) return false;
    closeChat();
    return true;
  }
  // What was held for the open chat's messages goes: the reply, the edit
  // and the selection.
  void dropMessageHolds() {
    replyTo.reset();
    editing.reset();
    selected.clear();
  }
};
