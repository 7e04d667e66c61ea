// The push-health guide: the health record read from the platform's map,
// the fixes and strict makers, the makers' steps in every language, and
// the guide's page against a fake host that reports no push health.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "fake_desktop.h"
#include "fake_host.h"
#include "home/families/android_push_guide.h"
#include "home/pages/android_push_guide_page.h"
#include "home/views/alerts_off_bar.h"
#include "home/families/android_push_steps.h"
#include "home/pages/settings_pages.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "picture_probes.h"
#include "test_support.h"

using namespace android_push_steps;

namespace {

// Takes the values in the order of the record's fields. Three of them are bools side by side, so a
// swapped pair compiles without a word.
AndroidPushHealth health(bool notify, bool channel, bool battery, const QString& brand) {
  return AndroidPushHealth{notify, channel, battery, brand};
}

TEST(PushHealth, ReadFromTheMap) {
  // No map gives no record at all, which is not the same as a record with everything in order: the
  // guide shows unknown states for the first.
  EXPECT_FALSE(AndroidPushHealth::from(std::nullopt));
  // Missing keys and values that are not exactly false count as true.
  const auto loose = AndroidPushHealth::from(QVariantMap{{"notify", 0}, {"battery", QStringLiteral("false")}});
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, health(true, true, true, QString()));
  // The brand is turned to lower case on reading, so the maker rules can compare against
  // lower-case names. The channel is left out here and reads as true.
  const auto strict =
      AndroidPushHealth::from(QVariantMap{{"notify", false}, {"battery", false}, {"brand", QStringLiteral("HUAWEI Mate")}});
  ASSERT_TRUE(strict);
  EXPECT_EQ(*strict, health(false, true, false, QStringLiteral("huawei mate")));
}

