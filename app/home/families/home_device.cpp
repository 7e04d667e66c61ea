/*
 * Keeps this device's entry in the account's list of signed-in devices and judges from the lists
 * that come back whether the device is still part of it. Each write goes through noteDevice, which
 * answers with a list: if this id is missing, the list goes to the standing rules as a kick,
 * otherwise it is stored and searched for newcomers. touchEntry does nothing until writeEntry has
 * marked the device as noted. The account can go or be kicked during a wait, so those states are
 * read again afterwards. The network place has its own cache, marked by the time its lookup
 * started.
 */
#include "home/families/home_device.h"

#include <algorithm>
#include <chrono>

#include <QSet>
#include <QUrl>

#include "core/app_version.h"
#include "core/chat_api.h"
#include "core/endpoint_host_io.h"
#include "core/json_read.h"
#include "core/net_client.h"
#include "core/owner_scope.h"
#include "core/server_route.h"
#include "home/ports/standing_rules.h"
#include "home/session/hub_guard.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/device_label.h"
#include "social/social_api.h"
#include "core/im_records.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// Measured on the monotonic clock, so setting the wall clock neither stretches nor shortens the
// reuse.
constexpr qint64 kPlaceReuseMs = 600'000;
// Compared with an entry's `at`: one written 119'999 ms ago still counts as new, one written
// 120'000 ms ago does not.
constexpr qint64 kNewDeviceMs = 120'000;
constexpr int kPlatform = 5;
// Between the read that missed this device and the one that must agree
// before it signs out: long enough for a crossing write to be read back
// and repaired by the device that made it.
constexpr std::chrono::milliseconds kConfirmWait = 5s;

bool lists(const QList<LoginDevice>& devices, const QString& id) {
  return std::any_of(devices.cbegin(), devices.cend(), [&](const LoginDevice& d) { return d.id == id; });
}

}  // namespace

HomeDevice::HomeDevice(HomePageState& hub) : HomeDevice(hub, endpoint_host_io::geolocationAddress()) {}

QCoro::Task<void> HomeDevice::syncDevice() { return owner_bound::quietly(writeEntry()); }

// The task is dropped and runs on by itself, which is why touchEntry catches ScopeCancelled where
// writeEntry leaves it to owner_bound::quietly.
void HomeDevice::touchDevice() { touchEntry(); }

QString HomeDevice::deviceSettingsLine() const {
  return deviceSettingsLine(hub_.profile().devices(), hub_.profile().deviceId().value_or(QString()));
}

QCoro::Task<std::optional<QList<LoginDevice>>> HomeDevice::confirmGone(QList<LoginDevice> devices) {
  return owner_bound::quietly(readAgain(std::move(devices)));
}

// ------------------------------------------------------------ the record

