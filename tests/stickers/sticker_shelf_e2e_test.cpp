// The account's shelf on the local service: a sync fills it, a restart
// shows it without fetching a pack, and crossing replies end at the newer
// shelf version.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "sticker_state.h"
#include "stickers/sticker_shelf.h"
#include "test_support.h"
#include "test_line.h"

namespace {

// Each test gets its own store directory and its own service on a free port, since listen(0)
// leaves the choice to the system. The endpoints member therefore starts with an empty config and
// gets the address only in SetUp, before any shelf is opened.
class ShelfOnService : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(QStringLiteral("ann@example.com"), QStringLiteral("pw"), "ann");
    ann = Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  void TearDown() override {
    test_support::drainEvents();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }
  // Matches the whole path, so a longer path does not count; each comparison adds 0 or 1. The log
  // covers the whole test, so a count includes calls from before a restart.
  int asked(const char* op) const {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == QStringLiteral("/svc/sticker/") + QLatin1String(op);
    return n;
  }
  // ASSERT_TRUE returns from this helper only: after a timeout the test body goes on, already
  // marked as failed.
  static void until(const std::function<bool()>& done) { ASSERT_TRUE(test_support::spinUntil(done)); }

  QTemporaryDir dir;
  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client; its limits on the system clock.
  test_line::Real net{systemClock(), endpoints};
  Session ann;
};

TEST_F(ShelfOnService, SyncsThenRestartsFromTheStoredRecord) {
  auto& stickers = localservice::StickerState::of(service.state());
  const QStringList official = stickers.officialIDs();
  stickers.shelves[ann.userID].installed = official;
  stickers.shelves[ann.userID].ver = 3;
  {
    // The end of this block is the restart: slot and shelf go away while store and service stay.
    // saved() has to be awaited before that, or the next shelf might find no record.
    StickerShelfSlot slot{net.line};
    auto shelf = slot.of(ann);
    until([&] { return shelf->ready(); });
    QStringList ids;
    for (const StickerPack& p : shelf->packs()) ids << p.id;
    EXPECT_EQ(ids, official);
    EXPECT_EQ(shelf->packs()[0].stickers.size(), 6);
    EXPECT_EQ(asked("packs"), 1);
    runTask(shelf->saved());
  }
  const int before = service.requestCount();
  StickerShelfSlot slot{net.line};
  auto shelf = slot.of(ann);
  until([&] { return shelf->ready(); });
  EXPECT_EQ(shelf->packs().size(), 2);
  // One "mine" per run makes two. The packs count below stays at 1 because the stored packs
  // already match the versions listed.
  until([&] { return service.requestCount() > before && asked("mine") == 2; });
  runTask(shelf->sync());
  EXPECT_EQ(asked("packs"), 1);
}

TEST_F(ShelfOnService, AnInstallAndASyncThatCrossEndAtTheNewerVersion) {
  auto& stickers = localservice::StickerState::of(service.state());
  StickerShelfSlot slot{net.line};
  auto shelf = slot.of(ann);
  until([&] { return shelf->ready(); });
  const QString featuredID = stickers.featuredIDs().first();
  const StickerPack featured = *StickerPack::fromJson(stickers.packJson(stickers.packs[featuredID], ann.userID));
  // Both tasks run from the moment they are created, so both requests may be under way at once.
  // The order of the two runTask calls below does not decide which reply is merged first.
  auto syncing = shelf->sync(true);
  auto installing = shelf->install(featured);
  runTask(std::move(installing));
  runTask(std::move(syncing));
  EXPECT_EQ(shelf->ver(), stickers.shelves[ann.userID].ver);
  EXPECT_TRUE(shelf->has(featured.id));
}

}  // namespace