TEST(PushHealth, FixesAndStrictMakers) {
  using F = PushFix;
  struct Case {
    AndroidPushHealth health;
    bool strict;
    QList<PushFix> fixes;
  };
  // With notifications off the first fix is notify, and popUp is not listed beside it. With them
  // on, popUp is listed when the channel is false or the maker is strict, as a strict maker's true
  // is not taken as proof. Battery follows when it is false, and autostart comes last for strict
  // makers. So xiaomi with notify off gives notify and autostart, although its channel is false
  // too.
  const Case cases[] = {
      {health(true, true, true, "pixel"), false, {}},
      {health(true, true, true, "redmi note 12"), true, {F::popUp, F::autostart}},
      {health(false, false, true, "xiaomi"), true, {F::notify, F::autostart}},
      {health(true, false, false, "samsung"), false, {F::popUp, F::battery}},
      {health(false, true, false, ""), false, {F::notify, F::battery}},
      {health(true, true, true, "meizu"), true, {F::popUp, F::autostart}},
      {health(true, true, true, "oneplus"), true, {F::popUp, F::autostart}},
      {health(true, true, false, "iqoo"), true, {F::popUp, F::battery, F::autostart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health.brand.toStdString());
    EXPECT_EQ(c.health.strictMaker(), c.strict);
    EXPECT_EQ(c.health.fixes(), c.fixes);
  }
}

TEST(PushHealth, StepStatesOfThePopUpRow) {
  // The state has three values: nullopt for not known, false for to be fixed and true for done. If
  // the row were missing the lambda would answer true, so the checks for nullopt and false can't
  // pass merely because there is no row.
  auto popUp = [](std::optional<AndroidPushHealth> h) {
    PushGuide guide(h, platform_bridge_io::HostMedia());
    for (const PushGuide::Step& s : guide.steps())
      if (s.key == u"popUp") return s.state;
    return std::optional<bool>(true);
  };
  EXPECT_EQ(popUp(std::nullopt), std::nullopt);
  EXPECT_EQ(popUp(health(false, false, true, "pixel")), std::nullopt);  // whatever channel says
  EXPECT_EQ(popUp(health(true, false, true, "pixel")), false);
  EXPECT_EQ(popUp(health(true, true, true, "pixel")), true);
  // The health says the channel is fine, but vivo is a strict maker, so the row doesn't claim to
  // be done.
  EXPECT_EQ(popUp(health(true, true, true, "vivo")), std::nullopt);
  // The autostart row and the second closing line only for strict makers.
  PushGuide strict(health(true, true, true, "redmi note"), platform_bridge_io::HostMedia());
  EXPECT_EQ(strict.steps().size(), 4);
  EXPECT_TRUE(strict.closing().contains(QLatin1Char('\n')));
  PushGuide plain(health(true, true, true, "pixel"), platform_bridge_io::HostMedia());
  EXPECT_EQ(plain.steps().size(), 3);
  EXPECT_FALSE(plain.closing().contains(QLatin1Char('\n')));
}

TEST(PushSteps, MakerOfEveryBrand) {
  // A brand may carry a model name after it, as in redmi note 12, and sub-brands share their
  // parent's steps. Being strict and having steps of one's own are separate matters: meizu counts
  // as strict in the fixes above but gets the steps under "other", as do an unknown and an empty
  // brand.
  const QList<QPair<QString, QString>> cases = {
      {"redmi note 12", "xiaomi"}, {"poco", "xiaomi"},    {"xiaomi", "xiaomi"},   {"huawei", "huawei"},
      {"honor", "honor"},          {"oppo", "oppo"},      {"realme", "oppo"},     {"oneplus", "oppo"},
      {"vivo", "vivo"},            {"iqoo", "vivo"},      {"samsung", "samsung"}, {"meizu", "other"},
      {"pixel", "other"},          {"", "other"},
  };
  for (const auto& [brand, key] : cases) EXPECT_EQ(pushStepsFor(brand).key, key) << brand.toStdString();
  QStringList keys;
  for (const PushMakerSteps& m : table()) keys << m.key;
  // The order of the table is checked along with its content, with the fallback at the end.
  EXPECT_EQ(keys, (QStringList{"xiaomi", "huawei", "honor", "oppo", "vivo", "samsung", "other"}));
}

TEST(PushSteps, EveryTextHasItsFourLanguages) {
  // Looks for empty texts alone, since pushText falls back to another language without a sign and
  // a missing translation would go unnoticed on the page.
  auto whole = [](const PushLangText& t) {
    return !t.zh.isEmpty() && !t.zhHant.isEmpty() && !t.en.isEmpty() && !t.ja.isEmpty();
  };
  EXPECT_TRUE(whole(closingNote()));
  for (const PushMakerSteps& m : table()) {
    SCOPED_TRACE(m.key.toStdString());
    EXPECT_TRUE(whole(m.name));
    EXPECT_TRUE(whole(m.system));
    EXPECT_FALSE(m.steps.isEmpty());
    for (const auto& [title, body] : m.steps) {
      EXPECT_TRUE(whole(title)) << title.en.toStdString();
      EXPECT_TRUE(whole(body)) << body.en.toStdString();
    }
  }
}

TEST(PushSteps, TextInTheInterfaceLanguageAndTheTutorialLink) {
  // Just the first and third texts are filled. With Japanese chosen the answer is the third, the
  // English one, and not the Chinese one that stands first.
  const PushLangText partial{QStringLiteral("中"), QString(), QStringLiteral("en"), QString()};
  l10n::qvApplyLang(l10n::QvLang::ja);
  EXPECT_EQ(pushText(partial), QStringLiteral("en"));  // English when the language has none
  l10n::qvApplyLang(l10n::QvLang::zhHant);
  const PushMakerSteps& oppo = pushStepsFor(QStringLiteral("oppo"));
  EXPECT_EQ(pushText(oppo.name) + QStringLiteral(" · ") + pushText(oppo.system),
            QStringLiteral("OPPO / 一加 / realme · ColorOS、realme UI"));
  const Endpoints site({QStringLiteral("https://a.example"), QStringLiteral("a.example"), QStringLiteral("a.example")});
  // The link is made of the site from the endpoints, the interface language as the lang value and
  // the maker's key as the fragment, so the page opens at that maker's steps. The fragment has to
  // come last, after the query.
  const QString link = tutorialUrl(site, QStringLiteral("other")).toString();
  EXPECT_TRUE(link.startsWith(QStringLiteral("https://a.example/android-notify"))) << link.toStdString();
  EXPECT_TRUE(link.contains(QStringLiteral("android-notify?lang=zh-Hant"))) << link.toStdString();
  EXPECT_TRUE(link.endsWith(QStringLiteral("#other"))) << link.toStdString();
  // Set back by hand, as no guard object is used here. The checks above are EXPECT, which go on
  // after a failure; a failing ASSERT would return before this line and leave the language to the
  // next test.
  l10n::qvApplyLang(std::nullopt);
}

// ------------------------------------------------------------ the page

class PushGuidePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives in a temporary directory of this one test, so what a test writes there, such
    // as the mark that the guide was seen, is gone for the next.
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    // Chinese is the source language of the texts, so toasts can be compared with the literals in
    // the tests.
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(420, 900);
    new QvThemeRoot(window.get());
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // A plain page lies at the bottom of the stack. Popping the guide leaves this one, which is
    // why a page count of 1 below means that no guide is open.
    stack->replaceAll(new QWidget, {QStringLiteral("/base")});
    window->show();
  }
  void TearDown() override {
    // The window goes first, with the stack and the pages in it. The events that leaves behind are
    // run while language and store are still in place, and the store is closed last.
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    LocalStore::close();
  }

  // Shows the guide the way the app would and returns once its first read is through, so a test
  // starts from a settled page. The host has no health to report unless the test gave it some, and
  // then the page keeps the record passed in here.
  AndroidPushGuidePage* open(const AndroidPushHealth& h) {
    auto* page = new AndroidPushGuidePage(desktop.urls, endpoints, host.media(), h, nullptr, true);
    stack->show(page, {QStringLiteral("/push-guide")});
    // The page is the context of both connections, so they end with it. The toasts outlive the
    // page, so a test that opens several has to clear them itself.
    QObject::connect(&page->guide(), &PushGuide::toast, page, [this](const QString& text) { toasts << text; });
    QObject::connect(&page->guide(), &PushGuide::changed, page, [this] { ++reads; });
    // The count starts anew for each page. Without this the wait below would be met at once by
    // reads of an earlier page.
    reads = 0;
    // The first read, on showing.
    EXPECT_TRUE(test_support::spinUntil([this] { return reads > 0; }));
    test_support::drainEvents();
    return page;
  }
  // A return to the foreground and the read it brings.
  void comeBack(AndroidPushGuidePage* page) {
    // Taken before the call, so that a read which ends inside returned() counts as well and the
    // wait can't hang on it.
    const int before = reads;
    page->returned();
    EXPECT_TRUE(test_support::spinUntil([&] { return reads > before; }));
    test_support::drainEvents();
  }
  // Counted from the calls the fake host has recorded, so it covers everything since the test
  // began or last cleared them.
  int settingsOpened() const { return int(host.named("openNotifySettings").size()); }

  QTemporaryDir dir;
  FakeHost host;
  test_support::FakeDesktop desktop;
  // The site the pages' links lead to: none the build knows, so a link
  // built from other addresses shows.
  const Endpoints endpoints{{QStringLiteral("https://api.guide.example"), QStringLiteral("api.guide.example"),
                             QStringLiteral("guide.example")}};
  std::unique_ptr<QWidget> window;
  // Not owned here: the window it was made in deletes it, so it must not be used after the window
  // is reset.
  PageStack* stack = nullptr;
  QStringList toasts;
  int reads = 0;
};

