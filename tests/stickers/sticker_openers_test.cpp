// The home window's ways to the sticker pages, against the local service: a
// pack's sheet may send only into an open chat that is no channel; the
// composer's buttons open the store and the own stickers.
#include <QAbstractButton>

#include <gtest/gtest.h>

#include "home_window_fixture.h"
#include "kit/l10n.h"
#include "sticker_state.h"
#include "stickers/sticker_pages.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_shelf.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

class StickerOpeners : public home_fixture::HomeWindowE2E {
 protected:
  // A task of a closed page may hold the account's shelf until its last
  // write lands, and the shelf reads this test's clock until it goes.
  void TearDown() override {
    std::weak_ptr<StickerShelf> last;
    if (page) last = hub().sharedStickerShelf();
    window.reset();
    EXPECT_TRUE(test_support::spinUntil([&] { return last.expired(); }));
    HomeWindowE2E::TearDown();
  }
  template <typename R>
  R* openRoute() const {
    for (R* r : window->findChildren<R*>()) {
      if (!r->popped() && r->value() >= 1) return r;
    }
    return nullptr;
  }
  template <typename P>
  P* shownPage() const {
    for (P* p : window->findChildren<P*>()) {
      if (p->isVisible()) return p;
    }
    return nullptr;
  }
};

TEST_F(StickerOpeners, APacksSheetSendsOnlyIntoAnOpenChatThatIsNoChannel) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const QString packID = localservice::StickerState::of(service.state()).officialIDs().first();
  open(a);
  const struct {
    const char* what;
    QString threadID;
    bool sends;
  } cases[] = {
      {"no open chat", QString(), false},
      {"a chat with a person", b.userID, true},
      {"a channel", QStringLiteral("ch-0123456789ab"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.threadID.isEmpty()) {
      hub().ui().activeKey.reset();
    } else {
      const Thread thread(c.threadID, false, c.threadID);
      if (!hub().threads().find(thread.key())) hub().threads().insert(thread.key(), thread);
      hub().ui().activeKey = thread.key();
    }
    hub().window().openStickerPack(packID, QString());
    StickerPackSheet* sheet = nullptr;
    ASSERT_TRUE(drive([&] { return (sheet = openRoute<StickerPackSheet>()) && !sheet->cells().isEmpty(); }, 0ms));
    EXPECT_EQ(sheet->pack()->id, packID);
    sheet->cells().first()->click();
    StickerPreview* preview = nullptr;
    ASSERT_TRUE(drive([&] { return (preview = openRoute<StickerPreview>()) != nullptr; }, 0ms));
    EXPECT_EQ(preview->actions().contains(L(QStringLiteral("发送"))), c.sends);
    preview->pop();
    sheet->pop();
    flushDeletes();
  }
}

TEST_F(StickerOpeners, TheComposerButtonsOpenTheStoreAndTheOwnStickers) {
  open(account(QStringLiteral("amy")));
  hub().window().openStickerStore();
  StickerStorePage* store = nullptr;
  ASSERT_TRUE(drive([&] { return (store = shownPage<StickerStorePage>()) && store->official().has_value(); }, 0ms));
  EXPECT_FALSE(store->official()->isEmpty());
  hub().window().openMyStickers();
  ASSERT_TRUE(drive([&] { return shownPage<MyStickersPage>() != nullptr; }, 0ms));
}

}  // namespace
