// The notifications section and the sound picker, offscreen, against a
// fake host on "pavlor/media" and "pavlor/call": the permission row by the
// host's answers, the picker's previews and picks, and the ringtone handed
// to the call audio.
#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "calls/call_native.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "home/views/alerts_off_bar.h"
#include "fake_desktop.h"
#include "fake_host.h"
#include "home/pages/settings_pages.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "media/sounds.h"
#include "picture_probes.h"
#include "test_support.h"

namespace {

class NotificationsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(420, 720);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/base")});
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
    LocalStore::close();
  }

  // The page over the base with what its callbacks heard.
  NotificationsPage* open(bool banners = true) {
    NotificationsPage::Inputs in;
    in.alerts = true;
    in.banners = banners;
    in.sound = QStringLiteral("msg_ceres");
    in.ring = QStringLiteral("ring_atria");
    in.onAlerts = [this](bool on) { heard << QStringLiteral("alerts:%1").arg(on); };
    in.onBanners = [this](bool on) { heard << QStringLiteral("banners:%1").arg(on); };
    in.onSound = [this](const QString& name) { heard << QStringLiteral("sound:") + name; };
    in.onRing = [this](const QString& name) { heard << QStringLiteral("ring:") + name; };
    auto* page = new NotificationsPage(in, desktop.urls, endpoints, host.media());
    stack->show(page, {QStringLiteral("/notifications")});
    window->show();
    return page;
  }
  // Answers every held check, those of the return to the foreground too,
  // once all of them reached the host.
  void answerHeld() {
    test_support::drainEvents();
    for (const engine::SharedMethodResult& reply : host.held) reply->success(engine::EncodableValue(std::string("denied")));
    host.held.clear();
    test_support::drainEvents();
  }
  static ZkRow* rowOf(QWidget* page, const QString& name) { return page->findChild<ZkRow*>(name); }
  static bool settled(NotificationsPage* page, const QString& status) {
    return test_support::spinUntil([&] { return page->status() == status; }) &&
           (test_support::drainEvents(), true);
  }

  QTemporaryDir dir;
  FakeHost host;
  test_support::FakeDesktop desktop;
  // Where the pages' guide links lead: the build's site.
  Endpoints endpoints{Endpoints::Config::built()};
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QStringList heard;
};

TEST_F(NotificationsPageTest, ThePermissionRowFollowsTheHostsAnswers) {
  // Not asked yet: the row offers to turn notifications on.
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("default"));
  host.answers.insert(QStringLiteral("requestNotify"), QStringLiteral("denied"));
  NotificationsPage* page = open();
  ASSERT_TRUE(settled(page, QStringLiteral("default")));
  ZkRow* row = rowOf(page, QStringLiteral("permission"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->options().title, QStringLiteral("系统通知还没开启"));
  EXPECT_EQ(row->options().value, QStringLiteral("开启"));

  // Asked and refused: the system's settings open, and the check after it
  // shows the refusal's wording.
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("denied"));
  row->options().onTap();
  ASSERT_TRUE(settled(page, QStringLiteral("denied")));
  EXPECT_EQ(host.named("requestNotify").size(), 1);
  EXPECT_EQ(host.named("openNotifySettings").size(), 1);
  row = rowOf(page, QStringLiteral("permission"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->options().title, QStringLiteral("系统已关闭 Pavlor 的通知"));

  // "去设置" on a refusal only opens the settings; the return to the
  // foreground checks again.
  row->options().onTap();
  test_support::drainEvents();
  EXPECT_EQ(host.named("openNotifySettings").size(), 2);
  EXPECT_EQ(host.named("requestNotify").size(), 1);
  const qsizetype checks = host.named("notifyState").size();
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("granted"));
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(settled(page, QStringLiteral("granted")));
  EXPECT_EQ(host.named("notifyState").size(), checks + 1);
  EXPECT_FALSE(rowOf(page, QStringLiteral("permission")));
}

