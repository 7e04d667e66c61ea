/*
 * Looks for a newer package in the version manifest, downloads it in the background and offers it
 * to the user, then hands the file to the desktop and quits. The steps are coroutines over one
 * State held through a guarded pointer, so they test it again after a wait before touching it. A
 * check publishes what it found and starts a shared fetch. The fetch reuses or replaces the kept
 * package, publishes its path and asks for the offer, which leads to the installation. A record in
 * the preferences store lets a later run reuse the file.
 */
#include "gates/app_update.h"

#include <cmath>
#include <memory>
#include <utility>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/app_version.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/owner_scope.h"
#include "core/platform_bridge.h"
#include "core/platform_bridge_io.h"
#include "core/shared_task.h"
#include "core/ports/url_opener.h"
#include "kit/l10n.h"

using json_read::Json;
using namespace std::chrono_literals;

namespace app_update_detail {

// Goes with its update; work that waited on it finds it gone through a
// guarded pointer.
class State : public QObject {
 public:
  explicit State(NetLine through) : line(through), timers(through.timers()) {}

  NetLine line;
  TimerSource& timers;
  Notifier<std::optional<AppUpdateInfo>> info;
  Notifier<std::optional<double>> progress;
  Notifier<std::optional<QString>> ready;
  // Opens, installs and quits nothing until the entry hands the desktop over.
  UpdateHost host;
  TimerHandle periodic;
  bool started = false;
  // When the last request was started, on the injected clock. It is set before the request goes
  // out, so a failed check also holds back the next unforced one.
  qint64 lastCheck = 0;
  // The version the user was last asked about. It keeps the periodic checks from asking again;
  // open() gets past it when the user acts.
  QString offeredVersion;
  SharedTask<void> preparing;
  // Owns the manifest check and the package download; they end with the
  // update.
  OwnerScope scope;
};

}  // namespace app_update_detail

namespace {

using app_update_detail::State;
using Live = QPointer<State>;

// A version text without its edition letter.
QString core(const Json& value) {
  // The trim comes first, so a leading blank cannot hide the letter: " T1.4.2" becomes "1.4.2".
  // One capital letter is removed at most.
  QString text = json_read::textForm(value).trimmed();
  if (text.startsWith(QLatin1Char('T')) || text.startsWith(QLatin1Char('Z'))) text.remove(0, 1);
  return text;
}

// Packages and pages travel over TLS only; plain HTTP is tolerated on
// the loopback interface, where the local service runs.
using platform_bridge_io::secureAddress;

QString packageName(const QString& version) { return QStringLiteral("Pavlor-") + version + QStringLiteral(".deb"); }

QUrl withVersion(const QString& url, const QString& version) {
  QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return QUrl(url);
  QUrlQuery query(parsed);
  query.removeAllQueryItems(QStringLiteral("v"));
  query.addQueryItem(QStringLiteral("v"), version);
  parsed.setQuery(query);
  return parsed;
}

using platform_bridge_io::bridgeFileExists;

// Feeds the file to the hash as a stream instead of loading it whole. The result is lower-case
// hex. A file that cannot be read gives an empty digest, which matches no announced one because
// callers hash only when a digest was announced.
QByteArray fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return {};
  return hash.result().toHex();
}

// Off the UI thread: a package is large. (The job is made before the
// co_await: GCC 12 mishandles a capturing lambda inside the expression.)
QCoro::Task<QByteArray> hashOf(QString path) {
  QFuture<QByteArray> job = QtConcurrent::run(fileSha256, path);
  const QByteArray digest = co_await job;
  co_return digest;
}

void writePending(const AppUpdate::Pending& record) {
  Json value = Json::object();
  value["version"] = json_read::utf8(record.version);
  value["path"] = json_read::utf8(record.path);
  value["id"] = record.id;
  LocalStore::setJson(AppUpdate::kPendingKey, value);
}

