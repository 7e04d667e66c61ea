#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/host_events.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/ports/app_lock_port.h"
#include "core/ports/file_picker.h"
#include "core/ports/link_opener.h"
#include "core/ports/url_opener.h"
#include "core/net_client.h"
#include "core/push_sync.h"
#include "core/net_line.h"
#include "core/server_route.h"
#include "home/session/home_environment.h"

class CallHostEvents;
class GroupsStore;
class HomeCache;
class HomeKeys;
class InlineVideos;
class InviteApi;
class PeopleStore;
class ProfileStore;
class ReadsStore;
class ReadTimes;
class SeenApi;
class ShadowInbox;
class SocialApi;
class StandingStore;
class StartupStore;
class StickerShelf;
class StickerShelfSlot;
class ThreadsStore;
class TrafficStore;
class VoicePlayback;

// The state of one signed-in account's home: owns the account's services,
// the thread map and the caches, listens to every event source of the
// session and ends all of it when it goes. No widgets: the window reads it
// and repaints on `changed()`.
//
// Its method families are classes of their own holding a reference to it,
// built once by `HomeFamilies` behind the interfaces their users call.
class HomePageState : public QObject {
  Q_OBJECT

 public:
  HomePageState(Session session, QString openKey, bool freshSignIn, HomeEnvironment environment = {},
                QObject* parent = nullptr);
  ~HomePageState() override;

  const Session& session() const { return session_; }
  const QString& openKey() const { return openKey_; }
  bool freshSignIn() const { return freshSignIn_; }
  TimerSource& timers() const { return timers_; }
  // What the account's requests go through, with the state's timers.
  NetLine line() const {
    return NetLine(env_.http ? *env_.http : noHttp_, timers_, env_.endpoints ? *env_.endpoints : noService_)
        .withLimitsOn(env_.requestLimits);
  }
  // The route to the service; one without domains when none was given.
  ServerRoute& route() { return env_.route ? *env_.route : noRoute_; }
  // The network changed: the line's next requests open new connections.
  void freshConnections() const {
    if (env_.freshConnections) env_.freshConnections();
  }
  // The one way addresses leave the program.
  const UrlOpener& urls() const { return env_.urls ? *env_.urls : noUrls_; }
  // What a tap on a link in shown text opens.
  LinkOpener& links() { return env_.links ? *env_.links : noLinks_; }
  // What lets the user choose files of this computer.
  FilePicker& files() { return env_.files ? *env_.files : noFiles_; }
  // The app lock: whether a passcode is set, whether it is up.
  AppLockPort& lock() { return env_.lock ? *env_.lock : noLock_; }
  const AppLockPort& lock() const {
    if (env_.lock) return *env_.lock;
    return noLock_;
  }
  // The lock itself, for the pages that set it up; none in a home shown
  // without it.
  AppLock* appLock() const { return env_.appLock; }
  // The terms gate, for the version page; none in a home shown without it.
  TermsGate* terms() const { return env_.terms; }
  // The program's update; none in a home shown without it.
  AppUpdate* appUpdate() const { return env_.update; }
  // The window's hold-to-record state; none in a home shown without it.
  native_gesture_stub::MicHold* micHold() const { return env_.micHold; }
  // The judge of the window's inline videos; none in a home shown without it.
  InlineVideos* inlineVideos() const { return env_.videos; }
  // What the window hears of files dropped on it or pasted; may be none.
  const std::shared_ptr<DesktopInbox>& drops() const { return env_.drops; }
  // The host's call side, which every account's calls share and which
  // outlives the state (a call engine leaving may outlive it too); none
  // in a home shown without a host.
  CallNative* callNative() const { return env_.callNative; }
  // The host's media channel; none sends nothing.
  platform_bridge_io::HostMedia hostMedia() const { return env_.media; }
  // Whether the host keeps push settings and a keep-alive service worth
  // asking about.
  bool hostKeepsPushState() const { return env_.hostKeepsPushState; }
  // This device as the push service knows it, now.
  PushDevice pushDevice() const { return {env_.pushID, lock().passcodeSet()}; }
  // True until the removal begins; continuations check it (through
  // `aliveToken()`) after every wait.
  bool shown() const { return shown_; }
  AliveToken aliveToken() const { return alive_.token(); }
  // Requests of this account end when the state goes.
  ScopeToken scope() const { return scope_.token(); }
  // The mails telling the service of a language choice: a newer choice
  // cancels those of an older one; they outlive the page they were
  // chosen on.
  OwnerScope& languageMails() { return languageMails_; }
  // Distinguishes this state's routines in the process-wide slots: its
  // address, which no other live state has, and a state takes its
  // routines out of the slots as it goes.
  quint64 ownerNumber() const { return owner_; }