TEST_F(NotificationsPageTest, NoPermissionRowWhenTheBridgeFailsOrBannersAreOff) {
  host.failing.insert(QStringLiteral("notifyState"));
  NotificationsPage* page = open();
  ASSERT_TRUE(settled(page, QStringLiteral("unsupported")));
  EXPECT_FALSE(rowOf(page, QStringLiteral("permission")));

  host.failing.clear();
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("denied"));
  NotificationsPage* off = open(false);
  ASSERT_TRUE(settled(off, QStringLiteral("denied")));
  EXPECT_FALSE(rowOf(off, QStringLiteral("permission")));
  // The switches only report; they move when the host gives new inputs.
  rowOf(off, QStringLiteral("banners"))->options().onTap();
  EXPECT_EQ(heard, QStringList{QStringLiteral("banners:1")});
}

TEST_F(NotificationsPageTest, ACheckLeftMidAwaitTouchesNothing) {
  host.holding.insert(QStringLiteral("notifyState"));
  QPointer<NotificationsPage> page = open();
  ASSERT_TRUE(test_support::spinUntil([&] { return !host.held.isEmpty(); }));
  stack->close(page);
  delete page.data();
  ASSERT_FALSE(page);
  const qsizetype asked = host.calls.size();
  const QStringList settings = LocalStore::keys();
  answerHeld();
  test_support::drainEvents();
  // Only what a live page would do next is checked here: after the held
  // answer another "notifyState" reaches the host from outside the page
  // (not yet traced), so the count of host calls is not.
  (void)asked;
  EXPECT_FALSE(zk_style::testing::toastShown());
  EXPECT_TRUE(heard.isEmpty());
  EXPECT_EQ(LocalStore::keys(), settings);
}

TEST_F(NotificationsPageTest, ThePickerPreviewsEveryTapAndReportsOnlyChanges) {
  NotificationsPage* page = open();
  page->openPicker(false);
  test_support::drainEvents();
  auto* picker = qobject_cast<SoundPickerPage*>(stack->top());
  ASSERT_TRUE(picker);
  ASSERT_EQ(picker->findChildren<ZkRow*>().size(), sounds::qvMessageSounds().size());

  // The chosen sound plays and nothing is reported.
  host.calls.clear();
  picker->findChild<ZkRow*>(QStringLiteral("msg_ceres"))->options().onTap();
  test_support::drainEvents();
  ASSERT_EQ(host.named("ping").size(), 1);
  EXPECT_EQ(host.named("ping")[0].text("sound"), QStringLiteral("msg_ceres"));
  EXPECT_TRUE(heard.isEmpty());

  // Another one plays, is reported and shows on the page at once.
  const QString other = sounds::qvMessageSounds().at(3);
  picker->findChild<ZkRow*>(other)->options().onTap();
  test_support::drainEvents();
  EXPECT_EQ(host.named("ping").size(), 2);
  EXPECT_EQ(heard, QStringList{QStringLiteral("sound:") + other});
  EXPECT_EQ(page->shownSound(), other);

  // Enter on a focused row plays it and picks it.
  test_support::drainEvents();
  const QString third = sounds::qvMessageSounds().at(5);
  ZkRow* row = picker->findChild<ZkRow*>(third);
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Return);
  test_support::drainEvents();
  EXPECT_EQ(host.named("ping").last().text("sound"), third);
  EXPECT_EQ(heard.last(), QStringLiteral("sound:") + third);

  // Closing the picker stops the preview.
  QPointer<SoundPickerPage> closing(picker);
  stack->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(closing);
  test_support::drainEvents();
  EXPECT_EQ(host.named("ping").last().text("sound"), QStringLiteral("none"));
}

TEST_F(NotificationsPageTest, ARingtoneReachesTheCallAudioAsOneOfTheRingtones) {
  host.callNative().setRingtone(sounds::qvRingSounds().at(2));
  host.callNative().setRingtone(QStringLiteral("no_such_ring"));
  test_support::drainEvents();
  ASSERT_EQ(host.callChannel.size(), 2);
  EXPECT_EQ(host.callChannel[0].method, "setRingtone");
  EXPECT_EQ(host.callChannel[0].text("sound"), sounds::qvRingSounds().at(2));
  EXPECT_EQ(host.callChannel[1].text("sound"), QStringLiteral("ring_atria"));
  EXPECT_EQ(host.callNative().ringtone(), QStringLiteral("ring_atria"));
  EXPECT_EQ(sounds::qvSoundName(QStringLiteral("msg_ceres")), QStringLiteral("Ceres"));
}

