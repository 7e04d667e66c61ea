// A mention picked in the composer and sent to the local service: the
// member reads a text that names them and whose mention map holds their ID.
// The home state's send is not here yet, so the test resolves the draft
// with the thread's book and sends it through the gateway as that send
// will.
#include <gtest/gtest.h>

#include "../social/service_e2e.h"
#include "conversation/conversation_state.h"

namespace {

using namespace social_test;
using test_support::spinUntil;

class MentionE2E : public ServiceE2E {};

TEST_F(MentionE2E, APickedMemberIsMentionedInTheSentText) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  SocialApi amyApi(netLine, a);
  const GroupRoom room = runTask(amyApi.createGroup({b.userID}, QStringLiteral("team")));
  ImGateway& amy = online(a);

  // Amy knows Bob as "Bobby"; his own name is "bob".
  const QList<Mention> pool = {Mention{b.userID, QStringLiteral("Bobby"), QStringLiteral("bob"), {}, {}}};
  MentionDraft draft;
  draft.book = MentionBook(a.userID, QStringLiteral("amy"), pool);
  ConversationState::PaneHost host;
  host.composerAttached = [] { return true; };
  host.composerFocused = [] { return true; };
  FakeClock clock;
  ConversationState state(std::move(host), clock);
  ConversationInputs in;
  in.isGroup = true;
  in.threadKey = QStringLiteral("g:") + room.groupID;
  in.mentionPool = pool;
  in.draft = &draft;
  state.create(in);

  draft.setText(QStringLiteral("hi @bo"));
  ASSERT_EQ(state.visibleMentions().size(), 1);
  state.pickMention(state.visibleMentions().first());
  draft.setText(draft.text() + QStringLiteral("see you"));
  ASSERT_EQ(draft.text(), QStringLiteral("hi @Bobby see you"));

  const auto [ids, text] = draft.book.resolve(draft.text());
  ImGateway::TextOptions options;
  options.groupID = room.groupID;
  for (auto it = ids.cbegin(); it != ids.cend(); ++it) options.mentions.insert(it.key(), it.value());
  auto sent = track(amy.sendText(text, options));
  ASSERT_TRUE(spinUntil([&] { return sent->done; }));
  ASSERT_TRUE(sent->value.has_value());

  const ChatHistory history = runTask(SocialApi(netLine, b).recentMessages());
  std::optional<TextMessage> got;
  for (const TextMessage& m : history.messages) {
    if (m.id == sent->value->id) got = m;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, QStringLiteral("hi @bob see you"));
  EXPECT_TRUE(got->mentions.contains(b.userID));
  EXPECT_EQ(got->mentions.value(b.userID), QStringLiteral("bob"));
  EXPECT_EQ(got->mentions.size(), 1);
  state.remove();
}

}  // namespace
