// Pictures of the own account's pages in light and dark appearance,
// written as PNG files into the build folder, with checks of what each
// picture must show.
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "service_e2e.h"
#include "media/native_gesture_stub.h"
#include "social/social_pages_devices.h"
#include "social/social_pages_privacy.h"
#include "social/social_pages_profile.h"

namespace {

// One day in milliseconds, the unit of the clock's nowMs(), from which the device times are
// counted back.
constexpr qint64 kDay = 86'400'000;

// Runs each test twice, with the parameter true for dark and false for light. The same parameter
// sets the theme, ends the picture's file name and says which brightness expectPage() wants.
class AccountGallery : public social_test::ServiceE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // Adds the difference to the wall clock, so that times counted back from nowMs() are
    // present-day dates in the pictures.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    // Whatever the two settings queued runs first, then the themes are rebuilt, all before the
    // first widget exists to pick up an older look.
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<QWidget>();
    window->resize(420, 900);
    // The window's theme root gives the fields their filled look, as in the app.
    root = std::make_unique<QvThemeRoot>(window.get());
    // The window is the stack's parent and deletes it, so this plain pointer is valid only until
    // TearDown resets the window.
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
  }
  void TearDown() override {
    // The theme root was built on the window's plain pointer, so it goes while that window still
    // exists.
    root.reset();
    window.reset();
    test_support::drainEvents();
    // The mode is shared by the whole process; without this a later test would start in the
    // appearance of this one.
    app_theme::appThemeMode().set(QvThemeMode::system);
    ServiceE2E::TearDown();
  }
  bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 10000); }
  QImage shot(const QString& name) {
    // The condition never holds, so the wait runs to its limit with events handled meanwhile. That
    // gives late layouts and transitions time to finish before the grab.
    test_support::spinUntil([] { return false; }, 300);
    test_support::drainEvents();
    const QImage image = window->grab().toImage();
    // The file lands beside the test program, for example account_gallery_profile_dark.png. The
    // result of saving is not checked; the tests judge the image in memory.
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/account_gallery_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  // The page's own colour fills it, in the appearance asked.
  void expectPage(const QImage& image, QWidget* page) {
    const QRect where = picture_probes::rectIn(window.get(), page);
    // A page that collapsed or was never laid out would give a meaningless dominant colour. The
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_GT(where.height(), 300);
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(image, where)), GetParam());
  }
  // Red text shows inside `w`.
  void expectRed(const QImage& image, QWidget* w) {
    // A widget that was not found arrives here as null and fails before its rectangle is asked
    // for.
    ASSERT_TRUE(w);
    // Matches by nearness, not equality, since the smoothed edges of letters blend with the
    // background; more than 10 such pixels are asked for, so a stray one is not enough.
    EXPECT_GT(picture_probes::countNear(image, picture_probes::rectIn(window.get(), w), Zk::danger(), 60), 10);
  }
  LoginDevice device(const QString& id, const QString& name, qint64 platform, qint64 at) {
    LoginDevice d;
    d.id = id;
    d.name = name;
    d.platform = platform;
    d.at = at;
    d.os = QStringLiteral("Linux");
    return d;
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  PageStack* stack = nullptr;
};

TEST_P(AccountGallery, ProfileWithACustomIdAndAnError) {
  const Session me = account(QStringLiteral("amy"));
  // The ID is stored on the service and is not among the values given to the page, so the wait on
  // customID() below ends only once the page has fetched it.
  runTask(SocialApi(netLine, me).setCustomID(QStringLiteral("amy2024")));
  NoPicker noFiles;
  auto pick = [&noFiles](QWidget* child, native_gesture_stub::ImagePicked picked) {
    return native_gesture_stub::imagePick(noFiles, child, std::move(picked));
  };
  auto* page = new EditProfilePage({SocialApi(netLine, me), QStringLiteral("Amy"), QStringLiteral("在路上"), me.userID, me.email,
                                    QString(), {}, {}, {}, pick});
  stack->show(page, {QStringLiteral("/profile")});
  ASSERT_TRUE(wait([&] { return page->customID() == u"amy2024"; }));
  // A nickname of blanks alone makes save() end in an error on the page, which is the red text the
  // picture needs.
  page->nicknameField()->setText(QStringLiteral("  "));
  page->save();
  const QImage image = shot(QStringLiteral("profile"));
  expectPage(image, page);
  expectRed(image, page->findChild<ZkLabel*>(QStringLiteral("profileError")));
  auto* id = page->findChild<QAbstractButton*>(QStringLiteral("profilePublicID"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), QStringLiteral("amy2024"));
  // The avatar's disc is drawn in its colour, not the page's.
  QWidget* avatar = page->findChild<QWidget*>(QStringLiteral("profileAvatar"));
  ASSERT_TRUE(avatar);
  const QRect disc = picture_probes::rectIn(window.get(), avatar);
  EXPECT_FALSE(picture_probes::near(picture_probes::at(image, disc.center()),
                                    picture_probes::dominant(image, picture_probes::rectIn(window.get(), page)), 20));
}