  // ---- stores; a change repaints
  // Own profile, settings, the saved accounts and this device's record.
  ProfileStore& profile() { return *profile_; }
  const ProfileStore& profile() const { return *profile_; }
  // Standing, the devices known and the account switch.
  StandingStore& standing() { return *standing_; }
  const StandingStore& standing() const { return *standing_; }
  // Friends, requests, blocks, strangers and the names senders go by.
  PeopleStore& people() { return *people_; }
  const PeopleStore& people() const { return *people_; }
  // The groups joined and left, and their rosters.
  GroupsStore& groups() { return *groups_; }
  const GroupsStore& groups() const { return *groups_; }

  // Every thread by key.
  ThreadsStore& threads() { return *threads_; }
  const ThreadsStore& threads() const { return *threads_; }
  // What incoming traffic left for later: asked work, flashes, history
  // floors and the activity told.
  TrafficStore& traffic() { return *traffic_; }
  const TrafficStore& traffic() const { return *traffic_; }
  // Where the session stands: booted, loading, foreground, ending.
  StartupStore& startup() { return *startup_; }
  const StartupStore& startup() const { return *startup_; }
  // The banner of the last alert and the groups' read positions.
  ReadsStore& reads() { return *reads_; }
  const ReadsStore& reads() const { return *reads_; }

  // ---- families
  HomeKeys& keys() { return *keys_; }
  HomeCache& cache() { return *cache_; }
  // The thread box writer this account's saves go through.
  home_box::Writer& boxes() { return *boxes_; }
  // The background inboxes of the other saved accounts.
  ShadowInbox& inboxes() { return *inboxes_; }
  // The families the hub builds, each behind the interface its users call.
  HomeFamilies& families() { return *familyTable_; }

  // What the families ask of the window: the page's port, or one that
  // answers as no window does. A port put in place of another gets back
  // the one it replaces; questions already open keep the port they were
  // asked through.
  HomeWindow& window() const { return *window_; }
  std::shared_ptr<HomeWindow> setWindow(std::shared_ptr<HomeWindow> window);

  // ---- owned services; the first six made at creation, the rest on first use
  SocialApi& social() { return *social_; }
  HomeChannels& channelApi() { return *channelApi_; }
  InviteApi& invites() { return *invites_; }
  ImGateway& gateway() { return *gateway_; }
  HomeMoments& moments() { return *moments_; }
  HomeCalls& calls() { return *calls_; }
  HomeDownloads& downloads();
  SeenApi& seen();
  ReadTimes& readTimes();
  StickerShelf& stickerShelf();
  // The same shelf, for the sticker pages that hold it while they live.
  std::shared_ptr<StickerShelf> sharedStickerShelf();
  VoicePlayback& voice() { return *voice_; }
  bool hasReadTimes() const { return readTimes_ != nullptr; }

  // The window's own state: the open chat, where navigation stands, the
  // composer, the selection and the searches. The page makes it; the hub
  // and the families read and set it through here.
  HomeUiState& ui() { return *ui_; }
  const HomeUiState& ui() const { return *ui_; }


  // ---- repaint

  // Runs `change`, then asks for one `changed()` at the end of this
  // event-loop turn (however many updates came in it) and refreshes the
  // cover rail. Nothing once the state is being removed.
  void update(const std::function<void()>& change = {});
  // Runs `job` after the next frame: after the repaint the window does
  // for the coming `changed()` has been laid out. Dropped when the state goes.
  void afterFrame(std::function<void()> job);

