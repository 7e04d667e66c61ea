// Pasted group links sent as invitation cards, and stickers sent as cards.
#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "channels/channel_api.h"
#include "core/message_payload.h"
#include "gateway_store.h"
#include "home/families/home_cards.h"
#include "home/families/home_forward.h"
#include "home/families/home_outbox.h"
#include "home/families/home_send.h"
#include "home/ports/session_start.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "pb_fields.h"
#include "social/group_card.h"
#include "social/invite_api.h"
#include "social/social_api.h"
#include "stickers/sticker_api.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/text_message.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// A table of pasted texts run through pastedInvite: lines are counted after empty ones are
// dropped, so "[公开群] Hikers\n\n" plus the link still counts as two and is read, while a trailing
// "more" makes three and is refused. With two lines, the first has to be the card label in one of
// the app's languages; "look at this" is not enough.
TEST(PastedInvite, OneOrTwoLinesTheLastAnOwnLink) {
  const Endpoints service({QStringLiteral("https://api.pavlor.example"), QStringLiteral("api.pavlor.example"),
                                  QStringLiteral("pavlor.example")});
  // The part before the query is a bare x here and join in the tests further down; the code is
  // taken from the group parameter.
  const QString link = QStringLiteral("pavlor-test://x/?group=abcdefghijkl");
  struct Case {
    const char* name;
    QString text;
    bool read;
  };
  const QList<Case> cases{
      {"the link alone", QStringLiteral("  ") + link + QStringLiteral("\n"), true},
      {"under its card label", QStringLiteral("[公开群] Hikers\n") + link, true},
      {"under a label in another language",
       QString(l10n::languageForms(QStringLiteral("[公开群] %s")).last()).replace(QStringLiteral("%s"), QStringLiteral("Hikers")) +
           u'\n' + link,
       true},
      {"under another first line", QStringLiteral("look at this\n") + link, false},
      {"a third line", QStringLiteral("[公开群] Hikers\n") + link + QStringLiteral("\nmore"), false},
      {"an empty line between, dropped", QStringLiteral("[公开群] Hikers\n\n") + link, true},
      {"the expired channel form", QStringLiteral("pavlor-test://x/?channel=ch-0123456789ab"), false},
      {"a foreign host", QStringLiteral("https://elsewhere.example/?group=abcdefghijkl"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto invite = channel_api::pastedInvite(service, c.text);
    EXPECT_EQ(invite.has_value(), c.read);
    // The pair is the code first and the kind second. It is compared only when something was read,
    // since dereferencing an empty optional is undefined.
    if (invite) EXPECT_EQ(*invite, (std::pair{QStringLiteral("abcdefghijkl"), QStringLiteral("group")}));
  }
}

// Reads a sticker from loosely typed JSON, writes it as a card and reads the card back. The key
// and format decide whether there is a sticker at all; odd sizes and flags are repaired instead of
// refused.
TEST(StickerCard, FallbackCardAndItsReading) {
  const json_read::Json json = json_read::parse(
      R"({"id":"s1","key":"openim/sticker/sp-0123456789ab/a.webp","w":"300","h":5000,"anim":"true"})");
  const std::optional<Sticker> s = Sticker::fromJson(json);
  ASSERT_TRUE(s);
  // The width came as the string "300" and still reads as a number, the height 5000 is cut to the
  // 1024 limit, and the string "true" does not count as a boolean, so anim stays false.
  EXPECT_EQ(s->w, 300);
  EXPECT_EQ(s->h, 1024);
  EXPECT_FALSE(s->anim);
  EXPECT_EQ(s->pack, QString());
  // The JSON carries no emoji, so the text form falls back to 🙂 after the label.
  EXPECT_EQ(s->fallback(), QStringLiteral("[表情] 🙂"));
  const QString card = s->toCard();
  EXPECT_TRUE(card.startsWith(QStringLiteral(R"({"type":"sticker","id":"s1","pack":"","key":)"))) << card.toStdString();
  const std::optional<Sticker> back = Sticker::fromCard(card);
  ASSERT_TRUE(back);
  // Writing the card again must give the same string, so nothing the card holds is lost or
  // reordered on the way through fromCard.
  EXPECT_EQ(back->toCard(), card);
  // Two refusals: a card whose key is a web address instead of an openim/sticker path, and a
  // well-formed key declared with the format png.
  EXPECT_FALSE(Sticker::fromCard(QStringLiteral(R"({"type":"sticker","key":"https://x/a.webp"})")));
  EXPECT_FALSE(Sticker::fromJson(json_read::parse(R"({"key":"openim/sticker/sp-0123456789ab/a.webp","fmt":"png"})")));
}

// Runs the whole send path against the local service: amy is the signed-in user behind hub, bob
// the other side. Each test calls start() first, because the sessions, the hub and the open
// conversation are all set there.
class PastedE2E : public home_fixture::HomeServiceTest {
 protected:
  void start() {
    me = account(QStringLiteral("amy"));
    peer = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    // The friendship is stored in both directions on the service, and further down also put into
    // the hub's people store and marked loaded. A pasted link becomes a card only towards a
    // friend, so the tests depend on it.
    inbox.friends[me.userID].append({peer.userID, QString(), 1});
    inbox.friends[peer.userID].append({me.userID, QString(), 1});
    HomeEnvironment env = environment();
    // Answers a plain confirmation with yes at once, so that a send which asks first is not left
    // waiting for a click.
    fakeWindow->onConfirmPlain = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    create(me, std::move(env));
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
    Person p;
    p.userID = peer.userID;
    hub->people().setFriends(hub->people().friends() + QList<Person>{p});
    hub->people().markFriendsLoaded();
    openWith(peer.userID);
  }

  void openWith(const QString& userID) {
    const QString key = QStringLiteral("u:") + userID;
    // The thread is added before its key becomes active, since open() dereferences the active
    // thread without a check. An existing thread is kept, with its messages and draft.
    if (!hub->threads().find(key)) hub->threads().insert(key, Thread(userID, false, userID));
    hub->ui().activeKey = key;
  }
  Thread& open() { return *hub->keys().editActive(); }

  // A public group of bob's and its link.
  QString publicGroupLink() {
    // Both calls go over bob's session, not through the hub. They also land in the service's
    // request log, so a test that counts requests from a mark takes the mark after this.
    const GroupRoom room = runTask(SocialApi(netLine, peer).createGroup({}, QStringLiteral("Hikers")));
    groupID = room.groupID;
    const GroupLinkMode mode = runTask(InviteApi(netLine, peer).groupMode(room.groupID, true));
    code = mode.code;
    return QStringLiteral("pavlor-test://join/?group=") + code;
  }

  void sendNow(const QString& text) {
    // The text goes into the composer and the thread's draft, as typing would leave it; a
    // successful send has to empty both, and the card test checks both.
    hub->ui().composer.draft.setText(text);
    open().draft = text;
    auto sent = track(hub->families().sending().send(text));
    ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  }

  // The newest stored message's content of the conversation.
  json_read::Json newest(const QString& with) {
    auto& store = service.state().messages();
    const QString conv = localservice::singleConversationID(me.userID, with);
    // Asking for the range from the highest sequence number to itself yields just the newest
    // record.
    const auto list = store.range(conv, store.maxSeq(conv), store.maxSeq(conv));
    if (list.isEmpty()) return json_read::Json();
    const auto fields = localservice::pb::parseFields(list.last().record);
    if (!fields) return json_read::Json();
    for (const auto& f : *fields) {
      // Field 12 of the record holds the content bytes. The view borrows them from fields, which
      // outlives the call. An empty Json comes back when nothing is stored, the record does not
      // parse or the field is absent.
      if (f.number == 12) return message_payload::parseContent(std::string_view(f.bytes.constData(), f.bytes.size()));
    }
    return json_read::Json();
  }

  Session me;
  Session peer;
  QString groupID;
  QString code;
};

TEST_F(PastedE2E, APastedGroupLinkGoesAsItsCardAndIsFiledOnceAcknowledged) {
  start();
  const QString link = publicGroupLink();
  const qsizetype mark = service.requestLog().size();
  sendNow(link);
  // One lookup of the public group and one frame show that the link was resolved once and sent
  // once, not as a card and a text.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/group/public/info")), 1);
  EXPECT_EQ(service.gateway().framesReceived(1003), 1);
  const json_read::Json content = newest(peer.userID);
  EXPECT_EQ(json_read::textOf(content, "service"), QStringLiteral("group_invite"));
  GroupCard card;
  card.groupID = groupID;
  card.name = QStringLiteral("Hikers");
  card.members = 1;
  card.isPublic = true;
  card.code = code;
  const QString sentText = json_read::textOf(content, "content");
  const std::optional<GroupCard> read = GroupCard::from(sentText);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->groupID, groupID);
  EXPECT_EQ(read->code, code);
  EXPECT_TRUE(read->isPublic);
  // Parsing the sent text and writing it out again must give the identical string, which pins the
  // order of keys as well as the values.
  EXPECT_EQ(sentText, read->toText()) << "the card's own key order";
  ASSERT_EQ(open().messages.size(), 1) << "filed once acknowledged; no echo before";
  EXPECT_EQ(open().messages[0].serviceKind, QStringLiteral("group_invite"));
  EXPECT_EQ(hub->ui().composer.draft.text(), QString());
  EXPECT_EQ(open().draft, QString());
}

TEST_F(PastedE2E, AGatewayFailureGivesTheTypedLinkBack) {
  start();
  const QString link = QStringLiteral("[公开群] Hikers\n") + publicGroupLink();
  service.gateway().setDown(true);
  // Waits until the hub has noticed the loss, so the send starts with the link already down.
  ASSERT_TRUE(drive([&] { return hub->families().start().linkDropped(); }));
  auto sent = track(hub->families().sending().send(link));
  hub->ui().composer.draft.setText(link);
  ASSERT_TRUE(drive([&] { return sent->done; }, 100ms));
  EXPECT_EQ(hub->ui().composer.draft.text(), link) << "back in the composer";
  EXPECT_EQ(open().draft, link);
  EXPECT_EQ(toasts.size(), 1);
  EXPECT_TRUE(open().messages.isEmpty()) << "no echo, nothing sent as text";
}

TEST_F(PastedE2E, AFailureAfterTheUserMovedOnPutsTheLinkIntoItsThreadsDraft) {
  start();
  const QString link = publicGroupLink();
  // Kept now because open() follows the active key and would give cat's thread after the switch.
  const QString key = open().key();
  service.gateway().setMuted(true);
  auto sent = track(hub->families().sending().send(link));
  // The muted gateway still receives frames but does not answer. Waiting for the frame makes sure
  // the card is under way when the user changes conversation.
  ASSERT_TRUE(drive([&] { return service.gateway().framesReceived(1003) == 1; }, 0ms));
  const Session other = account(QStringLiteral("cat"));
  openWith(other.userID);
  hub->ui().composer.draft.setText(QStringLiteral("typing elsewhere"));
  ASSERT_TRUE(drive([&] { return sent->done; }, 100ms));
  EXPECT_EQ(hub->threads().find(key)->draft, link);
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("typing elsewhere")) << "the open composer is left alone";
  EXPECT_EQ(toasts.size(), 1);
}

TEST_F(PastedE2E, LeavingWhileTheCardIsUnansweredTouchesNothing) {
  start();
  const QString link = publicGroupLink();
  service.gateway().setMuted(true);
  auto sent = track(hub->families().sending().send(link));
  ASSERT_TRUE(drive([&] { return service.gateway().framesReceived(1003) == 1; }, 0ms));
  // Destroys the hub while the send is still suspended. The tracked result belongs to the test, so
  // it can still be read afterwards.
  hub.reset();
  ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  EXPECT_FALSE(sent->error) << "a send whose owner went ends quietly";
}

TEST_F(PastedE2E, WhileReplyingOrToAStrangerTheLinkGoesAsText) {
  start();
  const QString link = publicGroupLink();
  TextMessage quoted = home_fixture::text(QStringLiteral("q1"), peer.userID, me.userID, 100, 1);
  open().messages = {quoted};
  // A pending reply alone keeps the link as text, even to a friend. Counting from 0 covers the
  // whole log, so no lookup was made at any point.
  hub->ui().replyTo = quoted;
  sendNow(link);
  EXPECT_EQ(json_read::textOf(newest(peer.userID), "content"), link);
  EXPECT_EQ(requestsSince(0, QStringLiteral("/svc/group/public/info")), 0);

  const Session stranger = account(QStringLiteral("cat"));
  openWith(stranger.userID);
  sendNow(link);
  EXPECT_EQ(requestsSince(0, QStringLiteral("/svc/group/public/info")), 0);
  ASSERT_FALSE(open().messages.isEmpty());
  EXPECT_EQ(open().messages.last().text, link);
}

// Unlike a pasted link, which leaves no message behind when it fails, a sticker stays in the
// thread as a failed message holding both its fallback text and its card, and that is what the
// retry sends.
TEST_F(PastedE2E, AStickerGoesAsItsCardAndARetryKeepsIdAndCard) {
  start();
  Sticker s;
  s.key = QStringLiteral("openim/sticker/sp-0123456789ab/smile.webp");
  service.gateway().setDown(true);
  ASSERT_TRUE(drive([&] { return hub->families().start().linkDropped(); }));
  auto sent = track(hub->families().cards().sendSticker(s));
  ASSERT_TRUE(drive([&] { return sent->done; }, 100ms));
  ASSERT_EQ(open().messages.size(), 1);
  // A copy, not a reference: the retry changes the thread's messages while this value is still
  // needed for the call and for the ID check at the end.
  const TextMessage failed = open().messages[0];
  EXPECT_EQ(failed.localStatus, QStringLiteral("failed"));
  EXPECT_EQ(failed.text, QStringLiteral("[表情] 🙂"));
  EXPECT_EQ(failed.card, s.toCard());
  EXPECT_TRUE(failed.id.endsWith(u's'));

  service.gateway().setDown(false);
  hub->gateway().wake();
  auto again = track(hub->families().sending().retrySend(failed));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  // Still one message: the retry takes over the failed entry instead of adding a second, and its
  // cleared status shows that it went through.
  ASSERT_EQ(open().messages.size(), 1);
  EXPECT_EQ(open().messages[0].localStatus, QString());
  const json_read::Json content = newest(peer.userID);
  EXPECT_EQ(json_read::textOf(content, "content"), QStringLiteral("[表情] 🙂"));
  // The fallback text does not contain this word, so finding it shows that the card travelled
  // along with the text.
  EXPECT_NE(json_read::dumpQ(content).indexOf(QStringLiteral("sticker")), -1);
  const auto* stored = service.state().messages().find(
      localservice::singleConversationID(me.userID, peer.userID), me.userID, failed.id);
  EXPECT_TRUE(stored) << "under the same client ID";
}

}  // namespace
