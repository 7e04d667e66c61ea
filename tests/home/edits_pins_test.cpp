/*
 * Checks how edits, pins and reactions reach the local thread, the peer and the service. Direct
 * chats carry them as service messages with JSON text, while a group's pins live in the group's
 * extra record. After plain tests of labels and payloads, each case starts a hub on a local
 * service, opens a thread, acts through the hub's families and reads back stored messages, group
 * records, toasts or frame counts. An open edit turns the next send into its commit. Time comes
 * from the fixture's clock, and some flows are held midway while the hub is destroyed.
 */
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "home/session/traffic_store.h"
#include "home/ports/sending.h"
#include "home/families/home_actions.h"
#include "home/families/home_carriers.h"
#include "home/families/home_edit.h"
#include "home/families/home_pins.h"
#include "home/families/home_reactions.h"
#include "core/net_client.h"
#include "home/ports/staging.h"
#include "home/ports/history.h"
#include "home/session/groups_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace actions_test;
using json_read::Json;

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair of surrogates
const QString kThumb = QString::fromUtf8("\xF0\x9F\x91\x8D");

// Builds a carrier from just the two fields the payload readers are tested on, its kind and its
// JSON text; the id is the same for every case.
TextMessage carrierOf(const QString& kind, const QString& text) {
  TextMessage m;
  m.id = QStringLiteral("c1");
  m.serviceKind = kind;
  m.text = text;
  return m;
}

// ------------------------------------------------------------ labels and carriers

TEST(PinLabels, CutAtEightyUnitsWithoutHalfAPair) {
  // The expected labels are literal Chinese, so the language is set here and the override is
  // lifted at the end.
  l10n::qvApplyLang(l10n::QvLang::zh);
  const QString across = QString(79, u'a') + kEmoji + QString(39, u'b');  // the pair sits on units 80 and 81
  ASSERT_EQ(across.size(), 120);
  // A plain cut at 80 would keep the first half of the pair, so the label steps back one unit and
  // ends at 79.
  const QString cut = home_actions::cutLabel(across);
  EXPECT_EQ(cut, QString(79, u'a'));
  // Here the pair fills units 79 and 80, so the cut falls just behind it and the emoji stays
  // whole.
  const QString before = QString(78, u'a') + kEmoji + QString(40, u'b');
  EXPECT_EQ(home_actions::cutLabel(before), QString(78, u'a') + kEmoji);
  EXPECT_EQ(home_actions::cutLabel(QString(120, u'x')).size(), 80);

  TextMessage photo;
  photo.mediaKind = QStringLiteral("image");
  photo.text = QStringLiteral("old caption");
  // A first pin takes the caption as it stands, whereas a label made after an edit gets the media
  // tag in front and the new text trimmed. A blank text leaves the tag alone, with no trailing
  // space.
  EXPECT_EQ(home_actions::pinLabel(photo), QStringLiteral("old caption"));
  EXPECT_EQ(home_actions::editedPinLabel(photo, QStringLiteral("  new  ")), QStringLiteral("[图片] new"));
  EXPECT_EQ(home_actions::editedPinLabel(photo, QStringLiteral(" ")), QStringLiteral("[图片]"));
  EXPECT_EQ(home_edit::editCarrier(QStringLiteral("m1"), QStringLiteral("新的")),
            QString::fromUtf8(R"({"target":"m1","text":"新的"})"));
  l10n::qvApplyLang(std::nullopt);
}

