/*
 * Turns the platform's push settings into a health record and runs the guide that repairs them.
 * AndroidPushHealth parses the answer and lists the open fixes. PushGuide keeps the last known
 * health, and fixAll() starts a run whose opened_ set marks what was already visited. back()
 * refreshes the health before nextFix() picks an item, so a setting just repaired drops out. The
 * manual rows of steps() come from the same health, and their keys lead into openStep().
 */
#include "home/families/android_push_guide.h"

#include <QPointer>

#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

using l10n::L;

// ------------------------------------------------------------ health

std::optional<AndroidPushHealth> AndroidPushHealth::from(const std::optional<QVariantMap>& map) {
  if (!map) return std::nullopt;
  // Only a real bool false turns a flag off: the string "false" or the number 0 still reads as
  // true.
  auto flag = [&](const char* key) {
    const QVariant v = map->value(QLatin1String(key));
    return !(v.typeId() == QMetaType::Bool && !v.toBool());
  };
  AndroidPushHealth out;
  out.notify = flag("notify");
  out.channel = flag("channel");
  out.battery = flag("battery");
  // Lowered because strictMaker() compares case-sensitively with lower-case names.
  out.brand = map->value(QStringLiteral("brand")).toString().toLower();
  return out;
}

QCoro::Task<std::optional<AndroidPushHealth>> AndroidPushHealth::read(platform_bridge_io::HostMedia media, bool hostKeeps) {
  auto asking = platform_bridge_io::bridgePushHealth(media, hostKeeps);
  const std::optional<QVariantMap> answer = co_await std::move(asking);
  co_return from(answer);
}

bool AndroidPushHealth::strictMaker() const {
  static const char* const makers[] = {"xiaomi", "redmi", "poco", "huawei", "honor", "oppo",
                                       "realme", "oneplus", "vivo", "iqoo", "meizu"};
  for (const char* m : makers) {
    // A substring is enough, and an empty brand matches no maker.
    if (brand.contains(QLatin1String(m))) return true;
  }
  return false;
}

// The pop-up fix waits until notifications are on. With brand "redmi", notify and channel true and
// battery false, the list is popUp, battery, autostart. A strict maker's list is never empty,
// because autostart is added whatever the flags say.
QList<PushFix> AndroidPushHealth::fixes() const {
  const bool strict = strictMaker();
  QList<PushFix> out;
  if (!notify) out << PushFix::notify;
  if (notify && (!channel || strict)) out << PushFix::popUp;
  if (!battery) out << PushFix::battery;
  if (strict) out << PushFix::autostart;
  return out;
}

// ------------------------------------------------------------ guide

PushGuide::PushGuide(std::optional<AndroidPushHealth> health, platform_bridge_io::HostMedia media, QObject* parent,
                     bool hostKeeps)
    : QObject(parent), health_(std::move(health)), media_(media), hostKeeps_(hostKeeps) {}

QCoro::Task<void> PushGuide::read() {
  QPointer<PushGuide> self(this);
  auto reading = AndroidPushHealth::read(media_, hostKeeps_);
  const std::optional<AndroidPushHealth> health = co_await std::move(reading);
  if (!self) co_return;
  auto asking = platform_bridge_io::bridgeKeepAliveOn(self->media_, self->hostKeeps_);
  const std::optional<bool> keepAlive = co_await std::move(asking);
  if (!self) co_return;
  // Both answers are in before either is stored, so one changed() covers them.
  if (health) self->health_ = health;
  if (keepAlive) self->keepAlive_ = keepAlive;
  emit self->changed();
}

QCoro::Task<void> PushGuide::back() {
  QPointer<PushGuide> self(this);
  auto reading = read();
  co_await std::move(reading);
  // Without a run the return to the foreground only refreshes what is shown.
  if (!self || !self->running()) co_return;
  self->nextFix();
}

void PushGuide::fixAll() {
  if (!health_) return;
  if (health_->fixes().isEmpty()) {
    emit toast(L(QStringLiteral("都设置好了")));
    return;
  }
  // This also replaces the set of a run already under way, which then starts over.
  opened_.emplace();
  nextFix();
}

