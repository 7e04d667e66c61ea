// The notices of the forced sign-outs and the account confirmations in a
// real window on the offscreen platform, in light and dark appearance,
// saved as PNGs in the build's pictures folder for a person to look at.
#include <QDir>

#include <gtest/gtest.h>

#include "home/families/home_accounts.h"
#include "home/families/home_standing.h"
#include "home/session/profile_store.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "stepped_driver.h"
#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"

namespace {

using l10n::L;

// Brings the window to rest: the first drain delivers what is queued, the step moves the
// animations on, and the second drain handles what they posted.
void settle() {
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  test_support::drainEvents();
}

// Shows the overlays of a home in a real window. A round is build(), one flow that opens an
// overlay, then a picture; home and overlay are dropped again so that nothing carries over into
// the next one.
class AccountPictures : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    SteppedDriver::instance();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();  // heard before any state exists
    window.resize(900, 640);
    window.show();
    settle();
  }
  void TearDown() override {
    hub.reset();
    closeAll();
    // Theme and language are global to the process, so both are put back for the tests that
    // follow.
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }

  void build() {
    HomeEnvironment env = environment();
    fakeWindow->onNotice = [this](QString title, QString text) {
      // The window's callback gets the title first while the overlay takes the text first, hence
      // the swapped order.
      return zk_style::showZkNotice(&window, std::move(text), std::move(title));
    };
    fakeWindow->onConfirm = [this](QString title, QString text, QString action) {
      return zk_style::showZkConfirm(&window, std::move(text), std::move(action), std::move(title), std::nullopt, true);
    };
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
  }
  void closeAll() {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // A popped route can still be a child of the window while it closes, so those are passed
      // over and not popped twice.
      if (auto* r = dynamic_cast<ZkRoute*>(w); r && !r->popped()) r->pop();
    }
    settle();
  }
  int openRoutes() {
    int n = 0;
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (auto* r = dynamic_cast<ZkRoute*>(w); r && !r->popped()) ++n;
    }
    return n;
  }

  QWidget window;
  std::unique_ptr<HomePageState> hub;
};

TEST_F(AccountPictures, NoticesAndConfirmations) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  // Saving a picture doesn't create folders, so the path has to exist first.
  QDir().mkpath(dir);
  for (bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    settle();
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Expects exactly one open overlay, so a flow that showed nothing fails instead of saving an
    // empty window. The file is named after the case and the look, such as `banned_dark.png`.
    auto shot = [&](const QString& name) {
      settle();
      EXPECT_EQ(openRoutes(), 1) << name.toStdString();
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/%1_%2.png").arg(name, look)));
      closeAll();
      hub.reset();
      settle();
    };

    AccountStanding banned;
    banned.status = QStringLiteral("banned");
    AccountStanding deleted;
    deleted.status = QStringLiteral("deleted");
    for (const auto& [name, standing] : {std::pair{QStringLiteral("banned"), banned}, std::pair{QStringLiteral("deleted"), deleted}}) {
      build();
      HomeStanding s(*hub);
      s.accountGone(standing);
      shot(name);
    }
    build();
    {
      HomeStanding s(*hub);
      s.passwordChanged();
      shot(QStringLiteral("password_changed"));
    }
    build();
    {
      HomeStanding s(*hub);
      // No newer devices are passed, which gives the wording for a session ended from another
      // device.
      s.kicked({});
      shot(QStringLiteral("ended_elsewhere"));
    }
    build();
    {
      hub->profile().noteJoinedAt(1000);
      QList<LoginDevice> newer(5);
      // All five devices were first seen at 2000, after this one joined at 1000, so this device
      // counts as the oldest and is pushed out.
      for (LoginDevice& d : newer) d.first = 2000;
      HomeStanding s(*hub);
      s.kicked(newer);
      shot(QStringLiteral("pushed_out"));
    }
    build();
    {
      hub->profile().setMyNick(QStringLiteral("Amy"));
      // With a second account saved, the confirmation speaks of going over to it; the next case
      // saves none and speaks of the sign-in page.
      hub->profile().setAccounts({SavedAccount{QStringLiteral("me@example.com")}, SavedAccount{QStringLiteral("b@x.com")}});
      HomeAccounts a(*hub);
      // The task isn't awaited: it waits for an answer to the confirmation, and the picture is
      // taken while that is open.
      a.logout();
      shot(QStringLiteral("logout_handover"));
    }
    build();
    {
      hub->profile().setMyNick(QStringLiteral("Amy"));
      HomeAccounts a(*hub);
      a.logout();
      shot(QStringLiteral("logout_last"));
    }
    build();
    {
      // The cast relies on the fixture's environment having supplied FakeCalls; the flag makes the
      // home believe a call is running.
      static_cast<home_fixture::FakeCalls&>(hub->calls()).calling = true;
      HomeAccounts a(*hub);
      a.confirmLeaveCall();
      shot(QStringLiteral("leave_call"));
    }
  }
}

}  // namespace