TEST(PinLabels, DirectPinCarriersReadSeqsFromDigitsAndRemoveOnlyForTrue) {
  struct Case {
    const char* text;
    bool parsed;
    qint64 seq;
    bool remove;
  };
  // A seq is read from a number or a string of digits, and anything else becomes 0 without
  // refusing the pin. For `remove` only the JSON value true counts: "true" and 1 both read as
  // false, so a loosely written carrier pins and doesn't unpin. An empty id, broken JSON or a
  // non-object is refused.
  const QList<Case> cases{
      {R"({"id":"m1","seq":"12","remove":"true"})", true, 12, false},
      {R"({"id":"m1","seq":12,"remove":true})", true, 12, true},
      {R"({"id":"m1","seq":"x","remove":1})", true, 0, false},
      {R"({"id":"","seq":3})", false, 0, false},
      {R"(not json)", false, 0, false},
      {R"(["m1"])", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto pin = home_carriers::pinPayload(carrierOf(QStringLiteral("pin"), QString::fromUtf8(c.text)));
    ASSERT_EQ(pin.has_value(), c.parsed);
    // The refused cases end here; their seq and remove columns are only fillers.
    if (!pin) continue;
    EXPECT_EQ(pin->seq, c.seq);
    EXPECT_EQ(pin->remove, c.remove);
  }
}

TEST(EditCarriers, NeedATargetAndReadAMissingTextAsEmpty) {
  struct Case {
    const char* text;
    bool parsed;
    const char* shown;
  };
  // A missing text still parses, as an edit to the empty string, but without a target there is no
  // message to change and the carrier is refused.
  const QList<Case> cases{
      {R"({"target":"m1","text":"new"})", true, "new"},
      {R"({"target":"m1"})", true, ""},
      {R"({"target":"","text":"new"})", false, ""},
      {R"({"text":"new"})", false, ""},
      {R"(not json)", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto edit = home_carriers::editPayload(carrierOf(QStringLiteral("edit"), QString::fromUtf8(c.text)));
    ASSERT_EQ(edit.has_value(), c.parsed);
    if (!edit) continue;
    EXPECT_EQ(edit->target, QStringLiteral("m1"));
    EXPECT_EQ(edit->text, QString::fromUtf8(c.shown));
  }
}

// ------------------------------------------------------------ edits

TEST_F(ActionsE2E, TheEditWindowIsFiveMinutesInclusiveAPinHasNoneAndTheGroupSwitchCounts) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  // Read once, so that every age below is measured from the same moment; the test moves the clock
  // itself with advance.
  const qint64 now = clock.nowMs();
  // A day old, 86,400,000 ms, and thus far beyond the window of 300,000 ms.
  TextMessage voice = mine(a, QStringLiteral("m-voice"), now - 86'400'000);
  voice.mediaKind = QStringLiteral("voice");
  TextMessage card = mine(a, QStringLiteral("m-card"), now - 86'400'000);
  card.card = QStringLiteral(R"({"type":"user"})");
  TextMessage theirs = mine(a, QStringLiteral("m-theirs"), now - 1000);
  theirs.sendID = b.userID;
  t.messages = {voice, card, mine(a, QStringLiteral("m-pinned"), now - 86'400'000)};
  // The voice message and the card are pinned as well. Their age is then no obstacle, and a
  // refusal can only come from what kind of message they are.
  t.pins = {{QStringLiteral("m-pinned"), QStringLiteral("hi"), QString(), 0},
            {QStringLiteral("m-voice"), QStringLiteral("v"), QString(), 0},
            {QStringLiteral("m-card"), QStringLiteral("c"), QString(), 0}};
  struct Case {
    const char* name;
    TextMessage message;
    bool may;
  };
  // Send times may be in milliseconds or in seconds. The division by 1000 drops up to 999 ms, so
  // the two seconds cases keep 100 seconds away from the limit: ages of about 200 and 400 seconds
  // against 300. A send time of 0 is refused.
  const QList<Case> cases{
      {"exactly 300,000 ms", mine(a, QStringLiteral("m1"), now - 300'000), true},
      {"300,001 ms", mine(a, QStringLiteral("m2"), now - 300'001), false},
      {"seconds, within", mine(a, QStringLiteral("m3"), (now - 200'000) / 1000), true},
      {"seconds, beyond", mine(a, QStringLiteral("m4"), (now - 400'000) / 1000), false},
      {"no send time", mine(a, QStringLiteral("m5"), 0), false},
      {"pinned, a day old", t.messages[2], true},
      {"pinned voice", voice, false},
      {"pinned card", card, false},
      {"not mine", theirs, false},
      {"blank", mine(a, QStringLiteral("m6"), now - 1000, QStringLiteral("  ")), false},
  };
  // canCorrect is given only the message; pins and the group switch come from the thread open in
  // the hub, which is why this same object answers for the group further down.
  HomeEdit edit(*hub);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edit.canCorrect(c.message), c.may);
  }

  // At the edge the edit goes out; one ms later it may not begin.
  const TextMessage edge = mine(a, QStringLiteral("m-edge"), now - 300'000);
  t.messages << edge;
  hub->families().edits().beginEdit(edge);
  ASSERT_TRUE(hub->ui().editing);
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("hi"));
  // With an edit open, send stores an edit carrier naming the target and doesn't post "changed" as
  // a message of its own.
  run(hub->families().sending().send(QStringLiteral("changed")));
  EXPECT_FALSE(hub->ui().editing);
  const auto stored = newestStored(localservice::singleConversationID(a.userID, b.userID));
  EXPECT_EQ(stored.first, QString::fromUtf8(R"({"target":"m-edge","text":"changed"})"));
  EXPECT_EQ(stored.second, QStringLiteral("edit"));
  // The message is now 300,001 ms old, one past the inclusive limit, so beginEdit only shows a
  // toast.
  clock.advance(1ms);
  hub->families().edits().beginEdit(edge);
  EXPECT_FALSE(hub->ui().editing);
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("这条消息已经不能修改"));

  // A group that turned edits off refuses a fresh message.
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.allowEdits = false;
  hub->groups().setRooms({room});
  open(*hub, QStringLiteral("g1"), true);
  // An age of zero rules out the time limit, leaving the group's switch as the reason for the
  // refusal.
  EXPECT_FALSE(edit.canCorrect(mine(a, QStringLiteral("m7"), clock.nowMs())));
}

TEST_F(ActionsE2E, UpEditsTheNewestOwnOrdinaryMessageAndStopsWhenThatOneIsTooOld) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  Thread& t = open(*hub, b.userID, false);
  const qint64 now = clock.nowMs();
  TextMessage peer = mine(a, QStringLiteral("p1"), now - 2000);
  peer.sendID = b.userID;
  // My own newest entry, but a carrier. The search for the last message has to pass over it, as it
  // passes over the peer's.
  TextMessage react = mine(a, QStringLiteral("r1"), now - 1000, QStringLiteral(R"({"target":"p1","emoji":"x"})"));
  react.serviceKind = QStringLiteral("react");
  // The older one could be edited (it is pinned); the newest own one decides.
  t.messages = {mine(a, QStringLiteral("m-pinned"), now - 900'000), mine(a, QStringLiteral("m-old"), now - 400'000), peer,
                react};
  t.pins = {{QStringLiteral("m-pinned"), QStringLiteral("hi"), QString(), 0}};
  // The search stops at m-old, which is 400,000 ms old and not pinned. It doesn't go on to
  // m-pinned, although that one could be edited.
  EXPECT_FALSE(hub->families().edits().editLast());
  EXPECT_FALSE(hub->ui().editing);

  // Position 3 lies between the peer's message and the reaction, which keeps the list in order of
  // time: 2000, 1500 and 1000 ms ago.
  t.messages.insert(3, mine(a, QStringLiteral("m-new"), now - 1500, QStringLiteral("fresh")));
  // Set so that the test can see the reply dropped when an edit begins; the composer serves one of
  // the two at a time.
  hub->ui().replyTo = peer;
  EXPECT_TRUE(hub->families().edits().editLast());
  ASSERT_TRUE(hub->ui().editing);
  EXPECT_EQ(hub->ui().editing->id, QStringLiteral("m-new"));
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("fresh"));
  EXPECT_FALSE(hub->ui().replyTo);
  EXPECT_FALSE(hub->families().edits().editLast()) << "already editing";
  hub->families().edits().cancelEdit();
  EXPECT_FALSE(hub->ui().editing);
  EXPECT_EQ(hub->ui().composer.draft.text(), QString());
}

TEST_F(ActionsE2E, AnEditReachesThePeerWhileUnchangedOrEmptyTextsSendNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  // Bob's hub runs alongside, so the test can see the edit arrive on his side as well as in the
  // local thread.
  other = started(b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  run(hub->families().sending().send(QStringLiteral("hello")));
  ASSERT_EQ(t.messages.size(), 1);
  // A copy with the text as first sent. It is merged back at the end to play a page fetched from
  // history.
  const TextMessage sent = t.messages[0];
  // Bob files the chat under the other party, so his key is built from Amy's id.
  const QString key = QStringLiteral("u:") + a.userID;
  const auto seen = [&](const QString& text) {
    // The peer's thread doesn't exist until the first message has arrived, so a missing thread
    // means not yet seen.
    const Thread* peer = other->threads().find(key);
    if (!peer) return false;
    for (const TextMessage& m : peer->messages) {
      if (m.id == sent.id) return m.text == text;
    }
    return false;
  };
  ASSERT_TRUE(drive([&] { return seen(QStringLiteral("hello")); }, 0ms));
  // Taken once "hello" has arrived, so an unchanged count later proves that neither the padded nor
  // the blank text was sent.
  const int frames = service.gateway().framesReceived(1003);

  hub->families().edits().beginEdit(sent);
  // The text is trimmed before it is compared, so " hello " equals "hello" and nothing needs
  // sending.
  run(hub->families().sending().send(QStringLiteral(" hello ")));
  EXPECT_FALSE(hub->ui().editing) << "an unchanged text ends the edit";
  hub->families().edits().beginEdit(sent);
  run(hub->families().sending().send(QStringLiteral("   ")));
  EXPECT_TRUE(hub->ui().editing) << "an empty text keeps the edit";
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("消息不能是空的"));
  EXPECT_EQ(service.gateway().framesReceived(1003), frames);

  // No beginEdit is needed here, since the refused blank text left the edit open.
  run(hub->families().sending().send(QStringLiteral("hello, edited")));
  EXPECT_EQ(service.gateway().framesReceived(1003), frames + 1);
  EXPECT_FALSE(hub->ui().editing);
  EXPECT_FALSE(hub->ui().composer.editSaving);
  EXPECT_EQ(t.shown().value(0).text, QStringLiteral("hello, edited"));
  ASSERT_TRUE(drive([&] { return seen(QStringLiteral("hello, edited")); }, 0ms));

  // A page fetched around a hit or a pin carries the text as first sent:
  // merging it keeps the edit.
  hub->update([&] { hub->families().history().mergeMessages(t, {sent}); });
  EXPECT_EQ(t.shown().value(0).text, QStringLiteral("hello, edited"));
}

TEST_F(ActionsE2E, SigningOutWhileTheEditIsOnItsWayTouchesNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  const TextMessage m = mine(a, QStringLiteral("m1"), clock.nowMs());
  t.messages << m;
  hub->families().edits().beginEdit(m);
  // With the gateway muted the commit gets no answer, which holds the flow at its wait with
  // editSaving set.
  service.gateway().setMuted(true);
  auto committing = track(hub->families().sending().send(QStringLiteral("later")));
  ASSERT_TRUE(drive([&] { return hub->ui().composer.editSaving; }, 0ms));
  // Shares ownership of the composer state, so it can still be read after the hub is destroyed.
  const auto composer = hub->ui().composerShare;
  hub.reset();
  service.gateway().setMuted(false);
  int turns = 0;
  // The turns are counted only once the flow is done, because && skips the increment before that.
  // The extra event loop turns give a late write time to show up.
  EXPECT_TRUE(drive([&] { return committing->done && ++turns > 20; }, 0ms));
  // A flow that carried on after the hub was gone would have set this back to false.
  EXPECT_TRUE(composer->editSaving) << "nothing of the gone state is written";
}

// ------------------------------------------------------------ pins

class GroupPins : public ActionsE2E {
 protected:
  // A group of an owner, an administrator and a member; I am `me`.
  void makeGroup(const QString& ex) {
    owner = account(QStringLiteral("own"));
    admin = account(QStringLiteral("amy"));
    member = account(QStringLiteral("max"));
    auto& g = service.state().groups().create(QStringLiteral("g1"), owner.userID, {admin.userID, member.userID}, 1);
    g.roles.insert(admin.userID, 60);
    g.ex = ex;
  }
  // makeGroup has to run first, as it fills the sessions passed in here. The nick is set because
  // group notices name the person acting. Can be called repeatedly in a test, each time starting a
  // new hub on the same group.
  void startAs(const Session& me, const std::function<void()>& tune = {}) {
    start(me, tune);
    hub->profile().setMyNick(QStringLiteral("Amy"));
    loadGroups(*hub);
    hub->groups().markStaff(QStringLiteral("g1"));
    open(*hub, QStringLiteral("g1"), true);
  }
  // A message by the ordinary member. The seq is also added to the send time, so messages with
  // rising seqs are in order of time too: seq 5 was sent 995 ms ago.
  TextMessage said(const QString& id, qint64 seq, const QString& text) {
    TextMessage m = home_fixture::text(id, member.userID, QStringLiteral("g1"), clock.nowMs() - 1000 + seq, seq, text);
    m.groupID = QStringLiteral("g1");
    return m;
  }
  // Reads the ids from the record the service holds, in stored order, and not from the hub's copy,
  // which may lag behind.
  QStringList storedPinIDs() {
    QStringList ids;
    const Json ex = groupExtra(QStringLiteral("g1"));
    for (const Json& p : json_read::field(ex, "pins")) ids << json_read::textOf(p, "id");
    return ids;
  }
  Session owner, admin, member;
};

TEST_F(GroupPins, PinningKeepsWhatTheOwnerChangedElsewhereAndTwoPinsAtOnceBothStay) {
  makeGroup(QStringLiteral(R"({"reactions":true})"));
  startAs(admin);
  Thread& t = *hub->threads().edit(QStringLiteral("g:g1"));
  t.messages = {said(QStringLiteral("x1"), 5, QStringLiteral("first")), said(QStringLiteral("x2"), 6, QStringLiteral("second"))};
  // Confirms that the hub holds the old setting, which makes its copy stale after the next change.
  ASSERT_TRUE(hub->groups().rooms().value(0).allowReactions);
  // The owner turns reactions off from another client.
  service.state().groups().find(QStringLiteral("g1"))->ex = QStringLiteral(R"({"reactions":false,"kick":"admin"})");

  // Both flows start before either is awaited. Each must read the record after the other's write,
  // or the later write would drop the earlier pin.
  auto one = track(hub->families().pins().pinMessage(t.messages[0]));
  auto two = track(hub->families().pins().pinMessage(t.messages[1]));
  ASSERT_TRUE(drive([&] { return one->done && two->done; }, 0ms));
  const Json ex = groupExtra(QStringLiteral("g1"));
  // Writing back the hub's stale copy would turn reactions on again and lose "kick", so the pin
  // has to be merged into a freshly read record.
  EXPECT_FALSE(json_read::field(ex, "reactions").get<bool>());
  EXPECT_EQ(json_read::textOf(ex, "kick"), QStringLiteral("admin"));
  EXPECT_EQ(storedPinIDs(), (QStringList{"x1", "x2"}));
  EXPECT_EQ(toasts.count(QStringLiteral("已置顶到群里")), 2);
  EXPECT_EQ(hub->groups().rooms().value(0).pins.size(), 2);
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")).second, QStringLiteral("notice"));

  // Unpinning rewrites the same record, so it too must leave the owner's setting alone.
  run(hub->families().pins().unpin(GroupPin{QStringLiteral("x1"), QStringLiteral("first"), QString(), 5}));
  EXPECT_EQ(storedPinIDs(), QStringList{"x2"});
  EXPECT_FALSE(json_read::field(groupExtra(QStringLiteral("g1")), "reactions").get<bool>());
}

TEST_F(GroupPins, EditingAPinnedMessageRelabelsOnlyItsPinAndTellsTheGroup) {
  makeGroup(QString());
  startAs(admin);
  Thread& t = *hub->threads().edit(QStringLiteral("g:g1"));
  // Sent through the hub, because only a message of my own can be edited later.
  run(hub->families().sending().send(QStringLiteral("meet at six")));
  ASSERT_EQ(t.messages.size(), 1);
  const TextMessage own = t.messages[0];
  run(hub->families().pins().pinMessage(own));
  ASSERT_EQ(storedPinIDs(), QStringList{own.id});
  // The owner turns edits' neighbour switch off elsewhere meanwhile.
  Json ex = groupExtra(QStringLiteral("g1"));
  // Changes one switch in the record as it stands on the service, so the pin just stored stays in
  // it.
  ex["reactions"] = false;
  service.state().groups().find(QStringLiteral("g1"))->ex = QString::fromStdString(ex.dump());

  clock.advance(std::chrono::hours(1));  // pinned: no time limit
  hub->families().edits().beginEdit(t.messages[0]);
  ASSERT_TRUE(hub->ui().editing);
  run(hub->families().sending().send(QStringLiteral("meet at seven")));
  const auto relabelled = [&] {
    // Kept in a local because `pins` below refers into it.
    const Json now = groupExtra(QStringLiteral("g1"));
    const Json& pins = json_read::field(now, "pins");
    return pins.size() == 1 && json_read::textOf(pins[0], "text") == QStringLiteral("meet at seven");
  };
  // The label and the notice are waited for separately, since the send may return before the
  // group's record has been rewritten and the notice stored.
  ASSERT_TRUE(drive(relabelled, 0ms));
  ASSERT_TRUE(drive([&] { return newestStored(QStringLiteral("sg_g1")).second == QStringLiteral("notice"); }, 0ms));
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")).first, QStringLiteral("Amy 修改了置顶消息「meet at seven」"));
  EXPECT_FALSE(json_read::field(groupExtra(QStringLiteral("g1")), "reactions").get<bool>());
  // The hub notes which pin was relabelled in a mark that begins with the message id and a bar.
  EXPECT_TRUE(hub->traffic().pinEditMark(QStringLiteral("g:g1")).startsWith(own.id + u'|'));
}

TEST_F(GroupPins, LeavingAPinFlowMidRequestTouchesNothing) {
  makeGroup(QStringLiteral(R"({"pins":[{"id":"x9","text":"old","name":"max","seq":9}]})"));
  // `held` picks the request to stop at and later finds it again among those sent; `run` starts
  // the flow that makes it.
  struct Flow {
    const char* name;
    std::function<bool(const net_client::HttpRequest&)> held;
    std::function<QCoro::Task<void>(HomePageState&, const TextMessage&)> run;
  };
  const auto path = [](const char* end) {
    return [end](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String(end)); };
  };
  const GroupPin old{QStringLiteral("x9"), QStringLiteral("old"), QStringLiteral("max"), 9};
  const QList<Flow> flows{
      {"pin, at the write", path("/group/set_group_info"),
       [](HomePageState& h, const TextMessage& m) { return h.families().pins().pinMessage(m); }},
      {"unpin, at the fresh read", path("/group/get_groups_info"),
       [old](HomePageState& h, const TextMessage&) { return h.families().pins().unpin(old); }},
      {"open a pin, at the history",
       [](const net_client::HttpRequest& r) {
         // The path alone would match message requests for other conversations, so the body must
         // name this group as well.
         return r.url.path().contains(QLatin1String("/msg/")) && r.body.contains("sg_g1");
       },
       [old](HomePageState& h, const TextMessage&) { return h.families().pins().openPinned(old); }},
  };
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.name);
    // Every round needs a new hub because the one before it was destroyed midway.
    startAs(admin);
    Thread& t = *hub->threads().edit(QStringLiteral("g:g1"));
    t.messages = {said(QStringLiteral("x1"), 5, QStringLiteral("first"))};
    // Requests from startup and earlier rounds lie before this index, so heldAt can't mistake one
    // of them for the flow's own.
    const int sentBefore = static_cast<int>(http.sent.size());
    // Set only after startAs, so that loading the groups isn't caught by the filter meant for the
    // flow.
    http.hold = f.held;
    auto flow = track(f.run(*hub, t.messages[0]));
    // Gives the index of the first matching request that is still unanswered, or -1 while there is
    // none.
    const auto heldAt = [&] {
      for (int i = sentBefore; i < http.sent.size(); ++i) {
        if (f.held(http.sent[i].request) && http.sent[i].pending()) return i;
      }
      return -1;
    };
    ASSERT_TRUE(drive([&] { return heldAt() >= 0; }, 0ms));
    const qsizetype toastsBefore = toasts.size();
    const QString exBefore = service.state().groups().find(QStringLiteral("g1"))->ex;
    hub.reset();
    http.hold = {};
    // The order matters: the hub goes first, then the hold is lifted, and only then does the
    // failure wake the flow. It thus resumes with its state already gone and must end without a
    // toast or a write.
    http.fail(heldAt(), QStringLiteral("gone"));
    ASSERT_TRUE(drive([&] { return flow->done; }, 0ms));
    test_support::drainEvents();
    EXPECT_EQ(toasts.size(), toastsBefore);
    EXPECT_EQ(service.state().groups().find(QStringLiteral("g1"))->ex, exBefore);
  }
}

TEST_F(GroupPins, TheLimitIsCheckedOnTheFreshRecordAndARefusalWritesNothing) {
  Json pins = Json::array();
  // Nineteen pins, p0 to p18, so by the hub's copy there is room for one more.
  for (int i = 0; i < 19; ++i) pins.push_back({{"id", "p" + std::to_string(i)}, {"text", "t"}, {"name", "n"}, {"seq", 0}});
  makeGroup(QString::fromStdString(Json{{"pins", pins}}.dump()));
  startAs(admin);
  Thread& t = *hub->threads().edit(QStringLiteral("g:g1"));
  t.messages = {said(QStringLiteral("x1"), 5, QStringLiteral("first"))};
  // Another admin takes the twentieth place meanwhile.
  pins.push_back({{"id", "p19"}, {"text", "t"}, {"name", "n"}, {"seq", 0}});
  // Written straight to the service without telling the hub. Its copy still counts 19 while the
  // fresh record counts 20, so a check on the copy would let a twenty-first pin through.
  service.state().groups().find(QStringLiteral("g1"))->ex = QString::fromStdString(Json{{"pins", pins}}.dump());
  // Any notice to the group would raise this seq, so comparing it later shows that the refusal
  // told the group nothing.
  const int notices = static_cast<int>(service.state().messages().maxSeq(QStringLiteral("sg_g1")));

  run(hub->families().pins().pinMessage(t.messages[0]));
  EXPECT_EQ(toasts, QStringList{"最多同时置顶 20 条"});
  EXPECT_EQ(requests(QStringLiteral("/api/group/set_group_info")), 0);
  EXPECT_EQ(service.state().messages().maxSeq(QStringLiteral("sg_g1")), notices);
  EXPECT_EQ(storedPinIDs().size(), 20);
}

TEST_F(GroupPins, APinWhoseMessageIDeletedForMyselfGoesOnlyWhenIAgree) {
  makeGroup(QString());
  bool agree = false;
  QStringList asked;
  // The dialog's answer reads `agree` by reference, so changing the variable later changes the
  // reply without a new hub.
  startAs(owner, [&]() {
    fakeWindow->onConfirm = [&](QString title, QString text, QString) -> QCoro::Task<bool> {
      asked << title + u'|' + text;
      co_return agree;
    };
  });
  Thread& t = *hub->threads().edit(QStringLiteral("g:g1"));
  run(hub->families().sending().send(QStringLiteral("bye")));
  ASSERT_EQ(t.messages.size(), 1);
  // The pin and the hide note below both carry the seq, so the test waits until the message has a
  // real one.
  ASSERT_TRUE(drive([&] { return t.messages.value(0).seq > 0; })) << "the catch-up pull numbers it";
  const TextMessage gone = t.messages[0];
  const GroupPin pin{gone.id, QStringLiteral("bye"), QStringLiteral("own"), gone.seq};
  // Puts the pin into the record directly, without pinMessage and its notice; the hub learns of it
  // from the reload that follows.
  service.state().groups().find(QStringLiteral("g1"))->ex = QString::fromStdString(
      Json{{"pins", Json::array({{{"id", json_read::utf8(gone.id)}, {"text", "bye"}, {"name", "own"}, {"seq", gone.seq}}})}}
          .dump());
  loadGroups(*hub);
  // Deleted for myself: my hide note drops it here, the server keeps it.
  TextMessage note = mine(owner, QStringLiteral("h1"), clock.nowMs(),
                          QString::fromStdString(Json{{"ids", {json_read::utf8(gone.id)}}, {"seqs", {gone.seq}}}.dump()));
  note.serviceKind = QStringLiteral("hide");
  note.groupID = QStringLiteral("g1");
  // Staged like an arriving message: the note names the hidden message by id and seq, after which
  // the thread shows nothing.
  hub->families().staging().stage(note, false);
  ASSERT_TRUE(t.shown().isEmpty());

  run(hub->families().pins().openPinned(pin));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("这条内容不在当前记录里"));
  EXPECT_EQ(asked, QStringList{QStringLiteral("取消置顶|这条内容不在当前记录里")});
  // With the question declined the pin stays stored, and the jump counter at 0 shows that the chat
  // didn't scroll anywhere.
  EXPECT_EQ(storedPinIDs(), QStringList{gone.id});
  EXPECT_EQ(hub->ui().jumpSerial, 0);

  agree = true;
  run(hub->families().pins().openPinned(pin));
  EXPECT_TRUE(storedPinIDs().isEmpty());
}

TEST_F(ActionsE2E, ADirectPinKeepsWholePairsTheBarShowsTheEditedTextAndAFullChatRefuses) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  TextMessage long120 = mine(a, QStringLiteral("m1"), clock.nowMs(), QString(79, u'a') + kEmoji + QString(39, u'b'));
  // Set by hand, as this message never went through the service; the pin must carry the same seq.
  long120.seq = 3;
  t.messages << long120;
  run(hub->families().pins().pinMessage(long120));
  ASSERT_EQ(t.pins.size(), 1);
  EXPECT_EQ(t.pins[0].text, QString(79, u'a'));
  EXPECT_EQ(t.pins[0].seq, 3);
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已置顶"));
  const auto stored = newestStored(localservice::singleConversationID(a.userID, b.userID));
  EXPECT_EQ(stored.second, QStringLiteral("pin"));
  EXPECT_FALSE(json_read::field(json_read::parse(stored.first), "remove").get<bool>());

  // The bar takes the text from the message while the thread holds it, but the stored pin isn't
  // rewritten.
  t.messages[0].text = QStringLiteral("edited here");
  EXPECT_EQ(hub->families().pins().livePins(t, t.pins).value(0).text, QStringLiteral("edited here"));
  EXPECT_EQ(t.pins[0].text, QString(79, u'a')) << "the stored label stays";

  run(hub->families().pins().pinMessage(long120));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("这条已经置顶了"));
  // Adds 20 to the one already there, then removes the first, m1's own. That leaves exactly 20
  // without m1, so the refusal comes from the limit and not from the check for a repeated pin.
  for (int i = 0; i < 20; ++i) t.pins << GroupPin{QStringLiteral("f%1").arg(i), QStringLiteral("f"), QString(), 0};
  t.pins.removeFirst();
  const int frames = service.gateway().framesReceived(1003);
  run(hub->families().pins().pinMessage(long120));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("最多同时置顶 20 条"));
  EXPECT_EQ(service.gateway().framesReceived(1003), frames);
}

