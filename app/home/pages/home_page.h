#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSet>
#include <QString>

#include "core/chat_api.h"
#include "home/views/home_order.h"
#include "home/session/home_page_state.h"
#include "kit/page_stack.h"
#include "kit/zk_style_views.h"
#include "media/shared_media.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "threads/thread.h"
#include "home/session/home_composer.h"

class ChatSearchBelow;
class HomeLayout;
class HomePage;
class Pane;
class SettingsDetail;
class UrlOpener;

// Where the home window gets the pages of the subsystems built apart from
// it. Each entry may be empty: the window then leaves that place out (or
// shows its own placeholder), never a dead page. A view an entry makes is
// kept across builds; `feed` hands it the new inputs of each build.
struct HomePages {
  struct Kept {
    std::function<QWidget*(HomePage&)> make;
    std::function<void(QWidget*, HomePage&)> feed;
  };
  Kept tabBody;
  // The open conversation.
  Kept conversation;
  Kept emptyChat;
  // Detail pages of the two-pane layout, made anew when their identity changes.
  std::function<QWidget*(HomePage&, const QString& sidePage)> sidePage;
  std::function<QWidget*(HomePage&, const QString& section)> settingsPage;
  // The one-pane groups layer.
  std::function<QWidget*(HomePage&)> groupList;
  std::function<QWidget*(HomePage&)> channelList;
  // Over everything while a call runs.
  std::function<QWidget*(HomePage&)> callStage;
  // The view of a home tab other than chats (1 friends, 2 settings, 3
  // moments), made once per tab and kept.
  std::function<QWidget*(HomePage&, int tab)> tabView;
  // The chat list pulled past its top; the hub's own refresh when empty.
  std::function<QCoro::Task<void>(HomePage&)> pullToRefresh;
  // The header's plus menu lists the entries given here, in this order.
  std::function<void(HomePage&)> scan, addFriend, createGroup, createChannel;
  // The scanner: the scan page over the window, ending with what it read
  // (cards resolved by the function given) or none.
  std::function<QCoro::Task<std::optional<QString>>(HomePage&, std::function<QCoro::Task<QString>(QString code)>)>
      scanQr;
  // The download list: the header's button shows while it has entries.
  std::function<void(HomePage&)> openDownloads;
  std::function<bool()> hasDownloads;
  // The page of a side-page kind ("addFriend", "createGroup", "applies",
  // "groups", "channels", "info", "downloads") made with its argument (the
  // first ID, the thread key), beside the list or pushed; none when there
  // is no such page. The pages other subsystems make come from
  // `neighbourPage`.
  std::function<QWidget*(HomePage&, const QString& kind, const QString& arg)> page;
  std::function<QWidget*(HomePage&, const QString& kind, const QString& arg)> neighbourPage;
  // The shared-media section an information page places under its own
  // rows, made of the inputs the home state gives for its thread; its
  // links leave through `urls`.
  std::function<QWidget*(SharedTabsInputs inputs, const UrlOpener& urls, const Endpoints& endpoints)> sharedTabs;
  // The side-page kinds `page` makes and the tabs `tabView` makes, told by
  // whoever installs them. An entry that leads to anything else is left
  // out of the window, never shown dead.
  QSet<QString> pageKinds;
  QSet<int> tabs;

  // The home's own pages, in a set made anew for each caller; whoever
  // builds a window adds the other subsystems' to it.
  static HomePages standard();
};

// The page of one signed-in account: the home state and the window built
// from it. Every change of the state rebuilds the window once per
// event-loop turn; work that must not run inside a build waits in one
// after-the-frame queue, which is dropped with the page.
class HomePage : public ZkWidget {
 public:
  HomePage(Session account, QString openKey, bool freshSignIn, std::function<void()> signOut,
           HomeEnvironment environment = {}, HomePages pages = HomePages::standard(), QWidget* parent = nullptr);
  ~HomePage() override;

