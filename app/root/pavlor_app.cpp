#include "root/pavlor_app.h"

#include <QGraphicsOpacityEffect>
#include <QLocale>
#include <QPainter>
#include <QPropertyAnimation>
#include <algorithm>

#include "calls/livekit/livekit_call_media.h"
#include "core/desktop_inbox.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "gates/app_lock.h"
#include "gates/auth_page.h"
#include "gates/lock_screen.h"
#include "gates/terms.h"
#include "gates/terms_layer.h"
#include "gates/update_views.h"
#include "home/ports/accounts.h"
#include "home/session/account_calls.h"
#include "home/views/cover_rail.h"
#include "home/pages/home_call_stage.h"
#include "home/pages/home_page.h"
#include "home/pages/settings_pages.h"
#include "home/session/profile_store.h"
#include "home/session/home_window.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "media/download_center.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "root/app_context.h"
#include "root/qv_start.h"
#include "social/sign_out_all.h"

namespace {

// A box its one child fills.
class FillBox : public QWidget {
 public:
  explicit FillBox(QWidget* parent = nullptr) : QWidget(parent) {}
  void setChild(QWidget* child) {
    child_ = child;
    if (!child) return;
    child->setParent(this);
    child->setGeometry(rect());
    child->show();
  }
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (child_) child_->setGeometry(rect());
  }

 private:
  QPointer<QWidget> child_;
};

// The interface-scale layer. Views scale their own metrics through the
// kit's scale function and re-apply them on the scale event the theme root
// sends through the tree, so every layer and page inside is laid out at
// the window's real size; this layer only carries the tree.
class DesktopDensity : public FillBox {
 public:
  explicit DesktopDensity(QWidget* parent = nullptr) : FillBox(parent) {
    setObjectName(QStringLiteral("desktopDensity"));
  }
};

// The application object's locale: the chosen language's, else the
// system's resolved to a supported one.
void applyLocale() {
  QLocale::setDefault(l10n::qvLangChosen() ? l10n::qvAppLocale() : l10n::qvResolveLocale(QLocale::system()));
}

// The terms gate covers the pages only while an account is on the device;
// once the last one is gone it would otherwise cover the sign-in page
// until the application next comes to the foreground.
QCoro::Task<void> termsFollowAccounts(QPointer<TermsGate> gate) {
  if (!gate) co_return;
  auto refreshing = gate->refresh();
  co_await std::move(refreshing);
}

// The sign-in page of the start screen once the shown account has left
// this device.
void signedOut(QPointer<PavlorApp> app) {
  if (!app) return;
  termsFollowAccounts(&app->context().terms());
  app->showSignIn();
}

// The sign-in page in add mode over the window; the session it signed in.
QCoro::Task<std::optional<Session>> signInAnother(QPointer<PavlorApp> app) {
  if (!app) co_return std::nullopt;
  auto* page = new AuthPage(app->context().urls(), app->context().terms(), AuthPage::AddAccount{}, app->context().line());
  auto signedIn = std::make_shared<std::optional<Session>>();
  QObject::connect(page, &AuthRoute::closed, page, [page, signedIn] { *signedIn = page->result(); });
  co_await AuthRoute::push(app, page);
  co_return *signedIn;
}

// What only the application window does for the account's home: its
// first page, and handing it on to another account's home or to the
// sign-in page. Page replacement waits for the next turn, so the home
// state asking is never removed inside its own call.
class AppHomeWindow : public NoHomeWindow {
 public:
  explicit AppHomeWindow(QPointer<PavlorApp> app) : app_(std::move(app)) {}

  void openHome(Session session, QString openKey, bool fresh) override {
    if (!app_) return;
    QMetaObject::invokeMethod(
        app_, [app = app_, session, openKey, fresh] {
          if (app) app->openHome(session, fresh, openKey);
        },
        Qt::QueuedConnection);
  }
  void showSignIn() override {
    if (!app_) return;
    QMetaObject::invokeMethod(app_, [app = app_] { signedOut(app); }, Qt::QueuedConnection);
  }
  QCoro::Task<std::optional<Session>> signInAnother() override { return ::signInAnother(app_); }
  void toRoot() override {
    if (app_) app_->pages()->popToFirst();
  }

