// The texts between and under the bubbles: day labels across midnight, clock
// changes and years; service lines; quote labels; delivery ticks of texts
// and call records; and the rows, chips and edited set the pane shares.
#include <cstdlib>
#include <ctime>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/call_signal.h"
#include "conversation/chat_lines.h"
#include "conversation/chat_rows.h"
#include "conversation/conversation_inputs.h"
#include "threads/thread.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"

namespace {

using chat_lines::dayLabel;
using chat_lines::deliveryChecks;

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("peer");

// Local time of the test's zone, as ms.
qint64 at(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch(); }

// Runs the test in a European zone with clock changes, then restores the
// zone the process had.
class InBerlin : public ::testing::Test {
 protected:
  // The old zone is read before TZ is overwritten, and tzset makes the C library take up the new
  // value. The language is fixed too, because the labels depend on it.
  void SetUp() override {
    old_ = qgetenv("TZ");
    hadTz_ = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    // qgetenv returns an empty array both for an unset TZ and for one set to nothing, so the flag
    // decides whether to write the old value back or to remove the variable.
    if (hadTz_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
    l10n::qvApplyLang(std::nullopt);
  }

 private:
  QByteArray old_;
  bool hadTz_ = false;
};

// Each row gives dayLabel a time and a present moment. The expected words go through the same l10n
// calls as the pane's texts, so the test checks which label is chosen and not how it is worded.
TEST_F(InBerlin, DayLabelsFollowTheCalendar) {
  // The zone took: summer and winter time differ.
  ASSERT_EQ(QDateTime(QDate(2024, 3, 30), QTime(12, 0)).offsetFromUtc(), 3600);
  // The offsets are in seconds: 3600 is one hour ahead of UTC, 7200 two. The assertion stops the
  // test if TZ had no effect, since the rows about clock changes would then prove nothing.
  ASSERT_EQ(QDateTime(QDate(2024, 3, 31), QTime(12, 0)).offsetFromUtc(), 7200);
  const QString today = l10n::L(QStringLiteral("今天"));
  const QString yesterday = l10n::L(QStringLiteral("昨天"));
  struct Case {
    const char* what;
    qint64 time;
    qint64 now;
    QString label;
  };
  // Labels follow calendar dates, not elapsed hours: 23:45 on 30 March is only 23 hours 45 minutes
  // before 00:30 on 1 April, yet it is two dates back and gets a date. The flag given to qvDate is
  // true only in the row from another year, and yesterday wins over the year on 1 January. Zero
  // and negative times give an empty label.
  const Case cases[] = {
      {"no time", 0, at(2024, 5, 2, 12, 0), QString()},
      {"negative", -5, at(2024, 5, 2, 12, 0), QString()},
      {"seconds", at(2024, 5, 2, 9, 0) / 1000, at(2024, 5, 2, 12, 0), today},
      {"ms", at(2024, 5, 2, 9, 0), at(2024, 5, 2, 12, 0), today},
      {"five minutes before midnight", at(2024, 5, 1, 23, 57), at(2024, 5, 2, 0, 2), yesterday},
      {"two days back", at(2024, 4, 30, 23, 0), at(2024, 5, 2, 0, 2), l10n::qvDate(QDate(2024, 4, 30), false)},
      // The night the clocks go forward the previous day has 23 hours: a
      // day 24 hours back from half past midnight is the day before it.
      {"after the 23-hour day", at(2024, 3, 31, 12, 0), at(2024, 4, 1, 0, 30), yesterday},
      {"two days before it", at(2024, 3, 30, 23, 45), at(2024, 4, 1, 0, 30), l10n::qvDate(QDate(2024, 3, 30), false)},
      // The 25-hour day: 24 hours back from late evening is still today.
      {"on the 25-hour day", at(2023, 10, 28, 20, 0), at(2023, 10, 29, 23, 30), yesterday},
      {"same date a year ago", at(2023, 5, 2, 12, 0), at(2024, 5, 2, 12, 0), l10n::qvDate(QDate(2023, 5, 2), true)},
      {"new year's eve", at(2023, 12, 31, 23, 59), at(2024, 1, 1, 0, 1), yesterday},
  };
  for (const Case& c : cases) EXPECT_EQ(dayLabel(c.time, c.now), c.label) << c.what;
  // The same moment in seconds and in milliseconds must give one label, so callers may pass either
  // unit.
  EXPECT_EQ(dayLabel(1'700'000'000, at(2024, 1, 1, 0, 0)), dayLabel(1'700'000'000'000, at(2024, 1, 1, 0, 0)));
}

// Dates are compared in full and in local time: 23:59:59 and the midnight one second later are
// different days, while 00:01 and 23:59 of one date are the same.
TEST_F(InBerlin, SameDayComparesLocalDates) {
  // The second argument is in seconds and the first in milliseconds, so each has to be brought to
  // one unit by itself.
  EXPECT_TRUE(chat_lines::sameDay(at(2024, 5, 2, 0, 1), at(2024, 5, 2, 23, 59) / 1000));
  // The same minute on both sides of midnight gets a chip between.
  EXPECT_FALSE(chat_lines::sameDay(at(2024, 5, 1, 23, 59) + 59'000, at(2024, 5, 2, 0, 0)));
  // Local, not UTC: 00:30 in Berlin is the previous day in UTC.
  EXPECT_TRUE(chat_lines::sameDay(at(2024, 5, 2, 0, 30), at(2024, 5, 2, 12, 0)));
  // Day and month agree here and only the year differs, so a comparison by day of the year would
  // fail.
  EXPECT_FALSE(chat_lines::sameDay(at(2024, 5, 2, 12, 0), at(2025, 5, 2, 12, 0)));
}

// The interface is set to English while several stored texts are Chinese, which shows that labels
// are made for the reader and not copied from the message.
TEST(ChatLines, ServiceNoticesAndQuotes) {
  l10n::qvApplyLang(l10n::QvLang::en);
  const QString friends = l10n::L(QStringLiteral("你们现在已经是好友了"));
  TextMessage hello;
  hello.id = QStringLiteral("friend-42");
  hello.serviceKind = QStringLiteral("notice");
  // The text says nothing about friends, so the ID with its friend- prefix is what makes this
  // notice a friend greeting.
  hello.text = QStringLiteral("anything at all");
  EXPECT_EQ(chat_lines::serviceNoticeLabel(hello), friends);
  TextMessage written;
  written.serviceKind = QStringLiteral("notice");
  // This notice has no ID, so it is recognised by its wording, which stands after other words and
  // differs from the phrase used as the label.
  written.text = QStringLiteral("Hi! 你们现在成为了好友");
  EXPECT_EQ(chat_lines::serviceNoticeLabel(written), friends);
  EXPECT_TRUE(home_page::friendHelloText(QStringLiteral("You are now friends")));
  // A single word from the phrase is not enough, or ordinary notices mentioning friends would be
  // replaced by the greeting.
  EXPECT_FALSE(home_page::friendHelloText(QStringLiteral("friends")));

  // An auto-delete notice reads as its own line even when it carries an
  // ID a friend notice would.
  TextMessage ttl;
  ttl.id = QStringLiteral("friend-7");
  ttl.serviceKind = QStringLiteral("ttl");
  ttl.text = QStringLiteral(R"({"days":7,"actor":"Ann"})");
  EXPECT_EQ(chat_lines::serviceNoticeLabel(ttl), zk_style::ttlLine(ttl.text));
  // Spelled out besides the equality above, so the test still fails if the greeting were chosen
  // and both wordings happened to agree.
  EXPECT_NE(chat_lines::serviceNoticeLabel(ttl), friends);
  TextMessage server;
  server.serviceKind = QStringLiteral("notice");
  server.text = QStringLiteral("群公告已更新\nplain line");
  EXPECT_EQ(chat_lines::serviceNoticeLabel(server), l10n::relocalizeService(server.text));

  auto media = [](const char* kind, const char* text) {
    TextMessage m;
    m.mediaKind = QString::fromUtf8(kind);
    m.text = QString::fromUtf8(text);
    return m;
  };
  // Media quotes are a label plus the caption, trimmed and joined by one space: "  hi " becomes "
  // hi" after the label, and a caption of nothing but a line break counts as empty and adds no
  // space. Plain text is left as it is, outer spaces included.
  const std::pair<TextMessage, QString> quotes[] = {
      {media("image", ""), l10n::L(QStringLiteral("[图片]"))},
      {media("image", "  hi "), l10n::L(QStringLiteral("[图片]")) + QStringLiteral(" hi")},
      {media("voice", ""), l10n::L(QStringLiteral("[语音]"))},
      {media("video", "\n"), l10n::L(QStringLiteral("[视频]"))},
      {media("file", "report"), l10n::L(QStringLiteral("[文件]")) + QStringLiteral(" report")},
      {media("", "  plain  "), QStringLiteral("  plain  ")},
      // A shared post quotes as its label in the reader's language, not
      // the sender's stored text.
      {[] {
         TextMessage m;
         m.text = QStringLiteral("[朋友圈] Ann：[视频]");
         m.card = QStringLiteral(R"({"type":"moment","userID":"a","name":"Ann","media":"video"})");
         return m;
       }(),
       l10n::L(QStringLiteral("[朋友圈] %s：%s"), QStringLiteral("Ann"), l10n::L(QStringLiteral("[视频]")))},
  };
  for (const auto& [m, label] : quotes) EXPECT_EQ(chat_lines::quoteLabel(m), label) << m.mediaKind.toStdString();
  // Only the failed state has words; connecting and online give an empty string.
  EXPECT_EQ(chat_lines::linkLabel(LinkState::failed), l10n::L(QStringLiteral("网络连接异常")));
  EXPECT_EQ(chat_lines::linkLabel(LinkState::connecting), QString());
  EXPECT_EQ(chat_lines::linkLabel(LinkState::online), QString());
  l10n::qvApplyLang(std::nullopt);
}

// Builds a message between the two sides: what kMe sends goes to kPeer, and what anyone else sends
// goes to kMe. A seq of 0 is used for messages that have no number yet.
TextMessage text(const QString& id, const QString& from, qint64 seq) {
  TextMessage m;
  m.id = id;
  m.sendID = from;
  m.recvID = from == kMe ? kPeer : kMe;
  m.text = QStringLiteral("hi");
  m.seq = seq;
  return m;
}

// Builds a call record on top of text(), with the encoded signal as its text. The sender of the
// closing signal need not be the one who placed the call, so caller is given separately where the
// test needs it.
TextMessage call(const QString& id, const QString& from, const char* action, qint64 seq, qint64 seconds = 0,
                 const QString& caller = {}) {
  CallSignal s;
  s.action = QString::fromUtf8(action);
  s.callID = QStringLiteral("c-") + id;
  s.from = from;
  s.to = from == kMe ? kPeer : kMe;
  s.caller = caller;
  s.seconds = seconds;
  TextMessage m = text(id, from, seq);
  m.serviceKind = QStringLiteral("call");
  m.text = s.encode();
  return m;
}

// Checks the ticks of single messages first, then the mark of a whole list row. Ticks are 0 for
// none, 1 for sent and 2 for read; a row adds -1 for pending and -2 for failed.
TEST(ChatLines, DeliveryChecks) {
  TextMessage read = text(QStringLiteral("r"), kMe, 10);
  read.isRead = true;
  // With a seq of 0 this message lies below both the reader's 99 and the peer's 11, so a bare
  // comparison would call it read. It must stay at one tick.
  TextMessage pending = text(QStringLiteral("p"), kMe, 0);
  pending.localStatus = QStringLiteral("pending");
  TextMessage notice = text(QStringLiteral("n"), kMe, 10);
  notice.serviceKind = QStringLiteral("notice");
  // Seq 10 is the mark the others are measured against: a peer text at 11 shows the peer got past
  // it, one at 9 shows nothing.
  const TextMessage mine10 = text(QStringLiteral("m"), kMe, 10);
  const TextMessage peer11 = text(QStringLiteral("a"), kPeer, 11);
  const TextMessage peer9 = text(QStringLiteral("b"), kPeer, 9);
  const TextMessage peerCall11 = call(QStringLiteral("pc"), kPeer, "hangup", 11, 30);
  TextMessage peerHello = text(QStringLiteral("friend-1"), kPeer, 11);
  peerHello.serviceKind = QStringLiteral("notice");
  // Differs from peerHello only in its ID. The friend greeting lifts a timed-out call to two
  // ticks, while this plain notice leaves it at one.
  TextMessage peerNotice = text(QStringLiteral("x"), kPeer, 11);
  peerNotice.serviceKind = QStringLiteral("notice");

  struct Case {
    const char* what;
    TextMessage message;
    qint64 seenSeq;
    QList<TextMessage> thread;
    int checks;
  };
  const Case cases[] = {
      {"peer's message", peer11, 0, {}, 0},
      {"own service line", notice, 0, {}, 0},
      {"read flag", read, 0, {}, 2},
      {"not numbered yet", pending, 99, {peer11}, 1},
      {"sent, nobody further", mine10, 0, {mine10, peer9}, 1},
      {"group reader reached it", mine10, 10, {}, 2},
      {"group reader short of it", mine10, 9, {}, 1},
      {"peer replied", mine10, 0, {mine10, peer11}, 2},
      {"own later message proves nothing", mine10, 0, {mine10, text(QStringLiteral("m2"), kMe, 12)}, 1},
      {"peer's call does not count for texts", mine10, 0, {mine10, peerCall11}, 1},
      {"peer's notice does not count for texts", mine10, 0, {mine10, peerHello}, 1},
      // Call records: I started them, or they carry no ticks.
      {"rejected by the peer", call(QStringLiteral("c1"), kPeer, "reject", 10), 0, {}, 2},
      {"peer's own call", call(QStringLiteral("c2"), kMe, "hangup", 10, 60, kPeer), 0, {}, 0},
      {"talked", call(QStringLiteral("c3"), kMe, "hangup", 10, 5), 0, {}, 2},
      {"dropped after talking", call(QStringLiteral("c4"), kMe, "drop", 10, 1), 0, {}, 2},
      {"hung up unanswered", call(QStringLiteral("c5"), kMe, "hangup", 10), 0, {}, 1},
      {"timed out", call(QStringLiteral("c6"), kMe, "timeout", 10), 0, {}, 1},
      {"timed out, then the peer wrote", call(QStringLiteral("c7"), kMe, "timeout", 10), 0, {peer11}, 2},
      {"timed out, then the peer called", call(QStringLiteral("c8"), kMe, "timeout", 10), 0, {peerCall11}, 2},
      {"timed out, then friends", call(QStringLiteral("c9"), kMe, "timeout", 10), 0, {peerHello}, 2},
      {"timed out, a peer notice", call(QStringLiteral("ca"), kMe, "timeout", 10), 0, {peerNotice}, 1},
      {"cancelled, a group reader reached it", call(QStringLiteral("cb"), kMe, "cancel", 10), 10, {}, 2},
      {"ringing is no record", call(QStringLiteral("cc"), kMe, "invite", 10), 99, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(deliveryChecks(c.message, c.seenSeq, kMe, c.thread), c.checks) << c.what;

  // A list row's mark: its newest message past carriers and unended calls.
  auto row = [&](QList<TextMessage> messages, bool group = false, qint64 seen = 0) {
    // A direct thread takes the peer's ID as its own, while a group gets an ID that belongs to
    // neither side.
    Thread t(group ? QStringLiteral("g") : kPeer, group, QStringLiteral("t"));
    t.messages = std::move(messages);
    return chat_lines::outgoingChecks(t, seen, kMe);
  };
  TextMessage failed = text(QStringLiteral("f"), kMe, 0);
  failed.localStatus = QStringLiteral("failed");
  TextMessage waiting = text(QStringLiteral("w"), kMe, 0);
  waiting.localStatus = QStringLiteral("pending");
  TextMessage reaction = text(QStringLiteral("r"), kPeer, 12);
  reaction.serviceKind = QStringLiteral("react");
  reaction.text = QStringLiteral(R"({"target":"m1","emoji":"👍"})");
  // The ringing call is passed over and mine10 below it gives 1, while the ended call of 5 seconds
  // is itself the newest entry and gives 2. A reader at seq 10 lifts the mark in a group, but the
  // same number is ignored in a direct thread.
  const struct {
    const char* what;
    int mark;
    int expected;
  } rows[] = {
      {"nothing", row({}), 0},
      {"mine failed", row({peer9, failed}), -2},
      {"mine pending", row({peer9, waiting}), -1},
      {"the peer's last", row({mine10, peer11}), 0},
      {"a reaction skipped: the peer wrote last", row({mine10, peer11, reaction}), 0},
      {"a ringing call skipped", row({mine10, call(QStringLiteral("cd"), kMe, "invite", 12)}), 1},
      {"an ended call counts", row({mine10, call(QStringLiteral("ce"), kMe, "hangup", 12, 5)}), 2},
      {"a group's reader reached mine", row({mine10}, true, 10), 2},
      {"a direct thread ignores group readers", row({mine10}, false, 10), 1},
  };
  for (const auto& r : rows) EXPECT_EQ(r.mark, r.expected) << r.what;

  EXPECT_EQ(chat_lines::maxSeenSeq({}), 0);
  // The largest value stands in the middle, so taking the first or the last entry would fail.
  EXPECT_EQ(chat_lines::maxSeenSeq({Seen{QStringLiteral("a"), {}, {}, 4}, Seen{QStringLiteral("b"), {}, {}, 12},
                                    Seen{QStringLiteral("c"), {}, {}, 7}}),
            12);
}

// A carrier is a message whose payload acts on another one. All of them share the ID "k" and have
// no seq, so one that slipped into the rows would show up in the ID lists below.
TextMessage carrier(const char* kind, const QString& from, const QString& textOf) {
  TextMessage m = text(QStringLiteral("k"), from, 0);
  m.serviceKind = QString::fromUtf8(kind);
  m.text = textOf;
  return m;
}

// The default target is the ID that the chips helper looks up. Both values go into one arg call,
// which fills the places in a single pass, so a percent sign in the first is not taken for a
// place.
TextMessage react(const QString& from, const char* emoji, const char* target = "t") {
  return carrier("react", from,
                 QStringLiteral(R"({"target":"%1","emoji":"%2"})").arg(QString::fromUtf8(target), QString::fromUtf8(emoji)));
}

// Runs the three functions that turn a raw thread into what is shown: the reaction index, the set
// of edited messages and the visible rows.
TEST(ChatRows, ChipsEditsAndRows) {
  const QString a = QStringLiteral("a");
  const QString b = QStringLiteral("b");
  // Only a has a face. For b the chip has to fall back to the ID as name and an empty picture
  // address.
  const QHash<QString, Face> faces{{a, Face{QStringLiteral("Ann"), QStringLiteral("https://f/a")}}};
  auto chips = [&](QList<TextMessage> thread, bool allowed = true) {
    // The viewer is b, so mine is true only on chips b reacted with. value() returns an empty list
    // for an absent key too, so this helper cannot tell a withdrawn reaction from none at all.
    return chat_rows::indexReactions(thread, allowed, b, faces).value(QStringLiteral("t"));
  };
  // A changed emoji keeps its reactor's place.
  QList<ReactionChip> got = chips({react(a, "👍"), react(b, "👍"), react(a, "❤️")});
  // Traced: a and b share one emoji, then a switches to the heart. a reacted first and keeps that
  // place, so the heart chip leads and the thumb is left with b alone.
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].emoji, QStringLiteral("❤️"));
  EXPECT_EQ(got[0].people, (QList<ReactionChip::Person>{{QStringLiteral("https://f/a"), QStringLiteral("Ann")}}));
  EXPECT_FALSE(got[0].mine);
  EXPECT_EQ(got[1].emoji, QStringLiteral("👍"));
  EXPECT_EQ(got[1].people, (QList<ReactionChip::Person>{{QString(), b}}));
  EXPECT_TRUE(got[1].mine);
  // The same emoji twice withdraws; the target keeps an empty list.
  const auto twice = chat_rows::indexReactions({react(a, "👍"), react(a, "👍")}, true, b, faces);
  // Looks at the index itself, because the key must survive with an empty list after the
  // withdrawal.
  ASSERT_TRUE(twice.contains(QStringLiteral("t")));
  EXPECT_TRUE(twice.value(QStringLiteral("t")).isEmpty());
  got = chips({react(a, "👍"), react(b, "😂"), react(a, "👍"), react(a, "👍")});
  // Here a reacts, withdraws and reacts again. The withdrawal gives up the first place, so the new
  // thumb comes after the reaction b made in between.
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0].emoji, QStringLiteral("😂"));
  EXPECT_EQ(got[1].emoji, QStringLiteral("👍"));
  EXPECT_TRUE(chips({react(a, "👍")}, false).isEmpty());
  // A payload with no emoji or with an empty target is dropped and leaves no key behind, so the
  // whole index is empty.
  EXPECT_TRUE(chat_rows::indexReactions({carrier("react", a, QStringLiteral(R"({"target":"t"})")),
                                         carrier("react", a, QStringLiteral(R"({"target":"","emoji":"x"})"))},
                                        true, b, faces)
                  .isEmpty());

  TextMessage own = text(QStringLiteral("t"), a, 1);
  // Neither edit counts: the first comes from b although a wrote the message, and the second
  // cannot be parsed.
  const QList<TextMessage> thread = {
      own,
      carrier("edit", b, QStringLiteral(R"({"target":"t","text":"admin"})")),
      carrier("edit", a, QStringLiteral("not json")),
  };
  EXPECT_TRUE(chat_rows::indexEdited(thread).isEmpty());
  // An edit by the author marks the message even without a new text, since the set needs only the
  // target.
  EXPECT_EQ(chat_rows::indexEdited(thread + QList<TextMessage>{carrier("edit", a, QStringLiteral(R"({"target":"t"})"))}),
            QSet<QString>{QStringLiteral("t")});

  // Rows: carriers, ringing and an outranked call end are no rows; the
  // window bounds rows by seq unless the search is open.
  QList<TextMessage> chat = {text(QStringLiteral("1"), a, 1), react(a, "👍"), call(QStringLiteral("r"), a, "invite", 2),
                             text(QStringLiteral("3"), b, 3), carrier("hide", a, QStringLiteral("{}")),
                             text(QStringLiteral("5"), a, 5)};
  // Reduces rows to their IDs, so that one comparison covers both which rows are left and their
  // order.
  auto ids = [](const QList<TextMessage>& rows) {
    QStringList out;
    for (const TextMessage& m : rows) out << m.id;
    return out;
  };
  EXPECT_EQ(ids(chat_rows::windowed(chat, std::nullopt, std::nullopt, false)),
            (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5")}));
  // Of seqs 1, 3 and 5 only 3 lies between 2 and 4. With the last argument true the same bounds
  // are ignored and all three rows return.
  EXPECT_EQ(ids(chat_rows::windowed(chat, 2, 4, false)), (QStringList{QStringLiteral("3")}));
  EXPECT_EQ(ids(chat_rows::windowed(chat, 2, 4, true)).size(), 3);
}

}  // namespace
