// The message list's rows: what each message shows, the taps and clicks
// it answers, the voice views and the viewport's laziness.
#include <chrono>

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "conversation/chat_bubbles.h"
#include "conversation/conversation.h"
#include "conversation/message_rows.h"
#include "conversation/voice_views.h"
#include "core/endpoints.h"
#include "core/group_notice.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "media/voice_playback.h"
#include "rows_fixture.h"
#include "tests/core/run_task.h"

using namespace std::chrono_literals;
using namespace rows_test;
using l10n::L;
using message_rows::Body;

namespace {

// ----------------------------------------------------------- row rules

TEST(RowRules, QuoteStampsAndForwardedQuotes) {
  // The only message that can be found by id, so "q1" resolves to its text while "gone" counts as
  // deleted.
  const QList<TextMessage> thread = {message("q1", "ann", "g", "hello", 1)};
  struct Case {
    QString quoteID, quoteName, quoteText, want;
  };
  // The id's form decides first: "ann:42" and a well-formed channel id give a link wording though
  // neither is in the thread, while the malformed "chp:bad:7" falls through to the deleted
  // wording. With no id, the official notice's name and text give the details wording, and other
  // quote text is shown as it was stored.
  const QList<Case> cases = {
      {"ann:42", "Ann", "x", L("查看详情")},
      {"", L("官方公告"), L("查看详情"), L("查看详情")},
      {"chp:ch-0123456789ab:7", "Daily", "x", L("查看频道")},
      {"chp:bad:7", "Daily", "x", L("原消息已删除")},
      {"", "", "", ""},
      {"gone", "Ann", "old words", L("原消息已删除")},
      {"q1", "Ann", "hello", "hello"},
      {"", "Ann", "pasted quote", "pasted quote"},
  };
  for (const Case& c : cases) {
    TextMessage m = message("m", "me", "g", "reply", 2);
    m.quoteMsgID = c.quoteID;
    m.quoteName = c.quoteName;
    m.quoteText = c.quoteText;
    EXPECT_EQ(message_rows::quoteStamp(m, thread), c.want) << c.quoteID.toStdString();
  }
  TextMessage fwd = message("f", "bo", "g", "x", 3);
  // The stored prefix is fixed text while the shown one goes through L(), so the name has to be
  // cut out and joined again; its trailing space is lost on the way, and the sender's label is put
  // in front.
  fwd.quoteName = QStringLiteral("转发自 Lena ");
  const auto label = [](const QString&) { return QStringLiteral("Bo"); };
  EXPECT_EQ(message_rows::shownQuote(fwd, label), QStringLiteral("Bo：") + L("转发自 ") + QStringLiteral("Lena"));
  // With nothing but spaces after the prefix there is no name to show, so the stored text comes
  // back untouched and without the sender's label.
  fwd.quoteName = QStringLiteral("转发自   ");
  EXPECT_EQ(message_rows::shownQuote(fwd, label), QStringLiteral("转发自   "));
}

TEST(RowRules, AlbumsFoldAtTheirFirstItemEvenWhenSplit) {
  // The index doubles as the message number and as the offset in milliseconds, which keeps the
  // items in order on both counts.
  auto item = [](const QString& id, int index) {
    TextMessage m = message(id, "ann", "g", "", index, kDay + index);
    m.mediaKind = QStringLiteral("image");
    m.mediaAlbumID = QStringLiteral("al");
    return m;
  };
  // The text stands at index 1, between the first and second album items, so folding has to go by
  // the album id and not by neighbouring rows.
  const QList<TextMessage> shown = {item("a1", 1), message("t", "bo", "g", "between", 2, kDay + 2), item("a2", 3),
                                    item("a3", 4)};
  Recorded r;
  ConversationInputs in = groupInputs(&r);
  in.messages = shown;
  // facts() is asked about one index at a time but reads the whole list: the first item gathers
  // all three pictures, and the later ones, at indexes 2 and 3, find they are not first and turn
  // into empty bodies.
  const auto first = message_rows::facts(shown, 0, in, {});
  EXPECT_EQ(first.body, Body::visual);
  ASSERT_EQ(first.albumItems.size(), 3);
  EXPECT_EQ(first.albumItems[2].id, QStringLiteral("a3"));
  EXPECT_EQ(message_rows::facts(shown, 2, in, {}).body, Body::empty);
  EXPECT_EQ(message_rows::facts(shown, 3, in, {}).body, Body::empty);
  EXPECT_EQ(message_rows::facts(shown, 1, in, {}).body, Body::text);
}

TEST(RowRules, ForwardedGroupMessageKeepsItsAvatarButNoSenderLine) {
  Recorded r;
  ConversationInputs in = groupInputs(&r);
  TextMessage m = message("f", "ann", "g", "x", 1);
  // Setting quoteName in the forward's wording, with no quoted id, is what makes facts() report
  // the message as forwarded.
  m.quoteName = L("转发自 %s", "Lena");
  const auto f = message_rows::facts({m}, 0, in, {});
  EXPECT_TRUE(f.forwarded);
  EXPECT_TRUE(f.withAvatar);
  EXPECT_EQ(f.shownSender, QString());
  EXPECT_EQ(f.role, QString());
  // The same sender without the forward mark, to show that the name and the role are there to be
  // had and that the forward is what withholds them.
  const auto plain = message_rows::facts({message("p", "ann", "g", "x", 1)}, 0, in, {});
  EXPECT_EQ(plain.shownSender, QStringLiteral("Ann"));
  EXPECT_EQ(plain.role, QStringLiteral("管理员"));
}

TEST(RowRules, DaysSidesAvatarsAndMarks) {
  Recorded r;
  ConversationInputs in = groupInputs(&r);
  const qint64 day = 86'400'000;
  // A call that Ann started, whose record I wrote, stands on Ann's side.
  TextMessage call = callRecord("c", "hangup", "voice", 3, "me", kDay + 1000);
  // `from` is me but `caller` is Ann, and the row has to follow `caller`. The text that
  // callRecord() wrote is replaced, since the two differ here.
  call.text = [] {
    CallSignal s;
    s.action = "hangup";
    s.callID = "x";
    s.from = "me";
    s.to = "ann";
    s.caller = "ann";
    s.seconds = 3;
    return s.encode();
  }();
  TextMessage failed = message("f", "me", "g", "x", 0, kDay + 2000);
  failed.localStatus = "failed";
  // The checks below go by position: 0 Ann's text, 1 the call, 2 the failed message, 3 Ann's text
  // exactly one day later, 4 the invitation a millisecond after that.
  const QList<TextMessage> shown = {message("a", "ann", "g", "x", 1, kDay), call, failed,
                                    message("b", "ann", "g", "next day", 2, kDay + day),
                                    invite("i", "ann", cardText("g9", "Hike", 4, false), kDay + day + 1)};
  in.messages = shown;
  // One selected id is enough to put the whole pane in selection mode, which is why the invitation
  // at index 4 may not be opened below.
  in.selected = {QStringLiteral("a")};
  message_rows::PaneFacts pane;
  pane.jumpedID = "b";
  pane.dusting = {"a"};
  // Set to the very time stamp of row 3, which pins the edge: a message stamped exactly at the
  // opening counts as arriving, one from the day before does not.
  pane.openedAt = kDay + day;
  QList<message_rows::RowFacts> f;
  for (int i = 0; i < shown.size(); ++i) f << message_rows::facts(shown, i, in, pane);
  // A date chip goes to the first row of a day. Rows 1 and 2 are one and two seconds after row 0
  // and share its chip, row 3 starts the next day, and row 4 belongs to that one.
  EXPECT_EQ((QList<bool>{f[0].dateChip, f[1].dateChip, f[2].dateChip, f[3].dateChip, f[4].dateChip}),
            (QList<bool>{true, false, false, true, false}));
  EXPECT_EQ(f[1].body, Body::call);
  EXPECT_FALSE(f[1].mine);
  EXPECT_FALSE(f[1].withAvatar);  // a service message
  EXPECT_TRUE(f[2].mine);
  EXPECT_FALSE(f[2].withAvatar);
  EXPECT_TRUE(f[0].withAvatar);
  EXPECT_FALSE(f[4].withAvatar);  // an invitation
  // Calls, failed messages and invitations cannot be picked, which leaves the two plain texts.
  EXPECT_EQ((QList<bool>{f[0].selectable, f[1].selectable, f[2].selectable, f[3].selectable, f[4].selectable}),
            (QList<bool>{true, false, false, true, false}));
  EXPECT_TRUE(f[0].selected);
  EXPECT_TRUE(f[0].hidden);
  EXPECT_TRUE(f[3].highlighted);
  EXPECT_EQ((QList<bool>{f[0].arrives, f[3].arrives}), (QList<bool>{false, true}));
  EXPECT_FALSE(f[4].mayOpen);  // nothing opens while selecting
  // Retrying stays possible in selection mode, unlike opening.
  EXPECT_TRUE(f[2].mayRetry);
}

TEST(RowRules, CallRecordsAndInvitationWording) {
  struct Call {
    QString action, kind;
    qint64 seconds;
    bool missed;
    QString line;
  };
  // A hangup counts as missed when no seconds were talked, so the same action appears twice with
  // opposite results. A rejected call is missed too, but a cancelled one is not. 65 seconds read
  // as 1:05, with the seconds padded to two digits.
  const QList<Call> calls = {
      {"hangup", "voice", 0, true, L("未接听")},
      {"hangup", "voice", 65, false, L("通话结束  通话时间 %s", "1:05")},
      {"cancel", "voice", 0, false, L("已取消")},
      {"timeout", "video", 0, true, L("未接听")},
      {"reject", "voice", 0, true, L("已拒绝")},
  };
  for (const Call& c : calls) {
    CallSignal s;
    s.action = c.action;
    s.kind = c.kind;
    s.seconds = c.seconds;
    EXPECT_EQ(message_rows::missedCall(s), c.missed) << c.action.toStdString();
    EXPECT_EQ(s.line(), c.line);
  }

  using Icon = message_rows::InviteFace::Icon;
  struct Invite {
    std::optional<GroupCard> card;
    bool sentByMe, joined;
    qint64 members;
    QString header, subtitle, button;
    bool muted;
    Icon icon;
  };
  const auto pub = GroupCard::from(cardText("g1", "Hike", 3, true));
  const auto priv = GroupCard::from(cardText("g1", "Hike", 0, false));
  // Without a card, a member count of 0 leaves the subtitle at the plain group wording, and 5
  // shows the count. With a card, the kind of group comes first and the count follows even when it
  // is 0. The sender of a private invitation gets a muted waiting button, while the sender of a
  // public one can still join.
  const QList<Invite> invites = {
      {std::nullopt, false, false, 0, L("邀请你加入群聊"), L("群聊"), L("加入"), false, Icon::none},
      {std::nullopt, true, false, 5, L("进群邀请"), L("%s 位成员", 5), L("等待对方确认"), true, Icon::none},
      {priv, true, false, 0, L("私有群邀请"), L("私有群") + " · " + L("%s 位成员", 0), L("等待对方加入"), true,
       Icon::lock},
      {pub, true, false, 3, L("公开群"), L("公开群") + " · " + L("%s 位成员", 3), L("加入群聊"), false, Icon::group},
      {priv, false, true, 2, L("邀请你加入私有群"), L("私有群") + " · " + L("%s 位成员", 2), L("已加入，点开查看"),
       true, Icon::lock},
  };
  for (const Invite& c : invites) {
    // The count shown is the argument, not the card's own: the private card was made with 0
    // members, yet the last case shows 2. The name is an argument as well, so the empty one gives
    // the general group wording even though both cards say "Hike".
    const auto f = message_rows::inviteFace("", c.members, c.sentByMe, c.joined, c.card);
    EXPECT_EQ(f.header, c.header);
    EXPECT_EQ(f.subtitle, c.subtitle);
    EXPECT_EQ(f.button, c.button);
    EXPECT_EQ(f.muted, c.muted) << c.button.toStdString();
    EXPECT_EQ(f.icon, c.icon);
    EXPECT_EQ(f.name, L("群聊"));
  }
}

TEST(RowRules, DoubleClickByTheEventsTimeStamps) {
  struct Case {
    const char* what;
    quint64 gapMs;
    double dx;
    bool primary;
    bool doubled;
  };
  // Both limits are exclusive: a gap of 300 ms or a distance of 100 is already too much. Each case
  // changes one condition and keeps the others well inside, so a failure points at the limit that
  // moved.
  const QList<Case> cases = {
      {"299 ms", 299, 0, true, true},    {"300 ms", 300, 0, true, false}, {"99 px", 10, 99, true, true},
      {"100 px", 10, 100, true, false},  {"secondary", 10, 0, false, false},
  };
  for (const Case& c : cases) {
    // A new tracker for each case, since it remembers the last press and would otherwise pair it
    // with the next case's first one.
    message_rows::ClickTracker t;
    EXPECT_FALSE(t.press("m", 1000, {10, 10}, true));
    EXPECT_EQ(t.press("m", 1000 + c.gapMs, {10 + c.dx, 10}, c.primary), c.doubled) << c.what;
  }
  // The tracker forgets its press once it has reported a double click. Without that, the presses
  // at 50, 100 and 150 would give two double clicks in a row, and so two replies from three quick
  // clicks.
  message_rows::ClickTracker t;
  EXPECT_FALSE(t.press("a", 0, {0, 0}, true));
  EXPECT_FALSE(t.press("b", 50, {0, 0}, true));  // another message starts anew
  EXPECT_TRUE(t.press("b", 100, {0, 0}, true));
  EXPECT_FALSE(t.press("b", 150, {0, 0}, true));  // a third click starts anew
  EXPECT_TRUE(t.press("b", 200, {0, 0}, true));
}

TEST(RowRules, VoiceLengthsWaveSlotsRingsAndChips) {
  // The width grows in a straight line from 148 at one second to 208 at sixty and is held at both
  // ends. 30 seconds give 148 + 60 × 29 / 59, about 177.5; 75 seconds stop at 208.
  EXPECT_EQ(message_rows::voiceBarWidth(0), 148);
  EXPECT_NEAR(message_rows::voiceBarWidth(30), 148 + 60.0 * 29 / 59, 1e-9);
  EXPECT_EQ(message_rows::voiceBarWidth(75), 208);
  // Two formats on purpose: the bubble pads the minutes to two digits, the draft bar does not, so
  // 75 seconds are 01:15 in one and 1:15 in the other.
  EXPECT_EQ(message_rows::voiceLength(0), QStringLiteral("00:00"));
  EXPECT_EQ(message_rows::voiceLength(75), QStringLiteral("01:15"));
  EXPECT_EQ(message_rows::draftLength(75), QStringLiteral("1:15"));
  EXPECT_EQ(message_rows::draftLength(7), QStringLiteral("0:07"));
  int played = 0;
  // Counts the slots drawn as played at half progress. Together with slot 17 being played at 1.0,
  // this guards both the middle and the far end of the wave against slips by one.
  for (int i = 0; i < message_rows::kWaveSlots; ++i) played += message_rows::slotPlayed(i, 0.5) ? 1 : 0;
  EXPECT_EQ(played, 9);
  EXPECT_TRUE(message_rows::slotPlayed(17, 1.0));
  // A playing bar may shrink to a quarter of its height but must not vanish or outgrow its slot,
  // whatever its index.
  for (int i = 0; i < message_rows::kWaveSlots; ++i) {
    const double f = message_rows::barFactor(i, true, 0.3);
    EXPECT_GE(f, 0.25);
    EXPECT_LE(f, 1.0);
  }
  // At the start the rings are already spread out: ring 0 sits at the inner radius of 40, and ring
  // 1 has covered a third of the 92 it can grow, about 70.67.
  const auto rings = message_rows::micRings(0);
  EXPECT_DOUBLE_EQ(rings[0].radius, 40);
  EXPECT_DOUBLE_EQ(rings[0].stroke, 14);
  EXPECT_NEAR(rings[1].radius, 40 + 92.0 / 3, 1e-9);

  ReactionChip chip;
  // Four faces fit in a chip, so six people leave "+2". With exactly four the overflow is an empty
  // string and not "+0".
  for (int i = 0; i < 6; ++i) chip.people << ReactionChip::Person{{}, QString::number(i)};
  EXPECT_EQ(message_rows::chipOverflow(chip), QStringLiteral("+2"));
  chip.people.resize(4);
  EXPECT_EQ(message_rows::chipOverflow(chip), QString());
  ConversationInputs in;
  // A burst names its message and emoji, joined by a bar. The key of that one chip carries the
  // burst's time and so changes with each burst, while other chips keep a 0 and their key.
  in.reactionBurst = QStringLiteral("m|👍");
  in.reactionBurstAt = 5000;
  EXPECT_EQ(message_rows::chipKey(in, "m", "👍"), QStringLiteral("chip-👍-5000"));
  EXPECT_EQ(message_rows::chipKey(in, "m", "❤"), QStringLiteral("chip-❤-0"));
  // The burst lasts 1500 ms with the end left out: 6499 is 1499 ms after 5000 and still inside,
  // 6500 is not.
  EXPECT_TRUE(message_rows::chipBurst(in, "m", "👍", 6499));
  EXPECT_FALSE(message_rows::chipBurst(in, "m", "👍", 6500));
}

// The stand-in painter, telling what the media bubble asked of it.
class SpyForeign : public PlainForeignBubbles {
 public:
  // Records the arguments and then hands back the base class's size, so the bubble lays out as it
  // would without the spy. Each call overwrites the last record, so it has to be read before the
  // next bubble is built.
  QSizeF measure(const Args& args, double maxWidth) const override {
    asked = args;
    return PlainForeignBubbles::measure(args, maxWidth);
  }
  // Mutable because measure() is const in the interface and still has to note what it was given.
  mutable Args asked;
};

TEST(MediaBubbles, WidthLimitsCaptionsAndTheStampRow) {
  const QvThemeRef theme = app_theme::currentTheme();
  SpyForeign spy;
  TextMessage file = message("f", "ann", "g", "", 1);
  file.mediaKind = "archive";  // any kind but image, video and voice is a file
  file.mediaName = "notes.zip";
  MediaBubbleArgs a;
  a.message = file;
  a.time = "10:00";
  a.foreign = &spy;
  struct Case {
    double window;
    bool avatar;
    double textWidth;
  };
  // The text width follows the window only up to a limit: at 460 it is 282 with or without an
  // avatar, while the narrower windows of 300 and 150 give 146 and 120.
  for (const Case& c : {Case{150, false, 120}, Case{460, false, 282}, Case{460, true, 282}, Case{300, true, 146}}) {
    a.withAvatar = c.avatar;
    // The bubble itself is dropped; building it is what makes the spy's measure() run.
    mediaBubble(a, theme, c.window);
    EXPECT_EQ(spy.asked.kind, ForeignBubbles::Kind::file);
    EXPECT_DOUBLE_EQ(spy.asked.textWidth, c.textWidth) << c.window << " " << c.avatar;
  }
  // A caption of spaces is not shown; a real one adds its lines.
  a.withAvatar = false;
  // The height without any caption is the yardstick for the next two checks: a blank caption has
  // to match it exactly, a real one has to exceed it.
  const double bare = mediaBubble(a, theme, 460)->box().height();
  a.message.text = "   ";
  EXPECT_DOUBLE_EQ(mediaBubble(a, theme, 460)->box().height(), bare);
  a.message.text = "the caption";
  EXPECT_GT(mediaBubble(a, theme, 460)->box().height(), bare);

  // Voice keeps to 280 and has no stamp row of its own below the body.
  TextMessage voice = message("v", "ann", "g", "", 2);
  voice.mediaKind = "voice";
  voice.mediaSeconds = 75;
  // Only the message changes; the time stays set, so the low height below shows that the stamp
  // takes no line of its own even though there is one to show.
  a.message = voice;
  // A window of 900 leaves plenty of room, so the 280 comes from the voice limit and not from the
  // window.
  const auto box = mediaBubble(a, theme, 900);
  EXPECT_LE(box->box().width(), 280);
  EXPECT_LT(box->box().height(), 70);
}

// ------------------------------------------------------------- viewport

QList<TextMessage> manyRows(int n, const QString& prefix = QStringLiteral("m"), qint64 base = kDay) {
  // Row i gets number i + 1 and a time i seconds after base. Every third row is mine, and the text
  // repeats one to four times, so sides and lengths vary. The prefix keeps the ids of two pages
  // apart when they are joined into one thread.
  QList<TextMessage> out;
  for (int i = 0; i < n; ++i) {
    const QString from = i % 3 == 0 ? QStringLiteral("me") : QStringLiteral("ann");
    out << message(prefix + QString::number(i), from, "g", QStringLiteral("line %1 ").arg(i).repeated(1 + i % 4), i + 1,
                   base + i * 1000);
  }
  return out;
}

TEST(MessageViewport, TenThousandRowsLayOutOnlyWhatIsInView) {
  FakeClock clock;
  ListHost h(clock);
  h.set(manyRows(10000));
  h.show();
  // Counted now and compared after scrolling: rows are painted and have no widgets of their own,
  // so both counts must stay the same however many rows pass by.
  const int children = static_cast<int>(h.list.viewport()->children().size());
  const int listChildren = static_cast<int>(h.list.children().size());
  const QList<int> placed = h.list.placedRows();
  ASSERT_FALSE(placed.isEmpty());
  EXPECT_EQ(placed.last(), 9999);  // the newest row sits at the bottom
  // The upper bound is far below 10,000 and leaves room for some rows measured beyond the view.
  // The lower one makes sure that layouts are being counted at all.
  EXPECT_LT(h.list.layoutCount(), 60);
  EXPECT_GT(h.list.layoutCount(), 5);

  // Scrolling up through a few thousand pixels lays out only what passes by.
  h.list.resetLayoutCount();
  // 50 steps of 100 pixels, with a repaint after each one so that the rows passing by really are
  // placed. One jump of 5000 would skip most of them and prove less. A positive amount moves
  // towards older rows.
  for (int i = 0; i < 50; ++i) {
    h.list.scrollBy(100);
    h.list.viewport()->repaint();
  }
  const QList<int> later = h.list.placedRows();
  EXPECT_LT(later.last(), 9999);
  EXPECT_LT(h.list.layoutCount(), 300);
  EXPECT_EQ(h.list.viewport()->children().size(), children);
  EXPECT_EQ(h.list.children().size(), listChildren);

  // The scroll bar's end brings back the newest row.
  h.list.verticalScrollBar()->setValue(h.list.verticalScrollBar()->maximum());
  EXPECT_EQ(h.list.placedRows().last(), 9999);
}

TEST(MessageViewport, APageLandingAboveNeverMovesWhatTheReaderSees) {
  FakeClock clock;
  ListHost h(clock);
  // Starts 10,000 seconds after kDay, which leaves room for the 300 older rows, one second apart,
  // that are put in front later.
  const QList<TextMessage> page = manyRows(200, QStringLiteral("n"), kDay + 10'000'000);
  h.set(page);
  h.show();
  // The reader has to be away from the newest row, since the test is about holding a place in the
  // middle of the thread.
  h.list.scrollBy(900);
  // The place is kept as a message id and an offset, not as a row index or a scroll value, because
  // both of those shift when rows are added above.
  const auto before = h.list.position();
  const int anchor = h.indexOf(before.id);
  const QRectF rectBefore = *h.list.rowRect(anchor);
  QList<TextMessage> grown = manyRows(300, QStringLiteral("o"), kDay);
  grown += page;
  h.set(grown);
  h.list.viewport()->repaint();
  EXPECT_EQ(h.list.position().id, before.id);
  EXPECT_DOUBLE_EQ(h.list.position().offset, before.offset);
  // The index is looked up again: with 300 rows put in front, the same message now stands 300
  // places further down the list.
  const QRectF rectAfter = *h.list.rowRect(h.indexOf(before.id));
  EXPECT_DOUBLE_EQ(rectAfter.top(), rectBefore.top());
  // Arrivals below leave the reader where they are too.
  grown += manyRows(5, QStringLiteral("p"), kDay + 90'000'000);
  h.set(grown);
  EXPECT_DOUBLE_EQ(h.list.rowRect(h.indexOf(before.id))->top(), rectBefore.top());
}

TEST(MessageViewport, FewRowsSitAtTheBottomAndCannotScrollAway) {
  FakeClock clock;
  ListHost h(clock);
  h.set(manyRows(2));
  h.show();
  // Two rows are shorter than the view, so the free space has to be above them. Scrolling either
  // way has nowhere to go and must leave the last row's bottom edge where it is, within a pixel.
  const QRectF last = *h.list.rowRect(1);
  EXPECT_NEAR(last.bottom(), h.list.viewport()->height(), 1.0);
  h.list.scrollBy(400);
  EXPECT_NEAR(h.list.rowRect(1)->bottom(), h.list.viewport()->height(), 1.0);
  h.list.scrollBy(-400);
  EXPECT_NEAR(h.list.rowRect(1)->bottom(), h.list.viewport()->height(), 1.0);
}

TEST(MessageViewport, ThePaneShowsItsRowsInTheList) {
  FakeClock clock;
  // The saved pane comes with two messages, the second with the id "s2", which the counts and the
  // picture check below build on.
  ConversationInputs in = conv_test::inputsFor(conv_test::Kind::saved);
  Conversation pane(in, nullptr, clock);
  pane.resize(420, 560);
  pane.show();
  test_support::drainEvents();
  // The part is looked up by name and comes as a general type, so the cast also checks that the
  // slot really holds the message list. It gives null otherwise, hence the ASSERT before the first
  // use.
  auto* list = qobject_cast<MessageList*>(pane.part("messageListSlot"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->placedRows(), (QList<int>{0, 1}));
  // Each row keeps a picture of its own, the size of the row.
  const QPixmap picture = list->rowPicture("s2");
  ASSERT_FALSE(picture.isNull());
  // On a scaled screen the picture holds more pixels than the row has logical units, so its size
  // is compared independently of the device ratio.
  EXPECT_EQ(picture.deviceIndependentSize().toSize(), list->rowRect(1)->size().toSize());
  EXPECT_TRUE(list->rowPicture("nope").isNull());
  // The changed copy of the inputs has to reach the list through the pane's setInputs(); adding to
  // the local copy alone does nothing.
  in.messages << message("s3", "me", "me", "third", 3);
  pane.setInputs(in);
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(list->placedRows().last(), 2);
}

// --------------------------------------------------------------- clicks

QList<TextMessage> clickThread() {
  // One row for each kind of tap the click tests need, all found by id. Times are a second apart
  // within one day, and the service line stands between "fail" and "plain" so that a drag from one
  // to the other has to cross it.
  QList<TextMessage> rows;
  rows << message("q1", "ann", "g", "the quoted words", 1, kDay);
  TextMessage quote = message("r1", "bo", "g", "a reply", 2, kDay + 1000);
  quote.quoteMsgID = "q1";
  quote.quoteName = "Ann";
  quote.quoteText = "the quoted words";
  rows << quote;
  TextMessage gone = message("r2", "bo", "g", "a reply to nothing", 3, kDay + 2000);
  // No message has this id, so the quote is shown as deleted and a tap on it must lead nowhere.
  gone.quoteMsgID = "deleted";
  gone.quoteName = "Ann";
  gone.quoteText = "vanished";
  rows << gone;
  rows << invite("inv", "ann", cardText("g9", "Hike", 4, false), kDay + 3000);
  rows << callRecord("c1", "hangup", "video", 65, "ann", kDay + 4000);
  rows << message("chipped", "ann", "g", "nice", 4, kDay + 5000);
  TextMessage failed = message("fail", "me", "g", "did not go", 0, kDay + 6000);
  failed.localStatus = "failed";
  rows << failed;
  TextMessage service = message("svc", "ann", "g", "Ann joined", 0, kDay + 7000);
  service.serviceKind = "created";
  rows << service;
  rows << message("plain", "ann", "g", "plain words here", 5, kDay + 8000);
  TextMessage notice = message("ntc", "ann", "g", "Bring water", 6, kDay + 9000);
  QList<group_notice::Picture> pictures;
  for (int i = 0; i < 5; ++i) pictures << group_notice::Picture{30, QStringLiteral("http://127.0.0.1:9/n%1.jpg").arg(i), 40};
  notice.card = group_notice::groupNoticeCard("Bring water", pictures);
  rows << notice;
  return rows;
}

// Six people on one reaction of the message "chipped", two more than a chip shows. Passing this to
// set() gives that row its chip; calling set() without it takes the chip away again.
message_rows::PaneFacts chips() {
  message_rows::PaneFacts pane;
  ReactionChip c;
  c.emoji = QStringLiteral("👍");
  for (int i = 0; i < 6; ++i) c.people << ReactionChip::Person{{}, QStringLiteral("P%1").arg(i)};
  pane.reactions.insert("chipped", {c});
  return pane;
}

TEST(MessageRowClicks, EachPartCallsItsCallback) {
  FakeClock clock;
  ListHost h(clock);
  h.set(clickThread(), chips());
  h.show();

  ASSERT_TRUE(h.click("r1", RowHit::quote));
  EXPECT_EQ(h.rec.jumps, QStringList{"r1"});
  // The click has to land, so the quote is still a part that can be hit; it is the jump that must
  // not follow.
  ASSERT_TRUE(h.click("r2", RowHit::quote));
  EXPECT_EQ(h.rec.jumps, QStringList{"r1"});  // a deleted quote is inert

  ASSERT_TRUE(h.click("inv", RowHit::open));
  EXPECT_EQ(h.rec.cards, QStringList{"inv"});
  ASSERT_TRUE(h.click("c1", RowHit::open));
  EXPECT_EQ(h.rec.calls, QStringList{"video"});

  ASSERT_TRUE(h.click("plain", RowHit::avatar));
  ASSERT_TRUE(h.click("plain", RowHit::sender));
  EXPECT_EQ(h.rec.members, (QStringList{"ann", "ann"}));

  ASSERT_TRUE(h.click("chipped", RowHit::chip));
  ASSERT_EQ(h.rec.reactions.size(), 1);
  EXPECT_EQ(h.rec.reactions[0], qMakePair(QStringLiteral("chipped"), QStringLiteral("👍")));

  ASSERT_TRUE(h.click("fail", RowHit::retry));
  EXPECT_EQ(h.rec.retries, QStringList{"fail"});

  // A group notice's third picture opens the viewer there, over one image
  // message per picture.
  QList<TextMessage> viewer;
  // Starts at -1 so that a viewer that does not open at all cannot be taken for one opened at the
  // first picture.
  int opened = -1;
  h.list.onOpenViewer = [&](const QList<TextMessage>& items, int index) {
    viewer = items;
    opened = index;
  };
  ASSERT_TRUE(h.click("ntc", RowHit::notice, Qt::LeftButton, 2));
  EXPECT_EQ(opened, 2);
  ASSERT_EQ(viewer.size(), 5);
  // The id counts pictures from 0 and the file name from 1, so the third picture is "ntc-notice-2"
  // and "notice-3.jpg".
  EXPECT_EQ(viewer[2].id, QStringLiteral("ntc-notice-2"));
  EXPECT_EQ(viewer[2].mediaName, QStringLiteral("notice-3.jpg"));
  EXPECT_EQ(viewer[2].mediaKind, QStringLiteral("image"));

  // A right click opens the menu anchored at the pointer.
  const int i = h.indexOf("plain");
  // The row is brought into view before its point is taken, because points are in viewport
  // coordinates and change with scrolling.
  h.bringIntoView(i);
  const QPoint at = *h.list.pointOf(i, RowHit::body);
  QTest::mouseClick(h.list.viewport(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_EQ(h.rec.menus.size(), 1);
  EXPECT_EQ(h.rec.menus[0].first, QStringLiteral("plain"));
  // The anchor is a rectangle of one by one at the pointer, in the window's coordinates, which is
  // why the expected point is mapped from the viewport to the window.
  EXPECT_EQ(h.rec.menus[0].second.size(), QSizeF(1, 1));
  EXPECT_EQ(h.rec.menus[0].second.topLeft().toPoint(), h.list.viewport()->mapTo(h.list.window(), at));
}

TEST(MessageRowClicks, ARepaintInsideACallbackIsSafe) {
  FakeClock clock;
  ListHost h(clock);
  int retries = 0;
  // The home state answers a tap by repainting the pane with new inputs.
  h.in.onRetry = [&](const TextMessage& m) {
    ++retries;
    ConversationInputs next = groupInputs(&h.rec);
    next.messages = {message("other", "bo", "g", "another thread", 1)};
    // Throws away the rows that the running click belongs to. The message passed in by reference
    // must still be readable afterwards, which the next line checks, so the list may not hand out
    // a reference into the rows it is replacing.
    h.list.setRows(next, next.messages, {});
    EXPECT_EQ(m.id, QStringLiteral("fail"));
  };
  h.set(clickThread());
  h.show();
  ASSERT_TRUE(h.click("fail", RowHit::retry));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(h.list.rowCount(), 1);
}

TEST(MessageRowClicks, BlockedAndReplyOffWithholdTheirTaps) {
  FakeClock clock;
  ListHost h(clock);
  // Both switches are set before set() so that the rows are built with them. The parts can still
  // be clicked below, but no callback may follow.
  h.in.blocked = true;
  h.in.replyOff = true;
  h.set(clickThread(), chips());
  h.show();
  ASSERT_TRUE(h.click("inv", RowHit::open));
  ASSERT_TRUE(h.click("c1", RowHit::open));
  ASSERT_TRUE(h.click("chipped", RowHit::chip));
  EXPECT_TRUE(h.rec.cards.isEmpty());
  EXPECT_TRUE(h.rec.calls.isEmpty());
  EXPECT_TRUE(h.rec.reactions.isEmpty());
}

TEST(MessageRowClicks, ReactionChipShowsFourFacesAndTheRest) {
  FakeClock clock;
  ListHost h(clock);
  h.in.reactionBurst = QStringLiteral("chipped|👍");
  h.in.reactionBurstAt = 1234;
  h.set(clickThread(), chips());
  h.show();
  const auto f = h.list.factsOf(h.indexOf("chipped"));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->reactions.size(), 1);
  EXPECT_EQ(message_rows::chipOverflow(f->reactions[0]), QStringLiteral("+2"));
  EXPECT_EQ(message_rows::chipKey(h.in, "chipped", "👍"), QStringLiteral("chip-👍-1234"));
  // The same reaction again within 1500 ms rebuilds the chip; a repaint
  // without news does not.
  h.list.resetLayoutCount();
  // clickThread() makes new messages with the same content, so the list has to compare what they
  // say to know that nothing changed. A layout count of 0 shows that it does.
  h.set(clickThread(), chips());
  h.list.viewport()->repaint();
  EXPECT_EQ(h.list.layoutCount(), 0);
  // A later burst time changes the chip's key, and just the one row that carries the chip is laid
  // out again.
  h.in.reactionBurstAt = 2000;
  h.set(clickThread(), chips());
  h.list.viewport()->repaint();
  EXPECT_EQ(h.list.layoutCount(), 1);
  // A chip is a part of its row: the row grows by the chips' line.
  const double withChips = h.list.rowRect(h.indexOf("chipped"))->height();
  h.set(clickThread());
  h.list.viewport()->repaint();
  h.bringIntoView(h.indexOf("chipped"));
  EXPECT_GT(withChips, h.list.rowRect(h.indexOf("chipped"))->height());
}

TEST(MessageRowClicks, LinksOpenAndTextSelectsAcrossRows) {
  FakeClock clock;
  ListHost h(clock);
  QStringList opened;
  h.list.onOpenLink = [&](const QString& link) { opened << link; };
  QList<TextMessage> rows = clickThread();
  rows << message("lnk", "ann", "g", "see https://example.org/x now", 9, kDay + 9000);
  h.set(rows);
  h.show();
  ASSERT_TRUE(h.click("lnk", RowHit::link));
  EXPECT_EQ(opened, QStringList{"https://example.org/x"});

  // A drag from one body to another selects through the rows between;
  // a service line in between adds nothing.
  const QPoint from = *h.list.pointOf(h.indexOf("fail"), RowHit::body);
  const QPoint to = *h.list.pointOf(h.indexOf("plain"), RowHit::body);
  QTest::mousePress(h.list.viewport(), Qt::LeftButton, Qt::NoModifier, from);
  // A short move within the first row starts the drag before the pointer jumps to the other row.
  // It never stops on the rows between, so those have to be worked out from their order.
  QTest::mouseMove(h.list.viewport(), from + QPoint(30, 0));
  QTest::mouseMove(h.list.viewport(), to);
  QTest::mouseRelease(h.list.viewport(), Qt::LeftButton, Qt::NoModifier, to);
  const QString dragged = h.list.selection()->selectedText();
  EXPECT_TRUE(dragged.contains("go")) << dragged.toStdString();
  EXPECT_TRUE(dragged.contains("plain")) << dragged.toStdString();
  EXPECT_FALSE(dragged.contains("Ann joined"));
  EXPECT_TRUE(zk_style::qvHasSelection(&h.list));

  // Ctrl+A from the keyboard selects every body.
  h.list.setFocus();
  QTest::keyClick(&h.list, Qt::Key_A, Qt::ControlModifier);
  const QString all = h.list.selection()->selectedText();
  EXPECT_TRUE(all.startsWith("the quoted words")) << all.toStdString();
  EXPECT_TRUE(all.contains("see https://example.org/x now"));
  EXPECT_TRUE(all.contains("Bring water"));
  QTest::keyClick(&h.list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), all);
  // No message menu from a right click while text is selected.
  QTest::mouseClick(h.list.viewport(), Qt::RightButton, Qt::NoModifier, to);
  EXPECT_TRUE(h.rec.menus.isEmpty());
  h.list.selection()->clearSelection();
  // A double click on a word selects that word.
  QTest::mouseDClick(h.list.viewport(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(h.list.selection()->selectedText(), QStringLiteral("words"));  // the middle of "plain words here"
  h.list.selection()->clearSelection();
  EXPECT_FALSE(zk_style::qvHasSelection(&h.list));
}

// Two fingers on a trackpad, `dx` pixels per step.
void trackpad(QWidget* w, QPoint at, const QList<int>& steps) {
  // The same step goes out as pixel and angle distance, and the phase tells the list where a
  // gesture begins and ends. Without the closing ScrollEnd, the distances of two swipes could not
  // be told apart.
  auto send = [&](Qt::ScrollPhase phase, int dx) {
    QWheelEvent e(QPointF(at), w->mapToGlobal(QPointF(at)), QPoint(dx, 0), QPoint(dx, 0), Qt::NoButton,
                  Qt::NoModifier, phase, false);
    QApplication::sendEvent(w, &e);
  };
  send(Qt::ScrollBegin, 0);
  for (int dx : steps) send(Qt::ScrollUpdate, dx);
  send(Qt::ScrollEnd, 0);
}

TEST(MessageRowClicks, TrackpadSwipeRepliesOnlyWhereReplyIsOffered) {
  FakeClock clock;
  ListHost h(clock);
  h.set(clickThread());
  h.show();
  const int i = h.indexOf("plain");
  h.bringIntoView(i);
  const QPoint at = h.list.bodyRect(i)->center().toPoint();
  // Four steps of 20 add up to 80 pixels and reply; the 30 of the next swipe do not. The replies
  // are compared as a whole list each time, so a second reply from any later swipe would show up.
  trackpad(h.list.viewport(), at, {20, 20, 20, 20});
  EXPECT_EQ(h.rec.replies, QStringList{"plain"});
  trackpad(h.list.viewport(), at, {10, 10, 10});  // not far enough
  EXPECT_EQ(h.rec.replies, QStringList{"plain"});
  const int c = h.indexOf("c1");  // call records are not swiped
  h.bringIntoView(c);
  trackpad(h.list.viewport(), h.list.bodyRect(c)->center().toPoint(), {20, 20, 20, 20});
  EXPECT_EQ(h.rec.replies, QStringList{"plain"});
  // The switch takes effect through set(). The thread is the same, so the index i still holds, but
  // the row is brought back into view because the call record was scrolled to in between.
  h.in.replyOff = true;
  h.set(clickThread());
  h.bringIntoView(i);
  trackpad(h.list.viewport(), h.list.bodyRect(i)->center().toPoint(), {20, 20, 20, 20});
  EXPECT_EQ(h.rec.replies, QStringList{"plain"});
}

TEST(MessageRowClicks, TouchLongPressLiftsTheRowAndATapStillTaps) {
  FakeClock clock;
  ListHost h(clock);
  h.set(clickThread());
  h.show();
  // Kept for the run: Qt holds on to the devices it knows.
  static QPointingDevice* finger = QTest::createTouchDevice();
  const int i = h.indexOf("plain");
  h.bringIntoView(i);
  const QPoint at = h.list.bodyRect(i)->center().toPoint();
  QTest::touchEvent(h.list.viewport(), finger).press(0, at);
  // The long press fires at 400 ms with the finger still down: nothing at 399, the menu one
  // millisecond later. The release that follows must not count as a tap.
  clock.advance(399ms);
  EXPECT_TRUE(h.rec.menus.isEmpty());
  clock.advance(1ms);
  ASSERT_EQ(h.rec.menus.size(), 1);
  QTest::touchEvent(h.list.viewport(), finger).release(0, at);
  const MessagePeek peek = *h.rec.lastPeek;
  EXPECT_TRUE(peek.lift);
  EXPECT_EQ(peek.inset, 48);  // another member's message with its avatar
  EXPECT_FALSE(peek.mine);
  EXPECT_GT(peek.rect.height(), 20);
  ASSERT_TRUE(peek.bounds);
  // While the lifted copy shows, the row keeps its place, transparent.
  peek.onOpen();
  EXPECT_TRUE(h.list.factsOf(i)->hidden);
  h.set(clickThread());  // a repaint of the home state keeps it lifted
  EXPECT_TRUE(h.list.factsOf(i)->hidden);
  peek.onClose();
  EXPECT_FALSE(h.list.factsOf(i)->hidden);
  EXPECT_TRUE(h.rec.replies.isEmpty());

  // A short touch on the avatar is a tap.
  const auto avatar = h.list.pointOf(i, RowHit::avatar);
  ASSERT_TRUE(avatar);
  QTest::touchEvent(h.list.viewport(), finger).press(0, *avatar);
  // 100 ms is well short of the 400 of a long press, so the release makes it a tap on the avatar,
  // and the number of menus stays at one.
  clock.advance(100ms);
  QTest::touchEvent(h.list.viewport(), finger).release(0, *avatar);
  EXPECT_EQ(h.rec.members, QStringList{"ann"});
  EXPECT_EQ(h.rec.menus.size(), 1);
}

// Presses sent with their own time stamps, as the platform stamps them.
void pressAt(QWidget* w, QPoint at, quint64 stamp, Qt::MouseButton button = Qt::LeftButton) {
  // The events are built by hand because the double-click rule reads their time stamps. The
  // release comes 5 ms after its press, with no button held any more.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), button, button,
                    Qt::NoModifier);
  press.setTimestamp(stamp);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), button, Qt::NoButton,
                      Qt::NoModifier);
  release.setTimestamp(stamp + 5);
  QApplication::sendEvent(w, &release);
}

TEST(MessageRowClicks, DoubleClickRepliesAfterEightyMilliseconds) {
  struct Case {
    const char* what;
    quint64 gap;
    int dx;
    bool selectText;
    int replies;
  };
  // The same limits as the tracker's own, now through the real list, plus a case in which a proper
  // double click is withheld because text is selected.
  const QList<Case> cases = {
      {"299 ms", 299, 0, false, 1}, {"300 ms", 300, 0, false, 0}, {"99 px", 20, 99, false, 1},
      {"100 px", 20, 100, false, 0}, {"text selected", 20, 0, true, 0},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    ListHost h(clock);
    // Wider than usual, to leave room for a second press up to 100 logical pixels to the right of
    // the first.
    h.list.resize(700, 720);
    h.set(clickThread());
    h.show();
    const int i = h.indexOf("plain");
    const QRectF box = *h.list.bodyRect(i);
    const QPoint at(static_cast<int>(box.left() + 2), static_cast<int>(box.center().y()));
    static quint64 stamp = 10'000;
    // Each case starts 10,000 ms after the one before, far beyond the 300 ms within which two
    // presses pair up.
    stamp += 10'000;
    pressAt(h.list.viewport(), at, stamp);
    // Distances are logical pixels: the interface scale stretches them.
    const int dx = static_cast<int>(std::lround(c.dx * app_theme::appDeskScale().value()));
    pressAt(h.list.viewport(), at + QPoint(dx, 0), stamp + c.gap);
    // Selected after the second press but before the delay runs out, so the list has to look for a
    // selection when the reply is due and not when the click comes.
    if (c.selectText) h.list.selection()->selectAll();
    // Two clocks are at work: the event stamps decide whether the presses pair up, and the fake
    // clock runs the 80 ms delay. At 79 ms no case may have replied yet.
    clock.advance(79ms);
    EXPECT_TRUE(h.rec.replies.isEmpty()) << c.what;
    clock.advance(1ms);
    EXPECT_EQ(h.rec.replies.size(), c.replies) << c.what;
    h.list.selection()->clearSelection();
  }
  // A third click right after a double click does not reply again.
  FakeClock clock;
  ListHost h(clock);
  h.set(clickThread());
  h.show();
  const QRectF box = *h.list.bodyRect(h.indexOf("plain"));
  const QPoint at(static_cast<int>(box.left() + 2), static_cast<int>(box.center().y()));
  // The presses at 1000 and 1100 make the double click and the one at 1200 starts a new count. 200
  // ms on the fake clock is enough for a second reply to show, had one been set off.
  pressAt(h.list.viewport(), at, 1000);
  pressAt(h.list.viewport(), at, 1100);
  pressAt(h.list.viewport(), at, 1200);
  clock.advance(200ms);
  EXPECT_EQ(h.rec.replies, QStringList{"plain"});
}

TEST(MessageRowClicks, SelectionModeMarksAndTogglesOnlySelectableRows) {
  FakeClock clock;
  ListHost h(clock);
  // Starts selection mode, as any selected id does.
  h.in.selected = {QStringLiteral("plain")};
  h.set(clickThread());
  h.show();
  for (const char* id : {"fail", "svc", "inv"}) {
    const int i = h.indexOf(id);
    const auto f = h.list.factsOf(i);
    EXPECT_FALSE(f->selectable) << id;
    h.bringIntoView(i);
    // These rows have no mark to hit, and a click in the middle of the body is tried as well,
    // since it must neither toggle nor open.
    EXPECT_FALSE(h.list.pointOf(i, RowHit::mark)) << id;
    const QRectF box = *h.list.bodyRect(i);
    QTest::mouseClick(h.list.viewport(), Qt::LeftButton, Qt::NoModifier, box.center().toPoint());
  }
  EXPECT_TRUE(h.rec.toggles.isEmpty());
  EXPECT_TRUE(h.rec.cards.isEmpty());  // nothing opens while selecting
  ASSERT_TRUE(h.click("plain", RowHit::mark));
  ASSERT_TRUE(h.click("q1", RowHit::mark));
  EXPECT_EQ(h.rec.toggles, (QStringList{"plain", "q1"}));
  // The clicks only report through the callback. The row stays selected because the inputs still
  // say so; it is for their owner to change them.
  EXPECT_TRUE(h.list.factsOf(h.indexOf("plain"))->selected);
}

// ---------------------------------------------------------------- voice

// The host's voice engine: answers every call, reports a position.
class VoiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the two messengers are joined first, then the host's handler is put in
    // place, and the player comes last, so that its first call already finds someone to answer.
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.push_back(call.method);
      if (call.method == "voiceState") {
        // The duration is fixed at 4 seconds and the position is the test's own variable, so a
        // test picks a progress by setting it: 2 gives 0.5.
        result->success(engine::encodableMap({{"playing", true}, {"position", position}, {"duration", 4.0},
                                              {"error", std::string()}}));
      } else {
        result->success({});
      }
    });
    player = std::make_unique<VoicePlayback>(endpoints, appEnds_->media(), clock);
  }
  void TearDown() override {
    // The player goes first, while the clock and both channel ends are still alive. Moving the
    // clock on and settling then lets whatever it left behind run out before the fixture's members
    // are destroyed.
    player.reset();
    clock.advance(1s);
    settle();
  }
  static void settle() {
    // An answer can queue further events, so one pass is not enough; 40 rounds give a chain of
    // calls and replies time to finish.
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  FakeClock clock;
  // A service on this machine: the notes' loopback addresses play as given.
  const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
  std::unique_ptr<VoicePlayback> player;
  std::vector<std::string> calls;
  double position = 0;
  engine::BinaryMessenger app_, host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

TEST_F(VoiceHost, BubblesPlayPauseResumeAndLoseProgressAtOnce) {
  ListHost h(clock);
  h.in.voice = player.get();
  TextMessage a = message("va", "ann", "g", "", 1, kDay);
  a.mediaKind = "voice";
  a.mediaURL = "http://127.0.0.1/a.m4a";
  a.mediaSeconds = 30;
  TextMessage b = message("vb", "me", "g", "", 2, kDay + 1000);
  b.mediaKind = "voice";
  b.mediaURL = "http://127.0.0.1/b.m4a";
  b.mediaSeconds = 75;
  h.set({a, b});
  h.show();
  // Reads the player's state afresh on each call, with the address as the key, so the checks see
  // what a bubble would show at that moment.
  auto face = [&](const TextMessage& m) { return VoiceFace::of(m.mediaURL, m.mediaSeconds, player.get()); };

  ASSERT_TRUE(h.click("va", RowHit::voice));
  settle();
  EXPECT_TRUE(face(a).playing);
  position = 2;
  // The position arrives by asking the host, and that waits on the fake clock. The time is moved
  // on first, and settle() then carries the question and the answer across.
  clock.advance(120ms);
  settle();
  EXPECT_DOUBLE_EQ(face(a).progress, 0.5);
  ASSERT_TRUE(h.click("va", RowHit::voice));  // pause
  settle();
  EXPECT_FALSE(face(a).playing);
  EXPECT_DOUBLE_EQ(face(a).progress, 0.5);
  ASSERT_TRUE(h.click("va", RowHit::voice));  // resume
  settle();
  EXPECT_TRUE(face(a).playing);
  // The last call tells a resume from a new start; the playing flag alone would look the same for
  // both.
  EXPECT_EQ(calls.back(), "voiceResume");

  ASSERT_TRUE(h.click("vb", RowHit::voice));  // another bubble takes the player
  // Checked before settle() on purpose: the first bubble must fall back at the click itself and
  // not when the host answers.
  EXPECT_EQ(face(a).progress, 0);
  EXPECT_FALSE(face(a).playing);
  settle();
  EXPECT_TRUE(face(b).playing);
  // The host would still report position 2, so a zero here shows that the second bubble did not
  // take over the first one's progress.
  EXPECT_EQ(face(b).progress, 0);
}

TEST_F(VoiceHost, DraftBarFollowsTheDraftKeyAndBannerCountsItsOwnSeconds) {
  int plays = 0, discards = 0, sends = 0;
  // The bar only passes clicks on: its callbacks count here and play nothing, so the player is
  // still idle after all three parts were clicked.
  VoiceDraftBar bar(75, player.get(), [&] { ++plays; }, [&] { ++discards; }, [&] { ++sends; });
  bar.resize(360, 48);
  bar.show();
  EXPECT_EQ(bar.lengthText(), QStringLiteral("1:15"));
  for (auto part : {VoiceDraftBar::Part::discard, VoiceDraftBar::Part::pill, VoiceDraftBar::Part::send}) {
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, bar.partRect(part).center().toPoint());
  }
  EXPECT_EQ(std::tuple(plays, discards, sends), std::tuple(1, 1, 1));
  // Bytes are how the draft is played, and the bar lights up for them although the call came from
  // outside it.
  runTask(player->toggleBytes(QByteArray(700, 'x'), "audio/mp4"));
  settle();
  EXPECT_TRUE(bar.playing());
  // An address takes the player away from the draft. There is no settle() before the checks, so
  // the bar has to let go at once.
  runTask(player->toggleUrl("http://127.0.0.1/a.m4a", "http://127.0.0.1/a.m4a"));
  EXPECT_FALSE(bar.playing());
  EXPECT_EQ(bar.progress(), 0);

  RecordingBanner banner(clock);
  EXPECT_EQ(banner.hintText(), L("松手结束"));
  // The limit is 600 seconds, and the countdown starts with the last 60: at 539 there are 61 left
  // and the usual hint stays, one second later it turns red and counts.
  clock.advance(539s);
  EXPECT_EQ(banner.elapsed(), 539);
  EXPECT_EQ(banner.hintText(), L("松手结束"));
  EXPECT_FALSE(banner.hintRed());
  clock.advance(1s);
  EXPECT_EQ(banner.hintText(), L("还剩 %s 秒", 60));
  EXPECT_TRUE(banner.hintRed());
  // Now 601 seconds in, one past the limit: the seconds left stop at 0 and do not turn negative,
  // while the recording line goes on to 10:01.
  clock.advance(61s);
  EXPECT_EQ(banner.hintText(), L("还剩 %s 秒", 0));
  EXPECT_EQ(banner.lineText(), L("正在录音 %s", "10:01"));
}

}  // namespace