 private:
  QPointer<PavlorApp> app_;
};

// The application's download centre as a home's neighbour.
class CentreDownloads final : public HomeDownloads {
 public:
  explicit CentreDownloads(DownloadCenter& center) : center_(center) {}
  void restore() override { center_.restore(); }
  DownloadCenter* center() override { return &center_; }

 private:
  DownloadCenter& center_;
};

QCoro::Task<void> clearDownloadCache(QPointer<DownloadCenter> center) {
  if (!center) co_return;
  co_await center->clearCache();
}

// Signing out everywhere also empties the media cache.
QCoro::Task<void> signOutEverywhere(NetLine line, platform_bridge_io::HostMedia media, std::weak_ptr<ShadowInbox> inboxes,
                                    QPointer<DownloadCenter> center, QPointer<TermsGate> terms) {
  // This platform gives the device no push identity.
  auto leaving = sign_out_all::signOutEverywhere(line, media, QString(), std::move(inboxes),
                                                 [center] { return clearDownloadCache(center); });
  co_await std::move(leaving);
  termsFollowAccounts(terms);
}

// A switch between light and dark eases over this long: the old look is
// laid over the window and fades out while the new one shows through.
constexpr int kThemeFadeMs = 200;

void fadeFromCurrentLook(QWidget* window) {
  if (!window || !window->isVisible() || window->size().isEmpty()) return;
  // A switch during a fade starts from what is on screen now.
  if (auto* old = window->findChild<QWidget*>(QStringLiteral("themeFade"), Qt::FindDirectChildrenOnly)) delete old;
  auto* fade = new ZkLabel(window);
  fade->setObjectName(QStringLiteral("themeFade"));
  fade->setAttribute(Qt::WA_TransparentForMouseEvents);
  fade->setPixmap(window->grab());
  fade->setGeometry(window->rect());
  auto* opacity = new QGraphicsOpacityEffect(fade);
  fade->setGraphicsEffect(opacity);
  fade->show();
  fade->raise();
  auto* easing = new QPropertyAnimation(opacity, "opacity", fade);
  easing->setDuration(kThemeFadeMs);
  easing->setStartValue(1.0);
  easing->setEndValue(0.0);
  easing->setEasingCurve(QEasingCurve::InOutCubic);
  QObject::connect(easing, &QPropertyAnimation::finished, fade, &QObject::deleteLater);
  easing->start();
}

}  // namespace

// ------------------------------------------------------------ frame

QvSafeFrame::QvSafeFrame(QWidget* child, QvRail& rail, QWidget* parent)
    : QWidget(parent), child_(child), state_(rail), rail_(new QWidget(this)) {
  setObjectName(QStringLiteral("safeFrame"));
  rail_->setObjectName(QStringLiteral("coverRailStrip"));
  rail_->hide();
  child_->setParent(this);
  child_->show();
}

void QvSafeFrame::resizeEvent(QResizeEvent*) { place(); }

void QvSafeFrame::setSafeSource(SafeSource source) {
  source_ = std::move(source);
  place();
}

void QvSafeFrame::place() {
  const SafeArea area = source_ ? source_() : SafeArea{};
  chrome_ = QvChrome::from(QSizeF(size()), area.left, area.right, area.features);
  const double a = chrome_.left;
  const double c = chrome_.rail > 0 ? chrome_.rail : chrome_.right;
  const int left = qRound(a);
  const int right = qRound(c);
  child_->setGeometry(left, 0, std::max(0, width() - left - right), height());
  rail_->setVisible(chrome_.rail > 0);
  rail_->setGeometry(width() - right, 0, right, height());
  if (chrome_.rail > 0) {
    if (!railView_) {
      railView_ = new CoverRail(state_, rail_);
      railView_->show();
    }
    railView_->setGeometry(rail_->rect());
    railView_->setInsets(area.top, area.bottom);
  } else if (railView_) {
    delete railView_;
  }
  coverRail_.set(chrome_.rail > 0);
  update();
}

