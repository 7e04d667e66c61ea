#include "home/pages/home_page.h"

#include <QAbstractButton>
#include <any>
#include <QKeyEvent>
#include <QLayout>
#include <memory>
#include <QPainter>
#include <QPainterPath>

#include "channels/channel_api.h"
#include "conversation/composer_field.h"
#include "conversation/conversation.h"
#include "conversation/in_app_banner.h"
#include "home/ports/liveness.h"
#include "home/ports/unread.h"
#include "home/ports/events.h"
#include "home/ports/session_start.h"
#include "home/ports/reads.h"
#include "home/ports/settings_sections.h"
#include "home/session/people_store.h"
#include "home/views/alerts_off_bar.h"
#include "gates/gate_parts.h"
#include "home/views/chat_rows.h"
#include "home/families/home_handover.h"
#include "home/session/home_keys.h"
#include "home/views/home_pane.h"
#include "home/pages/home_page_window.h"
#include "home/pages/home_side_pages.h"
#include "home/ports/thread_menu.h"
#include "home/families/home_search.h"
#include "home/ports/escaping.h"
#include "home/ports/list_search.h"
#include "home/ports/opening.h"
#include "home/ports/side_pages.h"
#include "home/ports/strangers.h"
#include "home/stranger_bar.h"
#include "home/views/home_search_views.h"
#include "home/session/profile_store.h"
#include "home/views/home_layout_views.h"
#include "kit/leave_guard.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "media/voice_playback.h"
#include "conversation/conversation_inputs.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/session/home_routes.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "kit/app_theme.h"
#include "social/message_hit.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_window.h"
#include "moments/home_moments.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace {

// The tabs whose views are built apart from the window (friends, settings,
// moments) until their views stand: the surface and the sign-out.
class TabStandIn : public ZkWidget {
 public:
  explicit TabStandIn(std::function<void()> signOut, QWidget* parent = nullptr) : ZkWidget(parent) {
    setObjectName(QStringLiteral("tabStandIn"));
    auto* out = new gate_parts::GateButton([] { return L(QStringLiteral("退出登录")); }, 36, false, this);
    out->setObjectName(QStringLiteral("signOut"));
    signOut_ = out;
    connect(out, &QAbstractButton::clicked, this, [signOut = std::move(signOut)] {
      if (signOut) signOut();
    });
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QSize hint = signOut_->sizeHint();
    signOut_->setGeometry((width() - hint.width()) / 2, height() - hint.height() - px(96), hint.width(),
                          hint.height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Zk::surface(*theme()));
  }

 private:
  QAbstractButton* signOut_;
};

// The conversation pane without an open chat: a chat tile and the hint on
// the chat backdrop.
class EmptyChat : public ZkWidget {
 public:
  explicit EmptyChat(QWidget* parent = nullptr) : ZkWidget(parent) { setObjectName(QStringLiteral("emptyChat")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const QRectF tile(c.x() - px(36), c.y() - px(56), px(72), px(72));
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::brandGradient(tile));
    p.drawRoundedRect(tile, px(20), px(20));
    // A speech bubble with a tail.
    QPainterPath bubble;
    const QRectF body = tile.adjusted(px(18), px(20), -px(18), -px(24));
    bubble.addRoundedRect(body, px(8), px(8));
    QPainterPath tail;
    tail.moveTo(body.left() + px(8), body.bottom() - px(2));
    tail.lineTo(body.left() + px(6), body.bottom() + px(8));
    tail.lineTo(body.left() + px(18), body.bottom() - px(2));
    tail.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(bubble.united(tail));
    QFont f = font();
    f.setPixelSize(px(14));
    p.setFont(f);
    const QString text = L(QStringLiteral("选择一个聊天开始发消息"));
    const QSize size = QFontMetrics(f).size(0, text) + QSize(px(28), px(14));
    const QRectF plate(c.x() - size.width() / 2.0, tile.bottom() + px(18), size.width(), size.height());
    p.setBrush(t.dark ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 190));
    p.drawRoundedRect(plate, plate.height() / 2, plate.height() / 2);
    p.setPen(Zk::ink(t));
    p.drawText(plate, Qt::AlignCenter, text);
  }
};

