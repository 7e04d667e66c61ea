/*
 * Guards the application with a passcode whose salted digest is kept, with the settings and
 * failure count, as one JSON record in the local store. load comes first: it reads the record,
 * starts locked if a passcode is set and begins following the application's state. Leaving the
 * foreground starts a countdown, and coming back measures the absence again; either can lock. A
 * right passcode or a passed biometric prompt ends in open. Coroutines that touch members after
 * waiting first check a QPointer, since the lock may be gone by then.
 */
#include "gates/app_lock.h"

#include <algorithm>
#include <memory>

#include <QByteArray>
#include <QGuiApplication>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/json_read.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

using l10n::L;

namespace {

// For this long after a biometric prompt ends, a resume does not raise lockEpoch_, because closing
// the prompt can itself bring the application back to the foreground.
constexpr qint64 kBioGraceMs = 1500;

// Compares in 64 bits, so read can reject a stored number too large for int before narrowing it.
bool isAfterChoice(std::int64_t seconds) {
  return std::find(std::begin(AppLock::kAfterChoices), std::end(AppLock::kAfterChoices), seconds) !=
         std::end(AppLock::kAfterChoices);
}

AppLock::Lifecycle lifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLock::Lifecycle::resumed;
    case Qt::ApplicationInactive:
      return AppLock::Lifecycle::inactive;
    case Qt::ApplicationHidden:
      return AppLock::Lifecycle::hidden;
    case Qt::ApplicationSuspended:
      return AppLock::Lifecycle::paused;
  }
  // A value outside the enumeration counts as inactive, and so as being away. None of the states
  // maps to detached.
  return AppLock::Lifecycle::inactive;
}

}  // namespace

// Each function keeps its own copy of `media`. Functions may also be left empty: AppLock tests
// each one before calling it.
LockHost LockHost::mediaChannel(platform_bridge_io::HostMedia media) {
  LockHost host;
  host.bioKind = [media] { return platform_bridge_io::bridgeBioKind(media); };
  host.bioUnlock = [media](QString reason, QString fallback) {
    return platform_bridge_io::bridgeBioUnlock(media, std::move(reason), std::move(fallback));
  };
  host.lockCover = [media](bool on) { platform_bridge_io::bridgeLockCover(media, on); };
  host.lockUncover = [media] { platform_bridge_io::bridgeLockUncover(media); };
  return host;
}

AppLock::AppLock(TimerSource& timers, LockHost host, QObject* parent)
    : QObject(parent), timers_(timers), host_(std::move(host)) {}

AppLock::~AppLock() = default;

// While a trip is held, leaving the foreground starts no countdown. Trips are counted, so they may
// overlap each other and a biometric prompt. The handle's pointer is null even while the trip
// lasts, so it must not be tested to see whether one is on.
AppLockPort::Trip AppLock::trip() {
  ++outsideDepth_;
  // Owns nothing; its deleter ends the trip when the last copy goes.
  return Trip(nullptr, [self = QPointer<AppLock>(this)](void*) {
    if (self) --self->outsideDepth_;
  });
}

QString AppLock::bioName() const {
  if (bioKind_ == QLatin1String("face")) return L(QStringLiteral("面容 ID"));
  if (bioKind_ == QLatin1String("touch")) return L(QStringLiteral("触控 ID"));
  if (bioKind_ == QLatin1String("bio")) return L(QStringLiteral("指纹或面部解锁"));
  if (bioKind_ == QLatin1String("hello")) return QStringLiteral("Windows Hello");
  return {};
}

int AppLock::waitLeft() const {
  // Rounds up, so a wait with 1 ms left still reads as 1 second and 1001 ms as 2; zero means the
  // wait is really over. The deadline is stored across restarts, hence nowMs and not the monotonic
  // clock.
  const std::int64_t left = waitUntil_ - timers_.nowMs();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 1 << 30));
}

int AppLock::lockoutSeconds(int failures) {
  // Only every kTriesPerLockout-th failure brings a wait. It doubles from 30 to 60, 120, 240 and
  // 480 seconds; the sixth would be 960 and is cut to 900, as are all later ones. Capping the
  // shift at 5 also keeps it from overflowing.
  if (failures <= 0 || failures % kTriesPerLockout != 0) return 0;
  const int n = failures / kTriesPerLockout;
  return std::min(30 * (1 << std::min(n - 1, 5)), 900);
}

// ---- the record

