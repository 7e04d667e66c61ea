/*
 * Runs the QR scan for the home page and installs it in the empty slots of `HomePages`.
 * `scanFriend` gives the account's friend actions a scanner that takes a card resolver; `scanWith`
 * passes that to the window's scan page and returns what was read, or nothing once the page is
 * gone.
 */
#include "home/pages/home_scan.h"

#include "home/pages/home_page.h"
#include "home/ports/friend_actions.h"
#include "home/session/home_page_state.h"
#include "social/qr_scan.h"
#include "social/social_api.h"

namespace home_scan {

namespace {

// The window's scan page, over a page that may have gone meanwhile.
QCoro::Task<std::optional<QString>> scanWith(QPointer<HomePage> page, FriendActions::ResolveCard resolve) {
  if (!page || !page->pages().scanQr) co_return std::nullopt;
  auto scanning = page->pages().scanQr(*page, std::move(resolve));
  const std::optional<QString> read = co_await std::move(scanning);
  co_return read;
}

}  // namespace

QCoro::Task<void> scanFriend(QPointer<HomePage> page) {
  if (!page || !page->state() || !page->pages().scanQr) co_return;
  FriendActions::Scanner scanner = [page](FriendActions::ResolveCard resolve) -> QCoro::Task<std::optional<QString>> {
    return scanWith(page, std::move(resolve));
  };
  auto scanning = page->state()->families().friendActions().scanFriend(std::move(scanner));
  co_await std::move(scanning);
}

void fill(HomePages& pages) {
  if (!pages.scanQr) {
    pages.scanQr = [](HomePage& page, QrScanPage::ResolveCard resolve) {
      QrScanPage::Tools tools;
      // Without account state the scan page is still made, with its tools left at their defaults.
      if (HomePageState* hub = page.state()) {
        tools.files = &hub->files();
        tools.urls = &hub->urls();
        tools.media = hub->hostMedia();
        tools.endpoints = &hub->line().endpoints();
      }
      return scanQvQr(&page, std::move(resolve), std::move(tools));
    };
  }
  if (!pages.scan) {
    // The task is dropped; the coroutine runs on alone, holding the page only through a guarded
    // pointer.
    pages.scan = [](HomePage& page) { scanFriend(QPointer<HomePage>(&page)); };
  }
}

}  // namespace home_scan
