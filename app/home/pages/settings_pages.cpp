/*
 * Makes the settings tab and the pages behind its sections, and plugs both into the home window's
 * page table. A page draws its values as a column of row groups and is drawn anew when a value
 * moves. The values come either from the account's home state, through snapshots of inputs, or
 * from the app-wide theme, scale and language. A choice goes out through a callback over a guarded
 * pointer, or straight to the app-wide value and then the local store. Work that waits on the host
 * runs in static coroutines that test their guarded page pointer after each wait.
 */
#include "home/pages/settings_pages.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QtConcurrent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include "core/local_store.h"
#include "core/mail_lang.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_io.h"
#include "core/shadow_inbox.h"
#include "gates/auth_page.h"
#include "gates/update_views.h"
#include "gates/version_page.h"
#include "home/pages/android_push_guide_page.h"
#include "home/pages/home_page.h"
#include "home/ports/devices.h"
#include "home/ports/accounts.h"
#include "home/ports/liveness.h"
#include "home/ports/settings_sections.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home/ports/opening.h"
#include "social/info_pages_face.h"
#include "social/social_pages_blacklist.h"
#include "home/session/profile_store.h"
#include "home/views/settings_tab.h"
#include "media/crop_page.h"
#include "media/downloads_page.h"
#include "media/native_gesture_stub.h"
#include "moments/moments_hub.h"
#include "moments/moments_settings.h"
#include "kit/app_theme.h"
#include "kit/chat_skin_page.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "media/sounds.h"
#include "social/qr_card.h"
#include "social/social_pages_devices.h"
#include "social/social_pages_privacy.h"
#include "social/social_pages_profile.h"
#include "social/qv_id.h"
#include "stickers/sticker_pages.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/saved_accounts.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"

using l10n::L;

namespace {

// Rounds up to whole pixels: 8 at scale 1.05 is 8.4 and gives 9. The 1e-9 keeps a product that
// floating point left a hair above a whole number from gaining an extra pixel.
int lpx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

// The margins are worked out from the scale at the moment of the call and do not follow it later;
// a new scale needs a new column.
QVBoxLayout* columnLayout(QWidget* column) {
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, lpx(8), 0, lpx(24));
  lay->setSpacing(lpx(6));
  return lay;
}

// The name stays the same from one rebuild to the next, which is how the scale and theme groups
// find the focused row again. Returning the row lets the call sit inside a list expression.
ZkRow* namedRow(ZkRow* row, const QString& name) {
  row->setObjectName(name);
  return row;
}

}  // namespace

// ---------------------------------------------------- notifications page

NotificationsPage::NotificationsPage(Inputs in, const UrlOpener& urls, const Endpoints& endpoints, platform_bridge_io::HostMedia media, QWidget* parent,
                                     bool hostKeeps)
    : SettingsPageBase([] { return L(QStringLiteral("通知和声音")); }, parent),
      in_(std::move(in)),
      urls_(urls),
      endpoints_(endpoints),
      media_(media),
      hostKeeps_(hostKeeps),
      sound_(in_.sound),
      ring_(in_.ring) {
  // sound_ and ring_ are read from in_, since the parameter is already moved from by then. This
  // relies on in_ being declared before them in the class.
  setObjectName(QStringLiteral("notificationsPage"));
  // A permission changed in the system's settings shows on the return.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) check();
  });
  // The first drawing has no status and no push health yet, so it lacks the permission and push
  // rows; the check adds them once the host has answered.
  rebuild();
  check();
}

// sound_ and ring_ may run ahead of in_ after a pick, so the new input is compared with the old
// input and not with the shown name. With input "a" and a fresh pick "b", an update that still
// carries "a" leaves "b" on show.
void NotificationsPage::setInputs(Inputs in) {
  if (in.sound != in_.sound) sound_ = in.sound;
  if (in.ring != in_.ring) ring_ = in.ring;
  // Compared before the move below empties `in`. The callbacks cannot be compared, so they are
  // taken over even when the values are the same and nothing is redrawn.
  const bool same = in.alerts == in_.alerts && in.banners == in_.banners && in.sound == in_.sound && in.ring == in_.ring;
  in_ = std::move(in);
  if (!same) rebuildLater();
}

// The task is dropped here; a QCoro task starts at once and runs on without its handle, so the
// page can go while it waits. Hence the guarded pointer instead of `this`.
void NotificationsPage::check() { runCheck(QPointer<NotificationsPage>(this)); }

