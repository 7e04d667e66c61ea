#pragma once

#include <optional>

#include <QList>
#include <QString>

// Where the home window's navigation stands: one stack of routes per pane.
//
// The left stack holds the tab body at the bottom and, in one pane, the
// groups layer (its groups or its channels) over it. The right stack holds
// the empty chat at the bottom, then the open chat, a settings section and
// a side page, each at most once and always in that order, so a side page
// lies over a section and both over the chat. Two panes show both stacks
// side by side; one pane shows the right stack's top over the left stack
// (the same routes in another host). The families change the routes only
// through these calls, which keep that order; the window reads them.
class HomeRoutes {
 public:
  enum class Kind { tabBody, groups, channels, empty, chat, section, side };
  struct Route {
    Kind kind = Kind::empty;
    // The tab body's tab, the section's or side page's name, the side
    // page's argument (the add-friend page's first ID, the information
    // page's thread key).
    int tab = 0;
    QString name;
    QString arg;
    bool operator==(const Route&) const = default;
  };

  // ---- the left stack
  // 0 chats, 1 friends, 2 settings, 3 moments.
  int tab() const { return tab_; }
  void setTab(int tab) { tab_ = tab; }
  // The tab selected by the user: another tab than the current one takes
  // the side page away.
  void selectTab(int tab);
  // One pane: the groups layer over the tab body.
  bool groupsLayer() const { return layer_.has_value(); }
  // The groups place (the layer, or the side page beside the list) lists
  // channels instead of groups.
  bool listsChannels() const { return channels_; }
  void openGroupsLayer(bool channels);
  // Closes the layer; a return to the groups that no chat holds goes too.
  void closeGroupsLayer();
  // Two panes: the groups place beside the list lists channels or groups.
  void listChannels(bool channels);

  // ---- the right stack
  // The open chat's route: in one pane, the chat slid in over the list.
  bool chatShown() const { return chat_; }
  void pushChat() { chat_ = true; }
  void popChat() { chat_ = false; }
  // The identity of the one-pane chat: each switch slides the next chat in
  // over the one shown.
  int chatSwitch() const { return chatSwitch_; }
  void switchChat() { ++chatSwitch_; }
  // Where leaving the chat goes back to: "friends" or "groups".
  const std::optional<QString>& returnTo() const { return returnTo_; }
  void setReturnTo(std::optional<QString> to) { returnTo_ = std::move(to); }

  std::optional<QString> sidePage() const;
  // The add-friend page's first ID, and the thread of the information
  // page; "" for any other side page or none.
  QString sideInitialId() const;
  QString sideThreadKey() const;
  // Puts the side page `name` on top of the right stack in place of the one
  // there; `arg` is its first ID or thread key.
  void openSide(const QString& name, const QString& arg = QString());
  void closeSide() { side_.reset(); }

  std::optional<QString> settingsSection() const;
  // The section goes under any side page, in place of the one there.
  void openSection(const QString& name) { section_ = name; }
  void closeSection() { section_.reset(); }

  // The chat list on top: the chats tab, no side page, section, return
  // point or groups layer.
  void showChats();

  // Both stacks, bottom first.
  QList<Route> left() const;
  QList<Route> right() const;
  // The right stack as a host shows it, bottom first: the empty chat, the
  // chat (two panes: whenever a thread is open; one pane: while pushed),
  // a section while the settings tab is on (on another tab it waits
  // unseen), and the side page. One pane lays what lies over the empty
  // chat above the left stack. `hasChat`: a thread is open.
  QList<Route> rightShown(bool twoPanes, bool hasChat) const;
  Route rightTop(bool twoPanes, bool hasChat) const { return rightShown(twoPanes, hasChat).constLast(); }
  // Whether the open chat is what the window shows on top of its panes.
  bool chatOnTop(bool twoPanes) const { return rightTop(twoPanes, true).kind == Kind::chat; }
  // One pane: something lies over the list that a back takes away.
  bool aboveList() const { return chat_ || groupsLayer() || side_ || (section_ && tab_ == 2); }

 private:
  int tab_ = 0;
  std::optional<Kind> layer_;
  bool channels_ = false;
  bool chat_ = false;
  int chatSwitch_ = 0;
  std::optional<QString> returnTo_;
  std::optional<QString> section_;
  std::optional<Route> side_;
};
