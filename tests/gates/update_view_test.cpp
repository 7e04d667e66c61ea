// The forced-update page, the update bar, the terms layer and the version
// page on the offscreen platform, driven with the mouse and keyboard, plus
// their pictures in light and dark appearance (PNG files in the build
// folder).
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "core/endpoint_host_io.h"
#include "core/local_store.h"
#include "gates/gate_parts.h"
#include "gates/terms_layer.h"
#include "gates/update_views.h"
#include "gates/version_page.h"
#include "kit/app_theme.h"
#include "kit/zk_overlays.h"
#include "update_gate_fixture.h"

using test_support::drainEvents;
using test_support::spinUntil;

namespace {

// The events are drained between the two calls so that whatever the mode change posts has run
// before the themes are rebuilt. Callers build their views after this returns.
void look(bool dark) {
  app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
  drainEvents();
  app_theme::rebuildThemes();
}

// Drains the event loop first, so pending layout and painting are done before the grab. The
// picture lands beside the test binary: "force_update" with dark set becomes
// gates_force_update_dark.png. A failed save ends only this helper; the calling test is marked
// failed but runs on.
void shoot(QWidget& view, const QString& name, bool dark) {
  view.update();
  drainEvents();
  const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/gates_%1_%2.png").arg(name, dark ? "dark" : "light");
  ASSERT_TRUE(view.grab().toImage().save(file)) << file.toStdString();
}

// Adds to the fixture the two states the views react to: a known update and terms waiting for
// consent. Both helpers drain events before they return, so a view built earlier has caught up
// when the test reads it.
class GateViews : public GateFixture {
 protected:
  // Where the views' addresses go.
  test_support::FakeDesktop desktop;
  void SetUp() override {
    GateFixture::SetUp();
  }
  // The appearance is set through app_theme and not held by the fixture, so a test that ends in
  // dark would hand it on to the next one unless it is put back here.
  void TearDown() override {
    look(false);
    GateFixture::TearDown();
  }

  // Announces a version that comes with a download page, then runs a check to its end. The
  // announcement alone changes nothing in the gate; the views learn of the version through the
  // check.
  void knowOutsideUpdate(const char* version) {
    files().announce(QString::fromLatin1(version), {}, QStringLiteral("https://pavlor.example/download"));
    ASSERT_TRUE(runTask(update->check(true)));
    drainEvents();
  }

  // The account is saved and the manifest names terms version 3 before the gate starts, so both
  // are there when it looks. The account and the manifest entry stay after the call, which the
  // dark round of the pictures relies on.
  void needTerms() {
    SavedAccount a;
    a.email = QStringLiteral("ann@example.com");
    a.password = QStringLiteral("secret-1");
    ASSERT_EQ(runTask(LocalStore::saveAccount(a)), std::nullopt);
    service.state().versionManifest()["terms"] = {{"version", "3"}};
    terms->start();
    ASSERT_TRUE(spinUntil([this] { return terms->needed(); }));
    drainEvents();
  }
};

TEST_F(GateViews, ForcedUpdatePageFollowsTheDownloadState) {
  ForceUpdatePage page(*update);
  page.resize(480, 720);
  page.show();
  // No check has run yet, so the row holds a dash in place of a version.
  EXPECT_EQ(page.latestRow()->valueText(), QStringLiteral("—"));
  knowOutsideUpdate("1.2.0");
  ASSERT_TRUE(update->info().value()->forced);
  EXPECT_EQ(page.latestRow()->valueText(), QStringLiteral("1.2.0"));
  EXPECT_EQ(page.button()->text(), QString());  // painted, not a label: read what it paints
  EXPECT_EQ(update->buttonText(), QStringLiteral("下载新版本"));

  // The click returns before the address is opened, hence the wait. The exact list then shows that
  // one click opened one address.
  QTest::mouseClick(page.button(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !browsed.isEmpty(); }));
  EXPECT_EQ(browsed, QStringList{QStringLiteral("https://pavlor.example/download")});
}

