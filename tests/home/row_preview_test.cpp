// The chat row's preview line and the time texts: the skip rules, the
// rules in their order, the group prefix, and the seconds rule.
#include "home/views/row_preview.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "core/call_signal.h"
#include "core/group_notice.h"
#include "kit/l10n.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "threads/thread.h"

namespace {

using l10n::L;

// The send time is the same for all messages made here, so their place in the list is what tells
// older from newer. An empty kind makes an ordinary text.
TextMessage msg(QString id, QString from, QString text, QString kind = {}) {
  TextMessage m;
  m.id = std::move(id);
  m.sendID = std::move(from);
  m.text = std::move(text);
  m.serviceKind = std::move(kind);
  m.sendTime = 1700000000000;
  return m;
}

// The signal names me as caller and bob as callee whoever sends the record. With the default
// callID, two records made here belong to one call, which the closing-records test relies on.
QString callText(const QString& action, const QString& callID = QStringLiteral("c1")) {
  CallSignal s;
  s.action = action;
  s.callID = callID;
  s.from = QStringLiteral("me");
  s.to = QStringLiteral("bob");
  return s.encode();
}

// Just bob has a name; other ids give an empty string. The channelRole callback is left unset, and
// the channel test needs that for its first expectation.
row_preview::Context context() {
  row_preview::Context cx;
  cx.me = QStringLiteral("me");
  cx.nameOf = [](const QString& id) { return id == u"bob" ? QStringLiteral("Bob") : QString(); };
  cx.isChannelThread = [](const QString& id) { return id.startsWith(u"ch-"); };
  return cx;
}

class RowPreview : public ::testing::Test {
 protected:
  // The language is pinned because the expected texts mix L() lookups with literal Chinese
  // punctuation. TearDown hands back nullopt so the choice does not leak into other tests.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

TEST_F(RowPreview, RulesAndSkipsInOrder) {
  struct Case {
    const char* name;
    bool group;
    QList<TextMessage> messages;
    QString want;
  };
  TextMessage photo = msg(QStringLiteral("p"), QStringLiteral("bob"), {});
  photo.mediaKind = QStringLiteral("image");
  // Copied after mediaKind is set, so this is a picture with a text. The expected "look here"
  // shows that the caption replaces the picture label and that the line break becomes a space.
  TextMessage captioned = photo;
  captioned.text = QStringLiteral("look\nhere");
  TextMessage file = msg(QStringLiteral("f"), QStringLiteral("me"), {});
  file.mediaKind = QStringLiteral("file");
  file.mediaName = QStringLiteral("a.pdf");
  TextMessage channelCard = msg(QStringLiteral("cc"), QStringLiteral("bob"), QStringLiteral("x"));
  channelCard.card = QStringLiteral(R"({"type":"channel","channelID":"ch-0123456789ab","name":"News","public":true})");
  TextMessage brokenCard = msg(QStringLiteral("bc"), QStringLiteral("bob"), QStringLiteral("plain"));
  // A card that does not parse must not hide the message: the preview falls back to the text,
  // "plain".
  brokenCard.card = QStringLiteral("{not json");
  TextMessage deepCard = msg(QStringLiteral("dc"), QStringLiteral("bob"), QStringLiteral("deep"));
  // 200 opening and 200 closing brackets are balanced, well-formed JSON, so it is the depth of
  // nesting that makes the reader turn this card down, not its syntax.
  deepCard.card = QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']'));
  TextMessage notice = msg(QStringLiteral("n"), QStringLiteral("bob"), QStringLiteral("line1\nline2"));
  // The card merely marks the message as a notice here; the words of the preview come from the
  // message text.
  notice.card = group_notice::groupNoticeCard({}, {});
  TextMessage mention = msg(QStringLiteral("mn"), QStringLiteral("bob"), QStringLiteral("@Ann hi\nyou"));
  mention.mentions.insert(QStringLiteral("ann"), QStringLiteral("Ann"));
  // The invite travels as the message text, with its type repeated in serviceKind, and not in the
  // card field. Its preview carries no sender prefix even in a group.
  const QString invite = QStringLiteral(R"({"type":"group_invite","groupID":"g9","name":"Club"})");

  // The last message is the newest. In the first case the preview walks back over six carriers,
  // from group_join to react, before it reaches "hello" and adds the prefix for bob. The second
  // and third cases differ in kind: a "hide" record is skipped, while a text that looks like one
  // is shown as typed.
  const QList<Case> cases = {
      {"carriers skipped",
       true,
       {msg("a", "bob", "hello"), msg("b", "bob", "{}", "react"), msg("c", "bob", "x", "edit"),
        msg("d", "bob", "x", "typing"), msg("e", "bob", "x", "pin"), msg("f", "bob", "x", "wipe"),
        msg("g", "bob", "x", "group_join")},
       QStringLiteral("Bob：hello")},
      {"hide note by kind skipped", false, {msg("a", "bob", "older"), msg("b", "bob", "{}", "hide")}, "older"},
      {"note-looking text is text",
       false,
       {msg("a", "bob", "older"), msg("b", "bob", R"({"ids":["x"],"seqs":[1]})")},
       R"({"ids":["x"],"seqs":[1]})"},
      {"ringing only: start chatting", false, {msg("a", "bob", callText("invite"), "call")}, L("开始聊天")},
      {"empty group", true, {}, L("群聊")},
      {"mine in a group", true, {msg("a", "me", "yo")}, L("我") + QStringLiteral("：yo")},
      {"mine in a direct chat", false, {msg("a", "me", "yo")}, "yo"},
      {"photo in a group", true, {photo}, QStringLiteral("Bob：") + L("[图片]")},
      {"caption only", false, {captioned}, "look here"},
      {"file", true, {file}, L("我") + QStringLiteral("：") + L("[文件] %s", QStringLiteral("a.pdf"))},
      {"channel card", true, {channelCard}, QStringLiteral("Bob：") + L("[公开频道] %s", QStringLiteral("News"))},
      {"card not JSON is text", false, {brokenCard}, "plain"},
      {"card nested too deep is text", false, {deepCard}, "deep"},
      {"invite of kind group_invite", true, {msg("a", "bob", invite, "group_invite")}, L("邀请你加入 %s", "Club")},
      {"other service kind, one line", false, {msg("a", "bob", "a\nb", "created")}, "a b"},
      {"group notice", true, {notice}, QStringLiteral("Bob：") + L("[群公告] %s", QStringLiteral("line1 line2"))},
      {"mention rewritten, one line", false, {mention}, "@Ann hi you"},
  };
  for (const Case& c : cases) {
    // The thread title "T" appears in no expected text, so a preview that fell back to the title
    // would fail.
    Thread t(c.group ? QStringLiteral("g1") : QStringLiteral("bob"), c.group, QStringLiteral("T"));
    t.messages = c.messages;
    EXPECT_EQ(row_preview::rowPreview(t, context()), c.want) << c.name;
  }
}

