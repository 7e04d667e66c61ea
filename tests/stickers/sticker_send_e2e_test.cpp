// Stickers between two accounts on the local service: one sends from the
// smile panel and from the suggestion strip, the other sees the bubble
// move and keeps a favourite from the preview.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../core/run_task.h"
#include "conversation/conversation.h"
#include "conversation/message_list.h"
#include "home/families/home_handover.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "sticker_state.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_strip.h"
#include "test_support.h"
#include "home/session/home_composer.h"
#include "home/session/home_ui_state.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// Runs a home page for amy and one for bob against the same local service and follows a sticker
// from a tap on one side into the other's chat. home() gives a page that is polling, knows the
// peer and has their chat active; inputsOf() turns it into what a Conversation is built from.
// drive() then waits until a condition holds, since what one side sends reaches the other through
// the service. Some checks read the service's own state, which the tests also fill directly in
// SetUp.
class StickerSendE2E : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    // A fresh temporary folder makes the pictures come from the service instead of from an earlier
    // run's files.
    net_image_io::setFolderForTests(pictures.path());
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    // The friendship is entered on both sides, as each account has its own list.
    inbox.friends[amy.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({amy.userID, QString(), 1});
    auto& stickers = localservice::StickerState::of(service.state());
    official = stickers.officialIDs();
    // With the official packs already on both shelves, panel and strip have stickers to offer
    // without an install step.
    stickers.shelves[amy.userID].installed = official;
    stickers.shelves[bob.userID].installed = official;
  }
  void TearDown() override {
    // Bob's page goes before the base class tears down the service that the page is still polling.
    other.reset();
    HomeServiceTest::TearDown();
    // The temporary folder is deleted with the fixture, after this method, so the picture store
    // must let go of it first. Clearing the memory as well keeps loaded pictures from the next
    // test.
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
  }
  std::unique_ptr<HomePageState> home(const Session& s, const Session& peer) {
    auto made = std::make_unique<HomePageState>(s, QString(), false, environment());
    HomePageState* h = made.get();
    // Sending before the page polls could leave the message unseen. This is EXPECT because ASSERT
    // can't be used in a function that returns a value.
    EXPECT_TRUE(drive([h] { return h->families().start().polling(); }));
    Person p;
    p.userID = peer.userID;
    h->people().setFriends(h->people().friends() + QList<Person>{p});
    h->people().markFriendsLoaded();
    const QString key = QStringLiteral("u:") + peer.userID;
    // Polling may already have brought the thread; inserting regardless would replace it with an
    // empty one.
    if (!h->threads().find(key)) h->threads().insert(key, Thread(peer.userID, false, peer.userID));
    h->ui().activeKey = key;
    return made;
  }
  // The active chat is dereferenced, so home() must have set the active key and its thread first.
  ConversationInputs inputsOf(HomePageState& h) { return home_handover::inputsFor(h, *h.keys().editActive(), true); }
  // The grid's position of the first sticker of `fmt` in an official pack.
  static std::pair<int, int> firstOf(const StickerGrid& grid, const QString& fmt) {
    for (int i = 0; i < grid.sections().size(); ++i) {
      const auto& s = grid.sections()[i];
      // Sections without a pack id, such as the favourites, are passed over so that the position
      // belongs to a pack.
      if (s.packID.isEmpty()) continue;
      for (int j = 0; j < s.stickers.size(); ++j) {
        if (s.stickers[j].fmt == fmt) return {i, j};
      }
    }
    // Returned while nothing matches, which lets drive() use this search as its wait for the packs
    // to load.
    return {-1, -1};
  }

  QTemporaryDir pictures;
  Session amy, bob;
  QStringList official;
  std::unique_ptr<HomePageState> other;
};