// One bar goes through hidden, optional, forced and downloading in turn, so each step also covers
// the change from the state before it.
TEST_F(GateViews, TheBarTakesNoSpaceUntilAnUpdateIsKnownAndIsRedWhenForced) {
  QWidget host;
  auto* lay = new QVBoxLayout(&host);
  auto* bar = new AppUpdateBar(*update, {8, 8, 8, 8}, &host);
  lay->addWidget(bar);
  host.resize(420, 60);
  host.show();
  drainEvents();
  EXPECT_FALSE(bar->isVisible());

  // Both versions are newer than the running one, but only 1.2.0 is far enough ahead to be forced,
  // as the first test asserts. The colour and the wording have to change together.
  struct Case {
    const char* version;
    QColor colour;
    const char* text;
  } cases[] = {
      {"1.1.75", Zk::brand(), "更新 Pavlor"},
      {"1.2.0", Zk::danger(), "版本过旧，请更新 Pavlor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    knowOutsideUpdate(c.version);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), QString::fromUtf8(c.text));
    const QImage shot = bar->grab().toImage();
    // Samples a point 20 pixels in from the right edge at half height, where the bar shows its
    // fill. rgb() leaves transparency out of the comparison.
    EXPECT_EQ(shot.pixelColor(shot.width() - 20, shot.height() / 2).rgb(), c.colour.rgb());
  }
  // 0.456 is 45.6 percent and must read 46, so the text rounds; cutting off the fraction would
  // give 45. The update is still the forced 1.2.0 here, and the progress text takes the place of
  // its warning.
  update->progress().set(0.456);
  drainEvents();
  EXPECT_EQ(bar->text(), QStringLiteral("正在下载新版本 46%"));
}

// Follows one package through three offers: the first comes by itself after the download, the
// second from a click, the third from the Return key.
TEST_F(GateViews, ADownloadedPackageIsOfferedAgainFromTheBar) {
  release(QStringLiteral("1.1.75"), QByteArray(50'000, 'p'));
  AppUpdateBar bar(*update);
  bar.resize(420, 44);
  bar.show();
  runTask(update->check(true));
  // The count has to be exactly one before the bar is clicked, so that the later counts can be put
  // down to the click and the key.
  ASSERT_TRUE(spinUntil([&] { return offers.size() == 1; }));  // declined
  drainEvents();
  EXPECT_EQ(bar.text(), QStringLiteral("新版本已下载，点击安装"));
  QTest::mouseClick(&bar, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return offers.size() == 2; }));
  bar.setFocus();
  QTest::keyClick(&bar, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return offers.size() == 3; }));
  // Three offers but one download: the bar offers the package it already has and does not fetch it
  // again.
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 1);
}

// The same page is tried before, during and after the terms are needed. The first and last parts
// show that the input works at all, which gives the silence in the middle its meaning.
TEST_F(GateViews, TermsLayerLetsNothingThroughUntilAccepted) {
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  auto* field = new QLineEdit(page);
  auto* button = new QPushButton(QStringLiteral("go"), page);
  lay->addWidget(field);
  lay->addWidget(button);
  int pressed = 0, shortcuts = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
  auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), page);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
  int quitAsked = 0;
  TermsLayer layer(desktop.urls, *terms, page, [&] { ++quitAsked; });
  layer.resize(480, 720);
  layer.show();
  // Keyboard focus and window shortcuts work only in the active window, and showing the layer does
  // not ensure that on its own.
  QApplication::setActiveWindow(&layer);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("a"));
  ASSERT_EQ(field->text(), QStringLiteral("a"));
  ASSERT_EQ(layer.screen(), nullptr);

  needTerms();
  ASSERT_NE(layer.screen(), nullptr);
  // These keys are sent straight to the field, whatever has the focus, so covering the page with
  // another widget would not be enough to stop them.
  QTest::keyClicks(field, QStringLiteral("bc"));
  QTest::keyClick(&layer, Qt::Key_K, Qt::ControlModifier);
  QTest::mouseClick(button, Qt::LeftButton);
  // The second click is aimed at the layer, at the spot where the button lies; mapTo turns the
  // button's centre into layer coordinates. Together the two clicks cover the button addressed
  // directly and through what lies over it.
  QTest::mouseClick(&layer, Qt::LeftButton, {}, button->mapTo(&layer, button->rect().center()));
  EXPECT_EQ(field->text(), QStringLiteral("a"));
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(shortcuts, 0);
  EXPECT_FALSE(field->hasFocus());

  TermsUpdateScreen* screen = layer.screen();
  EXPECT_FALSE(screen->agreeButton()->isEnabled());
  // This click must do nothing, as the box is not ticked yet. The screen is used again right after
  // it, so it has to be still there.
  QTest::mouseClick(screen->agreeButton(), Qt::LeftButton);
  QTest::mouseClick(screen->quitButton(), Qt::LeftButton);
  EXPECT_EQ(quitAsked, 1);
  // The address goes to the fake desktop, so no browser opens, and it carries the language in use.
  QTest::mouseClick(screen->privacyLink(), Qt::LeftButton);
  EXPECT_EQ(desktop.launchedTexts(), QStringList{QStringLiteral("https://pavlor.example/privacy?lang=zh")});

  QTest::mouseClick(screen->agreementRow(), Qt::LeftButton, {}, QPoint(screen->agreementRow()->width() - 10, 10));
  ASSERT_TRUE(screen->agreed());  // the text ticks the box too
  ASSERT_TRUE(screen->agreeButton()->isEnabled());
  QTest::mouseClick(screen->agreeButton(), Qt::LeftButton);
  // Accepting finishes through the event loop. The screen going away is the sign that the gate no
  // longer needs consent, and the stored record is read only after that.
  ASSERT_TRUE(spinUntil([&] { return layer.screen() == nullptr; }));
  EXPECT_EQ(LocalStore::readTermsAccepted().version, QStringLiteral("3"));
  EXPECT_EQ(LocalStore::readTermsAccepted().at, clock.nowMs());
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("d"));
  // The result is "ad", not "abcd": the keys typed under the layer were dropped and not kept for
  // later.
  EXPECT_EQ(field->text(), QStringLiteral("ad"));
}

