/*
 * Builds the home window's side pages and its friends tab, and installs their makers in
 * `HomePages`. `fill` sets the slots that are still empty; later a slot is called with the page
 * and reaches the account through `page.state()`. `pageOf` turns a kind and its argument into a
 * widget, and the `sidePage` slot goes through the `page` slot to do the same beside the list.
 * Lists and the tab take their first contents from the account's stores and then follow change
 * signals. Page and account can go before a callback runs, so callbacks hold guarded pointers and
 * test them when called.
 */
#include "home/pages/home_side_pages.h"

#include <QPointer>

#include "channels/channel_client.h"
#include "channels/channel_list_page.h"
#include "channels/create_channel_page.h"
#include "home/pages/add_friend_page.h"
#include "home/ports/session_start.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/views/chat_rows.h"
#include "home/pages/create_group_page.h"
#include "home/views/friend_list.h"
#include "home/pages/home_page.h"
#include "home/pages/home_info_pages.h"
#include "home/pages/home_scan.h"
#include "home/ports/opening.h"
#include "home/ports/escaping.h"
#include "home/ports/side_pages.h"
#include "home/ports/strangers.h"
#include "home/ports/thread_info.h"
#include "home/session/home_page_state.h"
#include "media/downloads_page.h"
#include "media/shared_media_tabs.h"
#include "social/social_pages_applies.h"
#include "social/social_pages_groups.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "social/group_room.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/startup_store.h"

namespace {

// The friends tab pulled past its top: the window's refresh when it
// brings one, else the account's.
QCoro::Task<void> refreshFriends(QPointer<HomePage> page) {
  // The page is tested once, before the wait. Nothing after either `co_await` touches it, so it
  // may go while the refresh is still running.
  if (!page || !page->state()) co_return;
  if (const auto& refresh = page->pages().pullToRefresh) {
    auto running = refresh(*page);
    co_await std::move(running);
  } else {
    auto running = page->state()->families().start().pullToRefresh();
    co_await std::move(running);
  }
}

// The friends tab over the account's state: made once and kept by the
// window, it follows every repaint of the state itself.
class FriendsTab : public FriendList {
 public:
  // The tab is the connection's context, so the connection ends with it. The direct `feed`
  // supplies the first contents, since the signal only reports later changes. Without account
  // state there is no connection and no first feed.
  explicit FriendsTab(HomePage& page) : page_(&page) {
    if (HomePageState* hub = page.state()) connect(hub, &HomePageState::changed, this, &FriendsTab::feed);
    feed();
  }

