#include <gtest/gtest.h>

#include "core/conversation_id.h"

namespace {

TEST(ConversationId, ReadsDirectIdsAroundTheOwnId) {
  const struct {
    const char* conversation;
    const char* me;
    const char* key;
  } cases[] = {
      // Own ID holding "_", peer sorting before and after it.
      {"si_A_X_B", "A_X", "u:B"},
      {"si_0_A_X", "A_X", "u:0"},
      // Peer holding "_", seen from either side.
      {"si_A_B_C", "A", "u:B_C"},
      {"si_A_B_C", "B_C", "u:A"},
      // Saved messages.
      {"si_A_A", "A", "u:A"},
      // Too few parts, an empty peer, a conversation of others.
      {"si_A", "A", ""},
      {"si_A_", "A", ""},
      {"si_B_C", "A", ""},
      {"sg_G1", "A", "g:G1"},
      {"sg_", "A", ""},
      {"xx_A_B", "A", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversation_id::threadKey(QString::fromUtf8(c.conversation), QString::fromUtf8(c.me)),
              QString::fromUtf8(c.key))
        << c.conversation << " as " << c.me;
  }
}

TEST(ConversationId, DirectIdRoundTrips) {
  for (const auto& [me, peer] : {std::pair{"A_X", "B"}, std::pair{"A_X", "0"}, std::pair{"B_C", "A"}}) {
    const QString id = conversation_id::direct(QString::fromUtf8(me), QString::fromUtf8(peer));
    EXPECT_EQ(conversation_id::peerOf(id, QString::fromUtf8(me)), QString::fromUtf8(peer)) << id.toStdString();
    EXPECT_EQ(conversation_id::peerOf(id, QString::fromUtf8(peer)), QString::fromUtf8(me)) << id.toStdString();
  }
  EXPECT_EQ(conversation_id::direct(QStringLiteral("b"), QStringLiteral("a")), QStringLiteral("si_a_b"));
}

}  // namespace