TEST_F(GateViews, VersionPageSpeaksFourLanguages) {
  const QStringList titles = {QStringLiteral("访问官网"), QStringLiteral("官方客服"), QStringLiteral("技术支持"),
                              QStringLiteral("协议版本"), QStringLiteral("用户协议"), QStringLiteral("隐私政策"),
                              QStringLiteral("检查更新")};
  for (l10n::QvLang lang : {l10n::QvLang::zh, l10n::QvLang::en, l10n::QvLang::zhHant, l10n::QvLang::ja}) {
    SCOPED_TRACE(l10n::qvLangName(lang).toStdString());
    // The language is applied before the page is built, because the titles are compared as the new
    // page shows them.
    l10n::qvApplyLang(lang);
    VersionPage page(desktop.urls, *terms, *update, QStringLiteral("u1"), QStringLiteral("Ann"));
    QStringList shown;
    for (ZkRow* row : page.rows()) shown << row->options().title;
    QStringList expected;
    for (const QString& t : titles) {
      expected << l10n::L(t);
      // The Chinese texts are themselves the keys of the table, so only the other three languages
      // need an entry. Without this check, a missing translation could show the key on both sides
      // of the comparison below.
      if (lang != l10n::QvLang::zh) {
        EXPECT_TRUE(l10n::tableEntry(lang, t).has_value()) << t.toStdString();
      }
    }
    EXPECT_EQ(shown, expected);
    // The indexes follow the order of `titles`: row 1 is the support contact and row 3 the terms
    // version.
    EXPECT_EQ(page.rows().at(1)->options().value, endpoint_host_io::supportAddress());
    const ZkRow* agreement = page.rows().at(3);
    EXPECT_EQ(agreement->options().subtitle, l10n::L(QStringLiteral("这台设备还没有确认过协议")));
    EXPECT_EQ(agreement->options().value, QStringLiteral("—"));
    if (lang == l10n::QvLang::en || lang == l10n::QvLang::ja) {
      EXPECT_NE(agreement->options().subtitle, QStringLiteral("这台设备还没有确认过协议"));
    }
  }
}