void QvSafeFrame::paintEvent(QPaintEvent*) {
  if (chrome_.left <= 0 && chrome_.right <= 0 && chrome_.rail <= 0) return;
  QPainter p(this);
  p.fillRect(rect(), app_theme::currentTheme()->surface);
}

// ------------------------------------------------------------ root

PavlorApp::PavlorApp(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), rail_(std::make_unique<QvRail>()) {
  setObjectName(QStringLiteral("PavlorApp"));
  QPointer<PavlorApp> self(this);

  auto* pages = new PageStack;
  pages->setObjectName(QStringLiteral("pages"));
  pages->setRoot(true);
  pages_ = pages;
  rail_->setNavigator(pages_);
  frame_ = new QvSafeFrame(pages_, *rail_);
  terms_ = new TermsLayer(context_.urls(), context_.terms(), frame_);
  ForgottenPasscode forgotten;
  forgotten.signOutEverywhere = [line = context_.line(), media = context_.media(), inboxes = std::weak_ptr<ShadowInbox>(context_.inboxes()),
                                  center = QPointer<DownloadCenter>(&context_.downloads()),
                                  terms = QPointer<TermsGate>(&context_.terms())] {
    return signOutEverywhere(line, media, inboxes, center, terms);
  };
  forgotten.showSignIn = [self] {
    if (self) self->showSignIn();
  };
  lock_ = new AppLockLayer(terms_, context_.lock(), std::move(forgotten));
  auto* density = new DesktopDensity(this);
  density->setChild(lock_);
  density_ = density;

  downloads_ = std::make_unique<CentreDownloads>(context_.downloads());
  drops_ = std::make_shared<DesktopInbox>(DesktopInbox::Ends{context_.channels().inbox(), context_.channels().inboxPull()});
  // Heard before the window's theme root restyles, so the grab still
  // shows the old look.
  context_.themeMode().subscribe(this, [this](const QvThemeMode&) { fadeFromCurrentLook(window()); });

  applyLocale();
  context_.language().subscribe(this, [](int) { applyLocale(); });

  // The settings tab and its sections in every account's home.
  {
    homePages_ = std::make_unique<HomePages>(HomePages::standard());
    HomePages& pages = *homePages_;
    settings_pages::install(pages);
    // The moments tab is the friends' feed of the account's hub.
    const auto before = pages.tabView;
    pages.tabView = [before](HomePage& page, int tab) -> QWidget* {
      if (tab != 3) return before ? before(page, tab) : nullptr;
      HomePageState* state = page.state();
      auto* hub = state ? qobject_cast<MomentsHub*>(&state->moments()) : nullptr;
      if (!hub) return nullptr;
      return new MomentsPage(*hub, state->profile().myBio(), true);
    };
    pages.tabs << 3;
    // Beside the chats the feed is a side page with its own title bar.
    const auto neighbour = pages.neighbourPage;
    pages.neighbourPage = [neighbour](HomePage& page, const QString& kind, const QString& arg) -> QWidget* {
      if (kind != u"moments") return neighbour ? neighbour(page, kind, arg) : nullptr;
      HomePageState* state = page.state();
      auto* hub = state ? qobject_cast<MomentsHub*>(&state->moments()) : nullptr;
      if (!hub) return nullptr;
      return new MomentsPage(*hub, state->profile().myBio(), false);
    };
    pages.pageKinds << QStringLiteral("moments");
    // Every call gets a stage of its own over the account's session.
    pages.callStage = home_call_stage::make;
  }

  replacePages(new QvStart(context_, homeEntry()));
}

PavlorApp::~PavlorApp() {
  // The pages and their homes, and the rail's view in the frame, go while
  // the rail they let go of still stands.
  delete density_;
}

AuthPage::HomeEntry PavlorApp::homeEntry() {
  return [self = QPointer<PavlorApp>(this)](const Session& session, bool fresh) {
    if (self) self->openHome(session, fresh);
  };
}