QCoro::Task<void> NotificationsPage::runCheck(QPointer<NotificationsPage> self) {
  auto asking = platform_bridge_io::bridgeNotificationStatus(self->media_);
  const QString status = co_await std::move(asking);
  if (!self) co_return;
  auto reading = AndroidPushHealth::read(self->media_, self->hostKeeps_);
  const std::optional<AndroidPushHealth> health = co_await std::move(reading);
  if (!self) co_return;
  // An unchanged answer stops here, so coming back to the foreground does not rebuild the rows for
  // nothing.
  if (self->status_ == status && self->health_ == health) co_return;
  self->status_ = status;
  self->health_ = health;
  self->rebuildLater();
}

// Waits until the guide has left the stack and then checks again, because the user may have
// changed system settings meanwhile. A page that lies on no stack opens nothing.
QCoro::Task<void> NotificationsPage::runGuide(QPointer<NotificationsPage> self) {
  PageStack* stack = self ? PageStack::of(self) : nullptr;
  if (!stack) co_return;
  auto guiding = stack->push(new AndroidPushGuidePage(self->urls_, self->endpoints_, self->media_, self->health_, nullptr, self->hostKeeps_), {QStringLiteral("/push-guide")});
  co_await std::move(guiding);
  if (self) self->check();
}

void NotificationsPage::fixPermission() { runFix(QPointer<NotificationsPage>(this)); }

// A status already "denied" goes straight to the system's settings. Any other status asks first,
// and falls back to those settings if the answer is "denied". The check at the end lets the
// permission row follow the new state.
QCoro::Task<void> NotificationsPage::runFix(QPointer<NotificationsPage> self) {
  if (!self) co_return;
  if (self->status_ == u"denied") {
    // The return to the foreground brings the check.
    platform_bridge_io::bridgeOpenNotificationSettings(self->media_);
    co_return;
  }
  auto asking = platform_bridge_io::bridgeRequestNotifications(self->media_);
  const QString answer = co_await std::move(asking);
  if (!self) co_return;
  if (answer == u"denied") platform_bridge_io::bridgeOpenNotificationSettings(self->media_);
  self->check();
}

void NotificationsPage::openPicker(bool ring) {
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  QPointer<NotificationsPage> self(this);
  // Runs when the picker reports a tap, possibly after this page is gone, hence the guard. It may
  // run several times, as a tap does not close the picker.
  auto pick = [self, ring](const QString& name) {
    if (!self) return;
    if (ring) {
      self->ring_ = name;
    } else {
      // The shown name changes at once, without waiting for the host to store it; setInputs keeps
      // it until the host's own value moves.
      self->sound_ = name;
    }
    self->rebuildLater();
    // A copy, because the report may lead back into setInputs, which replaces in_ and with it the
    // function that would still be running. It is called last, so nothing of the page is touched
    // after it.
    const auto report = ring ? self->in_.onRing : self->in_.onSound;
    if (report) report(name);
  };
  auto* picker = ring ? new SoundPickerPage(L(QStringLiteral("来电铃声")), sounds::qvRingSounds(), ring_, pick, media_)
                      : new SoundPickerPage(L(QStringLiteral("提示音")), sounds::qvMessageSounds(), sound_, pick, media_);
  stack->show(picker, {QStringLiteral("/settings/sounds")});
}

