#include "home/session/home_page_state.h"

#include <QGuiApplication>

#include "calls/call_host_events.h"
#include "core/crash_report.h"
#include "core/local_store.h"
#include "core/mail_lang.h"
#include "core/offline_push_io.h"
#include "core/platform_bridge_io.h"
#include "core/push_sync.h"
#include "core/read_times.h"
#include "core/seen_api.h"
#include "core/server_route.h"
#include "core/shadow_inbox.h"
#include "gates/app_lock.h"
#include "home/families/home_channel_family.h"
#include "home/ports/liveness.h"
#include "home/ports/staging.h"
#include "home/ports/unread.h"
#include "home/ports/devices.h"
#include "home/ports/events.h"
#include "home/ports/history.h"
#include "home/ports/session_start.h"
#include "home/ports/standing_rules.h"
#include "home/ports/accounts.h"
#include "home/ports/reads.h"
#include "home/ports/forwarding.h"
#include "home/ports/glue.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_slots.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "home/session/traffic_store.h"
#include "home/session/people_store.h"
#include "home/session/groups_store.h"
#include "home/session/threads_store.h"
#include "kit/l10n.h"
#include "media/voice_playback.h"
#include "social/invite_api.h"
#include "social/social_api.h"
#include "home/session/reads_store.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "media/media_clip.h"
#include "moments/home_moments.h"
#include "stickers/sticker_shelf.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// The call engine's leave may resume after the home state went: the leave
// owns the engine, and the gateway the engine was made with, until it
// settles.
QCoro::Task<void> leaveThenRelease(std::unique_ptr<HomeCalls> calls, std::shared_ptr<ImGateway> gateway) {
  try {
    auto leaving = calls->leave();
    co_await std::move(leaving);
  } catch (...) {
    // Left all the same: nothing is there to tell.
  }
}

}  // namespace