// The closing toast of a run that opened something. When there was nothing to open a different one
// is shown, as AllSetSaysSoAndNothingOpens checks.
const QString kAllOpened = QStringLiteral("每一项都打开过了。还收不到的话，按下面的步骤再检查一遍。");

// The tap opens the first fix at once, and each return to the app opens the next, until a return
// finds none left and ends the run with a toast.
TEST_F(PushGuidePage, TheOneTapRunOpensEachFixOnEveryReturn) {
  struct Case {
    AndroidPushHealth health;
    int returns;   // returns until the run has taken every fix
    int settings;  // notification settings opened on the way
  };
  // The number of returns equals the number of fixes, because the first opens on the tap and the
  // last return only ends the run. For xiaomi the tap opens popUp, the first return battery, the
  // second autostart, and the third finishes. Of these popUp alone goes to the notification
  // settings, as notify does for huawei, so the last column stays at 1 even with three fixes.
  const Case cases[] = {
      {health(false, true, true, "pixel"), 1, 1},       // notify
      {health(true, false, true, "pixel"), 1, 1},       // popUp
      {health(true, true, false, "xiaomi"), 3, 1},      // popUp, battery, autostart
      {health(false, false, false, "huawei"), 3, 1},    // notify, battery, autostart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health.brand.toStdString());
    // Host and toasts are shared by the cases of this one test, so what the case before left
    // behind would spoil the counts.
    host.calls.clear();
    toasts.clear();
    AndroidPushGuidePage* page = open(c.health);
    auto* fixAll = page->findChild<QAbstractButton*>(QStringLiteral("push-fix-all"));
    ASSERT_NE(fixAll, nullptr);
    fixAll->click();
    test_support::drainEvents();
    EXPECT_TRUE(page->guide().running());
    EXPECT_EQ(settingsOpened(), 1);
    // Runs one time less than there are returns. Within these the run is still going, so no toast
    // may show yet.
    for (int i = 1; i < c.returns; ++i) {
      comeBack(page);
      EXPECT_TRUE(toasts.isEmpty());
    }
    comeBack(page);
    EXPECT_FALSE(page->guide().running());
    EXPECT_EQ(toasts, QStringList{kAllOpened});
    EXPECT_EQ(settingsOpened(), c.settings);
    // The host's empty answers left what the page was opened with.
    EXPECT_EQ(page->guide().health(), c.health);
    // Not switched off but not known, as the host gave no answer. The page leaves out the
    // keep-alive row then, while the steps are shown all the same.
    EXPECT_FALSE(page->guide().keepAlive());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("push-keep-alive")), nullptr);
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("push-step-notify")), nullptr);
    stack->pop();
    test_support::drainEvents();
  }
}