TEST_F(GateViews, VersionPageChecksOnRequest) {
  QWidget window;
  window.resize(480, 800);
  // The results of a check are read from the toast, so the host is put on the window before the
  // page can ask for one.
  ZkToastHost::install(&window, clock);
  auto* lay = new QVBoxLayout(&window);
  auto* page = new VersionPage(desktop.urls, *terms, *update, QStringLiteral("u1"), QStringLiteral("Ann"), &window);
  lay->addWidget(page);
  window.show();
  EXPECT_EQ(page->updateBar(), nullptr);

  // Up to date.
  page->check();
  // The flag is already up when check() returns, which is what lets the next call count as a
  // repeat.
  EXPECT_TRUE(page->checking());
  page->check();  // a second tap while checking does nothing
  ASSERT_TRUE(spinUntil([&] { return !page->checking(); }));
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("已经是最新版了"));

  // Offline.
  endpoints = Endpoints({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
  page->check();
  ASSERT_TRUE(spinUntil([&] { return !page->checking(); }));
  // The toast travels through the event loop after the check ends.
  EXPECT_TRUE(spinUntil([&] { return zk_style::testing::toastShown() == QStringLiteral("没连上，过一会再试"); }))
      << zk_style::testing::toastShown().value_or(QString()).toStdString();

  // A newer version: the bar and the latest version appear above the rows.
  endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
  // The line above points back to the running service; with the unreachable address still in place
  // this check could not learn of the new version.
  knowOutsideUpdate("1.1.80");
  ASSERT_TRUE(spinUntil([&] { return page->updateBar() != nullptr; }));
  EXPECT_TRUE(page->updateBar()->isVisible());
}

TEST_F(GateViews, Pictures) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    look(dark);
    // The new appearance is set first, so what is built after the restart starts out in it.
    restartApp();
    drainEvents();
    {
      knowOutsideUpdate("1.2.0");
      ForceUpdatePage page(*update);
      page.resize(480, 720);
      page.show();
      shoot(page, QStringLiteral("force_update"), dark);
    }
    {
      QWidget strip;
      strip.setAutoFillBackground(true);
      QPalette pal = strip.palette();
      // A plain widget would show the default window colour, so the strip is given the page colour
      // of the current theme, and the bar is pictured on the background it has in use.
      pal.setColor(QPalette::Window, Zk::page(*app_theme::currentTheme()));
      strip.setPalette(pal);
      auto* lay = new QVBoxLayout(&strip);
      auto* bar = new AppUpdateBar(*update, {8, 4, 8, 4}, &strip);
      lay->addWidget(bar);
      strip.resize(420, 70);
      strip.show();
      shoot(strip, QStringLiteral("update_bar_forced"), dark);
      // The forced picture is already taken, using 1.2.0 from the block above. Now 1.1.75 replaces
      // it, so the download is pictured for an optional update.
      knowOutsideUpdate("1.1.75");
      update->progress().set(0.456);
      drainEvents();
      shoot(strip, QStringLiteral("update_bar_downloading"), dark);
      // The progress belongs to the update gate and outlives this block; left set, it would show
      // in the bar of the version page below.
      update->progress().set(std::nullopt);
    }
    {
      // A new gate starts without the last round's state. The layer that used the old one is gone
      // with its block, so nothing still refers to it.
      terms = std::make_unique<TermsGate>(net.line);
      drainEvents();
      // The saved account and the manifest entry from the light round still hold in the dark one.
      // By then version 2 is stored as accepted, but the manifest names 3, so the gate asks again.
      if (!dark) needTerms();
      terms->start();
      ASSERT_TRUE(spinUntil([this] { return terms->needed(); }));
      TermsLayer layer(desktop.urls, *terms, new QWidget, [] {});
      layer.resize(480, 720);
      layer.show();
      drainEvents();
      ASSERT_NE(layer.screen(), nullptr);
      shoot(layer, QStringLiteral("terms_gate"), dark);
    }
    {
      // Gives the terms row an accepted version and time to show in place of its dash. The time is
      // fixed, so the picture does not change from run to run.
      LocalStore::saveTermsAccepted(QStringLiteral("2"), 1'709'640'000'000);
      terms->start();
      drainEvents();
      VersionPage page(desktop.urls, *terms, *update, QStringLiteral("u1"), QStringLiteral("Ann"));
      page.resize(480, 1000);
      page.show();
      ASSERT_TRUE(spinUntil([&] { return page.updateBar() != nullptr; }));
      drainEvents();
      shoot(page, QStringLiteral("version_page"), dark);
    }
  }
}

}  // namespace