TEST_P(AccountGallery, DevicesWithThreeOthersOneStale) {
  const Session me = account(QStringLiteral("amy"));
  const qint64 now = clock.nowMs();
  // The page is told it runs on dev-1. The others are 1, 2 and 40 days old, so dev-4 alone is old
  // enough to count as stale and dropStale has something to offer.
  const QList<LoginDevice> registry{device(QStringLiteral("dev-1"), QStringLiteral("desk"), 3, now),
                                    device(QStringLiteral("dev-2"), QStringLiteral("iPhone 15"), 1, now - kDay),
                                    device(QStringLiteral("dev-3"), QStringLiteral("Pixel 8"), 2, now - 2 * kDay),
                                    device(QStringLiteral("dev-4"), QStringLiteral("old laptop"), 3, now - 40 * kDay)};
  // Stored before the page is built, because the page gets no device list and has to load this one
  // from the service.
  runTask(SocialApi(netLine, me).updateProfile(std::nullopt, std::nullopt, {.devices = registry}));
  auto* page = new DevicesPage({SocialApi(netLine, me), QStringLiteral("dev-1"), &clock});
  stack->show(page, {QStringLiteral("/devices")});
  ASSERT_TRUE(wait([&] { return !page->loading(); }));
  const QImage image = shot(QStringLiteral("devices"));
  expectPage(image, page);
  expectRed(image, page->findChild<QWidget*>(QStringLiteral("dropOthers")));
  expectRed(image, page->findChild<QWidget*>(QStringLiteral("dropStale")));
  for (const char* id : {"dev-2", "dev-3", "dev-4"}) {
    expectRed(image, page->findChild<QWidget*>(QStringLiteral("deviceEnd:") + QString::fromUtf8(id)));
  }
  // The device in use gets no control to end itself; the loop above found one for each of the
  // other three.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("deviceEnd:dev-1")));
}

TEST_P(AccountGallery, PrivacyWithEverySection) {
  const Session me = account(QStringLiteral("amy"));
  // The two policies handed in must come back as the marked rows addPolicy:closed and
  // groupInvite:ask.
  auto* page = new PrivacyPage({SocialApi(netLine, me), netLine, true, QStringLiteral("closed"), QStringLiteral("ask"),
                                [] { return new QWidget; }, {}});
  stack->show(page, {QStringLiteral("/privacy")});
  // These two are not handed in but loaded, and their rows are checked below. The test sets
  // neither, so the marks at dm:all and seen:all are what a new account starts with.
  ASSERT_TRUE(wait([&] { return page->dmAllow() && page->seen(); }));
  const QImage image = shot(QStringLiteral("privacy"));
  expectPage(image, page);
  for (const char* name : {"findable", "addPolicy", "dm", "strangersNote", "groupInvite", "seen", "seenNote"}) {
    SCOPED_TRACE(name);
    QWidget* part = page->findChild<QWidget*>(QString::fromUtf8(name));
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->isVisible());
  }
  // The chosen marks and the switch are in the accent colour.
  const QColor accent = Zk::accent(*app_theme::currentTheme());
  for (const char* chosen : {"findable", "addPolicy:closed", "groupInvite:ask", "dm:all", "seen:all"}) {
    SCOPED_TRACE(chosen);
    QWidget* row = page->findChild<QWidget*>(QString::fromUtf8(chosen));
    ASSERT_TRUE(row);
    EXPECT_GT(picture_probes::countNear(image, picture_probes::rectIn(window.get(), row), accent, 40), 20);
  }
  QWidget* other = page->findChild<QWidget*>(QStringLiteral("addPolicy:open"));
  ASSERT_TRUE(other);
  // The counter-check: a page that painted each choice in the accent colour would pass the loop
  // above, but not this.
  EXPECT_LT(picture_probes::countNear(image, picture_probes::rectIn(window.get(), other), accent, 40), 5);
}

// The generator names the runs by appearance, so one can be picked as
// Looks/AccountGallery.PrivacyWithEverySection/dark.
INSTANTIATE_TEST_SUITE_P(Looks, AccountGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