 private:
  // Builds a fresh `Inputs` on every change of the state instead of patching the last one, so
  // counts, friends and the set of handlers always come from the same moment. An entry whose
  // condition no longer holds is simply not set in the new one.
  void feed() {
    if (!page_ || !page_->state()) return;
    HomePage& page = *page_;
    HomePageState& hub = *page.state();
    const QPointer<HomePage> self(page_);
    Inputs in;
    in.loading = hub.startup().loading();
    in.friends = page.shownFriends();
    in.requests = int(hub.people().incomingRequests().size());
    in.groups = int(hub.groups().rooms().size());
    in.channelCount = int(hub.channelApi().listedChannels().size());
    in.query = page.friendQuery;
    in.onQuery = [self](const QString& text) {
      if (!self || !self->state()) return;
      // The text is kept on the page, not in the tab, and is set inside the state's `update`;
      // `feed` reads it back as `in.query`.
      self->state()->update([&] { self->friendQuery = text; });
    };
    in.onOpenFriend = [self](const Person& person) {
      if (self && self->state()) self->state()->families().side().openFriend(person);
    };
    in.onFriendMenu = [self](const Person& person, QRect global) {
      if (self && self->state()) self->state()->families().side().friendMenu(person, global);
    };
    const HomePages& pages = page.pages();
    // Wraps a slot of `HomePages` as a handler without arguments. An empty slot gives an empty
    // function, which leaves the entry out. The slot is copied into the handler, so a slot filled
    // or replaced later counts only from the next `feed`.
    const auto entry = [self](const std::function<void(HomePage&)>& made) -> std::function<void()> {
      if (!made) return {};
      return [self, made] {
        if (self && self->state()) made(*self);
      };
    };
    in.onAddFriend = entry(pages.addFriend);
    in.onScan = entry(pages.scan);
    in.onCreateGroup = entry(pages.createGroup);
    in.onCreateChannel = entry(pages.createChannel);
    // An entry comes with its handler only where its page is made; the
    // tab leaves out an entry without one.
    const auto made = [&pages](const char* kind) { return pages.pageKinds.contains(QLatin1String(kind)); };
    if (hub.channelApi().available()) {
      in.onAnnounce = [self] {
        if (self && self->state()) self->state()->channelApi().openAnnounce(true);
      };
    }
    // Takes a member function of `SidePages` and looks up the object only when the entry is
    // tapped, so the handler holds no reference into the account's state.
    const auto side = [self](void (SidePages::*open)()) {
      return [self, open] {
        if (self && self->state()) (self->state()->families().side().*open)();
      };
    };
    in.onSaved = [self] {
      if (self && self->state()) self->state()->families().opening().openSaved();
    };
    if (made("applies")) in.onApplies = side(&SidePages::openApplies);
    // Beside the list the kind's page shows; in one pane, the layer's.
    if (made("groups") && pages.groupList) in.onGroups = side(&SidePages::openGroups);
    // Three things must hold: the kind is listed for the side page, the layer has a maker for one
    // pane, and the channel service is available. With `channelList` empty, for example, the entry
    // stays out even if "channels" is listed.
    if (made("channels") && pages.channelList && hub.channelApi().available()) {
      in.onChannels = side(&SidePages::openChannels);
    }
    // Names the open side page only while two panes show; in one pane the tab gets none, whatever
    // the routes still hold.
    in.sidePage = hub.window().twoPanes() ? hub.ui().routes.sidePage() : std::nullopt;
    in.onRefresh = [self] { return refreshFriends(self); };
    setInputs(std::move(in));
  }

  QPointer<HomePage> page_;
};

// The account's answer to a request, for a page that may outlive it.
QCoro::Task<bool> answerThrough(QPointer<HomePageState> hub, FriendRequest request, bool accept, bool block,
                                bool quiet) {
  // An account that is gone gives false, the same result as an answer that was not recorded, so
  // the caller needs no separate case.
  if (!hub) co_return false;
  auto answering = hub->families().strangers().respond(std::move(request), accept, block, quiet);
  const bool recorded = co_await std::move(answering);
  co_return recorded;
}

// The joined groups, kept in step with the hub while the page lives.
QWidget* groupListOf(HomePageState& hub, GroupListPage::Inputs in) {
  in.groups = hub.groups().rooms();
  in.myUserID = hub.session().userID;
  auto* list = new GroupListPage(std::move(in));
  const QPointer<GroupListPage> page(list);
  GroupsStore* store = &hub.groups();
  // Only a change of the `Rooms` part resets the list; the store's other changes pass by. The
  // store can be a plain pointer because it is itself the sender, and the list as context ends the
  // connection.
  QObject::connect(store, &GroupsStore::changed, list, [page, store](GroupsStore::Parts parts) {
    if (page && parts.testFlag(GroupsStore::Part::Rooms)) page->setGroups(store->rooms());
  });
  return list;
}

// The joined channels, kept in step with the hub while the page lives.
QWidget* channelListOf(HomePageState& hub, ChannelListPage::Inputs in) {
  in.channels = hub.channelApi().listedChannels();
  auto* list = new ChannelListPage(std::move(in));
  const QPointer<ChannelListPage> page(list);
  const QPointer<HomePageState> h(&hub);
  // This signal carries no parts, so the channels are read again on every change of the state,
  // whatever caused it.
  QObject::connect(&hub, &HomePageState::changed, list, [page, h] {
    if (page && h) page->setChannels(h->channelApi().listedChannels());
  });
  return list;
}

QCoro::Task<QString> uploadFace(QPointer<HomePageState> hub, QString channelID, QByteArray png) {
  // Throws instead of returning an empty address, so an upload that could not start reaches the
  // awaiting caller as a failure and not as a finished picture.
  if (!hub) throw ChatApiException(QString());
  auto uploading = hub->social().uploadChannelBytes(std::move(channelID), std::move(png), QStringLiteral("image/png"),
                                                    QStringLiteral("channel.png"));
  const QString url = co_await std::move(uploading);
  co_return url;
}

QWidget* createChannelOf(HomePageState& hub) {
  const QPointer<HomePageState> h(&hub);
  // The page gets its own `ChannelApi`, while the picture upload goes through the account's
  // `social()` behind a guarded pointer.
  return new CreateChannelPage(std::make_unique<ChannelApi>(hub.line(), hub.session(), hub.scope()),
                               [h](QString channelID, QByteArray png) {
                                 return uploadFace(h, std::move(channelID), std::move(png));
                               },
                               &hub.files());
}

}  // namespace