HomePageState::HomePageState(Session session, QString openKey, bool freshSignIn, HomeEnvironment environment,
                             QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      openKey_(std::move(openKey)),
      freshSignIn_(freshSignIn),
      env_(std::move(environment)),
      window_(env_.window ? std::move(env_.window) : std::make_shared<NoHomeWindow>()),
      ui_(env_.ui ? std::move(env_.ui) : std::make_shared<HomeUiState>()),
      timers_(env_.timers ? *env_.timers : systemClock()),
      lockSlot_(env_.lockSlot     ? env_.lockSlot
                : env_.appLock ? &env_.appLock->onEnabledChanged
                               : &noLockSlot_),
      owner_(reinterpret_cast<quintptr>(this)) {
  env_.neighbours = defaults_.complete(std::move(env_.neighbours), timers_);
  startup_ = std::make_unique<StartupStore>(timers_.nowMs());
  // The lists show the first load and the catch-up.
  connect(startup_.get(), &StartupStore::changed, this, [this](StartupStore::Parts parts) {
    if (parts & (StartupStore::Part::Booted | StartupStore::Part::Loading | StartupStore::Part::CatchingUp)) update();
  });
  profile_ = std::make_unique<ProfileStore>(session_.userID);
  standing_ = std::make_unique<StandingStore>(startup_->createdAt());
  connect(profile_.get(), &ProfileStore::changed, this, [this] { update(); });
  connect(standing_.get(), &StandingStore::changed, this, [this] { update(); });
  reads_ = std::make_unique<ReadsStore>();
  connect(reads_.get(), &ReadsStore::changed, this, [this] { update(); });
  traffic_ = std::make_unique<TrafficStore>();
  // Only the flashes are drawn; the rest is work for later.
  connect(traffic_.get(), &TrafficStore::changed, this, [this](TrafficStore::Parts parts) {
    if (parts & TrafficStore::Part::Flashes) update();
  });
  people_ = std::make_unique<PeopleStore>(session_.userID);
  groups_ = std::make_unique<GroupsStore>(session_.userID);
  connect(people_.get(), &PeopleStore::changed, this, [this] { update(); });
  connect(groups_.get(), &GroupsStore::changed, this, [this] { update(); });
  keys_ = std::make_unique<HomeKeys>(*this);
  if (env_.inboxes) {
    inboxes_ = env_.inboxes;
  } else {
    ShadowInbox::Setup own;
    own.timers = &timers_;
    own.line = line();
    inboxes_ = std::make_shared<ShadowInbox>(std::move(own));
  }
  boxes_ = env_.boxes ? env_.boxes : std::make_shared<home_box::Writer>();
  cache_ = std::make_unique<HomeCache>(*this);
  threads_ = std::make_unique<ThreadsStore>(*cache_);
  connect(threads_.get(), &ThreadsStore::changed, this, [this] { update(); });
  familyTable_ = std::make_unique<HomeFamilies>(*this, env_.fakes);
  create();
}

HomePageState::~HomePageState() { remove(); }

std::shared_ptr<HomeWindow> HomePageState::setWindow(std::shared_ptr<HomeWindow> window) {
  return std::exchange(window_, window ? std::move(window) : std::make_shared<NoHomeWindow>());
}

// ------------------------------------------------------------ creation

void HomePageState::create() {
  HomeNeighbours& n = env_.neighbours;
  QPointer<HomePageState> self(this);

  // 1. The in-app media clip.
  connections_ << connect(n.mediaClip, &HomeMediaClip::changed, this, &HomePageState::onClip);

  // 2. Crash notes, a while after start.
  crashNotes_ = timers_.singleShot(8s, [session = session_] { crash_report::sendCrashNotes(session); });

  // 3. Turning the passcode on or off changes what push registrations hide.
  home_slots::install(*lockSlot_, owner_, std::function<void()>([self] {
                        if (self && self->shown_) self->registerPushSoon();
                      }));

  // 4. The account's services, each made once, in this order.
  social_ = std::make_unique<SocialApi>(line(), session_, scope_.token());
  channelApi_ = n.channels ? n.channels(session_) : std::make_unique<HomeChannelFamily>(*this);
  invites_ = std::make_unique<InviteApi>(line(), session_, scope_.token());
  ImGateway::Environment gate;
  gate.route = &route();
  gateway_ = env_.gateway ? env_.gateway(session_) : std::make_unique<ImGateway>(session_, line().endpoints(), gate);
  MomentsCallbacks feed;
  // The families are made after the services; the feed asks them only later.
  feed.nameOf = [this](const QString& userID, const QString& nickname) {
    return families().glue().momentName(userID, nickname);
  };
  feed.friends = [this] { return people_->friends(); };
  feed.me = [this] {
    return std::make_pair(profile_->myFace(), profile_->myNick().isEmpty() ? session_.userID : profile_->myNick());
  };
  feed.forwardMany = [this](const QList<TextMessage>& messages) {
    if (shown_) familyTable_->forwarding().forwardMany(messages);
  };
  feed.openPerson = [this](QObject* context, const QString& userID) {
    if (shown_) families().glue().momentPerson(context, userID);
  };
  feed.files = env_.files;
  feed.urls = env_.urls;
  feed.media = env_.media;
  moments_ = n.moments(std::move(feed), session_, *social_, line());
  // The engine may outlive the state while it leaves a call: it takes only
  // a call side that outlives the state too.
  calls_ = n.calls(*gateway_, session_, line(), env_.callNative);
  // The events the host sent before this account was shown come now.
  if (CallNative* host = callNative()) {
    callEvents_ = std::make_unique<CallHostEvents>(
        *host, line(), session_,
        [this](const QString& method, const QString& argument) { calls_->hostEvent(method, argument); });
  }

  // 5. The account's voice player.
  voice_ = std::make_unique<VoicePlayback>(line().endpoints(), hostMedia(), timers_);
  voice_->onError = [self](const QString& text) {
    if (!self) return;
    self->toast(text == u"blocked" ? L(QStringLiteral("浏览器没有让声音播放，请再点一下"))
                                   : L(QStringLiteral("这段语音放不了")));
  };

  // 6. The cover rail follows the feed badge and the other accounts' unread total.
  n.rail->attach(this);
  // The tab bar's count and dot follow the badge with the rail.
  connections_ << connect(moments_.get(), &HomeMoments::badgeChanged, this, [this] { update(); });
  connections_ << inboxes_->unread().subscribe(this, [this](const QMap<QString, int>&) {
    railRefresh();
    familyTable_->unread().syncBadge();
  });

  // 7. The keyboard handler and the pointer route belong to the window,
  // which installs them with the home page.

  // 8. The saved width of the thread list (a local preference read).
  profile_->restoreListWidth();

  // 9. A call's changes repaint.
  connections_ << connect(calls_.get(), &HomeCalls::changed, this, [this] { update(); });

  // 10. The gateway's link.
  connections_ << connect(gateway_.get(), &ImGateway::link, this, [this](bool up) {
    families().events().onLink(up);
  });
  connections_ << gateway_->linkState.subscribe(this, [this](const LinkState& state) {
    families().start().onLinkState(state);
  });

  // 11. What the host tells: network reports, threads opened from
  // notifications and links, reads told by the host.
  if (env_.host) {
    HostEvents::Listener heard;
    heard.onNetwork = [self](bool usable) {
      if (self && self->shown_) self->families().start().onNetwork(usable);
    };
    heard.onOpen = [self](const QString& target) {
      if (self && self->shown_) self->families().events().openFromAlert(target);
    };
    heard.onPushRead = [self](const QString& thread, const QString& to) {
      if (self && self->shown_) self->families().reads().onRemoteRead(thread, to);
    };
    hostListening_ = env_.host->listen(std::move(heard));
  }

  // 12. The download list.
  n.downloads->restore();

  // 13. Offline push (nothing on the desktop).
  offline_push_io::bindPushAccounts(session_.userID);

  // 15. Alerts and departures of the background accounts.
  home_slots::install(inboxes_->onAlert, owner_,
                      ShadowInbox::AlertCallback([self](const QString& title, const QString& body, const QString& icon,
                                                        const QString& thread, const QString& face,
                                                        const QString& replyAs) {
                        if (self && self->shown_)
                          self->families().accounts().shadowAlert(title, body, icon, thread, face, replyAs);
                      }));
  home_slots::install(inboxes_->onGone, owner_,
                      ShadowInbox::GoneCallback([self](const SavedAccount& account, const AccountStanding& standing) {
                        if (self && self->shown_) self->families().accounts().shadowGone(account, standing);
                      }));

  // 16, 17. The server dropping the session, and its notices.
  connections_ << connect(gateway_.get(), &ImGateway::kicked, this, [this] {
    families().standingRules().onKicked();
  });
  connections_ << connect(gateway_.get(), &ImGateway::noticed, this, [this](qint64 type) {
    familyTable_->staging().onNoticed(static_cast<int>(type));
  });

  // 18. The language.
  connections_ << l10n::qvLangTick().subscribe(this, [this](int) { onLangTick(); });

  // 19. The application lifecycle.
  if (env_.followSystemLifecycle && qGuiApp) {
    connections_ << connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                            &HomePageState::lifecycleChanged);
  }

  // 20. The 5 s ticker.
  ticker_ = timers_.repeating(5s, [this] { tick(); });

  // 21. The own last-seen privacy.
  familyTable_->liveness().loadSeenMine();

  // 22. What the gateway pushes.
  connections_ << connect(gateway_.get(), &ImGateway::messages, this, [this](const TextMessage& message) {
    families().events().onMessages({message});
  });
  connections_ << connect(gateway_.get(), &ImGateway::revoked, this, [this](const QString& id) {
    families().events().onRevoked({id});
  });

  // 23. Start-up, not awaited.
  families().start().boot();
}