TEST_F(StickerSendE2E, APanelTapReachesThePeerAsAMovingBubbleAndAPreviewKeepsAFavourite) {
  hub = home(amy, bob);
  other = home(bob, amy);
  ConversationInputs in = inputsOf(*hub);
  ASSERT_TRUE(in.stickers);
  ASSERT_TRUE(in.onSendSticker);
  Conversation pane(in, nullptr, clock);
  pane.resize(480, 760);
  pane.show();
  auto* panel = pane.findChild<ChatSmilePanel*>();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(panel->modeBarShown());
  // Puts the sticker grid in as the panel's content; without the switch the cast below could give
  // null.
  panel->switchTo(true);
  auto* grid = qobject_cast<StickerGrid*>(panel->content());
  ASSERT_TRUE(grid);
  ASSERT_TRUE(drive([&] { return firstOf(*grid, QStringLiteral("tgs")).first >= 0; }));
  const auto [section, index] = firstOf(*grid, QStringLiteral("tgs"));
  // Copied before the tap, because the tap changes the recents and positions in the grid may then
  // shift.
  const Sticker sent = grid->sections()[section].stickers[index];
  grid->tapCell(section, index);

  // Bob's chat holds it as a sticker bubble that moves.
  const QString amyKey = QStringLiteral("u:") + amy.userID;
  ASSERT_TRUE(drive([&] {
    const Thread* t = other->threads().find(amyKey);
    return t && !t->messages.isEmpty() && Sticker::fromCard(t->messages.last().card) == sent;
  }));
  other->ui().activeKey = amyKey;
  Conversation bobPane(inputsOf(*other), nullptr, clock);
  bobPane.resize(480, 760);
  bobPane.show();
  auto* list = qobject_cast<MessageList*>(bobPane.part("messageListSlot"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rowCount(), 1);
  // The grabs are cut to the bubble, so a change elsewhere in the list can't pass for movement.
  const QRect box = list->bodyRect(0)->toAlignedRect();
  auto grab = [&] { return list->viewport()->grab(box).toImage(); };
  // Once the animation has come in, two grabs 200 ms apart differ.
  const QImage waiting = grab();
  ASSERT_TRUE(drive([&] { return grab() != waiting; }));
  pass(100ms);
  // The change seen above may have been the picture replacing its placeholder. A new reference is
  // taken here, and only a further change proves that the sticker moves.
  const QImage first = grab();
  // It keeps moving; on a busy machine the next frame may take more than
  // one step of the clock to be decoded.
  EXPECT_TRUE(drive([&] { return grab() != first; }));

  // Amy's recents lead with it.
  ASSERT_FALSE(hub->stickerShelf().recent().isEmpty());
  EXPECT_EQ(hub->stickerShelf().recent().first(), sent);

  // Bob keeps one of the pack's stickers from the preview.
  StickerShelf& bobShelf = other->stickerShelf();
  ASSERT_TRUE(drive([&] { return bobShelf.ready() && !bobShelf.packs().isEmpty(); }));
  // Declared before the grid that becomes its child: the grid is destroyed first and leaves its
  // parent, whereas the other order would have the window delete an object on the stack.
  QWidget window;
  window.resize(480, 760);
  window.show();
  StickerGrid bobGrid(&bobShelf, std::nullopt, {}, {}, {}, &window);
  bobGrid.resize(420, 300);
  bobGrid.show();
  test_support::drainEvents();
  const auto [packSection, packIndex] = firstOf(bobGrid, QStringLiteral("webp"));
  ASSERT_GE(packSection, 0);
  const Sticker kept = bobGrid.sections()[packSection].stickers[packIndex];
  bobGrid.previewCell(packSection, packIndex);
  auto* preview = window.findChild<StickerPreview*>();
  ASSERT_TRUE(preview);
  preview->press(L(QStringLiteral("收藏")));
  auto& stickers = localservice::StickerState::of(service.state());
  // Read from the service's own shelf for bob, which shows that the favourite was sent and not
  // just drawn locally.
  ASSERT_TRUE(drive([&] {
    const auto& favs = stickers.shelves[bob.userID].favs;
    return favs.size() == 1 && json_read::textOf(favs[0], "key") == kept.key;
  }, 0ms));
  ASSERT_TRUE(drive([&] { return bobGrid.sections().first().key == QStringLiteral("favs"); }, 0ms));
}

TEST_F(StickerSendE2E, OneEmojiOffersMatchingStickersAndAPickSendsOneAndClearsTheComposer) {
  hub = home(amy, bob);
  other = home(bob, amy);
  StickerShelf& shelf = hub->stickerShelf();
  // Suggestions are drawn from the shelf, so its packs must be there before the emoji is entered.
  ASSERT_TRUE(drive([&] { return shelf.ready() && !shelf.packs().isEmpty(); }));
  Conversation pane(inputsOf(*hub), nullptr, clock);
  pane.resize(480, 760);
  pane.show();
  hub->ui().composer.draft.setText(QStringLiteral("😀"));
  // The draft was changed in the page's state, not typed into the pane, so the pane learns of it
  // through fresh inputs.
  pane.setInputs(inputsOf(*hub));
  auto* strip = pane.findChild<StickerSuggestions*>();
  ASSERT_TRUE(strip);
  ASSERT_TRUE(drive([&] { return !strip->stickers().isEmpty(); }, 0ms));
  EXPECT_TRUE(strip->isVisible());
  for (const Sticker& s : strip->stickers()) EXPECT_EQ(s.emoji, QStringLiteral("😀"));
  // Copied first, since picking clears the draft and with it the emoji that the suggestions match.
  const Sticker picked = strip->stickers().first();
  strip->pick(0);
  EXPECT_EQ(hub->ui().composer.draft.text(), QString());
  const QString amyKey = QStringLiteral("u:") + amy.userID;
  ASSERT_TRUE(drive([&] {
    const Thread* t = other->threads().find(amyKey);
    // Exactly one message means that the emoji in the composer didn't go out as a text beside the
    // sticker.
    return t && t->messages.size() == 1 && Sticker::fromCard(t->messages.last().card) == picked;
  }));
}

}  // namespace