// The hand-over with the bar of a direct chat with someone who is no
// friend (never a channel's).
ConversationInputs paneInputs(HomePageState& hub, const Thread& open, bool split) {
  ConversationInputs in = home_handover::inputsFor(hub, open, split);
  if (open.isGroup || channel_api::isChannelID(open.id)) return in;
  if (std::optional<StrangerBar> bar = hub.families().strangers().strangerBar(open)) {
    in.strangerBar = std::function<QWidget*()>([bar = *bar] { return new StrangerBarView(bar); });
  }
  return in;
}

// The open conversation over the home state's hand-over, unless the
// pages bring their own.
HomePages::Kept conversationPane() {
  HomePages::Kept kept;
  kept.make = [](HomePage& page) -> QWidget* {
    HomePageState* hub = page.state();
    const Thread* open = hub ? hub->keys().active() : nullptr;
    if (!open) return nullptr;
    return new Conversation(paneInputs(*hub, *open, page.twoPanes()), nullptr, hub->timers());
  };
  kept.feed = [](QWidget* view, HomePage& page) {
    HomePageState* hub = page.state();
    const Thread* open = hub ? hub->keys().active() : nullptr;
    auto* pane = qobject_cast<Conversation*>(view);
    if (!open || !pane) return;
    pane->setInputs(paneInputs(*hub, *open, page.twoPanes()));
  };
  return kept;
}

// The banner's place above every page of the window: across its full
// width at the top edge, as tall as the banner it shows. It never takes
// the keyboard, so a chat opened from it keeps its composer's focus.
class BannerEntry : public ZkWidget {
 public:
  explicit BannerEntry(QWidget* window) : ZkWidget(window) {
    setObjectName(QStringLiteral("bannerEntry"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    window->installEventFilter(this);
  }
  // Shows `view` in place of what the entry showed.
  void rebuild(QWidget* view) {
    if (view_) view_->deleteLater();
    view_ = view;
    if (view) {
      view->setParent(this);
      view->setFocusPolicy(Qt::NoFocus);
      view->show();
    }
    follow();
    raise();
  }
  QWidget* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parentWidget() && e->type() == QEvent::Resize) follow();
    return ZkWidget::eventFilter(watched, e);
  }

 private:
  void follow() {
    QWidget* window = parentWidget();
    if (!window) return;
    const int margin = px(8);
    const int height = view_ ? view_->minimumHeight() : 0;
    setGeometry(0, 0, window->width(), height + 2 * margin);
    if (view_) view_->setGeometry(margin, margin, window->width() - 2 * margin, height);
  }

  QPointer<QWidget> view_;
};

// The refresh the list runs when pulled: the page's own when given, else
// the account's.
QCoro::Task<void> refreshList(QPointer<HomePage> self) {
  if (!self || !self->state()) co_return;
  if (const auto& refresh = self->pages().pullToRefresh) {
    auto running = refresh(*self);
    co_await std::move(running);
  } else {
    auto running = self->state()->families().start().pullToRefresh();
    co_await std::move(running);
  }
}

// The families ask the window through the page, which hands on to the
// window that holds it what only that window does.
HomeEnvironment withPageWindow(HomeEnvironment environment, HomePage* page, std::shared_ptr<HomeUiState> ui) {
  environment.window = std::make_shared<HomePageWindow>(page, std::move(environment.window));
  environment.ui = std::move(ui);
  return environment;
}

}  // namespace

HomePages HomePages::standard() {
  HomePages made;
  home_side_pages::fill(made);
  return made;
}

HomePage::HomePage(Session account, QString openKey, bool freshSignIn, std::function<void()> signOut,
                   HomeEnvironment environment, HomePages pages, QWidget* parent)
    : ZkWidget(parent),
      session_(account),
      // A child as well, so the window's tree shows which page owns it; the
      // page ends it itself, before its views' children go.
      hub_(std::make_unique<HomePageState>(std::move(account), std::move(openKey), freshSignIn,
                                           withPageWindow(std::move(environment), this, ui_), this)),
      order_(*hub_),
      pages_(std::move(pages)),
      signOut_(std::move(signOut)),
      layout_(nullptr) {
  setObjectName(QStringLiteral("homePage"));
  if (!pages_.conversation.make) pages_.conversation = conversationPane();
  composer_ = ui_->composerShare;
  HomeLayoutCallbacks cb;
  cb.onGripDrag = [this](double dx) {
    if (!hub_) return;
    const double w = width() / scale();
    const double chosen = home_layout::dragged(listWidthNow_, dx, w);
    // The next step of the same drag may come before the rebuild.
    listWidthNow_ = chosen;
    hub_->profile().setListWidth(chosen);
  };
  cb.onGripEnd = [this] {
    if (hub_) hub_->profile().keepListWidth();
  };
  cb.onSwipeRight = [this] { goBack(BackBy::rightSwipe); };
  cb.onSwipeLeft = [this] { goBack(BackBy::leftSwipe); };
  cb.onBackButton = [this] { goBack(BackBy::escape); };
  layout_ = new HomeLayout(std::move(cb), this);
  connect(hub_.get(), &HomePageState::changed, this, &HomePage::build);
  connect(hub_.get(), &HomePageState::toastRequested, this,
          [this](const QString& text) { zk_style::showCenterToast(this, text); });
  hub_->gateway().linkState.subscribe(this, [this](LinkState) { build(); });
  new DeskKeyFilter(this);
  build();
}