// An item is taken once per run even if it stays unrepaired, so the run comes to an end. Take a
// maker that is not strict, with notify and channel false and battery true: the first call opens
// notify; once that is on, the next call finds popUp; with that repaired too, the third finds
// nothing and ends the run.
void PushGuide::nextFix() {
  if (!opened_ || !health_) return;
  for (const PushFix fix : health_->fixes()) {
    if (opened_->count(fix)) continue;
    opened_->insert(fix);
    // The battery and autostart settings are left to the steps below.
    if (fix == PushFix::notify || fix == PushFix::popUp) platform_bridge_io::bridgeOpenNotificationSettings(media_);
    return;
  }
  opened_.reset();
  emit toast(L(QStringLiteral("每一项都打开过了。还收不到的话，按下面的步骤再检查一遍。")));
}

QCoro::Task<void> PushGuide::setKeepAlive(bool on) {
  QPointer<PushGuide> self(this);
  // Shown at once, before the platform call finishes.
  keepAlive_ = on;
  emit changed();
  auto setting = platform_bridge_io::bridgeSetKeepAlive(on);
  co_await std::move(setting);
  if (!self || !on) co_return;
  // Unknown health gets the plain text; only a known notify of false asks for notifications first.
  if (!self->health_ || self->health_->notify) {
    emit self->toast(L(QStringLiteral("已打开。通知栏会常驻一条提示，这是为了保持消息畅通。")));
  } else {
    emit self->toast(L(QStringLiteral("已打开。先打开「允许通知」，常驻提示和新消息提醒才会显示。")));
  }
}

QList<PushGuide::Step> PushGuide::steps() const {
  const std::optional<AndroidPushHealth>& h = health_;
  QList<Step> out;
  Step notify;
  notify.key = QStringLiteral("notify");
  notify.title = L(QStringLiteral("允许通知"));
  notify.body = !h || h->notify ? L(QStringLiteral("打开「允许通知」。")) : L(QStringLiteral("通知已关闭，收不到新消息提醒。"));
  if (h) notify.state = h->notify;
  notify.done = L(QStringLiteral("已开启"));
  out << notify;

  Step popUp;
  popUp.key = QStringLiteral("popUp");
  popUp.title = L(QStringLiteral("在屏幕顶部弹出"));
  popUp.body = !h || h->channel
                   ? L(QStringLiteral("在 Pavlor 的通知设置里打开「悬浮通知」或「横幅通知」（不同手机叫法不同）。关着时新消息只进通知栏，不会弹出。"))
                   : L(QStringLiteral("「消息」通知被设成了不弹出。在 Pavlor 的通知设置里打开「悬浮通知」或「横幅通知」，重要程度选「紧急」或最高。"));
  // Whether a strict maker lets it pop up cannot be read: unknown then.
  if (h && h->notify) {
    // With notifications off this is not reached and the state stays none. With both flags true,
    // "google" gives true and "xiaomi" gives none.
    if (!h->channel) {
      popUp.state = false;
    } else if (!h->strictMaker()) {
      popUp.state = true;
    }
  }
  popUp.done = L(QStringLiteral("已开启"));
  out << popUp;

  Step battery;
  battery.key = QStringLiteral("battery");
  battery.title = L(QStringLiteral("后台运行不受限制"));
  battery.body = L(QStringLiteral("让手机省电时不暂停 Pavlor，否则锁屏久了可能收不到新消息。"));
  if (h) battery.state = h->battery;
  battery.done = L(QStringLiteral("已允许"));
  out << battery;

  // Without health there is no known maker, so this row is left out. Its state stays none, as the
  // health has no autostart flag.
  if (strictMaker()) {
    Step autostart;
    autostart.key = QStringLiteral("autostart");
    autostart.title = L(QStringLiteral("自启动和后台活动"));
    autostart.body = L(QStringLiteral("允许 Pavlor 自启动，并把耗电管理设成「无限制」或「允许后台活动」。"));
    out << autostart;
  }
  return out;
}

void PushGuide::openStep(const QString& key) const {
  // The keys are those set in steps(), and any other key does nothing. Both notification rows
  // share one settings screen.
  if (key == u"notify" || key == u"popUp") {
    platform_bridge_io::bridgeOpenNotificationSettings(media_);
  } else if (key == u"battery") {
    platform_bridge_io::bridgeOpenBatterySettings();
  } else if (key == u"autostart") {
    platform_bridge_io::bridgeOpenAutostartSettings();
  }
}

QString PushGuide::closing() const {
  QString text = L(QStringLiteral("Pavlor 被从最近任务里划掉或被手机清理后，要等再打开才收得到新消息提醒。"));
  if (strictMaker()) text += QLatin1Char('\n') + L(QStringLiteral("可以在最近任务里长按或下拉 Pavlor 的卡片，选「锁定」，清理时就不会清掉它。"));
  return text;
}