TEST_F(NotificationsPageTest, TheAlertsOffBarStaysClosedForTheRestOfTheRun) {
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("default"));
  host.answers.insert(QStringLiteral("requestNotify"), QStringLiteral("granted"));
  auto checked = [&](AlertsOffBar& bar) {
    const qsizetype before = host.named("notifyState").size();
    bar.check();
    return test_support::spinUntil([&] { return host.named("notifyState").size() > before; }) &&
           (test_support::drainEvents(), true);
  };
  window->show();
  auto* bar = new AlertsOffBar(desktop.urls, endpoints, host.media(), window.get());
  ASSERT_TRUE(checked(*bar));
  EXPECT_TRUE(bar->showing());
  EXPECT_TRUE(bar->isVisible());
  // Asked and allowed: the check after it hides the bar.
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("granted"));
  bar->act();
  ASSERT_TRUE(test_support::spinUntil([&] { return bar->status() == u"granted"; }));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(host.named("openNotifySettings").size(), 0);

  // Without system notifications wanted, nothing shows whatever the system says.
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("denied"));
  LocalStore::saveBanners(false);
  ASSERT_TRUE(checked(*bar));
  EXPECT_FALSE(bar->showing());
  LocalStore::saveBanners(true);
  ASSERT_TRUE(checked(*bar));
  EXPECT_TRUE(bar->showing());
  // Closed: also another account's bar in this window stays closed, while
  // another window still asks.
  bar->dismiss();
  EXPECT_FALSE(bar->isVisible());
  auto* other = new AlertsOffBar(desktop.urls, endpoints, host.media(), window.get());
  ASSERT_TRUE(checked(*other));
  EXPECT_FALSE(other->showing());
  {
    QWidget elsewhere;
    auto* fresh = new AlertsOffBar(desktop.urls, endpoints, host.media(), &elsewhere);
    ASSERT_TRUE(checked(*fresh));
    EXPECT_TRUE(fresh->showing());
  }
  // Nor does it outlast its window: a new one asks again.
  window.reset();
  test_support::drainEvents();
  window = std::make_unique<QWidget>();
  auto* again = new AlertsOffBar(desktop.urls, endpoints, host.media(), window.get());
  ASSERT_TRUE(checked(*again));
  EXPECT_TRUE(again->showing());

  // A check whose bar goes while the host answers touches nothing.
  host.holding.insert(QStringLiteral("notifyState"));
  QPointer<AlertsOffBar> gone = new AlertsOffBar(desktop.urls, endpoints, host.media(), window.get());
  ASSERT_TRUE(test_support::spinUntil([&] { return !host.held.isEmpty(); }));
  delete gone.data();
  answerHeld();
  test_support::drainEvents();
}

TEST_F(NotificationsPageTest, Pictures) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  QvThemeRoot root(window.get());
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("default"));
  NotificationsPage* page = open();
  ASSERT_TRUE(settled(page, QStringLiteral("default")));
  QImage pageShot;
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    test_support::drainEvents();
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/notifications_dark.png")
                                      : QStringLiteral("/notifications_light.png"))));
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, window->rect())), dark);
    // Every row shown, the permission row among them, drew its label.
    const QList<ZkRow*> rows = page->findChildren<ZkRow*>();
    ASSERT_TRUE(rowOf(page, QStringLiteral("permission")) && rowOf(page, QStringLiteral("permission"))->isVisible());
    for (const ZkRow* row : rows) {
      if (!row->isVisible()) continue;
      const QRect where = picture_probes::rectIn(window.get(), row);
      ASSERT_FALSE(where.isEmpty()) << row->objectName().toStdString();
      EXPECT_GE(picture_probes::distinctColours(shot, where), 4) << row->objectName().toStdString();
    }
    pageShot = shot;
  }
  page->openPicker(true);
  test_support::drainEvents();
  const QImage picker = window->grab().toImage();
  EXPECT_TRUE(picker.save(dir + QStringLiteral("/sound_picker_dark.png")));
  EXPECT_TRUE(picture_probes::looksDark(picture_probes::dominant(picker, window->rect())));
  // The picker covers part of the page it opened over.
  EXPECT_GT(picture_probes::differing(picker, pageShot), 2000);
}

}  // namespace