TEST_F(PushGuidePage, AllSetSaysSoAndNothingOpens) {
  AndroidPushGuidePage* page = open(health(true, true, true, "pixel"));
  page->findChild<QAbstractButton*>(QStringLiteral("push-fix-all"))->click();
  // A return still brings a read, but with no run under way it opens nothing and adds no second
  // toast.
  comeBack(page);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("都设置好了")});
  EXPECT_EQ(settingsOpened(), 0);
  EXPECT_FALSE(page->guide().running());
}

TEST_F(PushGuidePage, KeepAliveToastsOnlyWhenSwitchedOn) {
  AndroidPushGuidePage* page = open(health(false, true, true, "pixel"));
  // Until now the state was unknown and the row absent. Switching gives it a value, and with that
  // the row appears.
  page->guide().setKeepAlive(true);
  test_support::drainEvents();
  EXPECT_EQ(page->guide().keepAlive(), true);
  ASSERT_NE(page->findChild<QWidget*>(QStringLiteral("push-keep-alive")), nullptr);
  page->guide().setKeepAlive(false);
  test_support::drainEvents();
  // One toast in the list after two switches shows that switching off says nothing. Notifications
  // are off in this record, and the text names that switch as the one to turn on first.
  EXPECT_EQ(toasts, QStringList{QStringLiteral("已打开。先打开「允许通知」，常驻提示和新消息提醒才会显示。")});
  // A return reads no keep-alive state from the host and keeps the switch.
  comeBack(page);
  EXPECT_EQ(page->guide().keepAlive(), false);
}

