// The message menu's sticker entries on a received sticker: against the
// local service the favourite is added and removed on the account's shelf
// and the service, and said which; a refusal is said in the service's
// words; a home removed while the request runs hears nothing more of it.
// A sticker of a pack also leads to that pack's sheet.
#include <memory>
#include <optional>

#include <QPointer>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/local_store.h"
#include "core/owner_scope.h"
#include "home/families/home_message_menu.h"
#include "kit/l10n.h"
#include "sticker_state.h"
#include "stickers/sticker_shelf.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_client.h"
#include "test_line.h"

namespace {

using namespace actions_test;
using json_read::Json;

// The service's client, except that "fav" calls wait for the test.
class HeldFavApi : public StickerApi {
 public:
  // The shared reply lets the test settle a request even after the client that made it is gone.
  struct Held {
    std::shared_ptr<async_detail::Outcome<Json>> reply;
  };
  // The slot is the fixture's, held by reference, because one test destroys the home, and with it
  // this client, while a request is still open.
  HeldFavApi(Session session, ScopeToken scope, std::optional<Held>& held)
      : StickerApi(test_line::unused(), std::move(session), std::move(scope)), held_(held) {}

 protected:
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds timeout) override {
    // Other operations go on to the local service, so the home can start normally while favourites
    // are held.
    if (op != u"fav") return StickerApi::call(std::move(op), std::move(body), timeout);
    // The slot is filled before the wait begins, so has_value() tells the test that the request is
    // out. A second "fav" call would replace the first one's reply here.
    held_ = Held{std::make_shared<async_detail::Outcome<Json>>()};
    return async_detail::awaitOutcome<Json, true>(held_->reply);
  }

 private:
  std::optional<Held>& held_;
};

// Two befriended accounts on the local service, with amy's home under test and a sticker message
// from bob. The message is built by hand and handed straight to the menu.
class StickerFavMenu : public ActionsE2E {
 protected:
  void SetUp() override {
    ActionsE2E::SetUp();
    // The tests compare labels and toasts with Chinese literals, so the language is fixed here and
    // released in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    me = account(QStringLiteral("amy"));
    peer = account(QStringLiteral("bob"));
    befriend(me, peer);
    auto& stickers = localservice::StickerState::of(service.state());
    const QString packID = stickers.officialIDs().first();
    // The sticker goes through the client's own parser, so it has the shape the app would get from
    // the service.
    const std::optional<StickerPack> pack = StickerPack::fromJson(stickers.packJson(stickers.packs[packID], me.userID));
    ASSERT_TRUE(pack && !pack->stickers.isEmpty());
    sticker = pack->stickers.first();
    received.id = QStringLiteral("s1");
    received.sendID = peer.userID;
    received.sendTime = clock.nowMs() - 1000;
    received.seq = 4;
    received.text = sticker.fallback();
    received.card = sticker.toCard();
  }
  void TearDown() override {
    // A request left open would keep its coroutine waiting, so it is failed while the menu and
    // home still exist. The check avoids settling a reply twice.
    if (held && !held->reply->settled()) held->reply->fail(std::make_exception_ptr(std::runtime_error("test over")));
    // The menu was built on the home, so it goes first.
    menu.reset();
    hub.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    ActionsE2E::TearDown();
  }

  // `holding`: the shelf's favourite requests wait for the test.
  void startMe(bool holding) {
    HomeEnvironment env = environment();
    env.fakes.reloading = [](HomePageState&) { return std::make_unique<home_fixture::QuietReload>(); };
    if (holding) {
      env.neighbours.stickerApi = [this](const Session& s, ScopeToken scope) {
        return std::make_unique<HeldFavApi>(s, std::move(scope), held);
      };
    }
    create(me, std::move(env));
    // The chat is opened only once the home has started and is polling.
    ASSERT_TRUE(drive([this] { return hub->families().start().polling(); }));
    open(*hub, peer.userID, false);
    menu = std::make_unique<HomeMessageMenu>(*hub);
  }
  // The favourite entry's label, "" when the menu offers none.
  QString favLabel() {
    auto made = track(menu->build(received));
    EXPECT_TRUE(drive([&] { return made->done; }));
    // Two levels can be empty: the task may have ended without a value, or its value may hold no
    // menu.
    if (!made->value || !*made->value) return QString();
    for (const HomeMenuEntry& e : (**made->value).content.entries) {
      if (e.word == u"fav") return e.label;
    }
    return QString();
  }
  // Keeps the menu's order, so a test can check which entry follows which.
  QStringList words(const TextMessage& message) {
    auto made = track(menu->build(message));
    EXPECT_TRUE(drive([&] { return made->done; }));
    QStringList out;
    if (!made->value || !*made->value) return out;
    for (const HomeMenuEntry& e : (**made->value).content.entries) out << e.word;
    return out;
  }
  // Runs the real menu with a chooser that answers at once with the given word. It does not look
  // whether the menu offers that word; favLabel() and words() are for that.
  QCoro::Task<void> pick(const QString& word) {
    return menu->messageMenu(received, [word](MessageMenuContent) -> QCoro::Task<MenuPick> {
      co_return MenuPick{word, QRect()};
    });
  }
  QCoro::Task<void> pickFav() { return pick(QStringLiteral("fav")); }
  // Reads the service's state directly, so a favourite kept only on the local shelf would not show
  // up here.
  QStringList serviceFavs() {
    QStringList keys;
    for (const Json& f : localservice::StickerState::of(service.state()).shelves[me.userID].favs) {
      keys << json_read::textOf(f, "key");
    }
    return keys;
  }

