#include "home/pages/home_scan.h"

#include "home/families/home_targets.h"
#include "home/pages/home_page.h"
#include "home/ports/side_pages.h"
#include "home/session/home_page_state.h"
#include "social/qr_scan.h"
#include "social/social_api.h"

namespace home_scan {

QCoro::Task<void> scanFriend(QPointer<HomePage> page) {
  if (!page || !page->state() || !page->pages().scanQr) co_return;
  // A copy: the card's owner is asked under the account's scope, and the
  // page's resolver may outlive this frame's hub.
  SocialApi social = page->state()->social();
  QrScanPage::ResolveCard resolve = [social](QString code) mutable { return social.cardOwner(std::move(code)); };
  auto scanning = page->pages().scanQr(*page, std::move(resolve));
  const std::optional<QString> result = co_await std::move(scanning);
  if (!page || !page->state() || !result || result->isEmpty()) co_return;
  HomePageState& hub = *page->state();
  const bool invite = result->startsWith(u"join:") || result->startsWith(u"group:") || result->startsWith(u"expired:");
  if (invite) {
    if (auto* targets = dynamic_cast<HomeTargets*>(&hub.families().targets())) {
      auto opening = targets->openInviteScan(*result);
      co_await std::move(opening);
    }
    co_return;
  }
  hub.families().side().addFriend(*result);
}

void fill(HomePages& pages) {
  if (!pages.scanQr) {
    pages.scanQr = [](HomePage& page, QrScanPage::ResolveCard resolve) { return scanQvQr(&page, std::move(resolve)); };
  }
  if (!pages.scan) {
    pages.scan = [](HomePage& page) { scanFriend(QPointer<HomePage>(&page)); };
  }
}

}  // namespace home_scan