// ------------------------------------------------------------ reactions

TEST_F(ActionsE2E, AReactionAddsThenClearsByMyCarriersAndAGroupCanTurnThemOff) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  start(a);
  Thread& t = open(*hub, b.userID, false);
  TextMessage peer = mine(a, QStringLiteral("p1"), clock.nowMs() - 5000);
  peer.sendID = b.userID;
  // A reaction of mine that can't be parsed; reading my reactions has to skip it and not stop
  // there.
  TextMessage junk = mine(a, QStringLiteral("j1"), clock.nowMs() - 4000, QStringLiteral("{not json"));
  junk.serviceKind = QStringLiteral("react");
  t.messages = {peer, junk};
  const QString conversation = localservice::singleConversationID(a.userID, b.userID);

  run(hub->families().reactions().toggleReaction(peer, kThumb));
  EXPECT_EQ(newestStored(conversation),
            std::make_pair(QString::fromUtf8(R"({"target":"p1","emoji":")") + kThumb + QStringLiteral("\"}"),
                           QStringLiteral("react")));
  EXPECT_EQ(hub->traffic().lastReaction(), QStringLiteral("p1|") + kThumb);
  // No separate field holds my reaction: it is worked out from my carriers in the thread, so the
  // one just sent has to be there already.
  EXPECT_EQ(HomeReactions::myReaction(t, a.userID, QStringLiteral("p1")), kThumb);

  const qint64 markedAt = hub->traffic().lastReactionAt();
  // Moves the clock on, so that a mark wrongly renewed by the second toggle would carry a
  // different time.
  clock.advance(1000ms);
  // The same emoji a second time takes the reaction away, after which myReaction gives an empty
  // string.
  run(hub->families().reactions().toggleReaction(peer, kThumb));
  EXPECT_EQ(HomeReactions::myReaction(t, a.userID, QStringLiteral("p1")), QString());
  EXPECT_EQ(hub->traffic().lastReactionAt(), markedAt) << "a reaction taken away is not marked";

  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.allowReactions = false;
  hub->groups().setRooms({room});
  open(*hub, QStringLiteral("g1"), true);
  const int frames = service.gateway().framesReceived(1003);
  // The switch of the group now open decides, so the tap ends in a toast and the frame count stays
  // put.
  run(hub->families().reactions().toggleReaction(peer, kThumb));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("群主关闭了消息表情"));
  EXPECT_EQ(service.gateway().framesReceived(1003), frames);
}

}  // namespace