// Draws in_, status_, health_ and the two shown sounds into a fresh column and hands it to the
// base. It changes none of them, so it can run again at any time.
void NotificationsPage::rebuild() {
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  QList<QWidget*> first;
  const auto toggle = [](bool on) { return new SettingsMark(SettingsMark::Kind::toggle, on); };

  ZkRow::Options alerts;
  alerts.title = L(QStringLiteral("提示声音"));
  alerts.subtitle = L(QStringLiteral("新消息播放提示音。会话免打扰时不会响。"));
  alerts.trailing = toggle(in_.alerts);
  // A tap reports the opposite of the current input and leaves in_ alone: with alerts on it
  // reports false, and the switch moves when the host sends new inputs. The callback is copied
  // first, as it may replace in_ while it runs.
  alerts.onTap = [this] {
    if (const auto report = in_.onAlerts) report(!in_.alerts);
  };
  first << namedRow(new ZkRow(alerts), QStringLiteral("alerts"));

  ZkRow::Options banners;
  banners.title = L(QStringLiteral("系统通知"));
  banners.subtitle = L(QStringLiteral("在通知栏显示横幅。关掉后仍能在会话里看到新消息。"));
  banners.trailing = toggle(in_.banners);
  banners.onTap = [this] {
    if (const auto report = in_.onBanners) report(!in_.banners);
  };
  first << namedRow(new ZkRow(banners), QStringLiteral("banners"));

  // The row needs banners switched on, since the system's permission matters little without them.
  // An empty status, before the first check has ended, matches neither word and shows no row.
  if (in_.banners && (status_ == u"default" || status_ == u"denied")) {
    const bool denied = status_ == u"denied";
    ZkRow::Options warn;
    warn.icon = zk_icons::Icon::bellOff;
    warn.tone = ZkTone::red;
    warn.title = denied ? L(QStringLiteral("系统已关闭 Pavlor 的通知")) : L(QStringLiteral("系统通知还没开启"));
    warn.subtitle = denied ? L(QStringLiteral("点「去设置」，打开「允许通知」。"))
                           : L(QStringLiteral("开启后，不在 Pavlor 里也能收到新消息通知。"));
    warn.value = denied ? L(QStringLiteral("去设置")) : L(QStringLiteral("开启"));
    warn.onTap = [this] { fixPermission(); };
    first << namedRow(new ZkRow(warn), QStringLiteral("permission"));
  }
  // Without a health reading there is no row. With one the row stays, and a single missing setting
  // is enough for the warning icon: notify and channel on but battery off gives orange.
  if (health_) {
    ZkRow::Options push;
    push.title = L(QStringLiteral("让新消息及时提醒"));
    push.subtitle = L(QStringLiteral("检查通知、悬浮通知和后台运行设置"));
    if (!health_->notify || !health_->channel || !health_->battery) {
      push.icon = zk_icons::Icon::error;
      push.tone = ZkTone::orange;
    }
    push.onTap = [this] { runGuide(QPointer<NotificationsPage>(this)); };
    first << namedRow(new ZkRow(push), QStringLiteral("pushHealth"));
  }
  lay->addWidget(new ZkGroup(first));

  QList<QWidget*> second;
  ZkRow::Options sound;
  sound.title = L(QStringLiteral("提示音"));
  sound.value = sounds::qvSoundName(sound_);
  sound.onTap = [this] { openPicker(false); };
  second << namedRow(new ZkRow(sound), QStringLiteral("sound"));
  ZkRow::Options ring;
  ring.title = L(QStringLiteral("来电铃声"));
  ring.subtitle = L(QStringLiteral("别人打给你、你打给别人时都用这首。"));
  ring.value = sounds::qvSoundName(ring_);
  ring.onTap = [this] { openPicker(true); };
  second << namedRow(new ZkRow(ring), QStringLiteral("ring"));
  lay->addWidget(new ZkGroup(second));
  lay->addStretch(1);
  setColumn(column);
}

// ------------------------------------------------------------ sound picker

SoundPickerPage::SoundPickerPage(QString title, QStringList sounds, QString selected,
                                 std::function<void(const QString&)> onPick, platform_bridge_io::HostMedia media,
                                 QWidget* parent)
    : SettingsPageBase([title] { return title; }, parent),
      sounds_(std::move(sounds)),
      selected_(std::move(selected)),
      onPick_(std::move(onPick)),
      media_(media) {
  setObjectName(QStringLiteral("soundPicker"));
  rebuild();
}

// The name "none" ends the preview. Doing it in the destructor covers every way the page can go,
// not just the back arrow.
SoundPickerPage::~SoundPickerPage() { platform_bridge_io::bridgePing(media_, QStringLiteral("none")); }

// The sound plays before the test for the same name, so tapping the chosen row plays it again
// without reporting a new choice.
void SoundPickerPage::tap(const QString& name) {
  platform_bridge_io::bridgePing(media_, name);
  if (name == selected_) return;
  selected_ = name;
  rebuildLater();
  // The callback is copied and called last, after the page's own state is settled.
  if (const auto pick = onPick_) pick(name);
}

void SoundPickerPage::rebuild() {
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  QList<QWidget*> rows;
  // as_const keeps the loop from detaching the shared list. The tap handler captures its own copy
  // of the name, since the loop's reference does not last until the tap.
  for (const QString& name : std::as_const(sounds_)) {
    ZkRow::Options o;
    o.title = sounds::qvSoundName(name);
    o.trailing = new SettingsMark(SettingsMark::Kind::check, name == selected_);
    o.onTap = [this, name] { tap(name); };
    rows << namedRow(new ZkRow(o), name);
  }
  lay->addWidget(new ZkGroup(rows));
  lay->addStretch(1);
  setColumn(column);
}

// ---------------------------------------------------------------- language

