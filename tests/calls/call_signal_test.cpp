/*
 * Checks the call signal as JSON text and the rules for showing it in a thread. Two helpers feed
 * the tests: one builds the JSON by hand, the other wraps text in a call message. The tests then
 * go from decoding and encoding a signal, through its wording and who started the call, to which
 * messages of a thread are shown as its record, and end with room names and replies. They need no
 * session or clock.
 */
#include <gtest/gtest.h>

#include "core/call_signal.h"
#include "kit/l10n.h"

namespace {

// The service kind marks the message as a call; without it tryParse() turns it away, whatever the
// text says.
TextMessage call(const QString& id, const QString& text) {
  TextMessage m;
  m.id = id;
  m.serviceKind = QStringLiteral("call");
  m.text = text;
  return m;
}

// Builds the text by hand so that decoding is not tested against encode(). Negative seconds leave
// the key out, while 0 writes it. `extra` goes in right after "to", so it must begin with its own
// comma, as in ,"caller":"z". Room, kind and caller are missing unless given there.
QString signal(const char* action, const char* callID, int seconds = -1, const char* extra = "") {
  QString s = QStringLiteral(R"({"v":1,"action":"%1","callID":"%2","from":"a","to":"b"%3)")
                  .arg(QLatin1String(action), QLatin1String(callID), QLatin1String(extra));
  if (seconds >= 0) s += QStringLiteral(R"(,"seconds":%1)").arg(seconds);
  return s + QLatin1Char('}');
}

TEST(CallSignal, DecodesLeniently) {
  // Numbers and words are read through their text form; a missing room is
  // the call ID; only "video" exactly is video.
  const auto s = CallSignal::decode(
      QStringLiteral(R"({"v":"2","action":"hangup","callID":7,"from":"a","to":"b","kind":"Video","seconds":"65"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->v, 2);
  EXPECT_EQ(s->callID, QStringLiteral("7"));
  EXPECT_EQ(s->room, QStringLiteral("7"));
  EXPECT_EQ(s->kind, QStringLiteral("voice"));
  EXPECT_EQ(s->seconds, 65);
  // A fraction is not rounded or cut to 12; it counts as no seconds at all.
  EXPECT_EQ(CallSignal::decode(signal("drop", "c", -1, R"(,"seconds":12.5)"))->seconds, 0);

  // Each text breaks one condition: not JSON, not an object, no receiver, an empty action, a null
  // call ID.
  for (const char* bad : {"not json", "[1]", R"({"action":"invite","callID":"c","from":"a"})",
                          R"({"action":"","callID":"c","from":"a","to":"b"})", R"({"action":"invite","callID":null,"from":"a","to":"b"})"}) {
    EXPECT_FALSE(CallSignal::decode(QString::fromUtf8(bad))) << bad;
  }
  // The text itself would decode, so the service kind alone is what makes this fail.
  TextMessage other = call(QStringLiteral("x"), signal("invite", "c"));
  other.serviceKind = QStringLiteral("typing");
  EXPECT_FALSE(CallSignal::tryParse(other));
}

TEST(CallSignal, EncodesInKeyOrderWithSecondsOnlyWhenDue) {
  // Seconds stay 0 throughout: a drop writes them even so, a hangup leaves them out. The empty
  // caller is left out as well.
  CallSignal s;
  s.action = QStringLiteral("drop");
  s.callID = s.room = QStringLiteral("c1");
  s.from = QStringLiteral("a");
  s.to = QStringLiteral("b");
  EXPECT_EQ(s.encode(), QStringLiteral(R"({"v":1,"action":"drop","callID":"c1","room":"c1","kind":"voice","from":"a","to":"b","seconds":0})"));
  s.action = QStringLiteral("hangup");
  s.caller = QStringLiteral("a");
  EXPECT_EQ(s.encode(), QStringLiteral(R"({"v":1,"action":"hangup","callID":"c1","room":"c1","kind":"voice","from":"a","to":"b","caller":"a"})"));
  // The missing seconds are read back as 0, so the round trip gives an equal signal.
  EXPECT_EQ(CallSignal::decode(s.encode()), s);
}

TEST(CallSignal, LinesAndInitiator) {
  // The expected lines are Chinese, so the language has to be set before the first one is built.
  l10n::qvApplyLang(l10n::QvLang::zh);
  // Minutes run on past the hour: 65 s is 1:05 and 3600 s is 60:00. At 0 s a hangup reads as
  // unanswered, while a drop still shows its time.
  const struct {
    const char* action;
    int seconds;
    const char* line;
  } cases[] = {
      {"hangup", 65, "通话结束  通话时间 1:05"}, {"hangup", 0, "未接听"}, {"drop", 0, "通话中断  通话时间 0:00"},
      {"drop", 3600, "通话中断  通话时间 60:00"}, {"reject", 0, "已拒绝"},  {"cancel", 0, "已取消"},
      {"timeout", 0, "未接听"},  {"busy", 0, "未接听"},      {"invite", 0, "语音通话"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallSignal::decode(signal(c.action, "c", c.seconds))->line(), QString::fromUtf8(c.line)) << c.action;
  }
  // Without a caller, a reject was started by its receiver; anything else by its sender.
  EXPECT_TRUE(CallSignal::decode(signal("reject", "c"))->outgoingFor(QStringLiteral("b")));
  EXPECT_TRUE(CallSignal::decode(signal("cancel", "c"))->outgoingFor(QStringLiteral("a")));
  // A named caller wins over the guess from sender and receiver, even when it is neither of them.
  EXPECT_TRUE(CallSignal::decode(signal("reject", "c", -1, R"(,"caller":"z")"))->outgoingFor(QStringLiteral("z")));

  const TextMessage hangup = call(QStringLiteral("m"), signal("hangup", "c", 65));
  // The outgoing mark depends on who is looking: a sent this hangup, so a sees it, and an empty
  // user gets the line without it. Text that does not decode is returned unchanged.
  EXPECT_EQ(call_signal::callPreview(hangup, QStringLiteral("a")), QStringLiteral("去电 语音通话 通话结束  通话时间 1:05"));
  EXPECT_EQ(call_signal::callPreview(hangup, QString()), QStringLiteral("语音通话 通话结束  通话时间 1:05"));
  EXPECT_EQ(call_signal::callPreview(call(QStringLiteral("m"), QStringLiteral("{oops")), QStringLiteral("a")),
            QStringLiteral("{oops"));
}

TEST(CallSignal, OneRecordPerCall) {
  // Two calls are in play: c has a hangup, a drop and an invite, and k has a cancel, a reject and
  // a zero-second hangup.
  const TextMessage hangup = call(QStringLiteral("h"), signal("hangup", "c", 65));
  const TextMessage drop = call(QStringLiteral("d"), signal("drop", "c", 64));
  const TextMessage cancel = call(QStringLiteral("x"), signal("cancel", "k"));
  const TextMessage reject = call(QStringLiteral("r"), signal("reject", "k"));
  const TextMessage zeroHangup = call(QStringLiteral("z"), signal("hangup", "k", 0));
  const TextMessage invite = call(QStringLiteral("i"), signal("invite", "c"));
  const TextMessage broken = call(QStringLiteral("b"), QStringLiteral("not json"));

  // The drop stands first and still loses to the hangup, so position alone does not decide which
  // record is kept.
  const QList<TextMessage> both{drop, hangup, invite, broken};
  EXPECT_FALSE(call_signal::isRedundantCall(hangup, both));
  EXPECT_TRUE(call_signal::isRedundantCall(drop, both));
  EXPECT_FALSE(call_signal::isRedundantCall(invite, both));
  EXPECT_FALSE(call_signal::isRedundantCall(broken, both));

  // Ties keep the earlier record; a zero-second hangup still outranks both.
  EXPECT_FALSE(call_signal::isRedundantCall(cancel, {cancel, reject}));
  EXPECT_TRUE(call_signal::isRedundantCall(reject, {cancel, reject}));
  EXPECT_TRUE(call_signal::isRedundantCall(cancel, {cancel, reject, zeroHangup}));

  EXPECT_TRUE(call_signal::isHiddenCall(invite));
  EXPECT_FALSE(call_signal::isHiddenCall(hangup));
  // A call message that cannot be decoded stays visible in the thread.
  EXPECT_FALSE(call_signal::isHiddenCall(broken));
}

TEST(CallSignal, RoomNameAndReply) {
  // The two IDs are put in order before they are joined, so both ends get the same name whichever
  // of them calls.
  EXPECT_EQ(call_signal::callRoomName(QStringLiteral("b7"), QStringLiteral("a9"), 42), QStringLiteral("call-a9-b7-42"));
  EXPECT_EQ(call_signal::callRoomName(QStringLiteral("a9"), QStringLiteral("b7"), 42), QStringLiteral("call-a9-b7-42"));

  // The invite has 30 seconds and no caller, so the checks below show that a reply starts again
  // from 0 and takes the invite's sender as caller, while the video kind is kept.
  const CallSignal invite = *CallSignal::decode(signal("invite", "c", 30, R"(,"kind":"video")"));
  const CallSignal busy = call_signal::callReply(invite, QStringLiteral("busy"), QStringLiteral("b"));
  EXPECT_EQ(busy.action, QStringLiteral("busy"));
  EXPECT_EQ(busy.caller, QStringLiteral("a"));
  EXPECT_EQ(busy.from, QStringLiteral("b"));
  EXPECT_EQ(busy.to, QStringLiteral("a"));
  EXPECT_EQ(busy.seconds, 0);
  EXPECT_TRUE(busy.isVideo());
}

}  // namespace
