/*
 * Lists the devices signed in to the account, the current one apart from the rest, and lets the
 * user rename them or end their sessions. Reads, at the start and on a repeating timer, fill
 * devices_, and rebuild makes the whole column from it. Renaming and dropping ask first, then
 * store the list their request returns and rebuild without another read. Each coroutine checks a
 * guarded pointer after an await before it touches the page, and ends silently when its scope is
 * cancelled.
 */
#include "social/social_pages_devices.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "social/account_rules.h"
#include "social/dialog_buttons.h"
#include "social/text_entry_dialog.h"

using l10n::L;

namespace {

// Used for the wording of the notes only; nothing in this page enforces the limit.
constexpr int kMostOnline = 5;
constexpr int kNameLength = 24;
// In seconds: 30 * 86,400 = 2,592,000. The 64-bit type matters, because the same span in
// milliseconds, 2,592,000,000, does not fit a signed 32-bit int.
constexpr qint64 kStaleCutS = 2'592'000;

zk_icons::Icon iconOf(qint64 platform) {
  switch (account_rules::deviceIcon(platform)) {
    case account_rules::DeviceIcon::iphone:
      return zk_icons::Icon::iphone;
    case account_rules::DeviceIcon::android:
      return zk_icons::Icon::androidPhone;
    case account_rules::DeviceIcon::computer:
      break;
  }
  // Computers leave the switch by break and end here, as would a value that has no case.
  return zk_icons::Icon::computer;
}

}  // namespace

DevicesPage::DevicesPage(Inputs in, QWidget* parent)
    : AccountPage([] { return L(QStringLiteral("登录设备")); }, {}, {}, parent),
      in_(std::move(in)),
      timers_(in_.timers ? *in_.timers : systemClock()) {
  setObjectName(QStringLiteral("devicesPage"));
  // Shows the loading sign first, as loading_ is still true; load then replaces it.
  rebuild();
  load(false);
  // Timed reads are quiet, so a lasting failure does not raise a toast at every tick.
  refresh_ = timers_.repeating(kRefresh, [this] { load(true); });
}

qint64 DevicesPage::now() const { return timers_.nowMs(); }

QCoro::Task<void> DevicesPage::load(bool quiet) {
  QPointer<DevicesPage> self(this);
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto reading = api.myself();
    const Person me = co_await std::move(reading);
    if (!self) co_return;
    devices_ = me.devices;
  } catch (const ScopeCancelled&) {
    // Returns without touching a member, since the page may already be gone.
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    // A failed read goes on below with the old devices_, so the loading sign is taken down even
    // when the first read fails.
    if (!quiet) zk_style::showCenterToast(this, e.message);
  }
  loading_ = false;
  rebuild();
}

QWidget* DevicesPage::tile(const LoginDevice& device, bool current) {
  ZkRow::Options o;
  o.icon = iconOf(device.platform);
  o.tone = current ? ZkTone::blue : ZkTone::grey;
  o.title = device.title();
  o.subtitle = account_rules::deviceLine(device, current, now());
  const QPointer<DevicesPage> self(this);
  // Captures the device by value, because a later read replaces devices_ while this row may still
  // be showing.
  o.onTap = [self, device] {
    if (self) self->openDevice(device);
  };
  // The current device gets no end button here, and opening leaves out the matching choice too.
  if (!current) {
    auto* end = dialog_buttons::textButton(L(QStringLiteral("结束")), Zk::danger(), 0, nullptr);
    end->setObjectName(QStringLiteral("deviceEnd:") + device.id);
    connect(end, &QAbstractButton::clicked, this, [self, device] {
      if (self) self->dropOne(device);
    });
    o.trailing = end;
  }
  auto* row = new ZkRow(o);
  row->setObjectName(QStringLiteral("device:") + device.id);
  return row;
}

void DevicesPage::rebuild() {
  if (loading_) {
    setColumn(account_page::column({account_page::named(account_page::spinner(), QStringLiteral("devicesLoading"))}));
    return;
  }
  const qint64 at = now();
  QList<QWidget*> mine;
  QList<QWidget*> others;
  bool anyStale = false;
  for (const LoginDevice& d : devices_) {
    // With an empty deviceID no entry counts as current, not even one whose own id is empty.
    const bool current = !in_.deviceID.isEmpty() && d.id == in_.deviceID;
    (current ? mine : others) << tile(d, current);
    if (!current && account_rules::isStale(d, at)) anyStale = true;
  }
  if (mine.isEmpty()) {
    ZkRow::Options o;
    o.icon = zk_icons::Icon::computer;
    o.tone = ZkTone::blue;
    o.title = L(QStringLiteral("这台设备"));
    o.subtitle = L(QStringLiteral("当前会话"));
    mine << account_page::named(new ZkRow(o), QStringLiteral("thisDevice"));
  }
  QList<QWidget*> parts{new ZkGroup(mine, L(QStringLiteral("当前设备")))};
  // Must be read before the note is added to others, which would make the list look occupied.
  const bool alone = others.isEmpty();
  if (alone) {
    others << account_page::note(L(QStringLiteral("没有其他设备登录这个账号。最多 %s 台设备可以同时在线，消息都会收到。"),
                                   qint64(kMostOnline)),
                                 QStringLiteral("noOtherDevices"));
  }
  parts << new ZkGroup(others, L(QStringLiteral("其他设备")));
  if (!alone) {
    // The two places are filled with 5 and 6: the limit, and the sign-in that goes past it.
    parts << account_page::note(L(QStringLiteral("同一账号最多同时登录 %s 台设备。第 %s 台登录时，最早登录的那台会退出。"),
                                  qint64(kMostOnline), qint64(kMostOnline + 1)),
                                QStringLiteral("deviceLimit"));
    QList<QWidget*> ends;
    ZkRow::Options all;
    all.title = L(QStringLiteral("结束其他会话"));
    all.danger = true;
    const QPointer<DevicesPage> self(this);
    all.onTap = [self] {
      if (self) self->dropOthers();
    };
    ends << account_page::named(new ZkRow(all), QStringLiteral("dropOthers"));
    // Offered only if some device other than the current one counts as stale at the time read
    // above.
    if (anyStale) {
      ZkRow::Options stale;
      stale.title = L(QStringLiteral("清理 30 天未活跃的设备"));
      stale.danger = true;
      stale.onTap = [self] {
        if (self) self->dropStale();
      };
      ends << account_page::named(new ZkRow(stale), QStringLiteral("dropStale"));
    }
    parts << new ZkGroup(ends);
  }
  setColumn(account_page::column(parts));
}