void AppLock::read() {
  // Cleared first, so an absent, empty or non-object record leaves no passcode. In a usable record
  // each unfit field falls back on its own without spoiling the rest.
  hash_.clear();
  salt_.clear();
  const std::optional<QString> text = LocalStore::getString(kKey);
  if (text && !text->isEmpty()) {
    const json_read::Json record = json_read::parse(*text);
    if (record.is_object()) {
      using json_read::field;
      const json_read::Json& digits = field(record, "digits");
      digits_ = digits.is_number() && digits.get<double>() == 6 ? 6 : 4;
      salt_ = json_read::textForm(field(record, "salt"));
      hash_ = json_read::textForm(field(record, "hash"));
      // The count the digest was made with has to be used again to check a code, so it is stored
      // beside it. Clamping happens before the narrowing to int.
      const json_read::Json& iter = field(record, "iter");
      iter_ = iter.is_number_integer() ? static_cast<int>(std::clamp<std::int64_t>(json_read::intOnly(iter), 1, 1 << 30))
                                       : kIterations;
      const json_read::Json& after = field(record, "after");
      after_ = after.is_number_integer() && isAfterChoice(json_read::intOnly(after))
                   ? static_cast<int>(json_read::intOnly(after))
                   : 60;
      useBio_ = json_read::trueOnly(field(record, "bio"));
      // Failures and the deadline are restored too, so restarting the application does not cut a
      // wait short.
      const json_read::Json& failures = field(record, "failures");
      failures_ = failures.is_number_integer()
                      ? static_cast<int>(std::clamp<std::int64_t>(json_read::intOnly(failures), 0, 1 << 30))
                      : 0;
      const json_read::Json& waitUntil = field(record, "waitUntil");
      waitUntil_ = waitUntil.is_number_integer() ? json_read::intOnly(waitUntil) : 0;
    }
  }
  // A digest is of use only with the salt it was made with, so a record lacking the salt counts as
  // having no passcode.
  if (salt_.isEmpty()) hash_.clear();
}

void AppLock::save() {
  // An empty hash_ stands for a lock that is off; turnOff relies on this to erase the record.
  // Otherwise the whole record is rewritten.
  if (hash_.isEmpty()) {
    LocalStore::remove(kKey);
    return;
  }
  json_read::Json record = json_read::Json::object();
  record["digits"] = digits_;
  record["salt"] = salt_.toStdString();
  record["hash"] = hash_.toStdString();
  record["iter"] = iter_;
  record["after"] = after_;
  record["bio"] = useBio_;
  record["failures"] = failures_;
  record["waitUntil"] = waitUntil_;
  LocalStore::setString(kKey, json_read::dumpQ(record));
}

QCoro::Task<void> AppLock::load() {
  try {
    read();
  } catch (...) {
    // A store that cannot be reached must not keep the application from
    // starting: it starts without a lock.
    hash_.clear();
  }
  locked_ = enabled();
  if (enabled() && host_.lockCover) host_.lockCover(true);
  // A second load must not connect again, or each state change would be handled twice. The current
  // state is read here because the signal reports only later changes.
  if (!lifecycleHooked_ && qGuiApp) {
    lifecycleHooked_ = true;
    lifecycle_ = lifecycleOf(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(lifecycleOf(state)); });
  }
  notify();
  // Not awaited: the passcode works without the host's answer, and refreshBio notifies by itself
  // if the kind changes.
  refreshBio();
  co_return;
}

// ---- locking

void AppLock::notify() {
  notifyOnce_.request(this, [this] { emit changed(); });
}

void AppLock::dropFocus() { emit focusDropped(); }

// The shared end of both ways to unlock. Dropping the timer and awaySince_ keeps an earlier
// absence from locking again at the next resume.
void AppLock::open() {
  locked_ = false;
  awaySince_.reset();
  autoLockTimer_.cancel();
  notify();
}

// Does nothing when already locked, so lockEpoch_ rises and focus drops once per lock. awaySince_
// is left for the resume to clear.
void AppLock::lockNow() {
  if (!enabled() || locked_) return;
  locked_ = true;
  ++lockEpoch_;
  autoLockTimer_.cancel();
  dropFocus();
  notify();
}

void AppLock::startAutoLock() {
  if (after_ == 0) {
    lockNow();
    return;
  }
  // The timer is cancelled with its handle, a member, so the bare `this` does not outlive the
  // lock.
  autoLockTimer_ = timers_.singleShot(std::chrono::seconds(after_), [this] { lockNow(); });
}