std::optional<LoginDevice> HomeDevice::listedEntry() const {
  const QString id = hub_.profile().deviceId().value_or(QString());
  for (const LoginDevice& d : hub_.profile().devices()) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

// Time and version are fresh on each call; the rest is carried over from `listed`, so a refresh
// does not blank the alias or the first sign-in. Without a listed entry those fields keep their
// defaults, and the caller has to fill in name, os and code.
LoginDevice HomeDevice::record(const std::optional<LoginDevice>& listed) const {
  LoginDevice r;
  r.id = hub_.profile().deviceId().value_or(QString());
  r.platform = kPlatform;
  r.at = hub_.timers().nowMs();
  // The registry is readable by whoever can read the profile: where this
  // device is stays out of it, whatever a lookup found.
  r.ver = app_version::qvBuildVersion();
  if (listed) {
    r.name = listed->name;
    r.os = listed->os;
    r.code = listed->code;
    r.first = listed->first;
    r.alias = listed->alias;
  }
  return r;
}

void HomeDevice::takeList(const QList<LoginDevice>& devices) {
  if (hub_.shown()) hub_.profile().setDevices(devices);
  noticeNewDevices(devices);
}

QCoro::Task<void> HomeDevice::writeEntry() {
  HomePageState& h = hub_;
  if (!h.profile().deviceId() || h.profile().wasKicked()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  const QString id = *h.profile().deviceId();
  try {
    // Has to come before the choice below, which reads joinedAt.
    if (!h.profile().deviceNoted()) h.profile().restoreJoinedAt();
    // A join just made forces the write, and a device already noted does not. Otherwise a fresh
    // sign-in or an unknown join time decides: joinedAt 0 forces, a restored time of 1 or more
    // does not.
    bool force;
    if (h.justJoined()) {
      force = true;
    } else if (h.profile().deviceNoted()) {
      force = false;
    } else {
      force = h.freshSignIn() || h.profile().joinedAt() < 1;
    }
    const Place place = co_await held(networkPlace());
    (void)place;
    const device_label::DeviceSnapshot snapshot = co_await held(device_label::describeThisDevice(id));
    // The waits above leave time for a kick; writing now would put the entry back into the list.
    if (h.profile().wasKicked()) co_return;
    // Built after the waits so that alias and first sign-in come from the list as it is now; the
    // snapshot then replaces name, os and code.
    LoginDevice entry = record(listedEntry());
    entry.name = snapshot.name;
    entry.os = snapshot.os;
    entry.code = snapshot.code;
    const QList<LoginDevice> devices = co_await held(h.social().noteDevice(entry, force));
    const auto mine = std::find_if(devices.cbegin(), devices.cend(), [&](const LoginDevice& d) { return d.id == id; });
    // An answer without this id ends here, before the device is marked as noted, so touchEntry
    // stays off.
    if (mine == devices.cend()) {
      h.families().standingRules().kicked(devices);
      co_return;
    }
    // A `first` below 1 counts as not recorded, and the entry's own time stands in: first 0 with
    // at 5000 gives 5000.
    const qint64 joined = mine->first >= 1 ? mine->first : mine->at;
    h.profile().noteJoinedAt(joined);
    h.profile().markDeviceNoted();
    if (h.shown() && !h.profile().wasKicked()) takeList(devices);
  } catch (const ChatApiException&) {
  }
}

QCoro::Task<void> HomeDevice::touchEntry() {
  HomePageState& h = hub_;
  if (!h.profile().deviceId() || h.profile().wasKicked() || !h.profile().deviceNoted()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  const QString id = *h.profile().deviceId();
  // Set before the write, so an attempt that fails counts as a touch too.
  h.standing().setDeviceTouchedAt(h.timers().nowMs());
  try {
    const std::optional<LoginDevice> listed = listedEntry();
    LoginDevice entry = record(listed);
    // The device is described again only when the listed entry is missing, has a generic name or
    // lacks an os; otherwise the values carried over by record are enough.
    if (!listed || device_label::isGenericDeviceName(listed->name) || listed->os.isEmpty()) {
      const device_label::DeviceSnapshot snapshot = co_await held(device_label::describeThisDevice(id));
      entry.name = snapshot.name;
      entry.os = snapshot.os;
      entry.code = snapshot.code;
    }
    const QList<LoginDevice> devices = co_await held(h.social().noteDevice(entry, h.justJoined()));
    if (!lists(devices, id)) {
      h.families().standingRules().kicked(devices);
      co_return;
    }
    if (h.shown()) takeList(devices);
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
    // The account went while the write ran; nothing is left to update.
  }
}

QCoro::Task<std::optional<QList<LoginDevice>>> HomeDevice::readAgain(QList<LoginDevice> devices) {
  HomePageState& h = hub_;
  // A returned list is for the caller to act on; nullopt means there is nothing to act on. A
  // second call during a running confirmation gets nullopt, so only one wait and re-read is under
  // way.
  if (h.profile().wasKicked() || confirming_) co_return std::nullopt;
  const QString id = h.profile().deviceId().value_or(QString());
  if (id.isEmpty() || lists(devices, id)) co_return devices;
  const OwnerBound held = hub_guard::whileAlive(h);
  // Two writes of the registry from different devices can cross, and the
  // list one of them answered may predate the other, or be a copy written
  // back before its writer repairs it: read it again a few seconds later,
  // in the write queue, before ending the session on a stale list.
  confirming_ = true;
  co_await held(h.timers().sleep(kConfirmWait));
  if (h.profile().wasKicked() || !h.shown()) {
    confirming_ = false;
    co_return std::nullopt;
  }
  QList<LoginDevice> fresh;
  try {
    // Awaited without `held`, so the owner may be gone on return. `held` is therefore tested
    // before confirming_ or the hub is touched.
    fresh = co_await h.social().readDevices();
  } catch (const std::exception&) {
    // Unconfirmed (a failed read, or the account went): no sign-out; the
    // next write or reload asks again.
    if (held) confirming_ = false;
    co_return std::nullopt;
  }
  if (!held) co_return std::nullopt;
  confirming_ = false;
  if (h.profile().wasKicked() || !h.shown()) co_return std::nullopt;
  if (!lists(fresh, id)) co_return fresh;
  // Stored first because record(listedEntry()) reads it back: the rewrite then carries the name
  // and alias the registry holds now.
  h.profile().setDevices(fresh);
  try {
    const QList<LoginDevice> written = co_await held(h.social().noteDevice(record(listedEntry()), false));
    if (h.shown() && !h.profile().wasKicked() && lists(written, id)) takeList(written);
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
  co_return std::nullopt;
}

void HomeDevice::noticeNewDevices(const QList<LoginDevice>& devices) {
  HomePageState& h = hub_;
  QSet<QString> ids;
  for (const LoginDevice& d : devices) ids.insert(d.id);
  // The swap stores the new ids and hands back the previous ones, so a device seen in this list is
  // not announced again by the next.
  const std::optional<QSet<QString>> known = h.standing().swapKnownDevices(ids);
  // The first list only tells what is there.
  if (!known) return;
  const QString mine = h.profile().deviceId().value_or(QString());
  const qint64 now = h.timers().nowMs();
  std::optional<LoginDevice> first;
  for (const LoginDevice& d : devices) {
    // With now at 500'000, an unknown device written at 470'000 is announced and one written at
    // 380'000 is not. The loop stops at the first match, so one list raises at most one toast.
    if (known->contains(d.id) || d.id == mine || now - d.at >= kNewDeviceMs) continue;
    first = d;
    break;
  }
  if (first && h.shown()) h.toast(L(QStringLiteral("有一台 %s 刚刚登录"), first->title()));
}

QString HomeDevice::deviceSettingsLine(const QList<LoginDevice>& devices, const QString& deviceId) {
  QString title;
  bool found = false;
  int others = 0;
  for (const LoginDevice& d : devices) {
    if (d.id == deviceId) {
      if (!found) title = d.title();
      found = true;
    } else {
      ++others;
    }
  }
  // Three devices with this one titled "Mac" give "Mac · 另有 2 台"; alone it gives "Mac".
  if (!title.isEmpty()) return others > 0 ? L(QStringLiteral("%s · 另有 %s 台"), title, others) : title;
  // Reached when this device is not listed or has an empty title. The number is then the size of
  // the whole list, not `others`.
  return others > 0 ? L(QStringLiteral("%s 台设备同时在线"), static_cast<int>(devices.size()))
                    : L(QStringLiteral("当前这台设备"));
}

// ------------------------------------------------------------ the network place

void HomeDevice::dropPlace() {
  // Clearing the mark also disowns a lookup still running: its start no longer matches, so its
  // answer reaches those waiting but is not kept.
  placeAt_.reset();
  place_.reset();
}

QCoro::Task<HomeDevice::Place> HomeDevice::networkPlace() {
  const qint64 now = hub_.timers().monotonicMs();
  // Within the reuse time a kept answer is returned at once and a running lookup is joined. If
  // neither exists, a new lookup starts.
  if (placeAt_ && now - *placeAt_ <= kPlaceReuseMs) {
    if (place_) co_return *place_;
    if (lookup_.running()) {
      QCoro::Task<Place> running = lookup_.run([this] { return lookUpPlace(); });
      const Place shared = co_await std::move(running);
      co_return shared;
    }
  }
  // Set before the lookup starts, because lookUpPlace copies it as its own mark.
  placeAt_ = now;
  place_.reset();
  QCoro::Task<Place> lookup = lookup_.run([this] { return lookUpPlace(); });
  const Place found = co_await std::move(lookup);
  co_return found;
}

QCoro::Task<HomeDevice::Place> HomeDevice::lookUpPlace() {
  const OwnerBound held = hub_guard::whileAlive(hub_);
  const ScopeToken scope = hub_.scope();
  // Line, mark and address are copied before the first wait, so the steps after it need not read
  // them from an owner that may have gone.
  const NetLine line = hub_.line();
  const std::optional<qint64> started = placeAt_;
  const QString address = placeAddress_;
  auto failed = [this, held, started] {
    // Only the lookup this call made is forgotten.
    if (held && placeAt_ == started) dropPlace();
    return Place{};
  };
  ServerRoute& route = hub_.route();
  // On a mainland route the route's own answer is used and the address is not asked. Only if
  // locating moves the route off mainland does the request below run.
  if (route.mainland()) {
    co_await route.locate();
    if (!held) co_return Place{};
    if (const std::optional<QvWhere> where = route.lastWhere(); where && where->cn) {
      const Place china{QStringLiteral("China"), where->ip};
      if (placeAt_ == started) place_ = china;
      co_return china;
    }
    if (route.mainland()) co_return failed();
  }
  if (address.isEmpty()) co_return failed();
  net_client::HttpRequest request;
  request.method = "GET";
  request.url = QUrl(address);
  std::optional<net_client::HttpResponse> response;
  try {
    response = co_await line.http().send(request, 4s);
  } catch (const std::exception&) {
  }
  if (!held || !scope.alive()) co_return Place{};
  if (!response || response->status != 200) co_return failed();
  const json_read::Json json = json_read::parse(std::string_view(response->body.constData(), response->body.size()));
  // A reply can have status 200 and still report failure in its body.
  if (!json.is_object() || json_read::field(json, "success") == json_read::Json(false)) co_return failed();
  const Place answer{json_read::textOf(json, "country"), json_read::textOf(json, "ip")};
  if (placeAt_ == started) place_ = answer;
  co_return answer;
}