// Both sides may leave a closing record for one call, here a cancel from me and a hangup from bob,
// and the row must show the one that the conversation keeps.
TEST_F(RowPreview, ClosingRecordsOfOneCallPreviewOnce) {
  Thread t(QStringLiteral("bob"), false, QStringLiteral("Bob"));
  TextMessage cancel =
      msg(QStringLiteral("a"), QStringLiteral("me"), callText(QStringLiteral("cancel")), QStringLiteral("call"));
  TextMessage hangup =
      msg(QStringLiteral("b"), QStringLiteral("bob"), callText(QStringLiteral("hangup")), QStringLiteral("call"));
  t.messages = {msg(QStringLiteral("0"), QStringLiteral("bob"), QStringLiteral("before")), cancel, hangup};
  // The test asks call_signal which record is redundant instead of fixing the answer, so it checks
  // that the preview agrees with that rule, whichever record wins.
  const bool hangupKept = !call_signal::isRedundantCall(hangup, t.messages);
  const TextMessage& kept = hangupKept ? hangup : cancel;
  EXPECT_EQ(row_preview::rowPreview(t, context()), call_signal::callPreview(kept, QStringLiteral("me")));
  // Guards against both records being skipped, which would let the older text through.
  EXPECT_NE(row_preview::rowPreview(t, context()), QStringLiteral("before"));
}

// With no messages the row describes the channel by the reader's role: the plain word for a
// channel when no role callback is set, then one text for an owner and another for a subscriber.
TEST_F(RowPreview, ChannelThreadWithoutMessages) {
  Thread t(QStringLiteral("ch-0123456789ab"), false, QStringLiteral("News"));
  row_preview::Context cx = context();
  EXPECT_EQ(row_preview::rowPreview(t, cx), L("频道"));
  cx.channelRole = [](const QString&) { return std::optional<QString>(QStringLiteral("owner")); };
  EXPECT_EQ(row_preview::rowPreview(t, cx), L("频道已创建"));
  cx.channelRole = [](const QString&) { return std::optional<QString>(QStringLiteral("subscriber")); };
  EXPECT_EQ(row_preview::rowPreview(t, cx), L("已加入频道"));
}

TEST_F(RowPreview, TimeTexts) {
  // 1700000000 is the same moment in seconds as 1700000000000 in milliseconds, so a value in
  // either unit must give one clock text.
  EXPECT_EQ(row_preview::clock(1700000000), row_preview::clock(1700000000000));
  // The expected text is worked out in local time too, so the test holds in any time zone.
  EXPECT_EQ(row_preview::clock(1700000000000),
            QDateTime::fromMSecsSinceEpoch(1700000000000).toLocalTime().toString(QStringLiteral("HH:mm")));
  // Zero and negative times mean no time and give an empty text, not a date around 1970.
  EXPECT_EQ(row_preview::clock(0), QString());
  EXPECT_EQ(row_preview::when(0), QString());
  EXPECT_EQ(row_preview::when(-5), QString());

  // Built in local time, so the clock part reads 12:34 wherever the test runs.
  const QDateTime noon(QDate(2026, 6, 10), QTime(12, 34));
  const QDate today = noon.date();
  const qint64 at = noon.toMSecsSinceEpoch();
  EXPECT_EQ(row_preview::when(at, today), L("今天") + QStringLiteral(" 12:34"));
  // The seconds are exactly zero, so dividing by 1000 loses nothing and both units must name the
  // same minute.
  EXPECT_EQ(row_preview::when(at / 1000, today), L("今天") + QStringLiteral(" 12:34"));
  // The second argument stands for the current day, which keeps the test off the real clock.
  // Moving it one day on makes the moment yesterday; three days on gives the date without a year.
  EXPECT_EQ(row_preview::when(at, today.addDays(1)), L("昨天") + QStringLiteral(" 12:34"));
  EXPECT_EQ(row_preview::when(at, today.addDays(3)), l10n::qvDate(today, false) + QStringLiteral(" 12:34"));
  // Seen from January 2027 the moment lies in another calendar year, so the year is added although
  // less than twelve months have passed.
  const QString earlier = row_preview::when(at, QDate(2027, 1, 2));
  EXPECT_EQ(earlier, l10n::qvDate(today, true) + QStringLiteral(" 12:34"));
  EXPECT_TRUE(earlier.contains(QStringLiteral("2026"))) << earlier.toStdString();
}

}  // namespace