namespace home_side_pages {

// The meaning of `arg` depends on the kind: a thread key for "info", the starting ID for
// "addFriend"; kinds such as "groups" ignore it. Null means no page could be made, so callers must
// test for it.
QWidget* pageOf(HomePage& page, const QString& kind, const QString& arg) {
  HomePageState* hub = page.state();
  if (!hub) return nullptr;
  if (kind == u"addFriend") {
    const QPointer<HomePage> self(&page);
    return new AddFriendPage(hub->line(), hub->social(), arg, [self](const Person& person) {
      if (!self || !self->state()) return;
      self->state()->families().side().openStranger(person.userID, person.faceURL, person.title());
    });
  }
  if (kind == u"createGroup") return new CreateGroupPage(hub->social(), hub->people().friends());
  if (kind == u"applies") {
    const QPointer<HomePageState> h(hub);
    return new FriendAppliesPage({hub->social(), hub->session().userID,
                                  [h](FriendRequest request, bool accept, bool block, bool quiet) {
                                    return answerThrough(h, std::move(request), accept, block, quiet);
                                  },
                                  &hub->timers()});
  }
  // Beside the list: it closes the side page with the group it hands back.
  if (kind == u"groups") return groupListOf(*hub, {});
  // Beside the list too: tapping a channel closes the side page with it.
  if (kind == u"channels") {
    const QPointer<HomePageState> h(hub);
    ChannelListPage::Inputs in;
    in.onCreate = [h] {
      if (h) h->channelApi().createChannel();
    };
    return channelListOf(*hub, std::move(in));
  }
  if (kind == u"createChannel") return createChannelOf(*hub);
  if (kind == u"downloads") {
    DownloadCenter* center = hub->downloads().center();
    // Without a download center there is no page, and the caller gets null.
    return center ? new DownloadsPage(*center, DownloadRow::hostOpener(hub->hostMedia())) : nullptr;
  }
  if (kind == u"info") {
    // The information page of a thread deleted meanwhile shows nothing.
    if (!hub->families().info().threadOf(arg)) return new ZkWidget;
    // When no information page comes back, control falls past the next tests to `neighbourPage`,
    // which then gets the kind "info" with the same thread key.
    if (QWidget* made = home_info_pages::infoPageOf(page, arg)) return made;
  }
  if (kind == u"member") return home_info_pages::memberPageOf(page, arg);
  if (kind == u"channelPerson") return home_info_pages::subscriberPageOf(page, arg);
  if (const auto& other = page.pages().neighbourPage) return other(page, kind, arg);
  return nullptr;
}

// A slot that is already set stays as it is, so a window that brings its own maker must set it
// before this call. Calling it twice adds nothing: `pageKinds` and `tabs` grow only together with
// the slot they describe.
void fill(HomePages& pages) {
  if (!pages.page) {
    pages.page = pageOf;
    // The kinds listed here are what the friends tab checks before offering an entry.
    // "info.channel" and "info.announce" have no branch in `pageOf` and go on to `neighbourPage`,
    // or give null when that is empty.
    pages.pageKinds << QStringLiteral("addFriend") << QStringLiteral("createGroup") << QStringLiteral("applies")
                    << QStringLiteral("downloads") << QStringLiteral("groups") << QStringLiteral("info")
                    << QStringLiteral("member") << QStringLiteral("info.channel") << QStringLiteral("channelPerson")
                    << QStringLiteral("channels") << QStringLiteral("createChannel") << QStringLiteral("info.announce");
  }
  if (!pages.groupList) {
    pages.groupList = [](HomePage& page) -> QWidget* {
      HomePageState* hub = page.state();
      if (!hub) return nullptr;
      const QPointer<HomePage> self(&page);
      GroupListPage::Inputs in;
      // In the layer a tap goes to `pickGroupInLayer`; the side page from `pageOf` passes no
      // handlers at all.
      in.onPick = [self](const GroupRoom& room) {
        if (self && self->state()) self->state()->families().side().pickGroupInLayer(room);
      };
      in.onClose = [self] {
        if (self && self->state()) self->state()->families().escaping().closeGroupsLayer();
      };
      return groupListOf(*hub, std::move(in));
    };
  }
  if (!pages.channelList) {
    pages.channelList = [](HomePage& page) -> QWidget* {
      HomePageState* hub = page.state();
      if (!hub) return nullptr;
      const QPointer<HomePage> self(&page);
      ChannelListPage::Inputs in;
      in.onOpen = [self](const ChannelInfo& channel) {
        if (self && self->state()) self->state()->channelApi().pickChannelInLayer(channel);
      };
      // The channels layer closes through the same call as the groups layer.
      in.onClose = [self] {
        if (self && self->state()) self->state()->families().escaping().closeGroupsLayer();
      };
      in.onCreate = [self] {
        if (self && self->state()) self->state()->channelApi().createChannel();
      };
      return channelListOf(*hub, std::move(in));
    };
  }
  if (!pages.createChannel) {
    pages.createChannel = [](HomePage& page) {
      if (page.state()) page.state()->channelApi().createChannel();
    };
  }
  if (!pages.sidePage) {
    pages.sidePage = [](HomePage& page, const QString& kind) -> QWidget* {
      HomePageState* hub = page.state();
      if (!hub || !page.pages().page) return nullptr;
      // The argument comes from the routes: "addFriend" takes `sideInitialId()`, "info" takes
      // `sideThreadKey()`, and "groups", like any other kind, gets an empty string.
      const QString arg = kind == u"addFriend" ? hub->ui().routes.sideInitialId()
                          : kind == u"info"    ? hub->ui().routes.sideThreadKey()
                                               : QString();
      // Goes through the slot and not straight to `pageOf`, so a window's own `page` maker serves
      // the side page too.
      return page.pages().page(page, kind, arg);
    };
  }
  if (!pages.tabView) {
    // Only tab 1 is made here; tab 0, for example, gives null. The index joins `tabs` only when
    // this maker is installed.
    pages.tabView = [](HomePage& page, int tab) -> QWidget* { return tab == 1 ? new FriendsTab(page) : nullptr; };
    pages.tabs << 1;
  }
  if (!pages.sharedTabs) {
    pages.sharedTabs = [](SharedTabsInputs inputs, const UrlOpener& urls, const Endpoints& endpoints) -> QWidget* {
      return new SharedMediaTabs(std::move(inputs), urls, endpoints);
    };
  }
  home_scan::fill(pages);
  if (!pages.addFriend) {
    pages.addFriend = [](HomePage& page) {
      if (page.state()) page.state()->families().side().addFriend(QString());
    };
  }
  if (!pages.createGroup) {
    pages.createGroup = [](HomePage& page) {
      if (page.state()) page.state()->families().side().createGroup();
    };
  }
  if (!pages.openDownloads) {
    pages.openDownloads = [](HomePage& page) {
      if (page.state()) page.state()->families().side().openDownloads();
    };
  }
}

}  // namespace home_side_pages