  // A centre toast while shown; the window shows it.
  void toast(const QString& text);
  // A device that joined less than 90 s ago is spared some checks.
  bool justJoined() const;

  // ---- lifecycle and layout
  // The application's state changed; only Qt::ApplicationActive is the
  // foreground, and the same state twice does the work once.
  void lifecycleChanged(Qt::ApplicationState state);
  // The window narrowed from two panes to one: a chat open in the right
  // pane stays on screen, over the list.
  void narrowedToOnePane();

 signals:
  // One per event-loop turn with updates.
  void changed();
  void toastRequested(const QString& text);

 private:
  void create();
  void remove();
  QCoro::Task<void> registerPushSoon();
  QCoro::Task<void> readListWidth();
  void onClip();
  void onLangTick();
  void tick();
  void enterForeground();
  void leaveForeground();
  void railRefresh();

  Session session_;
  QString openKey_;
  bool freshSignIn_;
  // Before the environment, whose neighbours may be these: they outlive
  // everything of the state that reaches them.
  NeighbourDefaults defaults_;
  HomeEnvironment env_;
  // What stands in for the doors and the lock the environment left out.
  NoLauncher noLauncher_;
  UrlOpener noUrls_{noLauncher_};
  WebLinks noLinks_{noUrls_};
  NoPicker noFiles_;
  NoLock noLock_;
  std::function<void()> noLockSlot_;
  mutable net_client::Unreachable noHttp_;
  // An environment that names no service reaches none.
  Endpoints noService_{Endpoints::Config{}};
  std::shared_ptr<HomeWindow> window_;
  std::shared_ptr<HomeUiState> ui_;
  TimerSource& timers_;
  ServerRoute noRoute_{ServerRoute::Setup{}, timers_};
  std::function<void()>* lockSlot_;
  quint64 owner_;
  bool shown_ = true;
  HostEvents::Listening hostListening_;

  std::unique_ptr<SocialApi> social_;
  std::unique_ptr<HomeChannels> channelApi_;
  std::unique_ptr<InviteApi> invites_;
  // Shared with a call engine whose leave outlives the state.
  std::shared_ptr<ImGateway> gateway_;
  std::unique_ptr<HomeMoments> moments_;
  std::unique_ptr<HomeCalls> calls_;
  // The host's call events while this account is shown: they reach
  // `calls_`, so they go before it.
  std::unique_ptr<CallHostEvents> callEvents_;
  std::unique_ptr<SeenApi> seen_;
  std::unique_ptr<ReadTimes> readTimes_;
  // Goes at the removal: the shelf's requests end and nothing they answer
  // lands.
  std::unique_ptr<StickerShelfSlot> stickerShelves_;
  std::unique_ptr<VoicePlayback> voice_;

  std::unique_ptr<ProfileStore> profile_;
  std::unique_ptr<StandingStore> standing_;
  std::unique_ptr<PeopleStore> people_;
  std::unique_ptr<GroupsStore> groups_;
  std::unique_ptr<StartupStore> startup_;
  std::unique_ptr<TrafficStore> traffic_;
  std::unique_ptr<ReadsStore> reads_;
  std::unique_ptr<HomeKeys> keys_;
  std::shared_ptr<ShadowInbox> inboxes_;
  // Before the cache, which saves through it to its end.
  std::shared_ptr<home_box::Writer> boxes_;
  std::unique_ptr<HomeCache> cache_;
  std::unique_ptr<ThreadsStore> threads_;
  std::unique_ptr<HomeFamilies> familyTable_;

  TimerHandle crashNotes_;
  TimerHandle ticker_;
  QList<QMetaObject::Connection> connections_;
  OncePerTurn repaint_;
  std::vector<std::function<void()>> frameJobs_;
  std::optional<Qt::ApplicationState> lastState_;

  OwnerScope scope_;
  OwnerScope languageMails_;
  AliveGuard alive_;  // last: dead before the rest goes
};