TEST_F(PushGuidePage, TheMakerLineAndTheLinkFollowTheBrand) {
  // Changed before the page is made, so its labels are built in this language from the start.
  // TearDown clears it.
  l10n::qvApplyLang(l10n::QvLang::zhHant);
  AndroidPushGuidePage* page = open(health(true, true, true, "oppo find"));
  test_support::drainEvents();
  auto* line = page->findChild<QLabel*>(QStringLiteral("push-maker"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("OPPO / 一加 / realme · ColorOS、realme UI"));
  // The row for autostart is there although notify, channel and battery are all fine, since oppo
  // counts as a strict maker too.
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("push-step-autostart")), nullptr);
}

TEST_F(PushGuidePage, PicturesInBothAppearances) {
  // The pictures go to the folder named by this variable, or to one under the temporary directory,
  // so they can be looked at after the run.
  const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
  const QString dir = wanted.isEmpty() ? QDir::tempPath() + QStringLiteral("/pavlor_shots") : wanted;
  QDir().mkpath(dir);
  AndroidPushGuidePage* page = open(health(false, false, true, "xiaomi"));
  for (const bool dark : {false, true}) {
    // Setting the mode is not enough by itself: the themes have to be rebuilt and the events run
    // before the grab, or the picture could still show the appearance before.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    // Ties the switch to the appearance, so the light picture shows keep-alive off and the dark
    // one shows it on.
    page->guide().setKeepAlive(dark);
    test_support::drainEvents();
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/push_guide_dark.png") : QStringLiteral("/push_guide_light.png"))));
    const QRect where = picture_probes::rectIn(window.get(), page);
    // Measured within the page's own rectangle, so the window around it has no say in which colour
    // is the main one.
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, where)), dark);
    // The steps are written out, not an empty page.
    EXPECT_GT(picture_probes::countNear(shot, where, dark ? QColor(Qt::white) : QColor(Qt::black), 90), 300);
  }
  // The mode is held outside the fixture, so it has to be put back for the tests that follow. The
  // checks above are EXPECT, so a failed one doesn't skip this.
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::rebuildThemes();
}

// Has no entry for battery, which then reads as true. That is why healthMap(true, false, "pixel")
// is compared with health(true, false, true, "pixel") below.
engine::EncodableValue healthMap(bool notify, bool channel, const std::string& brand) {
  return engine::encodableMap({{"notify", notify}, {"channel", channel}, {"brand", brand}});
}

// A run is not fixed when it starts: each return reads the health again and goes on from the fixes
// that are left in the new record. Here it starts with notify alone, gets popUp from the first
// answer and ends when the second answer lists nothing more.
TEST_F(PushGuidePage, AnswersOfTheHostReplaceWhatIsShownAndSteerTheRun) {
  AndroidPushGuidePage* page = open(health(false, true, true, "pixel"));
  page->findChild<QAbstractButton*>(QStringLiteral("push-fix-all"))->click();
  test_support::drainEvents();
  EXPECT_EQ(settingsOpened(), 1);  // notify
  // Back from the settings: notifications on now, but they do not pop up.
  host.values.insert(QStringLiteral("pushHealth"), healthMap(true, false, "pixel"));
  // An answer from the host also makes the keep-alive state known, so the row appears without
  // anyone touching the switch.
  host.values.insert(QStringLiteral("keepAliveOn"), engine::EncodableValue(true));
  comeBack(page);
  EXPECT_EQ(settingsOpened(), 2);  // popUp
  EXPECT_EQ(page->guide().health(), health(true, false, true, "pixel"));
  EXPECT_EQ(page->guide().keepAlive(), true);
  test_support::drainEvents();
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("push-keep-alive")), nullptr);
  host.values.insert(QStringLiteral("pushHealth"), healthMap(true, true, "pixel"));
  comeBack(page);
  // The toast is the one for a run that opened something, although the last record has nothing
  // left to fix, because two settings pages were opened on the way.
  EXPECT_FALSE(page->guide().running());
  EXPECT_EQ(toasts, QStringList{kAllOpened});
  EXPECT_EQ(settingsOpened(), 2);
}