// ------------------------------------------------------------ removal

void HomePageState::remove() {
  // What was asked to be saved before the state went still lands.
  cache_->handOver();
  shown_ = false;
  scope_.cancel();

  // 1. Pending group read marks go with the client.
  readTimes_.reset();

  // 2, 3. The clip, the rail and its subscriptions, the language, the
  // lifecycle, the link and every gateway stream.
  for (const QMetaObject::Connection& c : std::as_const(connections_)) disconnect(c);
  connections_.clear();
  env_.neighbours.rail->detach(this);

  // 4. Desktop activity told active is told over.
  if (traffic_->deskActive()) PushSync::desk(line(), session_, false);

  // 6. The ticker, and the presence target hears that we left.
  ticker_.cancel();
  crashNotes_.cancel();
  if (const auto here = traffic_->hereTarget()) gateway_->sendSignal(*here, QString(), QStringLiteral("left"));

  // 7. The poll, the notice and cursor timers, every pending read tell.
  familyTable_->start().stopPolling();
  familyTable_->staging().stopNoticeWaits();
  familyTable_->reads().dropReadTells();

  // 8. The slots every home reaches, where they still hold this state's
  // routines.
  home_slots::clear(inboxes_->onAlert, owner_);
  home_slots::clear(inboxes_->onGone, owner_);
  home_slots::clear(*lockSlot_, owner_);
  hostListening_.reset();

  // 9. Typing, and the channel views' flush timer.
  familyTable_->liveness().stopTyping();
  channelApi_->stopViews();

  // 10. A call in progress is left; the call engine and the feed go. The
  // host's call events wait for the next account from here on.
  callEvents_.reset();
  if (calls_->inCall()) {
    leaveThenRelease(std::move(calls_), gateway_);
  } else {
    calls_.reset();
  }
  moments_.reset();

  // 11. The background inboxes started for this account.
  inboxes_->stopFor(session_.email);

  // 12. The gateway, for good.
  gateway_->close();

  // 13. The voice player.
  voice_.reset();

  // 14. The sticker shelf, with what it still asks of the service; its
  // last write still lands.
  stickerShelves_.reset();
  frameJobs_.clear();
}

