// What the profile page shows and says, decided without a display.
#include <gtest/gtest.h>

#include "kit/l10n.h"
#include "social/info_pages_rules.h"

namespace {

using namespace info_pages_rules;

// The expected texts below are Chinese literals, so each test runs with the language pinned to zh.
// TearDown passes nullopt to withdraw that choice, so a later test does not inherit it. The tests
// hand plain values to the rule functions and compare what comes back, with no window or service
// involved.
class InfoPagesRules : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

// The hidden chat opens for a blocked person who is still a fresh friend and has not dropped me.
// Other blocked rows need a new request instead, and unblocked rows get neither. So true, true,
// false opens the chat, while true, true, true asks for a request.
TEST_F(InfoPagesRules, TheHiddenChatAndTheRequestAfterAnUnblock) {
  const struct {
    bool blocked, fresh, dropped;
    bool open, apply;
  } cases[] = {
      {false, false, false, false, false}, {false, true, true, false, false},
      {true, true, false, true, false},    {true, true, true, false, true},
      {true, false, false, false, true},   {true, false, true, false, true},
  };
  for (const auto& c : cases) {
    // Message writes a bool as a word, so a failure in the third row is traced as "truetruefalse".
    SCOPED_TRACE(testing::Message() << c.blocked << c.fresh << c.dropped);
    EXPECT_EQ(canOpenChat(c.blocked, c.fresh, c.dropped), c.open);
    EXPECT_EQ(needApply(c.blocked, c.fresh, c.dropped), c.apply);
  }
  EXPECT_EQ(unblockMessage(true), QStringLiteral("对方已将你删除。解除黑名单会同时向对方发出好友申请。"));
  EXPECT_EQ(unblockMessage(false), QStringLiteral("解除后可以继续联系，之前的聊天记录还在。"));
}

// The line is there to tell the real name apart from the remark, so it stays empty when there is
// no remark, when both are the same, or when the nickname is blank. "  Bob " beside "Bo" is
// trimmed and gives "昵称: Bob".
TEST_F(InfoPagesRules, TheNicknameLineBesideARemark) {
  const struct {
    const char* remark;
    const char* nickname;
    const char* line;
  } cases[] = {
      {"", "Bob", ""},
      {"Bob", "Bob", ""},
      {"Bo", "  Bob ", "昵称: Bob"},
      {"Bo", "   ", ""},
  };
  for (const auto& c : cases) {
    Person p = Person::defaultFor(QStringLiteral("u2"));
    p.remark = QString::fromUtf8(c.remark);
    p.nickname = QString::fromUtf8(c.nickname);
    PeerFacts f;
    f.person = p;
    EXPECT_EQ(peerView(f).nicknameLine, QString::fromUtf8(c.line)) << c.remark << "/" << c.nickname;
  }
}

// One PeerFacts is carried through the whole test and changed a fact at a time, so each step
// builds on the ones before it. Moving a block means checking which flags it inherits.
TEST_F(InfoPagesRules, TheOpenChatAndTheWriteCheckShapeTheButtons) {
  PeerFacts f;
  f.person = Person::defaultFor(QStringLiteral("u2"));
  f.hasChat = true;
  // The open chat: no message button, a search instead.
  f.isFriend = true;
  f.isOpen = true;
  PeerView v = peerView(f);
  EXPECT_FALSE(v.message);
  EXPECT_TRUE(v.search);
  EXPECT_FALSE(v.highlightFirst);
  // A stranger: enabled while the check is out, off with the note once it says no.
  f.isFriend = false;
  f.isOpen = false;
  v = peerView(f);
  EXPECT_TRUE(v.message && v.messageEnabled && v.highlightFirst && v.addFriend);
  EXPECT_FALSE(v.friendsOnlyNote);
  f.mayWrite = false;
  v = peerView(f);
  // A refusal keeps the message button in place but disabled, and the note explains why.
  EXPECT_TRUE(v.message && !v.messageEnabled && v.friendsOnlyNote);
  f.mayWrite = true;
  EXPECT_TRUE(peerView(f).messageEnabled);
  // The remark row belongs to friends who are not blocked.
  f.isFriend = true;
  EXPECT_TRUE(peerView(f).remarkRow);
  f.blocked = true;
  EXPECT_FALSE(peerView(f).remarkRow);
}

TEST_F(InfoPagesRules, AFetchedProfileKeepsTheRemarkAndWhatItLacks) {
  Person shown = Person::defaultFor(QStringLiteral("u2"));
  shown.nickname = QStringLiteral("Bob");
  shown.remark = QStringLiteral("Bo");
  shown.faceURL = QStringLiteral("https://example.com/old.png");
  Person fetched = Person::defaultFor(QStringLiteral("u2"));
  // Two spaces count as no nickname, so the merge must fall back to the shown "Bob".
  fetched.nickname = QStringLiteral("  ");
  fetched.remark = QStringLiteral("ignored");
  fetched.bio = QStringLiteral("hi");
  fetched.customID = QStringLiteral("bob2024");
  fetched.addPolicy = QStringLiteral("closed");
  fetched.findable = false;
  fetched.dropped = {QStringLiteral("me")};
  fetched.wiped = {QStringLiteral("x")};
  fetched.blocked = {QStringLiteral("y")};
  fetched.lastSeen = 99;
  Person merged = mergedProfile(shown, fetched);
  EXPECT_EQ(merged.nickname, QStringLiteral("Bob"));
  EXPECT_EQ(merged.remark, QStringLiteral("Bo"));
  EXPECT_EQ(merged.faceURL, QStringLiteral("https://example.com/old.png"));
  EXPECT_EQ(merged.bio, QStringLiteral("hi"));
  EXPECT_EQ(merged.customID, QStringLiteral("bob2024"));
  EXPECT_EQ(merged.addPolicy, QStringLiteral("closed"));
  EXPECT_FALSE(merged.findable);
  EXPECT_EQ(merged.dropped, QStringList{QStringLiteral("me")});
  // Of the three lists only dropped is taken over; wiped and blocked stay empty, and lastSeen
  // stays 0 although 99 was fetched.
  EXPECT_TRUE(merged.wiped.isEmpty() && merged.blocked.isEmpty());
  EXPECT_EQ(merged.lastSeen, 0);
  fetched.nickname = QStringLiteral("Robert");
  fetched.faceURL = QStringLiteral("https://example.com/new.png");
  merged = mergedProfile(shown, fetched);
  EXPECT_EQ(merged.nickname, QStringLiteral("Robert"));
  EXPECT_EQ(merged.faceURL, QStringLiteral("https://example.com/new.png"));
  // Without my own ID nobody dropped me.
  EXPECT_TRUE(droppedMe(fetched, QStringLiteral("me")));
  EXPECT_FALSE(droppedMe(fetched, QString()));
  EXPECT_EQ(remarkToast(QString()), QStringLiteral("已清除备注"));
  EXPECT_EQ(remarkToast(QStringLiteral("Bo")), QStringLiteral("备注已保存"));
}

}  // namespace