TEST_F(PushGuidePage, AReadLeftMidAwaitTouchesNothing) {
  AndroidPushGuidePage* page = open(health(false, true, true, "pixel"));
  // From here on the fake host holds back its reply and keeps it in held. Added after open(),
  // since the first read has to get through for open() to return.
  host.holding.insert(QStringLiteral("pushHealth"));
  page->returned();
  ASSERT_TRUE(test_support::spinUntil([&] { return !host.held.isEmpty(); }));
  // The page is taken away while its question is still unanswered. The reply sent next reaches a
  // read whose page is gone, and has to be dropped without touching it.
  stack->pop();
  test_support::drainEvents();
  for (const engine::SharedMethodResult& reply : host.held) reply->success(healthMap(true, true, "pixel"));
  host.held.clear();
  test_support::drainEvents();
  EXPECT_EQ(stack->pageCount(), 1);
}

// The two ways in beside the alert target: the notifications page's row
// and the alerts-off bar's tip, both only with a health record.
TEST_F(PushGuidePage, TheHealthRowOpensTheGuideAndChecksAgainAfter) {
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("granted"));
  // With everything in order the row is still there, because a record exists; it merely carries no
  // warning icon.
  host.values.insert(QStringLiteral("pushHealth"), healthMap(true, true, "pixel"));
  NotificationsPage::Inputs in;
  auto* notifications = new NotificationsPage(in, desktop.urls, endpoints, host.media(), nullptr, true);
  stack->show(notifications, {QStringLiteral("/notifications")});
  ASSERT_TRUE(test_support::spinUntil([&] { return notifications->health().has_value(); }));
  test_support::drainEvents();
  auto* row = notifications->findChild<ZkRow*>(QStringLiteral("pushHealth"));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->options().icon);  // nothing to warn of
  // Opening the guide makes one request of its own on showing, so one more than before proves
  // nothing. With 1 asked so far the guide makes it 2, and only the third comes from the
  // notifications page checking again after the pop.
  const int asked = int(host.named("pushHealth").size());
  row->options().onTap();
  ASSERT_TRUE(test_support::spinUntil([&] { return qobject_cast<AndroidPushGuidePage*>(stack->top()) != nullptr; }));
  stack->pop();
  // The closed guide brings the page's check.
  EXPECT_TRUE(test_support::spinUntil([&] { return int(host.named("pushHealth").size()) > asked + 1; }));
}

TEST_F(PushGuidePage, ThePushTipLeadsToTheGuideOnce) {
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("granted"));
  // Notifications are allowed but don't pop up, so the bar has no alerts-off warning to give and
  // shows the tip instead.
  host.values.insert(QStringLiteral("pushHealth"), healthMap(true, false, "vivo"));
  auto* bar = new AlertsOffBar(desktop.urls, endpoints, host.media(), stack->top(), true);
  ASSERT_TRUE(test_support::spinUntil([&] { return bar->tipShowing(); }));
  bar->act();
  ASSERT_TRUE(test_support::spinUntil([&] { return qobject_cast<AndroidPushGuidePage*>(stack->top()) != nullptr; }));
  // Following the tip settles it: the bar hides, and the mark goes into the store, where the
  // second bar finds it.
  EXPECT_FALSE(bar->showing());
  EXPECT_TRUE(LocalStore::readPushGuideSeen());
  // The guide's tutorial link leaves through the opener the bar was given.
  ZkRow* tutorial = nullptr;
  // The row is looked up anew on each turn, as the guide may not have built it yet when the page
  // is already on top.
  ASSERT_TRUE(test_support::spinUntil([&] {
    return (tutorial = stack->top()->findChild<ZkRow*>(QStringLiteral("push-tutorial"))) != nullptr;
  }));
  tutorial->options().onTap();
  // The fake desktop records the link instead of opening it. Comparing with the fixture's own
  // endpoints shows that the bar handed them on to the guide.
  EXPECT_EQ(desktop.launchedTexts(), QStringList{tutorialUrl(endpoints, pushStepsFor(QStringLiteral("vivo")).key).toString()});
  // Closing it is kept: a later bar stays quiet.
  auto* later = new AlertsOffBar(desktop.urls, endpoints, host.media(), stack->first(), true);
  // Its check ends with the status, read after the health.
  ASSERT_TRUE(test_support::spinUntil([&] { return later->status() == u"granted"; }));
  test_support::drainEvents();
  // Hidden is also how a bar looks before its check is through, so this means something only after
  // the wait for the status above.
  EXPECT_FALSE(later->showing());
}