// ------------------------------------------------------------ services made on first use

HomeDownloads& HomePageState::downloads() { return *env_.neighbours.downloads; }

SeenApi& HomePageState::seen() {
  if (!seen_) seen_ = std::make_unique<SeenApi>(line(), session_);
  return *seen_;
}

ReadTimes& HomePageState::readTimes() {
  if (!readTimes_) readTimes_ = std::make_unique<ReadTimes>(line(), session_);
  return *readTimes_;
}

StickerShelf& HomePageState::stickerShelf() { return *sharedStickerShelf(); }

std::shared_ptr<StickerShelf> HomePageState::sharedStickerShelf() {
  if (!stickerShelves_) {
    stickerShelves_ =
        std::make_unique<StickerShelfSlot>(line(), env_.neighbours.stickerApi, env_.files, env_.urls);
  }
  return stickerShelves_->of(session_);
}

// ------------------------------------------------------------ repaint

void HomePageState::update(const std::function<void()>& change) {
  if (!shown_) return;
  if (change) change();
  repaint_.request(this, [this] {
    emit changed();
    if (frameJobs_.empty()) return;
    // Queued behind the layout the repaint asked for.
    QMetaObject::invokeMethod(
        this,
        [this, jobs = std::move(frameJobs_)] {
          for (const auto& job : jobs) {
            if (!shown_) return;
            job();
          }
        },
        Qt::QueuedConnection);
    frameJobs_.clear();
  });
  railRefresh();
}

void HomePageState::afterFrame(std::function<void()> job) {
  if (!shown_) return;
  frameJobs_.push_back(std::move(job));
  update();
}

void HomePageState::toast(const QString& text) {
  if (shown_) emit toastRequested(text);
}

bool HomePageState::justJoined() const {
  return profile_->joinedAt() > 0 && timers_.nowMs() - profile_->joinedAt() < 90'000;
}

void HomePageState::railRefresh() {
  if (shown_) env_.neighbours.rail->refresh();
}

void HomePageState::onClip() { update(); }

void HomePageState::onLangTick() {
  if (!shown_) return;
  channelApi_->refreshAnnounce();
  mail_lang::syncMailLang(line(), session_.email, session_.token, scope());
  update();
}

QCoro::Task<void> HomePageState::registerPushSoon() { return cache_->registerPush(); }

void HomePageState::tick() {
  Liveness& liveness = familyTable_->liveness();
  liveness.tickPresence(false);
  calls_->settleAwayCall([this](const QString& userID) {
    const Thread* thread = threads_->find(HomeKeys::key(userID, false));
    return thread ? thread->messages : QList<TextMessage>();
  });
  liveness.tickDesk();
  liveness.tickSeen();
}

// ------------------------------------------------------------ lifecycle and layout

void HomePageState::lifecycleChanged(Qt::ApplicationState state) {
  if (!shown_) return;
  const bool foreground = state == Qt::ApplicationActive;
  if (!startup_->setForeground(foreground)) return;
  if (foreground) {
    enterForeground();
  } else {
    leaveForeground();
  }
  Liveness& liveness = familyTable_->liveness();
  liveness.tickPresence(true);
  families().devices().touchDevice();
  liveness.tickDesk();
  liveness.tickSeen();
}

void HomePageState::enterForeground() {
  platform_bridge_io::bridgeStopAlive(hostMedia());
  gateway_->wake();
  inboxes_->wake();
  startup_->askReload();
  route().locate();
  families().history().applyCursors();
  inboxes_->refresh();
  families().standingRules().checkStanding();
  channelApi_->refreshAnnounce();
  channelApi_->syncChannels();
  moments_->refreshBadge();
  if (Thread* open = keys_->editActive(); open && keys_->viewing(*open)) {
    familyTable_->reads().markSeen(*open);
    update([&] { familyTable_->unread().syncUnread(*open); });
  }
}

void HomePageState::leaveForeground() {
  platform_bridge_io::bridgeKeepAlive(hostMedia());
  familyTable_->unread().syncBadge();
}

void HomePageState::narrowedToOnePane() {
  if (keys_->active() && !ui_->routes.chatShown()) update([this] { ui_->routes.pushChat(); });
}