// The file goes before its record: if the program stops in between, the record names a missing
// file, which fetch treats as no package. The published path is cleared only if it still names
// this file.
void discard(State& s, const AppUpdate::Pending& record) {
  if (bridgeFileExists(record.path)) QFile::remove(record.path);
  if (s.ready.value() == record.path) s.ready.set(std::nullopt);
  LocalStore::remove(AppUpdate::kPendingKey);
}

// The browser gets secure addresses only: the manifest's address could
// otherwise name a local file or another program's scheme.
void openOutside(State& s, const AppUpdateInfo& info) {
  const QUrl url(info.url, QUrl::StrictMode);
  if (!url.isValid() || !secureAddress(url)) return;
  if (s.host.openUrl) s.host.openUrl(url);
}

// When the desktop cannot open the package, the browser gets the download address instead and the
// program keeps running.
QCoro::Task<void> install(Live s, AppUpdateInfo info, QString path) {
  if (!s) co_return;
  const bool opened = s->host.openPath && s->host.openPath(path);
  if (!opened) {
    openOutside(*s, info);
    co_return;
  }
  // The program stays for 800 ms after handing the package over, and the update may go during that
  // time, so it is tested again before quitting.
  co_await s->timers.sleep(AppUpdate::kQuitDelay);
  if (!s) co_return;
  if (s->host.quit) s->host.quit();
}

// With `again` false a version is offered once; the user's own action passes true and is always
// allowed to ask.
QCoro::Task<void> offer(Live s, AppUpdateInfo info, bool again) {
  if (!s || !s->ready.value()) co_return;
  if (!again && s->offeredVersion == info.version) co_return;
  // Without a window this returns before the version is noted as offered, so a later check can
  // still offer it.
  if (!s->host.canOffer || !s->host.canOffer() || !s->host.offer) co_return;
  s->offeredVersion = info.version;
  auto asking = s->host.offer(info);
  const bool yes = co_await std::move(asking);
  if (!yes || !s) co_return;
  // Read after the answer, since the package may have been dropped or replaced while the question
  // was open.
  const std::optional<QString> path = s->ready.value();
  if (!path) co_return;
  co_await install(s, info, *path);
}