// "keepalive" targets open the guide only with a health record from the
// platform, which the desktop never gives, and never once the home went.
class PushGuideOpener : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Set before any home is made, and the fake host's media put in place with it, so that make()
    // in the tests below builds a home whose platform answers for push health.
    hostKeepsPushState = true;
    media = host.media();
  }
  FakeHost host;
};

TEST_F(PushGuideOpener, AHealthRecordOpensTheGuideWhileTheHomeLives) {
  QWidget window;
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->replaceAll(new QWidget, {QStringLiteral("/home")});
  auto hub = make(QStringLiteral("me"));
  host.values.insert(QStringLiteral("pushHealth"), healthMap(true, false, "honor"));
  AndroidPushGuidePage::open(hub.get(), stack);
  // Two pages are the home and the guide on top of it. The guide comes after the host has
  // answered, so the test has to wait for it.
  ASSERT_TRUE(test_support::spinUntil([&] { return stack->pageCount() == 2; }));
  auto* page = qobject_cast<AndroidPushGuidePage*>(stack->top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->guide().health(), health(true, false, true, "honor"));
  stack->pop();
  test_support::drainEvents();

  // The home goes while the platform is asked: nothing opens.
  host.holding.insert(QStringLiteral("pushHealth"));
  AndroidPushGuidePage::open(hub.get(), stack);
  ASSERT_TRUE(test_support::spinUntil([&] { return !host.held.isEmpty(); }));
  // Nothing in the pending call may keep the home alive or use it afterwards; the reply below
  // finds it gone and the page count stays at 1.
  hub.reset();
  for (const engine::SharedMethodResult& reply : host.held) reply->success(healthMap(true, true, "pixel"));
  host.held.clear();
  test_support::drainEvents();
  EXPECT_EQ(stack->pageCount(), 1);

  // The navigator goes while the platform is asked: the guide finds no
  // stack to go on, and the home stays as it was.
  auto again = make(QStringLiteral("me"));
  AndroidPushGuidePage::open(again.get(), stack);
  // The host is still told to hold back push health from the part before, and held was emptied
  // there, so an entry in it now belongs to this second question.
  ASSERT_TRUE(test_support::spinUntil([&] { return !host.held.isEmpty(); }));
  // Deleting a child widget takes it off its parent's list, so the window won't delete it again at
  // the end. The stack pointer must not be used after this; the checks go through the window
  // instead.
  delete stack;
  for (const engine::SharedMethodResult& reply : host.held) reply->success(healthMap(true, true, "pixel"));
  host.held.clear();
  test_support::drainEvents();
  EXPECT_TRUE(window.findChildren<AndroidPushGuidePage*>().isEmpty());
  EXPECT_TRUE(again->shown());
}

TEST_F(PushGuideOpener, NothingOpensWithoutAHealthRecordOrAHome) {
  // The desktop's host: nothing asked, no record.
  hostKeepsPushState = false;
  QWidget window;
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->replaceAll(new QWidget, {QStringLiteral("/home")});
  auto hub = make(QStringLiteral("me"));
  // Turns null when the home is destroyed, so the second open() passes a null owner and not a
  // dangling pointer.
  const QPointer<HomePageState> owner(hub.get());
  // Holds the guarded pointer and not the raw one, so the same lambda serves for both halves: once
  // with a living home on a desktop, once with none.
  const auto open = [owner, stack] { AndroidPushGuidePage::open(owner, stack); };
  open();
  test_support::drainEvents();
  EXPECT_EQ(stack->pageCount(), 1);
  hub.reset();
  open();
  test_support::drainEvents();
  EXPECT_EQ(stack->pageCount(), 1);
  // Counts over both calls: the host was not asked in either, so the guide stayed shut because no
  // question was put and not because an answer came back empty.
  EXPECT_TRUE(host.named("pushHealth").isEmpty());
}

}  // namespace