// Drops the returned task; the QCoro coroutine runs on by itself. opening takes its own copy of
// the device, since this reference need not last until the user has chosen.
void DevicesPage::openDevice(const LoginDevice& device) { opening(device); }

QCoro::Task<void> DevicesPage::opening(LoginDevice device) {
  QPointer<DevicesPage> self(this);
  const bool current = !in_.deviceID.isEmpty() && device.id == in_.deviceID;
  QList<ZkChoice<QString>> choices{{QStringLiteral("rename"), L(QStringLiteral("改个名字")), false}};
  if (!current) choices.append({QStringLiteral("drop"), L(QStringLiteral("结束这个会话")), true});
  auto asking = zk_style::showZkChoices(this, choices, device.title(), account_rules::deviceDetail(device, current, now()));
  const std::optional<QString> picked = co_await std::move(asking);
  // No value means the choices were dismissed, and nothing is done.
  if (!self || !picked) co_return;
  if (*picked == u"rename") rename(device);
  if (*picked == u"drop") dropOne(device);
}

void DevicesPage::rename(const LoginDevice& device) { renaming(device); }

QCoro::Task<void> DevicesPage::renaming(LoginDevice device) {
  QPointer<DevicesPage> self(this);
  TextEntryDialog::Ask ask;
  ask.title = L(QStringLiteral("设备名称"));
  ask.hint = L(QStringLiteral("例如家里的、公司 iPad"));
  // Starts from the alias if one was given, otherwise from the title the row shows.
  ask.text = device.alias.isEmpty() ? device.title() : device.alias;
  ask.maxLength = kNameLength;
  auto asking = TextEntryDialog::ask(this, std::move(ask));
  const std::optional<QString> name = co_await std::move(asking);
  if (!self || !name) co_return;
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto writing = api.renameDevice(*name, device.id);
    QList<LoginDevice> next = co_await std::move(writing);
    if (!self) co_return;
    devices_ = std::move(next);
    rebuild();
  } catch (const ScopeCancelled&) {
  } catch (const ChatApiException& e) {
    if (self) zk_style::showCenterToast(this, e.message);
  }
}

// The common path of all three ways to end sessions: confirm, send, show the returned list. call
// is a parameter by value, so its captures live in the coroutine's frame until the request has
// finished. It runs only after the user agreed and the page was found alive.
QCoro::Task<void> DevicesPage::dropping(QString title, QString message,
                                        std::function<QCoro::Task<QList<LoginDevice>>(SocialApi)> call) {
  QPointer<DevicesPage> self(this);
  auto asking = zk_style::confirmTwice(this, message, title);
  const bool sure = co_await std::move(asking);
  if (!self || !sure) co_return;
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto writing = call(api);
    QList<LoginDevice> next = co_await std::move(writing);
    if (!self) co_return;
    devices_ = std::move(next);
    rebuild();
  } catch (const ScopeCancelled&) {
  } catch (const ChatApiException& e) {
    if (self) zk_style::showCenterToast(this, e.message);
  }
}

void DevicesPage::dropOne(const LoginDevice& device) {
  // Copied out because the lambda runs after the confirmation, when the device reference may no
  // longer be valid.
  const QString keep = in_.deviceID;
  const QString only = device.id;
  dropping(L(QStringLiteral("结束会话")), L(QStringLiteral("「%s」会退出这个账号，需要重新登录。"), device.title()),
           [keep, only](SocialApi api) { return api.dropDevices(keep, only); });
}

void DevicesPage::dropOthers() {
  const QString keep = in_.deviceID;
  // Without a second argument the request is not narrowed to one device, unlike in dropOne.
  dropping(L(QStringLiteral("结束其他会话")), L(QStringLiteral("其他设备会退出这个账号。这台设备保持登录。")),
           [keep](SocialApi api) { return api.dropDevices(keep); });
}

void DevicesPage::dropStale() {
  const QString keep = in_.deviceID;
  // The lambda reads the clock when dropping calls it, so the cut-off counts from the confirmation
  // and not from the tap. With the clock at 10,000,000,000 ms the cut-off is 7,408,000,000.
  TimerSource* timers = &timers_;
  dropping(L(QStringLiteral("清理未活跃设备")), L(QStringLiteral("超过 30 天没有活跃的设备会从这个列表里去掉。这台设备会保留。")),
           [keep, timers](SocialApi api) { return api.dropStaleDevices(keep, timers->nowMs() - kStaleCutS * 1000); });
}