// `outside` is true only for the user's own action, so a background check that fails never opens a
// browser.
QCoro::Task<void> fetch(Live s, AppUpdateInfo info, bool outside) {
  if (!s || !AppUpdate::inApp(info, s->line.endpoints())) co_return;
  std::optional<AppUpdate::Pending> record = AppUpdate::readPending();
  // A kept package counts only when its record names the announced version and the file is still
  // there.
  bool have = record && record->version == info.version && bridgeFileExists(record->path);
  // The announced digest may have changed since the package was kept.
  // (Kept outside a block: GCC 12 mishandles locals of a block that
  // suspends.)
  const bool recheck = have && !info.sha256.isEmpty();
  const QString keptPath = have ? record->path : QString();
  QByteArray digest;
  if (recheck) digest = co_await hashOf(keptPath);
  if (!s) co_return;
  // Both sides are lower-case hex, so a plain byte comparison is enough. Without an announced
  // digest the version and the file's presence decide.
  if (recheck) have = digest == info.sha256.toLatin1();
  // Later periodic checks end here with the same package; offer then stops them by the version
  // already offered.
  if (have) {
    if (s->ready.value() != record->path) s->ready.set(record->path);
    co_await offer(s, info, false);
    co_return;
  }

  // What is left is a record of another version, a missing file or a digest that no longer
  // matches.
  if (record) discard(*s, *record);
  const QString address = withVersion(info.url, info.version).toString(QUrl::FullyEncoded);
  const QString folder = AppUpdate::updatesDir();
  if (folder.isEmpty()) {  // nowhere to keep a package
    if (outside) openOutside(*s, info);
    co_return;
  }
  platform_bridge_io::bridgeClearDir(folder);
  // Zero rather than none: the texts take any value as a running download, so they change before
  // the first bytes arrive.
  s->progress.set(0.0);
  struct Got {
    qint64 total = 0;  // the last total reported
    QString path;
  };
  // Shared with both callbacks, so the path they report can still be cleaned up when the state has
  // gone during the download.
  auto got = std::make_shared<Got>();
  platform_bridge_io::Progress onProgress = [s, got](qint64 received, qint64 total) {
    got->total = total;
    if (!s) return;
    // A total below 1 means the size is not known and shows as 0. With a known size, 25 of 100
    // bytes gives 0.25.
    s->progress.set(total >= 1 ? static_cast<double>(received) / static_cast<double>(total) : 0.0);
  };
  platform_bridge_io::Done onDone = [got](bool ok, const QString& path) {
    if (ok) got->path = path;
  };
  platform_bridge_io::DownloadLimits limits{AppUpdate::kMaxPackageBytes, true};
  limits.timers = &s->timers;
  auto downloading = platform_bridge::runDownload(s->line.endpoints(), address, packageName(info.version),
                                                  std::move(onProgress), std::move(onDone), folder, s->scope.token(), limits);
  co_await std::move(downloading);
  if (!s) {
    // The download ended with its owner; what it left is nobody's.
    if (!got->path.isEmpty()) QFile::remove(got->path);
    co_return;
  }
  // Cleared before the result is judged, so no way out below leaves the texts saying that a
  // download runs.
  s->progress.set(std::nullopt);
  const QString target = got->path;
  // Success needs a path, a file behind it and a last reported total of at least 1; anything else
  // is removed and treated as a failed download.
  if (target.isEmpty() || !bridgeFileExists(target) || got->total < 1) {
    if (!target.isEmpty()) QFile::remove(target);
    if (outside) openOutside(*s, info);
    co_return;
  }
  // Checked before the record is written and the path published, so a package that does not match
  // is neither offered now nor found by a later run.
  if (!info.sha256.isEmpty()) {
    const QByteArray digest = co_await hashOf(target);
    if (!s) co_return;
    if (digest != info.sha256.toLatin1()) {
      QFile::remove(target);
      if (s->host.say) s->host.say(l10n::L(QStringLiteral("新版本安装包校验失败，已删除")));
      co_return;
    }
  }
  // The record is stored before the path is published, so a listener on ready() that reads the
  // record finds this package.
  writePending({info.version, target, -1});
  s->ready.set(target);
  co_await offer(s, info, false);
}

QCoro::Task<void> prepare(Live s, AppUpdateInfo info, bool outside) {
  if (!s) co_return;
  // The lambda only calls fetch, whose by-value parameters live in its own frame. A lambda that
  // were itself a coroutine would read its captures from an object that may be gone after the
  // first wait.
  auto preparing = s->preparing.run([s, info, outside] { return fetch(s, info, outside); });
  co_await std::move(preparing);
}

// Drops the record of a version that runs now or is older than what runs.
void tidy(State& s) {
  const std::optional<AppUpdate::Pending> record = AppUpdate::readPending();
  // With 1.4.0 running, records of 1.3.9 and 1.4.0 are dropped, while one of 1.5.0 stays for fetch
  // to reuse.
  if (record && app_version::qvCompareVersions(AppUpdateInfo::current(), record->version) >= 0) discard(s, *record);
}

// Holds the update only until the check first waits.
QCoro::Task<void> detachedCheck(AppUpdate* update) {
  // Callers drop the returned task. A QCoro task starts at once and runs on without its handle, so
  // the check is under way when this returns.
  auto checking = update->check();
  co_await std::move(checking);
}

}  // namespace

QString AppUpdateInfo::current() {
  QString text = app_version::qvBuildVersion();
  if (text.startsWith(QLatin1Char('T')) || text.startsWith(QLatin1Char('Z'))) text.remove(0, 1);
  return text;
}

// Fills only the desktop's half. The window's functions stay empty until setWindowHooks, and offer
// does nothing without them. The lambdas keep the address of `urls`.
UpdateHost UpdateHost::desktop(const UrlOpener& urls) {
  UpdateHost host;
  host.openPath = [opener = &urls](const QString& path) { return opener->openOwnFile(path); };
  host.openUrl = [opener = &urls](const QUrl& url) { return opener->openWebAddress(url); };
  host.quit = [] { QCoreApplication::quit(); };
  return host;
}