LanguagePage::LanguagePage(OwnerScope& mails, NetLine line, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("语言")); }, parent), mails_(mails), line_(line) {
  setObjectName(QStringLiteral("languagePage"));
  rebuild();
}

// `lang` must be the number of a QvLang value, as rebuild makes it; the cast does not test it.
void LanguagePage::choose(int lang) {
  const auto chosen = static_cast<l10n::QvLang>(lang);
  l10n::qvApplyLang(chosen);
  LocalStore::saveLang(chosen);
  // The older mails are cancelled before the new token is taken, so that the cancel strikes them
  // and not the mails of this choice.
  mails_.cancel();
  mail_lang::syncSavedAccounts(line_, mails_.token());
}

void LanguagePage::rebuild() {
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  QList<QWidget*> rows;
  const l10n::QvLang now = l10n::qvLang();
  // A fixed list, in the order shown: a language added to the enum appears here only when it is
  // added to this list too.
  for (l10n::QvLang lang : {l10n::QvLang::en, l10n::QvLang::zh, l10n::QvLang::zhHant, l10n::QvLang::ja}) {
    const int index = static_cast<int>(lang);
    auto* row = new SettingsRadioRow(settings_tab::langOwnName(index), lang == now, [this, index] { choose(index); });
    rows << namedRow(row, QStringLiteral("lang:") + l10n::qvLangName(lang));
  }
  lay->addWidget(new ZkGroup(rows));
  lay->addStretch(1);
  setColumn(column);
}

// ------------------------------------------------------------ scale picker