  // The account's state; none once the page left its stack (signed out,
  // switched away), a turn before the widget itself goes.
  HomePageState* state() { return hub_.get(); }
  const Session& session() const { return session_; }
  HomeLayout* layout() const { return layout_; }
  // The thread list of the last build.
  const QList<const Thread*>& sortedThreads() const { return sorted_; }
  // The friends the friends tab lists for `friendQuery`.
  QList<Person> shownFriends() const;
  const HomePages& pages() const { return pages_; }
  int builds() const { return builds_; }
  // Runs `job` after this turn's build and layout; never once the page or
  // its state has gone.
  void postFrame(std::function<void()> job);
  void signOut();

  // ---- the friends tab's filter, which the navigation family sets (the
  // panes' routes are the window state's `routes`)
  QString friendQuery;

  // The one-pane back: takes the right stack's top away, else closes the
  // groups layer. False when there is nothing the page keeps a back for.
  bool back();
  // The rail's back: the same step in either layout.
  bool railBack();
  // The chat list on top (see `HomeWindow::showList`).
  void showList(bool keepChat);

  // Two panes side by side, as the last build found (two before the first).
  bool twoPanes() const { return split_; }
  // Whether the detail beside the list may be left now.
  bool detailMayLeave() const;

  // What lies over the page on the window's navigator: anything at all,
  // and a full page. Nothing before the page is first shown.
  bool somethingAbove() const;
  bool pageAbove() const;
  // Whether the open chat's route is on top of the panes with no full page
  // over the home.
  bool chatInView() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  // An Escape no view inside took runs the home's Escape.
  void keyPressEvent(QKeyEvent*) override;
  void restyle() override;

 private:
  void build();
  void queueBadge();
  void runFrameJobs();
  void followRoutes();
  void noteRoutes();
  void retire();
  // The ways back: Escape (and the mouse's back button), the system back
  // (and the rail's), and the swipe of the route on top of either one-pane
  // stack. True when something was closed.
  enum class BackBy { escape, system, rail, rightSwipe, leftSwipe };
  bool goBack(BackBy by);
  // The in-app banner: placed over every page a frame after the home
  // state's record changed; its tap closes what lies above the home first.
  void placeBanner();
  QWidget* bannerView();
  void openBanner(const QString& target);
  void popToHome();
  QWidget* adopt(QWidget* view);
  QWidget* kept(const HomePages::Kept& entry, QPointer<QWidget>& slot);
  QWidget* detailFor(bool split, QString& identity);
  void feedPane(Pane& pane, bool split, bool chatShown);

  Session session_;
  // Before the hub, which reads it to its end.
  std::shared_ptr<HomeUiState> ui_ = std::make_shared<HomeUiState>();
  std::unique_ptr<HomePageState> hub_;
  HomeOrder order_;
  HomePages pages_;
  std::function<void()> signOut_;
  HomeLayout* layout_;
  QList<const Thread*> sorted_;
  int builds_ = 0;
  double listWidthNow_ = 0;
  bool badgeQueued_ = false;
  std::vector<std::function<void()>> frameJobs_;
  bool frameQueued_ = false;

  QPointer<QWidget> tabBody_;
  QPointer<QWidget> tabViews_[4];
  QPointer<QWidget> conversation_;
  QPointer<QWidget> emptyChat_;
  QPointer<QWidget> groupsPage_;
  bool groupsPageChannels_ = false;
  QPointer<QWidget> callStage_;
  QPointer<SettingsDetail> detail_;
  QPointer<ChatSearchBelow> searchBelow_;
  int focusSerial_ = 0;
  QString detailIdentity_;
  QPointer<PageStack> root_;
  bool split_ = true;
  bool wasSplit_ = false;  // false until the first build
  // What lay over the page when the routes last changed; a change repaints.
  std::pair<bool, bool> above_{false, false};
  std::optional<AlertBanner> placedBanner_;
  QPointer<QWidget> bannerEntry_;
  QString shownKey_;  // the chat on screen at the last build
  // The composer, hooks and relay the conversation pane holds, kept until
  // the pane has gone even when the state goes first.
  std::shared_ptr<HomeComposer> composer_;
};