namespace {

void openUserMomentsOver(HomePage& home) {
  HomePageState* state = home.state();
  auto* hub = state ? qobject_cast<MomentsHub*>(&state->moments()) : nullptr;
  if (!hub) return;
  // A person's moments go over the whole home, on the stack it lies in;
  // the own page shows the own profile text.
  hub->setUserMomentsOpener([at = QPointer<HomePage>(&home), feed = QPointer<MomentsHub>(hub)](
                                const QString& userID, const QString& name, const QString& face, bool fromProfile) {
    if (!at || !feed || !at->state()) return;
    PageStack* stack = PageStack::of(at);
    if (!stack) return;
    const bool mine = userID == feed->session().userID;
    stack->show(new UserMomentsPage(*feed, userID, mine ? QString() : name, mine ? QString() : face,
                                    mine ? at->state()->profile().myBio() : QString(), fromProfile));
  });
}

}  // namespace

void PavlorApp::adoptWindow() {
  QWidget* w = window();
  if (themeRoot_ || !w) return;
  w->setWindowTitle(QStringLiteral("Pavlor"));
  // Pages open their overlays over the whole window, so the window is the
  // tree that hears theme, scale and language changes.
  themeRoot_ = new QvThemeRoot(w);
  update_views::installWindowHooks(context_.update(), w);
  ZkToastHost::install(w, context_.timers());
}

void PavlorApp::resizeEvent(QResizeEvent*) { density_->setGeometry(rect()); }

QWidget* PavlorApp::currentPage() const { return pages_->first(); }

void PavlorApp::replacePages(QWidget* page) { pages_->replaceAll(page); }

void PavlorApp::showSignIn() {
  auto* page = new AuthPage(context_.urls(), context_.terms(), context_.update(), homeEntry(), context_.line());
  replacePages(page);
  page->boot();
}

void PavlorApp::openHome(const Session& session, bool freshSignIn, const QString& openKey) {
  QPointer<PavlorApp> self(this);
  HomeEnvironment environment;
  environment.timers = &context_.timers();
  environment.http = &context_.http();
  environment.route = &context_.route();
  environment.endpoints = &context_.endpoints();
  environment.freshConnections = [context = &context_] { context->freshConnections(); };
  environment.window = std::make_shared<AppHomeWindow>(self);
  environment.neighbours.rail = rail_.get();
  environment.neighbours.mediaClip = &context_.mediaClip();
  environment.neighbours.downloads = downloads_.get();
  // The call media signals through the home's line.
  environment.neighbours.calls = [route = &context_.route()](ImGateway& gateway, const Session& account, NetLine line,
                                                             CallNative* host) {
    return account_calls::make(gateway, account, line, host,
                               livekit_call_media::make(account, line, {}, false, route));
  };
  environment.neighbours.moments = [](MomentsCallbacks home, const Session& account, SocialApi& social, NetLine line) {
    return std::make_unique<MomentsHub>(std::move(home), account, social, line);
  };
  environment.boxes = context_.threadBoxes();
  environment.inboxes = context_.inboxes();
  environment.urls = &context_.urls();
  environment.links = &context_.links();
  environment.files = &context_.files();
  environment.lock = &context_.lock();
  environment.appLock = &context_.lock();
  environment.terms = &context_.terms();
  environment.update = &context_.update();
  environment.micHold = &context_.micHold();
  environment.videos = &context_.inlineVideos();
  environment.host = &context_.hostEvents();
  environment.callNative = &context_.callNative();
  environment.media = context_.media();
  environment.hostKeepsPushState = context_.hostKeepsPushState();
  environment.drops = drops_;
  // The page's sign-out asks first and hands the window on (the accounts
  // family); the page is made after this callback, so it finds the page
  // through the stack.
  auto signOut = [self] {
    if (!self) return;
    auto* home = dynamic_cast<HomePage*>(self->currentPage());
    if (!home || !home->state()) return;
    home->state()->families().accounts().logout();
  };
  auto* home = new HomePage(session, openKey, freshSignIn, signOut, std::move(environment), *homePages_);
  replacePages(home);
  openUserMomentsOver(*home);
}