DeskScalePicker::DeskScalePicker(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("deskScalePicker"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height depends on the width given, so the policy makes a surrounding layout ask
  // heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The change often comes from a tap on one of this widget's own rows, so the rebuild is queued:
  // the row must not be replaced while its handler runs. pending_ folds several changes before the
  // next loop turn into one rebuild.
  app_theme::appDeskScale().subscribe(this, [this](const double&) {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  rebuild();
}

// choose does not hold its argument to this list; a scale that is not in it leaves no row marked.
// The default label in label() names the step 1.05 by value and has to move with it.
const QList<double>& DeskScalePicker::steps() {
  static const QList<double> values{1.0, 1.05, 1.1, 1.2, 1.3};
  return values;
}

// Rounding instead of cutting off keeps floating-point noise out of the text: 1.1 times 100 may
// come out a little off 110 and still reads 110%.
QString DeskScalePicker::label(double step) {
  const QString percent = QString::number(std::lround(step * 100)) + QLatin1Char('%');
  if (std::abs(step - 1.05) < 1e-9) return L(QStringLiteral("%s（默认）"), percent);
  return percent;
}

// Static, so that a row's handler holds no pointer to the picker. Setting the value moves the
// running interface; storing it keeps the choice for later.
void DeskScalePicker::choose(double step) {
  app_theme::appDeskScale().set(step);
  LocalStore::saveDeskScale(step);
}

// Clears pending_ first, so a change that arrives from here on queues another rebuild. The focused
// row's name is noted before the old group is given up, and the row of that name in the new group
// gets the focus back.
void DeskScalePicker::rebuild() {
  pending_ = false;
  QWidget* focused = QApplication::focusWidget();
  const QString focusName = group_ && focused && group_->isAncestorOf(focused) ? focused->objectName() : QString();
  const double now = app_theme::appDeskScale().value();
  QList<QWidget*> rows;
  for (double step : steps()) {
    // Compared with a tolerance, as the current value need not be bit for bit the number in the
    // list.
    auto* row = new SettingsRadioRow(label(step), std::abs(step - now) < 1e-9, [step] { choose(step); });
    // The number is written in short form, so 1.0 gives "scale:1" and 1.05 gives "scale:1.05".
    rows << namedRow(row, QStringLiteral("scale:") + QString::number(step));
  }
  // The old group stays a child until the event loop deletes it, so for a moment there are two.
  // Lookups therefore go through group_, which already means the new one, and not through this
  // widget.
  if (group_) group_->deleteLater();
  group_ = new ZkGroup(rows, L(QStringLiteral("界面大小")), 16, {12, 6, 12, 6}, this);
  group_->setGeometry(rect());
  // Qt does not show a child by itself when it is added to a parent that is already visible.
  group_->show();
  updateGeometry();
  if (!focusName.isEmpty()) {
    if (auto* again = group_->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
  }
}

QList<SettingsRadioRow*> DeskScalePicker::rows() const {
  QList<SettingsRadioRow*> out;
  if (!group_) return out;
  // Searches for the base row type and narrows by the C++ type, so other rows are passed over. The
  // list is empty when there is no group.
  for (ZkRow* row : group_->findChildren<ZkRow*>()) {
    if (auto* radio = dynamic_cast<SettingsRadioRow*>(row)) out << radio;
  }
  return out;
}

// Before a layout has given a real width, the height is worked out for 375 scaled units.
QSize DeskScalePicker::sizeHint() const {
  const int w = width() > 1 ? width() : px(375);
  return QSize(w, heightForWidth(w));
}

int DeskScalePicker::heightForWidth(int w) const { return group_ ? group_->heightForWidth(w) : 0; }

// No layout manages the group, so it is fitted by hand here and once more in rebuild.
void DeskScalePicker::resizeEvent(QResizeEvent*) {
  if (group_) group_->setGeometry(rect());
}

// The labels and the title are translated when the rows are made, so a new language needs new
// rows. The flag is shared with the scale's subscription: both changes together cause one rebuild.
bool DeskScalePicker::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange && !pending_) {
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  }
  return ZkWidget::event(e);
}

// -------------------------------------------------------------- appearance

namespace {

QvThemeMode themeOf(int mode) { return static_cast<QvThemeMode>(mode); }

// Maps by name and not by number, so the two enums need not share an order. A value that matches
// no case is stored as system.
LocalStore::ThemeMode storedOf(QvThemeMode mode) {
  switch (mode) {
    case QvThemeMode::light:
      return LocalStore::ThemeMode::light;
    case QvThemeMode::dark:
      return LocalStore::ThemeMode::dark;
    case QvThemeMode::system:
      break;
  }
  return LocalStore::ThemeMode::system;
}

// The theme rows the chat-skin section shows under its preview; they
// follow the theme mode.
class ThemeGroup : public ZkWidget {
 public:
  explicit ThemeGroup(QWidget* parent = nullptr) : ZkWidget(parent) {
    setObjectName(QStringLiteral("themeGroup"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Choosing a row sets this very value, so the handler only queues the rebuild, as the tapped
    // row is still at work.
    app_theme::appThemeMode().subscribe(this, [this](const QvThemeMode&) { later(); });
    rebuild();
  }
  QSize sizeHint() const override {
    const int w = width() > 1 ? width() : px(375);
    return QSize(w, heightForWidth(w));
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return group_ ? group_->heightForWidth(w) : 0; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (group_) group_->setGeometry(rect());
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LanguageChange) later();
    return ZkWidget::event(e);
  }

 private:
  // A mode change and a language change in the same loop turn end in a single rebuild.
  void later() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  }
  // Follows the same steps as the scale picker's rebuild: note the focused row, replace the group,
  // give the focus back by name.
  void rebuild() {
    pending_ = false;
    QWidget* focused = QApplication::focusWidget();
    const QString focusName = group_ && focused && group_->isAncestorOf(focused) ? focused->objectName() : QString();
    const QvThemeMode now = app_theme::appThemeMode().value();
    QList<QWidget*> rows;
    const std::pair<QvThemeMode, const char*> modes[] = {
        {QvThemeMode::system, "跟随系统"}, {QvThemeMode::light, "浅色"}, {QvThemeMode::dark, "深色"}};
    for (const auto& [mode, title] : modes) {
      // The handler captures this plain number, because it outlives the loop's references and
      // chooseTheme takes a number.
      const int index = static_cast<int>(mode);
      auto* row = new SettingsRadioRow(L(QString::fromUtf8(title)), mode == now,
                                       [index] { AppearancePage::chooseTheme(index); });
      rows << namedRow(row, QStringLiteral("theme:") + app_theme::themeModeName(mode));
    }
    if (group_) group_->deleteLater();
    group_ = new ZkGroup(rows, L(QStringLiteral("主题")), 16, {12, 6, 12, 6}, this);
    group_->setGeometry(rect());
    group_->show();
    updateGeometry();
    if (!focusName.isEmpty()) {
      if (auto* again = group_->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
    }
  }
  QPointer<ZkGroup> group_;
  bool pending_ = false;
};

}  // namespace

AppearancePage::AppearancePage(FilePicker& files, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("外观")); }, parent), files_(files) {
  setObjectName(QStringLiteral("appearancePage"));
  rebuild();
}

// Static, so the theme rows can call it without a page. The running interface changes first, then
// the choice is stored in the store's own enum.
void AppearancePage::chooseTheme(int mode) {
  app_theme::appThemeMode().set(themeOf(mode));
  LocalStore::saveTheme(storedOf(themeOf(mode)));
}

// Also serves rebuild as the sign that the page is built: null before the column is set, found
// afterwards.
DeskScalePicker* AppearancePage::scalePicker() const { return findChild<DeskScalePicker*>(); }

void AppearancePage::rebuild() {
  // Built once: its parts follow the theme and the scale themselves.
  if (scalePicker()) return;
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  // The wallpaper page goes on the stack that holds this page, so it stays
  // in the pane the page lies in.
  lay->addWidget(new ChatSkinSection({new ThemeGroup}, QStringLiteral("/settings/appearance/wallpaper"), &files_));
  lay->addWidget(new DeskScalePicker);
  lay->addStretch(1);
  setColumn(column);
}

// ------------------------------------------------------------ the home's

namespace settings_pages {

namespace {

// A snapshot of the stored values with callbacks that write through the settings family. It is
// taken anew at each change of the home state, so the callbacks hold a guarded pointer and no
// values.
NotificationsPage::Inputs alertInputs(HomePageState& hub) {
  NotificationsPage::Inputs in;
  in.alerts = hub.profile().soundOn();
  in.banners = hub.profile().notifyOn();
  in.sound = hub.profile().messageSound();
  in.ring = hub.profile().ringSound();
  const QPointer<HomePageState> h(&hub);
  in.onAlerts = [h](bool on) {
    if (h) h->families().settings().setAlerts(on);
  };
  in.onBanners = [h](bool on) {
    if (h) h->families().settings().setBanners(on);
  };
  in.onSound = [h](const QString& name) {
    if (h) h->families().settings().setAlertSound(name);
  };
  in.onRing = [h](const QString& name) {
    if (h) h->families().settings().setRingSound(name);
  };
  return in;
}

// The downloads row's line: what runs, else how many are listed.
QString downloadsLine(HomePageState& hub) {
  const DownloadCenter* center = hub.downloads().center();
  // Without a download center the line is empty, which differs from the text for an empty list.
  if (!center) return {};
  const QList<DownloadRef> shown = center->visible();
  const auto running = std::count_if(shown.begin(), shown.end(),
                                     [](const DownloadRef& item) { return item->state == DownloadState::running; });
  // With two of five listed files running the line speaks of 2; once none runs it speaks of 5.
  if (running > 0) return L(QStringLiteral("%s 个文件正在下载"), qint64(running));
  if (!shown.isEmpty()) return L(QStringLiteral("%s 个文件"), qint64(shown.size()));
  return L(QStringLiteral("还没有下载的文件"));
}

// The page must have a state, as it is dereferenced at once; the callers here test it first.
SettingsTab::Inputs tabInputs(HomePage& page) {
  HomePageState& hub = *page.state();
  const Session& session = hub.session();
  SettingsTab::Inputs in;
  in.name = hub.profile().myNick().isEmpty() ? session.userID : hub.profile().myNick();
  in.signature = hub.profile().myBio();
  in.userID = session.userID;
  in.customID = hub.profile().myCustomId();
  in.email = session.email;
  in.searchable = hub.profile().myFindable();
  in.addPolicy = hub.profile().myAddPolicy();
  in.blacklistCount = hub.people().blockedCount();
  in.face = hub.profile().myFace();
  in.devicesLine = hub.families().devices().deviceSettingsLine();
  in.downloadsLine = downloadsLine(hub);
  in.accounts = hub.profile().accounts();
  // Filled in just when the settings tab is current beside a second pane; otherwise the section
  // keeps its default.
  if (hub.window().twoPanes() && hub.ui().routes.tab() == 2) in.section = hub.ui().routes.settingsSection();
  const QPointer<HomePageState> h(&hub);
  // Works in two steps: asked with a section's name it gives the action that opens it, or an empty
  // function when the section cannot be opened.
  in.opener = [h](const QString& section) -> std::function<void()> {
    if (!h) return {};
    // Downloads is judged by its center, because available() does not know that name.
    if (section == u"downloads" ? !h->downloads().center() : !available(section)) return {};
    // The state is tested again, since the action may run long after it was handed out.
    return [h, section] {
      if (h) h->families().settings().openSettings(section);
    };
  };
  in.onSwitchAccount = [h](const SavedAccount& account) {
    if (h) h->families().accounts().switchAccount(account, QString());
  };
  in.onAddAccount = [h] {
    if (h) h->families().accounts().addAccount();
  };
  const QPointer<HomePage> self(&page);
  in.onLogout = [self] {
    if (self) self->signOut();
  };
  // Reads the name and ids at the tap and not when the inputs were made. The guard is on the page,
  // which the card is shown over, and the state is tested separately.
  in.onQr = [self] {
    if (!self || !self->state()) return;
    HomePageState& h = *self->state();
    const QString me = h.session().userID;
    showUserQr(self, h.social(), h.profile().myNick().trimmed(), qv_id::qvPublicId(h.profile().myCustomId(), me), me);
  };
  return in;
}

QWidget* profilePage(HomePageState& hub) {
  const Session& session = hub.session();
  // Copies, so that the card's handler does not depend on the home state still being there.
  const SocialApi social = hub.social();
  const QString me = session.userID;
  auto qr = [social, me](QWidget* over, QString nickname, QString publicID) {
    showUserQr(over, social, nickname, publicID, me);
  };
  // The picked picture is cut on the crop page pushed over the profile.
  auto crop = [](QWidget* over, PickedFile file, QString title) -> QCoro::Task<std::optional<QByteArray>> {
    // The stack may go while the file is read, so it is guarded and tested again afterwards. The
    // coroutine captures nothing and takes its values as copies, which stay in its frame across
    // the waits; `over` is used only before the first one.
    const QPointer<PageStack> stack = PageStack::holding(over);
    if (!stack) co_return std::nullopt;
    QByteArray bytes = file.bytes;
    // Bytes already in memory win over the path. A file is read on a worker thread, so the
    // interface does not stall, and its size is tested before reading. One that cannot be opened
    // or is too large gives empty bytes, which end the crop without a picture.
    if (bytes.isEmpty() && !file.path.isEmpty()) {
      bytes = co_await QtConcurrent::run([path = file.path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.size() <= profile_page::kMostAvatarBytes ? f.readAll() : QByteArray();
      });
    }
    if (!stack || bytes.isEmpty()) co_return std::nullopt;
    const std::any answer = co_await stack->push(new CropPage(bytes, title));
    // The pointer form of any_cast gives null instead of throwing, so a crop page that closes with
    // anything but picture bytes counts as no picture.
    if (const auto* png = std::any_cast<QByteArray>(&answer)) co_return *png;
    co_return std::nullopt;
  };
  auto face = [](QWidget* over, QString url, QString name) { info_pages_face::openFace(over, url, name); };
  // The picker outlives the account's pages.
  auto pick = [files = &hub.files()](QWidget* child, native_gesture_stub::ImagePicked picked) {
    return native_gesture_stub::imagePick(*files, child, std::move(picked));
  };
  return new EditProfilePage({hub.social(), hub.profile().myNick(), hub.profile().myBio(), me, session.email,
                              hub.profile().myFace(), crop, face, qr, pick});
}

QWidget* privacyPage(HomePageState& hub) {
  const QPointer<HomePageState> h(&hub);
  auto told = [h](SeenPrivacy privacy) {
    if (h) h->families().liveness().setSeenPrivacy(privacy);
  };
  std::function<QWidget*()> moments;
  // When the home's moments object is of another type, `moments` stays an empty function and the
  // privacy page gets no maker for that page.
  if (auto* feed = qobject_cast<MomentsHub*>(&hub.moments())) {
    // The feed's hub goes with the account's state, as this page does.
    moments = [feed = QPointer<MomentsHub>(feed)]() -> QWidget* {
      // The maker has to return a widget, so a feed that is gone yields a blank one.
      return feed ? static_cast<QWidget*>(new MomentsPrivacyPage(*feed)) : new ZkWidget;
    };
  }
  return new PrivacyPage({hub.social(), hub.line(), hub.profile().myFindable(), hub.profile().myAddPolicy(),
                          hub.profile().myGroupInvite(), std::move(moments), told});
}

}  // namespace

// "downloads" is left out on purpose of the test, as it depends on the account's download center;
// settingsChild and the tab's opener handle it themselves. A name added here needs its branch in
// settingsChild, or that returns null.
bool available(const QString& section) {
  return section == u"profile" || section == u"notifications" || section == u"security" ||
         section == u"devices" || section == u"privacy" || section == u"appearance" || section == u"language" ||
         section == u"version" || section == u"blacklist" || section == u"stickers";
}

QWidget* settingsChild(HomePage& page, const QString& section) {
  HomePageState* hub = page.state();
  // Has to come before the available() test, which would turn "downloads" away.
  if (hub && section == u"downloads") {
    DownloadCenter* center = hub->downloads().center();
    return center ? new DownloadsPage(*center, DownloadRow::hostOpener(hub->hostMedia())) : nullptr;
  }
  if (!hub || !available(section)) return nullptr;
  if (section == u"notifications") {
    // The connection below has the page as its context, so it ends with the page. It may hold the
    // plain state pointer because the state is the sender and cannot signal once it is gone.
    auto* child = new NotificationsPage(alertInputs(*hub), hub->urls(), hub->line().endpoints(), hub->hostMedia(), nullptr, hub->hostKeepsPushState());
    // The switches move when the home state has stored the new value.
    QObject::connect(hub, &HomePageState::changed, child, [child, hub] { child->setInputs(alertInputs(*hub)); });
    return child;
  }
  if (section == u"security") {
    auto* child = new AccountSecurityPage(hub->session(), hub->appLock(), hub->line());
    // Its own close (the back arrow, a changed e-mail) ends its route.
    QObject::connect(child, &AuthRoute::closed, child,
                     [child](const QString& answer) { PageStack::closePage(child, answer); });
    return child;
  }
  if (section == u"blacklist") {
    const QPointer<HomePageState> h(hub);
    // The callback is made before the page it must close, so it shares this slot, filled in once
    // the page exists. The slot holds a guarded pointer and does not keep the page alive.
    auto shown = std::make_shared<QPointer<QWidget>>();
    auto* child = new BlacklistPage(hub->social(), hub->session().userID, [h, shown](const QString& userID) {
      if (!h) return;
      // The section gives way to the chat: beside the list it closes with
      // its after-step, pushed it leaves its stack.
      if (h->ui().routes.settingsSection() == u"blacklist") {
        // Closing runs code outside this handler, so the state is tested again before the chat is
        // opened.
        h->families().settings().closeSettings();
        if (h) h->families().opening().openHiddenPeer(userID);
      } else if (*shown) {
        // Its opener reloads first, then opens the chat.
        PageStack::closePage(*shown, QStringLiteral("chat:") + userID);
      }
    });
    *shown = child;
    return child;
  }
  if (section == u"profile") return profilePage(*hub);
  if (section == u"devices") {
    // An unknown device id is passed on as an empty string.
    return new DevicesPage({hub->social(), hub->profile().deviceId().value_or(QString()), &hub->timers()});
  }
  if (section == u"privacy") return privacyPage(*hub);
  // Outside a chat: nothing to send to.
  if (section == u"stickers") return new MyStickersPage(hub->sharedStickerShelf(), hub->social());
  if (section == u"appearance") return new AppearancePage(hub->files());
  if (section == u"language") return new LanguagePage(hub->languageMails(), hub->line());
  if (section == u"version") {
    // The version page holds references to both, so without either there is no page, although
    // available() says yes to the name.
    if (!hub->terms() || !hub->appUpdate()) return nullptr;
    const QString nick = hub->profile().myNick();
    return new VersionPage(hub->urls(), *hub->terms(), *hub->appUpdate(), hub->session().userID, nick);
  }
  return nullptr;
}

void install(HomePages& pages) {
  // Takes a copy of the maker set so far and passes the other tabs on to it. A tabView assigned
  // after this call would replace the settings tab instead of joining it.
  const auto before = pages.tabView;
  pages.tabView = [before](HomePage& page, int tab) -> QWidget* {
    if (tab != 2) return before ? before(page, tab) : nullptr;
    HomePageState* hub = page.state();
    if (!hub) return nullptr;
    auto* view = new SettingsTab(hub->inboxes().unread());
    view->setInputs(tabInputs(page));
    const QPointer<HomePage> self(&page);
    // The view is the connection's context, so no refresh reaches a deleted tab. Each refresh
    // takes a whole new snapshot of the inputs.
    QObject::connect(hub, &HomePageState::changed, view, [view, self] {
      if (self && self->state()) view->setInputs(tabInputs(*self));
    });
    // Downloads report through their own signal, so the tab listens to it as well to keep the
    // downloads line current. The center is looked up once, when the tab is made.
    if (DownloadCenter* center = hub->downloads().center()) {
      QObject::connect(center, &DownloadCenter::changed, view, [view, self] {
        if (self && self->state()) view->setInputs(tabInputs(*self));
      });
    }
    return view;
  };
  pages.tabs << 2;
  // Replaces whatever maker was set before, unlike tabView above, which is chained.
  pages.settingsPage = [](HomePage& page, const QString& section) { return settingsChild(page, section); };
}

}  // namespace settings_pages