void AppLock::didChangeAppLifecycleState(Lifecycle state) {
  lifecycle_ = state;
  if (!enabled()) return;
  switch (state) {
    case Lifecycle::detached:
      return;
    case Lifecycle::inactive:
    case Lifecycle::hidden:
    case Lifecycle::paused:
      // Going from inactive to hidden to paused keeps the first moment, since awaySince_ is
      // already set. Trips, biometric prompts and a lock already on start no count.
      if (outsideDepth_ == 0 && !bioBusy_ && !locked_ && !awaySince_) {
        awaySince_ = timers_.monotonicMs();
        startAutoLock();
      }
      return;
    case Lifecycle::resumed: {
      autoLockTimer_.cancel();
      const std::optional<qint64> away = std::exchange(awaySince_, std::nullopt);
      // Timers may stand still while the process is suspended, so the absence is measured again
      // here. With after_ at 60, 59,999 ms gives 59 and stays open; 60,000 ms locks.
      if (away && !locked_ && (timers_.monotonicMs() - *away) / 1000 >= after_) {
        locked_ = true;
        dropFocus();
      }
      // Covers a lock set just above as well as an older one. If a prompt ended at 10,000 ms, a
      // resume at 11,500 leaves the count alone and one at 11,501 raises it.
      if (locked_ && !bioBusy_ && (!bioEndedAt_ || timers_.monotonicMs() - *bioEndedAt_ > kBioGraceMs)) {
        ++lockEpoch_;
      }
      notify();
      QPointer<AppLock> self(this);
      // Queued, so the host's cover is lifted only after this handler has returned to the event
      // loop.
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (self && self->host_.lockUncover) self->host_.lockUncover();
          },
          Qt::QueuedConnection);
      return;
    }
  }
}

// ---- passcodes

QString AppLock::pbkdf2Sha256(const QString& code, const QString& saltText, int iterations) {
  // PBKDF2 with HMAC-SHA-256, limited to its first 32-byte block. The code is the HMAC key; the
  // decoded salt followed by block number 1, big-endian, is the first message.
  QMessageAuthenticationCode mac(QCryptographicHash::Sha256, code.toUtf8());
  mac.addData(QByteArray::fromBase64(saltText.toLatin1()));
  // The length is given because the text begins with zero bytes, where a plain C string would end.
  mac.addData(QByteArray("\0\0\0\1", 4));
  QByteArray u = mac.result();
  QByteArray t = u;
  // The first round is already in `t`, so three iterations run the loop twice and give u1 ^ u2 ^
  // u3. reset keeps the key.
  for (int i = 1; i < iterations; ++i) {
    mac.reset();
    mac.addData(u);
    u = mac.result();
    for (qsizetype b = 0; b < t.size(); ++b) t[b] = static_cast<char>(t[b] ^ u[b]);
  }
  return QString::fromLatin1(t.toBase64());
}

bool AppLock::sameDigest(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  // Gathers all differences instead of stopping at the first, so the time taken does not show how
  // many characters agree.
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i].unicode() ^ b[i].unicode());
  return diff == 0;
}

QCoro::Task<QString> AppLock::derive(QString code, QString salt, int iterations) {
  // A fresh task per derivation: its inputs are copied in, its only output
  // is the digest text.
  QFuture<QString> work = QtConcurrent::run(
      [code = std::move(code), salt = std::move(salt), iterations] { return pbkdf2Sha256(code, salt, iterations); });
  // The thread pool does the slow work while the calling thread goes on. The job holds no `this`,
  // so it may outlast the lock.
  const QString digest = co_await work;
  co_return digest;
}

QCoro::Task<bool> AppLock::matches(QString code) {
  if (!enabled()) co_return false;
  QPointer<AppLock> self(this);
  // Salt and digest are copied together before waiting; a passcode set meanwhile cannot pair one's
  // salt with the other's digest.
  const QString salt = salt_;
  const QString expected = hash_;
  auto deriving = derive(std::move(code), salt, iter_);
  const QString digest = co_await std::move(deriving);
  if (!self) co_return false;
  co_return sameDigest(digest, expected);
}

QCoro::Task<bool> AppLock::tryPasscode(QString code) {
  // An attempt during a wait is refused unchecked and is not counted as a failure.
  if (!enabled() || waitLeft() >= 1) co_return false;
  QPointer<AppLock> self(this);
  auto checking = matches(std::move(code));
  const bool right = co_await std::move(checking);
  if (!self) co_return false;
  if (!enabled()) co_return false;  // turned off while checking
  if (right) {
    failures_ = 0;
    waitUntil_ = 0;
    save();
    open();
    co_return true;
  }
  // The count runs on past a lockout until an unlock or a new passcode clears it, which is why the
  // waits grow.
  ++failures_;
  if (const int wait = lockoutSeconds(failures_); wait > 0) {
    waitUntil_ = timers_.nowMs() + static_cast<std::int64_t>(wait) * 1000;
  }
  save();
  notify();
  co_return false;
}

