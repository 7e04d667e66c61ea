/*
 * Keeps the navigation as a few separate fields and builds the route lists from them afresh on
 * each call. The order of the appends therefore sets the stacking order, and no call has to search
 * or sort a stack. `right` lists every route that is set, while `rightShown` filters the same
 * fields by layout and tab.
 */
#include "home/session/home_routes.h"

void HomeRoutes::selectTab(int tab) {
  // Compared before the assignment, so selecting the current tab again keeps the side page.
  if (tab != tab_) side_.reset();
  tab_ = tab;
}

void HomeRoutes::openGroupsLayer(bool channels) {
  channels_ = channels;
  layer_ = channels ? Kind::channels : Kind::groups;
}

void HomeRoutes::closeGroupsLayer() {
  if (!layer_) return;
  layer_.reset();
  channels_ = false;
  // While a chat is pushed the return point stays, as it says where leaving that chat goes.
  if (returnTo_ == u"groups" && !chat_) returnTo_.reset();
}

void HomeRoutes::listChannels(bool channels) {
  channels_ = channels;
  layer_.reset();
}

std::optional<QString> HomeRoutes::sidePage() const {
  if (!side_) return std::nullopt;
  return side_->name;
}

QString HomeRoutes::sideInitialId() const { return side_ && side_->name == u"addFriend" ? side_->arg : QString(); }

QString HomeRoutes::sideThreadKey() const { return side_ && side_->name == u"info" ? side_->arg : QString(); }

void HomeRoutes::openSide(const QString& name, const QString& arg) {
  Route route;
  route.kind = Kind::side;
  route.name = name;
  route.arg = arg;
  side_ = std::move(route);
}

std::optional<QString> HomeRoutes::settingsSection() const { return section_; }

void HomeRoutes::showChats() {
  tab_ = 0;
  side_.reset();
  section_.reset();
  returnTo_.reset();
}

QList<HomeRoutes::Route> HomeRoutes::left() const {
  QList<Route> out;
  Route base;
  base.kind = Kind::tabBody;
  base.tab = tab_;
  out << base;
  if (layer_) {
    Route layer;
    layer.kind = *layer_;
    out << layer;
  }
  return out;
}

QList<HomeRoutes::Route> HomeRoutes::right() const {
  QList<Route> out;
  out << Route{};
  if (chat_) {
    Route chat;
    chat.kind = Kind::chat;
    out << chat;
  }
  if (section_) {
    Route section;
    section.kind = Kind::section;
    section.name = *section_;
    out << section;
  }
  if (side_) out << *side_;
  return out;
}

QList<HomeRoutes::Route> HomeRoutes::rightShown(bool twoPanes, bool hasChat) const {
  QList<Route> out;
  // Added unconditionally, so `rightTop` can take the last element without checking for an empty
  // list.
  out << Route{};
  // With a thread open but `chat_` false, one pane gets no chat route and two panes still do.
  if (hasChat && (twoPanes || chat_)) {
    Route chat;
    chat.kind = Kind::chat;
    out << chat;
  }
  if (section_ && tab_ == 2) {
    Route section;
    section.kind = Kind::section;
    section.name = *section_;
    out << section;
  }
  if (side_) out << *side_;
  return out;
}