HomePage::~HomePage() {
  // The views go before the state they read.
  frameJobs_.clear();
  delete bannerEntry_.data();
  delete layout_;
  layout_ = nullptr;
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void HomePage::signOut() {
  if (signOut_) signOut_();
}

QWidget* HomePage::adopt(QWidget* view) {
  // Owned by the page until the layout places it, so it never outlives the
  // state it reads.
  if (view && !view->parentWidget()) {
    view->setParent(this);
    view->hide();
  }
  return view;
}

QWidget* HomePage::kept(const HomePages::Kept& entry, QPointer<QWidget>& slot) {
  if (!slot && entry.make) slot = adopt(entry.make(*this));
  if (slot && entry.feed) entry.feed(slot, *this);
  return slot;
}

void HomePage::postFrame(std::function<void()> job) {
  if (!hub_) return;
  frameJobs_.push_back(std::move(job));
  if (frameQueued_) return;
  frameQueued_ = true;
  // Queued behind this turn's build, so it runs after the layout it made.
  QMetaObject::invokeMethod(this, [this] { runFrameJobs(); }, Qt::QueuedConnection);
}

void HomePage::runFrameJobs() {
  frameQueued_ = false;
  auto jobs = std::move(frameJobs_);
  frameJobs_.clear();
  if (!hub_) return;
  const AliveToken alive = hub_->aliveToken();
  for (const auto& job : jobs) {
    if (!alive || !hub_ || !hub_->shown()) return;
    job();
  }
}

void HomePage::queueBadge() {
  if (badgeQueued_) return;
  badgeQueued_ = true;
  postFrame([this] {
    badgeQueued_ = false;
    hub_->families().unread().syncBadge();
  });
}

bool HomePage::detailMayLeave() const {
  const auto* guard = detail_ ? dynamic_cast<const LeaveGuard*>(detail_->child()) : nullptr;
  return !guard || guard->mayLeave();
}

QWidget* HomePage::detailFor(bool split, QString& identity) {
  // The right stack's top, when it is a detail this window makes.
  const HomeRoutes& routes = hub_->ui().routes;
  const HomeRoutes::Route top = routes.rightTop(split, hub_->ui().activeKey.has_value());
  QString wanted;
  std::function<QWidget*()> make;
  if (top.kind == HomeRoutes::Kind::side && pages_.sidePage) {
    wanted = QStringLiteral("SidePage.") + top.name + QChar(u'|') + routes.sideInitialId() + QChar(u'|') +
             routes.sideThreadKey();
    make = [this, side = top.name] { return pages_.sidePage(*this, side); };
  } else if (top.kind == HomeRoutes::Kind::section && pages_.settingsPage) {
    wanted = QStringLiteral("SettingsSection.") + top.name;
    make = [this, section = top.name] { return pages_.settingsPage(*this, section); };
  }
  if (wanted.isEmpty()) {
    // A detail out of sight is made anew when it shows again, like any
    // page that left the window.
    if (detail_) detail_->deleteLater();
    detail_ = nullptr;
    detailIdentity_.clear();
    identity.clear();
    return nullptr;
  }
  if (!detail_ || detailIdentity_ != wanted || detail_->closed()) {
    QWidget* child = make();
    if (!child) {
      identity.clear();
      return nullptr;
    }
    if (detail_) detail_->deleteLater();
    const bool side = wanted.startsWith(u"SidePage.");
    QPointer<HomePage> self(this);
    detail_ = new SettingsDetail(
        child,
        [self, side](std::any result) {
          if (!self || !self->hub_ || !self->hub_->shown()) return;
          if (side) return self->hub_->families().side().closeSideWith(result);
          if (!side) {
            const QString* text = std::any_cast<QString>(&result);
            self->hub_->families().settings().settingsClosed(text ? *text : QString());
            return;
          }
          self->hub_->update([&] { self->hub_->ui().routes.closeSide(); });
        },
        this);
    detail_->hide();
    detailIdentity_ = wanted;
  }
  identity = wanted.section(QChar(u'|'), 0, 0);
  return detail_;
}

void HomePage::build() {
  if (!hub_ || !hub_->shown() || !layout_) return;
  ++builds_;
  queueBadge();
  sorted_ = order_.sortedThreads(hub_->ui().search.listQuery);

  const double s = scale();
  const QvPane pane = QvPane::from(QSizeF(width() / s, height() / s));
  if (pane.split != split_ || builds_ == 1) {
    // A chat open in the right pane stays on screen when the window narrows.
    const bool narrowed = wasSplit_ && !pane.split;
    split_ = pane.split;
    wasSplit_ = pane.split;
    if (narrowed) hub_->narrowedToOnePane();
  }
  const bool split = pane.split;
  const Thread* open = hub_->keys().active();
  const HomeRoutes& routes = hub_->ui().routes;
  const bool chatShown = routes.chatShown();

  // The tab body.
  QWidget* tabs = kept(pages_.tabBody, tabBody_);
  if (!tabs) {
    if (!tabBody_) tabBody_ = adopt(new Pane(nullptr, hub_->timers(), hub_->appUpdate()));
    tabs = tabBody_;
  }
  if (auto* pane = dynamic_cast<Pane*>(tabs)) feedPane(*pane, split, chatShown);

  // The conversation and the empty chat beneath it.
  QWidget* chat = open ? kept(pages_.conversation, conversation_) : nullptr;
  QWidget* empty = kept(pages_.emptyChat, emptyChat_);
  if (!empty) {
    if (!emptyChat_) emptyChat_ = adopt(new ZkWallpaper(new EmptyChat));
    empty = emptyChat_;
  }
  if (conversation_ && !chat) conversation_->hide();

  // The groups layer of the one-pane layout.
  if (routes.groupsLayer() && (!groupsPage_ || groupsPageChannels_ != routes.listsChannels())) {
    if (groupsPage_) groupsPage_->deleteLater();
    const auto& maker = routes.listsChannels() ? pages_.channelList : pages_.groupList;
    groupsPage_ = maker ? adopt(maker(*this)) : nullptr;
    groupsPageChannels_ = routes.listsChannels();
  }

  // The call stage while a call runs.
  const bool inCall = hub_->calls().inCall();
  if (inCall && !callStage_ && pages_.callStage) callStage_ = adopt(pages_.callStage(*this));
  if (!inCall && callStage_) {
    callStage_->deleteLater();
    callStage_ = nullptr;
  }

  // Each pane's stack from its routes.
  HomeLayoutInput in;
  in.left << HomeLayoutInput::Route{QStringLiteral("tabs"), tabs};
  if (routes.groupsLayer() && groupsPage_)
    in.left << HomeLayoutInput::Route{routes.listsChannels() ? QStringLiteral("channels") : QStringLiteral("groups"),
                                      groupsPage_};
  in.right << HomeLayoutInput::Route{QStringLiteral("empty"), empty};
  const QList<HomeRoutes::Route> right = routes.rightShown(split, chat != nullptr);
  if (chat && right.size() > 1 && right.at(1).kind == HomeRoutes::Kind::chat)
    in.right << HomeLayoutInput::Route{split ? open->key() : QStringLiteral("chat"), chat, routes.chatSwitch()};
  QString detailIdentity;
  if (QWidget* detail = detailFor(split, detailIdentity))
    in.right << HomeLayoutInput::Route{detailIdentity, detail};
  in.callStage = callStage_;
  in.listWidth = hub_->profile().listWidth();
  layout_->setGeometry(rect());
  layout_->setInput(std::move(in));
  listWidthNow_ = layout_->listWidthNow();

  // After the frame: seeing the shown chat.
  if (open && open->unread > 0 && (split || chatShown)) {
    postFrame([this] { hub_->families().opening().seeShownChat(); });
  }
  // The banner follows its record a frame later.
  if (hub_->reads().banner() != placedBanner_) postFrame([this] { placeBanner(); });
  // Asked by the desktop keys: the cursor into the list's search field,
  // once the chats tab it lies on is laid out.
  if (hub_->ui().search.focusSerial != focusSerial_) {
    focusSerial_ = hub_->ui().search.focusSerial;
    postFrame([this] {
      if (auto* pane = qobject_cast<Pane*>(tabBody_.data())) {
        QWidget* field = pane->chatList()->searchField();
        if (field->isVisible()) field->setFocus(Qt::ShortcutFocusReason);
      }
    });
  }
  // The keyboard follows the chat: into its composer when one is shown,
  // back to its row in the list when it goes.
  const QString shownKey = open && (split || chatShown) ? open->key() : QString();
  if (shownKey != shownKey_) {
    const QString left = shownKey_;
    shownKey_ = shownKey;
    postFrame([this, shownKey, left] {
      if (!shownKey.isEmpty()) {
        auto* field = conversation_ ? conversation_->findChild<ComposerField*>() : nullptr;
        if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
      } else if (auto* pane = qobject_cast<Pane*>(tabBody_.data()); pane && !left.isEmpty()) {
        pane->chatList()->view()->focusKey(left);
      }
    });
  }
}

void HomePage::feedPane(Pane& pane, bool split, bool chatShown) {
  const HomeRoutes& routes = hub_->ui().routes;
  // The alerts-off bar, between the search field and the list: one per
  // list. Counted by items, not `isEmpty()`, which also holds while the bar
  // is hidden waiting for its first check.
  if (QLayout* slot = pane.chatList()->alertsSlot()->layout(); slot && slot->count() == 0) slot->addWidget(new AlertsOffBar(hub_->urls(), hub_->line().endpoints(), hub_->hostMedia(), nullptr, hub_->hostKeepsPushState()));
  Pane::Inputs in;
  in.tab = routes.tab();
  in.tabs = pages_.tabs;
  in.split = split;
  in.ownName = hub_->profile().myNick().isEmpty() ? session_.userID : hub_->profile().myNick();
  in.ownFace = hub_->profile().myFace();
  in.marks.counts =
      chat_rows::tabCounts(sorted_, int(hub_->people().incomingRequests().size()), hub_->moments().badgeUnread());
  in.marks.dots[3] = hub_->moments().badgePosts() > 0;
  in.onTab = [this](int tab) {
    if (!hub_) return;
    hub_->update([&] { hub_->ui().routes.selectTab(tab); });
  };
  ChatList::Inputs& chats = in.chats;
  chats.link = hub_->gateway().linkState.value();
  chats.onRetry = [this] {
    if (!hub_) return;
    hub_->families().start().retryLink();
  };
  auto entry = [this](const std::function<void(HomePage&)>& run) -> std::function<void()> {
    if (!run) return {};
    return [self = QPointer<HomePage>(this), run] {
      if (self && self->hub_) run(*self);
    };
  };
  chats.onScan = entry(pages_.scan);
  chats.onAddFriend = entry(pages_.addFriend);
  chats.onCreateGroup = entry(pages_.createGroup);
  chats.onCreateChannel = entry(pages_.createChannel);
  chats.onDownloads = entry(pages_.openDownloads);
  chats.hasDownloads = pages_.hasDownloads;
  chats.downloads = hub_->downloads().center();
  chats.query = hub_->ui().search.listQuery;
  chats.onQuery = [this](const QString& text) {
    if (!hub_) return;
    hub_->families().listSearch().onChatQuery(text);
  };
  chats.onClearQuery = [this] {
    if (hub_) hub_->update([&] { hub_->ui().search.listQuery.clear(); });
  };
  // Made once and kept: the list places it under the rows while the
  // query holds text and hides it otherwise.
  if (!searchBelow_) {
    searchBelow_ = new ChatSearchBelow(this);
    searchBelow_->hide();
  }
  chats.list.searchBelow = searchBelow_.data();
  if (const std::optional<SearchBelow> below = home_search::chatSearchBelow(*hub_)) {
    ChatSearchBelow::Inputs b;
    b.below = *below;
    QPointer<HomePage> self(this);
    b.onFindId = [self](const QString& id) {
      if (self && self->hub_) self->hub_->families().side().addFriend(id);
    };
    b.onOpenHit = [self](const MessageHit& hit) {
      if (self && self->hub_) self->hub_->families().listSearch().openHit(hit);
    };
    b.onMore = [self, query = below->query] {
      if (self && self->hub_) self->hub_->families().listSearch().findMessages(query, true);
    };
    searchBelow_->setInputs(std::move(b));
  }
  const std::optional<QString> selected = split || chatShown ? hub_->ui().activeKey : std::nullopt;
  chats.list.rows = chat_rows::rowsOf(sorted_, chat_rows::inputsOf(*hub_, selected));
  chats.list.split = split;
  chats.list.onOpen = [this](const QString& key) {
    if (hub_) hub_->families().opening().openThread(key, false);
  };
  chats.list.onMenu = [this](const QString& key, QRect global) {
    if (hub_) hub_->families().threadMenu().threadMenu(key, global);
  };
  chats.onAction = [this](const QString& key, const QString& word) {
    if (hub_) hub_->families().threadMenu().threadAction(key, word);
  };
  chats.list.onRefresh = [self = QPointer<HomePage>(this)] { return refreshList(self); };
  // The tabs built apart from the window.
  if (routes.tab() != 0) {
    QPointer<QWidget>& view = tabViews_[std::clamp(routes.tab(), 0, 3)];
    if (!view && pages_.tabView) view = pages_.tabView(*this, routes.tab());
    if (!view) view = new TabStandIn([this] { signOut(); });
    in.otherTab = view;
  }
  pane.setInputs(std::move(in));
}

QList<Person> HomePage::shownFriends() const {
  if (!hub_) return {};
  return chat_rows::friendsMatching(hub_->people().friends(), friendQuery);
}

bool HomePage::back() { return goBack(BackBy::system); }

bool HomePage::railBack() { return goBack(BackBy::rail); }

void HomePage::showList(bool keepChat) {
  if (!hub_ || !hub_->shown()) return;
  if (!keepChat) hub_->voice().clear();
  hub_->update([&] {
    HomeRoutes& routes = hub_->ui().routes;
    routes.closeGroupsLayer();
    routes.setReturnTo(std::nullopt);
    routes.closeSide();
    if (!keepChat) {
      hub_->ui().composer.smileOpen = false;
      routes.popChat();
    }
    routes.setTab(0);
  });
  if (!keepChat) hub_->families().liveness().tickPresence(false);
}

// Every way back ends here, so what each one closes is decided in one
// place: Escape and the back button close the innermost layer; the system
// back (the rail's too) takes the one-pane right stack's top away, the
// chat by its return point, else the groups layer; a swipe closes the
// route it drags, the chat keeping its return point.
bool HomePage::goBack(BackBy by) {
  if (!hub_ || !hub_->shown()) return false;
  Escaping& escaping = hub_->families().escaping();
  const HomeRoutes& routes = hub_->ui().routes;
  const HomeRoutes::Kind top = routes.rightTop(split_, hub_->ui().activeKey.has_value()).kind;
  switch (by) {
    case BackBy::escape:
      return escaping.escape();
    case BackBy::system:
    case BackBy::rail:
    case BackBy::rightSwipe:
      if (split_ && by != BackBy::rail) return false;
      if (top == HomeRoutes::Kind::side) {
        hub_->families().side().closeSide();
        return true;
      }
      if (top == HomeRoutes::Kind::section) {
        // The section stays while it finishes a write.
        if (hub_->window().sectionMayLeave()) hub_->families().settings().closeSettings();
        return true;
      }
      if (by == BackBy::rightSwipe) {
        hub_->voice().clear();
        hub_->update([&] {
          hub_->ui().composer.smileOpen = false;
          hub_->ui().routes.popChat();
        });
        hub_->families().liveness().tickPresence(false);
        return true;
      }
      if (routes.chatShown()) {
        escaping.leaveChat();
        return true;
      }
      if (!routes.groupsLayer()) return false;
      escaping.closeGroupsLayer();
      return true;
    case BackBy::leftSwipe:
      escaping.closeGroupsLayer();
      return true;
  }
  return false;
}

void HomePage::resizeEvent(QResizeEvent*) {
  if (!layout_ || !hub_) return;
  layout_->setGeometry(rect());
  // Only what is drawn changes; the split decides what the panes hold.
  const double s = scale();
  if (QvPane::from(QSizeF(width() / s, height() / s)).split != split_) build();
}

void HomePage::restyle() { build(); }

void HomePage::keyPressEvent(QKeyEvent* e) {
  const bool bare = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (e->key() == Qt::Key_Escape && bare && goBack(BackBy::escape)) return;
  ZkWidget::keyPressEvent(e);
}

void HomePage::showEvent(QShowEvent*) { followRoutes(); }

// The window's navigator tells whether anything lies over this page, which
// decides whether the open chat counts as on screen.
void HomePage::followRoutes() {
  PageStack* root = PageStack::rootOf(this);
  if (root == root_) return;
  if (root_) disconnect(root_, nullptr, this, nullptr);
  root_ = root;
  if (!root) return;
  // The page's own route ending (sign-out, an account switch) ends the
  // account's state at once, though the widget itself goes a turn later.
  auto ended = [this](const PageRouteRef& route) {
    if (route && route->page() == this) retire();
    else noteRoutes();
  };
  connect(root, &PageStack::removed, this, ended);
  connect(root, &PageStack::popped, this, ended);
  connect(root, &PageStack::replaced, this, [ended](const PageRouteRef&, const PageRouteRef& old) { ended(old); });
  connect(root, &PageStack::pushed, this, [this] { noteRoutes(); });
  noteRoutes();
}

void HomePage::retire() {
  if (!hub_) return;
  frameJobs_.clear();
  if (bannerEntry_) bannerEntry_->deleteLater();
  bannerEntry_ = nullptr;
  if (root_) disconnect(root_, nullptr, this, nullptr);
  disconnect(hub_.get(), nullptr, this, nullptr);
  hub_.reset();
}

bool HomePage::somethingAbove() const {
  const PageRouteRef mine = root_ ? root_->routeOf(this) : nullptr;
  return mine && !root_->isCurrent(mine);
}

bool HomePage::pageAbove() const {
  const PageRouteRef mine = root_ ? root_->routeOf(this) : nullptr;
  return mine && root_->pageAbove(mine);
}

bool HomePage::chatInView() const { return ui_->routes.chatOnTop(split_) && !pageAbove(); }

// Whether the open chat counts as on screen follows what lies above.
void HomePage::noteRoutes() {
  if (!root_ || !hub_ || !hub_->shown()) return;
  const std::pair<bool, bool> above{somethingAbove(), pageAbove()};
  if (above == above_) return;
  above_ = above;
  hub_->update();
}

void HomePage::placeBanner() {
  if (!hub_ || !hub_->shown()) return;
  placedBanner_ = hub_->reads().banner();
  if (!placedBanner_) {
    if (bannerEntry_) bannerEntry_->deleteLater();
    bannerEntry_ = nullptr;
    return;
  }
  if (!bannerEntry_) {
    QWidget* top = window();
    if (!top) return;
    auto* entry = new BannerEntry(top);
    bannerEntry_ = entry;
    entry->rebuild(bannerView());
    entry->show();
    return;
  }
  static_cast<BannerEntry*>(bannerEntry_.data())->rebuild(bannerView());
}

QWidget* HomePage::bannerView() {
  if (!hub_ || !hub_->reads().banner()) return nullptr;
  const AlertBanner b = *hub_->reads().banner();
  const QPointer<HomePage> self(this);
  auto* view = new InAppBanner(
      b.title, b.body, b.faceName, b.iconURL,
      [self, target = b.threadKey] {
        if (self) self->openBanner(target);
      },
      [self] {
        if (self && self->hub_) self->hub_->reads().dropBanner();
      });
  view->setObjectName(QStringLiteral("inAppBanner"));
  return view;
}

void HomePage::openBanner(const QString& target) {
  if (!hub_ || !hub_->shown()) return;
  hub_->reads().dropBanner();
  popToHome();
  if (!hub_ || target.isEmpty()) return;
  hub_->families().events().openFromAlert(target);
}

void HomePage::popToHome() {
  PageStack* root = PageStack::rootOf(this);
  const PageRouteRef mine = root ? root->routeOf(this) : nullptr;
  if (!mine) return;
  // Each round ends the route on top; a route that will not end stops it.
  while (!root->isCurrent(mine)) {
    const PageRouteRef top = root->routes().last();
    if (!top || top == mine) return;
    QWidget* view = top->page();
    const bool ended = top->overlay() ? (view && zk_style::closeRoute(view)) : root->close(view);
    if (!ended) {
      if (!top->overlay() || !view) return;
      root->dropOverlay(view);
      view->deleteLater();
    }
  }
}