QCoro::Task<void> AppLock::setPasscode(QString code) {
  // Read before hash_ changes, as enabled() would answer differently afterwards.
  const bool wasEnabled = enabled();
  QByteArray raw(16, '\0');
  for (char& byte : raw) byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
  const QString salt = QString::fromLatin1(raw.toBase64());
  const int length = static_cast<int>(code.size());
  QPointer<AppLock> self(this);
  auto deriving = derive(std::move(code), salt, kIterations);
  const QString hash = co_await std::move(deriving);
  if (!self) co_return;
  // Members change only once the digest is ready, so the old passcode stays in force, whole,
  // during the derivation.
  hash_ = hash;
  salt_ = salt;
  iter_ = kIterations;
  digits_ = length == 6 ? 6 : 4;
  failures_ = 0;
  waitUntil_ = 0;
  // Only a first passcode sets these defaults; changing an existing one keeps the user's choices.
  if (!wasEnabled) {
    after_ = 60;
    useBio_ = !bioKind_.isEmpty();
  }
  save();
  if (host_.lockCover) host_.lockCover(true);
  notify();
  if (!wasEnabled && onEnabledChanged) onEnabledChanged();
}

QCoro::Task<void> AppLock::turnOff() {
  hash_.clear();
  salt_.clear();
  failures_ = 0;
  waitUntil_ = 0;
  useBio_ = false;
  locked_ = false;
  autoLockTimer_.cancel();
  awaySince_.reset();
  save();
  if (host_.lockCover) host_.lockCover(false);
  notify();
  if (onEnabledChanged) onEnabledChanged();
  co_return;
}

QCoro::Task<void> AppLock::setBio(bool on) {
  if (!enabled()) co_return;
  useBio_ = on;
  save();
  notify();
}

QCoro::Task<void> AppLock::setAfter(int seconds) {
  if (!isAfterChoice(seconds) || !enabled()) co_return;
  // A countdown already running keeps its old length, though the next resume compares with the new
  // value.
  after_ = seconds;
  save();
  notify();
}

// ---- biometrics

QCoro::Task<void> AppLock::refreshBio() {
  if (!host_.bioKind) co_return;
  QPointer<AppLock> self(this);
  QString kind;
  try {
    auto asking = host_.bioKind();
    const QString answer = co_await std::move(asking);
    kind = answer;
  } catch (...) {
    // A host that fails to answer counts as having no biometrics.
    kind.clear();
  }
  if (!self) co_return;
  if (kind != bioKind_) {
    bioKind_ = kind;
    notify();
  }
}

QCoro::Task<bool> AppLock::askBio(QString reason) {
  // The prompt can take the application out of the foreground. The raised depth stops that from
  // starting a countdown, and bioBusy_ refuses a second prompt.
  bioBusy_ = true;
  ++outsideDepth_;
  QPointer<AppLock> self(this);
  bool passed = false;
  if (host_.bioUnlock) {
    try {
      auto asking = host_.bioUnlock(std::move(reason), L(QStringLiteral("输入密码")));
      passed = co_await std::move(asking);
    } catch (...) {
      passed = false;
    }
  }
  if (!self) co_return false;
  // Reached after a refusal or an exception too, so both marks are taken back in step; the grace
  // period starts here.
  --outsideDepth_;
  bioBusy_ = false;
  bioEndedAt_ = timers_.monotonicMs();
  co_return passed;
}

QCoro::Task<bool> AppLock::tryBio() {
  if (!useBio_ || bioKind_.isEmpty() || bioBusy_ || !locked_) co_return false;
  QPointer<AppLock> self(this);
  auto asking = askBio(L(QStringLiteral("解锁 Pavlor")));
  const bool passed = co_await std::move(asking);
  if (!self) co_return false;
  // The lock may have been opened or turned off while the prompt was up; then there is nothing
  // left to reset.
  if (passed && locked_) {
    failures_ = 0;
    waitUntil_ = 0;
    save();
    open();
  }
  co_return passed;
}

// Works while unlocked and leaves locked_ and the failure count alone; the caller acts on the
// answer.
QCoro::Task<bool> AppLock::confirmWithBio() {
  if (!useBio_ || bioKind_.isEmpty() || bioBusy_) co_return false;
  auto asking = askBio(L(QStringLiteral("确认是你本人")));
  const bool passed = co_await std::move(asking);
  co_return passed;
}