AppUpdate::AppUpdate(NetLine line) : s_(std::make_unique<State>(line)) {}

// Defined here because the unique pointer needs the complete State to delete it, and the header
// only declares that class.
AppUpdate::~AppUpdate() = default;

Notifier<std::optional<AppUpdateInfo>>& AppUpdate::info() const { return s_->info; }
Notifier<std::optional<double>>& AppUpdate::progress() const { return s_->progress; }
Notifier<std::optional<QString>>& AppUpdate::ready() const { return s_->ready; }

void AppUpdate::start() {
  State& s = *s_;
  if (s.started) return;
  s.started = true;
  tidy(s);
  detachedCheck(this);
  // The timer and the connection go with the state, and the state with
  // this object.
  s.periodic = s.timers.repeating(kPeriod, [this] { detachedCheck(this); });
  if (qGuiApp) {
    // The state is the connection's context, so Qt drops the connection when the state is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &s, [this](Qt::ApplicationState now) {
      if (now == Qt::ApplicationActive) didResume();
    });
  }
}

// Goes through the throttle of check, so switching back and forth between windows does not send a
// request each time.
void AppUpdate::didResume() {
  if (s_->started) detachedCheck(this);
}

// Nothing of this object is read once the check has begun to wait: it may
// be gone by then, and the state says so.
QCoro::Task<std::optional<QString>> AppUpdate::check(bool force) {
  const Live s(s_.get());
  const qint64 now = s->timers.nowMs();
  // A request started at 100000 ms holds back unforced ones until 400000 ms. Until then the known
  // version is the answer, or none when no update is known.
  if (!force && now - s->lastCheck < kPauseMs) {
    if (s->info.value()) co_return s->info.value()->version;
    co_return std::nullopt;
  }
  s->lastCheck = now;

  QUrl url = s->line.endpoints().versionUri();
  QUrlQuery query(url);
  // The current time makes each request's address different, so a cache keyed by address does not
  // answer with an old manifest.
  query.addQueryItem(QStringLiteral("t"), QString::number(now));
  url.setQuery(query);
  net_client::HttpRequest request;
  request.url = url;
  // The update owns its check: once it goes, the request is aborted.
  request.scope = s->scope.token();
  const NetLine line = s->line;
  Json manifest;
  // A timeout, a cancelled request and an unreadable body all end as a failed check, which leaves
  // the update found earlier in place.
  try {
    const net_client::HttpResponse response = co_await line.http().send(request, kTimeout);
    if (response.status < 200 || response.status > 299) co_return std::nullopt;
    manifest = json_read::parse(std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())));
  } catch (...) {
    co_return std::nullopt;
  }
  if (!s) co_return std::nullopt;
  const Json& entry = json_read::field(manifest, "linux");
  if (!manifest.is_object() || !entry.is_object()) co_return std::nullopt;
  const QString version = core(json_read::field(entry, "version"));
  const QString min = core(json_read::field(entry, "min"));
  if (version.isEmpty()) co_return std::nullopt;

  const QString current = AppUpdateInfo::current();
  const bool newer = app_version::qvCompareVersions(current, version) < 0;
  // Being forced is enough by itself to publish the update. With 1.2.0 running, a minimum of 1.3.0
  // forces it, while a minimum of 1.2.0 leaves the decision to qvMustDownload.
  const bool forced = app_version::qvMustDownload(current, version) ||
                      (!min.isEmpty() && app_version::qvCompareVersions(current, min) < 0);
  if (newer || forced) {
    QString address = json_read::textForm(json_read::field(entry, "url")).trimmed();
    // An address that is neither fetched nor opened counts as none.
    if (!secureAddress(QUrl(address, QUrl::StrictMode))) address.clear();
    if (address.isEmpty()) address = s->line.endpoints().page(QStringLiteral("/download/Pavlor.deb"));
    // Lowered because fileSha256 gives lower-case hex and the two are compared byte by byte.
    const QString digest = json_read::textForm(json_read::field(entry, "sha256")).trimmed().toLower();
    const AppUpdateInfo found{version, forced, address, digest};
    s->info.set(found);
    // Not awaited: the caller gets the version at once while the download goes on, holding the
    // state only through the guarded pointer.
    prepare(s, found, false);
  } else {
    s->info.set(std::nullopt);
  }
  co_return version;
}