  Session me, peer;
  Sticker sticker;
  TextMessage received;
  std::unique_ptr<HomeMessageMenu> menu;
  std::optional<HeldFavApi::Held> held;
};

TEST_F(StickerFavMenu, FavouritesThenUnfavouritesAReceivedSticker) {
  startMe(false);
  // The same message without its card is plain text and must not offer the favourite entry.
  TextMessage plain = received;
  plain.id = QStringLiteral("t1");
  plain.card.clear();
  plain.text = QStringLiteral("hi");
  auto plainMenu = track(menu->build(plain));
  ASSERT_TRUE(drive([&] { return plainMenu->done; }));
  ASSERT_TRUE(plainMenu->value && *plainMenu->value);
  for (const HomeMenuEntry& e : (**plainMenu->value).content.entries) EXPECT_NE(e.word, QStringLiteral("fav"));

  // The label tells what a pick will do: it offers adding first, removing once the sticker is on
  // the shelf, then adding again.
  EXPECT_EQ(favLabel(), QStringLiteral("收藏表情"));
  run(pickFav());
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("已收藏")});
  EXPECT_TRUE(hub->stickerShelf().isFav(sticker));
  EXPECT_EQ(serviceFavs(), QStringList{sticker.key});
  EXPECT_EQ(favLabel(), QStringLiteral("取消收藏"));

  // Without this the wait below would be met by the first toast.
  toasts.clear();
  run(pickFav());
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("已取消收藏")});
  EXPECT_FALSE(hub->stickerShelf().isFav(sticker));
  EXPECT_TRUE(serviceFavs().isEmpty());
  EXPECT_EQ(favLabel(), QStringLiteral("收藏表情"));
}

TEST_F(StickerFavMenu, AStickerOfAPackLeadsToItsSheet) {
  startMe(false);
  const QStringList withPack = words(received);
  const qsizetype fav = withPack.indexOf(QStringLiteral("fav"));
  ASSERT_GE(fav, 0);
  // Makes sure there is an entry after "fav" before it is read.
  ASSERT_LT(fav + 1, withPack.size());
  EXPECT_EQ(withPack[fav + 1], QStringLiteral("openPack"));

  TextMessage loose = received;
  // Only the pack id is dropped, so the missing entry can come from nothing else.
  Sticker packless = sticker;
  packless.pack.clear();
  loose.card = packless.toCard();
  EXPECT_FALSE(words(loose).contains(QStringLiteral("openPack")));

  QStringList opened;
  fakeWindow->onOpenStickerPack = [&](const QString& packID, const QString& name) { opened << packID << name; };
  run(pick(QStringLiteral("openPack")));
  ASSERT_TRUE(drive([&] { return !opened.isEmpty(); }, 0ms));
  // The window is asked for the sheet by pack id, with an empty name.
  EXPECT_EQ(opened, (QStringList{sticker.pack, QString()}));
}

TEST_F(StickerFavMenu, ARefusalIsSaidAndARemovedHomeHearsNothing) {
  startMe(true);
  auto refused = track(pickFav());
  ASSERT_TRUE(drive([&] { return held.has_value(); }, 0ms));
  // The exception's text must reach the toast unchanged.
  held->reply->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("操作太频繁"))));
  ASSERT_TRUE(drive([&] { return refused->done; }, 0ms));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("操作太频繁")});

  toasts.clear();
  // The settled first request would otherwise satisfy the next wait before the second one is out.
  held.reset();
  auto asking = track(pickFav());
  ASSERT_TRUE(drive([&] { return held.has_value(); }, 0ms));
  // Turns null when the shelf is destroyed, which shows that the open request does not keep it
  // alive.
  QPointer<StickerShelf> shelf(&hub->stickerShelf());
  // Taken now, since the shelf cannot be asked once the home is gone.
  const QString storeKey = hub->stickerShelf().storeKey();
  menu.reset();
  hub.reset();
  EXPECT_TRUE(shelf.isNull());
  test_support::drainEvents();
  // Read after the events are drained, so a write caused by the removal itself is not blamed on
  // the late reply.
  const std::optional<QString> storedAtRemoval = LocalStore::getString(storeKey);
  // The service answers after all: the toggle ends without a word and
  // nothing of the account is written.
  Json favs = Json::array();
  favs.push_back(sticker.toJson());
  // The reply carries the sticker as a favourite, so applying it would show up in the stored shelf
  // compared below.
  held->reply->succeed(Json{{"ver", 42}, {"favs", favs}});
  ASSERT_TRUE(drive([&] { return asking->done; }, 0ms));
  test_support::drainEvents();
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_EQ(LocalStore::getString(storeKey), storedAtRemoval);
}

}  // namespace
