// Delivery ticks over what the local service hands out: a direct chat's
// history as pulled, and a group member's read mark as the member's profile
// carries it.
#include <gtest/gtest.h>

#include "../social/service_e2e.h"
#include "conversation/chat_lines.h"
#include "conversation/conversation_inputs.h"
#include "inbox_state.h"

namespace {

using namespace social_test;
using test_support::spinUntil;

class TicksE2E : public ServiceE2E {
 protected:
  // Sends a text; the sent record (the service numbers it; the pull tells).
  TextMessage say(ImGateway& link, ImGateway::TextOptions to, const QString& text) {
    auto sent = track(link.sendText(text, to));
    EXPECT_TRUE(spinUntil([&] { return sent->done; }));
    EXPECT_TRUE(sent->value.has_value());
    return sent->value.value_or(TextMessage());
  }

  // The messages of one conversation as `who` pulls them.
  QList<TextMessage> pulled(const Session& who, const std::function<bool(const TextMessage&)>& ofChat) {
    const ChatHistory history = runTask(SocialApi(netLine, who).recentMessages());
    QList<TextMessage> out;
    for (const TextMessage& m : history.messages) {
      if (ofChat(m)) out << m;
    }
    return out;
  }

  static std::optional<TextMessage> find(const QList<TextMessage>& list, const QString& id) {
    for (const TextMessage& m : list) {
      if (m.id == id) return m;
    }
    return std::nullopt;
  }
};

TEST_F(TicksE2E, APeersReplyMarksEverythingBeforeItRead) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  ImGateway& amy = online(a);
  ImGateway& bob = online(b);
  ImGateway::TextOptions toBob;
  toBob.recvUserID = b.userID;
  ImGateway::TextOptions toAmy;
  toAmy.recvUserID = a.userID;
  TextMessage ninth;
  TextMessage tenth;
  for (int i = 1; i <= 10; ++i) {
    ninth = tenth;
    tenth = say(amy, toBob, QStringLiteral("hi %1").arg(i));
  }
  auto direct = [&](const TextMessage& m) { return m.groupID.isEmpty(); };

  QList<TextMessage> chat = pulled(a, direct);
  std::optional<TextMessage> mine = find(chat, tenth.id);
  ASSERT_TRUE(mine.has_value());
  ASSERT_EQ(mine->seq, 10);
  EXPECT_EQ(chat_lines::deliveryChecks(*mine, 0, a.userID, chat), 1);

  // Bob's read cursor reaching the ninth comes back as its read flag.
  ASSERT_EQ(service.state().messages().conversations().size(), 1);
  const QString conversation = service.state().messages().conversations().value(0);
  localservice::InboxState::of(service.state()).hasRead[b.userID][conversation] = 9;
  chat = pulled(a, direct);
  ASSERT_TRUE(find(chat, ninth.id).has_value());
  EXPECT_TRUE(find(chat, ninth.id)->isRead);
  EXPECT_EQ(chat_lines::deliveryChecks(*find(chat, ninth.id), 0, a.userID, chat), 2);
  EXPECT_EQ(chat_lines::deliveryChecks(*find(chat, tenth.id), 0, a.userID, chat), 1);

  const TextMessage reply = say(bob, toAmy, QStringLiteral("yes"));
  chat = pulled(a, direct);
  ASSERT_TRUE(find(chat, reply.id).has_value());
  EXPECT_EQ(find(chat, reply.id)->seq, 11);
  mine = find(chat, tenth.id);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(chat_lines::deliveryChecks(*mine, 0, a.userID, chat), 2);
  // Bob's own view of Amy's message carries no ticks.
  const QList<TextMessage> bobs = pulled(b, direct);
  ASSERT_TRUE(find(bobs, tenth.id).has_value());
  EXPECT_EQ(chat_lines::deliveryChecks(*find(bobs, tenth.id), 0, b.userID, bobs), 0);
}

TEST_F(TicksE2E, AMembersReadMarkReachingTheMessageMarksItRead) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  SocialApi amyApi(netLine, a);
  const GroupRoom room = runTask(amyApi.createGroup({b.userID, c.userID}, QStringLiteral("team")));
  ImGateway& amy = online(a);
  ImGateway::TextOptions toGroup;
  toGroup.groupID = room.groupID;
  // The group's own notices come first; its read cursor tells how many.
  const qint64 before = runTask(amyApi.readCursors()).value(QStringLiteral("sg_") + room.groupID).maxSeq;
  ASSERT_LT(before, 10);
  TextMessage sent;
  for (qint64 i = before + 1; i <= 10; ++i) sent = say(amy, toGroup, QStringLiteral("hi %1").arg(i));

  // The seen list as the members' profiles give it.
  auto seenBy = [&] {
    QList<Seen> seen;
    for (const Person& p : runTask(amyApi.findUsers({b.userID, c.userID}))) {
      seen << Seen{p.userID, p.nickname, p.faceURL, p.reads.value(room.groupID, 0)};
    }
    return seen;
  };
  const QList<TextMessage> chat = pulled(a, [&](const TextMessage& m) { return m.groupID == room.groupID; });
  const std::optional<TextMessage> mine = find(chat, sent.id);
  ASSERT_TRUE(mine.has_value());
  const qint64 seq = mine->seq;
  ASSERT_EQ(seq, 10);
  // A group's ticks never look at the thread's messages.
  EXPECT_EQ(chat_lines::deliveryChecks(*mine, chat_lines::maxSeenSeq(seenBy()), a.userID, {}), 1);

  ProfileUpdate short_;
  short_.readSeqs = QMap<QString, qint64>{{room.groupID, seq - 1}};
  runTask(SocialApi(netLine, c).updateProfile(QString(), QStringLiteral("cat"), short_));
  EXPECT_EQ(chat_lines::maxSeenSeq(seenBy()), seq - 1);
  EXPECT_EQ(chat_lines::deliveryChecks(*mine, chat_lines::maxSeenSeq(seenBy()), a.userID, {}), 1);

  ProfileUpdate reached;
  reached.readSeqs = QMap<QString, qint64>{{room.groupID, seq}};
  runTask(SocialApi(netLine, b).updateProfile(QString(), QStringLiteral("bob"), reached));
  EXPECT_EQ(chat_lines::maxSeenSeq(seenBy()), seq);
  EXPECT_EQ(chat_lines::deliveryChecks(*mine, chat_lines::maxSeenSeq(seenBy()), a.userID, {}), 2);
}

}  // namespace