// As the check: nothing of this object is read once it waits.
QCoro::Task<void> AppUpdate::open() {
  const Live s(s_.get());
  const std::optional<AppUpdateInfo> known = s->info.value();
  if (!known) co_return;
  if (!inApp(*known, s->line.endpoints())) {
    openOutside(*s, *known);
    co_return;
  }
  const std::optional<QString> path = s->ready.value();
  if (path && bridgeFileExists(*path)) {
    co_await offer(s, *known, true);
  } else if (!s->preparing.running()) {
    // Forgetting the offered version lets the fetch ask again at its end, even if this version was
    // turned down before. While a fetch is already running the user's action starts nothing.
    s->offeredVersion.clear();
    co_await prepare(s, *known, true);
  }
}

namespace {

std::optional<QString> downloading(const State& s) {
  const std::optional<double> running = s.progress.value();
  if (!running) return std::nullopt;
  // Rounded to the nearest whole percent: 0.256 shows as 26.
  return l10n::L(QStringLiteral("正在下载新版本 %s%"), static_cast<long long>(std::lround(*running * 100)));
}

}  // namespace

QString AppUpdate::buttonText() const {
  if (auto text = downloading(*s_)) return *text;
  if (s_->ready.value()) return l10n::L(QStringLiteral("安装新版本"));
  return l10n::L(QStringLiteral("下载新版本"));
}

// A running download comes before a ready package, and both come before the forced text, so a
// forced update still shows its progress.
QString AppUpdate::barText() const {
  if (auto text = downloading(*s_)) return *text;
  if (s_->ready.value()) return l10n::L(QStringLiteral("新版本已下载，点击安装"));
  const bool forced = s_->info.value() && s_->info.value()->forced;
  return l10n::L(forced ? QStringLiteral("版本过旧，请更新 Pavlor") : QStringLiteral("更新 Pavlor"));
}

bool AppUpdate::inApp(const AppUpdateInfo& info, const Endpoints& endpoints) {
  const QUrl url(endpoints.media(info.url), QUrl::StrictMode);
  if (!url.isValid() || !secureAddress(url)) return false;
  // Only the path is tested, so "x.deb?v=1" and "X.DEB" both count as packages.
  return url.path().endsWith(QLatin1String(".deb"), Qt::CaseInsensitive);
}

QString AppUpdate::updatesDir() {
  // A folder that cannot be had becomes "", which fetch reads as having nowhere to keep a package.
  try {
    return platform_bridge_io::bridgeUpdatesDir();
  } catch (const std::exception&) {
    return {};
  }
}

// A record without a version or a path counts as none. A missing or non-numeric id only becomes
// -1.
std::optional<AppUpdate::Pending> AppUpdate::readPending() {
  const Json record = LocalStore::getJson(kPendingKey);
  if (!record.is_object()) return std::nullopt;
  Pending out;
  out.version = json_read::textForm(json_read::field(record, "version"));
  out.path = json_read::textForm(json_read::field(record, "path"));
  if (out.version.isEmpty() || out.path.isEmpty()) return std::nullopt;
  const Json& id = json_read::field(record, "id");
  out.id = id.is_number() ? json_read::intOrTruncated(id) : -1;
  return out;
}

// Replaces the whole host, the window's functions included, so it has to come before
// setWindowHooks.
void AppUpdate::setHost(UpdateHost host) { s_->host = std::move(host); }

void AppUpdate::setWindowHooks(std::function<bool()> canOffer, std::function<QCoro::Task<bool>(AppUpdateInfo)> offer,
                               std::function<void(const QString&)> say) {
  UpdateHost& host = s_->host;
  host.canOffer = std::move(canOffer);
  host.offer = std::move(offer);
  host.say = std::move(say);
}
