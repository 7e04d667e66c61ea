// The home window's scanning: the plus menu offers it once the window has
// a scanner, a scanned user ID or card owner opens adding a friend, and an
// invitation opens as one.
#include <gtest/gtest.h>

#include "home/views/chat_list_header.h"
#include "home_window_fixture.h"
#include "inbox_state.h"
#include "core/chat_api.h"
#include "home/session/home_ui_state.h"

namespace {

using home_fixture::HomeWindowE2E;

class HomeScanTest : public HomeWindowE2E {
 protected:
  // The scanner answers `answer`, and keeps the resolver it was handed.
  void scanAnswers(std::optional<QString> answer) {
    morePages = [this, answer](HomePages& pages) {
      pages.scanQr = [this, answer](HomePage&, std::function<QCoro::Task<QString>(QString)> resolve)
          -> QCoro::Task<std::optional<QString>> {
        ++scans;
        resolver = std::move(resolve);
        co_return answer;
      };
    };
  }
  int scans = 0;
  std::function<QCoro::Task<QString>(QString)> resolver;
};

TEST_F(HomeScanTest, AScannedUserOpensAddingThatFriend) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  scanAnswers(b.userID);
  open(a);
  const Header* header = find<Header>();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->menuEntries().value(0), QStringLiteral("扫一扫"));
  page->pages().scan(*page);
  test_support::drainEvents();
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("addFriend")));
  EXPECT_EQ(hub().ui().routes.sideInitialId(), b.userID);
  // The resolver asks the service for a card's owner.
  localservice::InboxState::of(service.state()).cards.insert(QStringLiteral("card-abcdef-123"), b.userID);
  ASSERT_TRUE(resolver);
  EXPECT_EQ(runTask(resolver(QStringLiteral("card-abcdef-123"))), b.userID);
}

TEST_F(HomeScanTest, AnExpiredInvitationSaysSoAndNothingScannedDoesNothing) {
  const Session a = account(QStringLiteral("amy"));
  scanAnswers(QStringLiteral("expired:"));
  open(a);
  page->pages().scan(*page);
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("该邀请已过期")});
  EXPECT_FALSE(hub().ui().routes.sidePage());
}

TEST_F(HomeScanTest, ClosingTheScannerDoesNothing) {
  const Session a = account(QStringLiteral("amy"));
  scanAnswers(std::nullopt);
  open(a);
  page->pages().scan(*page);
  test_support::drainEvents();
  EXPECT_EQ(scans, 1);
  EXPECT_FALSE(hub().ui().routes.sidePage());
  EXPECT_TRUE(toasts.isEmpty());
}

}  // namespace
